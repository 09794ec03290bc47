// The GTK back end's own pieces on a real display: the GObject holder, the alert dialog with its
// real buttons, the screenshot helper with its check for a blank picture, and the wait for a
// window's next painted frame.

#include <optional>

#include <gtest/gtest.h>

#include "platform/ui/gtk/AlertDialog.h"
#include "platform/ui/gtk/Frame.h"
#include "platform/ui/gtk/GObjectPtr.h"
#include "platform/ui/gtk/Screenshot.h"
#include "tests/gtk/GtkTestSupport.h"

namespace {

using platform::ui::gtk::AlertDialog;
using platform::ui::gtk::GObjectPtr;
using qv::test::gtk::GtkTest;

// Weak-reference callback: sets the flag it was given once the object is finalised.
void noteFinalised(gpointer flag, GObject*) {
    *static_cast<bool*>(flag) = true;
}

class GObjectPtrTest : public GtkTest {};

// A new label has a floating reference; adopt must sink it so the holder owns the single reference
// and releasing it frees the label.
TEST_F(GObjectPtrTest, AdoptingANewWidgetSinksItsFloatingReferenceAndReleasingFreesIt) {
    bool finalised = false;
    {
        auto label = GObjectPtr<GtkWidget>::adopt(gtk_label_new("x"));
        g_object_weak_ref(G_OBJECT(label.get()), noteFinalised, &finalised);
        EXPECT_FALSE(g_object_is_floating(label.get()));
        // A count of 1 shows adopt took the floating reference as its own instead of adding
        // another.
        EXPECT_EQ(G_OBJECT(label.get())->ref_count, 1u);
    }
    EXPECT_TRUE(finalised);
}

// The window is shown before release, and finalisation at scope end shows releasing it also ends
// GTK's hold on the top-level.
TEST_F(GObjectPtrTest, ReleasingATopLevelWindowDestroysIt) {
    bool finalised = false;
    {
        auto window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        g_object_weak_ref(G_OBJECT(window.get()), noteFinalised, &finalised);
        gtk_widget_show(window.get());
    }
    // GTK's own list of top-levels no longer keeps it.
    EXPECT_TRUE(finalised);
}

TEST_F(GObjectPtrTest, SharingKeepsTheOtherOwnersReferenceAndMovingEmptiesTheSource) {
    // The new pixbuf starts with one reference, which adopt takes over.
    GdkPixbuf* raw = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    auto first = GObjectPtr<GdkPixbuf>::adopt(raw);
    {
        // share adds a reference, so the count is 2 while both holders exist.
        auto second = GObjectPtr<GdkPixbuf>::share(raw);
        EXPECT_EQ(G_OBJECT(raw)->ref_count, 2u);
        // Moving transfers the reference: the count stays 2 and the source tests false.
        GObjectPtr<GdkPixbuf> moved = std::move(second);
        EXPECT_FALSE(second);
        EXPECT_EQ(moved.get(), raw);
        EXPECT_EQ(G_OBJECT(raw)->ref_count, 2u);
    }
    // Leaving the scope drops only the moved holder's reference, back to 1.
    EXPECT_EQ(G_OBJECT(raw)->ref_count, 1u);
}

class AlertDialogTest : public GtkTest {};

TEST_F(AlertDialogTest, AClickOnARealButtonReportsItsIndex) {
    std::vector<std::size_t> presses;
    // The callback receives the index of the pressed button among the titles.
    AlertDialog alert("Message upload completed.", "", {"OK", "Cancel"},
                      [&](std::size_t i) { presses.push_back(i); });
    gtk_widget_show_all(alert.widget());
    // Button 1 is the second title, "Cancel".
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(alert.button(1)));

    ASSERT_TRUE(qv::test::gtk::click(alert.button(1)));
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] { return !presses.empty(); }));
    // Exactly one press, reported as index 1.
    EXPECT_EQ(presses, std::vector<std::size_t>{1});
}

