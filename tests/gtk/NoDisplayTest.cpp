// Without a display the GTK back end cannot start: the layer says so and serves headless. This
// case runs in a process of its own with no display (ctest gtk.NoDisplay); under the virtual
// display of the windowed run it has nothing to show and is skipped.

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "platform/store/Settings.h"
#include "platform/ui/Backend.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "tests/support/TestEnvironment.h"

namespace ui = platform::ui;

namespace {

class NoDisplayTest : public qv::test::QvTest {};

TEST_F(NoDisplayTest, TheLayerSaysNoDisplayCouldBeOpenedAndServesHeadless) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display && *display) || (wayland && *wayland))
        GTEST_SKIP() << "a display is there: this case runs without one (ctest gtk.NoDisplay)";
    platform::settings::overrideForTesting("ui.backend", "gtk");
    platform::log::Capture log;
    // The first use of the layer in this process chooses the back end from the setting.
    EXPECT_EQ(ui::backendName(), "headless");
    EXPECT_FALSE(ui::gtk::inUse());
    EXPECT_TRUE(
        log.contains("The interface back end \"gtk\" cannot start: no display could be "
                     "opened; using the headless back end"))
        << ::testing::PrintToString(log.lines());
    // Asked for again, it still cannot start, and says why.
    log.clear();
    EXPECT_FALSE(ui::useBackend("gtk"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"The interface back end \"gtk\" cannot "
                                                     "start: no display could be opened"}));
    platform::settings::clearOverridesForTesting();
}

}  // namespace
