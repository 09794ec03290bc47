#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "tests/service/ServiceTestFixture.h"

using qv::test::Emulator;
using qv::test::Fault;
using qv::test::RecordedRequest;
using qv::test::Reply;

namespace {

constexpr double kTestScale = 0.01;  // 15 s of retry delay take 150 ms, 50 s time-outs 500 ms

// One call of a retrying operation, first or re-sent.
struct Call {
    std::string operation;
    bool onMainThread;
    std::vector<std::string> arguments;
};

// The retry layer with every call of its four operations recorded, re-sends included (they go
// through the virtual operation again). Made once per test and never freed, as the shared
// client is: a scheduled retry may hold it beyond the test.
class RecordingClient : public VZQApiClioManager {
  public:
    static RecordingClient& make() { return *new RecordingClient; }

    void downloadMattersWithSearchString(const std::string& searchString, bool opened,
                                         MattersCompletion completion) override {
        record("search", {searchString, opened ? "open" : "all"});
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

  private:
    RecordingClient() = default;
    void record(std::string operation, std::vector<std::string> arguments) {
        std::lock_guard lock(mutex_);
        calls_.push_back(
            {std::move(operation), platform::dispatch::isMainThread(), std::move(arguments)});
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class RetryTest : public qv::test::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // After the fresh service layer, so that it holds this test's data manager.
        retrying_ = &RecordingClient::make();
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
        emulator.addFault("GET", "/api/v4/matters", dropped, first, count);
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
    RecordingClient* retrying_ = nullptr;
    mutable std::mutex mutex_;
    int retryDelays_ = 0;
};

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

}  // namespace
