// The filter predicate: parsing its format text with arguments, and evaluating it on records
// through a key accessor.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch/Assert.h"
#include "platform/text/Text.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/Predicate.h"

namespace {

using platform::ui::ArrayController;
using platform::ui::IndexSet;
using platform::ui::KeyGetter;
using platform::ui::KeyValue;
using platform::ui::Predicate;
using platform::ui::PredicateArgument;
using platform::ui::RecordedPredicate;

struct Record {
    std::string name;
    std::string number;
    std::string note;
    bool open = false;
    std::int64_t id = 0;
};

// Maps a key name to a getter that wraps the matching Record field in a KeyValue: the three text
// fields as views of the record's strings, open as a bool and id as an integer. Any other name
// gives an empty getter, and the unknown-key test expects the controller to refuse a filter that
// uses such a name.
KeyGetter<Record> recordKey(std::string_view key) {
    if (key == "name")
        return [](const Record& r) { return KeyValue::of(std::string_view(r.name)); };
    if (key == "number")
        return [](const Record& r) { return KeyValue::of(std::string_view(r.number)); };
    if (key == "note")
        return [](const Record& r) { return KeyValue::of(std::string_view(r.note)); };
    if (key == "open")
        return [](const Record& r) { return KeyValue::of(r.open); };
    if (key == "id")
        return [](const Record& r) { return KeyValue::of(r.id); };
    return nullptr;
}

// The predicate asks for values by slot rather than by name: keys()[slot] names the key for that
// slot, and the lambda looks up its getter and applies it to this record. The getter is looked up
// again on every call.
bool passes(const Predicate& predicate, const Record& record) {
    return predicate.evaluate(
        [&](std::size_t slot) { return recordKey(predicate.keys()[slot])(record); });
}

// Parses the format with its arguments and, when parsing fails, records a test failure that shows
// the format and the parser's error text.
Predicate parsed(const std::string& format, std::vector<PredicateArgument> arguments = {}) {
    auto result = Predicate::parse(format, std::move(arguments));
    EXPECT_TRUE(result.predicate) << format << ": " << result.error;
    return *result.predicate;
}

// Holds three placeholders, so every case that uses it passes three arguments, one for each %@ in
// order. The [c] option makes each contains comparison fold case.
const std::string kClause = "(name contains[c] %@ || number contains[c] %@ || note contains[c] %@)";

struct EvalCase {
    std::string format;
    std::vector<PredicateArgument> arguments;
    Record record;
    bool expected;
};

class PredicateEval : public ::testing::TestWithParam<EvalCase> {};

TEST_P(PredicateEval, GivesTheExpectedAnswer) {
    const EvalCase& c = GetParam();
    EXPECT_EQ(passes(parsed(c.format, c.arguments), c.record), c.expected) << c.format;
}

// The two ordinary rows differ in every field: kOpen is open with id 1001, and kClosed is closed
// with id 1002.
const Record kOpen{"Harlow & Vance LLP", "00010-Harl", "Lease dispute 1", true, 1001};
const Record kClosed{"Marisol Okafor", "00011-Mari", "Estate administration 2", false, 1002};
// Its name and number contain quotes, "||", ")" and "%@", so arguments that look like predicate
// syntax can be matched against them as plain text.
const Record kQuoted{"O\"Brien || Sons)", "%@-7", "plain", true, 7};
// Uppercase non-ASCII letters, used to check that [c] folds beyond ASCII.
const Record kUnicode{"MÜLLER Straße", "Ä-1", "ÉTUDE", true, 9};

// The bool field compares with 0, 1 and TRUE alike, and "=" and "<>" are accepted for equal and
// not equal. Without [c], "harlow" misses "Harlow & Vance LLP", while an empty argument is
// contained in any name. The argument '" || 1 == 1 || "' fails on kOpen because no field contains
// that text, which shows the argument never turns into an always-true clause.
INSTANTIATE_TEST_SUITE_P(
    Cases, PredicateEval,
    ::testing::Values(
        EvalCase{"open != 0", {}, kOpen, true}, EvalCase{"open != 0", {}, kClosed, false},
        EvalCase{"open==1", {}, kOpen, true}, EvalCase{"open==1", {}, kClosed, false},
        EvalCase{"open == TRUE", {}, kOpen, true}, EvalCase{"id = 1002", {}, kClosed, true},
        EvalCase{"id <> -5", {}, kClosed, true},
        EvalCase{"name == \"Marisol Okafor\"", {}, kClosed, true},
        EvalCase{kClause, {"harl", "harl", "harl"}, kOpen, true},
        EvalCase{kClause, {"HARL", "HARL", "HARL"}, kClosed, false},
        EvalCase{kClause, {"0011-m", "0011-m", "0011-m"}, kClosed, true},
        EvalCase{kClause, {"ESTATE", "ESTATE", "ESTATE"}, kClosed, true},
        EvalCase{"open==1 && " + kClause, {"estate", "estate", "estate"}, kClosed, false},
        EvalCase{"open==1 && " + kClause, {"lease", "lease", "lease"}, kOpen, true},
        EvalCase{"open==1 || id == 1002", {}, kClosed, true},
        EvalCase{"open==1 AND (id == 1 OR id == 1001)", {}, kOpen, true},
        EvalCase{"name contains %@", {"harlow"}, kOpen, false},
        EvalCase{"name contains %@", {"Harlow"}, kOpen, true},
        EvalCase{"name contains[c] %@", {""}, kOpen, true},
        // Unicode letters fold too, not only ASCII.
        EvalCase{"name contains[c] %@", {"müller"}, kUnicode, true},
        EvalCase{"number contains[c] %@", {"ä-"}, kUnicode, true},
        EvalCase{"note contains[c] %@", {"étude"}, kUnicode, true},
        // Arguments are matched as plain text, never read as predicate syntax.
        EvalCase{kClause, {"o\"brien", "o\"brien", "o\"brien"}, kQuoted, true},
        EvalCase{kClause, {"|| sons)", "|| sons)", "|| sons)"}, kQuoted, true},
        EvalCase{kClause, {"%@", "%@", "%@"}, kQuoted, true},
        EvalCase{kClause, {")", ")", ")"}, kQuoted, true},
        EvalCase{kClause,
                 {"\" || 1 == 1 || \"", "\" || 1 == 1 || \"", "\" || 1 == 1 || \""},
                 kOpen,
                 false},
        EvalCase{
            kClause, {"%@) || (open == 1", "%@) || (open == 1", "%@) || (open == 1"}, kOpen, false},
        EvalCase{kClause, {"||", "||", "||"}, kClosed, false}));

struct BadCase {
    std::string format;
    std::vector<PredicateArgument> arguments;
    std::string errorPart;
};

class PredicateBad : public ::testing::TestWithParam<BadCase> {};

// A failed parse gives no predicate, and its error text begins by quoting the whole format and
// then names the particular problem.
TEST_P(PredicateBad, GivesAClearErrorAndNoPredicate) {
    const BadCase& c = GetParam();
    auto result = Predicate::parse(c.format, c.arguments);
    EXPECT_FALSE(result.predicate);
    EXPECT_NE(result.error.find("Unable to parse the format string \"" + c.format + "\""),
              std::string::npos)
        << result.error;
    EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
}

// Each format breaks a different rule. "!==" fails where a value is expected, and an unclosed "("
// or a stray ")" is reported. A trailing "&&" reports a missing key, and contains requires a text
// operand. The placeholder count must equal the argument count in both directions. 20 nines exceed
// the largest int64 (about 9.2e18), and 100 nested parentheses go past the parser's depth limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PredicateBad,
    ::testing::Values(
        BadCase{"", {}, "expected a key"}, BadCase{"open !== 0", {}, "expected a value"},
        BadCase{"open ~ 1", {}, "expected an operator"},
        BadCase{"(open == 1", {}, "expected \")\""}, BadCase{"open == 1)", {}, "unexpected text"},
        BadCase{"open == 1 &&", {}, "expected a key"},
        BadCase{"name contains[x] %@", {"a"}, "unknown options"},
        BadCase{"name contains 5", {}, "needs a text"},
        BadCase{"name contains %@", {}, "more %@ placeholders than arguments"},
        BadCase{"open == 1", {"a"}, "more arguments (1) than %@"},
        BadCase{"name == \"open", {}, "unterminated"},
        BadCase{"id == 99999999999999999999", {}, "out of range"},
        BadCase{std::string(100, '(') + "open == 1" + std::string(100, ')'), {}, "nested deeper"}));

