#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/TestEnvironment.h"
#include "tests/support/XTestInput.h"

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

// Input through the X server (XTest): a click in the middle of a widget or at a point of it, a
// click into it and keys, a key with the pointer over it.
using xinput::click;
using xinput::clickAt;
using xinput::pressKey;
using xinput::type;
// The Esc key, with the pointer over `widget`.
bool pressEscape(GtkWidget* widget);

// Where screenshots go: build/screenshots/<name>.png.
std::filesystem::path screenshotPath(const std::string& name);

}  // namespace qv::test::gtk
