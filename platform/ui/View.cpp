/*
 * Implements the base view and control models. Setters go through `assign`, which calls `changed`
 * only on a real change. `changed` reaches the observers, the driver's record and the back end.
 * `object` makes the runtime face lazily and keeps only a weak reference to it. Controls deliver
 * actions either to a C++ responder or through the runtime to a weakly held object, and they push
 * user values to an optional binding.
 */
#include "platform/ui/View.h"

#include "platform/log/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Faces.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace rt = platform::runtime;

View::View(std::string kind) : kind_(std::move(kind)) {}

View::~View() = default;

void View::setFrame(const Rect& frame) {
    assign(frame_, frame, "frame");
}

void View::setHidden(bool hidden) {
    assign(hidden_, hidden, "hidden");
}

Value View::object() {
    // A live face is reused. Once every holder has let go of it, the next call makes a new face.
    if (rt::ObjectRef face = face_.lock())
        return face;
    // shared_from_this needs the view to be owned by a shared_ptr already.
    rt::ObjectRef face = makeFace(faceClassName(), shared_from_this());
    face_ = face;
    return face;
}

void View::describe(Value::Table& shown) const {
    shown["kind"] = kind_;
    shown["identifier"] = identifier_;
    shown["frame"] = Value::List{frame_.x, frame_.y, frame_.width, frame_.height};
    shown["hidden"] = hidden_;
}

void View::changed(Property property) {
    changes_.notify(property);
    // The driver records only views placed in a window, while the back end is told in every case.
    if (window_)
        driver::recordView(*this);
    backend().update(*this, property);
}

void View::adopt(View& child) const {
    child.window_ = window_;
}

void Control::setEnabled(bool enabled) {
    assign(enabled_, enabled, "enabled");
}

void Control::setTarget(const rt::ObjectRef& target) {
    // The two kinds of target exclude each other: setting one clears the other.
    targetObject_ = target;
    targetResponder_ = nullptr;
}

void Control::setTarget(Responder* target) {
    targetObject_.reset();
    targetResponder_ = target;
}

void Control::sendAction() {
    if (action_.empty())
        return;
    Value sender = object();
    // A responder target takes precedence. An action it does not answer is only logged and does
    // not fall through to a runtime target.
    if (targetResponder_) {
        if (targetResponder_->respondsToAction(action_))
            targetResponder_->performAction(action_, sender);
        else
            log::write("Action " + action_ + " of a " + kind() + " has no handler in its target");
        return;
    }
    rt::ObjectRef target = targetObject_.lock();
    // A runtime target that has been freed drops the action silently.
    if (!target)
        return;
    if (!rt::respondsToSelector(target, action_)) {
        log::write("-[" + target->className() + " " + action_ +
                   "]: unrecognized selector sent to instance");
        return;
    }
    rt::msgSend(target, action_, {sender});
}

void Control::bindValue(Binding binding) {
    binding_ = std::move(binding);
}

void Control::pushBoundValue(const Value& value) {
    if (!binding_.set)
        return;
    const std::string* text = value.text();
    // With emptyIsAbsent set, an empty text becomes a default Value. Non-empty texts and values
    // that are not text pass through unchanged.
    if (binding_.emptyIsAbsent && text && text->empty())
        binding_.set(Value());
    else
        binding_.set(value);
}

void Control::describe(Value::Table& shown) const {
    View::describe(shown);
    shown["enabled"] = enabled_;
    shown["action"] = action_;
}

}  // namespace platform::ui
