/*
 * Keeps a global list of observers matched by name, each under a token from a counter that starts
 * at 1. post copies the matching observers out under the lock and calls them after releasing it,
 * so an observer may add or remove observers without deadlock; one removed in the meantime may
 * still be called for that post.
 */
#include "platform/log/Notifications.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform::notifications {

namespace {

struct Entry {
    int token;
    std::string name;
    Observer observer;
};

std::mutex g_mutex;
std::vector<Entry> g_entries;
int g_next = 1;

}  // namespace

int addObserver(const std::string& name, Observer observer) {
    std::lock_guard lock(g_mutex);
    g_entries.push_back({g_next, name, std::move(observer)});
    return g_next++;
}

void removeObserver(int token) {
    std::lock_guard lock(g_mutex);
    std::erase_if(g_entries, [&](const Entry& e) { return e.token == token; });
}

void post(const std::string& name) {
    std::vector<Observer> matching;
    {
        std::lock_guard lock(g_mutex);
        for (auto& e : g_entries)
            if (e.name == name)
                matching.push_back(e.observer);
    }
    for (auto& o : matching)
        o(name);
}

}  // namespace platform::notifications