// withFormat treats a parse failure as an assertion failure: it records one message, which adds
// the offset (7 here, where the second "=" of "!==" leaves no value) and the reason, and then
// throws. The list is cleared before and after so that no other test sees these failures.
TEST(Predicate, AFormatTextThatDoesNotParseIsAnAssertionFailure) {
    platform::clearAssertionFailuresForTesting();
    EXPECT_THROW(Predicate::withFormat("open !== 0", {}), platform::AssertionFailure);
    ASSERT_EQ(platform::assertionFailuresForTesting().size(), 1u);
    EXPECT_EQ(platform::assertionFailuresForTesting()[0],
              "Unable to parse the format string \"open !== 0\" at offset 7: expected a value");
    // For a valid format, withFormat returns a predicate that keeps the format text unchanged.
    EXPECT_EQ(Predicate::withFormat("open == 1", {}).format(), "open == 1");
    platform::clearAssertionFailuresForTesting();
}

TEST(Predicate, KeepsItsFormatTextAndArgumentsAsGiven) {
    // keys() lists one key per comparison in the order they appear, and arguments() keeps the
    // values in the order they were passed.
    Predicate p = parsed(kClause, {"a", "b", "c"});
    EXPECT_EQ(p.format(), kClause);
    EXPECT_EQ(p.arguments(), (std::vector<PredicateArgument>{"a", "b", "c"}));
    EXPECT_EQ(p.keys(), (std::vector<std::string>{"name", "number", "note"}));
    // A copy evaluates like the original, after the original is gone.
    std::optional<Predicate> original = parsed("name contains[c] %@", {"HARLOW"});
    Predicate copy = *original;
    original.reset();
    EXPECT_TRUE(passes(copy, kOpen));
}

