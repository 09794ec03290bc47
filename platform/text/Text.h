#pragma once

#include <optional>
#include <string>
#include <string_view>

// Small text utilities of our own.
namespace platform::text {

// RFC 3986 component escaping: every byte other than ASCII letters, digits and "-._~"
// becomes "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view component);
// Decodes "%XX" escapes; a "%" not followed by two hexadecimal digits stays as it is.
std::string percentDecode(std::string_view text);

// Standard base64 with "=" padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// Appends the encoding to `out` (no copy of the input, one reservation).
void base64EncodeAppend(std::string_view bytes, std::string& out);
// Skips characters outside the alphabet.
std::string base64Decode(std::string_view text);

bool isValidUtf8(std::string_view bytes);
// The bytes as UTF-8 text, none when they are not valid UTF-8.
std::optional<std::string> utf8Representation(std::string_view bytes);

// Lower-case ASCII copy.
std::string asciiLower(std::string_view text);

// Case-insensitive matching as a user expects it of a search: each code point is lowered by
// its simple Unicode mapping (ASCII on a fast path), and bytes that are not valid UTF-8 are kept
// as they are. `out` is overwritten and its capacity reused, so a loop folds without allocating.
void foldCaseInto(std::string_view text, std::string& out);
std::string foldCase(std::string_view text);
// Whether `text` contains `foldedNeedle` (already folded) ignoring case; the empty needle is
// contained in every text. `scratch` holds the folded text between calls.
bool containsFolded(std::string_view text, std::string_view foldedNeedle, std::string& scratch);

// `count` random bytes from the kernel's strong source.
std::string randomBytes(std::size_t count);

}  // namespace platform::text
