/*
 * Implements the "gtk" back end. Each model `Window` gets a `ShownWindow`: a GtkWindow holding a
 * GtkFixed, in which each view's widget is placed at its frame. Each `View` gets a `ShownView`
 * subclass chosen by `makeShown`. Model changes arrive as `update(window or view, property)`, and
 * an index from every shown model to the `ShownView` that draws it routes view updates; it is
 * rebuilt whenever windows, views, content or cells change. User input flows the other way: a
 * widget signal calls the model's `user…` method, the widget is then set from the model again, and
 * a syncing flag keeps the widget's echoes of that setting from counting as input. Alerts are
 * `AlertDialog`s kept in a stack.
 */
#include "platform/ui/gtk/GtkBackend.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/log/Log.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Controls.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Window.h"
#include "platform/ui/gtk/AlertDialog.h"
#include "platform/ui/gtk/GObjectPtr.h"

namespace platform::ui::gtk {

namespace {

std::map<std::string, std::function<GtkWidget*(View&)>>& extraKinds() {
    // The map is allocated once and never destroyed, so `registerWidgetKind` can use it from any
    // static initialiser, whatever their order, and at exit.
    static auto* kinds = new std::map<std::string, std::function<GtkWidget*(View&)>>;
    return *kinds;
}

class GtkBackend;
GtkBackend* current();

// ---- one view on the screen ----

// Holds the view's widget and the signal handlers it connected, which it takes back before
// the widget goes (a container may keep the widget alive longer than this object).
class ShownView {
  public:
    // `raw_` is handed out only while the weak pointer has not expired. This lets the model be
    // compared by address without keeping it alive.
    explicit ShownView(const std::shared_ptr<View>& view) : view_(view), raw_(view.get()) {}
    // Each `Handler` holds a reference on its instance, so the instance still exists here even
    // when a container has already destroyed the widget.
    virtual ~ShownView() {
        for (auto& h : handlers_)
            if (h.instance)
                g_signal_handler_disconnect(h.instance.get(), h.id);
    }
    ShownView(const ShownView&) = delete;
    ShownView& operator=(const ShownView&) = delete;

    GtkWidget* widget() const { return widget_.get(); }
    // Returns null once the view is destroyed, so every sync and input path stops there.
    View* model() const { return view_.expired() ? nullptr : raw_; }
    bool expired() const { return view_.expired(); }

    // A property of the view (or of a view it shows, such as a radio cell) changed.
    void update(Property property) {
        View* v = model();
        if (!v)
            return;
        // Frame and visibility are set here for every kind of view; `sync` handles only what is
        // specific to the kind.
        if (property == "frame")
            applyFrame();
        else if (property == "hidden")
            gtk_widget_set_visible(widget(), !v->isHidden());
        // The guard restores the earlier value rather than false, so a nested update of the same
        // view leaves the flag set until the outer one ends.
        Syncing guard(syncing_);
        sync(property);
    }
    void applyFrame() {
        View* v = model();
        if (!v)
            return;
        const Rect& f = v->frame();
        // A width or height of zero or less asks for the natural size. A frame of 0×24 requests
        // (-1, 24).
        gtk_widget_set_size_request(widget(), f.width > 0 ? int(f.width) : -1,
                                    f.height > 0 ? int(f.height) : -1);
        // Only a widget inside a GtkFixed (a window's top-level views) is moved. A placeholder's
        // content sits in a box, so only its size is applied.
        if (GtkWidget* parent = gtk_widget_get_parent(widget()); parent && GTK_IS_FIXED(parent))
            gtk_fixed_move(GTK_FIXED(parent), widget(), int(f.x), int(f.y));
    }
    // Every model the widget shows (the view itself, radio cells, a placeholder's content).
    virtual std::vector<View*> shownModels() const { return {raw_}; }
    // The views inside this one that have widgets of their own (a placeholder's content).
    virtual std::vector<ShownView*> children() const { return {}; }

  protected:
    struct Syncing {
        explicit Syncing(bool& flag) : flag(flag), was(flag) { flag = true; }
        Syncing(const Syncing&) = delete;
        Syncing& operator=(const Syncing&) = delete;
        ~Syncing() { flag = was; }
        bool& flag;
        bool was;
    };

    // Sets the widget from the model; `property` is the one that changed ("" for all).
    virtual void sync(Property property) = 0;

    void setWidget(GtkWidget* widget) {
        // `adopt` sinks the new widget's floating reference into this object. Subclass
        // constructors build empty widgets; their callers run `update("")` to fill them.
        widget_ = GObjectPtr<GtkWidget>::adopt(widget);
        gtk_widget_show_all(widget);
    }

