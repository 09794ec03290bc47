// Conversion of a search answer's matter list into records, in records per second, beside a
// bare nlohmann JSON parse of the same list's text: the conversion's cost in parses.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/Summary.h"
#include "service/VZQApiManager.h"

namespace {

// A list as the service answers it for the plug-in's fields; one matter in twenty has no
// mail-drop address and is dropped.
nlohmann::json answerList(int count) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        list.push_back({
            {"id", 100000 + i},
            {"etag", "\"" + n + "\""},
            {"client", {{"id", 500 + i % 40}, {"name", "Client number " + std::to_string(i % 40)}}},
            {"display_number", "00" + n + "-Client"},
            {"description", "Matter description for case " + n},
            {"status", i % 3 == 0 ? "Open" : (i % 3 == 1 ? "Pending" : "Closed")},
            {"open_date", "2025-01-15"},
            {"close_date", nullptr},
            {"pending_date", nullptr},
            {"location", nullptr},
            {"client_reference", nullptr},
            {"responsible_attorney", {{"id", 77}, {"name", "Ines Carvalho"}}},
            {"originating_attorney", nullptr},
            {"practice_area", nullptr},
            {"billable", true},
            {"maildrop_address",
             i % 20 == 7 ? nlohmann::json() : nlohmann::json("m" + n + "a4f3@maildrop.clio.com")},
            {"created_at", "2025-01-02T09:00:00Z"},
            {"updated_at", "2026-03-04T10:30:00Z"},
            {"custom_field_values", nlohmann::json::array()},
        });
    }
    return list;
}

void BM_ParseMatters(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const nlohmann::json list = answerList(count);
    for (auto _ : state) {
        auto records = VZQApiManager::parseMattersFromDictionary(&list);
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(count),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
void BM_BareJsonParse(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string text = answerList(count).dump();
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed.size());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

const std::vector<std::int64_t> kCounts = {200, 10000};

BENCHMARK(BM_ParseMatters)->ArgsProduct({kCounts});
BENCHMARK(BM_BareJsonParse)->ArgsProduct({kCounts});

void summarise(const qv::bench::Results& results) {
    qv::bench::Summary summary("matter list conversion beside a bare JSON parse of its text");
    for (std::int64_t count : kCounts) {
        const std::string arg = std::to_string(count);
        summary.beside("conversion of " + arg + " matters",
                       qv::bench::scaled(results.seconds("BM_ParseMatters/" + arg), 1e6),
                       "bare JSON parse",
                       qv::bench::scaled(results.seconds("BM_BareJsonParse/" + arg), 1e6), "us");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::runAndSummarise(argc, argv, summarise);
}
