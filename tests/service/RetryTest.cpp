#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
// GCC 12 sees a std::nullopt argument inlined from the fixture's tear-down as maybe
// uninitialised; the fixture's own suites build without it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "tests/service/FilingTestFixture.h"
#pragma GCC diagnostic pop
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/MailFolderBuilder.h"
#include "tests/support/ReceivedMessage.h"
#include "tests/support/emulator/ContactsModule.h"
#include "tests/support/emulator/DocumentsModule.h"

using qv::test::Emulator;
using qv::test::Fault;
using qv::test::RecordedRequest;
using qv::test::Reply;

namespace {

// 15 s of retry delay take 300 ms, 50 s time-outs 1 s: room for a loaded machine under the
// sanitizers, where a search can take longer than half a second.
constexpr double kTestScale = 0.02;

// One call of a retrying operation, first or re-sent.
struct Call {
    std::string operation;
    bool onMainThread;
    std::vector<std::string> arguments;
};

// The retry layer with every call of its four operations recorded, re-sends included (they go
// through the virtual operation again). One per test, released after the test's dispatch
// reset has dropped the retries still scheduled.
class RecordingClient : public VZQApiClioManager {
  public:
    static std::unique_ptr<RecordingClient> make() {
        return std::unique_ptr<RecordingClient>(new RecordingClient);
    }

    void downloadMattersWithSearchString(const std::string& searchString, bool opened,
                                         MattersCompletion completion) override {
        if (!record("search", {searchString, opened ? "open" : "all"}) && holdResentSearches)
            return;
        VZQApiClioManager::downloadMattersWithSearchString(searchString, opened,
                                                           std::move(completion));
    }
    void downloadNextPageMatters(const std::string& nextPage, const std::string& searchString,
                                 MattersCompletion completion) override {
        record("next", {nextPage, searchString});
        VZQApiClioManager::downloadNextPageMatters(nextPage, searchString, std::move(completion));
    }
    bool sendMessages(const std::vector<platform::Value::ObjectRef>& messages,
                      const std::vector<std::int64_t>& matterIDs, std::int64_t direction) override {
        record("messages", {std::to_string(messages.size()), std::to_string(matterIDs.at(0)),
                            std::to_string(direction)});
        return VZQApiClioManager::sendMessages(messages, matterIDs, direction);
    }
    bool sendOutgoingMessageParsed(std::int64_t matterID, std::int64_t direction,
                                   const std::vector<platform::Value::ObjectRef>& fileList,
                                   const std::string& body,
                                   const std::optional<std::string>& subject,
                                   const std::string& senderEmail,
                                   const std::vector<std::string>& recipientEmails) override {
        record("outgoing", {std::to_string(matterID), std::to_string(direction),
                            std::to_string(fileList.size()), body, subject.value_or("<none>"),
                            senderEmail, std::to_string(recipientEmails.size())});
        return VZQApiClioManager::sendOutgoingMessageParsed(matterID, direction, fileList, body,
                                                            subject, senderEmail, recipientEmails);
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Re-sent searches (a search text seen before) are recorded but not passed on, so that
    // the failures a test needs stay put while it does something else.
    std::atomic<bool> holdResentSearches{false};

  private:
    RecordingClient() = default;
    // Answers whether the call is the first with these arguments.
    bool record(std::string operation, std::vector<std::string> arguments) {
        std::lock_guard lock(mutex_);
        bool first = true;
        for (const Call& call : calls_)
            first = first && !(call.operation == operation && call.arguments == arguments);
        calls_.push_back(
            {std::move(operation), platform::dispatch::isMainThread(), std::move(arguments)});
        return first;
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

template <class Base>
class RetryFixture : public Base {
  protected:
    void SetUp() override {
        Base::SetUp();
        // After the fresh service layer, so that it holds this test's data manager.
        retrying_ = RecordingClient::make();
        platform::clock::setScale(kTestScale);
        platform::clock::setObserver([this](double seconds) {
            // Request time-outs are asked through the clock too; only the retry delays count.
            if (seconds == 15) {
                std::lock_guard lock(mutex_);
                ++retryDelays_;
            }
        });
    }

    int retryDelays() const {
        std::lock_guard lock(mutex_);
        return retryDelays_;
    }

    // Serves the main thread for `seconds` of product time: long enough for any retry that
    // would still come to show.
    static void serveFor(double seconds) {
        std::atomic<bool> passed{false};
        platform::dispatch::after(
            seconds, platform::dispatch::globalQueue(platform::dispatch::Priority::Default),
            [&passed] { passed = true; });
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return passed.load(); }));
    }

    void failSearches(int first, int count) {
        Fault dropped;
        dropped.dropConnection = true;
        this->emulator.addFault("GET", "/api/v4/matters", dropped, first, count);
    }

