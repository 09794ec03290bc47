// The GTK widgets of the controls in a window made in code: a table over arranged objects,
// radio cells, a text view and a placeholder's content, each following its model and handing
// real input to the model's entry point.

#include <gtest/gtest.h>

#include "platform/ui/ArrayController.h"
#include "platform/ui/Predicate.h"
#include "platform/ui/Ui.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "tests/gtk/GtkTestSupport.h"

namespace ui = platform::ui;
using platform::Value;

namespace {

// Rows of (number, client) and a selection, as an array controller gives them.
class Rows : public ui::ArrangedObjects {
  public:
    // Each pair is (number, client): cellText reads `first` for the "number" key and `second` for
    // the "client" key.
    std::vector<std::pair<std::string, std::string>> rows;
    // Kept as plain indexes; the table reads it through selectionIndexes and writes it through
    // setSelectionIndexes.
    std::vector<std::size_t> selection;

    std::size_t rowCount() const override { return rows.size(); }
    // Any key other than the two known ones gives an empty string; `row` is not checked, so
    // callers must keep it below rowCount(). Example: row 1, key "client" gives "Birch" in the
    // first test.
    std::string cellText(std::size_t row, const std::string& key) const override {
        return key == "number" ? rows[row].first : key == "client" ? rows[row].second : "";
    }
    std::vector<std::size_t> selectionIndexes() const override { return selection; }
    // The indexes are stored before the "selection" notification goes out, so an observer that
    // reads selectionIndexes in response sees the new value.
    void setSelectionIndexes(std::vector<std::size_t> indexes) override {
        selection = std::move(indexes);
        arrangedChanges().notify("selection");
    }
};

// Each test gets the GTK back end and a 420 by 360 window titled "Controls"; TearDown drops the
// window while GTK is still in use and then returns the layer to the headless back end.
class GtkControlsTest : public qv::test::gtk::GtkTest {
  protected:
    void SetUp() override {
        GtkTest::SetUp();
        // A failed switch ends the test here, before any window is made.
        ASSERT_TRUE(ui::useBackend("gtk"));
        window_ = std::make_shared<ui::Window>();
        window_->setTitle("Controls");
        window_->setContentSize({420, 360});
    }
    void TearDown() override {
        window_.reset();
        ui::useBackend("headless");
        GtkTest::TearDown();
    }
    template <class T>
    std::shared_ptr<T> add(std::shared_ptr<T> view, ui::Rect frame) {
        view->setFrame(frame);
        window_->addView(view);
        return view;
    }
    // Orders the window front, then serves until its GTK widget is mapped and has drawn; false if
    // that takes longer than the default ten seconds.
    bool show() {
        window_->makeKeyAndOrderFront();
        return qv::test::gtk::waitUntilDrawn(ui::gtk::windowWidget(*window_));
    }
    std::shared_ptr<ui::Window> window_;
};

// The table's widget is a bin (a scroller) whose single child is the tree view itself.
GtkTreeView* treeOf(GtkWidget* scroller) {
    return GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(scroller)));
}

// Gives the top-level index of each selected path, in the order GTK lists them; the list and every
// path are freed before returning.
std::vector<int> selectedRows(GtkTreeView* tree) {
    std::vector<int> out;
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(tree), nullptr);
    for (GList* r = rows; r; r = r->next)
        out.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(r->data))[0]);
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return out;
}

// A real click in the first column of `row` (on the screen).
bool clickRow(GtkTreeView* tree, int row) {
    // The trailing -1 ends the variable list of indices.
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle cell;
    // The first column's cell area for that row, in the tree's bin-window coordinates.
    gtk_tree_view_get_cell_area(tree, path, gtk_tree_view_get_column(tree, 0), &cell);
    gtk_tree_path_free(path);
    int x = 0, y = 0;
    // The point is 10 px into the cell and at its vertical middle, converted to widget coordinates
    // because clickAt takes a point of the widget. Example: a cell at y 48 and 24 high gives bin y
    // 60.
    gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x + 10, cell.y + cell.height / 2,
                                                      &x, &y);
    return qv::test::gtk::clickAt(GTK_WIDGET(tree), x, y);
}

