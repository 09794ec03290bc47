#include "platform/dispatch/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>

#include "platform/base/ScopeExit.h"
#include "platform/dispatch/Assert.h"
#include "platform/dispatch/Clock.h"

namespace platform::dispatch {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The thread that loads this library is the process's main thread until told otherwise.
std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};

// ---- main thread: GLib's default main context with two sources, events and the main queue ----
//
// Each source holds its own list of work and is ready while the list is not empty; posting from
// any thread wakes the context. The main-queue source does not recurse: while one of its tasks
// runs, GLib does not dispatch it again from a nested iteration (a modal run), so such a run
// serves events only. The event source recurses. A toolkit that runs the same context (GTK)
// serves both as it serves its own events.

// Runs one piece of work for a GLib callback: an assertion failure has been logged and stops
// the call; any other exception must not cross GLib's C frames, so it is kept and rethrown by
// the C++ caller that iterated the loop.
std::exception_ptr& pendingException() {
    static std::exception_ptr e;  // main thread only
    return e;
}

void runGuarded(const Task& work) {
    try {
        work();
    } catch (const AssertionFailure&) {
    } catch (...) {
        if (!pendingException())
            pendingException() = std::current_exception();
    }
}

void rethrowPending() {
    if (std::exception_ptr e = std::exchange(pendingException(), nullptr))
        std::rethrow_exception(e);
}

// ---- main thread awake while a worker awaits a main-queue task ----

std::atomic<int> g_awaiting{0};
std::atomic<SteadyClock::rep> g_awakeUntil{0};  // steady clock ticks

bool staysAwake() {
    return g_awaiting.load(std::memory_order_acquire) > 0 &&
           SteadyClock::now().time_since_epoch().count() <
               g_awakeUntil.load(std::memory_order_acquire);
}

class WorkSource {
  public:
    WorkSource(const char* name, bool recurses, int priority) {
        static GSourceFuncs funcs = {&WorkSource::prepare,
                                     &WorkSource::check,
                                     &WorkSource::dispatch,
                                     nullptr,
                                     nullptr,
                                     nullptr};
        source_ = g_source_new(&funcs, sizeof(Holder));
        reinterpret_cast<Holder*>(source_)->self = this;
        g_source_set_name(source_, name);
        g_source_set_can_recurse(source_, recurses);
        g_source_set_priority(source_, priority);
        g_source_attach(source_, g_main_context_default());
    }
    // Never destroyed: workers may post at exit.
    ~WorkSource() = default;
    WorkSource(const WorkSource&) = delete;
    WorkSource& operator=(const WorkSource&) = delete;

    void post(Task work) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
            wake = !polling_;
        }
        if (wake)
            g_main_context_wakeup(g_main_context_default());
    }

    void reset() {
        std::lock_guard lock(mutex_);
        work_.clear();
    }

    // Touched on the main thread only: how deep the main thread is inside this source's work.
    int depth = 0;

  private:
    struct Holder {
        GSource base;
        WorkSource* self;
    };

    static WorkSource* of(GSource* source) { return reinterpret_cast<Holder*>(source)->self; }

    bool ready() {
        std::lock_guard lock(mutex_);
        return !work_.empty();
    }

    // A loop that will not sleep before it prepares again is not woken for a post: every sleep
    // follows a prepare that said so under the lock a post takes, and then saw the queue.
    static gboolean prepare(GSource* source, gint* timeout) {
        WorkSource* self = of(source);
        const bool awake = staysAwake();
        *timeout = awake ? 0 : -1;
        bool ready = false;
        {
            std::lock_guard lock(self->mutex_);
            self->polling_ = awake;
            ready = !self->work_.empty();
        }
        // Awake, the loop gives way at every turn: the thread it waits for may share its CPU.
        if (awake && !ready)
            std::this_thread::yield();
        return ready;
    }
    static gboolean check(GSource* source) { return of(source)->ready(); }

    // One piece of work per dispatch: the next waits for the next iteration, so a stop
    // condition is looked at between any two.
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        WorkSource* self = of(source);
        Task work;
        {
            std::lock_guard lock(self->mutex_);
            if (self->work_.empty())
                return G_SOURCE_CONTINUE;
            work = std::move(self->work_.front());
            self->work_.pop_front();
        }
        ++self->depth;
        runGuarded(work);
        --self->depth;
        return G_SOURCE_CONTINUE;
    }

    GSource* source_ = nullptr;
    std::mutex mutex_;
    std::deque<Task> work_;
    bool polling_ = false;  // under mutex_: the last prepare gave a zero time-out
};

