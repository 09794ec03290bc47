// The filing of a batch of received messages end to end against the emulator on loopback,
// beside the same requests sent bare through libcurl on one reused connection. What the
// filing adds around its requests is the difference between the two.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/store/CredentialStore.h"
#include "platform/store/Settings.h"
#include "platform/store/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "service/ServiceTesting.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"
#include "tests/support/Emulator.h"
#include "tests/support/MailFolderBuilder.h"
#include "tests/support/ReceivedMessage.h"
#include "tests/support/emulator/CommunicationsModule.h"
#include "tests/support/emulator/ContactsModule.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 50;
constexpr std::int64_t kMatter = 7001;

std::string message(int n) {
    return "From: Ann Client <ann@client.example>\n"
           "To: Jane Roe <jane@example.com>, Bob Poe <bob@example.org>\n"
           "Cc: ann@client.example\n"
           "Subject: Batch message " +
           std::to_string(n) +
           "\nDate: Fri, 01 May 2026 09:30:00 +0000\nMIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=utf-8\n\n" +
           std::string(1500, 'x') + "\n";
}

// A home, settings and a credential store of the benchmark's own, an emulator serving region 0
// and the parsing service, and 50 stored messages with two small attachment files each.
class World {
  public:
    World() {
        std::string tmpl = (fs::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        setenv("QUORVANE_SETTINGS", (root_ / "settings.conf").c_str(), 1);
        setenv("HOME", root_.c_str(), 1);
        fs::create_directories(root_ / "Library" / "Mail");
        platform::settings::overrideForTesting("home", root_.string());
        platform::CredentialStore::setSharedForTesting(
            std::make_shared<platform::MemoryCredentialStore>());
        platform::UserDefaults::standard().resetForTesting(root_ / "defaults.plist");
        platform::ui::driver::setAutoPress(true);
        quorvane::testing::resetServiceForTesting();

        emulator.emplace();
        emulator->serveRegion(0);
        emulator->serveParser();
        auto pair = emulator->issueTokens();
        VZQDataManager::sharedManager().setClioToken(pair.accessToken);
        VZQDataManager::sharedManager().setRefreshClioToken(pair.refreshToken);
        qv::test::communications::addMatter(*emulator, kMatter);
        qv::test::contacts::add(*emulator, "Ann Client", {"ann@client.example"});
        qv::test::contacts::add(*emulator, "Jane Roe", {"jane@example.com"});
        qv::test::contacts::add(*emulator, "Bob Poe", {"bob@example.org"});

        qv::test::MailFolderBuilder folder(root_);
        auto inbox = folder.mailbox("imap://jane%40example.com@imap.example.com/INBOX");
        for (int n = 0; n < kMessages; ++n) {
            const std::int64_t id = 200000 + n;
            folder.partialMessage(
                inbox, id, message(n),
                {{"2", "lease-" + std::to_string(n) + ".pdf", std::string(4096, 'p')},
                 {"3", "notes.txt", std::string(1024, 'n')}});
            qv::test::ReceivedMessageFields fields;
            fields.libraryID = id;
            fields.mailboxURL = inbox.url;
            fields.dateReceived = 1777627800;
            messages.push_back(qv::test::makeReceivedMessage(fields));
        }
    }

    ~World() {
        emulator.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Files the batch on the filing queue while this thread serves the main queue.
    bool fileBatch() {
        std::atomic<bool> done{false};
        bool filed = false;
        platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([&] {
            filed = VZQApiClioManager::sharedInstance().VZQApiManager::sendMessages(messages,
                                                                                    {kMatter}, 1);
            platform::dispatch::mainQueue().async([&] { done = true; });
        });
        platform::dispatch::runUntil([&] { return done.load(); }, 600);
        return filed;
    }

    std::optional<qv::test::Emulator> emulator;
    std::vector<platform::Value::ObjectRef> messages;

  private:
    fs::path root_;
};

World& world() {
    static World* made = new World;  // lives to the end: worker threads may still hold it
    return *made;
}

std::size_t g_requestsPerBatch = 0;
std::vector<qv::test::RecordedRequest> g_recorded;

void BM_FileBatch(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        w.emulator->clearRequests();
        if (!w.fileBatch())
            state.SkipWithError("the batch was not filed");
        state.PauseTiming();
        g_recorded = w.emulator->requests();
        g_requestsPerBatch = g_recorded.size();
        state.ResumeTiming();
    }
    state.counters["requests"] = static_cast<double>(g_requestsPerBatch);
    state.counters["per_message"] = benchmark::Counter(
        kMessages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["per_request"] = benchmark::Counter(
        static_cast<double>(g_requestsPerBatch),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

bool replayed(const std::string& name) {
    for (const char* skip :
         {"Host", "Content-Length", "Connection", "Transfer-Encoding", "Accept-Encoding", "Expect",
          "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        if (strcasecmp(name.c_str(), skip) == 0)
            return false;
    }
    return true;
}

// The requests of the last filed batch again, as they were sent, one after the other on one
// easy handle, so that curl keeps the one connection open between them.
void BM_BareRequests(benchmark::State& state) {
    World& w = world();
    if (g_recorded.empty()) {
        w.emulator->clearRequests();
        w.fileBatch();
        g_recorded = w.emulator->requests();
    }
    const std::string origin = w.emulator->origin();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    std::vector<curl_slist*> headerLists;
    for (const auto& r : g_recorded) {
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        for (const auto& [name, value] : r.headers) {
            if (replayed(name))
                headers = curl_slist_append(headers, (name + ": " + value).c_str());
        }
        headerLists.push_back(headers);
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < g_recorded.size(); ++i) {
            const auto& r = g_recorded[i];
            const std::string url = origin + r.target;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerLists[i]);
            if (r.method == "GET") {
                curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            } else {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(r.body.size()));
            }
            if (curl_easy_perform(curl) != CURLE_OK)
                state.SkipWithError("a bare request failed");
        }
    }
    for (curl_slist* list : headerLists)
        curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    state.counters["requests"] = static_cast<double>(g_recorded.size());
    state.counters["per_message"] = benchmark::Counter(
        kMessages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["per_request"] = benchmark::Counter(
        static_cast<double>(g_recorded.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FileBatch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BareRequests)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    platform::dispatch::becomeMainThread();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
