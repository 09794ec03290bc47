#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/support/TestEnvironment.h"

namespace dispatch = platform::dispatch;
namespace clock_ = platform::clock;

namespace {

class DispatchTest : public qv::test::QvTest {};

TEST_F(DispatchTest, MainQueueRunsTasksInOrderOnTheMainThread) {
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i)
            dispatch::mainQueue().async([&, i] {
                if (!dispatch::isMainThread())
                    offMain = true;
                order.push_back(i);
            });
    });
    poster.join();
    ASSERT_TRUE(dispatch::runUntil([&] { return order.size() == 5; }, 5));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(offMain);
}

// The main queue is not re-entrant: a modal run inside a task serves events only, so a task
// queued meanwhile waits until the modal run and its task have ended.
TEST_F(DispatchTest, ModalRunInsideATaskServesEventsButNotTheQueue) {
    std::vector<std::string> log;
    bool closed = false;
    dispatch::mainQueue().async([&] {
        EXPECT_TRUE(dispatch::insideMainQueueTask());
        dispatch::mainQueue().async([&] { log.push_back("queued task"); });
        dispatch::postEvent([&] {
            log.push_back("event");
            closed = true;
        });
        dispatch::runModal([&] { return closed; });
        log.push_back("modal ended");
    });
    ASSERT_TRUE(dispatch::runUntil([&] { return log.size() == 3; }, 5));
    EXPECT_EQ(log, (std::vector<std::string>{"event", "modal ended", "queued task"}));
}

TEST_F(DispatchTest, ModalRunStartedFromAnEventServesTheQueue) {
    std::vector<std::string> log;
    bool closed = false;
    dispatch::postEvent([&] {
        EXPECT_FALSE(dispatch::insideMainQueueTask());
        dispatch::mainQueue().async([&] {
            log.push_back("task");
            dispatch::postEvent([&] { closed = true; });
        });
        dispatch::runModal([&] { return closed; });
        log.push_back("modal ended");
    });
    ASSERT_TRUE(dispatch::runUntil([&] { return log.size() == 2; }, 5));
    EXPECT_EQ(log, (std::vector<std::string>{"task", "modal ended"}));
}

TEST_F(DispatchTest, AfterAsksTheClockForProductSecondsAndRunsInDeadlineOrder) {
    // 150 ms against 50 ms: wide enough that a busy machine does not reorder the two posts.
    clock_::setScale(0.01);
    std::mutex m;
    std::vector<double> asked;
    clock_::setObserver([&](double s) {
        std::lock_guard lock(m);
        asked.push_back(s);
    });
    std::vector<int> order;
    dispatch::after(15, dispatch::mainQueue(), [&] { order.push_back(15); });
    dispatch::after(5, dispatch::mainQueue(), [&] { order.push_back(5); });
    ASSERT_TRUE(dispatch::runUntil([&] { return order.size() == 2; }, 5));
    EXPECT_EQ(order, (std::vector<int>{5, 15}));
    std::lock_guard lock(m);
    EXPECT_EQ(asked, (std::vector<double>{15, 5}));
}

TEST_F(DispatchTest, GlobalQueueRunsTasksConcurrentlyOffTheMainThread) {
    // Both tasks must be running at once to pass the latch.
    std::latch both(2);
    std::atomic<int> done{0};
    std::atomic<bool> onMain{false};
    dispatch::Group group;
    for (int i = 0; i < 2; ++i) {
        group.enter();
        dispatch::globalQueue(dispatch::Priority::High).async([&] {
            if (dispatch::isMainThread())
                onMain = true;
            both.arrive_and_wait();
            ++done;
            group.leave();
        });
    }
    group.wait();
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(onMain);
}

