/*
 * Builds a GTK viewer window with a toolbar and a message list, and keeps the viewer model in step
 * with what the user selects. The constructor fills a list store with one row per message; each
 * row stores the message's position in a hidden column. When the selection changes, those
 * positions are mapped back to message objects and passed to MessageViewer::setSelectedMessages.
 * The toolbar is rebuilt from scratch by fillToolbar, both at construction and on refreshToolbar,
 * using Toolbar::items of the viewer's toolbar. The back end's view widgets are only borrowed, so
 * they are detached before the containers holding them go away.
 */
#include "host/gtk/ViewerPresentation.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/MessageViewer.h"
#include "host/Toolbar.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/gtk/GObjectPtr.h"
#include "platform/ui/gtk/GtkBackend.h"

namespace host::gtk {

namespace rt = platform::runtime;
using platform::Value;
using platform::ui::gtk::GObjectPtr;

namespace {

// kIndex is a hidden column, since addColumn is never called for it, that holds each row's
// position in `messages`; kColumns is the count given to gtk_list_store_new.
enum Column { kIndex, kFrom, kSubject, kDate, kColumns };

// The mail client's own toolbar items as buttons with their names; they do nothing here.
const char* titleOf(const std::string& identifier) {
    // An identifier missing from this table returns null, and itemFor then uses the identifier
    // itself as the button's title.
    static const std::map<std::string, const char*> titles = {
        {"CheckMail", "Get Mail"},         {"NewMessage", "New Message"},
        {"DeleteJunkSegmented", "Delete"}, {"ReplySegmented", "Reply"},
        {"FlagSegmented", "Flag"},         {"MoveToMailbox", "Move"},
        {"ArchiveSegmented", "Archive"},   {"GetInfo", "Info"}};
    auto it = titles.find(identifier);
    return it == titles.end() ? nullptr : it->second;
}

std::string textOf(const Value& v) {
    // Any value that is not text, such as nil, a number or an object, gives an empty text, so a
    // missing sender or subject shows as a blank cell.
    return v.text() ? *v.text() : std::string();
}

std::string dateOf(const rt::ObjectRef& message) {
    double seconds = 0;
    // An integer or a real number counts as seconds since 1970; integerValue truncates a real
    // within range to whole seconds and counts a boolean as 0 or 1. Any other kind leaves the date
    // cell empty.
    Value v = message->valueForKey("dateReceivedAsTimeIntervalSince1970");
    if (std::int64_t i = 0; v.integerValue(i))
        seconds = static_cast<double>(i);
    else if (const double* d = v.as<double>())
        seconds = *d;
    else
        return {};
    // The time is converted in the local time zone; a value GLib cannot represent gives null and
    // an empty cell.
    GDateTime* date = g_date_time_new_from_unix_local(static_cast<gint64>(seconds));
    if (!date)
        return {};
    gchar* text = g_date_time_format(date, "%Y-%m-%d %H:%M");
    std::string out = text ? text : "";
    g_free(text);
    g_date_time_unref(date);
    return out;
}

// Each view column shows the model's column `column`, ellipsized at the end and at least `width`
// pixels wide; only Subject expands to take the spare width.
void addColumn(GtkWidget* list, const char* title, int column, int width) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* c =
        gtk_tree_view_column_new_with_attributes(title, cell, "text", column, nullptr);
    gtk_tree_view_column_set_resizable(c, TRUE);
    gtk_tree_view_column_set_min_width(c, width);
    gtk_tree_view_column_set_expand(c, column == kSubject);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list), c);
}

}  // namespace

struct ViewerPresentation::Widgets {
    rt::ObjectRef viewer;
    // The positions in this vector are the values stored in kIndex, so row order and selection
    // order follow it.
    std::vector<rt::ObjectRef> messages;
    GObjectPtr<GtkWidget> window;
    GtkWidget* toolbar = nullptr;
    GtkWidget* list = nullptr;
    // Maps each identifier to its widget; if two items share an identifier, the later one
    // overwrites the earlier.
    std::map<std::string, GtkWidget*> itemWidgets;
    std::vector<GtkWidget*> viewWidgets;  // the back end's, shown in tool items