// Events first, as a user's input goes before queued work.
WorkSource& eventSource() {
    static auto* s = new WorkSource("quorvane events", true, G_PRIORITY_DEFAULT);
    return *s;
}

class MainQueue final : public Queue {
  public:
    MainQueue() : source_("quorvane main queue", false, G_PRIORITY_DEFAULT + 1) {}
    void async(Task task) override { source_.post(std::move(task)); }
    void reset() { source_.reset(); }
    int depth() const { return source_.depth; }

  private:
    WorkSource source_;
};

MainQueue& mainLoop() {
    static auto* queue = new MainQueue;  // never destroyed: workers may post at exit
    return *queue;
}

// One blocking iteration of the main context; the caller re-checks its condition after it.
void iterate() {
    g_main_context_iteration(g_main_context_default(), TRUE);
    rethrowPending();
}

// ---- global concurrent queues: a bounded pool of threads per priority ----

// A failed assertion has been logged and stops the task, not the worker.
void runOnWorker(const Task& task) {
    try {
        task();
    } catch (const AssertionFailure&) {
    }
}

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

    // No task waits and every thread waits for one.
    bool idle() {
        std::lock_guard lock(mutex_);
        return tasks_.empty() && idle_ == threads_;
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
            runOnWorker(task);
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

class SerialQueueImpl final : public SerialQueue,
                              public std::enable_shared_from_this<SerialQueueImpl> {
  public:
    void sync(Task task) override {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [&] { return !draining_; });
            draining_ = true;
        }
        runOnWorker(task);
        // What was queued meanwhile runs after it, on the queue's own thread.
        bool start = false;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                draining_ = false;
                idle_.notify_one();
            } else {
                start = true;
            }
        }
        if (start)
            pool(Priority::Default).async([self = shared_from_this()] { self->drain(); });
    }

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
                    idle_.notify_one();
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            runOnWorker(task);
        }
    }

    std::mutex mutex_;
    std::condition_variable idle_;  // for a task run in place: the queue's turn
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

std::shared_ptr<SerialQueue> makeSerialQueue() {
    return std::make_shared<SerialQueueImpl>();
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
    eventSource().post(std::move(event));
}

bool runUntil(const std::function<bool()>& done, double seconds) {
    auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                             std::chrono::duration<double>(seconds));
    mainLoop();
    eventSource();
    // `done` may watch state that other threads set without posting anything (a test's
    // flags): a short timer wakes the loop to look again. Only tests and the demo wait so.
    GSource* recheck = g_timeout_source_new(5);
    g_source_set_callback(
        recheck, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(recheck, g_main_context_default());
    ScopeExit detach([recheck] {
        g_source_destroy(recheck);
        g_source_unref(recheck);
    });
    while (!done()) {
        if (SteadyClock::now() >= deadline)
            return done();
        iterate();
    }
    return true;
}

void runModal(const std::function<bool()>& stop) {
    QV_ASSERT(isMainThread(), "modal runs are on the main thread");
    mainLoop();
    eventSource();
    // No timer: whatever can stop the run is posted work or a stop on the main thread, and
    // both wake the context.
    while (!stop())
        iterate();
}

void wakeMain() {
    g_main_context_wakeup(g_main_context_default());
}

bool insideMainQueueTask() {
    return isMainThread() && mainLoop().depth() > 0;
}

AwaitingMainQueue::AwaitingMainQueue() {
    // A loop that polls already goes on with the later end; one that has just gone to sleep
    // is woken by the completion's own post all the same, so it can only be late, never stuck.
    const bool awake = staysAwake();
    const auto until = SteadyClock::now() + clock::scaled(0.001);
    g_awakeUntil.store(until.time_since_epoch().count(), std::memory_order_release);
    g_awaiting.fetch_add(1, std::memory_order_acq_rel);
    if (!awake)
        g_main_context_wakeup(g_main_context_default());
}

AwaitingMainQueue::~AwaitingMainQueue() {
    g_awaiting.fetch_sub(1, std::memory_order_acq_rel);
}

bool mainLoopStaysAwake() {
    return staysAwake();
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

bool globalQueuesIdle() {
    for (Priority p : {Priority::High, Priority::Default, Priority::Low, Priority::Background})
        if (!pool(p).idle())
            return false;
    return true;
}

void resetForTesting() {
    mainLoop().reset();
    eventSource().reset();
    timers().reset();
}

}  // namespace platform::dispatch