TEST_F(DispatchTest, SerialQueueKeepsOrderOffTheMainThread) {
    auto queue = dispatch::makeSerialQueue();
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    dispatch::Group group;
    for (int i = 0; i < 50; ++i) {
        group.enter();
        queue->async([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
            group.leave();
        });
    }
    group.wait();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

// A task run in place takes the queue's turn: after the task that runs, before those queued
// behind it, never beside one.
TEST_F(DispatchTest, SerialQueueRunsATaskInPlaceInItsTurn) {
    auto queue = dispatch::makeSerialQueue();
    std::mutex mutex;
    std::condition_variable changed;
    bool firstStarted = false, releaseFirst = false;
    std::vector<std::string> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    const auto record = [&](const std::string& name) {
        if (running.fetch_add(1) != 0)
            overlapped = true;
        std::lock_guard lock(mutex);
        order.push_back(name);
        running.fetch_sub(1);
    };
    dispatch::Group group;
    group.enter();
    queue->async([&] {
        running.fetch_add(1);
        std::unique_lock lock(mutex);
        firstStarted = true;
        changed.notify_all();
        changed.wait(lock, [&] { return releaseFirst; });
        order.push_back("first");
        running.fetch_sub(1);
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return firstStarted; });
    }
    std::thread::id ranOn;
    std::thread caller([&] {
        queue->sync([&] {
            ranOn = std::this_thread::get_id();
            record("in place");
        });
        queue->async([&] {
            record("after");
            group.leave();
        });
    });
    // Time for the caller to come to its wait; it must not run beside the first task.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard lock(mutex);
        releaseFirst = true;
    }
    changed.notify_all();
    const std::thread::id callerId = caller.get_id();
    caller.join();
    group.wait();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "in place", "after"}));
    EXPECT_EQ(ranOn, callerId);
    EXPECT_FALSE(overlapped);
}

TEST_F(DispatchTest, GroupWaitForTimesOutThroughTheClock) {
    clock_::setScale(0.001);
    dispatch::Group group;
    group.enter();
    EXPECT_FALSE(group.waitFor(60));  // 60 ms of real time
    group.leave();
    EXPECT_TRUE(group.waitFor(60));
}

TEST_F(DispatchTest, AScaleRuleScalesEachDurationByItsLength) {
    using std::chrono::milliseconds;
    clock_::setScale(0.5);
    clock_::setScaleRule([](double seconds) {
        return seconds < 30 ? 0.001 : seconds > 100 ? 0 : 1;
    });
    EXPECT_EQ(clock_::scaled(20), milliseconds(20));
    EXPECT_EQ(clock_::scaled(50), milliseconds(50'000));
    EXPECT_EQ(clock_::scaled(200), milliseconds(100'000));  // no scale from the rule: the one scale
    clock_::setScaleRule({});
    EXPECT_EQ(clock_::scaled(20), milliseconds(10'000));
}

// A worker awaiting a main-queue task keeps the main loop from sleeping while it waits, for a
// bounded time only: a lost completion must not leave the main thread spinning.
TEST_F(DispatchTest, AnAwaitedMainQueueTaskKeepsTheMainLoopAwakeForABoundedTime) {
    clock_::setScale(1000);  // the bound of a millisecond lasts a second
    EXPECT_FALSE(dispatch::mainLoopStaysAwake());
    {
        dispatch::AwaitingMainQueue first;
        {
            dispatch::AwaitingMainQueue second;
            EXPECT_TRUE(dispatch::mainLoopStaysAwake());
        }
        EXPECT_TRUE(dispatch::mainLoopStaysAwake());
        // Awake, the loop iterates without anything to do: many iterations where a sleeping
        // loop would wake only for the 5 ms recheck.
        int iterations = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(dispatch::runUntil([&] { return ++iterations == 400; }, 10));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    EXPECT_FALSE(dispatch::mainLoopStaysAwake());

    clock_::setScale(1);
    dispatch::AwaitingMainQueue outlived;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(dispatch::mainLoopStaysAwake());
}

// A post skips the wake-up while the loop polls; the loop falling asleep in between must never
// leave a post waiting. Posts land on both sides of the awake bound's end, with and without a
// waiter; the loop runs without a timer of its own, so a lost wake-up would hold a task.
TEST_F(DispatchTest, PostsAroundTheLoopFallingAsleepAreNeverLeftWaiting) {
    clock_::setScale(0.1);  // the awake bound lasts 100 microseconds
    std::atomic<int> ran{0};
    std::atomic<int> stuck{0};  // the first round whose task was held
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int round = 1; round <= 3000; ++round) {
            std::optional<dispatch::AwaitingMainQueue> awaiting;
            if (round % 3 != 0)
                awaiting.emplace();
            std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 30));
            dispatch::mainQueue().async([&, round] { ran = round; });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (ran.load() != round && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (ran.load() != round) {
                stuck = round;
                break;
            }
        }
        finished = true;
        dispatch::wakeMain();
    });
    dispatch::runModal([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(stuck.load(), 0);
}

}  // namespace
