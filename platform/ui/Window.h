#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"

// A window: a title, a content size, its views (laid out by a layout or added in code), the
// objects and outlets its layout declared, a delegate and an owner. Main thread only.
//
// Showing orders it front; ordering it out hides it with no notice; closing tells the
// delegate `windowWillClose` first and then hides it. A closed window can be shown again.
namespace platform::ui {

class Window;

// The notification a delegate receives; `object` is the window.
struct Notification {
    std::string name;  // "NSWindowWillCloseNotification"
    Window* object = nullptr;
};

class WindowDelegate {
  public:
    virtual ~WindowDelegate() = default;
    virtual void windowWillClose(const Notification& notification) = 0;
};

class Window {
  public:
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // A number of its own, unique in the process: how the driver names it.
    std::uint64_t windowNumber() const { return number_; }
    // The layout it was loaded from; empty for a window made in code.
    const std::string& layoutName() const { return layoutName_; }
    void setLayoutName(std::string name) { layoutName_ = std::move(name); }

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const Size& contentSize() const { return size_; }
    void setContentSize(const Size& size);
    bool isResizable() const { return resizable_; }
    void setResizable(bool resizable);
    bool hasCloseButton() const { return closable_; }
    void setHasCloseButton(bool closable);

    // Its views, in layout order; adding one makes this its window.
    void addView(std::shared_ptr<View> view);
    const std::vector<std::shared_ptr<View>>& views() const { return views_; }
    // A view by identifier, searching radio cells and placeholders' contents too; or null.
    std::shared_ptr<View> viewWithIdentifier(const std::string& identifier) const;

    // The objects of its layout by outlet name (views included); kept as long as the window.
    void addOutlet(const std::string& name, std::shared_ptr<LayoutObject> object);
    std::shared_ptr<LayoutObject> outlet(const std::string& name) const;
    void keepObject(std::shared_ptr<LayoutObject> object) { objects_.push_back(std::move(object)); }

    // Not owned; must outlive the window's use of it (null: none).
    WindowDelegate* delegate() const { return delegate_; }
    void setDelegate(WindowDelegate* delegate) { delegate_ = delegate; }
    // The first responder for keys the views do not take (Esc's `cancelOperation:`). Not owned.
    Responder* owner() const { return owner_; }
    void setOwner(Responder* owner) { owner_ = owner; }

    bool isVisible() const { return visible_; }
    // True while it runs application-modally.
    bool isModal() const { return modal_; }

    void makeKeyAndOrderFront();
    void orderOut();
    void close();
    // The close button: closes, as `close` does, when the window has one.
    void performClose();

    // Input: the close button and the Esc key. Esc sends `cancelOperation:` to the owner when
    // it answers it.
    void userClickCloseButton();
    void userPressEscape();
    // Input: the Return key presses the default button (key equivalent "\r"), when enabled.
    void userPressReturn();

    ChangeNotices& changes() { return changes_; }
    // Announces a change of the window's own `property` (Backend.h).
    void changed(Property property);

  private:
    friend class Application;
    void setModal(bool modal);
    void setVisible(bool visible);

    const std::uint64_t number_;
    std::string layoutName_;
    std::string title_;
    Size size_{480, 360};
    bool resizable_ = true;
    bool closable_ = true;
    bool visible_ = false;
    bool modal_ = false;
    bool presented_ = false;  // the back end has seen it
    std::vector<std::shared_ptr<View>> views_;
    std::map<std::string, std::shared_ptr<LayoutObject>> outlets_;
    std::vector<std::shared_ptr<LayoutObject>> objects_;
    WindowDelegate* delegate_ = nullptr;
    Responder* owner_ = nullptr;
    ChangeNotices changes_;
};

}  // namespace platform::ui
