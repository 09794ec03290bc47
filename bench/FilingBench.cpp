// The filing of a batch of received messages end to end against the emulator on loopback,
// beside the same requests, recorded from that filing, sent bare through libcurl on one reused
// connection, and sent bare to a server that answers at once without work (the floor of
// libcurl and loopback here). The three sides take turns within each iteration, so that they
// share the machine's load. What the filing adds around its requests is the difference between
// the first two; what the emulator's work costs, that between the last two. Batches of 1 to 500
// messages with 0 to 20 attachments each show the filing's cost per message is flat in the
// batch size.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/FloorServer.h"
#include "bench/OnWorker.h"
#include "bench/Replay.h"
#include "bench/Summary.h"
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

// The batch whose requests are replayed bare: 50 messages with two attachment files each.
constexpr int kMessages = 50;
constexpr int kAttachments = 2;
constexpr std::int64_t kMatter = 7001;
const std::vector<int> kBatchSizes = {1, 10, 100, 500};
const std::vector<int> kAttachmentCounts = {0, 2, 20};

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

// A message's attachment files: a 4 KiB document first, then small notes of 1 to 3 KiB.
std::vector<qv::test::MailFolderBuilder::Attachment> attachments(int n, int count) {
    std::vector<qv::test::MailFolderBuilder::Attachment> files;
    for (int k = 0; k < count; ++k) {
        const std::string part = std::to_string(k + 2);
        if (k == 0)
            files.push_back({part, "lease-" + std::to_string(n) + ".pdf", std::string(4096, 'p')});
        else
            files.push_back({part, "notes-" + part + ".txt", std::string(1024 * (k % 3 + 1), 'n')});
    }
    return files;
}

// A home, settings and a credential store of the benchmark's own, an emulator serving region 0
// and the parsing service, and the stored messages of each batch, made when first asked for.
class World {
  public:
    World() : folder_(makeRoot()) {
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
        inbox_ = folder_.mailbox("imap://jane%40example.com@imap.example.com/INBOX");
    }

    ~World() {
        emulator.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The received messages of a batch, each with its own stored file and attachment files.
    const std::vector<platform::Value::ObjectRef>& batch(int size, int attachmentCount) {
        auto& made = batches_[{size, attachmentCount}];
        if (!made.empty())
            return made;
        for (int n = 0; n < size; ++n) {
            const std::int64_t id = nextID_++;
            folder_.partialMessage(inbox_, id, message(n), attachments(n, attachmentCount));
            qv::test::ReceivedMessageFields fields;
            fields.libraryID = id;
            fields.mailboxURL = inbox_.url;
            fields.dateReceived = 1777627800;
            made.push_back(qv::test::makeReceivedMessage(fields));
        }
        return made;
    }

    // Files the batch on the filing queue while this thread serves the main queue.
    bool fileBatch(const std::vector<platform::Value::ObjectRef>& messages) {
        bool filed = false;
        qv::bench::onWorker([&] {
            filed = VZQApiClioManager::sharedInstance().VZQApiManager::sendMessages(messages,
                                                                                    {kMatter}, 1);
        });
        return filed;
    }

    std::optional<qv::test::Emulator> emulator;

  private:
    qv::test::MailFolderBuilder makeRoot() {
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
        return qv::test::MailFolderBuilder(root_);
    }

    fs::path root_;
    qv::test::MailFolderBuilder folder_;
    qv::test::MailFolderBuilder::Mailbox inbox_;
    std::int64_t nextID_ = 200000;
    std::map<std::pair<int, int>, std::vector<platform::Value::ObjectRef>> batches_;
};

World& world() {
    static World* made = new World;  // lives to the end: worker threads may still hold it
    return *made;
}

void perMessageCounters(benchmark::State& state, int messages, std::size_t requests) {
    using benchmark::Counter;
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["per_message"] =
        Counter(messages, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["per_request"] = Counter(static_cast<double>(requests),
                                            Counter::kIsIterationInvariantRate | Counter::kInvert);
}

// Arguments: messages in the batch, attachment files per message.
void BM_FileBatch(benchmark::State& state) {
    World& w = world();
    const int size = static_cast<int>(state.range(0));
    const auto& messages = w.batch(size, static_cast<int>(state.range(1)));
    std::size_t requests = 0;
    for (auto _ : state) {
        if (!w.fileBatch(messages))
            state.SkipWithError("the batch was not filed");
        state.PauseTiming();
        requests = w.emulator->requests().size();
        w.emulator->clearRequests();
        state.ResumeTiming();
    }
    perMessageCounters(state, size, requests);
}

// The batch filed, and after each filing the requests it sent, sent again bare to the emulator
// and to the floor server. A first filing, not timed, makes what the later ones find (the
// matter's folder), so that every timed filing sends the same requests.
void BM_FileBesideBare(benchmark::State& state) {
    World& w = world();
    const auto& messages = w.batch(kMessages, kAttachments);
    qv::bench::FloorServer floor;
    if (!w.fileBatch(messages))
        return state.SkipWithError("the batch was not filed");
    w.emulator->clearRequests();
    double bareSeconds = 0, floorSeconds = 0;
    std::size_t requests = 0;
    // Each iteration's filing beside its own bare replay, which ran right after it under the
    // same load: their median holds still where the machine's load comes and goes.
    std::vector<double> ratios;
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const auto timed = [&](qv::bench::Replay& replay, const std::string& origin) {
        const auto start = Clock::now();
        if (!replay.sendAll(origin))
            state.SkipWithError("a bare request failed");
        return since(start);
    };
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!w.fileBatch(messages))
            state.SkipWithError("the batch was not filed");
        const double filingSeconds = since(start);
        state.PauseTiming();
        const std::vector<qv::test::RecordedRequest> recorded = w.emulator->requests();
        w.emulator->clearRequests();
        qv::bench::Replay replay(recorded);
        requests = replay.size();
        const double bare = timed(replay, w.emulator->origin());
        bareSeconds += bare;
        floorSeconds += timed(replay, floor.origin());
        ratios.push_back(filingSeconds / bare);
        w.emulator->clearRequests();
        state.ResumeTiming();
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty())
        state.counters["ratio_median"] = ratios[ratios.size() / 2];
    perMessageCounters(state, kMessages, requests);
    using benchmark::Counter;
    state.counters["bare_ms_per_message"] =
        Counter(bareSeconds * 1e3 / kMessages, Counter::kAvgIterations);
    state.counters["floor_ms_per_message"] =
        Counter(floorSeconds * 1e3 / kMessages, Counter::kAvgIterations);
}

