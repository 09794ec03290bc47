/*
 * Holds byte-level text helpers: percent escaping, two base64 encoders, a base64 decoder, a strict
 * UTF-8 check, ASCII lowering and kernel random bytes. The fast encoder looks up 12-bit halves of
 * each 3-byte group in a compile-time table and reads eight bytes at a time. Both encoders size
 * the output string once and leave the final one or two bytes to putPaddedTail. The decoder passes
 * over characters outside the alphabet and treats padding as the end of a quantum.
 */
#include "platform/text/Text.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform::text {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// 0..63 for the alphabet, kSkip for anything else, kPad for "=".
constexpr std::uint8_t kSkip = 0xFF;
constexpr std::uint8_t kPad = 0xFE;

// Built at compile time. Every byte starts as kSkip, then each alphabet character gets its
// position and "=" gets kPad. Both markers have top bits set, which the decoder's fast path tests
// with 0xC0.
constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = kSkip;
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    }
    table['='] = kPad;
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = makeDecodeTable();

// Bytes that a well-formed sequence of the given first byte must carry, or 0 for a byte that
// cannot start one.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms, and leads
    // above 0xF4 would go past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

int hexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string percentEncode(std::string_view component) {
    std::string out;
    // In the worst case every byte becomes three characters, so this one reservation covers any
    // input.
    out.reserve(component.size() * 3);
    for (unsigned char c : component) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 0x0F]);
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigitValue(static_cast<unsigned char>(text[i + 1]));
            const int low = hexDigitValue(static_cast<unsigned char>(text[i + 2]));
            // When either character is not a hexadecimal digit, the percent sign is copied as an
            // ordinary byte and the two characters are read on later iterations.
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

namespace {

// The last one or two bytes, padded with "=".
void putPaddedTail(const unsigned char* src, std::size_t n, char* dst) {
    if (n == 0)
        return;
    // The one or two bytes sit at the top of a 24-bit group. With one byte only two sextets carry
    // data: "M" (0x4D) gives "T", "Q", then "==".
    std::uint32_t v = std::uint32_t{src[0]} << 16;
    if (n == 2)
        v |= std::uint32_t{src[1]} << 8;
    dst[0] = kBase64Alphabet[(v >> 18) & 0x3F];
    dst[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    dst[2] = n == 2 ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
    dst[3] = '=';
}

}  // namespace

void base64EncodeAppendBySextets(std::string_view bytes, std::string& out) {
    const std::size_t start = out.size();
    // Every started group of three bytes yields four characters, so 5 bytes take (5+2)/3*4 = 8.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* dst = out.data() + start;
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    while (n >= 3) {
        const std::uint32_t v =
            (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
        dst[0] = kBase64Alphabet[(v >> 18) & 0x3F];
        dst[1] = kBase64Alphabet[(v >> 12) & 0x3F];
        dst[2] = kBase64Alphabet[(v >> 6) & 0x3F];
        dst[3] = kBase64Alphabet[v & 0x3F];
        src += 3;
        dst += 4;
        n -= 3;
    }
    putPaddedTail(src, n, dst);
}

namespace {

// Every 12-bit value as its two alphabet characters: one look-up per half of a 3-byte group.
using CharPair = std::array<char, 2>;
// Entry i holds the characters for the sextets i>>6 and i&0x3F, so a 12-bit half of a group maps
// to its two characters in one look-up.
constexpr std::array<CharPair, 4096> kBase64Pairs = [] {
    std::array<CharPair, 4096> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = {kBase64Alphabet[i >> 6], kBase64Alphabet[i & 0x3F]};
    return pairs;
}();

inline void putGroup(char* dst, std::uint32_t group) {
    // The top 12 bits of the 24-bit group give the first two characters, the low 12 bits the last
    // two.
    std::memcpy(dst, kBase64Pairs[group >> 12].data(), 2);
    std::memcpy(dst + 2, kBase64Pairs[group & 0xFFF].data(), 2);
}

}  // namespace

void base64EncodeAppend(std::string_view bytes, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* dst = out.data() + start;
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    // Whole words: 8 bytes read at once (big-endian) carry two 3-byte groups; the last two bytes
    // of each word are read again as the start of the next.
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, src, 8);
        // Byte-swapping on little-endian hosts puts the first byte in the top bits, so the shifts
        // below take the groups in text order.
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        putGroup(dst, static_cast<std::uint32_t>(word >> 40));
        // word >> 40 yields bytes 0..2; word >> 16, masked to 24 bits, yields bytes 3..5.
        putGroup(dst + 4, static_cast<std::uint32_t>(word >> 16) & 0xFFFFFF);
        src += 6;
        dst += 8;
        n -= 6;
    }
    while (n >= 3) {
        putGroup(dst, (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2]);
        src += 3;
        dst += 4;
        n -= 3;
    }
    putPaddedTail(src, n, dst);
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    base64EncodeAppend(bytes, out);
    return out;
}

