// Hostile files and numbers that once crashed or stalled the platform layer.

#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/Json.h"
#include "platform/base/Numbers.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/store/KeyedArchive.h"
#include "platform/store/Plist.h"
#include "platform/store/RegularFile.h"
#include "platform/store/Settings.h"
#include "platform/text/Text.h"
#include "tests/support/HostileInputs.h"
#include "tests/support/ParseDeadline.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
namespace plist = platform::plist;
using platform::Value;

class HostileInputTest : public qv::test::QvTest {
  protected:
    // "mail" with "box/m.emlx" ("inside"); its sibling "mail-old", whose name begins with the
    // root's, with "m.emlx" ("outside"); "mail/out", a link to the sibling; "moved", a link to
    // "mail".
    struct Folders {
        fs::path mail, outside;
    };
    Folders linkedFolders() const {
        const Folders f{home() / "mail", home() / "mail-old"};
        fs::create_directories(f.mail / "box");
        fs::create_directories(f.outside);
        std::ofstream(f.mail / "box" / "m.emlx") << "inside";
        std::ofstream(f.outside / "m.emlx") << "outside";
        fs::create_directory_symlink(f.outside, f.mail / "out");
        fs::create_directory_symlink(f.mail, home() / "moved");
        return f;
    }
};

// ---- property lists nested past the bound, whatever the text looks like ----

// Each text is made when its test runs: made with the table, every test program of the suite
// would build all of them at start-up.
struct NestingCase {
    const char* label;
    std::function<std::string()> text;
    friend void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.label; }
};

// Openings whose "</array>" the reader skips as quoted text (in a tag, a processing
// instruction or a document type), or that start no comment because they lie in quoted text:
// a scan that ends such markup at the first ">" or "?>" sees the close, the reader does not,
// so every repetition opens one more array.
struct HiddenClose {
    const char* label;
    const char* opening;
};
constexpr HiddenClose kHiddenCloses[] = {
    {"QuotedAttributeValue", "<array x=\"></array>\">"},
    {"QuotedTextInAProcessingInstruction", "<array><?a \"?></array>\"?>"},
    {"QuotedTextInADocumentType", "<array><!DOCTYPE a \"></array>\">"},
    {"CommentOpenerInAnAttribute", "<array x=\"><!--\">"},
};

std::vector<NestingCase> nestingCases() {
    std::vector<NestingCase> cases = {
        // The reader's processing instruction ends only at "?>": the "</array>" inside it is
        // no closing tag, so every repetition opens one more array.
        {"ProcessingInstructionHidesTheClose",
         [] { return qv::test::hostile::plistArraysBehindProcessingInstructions(30000); }},
        {"PlainArrays", [] { return qv::test::hostile::plistNestedArrays(30000); }},
        {"PlainDictionaries", [] { return qv::test::hostile::plistNestedDictionaries(30000); }},
    };
    for (const HiddenClose& hidden : kHiddenCloses)
        cases.push_back({hidden.label, [opening = hidden.opening] {
                             return qv::test::hostile::plistArraysBehind(opening, 300000);
                         }});
    return cases;
}

// How deep the first items of nested lists go.
int listDepth(const Value& value) {
    const Value* level = &value;
    int depth = 0;
    while (const Value::List* list = level->list()) {
        ++depth;
        if (list->empty())
            break;
        level = &list->front();
    }
    return depth;
}

// Every value in `value`, itself included, counted without recursion.
std::size_t valueCount(const Value& value) {
    std::size_t count = 0;
    std::vector<const Value*> pending{&value};
    while (!pending.empty()) {
        const Value* next = pending.back();
        pending.pop_back();
        ++count;
        if (const Value::List* list = next->list()) {
            for (const Value& item : *list)
                pending.push_back(&item);
        }
    }
    return count;
}

class DeepPropertyLists : public HostileInputTest,
                          public testing::WithParamInterface<NestingCase> {};

TEST_P(DeepPropertyLists, AreRefusedWithoutExhaustingTheStack) {
    const std::string text = GetParam().text();
    const qv::test::ParseWatch watch(GetParam().label);
    EXPECT_FALSE(plist::parse(text));
    const fs::path file = home() / "deep.plist";
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_FALSE(plist::readFile(file));
    EXPECT_FALSE(plist::readDictionary(file));
}

