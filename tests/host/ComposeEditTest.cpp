// What a compose window on the screen reads from the back end and writes back when Send is
// pressed, on the model alone (no display).

#include <gtest/gtest.h>

#include "host/ComposeWindow.h"
#include "host/MailClient.h"
#include "tests/host/HostTest.h"

namespace rt = platform::runtime;
using platform::Value;

namespace {

class ComposeEditTest : public qv::test::HostTest {
  protected:
    // The compose window's back end, where the tests read and write its fields.
    rt::ObjectRef backEndOf(const rt::ObjectRef& window) {
        return rt::msgSend(window, "backEnd").object();
    }
};

// Reading keeps the To list and folds Cc and Bcc into one Cc list, Cc first; attachment names are
// kept in order, non-ASCII ones included.
TEST_F(ComposeEditTest, ReadGivesToThenEveryOtherRecipientAsCc) {
    host::MailClient client;
    host::ComposeFields fields;
    fields.to = {"a@example.com", "b@example.com"};
    fields.cc = {"c@example.com"};
    fields.bcc = {"d@example.com"};
    fields.subject = "Subject";
    fields.body = "Line one\nLine two";
    fields.attachments = {{"brief.pdf", {1, 2}}, {"Übersicht.txt", {3}}};
    rt::ObjectRef backEnd = backEndOf(client.openComposeWindow(fields));

    host::ComposeEdit edit = host::ComposeWindow::read(backEnd);
    EXPECT_EQ(edit.to, (std::vector<std::string>{"a@example.com", "b@example.com"}));
    EXPECT_EQ(edit.cc, (std::vector<std::string>{"c@example.com", "d@example.com"}));
    EXPECT_EQ(edit.subject, "Subject");
    EXPECT_EQ(edit.body, "Line one\nLine two");
    EXPECT_EQ(host::ComposeWindow::attachmentNames(backEnd),
              (std::vector<std::string>{"brief.pdf", "Übersicht.txt"}));
}

TEST_F(ComposeEditTest, ReadOfAnEmptyWindowIsEmpty) {
    host::MailClient client;
    rt::ObjectRef backEnd = backEndOf(client.openComposeWindow());
    // A window opened with no fields reads as a default ComposeEdit and has no attachments.
    EXPECT_EQ(host::ComposeWindow::read(backEnd), host::ComposeEdit{});
    EXPECT_TRUE(host::ComposeWindow::attachmentNames(backEnd).empty());
}

TEST_F(ComposeEditTest, WriteReplacesRecipientsSubjectAndBodyAndKeepsSenderAndAttachments) {
    host::MailClient client;
    host::ComposeFields fields;
    fields.to = {"old@example.com"};
    fields.sender = "Me <me@example.com>";
    fields.attachments = {{"brief.pdf", {1, 2}}};
    rt::ObjectRef backEnd = backEndOf(client.openComposeWindow(fields));
    const Value attachmentsBefore = rt::msgSend(backEnd, "attachments");

    // Fields in order: to, cc, subject, body.
    host::ComposeEdit typed{{"new@example.com"}, {"copy@example.com"}, "Typed", "Typed body"};
    host::ComposeWindow::write(backEnd, typed);

    // What was written reads back unchanged.
    EXPECT_EQ(host::ComposeWindow::read(backEnd), typed);
    const Value to = rt::msgSend(backEnd, "toRecipients");
    ASSERT_EQ(to.list()->size(), 1u);
    // Written addresses are stored as addressee objects, not as plain text.
    EXPECT_EQ(to.list()->front().object()->className(), "MFMessageAddressee");
    // The full recipient list holds the one To and the one Cc address.
    EXPECT_EQ(rt::msgSend(backEnd, "recipients").list()->size(), 2u);
    EXPECT_EQ(*rt::msgSend(backEnd, "sender").text(), "Me <me@example.com>");
    // Sender and attachments are not touched by a write.
    EXPECT_EQ(rt::msgSend(backEnd, "attachments"), attachmentsBefore);
}

}  // namespace
