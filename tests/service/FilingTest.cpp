/*
 * Tests filing received mail messages into a matter against an emulated service. Each message's
 * stored file goes to a parsing endpoint. Its attachments are uploaded into a folder, its
 * correspondents are searched as contacts, and one JSON communication is posted. The fixture
 * builds a mail folder under the base fixture's home, registers contacts, and calls the base
 * sendMessages operation directly; the tests check records, request order, alerts and log lines. A
 * parameterised suite checks the look-up that decides whether an earlier posting already exists,
 * paging a day's list and comparing subject, instant and body. Recorded requests, faults and
 * alerts are shared emulator state, so looping tests clear them per case.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "service/CommunicationPosting.h"
#include "tests/service/FilingTestFixture.h"
#include "tests/service/RecordIdentifiers.h"
#include "tests/support/JsonMember.h"
#include "tests/support/MailFolderBuilder.h"
#include "tests/support/ReceivedMessage.h"
#include "tests/support/emulator/DocumentsModule.h"
#include "tests/support/emulator/FoldersModule.h"

using nlohmann::json;
using platform::Value;
using qv::test::Fault;
using qv::test::member;
using qv::test::Reply;

namespace {

constexpr double kMay1At0930Utc = 1777627800;  // 2026-05-01T09:30:00Z

// Header values for mimeMessage; an empty cc means the message carries no Cc header at all.
struct Correspondents {
    std::string from = "Ann Client <ann@client.example>";
    std::string to = "Jane Roe <jane@example.com>";
    std::string cc;
};

// Builds plain-text MIME with a fixed Date and Message-ID, so every message built here parses to
// the same sending instant; the body follows the blank line that ends the headers.
std::string mimeMessage(const std::string& subject, const std::string& body,
                        const Correspondents& who = {}) {
    std::string text = "From: " + who.from + "\nTo: " + who.to + "\n";
    // Only a non-empty cc writes the header, so the default message has exactly one sender and one
    // receiver to search.
    if (!who.cc.empty())
        text += "Cc: " + who.cc + "\n";
    text += "Subject: " + subject +
            "\nDate: Fri, 01 May 2026 09:30:00 +0000\nMessage-ID: <m@client.example>\n"
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: 8bit\n\n" +
            body;
    return text;
}

// Fixture for received-message filing: the mail folder builder, the inbox and three registered
// contacts are made fresh for each test.
class ReceivedFilingTest : public qv::test::FilingTest {
  protected:
    // UTC0 makes the local day equal the UTC day unless a test sets another zone; the three
    // contacts make the correspondent searches resolve, while any other address finds nothing.
    void SetUp() override {
        FilingTest::SetUp();
        setZone("UTC0");
        // The home exists only from the base set-up on.
        folderBuilder.emplace(home());
        // The user part's "@" is percent-encoded so it is not read as the host separator of the
        // mailbox URL.
        inbox = folder().mailbox("imap://jane%40example.com@imap.example.com/INBOX");
        ann = qv::test::contacts::add(emulator, "Ann Client", {"ann@client.example"});
        jane = qv::test::contacts::add(emulator, "Jane Roe", {"jane@example.com"});
        bob = qv::test::contacts::add(emulator, "Bob Poe", {"bob@example.org"});
    }

    // A received message whose stored file holds `mime`.
    Value::ObjectRef stored(std::int64_t id, const std::string& mime,
                            qv::test::ReceivedMessageFields fields = {}) {
        // Writes the full message file under `id` first, so the record that unstored builds for
        // the same id finds it.
        folder().fullMessage(inbox, id, mime);
        return unstored(id, std::move(fields));
    }

    // A received message of the viewer with no stored file.
    Value::ObjectRef unstored(std::int64_t id, qv::test::ReceivedMessageFields fields = {}) {
        // libraryID and mailboxURL tie the record to the file under the same id in the inbox; the
        // receipt instant is defaulted only when absent, which is why the dating test builds its
        // messages itself.
        fields.libraryID = id;
        fields.mailboxURL = inbox.url;
        if (!fields.dateReceived)
            fields.dateReceived = kMay1At0930Utc;
        return qv::test::makeReceivedMessage(fields);
    }

    // Returns whether the whole batch succeeded; every message is still attempted when one fails.
    // Matters default to the fixture's single matter.
    bool fileBatch(const std::vector<Value::ObjectRef>& messages,
                   const std::vector<std::int64_t>& matters = {kMatter}) {
        // The base operation: the retrying override would file a failed batch again.
        return file<bool>(
            [&] { return client().VZQApiManager::sendMessages(messages, matters, 1); });
    }

    // The parsing service answers `answer` for the next message.
    void parserAnswers(const json& answer) {
        // Clearing also drops any faults an earlier loop iteration left on other paths.
        emulator.clearFaults();  // counts the parser's requests from here
        emulator.addFault("POST", kParser, Fault{Reply::json(answer)});
    }

    // The index of the first recorded request for `path`, -1 when none.
    long firstIndexOf(const std::string& method, const std::string& path) {
        // Requests are kept in the order they arrived, so comparing two indices tells which kind
        // of request came first.
        auto all = emulator.requests();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].method == method && all[i].path == path)
                return static_cast<long>(i);
        }
        return -1;
    }

    // Lists the search terms in request order; every contact request is expected to carry a query
    // parameter, since it is dereferenced unchecked.
    std::vector<std::string> contactQueries() const {
        std::vector<std::string> out;
        for (const auto& r : emulator.requests("GET", kContacts))
            out.push_back(*r.param("query"));
        return out;
    }

    // The service assigns the id, so it is dropped before a whole record is compared with an
    // expected literal.
    static json withoutID(json record) {
        record.erase("id");
        return record;
    }

    qv::test::MailFolderBuilder& folder() { return *folderBuilder; }

    // Optional because the builder needs the home, which exists only after the base set-up;
    // folder() dereferences it unchecked.
    std::optional<qv::test::MailFolderBuilder> folderBuilder;
    qv::test::MailFolderBuilder::Mailbox inbox;
    // Contact ids returned by the emulator, zero until SetUp registers them.
    std::int64_t ann = 0, jane = 0, bob = 0;
};

// One message with two receivers in "To" and a repeat plus a stranger in "Cc" must become exactly
// one record with everything mapped.
TEST_F(ReceivedFilingTest, ParsedMessageBecomesOneCommunication) {
    Correspondents who;
    who.to = "Jane Roe <jane@example.com>, Bob Poe <bob@example.org>";
    who.cc = "jane@example.com, Nobody <nobody@example.net>";
    // Non-ASCII bytes in the subject and quotes and newlines in the body must come back unchanged
    // in the posted record.
    auto message = stored(123456, mimeMessage("Lease renewal \xE2\x80\x93 2026",
                                              "Dear Jane,\nthe \"lease\" is attached.\n", who));

    EXPECT_TRUE(fileBatch({message}));

    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(withoutID(records()[0]),
              (json{{"type", "EmailCommunication"},
                    {"subject", "Lease renewal \xE2\x80\x93 2026"},
                    {"body", "Dear Jane,\nthe \"lease\" is attached.\n"},
                    {"date", "2026-05-01"},
                    {"received_at", "2026-05-01T09:30:00Z"},
                    {"matter", {{"id", kMatter}}},
                    {"senders", {contact(ann)}},
                    // "to" first, then "cc"; the same contact twice; a stranger left out.
                    {"receivers", {contact(jane), contact(bob), contact(jane)}}}));
    // One search per address in header order: sender first, the repeated address searched again,
    // and the stranger searched even though it is left out of the receivers.
    EXPECT_EQ(contactQueries(),
              (std::vector<std::string>{"ann@client.example", "jane@example.com", "bob@example.org",
                                        "jane@example.com", "nobody@example.net"}));

    auto posted = emulator.requests("POST", kCommunications);
    ASSERT_EQ(posted.size(), 1u);
    // The posting carries the fixture's bearer token and asks for JSON back.
    EXPECT_EQ(posted[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(posted[0].header("Accept"), "application/json, text/javascript");
    EXPECT_EQ(posted[0].header("Content-Type"), "application/json");
    // Compact: the body is exactly what a compact writer makes of it.
    EXPECT_EQ(posted[0].body, posted[0].json().dump());
    // Parsing first, the contact searches next, the posting last.
    EXPECT_LT(firstIndexOf("POST", kParser), firstIndexOf("GET", kContacts));
    EXPECT_LT(firstIndexOf("GET", kContacts), firstIndexOf("POST", kCommunications));
    // A successful batch shows only the completion alert.
    EXPECT_EQ(alerts(), std::vector<std::string>{"Message upload completed."});
}

// The missing file fails only its own message: the other two are parsed and filed, yet the batch
// reports failure.
TEST_F(ReceivedFilingTest, MessageWithoutStoredFileFailsAloneInItsBatch) {
    auto first = stored(1001, mimeMessage("First", "one\n"));
    auto missing = unstored(1002);
    auto third = stored(1003, mimeMessage("Third", "three\n"));

    EXPECT_FALSE(fileBatch({first, missing, third}));

    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(member(records()[0], "subject"), "First");
    EXPECT_EQ(member(records()[1], "subject"), "Third");
    // Two parser requests show the message without a file is never sent for parsing.
    EXPECT_EQ(emulator.count("POST", kParser), 2u);
    // A failed batch shows the error alert in place of the completion alert.
    EXPECT_EQ(alerts(),
              std::vector<std::string>{"Error occured: Can't find emlx file on your Mac"});
}

// Links that lead out of the mail folder are not followed: an outside attachments folder is
// skipped, and an outside Messages folder makes its message missing.
TEST_F(ReceivedFilingTest, FilesBehindAFolderLinkOutOfTheMailFolderAreNeitherParsedNorUploaded) {
    using qv::test::MailFolderBuilder;
    // An attachments folder that leads out: the message is filed, the outside file is not sent.
    folder().partialMessage(inbox, 114901, mimeMessage("With files", "see files\n"),
                            {{"2", "lease.pdf", "%PDF-1.4 outside"}});
    // The attachments folder is moved under the home but outside the mail folder, with a link left
    // in its place.
    MailFolderBuilder::moveAndLink(folder().attachmentsFolder(inbox, 114901),
                                   home() / "outside" / "114901");
    // A Messages folder that leads out: the message counts as missing.
    folder().fullMessage(inbox, 1201, mimeMessage("Outside", "not to be read\n"));
    MailFolderBuilder::moveAndLink(folder().messagesFolder(inbox, 1201),
                                   home() / "outside" / "Messages");

    // Both records are built without a stored file, so the files must be found through the mail
    // folder.
    EXPECT_FALSE(fileBatch({unstored(114901), unstored(1201)}));

    // Only the first message reaches the parser, and no document request is made for the
    // linked-out attachment.
    EXPECT_EQ(emulator.count("POST", kParser), 1u);
    EXPECT_EQ(emulator.count("POST", "/api/v4/documents"), 0u);
    EXPECT_TRUE(qv::test::documents::all(emulator).empty());
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]["subject"], "With files");
    EXPECT_EQ(alerts(),
              std::vector<std::string>{"Error occured: Can't find emlx file on your Mac"});
}

// The attachments folder is swapped for a link after the search listed its files, while the
// message is being parsed: the files are read where the link leads, and from outside the mail
// folder not at all, each then told of as a missing file is.
TEST_F(ReceivedFilingTest, AnAttachmentsFolderSwappedForALinkAfterTheSearchIsReadWhereItLeads) {
    // Each case names where the link points and whether the file found there should be uploaded.
    struct Case {
        const char* label;
        std::filesystem::path target;
        bool uploaded;
    };
    // The two cases differ only in whether the link target lies within the mail folder.
    const Case cases[] = {
        {"out of the mail folder", home() / "outside" / "114902", false},
        {"within the mail folder", mailFolder() / "Kept" / "114902", true},
    };
    // Incremented before use, so the cases use 114903 and 114904 and never reuse a message folder.
    std::int64_t id = 114902;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ++id;
        folder().partialMessage(inbox, id, mimeMessage("With files", "see files\n"),
                                {{"2", "lease.pdf", "%PDF-1.4 as searched"}});
        // The file behind the link holds different bytes from the one the search saw, so the
        // uploaded bytes show which file was read.
        std::filesystem::create_directories(c.target / "2");
        std::ofstream(c.target / "2" / "lease.pdf") << "%PDF-1.4 behind the link";
        const std::filesystem::path attachments = folder().attachmentsFolder(inbox, id);
        // The route runs while the parse request is answered, so the swap happens after the
        // attachment search and before any upload.
        emulator.route("POST", kParser, [&](const qv::test::RecordedRequest&, qv::test::Emulator&) {
            std::filesystem::remove_all(attachments);
            std::filesystem::create_directory_symlink(c.target, attachments);
            return Reply::json({{"subject", "With files"}, {"body", "see files\n"}});
        });
        // Requests and alerts are cleared per case so the counts and alerts below belong to this
        // case alone.
        emulator.clearRequests();
        platform::ui::driver::clearShownAlerts();
        platform::log::Capture log;

        // A refused attachment does not fail the batch: the communication is still posted.
        EXPECT_TRUE(fileBatch({unstored(id)}));

        EXPECT_EQ(emulator.count("POST", kParser), 1u);
        EXPECT_EQ(emulator.count("POST", kCommunications), 1u);
        std::vector<std::string> uploaded;
        for (const auto& document : qv::test::documents::all(emulator))
            uploaded.push_back(document.bytes.value_or("(none)"));
        if (c.uploaded) {
            EXPECT_EQ(uploaded, std::vector<std::string>{"%PDF-1.4 behind the link"});
            EXPECT_EQ(alerts(), std::vector<std::string>{"Message upload completed."});
        } else {
            EXPECT_TRUE(uploaded.empty());
            EXPECT_EQ(emulator.count("POST", "/api/v4/documents"), 0u);
            // The attachment's error alert comes before the completion alert.
            EXPECT_EQ(alerts(),
                      (std::vector<std::string>{"Error occured: Unable to upload file lease.pdf",
                                                "Message upload completed."}));
            // The log names the attachment path and says it is taken as missing.
            const auto lines = log.lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.ends_with(
                    "/2/lease.pdf\" leads out of the mail folder: it is taken as missing");
            }));
        }
    }
}

// An attachment too large for one upload fails as an unreadable one does, before any of it is
// read: the message's other attachment and its communication are filed all the same.
TEST_F(ReceivedFilingTest, AnAttachmentTooLargeToUploadFailsAlone) {
    // Part "2.2" is written empty and enlarged below; part "3" is small enough to upload.
    folder().partialMessage(inbox, 115100, mimeMessage("With files", "see files\n"),
                            {{"2.2", "big.bin", ""}, {"3", "small.txt", "small"}});
    const std::filesystem::path big = folder().attachmentsFolder(inbox, 115100) / "2.2" / "big.bin";
    // 64 << 30 is 68,719,476,736 bytes (64 GiB), above the 5 GiB limit the log message names.
    std::filesystem::resize_file(big, std::uint64_t{64} << 30);  // sparse: no room on disk
    platform::log::Capture log;

    // The oversized attachment alone fails; the batch still succeeds.
    EXPECT_TRUE(fileBatch({unstored(115100)}));

    auto documents = qv::test::documents::all(emulator);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].name, "small.txt");
    EXPECT_EQ(documents[0].bytes, "small");
    EXPECT_EQ(emulator.count("POST", "/api/v4/documents"), 1u);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]["subject"], "With files");
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Error occured: Unable to upload file big.bin",
                                                  "Message upload completed."}));
    const auto lines = log.lines();
    // Exactly one log line for the large file shows it is judged once, by size, not retried.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("The attachment \"") &&
                                       line.ends_with(
                                           "/Attachments/115100/2.2/big.bin\" is "
                                           "larger than 5 GiB: it is not uploaded");
                            }),
              1);
}

// No messages means no requests at all, yet the completion alert is still shown.
TEST_F(ReceivedFilingTest, EmptyBatchCompletesAtOnce) {
    EXPECT_TRUE(fileBatch({}));
    EXPECT_TRUE(emulator.requests().empty());
    EXPECT_EQ(alerts(), std::vector<std::string>{"Message upload completed."});
}

// A second matter exists on the service, but every record goes to the first one listed.
TEST_F(ReceivedFilingTest, OnlyTheFirstMatterIsFiledInto) {
    qv::test::communications::addMatter(emulator, 7002);
    auto a = stored(2001, mimeMessage("A", "a\n"));
    auto b = stored(2002, mimeMessage("B", "b\n"));

    EXPECT_TRUE(fileBatch({a, b}, {kMatter, 7002}));

    ASSERT_EQ(records().size(), 2u);
    for (const auto& record : records())
        EXPECT_EQ(member(record, "matter"), (json{{"id", kMatter}}));
    EXPECT_EQ(alerts(), std::vector<std::string>{"Message upload completed."});
}

// The parser answers 500 with HTML, so the message's own subject and body are filed instead of the
// parsed ones.
TEST_F(ReceivedFilingTest, FailedParsingFilesTheMessageOwnFields) {
    emulator.addFault("POST", kParser,
                      Fault{Reply{500, "<html><body>Internal error</body></html>", "text/html"}});
    qv::test::ReceivedMessageFields own;
    own.subject = "Own subject";
    own.bodyData = "Own body text";
    auto message = stored(3001, mimeMessage("Parsed subject", "parsed body\n"), own);
    platform::log::Capture log;

    EXPECT_TRUE(fileBatch({message}));

    // The parsing client's own description, on a line of its own.
    EXPECT_EQ(log.count("serialization error"), 1u);

    ASSERT_EQ(records().size(), 1u);
    const json record = records()[0];
    EXPECT_EQ(member(record, "subject"), "Own subject");
    EXPECT_EQ(member(record, "body"), "Own body text");
    // With nothing parsed, receivers is sent as an empty array while senders is left out entirely.
    EXPECT_EQ(member(record, "receivers"), json::array());
    EXPECT_FALSE(record.contains("senders"));
    // With no correspondent text there is nothing to search for.
    EXPECT_EQ(emulator.count("GET", kContacts), 0u);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Message upload completed."});
}

TEST_F(ReceivedFilingTest, BodyAndSubjectFallBackToTheMessageOwn) {
    // Each case gives the parser's answer, the message's own fields, and the subject and body
    // expected in the posting.
    struct Case {
        const char* what;
        json parsed;
        std::optional<std::string> ownSubject;
        std::optional<std::string> ownBody;
        std::string subject;  // always sent: the service requires it
        std::string body;
    };
    // A parsed text counts only when it is a non-empty string; otherwise the own text is used.
    // When that is absent, empty, or a body that is not UTF-8, the placeholders "(no subject)" and
    // "[Empty]" are sent.
    const std::vector<Case> cases = {
        {"parsed texts win", {{"subject", "S"}, {"body", "B"}}, "own", "own body", "S", "B"},
        {"empty parsed texts",
         {{"subject", ""}, {"body", ""}},
         "own",
         "own body",
         "own",
         "own body"},
        {"invalid UTF-8 body bytes",
         {{"body", ""}},
         std::nullopt,
         "\xFF\xFE\x80",
         "(no subject)",
         "[Empty]"},
        {"no body bytes", {{"body", ""}}, std::nullopt, std::nullopt, "(no subject)", "[Empty]"},
        {"empty body bytes", json::object(), "", "", "(no subject)", "[Empty]"},
        // Texts go through the JSON writer: quotes, back-slashes and control characters are
        // escaped, bytes that are not UTF-8 replaced.
        {"own subject needing escapes",
         {{"subject", ""}, {"body", "B"}},
         "Q3 \"draft\" \\ \x01 }",
         std::nullopt,
         "Q3 \"draft\" \\ \x01 }",
         "B"},
        {"own subject not UTF-8", {{"body", "B"}}, "Caf\xE9", std::nullopt, "Caf\xEF\xBF\xBD", "B"},
        {"parsed members of another kind",
         {{"subject", 12}, {"body", json::array()}},
         "own",
         "own body",
         "own",
         "own body"},
    };
    // Pre-incremented, so the cases use ids 4001 to 4008.
    std::int64_t id = 4000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emulator.clearRequests();
        // Re-arms the parser fault per case, which also clears the previous case's faults.
        parserAnswers(c.parsed);
        qv::test::ReceivedMessageFields own;
        own.subject = c.ownSubject;
        own.bodyData = c.ownBody;
        auto message = stored(++id, mimeMessage("unused", "unused\n"), own);

        EXPECT_TRUE(fileBatch({message}));

        auto posted = emulator.requests("POST", kCommunications);
        ASSERT_EQ(posted.size(), 1u);
        const json record = member(posted[0].json(), "data");
        EXPECT_EQ(member(record, "body"), c.body);
        // A missing subject reads as null and fails against the expected string, which checks that
        // a subject is always sent.
        EXPECT_EQ(record.value("subject", json()), c.subject);
    }
}

TEST_F(ReceivedFilingTest, DateIsTheLocalDayAndReceivedAtIsUtc) {
    // Each case gives a POSIX zone, the receipt instant (absent for none), and the expected local
    // day and UTC instant.
    struct Case {
        const char* zone;
        std::optional<double> received;
        const char* date;
        const char* receivedAt;
    };
    // POSIX zone offsets are written with the sign inverted: "<-05>5" is five hours behind UTC and
    // "<+09>-9" nine hours ahead. So instant 0 falls on the previous local day at UTC-5, and the
    // fractional .75 second is dropped in received_at.
    const std::vector<Case> cases = {
        // No date counts as the instant 1970-01-01 00:00 UTC.
        {"<-05>5", std::nullopt, "1969-12-31", "1970-01-01T00:00:00Z"},
        {"<+01>-1", std::nullopt, "1970-01-01", "1970-01-01T00:00:00Z"},
        {"UTC0", 0.0, "1970-01-01", "1970-01-01T00:00:00Z"},
        // 23:30 local time, already the next day in UTC.
        {"<-05>5", 1773549000.0, "2026-03-14", "2026-03-15T04:30:00Z"},
        {"<+09>-9", 1773549000.75, "2026-03-15", "2026-03-15T04:30:00Z"},
    };
    std::int64_t id = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.date);
        // The zone is set before the message is filed, because the local day is computed at filing
        // time.
        setZone(c.zone);
        emulator.clearRequests();
        parserAnswers({{"subject", "dated"}, {"body", "b"}});
        // Built by hand rather than with unstored, so an absent receipt instant stays absent
        // instead of being defaulted.
        folder().fullMessage(inbox, ++id, mimeMessage("dated", "b\n"));
        qv::test::ReceivedMessageFields fields;
        fields.libraryID = id;
        fields.mailboxURL = inbox.url;
        fields.dateReceived = c.received;
        auto message = qv::test::makeReceivedMessage(fields);

        EXPECT_TRUE(fileBatch({message}));

        auto posted = emulator.requests("POST", kCommunications);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(member(member(posted[0].json(), "data"), "date"), c.date);
        EXPECT_EQ(member(member(posted[0].json(), "data"), "received_at"), c.receivedAt);
    }
}

TEST_F(ReceivedFilingTest, PostingOutcomesAndTheirAlerts) {
    // A fault that closes the connection instead of answering.
    Fault dropped;
    dropped.dropConnection = true;
    struct Case {
        const char* what;
        Fault fault;
        bool filed;
        std::string alert;
    };
    // Every answer but a 2xx naming the new record's id fails the message with one error alert.
    // Each alert text is the service's message when it sends one, otherwise a status or format
    // description.
    const std::vector<Case> cases = {
        {"html error page", Fault{Reply{502, "<html><body>Bad gateway</body></html>", "text/html"}},
         false, "Error occured: The data couldn't be read because it isn't in the correct format."},
        {"service error", Fault{Reply::apiError(422, "ArgumentError", "Subject is too long")},
         false, "Error occured: Subject is too long"},
        {"transport failure", dropped, false, "Error occured: The network connection was lost."},
        {"error without an object", Fault{Reply::json({{"error", "boom"}}, 400)}, false,
         "Error occured: The service reported an error without a message."},
        {"error object without a message", Fault{Reply::json({{"error", {{"type", "X"}}}}, 400)},
         false, "Error occured: The service reported an error without a message."},
        {"JSON scalar", Fault{Reply{200, "true"}}, false,
         "Error occured: The data couldn't be read because it isn't in the correct format."},
        {"empty answer", Fault{Reply{200, ""}}, false,
         "Error occured: The data couldn't be read because it isn't in the correct format."},
        // Only a 2xx answer that names the new record counts as made.
        {"status 500 with JSON and no error", Fault{Reply::json({{"data", {{"id", 1}}}}, 500)},
         false, "Error occured: The service answered with status 500."},
        {"rate limit to the end, empty object",
         Fault{Reply{429, "{}", "application/json", {{"Retry-After", "0"}}}}, false,
         "Error occured: The service answered with status 429."},
        {"JSON list", Fault{Reply{201, "[]"}}, false,
         "Error occured: The service's answer names no communication."},
        {"created without an id", Fault{Reply::json({{"data", json::object()}}, 201)}, false,
         "Error occured: The service's answer names no communication."},
        {"created", Fault{Reply::json({{"data", {{"id", 77}}}}, 201)}, true,
         "Message upload completed."},
    };
    std::int64_t id = 6000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emulator.clearFaults();
        platform::ui::driver::clearShownAlerts();
        // Every try: the transport tries a dropped connection that it had reused once more.
        emulator.addFault("POST", kCommunications, c.fault, 1, -1);
        auto message = stored(++id, mimeMessage("outcome", "b\n"));

        EXPECT_EQ(fileBatch({message}), c.filed);
        EXPECT_EQ(alerts(), std::vector<std::string>{c.alert});
    }
}

TEST_F(ReceivedFilingTest, APostingCountsOnlyWhenItsAnswerNamesTheRecord) {
    std::int64_t message = 6100;
    // Each shared case gives an id as JSON text and whether such an id names a record.
    for (const auto& c : qv::test::recordIdentifierCases()) {
        SCOPED_TRACE(c.id);
        emulator.clearFaults();
        platform::ui::driver::clearShownAlerts();
        // json::parse turns the case text into the id value placed in the answer.
        emulator.addFault("POST", kCommunications,
                          Fault{Reply::json({{"data", {{"id", json::parse(c.id)}}}}, 201)});

        EXPECT_EQ(fileBatch({stored(++message, mimeMessage("named", "b\n"))}), c.names);
        EXPECT_EQ(alerts(),
                  std::vector<std::string>{c.names ? "Message upload completed."
                                                   : "Error occured: The service's answer names no "
                                                     "communication."});
    }
}

// Matter 999 does not exist on the service; the service's refusal text reaches the alert.
TEST_F(ReceivedFilingTest, RecordForAnUnknownMatterIsRefused) {
    auto message = stored(6500, mimeMessage("Nowhere", "b\n"));
    EXPECT_FALSE(fileBatch({message}, {999}));
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(alerts(), std::vector<std::string>{"Error occured: No Matter with id 999"});
}

// Attachments found beside a partial message are uploaded into an attachment folder of the matter,
// between parsing and the contact searches.
TEST_F(ReceivedFilingTest, AttachmentsAreUploadedAfterParsingAndBeforeTheSearches) {
    folder().partialMessage(inbox, 114900, mimeMessage("With files", "see files\n"),
                            {{"2", "lease.pdf", "%PDF-1.4 lease"}, {"3", "plan.txt", "plan"}});
    auto message = unstored(114900);

    EXPECT_TRUE(fileBatch({message}));

    auto documents = qv::test::documents::all(emulator);
    ASSERT_EQ(documents.size(), 2u);
    std::vector<std::string> names = {documents[0].name, documents[1].name};
    // Upload order is not fixed, so names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"lease.pdf", "plan.txt"}));
    for (const auto& document : documents)
        EXPECT_TRUE(document.fullyUploaded);
    auto folders = qv::test::folders::all(emulator);
    ASSERT_EQ(folders.size(), 1u);
    // One folder is made for both attachments, in the filed matter.
    EXPECT_EQ(folders[0].name, "Email Attachment");
    EXPECT_EQ(folders[0].matterID, kMatter);

    // The parse comes before the first upload, which comes before the first contact search.
    const long parsed = firstIndexOf("POST", kParser);
    const long firstUpload = firstIndexOf("POST", "/api/v4/documents");
    EXPECT_LT(parsed, firstUpload);
    EXPECT_LT(firstUpload, firstIndexOf("GET", kContacts));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(member(records()[0], "subject"), "With files");
    EXPECT_EQ(alerts(), std::vector<std::string>{"Message upload completed."});
}

// When the attachment folder cannot be made, each attachment fails with its own alert and no
// completion alert, though the communication is still posted.
TEST_F(ReceivedFilingTest, AttachmentsWithoutAFolderAreEachReportedAndTheBatchIsNotComplete) {
    refuseFolderCreations();
    folder().partialMessage(inbox, 115000, mimeMessage("With files", "see files\n"),
                            {{"2", "lease.pdf", "%PDF-1.4 lease"}, {"3", "plan.txt", "plan"}});
    auto message = unstored(115000);

    // The communication itself is filed.
    EXPECT_TRUE(fileBatch({message}));

    // Six folder requests and no upload: no attachment is sent without a folder.
    EXPECT_EQ(emulator.count("POST", "/api/v4/folders"), 6u);
    EXPECT_EQ(emulator.count("POST", "/api/v4/documents"), 0u);
    EXPECT_EQ(records().size(), 1u);
    auto shown = alerts();
    // Sorted because the two attachments may fail in either order.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"Error occured: Unable to upload file lease.pdf",
                                               "Error occured: Unable to upload file plan.txt"}));
}

// The look-up before a posting is made again: does the service hold the earlier posting
// "Lease" of 2026-05-01T09:30:00Z? The list keeps the whole day, 200 records a page.
struct LookupCase {
    // Shown as the test name through PrintTo and the name generator below.
    const char* label;
    // Sets up the emulator's records or faults before the look-up runs.
    std::function<void(qv::test::Emulator&)> arrange;
    bool exists;
    bool fails;
    // The number of list requests expected, first page included.
    std::size_t pages;

    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }
};

class PostedLookups : public qv::test::FilingTest, public testing::WithParamInterface<LookupCase> {
  public:
    // Lets the free helpers below reach kMatter through this class.
    static constexpr std::int64_t matter() { return kMatter; }
};

// The earlier posting searched for: subject, body and UTC receipt instant, in that order.
const quorvane::MessageMemory::Unanswered kEarlierPosting{"Lease", "b", "2026-05-01T09:30:00Z"};

// Runs findPosted through the filing wrapper and checks its verdict, its error, and every list
// request it made.
TEST_P(PostedLookups, ReadEveryPageAndCompareInstants) {
    GetParam().arrange(emulator);

    auto lookup = file<quorvane::communication::PostedLookup>(
        [] { return quorvane::communication::findPosted(client(), kMatter, kEarlierPosting); });

    EXPECT_EQ(lookup.exists, GetParam().exists);
    EXPECT_EQ(lookup.error.has_value(), GetParam().fails);
    auto asked = emulator.requests("GET", kCommunications);
    ASSERT_EQ(asked.size(), GetParam().pages);
    // The first page filters by matter and receipt instant, asks for 200 records, and limits the
    // fields returned.
    EXPECT_EQ(asked[0].param("matter_id"), std::to_string(kMatter));
    EXPECT_EQ(asked[0].param("received_at"), kEarlierPosting.receivedAt);
    EXPECT_EQ(asked[0].param("limit"), "200");
    EXPECT_EQ(asked[0].param("fields"), "id,subject,received_at");
    // Single-record fetches, made to read bodies, never exceed kLookupBodies.
    EXPECT_LE(emulator.count("GET", "/api/v4/communications/*"),
              static_cast<std::size_t>(quorvane::communication::kLookupBodies));
    // Each next page at the address the service named.
    for (std::size_t i = 1; i < asked.size(); ++i)
        EXPECT_EQ(asked[i].param("page_token"), "cc200");
}

// A record of the matter in posted form; the default body "b" matches the earlier posting's body.
json communication(const std::string& subject, const std::string& receivedAt,
                   const std::string& body = "b") {
    return {{"type", "EmailCommunication"},
            {"subject", subject},
            {"body", body},
            {"received_at", receivedAt},
            {"matter", {{"id", PostedLookups::matter()}}},
            {"receivers", json::array()}};
}

// The service holds `records` of the matter, after the day's first `before` others.
std::function<void(qv::test::Emulator&)> holds(
    std::vector<json> records, int before = 0,
    qv::test::communications::ReceivedAtForm form =
        qv::test::communications::ReceivedAtForm::AsPosted) {
    // fillDay puts `before` other records of the day ahead of `records`. At 200 a page, 200 pushes
    // the posting to page two, and 250 with none makes two empty-handed pages.
    return [=](qv::test::Emulator& e) {
        PostedLookups::fillDay(e, before, static_cast<std::time_t>(kMay1At0930Utc));
        for (const json& record : records)
            qv::test::communications::add(e, record);
        // Chooses how the emulator writes received_at back, so instants must be compared as
        // instants, not as text.
        qv::test::communications::setReceivedAtForm(e, form);
    };
}

// A list page that is empty and names `next` as the page after it, for every request.
std::function<void(qv::test::Emulator&)> pagesOnTo(bool elsewhere) {
    // When `elsewhere`, the next page is given on localhost by port: a different origin for the
    // same server, which the look-up must not follow with the bearer.
    return [elsewhere](qv::test::Emulator& e) {
        const std::string origin =
            elsewhere ? "http://localhost:" + std::to_string(e.port()) : e.origin();
        // Every list request gets this answer, so the page token never changes and the list has no
        // end.
        e.addFault(
            "GET", "/api/v4/communications",
            Fault{Reply::json(
                {{"data", json::array()},
                 {"meta",
                  {{"paging", {{"next", origin + "/api/v4/communications?page_token=cc200"}}}}}})},
            1, -1);
    };
}

// A first page without the posting whose "next" is `next`.
std::function<void(qv::test::Emulator&)> nextNamedBy(json next) {
    // Only the first list request is answered this way; `next` may be null or a non-string.
    return [next](qv::test::Emulator& e) {
        e.addFault("GET", "/api/v4/communications",
                   Fault{Reply::json(
                       {{"data", json::array()}, {"meta", {{"paging", {{"next", next}}}}}})});
    };
}

const Fault kListFails{Reply::apiError(502, "BadGateway", "Try again")};
namespace form = qv::test::communications;

// Each case gives its arrangement, whether the posting is found, whether the look-up fails, and
// the expected number of list requests.
INSTANTIATE_TEST_SUITE_P(
    Table, PostedLookups,
    testing::Values(
        LookupCase{"OnTheFirstPage", holds({communication("Lease", "2026-05-01T09:30:00Z")}), true,
                   false, 1},
        LookupCase{"OnTheSecondPage", holds({communication("Lease", "2026-05-01T09:30:00Z")}, 200),
                   true, false, 2},
        LookupCase{"NotOnTheDay", holds({}, 250), false, false, 2},
        // Another message of the matter in the same second is not this one.
        LookupCase{"SameSecondOtherSubject",
                   holds({communication("Lease (signed)", "2026-05-01T09:30:00Z")}), false, false,
                   1},
        LookupCase{"SameSubjectOtherSecond",
                   holds({communication("Lease", "2026-05-01T09:30:01Z")}), false, false, 1},
        // Notices of one sync share their subject and second: the body tells them apart.
        LookupCase{"SameSubjectAndSecondOtherBody",
                   holds({communication("Lease", "2026-05-01T09:30:00Z", "b (signed)")}), false,
                   false, 1},
        LookupCase{"SameSubjectAndSecondOursSecond",
                   holds({communication("Lease", "2026-05-01T09:30:00Z", "b (signed)"),
                          communication("Lease", "2026-05-01T09:30:00Z")}),
                   true, false, 1},
        // A list of records that each need their body asked: the asking ends.
        LookupCase{"MoreOfTheSecondThanAreAsked",
                   [](qv::test::Emulator& e) {
                       // The loop runs kLookupBodies + 1 times, so more same-second records need a
                       // body check than are fetched before ours, and ours is never reached.
                       std::vector<json> others;
                       for (int i = 0; i <= quorvane::communication::kLookupBodies; ++i)
                           others.push_back(communication("Lease", "2026-05-01T09:30:00Z",
                                                          "b " + std::to_string(i)));
                       others.push_back(communication("Lease", "2026-05-01T09:30:00Z"));
                       holds(others)(e);
                   },
                   false, false, 1},
        LookupCase{"RecordsBodyCannotBeHad",
                   [](qv::test::Emulator& e) {
                       holds({communication("Lease", "2026-05-01T09:30:00Z")})(e);
                       // The list finds a candidate, but reading its body fails, so the look-up
                       // reports an error.
                       e.addFault("GET", "/api/v4/communications/*", kListFails);
                   },
                   false, true, 1},
        // Only an absent or null next page ends the list.
        LookupCase{"NextPageNull", nextNamedBy(nullptr), false, false, 1},
        LookupCase{"NextPageNamedByANumber", nextNamedBy(2), false, true, 1},
        LookupCase{"NextPageNamedByAnObject", nextNamedBy(json::object()), false, true, 1},
        LookupCase{"WrittenWithAnOffset",
                   holds({communication("Lease", "2026-05-01T09:30:00Z")}, 0,
                         form::ReceivedAtForm::WithOffset),
                   true, false, 1},
        LookupCase{"WrittenWithFractions",
                   holds({communication("Lease", "2026-05-01T09:30:00Z")}, 0,
                         form::ReceivedAtForm::WithFractions),
                   true, false, 1},
        LookupCase{"FirstPageFails",
                   [](qv::test::Emulator& e) {
                       holds({communication("Lease", "2026-05-01T09:30:00Z")})(e);
                       // The list itself fails, so no record is seen and an error is reported.
                       e.addFault("GET", "/api/v4/communications", kListFails);
                   },
                   false, true, 1},
        LookupCase{"SecondPageFails",
                   [](qv::test::Emulator& e) {
                       holds({communication("Lease", "2026-05-01T09:30:00Z")}, 200)(e);
                       // The fault is set for the second list request only, so the first page
                       // answers normally and the next one fails.
                       e.addFault("GET", "/api/v4/communications", kListFails, 2);
                   },
                   false, true, 2},
        // The bearer goes to the service's host only.
        LookupCase{"NextPageElsewhere", pagesOnTo(true), false, true, 1},
        LookupCase{"ListWithoutEnd", pagesOnTo(false), false, true,
                   quorvane::communication::kLookupPages}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
