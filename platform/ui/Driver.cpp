/*
 * Lets tests act as the user and read what windows show, from any thread, by keeping a snapshot of
 * each live window, keyed by window number, next to a pointer to its model. The layer calls
 * recordWindow or recordView on the main thread after changes and forgetWindow when a window goes;
 * each replaces or erases the snapshot and wakes every waiter. Reads copy snapshots out under the
 * record's mutex. Each input function checks the snapshot on the calling thread, then posts an
 * event that looks the model up again on the main thread, so a window forgotten in between is
 * skipped.
 */
#include "platform/ui/Driver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Controls.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"

namespace platform::ui::driver {

namespace {

// What each live window shows, by number; written on the main thread, read anywhere.
struct Record {
    // Guards both maps; waiters on changed use this same mutex.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, ShownWindow> windows;
    // The models, for the events the driver posts (main thread only).
    std::map<std::uint64_t, Window*> models;
};

Record& record() {
    // Allocated once and never deleted, so the record is not destroyed during static destruction
    // and stays usable until the process ends.
    static auto* r = new Record;
    return *r;
}

// Flattens depth first into the one list: the view itself, then a radio group's cells, then a
// custom view's content, each recursively.
void describeInto(const View& view, std::vector<ShownView>& out) {
    ShownView shown{view.identifier(), view.kind(), {}};
    view.describe(shown.properties);
    out.push_back(std::move(shown));
    if (auto* group = dynamic_cast<const RadioGroup*>(&view))
        for (const auto& cell : group->cells())
            describeInto(*cell, out);
    if (auto* custom = dynamic_cast<const CustomView*>(&view); custom && custom->content())
        describeInto(*custom->content(), out);
}

// Reads the snapshot, not the model; when kind is given the shown kind must equal it exactly.
bool hasView(std::uint64_t number, const std::string& identifier, const char* kind = nullptr) {
    std::lock_guard lock(record().mutex);
    auto it = record().windows.find(number);
    if (it == record().windows.end())
        return false;
    const ShownView* view = it->second.view(identifier);
    return view && (!kind || view->kind == kind);
}

// Posts `act` with the window's model, when it still lives then.
bool post(std::uint64_t number, std::function<void(Window&)> act) {
    {
        std::lock_guard lock(record().mutex);
        if (!record().windows.count(number))
            return false;
    }
    // The snapshot check above only decides the answer; the window can be forgotten before the
    // event runs, so the model is looked up again there and act is skipped when it is gone. The
    // lock is released before act runs, so act can take the record's mutex itself without
    // deadlock.
    dispatch::postEvent([number, act = std::move(act)] {
        Window* window = nullptr;
        {
            std::lock_guard lock(record().mutex);
            auto it = record().models.find(number);
            if (it != record().models.end())
                window = it->second;
        }
        if (window)
            act(*window);
    });
    return true;
}

template <class T>
bool postToView(std::uint64_t number, const std::string& identifier, std::function<void(T&)> act) {
    // Only the identifier is checked here; at event time a view that is missing or not a T gets no
    // act, though true was already answered.
    if (!hasView(number, identifier))
        return false;
    return post(number, [identifier, act = std::move(act)](Window& window) {
        if (auto model = std::dynamic_pointer_cast<T>(window.viewWithIdentifier(identifier)))
            act(*model);
    });
}

}  // namespace

// Linear scan; with repeated identifiers the first one in flattened order wins.
const ShownView* ShownWindow::view(const std::string& identifier) const {
    for (const auto& v : views)
        if (v.identifier == identifier)
            return &v;
    return nullptr;
}

std::vector<ShownWindow> windows() {
    std::lock_guard lock(record().mutex);
    std::vector<ShownWindow> out;
    for (const auto& [number, shown] : record().windows)
        out.push_back(shown);
    return out;
}

std::optional<ShownWindow> window(std::uint64_t number) {
    std::lock_guard lock(record().mutex);
    auto it = record().windows.find(number);
    if (it == record().windows.end())
        return std::nullopt;
    return it->second;
}

std::optional<ShownWindow> visibleWindow(const std::string& layoutName) {
    std::lock_guard lock(record().mutex);
    // Walks from the highest window number down, so of several visible windows of that layout the
    // one with the largest number is answered.
    for (auto it = record().windows.rbegin(); it != record().windows.rend(); ++it)
        if (it->second.visible && it->second.layoutName == layoutName)
            return it->second;
    return std::nullopt;
}

std::optional<std::uint64_t> waitForVisibleWindow(const std::string& layoutName, double seconds) {
    std::optional<std::uint64_t> number;
    waitUntil(
        [&] {
            // The number is kept as a side effect of the check; on timeout it stays empty.
            if (auto shown = visibleWindow(layoutName))
                number = shown->number;
            return number.has_value();
        },
        seconds);
    return number;
}

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
    for (;;) {
        // Called without the lock held, because conditions such as visibleWindow take the mutex
        // themselves.
        if (condition())
            return true;
        std::unique_lock lock(record().mutex);
        // With seconds 0 the first check runs, the loop breaks here, and the final check below
        // still runs.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        // Woken by every change of what is shown; the slice covers conditions on other state.
        record().changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                 std::chrono::milliseconds(20)));
    }
    // One last check after the deadline, so a condition that became true during the final wait is
    // still reported.
    return condition();
}

