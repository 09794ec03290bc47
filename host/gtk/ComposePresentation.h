#pragma once

#include <memory>

#include "platform/runtime/Types.h"

typedef struct _GtkWidget GtkWidget;

// A compose window of the mail client model on the screen (GTK): To, Cc, Subject, the body, the
// attachments' file names and Send. The fields start from the compose object's back end; Send
// writes what the user typed back into the back end and sends `send:` to the compose object,
// as the mail client does (the plug-in's send hook sees it there). Main thread.
namespace host::gtk {

class ComposePresentation {
  public:
    explicit ComposePresentation(platform::runtime::ObjectRef composeWindow);
    ~ComposePresentation();
    ComposePresentation(const ComposePresentation&) = delete;
    ComposePresentation& operator=(const ComposePresentation&) = delete;

    void show();

    GtkWidget* window() const;
    GtkWidget* toField() const;         // GtkEntry, addresses separated by commas
    GtkWidget* ccField() const;         // GtkEntry
    GtkWidget* subjectField() const;    // GtkEntry
    GtkWidget* body() const;            // GtkTextView
    GtkWidget* attachmentList() const;  // GtkListBox, one row per attachment
    GtkWidget* sendButton() const;

  private:
    struct Widgets;
    std::unique_ptr<Widgets> w_;
};

}  // namespace host::gtk
