/*
 * Tests the keyed-archive date codec against fixed archives and against its own output. Hex
 * archives are turned into bytes, parsed into property-list Values and compared with tables built
 * here, so both the bytes and the structure are checked. unarchiveDate returns two levels of
 * optional: the outer one is empty for data that is not such an archive, and the inner one is
 * empty for an archive that holds no object. Rejection is tested by editing one part of a good
 * parsed archive at a time and writing it back to binary.
 */
#include "platform/store/KeyedArchive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/store/Plist.h"

namespace {

using platform::Bytes;
using platform::Date;
using platform::Value;
namespace keyedarchive = platform::keyedarchive;
namespace plist = platform::plist;

Date at(double secondsSince1970) {
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::duration<double>(secondsSince1970)));
}

// Reads two hex digits per byte; a trailing odd digit is dropped, and a non-hex pair makes
// std::stoi throw.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Gives an empty Value when parsing fails, so a bad archive makes the comparison fail rather than
// dereference nothing.
Value parsed(const Bytes& bytes) {
    auto value =
        plist::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return value ? *value : Value();
}

Bytes binaryOf(const Value& value) {
    const std::string binary = plist::toBinary(value);
    return Bytes(binary.begin(), binary.end());
}

// References are written as one-entry tables keyed CF$UID, which is the form the parsed archives
// are compared against.
Value uid(int n) {
    return Value(Value::Table{{"CF$UID", Value(n)}});
}

// Archives as the platform writes them, made by an independent property-list writer:
// 2018-01-26 20:21:18.5 UTC, and no object.
const char* const kDateArchive =
    "62706c6973743030d4010203040506070a582476657273696f6e592461726368"
    "697665725424746f7058246f626a6563747312000186a05f100f4e534b657965"
    "644172636869766572d1080954726f6f748001a30b0c1155246e756c6cd20d0e"
    "0f10574e532e74696d655624636c6173732341c00de74f4000008002d2121314"
    "155a24636c6173736e616d655824636c6173736573564e5344617465a2141658"
    "4e534f626a65637408111a24293237494c5153575d626a717a7c818c959c9f00"
    "000000000001010000000000000017000000000000000000000000000000a8";
const char* const kNoObjectArchive =
    "62706c6973743030d4010203040506070a582476657273696f6e592461726368"
    "697665725424746f7058246f626a6563747312000186a05f100f4e534b657965"
    "644172636869766572d1080954726f6f748000a10b55246e756c6c08111a2429"
    "3237494c5153550000000000000101000000000000000c000000000000000000"
    "0000000000005b";

// The outer optional present with an empty inner one is how an archive without an object differs
// from a rejected archive.
TEST(KeyedArchive, ReadsArchivesOfOtherWriters) {
    EXPECT_EQ(keyedarchive::unarchiveDate(fromHex(kDateArchive)),
              std::optional<Date>(at(1517000478.5)));
    const auto none = keyedarchive::unarchiveDate(fromHex(kNoObjectArchive));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

// NS.time is the Unix time less 978307200 seconds: 1517000478.5 is stored as 538693278.5.
TEST(KeyedArchive, DateArchiveHasThePlatformsShape) {
    const Bytes archive = keyedarchive::archiveDate(at(1517000478.5));
    ASSERT_GE(archive.size(), 8u);
    EXPECT_EQ(std::string(archive.begin(), archive.begin() + 8), "bplist00");
    const Value expected(Value::Table{
        {"$archiver", Value("NSKeyedArchiver")},
        {"$version", Value(100000)},
        {"$top", Value(Value::Table{{"root", uid(1)}})},
        {"$objects", Value(Value::List{
                         Value("$null"),
                         Value(Value::Table{{"NS.time", Value(538693278.5)}, {"$class", uid(2)}}),
                         Value(Value::Table{
                             {"$classname", Value("NSDate")},
                             {"$classes", Value(Value::List{Value("NSDate"), Value("NSObject")})}}),
                     })},
    });
    EXPECT_EQ(parsed(archive), expected);
    // Comparing parsed Values rather than bytes lets the two writers differ in byte layout but not
    // in content.
    EXPECT_EQ(parsed(archive), parsed(fromHex(kDateArchive)));
}

TEST(KeyedArchive, NoObjectArchive) {
    const Bytes archive = keyedarchive::archiveDate(std::nullopt);
    EXPECT_EQ(parsed(archive), parsed(fromHex(kNoObjectArchive)));
    const auto back = keyedarchive::unarchiveDate(archive);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->has_value());
}

