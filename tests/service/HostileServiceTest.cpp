// Hostile answers, files and settings that once crashed, stalled or misled the service client.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "platform/store/CredentialStore.h"
#include "platform/store/Plist.h"
#include "platform/store/Settings.h"
#include "service/ServiceJson.h"
#include "service/ServiceSettings.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/HostileInputs.h"
#include "tests/support/MailFolderBuilder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::Reply;

// ---- plain http only for a host that is this machine ----

struct HostCase {
    const char* host;
    bool plainHttp;
};

TEST(LoopbackHosts, OnlyAHostOfThisMachineGetsPlainHttp) {
    const HostCase cases[] = {
        {"127.0.0.1:18081", true},
        {"127.0.0.1", true},
        {"127.255.3.4:1", true},
        {"localhost", true},
        {"localhost:8080", true},
        {"[::1]", true},
        {"[::1]:8080", true},
        {"127.0.0.1@192.0.2.2:18081", false},
        {"localhost:1@host", false},
        {"127.attacker.example", false},
        {"127.0.0.1.attacker.example", false},
        {"127.0.0.256", false},
        {"127.0.0", false},
        {"0127.0.0.1x", false},
        {"127.0.0.1/evil", false},
        {"127.0.0.1:80/evil", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:port", false},
        {"localhost.attacker.example", false},
        {"[::1]evil", false},
        {"[::1].attacker.example", false},
        {"[::2]", false},
        {"192.0.2.2", false},
        {"", false},
    };
    platform::settings::overrideForTesting("service.scheme", "http");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(quorvane::settings::origin(c.host),
                  std::string(c.plainHttp ? "http://" : "https://") + c.host);
    }
    platform::settings::clearOverridesForTesting();
}

// ---- traces of answers are bounded ----

TEST(Traces, ADeeplyNestedAnswerIsWrittenBoundedInDepthAndLength) {
    const json deep = json::parse(qv::test::hostile::deeplyNestedFoldersAnswer(100000));
    const std::string text = quorvane::json::traceText(deep);
    EXPECT_LE(text.size(), quorvane::json::kTraceLength + 3);
    EXPECT_NE(text.find("[...]"), std::string::npos);

    json wide = json::array();
    for (int i = 0; i < 10000; ++i)
        wide.push_back("entry number " + std::to_string(i));
    const std::string cut = quorvane::json::traceText(wide);
    EXPECT_EQ(cut.size(), quorvane::json::kTraceLength + 3);
    EXPECT_TRUE(cut.ends_with("..."));

    const json small = {{"data", {{"id", 1}, {"name", "Email Attachment"}}}, {"bytes", "\xff"}};
    EXPECT_EQ(quorvane::json::traceText(small),
              "{\"bytes\":\"\xEF\xBF\xBD\",\"data\":{\"id\":1,\"name\":\"Email Attachment\"}}");
}

TEST(Traces, KeptJsonRegressionFilesAreTracedWithoutACrash) {
    const auto files = qv::test::hostile::regressionFiles("json");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const json value = json::parse(qv::test::hostile::readBytes(file), nullptr, false);
        EXPECT_LE(quorvane::json::traceText(value).size(), quorvane::json::kTraceLength + 3);
    }
}

class HostileServiceTest : public qv::test::ServiceTest {
  protected:
    static constexpr std::int64_t kMatter = 7001;
    void SetUp() override {
        ServiceTest::SetUp();
        signIn();
    }
    void writeRegion(const platform::Value& region) {
        ASSERT_TRUE(platform::plist::writeFileAtomically(
            quorvane::settings::preferencesFile(),
            platform::Value(platform::Value::Table{{"VZQServer", region}})));
    }
    platform::log::Capture log;
};

TEST_F(HostileServiceTest, ADeeplyNestedFoldersAnswerDoesNotCrashTheLookup) {
    emulator.route("GET", "/api/v4/folders",
                   [](const qv::test::RecordedRequest&, qv::test::Emulator&) {
                       return Reply(200, qv::test::hostile::deeplyNestedFoldersAnswer(100000));
                   });
    auto folder = onWorker<std::optional<json>>([&] { return client().getFolderId(kMatter); });
    EXPECT_FALSE(folder);
}

