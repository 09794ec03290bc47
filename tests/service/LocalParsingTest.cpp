/*
 * Tests the local message-parsing variants of the shared VZQApiManager, which turn a host message
 * object into a table with a "text" and an "attachments" entry, along with the helpers
 * rawEmailForObject, dictionarizeArray and EmailAddress. Each test builds a message through
 * host::Messages from MIME fixture bytes or prepared parsed fields, passes it to one variant, and
 * compares the table. made() unpacks attachment objects into comparable byte, filename and
 * MIME-type triples. SetUp defines the message classes only when the runtime lacks them and loads
 * the PDF expected as attachment content.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "host/Messages.h"
#include "platform/runtime/Runtime.h"
#include "service/EmailAddress.h"
#include "tests/service/ServiceTestFixture.h"

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using platform::Value;

namespace {

// Reads in binary so line endings and non-text bytes reach the parser unchanged; if the file
// cannot be opened, the stream yields nothing and the result is an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

platform::Bytes bytesOf(const std::string& text) {
    return platform::Bytes(text.begin(), text.end());
}

// Resolves a file under the mime folder of the fixture directory named by the QV_MIME_FIXTURES_DIR
// macro.
std::string mimeFixture(const std::string& name) {
    return readFile(fs::path(QV_MIME_FIXTURES_DIR) / "mime" / name);
}

// What an attachment object of the mail client model holds.
struct Made {
    // Content is held as a string so mismatches print readably; filename and type stay Values so a
    // null marker and an empty string compare as different.
    std::string bytes;
    Value filename;
    Value mimeType;
    // Member-wise equality lets whole vectors of Made be compared in one EXPECT_EQ.
    bool operator==(const Made&) const = default;
};

// Sends data, filename and mimeType to each attachment object. A non-list records a failure and
// gives an empty vector, a non-object element records a failure and is skipped, and an object
// whose data yields no bytes contributes an empty string.
std::vector<Made> made(const Value& attachments) {
    std::vector<Made> out;
    const Value::List* list = attachments.list();
    EXPECT_TRUE(list) << "the attachments are not a list";
    if (!list)
        return out;
    for (const Value& a : *list) {
        auto object = a.object();
        // An object of another class records a failure but is still unpacked; only a non-object is
        // skipped.
        EXPECT_TRUE(object && object->className() == "MCAttachment");
        if (!object)
            continue;
        auto bytes = rt::dataBytes(rt::msgSend(object, "data"));
        out.push_back({bytes ? std::string(bytes->begin(), bytes->end()) : std::string(),
                       rt::msgSend(object, "filename"), rt::msgSend(object, "mimeType")});
    }
    return out;
}

class LocalParsingTest : public qv::test::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Defines the message classes only when MCMessage is not yet registered, so SetUp running
        // before every test does not define them twice.
        if (!rt::NSClassFromString("MCMessage"))
            host::Messages::define();
        pdf = readFile(fs::path(QV_MIME_FIXTURES_DIR) / "mime" / "lease.pdf");
    }
    static VZQApiManager& manager() { return VZQApiManager::sharedInstance(); }
    std::string pdf;
};

// The fixture goes into both rawData and bodyData, so variant 0 reads the raw bytes and variant 4
// the body bytes of one outgoing message.
TEST_F(LocalParsingTest, OutgoingRawDataThroughTheSeparator) {
    host::MessageFields fields;
    fields.rawData = bytesOf(mimeFixture("nested.eml"));
    fields.bodyData = fields.rawData;
    auto outgoing = host::Messages::makeOutgoing(fields);
    Value::Table parsed = manager().parseMessage0(outgoing);
    // Exactly two keys: the table carries "text" and "attachments" and nothing else.
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed["text"], Value("Hello Jane, the signed lease is attached."));
    // The leading space in the expected MIME type is part of the asserted value, so a change that
    // trims it fails here.
    EXPECT_EQ(made(parsed["attachments"]),
              (std::vector<Made>{{pdf, Value("lease.pdf"), Value(" application/pdf")}}));

    // The same bytes as bodyData give the same through variant 4.
    Value::Table four = manager().parseMessage4(outgoing);
    EXPECT_EQ(four["text"], parsed["text"]);
    EXPECT_EQ(made(four["attachments"]), made(parsed["attachments"]));
}

// The same nested fixture in a received message gives null markers for both entries, not an empty
// attachment list.
TEST_F(LocalParsingTest, VariantZeroTakesOutgoingMessagesOnly) {
    host::MessageFields fields;
    fields.rawData = bytesOf(mimeFixture("nested.eml"));
    Value::Table parsed = manager().parseMessage0(host::Messages::makeReceived(fields));
    EXPECT_EQ(parsed, (Value::Table{{"text", Value()}, {"attachments", Value()}}));
}

// With no MIME parts, the expected text is the whole message, headers included, with the line
// breaks turned into single spaces and the ampersand left as is.
TEST_F(LocalParsingTest, APlainMessageIsTextWholeWithNoAttachments) {
    host::MessageFields fields;
    fields.bodyData = bytesOf(mimeFixture("plain.eml"));
    Value::Table parsed = manager().parseMessage4(host::Messages::makeReceived(fields));
    EXPECT_EQ(parsed["text"],
              Value("From: ann@firm.example To: jane@example.com Subject: Plain Content-Type: "
                    "text/plain; charset=utf-8 Just a plain message & nothing else."));
    // An empty list rather than the null marker: variant 4 read the message but found no
    // attachments.
    EXPECT_EQ(parsed["attachments"], Value(Value::List{}));
}

// The lone 0xE9 byte followed by ASCII is not valid UTF-8, so the text is the null marker while
// attachments still come back as an empty list.
TEST_F(LocalParsingTest, BytesThatAreNotUtf8GiveNoText) {
    host::MessageFields fields;
    fields.bodyData = bytesOf("Subject: caf\xe9\n\nbody");
    Value::Table parsed = manager().parseMessage4(host::Messages::makeReceived(fields));
    EXPECT_EQ(parsed["text"], Value());
    EXPECT_EQ(parsed["attachments"], Value(Value::List{}));
}

// The file sits in a subfolder named 2, so the expectation shows variant 1 finding files below the
// top of the attachment folder.
TEST_F(LocalParsingTest, VariantOneReadsTheAttachmentFolder) {
    const fs::path folder = home() / "attachments-1";
    fs::create_directories(folder / "2");
    { std::ofstream(folder / "2" / "lease.pdf", std::ios::binary) << "FILE BYTES"; }

    host::MessageFields fields;
    fields.rawData = bytesOf(mimeFixture("nested.eml"));  // the data source's body bytes
    fields.attachmentsDirectory = folder.string();
    Value::Table parsed = manager().parseMessage1(host::Messages::makeReceived(fields));
    EXPECT_EQ(parsed["text"], Value("Hello Jane, the signed lease is attached."));
    // The part named after a file of the folder, then every file of the folder again.
    EXPECT_EQ(
        made(parsed["attachments"]),
        (std::vector<Made>{{"FILE BYTES", Value("lease.pdf"), Value(" application/pdf")},
                           {"FILE BYTES", Value("lease.pdf"), Value("application/octet-stream")}}));
}

// The plain fixture has no parts, so both entries come from the folder listing alone, in the order
// a.txt then b.txt, each typed application/octet-stream.
TEST_F(LocalParsingTest, VariantOneWithoutPartsGivesEveryFileOfTheFolder) {
    const fs::path folder = home() / "attachments-2";
    fs::create_directories(folder);
    { std::ofstream(folder / "a.txt") << "A"; }
    { std::ofstream(folder / "b.txt") << "B"; }
    host::MessageFields fields;
    fields.rawData = bytesOf(mimeFixture("plain.eml"));
    fields.attachmentsDirectory = folder.string();
    Value::Table parsed = manager().parseMessage1(host::Messages::makeReceived(fields));
    EXPECT_EQ(made(parsed["attachments"]),
              (std::vector<Made>{{"A", Value("a.txt"), Value("application/octet-stream")},
                                 {"B", Value("b.txt"), Value("application/octet-stream")}}));
}

// The folder is never created: the lease part finds no file of its name and the folder adds none,
// giving an empty list and no failure.
TEST_F(LocalParsingTest, VariantOneSkipsAPartWithoutAFileOfItsName) {
    host::MessageFields fields;
    fields.rawData = bytesOf(mimeFixture("nested.eml"));
    fields.attachmentsDirectory = (home() / "missing").string();
    Value::Table parsed = manager().parseMessage1(host::Messages::makeReceived(fields));
    EXPECT_EQ(parsed["attachments"], Value(Value::List{}));
}

// Variants 2 and 3 read the prepared parsed message and message body, not raw bytes; both are
// checked against the same table.
TEST_F(LocalParsingTest, VariantsTwoAndThreeTakeTheMailClientsOwnReading) {
    auto attachment = rt::createInstance(rt::NSClassFromString("MCAttachment"));
    host::ParsedFields parsedFields;
    parsedFields.html = "<p>Dear Jane,</p><p>see <b>below</b> &amp; sign.</p>";
    // The expected text equals this plain text, not the HTML above, so neither variant converts
    // HTML here.
    parsedFields.plainText = "Dear Jane,\nsee below & sign.";
    parsedFields.attachmentsByURL = {{"file:///a", Value(attachment)}};
    auto parsedMessage = host::Messages::makeParsedMessage(parsedFields);

    host::MessageFields fields;
    fields.parsedMessage = Value(parsedMessage);
    fields.messageBody =
        Value(host::Messages::makeMessageBody(Value(parsedMessage), {Value(attachment)}));
    auto message = host::Messages::makeReceived(fields);

    EXPECT_EQ(manager().parseMessage2(message),
              (Value::Table{{"text", Value("Dear Jane,\nsee below & sign.")},
                            {"attachments", Value(Value::List{Value(attachment)})}}));
    EXPECT_EQ(manager().parseMessage3(message),
              (Value::Table{{"text", Value("Dear Jane,\nsee below & sign.")},
                            {"attachments", Value(Value::List{Value(attachment)})}}));

    // Without the mail client's reading both entries are the null marker.
    auto bare = host::Messages::makeReceived({});
    // A received message built from no fields gives the null marker for both entries in both
    // variants.
    const Value::Table empty{{"text", Value()}, {"attachments", Value()}};
    EXPECT_EQ(manager().parseMessage2(bare), empty);
    EXPECT_EQ(manager().parseMessage3(bare), empty);
}

// Expected addresses: the part inside the first angle-bracket pair, the whole string when there is
// no closing bracket, the address property of an addressee object, and nullopt for a number or a
// plain object.
TEST_F(LocalParsingTest, RawEmailForObject) {
    // Defines MFMessageAddressee only when absent; its address method returns the stored _address
    // value, and "@16@0:8" is the runtime type encoding for an object-returning method that takes
    // only self and the selector.
    rt::ClassRef cls = rt::NSClassFromString("MFMessageAddressee");
    if (!cls) {
        cls = rt::defineClass("MFMessageAddressee", rt::NSClassFromString("NSObject"));
        rt::class_addMethod(cls, "address",
                            rt::makeImplementation(
                                [](const rt::ObjectRef& self, const std::string&,
                                   const Value::List&) { return self->storedValue("_address"); }),
                            "@16@0:8");
    }
    auto addressee = rt::createInstance(cls);
    addressee->store("_address", "jane@example.com");

    struct Case {
        Value object;
        std::optional<std::string> address;
    } cases[] = {
        {Value("Jane Roe <jane@example.com>"), "jane@example.com"},
        {Value("jane@example.com"), "jane@example.com"},
        {Value("Jane <no closing"), "Jane <no closing"},
        {Value("a <b> <c>"), "b"},
        {Value(42), std::nullopt},
        {Value(addressee), "jane@example.com"},
        {Value(rt::createInstance(rt::NSClassFromString("NSObject"))), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VZQApiManager::rawEmailForObject(c.object), c.address);
}

// Each element is wrapped in a one-key table under the given key, keeping order and element type;
// an empty list and a null pointer both give an empty result.
TEST_F(LocalParsingTest, DictionarizeArray) {
    const Value::List three{Value(1), Value("two"), Value(3.5)};
    EXPECT_EQ(VZQApiManager::dictionarizeArray(&three, "id"),
              (Value::List{Value(Value::Table{{"id", Value(1)}}),
                           Value(Value::Table{{"id", Value("two")}}),
                           Value(Value::Table{{"id", Value(3.5)}})}));
    const Value::List none;
    EXPECT_TRUE(VZQApiManager::dictionarizeArray(&none, "id").empty());
    EXPECT_TRUE(VZQApiManager::dictionarizeArray(nullptr, "id").empty());
}

// A negative id is stored and returned unchanged.
TEST(EmailAddressTest, HoldsItsThreeFields) {
    EmailAddress address;
    address.setId(-7);
    address.setName("Jane Roe");
    address.setEmail("jane@example.com");
    EXPECT_EQ(address.Id(), -7);
    EXPECT_EQ(address.Name(), "Jane Roe");
    EXPECT_EQ(address.Email(), "jane@example.com");
}

}  // namespace
