#pragma once

#include <optional>

#include "platform/net/Request.h"

// The service allows a limited number of requests a minute per token and answers a request
// beyond it with 429 and Retry-After. Every request path waits that long (through the clock) and
// sends the request again, at most kRateLimitResends times; only then is the 429 its answer. A
// synchronous request on the main thread waits no longer in all than its own time-out.
namespace quorvane::ratelimit {

inline constexpr int kRateLimitResends = 5;
// Without a usable Retry-After, a wait this long; a longer Retry-After is cut to kLongestWait.
inline constexpr double kDefaultWait = 10;
inline constexpr double kLongestWait = 120;

// The product seconds to wait before sending again when `response` is a 429 answer; none for
// every other answer (and for no answer).
std::optional<double> waitBeforeResend(const std::optional<platform::net::Response>& response);

// Writes the one log line of a rate-limited request that is sent again.
void logWait(const std::string& url, double seconds);
// Writes the one log line of a rate-limited request whose wait would not fit its time-out.
void logNoWait(const std::string& url, double seconds);

}  // namespace quorvane::ratelimit