    // Connects `method` of the subclass to `signal` of `instance`; the handler goes with this.
    // The method answers whether it gave the model input (then the widget is set from the model
    // again); a signal that is no input of the user's (a radio button going off) answers false.
    template <class Self, bool (Self::*method)(gpointer instance)>
    void connect(gpointer instance, const char* signal) {
        // The unary plus turns the capture-less lambda into a plain function pointer for
        // `G_CALLBACK`. It fits only signals whose handler takes just the instance and the user
        // data, such as "clicked", "toggled" and "changed".
        auto trampoline = +[](gpointer inst, gpointer self) {
            auto* shown = static_cast<Self*>(self);
            // Input while the widget is being set from the model is the model's own echo.
            if (shown->syncing_ || !shown->model())
                return;
            // The model decides what shows: set the widget from it again.
            if ((shown->*method)(inst))
                shown->update("input");
        };
        // `this` is the user data. The destructor disconnects the handler before `this` goes.
        gulong id = g_signal_connect(instance, signal, G_CALLBACK(trampoline), this);
        // The shared reference keeps the instance in existence until the destructor disconnects
        // the handler.
        handlers_.push_back({GObjectPtr<GObject>::share(G_OBJECT(instance)), id});
    }

    template <class T>
    T* as() const {
        // The cast is unchecked. Each subclass is built only from the matching model type by
        // `makeShown`, and the result is null once the model is gone.
        return static_cast<T*>(model());
    }

    bool syncing_ = false;

  private:
    struct Handler {
        GObjectPtr<GObject> instance;
        gulong id = 0;
    };
    std::weak_ptr<View> view_;
    View* raw_;
    GObjectPtr<GtkWidget> widget_;
    std::vector<Handler> handlers_;
};

// Only controls have an enabled state; other views keep their sensitivity.
void setSensitive(GtkWidget* widget, const View& view) {
    if (auto* control = dynamic_cast<const Control*>(&view))
        gtk_widget_set_sensitive(widget, control->isEnabled());
}

class ButtonShown final : public ShownView {
  public:
    explicit ButtonShown(const std::shared_ptr<Button>& button) : ShownView(button) {
        setWidget(gtk_button_new_with_label(""));
        connect<ButtonShown, &ButtonShown::clicked>(widget(), "clicked");
    }

  private:
    bool clicked(gpointer) {
        // GTK fires "clicked" for a keyboard activation as well as for a mouse press.
        as<Button>()->userClick();
        return true;
    }
    void sync(Property) override {
        Button* b = as<Button>();
        gtk_button_set_label(GTK_BUTTON(widget()), b->title().c_str());
        setSensitive(widget(), *b);
        // This only marks the button as one that can be the default. Return itself is handled by
        // `ShownWindow::onKey` through the model.
        gtk_widget_set_can_default(widget(), b->keyEquivalent() == "\r");
    }
};

class CheckBoxShown final : public ShownView {
  public:
    explicit CheckBoxShown(const std::shared_ptr<CheckBox>& box) : ShownView(box) {
        setWidget(gtk_check_button_new_with_label(""));
        connect<CheckBoxShown, &CheckBoxShown::toggled>(widget(), "toggled");
    }

  private:
    bool toggled(gpointer) {
        // GTK has already flipped the button; answering true sets it from the model again, so the
        // model's state, such as Mixed, wins.
        as<CheckBox>()->userToggle();
        return true;
    }
    void sync(Property) override {
        CheckBox* b = as<CheckBox>();
        gtk_button_set_label(GTK_BUTTON(widget()), b->title().c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget()), b->state() == State::On);
        // The model's Mixed state is shown as inconsistent with `active` off. On is shown as
        // active, and Off as neither.
        gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(widget()), b->state() == State::Mixed);
        setSensitive(widget(), *b);
    }
};

// A search field is a GtkSearchEntry; a text field an entry while editable and a label (as the
// platform draws one that is not) otherwise, both in a stack so that the kind may change.
class TextFieldShown final : public ShownView {
  public:
    explicit TextFieldShown(const std::shared_ptr<TextField>& field) : ShownView(field) {
        // The kind is read once, here. A search field gets no stack and no label.
        const bool search = field->kind() == "searchField";
        entry_ = search ? gtk_search_entry_new() : gtk_entry_new();
        if (search) {
            setWidget(entry_);
        } else {
            label_ = gtk_label_new("");
            gtk_label_set_xalign(GTK_LABEL(label_), 0);
            gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
            GtkWidget* stack = gtk_stack_new();
            gtk_stack_add_named(GTK_STACK(stack), entry_, "entry");
            gtk_stack_add_named(GTK_STACK(stack), label_, "label");
            setWidget(stack);
        }
        // The entry reports input in both cases, whether it stands alone or sits in the stack.
        connect<TextFieldShown, &TextFieldShown::changed>(entry_, "changed");
    }

    GtkWidget* entry() const { return entry_; }

  private:
    bool changed(gpointer) {
        // "changed" also fires when `sync` sets the text, but the syncing flag drops that echo in
        // the trampoline.
        as<TextField>()->userType(gtk_entry_get_text(GTK_ENTRY(entry_)));
        return true;
    }
    void sync(Property) override {
        TextField* f = as<TextField>();
        GtkEntry* entry = GTK_ENTRY(entry_);
        // Only a real change: setting the same text would move the cursor under the user.
        if (f->stringValue() != gtk_entry_get_text(entry))
            gtk_entry_set_text(entry, f->stringValue().c_str());
        // Editability is set on the entry even when the label is the child that shows.
        gtk_editable_set_editable(GTK_EDITABLE(entry), f->isEditable());
        gtk_entry_set_placeholder_text(entry, f->placeholder().c_str());
        setSensitive(entry_, *f);
        if (label_) {
            gtk_label_set_text(GTK_LABEL(label_), f->stringValue().c_str());
            // A field that is not editable shows the ellipsizing label in place of the entry.
            gtk_stack_set_visible_child(GTK_STACK(widget()), f->isEditable() ? entry_ : label_);
        }
    }
    GtkWidget* entry_ = nullptr;  // owned by the stack (or the widget itself)
    GtkWidget* label_ = nullptr;
};

