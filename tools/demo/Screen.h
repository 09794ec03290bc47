#pragma once

#include <filesystem>
#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

// The demo's real windows: the GTK back end of the interface layer and WebKitGTK for the
// sign-in, input through the display (XTest) and pictures of the windows under
// build/screenshots/.
namespace demo::screen {

// Puts the GTK back end in use (and WebKitGTK for web views). False without a display.
bool start();

void setScreenshotsFolder(std::filesystem::path folder);

// What a picture must show, told by its window's widgets and models at the moment the picture
// is taken (main thread): true when they agree, with what was compared in `*said`, else false
// with the difference. `file` is the picture, for checks of its pixels.
using Check =
    std::function<bool(GtkWidget* window, const std::filesystem::path& file, std::string* said)>;

// From any thread: waits until the top-level window of the widget that `find` answers (on the
// main thread) has painted a frame begun after this call, then, in that frame's end, before
// anything can change it, runs `check` and saves the picture as <folder>/<name>.png. Says what
// it did on standard output; false when there was no such window, no frame came, the picture is
// blank or the check failed. A window whose content another process draws (WebKit's web view)
// may show it some frames later: with `contentSeconds`, a picture whose check fails is taken
// again at later frames for up to that long.
bool shoot(const std::function<GtkWidget*()>& find, const std::string& name, const Check& check,
           double seconds = 20, double contentSeconds = 0);

// From a thread other than the main one: runs `work` on the main thread as an event and waits
// for it (served also inside modal runs). False when it did not run within `seconds`.
bool onMain(const std::function<void()>& work, double seconds = 20);

// Input as the user's, through the display: the widget `find` answers on the main thread, then
// the input is sent to the X server there. False (and said) when there was no such widget shown.
bool click(const std::function<GtkWidget*()>& find, const std::string& what);
// A click at the point `find` answers in its widget's own coordinates, with `heldKey` held.
struct Point {
    GtkWidget* widget = nullptr;
    int x = 0, y = 0;
};
bool clickAt(const std::function<Point()>& find, const std::string& what, unsigned heldKey = 0);
// A click into the field, every character it holds selected, then the keys of `text`.
bool typeOver(const std::function<GtkWidget*()>& find, const std::string& text,
              const std::string& what);
// A click into the field, then the keys of `text`.
bool type(const std::function<GtkWidget*()>& find, const std::string& text,
          const std::string& what);

}  // namespace demo::screen
