/*
 * Runs the matter picker: one window whose array controller lists matters found by searching the
 * service. Each new search text starts a first-page download. Every answer is handed to the main
 * queue and dropped unless its search text still equals the current one. Otherwise it goes to
 * takePage, which adds records up to the per-search bound and asks for the next page. One Paging
 * object is shared by all requests of a search and carries its record count and the hashes of the
 * next-page addresses already asked. The check box and the search text together rebuild the list's
 * filter. The modal run ends through stopModalWithCode, from the file button or from the window
 * closing.
 */
#include "plugin/MattersWindowController.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_set>
#include <utility>

#include "platform/dispatch/Assert.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"
#include "plugin/PluginClasses.h"
#include "service/MatterKeys.h"
#include "service/Singleton.h"

namespace {

constexpr const char* kLayoutName = "MattersWindow";
constexpr const char* kOpenOnly = "open != 0";
// Put before kSearchClause when the check box is on; each of the clause's three %@ takes the
// search text, so a row matches when its client name, matter number or description contains the
// text, ignoring case.
constexpr const char* kOpenPrefix = "open==1 && ";
constexpr const char* kSearchClause =
    "(clientName contains[c] %@ || matterNumber contains[c] %@ || matterDescription contains[c] "
    "%@)";

// A function-local static holds the one shared controller; resetPickerForTesting releases it, so
// the next sharedWindowController call builds a new one.
Singleton<MattersWindowController>& picker() {
    static Singleton<MattersWindowController> instance;
    return instance;
}

// The layout's array controllers: the picker's list of matters is the one entity there is.
const bool kArrayControllerKind = [] {
    // Registers the layout kind "arrayController" once, during static initialisation of this unit;
    // an entry naming any entity other than "Matter" gets no object.
    platform::ui::Layout::registerKind(
        "arrayController",
        [](const platform::Value::Table& entry) -> std::shared_ptr<platform::ui::LayoutObject> {
            auto entity = entry.find("entity");
            // A missing "entity" key or a value that is not text leaves name null, which takes the
            // same logged, null-returning path as a wrong name.
            const std::string* name = entity == entry.end() ? nullptr : entity->second.text();
            if (!name || *name != "Matter") {
                platform::log::write("Layout: an array controller of an unknown entity");
                return nullptr;
            }
            // Each matching layout entry gets a fresh controller of its own.
            return std::make_shared<MatterArrayController>(matterKeyGetter);
        });
    return true;
}();

// The bound of what one search reads; tests lower it, so as not to page 100 000 records.
std::atomic<std::size_t> g_mostMattersPerSearch{MattersWindowController::kMostMattersPerSearch};

}  // namespace

// One search's paging, carried from page to page.
struct MattersWindowController::Paging {
    std::size_t read = 0;  // the records the search's pages have brought
    // The next addresses asked so far, as hashes: an address may be long, and a collision
    // only ends the paging early.
    std::unordered_set<std::size_t> asked;
};

// The factory runs only on the first call; calling window() there loads the layout at once, so the
// outlets are filled before any search answer can arrive.
MattersWindowController& MattersWindowController::sharedWindowController() {
    return picker().get([] {
        auto* controller = new MattersWindowController(quorvane::pluginBundle());
        controller->window();  // loaded at once
        return controller;
    });
}

// Outlets, actions and bindings are registered in the constructor, before the layout is loaded, so
// the layout finds every name it connects to.
MattersWindowController::MattersWindowController(platform::ui::Bundle bundle)
    : WindowController(kLayoutName, std::move(bundle)) {
    (void)kArrayControllerKind;
    registerWithLayout();
}

MattersWindowController::MattersWindowController(std::shared_ptr<platform::ui::Window> window)
    : WindowController(std::move(window)) {
    registerWithLayout();
}

void MattersWindowController::windowDidLoad() {
    WindowController::windowDidLoad();
}

void MattersWindowController::registerWithLayout() {
    addOutlet("tableView", &tableView);
    addOutlet("mattersArrayController", &mattersArrayController);
    addAction("fileButtonClicked:",
              [this](const platform::Value& sender) { fileButtonClicked(sender); });
    addAction("cancelOperation:",
              [this](const platform::Value& sender) { cancelOperation(sender); });
    // A value that is not text becomes an absent search text, which empties the list without a
    // request; the getter gives an empty Value while the text is absent.
    addBinding("searchFieldValue",
               {[this](const platform::Value& value) {
                    const std::string* text = value.text();
                    setSearchFieldValue(text ? std::optional(*text) : std::nullopt);
                },
                [this]() -> platform::Value {
                    return searchFieldValue_ ? platform::Value(*searchFieldValue_)
                                             : platform::Value();
                },
                true});
    addBinding(
        "filteringCheckboxValue",
        {[this](const platform::Value& value) {
             // Starts at 0, the off value of the check box.
             std::int64_t state = 0;
             value.integerValue(state);
             setFilteringCheckboxValue(state);
         },
         [this]() -> platform::Value { return platform::Value(filteringCheckboxValue_); }, false});
}

// ---- modal run ----

