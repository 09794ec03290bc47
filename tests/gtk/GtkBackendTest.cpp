// The GTK back end on a real display: windows from a layout file, modal runs ended by real
// clicks and by the close button, typed text reaching a binding, and an alert whose real OK
// button ends its run while a completion waits behind it.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Ui.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "platform/ui/gtk/Screenshot.h"
#include "tests/gtk/GtkTestSupport.h"

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;
using platform::Value;
using qv::test::gtk::GtkTest;

namespace {

// The window of the layout "Sample" (tests/gtk/resources), with an action that stops the modal
// run with code 7 and a binding that records every value it is given.
class SampleController : public ui::WindowController {
  public:
    explicit SampleController(ui::Bundle bundle) : WindowController("Sample", std::move(bundle)) {
        addAction("okClicked:", [](const Value&) { ui::Application::stopModalWithCode(7); });
        addAction("cancelOperation:", [](const Value&) { ui::Application::stopModalWithCode(3); });
        ui::Control::Binding name;
        name.set = [this](const Value& v) { typed.push_back(v.text() ? *v.text() : "<nil>"); };
        addBinding("name", std::move(name));
        window();
    }
    void windowWillClose(const ui::Notification&) override {
        ui::Application::stopModalWithCode(0);
    }
    std::vector<std::string> typed;
};

class GtkBackendTest : public GtkTest {
  protected:
    void SetUp() override {
        GtkTest::SetUp();
        ASSERT_TRUE(ui::useBackend("gtk"));
        ASSERT_TRUE(ui::gtk::inUse());
        bundle_ = home() / "Sample.bundle";
        std::filesystem::create_directories(bundle_ / "Contents" / "Resources");
        std::filesystem::copy_file(std::filesystem::path(QV_GTK_TEST_RESOURCES) / "Sample.json",
                                   bundle_ / "Contents" / "Resources" / "Sample.json");
    }
    void TearDown() override {
        ui::useBackend("headless");
        GtkTest::TearDown();
    }

    GtkWidget* widgetOf(ui::Window& window, const std::string& id) {
        auto view = window.viewWithIdentifier(id);
        return view ? ui::gtk::widgetForView(*view) : nullptr;
    }
    // What shows of a text field: its entry, or its label (the stack's visible child).
    GtkWidget* fieldOf(ui::Window& window, const std::string& id) {
        GtkWidget* w = widgetOf(window, id);
        return w && GTK_IS_STACK(w) ? gtk_stack_get_visible_child(GTK_STACK(w)) : w;
    }

    std::filesystem::path bundle_;
};

TEST_F(GtkBackendTest, TextTypedIntoTheRealEntryReachesTheBindingsSetter) {
    SampleController controller{ui::Bundle(bundle_)};
    ui::Window* window = controller.window();
    ASSERT_NE(window, nullptr);
    controller.showWindow();
    GtkWidget* entry = fieldOf(*window, "name");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(GTK_IS_ENTRY(entry));
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(entry));

    ASSERT_TRUE(qv::test::gtk::type(entry, "Smith"));
    ASSERT_TRUE(qv::test::gtk::serveUntil(
        [&] { return !controller.typed.empty() && controller.typed.back() == "Smith"; }));
    auto field = std::dynamic_pointer_cast<ui::TextField>(window->viewWithIdentifier("name"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->stringValue(), "Smith");
}

TEST_F(GtkBackendTest, ModelChangesShowInTheWidgets) {
    SampleController controller{ui::Bundle(bundle_)};
    ui::Window* window = controller.window();
    ASSERT_NE(window, nullptr);
    controller.showWindow();
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(ui::gtk::windowWidget(*window)));

    auto box = std::dynamic_pointer_cast<ui::CheckBox>(window->viewWithIdentifier("openOnly"));
    auto ok = std::dynamic_pointer_cast<ui::Button>(window->viewWithIdentifier("ok"));
    auto group = std::dynamic_pointer_cast<ui::RadioGroup>(window->viewWithIdentifier("region"));
    ASSERT_TRUE(box && ok && group);
    box->setState(ui::State::On);
    ok->setEnabled(false);
    ok->setTitle("File");
    group->cells()[1]->setState(ui::State::On);
    window->setTitle("Renamed");
    auto caption = std::dynamic_pointer_cast<ui::TextField>(window->viewWithIdentifier("caption"));
    ASSERT_TRUE(caption);
    caption->setStringValue("Client");

    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetOf(*window, "openOnly"))));
    EXPECT_FALSE(gtk_widget_get_sensitive(widgetOf(*window, "ok")));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(widgetOf(*window, "ok"))), "File");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(ui::gtk::windowWidget(*window))), "Renamed");
    // A field that is not editable shows as a label.
    ASSERT_TRUE(GTK_IS_LABEL(fieldOf(*window, "caption")));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(fieldOf(*window, "caption"))), "Client");
    EXPECT_TRUE(GTK_IS_ENTRY(fieldOf(*window, "name")));
    // A real click on a disabled button does nothing.
    ASSERT_TRUE(qv::test::gtk::click(widgetOf(*window, "openOnly")));
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] { return box->state() == ui::State::Off; }));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetOf(*window, "openOnly"))));
}

