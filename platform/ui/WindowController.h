#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Bundle.h"
#include "platform/ui/Window.h"

// A window controller, as the plug-in's window classes derive from it. Main thread only.
//
// Made with a layout name and a bundle; the window is loaded from "<Resources>/<name>.json"
// (Layout.h) at the first call of `window()`. A subclass registers, in its constructor, the
// actions, value bindings and outlets its layout names, then calls `window()` to load it at
// once. Loading builds the window and its objects, fills the outlets, connects actions whose
// target is "owner" to this controller, binds values, makes this controller the window's owner
// (the first responder for Esc) and, when the layout says so, its delegate; then runs
// `windowDidLoad`. A name the layout uses that the controller did not register is logged and
// left unconnected.
namespace platform::ui {

class WindowController : public Responder, public WindowDelegate {
  public:
    WindowController(std::string layoutName, Bundle bundle);
    // A controller of a window made in code (`initWithWindow:`); no layout is loaded.
    explicit WindowController(std::shared_ptr<Window> window);
    ~WindowController() override;
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    const std::string& windowNibName() const { return layoutName_; }
    const Bundle& bundle() const { return bundle_; }

    // The window, loaded on first call; null when the layout could not be loaded (logged).
    Window* window();
    bool isWindowLoaded() const { return loaded_; }
    // Runs once, after the layout has been loaded and connected.
    virtual void windowDidLoad() {}

    // Shows the window (ordering it front).
    void showWindow();
    // Closes the window (the delegate hears `windowWillClose`).
    void close();

    // Registration, before the window loads. An action's handler gets the sender's face.
    using ActionHandler = std::function<void(const Value& sender)>;
    void addAction(const std::string& selector, ActionHandler handler);
    void addBinding(const std::string& key, Control::Binding binding);
    // The layout object of that outlet, cast to T, goes into `*field` as the layout loads (a
    // type that does not fit is logged and leaves the field null).
    template <class T>
    void addOutlet(const std::string& name, std::shared_ptr<T>* field) {
        outletSetters_[name] = [field](const std::shared_ptr<LayoutObject>& object) {
            *field = std::dynamic_pointer_cast<T>(object);
            return !object || *field != nullptr;
        };
    }

    // The layout's use: fills an outlet (none: no such outlet; false: the object does not fit
    // it) and finds a binding (null: none).
    std::optional<bool> fillOutlet(const std::string& name,
                                   const std::shared_ptr<LayoutObject>& object);
    const Control::Binding* binding(const std::string& key) const;

    // Responder: the registered actions.
    bool respondsToAction(const std::string& selector) const override;
    void performAction(const std::string& selector, const Value& sender) override;
    // Delegate: nothing of its own; a subclass that is its window's delegate overrides it.
    void windowWillClose(const Notification&) override {}

  private:
    std::string layoutName_;
    Bundle bundle_;
    std::shared_ptr<Window> window_;
    bool loaded_ = false;
    std::map<std::string, ActionHandler> actions_;
    std::map<std::string, Control::Binding> bindings_;
    std::map<std::string, std::function<bool(const std::shared_ptr<LayoutObject>&)>> outletSetters_;
};

}  // namespace platform::ui