bool MattersWindowController::displayModalWindowToSelectMatter() {
    platform::ui::Window* shown = window();
    QV_ASSERT(shown, "the layout \"MattersWindow\" could not be loaded");
    // Blocks until stopModalWithCode; kConfirmed comes only from the file button with at least one
    // row selected.
    const long code = platform::ui::Application::runModalForWindow(*shown);
    shown->orderOut();
    return code == kConfirmed;
}

void MattersWindowController::fileButtonClicked(const platform::Value&) {
    // With no array controller or an empty selection the file button still ends the run, but as
    // kCancelled.
    const bool chosen =
        mattersArrayController && !mattersArrayController->selectionIndexes().empty();
    platform::ui::Application::stopModalWithCode(chosen ? kConfirmed : kCancelled);
    if (window())
        window()->orderOut();
}

// Closing the window by any means ends the modal run as cancelled.
void MattersWindowController::windowWillClose(const platform::ui::Notification&) {
    platform::ui::Application::stopModalWithCode(kCancelled);
}

void MattersWindowController::cancelOperation(const platform::Value&) {
    // Making the current text empty directly means answers still arriving for the earlier text
    // fail isCurrent, so they are dropped and their paging stops.
    searchFieldValue_ = std::string();
    if (window())
        window()->close();
}

// ---- selection ----

std::vector<Matter> MattersWindowController::selectedMatters() const {
    return mattersArrayController ? mattersArrayController->selectedObjects()
                                  : std::vector<Matter>();
}

// Absent rather than an empty list when nothing is selected, so a caller can tell "no selection"
// apart from a result.
std::optional<std::vector<std::string>> MattersWindowController::selectedMatterEmails() const {
    const std::vector<Matter> selected = selectedMatters();
    if (selected.empty())
        return std::nullopt;
    std::vector<std::string> emails;
    for (const Matter& matter : selected)
        emails.push_back(matter.email());
    return emails;
}

std::optional<std::string> MattersWindowController::selectedMatterEmail() const {
    const std::vector<Matter> selected = selectedMatters();
    if (selected.empty())
        return std::nullopt;
    return selected.front().email();
}

void MattersWindowController::clearSelection() {
    if (mattersArrayController)
        mattersArrayController->setSelectionIndexes({});
    // Same effect as in cancelOperation: answers still pending for the previous text are dropped.
    searchFieldValue_ = std::string();
}

// ---- searching and paging ----

bool MattersWindowController::isCurrent(const std::optional<std::string>& searchString) const {
    // Both texts must be present and equal; an answer that carries no search text never counts as
    // current.
    return searchString && searchFieldValue_ && *searchString == *searchFieldValue_;
}

// The paging object travels inside the completion, so every request of one search shares the same
// record count and set of asked addresses.
VZQApiManager::MattersCompletion MattersWindowController::onMainQueue(
    void (MattersWindowController::*receive)(VZQApiManager::MatterPage, PagingRef),
    PagingRef paging) {
    // The answer comes on the request's own queue; the list and the search text are touched on
    // the main queue only.
    return [this, receive, paging = std::move(paging)](VZQApiManager::MatterPage page) {
        platform::dispatch::mainQueue().async(
            [this, receive, paging, page = std::move(page)]() mutable {
                (this->*receive)(std::move(page), std::move(paging));
            });
    };
}

void MattersWindowController::setSearchFieldValue(std::optional<std::string> value) {
    searchFieldValue_ = std::move(value);
    // An absent text clears the list and asks nothing; a present one, even empty, starts a new
    // search with a fresh Paging and the check box's open-only flag.
    if (!searchFieldValue_) {
        clearMatters();
        return;
    }
    const bool opened = filteringCheckboxValue_ != 0;
    VZQApiClioManager::sharedInstance().downloadMattersWithSearchString(
        *searchFieldValue_, opened,
        onMainQueue(&MattersWindowController::receiveFirstPage, std::make_shared<Paging>()));
}

void MattersWindowController::receiveFirstPage(VZQApiManager::MatterPage page, PagingRef paging) {
    // Counted before the currency check, so dropped answers count too.
    ++pagesReceived_;
    // A first page for a superseded text is dropped before it can clear the list, so it never
    // wipes out rows of the current search.
    if (!isCurrent(page.searchString))
        return;
    ++firstPagesShown_;
    shownSearch_ = page.searchString;
    // Rows left from an earlier search, possibly kept since an earlier run, go before the first
    // page is added; clearMatters removes only the rows the filter shows.
    clearMatters();
    if (!mattersArrayController)
        return;
    mattersArrayController->setAvoidsEmptySelection(false);
    takePage(std::move(page), paging, true);
}

void MattersWindowController::loadNewMattersWith(const std::string& searchString,
                                                 const std::optional<std::string>& nextPageLink) {
    // A fresh Paging gives this chain its own bound and an empty set of asked addresses,
    // independent of the search that found the link.
    askNextPage(searchString, nextPageLink, std::make_shared<Paging>());
}

// Later pages go through the same currency check but never clear the list.
void MattersWindowController::receiveNextPage(VZQApiManager::MatterPage page, PagingRef paging) {
    ++pagesReceived_;
    if (!isCurrent(page.searchString))
        return;
    takePage(std::move(page), paging, false);
}

