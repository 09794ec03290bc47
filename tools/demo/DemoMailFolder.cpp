/*
 * Lays out a demo mailbox below `home` through MailFolderBuilder, then reads each stored message
 * file back to record its subject and sender. When the shared fixtures folder has a Messages
 * folder, the three fixture files are stored and their attachment files counted on disk. Otherwise
 * the three built-in messages are written, and the one with an attachment becomes a partial
 * message. messageObjects then turns the stored list, in the same order, into received-message
 * objects of the mail client.
 */
#include "tools/demo/DemoMailFolder.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "host/Messages.h"
#include "tests/support/MailFolderBuilder.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

// Three fixtures of different kinds: a whole message and two partial ones whose attachments
// the mail client keeps as files.
const char* const kFixtures[] = {"114862.emlx", "136153.partial.emlx", "229417.partial.emlx"};

// A message written when the fixtures are absent; a non-empty `attachments` list makes it a
// partial message whose attachments are stored as separate files.
struct Written {
    std::int64_t id;
    const char* message;
    std::vector<qv::test::MailFolderBuilder::Attachment> attachments;
};

const Written kWritten[] = {
    {41001,
     "From: Marisol Okafor <marisol@okafor.example>\nTo: ann@firm.example\n"
     "Subject: Lease renewal terms\nDate: Mon, 14 Dec 2026 09:12:00 +0000\n"
     "Content-Type: text/plain; charset=utf-8\n\nAnn,\nthe landlord accepts the new terms.\n",
     {}},
    {41002,
     "From: Tobias Lindqvist <tobias@lindqvist.example>\nTo: ann@firm.example\n"
     "Subject: Signed share purchase agreement\nDate: Mon, 14 Dec 2026 10:40:00 +0000\n"
     "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
     "Content-Type: text/plain; charset=utf-8\n\nThe signed copy is attached.\n--b1\n"
     "Content-Type: application/pdf; name=\"agreement.pdf\"\n"
     "Content-Disposition: attachment; filename=\"agreement.pdf\"\n"
     "X-Apple-Content-Length: 20\n\n--b1--\n",
     {{"2", "agreement.pdf", "%PDF-1.4 demo bytes\n"}}},
    {41003,
     "From: Marisol Okafor <marisol@okafor.example>\nTo: ann@firm.example\n"
     "Subject: Estate inventory\nDate: Mon, 14 Dec 2026 11:05:00 +0000\n"
     "Content-Type: text/plain; charset=utf-8\n\nThe inventory follows next week.\n",
     {}},
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The first value of a header, as it stands (encoded words left as they are).
std::string header(const std::string& message, const std::string& name) {
    // Only the header block is scanned, since the loop stops at the first empty line; "Subject:
    // Lease renewal terms" yields "Lease renewal terms" once the spaces after the colon are
    // skipped.
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line) && !line.empty();)
        if (line.size() > name.size() && line.compare(0, name.size() + 1, name + ":") == 0)
            return line.substr(line.find_first_not_of(' ', name.size() + 1));
    return {};
}

std::size_t filesBelow(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    // Counting stops at the first error, so a missing attachments folder gives 0 instead of
    // throwing.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        count += it->is_regular_file() ? 1 : 0;
    return count;
}

}  // namespace

DemoMailFolder::DemoMailFolder(const fs::path& home) {
    qv::test::MailFolderBuilder builder(home);
    auto mailbox = builder.mailbox(kMailboxURL);
    std::error_code ec;
    // With `ec`, a failing check yields false rather than throwing, and the written messages are
    // used instead.
    fromFixtures_ =
        fs::is_directory(qv::test::MailFolderBuilder::fixturesFolder() / "Messages", ec);
    if (fromFixtures_) {
        for (const char* name : kFixtures) {
            StoredMessage m;
            // stoll reads the leading digits of the fixture name, so "136153.partial.emlx" gives
            // library ID 136153.
            m.libraryID = std::stoll(name);
            m.file = builder.storedFixture(mailbox, name);
            // The count comes from the files the builder actually laid out, not from the message's
            // headers.
            m.attachmentFiles = filesBelow(builder.attachmentsFolder(mailbox, m.libraryID));
            messages_.push_back(std::move(m));
        }
    } else {
        for (const Written& w : kWritten) {
            StoredMessage m;
            m.libraryID = w.id;
            // A message without attachments is stored whole; one with attachments is stored as a
            // partial message next to its attachment files.
            m.file = w.attachments.empty()
                         ? builder.fullMessage(mailbox, w.id, w.message)
                         : builder.partialMessage(mailbox, w.id, w.message, w.attachments);
            m.attachmentFiles = w.attachments.size();
            messages_.push_back(std::move(m));
        }
    }
    // In both branches the subject and sender are taken from the stored file, so the list matches
    // what the files hold.
    for (StoredMessage& m : messages_) {
        const std::string text = readAll(m.file);
        m.subject = header(text, "Subject");
        m.from = header(text, "From");
    }
}

std::vector<platform::runtime::ObjectRef> DemoMailFolder::messageObjects() const {
    // The same moment, in seconds since the epoch, is used as every message's received date.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<platform::runtime::ObjectRef> out;
    for (const StoredMessage& m : messages_) {
        host::MessageFields fields;
        fields.libraryID = m.libraryID;
        fields.mailboxURL = kMailboxURL;
        fields.dateReceived = now;
        fields.subject = m.subject;
        fields.sender = m.from;
        out.push_back(host::Messages::makeReceived(fields));
    }
    return out;
}

}  // namespace demo
