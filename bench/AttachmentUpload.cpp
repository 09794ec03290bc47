// One received attachment through the three steps of a document upload (create, bytes to the
// storage address, mark), by file size, beside the same three requests sent bare through
// libcurl on one reused handle. Both sides talk to the floor server, which answers at once and
// throws the bytes away, so that neither pays for a server's copies; each upload of either side
// makes a new document and sends its bytes where the creation's answer says. Shows what a
// filing pays per attachment and that large bodies do not stall. First of all, it measures the
// client's own peak memory for one upload of 25 MiB, as a multiple of the file's size.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "bench/FloorServer.h"
#include "bench/OnWorker.h"
#include "bench/PeakMemory.h"
#include "bench/Replay.h"
#include "bench/Summary.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/store/CredentialStore.h"
#include "platform/store/Settings.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFolder = 1;

// The floor server's answers to the three steps: a new document with its storage address on
// this server, an empty answer to the bytes, and the marked document.
qv::bench::FloorServer::Answer uploadAnswer(const std::string& origin, std::atomic<long>& next,
                                            const std::string& method, const std::string& target) {
    if (method == "POST" && target.rfind("/api/v4/documents", 0) == 0) {
        const std::string id = std::to_string(++next);
        nlohmann::json header = {{"name", "x-amz-server-side-encryption"}, {"value", "AES256"}};
        nlohmann::json version = {{"uuid", "uuid-" + id},
                                  {"put_url", origin + "/storage/" + id},
                                  {"put_headers", nlohmann::json::array({std::move(header)})}};
        nlohmann::json answer;
        answer["data"]["id"] = std::stol(id);
        answer["data"]["latest_document_version"] = std::move(version);
        return {201, answer.dump()};
    }
    if (method == "PATCH") {
        const std::string path = target.substr(0, target.find('?'));
        const std::string id = path.substr(path.find_last_of('/') + 1);
        return {200, nlohmann::json{{"data", {{"id", std::atol(id.c_str())}}}}.dump()};
    }
    return {200, {}};
}

struct Setup {
    fs::path home;
    std::string origin;
    std::atomic<long> nextDocument{0};
    std::unique_ptr<qv::bench::FloorServer> floor;
};

