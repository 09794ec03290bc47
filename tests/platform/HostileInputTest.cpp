// Hostile files and numbers that once crashed or stalled the platform layer.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/Numbers.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/store/KeyedArchive.h"
#include "platform/store/Plist.h"
#include "platform/store/RegularFile.h"
#include "platform/store/Settings.h"
#include "platform/text/Text.h"
#include "tests/support/HostileInputs.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
namespace plist = platform::plist;
using platform::Value;

class HostileInputTest : public qv::test::QvTest {};

// ---- property lists nested past the bound, whatever the text looks like ----

struct NestingCase {
    const char* label;
    std::string text;
    friend void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.label; }
};

std::vector<NestingCase> nestingCases() {
    return {
        // The reader's processing instruction ends only at "?>": the "</array>" inside it is
        // no closing tag, so every repetition opens one more array.
        {"ProcessingInstructionHidesTheClose",
         qv::test::hostile::plistArraysBehindProcessingInstructions(30000)},
        {"PlainArrays", qv::test::hostile::plistNestedArrays(30000)},
        {"PlainDictionaries", qv::test::hostile::plistNestedDictionaries(30000)},
    };
}

class DeepPropertyLists : public HostileInputTest,
                          public testing::WithParamInterface<NestingCase> {};

TEST_P(DeepPropertyLists, AreRefusedWithoutExhaustingTheStack) {
    EXPECT_FALSE(plist::parse(GetParam().text));
    const fs::path file = home() / "deep.plist";
    std::ofstream(file, std::ios::binary) << GetParam().text;
    EXPECT_FALSE(plist::readFile(file));
    EXPECT_FALSE(plist::readDictionary(file));
}

INSTANTIATE_TEST_SUITE_P(Table, DeepPropertyLists, testing::ValuesIn(nestingCases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(HostileInputTest, NestingUpToTheBoundIsStillRead) {
    auto parsed = plist::parse(qv::test::hostile::plistNestedArrays(500));
    ASSERT_TRUE(parsed);
    const Value* level = &*parsed;
    int depth = 0;
    while (const Value::List* list = level->list()) {
        ++depth;
        if (list->empty())
            break;
        level = &list->front();
    }
    EXPECT_EQ(depth, 500);
}

TEST_F(HostileInputTest, AKeyedArchiveNestedPastTheBoundIsRefused) {
    const std::string text = qv::test::hostile::plistArraysBehindProcessingInstructions(30000);
    EXPECT_FALSE(platform::keyedarchive::unarchiveDate(platform::Bytes(text.begin(), text.end())));
}

// The regression files kept from the fuzzers and from these cases: read without a crash.
TEST_F(HostileInputTest, RegressionFilesAreReadWithoutACrash) {
    const auto files = qv::test::hostile::regressionFiles("plist");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::string bytes = qv::test::hostile::readBytes(file);
        SCOPED_TRACE(file.filename().string());
        auto parsed = plist::parse(bytes);
        if (file.filename().string().starts_with("deep-")) {
            EXPECT_FALSE(parsed);
        }
        (void)platform::keyedarchive::unarchiveDate(platform::Bytes(bytes.begin(), bytes.end()));
    }
}

TEST_F(HostileInputTest, KeptSettingsAndTextInputsAreReadWithoutACrash) {
    const auto settings = qv::test::hostile::regressionFiles("settings");
    ASSERT_FALSE(settings.empty());
    for (const auto& file : settings) {
        SCOPED_TRACE(file.filename().string());
        for (const auto& [key, value] :
             platform::settings::parseEntries(qv::test::hostile::readBytes(file))) {
            EXPECT_FALSE(key.empty());
            EXPECT_NE(key.front(), ' ') << key;
            EXPECT_NE(key.back(), ' ') << key;
        }
    }
    const auto texts = qv::test::hostile::regressionFiles("text");
    ASSERT_FALSE(texts.empty());
    for (const auto& file : texts) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = qv::test::hostile::readBytes(file);
        (void)platform::text::percentDecode(bytes);
        (void)platform::text::base64Decode(bytes);
        EXPECT_EQ(platform::text::percentDecode(platform::text::percentEncode(bytes)), bytes);
        EXPECT_EQ(platform::text::base64Decode(platform::text::base64Encode(bytes)), bytes);
    }
}

