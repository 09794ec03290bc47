// The main job: the plug-in in the model mail client, against the service emulator that
// scripts/demo.sh starts. It lays out a mail data folder, starts the mail client with the
// bundle loaded from disk, opens a viewer and runs the main flow step by step, printing each
// step and then what the service received. Exits non-zero when a step fails.
//
// The emulator's address and its throwaway test credentials come from the settings'
// environment overrides (QUORVANE_REGION0_HOST, ...), as scripts/demo.sh sets them.

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "host/MailClient.h"
#include "host/MessageViewer.h"
#include "host/Toolbar.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/CredentialStore.h"
#include "service/ServiceSettings.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"
#include "tools/demo/DemoMailFolder.h"
#include "tools/demo/Steps.h"

namespace rt = platform::runtime;
using platform::Value;

namespace {

std::string show(const std::optional<std::string>& value) {
    return value.value_or("(absent)");
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts)
        out += (out.empty() ? "" : ", ") + t;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    platform::dispatch::becomeMainThread();
    const char* refresh = std::getenv("QUORVANE_DEMO_REFRESH_TOKEN");
    const char* origin = std::getenv("QUORVANE_DEMO_EMULATOR");
    if (!refresh || !origin) {
        std::cerr << "quorvane-demo: run it through scripts/demo.sh\n";
        return 2;
    }
    (void)argc;
    (void)argv;
    demo::Steps steps;

    VZQApiClioManager& client = VZQApiClioManager::sharedInstance();
    steps.run("the service region and its addresses", [&] {
        client.setServer(0);
        std::cout << "  region " << client.server() << " (North America)"
                  << "\n  API base:          " << show(client.baseLink())
                  << "\n  OAuth base:        " << show(client.baseOauthLink())
                  << "\n  mail-drop domain:  " << show(client.maildropLink()) << "\n";
        return client.baseLink().has_value();
    });

    std::optional<demo::DemoMailFolder> folder;
    steps.run("a mail data folder with three stored messages", [&] {
        folder.emplace(quorvane::settings::homeFolder());
        std::cout << "  "
                  << (folder->fromFixtures() ? "real stored messages of the fixtures"
                                             : "messages written by the demo")
                  << " in " << quorvane::settings::mailFolder().string() << "\n";
        for (const auto& m : folder->messages())
            std::cout << "  " << m.libraryID << "  " << m.subject << "  (" << m.attachmentFiles
                      << " attachment files)\n";
        return folder->messages().size() == 3;
    });

    // A stale access token beside a valid refresh token: the load-time check refreshes it.
    VZQDataManager& data = VZQDataManager::sharedManager();
    data.setClioToken("stale-access-token");
    data.setRefreshClioToken(std::string(refresh));
    if (!data.saveClioToken()) {
        std::cout << "the credential store did not take the token pair\n";
        return 1;
    }

    host::MailClient mail;
    rt::ObjectRef viewer;
    steps.run("the mail client loads the bundle from disk and opens a viewer", [&] {
        std::string error;
        if (!mail.loadBundle(QV_BUNDLE_DIR, &error)) {
            std::cout << "  " << error << "\n";
            return false;
        }
        viewer = mail.openViewer(Value::List{"INBOX"});
        auto toolbar = host::MessageViewer::toolbar(viewer);
        std::cout << "  toolbar: " << joined(host::Toolbar::itemIdentifiers(toolbar)) << "\n";
        return viewer != nullptr;
    });

    steps.run("the stored token pair was taken up and refreshed at load", [&] {
        const bool refreshed = data.clioToken() != std::optional<std::string>("stale-access-token");
        const bool valid = data.isTokenValid();
        std::cout << "  token check: " << (valid ? "valid" : "invalid")
                  << (refreshed ? " (access token refreshed)" : "") << "\n";
        return valid && refreshed;
    });

    steps.run("select three messages in the viewer", [&] {
        Value::List selected;
        for (const auto& m : folder->messageObjects())
            selected.push_back(m);
        host::MessageViewer::setSelectedMessages(viewer, selected);
        return selected.size() == 3;
    });

    demo::printReceived(origin);

    platform::CredentialStore::shared().remove("ClioToken");
    platform::CredentialStore::shared().remove("RefreshClioToken");
    return steps.finish();
}