class TextViewShown final : public ShownView {
  public:
    explicit TextViewShown(const std::shared_ptr<TextView>& view) : ShownView(view) {
        text_ = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text_), GTK_WRAP_WORD_CHAR);
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
        gtk_container_add(GTK_CONTAINER(scroller), text_);
        setWidget(scroller);
        connect<TextViewShown, &TextViewShown::changed>(buffer(), "changed");
    }

  private:
    static constexpr const char* kEndMark = "qv-end";
    // The view arrives with the reference taken when the idle source was added, and
    // `g_object_unref` drops it when the source is removed. The mark is looked up again because
    // the buffer may have changed in the meantime.
    static gboolean scrollToEndMark(gpointer view) {
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
        if (GtkTextMark* mark = gtk_text_buffer_get_mark(b, kEndMark))
            gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(view), mark, 0, FALSE, 0, 1);
        return G_SOURCE_REMOVE;
    }
    GtkTextBuffer* buffer() const { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_)); }
    std::string text() const {
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer(), &start, &end);
        gchar* chars = gtk_text_buffer_get_text(buffer(), &start, &end, FALSE);
        std::string out = chars ? chars : "";
        g_free(chars);
        return out;
    }
    bool changed(gpointer) {
        as<TextView>()->userType(text());
        return true;
    }
    void sync(Property property) override {
        TextView* v = as<TextView>();
        // Comparing first spares a reset of the buffer, and of the cursor, on syncs that do not
        // change the text.
        if (v->string() != text())
            gtk_text_buffer_set_text(buffer(), v->string().c_str(), -1);
        gtk_text_view_set_editable(GTK_TEXT_VIEW(text_), v->isEditable());
        if (property == "scrollToEnd") {
            GtkTextIter end;
            gtk_text_buffer_get_end_iter(buffer(), &end);
            GtkTextMark* mark = gtk_text_buffer_get_mark(buffer(), kEndMark);
            if (!mark)
                mark = gtk_text_buffer_create_mark(buffer(), kEndMark, &end, FALSE);
            gtk_text_buffer_move_mark(buffer(), mark, &end);
            // GTK measures the lines in idle time, so a scroll asked for now lands on
            // estimated heights: scroll again once they are measured.
            gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(text_), mark, 0, FALSE, 0, 1);
            // The low priority makes this run after idle work of higher priority.
            g_idle_add_full(G_PRIORITY_LOW, scrollToEndMark, g_object_ref(text_), g_object_unref);
        }
    }
    GtkWidget* text_ = nullptr;  // owned by the scroller
};

// Radio cells: GTK keeps one button of a group on, while the model may have none on (or code
// may set a mixed one), so a hidden extra button of the group stands for "none on".
class RadioGroupShown final : public ShownView {
  public:
    explicit RadioGroupShown(const std::shared_ptr<RadioGroup>& group) : ShownView(group) {
        setWidget(gtk_box_new(GTK_ORIENTATION_VERTICAL, 4));
        // `none_` founds the group that every cell joins. Hidden and marked no-show-all, it stays
        // hidden when the window shows all its children.
        none_ = gtk_radio_button_new(nullptr);
        gtk_container_add(GTK_CONTAINER(widget()), none_);
        gtk_widget_set_no_show_all(none_, TRUE);
        gtk_widget_hide(none_);
    }
    std::vector<View*> shownModels() const override {
        std::vector<View*> out{model()};
        if (auto* g = as<RadioGroup>())
            for (const auto& c : g->cells())
                out.push_back(c.get());
        return out;
    }

  private:
    bool toggled(gpointer instance) {
        // "toggled" fires for the button going off as well as for the one going on; only the one
        // going on is a pick. Its index comes from "qv-cell".
        if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(instance)))
            return false;  // the other half of a pick
        as<RadioGroup>()->userPick(
            GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(instance), "qv-cell")));
        return true;
    }
    void build(std::size_t count) {
        for (GtkWidget* b : cells_)
            gtk_widget_destroy(b);
        cells_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            GtkWidget* b = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(none_), "");
            // Each button is tagged with its cell index, which `toggled` reads back.
            g_object_set_data(G_OBJECT(b), "qv-cell", GSIZE_TO_POINTER(i));
            gtk_container_add(GTK_CONTAINER(widget()), b);
            gtk_widget_show(b);
            cells_.push_back(b);
            connect<RadioGroupShown, &RadioGroupShown::toggled>(b, "toggled");
        }
    }
    void sync(Property) override {
        RadioGroup* g = as<RadioGroup>();
        // Buttons are rebuilt only when the number of cells changes; otherwise the existing ones
        // are relabelled.
        if (cells_.size() != g->cells().size())
            build(g->cells().size());
        // The first On cell is shown on, because GTK allows one. Cells [Off, On, On] show the
        // second button on. Cells [Off, Off] turn on the hidden `none_`, so no visible button is
        // on.
        GtkWidget* on = none_;
        for (std::size_t i = 0; i < cells_.size() && i < g->cells().size(); ++i) {
            const ButtonCell& cell = *g->cells()[i];
            gtk_button_set_label(GTK_BUTTON(cells_[i]), cell.title().c_str());
            gtk_widget_set_sensitive(cells_[i], cell.isEnabled() && g->isEnabled());
            gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(cells_[i]),
                                               cell.state() == State::Mixed);
            if (cell.state() == State::On && on == none_)
                on = cells_[i];
        }
        // Turning one group member on turns the others off. The "toggled" signals this emits
        // arrive while syncing and are ignored.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(on), TRUE);
    }
    GtkWidget* none_ = nullptr;
    std::vector<GtkWidget*> cells_;  // owned by the box
};