    bool isView(GtkWidget* w) const {
        return std::find(viewWidgets.begin(), viewWidgets.end(), w) != viewWidgets.end();
    }

    // The rows selected become what the viewer's `selectedMessages` answers, in list order.
    static void onSelectionChanged(GtkTreeSelection* selection, gpointer data) {
        auto* self = static_cast<Widgets*>(data);
        GtkTreeModel* model = nullptr;
        GList* rows = gtk_tree_selection_get_selected_rows(selection, &model);
        Value::List selected;
        for (GList* r = rows; r; r = r->next) {
            GtkTreeIter iter;
            // A path that no longer leads to a row is skipped.
            if (!gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath*>(r->data)))
                continue;
            gint index = -1;
            gtk_tree_model_get(model, &iter, kIndex, &index, -1);
            // Rows whose stored index is -1 or beyond the message count are skipped rather than
            // indexed.
            if (index >= 0 && static_cast<std::size_t>(index) < self->messages.size())
                selected.push_back(self->messages[static_cast<std::size_t>(index)]);
        }
        // Frees both the list and each path in it, as gtk_tree_selection_get_selected_rows
        // requires.
        g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
        // Replaces the whole selection each time, with an empty list when no row is selected.
        host::MessageViewer::setSelectedMessages(self->viewer, Value(std::move(selected)));
    }

    GtkToolItem* itemFor(const rt::ObjectRef& item, const std::string& identifier) {
        GtkToolItem* tool = nullptr;
        GtkWidget* shown = nullptr;
        // An item whose view maps to a widget is shown as that widget, whatever its identifier.
        // The widget is first taken from its current parent, because a widget has only one parent.
        // It is recorded so later passes and the destructor can detach it.
        if (GtkWidget* view = platform::ui::gtk::widgetForView(rt::msgSend(item, "view"))) {
            tool = gtk_tool_item_new();
            shown = view;
            if (GtkWidget* parent = gtk_widget_get_parent(view))
                gtk_container_remove(GTK_CONTAINER(parent), view);
            gtk_container_add(GTK_CONTAINER(tool), view);
            viewWidgets.push_back(view);
        } else if (identifier == "NSToolbarFlexibleSpaceItem" ||
                   identifier == "NSToolbarSpaceItem") {
            tool = gtk_separator_tool_item_new();
            gtk_separator_tool_item_set_draw(GTK_SEPARATOR_TOOL_ITEM(tool), FALSE);
            gtk_tool_item_set_expand(tool, identifier == "NSToolbarFlexibleSpaceItem");
        } else if (identifier == "Search") {
            tool = gtk_tool_item_new();
            shown = gtk_search_entry_new();
            gtk_container_add(GTK_CONTAINER(tool), shown);
        } else {
            const char* title = titleOf(identifier);
            // An identifier without a title is shown as a button labelled with the identifier
            // itself.
            tool = gtk_tool_button_new(nullptr, title ? title : identifier.c_str());
            shown = GTK_WIDGET(tool);
        }
        // `shown` stays null only for the two space items, so the map holds the separator tool
        // item for them.
        itemWidgets[identifier] = shown ? shown : GTK_WIDGET(tool);
        return tool;
    }

    void fillToolbar() {
        // Every current item is removed before the new ones go in.
        GList* old = gtk_container_get_children(GTK_CONTAINER(toolbar));
        for (GList* c = old; c; c = c->next) {
            // A view's widget belongs to the interface's back end: take it out before its tool
            // item goes, which would destroy it with itself.
            if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(c->data)); child && isView(child))
                gtk_container_remove(GTK_CONTAINER(c->data), child);
            gtk_container_remove(GTK_CONTAINER(toolbar), GTK_WIDGET(c->data));
        }
        g_list_free(old);
        // Both lists are emptied before itemFor fills them again, so they describe only the items
        // of this pass.
        itemWidgets.clear();
        viewWidgets.clear();
        rt::ObjectRef bar = host::MessageViewer::toolbar(viewer);
        // If the viewer has no toolbar, the GTK toolbar stays empty.
        if (!bar)
            return;
        for (const auto& item : host::Toolbar::items(bar)) {
            const std::string identifier = textOf(rt::msgSend(item, "itemIdentifier"));
            // An index of -1 appends, so the GTK order follows the order from Toolbar::items.
            gtk_toolbar_insert(GTK_TOOLBAR(toolbar), itemFor(item, identifier), -1);
        }
        // Newly made tool items start hidden until shown.
        gtk_widget_show_all(toolbar);
    }
};

