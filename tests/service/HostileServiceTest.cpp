// Hostile answers, files and settings that once crashed, stalled or misled the service client.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/store/CredentialStore.h"
#include "platform/store/Plist.h"
#include "platform/store/Settings.h"
#include "service/ServiceJson.h"
#include "service/ServiceSettings.h"
#include "service/SignInFlow.h"
#include "service/VZQAttachmentsSeparator.h"
#include "service/VZQMatterTable.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/HostileInputs.h"
#include "tests/support/MailFolderBuilder.h"
#include "tests/support/ParseDeadline.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::Fault;
using qv::test::Reply;

// ---- plain http only for a host that is this machine ----

struct HostCase {
    const char* host;
    // Whether origin() may keep the overridden http scheme for this host; otherwise it must fall
    // back to https.
    bool plainHttp;
};

// With the scheme overridden to http, only 127.x.y.z with valid octets, localhost and [::1] keep
// http, each bare or with a numeric port. A user part, a suffix, a path, an empty or non-numeric
// port, an octet of 256, three octets, another IPv6 address or an empty host all fall back to
// https.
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
    // Overrides are process-wide, so they are cleared before any other test runs.
    platform::settings::clearOverridesForTesting();
}

// ---- traces of answers are bounded ----

TEST(Traces, ADeeplyNestedAnswerIsWrittenBoundedInDepthAndLength) {
    qv::test::ParseWatch watch("a folders answer nested 100 000 deep");
    // A folders answer nested 100 000 levels deep.
    const json deep = json::parse(qv::test::hostile::deeplyNestedFoldersAnswer(100000));
    const std::string text = quorvane::json::traceText(deep);
    // The trace is at most kTraceLength plus the three characters of "...", and the nesting cut
    // off is shown as "[...]".
    EXPECT_LE(text.size(), quorvane::json::kTraceLength + 3);
    EXPECT_NE(text.find("[...]"), std::string::npos);

    json wide = json::array();
    for (int i = 0; i < 10000; ++i)
        wide.push_back("entry number " + std::to_string(i));
    const std::string cut = quorvane::json::traceText(wide);
    // 10 000 strings run far past the limit, so the trace is exactly kTraceLength long plus "...".
    EXPECT_EQ(cut.size(), quorvane::json::kTraceLength + 3);
    EXPECT_TRUE(cut.ends_with("..."));

    // The lone byte 0xFF is no valid UTF-8 and comes out as U+FFFD (EF BF BD). Object keys are
    // written in sorted order, so "bytes" comes before "data".
    const json small = {{"data", {{"id", 1}, {"name", "Email Attachment"}}}, {"bytes", "\xff"}};
    EXPECT_EQ(quorvane::json::traceText(small),
              "{\"bytes\":\"\xEF\xBF\xBD\",\"data\":{\"id\":1,\"name\":\"Email Attachment\"}}");
}

// A text of exactly kTraceLength stays whole. In the straddling case, the two-byte é would cross
// the limit, so the cut falls before it: kTraceLength - 1 'a's plus "...", never half a character.
TEST(Traces, ATextIsCutAtTheStartOfACharacter) {
    using quorvane::json::kTraceLength;
    using quorvane::json::traceOfText;
    EXPECT_EQ(traceOfText("short"), "short");
    const std::string whole(kTraceLength, 'a');
    EXPECT_EQ(traceOfText(whole), whole);
    const std::string straddling = std::string(kTraceLength - 1, 'a') + "\xC3\xA9" + "tail";
    EXPECT_EQ(traceOfText(straddling), std::string(kTraceLength - 1, 'a') + "...");
}

TEST(Traces, KeptJsonRegressionFilesAreTracedWithoutACrash) {
    const auto files = qv::test::hostile::regressionFiles("json");
    ASSERT_FALSE(files.empty());
    qv::test::ParseWatch watch("kept JSON answers");
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        watch.reading(file.string());
        // Parsing without exceptions gives a discarded value for bad input instead of throwing, so
        // every kept file, valid JSON or not, reaches traceText.
        const json value = json::parse(qv::test::hostile::readBytes(file), nullptr, false);
        EXPECT_LE(quorvane::json::traceText(value).size(), quorvane::json::kTraceLength + 3);
    }
}