class TableShown final : public ShownView {
  public:
    explicit TableShown(const std::shared_ptr<TableView>& table) : ShownView(table) {
        tree_ = gtk_tree_view_new();
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
        gtk_container_add(GTK_CONTAINER(scroller), tree_);
        setWidget(scroller);
        connect<TableShown, &TableShown::selected>(selection(), "changed");
    }

  private:
    GtkTreeSelection* selection() const {
        return gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_));
    }
    bool selected(gpointer) {
        // The caller owns the returned list of paths. Each path's first index is the row, and the
        // indexes reach the model sorted ascending.
        GList* rows = gtk_tree_selection_get_selected_rows(selection(), nullptr);
        std::vector<std::size_t> indexes;
        for (GList* r = rows; r; r = r->next)
            if (gint* i = gtk_tree_path_get_indices(static_cast<GtkTreePath*>(r->data)))
                indexes.push_back(static_cast<std::size_t>(i[0]));
        g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
        std::sort(indexes.begin(), indexes.end());
        as<TableView>()->userSelect(std::move(indexes));
        return true;
    }
    void buildColumns(const TableView& t) {
        // Column 0 is removed until none is left, which clears every column.
        while (GtkTreeViewColumn* c = gtk_tree_view_get_column(GTK_TREE_VIEW(tree_), 0))
            gtk_tree_view_remove_column(GTK_TREE_VIEW(tree_), c);
        int index = 0;
        for (const auto& column : t.columns()) {
            GtkCellRenderer* cell = gtk_cell_renderer_text_new();
            g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
            // Column i shows store column i as text.
            GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(
                column.title.c_str(), cell, "text", index++, nullptr);
            gtk_tree_view_column_set_resizable(c, TRUE);
            gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
            gtk_tree_view_column_set_fixed_width(c, int(column.width));
            gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), c);
        }
        columnCount_ = t.columns().size();
    }
    // A new store with every row of the source (the view starts again at its top).
    void fillRows(const TableView& t) {
        // A list store needs at least one column. With no table columns it gets one string column
        // that stays empty.
        const std::size_t n = std::max<std::size_t>(columnCount_, 1);
        std::vector<GType> types(n, G_TYPE_STRING);
        // The tree view takes its own reference in `set_model`, so the store lives on after
        // `owned` is dropped at return.
        auto owned = GObjectPtr<GtkListStore>::adopt(
            gtk_list_store_newv(static_cast<gint>(n), types.data()));
        GtkListStore* store = owned.get();
        if (const auto& source = t.source())
            for (std::size_t row = 0; row < source->rowCount(); ++row)
                insertRow(store, t, row);
        gtk_tree_view_set_model(GTK_TREE_VIEW(tree_), GTK_TREE_MODEL(store));
    }
    // The source's row `row` into the store at that position, its cells in one go.
    void insertRow(GtkListStore* store, const TableView& t, std::size_t row) {
        // The vectors are resized for each row. `g_value_unset` at the end clears each value
        // again, so `g_value_init` can run on it for the next row.
        cells_.resize(columnCount_);
        columns_.resize(columnCount_);
        for (std::size_t c = 0; c < columnCount_; ++c) {
            columns_[c] = static_cast<gint>(c);
            g_value_init(&cells_[c], G_TYPE_STRING);
            // `take_string` takes ownership of the `g_strdup` copy.
            g_value_take_string(&cells_[c],
                                g_strdup(t.source()->cellText(row, t.columns()[c].key).c_str()));
        }
        GtkTreeIter iter;
        // The row is inserted at position `row`. In `fillRows` rows arrive in order, so each one
        // is appended.
        gtk_list_store_insert_with_valuesv(store, &iter, static_cast<gint>(row), columns_.data(),
                                           cells_.data(), static_cast<gint>(columnCount_));
        for (GValue& cell : cells_)
            g_value_unset(&cell);
    }
    // Updates the store by the source's change, so that the rows that stay keep their place
    // in the view, and the view its scroll position. False when the change does not say which
    // rows changed, does not fit the store, or leaves fewer rows in place than it moves (the
    // store is filled anew then).
    bool followRowChange(const TableView& t) {
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree_));
        if (!model || !t.source())
            return false;
        const ArrangedObjects::RowChange& change = t.source()->rowChange();
        const auto shown = static_cast<std::size_t>(gtk_tree_model_iter_n_children(model, nullptr));
        // The change must leave exactly the source's row count. With 10 rows shown, 2 removed and
        // 3 inserted, the source must have 11.
        if (change.everything || change.removed.size() > shown ||
            shown - change.removed.size() + change.inserted.size() != t.source()->rowCount())
            return false;
        const std::size_t kept = shown - change.removed.size();
        // Rows that move may number at most the rows kept. With 10 shown and 2 removed, 8 are
        // kept, and 2 + 3 = 5 passes; 6 removed and 3 inserted give 9 > 4, so the store is
        // refilled. The floor of 1 lets an empty store take a single insertion.
        if (change.removed.size() + change.inserted.size() > std::max<std::size_t>(kept, 1))
            return false;
        GtkListStore* store = GTK_LIST_STORE(model);
        // Rows are removed from the back of the list, so that with ascending indexes an earlier
        // removal does not shift the rows still to be removed.
        for (auto row = change.removed.rbegin(); row != change.removed.rend(); ++row) {
            GtkTreeIter iter;
            // An index past the store gives false, and the caller then refills the store even
            // though it has been partly changed.
            if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, static_cast<gint>(*row)))
                return false;
            gtk_list_store_remove(store, &iter);
        }
        // Each insertion goes to its index in the store as it stands after the earlier insertions.
        for (std::size_t row : change.inserted)
            insertRow(store, t, row);
        return true;
    }
    void sync(Property property) override {
        TableView* t = as<TableView>();
        gtk_tree_selection_set_mode(selection(), t->allowsMultipleSelection()
                                                     ? GTK_SELECTION_MULTIPLE
                                                     : GTK_SELECTION_SINGLE);
        // A full sync, a "columns" notice, or a column count that no longer matches rebuilds the
        // columns, and with them the rows.
        const bool newColumns =
            property.empty() || property == "columns" || columnCount_ != t->columns().size();
        if (newColumns)
            buildColumns(*t);
        // Only the rows' own notice changes rows; the others leave the store as it is.
        if (newColumns || (property == "rows" && !followRowChange(*t)))
            fillRows(*t);
        // The selection is set again from the model on every sync. The "changed" signals this
        // emits arrive while syncing and are ignored.
        gtk_tree_selection_unselect_all(selection());
        for (std::size_t row : t->selectedRowIndexes()) {
            GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(row), -1);
            gtk_tree_selection_select_path(selection(), path);
            gtk_tree_path_free(path);
        }
        setSensitive(tree_, *t);
    }
    GtkWidget* tree_ = nullptr;  // owned by the scroller
    std::size_t columnCount_ = 0;
    // A row's cells on their way into the store (kept to spare an allocation per row).
    std::vector<GValue> cells_;
    std::vector<gint> columns_;
};

