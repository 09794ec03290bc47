/*
 * Turns the Retry-After header of a 429 answer into a bounded wait, and writes the log line for a
 * rate-limited request that is sent again or given up.
 */
#include "service/RateLimit.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/log/Log.h"

namespace quorvane::ratelimit {

std::optional<double> waitBeforeResend(const std::optional<platform::net::Response>& response) {
    if (!response || response->status != 429)
        return std::nullopt;
    // Retry-After is whole seconds or an HTTP date (RFC 9110, 10.2.3); a date, or anything
    // else, gets the default wait.
    const std::string text = response->header("Retry-After").value_or("");
    long long seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // An absent or empty header, "-5" or "30s" all end here with kDefaultWait. "30" gives 30, and
    // "600" is cut to 120 below.
    if (ec != std::errc() || end != text.data() + text.size() || seconds < 0)
        return kDefaultWait;
    return std::min(static_cast<double>(seconds), kLongestWait);
}

void logWait(const std::string& url, double seconds) {
    // The seconds are truncated to whole ones. The address is cut at its first '?', so no query
    // text reaches the log; an address without '?' is kept whole.
    platform::log::write("Rate limited by the service: sending again in " +
                         std::to_string(static_cast<long long>(seconds)) +
                         " s: " + url.substr(0, url.find('?')));
}

void logNoWait(const std::string& url, double seconds) {
    platform::log::write(
        "Rate limited by the service: a wait of " +
        std::to_string(static_cast<long long>(seconds)) +
        " s would outlast the request's time-out: " + url.substr(0, url.find('?')));
}

}  // namespace quorvane::ratelimit
