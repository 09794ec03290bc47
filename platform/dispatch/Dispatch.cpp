#include "platform/dispatch/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <queue>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace platform::dispatch {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The thread that loads this library is the process's main thread until told otherwise.
std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};

// ---- main thread: run loop with two sources, events and the main queue ----

class MainLoop final : public Queue {
  public:
    void async(Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            ++generation_;
        }
        cv_.notify_all();
    }

    void postEvent(Task event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
            ++generation_;
        }
        cv_.notify_all();
    }

    void wake() {
        {
            std::lock_guard lock(mutex_);
            ++generation_;
        }
        cv_.notify_all();
    }

    // Runs one event, or one task when tasks may run; answers whether it ran anything.
    bool serveOne() {
        Task work;
        bool isTask = false;
        {
            std::lock_guard lock(mutex_);
            if (!events_.empty()) {
                work = std::move(events_.front());
                events_.pop_front();
            } else if (taskDepth_ == 0 && !tasks_.empty()) {
                work = std::move(tasks_.front());
                tasks_.pop_front();
                isTask = true;
            }
        }
        if (!work)
            return false;
        if (isTask) {
            ++taskDepth_;
            work();
            --taskDepth_;
        } else {
            work();
        }
        return true;
    }

    // Sleeps until something is posted (or woken) or `deadline` passes.
    void waitForWork(std::uint64_t seen, SteadyClock::time_point deadline) {
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, deadline, [&] { return generation_ != seen; });
    }

    std::uint64_t generation() {
        std::lock_guard lock(mutex_);
        return generation_;
    }

    void reset() {
        std::lock_guard lock(mutex_);
        tasks_.clear();
        events_.clear();
    }

    // Touched on the main thread only.
    int taskDepth_ = 0;

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::deque<Task> events_;
    std::uint64_t generation_ = 0;
};

MainLoop& mainLoop() {
    static auto* loop = new MainLoop;  // never destroyed: workers may post at exit
    return *loop;
}

// ---- global concurrent queues: a bounded pool of threads per priority ----

class Pool final : public Queue {
  public:
    explicit Pool(std::size_t maxThreads) : maxThreads_(maxThreads) {}

    void async(Task task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (idle_ == 0 && threads_ < maxThreads_) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

    void reset() {
        std::lock_guard lock(mutex_);
        tasks_.clear();
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [&] { return !tasks_.empty(); });
            --idle_;
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    const std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

// Filing workers block on synchronous requests, so a pool is sized for waiting, not for cores.
constexpr std::size_t kPoolThreads = 64;

Pool& pool(Priority p) {
    static auto* pools =
        new Pool[4]{Pool(kPoolThreads), Pool(kPoolThreads), Pool(kPoolThreads), Pool(kPoolThreads)};
    return pools[static_cast<int>(p)];
}

// ---- serial queues: drained one task at a time on a pool thread ----

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
  public:
    void async(Task task) override {
        bool start = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            if (!draining_)
                draining_ = start = true;
        }
        if (start)
            pool(Priority::Default).async([self = shared_from_this()] { self->drain(); });
    }

  private:
    void drain() {
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) {
                    draining_ = false;
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool draining_ = false;
};

// ---- delayed execution: one timer thread ----

class Timers {
  public:
    void add(SteadyClock::time_point when, Queue& queue, Task task) {
        {
            std::lock_guard lock(mutex_);
            heap_.push(Entry{when, seq_++, &queue, std::move(task)});
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
        }
        cv_.notify_one();
    }

    void reset() {
        std::lock_guard lock(mutex_);
        heap_ = {};
    }

  private:
    struct Entry {
        SteadyClock::time_point when;
        std::uint64_t seq;
        Queue* queue;
        Task task;
        bool operator>(const Entry& o) const {
            return when != o.when ? when > o.when : seq > o.seq;
        }
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (heap_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto when = heap_.top().when;
            if (SteadyClock::now() < when) {
                cv_.wait_until(lock, when);
                continue;
            }
            Entry e = std::move(const_cast<Entry&>(heap_.top()));
            heap_.pop();
            lock.unlock();
            e.queue->async(std::move(e.task));
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap_;
    std::uint64_t seq_ = 0;
    bool started_ = false;
};

Timers& timers() {
    static auto* t = new Timers;
    return *t;
}

}  // namespace

Queue& mainQueue() {
    return mainLoop();
}

Queue& globalQueue(Priority priority) {
    return pool(priority);
}

std::shared_ptr<Queue> makeSerialQueue() {
    return std::make_shared<SerialQueue>();
}

void after(double seconds, Queue& queue, Task task) {
    clock::notifyAsked(seconds);
    timers().add(SteadyClock::now() + clock::scaled(seconds), queue, std::move(task));
}

bool isMainThread() {
    return std::this_thread::get_id() == g_mainThread.load();
}

void becomeMainThread() {
    g_mainThread.store(std::this_thread::get_id());
}

void postEvent(Task event) {
    mainLoop().postEvent(std::move(event));
}

bool runUntil(const std::function<bool()>& done, double seconds) {
    auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                             std::chrono::duration<double>(seconds));
    MainLoop& loop = mainLoop();
    for (;;) {
        if (done())
            return true;
        auto seen = loop.generation();
        if (loop.serveOne())
            continue;
        if (SteadyClock::now() >= deadline)
            return done();
        // Re-check `done` at least every few milliseconds: it may watch state set off the loop.
        loop.waitForWork(seen,
                         std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(5)));
    }
}

void runModal(const std::function<bool()>& stop) {
    MainLoop& loop = mainLoop();
    while (!stop()) {
        auto seen = loop.generation();
        if (loop.serveOne())
            continue;
        loop.waitForWork(seen, SteadyClock::now() + std::chrono::milliseconds(50));
    }
}

void wakeMain() {
    mainLoop().wake();
}

bool insideMainQueueTask() {
    return isMainThread() && mainLoop().taskDepth_ > 0;
}

void Group::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void Group::leave() {
    // Notified under the lock: a waiter that wakes may destroy the group at once, so the
    // notification must be over before the waiter can see the count reach zero.
    std::lock_guard lock(mutex_);
    if (count_ > 0)
        --count_;
    cv_.notify_all();
}

void Group::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ == 0; });
}

bool Group::waitFor(double seconds) {
    clock::notifyAsked(seconds);
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, clock::scaled(seconds), [&] { return count_ == 0; });
}

void resetForTesting() {
    mainLoop().reset();
    timers().reset();
}

}  // namespace platform::dispatch
