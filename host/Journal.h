#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Types.h"

namespace host {

// What the mail client's own implementations were asked to do, in order, so that tests can see
// what the plug-in made of a call (an own send that ran, a toolbar item inserted). Thread-safe.
class Journal {
  public:
    struct Call {
        std::string selector;   // the mail client's own member ("send:", "registerBundle")
        std::string sentAs;     // the selector it was reached by ("pluginDESend:" once exchanged)
        std::string className;  // the receiver's class name
        platform::runtime::ObjectRef receiver;
        platform::Value::List args;
    };

    void record(const std::string& selector, const std::string& sentAs,
                const platform::runtime::ObjectRef& receiver, platform::Value::List args = {});
    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& selector) const;
    std::size_t count(const std::string& selector) const;
    // The selectors in the order they were recorded.
    std::vector<std::string> selectors() const;
    void clear();
    // Told of each call as it is recorded, on the calling thread and before the mail client's
    // own implementation runs: what else holds at that moment (none: no one is told).
    void setWatcher(std::function<void(const Call&)> watcher);

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::function<void(const Call&)> watcher_;
};

}  // namespace host