TEST_F(GtkBackendTest, AScreenshotOfTheSampleWindowShowsItAtItsSize) {
    SampleController controller{ui::Bundle(bundle_)};
    ui::Window* window = controller.window();
    ASSERT_NE(window, nullptr);
    controller.showWindow();
    GtkWidget* shown = ui::gtk::windowWidget(*window);
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(shown));

    auto picture = ui::gtk::saveScreenshot(shown, qv::test::gtk::screenshotPath("sample-window"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 360);
    EXPECT_EQ(picture->height, 240);
    EXPECT_TRUE(picture->showsSomething());
}

// Runs `act` on the main loop once `widget()` answers a widget that is on the screen: the way
// to act as the user while the test itself sits in a modal run. When none shows within
// `seconds`, the test fails saying so and the modal run is ended (an open alert's first button,
// else a stop of the innermost window run with code -1), so that the test goes on.
void whenShown(std::function<GtkWidget*()> widget, std::function<void(GtkWidget*)> act,
               double seconds = 10) {
    struct Pending {
        std::function<GtkWidget*()> widget;
        std::function<void(GtkWidget*)> act;
        gint64 deadline;
        double seconds;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        +[](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            GtkWidget* w = p->widget();
            if (w && gtk_widget_get_mapped(w)) {
                p->act(w);
                return G_SOURCE_REMOVE;
            }
            if (g_get_monotonic_time() < p->deadline)
                return G_SOURCE_CONTINUE;
            ADD_FAILURE() << "waited " << p->seconds << " s for the widget to act on to show";
            if (auto alert = ui::driver::openAlert(); alert && !alert->buttons.empty())
                ui::driver::pressButton(alert->buttons.front());
            else if (ui::Application::modalDepth() > 0)
                ui::Application::stopModalWithCode(-1);
            return G_SOURCE_REMOVE;
        },
        new Pending{std::move(widget), std::move(act),
                    g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6), seconds},
        +[](gpointer data) { delete static_cast<Pending*>(data); });
}

// What a window manager sends when the user clicks a window's close button.
void sendCloseRequest(GtkWidget* window) {
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = GDK_WINDOW_XID(gtk_widget_get_window(window));
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XFlush(d);
}

TEST_F(GtkBackendTest, ARealClickOnAButtonGivesItsStopCode) {
    SampleController controller{ui::Bundle(bundle_)};
    ui::Window* window = controller.window();
    ASSERT_NE(window, nullptr);

    whenShown([&] { return widgetOf(*window, "ok"); },
              [](GtkWidget* ok) { qv::test::gtk::click(ok); });
    EXPECT_EQ(ui::Application::runModalForWindow(*window), 7);
}

TEST_F(GtkBackendTest, TheRealEscAndReturnKeysReachTheWindow) {
    SampleController controller{ui::Bundle(bundle_)};
    ui::Window* window = controller.window();
    ASSERT_NE(window, nullptr);

    // Esc sends `cancelOperation:` to the owner; Return presses the default button ("OK").
    whenShown([&] { return widgetOf(*window, "ok"); },
              [](GtkWidget* ok) { qv::test::gtk::pressEscape(ok); });
    EXPECT_EQ(ui::Application::runModalForWindow(*window), 3);
    whenShown([&] { return widgetOf(*window, "openOnly"); },
              [](GtkWidget* box) { qv::test::gtk::pressKey(box, GDK_KEY_Return); });
    EXPECT_EQ(ui::Application::runModalForWindow(*window), 7);
}

TEST_F(GtkBackendTest, TheCloseButtonGivesTheDelegatesStopCodeAndHidesTheWindow) {
    SampleController controller{ui::Bundle(bundle_)};
    ui::Window* window = controller.window();
    ASSERT_NE(window, nullptr);

    whenShown([&] { return ui::gtk::windowWidget(*window); }, sendCloseRequest);
    EXPECT_EQ(ui::Application::runModalForWindow(*window), 0);
    EXPECT_FALSE(window->isVisible());
    GtkWidget* shown = ui::gtk::windowWidget(*window);
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(shown));
}

TEST_F(GtkBackendTest, AnAlertInAMainQueueTaskKeepsACompletionWaitingUntilItsRealOkIsPressed) {
    ui::driver::setAutoPress(false);
    long answer = 0;
    bool completionRan = false;
    bool alertDone = false;
    bool waitedBehind = false;
    std::pair<bool*, bool*> flags{&completionRan, &waitedBehind};
    dispatch::mainQueue().async([&] {
        ui::Alert alert;
        alert.messageText = "Message upload completed.";
        alert.addButtonWithTitle("OK");
        answer = alert.runModal();
        alertDone = true;
    });
    dispatch::mainQueue().async([&] { completionRan = true; });

    // The alert is up inside the first task; a while later the completion still waits, and
    // only then is the real OK button clicked.
    whenShown([] { return ui::gtk::openAlertButton("OK"); },
              [&](GtkWidget*) {
                  g_timeout_add(
                      300,
                      +[](gpointer data) -> gboolean {
                          auto* seen = static_cast<std::pair<bool*, bool*>*>(data);
                          *seen->second = !*seen->first;
                          qv::test::gtk::click(ui::gtk::openAlertButton("OK"));
                          return G_SOURCE_REMOVE;
                      },
                      &flags);
              });
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] { return alertDone && completionRan; }));
    EXPECT_TRUE(waitedBehind);
    EXPECT_EQ(answer, ui::Alert::kFirstButtonReturn);
    EXPECT_EQ(ui::gtk::openAlertButton("OK"), nullptr);
}

}  // namespace
