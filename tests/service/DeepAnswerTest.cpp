// Answers nested far deeper than any real one, on every road by which JSON comes in: each
// fails as an answer that is not JSON does, and nothing crashes.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "service/SignInFlow.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/HostileInputs.h"
#include "tests/support/ParseDeadline.h"

namespace {

using nlohmann::json;
using qv::test::Fault;
using qv::test::Reply;

constexpr std::int64_t kMatter = 7001;
// The HTTP client's error for an answer that is not JSON, as the roads through it log it.
constexpr const char* kRefused =
    "Error: The data couldn't be read because it isn't in the correct format.";

class DeepAnswerTest : public qv::test::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        emulator.serveParser();
        signIn();
    }

    // Serves `deep` for the next request of the route.
    void answerDeep(const std::string& method, const std::string& path) {
        emulator.addFault(method, path, Fault{Reply(200, deep)});
    }

    // The matters of a search's one page.
    std::size_t searchedMatters() {
        std::mutex mutex;
        std::optional<VZQApiManager::MatterPage> page;
        client().VZQApiManager::downloadMattersWithSearchString(
            "lease", false, [&](VZQApiManager::MatterPage answered) {
                std::lock_guard lock(mutex);
                page = std::move(answered);
            });
        EXPECT_TRUE(platform::dispatch::runUntil([&] {
            std::lock_guard lock(mutex);
            return page.has_value();
        }));
        std::lock_guard lock(mutex);
        return page && page->matters ? page->matters->size() : 0;
    }

    // Whether the parsing service's answer reached the completion as a parsed message.
    bool messageParsed() {
        std::mutex mutex;
        std::optional<bool> parsed;
        client().decodeEmailFromBytes("Subject: s\n\nbody\n", [&](std::optional<json> answer,
                                                                  std::optional<platform::Error>) {
            std::lock_guard lock(mutex);
            parsed = answer.has_value();
        });
        EXPECT_TRUE(platform::dispatch::runUntil([&] {
            std::lock_guard lock(mutex);
            return parsed.has_value();
        }));
        std::lock_guard lock(mutex);
        return parsed.value_or(true);
    }

    const std::string deep = qv::test::hostile::deeplyNestedFoldersAnswer(100000);
    platform::log::Capture log;
};

struct AnswerRoad {
    const char* label;
    const char* method;
    const char* path;
    // Takes the road once; true when it came out as a failure.
    std::function<bool()> failed;
    // A line the road logs for an answer that is not JSON; none when it logs nothing.
    const char* logLine = nullptr;
};

TEST_F(DeepAnswerTest, EveryRoadRefusesAnAnswerNestedTooDeep) {
    const AnswerRoad roads[] = {
        {"MatterIdentifiers", "GET", "/api/v4/matters/ids",
         [this] {
             return !onWorker<std::optional<json>>([] { return client().downloadMattersIds(); });
         }},
        {"MatterSearch", "GET", "/api/v4/matters", [this] { return searchedMatters() == 0; }},
        {"Contacts", "GET", "/api/v4/contacts",
         [this] {
             return !onWorker<std::optional<std::string>>(
                 [] { return client().contactIDForEmail("ann@client.example"); });
         }},
        {"Communications", "POST", "/api/v4/communications",
         [this] {
             return !onWorker<bool>([] {
                 const std::optional<std::string> subject("Subject");
                 const std::vector<std::string> recipients;
                 return client().sendOutgoingMessageParsed(kMatter, 2, {}, "Body", subject, "",
                                                           recipients);
             });
         }},
        {"TokenRefresh", "POST", "/oauth/token",
         [this] { return !onWorker<bool>([] { return data().refreshToken(); }); }},
        {"TokenExchange", "POST", "/oauth/token",
         [this] {
             return !onWorker<std::optional<quorvane::signin::TokenPair>>([] {
                 return quorvane::signin::requestTokens(
                     client(), "grant_type=authorization_code&code=c&redirect_uri=r");
             });
         }},
        {"ParsingService", "POST", "/document/mac/email", [this] { return !messageParsed(); }},
        {"FolderLookup", "GET", "/api/v4/folders",
         [this] {
             return !onWorker<std::optional<json>>([] { return client().getFolderId(kMatter); });
         },
         kRefused},
        {"DocumentCreation", "POST", "/api/v4/documents",
         [this] {
             return !onWorker<std::optional<json>>(
                 [] { return client().getUploadLink("a.pdf", json(5)); });
         },
         kRefused},
    };
    qv::test::ParseWatch watch("answers nested too deep");
    for (const AnswerRoad& road : roads) {
        SCOPED_TRACE(road.label);
        log.clear();
        emulator.clearRequests();
        answerDeep(road.method, road.path);
        watch.reading(std::string("the answer nested too deep on the road ") + road.label);
        EXPECT_TRUE(road.failed());
        EXPECT_EQ(emulator.count(road.method, road.path), 1u);
        if (road.logLine) {
            EXPECT_TRUE(log.contains(road.logLine));
        }
        emulator.clearFaults();
    }
}

}  // namespace