    // Records every completion call of a search.
    struct Completions {
        std::mutex mutex;
        std::vector<VZQApiManager::MatterPage> pages;
        std::vector<bool> onMainThread;

        VZQApiManager::MattersCompletion callback() {
            return [this](VZQApiManager::MatterPage page) {
                std::lock_guard lock(mutex);
                pages.push_back(std::move(page));
                onMainThread.push_back(platform::dispatch::isMainThread());
            };
        }
        std::size_t count() {
            std::lock_guard lock(mutex);
            return pages.size();
        }
    };

    static std::vector<std::string> attemptLines(const platform::log::Capture& log) {
        std::vector<std::string> lines;
        for (const auto& line : log.lines()) {
            if (line.starts_with("----- numberOfAttempts -----"))
                lines.push_back(line);
        }
        return lines;
    }

    RecordingClient& retrying() { return *retrying_; }

  private:
    std::unique_ptr<RecordingClient> retrying_;
    mutable std::mutex mutex_;
    int retryDelays_ = 0;
};

using RetryTest = RetryFixture<qv::test::ServiceTest>;

TEST_F(RetryTest, SearchThatFailsFourTimesGivesUpWithoutAnswering) {
    signIn();
    failSearches(1, -1);
    platform::log::Capture log;
    Completions completions;

    retrying().downloadMattersWithSearchString("Harlow", true, completions.callback());
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return attemptLines(log).size() == 4; }));
    serveFor(40);

    EXPECT_EQ(attemptLines(log),
              (std::vector<std::string>{
                  "----- numberOfAttempts ----- 0", "----- numberOfAttempts ----- 1",
                  "----- numberOfAttempts ----- 2", "----- numberOfAttempts ----- 3"}));
    EXPECT_EQ(retryDelays(), 3);
    EXPECT_EQ(emulator.count("GET", "/api/v4/matters"), 4u);
    EXPECT_EQ(completions.count(), 0u);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);

    auto calls = retrying().calls();
    ASSERT_EQ(calls.size(), 4u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].operation, "search");
        EXPECT_EQ(calls[i].arguments, (std::vector<std::string>{"Harlow", "open"}));
        // The first call is the test's own, on the main thread; re-sends come from the main
        // queue.
        EXPECT_TRUE(calls[i].onMainThread) << i;
    }
    for (const auto& r : emulator.requests("GET", "/api/v4/matters"))
        EXPECT_EQ(r.param("status"), "open");
}

TEST_F(RetryTest, SearchThatFailsOnceAnswersOnceWithTheFirstCallsText) {
    signIn();
    failSearches(1, 1);
    platform::log::Capture log;
    Completions completions;

    retrying().downloadMattersWithSearchString("Vance", false, completions.callback());
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return completions.count() == 1; }));
    serveFor(40);

    ASSERT_EQ(completions.count(), 1u);
    const auto& page = completions.pages[0];
    EXPECT_EQ(page.searchString, "Vance");
    ASSERT_TRUE(page.matters);
    EXPECT_FALSE(page.matters->empty());
    EXPECT_FALSE(completions.onMainThread[0]);
    EXPECT_EQ(attemptLines(log), std::vector<std::string>{"----- numberOfAttempts ----- 0"});
    EXPECT_EQ(retryDelays(), 1);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
    auto calls = retrying().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].onMainThread);
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"Vance", "all"}));
}

TEST_F(RetryTest, EmptyMatterListIsAnAnswer) {
    signIn();
    emulator.route("GET", "/api/v4/matters", [](const RecordedRequest&, Emulator&) {
        return Reply::json({{"data", nlohmann::json::array()}});
    });
    platform::log::Capture log;
    Completions completions;
    retrying().setNumberOfAttempts(2);

    retrying().downloadMattersWithSearchString("nothing", false, completions.callback());
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return completions.count() == 1; }));
    serveFor(40);

    ASSERT_EQ(completions.count(), 1u);
    ASSERT_TRUE(completions.pages[0].matters);
    EXPECT_TRUE(completions.pages[0].matters->empty());
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
    EXPECT_EQ(retryDelays(), 0);
    EXPECT_TRUE(attemptLines(log).empty());
    EXPECT_EQ(emulator.count("GET", "/api/v4/matters"), 1u);
}