TEST(SettingsText, EntriesAreTrimmedAndTheLastOfAKeyWins) {
    const auto entries = platform::settings::parseEntries(
        "\xEF\xBB\xBF a = 1 \n# b = 2\nno equals\n = orphan\nc=\na = 3\r\n");
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"a", "3"}, {"c", ""}}));
}

// ---- regular files only ----

TEST_F(HostileInputTest, ANamedPipeIsNotWaitedFor) {
    const fs::path pipe = home() / "message.emlx";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(platform::store::RegularFile::open(pipe));
    EXPECT_FALSE(platform::store::readRegularFile(pipe, platform::store::Links::Follow));
    EXPECT_FALSE(plist::readFile(pipe));
}

TEST_F(HostileInputTest, ALinkIsOpenedOnlyWhenLinksAreFollowed) {
    const fs::path outside = home() / "outside.txt";
    std::ofstream(outside) << "secret";
    const fs::path link = home() / "inside.txt";
    fs::create_symlink(outside, link);
    EXPECT_FALSE(platform::store::readRegularFile(link));
    EXPECT_EQ(platform::store::readRegularFile(link, platform::store::Links::Follow), "secret");
    EXPECT_EQ(platform::store::readRegularFile(outside), "secret");
}

TEST_F(HostileInputTest, FoldersAndMissingFilesAreNoRegularFiles) {
    EXPECT_FALSE(platform::store::readRegularFile(home()));
    EXPECT_FALSE(platform::store::readRegularFile(home() / "missing"));
    auto file = platform::store::RegularFile::open("/dev/null");
    EXPECT_FALSE(file);
}

TEST_F(HostileInputTest, ARegularFileIsReadWholeWithItsSize) {
    const fs::path path = home() / "bytes.bin";
    const std::string bytes(200000, '\x01');
    std::ofstream(path, std::ios::binary) << bytes;
    auto file = platform::store::RegularFile::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), bytes.size());
    EXPECT_EQ(file->readAll(), bytes);
}

// ---- floating point to integer ----

struct NumberCase {
    double value;
    std::optional<std::int64_t> expected;
};

TEST(RealToInteger, RealNumbersOutsideTheIntegerRangeHaveNoIntegerValue) {
    const NumberCase cases[] = {
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {9223372036854775808.0, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {9223372036854774784.0, 9223372036854774784LL},
        {42.9, 42},
        {-42.9, -42},
        {0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(platform::truncatedInt64(c.value), c.expected);
        std::int64_t out = 7;
        EXPECT_EQ(Value(c.value).integerValue(out), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(out, *c.expected);
        }
    }
}

TEST(RealToInteger, AnEndlessDelayIsTheLongestDuration) {
    const auto longest = platform::clock::scaled(1e300);
    EXPECT_GT(longest, std::chrono::hours(24 * 365 * 50));
    // A deadline of now plus it still fits in a time point.
    EXPECT_GT(std::chrono::steady_clock::now() + longest, std::chrono::steady_clock::now());
    EXPECT_EQ(platform::clock::scaled(std::numeric_limits<double>::infinity()), longest);
    EXPECT_EQ(platform::clock::scaled(-1e300), platform::clock::Duration::zero());
}

// ---- a group may be destroyed as soon as its waiter wakes ----

TEST(GroupLeave, AWaiterMayDestroyTheGroupAtOnce) {
    for (int round = 0; round < 2000; ++round) {
        auto* group = new platform::dispatch::Group;
        group->enter();
        std::thread leaver([group] { group->leave(); });
        group->wait();
        delete group;
        leaver.join();
    }
    SUCCEED() << "ThreadSanitizer reports the notify after unlock that this once raced";
}

}  // namespace

// The whole file whatever it did between the open and the read: the size seen at the open is
// only where the reading starts.
TEST_F(HostileInputTest, ReadAllTakesTheFileAsItIsWhenRead) {
    const fs::path path = home() / "attachment.bin";
    const std::string start(70000, 'a');
    for (const std::string& appended :
         {std::string(), std::string("b"), std::string(200000, 'c')}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << start;
        auto file = platform::store::RegularFile::open(path);
        ASSERT_TRUE(file);
        std::ofstream(path, std::ios::binary | std::ios::app) << appended;
        EXPECT_EQ(file->readAll(), start + appended) << appended.size() << " bytes appended";
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << start;
    auto file = platform::store::RegularFile::open(path);
    ASSERT_TRUE(file);
    fs::resize_file(path, 10);
    EXPECT_EQ(file->readAll(), start.substr(0, 10));
}
