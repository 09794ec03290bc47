// One received attachment through the three steps of a document upload (create, bytes to the
// storage address, mark) against the in-process service emulator, by file size, beside the
// same three requests sent bare through libcurl on one reused handle. Shows what a filing pays
// per attachment and that large bodies do not stall.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "bench/OnWorker.h"
#include "bench/Replay.h"
#include "bench/Summary.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/store/CredentialStore.h"
#include "platform/store/Settings.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"
#include "tests/support/Emulator.h"
#include "tests/support/emulator/FoldersModule.h"

namespace fs = std::filesystem;

namespace {

struct Setup {
    fs::path home;
    std::unique_ptr<qv::test::Emulator> emulator;
    std::int64_t folder = 0;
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
        made->emulator = std::make_unique<qv::test::Emulator>();
        made->emulator->serveRegion(0);
        auto pair = made->emulator->issueTokens();
        VZQDataManager::sharedManager().setClioToken(pair.accessToken);
        made->folder = qv::test::folders::add(*made->emulator, 1, "Email Attachment");
        return made;
    }();
    return *s;
}

// A file of `size` bytes in the benchmark's home, as the mail client keeps an attachment.
std::string attachmentEntry(std::size_t size) {
    const fs::path file = setup().home / ("attachment-" + std::to_string(size) + ".bin");
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(size, '\x5a');
        out << block;
    }
    return "file://" + file.string();
}

// One upload of the file on the filing queue while this thread serves the main queue.
std::optional<std::string> upload(const std::string& entry) {
    auto& client = VZQApiClioManager::sharedInstance();
    const nlohmann::json folder(setup().folder);
    std::optional<std::string> address;
    qv::bench::onWorker([&] { address = client.uploadAttachment(entry, 1, folder); });
    return address;
}

void BM_UploadReceivedAttachment(benchmark::State& state) {
    Setup& s = setup();
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string entry = attachmentEntry(size);
    for (auto _ : state) {
        auto address = upload(entry);
        if (!address)
            state.SkipWithError("upload failed");
        benchmark::DoNotOptimize(address);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // The emulator keeps every request and every stored object: start each size afresh.
    s.emulator->clearRequests();
}

// The three requests of one upload of the same file, recorded, then sent bare through libcurl
// on one reused handle (the emulator takes the same bytes again under the same key).
void BM_BareUpload(benchmark::State& state) {
    Setup& s = setup();
    const auto size = static_cast<std::size_t>(state.range(0));
    s.emulator->clearRequests();
    if (!upload(attachmentEntry(size)))
        return state.SkipWithError("upload failed");
    const std::vector<qv::test::RecordedRequest> recorded = s.emulator->requests();
    s.emulator->clearRequests();
    qv::bench::Replay replay(recorded);
    for (auto _ : state) {
        if (!replay.sendAll(s.emulator->origin()))
            state.SkipWithError("a bare request failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    s.emulator->clearRequests();
}

const std::vector<std::int64_t> kSizes = {64 << 10, 1 << 20, 16 << 20};

BENCHMARK(BM_UploadReceivedAttachment)
    ->ArgsProduct({kSizes})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BareUpload)->ArgsProduct({kSizes})->Unit(benchmark::kMillisecond)->UseRealTime();

void summarise(const qv::bench::Results& results) {
    qv::bench::Summary summary("one attachment upload (create, bytes, mark) beside bare libcurl");
    for (std::int64_t size : kSizes) {
        const std::string arg = std::to_string(size);
        summary.beside(
            "upload " + qv::bench::sizeLabel(size),
            qv::bench::scaled(results.seconds("BM_UploadReceivedAttachment/" + arg), 1e3),
            "bare libcurl", qv::bench::scaled(results.seconds("BM_BareUpload/" + arg), 1e3), "ms");
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::dispatch::becomeMainThread();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = qv::bench::runAndSummarise(argc, argv, summarise);
    std::error_code ec;
    fs::remove_all(setup().home, ec);
    return status;
}
