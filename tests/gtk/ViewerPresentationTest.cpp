// The viewer window on the screen: its toolbar with an item whose view is a segmented control
// (as the plug-in's), shown as real GTK widgets and clicked for real, and the list of stored
// messages whose selection is what `selectedMessages` answers.

#include <gtest/gtest.h>

#include "host/MailClient.h"
#include "host/MessageViewer.h"
#include "host/Messages.h"
#include "host/Toolbar.h"
#include "host/gtk/ViewerPresentation.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Ui.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "platform/ui/gtk/Screenshot.h"
#include "tests/gtk/GtkTestSupport.h"

namespace rt = platform::runtime;
namespace ui = platform::ui;
using platform::Value;

namespace {

// The one identifier used to allow, build, insert and find the plug-in's toolbar item; all four
// must agree.
const char* const kItemIdentifier = "VZQToolbarItem";
// The delegate selector that offerItem replaces.
const char* const kItemForIdentifier = "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:";

// A PNG of `width` x `height` pixels in one colour, with a darker square in the middle.
std::filesystem::path writePng(const std::filesystem::path& file, int width, int height) {
    // An RGB pixbuf with alpha and 8 bits per sample, filled with one colour.
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(p, 0x3366ccff);
    // The sub-pixbuf shares the parent's pixels, so filling it paints the middle of `p`: for 64 x
    // 48 that is 32 x 24 pixels from (16, 12); releasing it afterwards leaves that paint in `p`.
    GdkPixbuf* inner = gdk_pixbuf_new_subpixbuf(p, width / 4, height / 4, width / 2, height / 2);
    gdk_pixbuf_fill(inner, 0x112244ff);
    g_object_unref(inner);
    // EXPECT rather than ASSERT, since this helper returns a value.
    EXPECT_TRUE(gdk_pixbuf_save(p, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(p);
    return file;
}

class ViewerPresentationTest : public qv::test::gtk::GtkTest {
  protected:
    void SetUp() override {
        GtkTest::SetUp();
        // The runtime is reset before the client is made, so the client defines its classes into a
        // fresh runtime.
        rt::resetForTesting();
        ASSERT_TRUE(ui::useBackend("gtk"));
        client_ = std::make_unique<host::MailClient>();
        // The control must exist before the insertion below, because the replaced delegate method
        // reads `control_` when the toolbar asks it for the item.
        control_ = makeControl();
        offerItem();
        viewer_ = client_->openViewer();
        // Inserting at index 3 makes the toolbar ask the delegate, which offerItem has set up to
        // answer with the control's view.
        rt::msgSend(host::MessageViewer::toolbar(viewer_),
                    "insertItemWithItemIdentifier:atIndex:", {kItemIdentifier, 3});
        // Three received messages with library ids 100 to 102 and receive dates one hour apart.
        for (int i = 0; i < 3; ++i) {
            host::MessageFields fields;
            fields.libraryID = 100 + i;
            fields.subject = "Subject " + std::to_string(i);
            fields.sender = "Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@x.com>";
            fields.dateReceived = 1700000000.0 + i * 3600;
            messages_.push_back(host::Messages::makeReceived(fields));
        }
    }
    // Fixture members are released first, and the client before the backend goes back to headless
    // and the runtime is reset.
    void TearDown() override {
        control_.reset();
        viewer_.reset();
        messages_.clear();
        client_.reset();
        ui::useBackend("headless");
        rt::resetForTesting();
        GtkTest::TearDown();
    }

    // Three segments as the toolbar item has them: 55 points wide, an image 18 points high
    // each, a tool tip each, momentary tracking, capsule style; the action goes to a runtime
    // object that notes the segment selected while it runs.
    std::shared_ptr<ui::SegmentedControl> makeControl() {
        auto c = std::make_shared<ui::SegmentedControl>();
        c->setSegmentCount(3);
        const char* tips[] = {"File Message", "Clio sign-in/sign-out", "Settings"};
        for (std::size_t i = 0; i < 3; ++i) {
            auto image = ui::Image::fromFile(
                writePng(home() / ("segment" + std::to_string(i) + ".png"), 64, 48));
            EXPECT_TRUE(image);
            // 18 points high with the file's 64:48 shape kept, so 24 points wide, which the first
            // test checks on the shown image.
            image->setSize({18.0 * 64 / 48, 18});
            c->setImage(*image, i);
            c->setWidth(55, i);
            c->setToolTip(tips[i], i);
        }
        c->setTrackingMode(ui::SegmentedControl::TrackingMode::Momentary);
        c->setSegmentStyle(ui::SegmentedControl::Style::Capsule);
        // Defined anew for each test, since SetUp resets the runtime.
        rt::ClassRef cls = rt::defineClass("GtkTestTarget", rt::NSClassFromString("NSObject"));
        rt::class_addMethod(cls, "clicked:",
                            rt::makeImplementation([this](const rt::ObjectRef&, const std::string&,
                                                          const Value::List& args) {
                                // The sender is mapped back to its control model; anything that is
                                // not one records -99, so a wrong sender shows in `clicks_`.
                                auto sender = ui::modelOf<ui::SegmentedControl>(args.at(0));
                                clicks_.push_back(sender ? sender->selectedSegment() : -99);
                                return Value();
                            }),
                            "v24@0:8@16");
        // The fixture holds the target for the whole test.
        target_ = rt::createInstance(cls);
        c->setTarget(target_);
        c->setAction("clicked:");
        return c;
    }

    // The viewer's toolbar delegate offers the item, as a plug-in makes it do.
    void offerItem() {
        rt::ClassRef viewer = rt::NSClassFromString("MessageViewer");
        // The existing implementation is kept so the replacement can call it and append the item's
        // identifier to its list.
        rt::IMP allowed = rt::method_getImplementation(
            rt::class_getInstanceMethod(viewer, "toolbarAllowedItemIdentifiers:"));
        rt::class_replaceMethod(
            viewer, "toolbarAllowedItemIdentifiers:",
            rt::makeImplementation([allowed](const rt::ObjectRef& self, const std::string& sel,
                                             const Value::List& args) {
                // Relies on the kept implementation returning a list.
                Value::List ids = *(*allowed)(self, sel, args).list();
                ids.push_back(kItemIdentifier);
                return Value(std::move(ids));
            }),
            "@24@0:8@16");
        // The existing implementation answers every identifier other than the plug-in's.
        rt::IMP item =
            rt::method_getImplementation(rt::class_getInstanceMethod(viewer, kItemForIdentifier));
        rt::class_replaceMethod(
            viewer, kItemForIdentifier,
            rt::makeImplementation([item, this](const rt::ObjectRef& self, const std::string& sel,
                                                const Value::List& args) {
                // The identifier is the second argument; only that exact text makes the new item.
                if (args.size() > 1 && args[1].text() && *args[1].text() == kItemIdentifier) {
                    rt::ObjectRef made = host::Toolbar::makeItem(kItemIdentifier);
                    // The new item's view is the segmented control's runtime object, the same
                    // object the tests later find in the toolbar.
                    rt::msgSend(made, "setView:", {control_->object()});
                    return Value(made);
                }
                return (*item)(self, sel, args);
            }),
            "@36@0:8@16@24c32");
    }

    // The container's children in container order; the tests take them as segments 0, 1 and 2.
    std::vector<GtkWidget*> segmentButtons(GtkWidget* control) {
        std::vector<GtkWidget*> out;
        GList* children = gtk_container_get_children(GTK_CONTAINER(control));
        for (GList* c = children; c; c = c->next)
            out.push_back(GTK_WIDGET(c->data));
        g_list_free(children);
        return out;
    }

    std::unique_ptr<host::MailClient> client_;
    std::shared_ptr<ui::SegmentedControl> control_;
    rt::ObjectRef target_;
    rt::ObjectRef viewer_;
    std::vector<rt::ObjectRef> messages_;
    // The selected segment as the target's action saw it, one entry for each action sent.
    std::vector<std::int64_t> clicks_;
};

TEST_F(ViewerPresentationTest, TheToolbarShowsTheItemsViewAsRealSegmentsThatAnswerClicks) {
    host::gtk::ViewerPresentation shown(viewer_, messages_);
    shown.show();
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(shown.window()));

    GtkWidget* control = shown.toolbarItemWidget(kItemIdentifier);
    ASSERT_NE(control, nullptr);
    // The widget in the toolbar is the same one the backend made for the control's view.
    EXPECT_EQ(control, ui::gtk::widgetForView(control_->object()));
    // The item sits where it was inserted, among the mail client's own.
    GtkToolItem* fourth = gtk_toolbar_get_nth_item(GTK_TOOLBAR(shown.toolbar()), 3);
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(fourth)), control);