// Signed out, nothing is sent: the search and the next page answer as the service refuses
// them, once, with an empty list, and take no retry.
TEST_F(RetryTest, SignedOutASearchAnswersAnEmptyListWithoutARetry) {
    struct Case {
        const char* name;
        std::function<void(VZQApiManager::MattersCompletion)> start;
    };
    const std::string address = emulator.origin() + "/api/v4/matters?query=Okafor&page_token=mc0";
    const std::vector<Case> cases = {
        {"a search",
         [&](auto completion) {
             retrying().downloadMattersWithSearchString("Okafor", false, std::move(completion));
         }},
        {"a next page",
         [&](auto completion) {
             retrying().downloadNextPageMatters(address, "Okafor", std::move(completion));
         }},
    };
    ASSERT_FALSE(data().clioToken());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::log::Capture log;
        Completions completions;
        const int retriesBefore = retryDelays();

        c.start(completions.callback());
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return completions.count() == 1; }));
        serveFor(40);

        ASSERT_EQ(completions.count(), 1u);
        const auto& page = completions.pages[0];
        EXPECT_EQ(page.searchString, "Okafor");
        ASSERT_TRUE(page.matters);
        EXPECT_TRUE(page.matters->empty());
        EXPECT_FALSE(page.nextPage);
        EXPECT_EQ(emulator.count("GET", "/api/v4/matters"), 0u);
        EXPECT_EQ(retryDelays() - retriesBefore, 0);
        EXPECT_EQ(retrying().numberOfAttempts(), 0);
        EXPECT_TRUE(attemptLines(log).empty());
    }
}

TEST_F(RetryTest, NextPageIsResentUnchangedAndWritesNoLine) {
    signIn();
    failSearches(1, 2);
    platform::log::Capture log;
    Completions completions;
    const std::string address = emulator.origin() +
                                "/api/v4/matters?query=Okafor&fields=id%2Cclient%2Cmaildrop_address"
                                "&page_token=mc0";

    retrying().downloadNextPageMatters(address, "Okafor", completions.callback());
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return completions.count() == 1; }));
    serveFor(40);

    ASSERT_EQ(completions.count(), 1u);
    EXPECT_EQ(completions.pages[0].searchString, "Okafor");
    ASSERT_TRUE(completions.pages[0].matters);
    EXPECT_TRUE(attemptLines(log).empty());
    EXPECT_EQ(retryDelays(), 2);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
    auto requests = emulator.requests("GET", "/api/v4/matters");
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests)
        EXPECT_EQ(r.target, address.substr(emulator.origin().size()));
    auto calls = retrying().calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_TRUE(call.onMainThread);
        EXPECT_EQ(call.arguments, (std::vector<std::string>{address, "Okafor"}));
    }
}

// A next page refused for its address was never sent: no retry could fare better. A next page
// that failed on its way is still tried again.
TEST_F(RetryTest, ANextPageRefusedForItsAddressIsNotTriedAgain) {
    struct Case {
        const char* name;
        std::string address;
        int retries;
        std::size_t requests;
    };
    const std::string path = "/api/v4/matters?query=Okafor&page_token=mc0";
    const std::vector<Case> cases = {
        {"another scheme", "https://" + emulator.hostAndPort() + path, 0, 0},
        {"a dropped connection", emulator.origin() + path, 1, 2},
    };
    signIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearFaults();
        emulator.clearRequests();
        failSearches(1, 1);
        const int retriesBefore = retryDelays();
        retrying().setNumberOfAttempts(1);
        Completions completions;

        retrying().downloadNextPageMatters(c.address, "Okafor", completions.callback());
        serveFor(20);

        EXPECT_EQ(retryDelays() - retriesBefore, c.retries);
        EXPECT_EQ(emulator.count("GET", "/api/v4/matters"), c.requests);
        // The refused page leaves its caller unanswered, as a search that gives up does, and
        // the counter as it was; the retried page answers and sets the counter back to 0.
        EXPECT_EQ(completions.count(), c.requests > 0 ? 1u : 0u);
        EXPECT_EQ(retrying().numberOfAttempts(), c.requests > 0 ? 0 : 1);
    }
}

TEST_F(RetryTest, SearchesShareTheCounter) {
    signIn();
    // The first search fails twice and then answers; the second fails from then on.
    failSearches(1, 2);
    failSearches(4, -1);
    platform::log::Capture log;
    Completions first;
    Completions second;

    retrying().downloadMattersWithSearchString("first", false, first.callback());
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return first.count() == 1; }));
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
    retrying().setNumberOfAttempts(2);
    retrying().downloadMattersWithSearchString("second", false, second.callback());
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return attemptLines(log).size() == 4; }));
    serveFor(40);

    // Two failures of the first search, then the second starts at 2: one re-send, then it
    // gives up.
    EXPECT_EQ(attemptLines(log),
              (std::vector<std::string>{
                  "----- numberOfAttempts ----- 0", "----- numberOfAttempts ----- 1",
                  "----- numberOfAttempts ----- 2", "----- numberOfAttempts ----- 3"}));
    EXPECT_EQ(second.count(), 0u);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
    // Tries as the client made them (the transfer layer may open a connection anew on its own).
    std::vector<std::string> tried;
    for (const auto& call : retrying().calls())
        tried.push_back(call.arguments.at(0));
    EXPECT_EQ(tried, (std::vector<std::string>{"first", "first", "first", "second", "second"}));
}

