#include "tools/demo/Screen.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Backend.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "platform/ui/gtk/Screenshot.h"
#include "platform/webview/gtk/WebKitWebView.h"
#include "service/ClioAuthWindowController.h"

namespace demo::screen {

namespace fs = std::filesystem;

namespace {

fs::path& folder() {
    static fs::path f = "screenshots";
    return f;
}

GtkWidget* toplevelTitled(const std::string& title) {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        const char* t = gtk_window_get_title(GTK_WINDOW(w));
        if (t && title == t && gtk_widget_get_visible(w))
            found = w;  // the list runs from the oldest
    }
    g_list_free(all);
    return found;
}

}  // namespace

bool start() {
    // The sign-in page in WebKitGTK, shown in the sign-in window's placeholder.
    return platform::ui::useBackend("gtk") && platform::ui::gtk::inUse() &&
           platform::webview::gtk::install();
}

void setScreenshotsFolder(fs::path f) {
    folder() = std::move(f);
}

bool shootWidget(GtkWidget* widget, const std::string& name) {
    GtkWidget* window = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    if (!window) {
        std::cout << "  (no window to take a picture of for " << name << ")\n";
        return false;
    }
    // Let the window finish drawing first.
    for (int i = 0; i < 50 && gtk_events_pending(); ++i)
        gtk_main_iteration_do(FALSE);
    const fs::path file = folder() / (name + ".png");
    auto check = platform::ui::gtk::saveScreenshot(window, file);
    if (!check || !check->showsSomething()) {
        std::cout << "  picture of " << name << " is blank or was not written\n";
        return false;
    }
    std::cout << "  screenshot: " << file.string() << " (" << check->width << " x " << check->height
              << ")\n";
    return true;
}

bool shootTitled(const std::string& title, const std::string& name) {
    GtkWidget* window = toplevelTitled(title);
    if (!window) {
        std::cout << "  (no visible window titled \"" << title << "\")\n";
        return false;
    }
    return shootWidget(window, name);
}

bool shootAlert(const std::string& button, const std::string& name) {
    return shootWidget(platform::ui::gtk::openAlertButton(button), name);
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

}  // namespace demo::screen
