/*
 * Builds a modal GTK message dialog in which each button's response id is its index. Non-negative
 * responses go to the stored press callback, and every other way of closing the dialog is refused.
 * The "response" handler receives the address of `onPress_`, so the destructor disconnects that
 * handler before the member is destroyed.
 */
#include "platform/ui/gtk/AlertDialog.h"

#include <gtk/gtk.h>

namespace platform::ui::gtk {

namespace {

// `self` is the address of the dialog's `onPress_`, as connected in the constructor.
void onResponse(GtkDialog*, gint response, gpointer self) {
    // Buttons answer their index; GTK's own responses (Esc, the window manager) are negative.
    if (response >= 0)
        static_cast<std::function<void(std::size_t)>*>(self)->operator()(
            static_cast<std::size_t>(response));
}

// Answering TRUE stops "delete-event", so the window manager's close request leaves the dialog
// open.
gboolean refuseClose(GtkWidget*, GdkEvent*, gpointer) {
    return TRUE;
}

}  // namespace

AlertDialog::AlertDialog(const std::string& messageText, const std::string& informativeText,
                         const std::vector<std::string>& buttons,
                         std::function<void(std::size_t)> onPress)
    : onPress_(std::move(onPress)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_NONE, "%s", messageText.c_str());
    // `share` sinks the new dialog's floating reference. When `dialog_` is released, the top-level
    // dialog is destroyed.
    dialog_ = GObjectPtr<GtkWidget>::share(dialog);
    if (!informativeText.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 informativeText.c_str());
    // The response id is the index. With the titles {"OK", "Cancel"}, OK answers 0 and Cancel
    // answers 1.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
    // The first button becomes the default response, so Enter presses it.
    if (!buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_title(GTK_WINDOW(dialog), "");
    gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);
    g_signal_connect(dialog, "delete-event", G_CALLBACK(refuseClose), nullptr);
    // The handler id is kept so that the destructor can disconnect it.
    responseHandler_ = g_signal_connect(dialog, "response", G_CALLBACK(onResponse), &onPress_);
}

AlertDialog::~AlertDialog() {
    // The press callback dies with this object; no late response may reach it.
    if (dialog_ && responseHandler_)
        g_signal_handler_disconnect(dialog_.get(), responseHandler_);
}

// The lookup is by response id, which is the index. An index past the last button gives null.
GtkWidget* AlertDialog::button(std::size_t index) const {
    return gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_.get()), static_cast<gint>(index));
}

}  // namespace platform::ui::gtk