TEST_F(AlertDialogTest, ShowsTheMessageAndButtonTitlesAndRefusesToCloseOtherwise) {
    std::vector<std::size_t> presses;
    AlertDialog alert("Error occured: Unable to upload file", "Please wait", {"OK"},
                      [&](std::size_t i) { presses.push_back(i); });
    gtk_widget_show_all(alert.widget());
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(alert.widget()));

    gchar* text = nullptr;
    gchar* secondary = nullptr;
    g_object_get(alert.widget(), "text", &text, "secondary-text", &secondary, nullptr);
    EXPECT_STREQ(text, "Error occured: Unable to upload file");
    EXPECT_STREQ(secondary, "Please wait");
    g_free(text);
    g_free(secondary);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(alert.button(0))), "OK");
    // With one title there is no button at index 1, and the dialog answers null.
    EXPECT_EQ(alert.button(1), nullptr);

    // The window manager's close and Esc do not end an alert; only its buttons do.
    gtk_window_close(GTK_WINDOW(alert.widget()));
    // "close" is the dialog's key-binding signal, emitted directly here in place of a key press.
    g_signal_emit_by_name(alert.widget(), "close");
    // The condition never holds, so this just runs the loop for 0.2 s, giving any close a chance
    // to happen; the result is ignored.
    qv::test::gtk::serveUntil([] { return false; }, 0.2);
    EXPECT_TRUE(gtk_widget_get_visible(alert.widget()));
    EXPECT_TRUE(presses.empty());
}

class ScreenshotTest : public GtkTest {};

TEST_F(ScreenshotTest, APictureOfADrawnWindowHasItsSizeAndShowsSomething) {
    auto window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(window.get()), 320, 200);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("A window of the tests"));
    gtk_container_add(GTK_CONTAINER(box), gtk_button_new_with_label("A button"));
    gtk_container_add(GTK_CONTAINER(window.get()), box);
    gtk_widget_show_all(window.get());
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(window.get()));

    // The check carries the picture's size and the measures showsSomething rests on.
    auto check = platform::ui::gtk::saveScreenshot(
        window.get(), qv::test::gtk::screenshotPath("gtk-helper-window"));
    ASSERT_TRUE(check);
    // The picture has the window's default size, 320 by 200.
    EXPECT_EQ(check->width, 320);
    EXPECT_EQ(check->height, 200);
    // On failure the two measures behind the answer are printed.
    EXPECT_TRUE(check->showsSomething()) << check->distinctColours << " " << check->drawnShare;
}

TEST_F(ScreenshotTest, AWidgetInsideAWindowIsDrawnAtItsOwnSize) {
    auto window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWidget* button = gtk_button_new_with_label("A button with a label");
    gtk_widget_set_size_request(button, 200, 40);
    gtk_container_add(GTK_CONTAINER(window.get()), button);
    gtk_widget_show_all(window.get());
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(button));

    auto check = platform::ui::gtk::saveScreenshot(button, home() / "button.png");
    ASSERT_TRUE(check);
    // The picture is cut to the button's allocation, not to the whole window.
    EXPECT_EQ(check->width, gtk_widget_get_allocated_width(button));
    EXPECT_EQ(check->height, gtk_widget_get_allocated_height(button));
    EXPECT_TRUE(check->showsSomething());
}

TEST_F(ScreenshotTest, AnEmptyWindowIsBlank) {
    auto window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(window.get()), 120, 80);
    gtk_widget_show_all(window.get());
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(window.get()));

    auto check = platform::ui::gtk::saveScreenshot(window.get(), home() / "blank.png");
    ASSERT_TRUE(check);
    // A window with no children must measure as blank.
    EXPECT_FALSE(check->showsSomething());
}

TEST_F(ScreenshotTest, AWidgetNotShownGivesNoPicture) {
    auto window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // A window never shown gives no check and writes no file; checking a file that does not exist
    // also gives none.
    EXPECT_FALSE(platform::ui::gtk::saveScreenshot(window.get(), home() / "none.png"));
    EXPECT_FALSE(std::filesystem::exists(home() / "none.png"));
    EXPECT_FALSE(platform::ui::gtk::checkPicture(home() / "missing.png"));
}

