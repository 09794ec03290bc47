#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/Predicate.h"
#include "platform/ui/TableView.h"

// A list of objects as a window shows it: the content (every object, in the order added), a
// filter predicate, the arranged objects (the content that passes the filter, in content
// order) and a selection, kept as positions in the arranged objects. Generic over the objects'
// type through a key accessor, which gives the getter of each key that a predicate or a table
// column names. It is the source of a table's rows (ArrangedObjects) and announces "content"
// when its arranged objects change, with the rows that went and came (only a new content
// counts as everything), and "selection" when its selection does. Main thread only, like
// every window model.
namespace platform::ui {

// Positions in the arranged objects, ascending and without repeats.
using IndexSet = std::vector<std::size_t>;

template <class T>
using KeyGetter = KeyValue (*)(const T&);
// The getter of `key`, or none for a key that the objects do not have.
template <class T>
using KeyAccessor = std::function<KeyGetter<T>(std::string_view key)>;

// A filter as it was given to a list: its format text and arguments, or none for no filter.
struct RecordedPredicate {
    std::optional<std::string> format;
    std::vector<PredicateArgument> arguments;
    bool operator==(const RecordedPredicate&) const = default;
};

template <class T>
class ArrayController : public ArrangedObjects {
  public:
    explicit ArrayController(KeyAccessor<T> accessor) : accessor_(std::move(accessor)) {}
    ArrayController(const ArrayController&) = delete;
    ArrayController& operator=(const ArrayController&) = delete;
    ~ArrayController() override = default;

    // ---- the table's source ----
    std::size_t rowCount() const override { return arranged_.size(); }
    std::string cellText(std::size_t row, const std::string& columnKey) const override {
        return textAt(row, columnKey);
    }

    // ---- content ----
    std::size_t contentCount() const { return content_.size(); }
    const std::vector<T>& content() const { return content_; }
    // Replaces every object; nothing stays selected.
    void setContent(std::vector<T> objects) {
        content_.clear();
        arranged_.clear();
        selected_.clear();
        append(std::move(objects));
        announceRows({});
        if (fillEmptySelection())
            notifySelection();
    }
    // Adds the objects after those already there; those that pass the filter are arranged at
    // the end (the rows above stay as they were). The selection stays (or, when it must not be
    // empty, becomes the first row).
    void addObjects(std::vector<T> objects) {
        const std::size_t before = arranged_.size();
        append(std::move(objects));
        RowChange change{.everything = false, .removed = {}, .inserted = {}};
        change.inserted.reserve(arranged_.size() - before);
        for (std::size_t row = before; row < arranged_.size(); ++row)
            change.inserted.push_back(row);
        announceRows(std::move(change));
        // Positions already selected stay where they were: only an enforced first row is news.
        if (fillEmptySelection())
            notifySelection();
    }
    void addObject(T object) {
        std::vector<T> one;
        one.push_back(std::move(object));
        addObjects(std::move(one));
    }
    // Removes the objects at these arranged positions from the content; objects that the
    // filter hides stay. A position past the arranged objects throws std::out_of_range.
    void removeObjectsAtArrangedObjectIndexes(const IndexSet& indexes) {
        checkArranged(indexes, "arranged index");
        if (indexes.empty())
            return;
        RowChange change{.everything = false, .removed = indexes, .inserted = {}};
        std::sort(change.removed.begin(), change.removed.end());
        change.removed.erase(std::unique(change.removed.begin(), change.removed.end()),
                             change.removed.end());
        std::vector<bool> removed(content_.size(), false);
        for (std::size_t index : indexes)
            removed[arranged_[index]] = true;
        // New content positions, for the arranged objects that remain.
        std::vector<std::size_t> newPosition(content_.size(), 0);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < content_.size(); ++i) {
            newPosition[i] = kept;
            if (!removed[i]) {
                if (kept != i)
                    content_[kept] = std::move(content_[i]);
                ++kept;
            }
        }
        content_.resize(kept);
        std::size_t arrangedKept = 0;
        for (std::size_t position : arranged_) {
            if (!removed[position])
                arranged_[arrangedKept++] = newPosition[position];
        }
        arranged_.resize(arrangedKept);
        std::size_t selectedKept = 0;
        for (std::size_t position : selected_) {
            if (!removed[position])
                selected_[selectedKept++] = newPosition[position];
        }
        selected_.resize(selectedKept);
        announceRows(std::move(change));
        fillEmptySelection();
        notifySelection();
    }
    // Arranges the content anew through the filter. Selected objects that are no longer shown
    // leave the selection.
    void rearrangeObjects() {
        std::vector<std::size_t> before;
        before.swap(arranged_);
        arranged_.reserve(before.size());
        for (std::size_t i = 0; i < content_.size(); ++i) {
            if (passes(content_[i]))
                arranged_.push_back(i);
        }
        std::erase_if(selected_, [&](std::size_t position) { return !isArranged(position); });
        announceRows(difference(before, arranged_));
        fillEmptySelection();
        notifySelection();
    }

