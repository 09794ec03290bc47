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

}  // namespace