TEST_F(GtkControlsTest, ATableShowsTheArrangedObjectsAndTakesTheUsersSelection) {
    auto rows = std::make_shared<Rows>();
    rows->rows = {{"00001", "Acme"}, {"00002", "Birch"}, {"00003", "Cole"}};
    auto table = add(std::make_shared<ui::TableView>(), {10, 10, 400, 200});
    table->setColumns({{"number", "Number", 120}, {"client", "Client", 200}});
    // Multiple selection is needed for the model to set two rows {0, 1} later on.
    table->setAllowsMultipleSelection(true);
    table->setSource(rows);
    ASSERT_TRUE(show());
    GtkTreeView* tree = treeOf(ui::gtk::widgetForView(*table));
    GtkTreeModel* model = gtk_tree_view_get_model(tree);
    ASSERT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 3);
    GtkTreeIter iter;
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &iter, nullptr, 1));
    gchar* client = nullptr;
    // Store column 1 holds the second column's text, so row 1 must read "Birch".
    gtk_tree_model_get(model, &iter, 1, &client, -1);
    EXPECT_STREQ(client, "Birch");
    g_free(client);
    EXPECT_STREQ(gtk_tree_view_column_get_title(gtk_tree_view_get_column(tree, 0)), "Number");

    // A real click on the third row reaches the source.
    ASSERT_TRUE(clickRow(tree, 2));
    // The click goes through the X server and the main loop, so the source's selection is awaited
    // rather than checked at once.
    ASSERT_TRUE(
        qv::test::gtk::serveUntil([&] { return rows->selection == std::vector<std::size_t>{2}; }));

    // The model's own selection and new content show.
    rows->setSelectionIndexes({0, 1});
    // Read with no serving in between: the model's selection must reach the tree during the
    // notification itself.
    EXPECT_EQ(selectedRows(tree), (std::vector<int>{0, 1}));
    // Pushing onto the vector tells no one; the explicit "content" notification is what makes the
    // table reload.
    rows->rows.push_back({"00004", "Dale"});
    rows->arrangedChanges().notify("content");
    EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(tree), nullptr), 4);
    // After the reload the selection set before it is still shown.
    EXPECT_EQ(selectedRows(tree), (std::vector<int>{0, 1}));
}

TEST_F(GtkControlsTest, RadioCellsShowTheirStatesAndARealClickPicksOne) {
    auto group = add(std::make_shared<ui::RadioGroup>(), {10, 10, 200, 80});
    for (const char* title : {"North America", "Europe"}) {
        auto cell = std::make_shared<ui::ButtonCell>();
        cell->setTitle(title);
        group->addCell(cell);
    }
    // Set before the window is shown, so the widget must pick up a state it had before it existed.
    group->cells()[0]->setState(ui::State::On);
    ASSERT_TRUE(show());
    std::vector<GtkWidget*> buttons;
    // Only visible children count as the group's buttons, so any hidden child of the container is
    // left out of the two expected.
    GList* children = gtk_container_get_children(GTK_CONTAINER(ui::gtk::widgetForView(*group)));
    for (GList* c = children; c; c = c->next)
        if (gtk_widget_get_visible(GTK_WIDGET(c->data)))
            buttons.push_back(GTK_WIDGET(c->data));
    g_list_free(children);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(buttons[1])), "Europe");
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(buttons[0])));

    ASSERT_TRUE(qv::test::gtk::click(buttons[1]));
    ASSERT_TRUE(
        qv::test::gtk::serveUntil([&] { return group->cells()[1]->state() == ui::State::On; }));
    // Picking the second cell turns the first one off.
    EXPECT_EQ(group->cells()[0]->state(), ui::State::Off);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(buttons[1])));

    // Code may set what the user cannot: none on, or a mixed cell.
    group->cells()[1]->setState(ui::State::Off);
    // With the second cell off and the first mixed, neither toggle is active and the first shows
    // as inconsistent.
    group->cells()[0]->setState(ui::State::Mixed);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(buttons[0])));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(buttons[1])));
    EXPECT_TRUE(gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(buttons[0])));
}

TEST_F(GtkControlsTest, ATextViewShowsAppendedTextAndTakesTypedText) {
    auto text = add(std::make_shared<ui::TextView>(), {10, 10, 400, 120});
    text->setEditable(true);
    text->setString("first");
    ASSERT_TRUE(show());
    // The text view's widget is a bin holding the GtkTextView.
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(ui::gtk::widgetForView(*text)));
    ASSERT_TRUE(GTK_IS_TEXT_VIEW(view));
    // Copies the whole buffer, FALSE leaving out hidden characters, and frees GTK's copy before
    // returning.
    auto shownText = [&] {
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
        GtkTextIter s, e;
        gtk_text_buffer_get_bounds(b, &s, &e);
        gchar* chars = gtk_text_buffer_get_text(b, &s, &e, FALSE);
        std::string out = chars;
        g_free(chars);
        return out;
    };
    // Thirty appends, each of two "\r\n" pairs and "line i", so the text grows taller than the
    // 120-point view.
    for (int i = 0; i < 30; ++i)
        text->append("\r\n\r\nline " + std::to_string(i));
    text->scrollToEndOfDocument();
    // The buffer must match the model's string exactly, line breaks included.
    EXPECT_EQ(shownText(), text->string());
    GtkAdjustment* v = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
    // Upper above the page size means there is something to scroll; value plus page within 1 of
    // upper means the end is in view. Example: upper 900, page 110, value 789 gives 899 against
    // 899 and passes.
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] {
        return gtk_adjustment_get_upper(v) > gtk_adjustment_get_page_size(v) &&
               gtk_adjustment_get_value(v) + gtk_adjustment_get_page_size(v) >=
                   gtk_adjustment_get_upper(v) - 1;
    })) << "the view did not scroll to its end: "
        << gtk_adjustment_get_value(v) << " " << gtk_adjustment_get_page_size(v) << " "
        << gtk_adjustment_get_upper(v);

    // Cleared first so the only way the model string becomes exactly "typed" is through the typed
    // keys.
    text->setString("");
    ASSERT_TRUE(qv::test::gtk::type(view, "typed"));
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] { return text->string() == "typed"; }));
}

