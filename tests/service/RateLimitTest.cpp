// The service's rate limit: the emulator limits like the service, and every request path waits
// out a 429 answer's Retry-After through the clock before it sends again.

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/net/Net.h"
#include "platform/ui/Alert.h"
#include "service/RateLimit.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/JsonMember.h"
#include "tests/support/MailFolderBuilder.h"
#include "tests/support/emulator/CommunicationsModule.h"
#include "tests/support/emulator/ContactsModule.h"
#include "tests/support/emulator/DocumentsModule.h"
#include "tests/support/emulator/FoldersModule.h"

namespace {

using nlohmann::json;
using qv::test::Fault;
using qv::test::member;
using qv::test::Reply;

// Matter id that SetUp registers on the emulator; the filing and folder tests use it.
constexpr std::int64_t kMatter = 7001;
// The scale rule compares against this value: waits shorter than it are shortened, and anything
// this long or longer keeps its real length.
constexpr double kShortestTimeout = 30;  // of the requests these tests make

// Builds an emulator reply shaped like the service's refusal: status 429 with the given text as
// its Retry-After header.
Reply tooManyRequests(const std::string& retryAfter) {
    Reply reply = Reply::apiError(429, "RateLimited", "Rate limit exceeded. Retry later.");
    reply.headers = {{"Retry-After", retryAfter}};
    return reply;
}

class RateLimitTest : public qv::test::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        emulator.serveParser();
        signIn();
        qv::test::communications::addMatter(emulator, kMatter);
        qv::test::contacts::add(emulator, "Ann Client", {"ann@client.example"});
        qv::test::contacts::add(emulator, "Jane Roe", {"jane@example.com"});
        platform::ui::driver::setAutoPress(true);
        platform::ui::driver::clearShownAlerts();
        // The service's waits (under 30 s in these tests) pass in milliseconds, while the
        // requests' own time-outs (30 s and more) keep their length, so that a slow build never
        // meets them.
        useWaitScale(0.01);
        // Each wait asked of the clock is recorded in unscaled seconds, so tests can count waits
        // by their Retry-After value. The observer may be called from worker threads, hence the
        // mutex.
        platform::clock::setObserver([this](double seconds) {
            std::lock_guard lock(askedMutex_);
            asked_.push_back(seconds);
        });
    }
    void TearDown() override {
        // Cleared first, so that no wait made after the test ends writes into this fixture's
        // vector.
        platform::clock::setObserver({});
        ServiceTest::TearDown();
    }

    // With 0.01, a 7 s Retry-After passes in 70 ms, while a 60 s request time-out still lasts 60
    // s.
    static void useWaitScale(double scale) {
        platform::clock::setScaleRule(
            [scale](double seconds) { return seconds < kShortestTimeout ? scale : 1.0; });
    }

    // Counts exact matches, so a wait of 7 counts only under askedFor(7).
    std::size_t askedFor(double seconds) {
        std::lock_guard lock(askedMutex_);
        return static_cast<std::size_t>(std::count(asked_.begin(), asked_.end(), seconds));
    }

    // Builds an API request with a 60 s time-out and sends it synchronously, returning the raw
    // result so status and headers can be checked.
    platform::net::Result get(const std::string& path) {
        platform::net::Request request =
            client().apiRequest("GET", path, 60, platform::net::CachePolicy::ProtocolDefault);
        return platform::net::sendSynchronousRequest(request);
    }

  private:
    std::mutex askedMutex_;
    std::vector<double> asked_;
};

TEST_F(RateLimitTest, TheEmulatorLimitsEachTokenLikeTheService) {
    // Three requests per 20 s window for each token.
    emulator.setRateLimit(3, 20);
    for (int i = 1; i <= 3; ++i) {
        auto result = get("users/who_am_i");
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->status, 200);
        EXPECT_EQ(result.response->header("X-RateLimit-Limit"), "3");
        // Remaining counts down 2, 1, 0 over the three allowed requests.
        EXPECT_EQ(result.response->header("X-RateLimit-Remaining"), std::to_string(3 - i));
        EXPECT_TRUE(result.response->header("X-RateLimit-Reset"));
        EXPECT_FALSE(result.response->header("Retry-After"));
    }
    auto refused = get("users/who_am_i");
    ASSERT_TRUE(refused.response);
    EXPECT_EQ(refused.response->status, 429);
    const std::string wait = refused.response->header("Retry-After").value_or("");
    ASSERT_FALSE(wait.empty());
    // Retry-After is in whole seconds within the 20 s window: at least 1 and at most the window's
    // length.
    EXPECT_GE(std::stoi(wait), 1);
    EXPECT_LE(std::stoi(wait), 20);
    EXPECT_EQ(json::parse(refused.data)["error"]["type"], "RateLimited");
    EXPECT_EQ(emulator.rateLimited(), 1);

    // Another token has a budget of its own; the window ends and the budget is back.
    data().setClioToken(emulator.issueTokens().accessToken);
    EXPECT_EQ(get("users/who_am_i").response->status, 200);
    // One second past the 20 s window; under the 0.01 scale rule this passes in about 210 ms.
    platform::clock::sleepFor(21);
    EXPECT_EQ(get("users/who_am_i").response->status, 200);
}

