/*
 * Tests platform::plist, which reads and writes property lists in XML and binary form. Round trips
 * of a Value holding every kind check both writers against parse. parse must reject junk, every
 * truncation of a binary list, and nesting that is too deep or cyclic. The PlistFile tests cover
 * reading files, atomic writes that leave no temporary file and keep permissions, and the cached
 * read that holds a file's contents for the life of a settings snapshot. everyKind is the shared
 * sample, nestedXml and nestedBinary build deep inputs, and slurp, spit and entriesIn inspect
 * files in the test's home folder.
 */
#include "platform/store/Plist.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/store/Settings.h"
#include "tests/support/HostileInputs.h"
#include "tests/support/ParseDeadline.h"
#include "tests/support/SharedFixtures.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace std::string_literals;
using platform::Bytes;
using platform::Date;
using platform::Value;
namespace fs = std::filesystem;
namespace plist = platform::plist;

// Keeps fractions of a second: at(1517000478.25) keeps the quarter second that the binary round
// trip must preserve.
Date at(double secondsSince1970) {
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::duration<double>(secondsSince1970)));
}

// One of every kind a property list holds, nested.
Value everyKind() {
    // Covers the edge values of each kind: zero, negative, int64 maximum, empty text, bytes, list
    // and table, text with XML special characters, and a date before 2001.
    return Value(Value::Table{
        {"true", Value(true)},
        {"false", Value(false)},
        {"zero", Value(0)},
        {"negative", Value(-5)},
        {"large", Value(std::numeric_limits<std::int64_t>::max())},
        {"real", Value(1.25)},
        {"text", Value("a <b> & \"c\" \xC3\xA9\xE2\x82\xAC")},
        {"empty text", Value("")},
        {"bytes", Value(Bytes{0x00, 0xFF, 0x10, '<'})},
        {"no bytes", Value(Bytes{})},
        {"date", Value(at(1517000478))},
        {"date before 2001", Value(at(915148800))},
        {"list", Value(Value::List{Value(1), Value("two"), Value(Value::List{})})},
        {"table", Value(Value::Table{{"inner", Value(Value::Table{{"deep", Value(3.5)}})}})},
    });
}

std::string slurp(const fs::path& path) {
    // Read in binary mode, so the bytes come back unchanged.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void spit(const fs::path& path, const std::string& contents) {
    // A temporary stream that replaces the file's whole contents and closes at the end of the
    // statement.
    std::ofstream(path, std::ios::binary) << contents;
}

