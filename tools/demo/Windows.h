#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "tools/demo/Screen.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkTreeView GtkTreeView;

namespace platform::ui {
class SegmentedControl;
}

// Where the demo finds the real widgets a user sees, and what they show compared with their
// models. Main thread, like GTK.
namespace demo::windows {

// The button of segment `index` of a segmented control shown outside a window (the toolbar's).
GtkWidget* segmentButton(const std::shared_ptr<platform::ui::SegmentedControl>& control,
                         std::size_t index);
// The newest visible top-level window with that title, or null.
GtkWidget* toplevelTitled(const std::string& title);
// The visible button (a radio button too) labelled `label` inside `window`, or null.
GtkWidget* buttonLabelled(GtkWidget* window, const std::string& label);
// A point inside the row `row` of a tree view, in the tree view's own coordinates.
screen::Point rowPoint(GtkTreeView* tree, int row);
// Rows: in the tree view's model, and laid out from its first to its last visible row.
int storedRows(GtkTreeView* tree);
int visibleRows(GtkTreeView* tree);
// Whether the area (x, y, width, height) of `widget`'s own coordinates shows something in the
// picture `file` of `widget`'s top-level window.
bool areaDrawn(GtkWidget* widget, int x, int y, int width, int height,
               const std::filesystem::path& file);

// The matter picker (the plug-in's one window of that kind, made when it first showed).
GtkWidget* pickerSearchField();
GtkTreeView* pickerTable();
GtkWidget* pickerFileButton();
// The first pages the picker's list has shown so far.
std::size_t pickerFirstPages();
// True when the search field's text is `search` and the list shows the first page of that search
// that came after `firstPagesBefore` pages (not rows that an earlier search left).
bool pickerAnswered(const std::string& search, std::size_t firstPagesBefore);
// Rows and the selection of the picker's list, as the model holds them.
std::size_t pickerModelRows();
bool pickerFirstRowSelected();
// What the picker's picture must show: the model's rows drawn, its first row's cells in the
// table, the search text in the field.
bool pickerShowsItsModel(const std::string& search, const std::filesystem::path& file,
                         std::string* said);

// The sign-in window and its web view's widget.
GtkWidget* signInWindow();
GtkWidget* signInWebView();

// The open alert's dialog: its message text as GTK shows it.
std::string alertText(GtkWidget* dialog);

}  // namespace demo::windows
