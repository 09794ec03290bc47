#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/TestEnvironment.h"

// Helpers of the windowed tests: a fixture that has GTK up on the virtual display, the main loop
// served until something holds, and input through the X server (XTest), as a user's would come.
namespace qv::test::gtk {

class GtkTest : public QvTest {
  protected:
    void SetUp() override;
};

// Serves the main thread (GTK's events with it) until `done` answers true or `seconds` pass.
bool serveUntil(const std::function<bool()>& done, double seconds = 10);
// Serves until `widget` is shown on screen and has drawn once.
bool waitUntilDrawn(GtkWidget* widget, double seconds = 10);

// A left click in the middle of `widget`, sent to the X server and read back by GTK.
bool click(GtkWidget* widget);
// A left click at (x, y) of `widget`'s own coordinates.
bool clickAt(GtkWidget* widget, int x, int y);
// A click into `widget`, then the keys of `text` (ASCII), through the X server.
bool type(GtkWidget* widget, const std::string& text);
// The Esc key, with the pointer over `widget`.
bool pressEscape(GtkWidget* widget);

// Where screenshots go: build/screenshots/<name>.png.
std::filesystem::path screenshotPath(const std::string& name);

}  // namespace qv::test::gtk
