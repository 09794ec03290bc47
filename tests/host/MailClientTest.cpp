/*
 * Tests the mail client model on its own, with no display. A client defines its runtime classes
 * according to its options and takes them out again when destroyed. It records calls in a journal,
 * which the tests use to check which selectors were sent and in what order. The cases cover bundle
 * registration, the viewer and its toolbar delegate, inserting toolbar items, the compose window's
 * back end, chains of attachment objects, and message objects.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "host/ComposeWindow.h"
#include "host/MailClient.h"
#include "host/MessageViewer.h"
#include "host/Messages.h"
#include "host/Toolbar.h"
#include "tests/host/HostTest.h"

namespace rt = platform::runtime;
using platform::Bytes;
using platform::Value;

namespace {

class MailClientTest : public qv::test::HostTest {};

// Each client is made and destroyed inside the loop. DocumentEditor wins as compose class when
// both compose classes are present, and there is none when neither is.
TEST_F(MailClientTest, OptionsDecideWhichClassesStand) {
    struct Case {
        bool mailBundle, documentEditor, composeViewController;
        const char* composeClass;
    } cases[] = {
        {true, true, false, "DocumentEditor"},
        {false, false, true, "ComposeViewController"},
        {true, true, true, "DocumentEditor"},
        {true, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.composeClass ? c.composeClass : "no compose class");
        host::MailClientOptions options;
        options.mailBundle = c.mailBundle;
        options.documentEditor = c.documentEditor;
        options.composeViewController = c.composeViewController;
        host::MailClient client(options);
        EXPECT_EQ(bool(rt::NSClassFromString("MVMailBundle")), c.mailBundle);
        EXPECT_EQ(bool(rt::NSClassFromString("DocumentEditor")), c.documentEditor);
        EXPECT_EQ(bool(rt::NSClassFromString("ComposeViewController")), c.composeViewController);
        EXPECT_TRUE(rt::NSClassFromString("MessageViewer"));
        rt::ClassRef compose = client.composeClass();
        EXPECT_EQ(compose ? compose->name() : std::string(), c.composeClass ? c.composeClass : "");
    }
    // Each client took its classes out again.
    EXPECT_FALSE(rt::NSClassFromString("MessageViewer"));
    EXPECT_FALSE(rt::NSClassFromString("MCMessage"));
    EXPECT_TRUE(rt::NSClassFromString("NSObject"));
}

// registerBundle is answered by a subclass of the bundle class as a class method and is journaled
// under that subclass's name; an instance does not respond to it.
TEST_F(MailClientTest, RegisterBundleIsAClassMethodThatIsRecorded) {
    host::MailClient client;
    rt::ClassRef bundleClass = rt::NSClassFromString("MVMailBundle");
    rt::ClassRef principal = rt::defineClass("Principal", bundleClass);
    rt::msgSend(principal, "registerBundle");
    auto calls = client.journal().calls("registerBundle");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].className, "Principal");
    EXPECT_FALSE(rt::createInstance(bundleClass)->respondsToSelector("registerBundle"));
}

TEST_F(MailClientTest, ViewerComesWithAWindowAndTheSavedToolbar) {
    host::MailClientOptions options;
    // The saved toolbar names an identifier the client's delegate does not know; it is asked for
    // all three, gives no item for that one, and so the toolbar holds the other two.
    options.savedToolbar = {"CheckMail", "VZQToolbarItem", "Search"};
    host::MailClient client(options);
    rt::ObjectRef viewer = client.openViewer(Value::List{"INBOX"});
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->className(), "MessageViewer");
    rt::ObjectRef toolbar = host::MessageViewer::toolbar(viewer);
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(rt::msgSend(toolbar, "delegate").object(), viewer);
    // The client's own delegate gives no item for an identifier it does not know.
    EXPECT_EQ(host::Toolbar::itemIdentifiers(toolbar),
              (std::vector<std::string>{"CheckMail", "Search"}));
    EXPECT_EQ(
        client.journal().selectors(),
        (std::vector<std::string>{"initWithMailboxUids:", "setupToolbar",
                                  "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
                                  "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
                                  "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:"}));
    // The single argument is the mailbox list given to openViewer.
    EXPECT_EQ(client.journal().calls("initWithMailboxUids:")[0].args,
              (Value::List{Value(Value::List{"INBOX"})}));

    // Nil until a selection is set.
    EXPECT_TRUE(rt::msgSend(viewer, "selectedMessages").isNil());
    host::MessageViewer::setSelectedMessages(viewer, Value::List{"m"});
    EXPECT_EQ(rt::msgSend(viewer, "selectedMessages"), Value(Value::List{"m"}));

    // The toolbar does not keep its delegate alive (the journal held the viewer as well).
    viewer.reset();
    client.journal().clear();
    EXPECT_TRUE(rt::msgSend(toolbar, "delegate").isNil());
}

// The default toolbar has five items. Index 3 puts the new item before the flexible space, 99 is
// clamped to the end, and -1 is clamped to the start.
TEST_F(MailClientTest, InsertingAsksTheDelegateAndKeepsTheIndexInRange) {
    struct Case {
        const char* identifier;
        int index;
        std::vector<std::string> expected;
    } cases[] = {
        {"GetInfo",
         3,
         {"CheckMail", "DeleteJunkSegmented", "ReplySegmented", "GetInfo",
          "NSToolbarFlexibleSpaceItem", "Search"}},
        {"GetInfo",
         99,
         {"CheckMail", "DeleteJunkSegmented", "ReplySegmented", "NSToolbarFlexibleSpaceItem",
          "Search", "GetInfo"}},
        {"GetInfo",
         -1,
         {"GetInfo", "CheckMail", "DeleteJunkSegmented", "ReplySegmented",
          "NSToolbarFlexibleSpaceItem", "Search"}},
        // Not among the allowed identifiers: nothing asked, nothing inserted.
        {"VZQToolbarItem",
         3,
         {"CheckMail", "DeleteJunkSegmented", "ReplySegmented", "NSToolbarFlexibleSpaceItem",
          "Search"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + " at " + std::to_string(c.index));
        host::MailClient client;
        rt::ObjectRef viewer = client.openViewer();
        rt::ObjectRef toolbar = host::MessageViewer::toolbar(viewer);
        // Cleared after opening, so only the selectors sent from here on are compared.
        client.journal().clear();
        rt::msgSend(toolbar, "insertItemWithItemIdentifier:atIndex:", {c.identifier, c.index});
        rt::msgSend(toolbar, "validateVisibleItems");
        EXPECT_EQ(host::Toolbar::itemIdentifiers(toolbar), c.expected);
        bool allowed = std::string(c.identifier) != "VZQToolbarItem";
        std::vector<std::string> asked = {"insertItemWithItemIdentifier:atIndex:",
                                          "toolbarAllowedItemIdentifiers:"};
        if (allowed)
            asked.push_back("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:");
        asked.push_back("validateVisibleItems");
        EXPECT_EQ(client.journal().selectors(), asked);
        // The third argument, the "will be inserted" flag, is true.
        if (allowed) {
            EXPECT_EQ(client.journal()
                          .calls("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:")[0]
                          .args[2],
                      Value(true));
        }
    }
}

TEST_F(MailClientTest, ComposeWindowHoldsItsFieldsInTheBackEnd) {
    host::MailClient client;
    host::ComposeFields fields;
    fields.to = {"to@example.com"};
    fields.cc = {"cc@example.com"};
    fields.bcc = {"bcc@example.com"};
    fields.subject = "Hello";
    fields.sender = "Me <me@example.com>";
    fields.body = "Body text";
    rt::ObjectRef window = client.openComposeWindow(fields);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->className(), "DocumentEditor");
    auto created = client.journal().calls("createEditorWithType:settings:");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].className, "DocumentEditor");

    rt::ObjectRef backEnd = rt::msgSend(window, "backEnd").object();
    ASSERT_TRUE(backEnd);
    // Checks that each recipient is an addressee object and collects its address.
    auto addresses = [&](const char* selector) {
        std::vector<std::string> out;
        const Value recipients = rt::msgSend(backEnd, selector);
        for (const Value& r : *recipients.list()) {
            EXPECT_EQ(r.object()->className(), "MFMessageAddressee");
            out.push_back(text(rt::msgSend(r.object(), "address")));
        }
        return out;
    };
    EXPECT_EQ(addresses("toRecipients"), (std::vector<std::string>{"to@example.com"}));
    // All recipients come in the order To, Cc, Bcc.
    EXPECT_EQ(addresses("recipients"),
              (std::vector<std::string>{"to@example.com", "cc@example.com", "bcc@example.com"}));
    EXPECT_EQ(text(rt::msgSend(backEnd, "subject")), "Hello");
    EXPECT_EQ(text(rt::msgSend(backEnd, "sender")), "Me <me@example.com>");
    EXPECT_EQ(text(rt::msgSend(backEnd, "content").object()->valueForKey("mutableString")),
              "Body text");

    // A list counts each element and a single value counts as one, and the count adds up across
    // calls: 2, then 2 + 1 = 3.
    EXPECT_EQ(rt::msgSend(window, "appendMessages:", {Value(Value::List{"a", "b"})}), Value(2));
    EXPECT_EQ(rt::msgSend(window, "appendMessages:", {"c"}), Value(3));
    // Pressing Send is journaled as send: with the window as receiver.
    client.pressSend(window);
    auto sends = client.journal().calls("send:");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].receiver, window);
    EXPECT_EQ(sends[0].sentAs, "send:");
}

// An attachment holder leads to its attachment, whose data source ends in file-wrapper contents.
// Data comes back only when those contents are data or dispatch data; currentData is answered only
// when the case asks for it, while dataForAccessLevel: is always answered, and the holder never
// answers currentData.
TEST_F(MailClientTest, AttachmentChainEndsInDataOnlyWhenTheWindowHoldsIt) {
    using Contents = host::ComposeAttachmentFields::Contents;
    struct Case {
        Contents contents;
        bool answersCurrentData;
        const char* contentsClass;  // null: no value
        bool hasData;
    } cases[] = {
        {Contents::Data, true, "NSData", true},
        {Contents::DispatchData, true, "_NSDispatchData", true},
        {Contents::NotData, true, "NSObject", false},
        {Contents::Missing, true, nullptr, false},
        {Contents::Data, false, "NSData", true},
    };
    host::MailClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentsClass ? c.contentsClass : "missing");
        rt::ObjectRef holder = host::ComposeWindow::makeAttachment(
            {"file.pdf", Bytes{1, 2}, c.contents, c.answersCurrentData});
        rt::ObjectRef attachment = holder->valueForKey("_attachment").object();
        ASSERT_TRUE(attachment);
        EXPECT_EQ(text(attachment->valueForKey("_filename")), "file.pdf");
        Value end = attachment->valueForKeyPath("_dataSource._fileWrapper._contents");
        EXPECT_EQ(end.object() ? end.object()->className() : std::string(),
                  c.contentsClass ? c.contentsClass : "");
        const Value expected = c.hasData ? Value(Bytes{1, 2}) : Value();
        EXPECT_EQ(attachment->respondsToSelector("currentData"), c.answersCurrentData);
        if (c.answersCurrentData) {
            EXPECT_EQ(rt::msgSend(attachment, "currentData"), expected);
        }
        // The highest access level still gives data only when the contents hold it.
        EXPECT_EQ(rt::msgSend(attachment, "dataForAccessLevel:", {INT64_MAX}), expected);
        EXPECT_FALSE(holder->respondsToSelector("currentData"));
    }
}

// A received message answers its library id, date, subject and body data itself, and its raw data
// and attachments folder through its data source.
TEST_F(MailClientTest, MessageObjectsAnswerWhatTheFilingReads) {
    host::MailClient client;
    host::MessageFields fields;
    fields.libraryID = 4711;
    fields.mailboxURL = "imap://me@host/INBOX";
    fields.dateReceived = 1700000000.5;
    fields.subject = "Subject";
    fields.bodyData = Bytes{'b'};
    fields.rawData = Bytes{'r'};
    fields.attachmentsDirectory = "/tmp/a";
    rt::ObjectRef received = host::Messages::makeReceived(fields);
    EXPECT_EQ(rt::msgSend(received, "libraryID"), Value(4711));
    rt::ObjectRef source = rt::msgSend(received, "dataSource").object();
    ASSERT_TRUE(source);
    EXPECT_EQ(text(rt::msgSend(source, "url")), "imap://me@host/INBOX");
    EXPECT_EQ(received->valueForKey("dateReceivedAsTimeIntervalSince1970"), Value(1700000000.5));
    EXPECT_EQ(text(received->valueForKey("subject")), "Subject");
    // Body data comes from the message and raw data from its data source, so the two give
    // different bytes.
    EXPECT_EQ(rt::msgSend(received, "bodyDataFetchIfNotAvailable:allowPartial:", {true, true}),
              Value(Bytes{'b'}));
    EXPECT_EQ(rt::msgSend(source, "bodyDataForMessage:fetchIfNotAvailable:allowPartial:",
                          {received, true, true}),
              Value(Bytes{'r'}));
    EXPECT_EQ(text(rt::msgSend(source, "attachmentsDirectoryForMessage:", {received})), "/tmp/a");
    EXPECT_FALSE(received->isKindOfClass("MCOutgoingMessage"));

    // An outgoing message is made from a runtime data object and answers it back as raw data.
    rt::ObjectRef outgoing =
        rt::msgSend(rt::msgSend(rt::NSClassFromString("MCOutgoingMessage"), "alloc").object(),
                    "initWithData:", {rt::makeData(Bytes{'x'})})
            .object();
    ASSERT_TRUE(outgoing);
    EXPECT_TRUE(outgoing->isKindOfClass("MCMessage"));
    EXPECT_EQ(rt::msgSend(outgoing, "rawData"), Value(Bytes{'x'}));

    rt::ObjectRef attachment =
        rt::msgSend(rt::msgSend(rt::NSClassFromString("MCAttachment"), "alloc").object(),
                    "initWithData:", {Bytes{'d'}})
            .object();
    ASSERT_TRUE(attachment);
    rt::msgSend(attachment, "setFilename:", {"a.txt"});
    rt::msgSend(attachment, "setMimeType:", {"text/plain"});
    EXPECT_EQ(rt::msgSend(attachment, "data"), Value(Bytes{'d'}));
    EXPECT_EQ(text(rt::msgSend(attachment, "filename")), "a.txt");
    EXPECT_EQ(text(rt::msgSend(attachment, "mimeType")), "text/plain");
    // Initialising an attachment with a nil value gives nil.
    EXPECT_TRUE(rt::msgSend(rt::msgSend(rt::NSClassFromString("MCAttachment"), "alloc").object(),
                            "initWithData:", {Value()})
                    .isNil());
}

}  // namespace
