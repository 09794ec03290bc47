// The compose window on the screen: it shows the back end's fields, and Send, clicked for real,
// writes what was typed back and sends `send:` to the compose object.

#include <gtest/gtest.h>

#include "host/ComposeWindow.h"
#include "host/MailClient.h"
#include "host/gtk/ComposePresentation.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/gtk/Screenshot.h"
#include "tests/gtk/GtkTestSupport.h"

namespace rt = platform::runtime;

namespace {

// Each test gets its own mail client, made between a reset of the runtime and dropped before the
// next one.
class ComposePresentationTest : public qv::test::gtk::GtkTest {
  protected:
    void SetUp() override {
        GtkTest::SetUp();
        rt::resetForTesting();
        client_ = std::make_unique<host::MailClient>();
    }
    void TearDown() override {
        // Teardown runs SetUp in reverse: the client first, then the runtime reset, then the GTK
        // base.
        client_.reset();
        rt::resetForTesting();
        GtkTest::TearDown();
    }
    std::unique_ptr<host::MailClient> client_;
};

// Copies the entry's text into a std::string, because the buffer GTK returns stays owned by the
// entry.
std::string entryText(GtkWidget* entry) {
    return gtk_entry_get_text(GTK_ENTRY(entry));
}

// Back-end fields must show in the widgets: the recipients on one line, the body in the text view
// and one row per attachment, in the order given.
TEST_F(ComposePresentationTest, ShowsTheFieldsOfTheBackEnd) {
    host::ComposeFields fields;
    fields.to = {"a@example.com", "b@example.com"};
    fields.cc = {"c@example.com"};
    fields.subject = "Quarterly report";
    fields.body = "Please find it attached.";
    fields.attachments = {{"report.pdf", {1, 2, 3}}, {"notes.txt", {4}}};
    rt::ObjectRef compose = client_->openComposeWindow(fields);
    host::gtk::ComposePresentation shown(compose);
    shown.show();
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(shown.window()));

    // Two recipients show as one entry line, joined by a comma and a space.
    EXPECT_EQ(entryText(shown.toField()), "a@example.com, b@example.com");
    EXPECT_EQ(entryText(shown.ccField()), "c@example.com");
    EXPECT_EQ(entryText(shown.subjectField()), "Quarterly report");
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(shown.body()));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // FALSE leaves hidden characters out; the returned text is a new copy, hence the g_free below.
    gchar* body = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    EXPECT_STREQ(body, "Please find it attached.");
    g_free(body);
    std::vector<std::string> names;
    // Each row wraps a single label holding the attachment name; g_list_free releases only the
    // list, not the rows.
    GList* rows = gtk_container_get_children(GTK_CONTAINER(shown.attachmentList()));
    for (GList* r = rows; r; r = r->next)
        names.push_back(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(r->data)))));
    g_list_free(rows);
    EXPECT_EQ(names, (std::vector<std::string>{"report.pdf", "notes.txt"}));

    // A picture as wide as the window's allocation and not blank shows that the window was really
    // drawn.
    auto picture = platform::ui::gtk::saveScreenshot(
        shown.window(), qv::test::gtk::screenshotPath("compose-window"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, gtk_widget_get_allocated_width(shown.window()));
    EXPECT_TRUE(picture->showsSomething());
}

// Cc is never set or typed, so it must stay empty, while the sender and attachment, which the
// window does not edit, must reach the back end unchanged.
TEST_F(ComposePresentationTest, SendClickedWritesWhatWasTypedAndSendsSendToTheComposeObject) {
    host::ComposeFields fields;
    fields.sender = "Me <me@example.com>";
    fields.attachments = {{"report.pdf", {1, 2, 3}}};
    rt::ObjectRef compose = client_->openComposeWindow(fields);
    host::gtk::ComposePresentation shown(compose);
    shown.show();
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(shown.window()));

    ASSERT_TRUE(qv::test::gtk::type(shown.toField(), "x@example.com, y@example.com"));
    ASSERT_TRUE(qv::test::gtk::type(shown.subjectField(), "Typed subject"));
    ASSERT_TRUE(qv::test::gtk::type(shown.body(), "Typed body"));
    // Send is clicked only once the main loop has delivered the typed subject to its entry.
    ASSERT_TRUE(qv::test::gtk::serveUntil(
        [&] { return entryText(shown.subjectField()) == "Typed subject"; }));
    ASSERT_TRUE(qv::test::gtk::click(shown.sendButton()));
    // The click is handled on the main loop, so the journal is polled until a send: call shows up.
    ASSERT_TRUE(
        qv::test::gtk::serveUntil([&] { return !client_->journal().calls("send:").empty(); }));

    auto sends = client_->journal().calls("send:");
    // Exactly one send: is expected, and it must go to the compose object the window was opened
    // for.
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].receiver, compose);
    // The sent values are read back from the compose object's back end rather than from the
    // widgets.
    rt::ObjectRef backEnd = rt::msgSend(compose, "backEnd").object();
    host::ComposeEdit sent = host::ComposeWindow::read(backEnd);
    EXPECT_EQ(sent.to, (std::vector<std::string>{"x@example.com", "y@example.com"}));
    EXPECT_TRUE(sent.cc.empty());
    EXPECT_EQ(sent.subject, "Typed subject");
    EXPECT_EQ(sent.body, "Typed body");
    EXPECT_EQ(*rt::msgSend(backEnd, "sender").text(), "Me <me@example.com>");
    EXPECT_EQ(host::ComposeWindow::attachmentNames(backEnd),
              std::vector<std::string>{"report.pdf"});
    // Once sent, the window is no longer visible.
    EXPECT_FALSE(gtk_widget_get_visible(shown.window()));
}

}  // namespace
