/*
 * Runs the mail client model. The constructor defines the classes that the options ask for and
 * remembers which class names are new, and the destructor disposes of exactly those. The open and
 * press members then act as the client does, sending each message through the runtime. Whatever
 * implementation the runtime holds for a selector at that moment is the one that runs.
 */
#include "host/MailClient.h"

#include <algorithm>
#include <stdexcept>

#include "host/ComposeWindow.h"
#include "host/MVMailBundle.h"
#include "host/MessageViewer.h"
#include "host/Messages.h"
#include "host/Toolbar.h"
#include "platform/runtime/Runtime.h"

namespace host {

namespace rt = platform::runtime;
using platform::Value;

MailClient::MailClient(MailClientOptions options)
    : options_(std::move(options)), journal_(std::make_shared<Journal>()) {
    // Remember what the runtime held before, so the destructor takes out only the model's.
    auto before = rt::registeredClassNames();
    Toolbar::define(journal_);
    Messages::define();
    ComposeWindow::define(journal_, options_.documentEditor, options_.composeViewController);
    if (options_.mailBundle)
        MVMailBundle::define(journal_);
    if (options_.messageViewer)
        MessageViewer::define(
            journal_, options_.savedToolbar.value_or(MessageViewer::defaultConfiguration()));
    // Any name missing from the earlier snapshot counts as the model's, including classes that a
    // define call registers on its own. Names that existed before are left in place when the
    // client is destroyed.
    for (auto& name : rt::registeredClassNames())
        if (std::find(before.begin(), before.end(), name) == before.end())
            classNames_.push_back(name);
}

MailClient::~MailClient() {
    for (const auto& name : classNames_)
        rt::disposeClass(rt::NSClassFromString(name));
}

rt::ClassRef MailClient::composeClass() const {
    // When both compose classes are defined, "DocumentEditor" wins; when neither is defined, the
    // result is null.
    if (auto cls = rt::NSClassFromString("DocumentEditor"))
        return cls;
    return rt::NSClassFromString("ComposeViewController");
}

std::optional<BundleLoader::Bundle> MailClient::loadBundle(const std::filesystem::path& bundle,
                                                           std::string* error) {
    return BundleLoader::load(bundle, error);
}

rt::ObjectRef MailClient::openViewer(Value mailboxUids) {
    rt::ClassRef cls = rt::NSClassFromString("MessageViewer");
    if (!cls)
        throw std::logic_error("this mail client has no message viewer");
    rt::ObjectRef viewer = rt::msgSend(cls, "alloc").object();
    viewer = rt::msgSend(viewer, "initWithMailboxUids:", {std::move(mailboxUids)}).object();
    // If the init answers nil, `setupToolbar` is skipped and nil is returned.
    if (viewer)
        rt::msgSend(viewer, "setupToolbar");
    return viewer;
}

rt::ObjectRef MailClient::openComposeWindow(const ComposeFields& fields) {
    rt::ClassRef cls = composeClass();
    if (!cls)
        throw std::logic_error("this mail client has no compose class");
    rt::ObjectRef window =
        rt::msgSend(cls, "createEditorWithType:settings:", {1, Value::Table{}}).object();
    if (window)
        if (rt::ObjectRef backEnd = rt::msgSend(window, "backEnd").object())
            ComposeWindow::fill(backEnd, fields);
    return window;
}

void MailClient::pressSend(const rt::ObjectRef& composeWindow) {
    rt::msgSend(composeWindow, "send:", {Value()});
}

}  // namespace host
