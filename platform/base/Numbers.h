#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace platform {

// `d` truncated toward zero as a signed 64-bit integer; none when it is not finite or lies
// outside the integer's range (converting such a value is undefined behaviour).
inline std::optional<std::int64_t> truncatedInt64(double d) {
    // 2^63 is exact in a double, and so is -2^63; both ends are refused alike, since each is
    // also what a number written beyond the range rounds to ("-9223372036854775809" reads as
    // -2^63). Every double strictly between them truncates into range.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(d) || d >= kLimit || d <= -kLimit)
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

}  // namespace platform
