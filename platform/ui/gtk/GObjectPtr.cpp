#include "platform/ui/gtk/GObjectPtr.h"

#include <gtk/gtk.h>

namespace platform::ui::gtk::detail {

void* adoptRef(void* object) {
    if (object && g_object_is_floating(object))
        g_object_ref_sink(object);
    return object;
}

void* shareRef(void* object) {
    return object ? g_object_ref_sink(object) : nullptr;
}

void release(void* object) {
    // A top-level stays alive in GTK's own list until it is destroyed; a child is destroyed by
    // its container.
    if (GTK_IS_WIDGET(object) && gtk_widget_is_toplevel(GTK_WIDGET(object)))
        gtk_widget_destroy(GTK_WIDGET(object));
    g_object_unref(object);
}

}  // namespace platform::ui::gtk::detail