// The image's pixels at its shown size (points are pixels here).
GObjectPtr<GdkPixbuf> scaledPixbuf(const Image& image) {
    GdkPixbuf* pixels = image.pixbuf();
    if (!pixels)
        return {};
    // The size is rounded to the nearest pixel, with a minimum of 1. A size of 15.6×0.2 gives
    // 16×1.
    const int w = std::max(1, int(image.size().width + 0.5));
    const int h = std::max(1, int(image.size().height + 0.5));
    // At the same size the image's own pixbuf is shared; otherwise a new scaled copy is adopted.
    if (w == gdk_pixbuf_get_width(pixels) && h == gdk_pixbuf_get_height(pixels))
        return GObjectPtr<GdkPixbuf>::share(pixels);
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixels, w, h, GDK_INTERP_BILINEAR));
}

// Linked buttons, one per segment: plain buttons in momentary tracking, toggle buttons that
// show the selected segment otherwise.
class SegmentedShown final : public ShownView {
  public:
    explicit SegmentedShown(const std::shared_ptr<SegmentedControl>& control) : ShownView(control) {
        setWidget(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        // The "linked" style class draws the buttons joined as one control.
        gtk_style_context_add_class(gtk_widget_get_style_context(widget()), "linked");
        gtk_widget_set_valign(widget(), GTK_ALIGN_CENTER);
    }

  private:
    bool clicked(gpointer instance) {
        // The segment index comes from the "qv-segment" tag that `build` set.
        as<SegmentedControl>()->userClick(
            GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(instance), "qv-segment")));
        return true;
    }
    void build(const SegmentedControl& c) {
        for (GtkWidget* b : buttons_)
            gtk_widget_destroy(b);
        buttons_.clear();
        momentary_ = c.trackingMode() == SegmentedControl::TrackingMode::Momentary;
        for (std::size_t i = 0; i < c.segmentCount(); ++i) {
            // Momentary tracking uses plain buttons; any other mode uses toggle buttons.
            GtkWidget* b = momentary_ ? gtk_button_new() : gtk_toggle_button_new();
            g_object_set_data(G_OBJECT(b), "qv-segment", GSIZE_TO_POINTER(i));
            gtk_container_add(GTK_CONTAINER(widget()), b);
            gtk_widget_show(b);
            buttons_.push_back(b);
            connect<SegmentedShown, &SegmentedShown::clicked>(b, "clicked");
        }
    }
    void sync(Property) override {
        SegmentedControl* c = as<SegmentedControl>();
        const bool momentary = c->trackingMode() == SegmentedControl::TrackingMode::Momentary;
        // Buttons are rebuilt when the segment count or the tracking mode changes.
        if (buttons_.size() != c->segmentCount() || momentary != momentary_)
            build(*c);
        for (std::size_t i = 0; i < buttons_.size(); ++i) {
            const auto& s = c->segment(i);
            GtkWidget* b = buttons_[i];
            gtk_widget_set_size_request(b, s.width > 0 ? int(s.width) : -1, -1);
            if (s.image) {
                auto pixels = scaledPixbuf(*s.image);
                // The image widget takes its own reference, so `pixels` may be dropped at the end
                // of the iteration.
                gtk_button_set_image(GTK_BUTTON(b), gtk_image_new_from_pixbuf(pixels.get()));
                gtk_button_set_always_show_image(GTK_BUTTON(b), TRUE);
            } else {
                gtk_button_set_image(GTK_BUTTON(b), nullptr);
            }
            // A null label leaves only the image, which is why `always_show_image` is set above.
            gtk_button_set_label(GTK_BUTTON(b), s.label.empty() ? nullptr : s.label.c_str());
            gtk_widget_set_tooltip_text(b, s.toolTip.empty() ? nullptr : s.toolTip.c_str());
            gtk_widget_set_sensitive(b, c->isEnabled() && s.enabled);
            // Only the selected segment's toggle is active. A click flips the toggle locally;
            // `clicked` answers true, so this sync puts back the model's choice.
            if (!momentary_)
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b),
                                             c->selectedSegment() == std::int64_t(i));
        }
    }
    std::vector<GtkWidget*> buttons_;  // owned by the box
    bool momentary_ = false;
};