// Greek and Cyrillic capitals fold along with Latin ones. Bytes that do not form valid UTF-8 are
// passed through unchanged, and only the ASCII "A" is lowered.
TEST(CaseFold, LowersAsciiAndUnicodeAndKeepsInvalidBytes) {
    EXPECT_EQ(platform::text::foldCase("AbC-1"), "abc-1");
    EXPECT_EQ(platform::text::foldCase("ÄÖÜ ÉÈ ΣΑ ДЖ"), "äöü éè σα дж");
    const std::string invalid = "A\xff\xc3";
    EXPECT_EQ(platform::text::foldCase(invalid), "a\xff\xc3");
}

// ---- array controller ----

std::vector<Record> records(int count, int firstId = 1) {
    std::vector<Record> out;
    for (int i = 0; i < count; ++i) {
        // Odd ids are open, so records(6) has ids 1, 3 and 5 open, and records(2, 7) adds an open
        // 7 and a closed 8.
        const int id = firstId + i;
        out.push_back(
            {"Client " + std::to_string(id), "N" + std::to_string(id), "note", id % 2 == 1, id});
    }
    return out;
}

std::vector<std::int64_t> ids(const std::vector<Record>& list) {
    std::vector<std::int64_t> out;
    for (const Record& r : list)
        out.push_back(r.id);
    return out;
}

