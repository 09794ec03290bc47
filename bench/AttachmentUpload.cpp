// One received attachment through the three steps of a document upload (create, bytes to the
// storage address, mark) against the in-process service emulator, by file size. Shows what
// a filing pays per attachment and that large bodies do not stall.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

void BM_UploadReceivedAttachment(benchmark::State& state) {
    Setup& s = setup();
    const auto size = static_cast<std::size_t>(state.range(0));
    const fs::path file = s.home / ("attachment-" + std::to_string(size) + ".bin");
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(size, '\x5a');
        out << block;
    }
    const std::string entry = "file://" + file.string();
    auto& client = VZQApiClioManager::sharedInstance();
    const nlohmann::json folder(s.folder);

    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::optional<std::string> address;
        platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([&] {
            address = client.uploadAttachment(entry, 1, folder);
            done = true;
        });
        platform::dispatch::runUntil([&] { return done.load(); }, 120);
        if (!address)
            state.SkipWithError("upload failed");
        benchmark::DoNotOptimize(address);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // The emulator keeps every request and every stored object: start each size afresh.
    s.emulator->clearRequests();
}
BENCHMARK(BM_UploadReceivedAttachment)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    platform::dispatch::becomeMainThread();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(setup().home, ec);
    return 0;
}