std::unique_ptr<ShownView> makeShown(const std::shared_ptr<View>& view);

// A placeholder: its content's widget fills it.
class CustomShown final : public ShownView {
  public:
    explicit CustomShown(const std::shared_ptr<CustomView>& view) : ShownView(view) {
        setWidget(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    }
    // Only the placeholder itself is reported here; its content's models come through
    // `children()`.
    std::vector<View*> shownModels() const override { return {model()}; }
    // The content and everything nested inside it are flattened, so the index also reaches
    // placeholders inside placeholders.
    std::vector<ShownView*> children() const override {
        if (!content_)
            return {};
        std::vector<ShownView*> out{content_.get()};
        for (ShownView* c : content_->children())
            out.push_back(c);
        return out;
    }

  private:
    void sync(Property property) override {
        auto* v = as<CustomView>();
        // Only a full sync or a "content" notice can change what fills the placeholder.
        if (!property.empty() && property != "content")
            return;
        // When the content is the same object, its widget is kept.
        if (content_ && content_->model() == v->content().get())
            return;
        content_.reset();
        if (v->content()) {
            content_ = makeShown(v->content());
            gtk_box_pack_start(GTK_BOX(widget()), content_->widget(), TRUE, TRUE, 0);
            // The new content is set in full from its model.
            content_->update("");
        }
    }
    std::unique_ptr<ShownView> content_;
};

// A kind from `registerWidgetKind` (its maker keeps it current), or a kind this back end does
// not draw (an empty area, logged once).
class OtherShown final : public ShownView {
  public:
    OtherShown(const std::shared_ptr<View>& view, GtkWidget* widget) : ShownView(view) {
        // A null widget, for a kind with no maker, becomes an empty GtkFixed. A maker's widget is
        // adopted like any other.
        setWidget(widget ? widget : gtk_fixed_new());
    }

  private:
    void sync(Property) override {}
};

std::unique_ptr<ShownView> makeShown(const std::shared_ptr<View>& view) {
    std::unique_ptr<ShownView> shown;
    const std::string& kind = view->kind();
    // Registered kinds are checked first, so they take precedence over the built-in classes.
    // `CheckBox` is tested before `Button`, so a view that casts to both is shown as a check box.
    if (auto it = extraKinds().find(kind); it != extraKinds().end())
        shown = std::make_unique<OtherShown>(view, it->second(*view));
    else if (auto b = std::dynamic_pointer_cast<CheckBox>(view))
        shown = std::make_unique<CheckBoxShown>(b);
    else if (auto b = std::dynamic_pointer_cast<Button>(view))
        shown = std::make_unique<ButtonShown>(b);
    else if (auto f = std::dynamic_pointer_cast<TextField>(view))
        shown = std::make_unique<TextFieldShown>(f);
    else if (auto t = std::dynamic_pointer_cast<TextView>(view))
        shown = std::make_unique<TextViewShown>(t);
    else if (auto g = std::dynamic_pointer_cast<RadioGroup>(view))
        shown = std::make_unique<RadioGroupShown>(g);
    else if (auto t = std::dynamic_pointer_cast<TableView>(view))
        shown = std::make_unique<TableShown>(t);
    else if (auto s = std::dynamic_pointer_cast<SegmentedControl>(view))
        shown = std::make_unique<SegmentedShown>(s);
    else if (auto c = std::dynamic_pointer_cast<CustomView>(view))
        shown = std::make_unique<CustomShown>(c);
    else {
        // Each unknown kind is logged once per process.
        static std::set<std::string> told;
        if (told.insert(kind).second)
            log::write("gtk: no widget for the view kind " + kind);
        shown = std::make_unique<OtherShown>(view, nullptr);
    }
    return shown;
}

// ---- a window on the screen ----

class ShownWindow {
  public:
    explicit ShownWindow(Window& model) : model_(&model) {
        // GTK keeps new top-levels in its own list. `share` adds this object's own reference, and
        // releasing it destroys the window.
        window_ = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        fixed_ = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(window()), fixed_);
        gtk_widget_show(fixed_);
        // Both handlers carry `this` and are removed by `disconnect_by_data` in the destructor.
        g_signal_connect(window(), "delete-event", G_CALLBACK(onDelete), this);
        g_signal_connect(window(), "key-press-event", G_CALLBACK(onKey), this);
        addViews();
        sync("");
    }
    ~ShownWindow() {
        // The views take their handlers back first; then the window goes.
        views_.clear();
        g_signal_handlers_disconnect_by_data(window(), this);
    }
    ShownWindow(const ShownWindow&) = delete;
    ShownWindow& operator=(const ShownWindow&) = delete;

