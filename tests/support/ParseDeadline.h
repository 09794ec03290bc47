#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qv::test {

// Real time that one read of hostile input may take. Without its bound such a read may run
// for many minutes instead of failing. Real time, not the clock's scale, and enough under the
// sanitizers.
inline constexpr std::chrono::seconds kParseDeadline{10};

// Watches the reads that the calling test makes of hostile inputs, one after the other, from
// construction to destruction. When one read outlasts kParseDeadline the test fails, naming
// the input, and the test program ends at once with that failure: a stuck read cannot be
// stopped, and the rest of the program would wait behind it.
class ParseWatch {
  public:
    explicit ParseWatch(std::string input);
    ~ParseWatch();
    ParseWatch(const ParseWatch&) = delete;
    ParseWatch& operator=(const ParseWatch&) = delete;

    // The next read, of `input`, with a deadline of its own from now.
    void reading(std::string input);

  private:
    using Clock = std::chrono::steady_clock;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string input_;
    Clock::time_point deadline_;
    bool done_ = false;
    std::thread watch_;
};

}  // namespace qv::test