bool typeText(std::uint64_t window, const std::string& view, const std::string& text) {
    // A view shown as a textView is typed into as a TextView; any other kind takes the TextField
    // path, whose event does nothing unless the model is a TextField.
    if (hasView(window, view, "textView"))
        return postToView<TextView>(window, view, [text](TextView& v) { v.userType(text); });
    return postToView<TextField>(window, view, [text](TextField& f) { f.userType(text); });
}

bool click(std::uint64_t window, const std::string& view) {
    // Check boxes are tried first; every kind other than checkBox and button is refused with
    // false.
    if (hasView(window, view, "checkBox"))
        return postToView<CheckBox>(window, view, [](CheckBox& c) { c.userToggle(); });
    if (!hasView(window, view, "button"))
        return false;
    return postToView<Button>(window, view, [](Button& b) { b.userClick(); });
}

bool pickRadio(std::uint64_t window, const std::string& group, std::size_t cell) {
    if (!hasView(window, group, "radioGroup"))
        return false;
    return postToView<RadioGroup>(window, group, [cell](RadioGroup& g) { g.userPick(cell); });
}

bool selectRows(std::uint64_t window, const std::string& table, std::vector<std::size_t> rows) {
    if (!hasView(window, table, "table"))
        return false;
    return postToView<TableView>(window, table,
                                 [rows = std::move(rows)](TableView& t) { t.userSelect(rows); });
}

bool clickSegment(std::uint64_t window, const std::string& view, std::size_t segment) {
    if (!hasView(window, view, "segmentedControl"))
        return false;
    return postToView<SegmentedControl>(window, view,
                                        [segment](SegmentedControl& s) { s.userClick(segment); });
}

bool pressEscape(std::uint64_t window) {
    return post(window, [](Window& w) { w.userPressEscape(); });
}

bool pressReturn(std::uint64_t window) {
    return post(window, [](Window& w) { w.userPressReturn(); });
}

bool clickCloseButton(std::uint64_t window) {
    return post(window, [](Window& w) { w.userClickCloseButton(); });
}

void clickSegment(const std::shared_ptr<SegmentedControl>& control, std::size_t segment) {
    // Holds only a weak reference, so the queued event neither keeps the control alive nor touches
    // it once it is gone.
    std::weak_ptr<SegmentedControl> weak = control;
    dispatch::postEvent([weak, segment] {
        if (auto c = weak.lock())
            c->userClick(segment);
    });
}

void recordWindow(const Window& window) {
    // The snapshot is built before the lock is taken, so the views' describe code runs without the
    // mutex held.
    ShownWindow shown;
    shown.number = window.windowNumber();
    shown.layoutName = window.layoutName();
    shown.title = window.title();
    shown.width = window.contentSize().width;
    shown.height = window.contentSize().height;
    shown.visible = window.isVisible();
    shown.modal = window.isModal();
    for (const auto& view : window.views())
        describeInto(*view, shown.views);
    {
        std::lock_guard lock(record().mutex);
        record().windows[shown.number] = std::move(shown);
        // Stored without const because posted input calls the model's entry points on it; it stays
        // until forgetWindow erases it.
        record().models[window.windowNumber()] = const_cast<Window*>(&window);
    }
    // Waiters are woken after the lock is released.
    record().changed.notify_all();
}

void recordView(const View& view) {
    // A view not in a window records nothing.
    if (const Window* window = view.window())
        recordWindow(*window);
}

void forgetWindow(std::uint64_t number) {
    {
        std::lock_guard lock(record().mutex);
        // Erasing both maps makes any still queued event for this number find no model and do
        // nothing.
        record().windows.erase(number);
        record().models.erase(number);
    }
    record().changed.notify_all();
}

}  // namespace platform::ui::driver