TEST_F(GtkControlsTest, APlaceholderShowsItsContentsWidget) {
    auto placeholder = add(std::make_shared<ui::CustomView>(), {10, 10, 300, 100});
    ASSERT_TRUE(show());
    auto button = std::make_shared<ui::Button>();
    button->setTitle("Inside");
    int clicks = 0;
    // Counts performAction calls and answers only to the "go:" action the button is given.
    struct Counter : ui::Responder {
        int* n;
        explicit Counter(int* n) : n(n) {}
        bool respondsToAction(const std::string& s) const override { return s == "go:"; }
        void performAction(const std::string&, const Value&) override { ++*n; }
    } counter(&clicks);
    button->setTarget(&counter);
    button->setAction("go:");
    placeholder->setContent(button);

    // Only after setContent does the button have a widget; it must be a GtkButton whose parent is
    // the placeholder's own widget.
    GtkWidget* shown = ui::gtk::widgetForView(*button);
    ASSERT_TRUE(shown && GTK_IS_BUTTON(shown));
    EXPECT_EQ(gtk_widget_get_parent(shown), ui::gtk::widgetForView(*placeholder));
    // Waited for before clicking, since the content was set after the window was shown and a click
    // needs the button on screen.
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(shown));
    ASSERT_TRUE(qv::test::gtk::click(shown));
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] { return clicks == 1; }));
    // Leaves the placeholder with no content at the end of the test.
    placeholder->setContent(nullptr);
}

// ---- a table over an array controller, as the matter picker has it ----

struct Matter {
    std::string number;
    std::string client;
    bool open = true;
};

// Gives one getter per known key and an empty getter for any other; the filters below use "number"
// and "open".
ui::KeyGetter<Matter> matterKey(std::string_view key) {
    if (key == "number")
        return [](const Matter& m) { return ui::KeyValue::of(std::string_view(m.number)); };
    if (key == "client")
        return [](const Matter& m) { return ui::KeyValue::of(std::string_view(m.client)); };
    if (key == "open")
        return [](const Matter& m) { return ui::KeyValue::of(m.open); };
    return nullptr;
}

// Makes `count` matters from index `first`: i = 150 gives number "M10150" and client "Client 150",
// and every i divisible by 3 is closed. A count of zero or less gives none.
std::vector<Matter> page(int first, int count) {
    std::vector<Matter> out;
    for (int i = first; i < first + count; ++i)
        out.push_back({"M" + std::to_string(10000 + i), "Client " + std::to_string(i), i % 3 != 0});
    return out;
}

// Walks the store's top level in order and reads `column` as text; a null cell is taken as an
// empty string.
std::vector<std::string> storeTexts(GtkTreeView* tree, int column) {
    std::vector<std::string> out;
    GtkTreeModel* model = gtk_tree_view_get_model(tree);
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        gchar* text = nullptr;
        gtk_tree_model_get(model, &iter, column, &text, -1);
        out.emplace_back(text ? text : "");
        g_free(text);
    }
    return out;
}

// The numbers of the arranged objects in arranged order, which store column 0 must equal.
std::vector<std::string> sourceTexts(const ui::ArrayController<Matter>& list) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < list.arrangedCount(); ++r)
        out.push_back(list.arrangedObject(r).number);
    return out;
}

