#include "platform/ui/Alert.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dispatch/Assert.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Backend.h"

namespace platform::ui {

// One alert while it runs modally; the press that ends it arrives as an event.
struct Alert::Running {
    driver::ShownAlert shown;
    std::optional<long> pressed;  // index of the button pressed
};

namespace {

using OpenAlert = Alert::Running;

struct DriverState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<driver::ShownAlert> shown;
    std::vector<std::shared_ptr<OpenAlert>> open;  // innermost last
    // Off in the product: a user presses. Tests turn it on before each test (a headless model
    // has no user of its own unless a test stands in for one).
    bool autoPress = false;
};

DriverState& state() {
    static auto* s = new DriverState;  // never destroyed: workers may show alerts at exit
    return *s;
}

}  // namespace

void Alert::addButtonWithTitle(const std::string& title) {
    buttons_.push_back(title);
}

long Alert::runModal() {
    QV_ASSERT(dispatch::isMainThread(), "alerts run on the main thread");
    // An alert without buttons gets the platform's single "OK".
    if (buttons_.empty())
        buttons_.push_back("OK");

    auto entry = std::make_shared<OpenAlert>();
    entry->shown = {messageText, informativeText, buttons_};
    DriverState& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.shown.push_back(entry->shown);
        if (s.autoPress)
            return kFirstButtonReturn;
        s.open.push_back(entry);
    }
    s.changed.notify_all();

    running_ = entry;
    backend().present(*this);
    dispatch::runModal([&] {
        std::lock_guard lock(s.mutex);
        return entry->pressed.has_value();
    });
    backend().close(*this);
    running_.reset();

    long index = 0;
    {
        std::lock_guard lock(s.mutex);
        s.open.erase(std::remove(s.open.begin(), s.open.end(), entry), s.open.end());
        index = *entry->pressed;
    }
    s.changed.notify_all();
    return kFirstButtonReturn + index;
}

namespace {

void respond(const std::shared_ptr<OpenAlert>& target, long index) {
    {
        std::lock_guard lock(state().mutex);
        if (target->pressed)
            return;
        target->pressed = index;
    }
    dispatch::wakeMain();
}

}  // namespace

void Alert::userPress(std::size_t index) {
    if (running_ && index < running_->shown.buttons.size())
        respond(running_, static_cast<long>(index));
}

namespace driver {

std::vector<ShownAlert> shownAlerts() {
    std::lock_guard lock(state().mutex);
    return state().shown;
}

void clearShownAlerts() {
    std::lock_guard lock(state().mutex);
    state().shown.clear();
}

std::optional<ShownAlert> openAlert() {
    std::lock_guard lock(state().mutex);
    if (state().open.empty())
        return std::nullopt;
    return state().open.back()->shown;
}

bool waitForOpenAlert(double seconds) {
    DriverState& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return !s.open.empty(); });
}

bool pressButton(const std::string& title) {
    std::shared_ptr<OpenAlert> target;
    long index = 0;
    {
        std::lock_guard lock(state().mutex);
        if (state().open.empty())
            return false;
        target = state().open.back();
        const auto& buttons = target->shown.buttons;
        auto it = std::find(buttons.begin(), buttons.end(), title);
        if (it == buttons.end())
            return false;
        index = static_cast<long>(it - buttons.begin());
    }
    // The press reaches the alert the way a click does: as an event on the main thread.
    dispatch::postEvent([target, index] { respond(target, index); });
    return true;
}

void setAutoPress(bool on) {
    std::lock_guard lock(state().mutex);
    state().autoPress = on;
}

}  // namespace driver

}  // namespace platform::ui
