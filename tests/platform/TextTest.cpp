/*
 * Tests the text helpers: percent-encoding over the unreserved set, Base64 encoding with padding
 * and lenient decoding, strict UTF-8 validation, ASCII-only lowercasing and random bytes. Most
 * tests walk a table of inputs and expected outputs. Round-trip tests feed all 256 byte values
 * through encode and then decode. One test checks the word-at-a-time Base64 encoder against the
 * sextet encoder over thousands of lengths.
 */
#include "platform/text/Text.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
namespace text = platform::text;

// All 256 byte values in order, starting at NUL, so round trips cover NUL and bytes above 0x7F.
std::string allBytes() {
    std::string bytes;
    for (int c = 0; c < 256; ++c)
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

struct Pair {
    std::string input;
    std::string expected;
};

TEST(PercentEncode, EscapesEverythingOutsideTheUnreservedSet) {
    // Only letters, digits and "-._~" pass through; every other byte becomes '%' and two
    // upper-case hex digits, one escape per UTF-8 byte, so "ü" (C3 BC) becomes "%C3%BC". The s
    // literal keeps the embedded NUL.
    const Pair cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"&", "%26"},
        {"=", "%3D"},
        {" ", "%20"},
        {",", "%2C"},
        {"a+b/c?d#e%f", "a%2Bb%2Fc%3Fd%23e%25f"},
        {"Müller & Söhne", "M%C3%BCller%20%26%20S%C3%B6hne"},
        {"\xE2\x82\xAC", "%E2%82%AC"},
        {"a\0b"s, "a%00b"},
        {"\xFF", "%FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::percentEncode(c.input), c.expected) << c.input;
}

TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes) {
    // Lower-case hex is accepted, '+' stays '+', and a '%' without two hex digits after it is kept
    // as is; in "%%41" the first '%' stays and "%41" becomes "A".
    const Pair cases[] = {
        {"%26%3D%20%2C", "&= ,"}, {"%c3%a9", "\xC3\xA9"}, {"a+b", "a+b"}, {"%", "%"},
        {"100%", "100%"},         {"%2", "%2"},           {"%zz", "%zz"}, {"%%41", "%A"},
        {"%00", "\0"s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::percentDecode(c.input), c.expected) << c.input;
}

TEST(PercentEncode, EveryByteRoundTrips) {
    const std::string bytes = allBytes();
    const std::string encoded = text::percentEncode(bytes);
    // The output uses only unreserved characters and '%'.
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789-._~%"),
              std::string::npos);
    EXPECT_EQ(text::percentDecode(encoded), bytes);
}

TEST(Base64, MatchesTheStandardVectors) {
    // One byte gives two characters and "==", two bytes give three and "=", three give four; two
    // NULs give "AAA=".
    const Pair vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD", "//79"},
        {"\0\0"s, "AAA="},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(text::base64Encode(v.input), v.expected) << v.input;
        EXPECT_EQ(text::base64Decode(v.expected), v.input) << v.expected;
    }
}

TEST(Base64, AppendKeepsWhatIsThere) {
    std::string out = "prefix:";
    // Each append pads on its own, so padding can appear in the middle of the string.
    text::base64EncodeAppend("foob", out);
    text::base64EncodeAppend("ar", out);
    EXPECT_EQ(out, "prefix:Zm9vYg==YXI=");
}

TEST(Base64, DecodeSkipsCharactersOutsideTheAlphabet) {
    // The decoder skips any byte outside the alphabet, whitespace and non-ASCII bytes included,
    // and keeps going past '='; a trailing group too short to form a byte yields nothing.
    const Pair cases[] = {
        {"Zm9v\r\nYmFy", "foobar"},
        {" Zm 9v\tYm Fy ", "foobar"},
        {"*Zm9v!", "foo"},
        {"Zm9vYg", "foob"},      // padding left out
        {"Zg==Zm8=", "ffo"},     // two encodings joined
        {"Z", ""},               // a lone sextet carries no byte
        {"\xC3\xA9Zm8=", "fo"},  // bytes above ASCII are not of the alphabet
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::base64Decode(c.input), c.expected) << c.input;
}

TEST(Base64, EveryByteRoundTripsAtEveryLength) {
    const std::string bytes = allBytes();
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u}) {
        const std::string input = bytes.substr(0, length);
        const std::string encoded = text::base64Encode(input);
        // Four characters for every started group of three bytes: five bytes give (5 + 2) / 3 * 4
        // = 8.
        EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(text::base64Decode(encoded), input) << length;
    }
}

