#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Assertions that hold in every build, the product's included. A failed assertion writes
// "Assertion failure: <text>" to the system log and stops the call by throwing
// AssertionFailure; the dispatch layer catches it where it runs a task or an event, so the
// failed call ends and the loop goes on (as an exception raised in an action does on the
// platform). Misuse by a caller is an assertion; expected failures are values.
namespace platform {

class AssertionFailure : public std::logic_error {
  public:
    explicit AssertionFailure(const std::string& text) : std::logic_error(text) {}
};

// Logs, records (for tests) and throws. Any thread.
[[noreturn]] void assertionFailed(std::string_view text);

// Tests observe failures: the texts of every failure since the last clear, in order.
std::vector<std::string> assertionFailuresForTesting();
void clearAssertionFailuresForTesting();

}  // namespace platform

#define QV_ASSERT(condition, text)             \
    do {                                       \
        if (!(condition))                      \
            ::platform::assertionFailed(text); \
    } while (0)
