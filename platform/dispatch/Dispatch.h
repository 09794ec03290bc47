#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

// Dispatch queues in place of the platform's own.
//
// The main thread runs GLib's default main context (a toolkit on the same loop, GTK, serves it
// too). The main queue is serial and a source of that loop, which also serves events
// (what the user or the mail client does: a click, a key). The main queue is not re-entrant:
// a modal run started inside a main-queue task serves events only, so main-queue work queued
// meanwhile waits until that task ends (completions wait behind an open alert); a modal run
// started from an event serves both (search answers fill an open picker).
namespace platform::dispatch {

using Task = std::function<void()>;

class Queue {
  public:
    virtual ~Queue() = default;
    virtual void async(Task task) = 0;
};

enum class Priority { High, Default, Low, Background };

// The main queue. Tasks run on the main thread, one at a time, in the order queued.
Queue& mainQueue();
// A global concurrent queue. Its tasks run on a bounded pool of worker threads.
Queue& globalQueue(Priority priority);
// A serial queue that can also run a task on the calling thread in its turn, as the queue would
// have run it: the call waits until no task of the queue runs, the queue's other tasks wait
// while it runs, and it returns when the task has ended. Never call it from a task of the same
// queue: that would wait for ever.
class SerialQueue : public Queue {
  public:
    virtual void sync(Task task) = 0;
};

// A new serial queue with a thread of its own while it has work; kept alive by its tasks.
std::shared_ptr<SerialQueue> makeSerialQueue();

// Runs `task` on `queue` once `seconds` of product time have passed (through the clock).
void after(double seconds, Queue& queue, Task task);

// The thread that called `becomeMainThread` (the process's first caller by default).
bool isMainThread();
void becomeMainThread();

// Events: posted from any thread (the test driver acts as the user through this), run on the
// main thread by the run loop or by a modal run.
void postEvent(Task event);

// Serves the main thread until `done` answers true or `seconds` of real time pass; answers
// whether `done` came true. Called on the main thread outside any task (a test, the demo).
// `done` is looked at after each piece of work and every 5 ms, as it may watch other threads.
bool runUntil(const std::function<bool()>& done, double seconds = 30);

// A modal run on the main thread (a nested iteration of the loop): serves events, and
// main-queue tasks only when not started inside a main-queue task, until `stop` answers true.
// It looks at `stop` after each piece of work and when woken (wakeMain); it never polls. An
// exception other than an assertion failure thrown by the work comes out of the run.
void runModal(const std::function<bool()>& stop);
// Wakes the main thread so that a modal run re-checks its stop condition.
void wakeMain();

// True while the main thread runs a main-queue task (not an event).
bool insideMainQueueTask();

// Said by a worker from before it starts work whose completion comes through the main queue
// until it has that completion: the main thread is woken now and polls without sleeping while
// one lives, for at most a millisecond of product time after the newest began, so that an
// answer that comes soon is not held up by the main thread's own wake-up (on a virtual
// machine that costs more than a local request).
class AwaitingMainQueue {
  public:
    AwaitingMainQueue();
    ~AwaitingMainQueue();
    AwaitingMainQueue(const AwaitingMainQueue&) = delete;
    AwaitingMainQueue& operator=(const AwaitingMainQueue&) = delete;
};

// Test hook: whether the main loop polls without sleeping now.
bool mainLoopStaysAwake();

// A group of pending work: enter before, leave after, wait for the count to reach zero.
class Group {
  public:
    void enter();
    void leave();
    void wait();
    // Waits at most `seconds` of product time; answers whether the group emptied.
    bool waitFor(double seconds);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t count_ = 0;
};

// Test hook: whether no task is queued on or running in a global queue (serial queues run on
// them too), so that a test can let the work it started end before the next test.
bool globalQueuesIdle();

// Test hook: drops every queued main-queue task and event (between tests).
void resetForTesting();

}  // namespace platform::dispatch
