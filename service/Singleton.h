#pragma once

#include <atomic>
#include <mutex>

// A process-wide instance made once under std::call_once and never destroyed. The test hook
// starts over with a fresh instance; the old one is left alive on purpose, since a thread of
// an earlier test may still hold it.
template <class T>
class Singleton {
  public:
    template <class Make>
    T& get(Make make) {
        std::once_flag* flag = flag_.load(std::memory_order_acquire);
        std::call_once(*flag, [&] { instance_.store(make(), std::memory_order_release); });
        return *instance_.load(std::memory_order_acquire);
    }

    void resetForTesting() {
        instance_.store(nullptr);
        flag_.store(new std::once_flag);
    }

  private:
    std::atomic<std::once_flag*> flag_{new std::once_flag};
    std::atomic<T*> instance_{nullptr};
};
