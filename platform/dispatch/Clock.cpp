#include "platform/dispatch/Clock.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/base/Numbers.h"

namespace platform::clock {

namespace {

double initialScale() {
    // The same variable that the settings' environment override would use.
    if (const char* env = std::getenv("QUORVANE_TIME_SCALE")) {
        char* end = nullptr;
        double v = std::strtod(env, &end);
        if (end != env && v > 0)
            return v;
    }
    return 1.0;
}

std::atomic<double> g_scale{initialScale()};
std::mutex g_observerMutex;
Observer g_observer;
std::atomic<bool> g_hasRule{false};
std::mutex g_ruleMutex;
ScaleRule g_rule;

double scaleOf(double seconds) {
    if (g_hasRule.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_ruleMutex);
        if (g_rule) {
            const double s = g_rule(seconds);
            if (s > 0)
                return s;
        }
    }
    return g_scale.load(std::memory_order_relaxed);
}

}  // namespace

double scale() {
    return g_scale.load(std::memory_order_relaxed);
}

void setScale(double s) {
    if (s > 0)
        g_scale.store(s, std::memory_order_relaxed);
}

void setScaleRule(ScaleRule rule) {
    std::lock_guard lock(g_ruleMutex);
    g_hasRule.store(static_cast<bool>(rule), std::memory_order_release);
    g_rule = std::move(rule);
}

Duration scaled(double seconds) {
    if (!(seconds > 0))
        return Duration::zero();
    // Longer waits are capped (at about 73 years): a deadline of now plus the cap still fits
    // in a time point, where a longer one would overflow inside the waits of the library.
    constexpr Duration kLongest = Duration::max() / 4;
    const auto whole = platform::truncatedInt64(std::round(seconds * scaleOf(seconds) * 1e9));
    return whole && *whole < kLongest.count() ? Duration(*whole) : kLongest;
}

void notifyAsked(double seconds) {
    Observer copy;
    {
        std::lock_guard lock(g_observerMutex);
        copy = g_observer;
    }
    if (copy)
        copy(seconds);
}

void sleepFor(double seconds) {
    notifyAsked(seconds);
    std::this_thread::sleep_for(scaled(seconds));
}

void setObserver(Observer observer) {
    std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}

}  // namespace platform::clock
