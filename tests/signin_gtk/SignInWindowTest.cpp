/*
 * Drives the real sign-in window, drawn by the GTK back end, against the emulator's OAuth pages. A
 * main-queue timer polls the embedded web view until the service page shows the wanted button,
 * then clicks it by script while performSignInModalForWindow runs its modal loop. SetUp configures
 * the emulator's oauth state and the redirect address before switching to the gtk back end.
 * TearDown switches back to headless and frees stalls before the base fixture ends. The allow test
 * checks the stored tokens, the manager's token, the request counts and a saved screenshot. The
 * deny test checks that nothing was stored or exchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <gtk/gtk.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/store/CredentialStore.h"
#include "platform/store/Settings.h"
#include "platform/ui/Backend.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "platform/webview/gtk/WebKitWebView.h"
#include "service/ClioAuthWindowController.h"
#include "service/ServiceTesting.h"
#include "service/VZQDataManager.h"
#include "tests/support/Emulator.h"
#include "tests/support/TestEnvironment.h"

namespace dispatch = platform::dispatch;

namespace {

// What the user does on the service's page: the button is pressed once the page shows it.
std::string pressScript(const std::string& button) {
    // The script answers 'waiting' while the element is absent and 'pressed' after clicking it.
    // That text is what sets the fixture's pressed flag.
    return "(function(){var b=document.getElementById('" + button +
           "'); if(!b) return 'waiting'; b.click(); return 'pressed';})()";
}

class SignInWindowTest : public qv::test::QvTest {
  protected:
    void SetUp() override {
        QvTest::SetUp();
        // Service state left by earlier tests would otherwise carry into this sign-in.
        quorvane::testing::resetServiceForTesting();
        emulator.serveRegion(0);
        {
            // Held under the emulator's mutex because request handling runs on the server's worker
            // threads.
            std::lock_guard lock(emulator.mutex());
            emulator.state()["oauth"]["hops"] = 2;
            emulator.state()["oauth"]["consent"] = true;
        }
        // The redirect target is caught by the window before it loads, so no server has to answer
        // it.
        platform::settings::overrideForTesting("oauth.redirect_uri", "http://localhost/callback");
        ClioAuthWindowController::setBundle(platform::ui::Bundle(QV_BUNDLE_DIR));
        // The real window: drawn by the GTK back end from its layout, the web view's own widget
        // in the layout's placeholder.
        ASSERT_TRUE(platform::ui::useBackend("gtk"));
    }
    // Back to headless first, then stalls are freed so that no request thread is left waiting when
    // the emulator is destroyed in the base teardown.
    void TearDown() override {
        platform::ui::useBackend("headless");
        emulator.releaseStalls();
        QvTest::TearDown();
        quorvane::testing::resetServiceForTesting();
    }

    // Presses `button` on the page during the run; takes the screenshot just before.
    // The look is held by the fixture, not by itself: a look that held its own copy would
    // never be freed.
    void pressDuringRun(const std::string& button, bool screenshot) {
        // Each look asks the page for the button. Until it is shown, the look re-posts a copy of
        // look_ 0.1 s later, so it keeps polling inside the modal run.
        look_ = [this, button, screenshot] {
            auto* web = ClioAuthWindowController::sharedWindowController().wkWebView();
            web->evaluateJavaScript(
                "document.getElementById('" + button + "') ? 'shown' : 'waiting'",
                [this, button, screenshot, web](const platform::Value& shown, auto&) {
                    // A result that is not text, or any text other than "shown", means the page is
                    // not ready yet.
                    if (!shown.text() || *shown.text() != "shown") {
                        dispatch::after(0.1, dispatch::mainQueue(), look_);
                        return;
                    }
                    if (screenshot)
                        takeScreenshot();
                    web->evaluateJavaScript(pressScript(button),
                                            [this](const platform::Value& r, auto&) {
                                                // pressed is true only when the script reports that
                                                // the click happened.
                                                pressed = r.text() && *r.text() == "pressed";
                                            });
                });
        };
        // The first look is queued on the main queue before the modal run starts, so it fires
        // inside that run.
        dispatch::after(0.1, dispatch::mainQueue(), look_);
    }
    void takeScreenshot() {
        // Let the page paint first.
        dispatch::runUntil([] { return false; }, 1.5);
        // The false predicate makes runUntil run the main loop for the full 1.5 s before the
        // capture.
        const std::filesystem::path folder = QV_SCREENSHOT_DIR;
        std::filesystem::create_directories(folder);
        auto* shown = ClioAuthWindowController::sharedWindowController().window();
        ASSERT_NE(shown, nullptr);
        GtkWidget* window = platform::ui::gtk::windowWidget(*shown);
        ASSERT_NE(window, nullptr);
        GdkWindow* gdk = gtk_widget_get_window(window);
        ASSERT_NE(gdk, nullptr);
        // Captures the whole GdkWindow at its current size. The pixbuf is owned here and released
        // after saving.
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                                     gdk_window_get_height(gdk));
        ASSERT_NE(shot, nullptr);
        // The path is set before the save, so a failed save still leaves it non-empty. The size
        // check in the test catches that case.
        screenshot = folder / "signin-window.png";
        EXPECT_TRUE(gdk_pixbuf_save(shot, screenshot.c_str(), "png", nullptr, nullptr));
        g_object_unref(shot);
    }
    std::optional<std::string> stored(const char* name) {
        auto r = platform::CredentialStore::shared().read(name);
        if (r.status != platform::CredentialStore::ReadStatus::Found)
            return std::nullopt;
        return r.secret;
    }

    qv::test::Emulator emulator;
    bool pressed = false;
    std::filesystem::path screenshot;
    std::function<void()> look_;
};

TEST_F(SignInWindowTest, AllowOnTheServicePageSignsIn) {
    pressDuringRun("allow", true);
    EXPECT_TRUE(
        ClioAuthWindowController::sharedWindowController().performSignInModalForWindow(nullptr));
    EXPECT_TRUE(pressed);
    auto access = stored("ClioToken");
    ASSERT_TRUE(access);
    EXPECT_TRUE(emulator.isAccessTokenValid(*access));
    // A missing refresh token becomes "", so the validity check fails instead of throwing.
    EXPECT_TRUE(emulator.isRefreshTokenValid(stored("RefreshClioToken").value_or("")));
    EXPECT_EQ(VZQDataManager::sharedManager().clioToken(), access);
    // The redirect was caught before its target loaded: the code went to the token endpoint.
    EXPECT_EQ(emulator.count("POST", "/oauth/token"), 1u);
    // Two session page GETs, one for each hop set in SetUp.
    EXPECT_EQ(emulator.count("GET", "/oauth/session"), 2u);
    ASSERT_FALSE(screenshot.empty());
    EXPECT_GT(std::filesystem::file_size(screenshot), 1000u);
}

TEST_F(SignInWindowTest, DenyOnTheServicePageSignsNobodyIn) {
    pressDuringRun("deny", false);
    EXPECT_FALSE(
        ClioAuthWindowController::sharedWindowController().performSignInModalForWindow(nullptr));
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(stored("ClioToken"));
    EXPECT_EQ(emulator.count("POST", "/oauth/token"), 0u);
}

}  // namespace