// Filings through the retry layer: received batches and outgoing messages.
class FilingRetryTest : public RetryFixture<qv::test::FilingTest> {
  protected:
    void SetUp() override {
        RetryFixture::SetUp();
        folder.emplace(home());
        inbox = folder->mailbox("imap://jane%40example.com@imap.example.com/INBOX");
        qv::test::contacts::add(emulator, "Ann Client", {"ann@client.example"});
        qv::test::contacts::add(emulator, "Jane Roe", {"jane@example.com"});
    }

    // A received message with its stored file.
    platform::Value::ObjectRef received(std::int64_t id, const std::string& subject) {
        folder->fullMessage(inbox, id,
                            "From: Ann Client <ann@client.example>\nTo: Jane Roe "
                            "<jane@example.com>\nSubject: " +
                                subject +
                                "\nDate: Fri, 01 May 2026 09:30:00 +0000\nMIME-Version: 1.0\n"
                                "Content-Type: text/plain; charset=utf-8\n\n" +
                                subject + " body\n");
        return folder->receivedMessage(inbox, id);
    }

    // The service refuses postings number `first` .. `first + count - 1` (count < 0: all).
    void refuseCommunications(int first, int count) {
        Fault refused;
        refused.reply = Reply::apiError(422, "ArgumentError", "Matter is closed");
        emulator.addFault("POST", kCommunications, refused, first, count);
    }

    std::vector<std::string> postedSubjects() {
        std::vector<std::string> subjects;
        for (const auto& record : records())
            subjects.push_back(record.value("subject", ""));
        return subjects;
    }

    std::vector<Call> callsOf(const std::string& operation) {
        std::vector<Call> matching;
        for (const auto& call : retrying().calls()) {
            if (call.operation == operation)
                matching.push_back(call);
        }
        return matching;
    }

    bool fileOutgoing() {
        return file<bool>([this] {
            // Locals of this worker: a later retry must hold copies of its own.
            const std::string body = "Signed lease attached.";
            const std::vector<std::string> recipients = {"jane@example.com"};
            return retrying().sendOutgoingMessageParsed(kMatter, 2, {}, body, "Signed lease",
                                                        "ann@client.example", recipients);
        });
    }

    // Two searches that each fail once, their re-sends held back: the counter stands at 2.
    void raiseCounterByTwoFailedSearches(Completions& completions) {
        retrying().holdResentSearches = true;
        failSearches(1, -1);
        retrying().downloadMattersWithSearchString("one", false, completions.callback());
        retrying().downloadMattersWithSearchString("two", false, completions.callback());
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return callsOf("search").size() == 4; }));
        ASSERT_EQ(retrying().numberOfAttempts(), 2);
    }

    std::optional<qv::test::MailFolderBuilder> folder;
    qv::test::MailFolderBuilder::Mailbox inbox;
};

const std::vector<std::string> kOutgoingArguments = {
    "7001", "2", "0", "Signed lease attached.", "Signed lease", "ann@client.example", "1"};

TEST_F(FilingRetryTest, BatchWhoseSecondMessageFailsSendsOnlyThatOneAgainOffTheMainThread) {
    refuseCommunications(2, 1);

    EXPECT_FALSE(file<bool>([this] {
        // Only the batch holds the messages: the retry must keep its own references.
        std::vector<platform::Value::ObjectRef> batch = {received(4101, "First"),
                                                         received(4102, "Second")};
        return retrying().sendMessages(batch, {kMatter}, 1);
    }));
    EXPECT_EQ(postedSubjects(), std::vector<std::string>{"First"});
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return records().size() == 2; }));
    serveFor(40);

    // The message already filed is not posted again.
    EXPECT_EQ(postedSubjects(), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(emulator.count("POST", kCommunications), 3u);
    auto calls = callsOf("messages");
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls)
        EXPECT_FALSE(call.onMainThread);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"2", "7001", "1"}));
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"1", "7001", "1"}));
    EXPECT_EQ(retryDelays(), 1);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
    auto shown = alerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.back(), "Message upload completed.");
}

TEST_F(FilingRetryTest, OutgoingFilingThatKeepsFailingRunsFourTimes) {
    refuseCommunications(1, -1);

    EXPECT_FALSE(fileOutgoing());
    ASSERT_TRUE(platform::dispatch::runUntil(
        [&] { return callsOf("outgoing").size() == 4 && retrying().numberOfAttempts() == 0; }));
    serveFor(40);

    auto calls = callsOf("outgoing");
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& call : calls) {
        EXPECT_FALSE(call.onMainThread);
        EXPECT_EQ(call.arguments, kOutgoingArguments);
    }
    EXPECT_EQ(emulator.count("POST", kCommunications), 4u);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(retryDelays(), 3);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
}

