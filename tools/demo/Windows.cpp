/*
 * Finds the GTK widgets behind the plug-in's windows and the model mail client's views, and checks
 * what they show against the models behind them. The matter picker and sign-in window are reached
 * through their shared window controllers, then through widgetForView or windowWidget to the GTK
 * widgets themselves. Tree-view helpers count stored and laid-out rows and locate a row's centre.
 * areaDrawn asks whether a region of a saved picture has content. pickerShowsItsModel combines
 * these into one verdict and a sentence describing what it saw.
 */
#include "tools/demo/Windows.h"

#include <gtk/gtk.h>

#include <functional>

#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "platform/ui/gtk/Screenshot.h"
#include "platform/webview/gtk/WebKitWebView.h"
#include "plugin/MattersWindowController.h"
#include "service/ClioAuthWindowController.h"

namespace demo::windows {

namespace {

// The first widget inside `root` (itself included, internal children too) that `match` takes.
GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    // Depth-first and pre-order: the root is tested before its children, so a matching container
    // is returned before anything inside it.
    if (!root)
        return nullptr;
    if (match(root))
        return root;
    if (!GTK_IS_CONTAINER(root))
        return nullptr;
    // The C callback below is a captureless lambda turned into a function pointer by the unary
    // plus, so the matcher and the result travel through this struct as the gpointer.
    struct Search {
        const std::function<bool(GtkWidget*)>* match;
        GtkWidget* found = nullptr;
    } search{&match};
    gtk_container_forall(
        GTK_CONTAINER(root),
        +[](GtkWidget* child, gpointer data) {
            auto* s = static_cast<Search*>(data);
            // Once a match is found, the remaining siblings are still visited but not searched, so
            // the first match in depth-first order wins.
            if (!s->found)
                s->found = findWidget(child, *s->match);
        },
        &search);
    return search.found;
}

MattersWindowController& picker() {
    return MattersWindowController::sharedWindowController();
}

GtkWidget* pickerView(const char* identifier) {
    platform::ui::Window* window = picker().window();
    auto view = window ? window->viewWithIdentifier(identifier) : nullptr;
    return view ? platform::ui::gtk::widgetForView(*view) : nullptr;
}

// Reads row `row` (top level only) of the given model column as text and frees GTK's copy; a
// missing model or an out-of-range row gives an empty string.
std::string cellOf(GtkTreeView* tree, int row, int column) {
    GtkTreeModel* model = gtk_tree_view_get_model(tree);
    GtkTreeIter iter;
    if (!model || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, row))
        return {};
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, column, &text, -1);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

}  // namespace

GtkWidget* segmentButton(const std::shared_ptr<platform::ui::SegmentedControl>& control,
                         std::size_t index) {
    GtkWidget* box = control ? platform::ui::gtk::widgetForView(*control) : nullptr;
    if (!box || !GTK_IS_CONTAINER(box))
        return nullptr;
    // The box's children are taken in order as the segments' buttons; an index past the end gives
    // null from g_list_nth_data. Only the list is freed, not the widgets.
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    auto* button = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(index)));
    g_list_free(children);
    return button;
}

GtkWidget* toplevelTitled(const std::string& title) {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        const char* t = gtk_window_get_title(GTK_WINDOW(w));
        // No break: each later match overwrites the earlier one, so the last visible window with
        // that title is the result.
        if (t && title == t && gtk_widget_get_visible(w))
            found = w;  // the list runs from the oldest
    }
    g_list_free(all);
    return found;
}

GtkWidget* buttonLabelled(GtkWidget* window, const std::string& label) {
    return findWidget(window, [&](GtkWidget* w) {
        const char* l = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
        return l && label == l && gtk_widget_get_visible(w);
    });
}

// Takes the centre of the first column's cell area, which is in bin-window coordinates that
// scroll, and converts it to widget coordinates. For example, a cell at y 48 with height 24 gives
// a bin y of 60.
screen::Point rowPoint(GtkTreeView* tree, int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    GtkTreeViewColumn* first = gtk_tree_view_get_column(tree, 0);
    GdkRectangle cell{};
    gtk_tree_view_get_cell_area(tree, path, first, &cell);
    gtk_tree_path_free(path);
    int x = 0, y = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x + cell.width / 2,
                                                      cell.y + cell.height / 2, &x, &y);
    return {GTK_WIDGET(tree), x, y};
}

int storedRows(GtkTreeView* tree) {
    GtkTreeModel* model = tree ? gtk_tree_view_get_model(tree) : nullptr;
    return model ? gtk_tree_model_iter_n_children(model, nullptr) : 0;
}

int visibleRows(GtkTreeView* tree) {
    GtkTreePath* start = nullptr;
    GtkTreePath* end = nullptr;
    if (!tree || !gtk_tree_view_get_visible_range(tree, &start, &end))
        return 0;
    // The visible range is inclusive, so first index 2 and last index 6 give 5 rows.
    const int n = gtk_tree_path_get_indices(end)[0] - gtk_tree_path_get_indices(start)[0] + 1;
    gtk_tree_path_free(start);
    gtk_tree_path_free(end);
    return n;
}

