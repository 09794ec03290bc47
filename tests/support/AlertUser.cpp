/*
 * Implements the alert helper's press, reporting what was actually open whenever the named button
 * cannot be pressed.
 */
#include "tests/support/AlertUser.h"

#include <gtest/gtest.h>

#include "platform/ui/Alert.h"

namespace qv::test::alert {

namespace driver = platform::ui::driver;

bool press(const std::string& title, double seconds) {
    if (!driver::waitForOpenAlert(seconds)) {
        ADD_FAILURE() << "waited " << seconds << " s for an alert to press \"" << title
                      << "\" on; none opened";
        return false;
    }
    // Read once after the wait. It can be empty if the alert closed in between, and the failure
    // message then says so.
    const auto open = driver::openAlert();
    if (open && driver::pressButton(title))
        return true;
    // Builds a quoted, comma-separated list of the buttons, e.g. "OK", "Cancel", for the message.
    std::string buttons;
    if (open)
        for (const std::string& b : open->buttons)
            buttons += (buttons.empty() ? "\"" : ", \"") + b + "\"";
    ADD_FAILURE() << "the open alert has no button \"" << title << "\""
                  << (open ? " (message \"" + open->messageText + "\", buttons " + buttons + ")"
                           : std::string(" (it closed)"))
                  << "; its first button ends it";
    if (open && !open->buttons.empty())
        driver::pressButton(open->buttons.front());
    return false;
}

}  // namespace qv::test::alert