TEST_F(FilingRetryTest, FailedSearchesLeaveAFailingFilingOneMoreTry) {
    platform::log::Capture log;
    Completions completions;
    raiseCounterByTwoFailedSearches(completions);
    refuseCommunications(1, -1);

    EXPECT_FALSE(fileOutgoing());
    ASSERT_TRUE(platform::dispatch::runUntil(
        [&] { return callsOf("outgoing").size() == 2 && retrying().numberOfAttempts() == 0; }));
    serveFor(40);

    EXPECT_EQ(callsOf("outgoing").size(), 2u);
    EXPECT_EQ(emulator.count("POST", kCommunications), 2u);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
    EXPECT_EQ(retryDelays(), 3);  // one per failed search, one for the filing
    // The two searches answer on queues of their own, so their lines come in either order.
    auto lines = attemptLines(log);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"----- numberOfAttempts ----- 0",
                                               "----- numberOfAttempts ----- 1"}));
    EXPECT_EQ(completions.count(), 0u);
}

TEST_F(FilingRetryTest, FilingThatSucceedsResetsACounterRaisedBySearches) {
    Completions completions;
    raiseCounterByTwoFailedSearches(completions);

    EXPECT_TRUE(fileOutgoing());
    serveFor(40);

    EXPECT_EQ(retrying().numberOfAttempts(), 0);
    EXPECT_EQ(callsOf("outgoing").size(), 1u);
    EXPECT_EQ(postedSubjects(), std::vector<std::string>{"Signed lease"});
    EXPECT_EQ(retryDelays(), 2);
}

TEST_F(FilingRetryTest, RateLimitedToTheEndIsNotFiledAndIsTriedAgain) {
    // A try sends the posting and its five re-sends: all six are refused, the last answer an
    // empty object.
    emulator.addFault("POST", kCommunications,
                      Fault{Reply{429, "{}", "application/json", {{"Retry-After", "1"}}}}, 1, 6);

    EXPECT_FALSE(file<bool>([this] {
        std::vector<platform::Value::ObjectRef> batch = {received(4201, "Storm")};
        return retrying().sendMessages(batch, {kMatter}, 1);
    }));
    EXPECT_TRUE(records().empty());
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return records().size() == 1; }));
    serveFor(40);

    EXPECT_EQ(postedSubjects(), std::vector<std::string>{"Storm"});
    EXPECT_EQ(emulator.count("POST", kCommunications), 7u);
    // A refusal leaves nothing to ask the service about.
    EXPECT_EQ(emulator.count("GET", kCommunications), 0u);
    EXPECT_EQ(retryDelays(), 1);
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Error occured: The service answered with "
                                                  "status 429.",
                                                  "Message upload completed."}));
}

// A posting whose answer is lost: the retry asks the service before it posts again, and does
// not upload again what the first try uploaded.
struct LostAnswer {
    const char* label;
    Fault fault;  // for the first posting
    std::size_t postings;

    friend void PrintTo(const LostAnswer& c, std::ostream* os) { *os << c.label; }
};

class LostAnswerTest : public FilingRetryTest, public testing::WithParamInterface<LostAnswer> {};

TEST_P(LostAnswerTest, RetryFilesTheMessageAndItsAttachmentsOnce) {
    folder->partialMessage(inbox, 4301,
                           "From: Ann Client <ann@client.example>\nTo: Jane Roe "
                           "<jane@example.com>\nSubject: Lease\nDate: Fri, 01 May 2026 "
                           "09:30:00 +0000\nMIME-Version: 1.0\nContent-Type: text/plain\n\nsee "
                           "files\n",
                           {{"2", "lease.pdf", "%PDF-1.4 lease"}, {"3", "plan.txt", "plan"}});
    emulator.addFault("POST", kCommunications, GetParam().fault, 1, 1);

    EXPECT_FALSE(file<bool>([this] {
        std::vector<platform::Value::ObjectRef> batch = {folder->receivedMessage(inbox, 4301)};
        return retrying().sendMessages(batch, {kMatter}, 1);
    }));
    ASSERT_TRUE(
        platform::dispatch::runUntil([&] { return emulator.count("GET", kCommunications) == 1; }));
    serveFor(40);

    EXPECT_EQ(postedSubjects(), std::vector<std::string>{"Lease"});
    EXPECT_EQ(emulator.count("POST", kCommunications), GetParam().postings);
    auto asked = emulator.requests("GET", kCommunications);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].param("matter_id"), std::to_string(kMatter));
    EXPECT_EQ(asked[0].param("type"), "EmailCommunication");
    EXPECT_EQ(asked[0].param("received_at"), records().at(0).value("received_at", ""));
    EXPECT_EQ(asked[0].param("fields"), "id,subject,received_at");
    auto documents = qv::test::documents::all(emulator);
    std::vector<std::string> names;
    for (const auto& document : documents) {
        names.push_back(document.name);
        EXPECT_TRUE(document.fullyUploaded);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"lease.pdf", "plan.txt"}));
    EXPECT_EQ(retryDelays(), 1);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
    auto shown = alerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.back(), "Message upload completed.");
}