TEST_F(RateLimitTest, AContactSearchWaitsAndFindsTheContact) {
    // One contacts search is refused with Retry-After 7; the resend after the wait is served, so
    // two requests are made in all.
    emulator.addFault("GET", "/api/v4/contacts", Fault{tooManyRequests("7")});
    // Run on a worker thread, so the client's wait and resend do not block the main thread.
    auto id = onWorker<std::optional<std::string>>(
        [&] { return client().contactIDForEmail("ann@client.example"); });
    EXPECT_TRUE(id);
    EXPECT_EQ(emulator.count("GET", "/api/v4/contacts"), 2u);
    EXPECT_EQ(askedFor(7), 1u);
}

TEST_F(RateLimitTest, AFolderLookupWaitsAndCreatesNoSecondFolder) {
    const std::int64_t existing = qv::test::folders::add(emulator, kMatter, "Email Attachment");
    emulator.addFault("GET", "/api/v4/folders", Fault{tooManyRequests("3")});
    auto links = onWorker<std::optional<std::vector<std::string>>>(
        [&] { return client().uploadAttachments({}, kMatter); });
    EXPECT_TRUE(links);
    EXPECT_EQ(qv::test::folders::all(emulator).size(), 1u);
    EXPECT_EQ(emulator.count("POST", "/api/v4/folders"), 0u);
    EXPECT_EQ(emulator.count("GET", "/api/v4/folders"), 2u);
    EXPECT_EQ(askedFor(3), 1u);
    (void)existing;
}

TEST_F(RateLimitTest, APostingWaitsAndIsFiled) {
    emulator.addFault("POST", "/api/v4/communications", Fault{tooManyRequests("5")});
    const std::optional<std::string> subject("Lease");
    const std::vector<std::string> recipients = {"jane@example.com"};
    const bool filed = onWorker<bool>([&] {
        return client().sendOutgoingMessageParsed(kMatter, 2, {}, "Body", subject,
                                                  "ann@client.example", recipients);
    });
    EXPECT_TRUE(filed);
    // Exactly one communication record: the refused post was not stored, and the resend was stored
    // once.
    EXPECT_EQ(qv::test::communications::all(emulator).size(), 1u);
    EXPECT_EQ(askedFor(5), 1u);
}

TEST_F(RateLimitTest, AMatterSearchWaitsOnItsOwnQueue) {
    emulator.addFault("GET", "/api/v4/matters", Fault{tooManyRequests("4")});
    std::atomic<bool> answered{false};
    std::optional<VZQApiManager::MatterPage> page;
    // Called through the base class, it answers through a callback; the main thread runs the
    // dispatch queue until the callback sets answered, for at most 20.
    client().VZQApiManager::downloadMattersWithSearchString("lease", false,
                                                            [&](VZQApiManager::MatterPage p) {
                                                                page = std::move(p);
                                                                answered = true;
                                                            });
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return answered.load(); }, 20));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->matters);
    EXPECT_EQ(emulator.count("GET", "/api/v4/matters"), 2u);
    EXPECT_EQ(askedFor(4), 1u);
}

TEST_F(RateLimitTest, WaitsAreBoundedAndThenTheAnswerIsAFailure) {
    // Every contacts search is refused here with Retry-After 2, so the resends run out.
    emulator.addFault("GET", "/api/v4/contacts", Fault{tooManyRequests("2")}, 1, -1);
    auto id = onWorker<std::optional<std::string>>(
        [&] { return client().contactIDForEmail("ann@client.example"); });
    EXPECT_FALSE(id);
    // One first request plus kRateLimitResends resends, and each resend follows one wait of 2 s.
    EXPECT_EQ(emulator.count("GET", "/api/v4/contacts"),
              static_cast<std::size_t>(quorvane::ratelimit::kRateLimitResends + 1));
    EXPECT_EQ(askedFor(2), static_cast<std::size_t>(quorvane::ratelimit::kRateLimitResends));
}

// A synchronous request blocks its caller, the main thread for these two: its waits together
// stay within its own time-out, and a wait that would go beyond it is not taken.
TEST_F(RateLimitTest, ASynchronousRequestOnTheMainThreadWaitsNoLongerThanItsTimeOut) {
    struct Case {
        const char* path;
        const char* retryAfter;
        double wait;
        std::size_t waits;  // what fits into the time-out
        std::function<void()> call;
    };
    const Case cases[] = {
        // 50 s: two waits of 20, the third would end after the time-out.
        {"/api/v4/matters/ids", "20", 20, 2, [&] { client().downloadMattersIds(); }},
        // 30 s: three waits of 10 end exactly at the time-out.
        {"/api/v4/users/who_am_i", "10", 10, 3, [&] { data().isTokenValid(); }},
        // A wait longer than the time-out is not taken at all.
        {"/api/v4/users/who_am_i", "120", 120, 0, [&] { data().isTokenValid(); }},
    };
    // The observer's list covers the whole test, so each case counts waits as a difference from
    // before the call.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " Retry-After " + c.retryAfter);
        emulator.clearFaults();
        emulator.clearRequests();
        emulator.addFault("GET", c.path, Fault{tooManyRequests(c.retryAfter)}, 1, -1);
        const std::size_t before = askedFor(c.wait);
        // The calls must run on the main thread, since these bounds concern that case.
        ASSERT_TRUE(platform::dispatch::isMainThread());
        c.call();
        EXPECT_EQ(askedFor(c.wait) - before, c.waits);
        // Each wait is followed by one resend, so the request count is waits plus one: 3, 4 and 1
        // for the three cases.
        EXPECT_EQ(emulator.count("GET", c.path), c.waits + 1);
    }
}