// Signs in before each test; log captures the service's lines for the checks.
class HostileServiceTest : public qv::test::ServiceTest {
  protected:
    static constexpr std::int64_t kMatter = 7001;
    void SetUp() override {
        ServiceTest::SetUp();
        signIn();
    }
    // Rewrites the preferences plist with only a VZQServer entry holding the given value, so the
    // client reads its region from it. An ASSERT in this void helper ends only the helper, not the
    // test.
    void writeRegion(const platform::Value& region) {
        ASSERT_TRUE(platform::plist::writeFileAtomically(
            quorvane::settings::preferencesFile(),
            platform::Value(platform::Value::Table{{"VZQServer", region}})));
    }
    platform::log::Capture log;
};

TEST_F(HostileServiceTest, ADeeplyNestedFoldersAnswerDoesNotCrashTheLookup) {
    // Every folder GET is answered with 100 000 nested levels; the lookup must come back with no
    // folder and without crashing.
    emulator.route("GET", "/api/v4/folders",
                   [](const qv::test::RecordedRequest&, qv::test::Emulator&) {
                       return Reply(200, qv::test::hostile::deeplyNestedFoldersAnswer(100000));
                   });
    const qv::test::ParseWatch watch("a folders answer nested 100 000 deep");
    auto folder = onWorker<std::optional<json>>([&] { return client().getFolderId(kMatter); });
    EXPECT_FALSE(folder);
}

// ---- a region without addresses sends nothing ----