ViewerPresentation::ViewerPresentation(rt::ObjectRef viewer, std::vector<rt::ObjectRef> messages)
    : w_(std::make_unique<Widgets>()) {
    w_->viewer = std::move(viewer);
    w_->messages = std::move(messages);

    w_->window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(GTK_WINDOW(w_->window.get()), "Inbox");
    gtk_window_set_default_size(GTK_WINDOW(w_->window.get()), 760, 420);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(w_->window.get()), box);

    w_->toolbar = gtk_toolbar_new();
    // The buttons show labels only.
    gtk_toolbar_set_style(GTK_TOOLBAR(w_->toolbar), GTK_TOOLBAR_TEXT);
    gtk_box_pack_start(GTK_BOX(box), w_->toolbar, FALSE, FALSE, 0);

    GtkListStore* store =
        gtk_list_store_new(kColumns, G_TYPE_INT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    // Row i stores i in kIndex, which onSelectionChanged uses to find the message again.
    for (std::size_t i = 0; i < w_->messages.size(); ++i) {
        const rt::ObjectRef& m = w_->messages[i];
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, kIndex, static_cast<gint>(i), kFrom,
                           textOf(rt::msgSend(m, "sender")).c_str(), kSubject,
                           textOf(rt::msgSend(m, "subject")).c_str(), kDate, dateOf(m).c_str(), -1);
    }
    w_->list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);  // the list holds it now
    addColumn(w_->list, "From", kFrom, 200);
    addColumn(w_->list, "Subject", kSubject, 200);
    addColumn(w_->list, "Date Received", kDate, 140);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(w_->list));
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
    // Clearing the selection before connecting means the handler does not run for it; the viewer's
    // empty selection is set directly below instead.
    gtk_tree_selection_unselect_all(selection);
    // The handler's data is the Widgets block; the destructor disconnects it.
    g_signal_connect(selection, "changed", G_CALLBACK(Widgets::onSelectionChanged), w_.get());

    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), w_->list);
    gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);

    // What the screen shows from the start: nothing selected.
    host::MessageViewer::setSelectedMessages(w_->viewer, Value(Value::List{}));
    // Runs after the viewer is stored, since fillToolbar reads its toolbar.
    w_->fillToolbar();
}

ViewerPresentation::~ViewerPresentation() {
    // The views' widgets outlive this window (the back end keeps them while their models live).
    for (GtkWidget* view : w_->viewWidgets)
        if (GtkWidget* parent = gtk_widget_get_parent(view))
            gtk_container_remove(GTK_CONTAINER(parent), view);
    // The handler's data is the Widgets block, which is freed right after this body, so the
    // handler must be detached before any later "changed" signal can reach it.
    if (w_->list)
        g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(GTK_TREE_VIEW(w_->list)),
                                             w_.get());
}

void ViewerPresentation::show() {
    gtk_widget_show_all(w_->window.get());
    gtk_window_present(GTK_WINDOW(w_->window.get()));
}

void ViewerPresentation::refreshToolbar() {
    // The GTK toolbar does not follow the model on its own, so it is rebuilt after an item is
    // inserted.
    w_->fillToolbar();
}

GtkWidget* ViewerPresentation::window() const {
    return w_->window.get();
}
GtkWidget* ViewerPresentation::toolbar() const {
    return w_->toolbar;
}
GtkWidget* ViewerPresentation::messageList() const {
    return w_->list;
}
GtkWidget* ViewerPresentation::toolbarItemWidget(const std::string& identifier) const {
    // After a refresh this returns widgets from the newest pass; an unknown identifier gives null.
    auto it = w_->itemWidgets.find(identifier);
    return it == w_->itemWidgets.end() ? nullptr : it->second;
}

}  // namespace host::gtk
