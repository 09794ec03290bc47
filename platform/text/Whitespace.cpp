/*
 * Trims by stepping over whole white-space characters recognised by their UTF-8 bytes. spaceAt
 * matches one starting at a position. spaceBefore finds one ending at a position by trying lengths
 * 1 to 3 backwards. The trim function advances from the front, then retreats from the back.
 */
#include "platform/text/Whitespace.h"

namespace platform::text {

namespace {

bool isAsciiSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the white-space character that starts at `i`, or 0.
std::size_t spaceAt(std::string_view t, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
    const std::size_t left = t.size() - i;
    if (isAsciiSpace(b(0)))
        return 1;
    if (left >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0))
        return 2;
    if (left < 3)
        return 0;
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80)  // U+1680
        return 3;
    if (b(0) == 0xE2 && b(1) == 0x80 &&
        (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80)
        return 3;                                      // U+2000..200A, 2028, 2029, 202F
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F)  // U+205F
        return 3;
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80)  // U+3000
        return 3;
    return 0;
}

// The length of the white-space character that ends at `end` (exclusive), or 0.
std::size_t spaceBefore(std::string_view t, std::size_t end) {
    // A shorter length is tried first, so a lone ASCII space before `end` wins even when the bytes
    // before it could end a longer match.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (spaceAt(t, end - len) == len)
            return len;
    }
    return 0;
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t n = spaceAt(text, start);
        if (n == 0)
            break;
        start += n;
    }
    std::size_t end = text.size();
    while (end > start) {
        const std::size_t n = spaceBefore(text, end);
        // The end - n < start test keeps the back walk from stepping into characters the front
        // walk has already consumed.
        if (n == 0 || end - n < start)
            break;
        end -= n;
    }
    return text.substr(start, end - start);
}

}  // namespace platform::text