// Where the difference goes: one request on each of the filing's two request paths, sent
// from a worker as the filing sends them (path 1: the contact search; path 3: the folder
// lookup, whose answer comes back through the main queue).
constexpr int kRequests = 100;

template <class Send>
void perRequest(benchmark::State& state, Send send) {
    for (auto _ : state) {
        qv::bench::onWorker([&] {
            for (int i = 0; i < kRequests; ++i)
                send();
        });
    }
    state.counters["per_request"] = benchmark::Counter(
        kRequests, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ContactSearchRequest(benchmark::State& state) {
    world();  // first: it resets the service, replacing the client
    auto& client = VZQApiClioManager::sharedInstance();
    perRequest(state, [&] { client.contactIDForEmail("jane@example.com"); });
}

void BM_FolderLookupRequest(benchmark::State& state) {
    world();  // first: it resets the service, replacing the client
    auto& client = VZQApiClioManager::sharedInstance();
    const std::string address = client.baseLink().value_or("") + "folders?matter_id=7001";
    perRequest(state, [&] { client.sendThroughHttpClient(client.clientRequest("GET", address)); });
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

void BM_BareContactSearchRequest(benchmark::State& state) {
    world();  // first: it resets the service, replacing the client
    auto& client = VZQApiClioManager::sharedInstance();
    CURL* curl = curl_easy_init();
    const std::string url = client.baseLink().value_or("") + "contacts?query=jane%40example.com";
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: " + client.bearer()).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    perRequest(state, [&] { curl_easy_perform(curl); });
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

BENCHMARK(BM_FileBesideBare)->Unit(benchmark::kMillisecond)->Iterations(11)->UseRealTime();
BENCHMARK(BM_ContactSearchRequest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BareContactSearchRequest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FolderLookupRequest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The scaling runs: a fixed number of iterations per case, fewer for the large batches, so
// that the whole program stays within a couple of minutes.
const bool scaling = [] {
    for (int size : kBatchSizes) {
        for (int count : kAttachmentCounts) {
            benchmark::RegisterBenchmark("BM_FileBatchScaling", BM_FileBatch)
                ->Args({size, count})
                ->Unit(benchmark::kMillisecond)
                ->Iterations(size * (count + 1) >= 1000 ? 1
                             : size >= 100              ? 3
                                                        : 10)
                ->UseRealTime();
        }
    }
    return true;
}();

std::string batchName(int size, int count) {
    return std::to_string(size) + "/" + std::to_string(count);
}

void summarise(const qv::bench::Results& results) {
    using qv::bench::Goal;
    const auto perMessage = [&](const std::string& name) {
        return qv::bench::scaled(results.counter(name, "per_message"), 1e3);
    };
    const std::string beside = "BM_FileBesideBare";
    const auto filing = perMessage(beside);
    const auto bare = results.counter(beside, "bare_ms_per_message");
    const auto floor = results.counter(beside, "floor_ms_per_message");
    qv::bench::Summary summary("filing of 50 messages with 2 attachments each");
    summary.figure("filing", filing, "ms/message");
    summary.figure("bare libcurl, emulator", bare, "ms/message");
    summary.figure("bare libcurl, floor server", floor, "ms/message");
    summary.ratio("filing / bare libcurl", filing, bare);
    summary.figure("filing / bare libcurl, median of the iterations",
                   results.counter(beside, "ratio_median"), "x", Goal{"<=", 1.3});
    summary.ratio("filing / floor", filing, floor);
    summary.ratio("bare libcurl / floor", bare, floor);
    const auto perRequest = [&](const std::string& name) {
        return qv::bench::scaled(results.counter(name, "per_request"), 1e3);
    };
    summary.ratio("contact search / bare libcurl", perRequest("BM_ContactSearchRequest"),
                  perRequest("BM_BareContactSearchRequest"));
    summary.figure("folder lookup (main-queue path)", perRequest("BM_FolderLookupRequest"),
                   "ms/request");

    qv::bench::Summary table("filing per message by batch size x attachments a message");
    for (int count : kAttachmentCounts) {
        for (int size : kBatchSizes) {
            table.figure("filing " + std::to_string(size) + " x " + std::to_string(count),
                         perMessage("BM_FileBatchScaling/" + batchName(size, count)), "ms/message");
        }
        const std::string largest = batchName(kBatchSizes.back(), count);
        const std::string smallest = batchName(kBatchSizes.front(), count);
        table.ratio("batch " + std::to_string(kBatchSizes.back()) + " / batch " +
                        std::to_string(kBatchSizes.front()) + ", " + std::to_string(count) +
                        " attachments",
                    perMessage("BM_FileBatchScaling/" + largest),
                    perMessage("BM_FileBatchScaling/" + smallest));
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::dispatch::becomeMainThread();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return qv::bench::runAndSummarise(argc, argv, summarise);
}