Fault heldAnswer() {
    Fault fault;
    fault.holdAnswer = true;
    return fault;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LostAnswerTest,
    testing::Values(
        // The service made the record; its answer never came (the posting timed out).
        LostAnswer{"HeldAnswer", heldAnswer(), 1},
        // Nothing was made: the service lists nothing and the retry posts.
        LostAnswer{"ServerError", Fault{Reply::apiError(502, "BadGateway", "Try again")}, 2}),
    [](const auto& info) { return std::string(info.param.label); });

// A lost posting on a day on which the matter already has 200 e-mails: the retry's look-up
// reads past the first page of the day's list.
struct BusyDay {
    const char* label;
    std::optional<Fault> lookupFault;  // for every look-up request from the second on
    std::size_t lookups;
    std::vector<std::string> laterAlerts;  // after the first try's

    friend void PrintTo(const BusyDay& c, std::ostream* os) { *os << c.label; }
};

class BusyDayTest : public FilingRetryTest, public testing::WithParamInterface<BusyDay> {};

TEST_P(BusyDayTest, LookupReadsOnAndNeverPostsTwice) {
    constexpr double kReceived = 1777627800;  // 2026-05-01T09:30:00Z
    fillDay(emulator, 200, static_cast<std::time_t>(kReceived));
    emulator.addFault("POST", kCommunications, heldAnswer(), 1, 1);
    if (GetParam().lookupFault)
        emulator.addFault("GET", kCommunications, *GetParam().lookupFault, 2, -1);
    received(4401, "Lease");

    EXPECT_FALSE(file<bool>([this] {
        std::vector<platform::Value::ObjectRef> batch = {qv::test::makeReceivedMessage(
            {.libraryID = 4401, .mailboxURL = inbox.url, .dateReceived = kReceived})};
        return retrying().sendMessages(batch, {kMatter}, 1);
    }));
    ASSERT_TRUE(platform::dispatch::runUntil([&] {
        return emulator.count("GET", kCommunications) == GetParam().lookups &&
               alerts().size() == 1 + GetParam().laterAlerts.size();
    }));
    serveFor(40);

    EXPECT_EQ(emulator.count("POST", kCommunications), 1u);
    EXPECT_EQ(emulator.count("GET", kCommunications), GetParam().lookups);
    auto held = records();
    ASSERT_EQ(held.size(), 201u);
    EXPECT_EQ(held.back().value("subject", ""), "Lease");
    EXPECT_EQ(held.back().value("received_at", ""), "2026-05-01T09:30:00Z");
    auto shown = alerts();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end()), GetParam().laterAlerts);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusyDayTest,
    testing::Values(
        // Found on the second page: filed once.
        BusyDay{"PostingOnTheSecondPage", std::nullopt, 2, {"Message upload completed."}},
        // Every try's look-up fails: nothing is posted again, and each failure is told.
        BusyDay{
            "LookupsFail",
            Fault{Reply::apiError(502, "BadGateway", "Try again")},
            4,
            {"Error occured: Try again", "Error occured: Try again", "Error occured: Try again"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Two court notices of one sync: one subject, one second, two bodies. The second's posting
// gets no usable answer and nothing was made; the retry's look-up must not take the first
// notice for it.
struct LostPosting {
    const char* label;
    Fault fault;
    // Requests the fault takes: the transfer sends a posting again at once when a reused
    // connection closes before any answer.
    int requests;

    friend void PrintTo(const LostPosting& c, std::ostream* os) { *os << c.label; }
};

class TwoNoticesTest : public FilingRetryTest, public testing::WithParamInterface<LostPosting> {};

TEST_P(TwoNoticesTest, BothAreFiledEachOnce) {
    constexpr double kReceived = 1777627800;  // 2026-05-01T09:30:00Z
    const std::vector<std::string> bodies = {"Case 1:26-cv-001 Motion to dismiss filed",
                                             "Case 1:26-cv-001 Order granting extension"};
    std::vector<platform::Value::ObjectRef> batch;
    for (std::int64_t i = 0; i < 2; ++i) {
        folder->fullMessage(inbox, 4501 + i,
                            "From: Court <ecf@court.example>\nTo: Jane Roe <jane@example.com>\n"
                            "Subject: Notice of Electronic Filing\nDate: Fri, 01 May 2026 "
                            "09:30:00 +0000\nMIME-Version: 1.0\nContent-Type: text/plain\n\n" +
                                bodies[i] + "\n");
        batch.push_back(qv::test::makeReceivedMessage(
            {.libraryID = 4501 + i, .mailboxURL = inbox.url, .dateReceived = kReceived}));
    }
    emulator.addFault("POST", kCommunications, GetParam().fault, 2, GetParam().requests);

    EXPECT_FALSE(file<bool>([&] { return retrying().sendMessages(batch, {kMatter}, 1); }));
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return alerts().size() == 2; }));
    serveFor(40);

    std::vector<std::string> held;
    for (const auto& record : records()) {
        EXPECT_EQ(record.value("subject", ""), "Notice of Electronic Filing");
        EXPECT_EQ(record.value("received_at", ""), "2026-05-01T09:30:00Z");
        held.push_back(record.value("body", ""));
    }
    std::sort(held.begin(), held.end());
    ASSERT_EQ(held.size(), 2u);
    EXPECT_NE(held[0].find("Motion to dismiss filed"), std::string::npos);
    EXPECT_NE(held[1].find("Order granting extension"), std::string::npos);
    EXPECT_EQ(emulator.count("POST", kCommunications),
              2u + static_cast<std::size_t>(GetParam().requests));
    // One page of the day, and the body of the one record with the subject and the second.
    EXPECT_EQ(emulator.count("GET", kCommunications), 1u);
    auto bodyAsked = emulator.requests("GET", "/api/v4/communications/*");
    ASSERT_EQ(bodyAsked.size(), 1u);
    EXPECT_EQ(bodyAsked[0].param("fields"), "id,body");
    const auto shown = alerts();
    EXPECT_EQ(shown.back(), "Message upload completed.");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Message upload completed."), 1);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwoNoticesTest,
    testing::Values(LostPosting{"ServerErrorPage",
                                Fault{Reply(503, "<html>Unavailable</html>", "text/html")}, 1},
                    LostPosting{"ConnectionDropped", Fault{.dropConnection = true}, 2}),
    [](const auto& info) { return std::string(info.param.label); });

