#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/runtime/Types.h"
#include "platform/ui/ChangeNotices.h"

// The base models of the desktop interface. See Ui.h for how a model crosses the object
// runtime and Backend.h for what a back end shows of it. Main thread only.
namespace platform::ui {

class Window;

// Anything a layout can hold: windows' controls and the plain objects a layout declares (an
// array controller). Kept by the window that loaded it.
class LayoutObject {
  public:
    virtual ~LayoutObject() = default;
};

// Where an action goes when its target is a C++ object (a window controller), by selector.
// The sender is the control's runtime face (Ui.h).
class Responder {
  public:
    virtual ~Responder() = default;
    virtual bool respondsToAction(const std::string& selector) const = 0;
    virtual void performAction(const std::string& selector, const Value& sender) = 0;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;  // points; origin at the top left of the content
    bool operator==(const Rect&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// A view: an identifier (its outlet name or the layout's "id"), a frame, hidden or shown, its
// window (none for a view made in code, such as a toolbar item's control), change notices and
// its runtime face.
class View : public LayoutObject, public std::enable_shared_from_this<View> {
  public:
    explicit View(std::string kind);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The layout kind ("button", "segmentedControl", ...); back ends render by it.
    const std::string& kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    const Rect& frame() const { return frame_; }
    void setFrame(const Rect& frame);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);

    // The window that holds the view, or null.
    Window* window() const { return window_; }

    ChangeNotices& changes() { return changes_; }

    // The runtime object that stands for this view (Ui.h). Made on first use; it keeps the view
    // alive, the view refers to it weakly, so while anyone holds the face it is the same object.
    Value object();

    // What a widget shows of this view, by property name (Backend.h): what the driver reads.
    virtual void describe(Value::Table& shown) const;

    // Announces a change of `property`: to the observers, to the driver's record and the back
    // end (when the view is in a loaded window or shown on its own).
    void changed(Property property);

  protected:
    // The runtime class of the face ("NSButton", ...).
    virtual const char* faceClassName() const { return "NSView"; }
    // Sets a shown property and announces it, when it changes.
    template <class T, class U>
    void assign(T& field, U&& value, Property property) {
        if (field == value)
            return;
        field = std::forward<U>(value);
        changed(property);
    }
    // Makes this view's window the window of `child` (a cell, a placeholder's content).
    void adopt(View& child) const;

  private:
    friend class Window;
    std::string kind_;
    std::string identifier_;
    Rect frame_;
    bool hidden_ = false;
    Window* window_ = nullptr;
    ChangeNotices changes_;
    std::weak_ptr<runtime::Object> face_;
};

// A control: enabled or not, a tag, and a target/action pair. The target is a runtime object
// (sent the action through the runtime) or a C++ responder (a window controller); either way
// the sender is the control's face. The responder must outlive the control's use of it (a
// window controller owns its window, which owns its controls).
class Control : public View {
  public:
    using View::View;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t tag) { tag_ = tag; }

    const std::string& action() const { return action_; }
    void setAction(std::string selector) { action_ = std::move(selector); }
    void setTarget(const runtime::ObjectRef& target);
    void setTarget(Responder* target);
    // The runtime target, when it is one and still alive.
    runtime::ObjectRef targetObject() const { return targetObject_.lock(); }
    Responder* targetResponder() const { return targetResponder_; }

    // Sends the action to the target, with the face as sender. Nothing without an action or a
    // target; a target that does not answer the action is logged, as the platform does.
    void sendAction();

    // A value binding ("value" in the layout): the control hands each value the user gives it
    // to `set`; `get`, when given, supplies the value shown when the layout loads.
    struct Binding {
        std::function<void(const Value&)> set;
        std::function<Value()> get;
        bool emptyIsAbsent = false;  // an empty text goes to `set` as nil
    };
    void bindValue(Binding binding);
    bool hasValueBinding() const { return static_cast<bool>(binding_.set); }

    void describe(Value::Table& shown) const override;

  protected:
    const char* faceClassName() const override { return "NSControl"; }
    // Hands `value` to the binding's setter, when the control is bound.
    void pushBoundValue(const Value& value);
    const Binding& binding() const { return binding_; }

  private:
    bool enabled_ = true;
    std::int64_t tag_ = 0;
    std::string action_;
    std::weak_ptr<runtime::Object> targetObject_;
    Responder* targetResponder_ = nullptr;
    Binding binding_;
};

}  // namespace platform::ui