TEST_F(GtkControlsTest, APageAddedBelowKeepsTheScrollPositionAndTheUsersSelection) {
    auto list = std::make_shared<ui::ArrayController<Matter>>(matterKey);
    list->setAvoidsEmptySelection(false);
    // Two hundred matters are in the list before the table is given it.
    list->addObjects(page(0, 200));
    auto table = add(std::make_shared<ui::TableView>(), {10, 10, 400, 300});
    table->setColumns({{"number", "Number", 120}, {"client", "Client", 200}});
    table->setSource(list);
    ASSERT_TRUE(show());
    GtkTreeView* tree = treeOf(ui::gtk::widgetForView(*table));
    GtkTreeModel* model = gtk_tree_view_get_model(tree);
    GtkAdjustment* v = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(tree));

    // The user scrolls down, a bit at a time, until row 150 is in view, and clicks it. (The
    // tree's own scroll to a cell waits for its rows' heights and may land later, at a place
    // of its own.)
    GtkTreePath* path = gtk_tree_path_new_from_indices(150, -1);
    // Row 150 counts as shown only when it lies strictly between the first and last visible paths;
    // both paths are freed on each call.
    auto rowShown = [&] {
        GtkTreePath* first = nullptr;
        GtkTreePath* last = nullptr;
        bool shown = gtk_tree_view_get_visible_range(tree, &first, &last) &&
                     gtk_tree_path_compare(first, path) < 0 &&
                     gtk_tree_path_compare(path, last) < 0;
        if (first)
            gtk_tree_path_free(first);
        if (last)
            gtk_tree_path_free(last);
        return shown;
    };
    // Each pass without the row in view scrolls a quarter page further and serves again. Example:
    // a page of 280 moves 70 per pass.
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] {
        if (rowShown())
            return true;
        gtk_adjustment_set_value(v,
                                 gtk_adjustment_get_value(v) + gtk_adjustment_get_page_size(v) / 4);
        return false;
    })) << "the table did not scroll to row 150: "
        << gtk_adjustment_get_value(v);
    gtk_tree_path_free(path);
    // Redrawn before clicking so the cell area clickRow reads matches the new scroll position.
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(GTK_WIDGET(tree)));
    ASSERT_TRUE(clickRow(tree, 150));
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] {
        return list->selectionIndexes() == ui::IndexSet{150};
    })) << "the click did not select row 150";
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(GTK_WIDGET(tree)));
    // Taken after the click's redraw; it is the position the added pages must leave untouched.
    const double scrolled = gtk_adjustment_get_value(v);

    // The next pages arrive, as the picker adds them: the selection noted and given back.
    for (int first : {200, 400}) {
        SCOPED_TRACE(first);
        // The selection is noted before the page is added and set again after it, as the picker
        // does.
        const ui::IndexSet noted = list->selectionIndexes();
        list->addObjects(page(first, 200));
        list->setSelectionIndexes(noted);
        ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(GTK_WIDGET(tree)));
        // The same model pointer shows the store was updated in place.
        EXPECT_EQ(gtk_tree_view_get_model(tree), model) << "the table's store was replaced";
        // Two hundred more each time: 400 rows after the first page, 600 after the second.
        EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), first + 200);
        // Compared exactly: any movement at all fails.
        EXPECT_EQ(gtk_adjustment_get_value(v), scrolled) << "the table scrolled away";
        EXPECT_EQ(selectedRows(tree), (std::vector<int>{150}));
        EXPECT_EQ(list->selectionIndexes(), ui::IndexSet{150});
    }
    EXPECT_EQ(storeTexts(tree, 0), sourceTexts(*list));

    // A filter that hides a few rows, rows removed here and there, and the first ones removed:
    // the store follows each change and shows what the list arranges.
    list->setFilterPredicate(ui::Predicate::withFormat("number contains %@", {"M100"}));
    EXPECT_EQ(storeTexts(tree, 0), sourceTexts(*list));
    // (It moved most rows: the store was filled anew, and again for no filter.)
    list->setFilterPredicate(std::nullopt);
    EXPECT_EQ(storeTexts(tree, 0), sourceTexts(*list));
    // Read again because the filter and its removal refilled the store; the next changes must keep
    // this one.
    model = gtk_tree_view_get_model(tree);
    // Hides each matter whose index is divisible by 3, and the store must be kept through it.
    list->setFilterPredicate(ui::Predicate::withFormat("open == 1", {}));
    EXPECT_EQ(gtk_tree_view_get_model(tree), model);
    EXPECT_EQ(storeTexts(tree, 0), sourceTexts(*list));
    // The second store column follows the filtered order as well.
    EXPECT_EQ(storeTexts(tree, 1).at(3), list->arrangedObject(3).client);
    // Indexes are positions in the filtered arrangement, not in the full list.
    list->removeObjectsAtArrangedObjectIndexes({0, 7, 99, 350});
    EXPECT_EQ(storeTexts(tree, 0), sourceTexts(*list));
    EXPECT_EQ(gtk_tree_view_get_model(tree), model);
    // A search that clears the list starts again from the top.
    ui::IndexSet all(list->arrangedCount());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    list->removeObjectsAtArrangedObjectIndexes(all);
    EXPECT_EQ(storeTexts(tree, 0), sourceTexts(*list));
    list->addObjects(page(900, 3));
    // page(900, 3) adds M10900, M10901 and M10902, but the "open == 1" filter is still set and 900
    // is divisible by 3, so only two show.
    EXPECT_EQ(storeTexts(tree, 0), (std::vector<std::string>{"M10901", "M10902"}));
}

}  // namespace
