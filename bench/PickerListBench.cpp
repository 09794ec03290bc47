// The matter picker's list: one keystroke's re-filter over 50 000 matters, and a 200-matter page
// added to a list of 10 000, each beside a bare loop that does the same case-insensitive
// substring test over the same records (the limit the list can come near).

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/MatterRecords.h"
#include "bench/Summary.h"
#include "platform/text/Text.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/Predicate.h"
#include "service/MatterKeys.h"

namespace {

using MatterList = platform::ui::ArrayController<Matter>;

using qv::bench::matters;

const std::string kClause =
    "(clientName contains[c] %@ || matterNumber contains[c] %@ || matterDescription contains[c] "
    "%@)";
// What a user types, one text per keystroke: found in many records, in few, in none.
const char* const kTexts[] = {"lea", "lease dispute 4", "müller", "zzq"};

platform::ui::Predicate filterFor(const std::string& text) {
    return *platform::ui::Predicate::parse("open==1 && " + kClause, {text, text, text}).predicate;
}

bool bareTest(const Matter& m, const std::string& folded, std::string& scratch) {
    using platform::text::containsFolded;
    return m.open() && (containsFolded(m.clientName(), folded, scratch) ||
                        containsFolded(m.matterNumber(), folded, scratch) ||
                        containsFolded(m.matterDescription(), folded, scratch));
}

// The filter of a keystroke: built from its format text and arguments, then set on the list,
// which arranges every record through it.
void BM_KeystrokeFilter(benchmark::State& state) {
    MatterList list(matterKeyGetter);
    list.setAvoidsEmptySelection(false);
    list.addObjects(matters(static_cast<int>(state.range(0))));
    std::size_t keystroke = 0;
    for (auto _ : state) {
        list.setFilterPredicate(filterFor(kTexts[keystroke++ % 4]));
        benchmark::DoNotOptimize(list.arrangedCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeystrokeFilter)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_KeystrokeBareLoop(benchmark::State& state) {
    const std::vector<Matter> records = matters(static_cast<int>(state.range(0)));
    std::vector<std::size_t> shown;
    shown.reserve(records.size());
    std::string scratch;
    std::size_t keystroke = 0;
    for (auto _ : state) {
        const std::string folded = platform::text::foldCase(kTexts[keystroke++ % 4]);
        shown.clear();
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (bareTest(records[i], folded, scratch))
                shown.push_back(i);
        }
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeystrokeBareLoop)->Arg(50000)->Unit(benchmark::kMillisecond);

constexpr int kPage = 200;

// A page of an open-only search for "a": every matter passes the picker's filter, so that the
// list stays at its size once the page is taken off again.
std::vector<Matter> pageFor(int first) {
    std::vector<Matter> page = matters(kPage, first);
    for (Matter& m : page) {
        m.setOpen(true);
        m.setMatterDescription("Lease dispute " + std::to_string(m.matterID()));
    }
    return page;
}

// A page as the picker adds it: note the selection, add the page at the end through the
// filter, select the noted rows again. The page's copy is made, and the page taken off again,
// outside the timing.
void BM_AddPage(benchmark::State& state) {
    const int base = static_cast<int>(state.range(0));
    MatterList list(matterKeyGetter);
    list.setAvoidsEmptySelection(false);
    list.addObjects(matters(base));
    list.setFilterPredicate(filterFor("a"));
    list.setSelectionIndexes({3});
    const std::vector<Matter> page = pageFor(base);
    for (auto _ : state) {
        // A page arrives owned by its completion, and the list takes its matters over.
        state.PauseTiming();
        std::vector<Matter> arrived = page;
        state.ResumeTiming();
        const platform::ui::IndexSet noted = list.selectionIndexes();
        list.addObjects(std::move(arrived));
        list.setSelectionIndexes(noted);
        state.PauseTiming();
        platform::ui::IndexSet added;
        for (std::size_t i = list.arrangedCount() - 1; i + 1 > 0; --i) {
            if (list.arrangedObject(i).matterID() < 100000 + base)
                break;
            added.insert(added.begin(), i);
        }
        list.removeObjectsAtArrangedObjectIndexes(added);
        if (list.contentCount() != static_cast<std::size_t>(base))
            state.SkipWithError("the page did not pass the filter whole");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_AddPage)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_AddPageBareLoop(benchmark::State& state) {
    const int base = static_cast<int>(state.range(0));
    std::vector<Matter> content = matters(base);
    std::vector<std::size_t> shown;
    const std::string folded = platform::text::foldCase("a");
    std::string scratch;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (bareTest(content[i], folded, scratch))
            shown.push_back(i);
    }
    const std::vector<Matter> page = pageFor(base);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Matter> arrived = page;
        state.ResumeTiming();
        for (Matter& m : arrived) {
            content.push_back(std::move(m));
            if (bareTest(content.back(), folded, scratch))
                shown.push_back(content.size() - 1);
        }
        benchmark::DoNotOptimize(shown.data());
        state.PauseTiming();
        content.resize(static_cast<std::size_t>(base));
        while (!shown.empty() && shown.back() >= content.size())
            shown.pop_back();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_AddPageBareLoop)->Arg(10000)->Unit(benchmark::kMicrosecond);

void summarise(const qv::bench::Results& results) {
    qv::bench::Summary summary("the picker's list beside a bare loop over the same records");
    const auto pair = [&](const std::string& label, const std::string& list,
                          const std::string& bare) {
        summary.beside(label, qv::bench::scaled(results.seconds(list), 1e3), "bare loop",
                       qv::bench::scaled(results.seconds(bare), 1e3), "ms");
    };
    pair("keystroke filter 50000 matters", "BM_KeystrokeFilter/50000",
         "BM_KeystrokeBareLoop/50000");
    pair("page of 200 added to 10000", "BM_AddPage/10000", "BM_AddPageBareLoop/10000");
}

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::runAndSummarise(argc, argv, summarise);
}
