#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

// The demo's real windows: the GTK back end of the interface layer and WebKitGTK for the
// sign-in, and pictures of the windows under build/screenshots/.
namespace demo::screen {

// Puts the GTK back end in use (and WebKitGTK for web views). False without a display.
bool start();

// Main thread. Saves a picture of the visible top-level window titled `title` (the newest when
// several are) as <folder>/<name>.png; says so, or why not, on standard output. False when there
// is no such window or the picture is blank.
bool shootTitled(const std::string& title, const std::string& name);
// The same for a widget's own window.
bool shootWidget(GtkWidget* widget, const std::string& name);
// The picture of the innermost open alert.
bool shootAlert(const std::string& button, const std::string& name);

void setScreenshotsFolder(std::filesystem::path folder);

// From a thread other than the main one: runs `work` on the main thread as an event and waits
// for it (served also inside modal runs). False when it did not run within `seconds`.
bool onMain(const std::function<void()>& work, double seconds = 20);

}  // namespace demo::screen
