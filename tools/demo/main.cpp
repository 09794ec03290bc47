// The main job: the plug-in in the model mail client, in real windows (GTK, WebKitGTK), against
// the service emulator that scripts/demo.sh starts. It lays out a mail data folder, starts the
// mail client with the bundle loaded from disk, opens a viewer and runs the main flow: sign in
// through the sign-in window, select three messages, file them into a matter chosen in the
// picker, compose a message with an attachment and send it through the send hook, sign out.
// Each step is printed, each window saved as a picture, then what the service received. Exits
// non-zero when a step fails. With --interactive the windows are left to the user.
//
// The emulator's address and its throwaway test credentials come from the settings'
// environment overrides (QUORVANE_REGION0_HOST, ...), as scripts/demo.sh sets them.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "host/ComposeWindow.h"
#include "host/MailClient.h"
#include "host/MessageViewer.h"
#include "host/Toolbar.h"
#include "host/gtk/ComposePresentation.h"
#include "host/gtk/ViewerPresentation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/CredentialStore.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Ui.h"
#include "service/ServiceSettings.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"
#include "tests/support/PickerUser.h"
#include "tools/demo/DemoMailFolder.h"
#include "tools/demo/Screen.h"
#include "tools/demo/Steps.h"

namespace rt = platform::runtime;
namespace ui = platform::ui;
namespace driver = platform::ui::driver;
using platform::Value;

namespace {

constexpr const char* kUploadCompleted = "Message upload completed.";

std::string show(const std::optional<std::string>& value) {
    return value.value_or("(absent)");
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts)
        out += (out.empty() ? "" : ", ") + t;
    return out;
}

// The plug-in's item in the viewer's toolbar and its segmented control.
std::shared_ptr<ui::SegmentedControl> pluginControl(const rt::ObjectRef& viewer) {
    for (const auto& item : host::Toolbar::items(host::MessageViewer::toolbar(viewer)))
        if (rt::msgSend(item, "itemIdentifier") == Value("VZQToolbarItem"))
            return ui::modelOf<ui::SegmentedControl>(rt::msgSend(item, "view"));
    return nullptr;
}

// Waits (real seconds) for an alert with `text`, takes its picture and presses its "OK".
bool confirmAlert(const std::string& text, const std::string& picture, double seconds = 60) {
    if (!driver::waitForOpenAlert(seconds)) {
        std::cout << "  no alert came\n";
        return false;
    }
    auto alert = driver::openAlert();
    std::cout << "  alert: \"" << (alert ? alert->messageText : "") << "\"\n";
    demo::screen::onMain([&] { demo::screen::shootAlert("OK", picture); });
    const bool expected = alert && alert->messageText == text;
    driver::pressButton("OK");
    driver::waitUntil([] { return !driver::openAlert(); }, 10);
    return expected;
}

