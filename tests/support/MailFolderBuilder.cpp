/*
 * Lays out a mail data folder for tests through chained calls that share the version name, the
 * coded name and two made flags. mailbox and mailboxAt first call ensureBase, which writes the
 * version folder and persistence file only if no earlier call did. A custom version or persistence
 * must therefore be set before the first mailbox to affect it. Message and attachment paths hang
 * off a mailbox's coded folder plus the id's folder path, and failures to make, read or write
 * throw through fail.
 */
#include "tests/support/MailFolderBuilder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/store/Plist.h"
#include "platform/text/Text.h"
#include "tests/support/FixturesFolder.h"
#include "tests/support/ReceivedMessage.h"

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// The trailing property list of a stored message, as the mail client writes it.
constexpr std::string_view kTrailer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>date-received</key>\n\t<integer>1517000478</integer>\n"
    "\t<key>flags</key>\n\t<integer>8623689857</integer>\n"
    "\t<key>remote-id</key>\n\t<string>50758</string>\n"
    "</dict>\n</plist>\n";

// Not a test assertion: the demo and the benchmarks build folders too. A test fails with the
// exception like with any other.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("mail folder builder: " + what);
}

void makeFolders(const fs::path& folder) {
    std::error_code ec;
    // The error-code overload turns a failure into the builder's own exception naming the folder;
    // an existing folder is no error.
    fs::create_directories(folder, ec);
    if (ec)
        fail("cannot make " + folder.string() + ": " + ec.message());
}

void writeFile(const fs::path& path, std::string_view bytes) {
    makeFolders(path.parent_path());
    // Truncates any existing file; checking the stream after the write also catches a failed open.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail("cannot write " + path.string());
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies a tree as new writable files (the shared fixtures are read-only).
void copyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / fs::relative(it->path(), from);
        if (it->is_directory())
            makeFolders(target);
        else
            writeFile(target, readFile(it->path()));
    }
    // An error while iterating stops the copy and is reported after the loop; a failing file copy
    // throws at once.
    if (ec)
        fail("cannot copy " + from.string() + ": " + ec.message());
}