std::size_t entriesIn(const fs::path& folder) {
    // Counts direct entries only, without descending into subfolders.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

TEST(Plist, XmlRoundTripKeepsEveryKind) {
    const Value value = everyKind();
    const std::string xml = plist::toXml(value);
    // rfind with position 0 tests for a prefix: the text must start with the XML declaration.
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    EXPECT_EQ(plist::parse(xml), value);
}

TEST(Plist, BinaryRoundTripKeepsEveryKindAndSubSecondDates) {
    Value value = everyKind();
    (*value.table())["fraction"] = Value(at(1517000478.25));
    (*value.table())["fraction before 2001"] = Value(at(978307190.5));
    const std::string binary = plist::toBinary(value);
    EXPECT_EQ(binary.rfind("bplist00", 0), 0u);
    EXPECT_EQ(plist::parse(binary), value);
}

TEST(Plist, NilAndObjectsAreLeftOut) {
    const Value value(Value::Table{
        {"nil", Value()},
        {"kept", Value(1)},
        {"list", Value(Value::List{Value(), Value("x")})},
    });
    const Value expected(
        Value::Table{{"kept", Value(1)}, {"list", Value(Value::List{Value("x")})}});
    // Nil is dropped from tables and from lists alike.
    EXPECT_EQ(plist::parse(plist::toXml(value)), expected);
    // A nil root has no form at all, so the writer gives an empty string.
    EXPECT_EQ(plist::toXml(Value()), "");
}

TEST(Plist, ReadsTheMailClientsOwnXml) {
    // A stored message ends in the property list the mail client wrote for it.
    QV_REQUIRE_SHARED_FIXTURES();
    const std::string stored = slurp(qv::test::sharedFixturesFolder() / "stored-messages" /
                                     "Messages" / "114894.partial.emlx");
    // The last declaration is taken, since the property list sits at the end of the stored
    // message.
    const std::size_t start = stored.rfind("<?xml");
    ASSERT_NE(start, std::string::npos);
    const auto parsed = plist::parse(std::string_view(stored).substr(start));
    ASSERT_TRUE(parsed);
    const Value::Table* table = parsed->table();
    ASSERT_TRUE(table);
    // This flags value needs more than 32 bits, so integers must be read at full width.
    EXPECT_EQ(table->at("flags"), Value(8623689857LL));
    EXPECT_EQ(table->at("remote-id"), Value("50758"));
    EXPECT_EQ(table->at("date-received"), Value(1517000478));
}

// nestedXml(2) gives two opening and two closing array tags around nothing.
std::string nestedXml(int depth) {
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
        xml += "<array>";
    for (int i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "</plist>";
}

// A chain of one-element arrays, the last one empty (or holding the first).
std::string nestedBinary(std::uint32_t depth, bool cycle = false) {
    std::vector<std::vector<std::uint32_t>> arrays;
    for (std::uint32_t i = 0; i < depth; ++i)
        arrays.push_back({cycle && i + 1 == depth ? 0 : i + 1});
    arrays.emplace_back();
    return qv::test::hostile::binaryPlistOfArrays(arrays);
}

TEST(Plist, NestingIsBounded) {
    // Each reading() call names the next input, so a slow or stuck parse can be told apart.
    qv::test::ParseWatch watch("XML nested 100 deep");
    EXPECT_TRUE(plist::parse(nestedXml(100)));
    watch.reading("binary nested 100 deep");
    EXPECT_TRUE(plist::parse(nestedBinary(100)));
    // Deep enough to overflow the stack of a recursive reader.
    watch.reading("XML nested 200 000 deep");
    // Too deep is rejected with no value, rather than read by recursion.
    EXPECT_FALSE(plist::parse(nestedXml(200000)));
    watch.reading("binary nested 200 000 deep");
    EXPECT_FALSE(plist::parse(nestedBinary(200000)));
    watch.reading("binary arrays in a cycle");
    EXPECT_FALSE(plist::parse(nestedBinary(10, /*cycle=*/true)));
}

TEST(Plist, JunkGivesNone) {
    const std::string binary = plist::toBinary(everyKind());
    const std::string xml = plist::toXml(everyKind());
    std::string badOffsets = binary;
    badOffsets.replace(badOffsets.size() - 8, 8, 8, '\xFF');  // offset table beyond the data
    std::string nulInText = plist::toBinary(Value(Value::Table{{"key", Value("abc")}}));
    // Puts a NUL byte into the binary string's text.
    nulInText[nulInText.find("abc")] = '\0';
    const std::string cases[] = {
        "",
        "garbage",
        "bplist00",
        "bplist00" + std::string(40, '\xFF'),
        "{\"json\": true}",
        "<plist><array><string>x</string></plist>",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
        xml.substr(0, xml.size() / 2),
        badOffsets,
        nulInText,
        "\x00\x01\x02\x03"s,
    };
    for (const auto& junk : cases)
        EXPECT_FALSE(plist::parse(junk)) << junk.size();
    // Every proper prefix of a valid binary list, empty included, must be rejected.
    for (std::size_t length = 0; length < binary.size(); ++length) {
        EXPECT_FALSE(plist::parse(binary.substr(0, length))) << "binary cut at " << length;
    }
}

class PlistFile : public qv::test::QvTest {};

TEST_F(PlistFile, ReadsDictionariesOnly) {
    const fs::path path = home() / "p.plist";
    // A missing file gives no value from either reader.
    EXPECT_FALSE(plist::readFile(path));
    EXPECT_FALSE(plist::readDictionary(path));
    spit(path, plist::toBinary(Value(Value::List{Value(1)})));
    EXPECT_EQ(plist::readFile(path), Value(Value::List{Value(1)}));
    // readFile accepts any root, but readDictionary only a table.
    EXPECT_FALSE(plist::readDictionary(path));
    spit(path, plist::toBinary(Value(Value::Table{{"k", Value("v")}})));
    EXPECT_EQ(plist::readDictionary(path), (Value::Table{{"k", Value("v")}}));
    EXPECT_FALSE(plist::readFile(home()));  // a folder is no property list
}

TEST_F(PlistFile, AtomicWriteCreatesTheFolderAndLeavesNoTemporaryFile) {
    const fs::path folder = home() / "made" / "for" / "it";
    const fs::path path = folder / "prefs.plist";
    // The folder chain does not exist yet; the write must create it.
    ASSERT_TRUE(plist::writeFileAtomically(path, everyKind()));
    // Only the list itself is in the folder, so no temporary file remains.
    EXPECT_EQ(entriesIn(folder), 1u);
    EXPECT_EQ(plist::readFile(path), everyKind());
    EXPECT_EQ(slurp(path).rfind("<?xml", 0), 0u);  // written as XML
    // A new file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A rewrite replaces the whole file and keeps its permissions.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    const Value second(Value::Table{{"VZQServer", Value(1)}});
    ASSERT_TRUE(plist::writeFileAtomically(path, second));
    EXPECT_EQ(plist::readFile(path), second);
    EXPECT_EQ(entriesIn(folder), 1u);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST_F(PlistFile, FailedWriteLeavesNoTemporaryFile) {
    // A folder in the file's place: the rename fails after the temporary file was written.
    const fs::path path = home() / "taken";
    fs::create_directories(path / "inside");
    // The temporary file was written, but the rename onto a folder fails, and the temporary file
    // must be gone afterwards.
    EXPECT_FALSE(plist::writeFileAtomically(path, Value(Value::Table{{"a", Value(1)}})));
    EXPECT_EQ(entriesIn(home()), 2u);  // Library and the folder itself
    EXPECT_TRUE(fs::is_directory(path / "inside"));

    // A file in the folder's place: nothing can be made.
    spit(home() / "plain", "x");
    EXPECT_FALSE(plist::writeFileAtomically(home() / "plain" / "p.plist", Value(Value::Table{})));
    // The parent path is a file, so nothing can be created, and the file is left unchanged.
    EXPECT_EQ(slurp(home() / "plain"), "x");

    // No property-list form at all.
    EXPECT_FALSE(plist::writeFileAtomically(home() / "nil.plist", Value()));
    // With nothing to write, the call fails before any file is created.
    EXPECT_FALSE(fs::exists(home() / "nil.plist"));
}

// Within a settings snapshot a file is read once, as the settings file is: a change made
// behind the snapshot waits for the next one, a write of the snapshot's own thread does not.
TEST_F(PlistFile, ASnapshotReadsAFileOnceAndSeesItsOwnWrites) {
    const fs::path path = home() / "prefs.plist";
    const auto region = [&] {
        // Within a snapshot, returns the contents read the first time; outside one, reads the file
        // again.
        auto table = plist::readDictionaryCached(path);
        const Value* value = table && table->count("r") ? &table->at("r") : nullptr;
        std::int64_t r = -1;
        return value && value->integerValue(r) ? r : -1;
    };
    const auto writeBehind = [&](int r) {
        // Another writer: straight to the file, as the settings window of another process.
        std::ofstream(path) << plist::toXml(Value(Value::Table{{"r", Value(r)}}));
    };
    writeBehind(1);
    {
        const platform::settings::Snapshot snapshot;
        EXPECT_EQ(region(), 1);
        writeBehind(2);
        // Still 1: the snapshot keeps its first read.
        EXPECT_EQ(region(), 1);
        ASSERT_TRUE(plist::writeFileAtomically(path, Value(Value::Table{{"r", Value(3)}})));
        // A write made through writeFileAtomically on the snapshot's own thread is seen at once.
        EXPECT_EQ(region(), 3);
    }
    writeBehind(4);
    {
        const platform::settings::Snapshot next;
        // A new snapshot reads the file again and sees the change made behind the old one.
        EXPECT_EQ(region(), 4);
    }
    fs::remove(path);
    // With no snapshot and no file, there is no table, so region gives -1.
    EXPECT_EQ(region(), -1);
}

}  // namespace