// ---- a region without addresses sends nothing ----

TEST_F(HostileServiceTest, ARegionWithoutAddressesSendsNoRequestAndSaysSoOnce) {
    for (const platform::Value& region : {platform::Value(2), platform::Value(1e300)}) {
        writeRegion(region);
        emulator.clearRequests();
        log.clear();
        EXPECT_FALSE(client().baseLink());
        const bool posted = onWorker<bool>([&] {
            const std::optional<std::string> subject("Subject");
            const std::vector<std::string> recipients;
            return client().sendOutgoingMessageParsed(kMatter, 2, {}, "Body", subject, "",
                                                      recipients);
        });
        EXPECT_FALSE(posted);
        auto missing = onWorker<std::optional<json>>([&] { return client().getFolderId(kMatter); });
        EXPECT_FALSE(missing);
        EXPECT_TRUE(emulator.requests().empty());
        std::size_t lines = 0;
        for (const auto& line : log.lines())
            lines += line.starts_with("No service address for region ") ? 1 : 0;
        EXPECT_EQ(lines, 2u);  // one for the posting, one for the folder lookup
        EXPECT_TRUE(log.contains("No service address for region " +
                                 std::string(region.as<double>() ? "18446744073709551615" : "2") +
                                 ": the request to \"communications\" is not sent"));
    }
}

// ---- identifiers beyond the integer range ----

TEST_F(HostileServiceTest, AMatterIdentifierBeyondTheIntegerRangeReadsAsZero) {
    const json matters = json::parse(R"([{"id":1e300,"maildrop_address":"a@maildrop.example"}])");
    const auto parsed = VZQApiManager::parseMattersFromDictionary(&matters);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.front().matterID(), 0);
}

// ---- the answer size limit ----

TEST_F(HostileServiceTest, AnAnswerOverTheLimitFailsTheRequestWithAClearError) {
    platform::settings::overrideForTesting("service.max_answer_bytes", "1000");
    emulator.route(
        "GET", "/api/v4/folders", [](const qv::test::RecordedRequest&, qv::test::Emulator&) {
            return Reply(200, R"({"data":[{"id":1,"name":")" + std::string(2000, 'x') + R"("}]})");
        });
    auto folder = onWorker<std::optional<json>>([&] { return client().getFolderId(kMatter); });
    EXPECT_FALSE(folder);
    EXPECT_TRUE(log.contains("Error: The answer is larger than the largest answer allowed."));
    EXPECT_EQ(quorvane::settings::maxAnswerBytes(), 1000u);
    platform::settings::clearOverridesForTesting();
    EXPECT_EQ(quorvane::settings::maxAnswerBytes(), 32u * 1024 * 1024);
}

// ---- only regular files, never through a link ----

TEST_F(HostileServiceTest, AMessageFileThatIsAPipeOrALinkIsNotRead) {
    const fs::path outside = home() / "outside.eml";
    std::ofstream(outside) << "From: a@b.example\n\nsecret\n";
    const fs::path link = home() / "link.emlx";
    fs::create_symlink(outside, link);
    const fs::path pipe = home() / "pipe.emlx";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& path : {link, pipe}) {
        SCOPED_TRACE(path.filename().string());
        std::optional<platform::Error> error;
        EXPECT_FALSE(VZQApiManager::parserRequestBodyFromFile(path.string(), error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description, "Bad Path!");
    }
    std::optional<platform::Error> error;
    EXPECT_TRUE(VZQApiManager::parserRequestBodyFromFile(outside.string(), error));
}

// ---- results of the credential store are looked at ----

TEST_F(HostileServiceTest, AFailedWriteOfTheTokenPairIsLoggedAndTold) {
    auto failing = std::make_shared<platform::MemoryCredentialStore>();
    platform::CredentialStore::setSharedForTesting(failing);
    data().setClioToken("access-secret");
    data().setRefreshClioToken("refresh-secret");
    EXPECT_TRUE(data().saveClioToken());
    EXPECT_TRUE(log.lines().empty());

    failing->setFailing(true);
    EXPECT_FALSE(data().saveClioToken());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Could not store \"ClioToken\" in the credential store",
                                        "Could not store \"RefreshClioToken\" in the "
                                        "credential store"}));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