TEST_F(HostileServiceTest, ARegionWithoutAddressesSendsNoRequestAndSaysSoOnce) {
    // Neither 2 nor 1e300 names a region. Requests and log are cleared for each round, so each
    // value's checks stand alone.
    for (const platform::Value& region : {platform::Value(2), platform::Value(1e300)}) {
        writeRegion(region);
        emulator.clearRequests();
        log.clear();
        // Without a base link nothing can be addressed, so both calls below must give up before
        // sending.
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

// ---- identifiers that name no integer ----

TEST_F(HostileServiceTest, AMatterWhoseIdIsNoIntegerIsSkippedAndLogged) {
    struct Case {
        const char* id;                    // JSON text of the member; none: no member
        std::optional<std::int64_t> kept;  // the matter's identifier, none when skipped
    };
    // A fraction-free double such as 7001.0 is kept, and so is -9223372036854774784.0: it lies
    // 1024 above the smallest int64 and is exactly a double there. 2.5 is not kept. A string is
    // kept only when all of it is digits, and null or an absent id gives 0.
    const Case cases[] = {
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"\"12abc\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"9223372036854775808", std::nullopt},   // one past the largest
        {"18446744073709551616", std::nullopt},  // past 64 bits
        {"123456789012345678901234567890", std::nullopt},
        {"2.5", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {"{\"id\":1}", std::nullopt},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", std::nullopt},  // one below the smallest
        {"-9223372036854775807", -9223372036854775807},
        {"-9223372036854774784.0", -9223372036854774784},
        {"7001", 7001},
        {"7001.0", 7001},
        {"\"7002\"", 7002},
        {"null", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id ? c.id : "no id");
        log.clear();
        json element = {{"maildrop_address", "a@maildrop.example"}};
        if (c.id)
            element["id"] = json::parse(c.id);
        const json matters = json::array({element});
        // The parser takes a pointer to the JSON array of matters.
        const auto parsed = VZQApiManager::parseMattersFromDictionary(&matters);
        if (!c.kept) {
            EXPECT_TRUE(parsed.empty());
            // A skipped matter logs exactly one line, ending in the bounded trace of its id.
            EXPECT_EQ(log.lines(),
                      std::vector<std::string>{"A matter whose id is not an integer is skipped: " +
                                               quorvane::json::traceText(element["id"])});
            continue;
        }
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed.front().matterID(), *c.kept);
        EXPECT_TRUE(log.lines().empty());
    }
}

// Text must be exactly a digit string and a number must be whole. Anything else reads as kNone,
// the uint64 maximum, and leaves no base link; for example 1.5, " 1" and "-1" all give kNone.
TEST_F(HostileServiceTest, OnlyTheWholeNumbersZeroAndOneNameARegion) {
    struct Case {
        platform::Value stored;
        std::uint64_t region;
    };
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {platform::Value("1e300"), kNone}, {platform::Value("1abc"), kNone},
        {platform::Value(" 1"), kNone},    {platform::Value(""), kNone},
        {platform::Value("-1"), kNone},    {platform::Value(1.5), kNone},
        {platform::Value(0.5), kNone},     {platform::Value(1e300), kNone},
        {platform::Value("1"), 1},         {platform::Value("0"), 0},
        {platform::Value(1.0), 1},         {platform::Value(1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::plist::toXml(c.stored));
        writeRegion(c.stored);
        EXPECT_EQ(client().server(), c.region);
        // A base link exists only for regions 0 and 1.
        EXPECT_EQ(client().baseLink().has_value(), c.region <= 1);
    }
}

// ---- the repeated offset of the full download ----

TEST_F(HostileServiceTest, AFullDownloadWhoseOffsetDoesNotGrowEndsAsAFailedPage) {
    // Each page holds one matter, so the size of the returned list counts the pages answered. A
    // total_records of 1e300 cannot be what ends the download.
    auto page = [](json next) {
        return Reply::json(
            {{"matters", json::array({{{"id", 1}, {"maildrop_address", "a@maildrop.example"}}})},
             {"next_offset", std::move(next)},
             {"total_records", 1e300}});
    };
    struct Case {
        const char* name;
        std::vector<Reply> pages;
        std::vector<std::string> offsets;
        std::string line;  // empty: the download ended at its last page and stored the list
    };
    const std::string ends = "The matter download ends: the next offset ";
    // An offset that does not grow past the one just asked ends the download with the logged line
    // and no stored list. An offset beyond the integer range ends it after that page and the list
    // is stored.
    const std::vector<Case> cases = {
        {"the same offset again",
         {page(100), page(100)},
         {"0", "100"},
         ends + "100 does not pass the offset 100"},
        {"an earlier offset",
         {page(100), page(50)},
         {"0", "100"},
         ends + "50 does not pass the offset 100"},
        {"an offset beyond the integer range", {page(1e300)}, {"0"}, ""},
        {"a text beyond the integer range", {page("1e300")}, {"0"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearFaults();
        emulator.clearRequests();
        data().matterTable().removeAll();
        log.clear();
        // Page i is bound to request i + 1. From the request after the last page on (end -1),
        // every answer is an HTML "busy", so a download that keeps going still ends as a failure.
        for (std::size_t i = 0; i < c.pages.size(); ++i)
            emulator.addFault("GET", "/api/v4/matters", Fault{c.pages[i]}, static_cast<int>(i) + 1);
        // Every later page fails, so that a download that goes on ends all the same.
        emulator.addFault("GET", "/api/v4/matters", Fault{Reply(200, "busy", "text/html")},
                          static_cast<int>(c.pages.size()) + 1, -1);
        // The download runs on a worker. Draining the main queue then lets whatever it handed
        // there finish before localMatters is checked.
        auto list = onWorker<std::vector<Matter>>([&] { return client().p_downloadMatters(); });
        drainMainQueue();
        std::vector<std::string> offsets;
        for (const auto& r : emulator.requests("GET", "/api/v4/matters"))
            offsets.push_back(r.param("offset").value_or("-"));
        EXPECT_EQ(offsets, c.offsets);
        // Each answered page adds its one matter to the returned list, whether or not the list
        // gets stored.
        EXPECT_EQ(list.size(), c.pages.size());
        EXPECT_EQ(data().localMatters().size(), c.line.empty() ? 1u : 0u);
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line));
        }
    }
}

// ---- the answer size limit ----

TEST_F(HostileServiceTest, AnAnswerOverTheLimitFailsTheRequestWithAClearError) {
    // The limit is lowered to 1000 bytes; the 2000-character name puts the answer well over it.
    platform::settings::overrideForTesting("service.max_answer_bytes", "1000");
    emulator.route(
        "GET", "/api/v4/folders", [](const qv::test::RecordedRequest&, qv::test::Emulator&) {
            return Reply(200, R"({"data":[{"id":1,"name":")" + std::string(2000, 'x') + R"("}]})");
        });
    auto folder = onWorker<std::optional<json>>([&] { return client().getFolderId(kMatter); });
    EXPECT_FALSE(folder);
    EXPECT_TRUE(log.contains("Error: The answer is larger than the largest answer allowed."));
    // Clearing the override brings the value back to its default of 32 MiB.
    EXPECT_EQ(quorvane::settings::maxAnswerBytes(), 1000u);
    platform::settings::clearOverridesForTesting();
    EXPECT_EQ(quorvane::settings::maxAnswerBytes(), 32u * 1024 * 1024);
}

// ---- only regular files, never through a link ----

TEST_F(HostileServiceTest, AMessageFileThatIsAPipeOrALinkIsNotRead) {
    // A real message file, a symbolic link to it and a named pipe. Opening a FIFO for reading
    // blocks until a writer appears, so the pipe has to be refused without being read.
    const fs::path outside = home() / "outside.eml";
    std::ofstream(outside) << "From: a@b.example\n\nsecret\n";
    const fs::path link = home() / "link.emlx";
    fs::create_symlink(outside, link);
    const fs::path pipe = home() / "pipe.emlx";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& path : {link, pipe}) {
        SCOPED_TRACE(path.filename().string());
        std::optional<platform::Error> error;
        // Both the link and the pipe must fail with the "Bad Path!" error.
        EXPECT_FALSE(VZQApiManager::parserRequestBodyFromFile(path.string(), error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description, "Bad Path!");
    }
    std::optional<platform::Error> error;
    // The same file read by its own path is accepted, so the refusals come from the link and the
    // pipe and not from the content.
    EXPECT_TRUE(VZQApiManager::parserRequestBodyFromFile(outside.string(), error));
}

// ---- results of the credential store are looked at ----

TEST_F(HostileServiceTest, AFailedWriteOfTheTokenPairIsLoggedAndTold) {
    // An in-memory store that can be told to fail, shared in place of the process's store.
    auto failing = std::make_shared<platform::MemoryCredentialStore>();
    platform::CredentialStore::setSharedForTesting(failing);
    data().setClioToken("access-secret");
    data().setRefreshClioToken("refresh-secret");
    // While the store works, saving succeeds and logs nothing.
    EXPECT_TRUE(data().saveClioToken());
    EXPECT_TRUE(log.lines().empty());

    failing->setFailing(true);
    EXPECT_FALSE(data().saveClioToken());
    // Each of the two keys logs its own line, naming the key only.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Could not store \"ClioToken\" in the credential store",
                                        "Could not store \"RefreshClioToken\" in the "
                                        "credential store"}));
    // No line may carry either token value.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// ---- addresses from answers go only to the service ----