// Acts as the user in the picker: types `search`, takes its picture once rows show, chooses the
// first row and files.
bool chooseInPicker(const std::string& search, const std::string& picture) {
    if (!driver::waitForVisibleWindow("MattersWindow", 20)) {
        std::cout << "  the matter picker did not show\n";
        return false;
    }
    std::string error;
    std::cout << "  typing \"" << search << "\" into the picker's search field\n";
    driver::typeText(*driver::waitForVisibleWindow("MattersWindow"), "searchField", search);
    driver::waitUntil([] { return qv::test::picker::shownRows().size() >= 2; }, 20);
    const auto rows = qv::test::picker::shownRows();
    std::cout << "  the picker shows " << rows.size() << " matters\n";
    demo::screen::onMain(
        [&] { demo::screen::shootTitled(driver::visibleWindow("MattersWindow")->title, picture); });
    if (!rows.empty()) {
        std::cout << "  choosing:";
        for (const auto& [key, cell] : rows.front())
            std::cout << " " << cell;
        std::cout << "\n";
    }
    const bool ok = qv::test::picker::choose({.search = search, .rows = {0}}, &error, 20);
    if (!ok)
        std::cout << "  " << error << "\n";
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    platform::dispatch::becomeMainThread();
    const bool interactive = argc > 1 && std::string(argv[1]) == "--interactive";
    const char* origin = std::getenv("QUORVANE_DEMO_EMULATOR");
    demo::Steps steps;
    demo::screen::setScreenshotsFolder(QV_SCREENSHOTS_DIR);

    VZQApiClioManager& client = VZQApiClioManager::sharedInstance();
    steps.run("the service region and its addresses", [&] {
        std::cout << "  region " << client.server()
                  << (client.server() == 0 ? " (North America)" : " (Europe)")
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

    steps.run("real windows: the GTK back end on the display", [&] {
        std::cout << "  display "
                  << show(std::getenv("DISPLAY")
                              ? std::optional<std::string>(std::getenv("DISPLAY"))
                              : std::nullopt)
                  << "\n";
        return demo::screen::start();
    });

    host::MailClient mail;
    rt::ObjectRef viewer;
    std::unique_ptr<host::gtk::ViewerPresentation> viewerWindow;
    std::shared_ptr<ui::SegmentedControl> control;
    steps.run("the mail client loads the bundle from disk and opens a viewer", [&] {
        std::string error;
        if (!mail.loadBundle(QV_BUNDLE_DIR, &error)) {
            std::cout << "  " << error << "\n";
            return false;
        }
        viewer = mail.openViewer(Value::List{"INBOX"});
        control = pluginControl(viewer);
        std::cout << "  toolbar: "
                  << joined(host::Toolbar::itemIdentifiers(host::MessageViewer::toolbar(viewer)))
                  << "\n";
        viewerWindow =
            std::make_unique<host::gtk::ViewerPresentation>(viewer, folder->messageObjects());
        viewerWindow->show();
        platform::dispatch::runUntil([] { return false; }, 0.5);
        demo::screen::shootWidget(viewerWindow->window(), "viewer");
        return control != nullptr;
    });

    if (interactive && !steps.failed()) {
        std::cout << "== the windows are yours: close the viewer to end\n";
        std::atomic<bool> closed{false};
        g_signal_connect_swapped(viewerWindow->window(), "delete-event",
                                 G_CALLBACK(+[](std::atomic<bool>* c) {
                                     c->store(true);
                                     return FALSE;
                                 }),
                                 &closed);
        platform::dispatch::runUntil([&] { return closed.load(); }, 24 * 3600);
    } else if (!steps.failed()) {
        // The user's part, from a thread of its own: the main thread serves the windows.
        std::atomic<bool> finished{false};
        std::thread user([&] {
            steps.run("sign in through the sign-in window", [&] {
                driver::clickSegment(control, 1);
                auto window = driver::waitForVisibleWindow("ClioAuthWindow", 20);
                if (!window) {
                    std::cout << "  the sign-in window did not show\n";
                    return false;
                }
                // The service's authorisation page, in WebKitGTK.
                driver::waitUntil([] { return false; }, 2);
                demo::screen::onMain(
                    [&] { demo::screen::shootTitled(driver::window(*window)->title, "sign-in"); });
                const bool signedIn = driver::waitUntil(
                    [&] {
                        return control->isEnabledForSegment(0) &&
                               !driver::visibleWindow("ClioAuthWindow");
                    },
                    30);
                std::cout << "  filing segment "
                          << (control->isEnabledForSegment(0) ? "enabled" : "disabled") << "\n";
                return signedIn;
            });
            steps.run("select three messages in the viewer", [&] {
                demo::screen::onMain([&] {
                    gtk_tree_selection_select_all(
                        gtk_tree_view_get_selection(GTK_TREE_VIEW(viewerWindow->messageList())));
                    demo::screen::shootWidget(viewerWindow->window(), "viewer-selected");
                });
                Value selected = rt::msgSend(viewer, "selectedMessages");
                std::cout << "  selected: " << (selected.list() ? selected.list()->size() : 0)
                          << "\n";
                return selected.list() && selected.list()->size() == 3;
            });
            steps.run("click the filing segment, search, choose a matter, file", [&] {
                driver::clickSegment(control, 0);
                return chooseInPicker("Lease", "picker") &&
                       confirmAlert(kUploadCompleted, "alert-filed");
            });
            steps.run("compose a message with an attachment and send it", [&] {
                std::unique_ptr<host::gtk::ComposePresentation> compose;
                demo::screen::onMain([&] {
                    host::ComposeFields f;
                    f.to = {"jane@example.com"};
                    f.sender = "Ann Lawyer <ann@firm.example>";
                    f.subject = "Signed lease";
                    f.body = "Jane,\nthe signed lease is attached.\nAnn";
                    f.attachments = {{"lease.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4'}}};
                    compose =
                        std::make_unique<host::gtk::ComposePresentation>(mail.openComposeWindow(f));
                    compose->show();
                });
                driver::waitUntil([] { return false; }, 0.5);
                demo::screen::onMain(
                    [&] { demo::screen::shootWidget(compose->window(), "compose"); });
                std::cout << "  pressing Send\n";
                platform::dispatch::postEvent(
                    [&] { gtk_button_clicked(GTK_BUTTON(compose->sendButton())); });
                const bool filed = chooseInPicker("Lease", "picker-on-send") &&
                                   confirmAlert(kUploadCompleted, "alert-sent");
                const bool sent =
                    driver::waitUntil([&] { return mail.journal().count("send:") == 1; }, 10);
                std::cout << "  the mail client's own send ran " << mail.journal().count("send:")
                          << " time(s)\n";
                demo::screen::onMain([&] { compose.reset(); });
                return filed && sent;
            });
            steps.run("sign out from the same segment", [&] {
                driver::clickSegment(control, 1);
                const bool out =
                    driver::waitUntil([&] { return !control->isEnabledForSegment(0); }, 20);
                std::cout << "  filing segment "
                          << (control->isEnabledForSegment(0) ? "enabled" : "disabled") << "\n";
                return out && !VZQDataManager::sharedManager().clioToken();
            });
            finished = true;
            platform::dispatch::wakeMain();
        });
        platform::dispatch::runUntil([&] { return finished.load(); }, 600);
        user.join();
    }

    if (origin) {
        auto received = demo::printReceived(origin);
        // Three received messages and one sent; at least the sent message's attachment as a
        // document, in the one attachment folder of the matter.
        steps.run("the service holds what the flow filed", [&] {
            return received && received->communications == 4 && received->documents >= 1 &&
                   received->folders == 1;
        });
    }
    viewerWindow.reset();
    return steps.finish();
}
