#include "tests/support/emulator/RateLimiter.h"

#include <cmath>
#include <ctime>

#include "platform/dispatch/Clock.h"

namespace qv::test {

RateLimiter::RateLimiter(int limit, double windowSeconds)
    : limit_(limit), windowSeconds_(windowSeconds) {}

RateLimiter::Verdict RateLimiter::take(const std::string& token) {
    const auto now = std::chrono::steady_clock::now();
    const auto window = platform::clock::scaled(windowSeconds_);
    std::lock_guard lock(mutex_);
    Window& w = windows_[token];
    if (w.used == 0 || now - w.start >= window)
        w = Window{now, 0};
    const auto left = window - (now - w.start);
    // Product seconds until the window starts anew, rounded up as the service does; read
    // through the window's own scale, which a test's scale rule may set apart from the rest.
    const double leftSeconds = window.count() > 0
                                   ? windowSeconds_ * (std::chrono::duration<double>(left) /
                                                       std::chrono::duration<double>(window))
                                   : 0;
    const long long resetIn = std::max(1LL, static_cast<long long>(std::ceil(leftSeconds)));

    Verdict verdict;
    verdict.allowed = w.used < limit_;
    if (verdict.allowed)
        ++w.used;
    else
        ++refused_;
    verdict.headers = {{"X-RateLimit-Limit", std::to_string(limit_)},
                       {"X-RateLimit-Remaining", std::to_string(limit_ - w.used)},
                       {"X-RateLimit-Reset", std::to_string(std::time(nullptr) + resetIn)}};
    if (!verdict.allowed)
        verdict.headers.emplace_back("Retry-After", std::to_string(resetIn));
    return verdict;
}

int RateLimiter::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

}  // namespace qv::test
