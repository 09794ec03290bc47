#pragma once

#include <functional>
#include <string>

// The process's default notification centre: posts by name, no object. Observers run on the
// posting thread, in the order they were added.
namespace platform::notifications {

using Observer = std::function<void(const std::string& name)>;

// Answers a token for removeObserver.
int addObserver(const std::string& name, Observer observer);
void removeObserver(int token);
void post(const std::string& name);

}  // namespace platform::notifications
