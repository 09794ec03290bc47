/*
 * Checks the plugin alert helper through the UI driver's record of shown alerts: one message, no
 * informative text and a single OK button. Called from a worker thread, the helper returns at once
 * and the alert opens only once the main queue is served. Called on the main thread, it returns
 * only after the alert has been dismissed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Alert.h"
#include "service/PluginAlert.h"
#include "tests/support/AlertUser.h"
#include "tests/support/TestEnvironment.h"

namespace dispatch = platform::dispatch;
namespace driver = platform::ui::driver;

namespace {

class PluginAlertTest : public qv::test::QvTest {};

TEST_F(PluginAlertTest, ShowsTheMessageWithOneOKAndNoInformativeText) {
    quorvane::showPluginAlert("Error occured: Unable to upload file");
    auto shown = driver::shownAlerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].messageText, "Error occured: Unable to upload file");
    EXPECT_EQ(shown[0].informativeText, "");
    EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"OK"});
}

TEST_F(PluginAlertTest, WorkerHandsItToTheMainQueueWithoutWaiting) {
    // With auto-press off, an alert stays open until something presses one of its buttons.
    driver::setAutoPress(false);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        quorvane::showPluginAlert("from a worker");
        returned = true;
    });
    worker.join();
    // Back before anyone served the main thread: nothing has opened yet.
    EXPECT_TRUE(returned);
    EXPECT_TRUE(driver::shownAlerts().empty());

    // The press runs on its own thread because the main thread is busy serving the queue in the
    // waits below.
    std::thread user([] { qv::test::alert::press("OK", 30); });
    EXPECT_TRUE(dispatch::runUntil([] { return driver::shownAlerts().size() == 1; }, 30));
    user.join();
    // The alert counts as closed only after the press has been handled on the main queue, so a
    // second wait is needed before the record is read.
    EXPECT_TRUE(dispatch::runUntil([] { return !driver::openAlert(); }, 30));
    EXPECT_EQ(driver::shownAlerts().at(0).messageText, "from a worker");
}

TEST_F(PluginAlertTest, OnTheMainThreadItRunsUntilTheUserPressesOK) {
    driver::setAutoPress(false);
    // Started before the call, because the call blocks the main thread until OK is pressed.
    std::thread user([] { qv::test::alert::press("OK", 30); });
    quorvane::showPluginAlert("on the main thread");
    // Only back once the alert was pressed.
    EXPECT_FALSE(driver::openAlert());
    user.join();
    EXPECT_EQ(driver::shownAlerts().size(), 1u);
}

}  // namespace
