#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/Types.h"

namespace demo {

// One stored message of the demo's mailbox, with what the viewer's list shows of it.
struct StoredMessage {
    std::int64_t libraryID = 0;
    std::string subject;
    std::string from;
    std::filesystem::path file;
    std::size_t attachmentFiles = 0;  // kept apart by the mail client
};

// Lays out the mail client's data folder below `home` (~/Library/Mail) with one mailbox and
// three stored messages: real stored messages of the shared fixtures when that folder is
// there, else three the demo writes (one of them partial, with an attachment file).
class DemoMailFolder {
  public:
    static constexpr const char* kMailboxURL = "imap://demo@mail.example/INBOX";

    explicit DemoMailFolder(const std::filesystem::path& home);

    const std::vector<StoredMessage>& messages() const { return messages_; }
    bool fromFixtures() const { return fromFixtures_; }
    // A received message object of the mail client for each stored message, in order.
    std::vector<platform::runtime::ObjectRef> messageObjects() const;

  private:
    std::vector<StoredMessage> messages_;
    bool fromFixtures_ = false;
};

}  // namespace demo
