#pragma once

#include <string>

// Acts as the user on the alerts of a test (with the driver's own presses turned off), from a
// thread other than the main one, which is inside the alert's modal run.
namespace qv::test::alert {

// Waits up to `seconds` for an alert to open and presses its button `title`. When none opens in
// time, or the open one has no such button, the test fails saying what it waited for and what
// it found; an open alert then gets its first button pressed, so that the modal run waiting for
// a press ends instead of holding the test until its time-out. Answers whether `title` was
// pressed.
bool press(const std::string& title, double seconds = 10);

}  // namespace qv::test::alert
