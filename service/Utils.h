#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text additions of the MIME code.

// Quoted-printable decoding: soft line breaks ("=\r\n", "=\r", "=\n") removed, "=XX" escapes
// decoded, a literal "%" kept. When an escape is malformed or the bytes are not UTF-8, the
// input comes back unchanged. Linear in the text.
std::string quotedPrintableDecode(std::string_view text);

// `text` with every double-quote character removed.
std::string withoutDoubleQuotes(std::string_view text);

// HTML to plain text: entities decoded, link targets kept (a new converter per call).
std::string stripTagsProperties(std::string_view text);

// The 62 letters and digits that random texts are drawn from, in this order.
inline constexpr std::string_view letters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// `count` characters of `letters`, each from a 32-bit value of the kernel's strong random
// source modulo 62; empty for 0 or less.
std::string randomStringWithLength(std::int32_t count);
