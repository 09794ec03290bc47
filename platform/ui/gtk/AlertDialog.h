#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/gtk/GObjectPtr.h"

typedef struct _GtkWidget GtkWidget;

// An alert as a real GTK dialog: the message, the informative text below it when there is one,
// and one button per title. A press calls `onPress` with the button's index; the dialog cannot be
// closed in any other way (an alert ends by its buttons only). Main thread.
namespace platform::ui::gtk {

class AlertDialog {
  public:
    AlertDialog(const std::string& messageText, const std::string& informativeText,
                const std::vector<std::string>& buttons, std::function<void(std::size_t)> onPress);
    ~AlertDialog();
    AlertDialog(const AlertDialog&) = delete;
    AlertDialog& operator=(const AlertDialog&) = delete;

    GtkWidget* widget() const { return dialog_.get(); }
    // The real button with this index (for tests that click it), or none.
    GtkWidget* button(std::size_t index) const;

  private:
    GObjectPtr<GtkWidget> dialog_;
    std::function<void(std::size_t)> onPress_;
    unsigned long responseHandler_ = 0;
};

}  // namespace platform::ui::gtk
