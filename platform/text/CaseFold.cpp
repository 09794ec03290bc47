// Case folding for searches: ASCII through a table, every other code point through GLib's
// simple lower-case mapping (the Unicode data that the toolkit uses too).

#include <glib.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/text/Text.h"

namespace platform::text {

namespace {

constexpr std::array<char, 256> makeAsciiLower() {
    std::array<char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    return table;
}
constexpr std::array<char, 256> kAsciiLower = makeAsciiLower();

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes) and its code point;
// 0 when the bytes there are no valid sequence.
std::size_t decodeUtf8(const unsigned char* p, std::size_t left, gunichar& cp) {
    const unsigned char b = p[0];
    std::size_t length = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (length > left)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not text.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

bool isAscii(const unsigned char* in, std::size_t size) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        high |= word;
    }
    for (; i < size; ++i)
        high |= in[i];
    return (high & 0x8080808080808080ULL) == 0;
}

}  // namespace

void foldCaseInto(std::string_view text, std::string& out) {
    out.resize(text.size());
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    // Most names are ASCII: a branch-free loop that the compiler turns into vector code.
    if (isAscii(in, text.size())) {
        char* to = out.data();
        for (std::size_t k = 0; k < text.size(); ++k) {
            const unsigned char c = in[k];
            to[k] = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
        }
        return;
    }
    std::size_t i = 0;
    out.clear();
    while (i < text.size()) {
        if (in[i] < 0x80) {
            out.push_back(kAsciiLower[in[i]]);
            ++i;
            continue;
        }
        gunichar cp = 0;
        const std::size_t length = decodeUtf8(in + i, text.size() - i, cp);
        if (length == 0) {
            out.push_back(static_cast<char>(in[i]));
            ++i;
            continue;
        }
        char encoded[6];
        const gint written = g_unichar_to_utf8(g_unichar_tolower(cp), encoded);
        out.append(encoded, static_cast<std::size_t>(written));
        i += length;
    }
}

std::string foldCase(std::string_view text) {
    std::string out;
    foldCaseInto(text, out);
    return out;
}

bool containsFolded(std::string_view text, std::string_view foldedNeedle, std::string& scratch) {
    if (foldedNeedle.empty())
        return true;
    if (foldedNeedle.size() > text.size() * 2)  // lowering grows a text by half at most
        return false;
    foldCaseInto(text, scratch);
    return std::string_view(scratch).find(foldedNeedle) != std::string_view::npos;
}

}  // namespace platform::text
