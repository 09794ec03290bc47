/*
 * Runs a watcher thread that waits until the current read's deadline and ends the program if that
 * deadline arrives unchanged. reading resets the input and deadline under the mutex and wakes the
 * thread; the destructor sets done and joins.
 */
#include "tests/support/ParseDeadline.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <gtest/gtest.h>

namespace qv::test {

ParseWatch::ParseWatch(std::string input)
    : input_(std::move(input)), deadline_(Clock::now() + kParseDeadline) {
    watch_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!done_) {
            const Clock::time_point deadline = deadline_;
            // True on done or a new deadline, which restarts the wait; false means this deadline
            // passed.
            if (changed_.wait_until(lock, deadline, [&] { return done_ || deadline_ != deadline; }))
                continue;
            ADD_FAILURE() << "reading " << input_ << " did not end within "
                          << kParseDeadline.count()
                          << " s: its bound does not hold; the test program ends here";
            // _Exit skips flushing and destructors, so output is flushed by hand first.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
    });
}

void ParseWatch::reading(std::string input) {
    {
        std::lock_guard lock(mutex_);
        input_ = std::move(input);
        deadline_ = Clock::now() + kParseDeadline;
    }
    changed_.notify_one();
}

ParseWatch::~ParseWatch() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_one();
    watch_.join();
}

}  // namespace qv::test
