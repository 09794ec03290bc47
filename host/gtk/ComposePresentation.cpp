/*
 * Builds a GTK compose window for a compose object and carries the user's edits back to it. The
 * constructor reads the back end's fields with ComposeWindow::read and fills the entries, joining
 * address lists with joined. Clicking Send runs Widgets::onSend, which splits the entries with
 * addressesIn and writes them with ComposeWindow::write. It then sends `send:` to the compose
 * object and hides the window. The Widgets block owns the window and stays at one address while
 * the presentation lives, so the Send handler can hold a pointer to it.
 */
#include "host/gtk/ComposePresentation.h"

#include <gtk/gtk.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/ComposeWindow.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/gtk/GObjectPtr.h"

namespace host::gtk {

namespace rt = platform::runtime;
using platform::ui::gtk::GObjectPtr;

namespace {

// Puts ", " between addresses, so {"a@x", "b@y"} gives "a@x, b@y" and an empty list gives an empty
// text; addressesIn reads this form back.
std::string joined(const std::vector<std::string>& addresses) {
    std::string out;
    for (const auto& a : addresses)
        out += (out.empty() ? "" : ", ") + a;
    return out;
}

// "a@x, b@y" -> {"a@x", "b@y"}: commas separate, blanks around an address do not count.
std::vector<std::string> addressesIn(const char* text) {
    std::vector<std::string> out;
    // A null text reads as empty and yields no addresses.
    std::stringstream in(text ? text : "");
    for (std::string piece; std::getline(in, piece, ',');) {
        // A piece made only of blanks, such as the one between the commas of "a@x,,b@y" or after a
        // trailing comma, is skipped rather than kept as an empty address.
        const auto first = piece.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        const auto last = piece.find_last_not_of(" \t");
        // For " b@y " first is 1 and last is 3, so substr(1, 3) gives "b@y".
        out.push_back(piece.substr(first, last - first + 1));
    }
    return out;
}

// Puts a right-aligned label in column 0 and the field, stretched across, in column 1 of the same
// row, and returns the field so the caller can keep it.
GtkWidget* labelled(GtkWidget* grid, int row, const char* label, GtkWidget* field) {
    GtkWidget* title = gtk_label_new(label);
    gtk_widget_set_halign(title, GTK_ALIGN_END);
    gtk_grid_attach(GTK_GRID(grid), title, 0, row, 1, 1);
    gtk_widget_set_hexpand(field, TRUE);
    gtk_grid_attach(GTK_GRID(grid), field, 1, row, 1, 1);
    return field;
}

}  // namespace

// The window is held through GObjectPtr; the other pointers name widgets placed inside that
// window's tree.
struct ComposePresentation::Widgets {
    rt::ObjectRef composeWindow;
    GObjectPtr<GtkWidget> window;
    GtkWidget* to = nullptr;
    GtkWidget* cc = nullptr;
    GtkWidget* subject = nullptr;
    GtkWidget* body = nullptr;
    GtkWidget* attachments = nullptr;
    GtkWidget* send = nullptr;

    // Asks the compose object each time instead of caching the answer; a null back end makes the
    // constructor start from empty fields and makes onSend skip the write.
    rt::ObjectRef backEnd() const { return rt::msgSend(composeWindow, "backEnd").object(); }

    // Send: what the user typed goes into the back end, then `send:` to the compose object, with
    // the Send button's press as the sender (none: the model's controls are not runtime objects).
    static void onSend(GtkButton*, gpointer data) {
        auto* self = static_cast<Widgets*>(data);
        // Without a back end nothing typed is written, but `send:` is still sent and the window
        // still hides.
        if (rt::ObjectRef backEnd = self->backEnd()) {
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(self->body));
            GtkTextIter start, end;
            gtk_text_buffer_get_bounds(buffer, &start, &end);
            // Takes the whole buffer from start to end, leaving out hidden characters; the
            // returned copy is released with g_free once the edit has been built from it.
            gchar* body = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
            host::ComposeEdit edit{addressesIn(gtk_entry_get_text(GTK_ENTRY(self->to))),
                                   addressesIn(gtk_entry_get_text(GTK_ENTRY(self->cc))),
                                   gtk_entry_get_text(GTK_ENTRY(self->subject)), body};
            g_free(body);
            host::ComposeWindow::write(backEnd, edit);
        }
        // The send may run a modal window (the plug-in's picker); the compose window closes
        // once it is done, as the mail client's does.
        rt::msgSend(self->composeWindow, "send:", {platform::Value()});
        // Hiding rather than destroying keeps the window owned by the Widgets block, so show() can
        // bring it back.
        gtk_widget_hide(self->window.get());
    }
};