// A posting whose answer is lost, and what the retry's look-up reads: the subject as it was
// sent (bytes that are not UTF-8 go out replaced), and a list whose next page is named by no
// address, which fails the look-up instead of ending the list.
struct LostAnswerLookup {
    const char* label;
    std::string ownSubject;
    std::optional<Fault> firstLookup;
    std::vector<std::string> laterAlerts;

    friend void PrintTo(const LostAnswerLookup& c, std::ostream* os) { *os << c.label; }
};

class LostAnswerLookupTest : public FilingRetryTest,
                             public testing::WithParamInterface<LostAnswerLookup> {};

TEST_P(LostAnswerLookupTest, FilesOneRecord) {
    // The parsing service fails: the record carries the message's own subject and body.
    emulator.addFault("POST", kParser, Fault{Reply(500, "<html>down</html>", "text/html")}, 1, -1);
    emulator.addFault("POST", kCommunications, heldAnswer(), 1, 1);
    if (GetParam().firstLookup)
        emulator.addFault("GET", kCommunications, *GetParam().firstLookup, 1, 1);
    folder->fullMessage(inbox, 4601, "Subject: lease\n\nsee lease\n");

    EXPECT_FALSE(file<bool>([this] {
        std::vector<platform::Value::ObjectRef> batch = {
            qv::test::makeReceivedMessage({.libraryID = 4601,
                                           .mailboxURL = inbox.url,
                                           .dateReceived = 1777627800,
                                           .subject = GetParam().ownSubject,
                                           .bodyData = "see lease"})};
        return retrying().sendMessages(batch, {kMatter}, 1);
    }));
    ASSERT_TRUE(platform::dispatch::runUntil(
        [&] { return alerts().size() == 1 + GetParam().laterAlerts.size(); }));
    serveFor(40);

    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(emulator.count("POST", kCommunications), 1u);
    const auto shown = alerts();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end()), GetParam().laterAlerts);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LostAnswerLookupTest,
    testing::Values(
        LostAnswerLookup{
            "OwnSubjectNotUtf8", "Caf\xE9 lease", std::nullopt, {"Message upload completed."}},
        LostAnswerLookup{
            "NextPageNamedByANumber",
            "Lease",
            Fault{Reply::json({{"data", nlohmann::json::array()},
                               {"meta", {{"paging", {{"next", 2}}}}}})},
            {"Error occured: The service's communications list names its next page by no "
             "address.",
             "Message upload completed."}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FilingRetryTest, OutgoingPostingWhoseAnswerIsLostIsFiledOnce) {
    emulator.addFault("POST", kCommunications, heldAnswer(), 1, 1);

    EXPECT_FALSE(fileOutgoing());
    ASSERT_TRUE(
        platform::dispatch::runUntil([&] { return emulator.count("GET", kCommunications) == 1; }));
    serveFor(40);

    EXPECT_EQ(postedSubjects(), std::vector<std::string>{"Signed lease"});
    EXPECT_EQ(emulator.count("POST", kCommunications), 1u);
    EXPECT_EQ(callsOf("outgoing").size(), 2u);
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
    auto shown = alerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.back(), "Message upload completed.");
}

