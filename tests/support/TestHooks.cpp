/*
 * Collects reset callbacks in a function-local static list, which exists before other files'
 * static initialisers add to it, and runs them in order.
 */
#include "tests/support/TestHooks.h"

#include <mutex>
#include <vector>

namespace qv::test {

namespace {
std::mutex g_mutex;
std::vector<std::function<void()>>& hooks() {
    static std::vector<std::function<void()>> h;
    return h;
}
}  // namespace

void addResetHook(std::function<void()> hook) {
    std::lock_guard lock(g_mutex);
    hooks().push_back(std::move(hook));
}

void runResetHooks() {
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard lock(g_mutex);
        // The hooks run on a copy outside the lock, so a hook that adds a hook does not block on
        // the non-recursive mutex.
        copy = hooks();
    }
    for (auto& h : copy)
        h();
}

}  // namespace qv::test