std::string base64Decode(std::string_view text) {
    // Four characters give at most three bytes, and the extra three cover a partial final quantum.
    // The string is cut to what was written before it is returned.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    char* dst = out.data();
    std::uint32_t accumulator = 0;
    int held = 0;  // sextets in `accumulator`
    // Two sextets are 12 bits, with the byte in the top 8 (shift 4). Three sextets are 18 bits,
    // holding two bytes above two spare bits (shifts 10 and 2).
    auto flushPartial = [&] {
        // Two sextets carry one byte, three carry two; a lone sextet carries nothing.
        if (held == 2) {
            *dst++ = static_cast<char>((accumulator >> 4) & 0xFF);
        } else if (held == 3) {
            *dst++ = static_cast<char>((accumulator >> 10) & 0xFF);
            *dst++ = static_cast<char>((accumulator >> 2) & 0xFF);
        }
        accumulator = 0;
        held = 0;
    };
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Whole quanta of four alphabet characters, the bulk of any encoded text, in one step.
        while (held == 0 && i + 4 <= n) {
            const std::uint8_t a = kDecodeTable[src[i]], b = kDecodeTable[src[i + 1]],
                               c = kDecodeTable[src[i + 2]], d = kDecodeTable[src[i + 3]];
            // Alphabet values are below 64, so any bit within 0xC0 marks kSkip or kPad.
            if ((a | b | c | d) & 0xC0)
                break;  // a skipped character or padding among them
            const std::uint32_t v =
                (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
            dst[0] = static_cast<char>((v >> 16) & 0xFF);
            dst[1] = static_cast<char>((v >> 8) & 0xFF);
            dst[2] = static_cast<char>(v & 0xFF);
            dst += 3;
            i += 4;
        }
        if (i >= n)
            break;
        const std::uint8_t v = kDecodeTable[src[i++]];
        if (v == kSkip)
            continue;
        if (v == kPad) {
            // Padding closes the current quantum, so that joined encodings decode one after
            // another.
            flushPartial();
            continue;
        }
        accumulator = (accumulator << 6) | v;
        if (++held == 4) {
            dst[0] = static_cast<char>((accumulator >> 16) & 0xFF);
            dst[1] = static_cast<char>((accumulator >> 8) & 0xFF);
            dst[2] = static_cast<char>(accumulator & 0xFF);
            dst += 3;
            accumulator = 0;
            held = 0;
        }
    }
    flushPartial();
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const int length = sequenceLength(lead);
        // size - i cannot underflow because i < size. A sequence cut off by the end of the text is
        // invalid.
        if (length == 0 || size - i < static_cast<std::size_t>(length))
            return false;
        const unsigned char second = p[i + 1];
        // The second byte's range rules out overlong forms, surrogates and code points above
        // U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // For example, lead 0xE0 needs a second byte of at least 0xA0, since E0 80..9F would be
        // overlong. Lead 0xED capped at 0x9F excludes the surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
        if (second < low || second > high)
            return false;
        for (int k = 2; k < length; ++k) {
            if (!isContinuation(p[i + k]))
                return false;
        }
        i += length;
    }
    return true;
}

std::optional<std::string> utf8Representation(std::string_view bytes) {
    if (!isValidUtf8(bytes))
        return std::nullopt;
    return std::string(bytes);
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only A to Z change. Bytes of multi-byte UTF-8 sequences are at least 0x80 and pass
        // through unchanged.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // A short read continues from where it stopped, since getrandom may return fewer bytes
        // than asked.
        const ssize_t got = getrandom(out.data() + filled, count - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (filled < count) {
        // Kernels without getrandom(2): the same pool through its device.
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        // A failed open leaves fd negative, which skips the loop and leads to the abort below.
        while (fd >= 0 && filled < count) {
            const ssize_t got = read(fd, out.data() + filled, count - filled);
            if (got > 0) {
                filled += static_cast<std::size_t>(got);
            } else if (!(got < 0 && errno == EINTR)) {
                break;
            }
        }
        if (fd >= 0)
            close(fd);
    }
    // Weak randomness must never stand in for strong: without the kernel's source, stop.
    if (filled < count)
        std::abort();
    return out;
}

}  // namespace platform::text