// A posting refused for its access token whose renewal fails. Only the service's refusal of
// the refresh token ends the sign-in, with one alert and no retry; a renewal that went
// unanswered or failed on the way is a failure like any other, and the retry files the message.
struct RenewalFailure {
    const char* label;
    Fault fault;  // for the first refresh
    bool expires;

    friend void PrintTo(const RenewalFailure& c, std::ostream* os) { *os << c.label; }
};

class RenewalFailureTest : public FilingRetryTest,
                           public testing::WithParamInterface<RenewalFailure> {};

constexpr const char* kToken = "/oauth/token";
constexpr const char* kExpired = "Error occured: Your sign-in has expired. Please sign in again.";

TEST_P(RenewalFailureTest, OnlyARefusalEndsTheSignInAndAnyOtherFailureIsFiledByTheRetry) {
    emulator.revokeAccessToken(token);
    emulator.addFault("POST", kToken, GetParam().fault, 1, 1);
    // Of the refreshes' 3 s time-outs only the first, which a stalled refresh waits out, is
    // shortened: the retry's refresh keeps its length on a slow build.
    auto refreshTimeouts = std::make_shared<std::atomic<int>>(0);
    platform::clock::setScaleRule([refreshTimeouts](double seconds) {
        if (seconds == 3)
            return (*refreshTimeouts)++ == 0 ? 0.01 : 1.0;
        return kTestScale;
    });

    // No sender and no recipients: the posting is the filing's one request.
    EXPECT_FALSE(file<bool>([this] {
        return retrying().sendOutgoingMessageParsed(kMatter, 3, {}, "Signed lease attached.",
                                                    "Signed lease", "", {});
    }));
    if (!GetParam().expires) {
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return records().size() == 1; }));
    }
    serveFor(40);

    const auto shown = alerts();
    if (GetParam().expires) {
        EXPECT_EQ(shown, std::vector<std::string>{kExpired});
        EXPECT_TRUE(records().empty());
        EXPECT_EQ(retryDelays(), 0);
        EXPECT_FALSE(data().clioToken());
        EXPECT_TRUE(data().signInHasExpired());
        EXPECT_EQ(emulator.count("POST", kToken), 1u);
    } else {
        // The refusal, in the service's own words; then the retry's success.
        EXPECT_EQ(shown, (std::vector<std::string>{
                             "Error occured: The access token provided is expired, revoked, "
                             "malformed or invalid for other reasons.",
                             "Message upload completed."}));
        EXPECT_EQ(postedSubjects(), std::vector<std::string>{"Signed lease"});
        EXPECT_EQ(retryDelays(), 1);
        EXPECT_TRUE(data().clioToken());
        EXPECT_FALSE(data().signInHasExpired());
        EXPECT_EQ(emulator.count("POST", kToken), 2u);
    }
    EXPECT_EQ(retrying().numberOfAttempts(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenewalFailureTest,
    testing::Values(RenewalFailure{"NoAnswerWithinTheTimeOut", Fault{.stall = true}, false},
                    RenewalFailure{
                        "ServerError",
                        Fault{Reply(503, "<html>Service Unavailable</html>", "text/html")}, false},
                    RenewalFailure{"RefreshTokenRefused", Fault{Emulator::invalidGrant()}, true}),
    [](const auto& info) { return std::string(info.param.label); });

// The sign-in expires at the first message's sender search: nothing more of that message or
// of the batch goes out, and the user is told once.
TEST_F(FilingRetryTest, ASignInThatExpiresInTheMiddleOfAMessageSendsNothingMore) {
    emulator.revokeAccessToken(token);
    emulator.revokeRefreshToken(data().refreshClioToken().value_or(""));

    EXPECT_FALSE(file<bool>([this] {
        std::vector<platform::Value::ObjectRef> batch = {received(4401, "First"),
                                                         received(4402, "Second")};
        return retrying().sendMessages(batch, {kMatter}, 1);
    }));
    serveFor(40);

    const auto sent = emulator.requests();
    auto refresh = std::find_if(sent.begin(), sent.end(),
                                [](const RecordedRequest& r) { return r.path == kToken; });
    ASSERT_NE(refresh, sent.end());
    std::vector<std::string> after;
    for (auto it = std::next(refresh); it != sent.end(); ++it)
        after.push_back(it->method + " " + it->path);
    EXPECT_EQ(after, std::vector<std::string>{});
    EXPECT_EQ(emulator.count("POST", kParser), 1u);
    EXPECT_EQ(alerts(), std::vector<std::string>{kExpired});
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(retryDelays(), 0);
}

}  // namespace