struct RetryAfterCase {
    const char* header;
    double seconds;
};

TEST(RetryAfter, WholeSecondsAreTakenAndAnythingElseGetsTheDefault) {
    const RetryAfterCase cases[] = {
        {"0", 0},
        {"30", 30},
        {"100000", quorvane::ratelimit::kLongestWait},
        {"Wed, 21 Oct 2026 07:28:00 GMT", quorvane::ratelimit::kDefaultWait},
        {"-5", quorvane::ratelimit::kDefaultWait},
        {"1.5", quorvane::ratelimit::kDefaultWait},
        {"", quorvane::ratelimit::kDefaultWait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        platform::net::Response response;
        response.status = 429;
        // The empty case sets no header at all, so it checks a response with no Retry-After.
        if (*c.header)
            response.headers = {{"Retry-After", c.header}};
        EXPECT_EQ(quorvane::ratelimit::waitBeforeResend(response), c.seconds);
    }
    // A 503 is not a rate limit even with Retry-After: only a 429 gives a wait, and no response
    // gives none.
    platform::net::Response ok;
    ok.status = 503;
    ok.headers = {{"Retry-After", "5"}};
    EXPECT_EQ(quorvane::ratelimit::waitBeforeResend(ok), std::nullopt);
    EXPECT_EQ(quorvane::ratelimit::waitBeforeResend(std::nullopt), std::nullopt);
}

// A batch of 50 received messages with attachments against the rate-limited service: every
// message once, every document once, nothing lost.
TEST_F(RateLimitTest, ABatchOfFiftyWithAttachmentsIsFiledWholeUnderTheLimit) {
    useWaitScale(0.02);  // a 20-second window lasts 400 ms
    // Fifty messages, each with one attachment, need more than 25 requests, so the limit is hit
    // and waited out during the batch.
    emulator.setRateLimit(25, 20);
    qv::test::MailFolderBuilder folder(home());
    auto inbox = folder.mailbox("imap://jane%40example.com@imap.example.com/INBOX");
    std::vector<platform::Value::ObjectRef> batch;
    for (int i = 0; i < 50; ++i) {
        const std::int64_t id = 90000 + i;
        const std::string subject = "Message " + std::to_string(i);
        folder.partialMessage(inbox, id,
                              "From: Ann Client <ann@client.example>\nTo: Jane Roe "
                              "<jane@example.com>\nSubject: " +
                                  subject +
                                  "\nDate: Fri, 01 May 2026 09:30:00 +0000\nMIME-Version: 1.0\n"
                                  "Content-Type: text/plain; charset=utf-8\n\n" +
                                  subject + " body\n",
                              {{"2", "file-" + std::to_string(i) + ".txt", "bytes " + subject}});
        // Each message has the subject Message i and one attachment named file-i.txt, so the
        // counts below catch any loss or duplicate by name.
        batch.push_back(folder.receivedMessage(inbox, id));
    }

    const bool filed = onWorker<bool>([&] { return client().sendMessages(batch, {kMatter}, 1); });

    EXPECT_TRUE(filed);
    // At least one refusal must occur, or the batch never took a wait.
    EXPECT_GT(emulator.rateLimited(), 0);
    std::multiset<std::string> subjects;
    for (const auto& record : qv::test::communications::all(emulator))
        subjects.insert(record.value("subject", ""));
    // Multisets keep duplicates, so a size of 50 together with one of each subject rules out both
    // a lost and a doubled filing.
    ASSERT_EQ(subjects.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(subjects.count("Message " + std::to_string(i)), 1u) << i;
    std::multiset<std::string> names;
    for (const auto& document : qv::test::documents::all(emulator)) {
        names.insert(document.name);
        EXPECT_TRUE(document.fullyUploaded) << document.name;
    }
    ASSERT_EQ(names.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(names.count("file-" + std::to_string(i) + ".txt"), 1u) << i;
    // All attachments share one folder, so no refused folder lookup led to a second folder.
    EXPECT_EQ(qv::test::folders::all(emulator).size(), 1u);
    for (const auto& record : qv::test::communications::all(emulator))
        EXPECT_EQ(member(record, "senders").size(), 1u) << record.dump();
    // The completion alert arrives through the main queue, so the main thread serves the queue
    // until an alert appears.
    ASSERT_TRUE(platform::dispatch::runUntil(
        [] { return !platform::ui::driver::shownAlerts().empty(); }, 20));
    const auto shown = platform::ui::driver::shownAlerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back().messageText, "Message upload completed.");
}

}  // namespace
