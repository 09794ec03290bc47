#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON helpers of the service client's HTTP-client requests: how bodies are written and how
// members that the service sends as numbers (or number texts) are read.
namespace quorvane::json {

// `value` written compactly in UTF-8; none when it cannot be written (text that is not UTF-8).
std::optional<std::string> compactBody(const nlohmann::json& value);

// A member's numeric value as the platform reads one: numbers and booleans as they are, a text
// by its leading number (0 when it has none); none for null, lists and objects.
std::optional<double> numericValue(const nlohmann::json& value);

// The service's identifier of a record: an integer in the signed 64-bit range, a real number
// that is a whole one inside it, or a text of such an integer's digits. None for anything else
// (false, "", an object, a list, 1.5, "12a"): such a value names no record.
std::optional<std::int64_t> identifier(const nlohmann::json& value);

// An identifier (as above) in decimal digits, for use in an address; none for anything else,
// so that an answer cannot change the path of a request.
std::optional<std::string> decimalIdentifier(const nlohmann::json& value);

// An identifier in the form a formatted text shows it: numbers in decimal, texts as they are.
std::optional<std::string> identifierText(const nlohmann::json& value);

// Bounds of a trace: answers come from outside and may nest or run on without end.
inline constexpr std::size_t kTraceDepth = 32;
inline constexpr std::size_t kTraceLength = 16 * 1024;

// Any value as text for a trace or a log line, at most kTraceDepth levels deep (deeper
// containers shown as "[...]" and "{...}") and cut after kTraceLength characters with "...";
// never fails.
std::string traceText(const nlohmann::json& value);
// A text from outside (an answer that is no JSON) for a log line: cut after kTraceLength bytes,
// at the start of a character, with "...".
std::string traceOfText(std::string_view text);

}  // namespace quorvane::json
