// Building the parsing request's body ({"content":"<base64>"}) from a stored message file of
// 1 MB and 25 MB, beside a plain copy of the same bytes into warm memory (the limit: the least
// work that moves the bytes) and, for scale, into fresh pages (what a first touch of new
// memory costs here, which the body pays too). Throughput counts the file's bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/Summary.h"
#include "service/VZQApiManager.h"

namespace {

// Message-like bytes: printable text with line ends, as a stored message mostly is.
std::string messageBytes(std::size_t size) {
    std::string bytes(size, 'a');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 77 == 76 ? '\n' : 'A' + (i * 31 + i / 7) % 58);
    }
    return bytes;
}

const std::string& fileOf(std::size_t size) {
    static std::string paths[2];
    std::string& path = paths[size > (8u << 20)];
    if (path.empty()) {
        path = (std::filesystem::temp_directory_path() /
                ("qv-bench-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".emlx"))
                   .string();
        std::ofstream(path, std::ios::binary) << messageBytes(size);
        std::atexit([] {
            for (const auto& p : paths)
                if (!p.empty())
                    std::remove(p.c_str());
        });
    }
    return path;
}

void BodyFromBytes(benchmark::State& state) {
    const std::string bytes = messageBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto body = VZQApiManager::parserRequestBody(bytes);
        benchmark::DoNotOptimize(body->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The client's whole preparation: the file read piece by piece into the body (from the page
// cache: the file was just written).
void BodyFromFile(benchmark::State& state) {
    const std::string& path = fileOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::optional<platform::Error> error;
        auto body = VZQApiManager::parserRequestBodyFromFile(path, error);
        benchmark::DoNotOptimize(body->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The machine's memory-copy speed into memory already touched: the buffer is made once.
void MemoryCopy(benchmark::State& state) {
    const std::string bytes = messageBytes(static_cast<std::size_t>(state.range(0)));
    std::string copy(bytes.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The same copy into memory fresh from the system every time (mapped, then given back): the
// first touch of each page is paid for in the copy.
void MemoryCopyToFreshPages(benchmark::State& state) {
    const std::string bytes = messageBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        void* target = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memcpy(target, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target);
        ::munmap(target, bytes.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

constexpr std::int64_t kOneMB = 1 << 20;

BENCHMARK(BodyFromBytes)->Arg(kOneMB)->Arg(25 * kOneMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BodyFromFile)->Arg(kOneMB)->Arg(25 * kOneMB)->Unit(benchmark::kMillisecond);
BENCHMARK(MemoryCopy)->Arg(kOneMB)->Arg(25 * kOneMB)->Unit(benchmark::kMillisecond);
BENCHMARK(MemoryCopyToFreshPages)->Arg(kOneMB)->Arg(25 * kOneMB)->Unit(benchmark::kMillisecond);

void summarise(const qv::bench::Results& results) {
    using qv::bench::Goal;
    qv::bench::Summary summary("parsing request body beside memcpy into warm memory");
    for (const char* body : {"BodyFromBytes", "BodyFromFile"}) {
        for (std::int64_t size : {kOneMB, 25 * kOneMB}) {
            const std::string arg = "/" + std::to_string(size);
            const auto seconds = results.seconds(body + arg);
            const auto warm = results.seconds("MemoryCopy" + arg);
            const auto fresh = results.seconds("MemoryCopyToFreshPages" + arg);
            const std::string label = std::string(body) + " " + std::to_string(size >> 20) + " MB";
            std::optional<double> gbPerSecond;
            if (seconds)
                gbPerSecond = static_cast<double>(size) / *seconds / 1e9;
            const bool small = size == kOneMB;
            summary.figure(label + " throughput", gbPerSecond, "GB/s",
                           small ? std::optional(Goal{">=", 1.5}) : std::nullopt);
            summary.figure(label + " time", qv::bench::scaled(seconds, 1e3), "ms",
                           small ? std::nullopt : std::optional(Goal{"<", 40}));
            summary.ratio(label + " / memcpy into warm memory", seconds, warm);
            summary.ratio(label + " / memcpy into fresh pages", seconds, fresh);
        }
    }
    for (std::int64_t size : {kOneMB, 25 * kOneMB}) {
        const std::string arg = "/" + std::to_string(size);
        summary.beside("memcpy " + std::to_string(size >> 20) + " MB into fresh pages",
                       qv::bench::scaled(results.seconds("MemoryCopyToFreshPages" + arg), 1e3),
                       "into warm memory",
                       qv::bench::scaled(results.seconds("MemoryCopy" + arg), 1e3), "ms");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::runAndSummarise(argc, argv, summarise);
}
