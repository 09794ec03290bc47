/*
 * Keeps an ordered list of the calls that the model's own implementations record, guarded by one
 * mutex. The queries return copies: every call, the calls of one selector, a count, or the
 * selectors in order. `record` appends under the lock, then tells the watcher, if one is set,
 * after the lock is released.
 */
#include "host/Journal.h"

#include "platform/runtime/Object.h"

namespace host {

void Journal::record(const std::string& selector, const std::string& sentAs,
                     const platform::runtime::ObjectRef& receiver, platform::Value::List args) {
    // A null receiver is recorded with an empty class name.
    std::string className = receiver ? receiver->className() : std::string();
    Call call{selector, sentAs, std::move(className), receiver, std::move(args)};
    std::function<void(const Call&)> watcher;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        // The watcher is copied under the lock and called only after the lock is released. A
        // watcher may therefore call the queries or `setWatcher` without blocking on the mutex,
        // which is not recursive.
        watcher = watcher_;
    }
    if (watcher)
        watcher(call);
}

void Journal::setWatcher(std::function<void(const Call&)> watcher) {
    std::lock_guard lock(mutex_);
    watcher_ = std::move(watcher);
}

std::vector<Journal::Call> Journal::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<Journal::Call> Journal::calls(const std::string& selector) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_)
        if (c.selector == selector)
            out.push_back(c);
    return out;
}

std::size_t Journal::count(const std::string& selector) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : calls_)
        n += c.selector == selector;
    return n;
}

std::vector<std::string> Journal::selectors() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_)
        out.push_back(c.selector);
    return out;
}

void Journal::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

}  // namespace host