// A listener on 127.0.0.1 that only counts the connections made to it, closing each at once.
class ConnectionCounter {
  public:
    // Binds to port 0 on loopback, so the system picks a free port, which getsockname then reads
    // back. The accept loop polls every 10 ms so that the stop flag is seen soon after the
    // destructor sets it.
    ConnectionCounter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Any failing step throws, so a test never runs against a listener that is not there.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listener");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0)
                    continue;
                const int connection = ::accept(fd_, nullptr, nullptr);
                if (connection >= 0) {
                    ++connections_;
                    ::close(connection);
                }
            }
        });
    }
    // Stops the loop and joins the thread before closing the socket that it polls.
    ~ConnectionCounter() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    ConnectionCounter(const ConnectionCounter&) = delete;
    ConnectionCounter& operator=(const ConnectionCounter&) = delete;

    std::string port() const { return std::to_string(port_); }
    int connections() const { return connections_.load(); }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

class NextPageTest : public HostileServiceTest {
  protected:
    // The base client's next page (no retries): the page its completion got.
    VZQApiManager::MatterPage nextPage(const std::string& address) {
        // The completion holds its own references to the result and the flag, so a completion that
        // runs after a timed-out wait still writes to live objects.
        auto page = std::make_shared<std::optional<VZQApiManager::MatterPage>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        VZQApiManager::sharedInstance().downloadNextPageMatters(
            address, "text", [page, done](VZQApiManager::MatterPage answer) {
                *page = std::move(answer);
                *done = true;
            });
        EXPECT_TRUE(platform::dispatch::runUntil([&] { return done->load(); }, 20));
        // A page that never arrived counts as an empty MatterPage.
        return page->value_or(VZQApiManager::MatterPage{});
    }
    static constexpr const char* kRefused =
        "The next page of the matter search is not asked for: its address is not on the "
        "service's host";
};