    GtkWidget* window() const { return window_.get(); }

    void addViews() {
        for (const auto& view : model_->views()) {
            // A view already shown is skipped, so a call after a "views" notice adds only the new
            // ones.
            if (std::any_of(views_.begin(), views_.end(),
                            [&](const auto& s) { return s->model() == view.get(); }))
                continue;
            auto shown = makeShown(view);
            // The widget is placed at the frame's origin; `applyFrame` then sets its size request.
            gtk_fixed_put(GTK_FIXED(fixed_), shown->widget(), int(view->frame().x),
                          int(view->frame().y));
            shown->applyFrame();
            shown->update("");
            // Visibility is set last because `setWidget` showed the widget.
            gtk_widget_set_visible(shown->widget(), !view->isHidden());
            views_.push_back(std::move(shown));
        }
    }

    void sync(Property property) {
        GtkWindow* w = GTK_WINDOW(window());
        gtk_window_set_title(w, model_->title().c_str());
        const Size& size = model_->contentSize();
        // The size is set only on a full sync or a "contentSize" notice; other notices leave the
        // window's current size alone.
        if (property.empty() || property == "contentSize") {
            gtk_widget_set_size_request(fixed_, int(size.width), int(size.height));
            gtk_window_set_default_size(w, int(size.width), int(size.height));
        }
        gtk_window_set_resizable(w, model_->isResizable());
        gtk_window_set_deletable(w, model_->hasCloseButton());
        gtk_window_set_modal(w, model_->isModal());
        if (property == "views")
            addViews();
    }

    // Every shown model of the window with the view that draws it.
    void index(std::map<View*, ShownView*>& out) const {
        for (const auto& v : views_) {
            std::vector<ShownView*> all{v.get()};
            for (ShownView* c : v->children())
                all.push_back(c);
            for (ShownView* s : all)
                for (View* m : s->shownModels())
                    out[m] = s;
        }
    }

    void present() {
        gtk_widget_show(window());
        gtk_window_present(GTK_WINDOW(window()));
    }

  private:
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
        // The model decides: its close reaches the back end as `close`.
        static_cast<ShownWindow*>(self)->model_->userClickCloseButton();
        // TRUE keeps GTK from destroying the window; it is hidden only when the model closes it
        // through `close`.
        return TRUE;
    }
    static gboolean onKey(GtkWidget* widget, GdkEventKey* event, gpointer self) {
        Window* model = static_cast<ShownWindow*>(self)->model_;
        if (event->keyval == GDK_KEY_Escape) {
            model->userPressEscape();
            return TRUE;
        }
        if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
            // A text view takes its own Return.
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
            // When a text view has the focus, FALSE lets it receive Return as text input.
            if (focus && GTK_IS_TEXT_VIEW(focus))
                return FALSE;
            model->userPressReturn();
            return TRUE;
        }
        return FALSE;
    }

    Window* model_;
    GObjectPtr<GtkWidget> window_;
    GtkWidget* fixed_ = nullptr;  // owned by the window
    std::vector<std::unique_ptr<ShownView>> views_;
};

// ---- the back end ----

class GtkBackend final : public Backend {
  public:
    std::string name() const override { return "gtk"; }

    void present(Window& window) override {
        // The first `present` creates an empty slot, builds the `ShownWindow` once, and then
        // reindexes so that view updates can find it.
        auto& shown = windows_[&window];
        if (!shown) {
            shown = std::make_unique<ShownWindow>(window);
            reindex();
        }
        shown->present();
    }
    void update(Window& window, Property property) override {
        // A window that has never been presented has no entry, and its updates are ignored.
        if (auto it = windows_.find(&window); it != windows_.end()) {
            it->second->sync(property);
            if (property == "views")
                reindex();
        }
    }
    void update(View& view, Property property) override {
        // A view that is not shown is not indexed, so its updates are dropped.
        if (auto it = index_.find(&view); it != index_.end()) {
            it->second->update(property);
            // The models a widget shows may have changed (a new content, new cells).
            if (property == "content" || property == "cells")
                reindex();
        }
    }
    void hide(Window& window) override {
        if (auto it = windows_.find(&window); it != windows_.end())
            gtk_widget_hide(it->second->window());
    }
    // Closing only hides the window. Its widgets remain until `forget` erases the `ShownWindow`.
    void close(Window& window) override { hide(window); }
    void forget(Window& window) override {
        windows_.erase(&window);
        reindex();
    }

