/*
 * Checks how the outgoing-message filing turns compose fields and attachments into one posted
 * communication on an emulated service, and which contact lookups, document uploads and alerts it
 * produces. Each test fills an `Outgoing` value and hands it to `send`, which calls the base
 * `sendOutgoingMessageParsed` through `file<bool>`. The test then reads the result from the
 * emulator's recorded requests (`posted`, `contactQueries`) and from the fixture's `records()` and
 * `alerts()`. `SetUp` adds three contacts, and the default `Outgoing` sender and recipient resolve
 * to two of them.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"
#include "tests/service/FilingTestFixture.h"
#include "tests/support/JsonMember.h"
#include "tests/support/emulator/DocumentsModule.h"

using nlohmann::json;
using platform::Value;
using qv::test::Fault;
using qv::test::member;
using qv::test::Reply;

namespace rt = platform::runtime;

namespace {

// A compose attachment object: its "_filename" and its data through `currentData`.
Value::ObjectRef composeAttachment(const std::string& filename, const std::string& bytes) {
    // Looks the class up by name first, so the method is added only when the class is first
    // created; later calls reuse it.
    constexpr const char* kClass = "QVTestComposeAttachment";
    rt::ClassRef cls = rt::NSClassFromString(kClass);
    if (!cls) {
        // If `defineClass` returns null, the class is looked up by name again, and that lookup's
        // result is used.
        cls = rt::defineClass(kClass, rt::NSClassFromString("NSObject"));
        if (!cls)
            cls = rt::NSClassFromString(kClass);
        rt::class_addMethod(
            cls, "currentData",
            rt::makeImplementation([](const rt::ObjectRef& self, const std::string&,
                                      const Value::List&) { return self->storedValue("_data"); }),
            "@16@0:8");
    }
    // The instance holds the file name and the bytes as data under "_data", which the added
    // `currentData` method hands back.
    rt::ObjectRef attachment = rt::createInstance(cls);
    attachment->store("_filename", filename);
    attachment->store("_data", rt::makeData(platform::Bytes(bytes.begin(), bytes.end())));
    return attachment;
}

// The defaults are a complete message: its sender and first recipient match contacts added in
// `SetUp`, so a test changes only the field it is about.
struct Outgoing {
    std::string body = "Hello Jane,\nthe signed lease is attached.";
    std::optional<std::string> subject = "Signed lease";
    std::string sender = "ann@firm.example";
    std::vector<std::string> recipients = {"jane@example.com"};
    std::vector<Value::ObjectRef> attachments;
};

class OutgoingFilingTest : public qv::test::FilingTest {
  protected:
    void SetUp() override {
        FilingTest::SetUp();
        // The ids are kept so that expected `senders`/`receivers` entries can be built with
        // `contact(id)`.
        ann = qv::test::contacts::add(emulator, "Ann Lawyer", {"ann@firm.example"});
        jane = qv::test::contacts::add(emulator, "Jane Roe", {"jane@example.com"});
        bob = qv::test::contacts::add(emulator, "Bob Poe", {"bob@example.org"});
    }

    bool send(const Outgoing& m) {
        // The base operation: the retrying override would post a failed message again.
        return file<bool>([&] {
            return client().VZQApiManager::sendOutgoingMessageParsed(
                kMatter, 3, m.attachments, m.body, m.subject, m.sender, m.recipients);
        });
    }

    // Collects the "query" parameter of every contacts GET in request order; the dereference
    // assumes each such request carries one.
    std::vector<std::string> contactQueries() const {
        std::vector<std::string> out;
        for (const auto& r : emulator.requests("GET", kContacts))
            out.push_back(*r.param("query"));
        return out;
    }

    // Expects exactly one communications POST, and returns its "data" member. If there is none, it
    // returns null JSON so that later `member` checks fail without indexing an empty vector.
    json posted() {
        auto requests = emulator.requests("POST", kCommunications);
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? json() : member(requests[0].json(), "data");
    }

    std::int64_t ann = 0, jane = 0, bob = 0;
};

TEST_F(OutgoingFilingTest, ComposeFieldsBecomeOneCommunication) {
    // A POSIX zone five hours behind UTC: at 02:00 UTC it is still the previous day locally, so
    // "date" and "received_at" can fall on different days.
    setZone("<-05>5");
    Outgoing m;
    m.recipients = {"jane@example.com", "bob@example.org", "carl@example.net"};
    const auto before = std::chrono::system_clock::now();
    EXPECT_TRUE(send(m));
    const auto after = std::chrono::system_clock::now();

    const json record = posted();
    EXPECT_EQ(member(record, "type"), "EmailCommunication");
    EXPECT_EQ(member(record, "subject"), "Signed lease");
    EXPECT_EQ(member(record, "body"), m.body);
    EXPECT_EQ(member(record, "matter"), (json{{"id", kMatter}}));
    EXPECT_EQ(member(record, "senders"), json::array({contact(ann)}));
    // The first recipient only.
    EXPECT_EQ(member(record, "receivers"), json::array({contact(jane)}));
    // Only the sender and the first recipient are looked up; the second and third recipients cause
    // no query.
    EXPECT_EQ(contactQueries(), (std::vector<std::string>{"ann@firm.example", "jane@example.com"}));

    // Today, in the local zone, and the sending time in UTC.
    const std::time_t from = std::chrono::system_clock::to_time_t(before);
    const std::time_t to = std::chrono::system_clock::to_time_t(after);
    // Either day is accepted because the send may cross local midnight between `before` and
    // `after`.
    EXPECT_TRUE(member(record, "date") == localDay(from) || member(record, "date") == localDay(to));
    std::tm parts{};
    const std::string receivedAt = member(record, "received_at");
    // "received_at" must be UTC in second precision with a trailing "Z"; `timegm` reads the parts
    // as UTC, so the value lies between the two clock readings.
    ASSERT_TRUE(strptime(receivedAt.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts)) << receivedAt;
    const std::time_t at = timegm(&parts);
    EXPECT_GE(at, from);
    EXPECT_LE(at, to);

    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Message upload completed."});
}

TEST_F(OutgoingFilingTest, MissingFieldsAndTheirRecords) {
    // Each case names a message variant, the contact queries it must cause in order, and the
    // record members to check.
    struct Case {
        const char* what;
        Outgoing message;
        std::vector<std::string> queries;
        json expected;  // members that the record must show; null: must not have
    };
    Outgoing emptyBody;
    emptyBody.body = "";
    Outgoing noSubject;
    noSubject.subject = std::nullopt;
    Outgoing noRecipients;
    noRecipients.recipients = {};
    Outgoing noSender;
    noSender.sender = "";
    Outgoing strangers;
    strangers.sender = "someone@else.example";
    strangers.recipients = {"Bob Poe <bob@example.org>, jane@example.com"};

    const std::vector<Case> cases = {
        {"empty body",
         emptyBody,
         {"ann@firm.example", "jane@example.com"},
         {{"body", "[empty]"}, {"subject", "Signed lease"}}},
        // The service requires a subject: a message without one goes in under a placeholder.
        {"no subject",
         noSubject,
         {"ann@firm.example", "jane@example.com"},
         {{"subject", "(no subject)"}}},
        {"no recipients",
         noRecipients,
         {"ann@firm.example"},
         {{"receivers", json::array()}, {"senders", json::array({contact(ann)})}}},
        {"no sender", noSender, {"jane@example.com"}, {{"senders", nullptr}}},
        // The first recipient is itself a list text: its pieces are looked up.
        {"unknown sender, listed recipient",
         strangers,
         {"someone@else.example", "bob@example.org", "jane@example.com"},
         {{"senders", nullptr}, {"receivers", json::array({contact(bob), contact(jane)})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests and alerts are cleared per case, so `posted` sees this case's single POST and
        // `alerts` only its own messages.
        emulator.clearRequests();
        platform::ui::driver::clearShownAlerts();
        EXPECT_TRUE(send(c.message));
        const json record = posted();
        // A null expected value means the member must be absent; any other value must match
        // exactly.
        for (const auto& [member, value] : c.expected.items()) {
            if (value.is_null())
                EXPECT_FALSE(record.contains(member)) << member;
            else
                EXPECT_EQ(record.value(member, json()), value) << member;
        }
        // "receivers" is present in every case, as an empty array when there are no recipients.
        EXPECT_TRUE(record.contains("receivers"));
        EXPECT_EQ(contactQueries(), c.queries);
        EXPECT_EQ(alerts(), std::vector<std::string>{"Message upload completed."});
    }
}

TEST_F(OutgoingFilingTest, AttachmentsGoFirstAndTheirFailureDoesNotStopThePosting) {
    Outgoing m;
    m.attachments = {composeAttachment("lease.pdf", "%PDF-1.4 signed"),
                     composeAttachment("notes.txt", "notes")};
    // The second document cannot be made.
    emulator.addFault("POST", "/api/v4/documents",
                      Fault{Reply::apiError(422, "ArgumentError", "Name is invalid")}, 2, 1);

    EXPECT_TRUE(send(m));

    auto documents = qv::test::documents::all(emulator);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].name, "lease.pdf");
    EXPECT_EQ(documents[0].bytes, "%PDF-1.4 signed");
    auto all = emulator.requests();
    // `firstContact` starts at `all.size()` as a "none seen yet" mark, so only the first contacts
    // request is recorded, while `lastDocument` keeps moving to the latest document request.
    std::size_t lastDocument = 0, firstContact = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].path.starts_with("/api/v4/documents"))
            lastDocument = i;
        if (all[i].path == kContacts && firstContact == all.size())
            firstContact = i;
    }
    // Every document request comes before the first contact lookup, so uploads happen before the
    // communication is built.
    EXPECT_LT(lastDocument, firstContact);
    EXPECT_EQ(records().size(), 1u);
    // The failed attachment gives its own alert, yet the communication is still posted and the
    // completion alert follows.
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Error occured: Unable to upload file",
                                                  "Message upload completed."}));
}

TEST_F(OutgoingFilingTest, FailedPostingShowsItsReason) {
    Fault dropped;
    dropped.dropConnection = true;
    struct Case {
        const char* what;
        Fault fault;
        std::string alert;
    };
    const std::vector<Case> cases = {
        {"transport failure", dropped, "Error occured: The network connection was lost."},
        {"service error", Fault{Reply::apiError(422, "ArgumentError", "Body is too long")},
         "Error occured: Body is too long"},
        {"html page", Fault{Reply{503, "<html>Down for maintenance</html>", "text/html"}},
         "Error occured: The data couldn't be read because it isn't in the correct format."},
        {"error without a message", Fault{Reply::json({{"error", nullptr}}, 500)},
         "Error occured: The service reported an error without a message."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults are cleared first so that the previous case's fault does not answer this case's
        // POST.
        emulator.clearFaults();
        platform::ui::driver::clearShownAlerts();
        emulator.addFault("POST", kCommunications, c.fault, 1, -1);
        // A failed posting makes `send` return false and shows one alert carrying the case's
        // reason.
        EXPECT_FALSE(send(Outgoing{}));
        EXPECT_EQ(alerts(), std::vector<std::string>{c.alert});
    }
    // None of the four failures leaves a record behind.
    EXPECT_TRUE(records().empty());
}

TEST_F(OutgoingFilingTest, FilingTwicePostsTwice) {
    EXPECT_TRUE(send(Outgoing{}));
    EXPECT_TRUE(send(Outgoing{}));
    // Nothing removes duplicates: the same message filed twice gives two records.
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(OutgoingFilingTest, AttachmentsWithoutAFolderAreEachReportedInsteadOfTheCompletion) {
    refuseFolderCreations();
    Outgoing m;
    m.attachments = {composeAttachment("lease.pdf", "%PDF-1.4 signed"),
                     composeAttachment("notes.txt", "notes")};

    EXPECT_TRUE(send(m));

    // With folder creation refused, the two attachments together cause six folder POSTs and no
    // document upload.
    EXPECT_EQ(emulator.count("POST", "/api/v4/folders"), 6u);
    EXPECT_EQ(emulator.count("POST", "/api/v4/documents"), 0u);
    EXPECT_EQ(records().size(), 1u);
    // Each attachment reports its own failure, and no completion alert is shown, even though the
    // communication record is still posted.
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Error occured: Unable to upload file",
                                                  "Error occured: Unable to upload file"}));
}

}  // namespace
