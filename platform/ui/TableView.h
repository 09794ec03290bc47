#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"

// A table over a source of arranged objects, with single or multiple selection. Main thread.
namespace platform::ui {

// What a table shows: rows of objects, a text per row and column key, and a selection. An
// array controller implements it (the platform layer cannot see what the rows are). The
// source announces "content" when its rows change and "selection" when its selection does.
class ArrangedObjects : public LayoutObject {
  public:
    // What a "content" notice changed, for an observer that keeps a copy of the rows (a
    // widget's model) and updates it by the change instead of reading every row again.
    struct RowChange {
        // Any row may have changed: read them all.
        bool everything = true;
        // Otherwise: these rows went (positions before the change), then these came (positions
        // after it); both ascending. The rows in neither show the same objects as before.
        std::vector<std::size_t> removed;
        std::vector<std::size_t> inserted;
    };
    // The change of the "content" notice being told now; outside a notice told through
    // `announceRows` (or for one told bare), everything.
    const RowChange& rowChange() const { return rowChange_; }

    virtual std::size_t rowCount() const = 0;
    // The text of the row's value for a column key; empty when it has none.
    virtual std::string cellText(std::size_t row, const std::string& columnKey) const = 0;
    // Sorted, each below rowCount().
    virtual std::vector<std::size_t> selectionIndexes() const = 0;
    // The user's choice of rows (sorted, within range); the source announces "selection".
    virtual void setSelectionIndexes(std::vector<std::size_t> indexes) = 0;

    ChangeNotices& arrangedChanges() { return changes_; }

  protected:
    // Announces "content" with what changed.
    void announceRows(RowChange change);

  private:
    ChangeNotices changes_;
    RowChange rowChange_;
};

struct TableColumn {
    std::string key;    // the column key handed to cellText
    std::string title;  // the header
    double width = 100;
};

class TableView : public Control {
  public:
    TableView() : Control("table") {}

    const std::vector<TableColumn>& columns() const { return columns_; }
    void setColumns(std::vector<TableColumn> columns);
    bool allowsMultipleSelection() const { return multiple_; }
    void setAllowsMultipleSelection(bool allows) { multiple_ = allows; }

    // The rows; the table follows the source's notices with "rows" and "selection" of its own.
    const std::shared_ptr<ArrangedObjects>& source() const { return source_; }
    void setSource(std::shared_ptr<ArrangedObjects> source);

    std::size_t numberOfRows() const;
    std::vector<std::size_t> selectedRowIndexes() const;

    // Input: the user selects `rows` (a click, shift- or control-click): out-of-range rows are
    // dropped, a single-selection table keeps the first; the source gets the rest, then the
    // action is sent.
    void userSelect(std::vector<std::size_t> rows);

    // "rows": a list of tables (column key -> text); "selection": a list of row numbers.
    void describe(Value::Table& shown) const override;

  protected:
    const char* faceClassName() const override { return "NSTableView"; }

  private:
    std::vector<TableColumn> columns_;
    bool multiple_ = false;
    std::shared_ptr<ArrangedObjects> source_;
    ChangeNotices::Subscription sourceSubscription_;
};

}  // namespace platform::ui
