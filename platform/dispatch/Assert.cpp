/*
 * Implements assertion failures: each one is logged, added under a mutex to a process-wide list
 * that tests read and clear, and then thrown as AssertionFailure.
 */
#include "platform/dispatch/Assert.h"

#include <mutex>

#include "platform/log/Log.h"

namespace platform {

namespace {

struct Record {
    std::mutex mutex;
    std::vector<std::string> texts;
};

Record& record() {
    static auto* r = new Record;  // never destroyed: a worker may fail at exit
    return *r;
}

}  // namespace

void assertionFailed(std::string_view text) {
    log::write("Assertion failure: " + std::string(text));
    {
        std::lock_guard lock(record().mutex);
        record().texts.emplace_back(text);
    }
    // The throw comes after the lock's scope has closed, so the mutex is already released during
    // unwinding.
    throw AssertionFailure(std::string(text));
}

std::vector<std::string> assertionFailuresForTesting() {
    std::lock_guard lock(record().mutex);
    return record().texts;
}

void clearAssertionFailuresForTesting() {
    std::lock_guard lock(record().mutex);
    record().texts.clear();
}

}  // namespace platform