TEST_F(NextPageTest, AnAddressOffTheServicesSchemeHostOrPortGetsNothing) {
    ConnectionCounter service, elsewhere;
    // The region's API base on a listener of the test's own, so that anything sent to its host
    // and port shows; another listener stands for another port.
    platform::settings::overrideForTesting("region0.host", "127.0.0.1:" + service.port());
    const std::string ours = "127.0.0.1:" + service.port();
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"another host", "http://localhost:" + service.port() + "/api/v4/matters?page=2"},
        {"another scheme", "https://" + ours + "/api/v4/matters?page=2"},
        {"another port", "http://127.0.0.1:" + elsewhere.port() + "/api/v4/matters?page=2"},
        {"a user part before another host",
         "http://" + ours + "@localhost:" + elsewhere.port() + "/api/v4/matters?page=2"},
        {"no address", "/api/v4/matters?page=2"},
        {"no scheme", ours + "/api/v4/matters?page=2"},
    };
    for (const auto& [name, address] : cases) {
        SCOPED_TRACE(name);
        log.clear();
        const auto page = nextPage(address);
        EXPECT_FALSE(page.searchString);
        EXPECT_FALSE(page.matters);
        EXPECT_EQ(log.lines(), std::vector<std::string>{kRefused});
    }
    // Waits 100 ms so that a connection made late would still be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(service.connections(), 0);
    EXPECT_EQ(elsewhere.connections(), 0);

    // The service's own scheme, host and port are asked (and the listener sees it).
    log.clear();
    // The service's own address passes the check. Its listener closes each connection at once, so
    // no matters come back, but the one connection shows the request went out.
    EXPECT_FALSE(nextPage("http://" + ours + "/api/v4/matters?page=2").matters);
    EXPECT_FALSE(log.contains(kRefused));
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return service.connections() == 1; }, 5));
}

// The search passes paging.next back unchanged; only following that page is refused.
TEST_F(NextPageTest, AnAnswerNamingAnotherHostIsRefusedBeforeAnythingIsSent) {
    // The search answers with a next page elsewhere; the page is refused before any look-up.
    emulator.route(
        "GET", "/api/v4/matters", [](const qv::test::RecordedRequest&, qv::test::Emulator&) {
            return Reply::json(
                {{"data", json::array()},
                 {"meta", {{"paging", {{"next", "http://evil.example/steal?page=2"}}}}}});
        });
    auto page = std::make_shared<std::optional<VZQApiManager::MatterPage>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    VZQApiManager::sharedInstance().downloadMattersWithSearchString(
        "a", false, [page, done](VZQApiManager::MatterPage answer) {
            *page = std::move(answer);
            *done = true;
        });
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return done->load(); }, 20));
    ASSERT_TRUE(page->has_value() && (*page)->nextPage);
    EXPECT_EQ(*(*page)->nextPage, "http://evil.example/steal?page=2");
    // Cleared so that any request made by following the other host's page would show.
    emulator.clearRequests();
    EXPECT_FALSE(nextPage(*(*page)->nextPage).matters);
    EXPECT_EQ(log.lines(), std::vector<std::string>{kRefused});
    EXPECT_TRUE(emulator.requests().empty());
    // The emulator's own pages are still followed.
    EXPECT_TRUE(nextPage(emulator.origin() + "/api/v4/matters?page=2").matters);
}

// ---- slow, large and endless answers ----

// The outcome of one parsing request, filled by its completion on whatever thread.
struct ParseOutcome {
    // Set last by the completion, after parsed and error, so a reader that sees it true finds both
    // filled.
    std::atomic<bool> done{false};
    std::optional<json> parsed;
    std::optional<platform::Error> error;
};

// Starts decodeEmailFromPath on a high-priority worker and returns at once; the completion fills
// the shared outcome.
std::shared_ptr<ParseOutcome> startParsing(const std::string& path) {
    auto outcome = std::make_shared<ParseOutcome>();
    platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([outcome, path] {
        VZQApiClioManager::sharedInstance().decodeEmailFromPath(
            path, [outcome](std::optional<json> parsed, std::optional<platform::Error> error) {
                outcome->parsed = std::move(parsed);
                outcome->error = std::move(error);
                outcome->done = true;
            });
    });
    return outcome;
}

TEST_F(HostileServiceTest, ATricklingParsingServiceFailsWithinTwiceItsTimeOut) {
    // The parsing service's 60-second time-out lasts 1.2 s; its blank every 1.5 product
    // seconds comes every 30 ms, so the time without data never reaches the time-out.
    constexpr double kScale = 0.02;
    const auto timeOut = std::chrono::duration<double>(60 * kScale);
    emulator.serveParser();
    emulator.addFault("POST", "/document/mac/email", Fault{.trickleSeconds = 1.5});
    qv::test::MailFolderBuilder b(home());
    const fs::path file = b.fullMessage(b.mailbox("imap://acct/INBOX"), 1, "Subject: s\n\nbody\n");
    platform::clock::setScale(kScale);

    const auto start = std::chrono::steady_clock::now();
    auto outcome = startParsing(file.string());
    ASSERT_TRUE(
        platform::dispatch::runUntil([&] { return outcome->done.load(); }, 4 * timeOut.count()));
    // Failure must come before 2.4 s, so a time-out restarted by each trickled blank would fail
    // the test; the wait itself allows 4.8 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * timeOut);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, platform::net::kTimedOut);
    // Exactly one POST reaches the parsing service.
    EXPECT_EQ(emulator.count("POST", "/document/mac/email"), 1u);
}