ComposePresentation::ComposePresentation(rt::ObjectRef composeWindow)
    : w_(std::make_unique<Widgets>()) {
    w_->composeWindow = std::move(composeWindow);
    rt::ObjectRef backEnd = w_->backEnd();
    // With no back end every field starts empty.
    const host::ComposeEdit fields = backEnd ? host::ComposeWindow::read(backEnd) : ComposeEdit{};

    w_->window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = GTK_WINDOW(w_->window.get());
    // An empty subject gives the title "New Message".
    gtk_window_set_title(window, fields.subject.empty() ? "New Message" : fields.subject.c_str());
    gtk_window_set_default_size(window, 560, 420);

    GtkWidget* grid = gtk_grid_new();
    gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    gtk_container_add(GTK_CONTAINER(window), grid);

    w_->to = labelled(grid, 0, "To:", gtk_entry_new());
    gtk_entry_set_text(GTK_ENTRY(w_->to), joined(fields.to).c_str());
    w_->cc = labelled(grid, 1, "Cc:", gtk_entry_new());
    gtk_entry_set_text(GTK_ENTRY(w_->cc), joined(fields.cc).c_str());
    w_->subject = labelled(grid, 2, "Subject:", gtk_entry_new());
    gtk_entry_set_text(GTK_ENTRY(w_->subject), fields.subject.c_str());

    w_->body = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(w_->body), GTK_WRAP_WORD_CHAR);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w_->body)), fields.body.c_str(),
                             -1);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroller), w_->body);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_widget_set_hexpand(scroller, TRUE);
    // The body sits in row 3 and spans both columns; its vexpand lets it take the window's extra
    // height.
    gtk_grid_attach(GTK_GRID(grid), scroller, 0, 3, 2, 1);

    w_->attachments = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(w_->attachments), GTK_SELECTION_NONE);
    // Shows only the names, one label row per attachment, in a list where nothing can be selected.
    if (backEnd)
        for (const auto& name : host::ComposeWindow::attachmentNames(backEnd)) {
            GtkWidget* row = gtk_label_new(name.c_str());
            gtk_widget_set_halign(row, GTK_ALIGN_START);
            gtk_container_add(GTK_CONTAINER(w_->attachments), row);
        }
    labelled(grid, 4, "Attachments:", w_->attachments);

    w_->send = gtk_button_new_with_label("Send");
    gtk_widget_set_halign(w_->send, GTK_ALIGN_END);
    gtk_grid_attach(GTK_GRID(grid), w_->send, 0, 5, 2, 1);
    // The handler's data is the heap Widgets block, whose address does not change because the
    // presentation cannot be copied.
    g_signal_connect(w_->send, "clicked", G_CALLBACK(Widgets::onSend), w_.get());
}

ComposePresentation::~ComposePresentation() = default;

void ComposePresentation::show() {
    // New widgets start hidden, so show_all is needed before present raises the window.
    gtk_widget_show_all(w_->window.get());
    gtk_window_present(GTK_WINDOW(w_->window.get()));
}

GtkWidget* ComposePresentation::window() const {
    return w_->window.get();
}
GtkWidget* ComposePresentation::toField() const {
    return w_->to;
}
GtkWidget* ComposePresentation::ccField() const {
    return w_->cc;
}
GtkWidget* ComposePresentation::subjectField() const {
    return w_->subject;
}
GtkWidget* ComposePresentation::body() const {
    return w_->body;
}
GtkWidget* ComposePresentation::attachmentList() const {
    return w_->attachments;
}
GtkWidget* ComposePresentation::sendButton() const {
    return w_->send;
}

}  // namespace host::gtk
