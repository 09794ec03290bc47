/*
 * Tests the message-file locator against mail data folders built under a test home. It covers how
 * a message's library id becomes nested id folders, and how the version folder, mailbox address
 * and persistence file lead to the coded folder. It also covers when the lookup gives the full
 * message, the partial message with its attachment files, or only a logged fallback result. Each
 * fixture test owns one searcher and one log capture, so tests check both the returned location
 * and exactly what was logged. Later groups check links, per-batch caching, listings that fail
 * midway, that lookups leave the data folder unchanged, and the UTF-8 reader.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/Plist.h"
#include "service/UTF8Representation.h"
#include "service/VZQFileSearcher.h"
#include "tests/support/HostileInputs.h"
#include "tests/support/MailFolderBuilder.h"
#include "tests/support/ReceivedMessage.h"
#include "tests/support/SharedFixtures.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::Value;
using qv::test::MailFolderBuilder;
using qv::test::makeReceivedMessage;
using Form = MailFolderBuilder::PlistForm;

namespace {

// Minimal headers and body written into every built message file; only where the file lies is ever
// checked, never its content.
constexpr const char* kMessage = "From: a@example.com\nSubject: hi\n\nbody\n";

// Each test gets a fresh searcher and a log capture that lasts for the whole test, so log
// assertions see this test's lines only, and tests clear the capture after setup when only the
// lookup's lines matter.
class FileSearcherTest : public qv::test::QvTest {
  protected:
    // The data folder as the locator spells it: "~/Library/Mail/" expanded.
    std::string mail() const { return mailFolder().string() + "/"; }
    // Compares by file identity, not text, so locator paths with doubled separators or links still
    // match the builder's paths; any error, such as a missing file, yields false instead of
    // throwing.
    static bool same(const std::string& a, const fs::path& b) {
        std::error_code ec;
        return fs::equivalent(a, b, ec);
    }
    // Builds a received message carrying only a library id and a mailbox address, the two inputs
    // these tests vary, and asks the searcher where its files are.
    std::optional<MessageLocation> find(std::int64_t id, const std::string& url) const {
        return searcher.findPathForMessage(
            makeReceivedMessage({.libraryID = id, .mailboxURL = url}));
    }

    VZQFileSearcher searcher;
    // Holds every line the locator logs during the test, in order, so tests can compare whole line
    // lists or count one message.
    platform::log::Capture log;
};

// ---- e-mail folder path ----

struct FolderCase {
    const char* id;
    const char* folder;
};

class EmailFolderTest : public testing::TestWithParam<FolderCase> {};

// The id's last three characters are dropped and the rest reversed, one folder each: "123456"
// keeps "123", giving "/3/2/1/".
TEST_P(EmailFolderTest, TakesTheIdButItsLastThreeDigitsRightToLeft) {
    EXPECT_EQ(VZQFileSearcher().getEmailFolderById(GetParam().id), GetParam().folder);
}

// "1000" keeps "1" for "/1/"; "999", "0" and the empty id keep nothing and give "/"; a sign counts
// as one more character, so "-1234" gives "/1/-/".
INSTANTIATE_TEST_SUITE_P(Ids, EmailFolderTest,
                         testing::Values(FolderCase{"123456", "/3/2/1/"}, FolderCase{"1234", "/1/"},
                                         FolderCase{"1000", "/1/"}, FolderCase{"999", "/"},
                                         FolderCase{"0", "/"}, FolderCase{"", "/"},
                                         FolderCase{"1234567", "/4/3/2/1/"},
                                         FolderCase{"-1234", "/1/-/"},
                                         // Characters, not bytes: "é" stays whole.
                                         FolderCase{"\xC3\xA9"
                                                    "1234",
                                                    "/1/\xC3\xA9/"}));

// ---- where the message file is looked for ----

TEST_F(FileSearcherTest, FindsTheFullMessageAtTheDocumentedPath) {
    // Fixes the version folder and the coded folder name the persistence file hands back, so the
    // whole expected path can be spelled out: mail folder, V6, account, packaged mailbox, coded
    // folder, Data, id folders, Messages, id.emlx.
    MailFolderBuilder b(home());
    b.version("V6").persistence("CODED-1");
    auto inbox = b.mailbox("imap://acct@example.com/INBOX");
    const fs::path file = b.fullMessage(inbox, 123456, kMessage);

    auto location = find(123456, "imap://acct@example.com/INBOX");
    ASSERT_TRUE(location);
    ASSERT_TRUE(location->emailPath);
    ASSERT_EQ(location->emailPath->size(), 1u);
    // Doubled separators are part of the joins as made, and harmless.
    EXPECT_EQ(location->emailPath->front(),
              mail() + "V6//acct@example.com/INBOX.mbox//CODED-1/Data/3/2/1/Messages/123456.emlx");
    EXPECT_TRUE(same(location->emailPath->front(), file));
    // A full message carries no attachment list; only partial messages get one.
    EXPECT_FALSE(location->attachmentsPaths);
}

struct IdCase {
    std::int64_t id;
    const char* relative;  // below the coded folder
};

// Combines the fixture's searcher and log with a parameter, so the id table below drives real
// lookups.
class IdFolderTest : public FileSearcherTest, public testing::WithParamInterface<IdCase> {};

TEST_P(IdFolderTest, UsesTheIdFolders) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    const fs::path file = b.fullMessage(inbox, GetParam().id, kMessage);
    // First checks that the builder filed the message where the case says, so the table of
    // relative paths is what the locator is held to.
    EXPECT_TRUE(same((inbox.codedFolder / GetParam().relative).string(), file));

    auto location = find(GetParam().id, inbox.url);
    ASSERT_TRUE(location && location->emailPath);
    EXPECT_TRUE(same(location->emailPath->front(), file));
}

// 98765432 drops "432" and reverses "98765" into 5/6/7/8/9; any id below 1000 sits straight under
// Data/Messages.
INSTANTIATE_TEST_SUITE_P(
    Ids, IdFolderTest,
    testing::Values(IdCase{0, "Data/Messages/0.emlx"}, IdCase{999, "Data/Messages/999.emlx"},
                    IdCase{1000, "Data/1/Messages/1000.emlx"},
                    IdCase{98765432, "Data/5/6/7/8/9/Messages/98765432.emlx"}));

// Which version folder is the base: the first of V6..V3 that exists as anything, else V2
// without a test.
struct VersionCase {
    const char* name;
    // Used to block or offer version folders before the builder files the message under messageIn.
    std::vector<std::string> folders;  // version folders made (a leading "file:" makes a file)
    std::string messageIn;             // version folder that holds the message
    bool found;
};

// Lets gtest name a failing case by its name instead of printing the struct's raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionTest : public FileSearcherTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, TakesTheFirstVersionFolderThatExists) {
    const VersionCase& c = GetParam();
    for (const std::string& folder : c.folders) {
        // Cutting the five characters of "file:" turns "file:V6" into a plain file named V6 in the
        // mail folder.
        if (folder.starts_with("file:"))
            std::ofstream(mailFolder() / folder.substr(5)) << "x";
        else
            fs::create_directories(mailFolder() / folder);
    }
    MailFolderBuilder b(home());
    b.version(c.messageIn).persistence("CODED");
    auto inbox = b.mailbox("imap://acct/INBOX");
    b.fullMessage(inbox, 4321, kMessage);

    auto location = find(4321, inbox.url);
    ASSERT_TRUE(location);
    // found is true only when the version the locator settles on is the one holding the message.
    EXPECT_EQ(location->emailPath.has_value(), c.found);
}

// V6 beside V5 means the message in V5 is missed; with none of V6..V3 present, V2 is used without
// checking and finds it; a file named V6 blocks V5 just as a folder would.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTest,
    testing::Values(VersionCase{"V6AndV5TakeV6", {"V6", "V5"}, "V5", false},
                    VersionCase{"V5Alone", {"V5"}, "V5", true},
                    VersionCase{"V3Alone", {"V3"}, "V3", true},
                    VersionCase{"V4BeforeV3", {"V4", "V3"}, "V3", false},
                    VersionCase{"NoneOfV6ToV3FallsBackToV2", {}, "V2", true},
                    VersionCase{"AFileCountsAsTheFolder", {"file:V6", "V5"}, "V5", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The mailbox folder from the address: plain folder first, then ".mbox", else skipped.
struct MailboxCase {
    const char* name;
    const char* url;
    const char* folder;  // made below the version folder
    bool found;
};

void PrintTo(const MailboxCase& c, std::ostream* os) {
    *os << c.name;
}

class MailboxTest : public FileSearcherTest, public testing::WithParamInterface<MailboxCase> {};

// mailboxAt makes the case's folder below the version folder, so each case states which spelling
// of the address the locator must reach.
TEST_P(MailboxTest, FollowsTheAddressComponents) {
    const MailboxCase& c = GetParam();
    MailFolderBuilder b(home());
    auto box = b.mailboxAt(c.url, c.folder);
    const fs::path file = b.fullMessage(box, 5555, kMessage);

    auto location = find(5555, c.url);
    ASSERT_TRUE(location);
    ASSERT_EQ(location->emailPath.has_value(), c.found);
    if (c.found) {
        EXPECT_TRUE(same(location->emailPath->front(), file));
    }
}

// "%20" is unescaped to a blank; in "50%25%zz" the "%25" becomes "%" and "%zz" stays; "%FF" stays
// because it decodes to no text; empty components and components with no folder, like Gone or the
// scheme, are passed over; an empty address leaves the search in the version folder.
INSTANTIATE_TEST_SUITE_P(
    Addresses, MailboxTest,
    testing::Values(
        MailboxCase{"AccountPlainMailboxPackaged", "imap://acct/INBOX", "acct/INBOX.mbox", true},
        MailboxCase{"NestedMailbox", "imap://acct/Clients/Smith", "acct/Clients.mbox/Smith.mbox",
                    true},
        MailboxCase{"PlainFolderAtEveryLevel", "imap://acct/Archive/2019", "acct/Archive/2019",
                    true},
        MailboxCase{"EscapedBlank", "imap://acct/My%20Box", "acct/My Box.mbox", true},
        MailboxCase{"LettersOutsideAscii", "imap://acct/%C3%9Cbersicht",
                    "acct/\xC3\x9C"
                    "bersicht.mbox",
                    true},
        MailboxCase{"PercentThatEscapesNothing", "imap://acct/50%25%zz", "acct/50%%zz.mbox", true},
        MailboxCase{"EscapesThatAreNotText", "imap://acct/In%FFbox", "acct/In%FFbox.mbox", true},
        MailboxCase{"EmptyComponents", "imap://acct//INBOX/", "acct/INBOX.mbox", true},
        MailboxCase{"UnknownComponentIsSkipped", "imap://acct/Gone/INBOX", "acct/INBOX.mbox", true},
        MailboxCase{"OtherSchemeIsAComponent", "pop://acct/INBOX", "acct/INBOX.mbox", true},
        MailboxCase{"MailboxMissingLooksInTheAccount", "imap://acct/INBOX", "acct", true},
        MailboxCase{"WrongMailboxIsNotFound", "imap://acct/INBOX", "acct/Sent.mbox", false},
        MailboxCase{"EmptyAddress", "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// With both folders present for one address the plain one is taken, so a message filed only in the
// .mbox folder is not found.
TEST_F(FileSearcherTest, PlainFolderWinsOverPackagedOne) {
    MailFolderBuilder b(home());
    auto packaged = b.mailboxAt("imap://acct/INBOX", "acct/INBOX.mbox");
    auto plain = b.mailboxAt("imap://acct/INBOX", "acct/INBOX");
    b.fullMessage(packaged, 2001, kMessage);
    const fs::path file = b.fullMessage(plain, 2002, kMessage);

    EXPECT_FALSE(find(2001, "imap://acct/INBOX")->emailPath);
    auto location = find(2002, "imap://acct/INBOX");
    ASSERT_TRUE(location->emailPath);
    EXPECT_TRUE(same(location->emailPath->front(), file));
}

// An address cannot lead the search out of the mailbox tree: such components name no folder.
TEST_F(FileSearcherTest, StepsOutOfTheTreeAreSkipped) {
    // Two accounts exist; the addresses below try to climb from acct into the other account by a
    // plain "..", an escaped one, or one after an escaped NUL.
    MailFolderBuilder b(home());
    b.mailbox("imap://acct/INBOX");
    auto other = b.mailbox("imap://other/INBOX");
    b.fullMessage(other, 3003, kMessage);
    // Proves the message is found by its own address, so the misses below come only from the
    // refused steps.
    ASSERT_TRUE(find(3003, "imap://other/INBOX")->emailPath);

    for (const char* url : {"imap://acct/../other/INBOX", "imap://acct/%2E%2E/other/INBOX",
                            "imap://acct/INBOX%00/../../other/INBOX"}) {
        auto location = find(3003, url);
        ASSERT_TRUE(location) << url;
        // A location is still given, just without a message path.
        EXPECT_FALSE(location->emailPath) << url;
    }
}

// ---- a batch ----

// A batch finds each mailbox's folder and the coded folder once, for itself only: messages of
// two mailboxes are each found in their own, and the next batch sees a new coded folder.
TEST_F(FileSearcherTest, ABatchFindsEachMailboxOnceAndTheNextBatchLooksAgain) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    auto work = b.mailbox("imap://acct/Work");
    const fs::path inInbox = b.fullMessage(inbox, 7301, kMessage);
    const fs::path inWork = b.partialMessage(work, 7302, kMessage, {{"2", "lease.pdf", "PDF"}});
    {
        // Lives for this block only; the second pass repeats both lookups with whatever the batch
        // cached and must still find each message in its own mailbox, the partial one with its
        // attachment.
        const VZQFileSearcher::Batch batch;
        for (int pass = 0; pass < 2; ++pass) {
            auto first = find(7301, inbox.url);
            ASSERT_TRUE(first && first->emailPath);
            EXPECT_TRUE(same(first->emailPath->front(), inInbox));
            auto second = find(7302, work.url);
            ASSERT_TRUE(second && second->emailPath && second->attachmentsPaths);
            EXPECT_TRUE(same(second->emailPath->front(), inWork));
            EXPECT_EQ(second->attachmentsPaths->size(), 1u);
        }
    }
    // Changes the coded folder name after the first batch has ended; the new batch must read it
    // again and find the message under the new folder.
    b.persistence("0A0B0C0D-1111-2222-3333-444455556666");
    auto moved = b.mailbox("imap://acct/Moved");
    const fs::path inMoved = b.fullMessage(moved, 7303, kMessage);
    // Created before the lookup, so the lookup runs inside this new batch.
    const VZQFileSearcher::Batch next;
    auto found = find(7303, moved.url);
    ASSERT_TRUE(found && found->emailPath);
    EXPECT_TRUE(same(found->emailPath->front(), inMoved));
}

// ---- links that lead out of the mail folder ----

// Alone and within a batch, which resolves the mail folder once for all its messages.
TEST_F(FileSearcherTest, AFolderLinkLeadingOutOfTheMailFolderIsAsGoodAsMissing) {
    using Mailbox = MailFolderBuilder::Mailbox;
    // moved picks the path to relocate out of the mail folder and replace with a link; partial
    // picks the message kind; messageStays says whether the message path should survive.
    struct Case {
        const char* name;
        std::function<fs::path(const MailFolderBuilder&, const Mailbox&)> moved;
        bool partial;
        bool messageStays;
    };
    // Moving anything on the way to the message file loses the message; moving the Attachments
    // folder or one attachment file keeps the message but drops the whole attachment list.
    const std::vector<Case> cases = {
        {"a Messages folder", [](auto& b, auto& m) { return b.messagesFolder(m, 7101); }, false,
         false},
        {"a mailbox folder", [](auto&, auto& m) { return m.folder; }, false, false},
        {"a coded folder", [](auto&, auto& m) { return m.codedFolder; }, false, false},
        {"the partial message's Messages folder",
         [](auto& b, auto& m) { return b.messagesFolder(m, 7101); }, true, false},
        {"an Attachments folder", [](auto& b, auto& m) { return b.attachmentsFolder(m, 7101); },
         true, true},
        {"an attachment file",
         [](auto& b, auto& m) { return b.attachmentsFolder(m, 7101) / "2" / "lease.pdf"; }, true,
         true},
    };
    MailFolderBuilder b(home());
    int n = 0;
    // Runs every case twice, the second time under one batch made before the first lookup and kept
    // for the whole round.
    for (const bool inBatch : {false, true}) {
        std::optional<VZQFileSearcher::Batch> batch;
        if (inBatch)
            batch.emplace();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inBatch ? " (in a batch)" : ""));
            // A new numbered account per case, counted across both rounds, keeps earlier links out
            // of later cases.
            auto inbox = b.mailbox("imap://acct" + std::to_string(++n) + "/INBOX");
            if (c.partial)
                b.partialMessage(inbox, 7101, kMessage, {{"2", "lease.pdf", "PDF"}});
            else
                b.fullMessage(inbox, 7101, kMessage);
            const fs::path moved = c.moved(b, inbox);
            // Moves the chosen path under home/outside and leaves a link to it in its place, so
            // the link leads out of the mail folder.
            MailFolderBuilder::moveAndLink(
                moved, home() / "outside" / std::to_string(n) / moved.filename());
            log.clear();

            auto location = find(7101, inbox.url);
            ASSERT_TRUE(location);
            EXPECT_FALSE(location->attachmentsPaths);
            EXPECT_EQ(location->emailPath.has_value(), c.messageStays);
            // Accepts the warning at any position, since other lines may be logged as well.
            bool said = false;
            for (const auto& line : log.lines())
                said = said ||
                       line.ends_with("\" leads out of the mail folder: it is taken as missing");
            EXPECT_TRUE(said);
        }
    }
}

TEST_F(FileSearcherTest, AMailFolderThatIsItselfALinkIsFollowed) {
    const fs::path moved = home() / "Moved Mail";
    // Moves the whole mail folder away and links to it before building, so both the builder and
    // the locator reach the data through the link.
    MailFolderBuilder::moveAndLink(mailFolder(), moved);
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    const fs::path partial = b.partialMessage(inbox, 7201, kMessage, {{"2", "lease.pdf", "PDF"}});
    b.fullMessage(inbox, 7202, kMessage);
    // A link inside the mail folder that stays inside it is followed too.
    MailFolderBuilder::moveAndLink(b.messagesFolder(inbox, 7202), moved / "kept" / "Messages");

    auto location = find(7201, inbox.url);
    ASSERT_TRUE(location && location->emailPath);
    EXPECT_TRUE(same(location->emailPath->front(), partial));
    ASSERT_TRUE(location->attachmentsPaths);
    EXPECT_EQ(location->attachmentsPaths->size(), 1u);
    auto full = find(7202, inbox.url);
    ASSERT_TRUE(full && full->emailPath);
    // Nothing at all is logged: neither link is treated as leading out.
    EXPECT_TRUE(log.lines().empty());
}

// ---- the persistence file ----

struct PersistenceCase {
    const char* name;
    std::function<void(MailFolderBuilder&)> write;
    // The name findCodedFolderInMailbox must return, or nullopt when the file yields none.
    std::optional<std::string> coded;
};

void PrintTo(const PersistenceCase& c, std::ostream* os) {
    *os << c.name;
}

class PersistenceTest : public FileSearcherTest,
                        public testing::WithParamInterface<PersistenceCase> {};

TEST_P(PersistenceTest, GivesTheCodedFolderOrNoLocation) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    b.fullMessage(inbox, 1234, kMessage);
    // Runs after the message is filed, so the case's content replaces the persistence file the
    // builder wrote.
    GetParam().write(b);

    // Asks the searcher directly for the coded folder, then checks that the whole lookup agrees.
    EXPECT_EQ(searcher.findCodedFolderInMailbox(), GetParam().coded);
    auto location = find(1234, inbox.url);
    // Any failure to get a coded folder gives no location at all and exactly one "cant parse
    // plist" line; a success logs none.
    if (GetParam().coded) {
        ASSERT_TRUE(location);
        EXPECT_FALSE(log.contains("cant parse plist"));
    } else {
        EXPECT_FALSE(location);
        EXPECT_EQ(log.count("cant parse plist"), 1u);
    }
}

// A persistence file far past any real size is refused before it is read, though it names the
// coded folder: no location, as for a file that cannot be read.
TEST_F(FileSearcherTest, APersistenceFileOfAGibibyteIsRefusedBeforeItIsRead) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    b.fullMessage(inbox, 1234, kMessage);
    const fs::path persistence = mail() + "/PersistenceInfo.plist";  // as the locator spells it
    auto list = platform::plist::readFile(persistence);
    ASSERT_TRUE(list);
    const std::string binary = platform::plist::toBinary(*list);
    // Writes the real list at its own size through the sparse writer first, proving a file written
    // this way is still read.
    ASSERT_TRUE(qv::test::hostile::writeSparseBinaryPlist(persistence, binary, binary.size()));
    ASSERT_TRUE(find(1234, inbox.url));

    // Same content, but the file is stretched to 2^30 bytes; the size check must refuse it unread,
    // logging the 8 MiB line and then the parse failure.
    ASSERT_TRUE(qv::test::hostile::writeSparseBinaryPlist(persistence, binary, 1ull << 30));
    log.clear();
    EXPECT_FALSE(find(1234, inbox.url));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"The property list \"" + persistence.string() +
                                                         "\" is larger than 8 MiB: it is not read",
                                                     "cant parse plist"}));
}

// Builds the persistence table: the last-used version name, and a table from version names to
// coded folder names.
Value versions(Value last, Value identifiers) {
    return Value::Table{{"LastUsedVersionDirectoryName", std::move(last)},
                        {"VersionDirectoryIdentifiers", std::move(identifiers)}};
}

// OtherVersionsBeside shows the entry for the last-used version is taken, NEW for V6, not V5's
// OLD; every nullopt case differs from a good file in one respect: missing, unreadable, wrong root
// type, a key absent or of the wrong type, or a value climbing out of the mailbox.
INSTANTIATE_TEST_SUITE_P(
    Files, PersistenceTest,
    testing::Values(
        PersistenceCase{"Xml", [](auto& b) { b.persistence("AB-12", Form::Xml); }, "AB-12"},
        PersistenceCase{"Binary", [](auto& b) { b.persistence("AB-12", Form::Binary); }, "AB-12"},
        PersistenceCase{
            "OtherVersionsBeside",
            [](auto& b) {
                b.persistenceValue(versions("V6", Value::Table{{"V5", "OLD"}, {"V6", "NEW"}}));
            },
            "NEW"},
        PersistenceCase{"Missing", [](auto& b) { b.removePersistence(); }, std::nullopt},
        PersistenceCase{"Empty", [](auto& b) { b.persistenceBytes(""); }, std::nullopt},
        PersistenceCase{"Garbage", [](auto& b) { b.persistenceBytes("\x01\xff not a list"); },
                        std::nullopt},
        PersistenceCase{"TruncatedBinary",
                        [](auto& b) {
                            std::string bin = platform::plist::toBinary(
                                versions("V6", Value::Table{{"V6", "AB-12"}}));
                            // Keeps only the first half of a valid binary list's bytes.
                            b.persistenceBytes(std::string_view(bin).substr(0, bin.size() / 2));
                        },
                        std::nullopt},
        PersistenceCase{"RootIsAList",
                        [](auto& b) {
                            b.persistenceValue(Value::List{"V6", "AB-12"});
                        },
                        std::nullopt},
        PersistenceCase{"NoLastUsedName",
                        [](auto& b) {
                            b.persistenceValue(Value::Table{
                                {"VersionDirectoryIdentifiers", Value::Table{{"V6", "AB-12"}}}});
                        },
                        std::nullopt},
        PersistenceCase{"LastUsedNameNotAText",
                        [](auto& b) {
                            // The last-used name is the number 6, not text, so it fails even
                            // though the identifiers table has a "6" key.
                            b.persistenceValue(versions(6, Value::Table{{"6", "AB"}}));
                        },
                        std::nullopt},
        PersistenceCase{"IdentifiersNotATable",
                        [](auto& b) { b.persistenceValue(versions("V6", Value::List{"AB-12"})); },
                        std::nullopt},
        PersistenceCase{"NoEntryForTheVersion",
                        [](auto& b) {
                            b.persistenceValue(versions("V6", Value::Table{{"V5", "AB"}}));
                        },
                        std::nullopt},
        PersistenceCase{"EntryNotAText",
                        [](auto& b) {
                            b.persistenceValue(versions("V6", Value::Table{{"V6", 12}}));
                        },
                        std::nullopt},
        PersistenceCase{"EntryLeadsOutOfTheMailbox",
                        [](auto& b) {
                            b.persistenceValue(versions("V6", Value::Table{{"V6", "../../x"}}));
                        },
                        std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- full and partial message files, attachments ----

TEST_F(FileSearcherTest, FullMessageWinsOverPartialOne) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    const fs::path full = b.fullMessage(inbox, 7001, kMessage);
    // Same id as a partial file in the same folder; the full file must be chosen, with no
    // attachment list.
    b.partialMessage(inbox, 7001, kMessage, {{"2", "a.txt", "A"}});

    auto location = find(7001, inbox.url);
    ASSERT_TRUE(location && location->emailPath);
    EXPECT_TRUE(same(location->emailPath->front(), full));
    EXPECT_FALSE(location->attachmentsPaths);
}

TEST_F(FileSearcherTest, PartialMessageListsItsAttachmentFilesOnly) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    const fs::path partial = b.partialMessage(inbox, 7002, kMessage,
                                              {{"2.2", "a report.pdf", "PDF"},
                                               {"2.2",
                                                "T\xC3\xBC"
                                                "bingen 50% off.txt",
                                                "T"}});
    // These .DS_Store files, one in a part folder and one at the attachments root, and the empty
    // folder made next are all left out of the list.
    b.attachment(inbox, 7002, {"2.2", ".DS_Store", "junk"});
    b.attachment(inbox, 7002, {"", ".DS_Store", "junk"});
    fs::create_directories(b.attachmentsFolder(inbox, 7002) / "3" / "empty");

    auto location = find(7002, inbox.url);
    ASSERT_TRUE(location && location->emailPath);
    EXPECT_TRUE(same(location->emailPath->front(), partial));
    ASSERT_TRUE(location->attachmentsPaths);
    // The expected order is byte order: the name beginning with "T" sorts before "a report.pdf".
    const std::string folder = mail() + "V6//acct/INBOX.mbox//" + MailFolderBuilder::kDefaultCoded +
                               "/Data/7/Attachments/7002/";
    // Blanks, "%" and letters outside ASCII are written as they are, not escaped.
    EXPECT_EQ(*location->attachmentsPaths,
              (std::vector<std::string>{"file://" + folder +
                                            "2.2/T\xC3\xBC"
                                            "bingen 50% off.txt",
                                        "file://" + folder + "2.2/a report.pdf"}));
}

TEST_F(FileSearcherTest, PartialMessageWithoutAttachmentFilesHasNoList) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    // 7003 gets no Attachments folder at all; 7004 gets one holding only an empty part folder and
    // a .DS_Store file, so neither gets a list.
    b.partialMessage(inbox, 7003, kMessage);
    b.partialMessage(inbox, 7004, kMessage);
    fs::create_directories(b.attachmentsFolder(inbox, 7004) / "2");
    b.attachment(inbox, 7004, {"2", ".DS_Store", "junk"});

    for (std::int64_t id : {7003, 7004}) {
        auto location = find(id, inbox.url);
        ASSERT_TRUE(location && location->emailPath) << id;
        EXPECT_FALSE(location->attachmentsPaths) << id;
    }
    // The missing folder of 7003 is a listing error, and only goes to the log.
    EXPECT_EQ(log.lines().size(), 1u);
}

// ---- neither file: the fallback search only informs the log ----

TEST_F(FileSearcherTest, MissingMessageLogsWhatTheFallbackSearchFound) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    // Filed under a wrong id folder, so the documented path misses it.
    const fs::path stray = inbox.codedFolder / "Data" / "9" / "Messages" / "123456.emlx";
    fs::create_directories(stray.parent_path());
    std::ofstream(stray) << "x";
    // Not logged, since its path does not contain "/123456.".
    std::ofstream(stray.parent_path() / "1234567.emlx") << "x";

    auto location = find(123456, inbox.url);
    ASSERT_TRUE(location);
    // The location exists but is empty: a fallback result never becomes a message path.
    EXPECT_EQ(*location, MessageLocation{});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "\nfile://" + mail() + "V6//acct/INBOX.mbox//" +
                               MailFolderBuilder::kDefaultCoded + "/Data/9/Messages/123456.emlx"}));
}

TEST_F(FileSearcherTest, MissingMessageWithNothingLikeItLogsNull) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    b.fullMessage(inbox, 1234567, kMessage);  // "/1234567." does not contain "/123456."
    // The account's escaped blank becomes a real blank in the folder on disk.
    auto spaced = b.mailbox("imap://my%20acct/INBOX");
    const fs::path stray = spaced.codedFolder / "Data" / "123456.emlx";
    fs::create_directories(stray.parent_path());
    std::ofstream(stray) << "x";
    ASSERT_TRUE(fs::exists(stray));

    // For the first address only the longer id lies nearby; for the second a file with the exact
    // name exists but is not reached, so both log "(null)".
    for (const std::string& url : {inbox.url, spaced.url}) {
        log.clear();
        auto location = find(123456, url);
        ASSERT_TRUE(location);
        EXPECT_FALSE(location->emailPath);
        // With a blank the folder text is no address, so nothing is searched.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"\n(null)"})) << url;
    }
}

TEST_F(FileSearcherTest, FallbackSearchTakesTheFolderAsAnAddress) {
    const fs::path folder = home() / "a b";
    fs::create_directories(folder / "x");
    std::ofstream(folder / "x" / "77.partial.emlx") << "x";

    // The folder is taken as an escaped address: "/a%20b/" reaches the folder "a b", and the
    // result keeps the escaped spelling.
    const std::string escaped = "file://" + home().string() + "/a%20b/x/77.partial.emlx";
    EXPECT_EQ(searcher.findRecursivelyFile("77", home().string() + "/a%20b/"), escaped);
    // An unescaped path with a real blank, a cut escape "%2", a bare "7" against "77.partial.emlx"
    // and a missing folder each give nothing.
    EXPECT_EQ(searcher.findRecursivelyFile("77", folder.string()), std::nullopt);
    EXPECT_EQ(searcher.findRecursivelyFile("77", home().string() + "/a%2"), std::nullopt);
    EXPECT_EQ(searcher.findRecursivelyFile("7", home().string() + "/a%20b"), std::nullopt);
    EXPECT_EQ(searcher.findRecursivelyFile("77", home().string() + "/missing"), std::nullopt);
}

// ---- listings that go wrong half way ----

// A chain of folders whose full path is longer than the system takes: listing below it fails
// even for the superuser.
void makeTooLongChain(const fs::path& root, int levels) {
    // Each level is a 200-character name opened relative to the one above, so creating goes on
    // after the full path passes the system limit; 22 levels make about 4400 characters.
    const std::string name(200, 'd');
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    // A file at the bottom, so the deepest folder is not empty.
    int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    ::close(file);
    ::close(fd);
}

// Deletes a tree through descriptors relative to each parent, since path-based removal of the deep
// chain would pass the path limit; O_NOFOLLOW makes a link be unlinked, not entered.
void removeAt(int parent, const char* name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        DIR* dir = ::fdopendir(fd);
        // Names are collected before any removal so the folder is not changed while it is being
        // read.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        }
        for (const auto& n : names)
            removeAt(::dirfd(dir), n.c_str());
        ::closedir(dir);
        ::unlinkat(parent, name, AT_REMOVEDIR);
    } else {
        ::unlinkat(parent, name, 0);
    }
}

TEST_F(FileSearcherTest, ListingErrorsAreLoggedAndTheListingGoesOn) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    b.partialMessage(inbox, 7005, kMessage, {{"2", "first.txt", "1"}, {"zz", "last.txt", "2"}});
    const fs::path folder = b.attachmentsFolder(inbox, 7005);
    // The chain makes the recursive listing fail deep down, while entries sorted after it, such as
    // "zz", must still be listed.
    makeTooLongChain(folder, 22);
    // A link back up is reported as an entry, never followed.
    fs::create_directory_symlink(folder, folder / "2" / "loop");

    auto location = find(7005, inbox.url);
    // Removes the chain right after the lookup, before any assertion can return early, since
    // removal by path could not delete it.
    const std::string chain(200, 'd');
    int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    removeAt(root, chain.c_str());
    ::close(root);

    ASSERT_TRUE(location && location->attachmentsPaths);
    const std::string spelled = mail() + "V6//acct/INBOX.mbox//" +
                                MailFolderBuilder::kDefaultCoded + "/Data/7/Attachments/7005/";
    // The link is listed as an entry, the failed chain adds nothing, and "zz/last.txt" after it
    // proves the listing went on.
    EXPECT_EQ(*location->attachmentsPaths,
              (std::vector<std::string>{"file://" + spelled + "2/first.txt",
                                        "file://" + spelled + "2/loop",
                                        "file://" + spelled + "zz/last.txt"}));
    // Exactly one log line: the system's name-too-long error from the chain.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines().front().find("File name too long"), std::string::npos)
        << log.lines().front();
}

// ---- real stored messages ----

TEST_F(FileSearcherTest, FindsTheRealStoredMessagesAndTheirAttachments) {
    // Needs the shared stored-message fixtures.
    QV_REQUIRE_SHARED_FIXTURES();
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://philipp%40example.com@imap.example.com/INBOX");
    // Expected attachment files, relative to each message's Attachments folder and in list order;
    // an empty vector means no list at all, and fixture names not in the map are checked only for
    // their message path.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"114892.partial.emlx",
         {"2.2/short.txt", "2.4/original.doc", "2.6/text.txt", "2.8/image001.png"}},
        {"136153.partial.emlx",
         {"2/ReallyReallyReallyReallyReallyReallyReallyReallyReallyReallylong_filename.xls"}},
        {"207046.partial.emlx",
         {"2/T\xC3\xBC"
          "bingen.pdf"}},
        {"465622.partial.emlx",
         {"2/7.10_\xE7\xAC\xAC"
          "2\xE5\x9B\x9E\xE7\xA0\x94\xE7\xA9\xB6\xE4\xBC\x9A.pdf"}},
        {"114893.partial.emlx", {}},
        {"114862.emlx", {}},
        {"11507.emlx", {}},
    };
    const auto names = MailFolderBuilder::fixtureMessageNames();
    // Ten fixtures are stored, three of them absent from the map above.
    ASSERT_EQ(names.size(), 10u);
    for (const auto& name : names)
        b.storedFixture(inbox, name);

    for (const auto& name : names) {
        // stoll reads the leading digits of a name such as "114892.partial.emlx" and stops at the
        // dot.
        const std::int64_t id = std::stoll(name);
        auto location = find(id, inbox.url);
        ASSERT_TRUE(location && location->emailPath) << name;
        EXPECT_TRUE(same(location->emailPath->front(), b.messagesFolder(inbox, id) / name)) << name;
        auto it = expected.find(name);
        if (it == expected.end())
            continue;
        if (it->second.empty()) {
            EXPECT_FALSE(location->attachmentsPaths) << name;
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& rel : it->second)
            files.push_back(b.attachmentsFolder(inbox, id) / rel);
        ASSERT_TRUE(location->attachmentsPaths) << name;
        ASSERT_EQ(location->attachmentsPaths->size(), files.size()) << name;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& address = (*location->attachmentsPaths)[i];
            ASSERT_TRUE(address.starts_with("file://")) << address;
            EXPECT_TRUE(same(address.substr(7), files[i])) << address;
        }
    }
}

// ---- the locator only reads ----

std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(
    const fs::path& root) {
    // Records each entry's size, 0 for anything that is not a regular file, and its write time,
    // keyed by path, so any added, removed or altered entry changes the map.
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        out[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
    }
    return out;
}

TEST_F(FileSearcherTest, LeavesTheDataFolderAsItWas) {
    QV_REQUIRE_SHARED_FIXTURES();
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    b.storedFixture(inbox, "114892.partial.emlx");
    b.fullMessage(inbox, 1, kMessage);
    const auto before = snapshot(mailFolder());

    // A partial fixture, a full message and an id with no file, so the fallback search runs too.
    for (std::int64_t id : {114892, 1, 424242})
        find(id, inbox.url);
    // A null message as well; its result is ignored and only the data folder is compared.
    searcher.findPathForMessage(nullptr);
    EXPECT_EQ(snapshot(mailFolder()), before);
}

TEST_F(FileSearcherTest, MessageObjectsWithoutTheMembersGiveNoFile) {
    MailFolderBuilder b(home());
    auto inbox = b.mailbox("imap://acct/INBOX");
    b.fullMessage(inbox, 12, kMessage);

    // An object of the root class answers nil to every member.
    auto bare = platform::runtime::createInstance(platform::runtime::NSClassFromString("NSObject"));
    // Both an empty object reference and a bare object must still give a location, but with no
    // message path.
    for (const auto& message : {Value::ObjectRef{}, bare}) {
        auto location = searcher.findPathForMessage(message);
        ASSERT_TRUE(location);
        EXPECT_FALSE(location->emailPath);
    }
}

// ---- UTF-8 representation ----

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

// Both UTF8Representation and u, each given a string and then a byte buffer, must give the text
// back for valid UTF-8 and nullopt otherwise.
TEST_P(Utf8Test, ReadsValidUtf8Only) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(UTF8Representation(c.bytes), c.text);
    EXPECT_EQ(u(c.bytes), c.text);
    const platform::Bytes data(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(UTF8Representation(data), c.text);
    EXPECT_EQ(u(data), c.text);
}

// Empty input is valid and gives empty text, and an embedded NUL is kept; each invalid case breaks
// one rule: a lone continuation byte, a Latin-1 byte outside a sequence, a cut sequence, an
// overlong form, an encoded surrogate, and a value above the Unicode range.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8Test,
    testing::Values(Utf8Case{"Empty", "", ""}, Utf8Case{"Ascii", "matter 12", "matter 12"},
                    Utf8Case{"TwoAndFourByteLetters", "T\xC3\xBC \xF0\x9F\x93\xA7",
                             "T\xC3\xBC \xF0\x9F\x93\xA7"},
                    Utf8Case{"NulInside", std::string("a\0b", 3), std::string("a\0b", 3)},
                    Utf8Case{"StrayContinuation", "\x80", std::nullopt},
                    Utf8Case{"Latin1",
                             "T\xFC"
                             "bingen",
                             std::nullopt},
                    Utf8Case{"Truncated", "T\xC3", std::nullopt},
                    Utf8Case{"Overlong", "\xC0\xAF", std::nullopt},
                    Utf8Case{"Surrogate", "\xED\xA0\x80", std::nullopt},
                    Utf8Case{"BeyondUnicode", "\xF4\x90\x80\x80", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
