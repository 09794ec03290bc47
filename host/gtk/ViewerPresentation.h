#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Types.h"

typedef struct _GtkWidget GtkWidget;

// The viewer window of the mail client model on the screen (GTK): its toolbar, drawn from the
// toolbar's items (an item with a view, such as the plug-in's segmented control, shows that
// view's real widget), and the list of stored messages. Selecting rows sets what the viewer's
// `selectedMessages` answers. Main thread; the viewer and its messages stay the model's.
namespace host::gtk {

class ViewerPresentation {
  public:
    ViewerPresentation(platform::runtime::ObjectRef viewer,
                       std::vector<platform::runtime::ObjectRef> messages);
    ~ViewerPresentation();
    ViewerPresentation(const ViewerPresentation&) = delete;
    ViewerPresentation& operator=(const ViewerPresentation&) = delete;

    void show();
    // Draws the toolbar again from its items (after an item was inserted).
    void refreshToolbar();

    GtkWidget* window() const;
    GtkWidget* toolbar() const;
    // The list of messages (a GtkTreeView, one row per message, in the order given).
    GtkWidget* messageList() const;
    // The widget shown for the toolbar item with this identifier (its view's widget when it has
    // a view), or none.
    GtkWidget* toolbarItemWidget(const std::string& identifier) const;

  private:
    struct Widgets;
    std::unique_ptr<Widgets> w_;
};

}  // namespace host::gtk