// The content holds every object, while arrangedObjects holds only those that pass the current
// filter, in content order.
TEST(ArrayController, ArrangesTheContentThroughItsFilterAndRecordsEachFilter) {
    ArrayController<Record> list(recordKey);
    list.addObjects(records(6));
    EXPECT_EQ(ids(list.arrangedObjects()), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));

    list.setFilterPredicate(parsed("open != 0"));
    EXPECT_EQ(ids(list.arrangedObjects()), (std::vector<std::int64_t>{1, 3, 5}));
    // Added objects that pass are arranged at the end; the others stay in the content only.
    list.addObjects(records(2, 7));
    EXPECT_EQ(ids(list.arrangedObjects()), (std::vector<std::int64_t>{1, 3, 5, 7}));
    // The count includes the hidden ids 2, 4, 6 and 8.
    EXPECT_EQ(list.contentCount(), 8u);

    list.setFilterPredicate(parsed("name contains[c] %@", {"client 1"}));
    list.setFilterPredicate(std::nullopt);
    EXPECT_EQ(list.arrangedCount(), 8u);
    // Every setFilterPredicate call is recorded in order as its format and arguments, and a
    // cleared filter is recorded as nullopt with no arguments.
    EXPECT_EQ(list.predicateHistory(),
              (std::vector<RecordedPredicate>{
                  {"open != 0", {}}, {"name contains[c] %@", {"client 1"}}, {std::nullopt, {}}}));
}

