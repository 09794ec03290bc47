#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/BundleLoader.h"
#include "host/ComposeWindow.h"
#include "host/Journal.h"
#include "host/Messages.h"
#include "platform/runtime/Types.h"

namespace host {

struct MailClientOptions {
    bool mailBundle = true;  // without "MVMailBundle" a plug-in stays inert
    bool messageViewer = true;
    bool documentEditor = true;
    bool composeViewController = false;
    // The viewer toolbar's saved configuration (the mail client's own five items by default).
    std::optional<std::vector<std::string>> savedToolbar;
};

// The mail client as a model: while it lives, its classes stand in the runtime (defined on
// construction, taken out on destruction), and the journal shows what its own implementations
// were asked to do. One at a time per process. Main thread.
class MailClient {
  public:
    explicit MailClient(MailClientOptions options = {});
    ~MailClient();
    MailClient(const MailClient&) = delete;
    MailClient& operator=(const MailClient&) = delete;

    const MailClientOptions& options() const { return options_; }
    Journal& journal() { return *journal_; }

    // The class the compose window is made of: "DocumentEditor", else "ComposeViewController".
    platform::runtime::ClassRef composeClass() const;

    // Loads a plug-in bundle from disk, as at the mail client's start.
    std::optional<BundleLoader::Bundle> loadBundle(const std::filesystem::path& bundle,
                                                   std::string* error = nullptr);

    // A new viewer, made as the mail client makes one: "alloc", `initWithMailboxUids:`, then
    // `setupToolbar`, each sent through the runtime.
    platform::runtime::ObjectRef openViewer(platform::Value mailboxUids = platform::Value::List{});
    // A new compose window from `createEditorWithType:settings:` of the compose class, its back
    // end filled with `fields`.
    platform::runtime::ObjectRef openComposeWindow(const ComposeFields& fields = {});
    // The user presses Send: `send:` goes to the window.
    void pressSend(const platform::runtime::ObjectRef& composeWindow);

  private:
    MailClientOptions options_;
    std::shared_ptr<Journal> journal_;
    std::vector<std::string> classNames_;
};

}  // namespace host