INSTANTIATE_TEST_SUITE_P(Table, DeepPropertyLists, testing::ValuesIn(nestingCases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(HostileInputTest, NestingUpToTheBoundIsStillRead) {
    const qv::test::ParseWatch watch("500 nested arrays");
    auto parsed = plist::parse(qv::test::hostile::plistNestedArrays(500));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(listDepth(*parsed), 500);
}

// The same openings a few levels deep are read, nested as the reader nests them: the check
// reads them as the reader does.
TEST_F(HostileInputTest, HiddenClosesAreReadAsTheReaderReadsThemBelowTheBound) {
    qv::test::ParseWatch watch("hidden closes");
    for (const HiddenClose& hidden : kHiddenCloses) {
        SCOPED_TRACE(hidden.label);
        watch.reading(hidden.label);
        auto parsed = plist::parse(qv::test::hostile::plistArraysBehind(hidden.opening, 100));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(listDepth(*parsed), 100);
    }
}

// The library copies an object at every reference to it.
TEST_F(HostileInputTest, BinaryListsThatExpandPastTheBoundsAreRefused) {
    // 24 arrays, each holding the next twice: 2^25 - 1 values once expanded.
    qv::test::ParseWatch watch("24 arrays, each holding the next twice");
    EXPECT_FALSE(plist::parse(qv::test::hostile::binaryPlistOfSharedArrays(24)));
    // Object k holds object k - 1, and the top holds every 256th of them: each is reached
    // first through the top, shallow, and later again from 256 levels further down, where
    // its copy lies 100 000 levels deep.
    std::vector<std::vector<std::uint32_t>> arrays(100001);
    for (std::uint32_t k = 2; k < arrays.size(); ++k)
        arrays[k] = {k - 1};
    for (std::uint32_t k = 256; k < arrays.size(); k += 256)
        arrays[0].push_back(k);
    watch.reading("100 000 arrays reached again from 256 levels down");
    EXPECT_FALSE(plist::parse(qv::test::hostile::binaryPlistOfArrays(arrays)));

    // Below that bound, a small file may not expand to more values than it has bytes, past a
    // floor: 18 arrays make 2^19 - 1 values from a few hundred bytes.
    watch.reading("18 arrays, each holding the next twice");
    EXPECT_FALSE(plist::parse(qv::test::hostile::binaryPlistOfSharedArrays(18)));

    // Shared references within the bounds are read whole.
    watch.reading("10 arrays, each holding the next twice");
    auto shared = plist::parse(qv::test::hostile::binaryPlistOfSharedArrays(10));
    ASSERT_TRUE(shared);
    EXPECT_EQ(valueCount(*shared), (std::size_t{1} << 11) - 1);
    arrays.resize(385);
    arrays[0] = {256, 384};
    watch.reading("385 arrays, two of them reached twice");
    auto reused = plist::parse(qv::test::hostile::binaryPlistOfArrays(arrays));
    ASSERT_TRUE(reused);
    EXPECT_EQ(valueCount(*reused), 1u + 256 + 384);
    EXPECT_EQ(listDepth(*reused), 1 + 256);
    // A small file may still expand up to the floor: 13 arrays make 2^14 - 1 values.
    watch.reading("13 arrays, each holding the next twice");
    auto floor = plist::parse(qv::test::hostile::binaryPlistOfSharedArrays(13));
    ASSERT_TRUE(floor);
    EXPECT_EQ(valueCount(*floor), (std::size_t{1} << 14) - 1);
    // A list of more values than the floor, none shared, is read whole.
    std::vector<std::vector<std::uint32_t>> flat(30001);
    for (std::uint32_t k = 1; k < flat.size(); ++k)
        flat[0].push_back(k);
    watch.reading("one list of 30 000 arrays");
    auto wide = plist::parse(qv::test::hostile::binaryPlistOfArrays(flat));
    ASSERT_TRUE(wide);
    EXPECT_EQ(valueCount(*wide), flat.size());
}

TEST_F(HostileInputTest, AKeyedArchiveNestedPastTheBoundIsRefused) {
    const std::string text = qv::test::hostile::plistArraysBehindProcessingInstructions(30000);
    const qv::test::ParseWatch watch("a keyed archive of 30 000 nested arrays");
    EXPECT_FALSE(platform::keyedarchive::unarchiveDate(platform::Bytes(text.begin(), text.end())));
}

// The regression files kept from the fuzzers and from these cases: read without a crash, and
// those nested too deep or expanding too far refused.
TEST_F(HostileInputTest, RegressionFilesAreReadWithoutACrash) {
    const auto files = qv::test::hostile::regressionFiles("plist");
    ASSERT_FALSE(files.empty());
    qv::test::ParseWatch watch("kept property lists");
    for (const auto& file : files) {
        const std::string bytes = qv::test::hostile::readBytes(file);
        SCOPED_TRACE(file.filename().string());
        watch.reading(file.string());
        auto parsed = plist::parse(bytes);
        const std::string name = file.filename().string();
        if (name.starts_with("deep-") || name.starts_with("large-")) {
            EXPECT_FALSE(parsed);
        }
        (void)platform::keyedarchive::unarchiveDate(platform::Bytes(bytes.begin(), bytes.end()));
    }
}

TEST_F(HostileInputTest, KeptSettingsAndTextInputsAreReadWithoutACrash) {
    const auto settings = qv::test::hostile::regressionFiles("settings");
    ASSERT_FALSE(settings.empty());
    qv::test::ParseWatch watch("kept settings");
    for (const auto& file : settings) {
        SCOPED_TRACE(file.filename().string());
        watch.reading(file.string());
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
        watch.reading(file.string());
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

TEST_F(HostileInputTest, APathLiesWithinAFolderAsItsLinksResolve) {
    const auto [mail, outside] = linkedFolders();
    fs::create_symlink(mail / "box" / "m.emlx", outside / "in.emlx");
    struct Case {
        fs::path path, root;
        bool within;
    };
    const Case cases[] = {
        {mail / "box" / "m.emlx", mail, true},
        {mail, mail, true},
        {mail / "box" / ".." / "box" / "m.emlx", mail, true},
        {outside / "m.emlx", mail, false},  // a sibling whose name begins with the root's
        {mail / "out" / "m.emlx", mail, false},
        {mail / "box" / ".." / ".." / "mail-old" / "m.emlx", mail, false},
        {home() / "moved" / "box" / "m.emlx", mail, true},
        {mail / "box" / "m.emlx", home() / "moved", true},
        {outside / "in.emlx", mail, true},  // where the link leads counts
        {mail / "box" / "missing.emlx", mail, false},
        {mail / "box" / "m.emlx", home() / "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + " in " + c.root.string());
        EXPECT_EQ(platform::store::liesWithin(c.path, c.root), c.within);
    }
}

// Paths without a link resolve without asking the system where they lead: their odd spellings
// must come out as the component-by-component resolution gives them.
TEST_F(HostileInputTest, APathResolvesAsCanonicalDoes) {
    const fs::path mail = home() / "mail";
    fs::create_directories(mail / "box");
    std::ofstream(mail / "box" / "m.emlx") << "x";
    fs::create_directory_symlink(mail / "box", mail / "kept");
    const std::string root = mail.string();
    for (const std::string& path :
         {root + "/box/m.emlx", root + "//box/./m.emlx", root + "/box/../box/m.emlx",
          root + "/box/", root + "/box/.", root + "/box/..", root + "/kept/m.emlx",
          root + "/kept/../box", std::string("/"), std::string("/..")}) {
        SCOPED_TRACE(path);
        const auto resolved = platform::store::resolvedPath(path);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(*resolved, fs::canonical(path));
    }
    for (const std::string& path : {root + "/box/missing", root + "/box/m.emlx/..",
                                    root + "/box/m.emlx/", root + "/missing/../box"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::store::resolvedPath(path));
    }
}

// Where the file opened lies decides, whichever way the kernel reached it: a path without a link
// is placed as written, one with a link where its descriptor leads.
TEST_F(HostileInputTest, AFileIsOpenedWithinAFolderOnlyWhereItLiesAsOpened) {
    const auto [mail, outside] = linkedFolders();
    fs::create_directory_symlink(mail / "box", mail / "kept");
    fs::create_symlink(mail / "box" / "m.emlx", mail / "box" / "link.emlx");
    struct Case {
        fs::path path;
        std::optional<std::string> bytes;
        bool outside;
    };
    const Case cases[] = {
        {mail / "box" / "m.emlx", "inside", false},
        {mail / "box" / ".." / "box" / "m.emlx", "inside", false},
        {mail / "kept" / "m.emlx", "inside", false},
        {home() / "moved" / "box" / "m.emlx", "inside", false},
        {mail / "out" / "m.emlx", std::nullopt, true},
        {mail / "box" / ".." / ".." / "mail-old" / "m.emlx", std::nullopt, true},
        {outside / "m.emlx", std::nullopt, true},  // a sibling whose name begins with the root's
        {mail / "box" / "link.emlx", std::nullopt, false},  // a link at the last component
        {mail / "box" / "missing.emlx", std::nullopt, false},
        {mail / "box", std::nullopt, false},
    };
    const auto root = platform::store::resolvedPath(home() / "moved");
    ASSERT_TRUE(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto within = platform::store::RegularFile::openWithin(c.path, *root);
        EXPECT_EQ(within.outside, c.outside);
        ASSERT_EQ(within.file.has_value(), c.bytes.has_value());
        if (within.file) {
            EXPECT_EQ(within.file->readAll(), *c.bytes);
        }
    }
}

// The same list as a file of each size, a hole between its objects and its trailer: within the
// bound it reads as the list, past it it is refused before any of it is read.
TEST_F(HostileInputTest, APropertyListFilePastItsBoundIsRefusedBeforeItIsRead) {
    const Value list(Value::Table{{"LastUsedVersionDirectoryName", Value("V6")}});
    const std::string binary = plist::toBinary(list);
    constexpr std::uint64_t kBound = 8u << 20;
    const fs::path path = home() / "PersistenceInfo.plist";
    const std::string refused =
        "The property list \"" + path.string() + "\" is larger than 8 MiB: it is not read";
    for (const std::uint64_t size :
         {std::uint64_t{binary.size()}, kBound, kBound + 1, std::uint64_t{1} << 30}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(qv::test::hostile::writeSparseBinaryPlist(path, binary, size));
        ASSERT_EQ(fs::file_size(path), size);
        platform::log::Capture log;
        if (size <= kBound) {
            EXPECT_EQ(plist::readFile(path), list);
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_FALSE(plist::readFile(path));
            EXPECT_EQ(log.lines(), std::vector<std::string>{refused});
        }
    }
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

// ---- JSON from outside ----

TEST(JsonFromOutside, NestingPastTheBoundIsRefusedAndTheRestIsReadAsJson) {
    namespace json = platform::json;
    auto lists = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t k = 0; k < depth; ++k)
            text += "{\"a\":";
        return text + "1" + std::string(depth, '}');
    };
    qv::test::ParseWatch watch("JSON nested to the bound");
    EXPECT_FALSE(json::parse(lists(json::kMaxDepth)).is_discarded());
    EXPECT_FALSE(json::parse(objects(json::kMaxDepth)).is_discarded());
    const std::string refused[] = {
        lists(json::kMaxDepth + 1),
        objects(json::kMaxDepth + 1),
        lists(100000),
        "{\"data\":" + lists(100000) + "}",
        "[1, " + objects(100000) + "]",
        "not JSON",
        "[1,",
        "",
    };
    for (const std::string& text : refused) {
        watch.reading("JSON beginning " + text.substr(0, 40));
        EXPECT_TRUE(json::parse(text).is_discarded()) << text.substr(0, 40);
    }
    EXPECT_EQ(json::parse(R"( {"data":[1,{"b":null,"c":"\u00e9"}],"n":-2.5} )"),
              nlohmann::json::parse(R"({"data":[1,{"b":null,"c":"é"}],"n":-2.5})"));
    // Brackets in strings, escaped quotes among them, do not count.
    const std::string quoted = "[\"\\\"" + std::string(1000, '[') + "\"]";
    EXPECT_EQ(json::parse(quoted), nlohmann::json::parse(quoted));
    // A wide answer is read in one pass: a list of many small objects took the reader's
    // depth callback minutes, scanning the list again at each object's end.
    std::string wide = "{\"data\":[";
    for (int k = 0; k < 200000; ++k)
        wide += k ? ",{\"id\":1}" : "{\"id\":1}";
    wide += "]}";
    watch.reading("a list of 200 000 small objects");
    const nlohmann::json read = json::parse(wide);
    ASSERT_FALSE(read.is_discarded());
    EXPECT_EQ(read["data"].size(), 200000u);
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
        // -2^63 is also what a number just below the range rounds to: refused like 2^63.
        {-9223372036854775808.0, std::nullopt},
        {-9223372036854777856.0, std::nullopt},
        {9223372036854774784.0, 9223372036854774784LL},
        {-9223372036854774784.0, -9223372036854774784LL},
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

// A limit holds for what is there when read, not only for the size seen at the open.
TEST_F(HostileInputTest, ReadAllGivesNoneForAFilePastItsLimitWhenRead) {
    const fs::path path = home() / "grows.plist";
    for (const std::uint64_t limit : {std::uint64_t{150}, std::uint64_t{100000}}) {
        SCOPED_TRACE(limit);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(100, 'a');
        auto file = platform::store::RegularFile::open(path);
        ASSERT_TRUE(file);
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(100, 'b');
        const auto bytes = file->readAll(limit);
        if (limit < 200) {
            EXPECT_FALSE(bytes);
        } else {
            EXPECT_EQ(bytes, std::string(100, 'a') + std::string(100, 'b'));
        }
    }
}

// A file larger than memory can hold answers none, even unbounded: the read neither throws nor
// asks the allocator for what it cannot give, which under the sanitizers ends the process.
TEST_F(HostileInputTest, ReadAllGivesNoneForAFileLargerThanMemory) {
    struct sysinfo machine {};
    ASSERT_EQ(::sysinfo(&machine), 0);
    const std::uint64_t memory =
        (std::uint64_t{machine.totalram} + machine.totalswap) * machine.mem_unit;
    // 64 GiB, or more on a machine that could hold that much.
    const std::uint64_t size = std::max(std::uint64_t{64} << 30, 2 * memory);
    const fs::path path = home() / "sparse.bin";
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
    auto file = platform::store::RegularFile::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), size);
    EXPECT_FALSE(file->readAll());
}