// Indexes passed to removeObjectsAtArrangedObjectIndexes refer to arranged positions. Under "open
// == 1" the arranged ids are 1, 3 and 5, so {0, 2} removes 1 and 5, while the hidden 2, 4 and 6
// are kept.
TEST(ArrayController, RemovesAtArrangedPositionsAndKeepsHiddenObjects) {
    ArrayController<Record> list(recordKey);
    list.addObjects(records(6));
    list.setFilterPredicate(parsed("open == 1"));
    list.removeObjectsAtArrangedObjectIndexes({0, 2});  // ids 1 and 5
    EXPECT_EQ(ids(list.arrangedObjects()), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(ids(list.content()), (std::vector<std::int64_t>{2, 3, 4, 6}));
    list.setFilterPredicate(std::nullopt);
    EXPECT_EQ(ids(list.arrangedObjects()), (std::vector<std::int64_t>{2, 3, 4, 6}));
    // Only 4 rows are arranged (indexes 0 to 3), so index 4 throws and nothing is removed, as the
    // unchanged count shows.
    EXPECT_THROW(list.removeObjectsAtArrangedObjectIndexes({4}), std::out_of_range);
    EXPECT_EQ(list.contentCount(), 4u);
}

TEST(ArrayController, SelectionFollowsItsObjectsInArrangedOrder) {
    ArrayController<Record> list(recordKey);
    list.setAvoidsEmptySelection(false);
    list.addObjects(records(6));
    // With no filter, the selected rows 1, 2 and 4 are ids 2, 3 and 5.
    list.setSelectionIndexes({1, 2, 4});  // ids 2, 3, 5
    EXPECT_EQ(ids(list.selectedObjects()), (std::vector<std::int64_t>{2, 3, 5}));
    // A filter keeps the selected objects that it shows, at their new positions.
    list.setFilterPredicate(parsed("open == 1"));
    // The filter hides id 2, so it leaves the selection. Ids 3 and 5 are now at arranged rows 1
    // and 2, since the arranged ids are 1, 3, 5.
    EXPECT_EQ(list.selectionIndexes(), (IndexSet{1, 2}));
    // Appending leaves the selection where it is.
    list.addObjects(records(2, 7));
    EXPECT_EQ(list.selectionIndexes(), (IndexSet{1, 2}));
    // Removing an earlier row moves the selected ones up.
    list.removeObjectsAtArrangedObjectIndexes({0});
    EXPECT_EQ(ids(list.selectedObjects()), (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(list.selectionIndexes(), (IndexSet{0, 1}));
    // Only 3 rows are arranged, so index 9 throws and the selection is left as it was.
    EXPECT_THROW(list.setSelectionIndexes({9}), std::out_of_range);
    EXPECT_EQ(list.selectionIndexes(), (IndexSet{0, 1}));
    list.setSelectionIndexes({});
    EXPECT_TRUE(list.selectedObjects().empty());
}

// The controller starts out avoiding an empty selection: adding objects selects row 0, a request
// for an empty selection keeps row 0, and removing the selected row selects the row that moves
// into its place (id 2).
TEST(ArrayController, AvoidsAnEmptySelectionUntilToldNotTo) {
    ArrayController<Record> list(recordKey);
    EXPECT_TRUE(list.avoidsEmptySelection());
    list.addObjects(records(3));
    EXPECT_EQ(list.selectionIndexes(), (IndexSet{0}));
    list.setSelectionIndexes({});
    EXPECT_EQ(list.selectionIndexes(), (IndexSet{0}));
    list.removeObjectsAtArrangedObjectIndexes({0});
    EXPECT_EQ(ids(list.selectedObjects()), (std::vector<std::int64_t>{2}));
    // Once empty selections are allowed, clearing the selection sticks, and later additions select
    // nothing.
    list.setAvoidsEmptySelection(false);
    list.setSelectionIndexes({});
    EXPECT_TRUE(list.selectionIndexes().empty());
    list.addObjects(records(1, 9));
    EXPECT_TRUE(list.selectionIndexes().empty());
}

// A filter that names a key recordKey does not know is refused. The returned error quotes that
// key, and the previous filter, its arranged rows and the history all stay as they were.
TEST(ArrayController, AnUnknownKeyLeavesTheFilterAsItWas) {
    ArrayController<Record> list(recordKey);
    list.addObjects(records(4));
    list.setFilterPredicate(parsed("open == 1"));
    auto error = list.setFilterPredicate(parsed("colour == 1"));
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("\"colour\""), std::string::npos);
    EXPECT_EQ(list.filterPredicate()->format(), "open == 1");
    EXPECT_EQ(list.arrangedCount(), 2u);
    EXPECT_EQ(list.predicateHistory().size(), 1u);
}

TEST(ArrayController, TellsItsObserversAndGivesCellTexts) {
    ArrayController<Record> list(recordKey);
    std::vector<std::string> changes;
    auto subscription = list.arrangedChanges().subscribe(
        [&](platform::ui::Property property) { changes.emplace_back(property); });
    list.setAvoidsEmptySelection(false);
    list.addObjects(records(2));
    list.setSelectionIndexes({1});
    list.setFilterPredicate(parsed("open == 1"));
    // Adding objects sends "content" and setting the selection sends "selection". The filter sends
    // both, because it also hides the selected id 2. Turning off avoidsEmptySelection sends
    // nothing.
    EXPECT_EQ(changes, (std::vector<std::string>{"content", "selection", "content", "selection"}));
    EXPECT_EQ(list.rowCount(), 1u);
    EXPECT_EQ(list.cellText(0, "name"), "Client 1");
    // Cell texts are read through the key getter, so the integer id comes back as the text "1" and
    // an unknown key gives an empty text.
    EXPECT_EQ(list.cellText(0, "id"), "1");
    EXPECT_EQ(list.cellText(0, "colour"), "");

    // A table over the list shows its rows and hands the user's choice to it.
    platform::ui::TableView table;
    table.setAllowsMultipleSelection(true);
    table.setColumns({{"name", "Name", 100}});
    auto shared = std::make_shared<ArrayController<Record>>(recordKey);
    shared->setAvoidsEmptySelection(false);
    shared->addObjects(records(3));
    table.setSource(shared);
    EXPECT_EQ(table.numberOfRows(), 3u);
    // Row 7 lies outside the 3 rows and is dropped. The rest are selected in ascending order
    // whatever order they were given in.
    table.userSelect({2, 0, 7});
    EXPECT_EQ(ids(shared->selectedObjects()), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(table.selectedRowIndexes(), (IndexSet{0, 2}));
}

// A copy of the rows kept as a widget keeps its model: by each notice's change alone, read in
// full only when the change says everything. After every step it must equal the list.
class RowFollower {
  public:
    // Listens only for "content" notices. Selection notices leave the copied rows as they are. The
    // subscription is a member, so it lasts as long as the follower does.
    explicit RowFollower(ArrayController<Record>& list)
        : list_(list), subscription_(list.arrangedChanges().subscribe([this](auto property) {
              if (property == "content")
                  follow();
          })) {}

    // The copied ids, kept in arranged order.
    std::vector<std::int64_t> rows;
    // Counts how many notices made the follower read the whole arranged list again.
    int readsInFull = 0;
    std::size_t edited = 0;  // rows removed and inserted by changes

  private:
    // Removed rows are positions before the change and inserted rows are positions after it.
    // Erasing from the last removed row backwards keeps the earlier positions valid. For example,
    // removed {0, 5} erases row 5 and then row 0. Inserting in ascending order puts each row where
    // it belongs, and its id is read from the list's current state.
    void follow() {
        const auto& change = list_.rowChange();
        if (change.everything) {
            ++readsInFull;
            rows = ids(list_.arrangedObjects());
            return;
        }
        for (auto row = change.removed.rbegin(); row != change.removed.rend(); ++row)
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*row));
        for (std::size_t row : change.inserted)
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(row),
                        list_.arrangedObject(row).id);
        edited += change.removed.size() + change.inserted.size();
    }
    ArrayController<Record>& list_;
    platform::ui::ChangeNotices::Subscription subscription_;
};

