#include "tools/demo/Screen.h"

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Backend.h"
#include "platform/ui/gtk/Frame.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "platform/ui/gtk/Screenshot.h"
#include "platform/webview/gtk/WebKitWebView.h"
#include "tests/support/XTestInput.h"

namespace demo::screen {

namespace fs = std::filesystem;
namespace xinput = qv::test::xinput;

namespace {

fs::path& folder() {
    static fs::path f = "screenshots";
    return f;
}

// Main thread: the picture of `window` as it is drawn now, checked; said unless it disagrees and
// `quiet`.
bool takePicture(GtkWidget* window, const std::string& name, const Check& check, bool quiet) {
    const fs::path file = folder() / (name + ".png");
    auto picture = platform::ui::gtk::saveScreenshot(window, file);
    if (!picture || !picture->showsSomething()) {
        if (!quiet)
            std::cout << "  picture of " << name << " is blank or was not written\n";
        return false;
    }
    std::string said;
    const bool agrees = !check || check(window, file, &said);
    if (!agrees && quiet)
        return false;
    std::cout << "  screenshot: " << file.string() << " (" << picture->width << " x "
              << picture->height << ")" << (said.empty() ? "" : "; ") << said << "\n";
    if (!agrees)
        std::cout << "  the picture does not show what the window's model holds\n";
    return agrees;
}

// One picture at the next frame: true or false when it is the answer, none when a quiet try
// found the picture not yet as its check wants it.
std::optional<bool> shootOnce(const std::function<GtkWidget*()>& find, const std::string& name,
                              const Check& check, double seconds, bool quiet) {
    struct Result {
        std::atomic<bool> done{false};
        std::atomic<bool> ok{false};
        std::atomic<bool> retry{false};
    };
    auto result = std::make_shared<Result>();
    auto begin = [=] {
        GtkWidget* widget = find();
        GtkWidget* window = widget ? gtk_widget_get_toplevel(widget) : nullptr;
        if (!window || !gtk_widget_get_mapped(window)) {
            std::cout << "  (no window shown to take a picture of for " << name << ")\n";
            result->done = true;
            platform::dispatch::wakeMain();
            return;
        }
        // The picture is taken at the end of the frame, before anything else may change it.
        platform::ui::gtk::whenNextFrameDrawn(
            window,
            [=](bool drawn) {
                if (!drawn)
                    std::cout << "  " << name << ": the window drew no frame\n";
                result->ok = drawn && takePicture(window, name, check, quiet);
                result->retry = drawn && quiet && !result->ok;
                result->done = true;
                platform::dispatch::wakeMain();
            },
            seconds);
    };
    if (platform::dispatch::isMainThread()) {
        begin();
        platform::dispatch::runUntil([&] { return result->done.load(); }, seconds + 1);
    } else {
        onMain(begin, seconds);
        for (int i = 0; i < seconds * 100 && !result->done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (result->retry)
        return std::nullopt;
    return result->ok.load();
}

}  // namespace

bool start() {
    // The sign-in page in WebKitGTK, shown in the sign-in window's placeholder.
    if (!platform::ui::useBackend("gtk") || !platform::ui::gtk::inUse() ||
        !platform::webview::gtk::install())
        return false;
    // A changed state is drawn in full in the next frame, not faded in over several (a radio
    // button's mark would otherwise be pictured half drawn).
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    return true;
}

void setScreenshotsFolder(fs::path f) {
    folder() = std::move(f);
}

bool shoot(const std::function<GtkWidget*()>& find, const std::string& name, const Check& check,
           double seconds, double contentSeconds) {
    const auto contentEnd =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(contentSeconds);
    while (true) {
        const bool lastTry = std::chrono::steady_clock::now() >= contentEnd;
        std::optional<bool> ok = shootOnce(find, name, check, seconds, !lastTry);
        if (ok)
            return *ok;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool onMain(const std::function<void()>& work, double seconds) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<Done>();
    platform::dispatch::postEvent([state, work] {
        work();
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock lock(state->mutex);
    return state->cv.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return state->done; });
}

namespace {

// Runs `send` on the main thread; says when it found nothing to send the input to.
bool input(const std::function<bool()>& send, const std::string& what) {
    bool sent = false;
    if (!onMain([&] { sent = send(); }) || !sent) {
        std::cout << "  could not reach " << what << " on the screen\n";
        return false;
    }
    return true;
}

}  // namespace

bool click(const std::function<GtkWidget*()>& find, const std::string& what) {
    std::cout << "  clicking " << what << "\n";
    return input([&] { return xinput::click(find()); }, what);
}

bool clickAt(const std::function<Point()>& find, const std::string& what, unsigned heldKey) {
    std::cout << "  clicking " << what << "\n";
    return input(
        [&] {
            const Point p = find();
            return xinput::clickAt(p.widget, p.x, p.y, heldKey);
        },
        what);
}

bool typeOver(const std::function<GtkWidget*()>& find, const std::string& text,
              const std::string& what) {
    std::cout << "  typing \"" << text << "\" over what " << what << " holds\n";
    return input([&] { return xinput::type(find(), text, true); }, what);
}

bool type(const std::function<GtkWidget*()>& find, const std::string& text,
          const std::string& what) {
    std::cout << "  typing \"" << text << "\" into " << what << "\n";
    return input([&] { return xinput::type(find(), text); }, what);
}

}  // namespace demo::screen
