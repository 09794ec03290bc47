// Building the parsing request's body ({"content":"<base64>"}) from a stored message file of
// 1 MB and 25 MB, beside a plain copy of the same bytes for scale. Throughput counts the file's
// bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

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

// The machine's memory-copy speed into a fresh buffer, for scale.
void MemoryCopy(benchmark::State& state) {
    const std::string bytes = messageBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string copy(bytes.size(), '\0');
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The same copy into memory fresh from the system every time (mapped, then given back), as a
// body of more than 32 MB always is: the first touch of each page is paid for in the copy.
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
BENCHMARK(MemoryCopyToFreshPages)
    ->Arg(kOneMB)
    ->Arg(25 * kOneMB)
    ->Arg(34 * kOneMB)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