bool areaDrawn(GtkWidget* widget, int x, int y, int width, int height,
               const std::filesystem::path& file) {
    int wx = 0, wy = 0;
    // Gives false when GTK cannot translate the coordinates into the top-level window's, which is
    // the frame the saved picture uses.
    if (!gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), x, y, &wx, &wy))
        return false;
    auto area = platform::ui::gtk::checkPictureArea(file, wx, wy, width, height);
    // Something counts as drawn only with at least 3 distinct colours and at least 2% of the area
    // drawn.
    return area && area->distinctColours >= 3 && area->drawnShare >= 0.02;
}

GtkWidget* pickerSearchField() {
    return pickerView("searchField");
}

GtkTreeView* pickerTable() {
    GtkWidget* shown =
        picker().tableView ? platform::ui::gtk::widgetForView(*picker().tableView) : nullptr;
    // The table's widget may be a GtkBin wrapping the tree view; one level is unwrapped.
    GtkWidget* tree = shown && GTK_IS_BIN(shown) ? gtk_bin_get_child(GTK_BIN(shown)) : shown;
    return tree && GTK_IS_TREE_VIEW(tree) ? GTK_TREE_VIEW(tree) : nullptr;
}

GtkWidget* pickerFileButton() {
    return pickerView("fileButton");
}

std::size_t pickerFirstPages() {
    return picker().firstPagesShown();
}

bool pickerAnswered(const std::string& search, std::size_t firstPagesBefore) {
    // A rise in the first-page count proves a new first page arrived since `firstPagesBefore`. A
    // matching shownSearch rules out a late page from an earlier search.
    return picker().searchFieldValue() == search && picker().firstPagesShown() > firstPagesBefore &&
           picker().shownSearch() == search;
}

std::size_t pickerModelRows() {
    return picker().tableView ? picker().tableView->numberOfRows() : 0;
}

bool pickerFirstRowSelected() {
    return picker().tableView &&
           picker().tableView->selectedRowIndexes() == std::vector<std::size_t>{0};
}

bool pickerShowsItsModel(const std::string& search, const std::filesystem::path& file,
                         std::string* said) {
    const auto& table = picker().tableView;
    GtkTreeView* tree = pickerTable();
    GtkWidget* field = pickerSearchField();
    if (!table || !tree || !field || !GTK_IS_ENTRY(field)) {
        *said = "the picker's table or search field is not on the screen";
        return false;
    }
    const int modelRows = static_cast<int>(table->numberOfRows());
    const int stored = storedRows(tree);
    const int drawn = visibleRows(tree);
    const std::string typed = gtk_entry_get_text(GTK_ENTRY(field));
    std::string firstModel, firstShown;
    // The first rows are compared by position: tree model column c against the table's c-th column
    // key, each joined with " | ".
    if (modelRows > 0 && table->source())
        for (std::size_t c = 0; c < table->columns().size(); ++c) {
            firstModel += (c ? " | " : "") + table->source()->cellText(0, table->columns()[c].key);
            firstShown += (c ? " | " : "") + cellOf(tree, 0, static_cast<int>(c));
        }
    // The last row's pixels: the rows are in the picture, not only in the widget.
    bool lastRowDrawn = false;
    if (drawn > 0) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(drawn - 1, -1);
        GdkRectangle r{};
        // The background area spans the row's full height, including the gaps between cells, so
        // the whole of the last laid-out row is checked in the picture.
        gtk_tree_view_get_background_area(tree, path, gtk_tree_view_get_column(tree, 0), &r);
        gtk_tree_path_free(path);
        int x = 0, y = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(tree, r.x, r.y, &x, &y);
        lastRowDrawn = areaDrawn(GTK_WIDGET(tree), x, y, r.width, r.height, file);
    }
    *said = "the model has " + std::to_string(modelRows) + " rows, the table " +
            std::to_string(stored) + ", " + std::to_string(drawn) + " drawn; first row \"" +
            firstShown + "\"; search field \"" + typed + "\"";
    // Passing needs every model row laid out at once (drawn == modelRows). A model with more rows
    // than the table can show fails even if those rows are stored.
    return modelRows > 0 && stored == modelRows && drawn == modelRows && lastRowDrawn &&
           firstShown == firstModel && typed == search;
}

GtkWidget* signInWindow() {
    platform::ui::Window* window = ClioAuthWindowController::sharedWindowController().window();
    return window ? platform::ui::gtk::windowWidget(*window) : nullptr;
}

GtkWidget* signInWebView() {
    platform::webview::WebView* web =
        ClioAuthWindowController::sharedWindowController().wkWebView();
    return web ? platform::webview::gtk::widget(*web) : nullptr;
}

std::string alertText(GtkWidget* dialog) {
    if (!dialog || !GTK_IS_MESSAGE_DIALOG(dialog))
        return {};
    gchar* text = nullptr;
    // Reads the dialog's "text" property, the primary message, not its secondary text.
    g_object_get(dialog, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

}  // namespace demo::windows
