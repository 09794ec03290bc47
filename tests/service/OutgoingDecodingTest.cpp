/*
 * Tests how the API manager turns an outgoing message into a posted communication record. It cuts
 * the raw source down to headers and text parts, sends that to the parsing service and fills the
 * record from the answer, falling back to the message object when there is no source or the parse
 * fails. The fixture registers three contacts and a UTC zone. Helpers build outgoing messages,
 * inspect what the emulator received on the parser and communications endpoints, and script parser
 * answers. Date reading, attachment uploads, holder unwrapping and alert texts are covered as
 * well.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "host/Messages.h"
#include "platform/runtime/Runtime.h"
#include "platform/text/Text.h"
// GCC 12 sees an uninitialised std::optional<std::string> in the fixture's inlined TearDown
// (setZone(std::nullopt)) when it is compiled here; it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "tests/service/FilingTestFixture.h"
#pragma GCC diagnostic pop
#include "tests/service/UploadTestSupport.h"
#include "tests/support/JsonMember.h"

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using nlohmann::json;
using platform::Value;
using qv::test::Fault;
using qv::test::member;
using qv::test::Reply;

namespace {

// Reads the named fixture from the mime folder as raw bytes; a missing file fails the expectation
// and yields the empty string.
std::string mimeFixture(const std::string& name) {
    std::ifstream in(fs::path(QV_MIME_FIXTURES_DIR) / "mime" / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

platform::Bytes bytesOf(const std::string& text) {
    return platform::Bytes(text.begin(), text.end());
}

// The compose attachment objects of the upload tests.
struct Compose : qv::test::UploadTest {
    using UploadTest::composeAttachment;
    // The empty body only completes the upload fixture type so its composeAttachment helper can be
    // named here; it runs no test.
    void TestBody() override {}
};

class OutgoingDecodingTest : public qv::test::FilingTest {
  protected:
    void SetUp() override {
        FilingTest::SetUp();
        // The message class is defined only when it is not registered yet, so a repeated SetUp
        // does not define it twice.
        if (!rt::NSClassFromString("MCMessage"))
            host::Messages::define();
        ann = qv::test::contacts::add(emulator, "Ann Lawyer", {"ann@firm.example"});
        jane = qv::test::contacts::add(emulator, "Jane Roe", {"jane@example.com"});
        bob = qv::test::contacts::add(emulator, "Bob Poe", {"bob@example.org"});
        // A zone without offset makes every expected day below a UTC day unless a test sets
        // another zone.
        setZone("UTC0");
    }

    static VZQApiManager& manager() { return VZQApiManager::sharedInstance(); }

    // Raw and body bytes are set only when given, so passing none leaves a message without a
    // source, which drives the fallback paths. Subject, sender and the two To addresses are always
    // the same.
    static Value::ObjectRef outgoing(const std::optional<std::string>& raw,
                                     const std::optional<std::string>& body = std::nullopt) {
        host::MessageFields fields;
        if (raw)
            fields.rawData = bytesOf(*raw);
        if (body)
            fields.bodyData = bytesOf(*body);
        fields.subject = "Own subject";
        fields.sender = "Ann Lawyer <ann@firm.example>";
        fields.to = {"bob@example.org", "jane@example.com"};
        return host::Messages::makeOutgoing(fields);
    }

    bool send(const Value::ObjectRef& message,
              std::optional<std::vector<Value::ObjectRef>> files = std::nullopt) {
        // The send runs inside the fixture's file helper with kMatter as the matter; the boolean
        // is the manager's own result.
        return file<bool>(
            [&] { return manager().sendOutgoingMessage(message, kMatter, 2, files); });
    }

    json posted() {
        // Each test sends one message, so exactly one communications POST is expected; with none,
        // the null JSON is returned so later member checks fail instead of crashing.
        auto requests = emulator.requests("POST", kCommunications);
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? json() : member(requests[0].json(), "data");
    }

    // The message bytes that the parsing service received.
    std::vector<std::string> parsedSources() const {
        std::vector<std::string> out;
        for (const auto& r : emulator.requests("POST", kParser))
            out.push_back(
                platform::text::base64Decode(member(r.json(), "content").get<std::string>()));
        return out;
    }

    void answerParsing(const json& answer) {
        // Replaces the parser's reply with this JSON answer.
        emulator.addFault("POST", kParser, Fault{Reply::json(answer)}, 1, -1);
    }

    std::int64_t ann = 0, jane = 0, bob = 0;
};

TEST_F(OutgoingDecodingTest, HeadersAndTextPartsOnly) {
    const std::string lf = mimeFixture("outgoing.eml");
    // Up to the attachment part, each kept piece followed by the separator, no closing "--".
    auto keptOf = [](const std::string& source) {
        // The expected cut keeps everything before the PDF part's delimiter and ends with a bare
        // delimiter, so the attachment and the closing "--" are gone.
        return source.substr(0, source.find("--out-b\nContent-Type: application/pdf")) + "--out-b";
    };
    const std::string kept = keptOf(lf);
    struct Case {
        const char* file;
        std::optional<std::string> expected;
    } cases[] = {
        {"outgoing.eml", kept},
        // The same separator without quotes.
        {"outgoing-unquoted.eml", keptOf(mimeFixture("outgoing-unquoted.eml"))},
        // A capital "B" in a parameter before the boundary does not hide it.
        {"outgoing-named.eml", keptOf(mimeFixture("outgoing-named.eml"))},
        // With CR LF the rest after the closing delimiter is "--\r\n": it stays, with a
        // separator after it.
        {"outgoing-crlf.eml",
         [] {
             const std::string crlf = mimeFixture("outgoing-crlf.eml");
             return crlf.substr(0, crlf.find("--out-b\r\nContent-Type: application/pdf")) +
                    "--out-b--\r\n--out-b";
         }()},
        // A part that names the header only in its text is dropped all the same.
        {"outgoing-disposition-in-text.eml",
         [] {
             const std::string words = mimeFixture("outgoing-disposition-in-text.eml");
             const std::size_t first = words.find("--w\n");
             const std::size_t second = words.find("--w\n", first + 1);
             const std::size_t closing = words.find("--w--");
             // Keeps the preamble and a bare delimiter, then skips the three bytes of the second
             // "--w" but keeps its line feed and the second part up to the closing delimiter. The
             // first part, the one whose headers mark it as an attachment, is therefore dropped.
             return words.substr(0, first) + "--w" +
                    words.substr(second + 3, closing - second - 3) + "--w";
         }()},
        // Without a boundary the source goes unchanged.
        {"plain.eml", mimeFixture("plain.eml")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager().getOnlyHeadersAndText(outgoing(mimeFixture(c.file))), c.expected)
            << c.file;
    // No raw source gives none; so does the source with this escaped byte, instead of passing it
    // on.
    EXPECT_EQ(manager().getOnlyHeadersAndText(outgoing(std::nullopt)), std::nullopt);
    EXPECT_EQ(manager().getOnlyHeadersAndText(outgoing("Subject: caf\xe9\n")), std::nullopt);
}

TEST_F(OutgoingDecodingTest, FilesTheParsingServicesAnswerOnTheCutDownSource) {
    const std::string source = mimeFixture("outgoing.eml");
    EXPECT_TRUE(send(outgoing(source, "own body")));

    // The parser must receive exactly the cut-down source, not the full message with its
    // attachment.
    EXPECT_EQ(parsedSources(),
              std::vector<std::string>{*manager().getOnlyHeadersAndText(outgoing(source))});
    const json record = posted();
    EXPECT_EQ(member(record, "type"), "EmailCommunication");
    EXPECT_EQ(member(record, "subject"), "Signed lease");
    EXPECT_EQ(
        member(record, "body").get<std::string>().rfind("Hello Jane, the lease is attached.", 0),
        0u);
    EXPECT_EQ(member(record, "date"), "2026-12-15");
    EXPECT_EQ(member(record, "received_at"), "2026-12-15T09:30:00Z");
    EXPECT_EQ(member(record, "matter"), (json{{"id", kMatter}}));
    EXPECT_EQ(member(record, "senders"), json::array({contact(ann)}));
    // Every address of the answer's "to".
    EXPECT_EQ(member(record, "receivers"), json::array({contact(jane), contact(bob)}));
    EXPECT_EQ(alerts(), std::vector<std::string>{"Message upload completed."});
}

TEST_F(OutgoingDecodingTest, WithoutASourceTheMessageObjectFillsTheRecord) {
    EXPECT_TRUE(send(outgoing(std::nullopt, "The own body.")));
    EXPECT_EQ(emulator.count("POST", kParser), 0u);
    const json record = posted();
    EXPECT_EQ(member(record, "subject"), "Own subject");
    EXPECT_EQ(member(record, "body"), "The own body.");
    // Without a source the date falls back to today's local day.
    EXPECT_EQ(member(record, "date"), qv::test::FilingTest::localDay(std::time(nullptr)));
    EXPECT_EQ(member(record, "senders"), json::array({contact(ann)}));
    // Without an answer, only the first To address becomes a receiver.
    EXPECT_EQ(member(record, "receivers"), json::array({contact(bob)}));  // the first To only
}

TEST_F(OutgoingDecodingTest, AFailedParsingFallsBackToTheMessageObject) {
    // A 500 HTML reply makes the parse fail; the single parser request below shows it is not
    // retried.
    emulator.addFault("POST", kParser, Fault{Reply(500, "<html>down</html>", "text/html")}, 1, -1);
    EXPECT_TRUE(send(outgoing(mimeFixture("outgoing.eml"))));
    EXPECT_EQ(emulator.count("POST", kParser), 1u);
    const json record = posted();
    EXPECT_EQ(member(record, "subject"), "Own subject");
    // A message built without body bytes falls back to the "[Empty]" placeholder.
    EXPECT_EQ(member(record, "body"), "[Empty]");  // neither the answer nor the message has a body
    EXPECT_EQ(member(record, "receivers"), json::array({contact(bob)}));
}

TEST_F(OutgoingDecodingTest, TheAnswersMembers) {
    // Five hours west of UTC, the moment 0 falls on the previous day.
    setZone("<-05>5");
    answerParsing({{"subject", ""},
                   {"from", "Nobody <nobody@example.net>"},
                   {"to", "jane@example.com, bob@example.org"},
                   {"cc", "ann@firm.example"},
                   {"body", ""},
                   {"date", "/Date(0+1200)/"}});
    EXPECT_TRUE(send(outgoing(mimeFixture("outgoing.eml"), "Body from the message.")));
    const json record = posted();
    EXPECT_EQ(member(record, "subject"), "Own subject");          // an empty subject is replaced
    EXPECT_EQ(member(record, "body"), "Body from the message.");  // so is an empty body
    EXPECT_EQ(member(record, "date"), "1969-12-31");              // the moment 0, five hours west
    // A sender that matches no contact leaves out the senders member entirely.
    EXPECT_FALSE(record.contains("senders"));                     // not a contact of the service
    EXPECT_EQ(member(record, "receivers"), json::array({contact(jane), contact(bob)}));  // no cc
}

TEST_F(OutgoingDecodingTest, APostingThatFailsIsReportedAndNotRetried) {
    // A 422 API error on every posting attempt; the alert carries the error's message text.
    emulator.addFault("POST", kCommunications,
                      Fault{Reply::apiError(422, "ArgumentError", "Matter is closed")}, 1, -1);
    EXPECT_FALSE(send(outgoing(mimeFixture("outgoing.eml"))));
    EXPECT_EQ(emulator.count("POST", kCommunications), 1u);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Error occured: Matter is closed"});
}

TEST_F(OutgoingDecodingTest, AttachmentsAreUploadedFirst) {
    // The compose attachment must be stored as a document with its bytes unchanged, next to one
    // communication record.
    EXPECT_TRUE(send(
        outgoing(mimeFixture("outgoing.eml")),
        std::vector<Value::ObjectRef>{Compose::composeAttachment("lease.pdf", "%PDF-1.4 signed")}));
    auto documents = qv::test::documents::all(emulator);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].bytes, "%PDF-1.4 signed");
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(OutgoingDecodingTest, DateReading) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> day;
    } cases[] = {
        {"/Date(0+1200)/", "1970-01-01"},
        {"/Date(0+0000)/", "1970-01-01"},  // the zone does not move the date
        {std::nullopt, "1970-01-01"},      // no "date" member: the moment 0
        {"/Date(1765791000000+0000)/", "2025-12-15"},
        {"/Date(-86400000.5+0100)/", "1969-12-30"},
        {"x /Date(86400000+0000)/ /Date(0+0000)/", "1970-01-02"},  // the first one
        // Shapes the answer does not settle: none here, today for the record.
        {"/Date(1765791000000-0500)/", std::nullopt},
        {"/Date(1765791000000)/", std::nullopt},
        {"/Date(abc+0000)/", std::nullopt},
        {"/Date(+0000)/", std::nullopt},
        {"2026-12-15", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VZQApiManager::dayOfParsedDate(c.text), c.day) << c.text.value_or("(none)");
}

TEST_F(OutgoingDecodingTest, AnUnreadableDateIsToday) {
    // The answer's date has no zone part, so the posted day is today's local day.
    answerParsing({{"subject", "S"}, {"body", "B"}, {"date", "/Date(1765791000000)/"}});
    EXPECT_TRUE(send(outgoing(mimeFixture("outgoing.eml"))));
    EXPECT_EQ(member(posted(), "date"), qv::test::FilingTest::localDay(std::time(nullptr)));
}

TEST_F(OutgoingDecodingTest, DecodeWithNothingToSendAnswersAtOnce) {
    int calls = 0;
    // Without a source there is nothing to send, so the callback runs synchronously, exactly once,
    // with neither a parse nor an error.
    manager().decodeOutgoingMessage(
        outgoing(std::nullopt),
        [&](std::optional<json> parsed, std::optional<platform::Error> error) {
            ++calls;
            EXPECT_FALSE(parsed);
            EXPECT_FALSE(error);
        });
    EXPECT_EQ(calls, 1);
}

TEST_F(OutgoingDecodingTest, AttachmentObjectsFromHolders) {
    // Wraps contents in a plain object under the "_contents" key, the way holders are read here.
    auto holder = [](const Value& contents) {
        auto object = rt::createInstance(rt::NSClassFromString("NSObject"));
        object->store("_contents", contents);
        return Value(object);
    };
    // The holder with an empty value yields no object, and the other two keep their order.
    Value::List made = manager().parseAttachmentsFromOutgoingMessage(
        {holder(rt::makeData(bytesOf("one"))), holder(Value()),
         holder(rt::makeData(bytesOf("two")))});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(rt::dataBytes(rt::msgSend(made[0].object(), "data")), bytesOf("one"));
    EXPECT_EQ(rt::dataBytes(rt::msgSend(made[1].object(), "data")), bytesOf("two"));
}

TEST_F(OutgoingDecodingTest, DispatchMessage) {
    manager().dispatchMessage("Upload", true, "timeout");
    manager().dispatchMessage("Upload", false, "timeout");
    // With the flag true the title and the detail are joined by a colon; with it false only the
    // title is shown.
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Upload:timeout", "Upload"}));
}

}  // namespace