Setup& setup() {
    static Setup* s = [] {
        auto* made = new Setup;
        std::string pattern = (fs::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        made->home = mkdtemp(pattern.data());
        setenv("QUORVANE_SETTINGS", (made->home / "settings.conf").c_str(), 1);
        platform::settings::overrideForTesting("home", made->home.string());
        fs::create_directories(made->home / "Library" / "Mail");
        platform::CredentialStore::setSharedForTesting(
            std::make_shared<platform::MemoryCredentialStore>());
        made->floor = std::make_unique<qv::bench::FloorServer>(
            [made](const std::string& method, const std::string& target) {
                return uploadAnswer(made->origin, made->nextDocument, method, target);
            });
        made->origin = made->floor->origin();
        using platform::settings::overrideForTesting;
        overrideForTesting("region0.host", made->floor->hostAndPort());
        overrideForTesting("region0.docs_host", made->floor->hostAndPort());
        overrideForTesting("service.scheme", "http");
        VZQDataManager::sharedManager().setClioToken("bench-access-token");
        return made;
    }();
    return *s;
}

// A file of `size` bytes in the benchmark's mail folder, as the mail client keeps an attachment.
std::string attachmentEntry(std::size_t size) {
    const fs::path file =
        setup().home / "Library" / "Mail" / ("attachment-" + std::to_string(size) + ".bin");
    qv::bench::writeInPieces(file.string(), size);
    return "file://" + file.string();
}

// One upload of the file on the filing queue while this thread serves the main queue.
std::optional<std::string> upload(const std::string& entry) {
    auto& client = VZQApiClioManager::sharedInstance();
    const nlohmann::json folder(kFolder);
    std::optional<std::string> address;
    qv::bench::onWorker([&] { address = client.uploadAttachment(entry, 1, folder); });
    return address;
}

void BM_UploadReceivedAttachment(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string entry = attachmentEntry(size);
    for (auto _ : state) {
        auto address = upload(entry);
        if (!address)
            state.SkipWithError("upload failed");
        benchmark::DoNotOptimize(address);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The three requests of one upload of the same file, recorded, then sent bare through libcurl
// on one reused handle: the creation, the bytes to the address its answer gives, and the
// marking of the document it made.
void BM_BareUpload(benchmark::State& state) {
    Setup& s = setup();
    const auto size = static_cast<std::size_t>(state.range(0));
    s.floor->record();
    if (!upload(attachmentEntry(size)))
        return state.SkipWithError("upload failed");
    const std::vector<qv::test::RecordedRequest> recorded = s.floor->recorded();
    if (recorded.size() != 3)
        return state.SkipWithError("the upload did not send three requests");
    const std::string& marking = recorded[2].target;
    const std::string markingQuery = marking.substr(marking.find('?'));
    qv::bench::Replay replay(recorded);
    std::string created;
    for (auto _ : state) {
        bool sent = replay.send(0, s.origin + recorded[0].target, &created);
        const auto answer = nlohmann::json::parse(created, nullptr, false);
        const auto* version =
            answer.is_object() ? &answer["data"]["latest_document_version"] : nullptr;
        if (!sent || !version || !version->contains("put_url"))
            return state.SkipWithError("the bare creation failed");
        sent = replay.send(1, (*version)["put_url"].get<std::string>()) &&
               replay.send(2, s.origin + "/api/v4/documents/" +
                                  std::to_string(answer["data"]["id"].get<long>()) + markingQuery);
        if (!sent)
            state.SkipWithError("a bare request failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

const std::vector<std::int64_t> kSizes = {64 << 10, 1 << 20, 16 << 20};

BENCHMARK(BM_UploadReceivedAttachment)
    ->ArgsProduct({kSizes})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BareUpload)->ArgsProduct({kSizes})->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's peak for one upload of a 25 MiB file, measured before anything else has run
// (a heap that earlier work left large would hide it); the server's side holds nothing.
constexpr std::size_t kPeakFile = 25u << 20;
struct Peak {
    double growthMB = 0;
    bool uploaded = false;
};

Peak measurePeak() {
    const std::string small = attachmentEntry(4096);
    const std::string large = attachmentEntry(kPeakFile);
    // A first upload brings up the threads, the handles and the connection.
    upload(small);
    const long long before = qv::bench::restartPeak();
    const bool uploaded = upload(large).has_value();
    const long long peak = qv::bench::statusBytes("VmHWM:");
    fs::remove(large.substr(7));
    return {static_cast<double>(peak - before) / 1048576.0, uploaded};
}

Peak g_peak;

void summarise(const qv::bench::Results& results) {
    qv::bench::Summary summary("one attachment upload (create, bytes, mark) beside bare libcurl");
    for (std::int64_t size : kSizes) {
        const std::string arg = std::to_string(size);
        summary.beside(
            "upload " + qv::bench::sizeLabel(size),
            qv::bench::scaled(results.seconds("BM_UploadReceivedAttachment/" + arg), 1e3),
            "bare libcurl", qv::bench::scaled(results.seconds("BM_BareUpload/" + arg), 1e3), "ms");
    }
    qv::bench::Summary memory("the client's peak resident growth for one upload of 25 MiB");
    const double fileMB = static_cast<double>(kPeakFile) / 1048576.0;
    const std::optional<double> growth =
        g_peak.uploaded ? std::optional(g_peak.growthMB) : std::nullopt;
    memory.figure("peak growth", growth, "MB");
    memory.ratio("peak growth / file", growth, fileMB, qv::bench::Goal{"<=", 1.2});
}

}  // namespace

int main(int argc, char** argv) {
    platform::dispatch::becomeMainThread();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    g_peak = measurePeak();
    const int status = qv::bench::runAndSummarise(argc, argv, summarise);
    std::error_code ec;
    fs::remove_all(setup().home, ec);
    return status;
}