    auto buttons = segmentButtons(control);
    ASSERT_EQ(buttons.size(), 3u);
    gchar* tip = gtk_widget_get_tooltip_text(buttons[1]);
    EXPECT_STREQ(tip, "Clio sign-in/sign-out");
    g_free(tip);
    GtkWidget* image = gtk_button_get_image(GTK_BUTTON(buttons[0]));
    ASSERT_TRUE(image && GTK_IS_IMAGE(image));
    GdkPixbuf* pixels = gtk_image_get_pixbuf(GTK_IMAGE(image));
    ASSERT_NE(pixels, nullptr);
    // 18 high and 24 wide, the size set on the image in makeControl.
    EXPECT_EQ(gdk_pixbuf_get_height(pixels), 18);
    EXPECT_EQ(gdk_pixbuf_get_width(pixels), 24);

    ASSERT_TRUE(qv::test::gtk::click(buttons[1]));
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] { return !clicks_.empty(); }));
    EXPECT_EQ(clicks_, std::vector<std::int64_t>{1});
    // Momentary tracking: the action saw segment 1, and the selection is already gone once it has
    // run.
    EXPECT_EQ(control_->selectedSegment(), -1);  // momentary

    // A disabled segment is shown so, and a click on it sends nothing.
    control_->setEnabled(false, 0);
    EXPECT_FALSE(gtk_widget_get_sensitive(buttons[0]));
    ASSERT_TRUE(qv::test::gtk::click(buttons[0]));
    ASSERT_TRUE(qv::test::gtk::click(buttons[2]));
    // Waiting for two entries after both clicks, and finding {1, 2}, shows the click on the
    // disabled segment sent nothing.
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] { return clicks_.size() == 2; }));
    EXPECT_EQ(clicks_, (std::vector<std::int64_t>{1, 2}));
}

