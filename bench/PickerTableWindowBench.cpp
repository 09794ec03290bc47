// The matter picker's table in a real GTK window: a page of 200 matters added to 10 000 shown
// rows, as the picker adds one (selection noted, page added, selection given back), until the
// window's model, the interface record and the GTK store have taken it, and until the window
// has drawn it. Beside it the same page through a list whose notices say no more than
// "content", which makes the table read every row into a new store: what the table did on
// every notice before it followed the changes; and the page without widgets (the list and the
// interface's record alone). Needs a display: scripts/bench.sh runs it under
// tests/support/with-display.sh.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/MatterRecords.h"
#include "bench/Summary.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/Ui.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "service/MatterKeys.h"

namespace {

namespace ui = platform::ui;
using MatterList = ui::ArrayController<Matter>;

constexpr int kPage = 200;

// The list's rows and selection, its "content" notices passed on bare.
class BareNotices : public ui::ArrangedObjects {
  public:
    explicit BareNotices(std::shared_ptr<MatterList> list)
        : list_(std::move(list)),
          subscription_(list_->arrangedChanges().subscribe(
              [this](ui::Property p) { arrangedChanges().notify(p); })) {}
    std::size_t rowCount() const override { return list_->rowCount(); }
    std::string cellText(std::size_t row, const std::string& key) const override {
        return list_->cellText(row, key);
    }
    std::vector<std::size_t> selectionIndexes() const override { return list_->selectionIndexes(); }
    void setSelectionIndexes(std::vector<std::size_t> indexes) override {
        list_->setSelectionIndexes(std::move(indexes));
    }

  private:
    std::shared_ptr<MatterList> list_;
    ui::ChangeNotices::Subscription subscription_;
};

gboolean noteDrawn(GtkWidget*, cairo_t*, gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return FALSE;
}

// Serves the main loop until `widget` has drawn again.
bool drawn(GtkWidget* widget) {
    bool done = false;
    const gulong id = g_signal_connect_after(widget, "draw", G_CALLBACK(noteDrawn), &done);
    gtk_widget_queue_draw(widget);
    const bool ok = platform::dispatch::runUntil([&] { return done; }, 10);
    g_signal_handler_disconnect(widget, id);
    return ok;
}

// The picker's table (its columns and size) in a window of its own, over 10 000 matters with
// row 3 selected.
struct TableWindow {
    std::shared_ptr<MatterList> list = std::make_shared<MatterList>(matterKeyGetter);
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>();
    std::shared_ptr<ui::TableView> table = std::make_shared<ui::TableView>();
    GtkWidget* tree = nullptr;

    explicit TableWindow(int base, bool bare) {
        list->setAvoidsEmptySelection(false);
        list->addObjects(qv::bench::matters(base));
        list->setSelectionIndexes({3});
        window->setTitle("Select Matter");
        window->setContentSize({640, 420});
        table->setFrame({20, 52, 600, 312});
        table->setAllowsMultipleSelection(true);
        table->setColumns({{"matterNumber", "Matter number", 140},
                           {"clientName", "Client", 200},
                           {"matterDescription", "Description", 260}});
        if (bare)
            table->setSource(std::make_shared<BareNotices>(list));
        else
            table->setSource(list);
        window->addView(table);
        window->makeKeyAndOrderFront();
        if (GtkWidget* scroller = ui::gtk::widgetForView(*table))
            tree = gtk_bin_get_child(GTK_BIN(scroller));
    }
    ~TableWindow() { window->close(); }
    TableWindow(const TableWindow&) = delete;
    TableWindow& operator=(const TableWindow&) = delete;

    void addPage(std::vector<Matter> page) {
        const ui::IndexSet noted = list->selectionIndexes();
        list->addObjects(std::move(page));
        list->setSelectionIndexes(noted);
    }
    void removePage(int base) {
        ui::IndexSet added;
        for (std::size_t i = static_cast<std::size_t>(base); i < list->arrangedCount(); ++i)
            added.push_back(i);
        list->removeObjectsAtArrangedObjectIndexes(added);
    }
};

enum class Shown { Headless, Gtk };

void addPage(benchmark::State& state, bool bare, bool untilDrawn, Shown on = Shown::Gtk) {
    if (!ui::useBackend(on == Shown::Gtk ? "gtk" : "headless")) {
        state.SkipWithError("no display: run under tests/support/with-display.sh");
        return;
    }
    const int base = static_cast<int>(state.range(0));
    {
        TableWindow shown(base, bare);
        if (on == Shown::Gtk && !drawn(shown.tree)) {
            state.SkipWithError("the window did not draw");
            return;
        }
        const std::vector<Matter> page = qv::bench::matters(kPage, base);
        for (auto _ : state) {
            state.PauseTiming();
            std::vector<Matter> arrived = page;
            state.ResumeTiming();
            shown.addPage(std::move(arrived));
            if (untilDrawn && !drawn(shown.tree))
                state.SkipWithError("the window did not draw the page");
            state.PauseTiming();
            if (shown.list->rowCount() != static_cast<std::size_t>(base + kPage) ||
                shown.list->selectionIndexes() != ui::IndexSet{3})
                state.SkipWithError("the page was not taken whole");
            shown.removePage(base);
            if (on == Shown::Gtk)
                drawn(shown.tree);
            state.ResumeTiming();
        }
    }
    ui::useBackend("headless");
    state.SetItemsProcessed(state.iterations() * kPage);
}

// The same without widgets: the list and the interface's record of what the window shows.
void BM_AddPageHeadless(benchmark::State& state) {
    addPage(state, false, false, Shown::Headless);
}
void BM_AddPageFollowed(benchmark::State& state) {
    addPage(state, false, false);
}
void BM_AddPageRebuilt(benchmark::State& state) {
    addPage(state, true, false);
}
void BM_AddPageFollowedDrawn(benchmark::State& state) {
    addPage(state, false, true);
}
void BM_AddPageRebuiltDrawn(benchmark::State& state) {
    addPage(state, true, true);
}
BENCHMARK(BM_AddPageHeadless)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddPageFollowed)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddPageRebuilt)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddPageFollowedDrawn)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddPageRebuiltDrawn)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void summarise(const qv::bench::Results& results) {
    qv::bench::Summary summary(
        "a page of 200 added to 10000 rows of the picker's table in a GTK window");
    const auto pair = [&](const std::string& label, const std::string& followed,
                          const std::string& rebuilt) {
        summary.beside(label, qv::bench::scaled(results.seconds(followed), 1e3),
                       "store rebuilt per notice", qv::bench::scaled(results.seconds(rebuilt), 1e3),
                       "ms");
    };
    pair("page taken by list, record and store", "BM_AddPageFollowed/10000",
         "BM_AddPageRebuilt/10000");
    pair("page taken and drawn", "BM_AddPageFollowedDrawn/10000", "BM_AddPageRebuiltDrawn/10000");
    summary.figure("page taken by list and record, no widgets",
                   qv::bench::scaled(results.seconds("BM_AddPageHeadless/10000"), 1e3), "ms");
}

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::runAndSummarise(argc, argv, summarise);
}
