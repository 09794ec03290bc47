// Conversion of a search answer's matter list into records, in records per second, beside a
// bare walk over the same parsed list that takes out the same members into plain records: what
// the conversion adds to the least work that gives its result.

#include <cstdint>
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
    // Client ids cycle over 40 and status over Open, Pending, Closed; the address is null where
    // i%20==7, so a list of 200 loses 10 matters.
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
    // The list is built once before the timed loop, so each iteration times only the conversion of
    // an already parsed list.
    const nlohmann::json list = answerList(count);
    for (auto _ : state) {
        // DoNotOptimize on the result's data keeps the converted records from being treated as
        // unused.
        auto records = VZQApiManager::parseMattersFromDictionary(&list);
        benchmark::DoNotOptimize(records.data());
    }
    // Items count every input matter, dropped ones included, so this and the bare walk divide by
    // the same number.
    state.SetItemsProcessed(state.iterations() * count);
    // An iteration-invariant rate multiplies count by the iterations and divides by the elapsed
    // time, giving records per second.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(count),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
// The members the conversion reads, copied into a plain record, with nothing else around them.
struct BareRecord {
    std::string client, number, description, email;
    std::int64_t id = 0;
    bool open = true;
};

// Returns a pointer into the JSON, or null when the member is missing or not a string, so nothing
// is copied until a record stores it; the pointer lives only as long as the object.
const std::string* text(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

void BM_BareWalk(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const nlohmann::json list = answerList(count);
    for (auto _ : state) {
        // The vector is made inside the loop so that its allocation is timed, and it reserves for
        // the whole list although some elements are skipped.
        std::vector<BareRecord> records;
        records.reserve(list.size());
        for (const nlohmann::json& element : list) {
            const std::string* email = text(element, "maildrop_address");
            // An element whose address is missing, null or not a string is skipped before a record
            // is made.
            if (!email)
                continue;
            BareRecord& r = records.emplace_back();
            r.email = *email;
            const auto client = element.find("client");
            // The name is read only when "client" is an object; otherwise the record's client
            // stays empty.
            if (const std::string* name = client != element.end() && client->is_object()
                                              ? text(*client, "name")
                                              : nullptr)
                r.client = *name;
            if (const std::string* number = text(element, "display_number"))
                r.number = *number;
            if (const std::string* description = text(element, "description"))
                r.description = *description;
            if (const auto id = element.find("id"); id != element.end() && id->is_number())
                r.id = id->get<std::int64_t>();
            const std::string* status = text(element, "status");
            // A missing status counts as open; otherwise only "Open" does, so "Pending" and
            // "Closed" both give false.
            r.open = !status || *status == "Open";
        }
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

const std::vector<std::int64_t> kCounts = {200, 10000};

BENCHMARK(BM_ParseMatters)->ArgsProduct({kCounts});
BENCHMARK(BM_BareWalk)->ArgsProduct({kCounts});

void summarise(const qv::bench::Results& results) {
    qv::bench::Summary summary(
        "matter list conversion beside a bare walk over the same parsed list");
    // Each count's conversion time is shown beside the bare walk's for the same count, in
    // microseconds (seconds scaled by 1e6).
    for (std::int64_t count : kCounts) {
        const std::string arg = std::to_string(count);
        summary.beside("conversion of " + arg + " matters",
                       qv::bench::scaled(results.seconds("BM_ParseMatters/" + arg), 1e6),
                       "bare walk", qv::bench::scaled(results.seconds("BM_BareWalk/" + arg), 1e6),
                       "us");
    }
}

}  // namespace

// The summary runs after the benchmarks, from their results.
int main(int argc, char** argv) {
    return qv::bench::runAndSummarise(argc, argv, summarise);
}