// 40 MiB of JSON object around `members`: over the 32 MiB that any answer may have.
std::string oversizedObject(const std::string& members) {
    // 40u << 20 gives 41 943 040 padding bytes.
    return "{" + members + ",\"padding\":\"" + std::string(40u << 20, 'x') + "\"}";
}

TEST_F(HostileServiceTest, EveryAnswerOverTheLimitIsRefusedTokensAndParsingIncluded) {
    // At the default limit, the token exchange, the refresh and the parse answer below each get a
    // 40 MiB answer and must fail.
    ASSERT_EQ(quorvane::settings::maxAnswerBytes(), 32u << 20);
    const std::string tokens = oversizedObject(R"("access_token":"A40","refresh_token":"R40")");
    emulator.route("POST", "/oauth/token",
                   [&tokens](const qv::test::RecordedRequest&, qv::test::Emulator&) {
                       return Reply(200, tokens);
                   });
    // The token exchange of the sign-in.
    EXPECT_FALSE(quorvane::signin::requestTokens(client(), "grant_type=authorization_code"));
    // The refresh of the access token.
    EXPECT_FALSE(data().refreshToken());
    // The token of the oversized answer is never taken up.
    EXPECT_NE(data().clioToken(), "A40");
    // One POST comes from the exchange and one from the refresh.
    EXPECT_EQ(emulator.count("POST", "/oauth/token"), 2u);

    // The parsing service's answer.
    emulator.serveParser();
    const std::string parsed = oversizedObject(R"("subject":"s","body":"b")");
    emulator.route("POST", "/document/mac/email",
                   [&parsed](const qv::test::RecordedRequest&, qv::test::Emulator&) {
                       return Reply(200, parsed);
                   });
    qv::test::MailFolderBuilder b(home());
    const fs::path file = b.fullMessage(b.mailbox("imap://acct/INBOX"), 1, "Subject: s\n\nbody\n");
    auto outcome = startParsing(file.string());
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return outcome->done.load(); }, 30));
    // The parse yields no value and fails with kAnswerTooLarge.
    EXPECT_FALSE(outcome->parsed);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, platform::net::kAnswerTooLarge);
}

// ---- no message text in the log ----

TEST_F(HostileServiceTest, AnAnswerThatIsNoJsonIsLoggedBounded) {
    // 1 MiB of 'x' followed by é, so the trace is cut long before the non-ASCII tail.
    const std::string page = "<html>" + std::string(1u << 20, 'x') + "\xC3\xA9</html>";
    emulator.route("GET", "/api/v4/matters",
                   [&page](const qv::test::RecordedRequest&, qv::test::Emulator&) {
                       return Reply(200, page, "text/html");
                   });
    auto answer = onWorker<std::optional<json>>(
        [&] { return client().p_downloadMattersStartingWithOffset(0); });
    EXPECT_FALSE(answer);
    // The line begins with 29 '=' signs and a CRLF before the label, and then the page cut to
    // kTraceLength bytes plus "...".
    const std::string prefix = std::string(29, '=') + "\r\nWRONG MATTERS ANSWER: ";
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               prefix + page.substr(0, quorvane::json::kTraceLength) + "..."});
}

// For each kept mail file, the separator must still find the PRIVILEGED text and put it in its
// result. Every log line, meanwhile, may give only sizes and the boundary, never words of the
// message.
TEST(PrivilegedMailTest, TheSplitterAndTheSeparatorLogLengthsNeverText) {
    const auto files = qv::test::hostile::regressionFiles("mail");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string message = qv::test::hostile::readBytes(file);
        platform::log::Capture log;
        VZQAttachmentsSeparator separator;
        std::vector<std::shared_ptr<VZQAttachment>> attachments;
        const std::string text = separator.parseEmail(message, attachments);
        ASSERT_NE(text.find("PRIVILEGED"), std::string::npos);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front(),
                  "scanning " + std::to_string(message.size()) + " bytes with boundary priv-7");
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find("PRIVILEGED"), std::string::npos) << line;
            EXPECT_EQ(line.find("settlement"), std::string::npos) << line;
        }
    }
}

}  // namespace
