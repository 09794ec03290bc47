#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"
#include "tests/support/FixturesFolder.h"

namespace qv::test {

// Lays out the mail client's data folder (~/Library/Mail) in a test's home: version folder,
// persistence file, account and ".mbox" mailbox folders, the coded folder, stored message files
// (byte-count line, message, trailing property list) and attachment folders.
//
//     MailFolderBuilder b(home());
//     auto inbox = b.mailbox("imap://acct/INBOX");          // V6 and the persistence file too
//     b.fullMessage(inbox, 123456, "Subject: hi\n\nbody\n");
//     b.partialMessage(inbox, 7001, message, {{"2.2", "a b.txt", "bytes"}});
//     auto object = b.receivedMessage(inbox, 123456);     // what the filing is handed
//
// A folder or file that cannot be made, read or written throws std::runtime_error (naming
// it); paths are returned as built.
class MailFolderBuilder {
  public:
    enum class PlistForm { Xml, Binary };

    // The mailbox as laid out: its address, its folder and its coded folder.
    struct Mailbox {
        std::string url;                    // "imap://acct/INBOX"
        std::filesystem::path folder;       // .../V6/acct/INBOX.mbox
        std::filesystem::path codedFolder;  // folder / coded name
    };

    // One attachment file of a partial message: Attachments/<id>/<part>/<name>.
    struct Attachment {
        std::string part;  // "2.2"; empty puts the file directly in Attachments/<id>/
        std::string name;
        std::string bytes;
    };

    static constexpr const char* kDefaultCoded = "7C1E5B2A-3D4F-4A6B-9E8D-1F2A3B4C5D6E";

    explicit MailFolderBuilder(std::filesystem::path home);

    // ~/Library/Mail
    const std::filesystem::path& dataFolder() const { return data_; }

    // Makes the version folder ("V6" .. "V2") that later mailboxes go into.
    MailFolderBuilder& version(const std::string& name);
    // Writes "PersistenceInfo.plist": LastUsedVersionDirectoryName = the current version and
    // VersionDirectoryIdentifiers = { version: coded }. Later mailboxes use `coded`.
    MailFolderBuilder& persistence(const std::string& coded, PlistForm form = PlistForm::Xml);
    // Writes the persistence file with any root value (entries of the wrong kind, ...).
    MailFolderBuilder& persistenceValue(const platform::Value& root,
                                        PlistForm form = PlistForm::Xml);
    // Writes the persistence file's bytes as they are (garbage, truncated lists).
    MailFolderBuilder& persistenceBytes(std::string_view bytes);
    MailFolderBuilder& removePersistence();

    // Makes the mailbox's folders for `url`: the first component (the account) as a plain
    // folder, every later one as "<name>.mbox" inside the previous; escapes in the address are
    // decoded for the folder names. Writes V6 and the persistence file first when they were
    // not made yet.
    Mailbox mailbox(const std::string& url);
    // The same with the folder below the version folder given exactly ("acct/Work.mbox").
    Mailbox mailboxAt(const std::string& url, const std::filesystem::path& relativeFolder);

    // Message files: Data/<e-mail folder path>/Messages/<id>.emlx or <id>.partial.emlx, in the
    // stored form. Answer the file's path.
    std::filesystem::path fullMessage(const Mailbox& mailbox, std::int64_t id,
                                      std::string_view message);
    std::filesystem::path partialMessage(const Mailbox& mailbox, std::int64_t id,
                                         std::string_view message,
                                         const std::vector<Attachment>& attachments = {});
    // Writes `bytes` exactly as the message file (no stored form), for odd files.
    std::filesystem::path rawMessageFile(const Mailbox& mailbox, std::int64_t id, bool partial,
                                         std::string_view bytes);
    // Adds one attachment file of message `id`.
    std::filesystem::path attachment(const Mailbox& mailbox, std::int64_t id,
                                     const Attachment& attachment);

    std::filesystem::path messagesFolder(const Mailbox& mailbox, std::int64_t id) const;
    std::filesystem::path attachmentsFolder(const Mailbox& mailbox, std::int64_t id) const;

    // The real stored messages of the shared fixtures. `name` is a file of their Messages
    // folder ("114892.partial.emlx"); its id is the name's number. Copies the file and, for a
    // partial one, its attachment folder; answers the message file's path.
    std::filesystem::path storedFixture(const Mailbox& mailbox, const std::string& name);
    static std::filesystem::path fixturesFolder();
    // The names of every fixture message file, in name order.
    static std::vector<std::string> fixtureMessageNames();

    // Moves the folder (or file) `folder` to `to` (making `to`'s parents) and leaves a link to
    // it in its place, as a user who moves a folder does.
    static void moveAndLink(const std::filesystem::path& folder, const std::filesystem::path& to);

    // A received message object for message `id` of `mailbox` (see ReceivedMessage.h).
    platform::Value::ObjectRef receivedMessage(const Mailbox& mailbox, std::int64_t id) const;

    // A message file's stored form: the byte count padded to ten columns, a line feed, the
    // message, then a property list with the flags the mail client keeps.
    static std::string storedForm(std::string_view message);
    // The e-mail folder path of an id: 123456 -> "3/2/1/" (empty for ids below 1000).
    static std::string idFolder(std::int64_t id);

  private:
    std::filesystem::path versionFolder() const { return data_ / versionName_; }
    void ensureBase();

    std::filesystem::path data_;
    std::string versionName_ = "V6";
    std::string coded_ = kDefaultCoded;
    bool versionMade_ = false;
    bool persistenceMade_ = false;
};

}  // namespace qv::test
