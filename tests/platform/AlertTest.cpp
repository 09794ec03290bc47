/*
 * Tests how an Alert runs modally through the driver layer. With auto-press left on, runModal
 * answers with the first button at once. With setAutoPress(false), a second thread plays the user:
 * it waits for the open alert and presses a button by title, while the main thread drives the loop
 * with dispatch::runUntil. The driver records every alert shown, with its texts and button titles,
 * and openAlert reports the innermost alert still open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Alert.h"
#include "tests/support/TestEnvironment.h"

namespace dispatch = platform::dispatch;
namespace driver = platform::ui::driver;
using platform::ui::Alert;

namespace {

class AlertTest : public qv::test::QvTest {};

// Buttons are added in the order given, so the first title answers kFirstButtonReturn and each
// later one adds one. The informative text is always "details", which the first test checks.
Alert makeAlert(const std::string& message, std::vector<std::string> buttons) {
    Alert alert;
    alert.messageText = message;
    alert.informativeText = "details";
    for (const auto& title : buttons)
        alert.addButtonWithTitle(title);
    return alert;
}

TEST_F(AlertTest, WithoutAUserTheFirstButtonIsTakenAndTheAlertRecorded) {
    Alert alert = makeAlert("Save changes?", {"Save", "Discard"});
    EXPECT_EQ(alert.runModal(), Alert::kFirstButtonReturn);

    auto shown = driver::shownAlerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].messageText, "Save changes?");
    EXPECT_EQ(shown[0].informativeText, "details");
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Save", "Discard"}));
    // Once runModal has returned, no alert is open, but its record stays in shownAlerts until
    // clearShownAlerts.
    EXPECT_FALSE(driver::openAlert());
    driver::clearShownAlerts();
    EXPECT_TRUE(driver::shownAlerts().empty());
}

TEST_F(AlertTest, AlertWithoutButtonsGetsOneOK) {
    // An empty button list is still shown with exactly one button, titled "OK".
    Alert alert = makeAlert("Done", {});
    EXPECT_EQ(alert.runModal(), Alert::kFirstButtonReturn);
    EXPECT_EQ(driver::shownAlerts().at(0).buttons, std::vector<std::string>{"OK"});
}

TEST_F(AlertTest, NothingToPressWithoutAnOpenAlert) {
    EXPECT_FALSE(driver::pressButton("OK"));
}

// The user presses from another thread while the alert runs inside a main-queue task: events
// reach it, main-queue work queued meanwhile waits until it is closed.
TEST_F(AlertTest, UserPressesAButtonOfTheOpenAlert) {
    // With auto-press off, runModal keeps the alert open until pressButton is called from the user
    // thread.
    driver::setAutoPress(false);
    std::atomic<long> answer{0};
    std::atomic<bool> closed{false}, eventRan{false}, queuedRan{false}, queuedSawAlert{true};
    dispatch::mainQueue().async([&] {
        answer = makeAlert("Replace the file?", {"Keep", "Replace"}).runModal();
        closed = true;
    });

    std::atomic<bool> pressedWrong{true}, pressed{false};
    std::thread user([&] {
        // On a 30-second timeout the thread gives up, and runUntil below then fails.
        if (!driver::waitForOpenAlert(30))
            return;
        dispatch::mainQueue().async([&] {
            queuedSawAlert = driver::openAlert().has_value();
            queuedRan = true;
        });
        // Pressing only after this event has run shows that events are served while the alert is
        // modal.
        dispatch::postEvent([&] { eventRan = true; });
        while (!eventRan)
            std::this_thread::yield();
        // No button is titled "Cancel", so this returns false and the alert stays open.
        pressedWrong = driver::pressButton("Cancel");
        pressed = driver::pressButton("Replace");
    });

    EXPECT_TRUE(dispatch::runUntil([&] { return closed && queuedRan; }, 30));
    user.join();
    EXPECT_FALSE(pressedWrong);
    EXPECT_TRUE(pressed);
    // "Replace" is the second button, so the answer is kFirstButtonReturn + 1.
    EXPECT_EQ(answer, Alert::kFirstButtonReturn + 1);
    // queuedSawAlert starts true, so it is false only if the queued task ran and found no open
    // alert, that is, after the close.
    EXPECT_FALSE(queuedSawAlert);
    EXPECT_FALSE(driver::openAlert());
    ASSERT_EQ(driver::shownAlerts().size(), 1u);
}

TEST_F(AlertTest, InnerAlertIsTheOpenOneAndClosesFirst) {
    driver::setAutoPress(false);
    std::vector<std::string> order;
    dispatch::mainQueue().async([&] {
        makeAlert("outer", {"OK"}).runModal();
        order.push_back("outer closed");
    });
    // An event opens a second alert while the first is open.
    std::thread user([&] {
        if (!driver::waitForOpenAlert(30))
            return;
        dispatch::postEvent([&] {
            makeAlert("inner", {"OK"}).runModal();
            order.push_back("inner closed");
        });
        // The inner alert, opened from an event during the outer modal run, becomes the open one.
        while (!driver::openAlert() || driver::openAlert()->messageText != "inner")
            std::this_thread::yield();
        driver::pressButton("OK");
        // The loop ends once the inner alert is gone, so the next press reaches the outer alert.
        while (driver::openAlert() && driver::openAlert()->messageText == "inner")
            std::this_thread::yield();
        driver::pressButton("OK");
    });

    // order is touched only on the main thread, by the task and the event, so it needs no lock.
    EXPECT_TRUE(dispatch::runUntil([&] { return order.size() == 2; }, 30));
    user.join();
    EXPECT_EQ(order, (std::vector<std::string>{"inner closed", "outer closed"}));
}

}  // namespace
