// The matter picker and the settings window as real GTK windows, from the bundle's layouts:
// typed into, clicked and saved through the X server, with a screenshot of each.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/store/Plist.h"
#include "platform/ui/Application.h"
#include "platform/ui/Backend.h"
#include "platform/ui/gtk/GtkBackend.h"
#include "platform/ui/gtk/Screenshot.h"
#include "plugin/MattersWindowController.h"
#include "plugin/PluginClasses.h"
#include "plugin/VZQSettingsWindowController.h"
#include "service/ServiceSettings.h"
#include "service/ServiceTesting.h"
#include "service/VZQDataManager.h"
#include "tests/gtk/GtkTestSupport.h"
#include "tests/support/Emulator.h"

namespace ui = platform::ui;
using qv::test::gtk::serveUntil;

namespace {

// Builds one matter record in the shape the emulator serves: the client's id is 500 plus the
// matter's (matter 3 gets client 503), the status is always "Open", and the other fields come from
// the arguments.
nlohmann::json matter(std::int64_t id, const std::string& client, const std::string& number,
                      const std::string& description) {
    return {{"id", id},
            {"client", {{"id", 500 + id}, {"name", client}}},
            {"display_number", number},
            {"description", description},
            {"status", "Open"},
            {"maildrop_address", "m" + std::to_string(id) + "@maildrop.clio.com"}};
}

// Each test starts with a reset service and picker, an emulator serving region 0 whose freshly
// issued tokens sit in the shared data manager, four matters served two to a page, the bundle's
// layouts, and the GTK backend.
class PickerWindowsTest : public qv::test::gtk::GtkTest {
  protected:
    void SetUp() override {
        GtkTest::SetUp();
        // Both resets come before the emulator is filled, so neither the service nor the picker
        // keeps state from an earlier test.
        quorvane::testing::resetServiceForTesting();
        quorvane::testing::resetPickerForTesting();
        emulator.serveRegion(0);
        auto pair = emulator.issueTokens();
        // The issued pair is handed to the shared data manager before any window opens.
        VZQDataManager::sharedManager().setClioToken(pair.accessToken);
        VZQDataManager::sharedManager().setRefreshClioToken(pair.refreshToken);
        {
            // Edits to the emulator's state are made under its mutex.
            std::lock_guard lock(emulator.mutex());
            // Only "Mara Quinn" / "Share sale" holds no "ab" in either letter case; the picker
            // test expects the other three as rows.
            emulator.state()["matters"] = {
                matter(1, "Abcott Ltd", "A-001", "Lease renewal"),
                matter(2, "Abner Grey", "A-002", "Estate administration"),
                matter(3, "Walsh Partners", "A-003", "Tabcard dispute"),
                matter(4, "Mara Quinn", "A-004", "Share sale")};
            // With two to a page, the three hits for "ab" arrive as a page of two and then a page
            // of one.
            emulator.state()["matterPageSize"] = 2;  // the table fills page by page
        }
        quorvane::setPluginBundle(ui::Bundle(QV_BUNDLE_DIR));
        // An assertion in SetUp ends the test at once if the GTK backend cannot be selected.
        ASSERT_TRUE(ui::useBackend("gtk"));
    }
    // The reverse of SetUp: the picker is reset while GTK is still the backend, then the backend
    // goes back to headless, then the service is reset.
    void TearDown() override {
        quorvane::testing::resetPickerForTesting();
        ui::useBackend("headless");
        quorvane::testing::resetServiceForTesting();
        GtkTest::TearDown();
    }

    // Null when the layout has no view with that identifier, so each caller's ASSERT_TRUE stops on
    // a missing view.
    static GtkWidget* widgetOf(ui::Window& window, const std::string& identifier) {
        auto view = window.viewWithIdentifier(identifier);
        return view ? ui::gtk::widgetForView(*view) : nullptr;
    }

    // The window's pixels as the X server shows them: widgets with windows of their own (the
    // entry's text, the table's rows) are in the picture too.
    static void screenshot(ui::Window& window, const std::string& name) {
        GtkWidget* toplevel = ui::gtk::windowWidget(window);
        // Pixels are read only once the toplevel has been drawn.
        ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(toplevel));
        GdkWindow* shown = gtk_widget_get_window(toplevel);
        GdkPixbuf* pixels = gdk_pixbuf_get_from_window(shown, 0, 0, gdk_window_get_width(shown),
                                                       gdk_window_get_height(shown));
        ASSERT_TRUE(pixels) << name;
        const std::filesystem::path file = qv::test::gtk::screenshotPath(name);
        std::filesystem::create_directories(file.parent_path());
        const bool saved = gdk_pixbuf_save(pixels, file.c_str(), "png", nullptr, nullptr);
        // The pixbuf is released before the assertion, which would otherwise return first and skip
        // the release.
        g_object_unref(pixels);
        ASSERT_TRUE(saved) << name;
        // The saved file is read back, so the check covers what was written and not only what was
        // captured.
        auto check = ui::gtk::checkPicture(file);
        ASSERT_TRUE(check) << name;
        EXPECT_TRUE(check->showsSomething()) << name;
        // The picture must be exactly as wide as the window's content size.
        EXPECT_EQ(check->width, static_cast<int>(window.contentSize().width)) << name;
    }

    qv::test::Emulator emulator;
};

