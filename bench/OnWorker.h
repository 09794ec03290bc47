#pragma once

#include <atomic>

#include "platform/dispatch/Dispatch.h"

namespace qv::bench {

// Runs `work` on the filing queue while this (the main) thread serves the main queue, as a
// filing runs; returns once it has ended and what it queued to the main queue has run.
template <class Work>
void onWorker(Work work) {
    std::atomic<bool> done{false};
    platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([&] {
        work();
        platform::dispatch::mainQueue().async([&] { done = true; });
    });
    platform::dispatch::runUntil([&] { return done.load(); }, 3600);
}

}  // namespace qv::bench
