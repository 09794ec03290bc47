/*
 * Loads a window from a named layout the first time `window()` is called, or wraps a window made
 * in code, and answers for that window as its responder. Actions, bindings and outlet setters are
 * kept in maps; they must be filled before loading, because the layout calls `fillOutlet` and
 * `binding` while it loads. `loaded_` is set before the load starts, so a failed load is not tried
 * again. The destructor clears every pointer that the window and its controls still hold to this
 * controller.
 */
#include "platform/ui/WindowController.h"

#include "platform/log/Log.h"
#include "platform/ui/Layout.h"

namespace platform::ui {

// Nothing is loaded here; the layout is read on the first call of `window()`.
WindowController::WindowController(std::string layoutName, Bundle bundle)
    : layoutName_(std::move(layoutName)), bundle_(std::move(bundle)) {}

// A window made in code counts as loaded, so `window()` never calls `Layout::load`. With a null
// window, `window()` returns null.
WindowController::WindowController(std::shared_ptr<Window> window)
    : window_(std::move(window)), loaded_(true) {
    if (window_)
        window_->setOwner(this);
}

WindowController::~WindowController() {
    if (window_) {
        // Controls that outlive their controller (held by their faces) no longer send to it.
        for (const auto& view : window_->views())
            if (auto control = std::dynamic_pointer_cast<Control>(view);
                control && control->targetResponder() == this)
                control->setTarget(static_cast<Responder*>(nullptr));
        // The owner and delegate are cleared only while they are still this controller, so another
        // controller that has taken them over keeps them.
        if (window_->owner() == this)
            window_->setOwner(nullptr);
        if (window_->delegate() == this)
            window_->setDelegate(nullptr);
    }
}

Window* WindowController::window() {
    if (!loaded_) {
        // This is set first, so a call of `window()` made while `Layout::load` runs returns null
        // instead of loading again. After a failure, every later call returns null too.
        loaded_ = true;
        std::string error;
        window_ = Layout::load(bundle_, layoutName_, this, &error);
        if (!window_) {
            log::write("Could not load the layout " + layoutName_ + ": " + error);
            return nullptr;
        }
        // This runs only after a successful load and after `window_` is set, so the override can
        // call `window()`.
        windowDidLoad();
    }
    return window_.get();
}

void WindowController::showWindow() {
    if (Window* w = window())
        w->makeKeyAndOrderFront();
}

void WindowController::close() {
    if (Window* w = window())
        w->close();
}

void WindowController::addAction(const std::string& selector, ActionHandler handler) {
    // Registering a selector again replaces its handler.
    actions_[selector] = std::move(handler);
}

void WindowController::addBinding(const std::string& key, Control::Binding binding) {
    bindings_[key] = std::move(binding);
}

// There are three outcomes: `nullopt` for a name never registered, and otherwise the setter's
// answer. For example, an outlet registered as `Button` that receives a text field leaves the
// field null and answers false. A null object answers true.
std::optional<bool> WindowController::fillOutlet(const std::string& name,
                                                 const std::shared_ptr<LayoutObject>& object) {
    auto it = outletSetters_.find(name);
    if (it == outletSetters_.end())
        return std::nullopt;
    return it->second(object);
}

const Control::Binding* WindowController::binding(const std::string& key) const {
    auto it = bindings_.find(key);
    // The pointer points into `bindings_`, so a later `addBinding` for the same key changes what
    // it sees.
    return it == bindings_.end() ? nullptr : &it->second;
}

bool WindowController::respondsToAction(const std::string& selector) const {
    return actions_.count(selector) != 0;
}

// An unregistered selector is ignored without a message.
void WindowController::performAction(const std::string& selector, const Value& sender) {
    auto it = actions_.find(selector);
    if (it != actions_.end())
        it->second(sender);
}

}  // namespace platform::ui
