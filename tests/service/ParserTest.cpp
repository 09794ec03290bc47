/*
 * Tests the client's email parsing calls, `decodeEmailFromPath` and `decodeEmailFromBytes`,
 * against an emulated parsing service. The checks cover the JSON request body with base64 content
 * and its headers, the thread on which the completion runs, how replies and transport failures
 * become a parsed object or an error, and how message paths that lead through links are confined.
 * Each call's completion is recorded into a shared `Outcome` by `recordInto`. `start` only issues
 * the call, so a test can see a completion that has already run, while `decode` also waits for it.
 * Separate parameterized suites pin down the request body builder,
 * `parserRequestBody`/`parserRequestBodyFromFile`, on its own.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/store/Settings.h"
#include "platform/text/Text.h"
#include "service/CommunicationPosting.h"
#include "service/VZQFileSearcher.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/MailFolderBuilder.h"
#include "tests/support/SharedFixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::Fault;
using qv::test::MailFolderBuilder;
using qv::test::Reply;

namespace {

constexpr const char* kPath = "/document/mac/email";

// A multipart message with a plain and an HTML part. The expected parse keeps the plain part as
// the body, decodes the encoded-word subject, and gives the Date as epoch milliseconds in the
// `/Date(...)/` form.
constexpr const char* kMessage =
    "From: Ann Lee <ann@example.com>\n"
    "To: bob@example.com, Cy Doe <cy@example.com>\n"
    "Cc: dee@example.com\n"
    "Subject: =?utf-8?Q?Quarterly_r=C3=A9port?=\n"
    "Date: Tue, 01 Jun 2021 10:00:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"b1\"\n"
    "\n"
    "--b1\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Hello Bob,\nthe figures.\n"
    "--b1\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>Hello Bob,</p>\n"
    "--b1--\n";

// What one call's completion was given, and where it ran.
struct Outcome {
    // Every field is written by the completion under `mutex` and read by the test after `wait` or
    // under `callCount`.
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    std::optional<json> parsed;
    std::optional<platform::Error> error;
    // `thread` and `onMainThread` show where the completion ran, so a test can tell a completion
    // given on its own thread from one given on another.
    std::thread::id thread;
    bool onMainThread = false;

    // A bound only so that a broken client fails the test instead of hanging it.
    bool wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls > 0; });
    }
    int callCount() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Reads the file as raw bytes, so the expected request body is built from exactly what is on disk.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

platform::Error parserError(const char* description) {
    return {"b.Quorvane.VZQApiManager", -228, description};
}

class ParserTest : public qv::test::ServiceTest {
  protected:
    // The parsing service is served for every test of this fixture; single tests override its
    // answers with faults.
    void SetUp() override {
        ServiceTest::SetUp();
        emulator.serveParser();
    }

    // The completion holds the `Outcome` by shared pointer, so it stays valid if the call
    // completes after the caller's locals are gone. It counts calls, so a second completion would
    // show up as `calls` of 2.
    VZQApiManager::ParseCompletion recordInto(const std::shared_ptr<Outcome>& outcome) {
        return [outcome](std::optional<json> parsed, std::optional<platform::Error> error) {
            std::lock_guard lock(outcome->mutex);
            ++outcome->calls;
            outcome->parsed = std::move(parsed);
            outcome->error = std::move(error);
            outcome->thread = std::this_thread::get_id();
            outcome->onMainThread = platform::dispatch::isMainThread();
            outcome->changed.notify_all();
        };
    }

    // Does not wait, so a test can check that a completion was already given before the call
    // returned.
    std::shared_ptr<Outcome> start(const std::string& path) {
        auto outcome = std::make_shared<Outcome>();
        client().decodeEmailFromPath(path, recordInto(outcome));
        return outcome;
    }

    // A missing completion is reported with EXPECT rather than ASSERT, so the outcome is still
    // returned for the caller's own checks.
    std::shared_ptr<Outcome> decode(const std::string& path) {
        auto outcome = start(path);
        EXPECT_TRUE(outcome->wait()) << "no completion for " << path;
        return outcome;
    }

    // Each message goes into a fresh mailbox under the test home at the given id, and the full
    // message file's path is returned.
    fs::path messageFile(std::string_view message, std::int64_t id = 123456) {
        MailFolderBuilder b(home());
        return b.fullMessage(b.mailbox("imap://acct/INBOX"), id, message);
    }

    // The exact body the client must send: the base64 of the bytes inside a one-member JSON
    // object.
    static std::string bodyFor(std::string_view bytes) {
        return "{\"content\":\"" + platform::text::base64Encode(bytes) + "\"}";
    }

    platform::log::Capture log;
};

TEST_F(ParserTest, SendsTheWholeFileAndDeliversTheParsedMessage) {
    // The client is signed in here, yet the header set checked below holds no authorization
    // header.
    signIn();  // a held token must not reach the parsing service
    const fs::path file = messageFile(kMessage);
    auto outcome = decode(file.string());

    ASSERT_EQ(outcome->callCount(), 1);
    ASSERT_FALSE(outcome->error) << outcome->error->description;
    ASSERT_TRUE(outcome->parsed);
    EXPECT_EQ(*outcome->parsed, (json{{"subject", "Quarterly r\xC3\xA9port"},
                                      {"from", "Ann Lee <ann@example.com>"},
                                      {"to", "bob@example.com, Cy Doe <cy@example.com>"},
                                      {"cc", "dee@example.com"},
                                      {"body", "Hello Bob,\nthe figures."},
                                      {"date", "/Date(1622541600000+0000)/"}}));
    // On a thread of the session: neither the caller's (here the main thread) nor the main one.
    EXPECT_NE(outcome->thread, std::this_thread::get_id());
    EXPECT_FALSE(outcome->onMainThread);
    EXPECT_TRUE(log.contains("Processing file in path " + file.string()));

    auto sent = emulator.requests("POST", kPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, bodyFor(readAll(file)));
    EXPECT_EQ(sent[0].header("TID"), "pavlomir3852");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // Header names are lowercased before comparison, since HTTP header names are case-insensitive.
    std::set<std::string> names;
    for (const auto& [name, value] : sent[0].headers)
        names.insert(platform::text::asciiLower(name));
    // Only what the protocol itself needs beside the two headers of ours.
    EXPECT_EQ(names, (std::set<std::string>{"host", "content-length", "tid", "content-type"}));
}

// The filing waits for the parse anyway: its completion runs on the filing's own thread, so
// that no other thread is woken to run it and then to wake the filing.
TEST_F(ParserTest, AFilingsWaitGetsTheParseOnItsOwnThread) {
    const fs::path file = messageFile(kMessage);
    std::thread::id completedOn, worker;
    quorvane::communication::ParseOutcome outcome;
    // `awaitParse` runs on this thread. The completion records the thread it ran on, and `done` is
    // captured by value because the inner lambda may outlive this call's frame.
    std::thread filing([&] {
        worker = std::this_thread::get_id();
        outcome = quorvane::communication::awaitParse([&](VZQApiManager::ParseCompletion done) {
            client().decodeEmailFromPath(
                file.string(),
                [&, done](std::optional<json> parsed, std::optional<platform::Error> error) {
                    completedOn = std::this_thread::get_id();
                    done(std::move(parsed), std::move(error));
                });
        });
    });
    filing.join();
    EXPECT_EQ(completedOn, worker);
    ASSERT_TRUE(outcome.parsed);
    EXPECT_EQ((*outcome.parsed)["subject"], "Quarterly r\xC3\xA9port");
}

TEST_F(ParserTest, TheTidIsASetting) {
    platform::settings::overrideForTesting("parser.tid", "qwertyui1234");
    {
        // The emulator's state is changed under its mutex, since its serving thread reads it
        // concurrently.
        std::lock_guard lock(emulator.mutex());
        emulator.state()["parser"]["tid"] = "qwertyui1234";
    }
    auto outcome = decode(messageFile(kMessage).string());
    ASSERT_TRUE(outcome->parsed);
    EXPECT_EQ(emulator.requests("POST", kPath).at(0).header("TID"), "qwertyui1234");

    // A service that expects another value refuses with a page that is no JSON object.
    platform::settings::overrideForTesting("parser.tid", "abcdefgh0000");
    // Only the setting changes now, so the emulator still expects the earlier value and refuses
    // the request.
    outcome = decode(messageFile(kMessage).string());
    EXPECT_EQ(outcome->error, parserError("serialization error"));
}

TEST_F(ParserTest, UnreadablePathsFailAtOnceOnTheCallingThreadWithoutARequest) {
    const fs::path folder = home() / "a folder.emlx";
    fs::create_directories(folder);
    // A missing file, a directory with a message-like name, and an empty path each take the same
    // synchronous failure.
    for (const std::string& path :
         {(home() / "missing.emlx").string(), folder.string(), std::string()}) {
        auto outcome = start(path);
        // Already given before the call returned, on this thread.
        ASSERT_EQ(outcome->callCount(), 1) << path;
        EXPECT_EQ(outcome->thread, std::this_thread::get_id());
        EXPECT_EQ(outcome->error, parserError("Bad Path!")) << path;
        EXPECT_FALSE(outcome->parsed);
        EXPECT_TRUE(log.contains("Processing file in path " + path));
    }
    // None of the bad paths made a request to the service.
    EXPECT_EQ(emulator.count("POST", kPath), 0u);
}

// The message file is placed as it is opened: its folder swapped for a link after the search
// found it is read where the link leads, and from outside the mail folder not at all, as a
// missing file is not. A mail folder that is itself a link is followed.
TEST_F(ParserTest, AMessagesFolderSwappedForALinkAfterTheSearchIsReadWhereItLeads) {
    // `sent` tells whether the linked-to file must be read and posted, or refused as missing.
    struct Case {
        const char* label;
        fs::path target;
        bool sent;
    };
    const Case cases[] = {
        {"out of the mail folder", home() / "outside" / "Messages", false},
        {"within the mail folder", mailFolder() / "Kept" / "Messages", true},
    };
    MailFolderBuilder b(home());
    std::int64_t id = 123456;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The pre-increment gives each case its own account, mailbox and message id, so the cases
        // do not share files.
        auto inbox = b.mailbox("imap://acct" + std::to_string(++id) + "/INBOX");
        b.fullMessage(inbox, id, kMessage);
        // The path is resolved by the searcher before the folder is swapped, so the client
        // receives a path found while the folder was still real.
        auto location = VZQFileSearcher().findPathForMessage(b.receivedMessage(inbox, id));
        ASSERT_TRUE(location && location->emailPath);
        const std::string path = location->emailPath->front();
        fs::create_directories(c.target);
        const fs::path behind = c.target / (std::to_string(id) + ".emlx");
        // A different message with the same id sits behind the link, so the posted body shows
        // which file was actually read.
        std::ofstream(behind) << MailFolderBuilder::storedForm("Subject: behind\n\nsecret\n");
        fs::remove_all(b.messagesFolder(inbox, id));
        fs::create_directory_symlink(c.target, b.messagesFolder(inbox, id));
        emulator.clearRequests();
        log.clear();

        auto outcome = decode(path);

        if (c.sent) {
            ASSERT_EQ(emulator.count("POST", kPath), 1u);
            EXPECT_EQ(emulator.requests("POST", kPath).at(0).body, bodyFor(readAll(behind)));
            EXPECT_FALSE(outcome->error);
        } else {
            EXPECT_EQ(emulator.count("POST", kPath), 0u);
            EXPECT_EQ(outcome->error, parserError("Bad Path!"));
            EXPECT_FALSE(outcome->parsed);
            EXPECT_TRUE(log.contains("The path \"" + path +
                                     "\" leads out of the mail folder: it is taken as missing"));
        }
    }
    // The whole mail folder is moved and replaced by a link; a message under it must still be read
    // and posted.
    MailFolderBuilder::moveAndLink(mailFolder(), home() / "Moved Mail");
    auto inbox = b.mailbox("imap://moved/INBOX");
    const fs::path file = b.fullMessage(inbox, 1, kMessage);
    auto outcome = decode(file.string());
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(emulator.requests("POST", kPath).back().body, bodyFor(readAll(file)));
}

TEST_F(ParserTest, AnEmptyFileIsSentAsEmptyContent) {
    MailFolderBuilder b(home());
    const fs::path file = b.rawMessageFile(b.mailbox("imap://acct/INBOX"), 1, false, "");
    auto outcome = decode(file.string());
    // An empty file gives empty base64 content rather than a failure before the request.
    EXPECT_EQ(emulator.requests("POST", kPath).at(0).body, "{\"content\":\"\"}");
    // The service refuses it with an error status and a JSON object: that is an answer.
    ASSERT_TRUE(outcome->parsed);
    EXPECT_TRUE(outcome->parsed->contains("error"));
    EXPECT_FALSE(outcome->error);
}

// Describes one canned reply; `parsed` is the value the completion must receive, or none when a
// serialization error is expected.
struct AnswerCase {
    const char* name;
    int status;
    const char* body;
    const char* type;
    std::optional<json> parsed;  // none: "serialization error"
};

// Makes gtest print a case by its name instead of dumping its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class ParserAnswerTest : public ParserTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(ParserAnswerTest, OnlyAJsonObjectIsAParsedMessage) {
    const AnswerCase& c = GetParam();
    Reply reply;
    reply.status = c.status;
    reply.body = c.body;
    reply.contentType = c.type;
    // The fault is added without counts, and each case expects its canned reply to be the one the
    // call receives.
    emulator.addFault("POST", kPath, Fault{reply});

    auto outcome = decode(messageFile(kMessage).string());
    EXPECT_EQ(outcome->callCount(), 1);
    // Only a JSON object counts as parsed, whatever the status. Arrays, bare strings, truncated
    // JSON, invalid UTF-8, HTML and an empty body all give "serialization error".
    EXPECT_EQ(outcome->parsed, c.parsed);
    if (c.parsed)
        EXPECT_FALSE(outcome->error);
    else
        EXPECT_EQ(outcome->error, parserError("serialization error"));
}

// Each case's name becomes the test name through the last argument.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParserAnswerTest,
    testing::Values(
        AnswerCase{"ErrorStatusWithObject", 500, R"({"subject":"s","body":"b"})",
                   "application/json", json{{"subject", "s"}, {"body", "b"}}},
        AnswerCase{"EmptyObject", 200, "{}", "application/json", json::object()},
        AnswerCase{"HtmlPage", 500, "<html><body>Internal error</body></html>", "text/html",
                   std::nullopt},
        AnswerCase{"EmptyBody", 500, "", "application/json", std::nullopt},
        AnswerCase{"JsonArray", 200, R"([{"subject":"s"}])", "application/json", std::nullopt},
        AnswerCase{"JsonText", 200, R"("subject")", "application/json", std::nullopt},
        AnswerCase{"TruncatedJson", 200, R"({"subject":)", "application/json", std::nullopt},
        AnswerCase{"NotUtf8", 200, "{\"subject\":\"\xFF\"}", "application/json", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Transport failures come through unchanged, logged, and always end in one completion: the
// filing waits for it without a limit.
TEST_F(ParserTest, AStalledServiceEndsInATimeOut) {
    std::mutex askedMutex;
    std::vector<double> asked;
    // Records every wait length the client asks the clock for, from whichever thread asks.
    platform::clock::setObserver([&](double seconds) {
        std::lock_guard lock(askedMutex);
        asked.push_back(seconds);
    });
    // The 60-second time-out must end within `decode`'s 30-second bound, which this scale makes
    // possible.
    platform::clock::setScale(0.001);
    Fault stall;
    stall.stall = true;
    emulator.addFault("POST", kPath, stall);

    auto outcome = decode(messageFile(kMessage).string());
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, platform::kTransportErrorDomain);
    EXPECT_EQ(outcome->error->code, platform::net::kTimedOut);
    EXPECT_TRUE(log.contains(outcome->error->description));
    EXPECT_FALSE(outcome->parsed);
    std::lock_guard lock(askedMutex);
    // Exactly one wait was asked for, of 60 seconds: the request's time-out, not some repeated
    // waiting.
    EXPECT_EQ(asked, (std::vector<double>{60}));
}

TEST_F(ParserTest, DroppedAndRefusedConnectionsAreTransportErrors) {
    Fault drop;
    drop.dropConnection = true;
    emulator.addFault("POST", kPath, drop);
    auto dropped = decode(messageFile(kMessage).string());
    ASSERT_TRUE(dropped->error);
    EXPECT_EQ(dropped->error->domain, platform::kTransportErrorDomain);
    EXPECT_TRUE(log.contains(dropped->error->description));

    // A port that nothing listens on.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 lets the system pick a free loopback port, which `getsockname` then reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    platform::settings::overrideForTesting("parser.host",
                                           "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    auto refused = decode(messageFile(kMessage).string());
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(*refused->error,
              (platform::Error{platform::kTransportErrorDomain, platform::net::kCannotConnectToHost,
                               "Could not connect to the server."}));
    EXPECT_TRUE(log.contains("Could not connect to the server."));
    // Both failures complete exactly once.
    EXPECT_EQ(dropped->callCount(), 1);
    EXPECT_EQ(refused->callCount(), 1);
}

TEST_F(ParserTest, NoConfiguredServiceFailsAtOnceAndNamesTheSetting) {
    // An empty host fails before any request, on the calling thread, and the log names the missing
    // setting.
    platform::settings::overrideForTesting("parser.host", "");
    auto outcome = start(messageFile(kMessage).string());
    ASSERT_EQ(outcome->callCount(), 1);
    EXPECT_EQ(outcome->thread, std::this_thread::get_id());
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, platform::net::kUnsupportedURL);
    EXPECT_TRUE(log.contains("Missing setting \"parser.host\": the request cannot be made"));
    EXPECT_EQ(emulator.count("POST", kPath), 0u);
}

TEST_F(ParserTest, EveryCallOfABurstCompletesOnce) {
    // Per the expectations below, two of the twelve calls meet the error reply.
    emulator.addFault("POST", kPath, Fault{Reply{500, "<html/>", "text/html", {}}}, 3, 2);
    const fs::path file = messageFile(kMessage);
    std::vector<std::shared_ptr<Outcome>> outcomes;
    // All twelve calls are started before any is waited on, so they are in flight together.
    for (int i = 0; i < 12; ++i)
        outcomes.push_back(start(file.string()));
    int failed = 0;
    for (auto& outcome : outcomes) {
        ASSERT_TRUE(outcome->wait());
        failed += outcome->error ? 1 : 0;
    }
    // Exactly two calls failed, and no completion ran twice.
    EXPECT_EQ(failed, 2);
    for (auto& outcome : outcomes)
        EXPECT_EQ(outcome->callCount(), 1);
}

TEST_F(ParserTest, ALargeFileArrivesWhole) {
    std::string message = "Subject: big\nContent-Type: text/plain\n\n";
    // A body of about 3 MiB checks that a large file is sent and parsed whole, not cut short.
    message.append(3 * 1024 * 1024, 'x');
    const fs::path file = messageFile(message);
    auto outcome = decode(file.string());
    ASSERT_TRUE(outcome->parsed);
    EXPECT_EQ(outcome->parsed->value("subject", ""), "big");
    EXPECT_EQ(emulator.requests("POST", kPath).at(0).body, bodyFor(readAll(file)));
}

TEST_F(ParserTest, BytesInMemoryGoTheSameWayWithoutALogLine) {
    auto outcome = std::make_shared<Outcome>();
    client().decodeEmailFromBytes(kMessage, recordInto(outcome));
    ASSERT_TRUE(outcome->wait());
    ASSERT_TRUE(outcome->parsed);
    EXPECT_EQ(outcome->parsed->value("subject", ""), "Quarterly r\xC3\xA9port");
    EXPECT_EQ(emulator.requests("POST", kPath).at(0).body, bodyFor(kMessage));
    // Unlike the path variant, decoding from bytes writes no log line at all.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ParserTest, TheRealStoredMessagesAreParsed) {
    QV_REQUIRE_SHARED_FIXTURES();
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    const std::map<std::string, std::string> subjects = {
        {"114862.emlx", "Lorem ipsum"},
        {"114892.partial.emlx", "Fwd: Lorem ipsum"},
        {"136153.partial.emlx", "Excel Tabelle"},
        {"207046.partial.emlx", "Bericht"},
        {"229417.partial.emlx", "komische Warnmeldung; Anhang"},
    };
    const auto names = MailFolderBuilder::fixtureMessageNames();
    // The shared fixture set must hold ten messages; subjects are checked only for the five listed
    // above, the rest only for "from" and a string body.
    ASSERT_EQ(names.size(), 10u);
    for (const auto& name : names) {
        emulator.clearRequests();
        const fs::path file = b.storedFixture(inbox, name);
        auto outcome = decode(file.string());
        ASSERT_TRUE(outcome->parsed) << name;
        EXPECT_TRUE(outcome->parsed->contains("from")) << name;
        EXPECT_TRUE(outcome->parsed->at("body").is_string()) << name;
        EXPECT_EQ(emulator.requests("POST", kPath).at(0).body, bodyFor(readAll(file))) << name;
        if (auto it = subjects.find(name); it != subjects.end()) {
            EXPECT_EQ(outcome->parsed->value("subject", ""), it->second) << name;
        }
    }
}

struct BodyCase {
    std::string bytes;
    const char* body;
};

class ParserBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(ParserBodyTest, IsBase64WithoutLineBreaksInsideTheJsonText) {
    EXPECT_EQ(VZQApiManager::parserRequestBody(GetParam().bytes), GetParam().body);
}

// Inputs of length 0 to 3 cover each amount of base64 padding. The last input is built with an
// explicit length so that its leading NUL stays in the string.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ParserBodyTest,
    testing::Values(BodyCase{"", R"({"content":""})"}, BodyCase{"f", R"({"content":"Zg=="})"},
                    BodyCase{"fo", R"({"content":"Zm8="})"},
                    BodyCase{"foo", R"({"content":"Zm9v"})"},
                    BodyCase{std::string("\0\xff\xfe\x3e", 4), R"({"content":"AP/+Pg=="})"}));

class ParserBodyFileTest : public qv::test::QvTest {};

// One buffer of exactly its size, from bytes in memory and from a file read piece by piece
// (sizes around the pieces' edges, and not a multiple of three).
TEST_F(ParserBodyFileTest, IsBuiltInOneBufferOfExactlyItsSize) {
    // 196608 is 3 × 65536. The sizes fall below, at and just past such a multiple, and 3 × 196608
    // + 2 leaves a remainder of 2, so padding appears only at the end.
    for (std::size_t size : {std::size_t{100000}, std::size_t{196608}, std::size_t{196609},
                             std::size_t{3 * 196608 + 2}}) {
        std::string bytes(size, 'q');
        // Every seventh byte is set to `i % 251`, so the data holds varied byte values, NUL among
        // them, instead of one repeated letter.
        for (std::size_t i = 0; i < size; i += 7)
            bytes[i] = static_cast<char>(i % 251);
        const fs::path file = home() / "message.emlx";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const std::string expected =
            "{\"content\":\"" + platform::text::base64Encode(bytes) + "\"}";

        std::optional<platform::Error> error;
        auto fromFile = VZQApiManager::parserRequestBodyFromFile(file.string(), error);
        auto fromBytes = VZQApiManager::parserRequestBody(bytes);
        ASSERT_TRUE(fromFile && fromBytes) << size;
        EXPECT_FALSE(error);
        EXPECT_EQ(*fromFile, expected) << size;
        EXPECT_EQ(*fromBytes, expected) << size;
        // Capacity equal to size shows that the body was built in one buffer sized in advance,
        // with no spare room from growth.
        EXPECT_EQ(fromFile->capacity(), fromFile->size()) << size;
        EXPECT_EQ(fromBytes->capacity(), fromBytes->size()) << size;
    }
}

}  // namespace
