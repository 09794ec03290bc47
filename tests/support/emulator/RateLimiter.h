#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The service's rate limit: each token may make `limit` requests of the REST interface in a
// window of `windowSeconds` product seconds (real time through the clock's scale). Every answer
// carries X-RateLimit-Limit, -Remaining and -Reset; a request over the budget is answered 429
// with Retry-After (whole product seconds) and the API error envelope.
namespace qv::test {

class RateLimiter {
  public:
    struct Verdict {
        bool allowed = true;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    RateLimiter(int limit, double windowSeconds);
    // Counts one request of `token` ("" for requests without one).
    Verdict take(const std::string& token);
    // How many requests were refused so far.
    int refused() const;

  private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        int used = 0;
    };
    const int limit_;
    const double windowSeconds_;
    mutable std::mutex mutex_;
    std::map<std::string, Window> windows_;
    int refused_ = 0;
};

}  // namespace qv::test
