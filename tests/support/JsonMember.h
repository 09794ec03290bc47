#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::test {

// The member `name` of a JSON object, for a test to read: when `value` is no object or has no
// such member the test fails (at the caller's line, with what the value holds) and a null
// stands in, so that the test goes on to its other checks. nlohmann's own `[]` on a constant
// object asserts, which ends the whole test program, and `at` throws.
inline const nlohmann::json& member(const nlohmann::json& value, std::string_view name,
                                    std::source_location where = std::source_location::current()) {
    static const nlohmann::json absent;
    if (value.is_object()) {
        const auto found = value.find(name);
        if (found != value.end())
            return *found;
    }
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "the JSON has no member \"" << name << "\": " << value.dump().substr(0, 400);
    return absent;
}

}  // namespace qv::test
