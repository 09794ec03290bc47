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
// The same, one alphabet look-up per character: the plain form the fast one is checked against.
void base64EncodeAppendBySextets(std::string_view bytes, std::string& out);
// Skips characters outside the alphabet.
std::string base64Decode(std::string_view text);

bool isValidUtf8(std::string_view bytes);
// The bytes as UTF-8 text, none when they are not valid UTF-8.
std::optional<std::string> utf8Representation(std::string_view bytes);

// Lower-case ASCII copy.
std::string asciiLower(std::string_view text);

// `count` random bytes from the kernel's strong source.
std::string randomBytes(std::size_t count);

}  // namespace platform::text
