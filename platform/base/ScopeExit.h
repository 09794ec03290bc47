#pragma once

#include <utility>

namespace platform {

// Runs `action` when the scope ends, also when it ends by an exception. Neither copied nor
// moved: the action runs exactly once, where the guard was made.
template <class Action>
class ScopeExit {
  public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { action_(); }

  private:
    Action action_;
};

}  // namespace platform
