/*
 * Writes request bodies strictly, reads numbers and record identifiers from loosely typed answer
 * members, and renders any value or foreign text as a bounded trace line. traceText builds on the
 * recursive appendTrace, while decimalIdentifier and identifierText build on identifier.
 */
#include "service/ServiceJson.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/base/Numbers.h"

namespace quorvane::json {

std::optional<std::string> compactBody(const nlohmann::json& value) {
    try {
        // An indent of -1 keeps the output on one line. The strict handler throws on bytes that
        // are not UTF-8, and the catch turns that into none.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<double> numericValue(const nlohmann::json& value) {
    if (value.is_number())
        return value.get<double>();
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // strtod reads only the leading number, so "12abc" gives 12 and "abc" gives 0.
        return std::strtod(text.c_str(), nullptr);
    }
    return std::nullopt;
}

std::optional<std::int64_t> identifier(const nlohmann::json& value) {
    // Checked before the signed case because a non-negative integer may be held unsigned. Values
    // of 2^63 and above do not fit in int64 and name nothing.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 3.0 passes as 3 and 1.5 is refused. NaN never equals itself, so it is refused here as
        // well.
        if (d != std::trunc(d))
            return std::nullopt;
        return platform::truncatedInt64(d);
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        std::int64_t id = 0;
        // from_chars accepts a leading minus, so "-7" gives -7. "+7" and " 7" are refused by
        // from_chars, and "7 " by the end check.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return id;
    }
    return std::nullopt;
}

std::optional<std::string> decimalIdentifier(const nlohmann::json& value) {
    std::optional<std::int64_t> id = identifier(value);
    if (!id)
        return std::nullopt;
    return std::to_string(*id);
}

std::optional<std::string> identifierText(const nlohmann::json& value) {
    if (value.is_string())
        return value.get<std::string>();
    // A number that is not an identifier keeps its JSON form, so 1.5 gives "1.5" while 3.0 gives
    // "3".
    if (value.is_number())
        return decimalIdentifier(value).value_or(value.dump());
    return std::nullopt;
}

namespace {

// Appends `value` compactly, containers below `depth` levels shown as "[...]" or "{...}", and
// stops once `out` has reached `limit` characters. Recursion is bounded by kTraceDepth.
void appendTrace(const nlohmann::json& value, std::size_t depth, std::size_t limit,
                 std::string& out) {
    if (out.size() >= limit)
        return;
    if (!value.is_structured()) {
        // A scalar is appended whole, so `out` can run past `limit`; traceText trims the excess
        // afterwards. Invalid UTF-8 becomes U+FFFD here instead of throwing.
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    const bool object = value.is_object();
    if (depth >= kTraceDepth) {
        out += object ? "{...}" : "[...]";
        return;
    }
    out += object ? '{' : '[';
    bool first = true;
    for (auto it = value.begin(); it != value.end() && out.size() < limit; ++it) {
        if (!first)
            out += ',';
        first = false;
        if (object) {
            // The key goes through as a JSON string, so it comes out quoted and escaped like any
            // other text.
            appendTrace(nlohmann::json(it.key()), depth + 1, limit, out);
            out += ':';
        }
        appendTrace(*it, depth + 1, limit, out);
    }
    out += object ? '}' : ']';
}

}  // namespace

std::string traceOfText(std::string_view text) {
    if (text.size() <= kTraceLength)
        return std::string(text);
    std::size_t cut = kTraceLength;
    // Not inside a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "...";
}

std::string traceText(const nlohmann::json& value) {
    std::string out;
    appendTrace(value, 0, kTraceLength, out);
    if (out.size() > kTraceLength) {
        out.resize(kTraceLength);
        out += "...";
    }
    return out;
}

}  // namespace quorvane::json
