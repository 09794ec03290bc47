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
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/ComposeWindow.h"
#include "host/MailClient.h"
#include "host/MessageViewer.h"
#include "host/Toolbar.h"
#include "host/gtk/ComposePresentation.h"
#include "host/gtk/ViewerPresentation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/CredentialStore.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Ui.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "platform/webview/WebView.h"
#include "service/ClioAuthWindowController.h"
#include "service/ServiceSettings.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"
#include "tests/support/PickerUser.h"
#include "tools/demo/DemoMailFolder.h"
#include "tools/demo/Screen.h"
#include "tools/demo/Steps.h"
#include "tools/demo/Windows.h"

namespace rt = platform::runtime;
namespace ui = platform::ui;
namespace driver = platform::ui::driver;
namespace fs = std::filesystem;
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

// From the user's thread: waits (real seconds) until `condition`, read on the main thread,
// holds.
bool holdsOnMain(const std::function<bool()>& condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        bool holds = false;
        demo::screen::onMain([&] { holds = condition(); });
        if (holds)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Waits for an alert with `text`, takes its picture, checked against the alert's model, and
// presses its "OK" through the display.
bool confirmAlert(const std::string& text, const std::string& picture) {
    if (!driver::waitForOpenAlert(60)) {
        std::cout << "  no alert came\n";
        return false;
    }
    const auto alert = driver::openAlert();
    const std::string message = alert ? alert->messageText : "";
    std::cout << "  alert: \"" << message << "\"\n";
    const bool shot =
        demo::screen::shoot([] { return ui::gtk::openAlertButton("OK"); }, picture,
                            [&](GtkWidget* dialog, const fs::path&, std::string* said) {
                                const std::string shown = demo::windows::alertText(dialog);
                                *said = "the dialog reads \"" + shown + "\"";
                                return shown == message;
                            });
    if (!shot || message != text ||
        !demo::screen::click([] { return ui::gtk::openAlertButton("OK"); }, "the alert's OK"))
        return false;
    return driver::waitUntil([] { return !driver::openAlert(); }, 10);
}

// Acts as the user in the picker: types `search` over the field's text, waits for that search's
// own answer (the window keeps the last search's rows between runs, and a late first page would
// clear a row chosen from them), takes the picture, clicks the first row and File.
bool chooseInPicker(const std::string& search, const std::string& picture) {
    if (!driver::waitForVisibleWindow("MattersWindow", 20)) {
        std::cout << "  the matter picker did not show\n";
        return false;
    }
    std::size_t before = 0;
    demo::screen::onMain([&] { before = demo::windows::pickerFirstPages(); });
    if (!demo::screen::typeOver(demo::windows::pickerSearchField, search,
                                "the picker's search field"))
        return false;
    if (!holdsOnMain(
            [&] {
                return demo::windows::pickerAnswered(search, before) &&
                       demo::windows::pickerModelRows() > 0;
            },
            20)) {
        std::cout << "  no answer for \"" << search << "\" reached the picker\n";
        return false;
    }
    const auto rows = qv::test::picker::shownRows();
    std::cout << "  the picker shows " << rows.size() << " matters for \"" << search << "\"\n";
    if (!demo::screen::shoot([] { return GTK_WIDGET(demo::windows::pickerTable()); }, picture,
                             [&](GtkWidget*, const fs::path& file, std::string* said) {
                                 return demo::windows::pickerShowsItsModel(search, file, said);
                             }))
        return false;
    std::cout << "  choosing:";
    for (const auto& [key, cell] : rows.front())
        std::cout << " " << cell;
    std::cout << "\n";
    if (!demo::screen::clickAt(
            [] { return demo::windows::rowPoint(demo::windows::pickerTable(), 0); },
            "the picker's first row"))
        return false;
    if (!holdsOnMain(demo::windows::pickerFirstRowSelected, 10)) {
        std::cout << "  the first row did not become the selection\n";
        return false;
    }
    // A user's pause before File: hiding the window within GTK's double-click time of the row's
    // click leaves the table counting the next run's first click as the second of a double
    // click (it activates the row and selects nothing).
    int doubleClick = 400;
    demo::screen::onMain([&] {
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleClick, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(doubleClick + 100));
    return demo::screen::click(demo::windows::pickerFileButton, "File");
}

// After a failed step: ends the modal runs (a picker's, an alert's) that wait for the user, so
// that the main thread gets back to the end of the demo instead of waiting for its time limit.
void endModalRuns() {
    for (int i = 0; i < 20; ++i) {
        if (driver::openAlert())
            driver::pressButton("OK");
        bool open = false;
        demo::screen::onMain([&] {
            open = ui::Application::modalDepth() > 0;
            if (open)
                ui::Application::abortModal();
        });
        if (!open && !driver::openAlert())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The web page's Allow button once the page shows it and has painted since: its place in the web
// view (CSS pixels, which are the widget's here) and the page's title.
struct PageButton {
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<PageButton> waitForAllowButton(double seconds) {
    // Two animation frames after the button is there: the page has been painted with it.
    static const std::string script =
        "(function(){var b=document.getElementById('allow');"
        "if(!b||document.readyState!=='complete')return '';"
        "if(!window.qvPainted){if(!window.qvAsked){window.qvAsked=true;"
        "requestAnimationFrame(function(){requestAnimationFrame(function(){"
        "window.qvPainted=true;});});}return '';}"
        "var r=b.getBoundingClientRect();"
        "return [Math.round(r.left),Math.round(r.top),Math.round(r.width),"
        "Math.round(r.height),document.title].join('|');})()";
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        auto answer = std::make_shared<std::optional<std::string>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        demo::screen::onMain([&] {
            auto* web = ClioAuthWindowController::sharedWindowController().wkWebView();
            if (!web) {
                *done = true;
                return;
            }
            web->evaluateJavaScript(script, [answer, done](const Value& result, auto&) {
                if (result.text())
                    *answer = *result.text();
                *done = true;
            });
        });
        for (int i = 0; i < 200 && !*done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (*done && *answer && !(*answer)->empty()) {
            PageButton b;
            std::istringstream in(**answer);
            std::string part;
            std::vector<std::string> parts;
            while (std::getline(in, part, '|'))
                parts.push_back(part);
            if (parts.size() == 5) {
                b.x = std::stoi(parts[0]);
                b.y = std::stoi(parts[1]);
                b.width = std::stoi(parts[2]);
                b.height = std::stoi(parts[3]);
                b.title = parts[4];
                return b;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// A radio cell's state in the layer's record of the settings window (1: on).
std::int64_t recordedCellState(std::uint64_t window, const std::string& title) {
    auto shown = driver::window(window);
    if (!shown)
        return -2;
    for (const auto& v : shown->views) {
        auto t = v.properties.find("title");
        auto state = v.properties.find("state");
        std::int64_t value = 0;
        if (t != v.properties.end() && t->second == Value(title) && state != v.properties.end() &&
            state->second.integerValue(value))
            return value;
    }
    return -2;
}

// The settings window's picture: each radio button on exactly when its model cell is.
demo::screen::Check settingsCheck(std::uint64_t window) {
    return [window](GtkWidget* top, const fs::path&, std::string* said) {
        bool agrees = true;
        for (const char* region : {"North America", "Europe"}) {
            GtkWidget* b = demo::windows::buttonLabelled(top, region);
            const bool on = b && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b));
            const bool modelOn = recordedCellState(window, region) == 1;
            *said += std::string(said->empty() ? "" : ", ") + region + (on ? " on" : " off");
            agrees = agrees && b && on == modelOn;
        }
        return agrees;
    };
}

}  // namespace

int main(int argc, char** argv) {
    platform::dispatch::becomeMainThread();
    std::cout << std::unitbuf;  // in order with the plug-in's lines on standard error
    const bool interactive = argc > 1 && std::string(argv[1]) == "--interactive";
    const char* origin = std::getenv("QUORVANE_DEMO_EMULATOR");
    demo::Steps steps;
    demo::screen::setScreenshotsFolder(QV_SCREENSHOTS_DIR);
    namespace windows = demo::windows;
    using demo::screen::click;
    using demo::screen::shoot;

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
    // The viewer's picture: its messages all drawn, the plug-in's three segments with the filing
    // segment as enabled as the model says.
    auto viewerCheck = [&](std::size_t selected) -> demo::screen::Check {
        return [&, selected](GtkWidget*, const fs::path&, std::string* said) {
            auto* list = GTK_TREE_VIEW(viewerWindow->messageList());
            const int stored = windows::storedRows(list);
            const int drawn = windows::visibleRows(list);
            const int chosen =
                gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(list));
            Value model = rt::msgSend(viewer, "selectedMessages");
            const std::size_t modelSelected = model.list() ? model.list()->size() : 0;
            GtkWidget* filing = windows::segmentButton(control, 0);
            const bool filingShown = filing && gtk_widget_is_sensitive(filing);
            *said = std::to_string(stored) + " messages, " + std::to_string(drawn) + " drawn, " +
                    std::to_string(chosen) +
                    " selected (the viewer: " + std::to_string(modelSelected) +
                    "); filing segment " + (filingShown ? "enabled" : "disabled");
            return stored == int(folder->messages().size()) && drawn == stored &&
                   std::size_t(chosen) == selected && modelSelected == selected &&
                   windows::segmentButton(control, 2) &&
                   filingShown == control->isEnabledForSegment(0);
        };
    };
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
        if (!control)
            return false;
        viewerWindow =
            std::make_unique<host::gtk::ViewerPresentation>(viewer, folder->messageObjects());
        viewerWindow->show();
        return shoot([&] { return viewerWindow->window(); }, "viewer", viewerCheck(0));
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
        // The user's part, from a thread of its own: the main thread serves the windows. Every
        // input goes through the display (XTest) to the real widgets; the interface driver only
        // reads what the windows show (waits for windows and alerts). What a display cannot
        // reach comes from the models: the mail data folder, and the compose window's
        // attachment (the model's compose window has no file chooser).
        std::atomic<bool> finished{false};
        std::thread user([&] {
            auto segment = [&](std::size_t i) {
                return [&, i] { return windows::segmentButton(control, i); };
            };
            steps.run("sign in: Allow on the service's page in the sign-in window", [&] {
                if (!click(segment(1), "the sign-in/sign-out segment"))
                    return false;
                if (!driver::waitForVisibleWindow("ClioAuthWindow", 20)) {
                    std::cout << "  the sign-in window did not show\n";
                    return false;
                }
                // The service's authorisation page, in WebKitGTK.
                const auto allow = waitForAllowButton(30);
                if (!allow) {
                    std::cout << "  the service's page with its Allow button did not show\n";
                    return false;
                }
                std::cout << "  the page \"" << allow->title << "\" shows Allow at (" << allow->x
                          << ", " << allow->y << ")\n";
                const bool shot = shoot(
                    windows::signInWindow, "sign-in",
                    [&](GtkWidget* top, const fs::path& file, std::string* said) {
                        const char* title = gtk_window_get_title(GTK_WINDOW(top));
                        const bool drawn =
                            windows::areaDrawn(windows::signInWebView(), allow->x, allow->y,
                                               allow->width, allow->height, file);
                        *said = std::string("window \"") + (title ? title : "") + "\", page \"" +
                                allow->title + "\", Allow button " +
                                (drawn ? "drawn" : "not drawn");
                        return drawn && allow->title == "Authorize Quorvane";
                    },
                    20, 10);
                if (!shot || !demo::screen::clickAt(
                                 [&] {
                                     return demo::screen::Point{windows::signInWebView(),
                                                                allow->x + allow->width / 2,
                                                                allow->y + allow->height / 2};
                                 },
                                 "Allow on the page"))
                    return false;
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
            steps.run("select the three messages in the viewer", [&] {
                auto list = [&] { return GTK_TREE_VIEW(viewerWindow->messageList()); };
                if (!demo::screen::clickAt([&] { return windows::rowPoint(list(), 0); },
                                           "the first message") ||
                    !demo::screen::clickAt([&] { return windows::rowPoint(list(), 2); },
                                           "the third message with Shift", GDK_KEY_Shift_L))
                    return false;
                const bool selected = holdsOnMain(
                    [&] {
                        Value s = rt::msgSend(viewer, "selectedMessages");
                        return s.list() && s.list()->size() == 3;
                    },
                    10);
                std::cout << "  the viewer's selected messages: " << (selected ? 3 : 0) << "\n";
                return selected && shoot([&] { return viewerWindow->window(); }, "viewer-selected",
                                         viewerCheck(3));
            });
            steps.run("click the filing segment, search, choose a matter, File", [&] {
                return click(segment(0), "the filing segment") &&
                       chooseInPicker("Lease", "picker") &&
                       confirmAlert(kUploadCompleted, "alert-filed");
            });
            steps.run("write a message with an attachment and send it", [&] {
                std::unique_ptr<host::gtk::ComposePresentation> compose;
                rt::ObjectRef composeObject;
                const std::string to = "jane@example.com", subject = "Signed lease",
                                  body = "Jane,\nthe signed lease is attached.\nAnn";
                demo::screen::onMain([&] {
                    host::ComposeFields f;
                    f.sender = "Ann Lawyer <ann@firm.example>";
                    // What the display cannot reach: the attachment comes with the window.
                    f.attachments = {{"lease.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4'}}};
                    composeObject = mail.openComposeWindow(f);
                    compose = std::make_unique<host::gtk::ComposePresentation>(composeObject);
                    compose->show();
                });
                auto entryText = [](GtkWidget* e) {
                    return std::string(gtk_entry_get_text(GTK_ENTRY(e)));
                };
                auto bodyText = [&] {
                    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(compose->body()));
                    GtkTextIter first, last;
                    gtk_text_buffer_get_bounds(b, &first, &last);
                    gchar* t = gtk_text_buffer_get_text(b, &first, &last, FALSE);
                    std::string out = t ? t : "";
                    g_free(t);
                    return out;
                };
                if (!holdsOnMain([&] { return gtk_widget_get_mapped(compose->toField()); }, 10) ||
                    !demo::screen::type([&] { return compose->toField(); }, to, "To") ||
                    !demo::screen::type([&] { return compose->subjectField(); }, subject,
                                        "Subject") ||
                    !demo::screen::type([&] { return compose->body(); }, body, "the body"))
                    return false;
                if (!holdsOnMain(
                        [&] {
                            return entryText(compose->toField()) == to &&
                                   entryText(compose->subjectField()) == subject &&
                                   bodyText() == body;
                        },
                        10)) {
                    std::cout << "  the compose window did not take the typed text\n";
                    return false;
                }
                // The picture: what was typed, and one row per attachment the message holds.
                const bool shot = shoot(
                    [&] { return compose->window(); }, "compose",
                    [&](GtkWidget*, const fs::path&, std::string* said) {
                        rt::ObjectRef backEnd = rt::msgSend(composeObject, "backEnd").object();
                        const auto names = backEnd ? host::ComposeWindow::attachmentNames(backEnd)
                                                   : std::vector<std::string>{};
                        GList* rows =
                            gtk_container_get_children(GTK_CONTAINER(compose->attachmentList()));
                        const std::size_t shownRows = g_list_length(rows);
                        g_list_free(rows);
                        *said = "To \"" + entryText(compose->toField()) + "\", Subject \"" +
                                entryText(compose->subjectField()) + "\", " +
                                std::to_string(shownRows) + " attachment row(s) for " +
                                joined(names);
                        return entryText(compose->toField()) == to &&
                               entryText(compose->subjectField()) == subject &&
                               bodyText() == body && shownRows == names.size() && !names.empty();
                    });
                if (!shot || !click([&] { return compose->sendButton(); }, "Send"))
                    return false;
                const bool filed = chooseInPicker("Lease", "picker-on-send") &&
                                   confirmAlert(kUploadCompleted, "alert-sent");
                const bool sent =
                    driver::waitUntil([&] { return mail.journal().count("send:") == 1; }, 10);
                std::cout << "  the mail client's own send ran " << mail.journal().count("send:")
                          << " time(s)\n";
                if (!filed)
                    endModalRuns();  // the send's picker returns before its window goes
                demo::screen::onMain([&] { compose.reset(); });
                return filed && sent;
            });
            steps.run("the settings window: both regions, then Save", [&] {
                if (!click(segment(2), "the settings segment"))
                    return false;
                auto number = driver::waitForVisibleWindow("VZQSettingsWindowController", 10);
                if (!number) {
                    std::cout << "  the settings window did not show\n";
                    return false;
                }
                auto window = [] { return windows::toplevelTitled("Quorvane Settings"); };
                auto radio = [&](const char* region) {
                    return [&, region] { return windows::buttonLabelled(window(), region); };
                };
                auto chosen = [&](const char* region) {
                    return driver::waitUntil(
                        [&] { return recordedCellState(*number, region) == 1; }, 10);
                };
                const bool ok =
                    shoot(window, "settings", settingsCheck(*number)) &&
                    click(radio("Europe"), "Europe") && chosen("Europe") &&
                    shoot(window, "settings-europe", settingsCheck(*number)) &&
                    click(radio("North America"), "North America") && chosen("North America") &&
                    click([&] { return windows::buttonLabelled(window(), "Save"); }, "Save") &&
                    driver::waitUntil([&] { return !driver::window(*number)->visible; }, 10);
                std::cout << "  stored region " << client.server() << "\n";
                return ok && client.server() == 0;
            });
            steps.run("sign out from the same segment", [&] {
                if (!click(segment(1), "the sign-in/sign-out segment"))
                    return false;
                const bool out =
                    driver::waitUntil([&] { return !control->isEnabledForSegment(0); }, 20);
                std::cout << "  filing segment "
                          << (control->isEnabledForSegment(0) ? "enabled" : "disabled") << "\n";
                return out && !VZQDataManager::sharedManager().clioToken();
            });
            if (steps.failed())
                endModalRuns();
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
