/*
 * Connects a table control to an ArrangedObjects source. The table subscribes to the source and
 * re-announces its notices as "rows" or "selection". It reads the row count, cell texts and
 * selection from the source on demand. It hands the user's selection back to the source after
 * cleaning it. `announceRows` lets a source attach the row change to its "content" notice.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <utility>

namespace platform::ui {

void ArrangedObjects::announceRows(RowChange change) {
    // An observer may change the rows again while it is told: each notice reads its own change.
    RowChange outer = std::exchange(rowChange_, std::move(change));
    changes_.notify("content");
    // Restoring the outer change lets nested notices unwind: after the outermost one returns,
    // rowChange_ holds what it held before the call.
    rowChange_ = std::move(outer);
}

void TableView::setColumns(std::vector<TableColumn> columns) {
    columns_ = std::move(columns);
    changed("columns");
}

void TableView::setSource(std::shared_ptr<ArrangedObjects> source) {
    // The old subscription is dropped first so the previous source no longer reaches this table.
    // With a null source, the table shows no rows and no selection.
    sourceSubscription_.reset();
    source_ = std::move(source);
    if (source_)
        sourceSubscription_ = source_->arrangedChanges().subscribe([this](Property property) {
            // Every source property other than "selection", such as "content", becomes "rows".
            changed(property == "selection" ? Property("selection") : Property("rows"));
        });
    changed("rows");
}

std::size_t TableView::numberOfRows() const {
    return source_ ? source_->rowCount() : 0;
}

std::vector<std::size_t> TableView::selectedRowIndexes() const {
    return source_ ? source_->selectionIndexes() : std::vector<std::size_t>{};
}

void TableView::userSelect(std::vector<std::size_t> rows) {
    if (!isEnabled() || !source_)
        return;
    const std::size_t count = source_->rowCount();
    // Out-of-range rows are dropped, then the rest are sorted and de-duplicated. For example, with
    // a count of 4, the rows {3,1,7,1} become {1,3}.
    std::erase_if(rows, [&](std::size_t row) { return row >= count; });
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // A single-selection table keeps the lowest remaining row, which is not necessarily the first
    // one the user picked.
    if (!multiple_ && rows.size() > 1)
        rows.resize(1);
    // An empty list still reaches the source and still sends the action.
    source_->setSelectionIndexes(std::move(rows));
    sendAction();
}

void TableView::describe(Value::Table& shown) const {
    Control::describe(shown);
    Value::List columns;
    for (const auto& c : columns_)
        columns.push_back(Value::Table{{"key", c.key}, {"title", c.title}, {"width", c.width}});
    shown["columns"] = std::move(columns);
    shown["multipleSelection"] = multiple_;
    Value::List rows;
    // Rows are read fresh from the source, with one cellText call per row and column.
    for (std::size_t r = 0; r < numberOfRows(); ++r) {
        Value::Table row;
        for (const auto& c : columns_)
            row[c.key] = source_->cellText(r, c.key);
        rows.push_back(std::move(row));
    }
    shown["rows"] = std::move(rows);
    Value::List selection;
    for (std::size_t r : selectedRowIndexes())
        selection.push_back(static_cast<std::int64_t>(r));
    shown["selection"] = std::move(selection);
}

}  // namespace platform::ui
