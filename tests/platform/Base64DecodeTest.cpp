#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/text/Text.h"

namespace {

// Decoding in whole quanta and character by character must agree wherever line breaks,
// foreign characters and padding fall.
TEST(Base64DecodeTest, SkipsForeignCharactersAnywhere) {
    std::mt19937 random(11);
    const char foreign[] = {'\r', '\n', ' ', '\t', '*', '-', '\x80'};
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 64, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        const std::string encoded = platform::text::base64Encode(bytes);
        std::string noisy;
        for (char c : encoded) {
            while (random() % 5 == 0)
                noisy += foreign[random() % sizeof foreign];
            noisy += c;
        }
        ASSERT_EQ(platform::text::base64Decode(noisy), bytes) << noisy;
    }
}

TEST(Base64DecodeTest, PaddingClosesAQuantum) {
    // Two encodings joined decode one after the other.
    EXPECT_EQ(platform::text::base64Decode("YQ==YmM="), "abc");
    EXPECT_EQ(platform::text::base64Decode("YWJj\nZGVm"), "abcdef");
    EXPECT_EQ(platform::text::base64Decode("Y"), "");
    EXPECT_EQ(platform::text::base64Decode(""), "");
}

}  // namespace
