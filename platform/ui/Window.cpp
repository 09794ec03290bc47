/*
 * Implements the window model. Property setters compare and then call `changed`, which notifies
 * observers, refreshes the driver's record and updates the back end. Visibility instead goes
 * through `setVisible` and separate back-end calls. Each window takes a process-wide number from
 * an atomic counter and is registered with the driver on construction; on destruction it is
 * dropped by the driver and forgotten by the back end. `forEachView` walks top-level views, radio
 * cells and custom views' contents, so that adding, searching and destruction can set, find and
 * clear each view's window pointer.
 */
#include "platform/ui/Window.h"

#include <atomic>

#include "platform/ui/Backend.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Driver.h"

namespace platform::ui {

namespace {

// The counter starts at 1 and only increases, so each window gets a number of its own.
std::atomic<std::uint64_t> g_nextNumber{1};

// Visits each view before its cells or its content. Custom-view content is walked recursively, so
// nested placeholders are reached as well.
template <class F>
void forEachView(const std::vector<std::shared_ptr<View>>& views, const F& f) {
    for (const auto& view : views) {
        f(view);
        if (auto group = std::dynamic_pointer_cast<RadioGroup>(view))
            for (const auto& cell : group->cells())
                f(cell);
        if (auto custom = std::dynamic_pointer_cast<CustomView>(view); custom && custom->content())
            forEachView(std::vector<std::shared_ptr<View>>{custom->content()}, f);
    }
}

}  // namespace

Window::Window() : number_(g_nextNumber++) {
    driver::recordWindow(*this);
}

Window::~Window() {
    driver::forgetWindow(number_);
    backend().forget(*this);
    // Views that outlive the window (held by their faces) no longer name it.
    forEachView(views_, [](const std::shared_ptr<View>& view) { view->window_ = nullptr; });
}

void Window::setTitle(std::string title) {
    if (title_ == title)
        return;
    title_ = std::move(title);
    changed("title");
}

void Window::setContentSize(const Size& size) {
    if (size_ == size)
        return;
    size_ = size;
    changed("contentSize");
}

void Window::setResizable(bool resizable) {
    if (resizable_ == resizable)
        return;
    resizable_ = resizable;
    changed("resizable");
}

void Window::setHasCloseButton(bool closable) {
    if (closable_ == closable)
        return;
    closable_ = closable;
    changed("closable");
}

void Window::addView(std::shared_ptr<View> view) {
    views_.push_back(view);
    // The new view and everything beneath it take this window, so `changed` on any of them reaches
    // the driver's record.
    forEachView({view}, [this](const std::shared_ptr<View>& v) { v->window_ = this; });
    changed("views");
}

std::shared_ptr<View> Window::viewWithIdentifier(const std::string& identifier) const {
    std::shared_ptr<View> found;
    forEachView(views_, [&](const std::shared_ptr<View>& view) {
        // The first match in visiting order wins, so a top-level view beats a cell or a
        // placeholder's content with the same identifier.
        if (!found && view->identifier() == identifier)
            found = view;
    });
    return found;
}

void Window::addOutlet(const std::string& name, std::shared_ptr<LayoutObject> object) {
    // A repeated name replaces the earlier object.
    outlets_[name] = std::move(object);
}

std::shared_ptr<LayoutObject> Window::outlet(const std::string& name) const {
    auto it = outlets_.find(name);
    return it == outlets_.end() ? nullptr : it->second;
}

// The back end hears of showing and hiding itself (present, hide, close), not as an update.
void Window::setVisible(bool visible) {
    if (visible_ == visible)
        return;
    visible_ = visible;
    changes_.notify("visible");
    driver::recordWindow(*this);
}

void Window::makeKeyAndOrderFront() {
    // The back end is asked to present the window on every call, even when it was already visible.
    setVisible(true);
    backend().present(*this);
}

void Window::orderOut() {
    // An already hidden window is not passed to backend().hide.
    if (!visible_)
        return;
    setVisible(false);
    backend().hide(*this);
}

void Window::close() {
    // The delegate hears of the close before the window is hidden, and the close proceeds whether
    // or not the window was visible.
    if (delegate_)
        delegate_->windowWillClose(Notification{"NSWindowWillCloseNotification", this});
    setVisible(false);
    backend().close(*this);
}

void Window::performClose() {
    // Without a close button nothing happens, and the delegate is not told.
    if (closable_)
        close();
}

void Window::userClickCloseButton() {
    if (visible_)
        performClose();
}

void Window::userPressEscape() {
    // Esc is ignored on a hidden window or when there is no owner that answers cancelOperation:.
    // The sender passed to the owner is a default Value.
    if (visible_ && owner_ && owner_->respondsToAction("cancelOperation:"))
        owner_->performAction("cancelOperation:", Value());
}

void Window::userPressReturn() {
    if (!visible_)
        return;
    // Only top-level views are searched, in layout order. The first button that is not a checkbox,
    // is not hidden and has the key equivalent "\r" gets the click, and the search stops there.
    for (const auto& view : views_) {
        auto button = std::dynamic_pointer_cast<Button>(view);
        if (button && !std::dynamic_pointer_cast<CheckBox>(view) &&
            button->keyEquivalent() == "\r" && !button->isHidden()) {
            button->userClick();
            return;
        }
    }
}

void Window::changed(Property property) {
    changes_.notify(property);
    driver::recordWindow(*this);
    backend().update(*this, property);
}

void Window::setModal(bool modal) {
    if (modal_ == modal)
        return;
    modal_ = modal;
    changed("modal");
}

}  // namespace platform::ui