TEST_F(ScreenshotTest, AnAreaOfAPictureIsMeasuredOnItsOwn) {
    auto window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(window.get()), 320, 200);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* label = gtk_label_new("Text at the top only");
    // Packed at the start without expanding, so the label stays at the top and the lower part of
    // the window is empty.
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window.get()), box);
    gtk_widget_show_all(window.get());
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(window.get()));
    const auto file = home() / "areas.png";
    ASSERT_TRUE(platform::ui::gtk::saveScreenshot(window.get(), file));

    GtkAllocation a;
    gtk_widget_get_allocation(label, &a);
    // The label's allocation is the area measured, which must show its text.
    auto text = platform::ui::gtk::checkPictureArea(file, a.x, a.y, a.width, a.height);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->width, a.width);
    EXPECT_TRUE(text->showsSomething());
    // The band from y 150 to 200 across the full width lies below the label and must be blank.
    auto below = platform::ui::gtk::checkPictureArea(file, 0, 150, 320, 50);
    ASSERT_TRUE(below);
    EXPECT_FALSE(below->showsSomething());
    // x 300 plus width 40 reaches 340, past the 320-pixel edge, so no check is given.
    EXPECT_FALSE(platform::ui::gtk::checkPictureArea(file, 300, 150, 40, 10));  // past the edge
    // An area of zero width gives no check either.
    EXPECT_FALSE(platform::ui::gtk::checkPictureArea(file, 0, 0, 0, 10));
}

class FrameWaitTest : public GtkTest {};

// A change is on the screen once the next frame has been painted: a picture taken then, with no
// other wait, shows it.
TEST_F(FrameWaitTest, APictureTakenWhenTheNextFrameIsDrawnShowsTheLatestChange) {
    auto window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(window.get()), 320, 120);
    GtkWidget* label = gtk_label_new("");
    gtk_widget_set_size_request(label, 300, 40);
    gtk_container_add(GTK_CONTAINER(window.get()), label);
    gtk_widget_show_all(window.get());
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(window.get()));

    // The text changes just before the next frame is asked for, so only that frame can show it.
    gtk_label_set_text(GTK_LABEL(label), "Drawn after the change");
    std::optional<bool> drawn;
    std::optional<platform::ui::gtk::PictureCheck> area;
    const auto file = home() / "frame.png";
    // The callback runs once the next frame is painted, with `ok` telling whether it was; the
    // picture is taken right there, with no other wait.
    platform::ui::gtk::whenNextFrameDrawn(label, [&](bool ok) {
        drawn = ok;
        // A failed ASSERT_TRUE inside the lambda only returns from the lambda, leaving `area`
        // empty; `drawn` is already set, so the wait below still ends.
        ASSERT_TRUE(platform::ui::gtk::saveScreenshot(window.get(), file));
        GtkAllocation a;
        gtk_widget_get_allocation(label, &a);
        area = platform::ui::gtk::checkPictureArea(file, a.x, a.y, a.width, a.height);
    });
    // Serves until the callback has run.
    ASSERT_TRUE(qv::test::gtk::serveUntil([&] { return drawn.has_value(); }));
    EXPECT_TRUE(*drawn);
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->showsSomething());
}

TEST_F(FrameWaitTest, AWindowNeverShownAnswersFalseAtOnce) {
    auto window = GObjectPtr<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    std::optional<bool> drawn;
    platform::ui::gtk::whenNextFrameDrawn(window.get(), [&](bool ok) { drawn = ok; });
    // Checked without serving the loop: for a window never shown, the callback must run with false
    // before whenNextFrameDrawn returns.
    ASSERT_TRUE(drawn);
    EXPECT_FALSE(*drawn);
}

}  // namespace