std::vector<std::string> folderComponents(const std::string& url) {
    std::string address = url;
    // Every occurrence of the scheme is removed, not just a leading one.
    for (std::size_t at; (at = address.find("imap://")) != std::string::npos;)
        address.erase(at, 7);
    // Decoding comes before splitting, so an escaped slash also separates components.
    address = platform::text::percentDecode(address);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty components are dropped: "acct//INBOX/" gives acct and INBOX. The loop ends once start
    // passes the end.
    while (start <= address.size()) {
        std::size_t slash = std::min(address.find('/', start), address.size());
        if (slash > start)
            parts.push_back(address.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

// Makes only ~/Library/Mail here; the version folder and persistence file wait for ensureBase or
// explicit calls.
MailFolderBuilder::MailFolderBuilder(fs::path home) : data_(std::move(home) / "Library" / "Mail") {
    makeFolders(data_);
}

MailFolderBuilder& MailFolderBuilder::version(const std::string& name) {
    versionName_ = name;
    makeFolders(versionFolder());
    versionMade_ = true;
    return *this;
}

// coded_ is recorded first, so later mailboxes use it even if the file is afterwards replaced with
// other bytes.
MailFolderBuilder& MailFolderBuilder::persistence(const std::string& coded, PlistForm form) {
    coded_ = coded;
    platform::Value::Table identifiers{{versionName_, coded}};
    return persistenceValue(platform::Value::Table{{"LastUsedVersionDirectoryName", versionName_},
                                                   {"VersionDirectoryIdentifiers", identifiers}},
                            form);
}

MailFolderBuilder& MailFolderBuilder::persistenceValue(const platform::Value& root,
                                                       PlistForm form) {
    return persistenceBytes(form == PlistForm::Xml ? platform::plist::toXml(root)
                                                   : platform::plist::toBinary(root));
}

MailFolderBuilder& MailFolderBuilder::persistenceBytes(std::string_view bytes) {
    writeFile(data_ / "PersistenceInfo.plist", bytes);
    persistenceMade_ = true;
    return *this;
}

MailFolderBuilder& MailFolderBuilder::removePersistence() {
    std::error_code ec;
    fs::remove(data_ / "PersistenceInfo.plist", ec);
    persistenceMade_ = true;  // stays away: later mailboxes do not write it again
    return *this;
}

// Fills in whichever of the two was not made yet, using the current version name and coded name
// (V6 and kDefaultCoded unless set).
void MailFolderBuilder::ensureBase() {
    if (!versionMade_)
        version(versionName_);
    if (!persistenceMade_)
        persistence(coded_);
}

MailFolderBuilder::Mailbox MailFolderBuilder::mailbox(const std::string& url) {
    fs::path relative;
    const std::vector<std::string> parts = folderComponents(url);
    for (std::size_t i = 0; i < parts.size(); ++i)
        relative /= i == 0 ? parts[i] : parts[i] + ".mbox";
    return mailboxAt(url, relative);
}

MailFolderBuilder::Mailbox MailFolderBuilder::mailboxAt(const std::string& url,
                                                        const fs::path& relativeFolder) {
    // Runs before the paths are built, so the version folder exists and coded_ is settled when
    // codedFolder is formed.
    ensureBase();
    Mailbox made{url, versionFolder() / relativeFolder, {}};
    made.codedFolder = made.folder / coded_;
    makeFolders(made.codedFolder);
    return made;
}

std::string MailFolderBuilder::idFolder(std::int64_t id) {
    const std::string text = std::to_string(id);
    std::string folder;
    // Takes the digits before the last three, from right to left, each followed by a slash:
    // "123456" yields text[2], text[1] and text[0], giving 3/2/1/.
    for (std::size_t n = text.size(); n > 3; --n) {
        folder.push_back(text[n - 4]);
        folder.push_back('/');
    }
    return folder;
}

fs::path MailFolderBuilder::messagesFolder(const Mailbox& mailbox, std::int64_t id) const {
    return mailbox.codedFolder / "Data" / idFolder(id) / "Messages";
}

fs::path MailFolderBuilder::attachmentsFolder(const Mailbox& mailbox, std::int64_t id) const {
    return mailbox.codedFolder / "Data" / idFolder(id) / "Attachments" / std::to_string(id);
}

void MailFolderBuilder::moveAndLink(const fs::path& folder, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    // The steps run in order and stop at the first error, which throws naming both paths; the link
    // left at the old place points to `to` as given.
    if (!ec)
        fs::rename(folder, to, ec);
    if (!ec)
        fs::create_directory_symlink(to, folder, ec);
    if (ec)
        throw std::runtime_error("cannot move " + folder.string() + " to " + to.string() + ": " +
                                 ec.message());
}

std::string MailFolderBuilder::storedForm(std::string_view message) {
    char count[32];
    // Left-aligned and space-padded to ten columns: a 20-byte message gives "20", eight spaces and
    // a line feed.
    std::snprintf(count, sizeof count, "%-10zu\n", message.size());
    std::string out;
    out.reserve(sizeof count + message.size() + kTrailer.size());
    out.append(count).append(message).append(kTrailer);
    return out;
}

fs::path MailFolderBuilder::rawMessageFile(const Mailbox& mailbox, std::int64_t id, bool partial,
                                           std::string_view bytes) {
    const fs::path path =
        messagesFolder(mailbox, id) / (std::to_string(id) + (partial ? ".partial.emlx" : ".emlx"));
    writeFile(path, bytes);
    return path;
}

fs::path MailFolderBuilder::fullMessage(const Mailbox& mailbox, std::int64_t id,
                                        std::string_view message) {
    return rawMessageFile(mailbox, id, false, storedForm(message));
}

fs::path MailFolderBuilder::partialMessage(const Mailbox& mailbox, std::int64_t id,
                                           std::string_view message,
                                           const std::vector<Attachment>& attachments) {
    const fs::path path = rawMessageFile(mailbox, id, true, storedForm(message));
    for (const Attachment& a : attachments)
        attachment(mailbox, id, a);
    return path;
}

fs::path MailFolderBuilder::attachment(const Mailbox& mailbox, std::int64_t id,
                                       const Attachment& attachment) {
    fs::path folder = attachmentsFolder(mailbox, id);
    if (!attachment.part.empty())
        folder /= attachment.part;
    const fs::path path = folder / attachment.name;
    writeFile(path, attachment.bytes);
    return path;
}

fs::path MailFolderBuilder::fixturesFolder() {
    return sharedFixturesFolder() / "stored-messages";
}

std::vector<std::string> MailFolderBuilder::fixtureMessageNames() {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable Messages folder yields the names found so far, possibly none.
    for (fs::directory_iterator it(fixturesFolder() / "Messages", ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

fs::path MailFolderBuilder::storedFixture(const Mailbox& mailbox, const std::string& name) {
    // stoll reads the leading number of the name, so "114892.partial.emlx" gives 114892, and a
    // name without leading digits throws.
    const std::int64_t id = std::stoll(name);
    const fs::path target = messagesFolder(mailbox, id) / name;
    writeFile(target, readFile(fixturesFolder() / "Messages" / name));
    const fs::path attachments = fixturesFolder() / "Attachments" / std::to_string(id);
    std::error_code ec;
    // Only partial messages get their attachment folder, and only when the fixtures hold one for
    // that id.
    if (name.ends_with(".partial.emlx") && fs::is_directory(attachments, ec))
        copyTree(attachments, attachmentsFolder(mailbox, id));
    return target;
}

platform::Value::ObjectRef MailFolderBuilder::receivedMessage(const Mailbox& mailbox,
                                                              std::int64_t id) const {
    // Only the id and the mailbox address are set; the other fields are left to
    // makeReceivedMessage.
    return makeReceivedMessage({.libraryID = id, .mailboxURL = mailbox.url});
}

}  // namespace qv::test