// The test's actions are queued on GTK's loop before the modal run starts, and the run's return
// value and the picker's state are checked once it ends.
TEST_F(PickerWindowsTest, TypingSearchesThePagesFillTheTableAndFileConfirms) {
    MattersWindowController& picker = MattersWindowController::sharedWindowController();
    ui::Window& window = *picker.window();
    // The user's part runs from GTK's own loop inside the modal run, as the toolkit's input does.
    std::function<void()> user = [&] {
        ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(ui::gtk::windowWidget(window)));
        GtkWidget* search = widgetOf(window, "searchField");
        ASSERT_TRUE(search);
        ASSERT_TRUE(qv::test::gtk::type(search, "ab"));
        // The view named "tableView" is a container whose single child is the tree view that holds
        // the rows.
        GtkTreeView* tree =
            GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(widgetOf(window, "tableView"))));
        // "ab" finds three matters, two to a page: both pages arrive while the run is up.
        ASSERT_TRUE(serveUntil(
            [&] {
                // Top-level rows are counted; three means both pages (two plus one) have reached
                // the model.
                return gtk_tree_model_iter_n_children(gtk_tree_view_get_model(tree), nullptr) == 3;
            },
            20));
        EXPECT_EQ(picker.searchFieldValue(), std::string("ab"));

        // The rows are laid out before the pointer goes to one.
        ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(GTK_WIDGET(tree)));
        // Row index 1 is the row whose matter the test expects to read as "A-002" once the run
        // ends.
        GtkTreePath* path = gtk_tree_path_new_from_indices(1, -1);
        GdkRectangle cell;
        // The cell area comes in bin-window coordinates, and clickAt needs widget coordinates, so
        // the point 10 pixels in from the cell's left edge and halfway down is converted first.
        gtk_tree_view_get_cell_area(tree, path, gtk_tree_view_get_column(tree, 0), &cell);
        gtk_tree_path_free(path);
        int x = 0, y = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x + 10,
                                                          cell.y + cell.height / 2, &x, &y);
        ASSERT_TRUE(qv::test::gtk::clickAt(GTK_WIDGET(tree), x, y));
        // The click is only seen as done once the controller itself reports one selected matter.
        ASSERT_TRUE(serveUntil([&] { return picker.selectedMatters().size() == 1; }));
        // The tree view sits inside the picker's own toplevel, not in a window of its own.
        EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(tree)), ui::gtk::windowWidget(window));
        screenshot(window, "MattersWindow");
        ASSERT_TRUE(qv::test::gtk::click(widgetOf(window, "fileButton")));
        // Not asserted: if the File button did not close the window, the wrapper below closes it
        // instead.
        serveUntil([&] { return !window.isVisible(); });
    };
    // An ASSERT inside `user` returns only from that lambda, so this wrapper still runs and closes
    // a window left up, and the modal call below returns instead of waiting forever.
    std::function<void()> act = [&] {
        user();
        // Whatever happened above, a run left up ends with the close button.
        if (ui::Application::modalWindow() == &window)
            window.performClose();
    };
    // Runs `act` once, 50 ms after the loop gets going (G_SOURCE_REMOVE drops the source after one
    // call); `act` lives on this stack frame, which stays alive while the modal call below blocks.
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        &act);
    // Blocks until the window is closed; it returns true when the File button ends the run.
    const bool confirmed = picker.displayModalWindowToSelectMatter();
    EXPECT_TRUE(confirmed);
    ASSERT_EQ(picker.selectedMatters().size(), 1u);
    // The matter on the second row, as clicked above.
    EXPECT_EQ(picker.selectedMatters()[0].matterNumber(), "A-002");
    EXPECT_FALSE(window.isVisible());
}

TEST_F(PickerWindowsTest, TheSettingsWindowsRealRadioButtonAndSaveWriteTheRegion) {
    auto settings = std::make_unique<VZQSettingsWindowController>();
    // The window exists only after this call, so it comes before `window()` is used.
    settings->configuteButtonsAndShow();
    ui::Window& window = *settings->window();
    ASSERT_TRUE(qv::test::gtk::waitUntilDrawn(ui::gtk::windowWidget(window)));
    std::vector<GtkWidget*> buttons;
    // Hidden children of the group are skipped; exactly two visible buttons are expected, and the
    // first of them starts active.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widgetOf(window, "serverGroup")));
    for (GList* c = children; c; c = c->next)
        if (gtk_widget_get_visible(GTK_WIDGET(c->data)))
            buttons.push_back(GTK_WIDGET(c->data));
    g_list_free(children);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(buttons[0])));
    screenshot(window, "VZQSettingsWindowController");

    // Clicking the second button must show on the controller's own button model, not only on the
    // GTK widget.
    ASSERT_TRUE(qv::test::gtk::click(buttons[1]));
    ASSERT_TRUE(
        serveUntil([&] { return settings->europeanServerButton->state() == ui::State::On; }));
    ASSERT_TRUE(qv::test::gtk::click(widgetOf(window, "saveButton")));
    // Saving closes the window; the preferences file is read only after that.
    ASSERT_TRUE(serveUntil([&] { return !window.isVisible(); }));
    auto prefs = platform::plist::readDictionary(quorvane::settings::preferencesFile());
    ASSERT_TRUE(prefs);
    // Starts at -1 so that a value integerValue left untouched cannot pass as the expected 1.
    std::int64_t region = -1;
    ASSERT_TRUE(prefs->count("VZQServer"));
    ASSERT_TRUE(prefs->at("VZQServer").integerValue(region));
    // Region 1 goes with the second button; SetUp's emulator served region 0.
    EXPECT_EQ(region, 1);
}

}  // namespace
