#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WindowController.h"
#include "service/Matter.h"
#include "service/VZQApiManager.h"

// The list of the matter picker: an array controller of `Matter` records, made by the layout
// entry {"kind": "arrayController", "entity": "Matter"}.
using MatterArrayController = platform::ui::ArrayController<Matter>;

// The matter picker: one process-wide window, loaded from the layout "MattersWindow", run
// application-modally until the user files into the selected matters or cancels. It searches
// the service as the user types and shows the pages of the current search as they arrive; a
// check box narrows the list to open matters. A search's paging ends at its last page, at a
// next address it has asked already, at a page that brings no record, at kMostMattersPerSearch
// records or when the search text changes; a search under way when the modal run ends pages on
// to its end. Every operation runs on the main thread; search answers arrive on background
// queues and are handed to the main queue.
class MattersWindowController : public platform::ui::WindowController {
  public:
    // Made on first call with its window loaded; the same controller after; never released.
    static MattersWindowController& sharedWindowController();

    // `initWithWindowNibName:` with the layout "MattersWindow" of `bundle`.
    explicit MattersWindowController(platform::ui::Bundle bundle);
    // `initWithWindow:`: only the base class's.
    explicit MattersWindowController(std::shared_ptr<platform::ui::Window> window);
    void windowDidLoad() override;

    // Shows the window modally; true when the user confirmed with at least one matter selected.
    // The window is hidden when the run ends.
    bool displayModalWindowToSelectMatter();

    // The selected matters in the order the list shows them; empty when none is selected.
    std::vector<Matter> selectedMatters() const;
    // The `email` of each selected matter, in the same order; none when none is selected.
    std::optional<std::vector<std::string>> selectedMatterEmails() const;
    // The `email` of the first selected matter; none when none is selected.
    std::optional<std::string> selectedMatterEmail() const;
    // Empties the selection and makes the empty text the current search text, directly: no
    // search starts, the search field is not told, the list keeps its matters.
    void clearSelection();

    // A new search text from the search field (absent: the field was emptied).
    void setSearchFieldValue(std::optional<std::string> value);
    const std::optional<std::string>& searchFieldValue() const { return searchFieldValue_; }

    // The check box for open matters only (any value but 0 is on): re-filters the list at once.
    void setFilteringCheckboxValue(std::int64_t value);
    std::int64_t filteringCheckboxValue() const { return filteringCheckboxValue_; }
    // Builds the list's filter from the check box and the current search text.
    void updatePredicate();

    // Asks for the next page while `searchString` is the current search text; the pages that
    // follow are paged as one search of their own.
    void loadNewMattersWith(const std::string& searchString,
                            const std::optional<std::string>& nextPageLink);
    // Removes the matters that the list shows; those its filter hides stay.
    void clearMatters();

    // A stored list; the controller makes no other use of it.
    void setMatters(std::optional<std::vector<Matter>> matters) { matters_ = std::move(matters); }
    const std::optional<std::vector<Matter>>& matters() const { return matters_; }
    // Replaces the shown matters with `matters`, one at a time, then re-arranges the list.
    void loadMatters(const std::vector<Matter>& matters);

    // Actions.
    void fileButtonClicked(const platform::Value& sender);
    void windowWillClose(const platform::ui::Notification& notification) override;
    void cancelOperation(const platform::Value& sender);

    // Outlets, filled by the layout.
    std::shared_ptr<platform::ui::TableView> tableView;
    std::shared_ptr<MatterArrayController> mattersArrayController;

    // How many search answers have reached the main queue, shown or dropped (diagnostics).
    std::size_t pagesReceived() const { return pagesReceived_.load(); }
    // The first pages the list has shown, and the search text of the latest, none before any
    // (diagnostics, main thread): the list answers that text, not an earlier search whose rows
    // the window kept between runs.
    std::size_t firstPagesShown() const { return firstPagesShown_; }
    const std::optional<std::string>& shownSearch() const { return shownSearch_; }

    // The stop codes of the modal run.
    static constexpr long kConfirmed = 1;
    static constexpr long kCancelled = 0;

    // The most records one search reads, and so the most matters it adds to the list; the page
    // that crosses it is cut there and paging ends.
    static constexpr std::size_t kMostMattersPerSearch = 100000;

  private:
    struct Paging;
    using PagingRef = std::shared_ptr<Paging>;
    void registerWithLayout();
    // A completion that hands the page to `receive` on the main queue.
    VZQApiManager::MattersCompletion onMainQueue(
        void (MattersWindowController::*receive)(VZQApiManager::MatterPage, PagingRef),
        PagingRef paging);
    void receiveFirstPage(VZQApiManager::MatterPage page, PagingRef paging);
    void receiveNextPage(VZQApiManager::MatterPage page, PagingRef paging);
    // Adds the page within the search's bound (`guarded`: ignoring what the list raises) and
    // asks for the next one while paging goes on.
    void takePage(VZQApiManager::MatterPage page, const PagingRef& paging, bool guarded);
    void askNextPage(const std::string& searchString,
                     const std::optional<std::string>& nextPageLink, PagingRef paging);
    bool isCurrent(const std::optional<std::string>& searchString) const;
    // Adds a page at the end, keeping the selection as it was.
    void addPage(std::vector<Matter> matters);
    void setFilter(const std::string& format, std::vector<platform::ui::PredicateArgument> args);

    std::optional<std::string> searchFieldValue_;
    std::int64_t filteringCheckboxValue_ = 0;
    std::optional<std::vector<Matter>> matters_;
    std::atomic<std::size_t> pagesReceived_{0};
    std::size_t firstPagesShown_ = 0;
    std::optional<std::string> shownSearch_;
};

namespace quorvane::testing {
// Releases the picker; the next sharedWindowController() makes a fresh one.
// Also restores the bound of records one search reads.
void resetPickerForTesting();
// Lowers that bound until the next reset.
void setMostMattersPerSearchForTesting(std::size_t most);
}  // namespace quorvane::testing