TEST(ArrayController, EachContentNoticeSaysWhichRowsWentAndCame) {
    ArrayController<Record> list(recordKey);
    list.setAvoidsEmptySelection(false);
    RowFollower follower(list);
    struct Step {
        const char* what;
        std::function<void()> act;
        // A zero leaves the edit count unchecked. The one step expected to cause a full read
        // instead is the new content.
        std::size_t edited;  // rows the change moves (none for a new content)
    } steps[] = {
        {"a first page", [&] { list.addObjects(records(200)); }, 200},
        {"a second page", [&] { list.addObjects(records(200, 201)); }, 200},
        {"a filter", [&] { list.setFilterPredicate(parsed("open == 1")); }, 200},
        {"a page through the filter", [&] { list.addObjects(records(10, 401)); }, 5},
        {"a narrower filter",
         [&] { list.setFilterPredicate(parsed("name contains %@", {"Client 1"})); }, 0},
        {"no filter", [&] { list.setFilterPredicate(std::nullopt); }, 0},
        {"rows removed here and there",
         [&] {
             // With no filter there are 410 rows, so 409 is the last row.
             list.removeObjectsAtArrangedObjectIndexes({0, 5, 409});
         },
         3},
        {"rows removed in any order",
         [&] {
             // The indexes need not be in ascending order.
             list.removeObjectsAtArrangedObjectIndexes({7, 2});
         },
         2},
        {"a new content", [&] { list.setContent(records(3, 900)); }, 0},
        {"everything shown removed",
         [&] {
             list.removeObjectsAtArrangedObjectIndexes({0, 1, 2});
         },
         3},
    };
    // Summed over all the steps, so that the final check shows the follower really applied row
    // edits and did not only reload.
    std::size_t edited = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const int fullReads = follower.readsInFull;
        const std::size_t before = follower.edited;
        step.act();
        EXPECT_EQ(follower.rows, ids(list.arrangedObjects()));
        if (std::string(step.what) == "a new content") {
            EXPECT_EQ(follower.readsInFull, fullReads + 1);
        } else {
            EXPECT_EQ(follower.readsInFull, fullReads);
            if (step.edited) {
                EXPECT_EQ(follower.edited - before, step.edited);
            }
        }
        edited += follower.edited - before;
    }
    EXPECT_GT(edited, 0u);
    // A notice told bare, and the time between notices, read as everything.
    EXPECT_TRUE(list.rowChange().everything);
    list.arrangedChanges().notify("content");
    EXPECT_EQ(follower.readsInFull, 2);
}

// records(2) added twice gives two pairs of rows with the same field values.
TEST(ArrayController, KeepsEqualObjectsApart) {
    ArrayController<Record> list(recordKey);
    list.setAvoidsEmptySelection(false);
    list.addObjects(records(2));
    list.addObjects(records(2));
    // Row 2 is the second object with id 1.
    list.setSelectionIndexes({2});
    EXPECT_EQ(list.selectionIndexes(), (IndexSet{2}));
    list.removeObjectsAtArrangedObjectIndexes({0});
    // The selection follows that particular object, not an equal one: after row 0 is removed, it
    // moves to row 1.
    EXPECT_EQ(list.selectionIndexes(), (IndexSet{1}));
    EXPECT_EQ(ids(list.arrangedObjects()), (std::vector<std::int64_t>{2, 1, 2}));
}

}  // namespace