    // ---- filter ----
    const std::optional<Predicate>& filterPredicate() const { return filter_; }
    // Sets the filter (none: every object shows) and arranges the content through it. The
    // predicate's keys must all be keys of the objects: one that is not leaves the filter as it
    // was and answers the error text.
    std::optional<std::string> setFilterPredicate(std::optional<Predicate> predicate) {
        std::vector<KeyGetter<T>> getters;
        if (predicate) {
            for (const std::string& key : predicate->keys()) {
                KeyGetter<T> getter = accessor_ ? accessor_(key) : nullptr;
                if (!getter)
                    return "the objects of this list have no key \"" + key + "\"";
                getters.push_back(getter);
            }
        }
        history_.push_back(predicate
                               ? RecordedPredicate{predicate->format(), predicate->arguments()}
                               : RecordedPredicate{});
        filter_ = std::move(predicate);
        getters_ = std::move(getters);
        rearrangeObjects();
        return std::nullopt;
    }
    // Every filter set so far, in order.
    const std::vector<RecordedPredicate>& predicateHistory() const { return history_; }

    // ---- arranged objects ----
    std::size_t arrangedCount() const { return arranged_.size(); }
    const T& arrangedObject(std::size_t index) const { return content_.at(arranged_.at(index)); }
    std::vector<T> arrangedObjects() const { return objectsAt(arranged_); }
    // The text of `key` of the arranged object at `row`, as a table cell shows it; empty for a
    // key the objects do not have.
    std::string textAt(std::size_t row, std::string_view key) const {
        KeyGetter<T> getter = accessor_ ? accessor_(key) : nullptr;
        return getter ? getter(arrangedObject(row)).display() : std::string();
    }

    // ---- selection ----
    // On at start: while on, a list that shows objects keeps at least one selected.
    bool avoidsEmptySelection() const { return avoidsEmptySelection_; }
    void setAvoidsEmptySelection(bool on) {
        avoidsEmptySelection_ = on;
        if (fillEmptySelection())
            notifySelection();
    }
    IndexSet selectionIndexes() const override {
        IndexSet out;
        out.reserve(selected_.size());
        for (std::size_t position : selected_)
            out.push_back(arrangedIndexOf(position));
        return out;
    }
    // Selects exactly these arranged positions (or the first row, for an empty set when the
    // selection must not be empty). A position past the arranged objects throws
    // std::out_of_range and changes nothing.
    void setSelectionIndexes(IndexSet indexes) override {
        checkArranged(indexes, "selection index");
        selected_.clear();
        for (std::size_t index : indexes)
            selected_.push_back(arranged_[index]);
        std::sort(selected_.begin(), selected_.end());
        selected_.erase(std::unique(selected_.begin(), selected_.end()), selected_.end());
        fillEmptySelection();
        notifySelection();
    }
    // The selected objects, in arranged order.
    std::vector<T> selectedObjects() const { return objectsAt(selected_); }

  private:
    // Arranges what passes the filter at the end of the content; no notice.
    void append(std::vector<T> objects) {
        // No exact reserve: pages arrive one after the other, and growing by the standard
        // factor keeps each addition from copying the whole list.
        for (T& object : objects) {
            content_.push_back(std::move(object));
            if (passes(content_.back()))
                arranged_.push_back(content_.size() - 1);
        }
    }

    // The rows that went and came between two arrangements of the same content (content
    // positions, ascending): one walk over both.
    static RowChange difference(const std::vector<std::size_t>& before,
                                const std::vector<std::size_t>& after) {
        RowChange change{.everything = false, .removed = {}, .inserted = {}};
        std::size_t i = 0, j = 0;
        while (i < before.size() || j < after.size()) {
            if (j == after.size() || (i < before.size() && before[i] < after[j])) {
                change.removed.push_back(i++);
            } else if (i == before.size() || after[j] < before[i]) {
                change.inserted.push_back(j++);
            } else {
                ++i;
                ++j;
            }
        }
        return change;
    }

    bool passes(const T& object) const {
        if (!filter_)
            return true;
        return filter_->evaluate([&](std::size_t slot) { return getters_[slot](object); },
                                 scratch_);
    }

    // Selects the first row when the selection must not be empty and is; answers whether it did.
    bool fillEmptySelection() {
        if (!avoidsEmptySelection_ || arranged_.empty() || !selected_.empty())
            return false;
        selected_.push_back(arranged_.front());
        return true;
    }

    std::vector<T> objectsAt(const std::vector<std::size_t>& positions) const {
        std::vector<T> out;
        out.reserve(positions.size());
        for (std::size_t position : positions)
            out.push_back(content_[position]);
        return out;
    }

    // Throws std::out_of_range, naming `what`, for a position past the arranged objects.
    void checkArranged(const IndexSet& indexes, const char* what) const {
        for (std::size_t index : indexes) {
            if (index >= arranged_.size())
                throw std::out_of_range(std::string(what) + " " + std::to_string(index) +
                                        " beyond " + std::to_string(arranged_.size()));
        }
    }

    bool isArranged(std::size_t position) const {
        return std::binary_search(arranged_.begin(), arranged_.end(), position);
    }
    // The arranged position of an arranged content position.
    std::size_t arrangedIndexOf(std::size_t position) const {
        return static_cast<std::size_t>(
            std::lower_bound(arranged_.begin(), arranged_.end(), position) - arranged_.begin());
    }

    void notifySelection() { arrangedChanges().notify("selection"); }

    KeyAccessor<T> accessor_;
    std::vector<T> content_;
    std::vector<std::size_t> arranged_;  // content positions, ascending
    std::vector<std::size_t> selected_;  // content positions of arranged objects, ascending
    std::optional<Predicate> filter_;
    std::vector<KeyGetter<T>> getters_;  // one per key of filter_
    mutable std::string scratch_;        // folded texts while the filter runs
    std::vector<RecordedPredicate> history_;
    bool avoidsEmptySelection_ = true;
};

}  // namespace platform::ui