TEST_F(ViewerPresentationTest, SelectedRowsAreWhatSelectedMessagesAnswers) {
    host::gtk::ViewerPresentation shown(viewer_, messages_);
    shown.show();
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(shown.messageList()));
    // Nothing is selected before the first click, so the viewer answers an empty list.
    EXPECT_EQ(rt::msgSend(viewer_, "selectedMessages"), Value(Value::List{}));

    GtkTreeView* list = GTK_TREE_VIEW(shown.messageList());
    GtkTreeModel* model = gtk_tree_view_get_model(list);
    EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 3);

    // A real click on the second row.
    GtkTreePath* path = gtk_tree_path_new_from_indices(1, -1);
    GdkRectangle cell;
    // The point clicked is the middle of the second row's cell in column 1, converted from
    // bin-window to widget coordinates.
    gtk_tree_view_get_cell_area(list, path, gtk_tree_view_get_column(list, 1), &cell);
    gtk_tree_path_free(path);
    int x = 0, y = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(list, cell.x + cell.width / 2,
                                                      cell.y + cell.height / 2, &x, &y);
    ASSERT_TRUE(qv::test::gtk::clickAt(shown.messageList(), x, y));
    // The viewer's answer follows the GTK selection, so the test serves the loop until the clicked
    // row shows up there.
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] {
        return rt::msgSend(viewer_, "selectedMessages") == Value(Value::List{messages_[1]});
    }));

    // Selecting every row is checked at once, with no serving, and answers all three messages in
    // list order.
    gtk_tree_selection_select_all(gtk_tree_view_get_selection(list));
    EXPECT_EQ(rt::msgSend(viewer_, "selectedMessages"),
              Value(Value::List{messages_[0], messages_[1], messages_[2]}));
}

TEST_F(ViewerPresentationTest, AScreenshotOfTheViewerShowsItWithItsToolbar) {
    host::gtk::ViewerPresentation shown(viewer_, messages_);
    shown.show();
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(shown.window()));

    auto picture = ui::gtk::saveScreenshot(shown.window(),
                                           qv::test::gtk::screenshotPath("viewer-with-toolbar"));
    ASSERT_TRUE(picture);
    // The screenshot covers the whole window at its allocated size, which must be at least 760 x
    // 420.
    EXPECT_EQ(picture->width, gtk_widget_get_allocated_width(shown.window()));
    EXPECT_EQ(picture->height, gtk_widget_get_allocated_height(shown.window()));
    EXPECT_GE(picture->width, 760);
    EXPECT_GE(picture->height, 420);
    EXPECT_TRUE(picture->showsSomething());
}

// The toolbar item's widget is kept when the first window is destroyed and is placed again in the
// second window, where clicks still reach the target.
TEST_F(ViewerPresentationTest, TheItemsViewOutlivesTheWindowAndShowsAgainInANewOne) {
    GtkWidget* control = nullptr;
    {
        host::gtk::ViewerPresentation first(viewer_, messages_);
        first.show();
        control = first.toolbarItemWidget(kItemIdentifier);
        ASSERT_NE(control, nullptr);
    }
    host::gtk::ViewerPresentation second(viewer_, messages_);
    second.show();
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(second.window()));
    EXPECT_EQ(second.toolbarItemWidget(kItemIdentifier), control);
    ASSERT_TRUE(qv::test::gtk::click(segmentButtons(control)[2]));
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] { return !clicks_.empty(); }));
    // Only the click made in the second window was recorded.
    EXPECT_EQ(clicks_, std::vector<std::int64_t>{2});
}

}  // namespace