void MattersWindowController::takePage(VZQApiManager::MatterPage page, const PagingRef& paging,
                                       bool guarded) {
    // A page without a matter list still counts its records against the bound.
    std::vector<Matter> matters = page.matters ? std::move(*page.matters) : std::vector<Matter>();
    const std::size_t most = g_mostMattersPerSearch.load();
    // The bound counts records, not matters: pages of records that convert to no matter must
    // end too.
    const std::size_t room = most - paging->read;
    // Example with a bound of 100000 after 99950 records: a page of 100 records gives room 50, so
    // it is cut to at most 50 matters, read becomes 100000 and paging stops. A page of exactly 50
    // records is not cut, but read then equals the bound, so paging stops if there is a next page.
    const bool cut = page.records > room;
    if (cut)
        matters.resize(std::min(matters.size(), room));
    paging->read += cut ? room : page.records;
    if (guarded) {
        try {
            addPage(std::move(matters));
        } catch (...) {
            // Whatever the list raises while it takes the first page is dropped with the
            // page's rest; paging still goes on.
        }
    } else {
        addPage(std::move(matters));
    }
    if (cut || (paging->read == most && page.nextPage)) {
        platform::log::write("The matter search stops at " + std::to_string(most) +
                             " matters, the most one search holds");
        return;
    }
    // A page that brings no record would let a service page an empty list forever.
    if (page.records > 0)
        askNextPage(*page.searchString, page.nextPage, paging);
}

void MattersWindowController::askNextPage(const std::string& searchString,
                                          const std::optional<std::string>& nextPageLink,
                                          PagingRef paging) {
    // The text is checked again because it may have changed while the previous page was in flight;
    // a missing link means the last page has been taken.
    if (!isCurrent(searchString) || !nextPageLink)
        return;
    // An address asked before would lead round the same pages again.
    if (!paging->asked.insert(std::hash<std::string>{}(*nextPageLink)).second)
        return;
    VZQApiClioManager::sharedInstance().downloadNextPageMatters(
        *nextPageLink, searchString,
        onMainQueue(&MattersWindowController::receiveNextPage, std::move(paging)));
}

void MattersWindowController::addPage(std::vector<Matter> matters) {
    // The selection indexes are noted before the rows are added and set back afterwards, so adding
    // a page does not change which indexes are selected.
    const platform::ui::IndexSet noted = mattersArrayController->selectionIndexes();
    mattersArrayController->addObjects(std::move(matters));
    mattersArrayController->setSelectionIndexes(noted);
}

void MattersWindowController::clearMatters() {
    if (!mattersArrayController)
        return;
    // Covers every shown row: with 3 rows arranged the set is {0, 1, 2}.
    platform::ui::IndexSet shown(mattersArrayController->arrangedCount());
    for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i] = i;
    mattersArrayController->removeObjectsAtArrangedObjectIndexes(shown);
}

void MattersWindowController::loadMatters(const std::vector<Matter>& matters) {
    clearMatters();
    if (!mattersArrayController)
        return;
    for (const Matter& matter : matters)
        mattersArrayController->addObject(matter);
    // The matters are added one at a time without re-sorting, then re-arranged once at the end.
    mattersArrayController->rearrangeObjects();
}

// ---- filter ----

void MattersWindowController::setFilteringCheckboxValue(std::int64_t value) {
    filteringCheckboxValue_ = value;
    // The open-only filter is set first; updatePredicate then replaces it with the filter built
    // from both the text and the check box.
    setFilter(kOpenOnly, {});
    updatePredicate();
}

void MattersWindowController::updatePredicate() {
    // Example: text "smith" with the box on gives "open==1 && (clientName contains[c] %@ || …)"
    // with three "smith" arguments; no text with the box on gives "open==1"; neither removes the
    // filter.
    if (searchFieldValue_) {
        const std::string prefix = filteringCheckboxValue_ != 0 ? kOpenPrefix : "";
        const std::string& text = *searchFieldValue_;
        setFilter(prefix + kSearchClause, {text, text, text});
    } else if (filteringCheckboxValue_ != 0) {
        setFilter("open==1", {});
    } else if (mattersArrayController) {
        mattersArrayController->setFilterPredicate(std::nullopt);
    }
}

void MattersWindowController::setFilter(const std::string& format,
                                        std::vector<platform::ui::PredicateArgument> args) {
    if (!mattersArrayController)
        return;
    auto predicate = platform::ui::Predicate::withFormat(format, std::move(args));
    // A format the array controller rejects comes back as an error and becomes an assertion
    // failure.
    if (auto error = mattersArrayController->setFilterPredicate(std::move(predicate)))
        platform::assertionFailed(*error);
}

namespace quorvane::testing {
void resetPickerForTesting() {
    picker().resetForTesting();
    // Restores the record bound as well, so a lowered bound from one test does not carry into the
    // next.
    g_mostMattersPerSearch = MattersWindowController::kMostMattersPerSearch;
}

void setMostMattersPerSearchForTesting(std::size_t most) {
    g_mostMattersPerSearch = most;
}
}  // namespace quorvane::testing