    void present(Alert& alert) override {
        auto dialog =
            std::make_unique<AlertDialog>(alert.messageText, alert.informativeText, alert.buttons(),
                                          [&alert](std::size_t index) { alert.userPress(index); });
        gtk_widget_show_all(dialog->widget());
        gtk_window_present(GTK_WINDOW(dialog->widget()));
        // The alert is pushed last, so the innermost alert is at the back, where `alertButton`
        // looks.
        alerts_.emplace_back(&alert, std::move(dialog));
    }
    void close(Alert& alert) override {
        // Every entry for that alert is removed. Destroying its `AlertDialog` disconnects the
        // response handler and destroys the dialog.
        alerts_.erase(std::remove_if(alerts_.begin(), alerts_.end(),
                                     [&](const auto& a) { return a.first == &alert; }),
                      alerts_.end());
    }

    GtkWidget* windowWidget(const Window& window) const {
        // The `const_cast` is needed only because the map's key type is a non-const pointer.
        auto it = windows_.find(const_cast<Window*>(&window));
        return it == windows_.end() ? nullptr : it->second->window();
    }
    GtkWidget* widgetFor(View& view) {
        if (auto it = index_.find(&view); it != index_.end())
            return it->second->widget();
        // A view outside any window: its widget is the caller's to place; kept while the
        // model lives.
        loose_.erase(std::remove_if(loose_.begin(), loose_.end(),
                                    [](const auto& s) { return s->expired(); }),
                     loose_.end());
        // The view must already be owned by a `shared_ptr`; otherwise `shared_from_this` throws
        // `std::bad_weak_ptr`.
        auto shown = makeShown(view.shared_from_this());
        shown->update("");
        GtkWidget* widget = shown->widget();
        loose_.push_back(std::move(shown));
        // Reindexing lets later updates reach the loose widget.
        reindex();
        return widget;
    }
    GtkWidget* alertButton(const std::string& title) const {
        if (alerts_.empty())
            return nullptr;
        // Only the innermost alert is searched, and the first button with that title is returned.
        const auto& [alert, dialog] = alerts_.back();
        const auto& buttons = alert->buttons();
        auto it = std::find(buttons.begin(), buttons.end(), title);
        return it == buttons.end() ? nullptr : dialog->button(std::size_t(it - buttons.begin()));
    }

  private:
    void reindex() {
        // The index is rebuilt from scratch. Loose views are added after the windows, so a model
        // that is shown in both places routes to its loose view.
        index_.clear();
        for (const auto& [model, shown] : windows_)
            shown->index(index_);
        for (const auto& s : loose_)
            if (!s->expired()) {
                for (View* m : s->shownModels())
                    index_[m] = s.get();
                for (ShownView* c : s->children())
                    for (View* m : c->shownModels())
                        index_[m] = c;
            }
    }

    std::map<Window*, std::unique_ptr<ShownWindow>> windows_;
    std::vector<std::unique_ptr<ShownView>> loose_;
    std::map<View*, ShownView*> index_;
    std::vector<std::pair<Alert*, std::unique_ptr<AlertDialog>>> alerts_;  // innermost last
};

GtkBackend* current() {
    // Returns null when the chosen back end is not this one.
    return dynamic_cast<GtkBackend*>(&backend());
}

[[maybe_unused]] const bool g_registered = [] {
    // This registers a factory at static initialisation; GTK is initialised only when the factory
    // runs.
    registerBackend("gtk", [](std::string* why) -> std::unique_ptr<Backend> {
        if (!gtk_init_check(nullptr, nullptr)) {
            *why = "no display could be opened";
            return nullptr;
        }
        return std::make_unique<GtkBackend>();
    });
    return true;
}();

}  // namespace

bool inUse() {
    return current() != nullptr;
}

GtkWidget* windowWidget(const Window& window) {
    GtkBackend* b = current();
    return b ? b->windowWidget(window) : nullptr;
}

GtkWidget* widgetForView(View& view) {
    GtkBackend* b = current();
    return b ? b->widgetFor(view) : nullptr;
}

GtkWidget* widgetForView(const Value& face) {
    std::shared_ptr<View> view = viewOf(face);
    return view ? widgetForView(*view) : nullptr;
}

GtkWidget* openAlertButton(const std::string& title) {
    GtkBackend* b = current();
    return b ? b->alertButton(title) : nullptr;
}

// A later registration for the same kind replaces the earlier one, and it affects only views shown
// afterwards.
void registerWidgetKind(const std::string& kind, std::function<GtkWidget*(View&)> make) {
    extraKinds()[kind] = std::move(make);
}

}  // namespace platform::ui::gtk