// 978307200.0 stores NS.time 0, and 631152000.0 stores a negative NS.time.
TEST(KeyedArchive, DatesRoundTrip) {
    for (double seconds : {978307200.0, 1517000478.25, 1700000000.0, 631152000.0}) {
        EXPECT_EQ(keyedarchive::unarchiveDate(keyedarchive::archiveDate(at(seconds))),
                  std::optional<Date>(at(seconds)))
            << seconds;
    }
    // The current time keeps microseconds through the archive's double.
    const Date now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    const auto back = keyedarchive::unarchiveDate(keyedarchive::archiveDate(now));
    ASSERT_TRUE(back && *back);
    EXPECT_LT(std::chrono::abs(**back - now), std::chrono::microseconds(1));
}

// In the parsed archive, object 1 is the date and object 2 is its class record, and the edits
// below target those indices.
TEST(KeyedArchive, ForeignDataIsNoArchive) {
    const Value good = parsed(fromHex(kDateArchive));
    ASSERT_TRUE(good.table());
    using Edit = std::function<void(Value::Table&)>;
    auto object = [](Value::Table& t, std::size_t i) -> Value::Table& {
        return *t.at("$objects").as<Value::List>()->at(i).table();
    };
    const std::pair<const char*, Edit> edits[] = {
        {"other archiver", [](Value::Table& t) { t["$archiver"] = Value("NSArchiver"); }},
        {"other version", [](Value::Table& t) { t["$version"] = Value(100001); }},
        {"no version", [](Value::Table& t) { t.erase("$version"); }},
        {"no top", [](Value::Table& t) { t.erase("$top"); }},
        {"root is a number",
         [](Value::Table& t) {
             t["$top"] = Value(Value::Table{{"root", Value(1)}});
         }},
        {"root out of range",
         [](Value::Table& t) {
             t["$top"] = Value(Value::Table{{"root", uid(9)}});
         }},
        {"objects not a list", [](Value::Table& t) { t["$objects"] = Value("x"); }},
        {"no $null first", [](Value::Table& t) { t["$objects"] = Value(Value::List{Value("x")}); }},
        {"not a date", [&](Value::Table& t) { object(t, 2)["$classname"] = Value("NSString"); }},
        {"class out of range", [&](Value::Table& t) { object(t, 1)["$class"] = uid(7); }},
        {"class is $null", [&](Value::Table& t) { object(t, 1)["$class"] = uid(0); }},
        {"time as text", [&](Value::Table& t) { object(t, 1)["NS.time"] = Value("538693278"); }},
        {"no time", [&](Value::Table& t) { object(t, 1).erase("NS.time"); }},
        {"time far out", [&](Value::Table& t) { object(t, 1)["NS.time"] = Value(1e300); }},
    };
    for (const auto& [what, edit] : edits) {
        // Each edit works on a fresh copy, so every case differs from the good archive in exactly
        // one way.
        Value foreign = good;
        edit(*foreign.table());
        // 1e300 seconds cannot be represented in Date's duration, so it has to be rejected rather
        // than converted.
        EXPECT_EQ(keyedarchive::unarchiveDate(binaryOf(foreign)), std::nullopt) << what;
    }
    const std::string xml = plist::toXml(Value(Value::Table{{"$archiver", Value("x")}}));
    const Bytes whole = fromHex(kDateArchive);
    // The junk cases are: nothing, non-plist text, an XML plist with only an archiver key, a
    // binary plist whose top is a list, and a good archive cut short at 100 bytes.
    const Bytes junk[] = {
        {},
        {'j', 'u', 'n', 'k'},
        Bytes(xml.begin(), xml.end()),
        binaryOf(Value(Value::List{Value("$null")})),
        Bytes(whole.begin(), whole.begin() + 100),
    };
    for (const auto& bytes : junk) {
        EXPECT_EQ(keyedarchive::unarchiveDate(bytes), std::nullopt) << bytes.size();
    }
}

}  // namespace
