#pragma once

#include <atomic>
#include <mutex>

// A process-wide instance made at first use and never destroyed: threads may use it until
// exit. The live instance stays reachable through this object. The test hook releases it, so a
// test starts over with a fresh one; the tests wait for the work they start before they reset.
template <class T>
class Singleton {
  public:
    template <class Make>
    T& get(Make make) {
        if (T* made = instance_.load(std::memory_order_acquire))
            return *made;
        std::lock_guard lock(mutex_);
        T* made = instance_.load(std::memory_order_relaxed);
        if (!made) {
            made = make();
            instance_.store(made, std::memory_order_release);
        }
        return *made;
    }

    void resetForTesting() {
        T* old = nullptr;
        {
            std::lock_guard lock(mutex_);
            old = instance_.exchange(nullptr);
        }
        // Outside the lock: the old instance's destructor may reach other singletons.
        delete old;
    }

  private:
    std::mutex mutex_;
    std::atomic<T*> instance_{nullptr};
};