// The word-at-a-time encoder against the one-look-up-per-character one, on random bytes of every
// length up to 4096 (every remainder mod 3 and mod the word), then on large random inputs,
// each appended after text already there.
TEST(Base64, WordEncoderMatchesTheSextetEncoder) {
    // A fixed seed, so a failing length can be reproduced.
    std::mt19937_64 random(20261215);
    auto randomBytes = [&](std::size_t length) {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() & 0xFF);
        return bytes;
    };
    std::vector<std::size_t> lengths;
    // Every length from 0 to 4096.
    for (std::size_t length = 0; length <= 4096; ++length)
        lengths.push_back(length);
    for (int i = 0; i < 8; ++i)
        lengths.push_back(std::uniform_int_distribution<std::size_t>(4097, 3u << 20)(random));
    for (const std::size_t length : lengths) {
        const std::string input = randomBytes(length);
        // A prefix of 0 to 4 bytes, so the append starts at different offsets in the output.
        const std::string prefix = randomBytes(length % 5);
        std::string fast = prefix;
        std::string plain = prefix;
        text::base64EncodeAppend(input, fast);
        text::base64EncodeAppendBySextets(input, plain);
        ASSERT_EQ(fast, plain) << "length " << length;
        // Only the part after the prefix is decoded, since the prefix is raw random bytes.
        ASSERT_EQ(text::base64Decode(std::string_view(fast).substr(prefix.size())), input)
            << "length " << length;
    }
}

TEST(Utf8, StrictValidation) {
    struct Case {
        std::string bytes;
        bool valid;
        const char* what;
    };
    // Valid cases sit at the edges of each sequence length and of the surrogate gap; invalid ones
    // are overlong forms, surrogates, values above U+10FFFF, bad lead bytes, cut sequences and bad
    // continuation bytes.
    const Case cases[] = {
        {"", true, "empty"},
        {"plain ASCII", true, "ASCII"},
        {"\0"s, true, "NUL"},
        {"\xC3\xA9", true, "two bytes"},
        {"\xE2\x82\xAC", true, "three bytes"},
        {"\xF0\x9F\x98\x80", true, "four bytes"},
        {"\xED\x9F\xBF", true, "U+D7FF, below the surrogates"},
        {"\xEE\x80\x80", true, "U+E000, above the surrogates"},
        {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
        {"\xC0\x80", false, "overlong NUL"},
        {"\xC1\xBF", false, "overlong two bytes"},
        {"\xE0\x9F\xBF", false, "overlong three bytes"},
        {"\xF0\x8F\xBF\xBF", false, "overlong four bytes"},
        {"\xED\xA0\x80", false, "high surrogate"},
        {"\xED\xBF\xBF", false, "low surrogate"},
        {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
        {"\xF5\x80\x80\x80", false, "lead byte F5"},
        {"\xFF", false, "byte FF"},
        {"\x80", false, "lone continuation"},
        {"a\xC3", false, "cut after the lead byte"},
        {"\xE2\x82", false, "cut three-byte sequence"},
        {"\xC3\x41", false, "ASCII where a continuation belongs"},
        {"\xE2\x28\xA1", false, "bad second byte"},
        {"\xF0\x9F\x98\xC0", false, "bad last byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::isValidUtf8(c.bytes), c.valid) << c.what;
        // utf8Representation agrees with isValidUtf8 and, when present, holds exactly the input
        // bytes.
        const auto representation = text::utf8Representation(c.bytes);
        EXPECT_EQ(representation.has_value(), c.valid) << c.what;
        if (representation) {
            EXPECT_EQ(*representation, c.bytes) << c.what;
        }
    }
}

TEST(AsciiLower, LowersOnlyAsciiLetters) {
    // The UTF-8 bytes of É and é are left unchanged.
    EXPECT_EQ(text::asciiLower("Hello WORLD 42 \xC3\x89t\xC3\xA9"),
              "hello world 42 \xC3\x89t\xC3\xA9");
}

TEST(RandomBytes, GivesTheCountAskedForFromAFullRange) {
    // A count of zero gives an empty string.
    EXPECT_TRUE(text::randomBytes(0).empty());
    const std::string a = text::randomBytes(32);
    const std::string b = text::randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two separate 32-byte draws differ.
    EXPECT_NE(a, b);
    // 64 KiB miss one of the 256 values with a chance far below anything measurable.
    const std::string many = text::randomBytes(65536);
    ASSERT_EQ(many.size(), 65536u);
    // Every one of the 256 byte values appears at least once.
    EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 256u);
}

}  // namespace
