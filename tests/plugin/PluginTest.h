#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/MailClient.h"
#include "host/MessageViewer.h"
#include "host/Toolbar.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/store/CredentialStore.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Driver.h"
#include "plugin/MattersWindowController.h"
#include "service/ClioAuthWindowController.h"
#include "service/ServiceTesting.h"
#include "tests/host/HostTest.h"
#include "tests/support/Emulator.h"
#include "tests/support/PickerUser.h"

namespace qv::test {

// A fresh runtime and fresh service singletons for every test of the bundle, with region 0
// served by the emulator.
class PluginTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        quorvane::testing::resetServiceForTesting();
        quorvane::testing::resetPickerForTesting();
        ClioAuthWindowController::resetForTesting();
        emulator.serveRegion(0);
    }
    void TearDown() override {
        emulator.releaseStalls();
        HostTest::TearDown();
        quorvane::testing::resetServiceForTesting();
    }

    // A pair that the emulator accepts, written to the credential store.
    Emulator::TokenPair storeTokenPair() {
        auto pair = emulator.issueTokens();
        auto& store = platform::CredentialStore::shared();
        EXPECT_TRUE(store.write("ClioToken", pair.accessToken));
        EXPECT_TRUE(store.write("RefreshClioToken", pair.refreshToken));
        return pair;
    }

    // A mail client with the bundle loaded from disk, as at the client's start; its journal and
    // the emulator's requests start empty after the load.
    std::unique_ptr<host::MailClient> start(host::MailClientOptions options = {}) {
        auto client = std::make_unique<host::MailClient>(std::move(options));
        std::string error;
        EXPECT_TRUE(client->loadBundle(QV_BUNDLE_DIR, &error)) << error;
        client->journal().clear();
        emulator.clearRequests();
        return client;
    }

    // Runs `action` on the main thread while another thread acts as the user in the matter
    // picker, should it show: answers whether it showed (and sets `*seen` the moment it is
    // seen, for a check made while `action` runs). A step of the choice that could not be done
    // is a test failure, and the picker's run is ended then.
    static bool withPicker(const picker::Choice& choice, const std::function<void()>& action,
                           std::atomic<bool>* seen = nullptr) {
        std::atomic<bool> done{false}, shown{false};
        std::string error;
        bool chose = true;
        std::thread user([&] {
            while (!done.load()) {
                if (platform::ui::driver::visibleWindow("MattersWindow")) {
                    shown = true;
                    if (seen)
                        *seen = true;
                    chose = picker::choose(choice, &error);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        action();
        done = true;
        user.join();
        EXPECT_TRUE(chose) << error;
        return shown.load();
    }

    // Serves the main thread until an alert with `text` has shown (alerts are pressed by the
    // driver as they open).
    static bool waitForAlert(const std::string& text, double seconds = 30) {
        return platform::dispatch::runUntil(
            [&] {
                for (const auto& alert : platform::ui::driver::shownAlerts())
                    if (alert.messageText == text)
                        return true;
                return false;
            },
            seconds);
    }

    Emulator emulator;
};

}  // namespace qv::test
