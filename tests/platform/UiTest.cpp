/*
 * Tests the interface layer: a window controller built from a bundled layout, its outlets, actions
 * and bindings, modal runs, segmented controls reached through runtime messages, images, the
 * back-end seam and how layout errors are logged. SampleController loads the layout "Sample" in
 * its constructor and records each action and binding delivery in public vectors, so the tests can
 * compare them afterwards. UiTest::asUser starts a thread that waits for the visible "Sample"
 * window and then acts through the driver, while the test thread blocks in a modal run or the
 * dispatch loop. The test joins that thread itself before checking results; TearDown joins any
 * thread still left.
 */
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/Assert.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Ui.h"
#include "tests/support/TestEnvironment.h"

namespace dispatch = platform::dispatch;
namespace driver = platform::ui::driver;
namespace rt = platform::runtime;
namespace ui = platform::ui;
using platform::Value;

namespace {

// Each call makes a new Bundle for the ui-bundle directory of the source tree. The layouts and
// images the tests name ("Sample", "Wide", "Broken") are looked up there.
ui::Bundle testBundle() {
    return ui::Bundle(std::filesystem::path(QV_SOURCE_DIR) / "tests" / "platform" / "ui-bundle");
}

// A list of named rows, standing in for an array controller.
class Rows : public ui::ArrangedObjects {
  public:
    // Each pair is (name, number). cellText serves the first for key "name" and the second for key
    // "number".
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::size_t> selection;

    // Replaces every row, then notifies "content" so that the table reads the rows again. The
    // driver's "rows" property in RadioCellsTablesAndTextViews reflects what was set here.
    void setRows(std::vector<std::pair<std::string, std::string>> r) {
        rows = std::move(r);
        arrangedChanges().notify("content");
    }
    std::size_t rowCount() const override { return rows.size(); }
    // Any other key gives empty text. A row out of range throws through at().
    std::string cellText(std::size_t row, const std::string& key) const override {
        return key == "name" ? rows.at(row).first : key == "number" ? rows.at(row).second : "";
    }
    std::vector<std::size_t> selectionIndexes() const override { return selection; }
    // Stores the indexes exactly as given and notifies "selection". RadioCellsTablesAndTextViews
    // expects {0, 2} after the user picks {2, 0, 9}, so the table must order the picked rows and
    // drop the out-of-range ones before calling this.
    void setSelectionIndexes(std::vector<std::size_t> indexes) override {
        selection = std::move(indexes);
        arrangedChanges().notify("selection");
    }
};

// Runs during static initialisation, before any test, so a layout can name the kind "testRows".
// The factory ignores the layout's properties and returns a new Rows each time; the bool exists
// only so that the lambda runs.
[[maybe_unused]] const bool kRowsKind = [] {
    ui::Layout::registerKind("testRows",
                             [](const Value::Table&) { return std::make_shared<Rows>(); });
    return true;
}();

class SampleController : public ui::WindowController {
  public:
    // Actions, bindings and outlets are all registered before the final window() call loads the
    // layout, so the load can connect them. windowDidLoad therefore runs inside this constructor.
    explicit SampleController(long okCode = 1) : WindowController("Sample", testBundle()) {
        // Records the sender and stops the current modal run with okCode. With the default of 1,
        // an OK press or Return makes runModalForWindow return 1.
        addAction("okClicked:", [this, okCode](const Value& sender) {
            okSenders.push_back(sender);
            ui::Application::stopModalWithCode(okCode);
        });
        // -99 marks a sender that is not a segmented control. Otherwise this records the selection
        // as it stands while the action runs.
        addAction("segmentClicked:", [this](const Value& sender) {
            auto control = ui::modelOf<ui::SegmentedControl>(sender);
            segmentAtAction.push_back(control ? control->selectedSegment() : -99);
        });
        // Esc reaches this action: the count goes up, and close() leads to windowWillClose, which
        // stops the run with 0. The Esc case therefore expects code 0, one close and one cancel.
        addAction("cancelOperation:", [this](const Value&) {
            ++cancels;
            close();
        });
        // Each binding is a pair: a setter that receives the user's values and a getter.
        // searchText has no getter. openOnly's getter returns 1, so the check box starts ticked
        // and a click delivers 0.
        addBinding("searchText", {[this](const Value& v) { searched.push_back(v); }, {}});
        addBinding("openOnly",
                   {[this](const Value& v) { openOnly.push_back(v); }, [] { return Value(1); }});
        addOutlet("table", &table);
        addOutlet("rows", &rows);
        addOutlet("caption", &caption);
        addOutlet("first", &first);
        addOutlet("second", &second);
        addOutlet("output", &output);
        addOutlet("placeholder", &placeholder);
        // Loads the layout at construction. Later window() calls return the same window without
        // loading again, so didLoad stays at 1.
        window();
    }
    void windowDidLoad() override {
        ++didLoad;
        // True only if the four outlets checked here were filled before this callback ran.
        outletsSetBeforeDidLoad = table && rows && first && output;
    }
    // Closing, whether by the close button or by cancelOperation, stops any modal run with code 0.
    // Hiding with orderOut does not reach this method.
    void windowWillClose(const ui::Notification& n) override {
        ++willClose;
        EXPECT_EQ(n.object, window());
        ui::Application::stopModalWithCode(0);
    }

    std::shared_ptr<ui::TableView> table;
    std::shared_ptr<Rows> rows;
    std::shared_ptr<ui::TextField> caption;
    std::shared_ptr<ui::ButtonCell> first, second;
    std::shared_ptr<ui::TextView> output;
    std::shared_ptr<ui::CustomView> placeholder;
    int didLoad = 0, willClose = 0, cancels = 0;
    bool outletsSetBeforeDidLoad = false;
    std::vector<Value> okSenders, searched, openOnly;
    std::vector<std::int64_t> segmentAtAction;
};

class UiTest : public qv::test::QvTest {
  protected:
    // Acts as the user on a thread of its own once the sample window shows.
    void asUser(std::function<void(std::uint64_t window)> act) {
        // Waits up to 30 for a visible window named "Sample". If none appears, act never runs, so
        // a test that checks an acted flag sees false.
        user_ = std::thread([act = std::move(act)] {
            if (auto window = driver::waitForVisibleWindow("Sample", 30))
                act(*window);
        });
    }
    void TearDown() override {
        if (user_.joinable())
            user_.join();
        QvTest::TearDown();
    }
    std::thread user_;
};

TEST_F(UiTest, TheLayoutLoadsAtOnceWithItsOutletsBeforeWindowDidLoad) {
    SampleController c;
    ui::Window* window = c.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(c.didLoad, 1);
    EXPECT_TRUE(c.outletsSetBeforeDidLoad);
    EXPECT_EQ(window->title(), "Sample");
    EXPECT_EQ(window->contentSize(), (ui::Size{420, 300}));
    EXPECT_EQ(window->delegate(), &c);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(c.table->source(), c.rows);
    EXPECT_EQ(c.caption->stringValue(), "Find");
    EXPECT_FALSE(c.caption->isEditable());
    EXPECT_EQ(c.first->title(), "First");
    EXPECT_TRUE(c.placeholder->isHidden());
    // A second window() call must not load the layout again.
    c.window();
    EXPECT_EQ(c.didLoad, 1);

    // Looks the window up by number in the driver's view of what is shown, independently of the
    // model objects above.
    auto shown = driver::window(window->windowNumber());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->layoutName, "Sample");
    EXPECT_FALSE(shown->visible);
    const driver::ShownView* search = shown->view("search");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->kind, "searchField");
    EXPECT_EQ(search->properties.at("placeholder"), Value("Search"));
    // The check box shows its bound value from the start.
    EXPECT_EQ(shown->view("openOnly")->properties.at("state"), Value(1));
}

TEST_F(UiTest, HidingSendsNoCloseNoticeAndClosingTellsTheDelegate) {
    SampleController c;
    c.showWindow();
    EXPECT_TRUE(c.window()->isVisible());
    // Hiding sends no close notice: willClose stays 0 until close().
    c.window()->orderOut();
    EXPECT_FALSE(c.window()->isVisible());
    EXPECT_EQ(c.willClose, 0);
    c.showWindow();
    EXPECT_TRUE(driver::window(c.window()->windowNumber())->visible);
    c.close();
    EXPECT_FALSE(c.window()->isVisible());
    EXPECT_EQ(c.willClose, 1);
    EXPECT_FALSE(driver::visibleWindow("Sample"));
}

TEST_F(UiTest, TheUserEndsAModalRunWithAButtonTheCloseButtonOrEsc) {
    // Each case gives the expected run code, the number of windowWillClose and cancelOperation
    // calls, and how many times okClicked: ran. Return counts as an OK press; the close button
    // closes without cancelling; Esc cancels and closes.
    struct Case {
        const char* name;
        bool (*act)(std::uint64_t);
        long code;
        int willClose, cancels, okPresses;
    } cases[] = {
        {"OK button", [](std::uint64_t w) { return driver::click(w, "ok"); }, 1, 0, 0, 1},
        {"Return key", [](std::uint64_t w) { return driver::pressReturn(w); }, 1, 0, 0, 1},
        {"close button", [](std::uint64_t w) { return driver::clickCloseButton(w); }, 0, 1, 0, 0},
        {"Esc", [](std::uint64_t w) { return driver::pressEscape(w); }, 0, 1, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SampleController c;
        std::atomic<bool> acted{false};
        asUser([&](std::uint64_t w) { acted = k.act(w); });
        // Blocks this thread, serving events, until a stop ends the run. The user thread acts
        // meanwhile and is joined before any check, so acted holds its final value.
        long code = ui::Application::runModalForWindow(*c.window());
        user_.join();
        EXPECT_TRUE(acted);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(c.willClose, k.willClose);
        EXPECT_EQ(c.cancels, k.cancels);
        ASSERT_EQ(c.okSenders.size(), static_cast<std::size_t>(k.okPresses));
        if (k.okPresses) {
            EXPECT_EQ(ui::viewOf(c.okSenders[0]), c.window()->viewWithIdentifier("ok"));
        }
        EXPECT_EQ(ui::Application::modalDepth(), 0);
        EXPECT_FALSE(c.window()->isModal());
        // Hides this case's window, so that the next case's wait for a visible "Sample" finds the
        // new window and not this one.
        c.window()->orderOut();
    }
}

TEST_F(UiTest, BindingsDeliverWhatTheUserTypesAndTicks) {
    SampleController c;
    c.showWindow();
    auto number = c.window()->windowNumber();
    EXPECT_TRUE(driver::typeText(number, "search", "abc"));
    // Clearing the field delivers an empty Value, not "" (see the check on searched below).
    EXPECT_TRUE(driver::typeText(number, "search", ""));
    EXPECT_TRUE(driver::click(number, "openOnly"));
    // Clicking an identifier that does not exist, or picking a radio cell in a search field, fails
    // and changes nothing.
    EXPECT_FALSE(driver::click(number, "nothing there"));
    EXPECT_FALSE(driver::pickRadio(number, "search", 0));
    // Waits for the check box's value to reach the binding; the search text has arrived by then
    // too.
    ASSERT_TRUE(dispatch::runUntil([&] { return !c.openOnly.empty(); }, 10));
    EXPECT_EQ(c.searched, (std::vector<Value>{Value("abc"), Value()}));
    EXPECT_EQ(c.openOnly, std::vector<Value>{Value(0)});
    EXPECT_EQ(driver::window(number)->view("search")->properties.at("stringValue"), Value(""));
}

TEST_F(UiTest, ModalRunsNestAndTheFirstStopOfARunWins) {
    SampleController outer, inner;
    std::vector<std::string> log;
    // The outer run starts from an event, so the main-queue task queued just before it still runs
    // during the run. That task starts the inner run from a further event. The inner run's first
    // stop, 7, ends it, and the later 9 is ignored. Control then returns to the outer run, which
    // is modal again, and the posted stop 8 ends it. Resulting log: queued task, inner 7, outer 8.
    dispatch::postEvent([&] {
        // Started from an event: main-queue work is served while it runs.
        dispatch::mainQueue().async([&] {
            log.push_back("queued task");
            dispatch::postEvent([&] {
                dispatch::postEvent([&] {
                    ui::Application::stopModalWithCode(7);
                    ui::Application::stopModalWithCode(9);  // too late: 7 was first
                });
                long code = ui::Application::runModalForWindow(*inner.window());
                log.push_back("inner " + std::to_string(code));
                EXPECT_EQ(ui::Application::modalWindow(), outer.window());
                dispatch::postEvent([] { ui::Application::stopModalWithCode(8); });
            });
        });
        long code = ui::Application::runModalForWindow(*outer.window());
        log.push_back("outer " + std::to_string(code));
    });
    ASSERT_TRUE(dispatch::runUntil([&] { return log.size() == 3; }, 10));
    EXPECT_EQ(log, (std::vector<std::string>{"queued task", "inner 7", "outer 8"}));
    EXPECT_EQ(ui::Application::modalWindow(), nullptr);
}

TEST_F(UiTest, AStopWithoutARunIsLostAndAControlOutlivingItsControllerSendsNothing) {
    Value okFace;
    {
        SampleController c;
        // No run is active, so this stop is discarded. The following run returns 1 from the OK
        // click, not 5.
        ui::Application::stopModalWithCode(5);  // nothing runs: no later run is stopped by it
        asUser([](std::uint64_t w) { driver::click(w, "ok"); });
        EXPECT_EQ(ui::Application::runModalForWindow(*c.window()), 1);
        user_.join();
        // Keeps the button's runtime face past the controller's scope; the face keeps the button
        // model alive.
        okFace = c.window()->viewWithIdentifier("ok")->object();
    }
    auto button = ui::modelOf<ui::Button>(okFace);
    ASSERT_TRUE(button);
    // With its controller gone, the button has no window and no target, so userClick sends no
    // action.
    EXPECT_EQ(button->window(), nullptr);
    EXPECT_EQ(button->targetResponder(), nullptr);
    button->userClick();  // its controller is gone: nothing to send to
}

TEST_F(UiTest, AModalRunInsideAMainQueueTaskServesEventsOnly) {
    SampleController c;
    std::vector<std::string> log;
    // Unlike a run started from an event, a run started inside a main-queue task serves events but
    // not queued tasks. The inner task therefore runs only after the modal ends, and "modal 1"
    // comes first.
    dispatch::mainQueue().async([&] {
        dispatch::mainQueue().async([&] { log.push_back("queued task"); });
        asUser([](std::uint64_t w) { driver::click(w, "ok"); });
        long code = ui::Application::runModalForWindow(*c.window());
        log.push_back("modal " + std::to_string(code));
    });
    ASSERT_TRUE(dispatch::runUntil([&] { return log.size() == 2; }, 10));
    EXPECT_EQ(log, (std::vector<std::string>{"modal 1", "queued task"}));
}

TEST_F(UiTest, AnAlertInAMainQueueTaskKeepsACompletionWaitingUntilOK) {
    // Turns off automatic pressing of alert buttons, so the alert stays open until the worker
    // presses OK.
    driver::setAutoPress(false);
    std::atomic<bool> completed{false}, alertClosed{false}, completedWhileOpen{false};
    dispatch::mainQueue().async([&] {
        ui::Alert alert;
        alert.messageText = "Message upload completed.";
        alert.addButtonWithTitle("OK");
        alert.runModal();
        alertClosed = true;
    });
    // What an HTTP client's completion does: it comes on the main queue.
    std::thread worker([&] {
        if (!driver::waitForOpenAlert(30))
            return;
        // Queues the completion while the alert is open and checks 50 ms later whether it ran. It
        // must not: the alert runs inside a main-queue task, so queued tasks wait until OK closes
        // it.
        dispatch::mainQueue().async([&] { completed = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        completedWhileOpen = completed.load();
        driver::pressButton("OK");
    });
    ASSERT_TRUE(dispatch::runUntil([&] { return completed.load(); }, 30));
    worker.join();
    EXPECT_FALSE(completedWhileOpen);
    EXPECT_TRUE(alertClosed);
}

TEST_F(UiTest, SegmentedControlFromTheLayoutAndThroughItsFace) {
    SampleController c;
    auto control =
        std::dynamic_pointer_cast<ui::SegmentedControl>(c.window()->viewWithIdentifier("segments"));
    ASSERT_TRUE(control);
    EXPECT_EQ(control->segmentCount(), 2u);
    // Values read from the layout: segment 0 has width 55, a tool tip and a 36 by 24 image;
    // segment 1 has no image and is disabled.
    EXPECT_EQ(control->segment(0).width, 55);
    EXPECT_EQ(control->segment(0).toolTip, "One");
    ASSERT_TRUE(control->segment(0).image);
    EXPECT_EQ(control->segment(0).image->size(), (ui::Size{36, 24}));
    EXPECT_FALSE(control->segment(1).image);
    EXPECT_FALSE(control->isEnabledForSegment(1));
    EXPECT_EQ(control->trackingMode(), ui::SegmentedControl::TrackingMode::Momentary);
    EXPECT_EQ(control->segmentStyle(), ui::SegmentedControl::Style::Capsule);

    // Runtime messages reach the model: the same face each time, while anyone holds it.
    Value face = control->object();
    // Each object() call yields the same runtime object while a reference to it is held.
    EXPECT_EQ(face.object(), control->object().object());
    EXPECT_EQ(face.object()->className(), "NSSegmentedControl");
    EXPECT_EQ(ui::modelOf<ui::SegmentedControl>(face), control);
    EXPECT_FALSE(ui::modelOf<ui::Button>(face));
    EXPECT_EQ(rt::msgSend(face.object(), "segmentCount"), Value(2));
    // Runtime messages change the model directly: segment 1 becomes enabled.
    rt::msgSend(face.object(), "setEnabled:forSegment:", {true, 1});
    EXPECT_TRUE(control->isEnabledForSegment(1));
    EXPECT_EQ(rt::msgSend(face.object(), "toolTipForSegment:", {1}), Value("Two"));

    // A momentary click selects its segment for the action only.
    control->userClick(1);
    // Momentary tracking: the click on segment 1 runs the action with 1 selected, then the
    // selection returns to -1. The click on disabled segment 0 sends no action, so only {1} is
    // recorded.
    control->setEnabled(false, 0);
    control->userClick(0);
    EXPECT_EQ(c.segmentAtAction, std::vector<std::int64_t>{1});
    EXPECT_EQ(control->selectedSegment(), -1);
}

TEST_F(UiTest, AControlsActionReachesARuntimeTargetWithItsFaceAsSender) {
    // Defines a runtime class whose clicked: stores its first argument under "sender", so the test
    // can see which object the control sent.
    rt::ClassRef cls = rt::defineClass("UiTestTarget", rt::NSClassFromString("NSObject"));
    rt::class_addMethod(
        cls, "clicked:",
        rt::makeImplementation([](const rt::ObjectRef& self, auto&, const Value::List& a) {
            self->store("sender", rt::argument(a, 0));
            return Value();
        }),
        "v24@0:8@16");
    rt::ObjectRef target = rt::createInstance(cls);
    auto control = std::make_shared<ui::SegmentedControl>();
    rt::ObjectRef face = control->object().object();
    // Only the face now holds the model; modelOf below still finds it.
    control.reset();  // the face keeps the model
    rt::msgSend(face, "setSegmentCount:", {3});
    rt::msgSend(face, "setTarget:", {target});
    rt::msgSend(face, "setAction:", {"clicked:"});
    auto model = ui::modelOf<ui::SegmentedControl>(Value(face));
    ASSERT_TRUE(model);
    driver::clickSegment(model, 2);
    // Waits until the action has reached the target through the dispatch loop.
    ASSERT_TRUE(dispatch::runUntil([&] { return target->hasStoredValue("sender"); }, 10));
    EXPECT_EQ(target->storedValue("sender").object(), face);

    platform::log::Capture log;
    // Once the selector names a method the target lacks, a click logs the unrecognised-selector
    // message.
    rt::msgSend(face, "setAction:", {"missing:"});
    model->userClick(0);
    EXPECT_TRUE(log.contains("-[UiTestTarget missing:]: unrecognized selector sent to instance"));
}

TEST_F(UiTest, ImagesAreReadFromTheBundleWithTheirSize) {
    auto image = ui::Image::named(testBundle(), "Wide");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 36);
    EXPECT_EQ(image->pixelHeight(), 24);
    EXPECT_TRUE(image->pixbuf());
    // A missing image, an unreadable one, and a name that leaves the bundle by "../" all give no
    // image.
    EXPECT_FALSE(ui::Image::named(testBundle(), "Missing"));
    EXPECT_FALSE(ui::Image::named(testBundle(), "Broken"));
    EXPECT_FALSE(ui::Image::named(testBundle(), "../Resources/Wide"));
    // Resized as the toolbar does: 18 points high, the width by the same factor.
    Value face = ui::imageObject(*image);
    Value size = rt::msgSend(face.object(), "size");
    EXPECT_EQ(size, Value(Value::Table{{"width", 36.0}, {"height", 24.0}}));
    // The new width is 18 × 36 / 24 = 27, so the face's image becomes 27 by 18.
    rt::msgSend(face.object(),
                "setSize:", {Value::Table{{"width", 18.0 * 36 / 24}, {"height", 18.0}}});
    EXPECT_EQ(ui::imageOf(face)->size(), (ui::Size{27, 18}));
    EXPECT_EQ(image->size(), (ui::Size{36, 24}));  // the copy kept its own size
}

TEST_F(UiTest, RadioCellsTablesAndTextViews) {
    SampleController c;
    c.showWindow();
    auto number = c.window()->windowNumber();
    c.rows->setRows({{"Alpha", "1"}, {"Beta", "2"}, {"Gamma", "3"}});
    EXPECT_TRUE(driver::pickRadio(number, "region", 1));
    // Index 9 lies past the three rows and is dropped; the rest arrive ordered as {0, 2}.
    EXPECT_TRUE(driver::selectRows(number, "table", {2, 0, 9}));
    ASSERT_TRUE(dispatch::runUntil([&] { return !c.rows->selection.empty(); }, 10));
    // Picking radio cell 1 turns the second cell on and the first off.
    EXPECT_EQ(c.first->state(), ui::State::Off);
    EXPECT_EQ(c.second->state(), ui::State::On);
    EXPECT_EQ(c.rows->selection, (std::vector<std::size_t>{0, 2}));
    c.first->setState(ui::State::Mixed);
    c.second->setEnabled(false);
    c.table->setAllowsMultipleSelection(false);
    // With multiple selection off, only the first picked row, 1, stays selected.
    c.table->userSelect({1, 2});
    EXPECT_EQ(c.rows->selection, std::vector<std::size_t>{1});
    c.output->append("one");
    // Text is appended as given: the CR LF pairs reach the shown string unchanged.
    c.output->append("\r\n\r\ntwo");
    c.output->scrollToEndOfDocument();

    auto shown = driver::window(number);
    // The mixed state is shown as -1.
    EXPECT_EQ(shown->view("first")->properties.at("state"), Value(-1));
    EXPECT_EQ(shown->view("second")->properties.at("enabled"), Value(false));
    const Value::Table& table = shown->view("table")->properties;
    EXPECT_EQ(table.at("rows"),
              Value(Value::List{Value::Table{{"name", "Alpha"}, {"number", "1"}},
                                Value::Table{{"name", "Beta"}, {"number", "2"}},
                                Value::Table{{"name", "Gamma"}, {"number", "3"}}}));
    EXPECT_EQ(table.at("selection"), Value(Value::List{1}));
    EXPECT_EQ(shown->view("output")->properties.at("string"), Value("one\r\n\r\ntwo"));
    EXPECT_EQ(c.output->scrolledToEndCount(), 1u);
}

// Records what the layer asks of its back end.
class RecordingBackend : public ui::Backend {
  public:
    // Every back-end instance records into this shared list. While it is null, calls are dropped;
    // the test sets it to null after switching back to headless.
    static inline std::vector<std::string>* calls = nullptr;
    std::string name() const override { return "recording"; }
    void present(ui::Window& w) override { add("present " + w.title()); }
    void update(ui::Window& w, ui::Property p) override {
        add("update " + w.title() + " " + std::string(p));
    }
    void update(ui::View& v, ui::Property p) override {
        add("update " + v.identifier() + " " + std::string(p));
    }
    void hide(ui::Window& w) override { add("hide " + w.title()); }
    void close(ui::Window& w) override { add("close " + w.title()); }
    void forget(ui::Window& w) override { add("forget " + w.title()); }
    void present(ui::Alert& a) override { add("present alert " + a.messageText); }
    void close(ui::Alert& a) override { add("close alert " + a.messageText); }

  private:
    static void add(std::string call) {
        if (calls)
            calls->push_back(std::move(call));
    }
};

TEST_F(UiTest, TheSeamHearsOfEveryShowingChangeAndClosing) {
    std::vector<std::string> calls;
    // Points the recorder at this test's list before the back end is registered and selected.
    RecordingBackend::calls = &calls;
    ui::registerBackend("recording",
                        [](std::string*) { return std::make_unique<RecordingBackend>(); });
    ASSERT_TRUE(ui::useBackend("recording"));
    EXPECT_FALSE(ui::useBackend("no such back end"));
    EXPECT_EQ(ui::backendName(), "recording");
    {
        SampleController c;
        // Drops whatever loading the layout recorded, so that the list starts with the first
        // showing.
        calls.clear();
        c.showWindow();
        c.window()->setTitle("Renamed");
        c.caption->setStringValue("Look for");
        c.window()->orderOut();
        c.close();
        ui::Alert alert;
        alert.messageText = "Done";
        alert.runModal();  // pressed at once by the alert driver
    }
    // Switches back to the headless back end before detaching the list, so later tests do not use
    // the recording back end.
    ui::useBackend("headless");
    RecordingBackend::calls = nullptr;
    EXPECT_EQ(calls, (std::vector<std::string>{"present Sample", "update Renamed title",
                                               "update caption stringValue", "hide Renamed",
                                               "close Renamed", "forget Renamed"}));
}

TEST_F(UiTest, ABackEndThatCannotStartIsLoggedWithItsReasonAndTheOldOneStays) {
    // The factory gives its reason through the out parameter and returns null. useBackend then
    // fails, logs that reason, and keeps the back end already in use.
    ui::registerBackend("unstartable", [](std::string* why) -> std::unique_ptr<ui::Backend> {
        *why = "no display could be opened";
        return nullptr;
    });
    const std::string before = ui::backendName();
    platform::log::Capture log;
    EXPECT_FALSE(ui::useBackend("unstartable"));
    EXPECT_FALSE(ui::useBackend("no such back end"));
    EXPECT_EQ(ui::backendName(), before);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "The interface back end \"unstartable\" cannot start: no display could be opened",
                  "Unknown interface back end \"no such back end\""}));
}

TEST_F(UiTest, AFailedAssertionInAnEventStopsThatEventOnly) {
    platform::log::Capture log;
    std::vector<std::string> ran;
    // The failed QV_ASSERT ends this event at once, so "after" is never recorded, but the next
    // event still runs. The failure is both recorded and logged.
    dispatch::postEvent([&] {
        ran.push_back("before");
        QV_ASSERT(ran.empty(), "Undefined state");
        ran.push_back("after");
    });
    dispatch::postEvent([&] { ran.push_back("next event"); });
    ASSERT_TRUE(dispatch::runUntil([&] { return ran.size() == 2; }, 10));
    EXPECT_EQ(ran, (std::vector<std::string>{"before", "next event"}));
    EXPECT_EQ(platform::assertionFailuresForTesting(), std::vector<std::string>{"Undefined state"});
    EXPECT_TRUE(log.contains("Assertion failure: Undefined state"));
}

TEST_F(UiTest, ALayoutThatCannotBeReadLeavesNoWindow) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"not json", "not JSON"},
        {"{\"views\": []}", "not a layout: no window"},
        {"{\"window\": {}, \"views\": [{\"kind\": \"button\", \"frame\": [\"a\", 1, 2, 3]}]}",
         "malformed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        std::string error;
        // build returns no window and sets the error; rfind(prefix, 0) == 0 checks that the error
        // starts with the expected prefix.
        EXPECT_FALSE(ui::Layout::build(k.text, "Broken", testBundle(), nullptr, &error));
        EXPECT_EQ(error.rfind(k.error, 0), 0u) << error;
    }
    platform::log::Capture log;
    // A controller whose layout resource does not exist has no window and logs exactly one line.
    ui::WindowController missing("NoSuchLayout", testBundle());
    EXPECT_FALSE(missing.window());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Could not load the layout NoSuchLayout: no resource", 0), 0u);
}

// A real number past the integer range has no integer value: the setting keeps its default.
TEST_F(UiTest, LayoutIntegersOutOfRangeTakeTheirDefault) {
    // 1e300, -1e300 and 9.3e18 all lie past the 64-bit range (its maximum is about 9.22e18), so
    // both settings keep their defaults. 1.9 is in range and yields SelectAny and Rounded.
    struct Case {
        const char* number;
        ui::SegmentedControl::TrackingMode mode;
        ui::SegmentedControl::Style style;
    };
    const Case cases[] = {
        {"1e300", ui::SegmentedControl::TrackingMode::SelectOne,
         ui::SegmentedControl::Style::Automatic},
        {"-1e300", ui::SegmentedControl::TrackingMode::SelectOne,
         ui::SegmentedControl::Style::Automatic},
        {"9.3e18", ui::SegmentedControl::TrackingMode::SelectOne,
         ui::SegmentedControl::Style::Automatic},
        {"1.9", ui::SegmentedControl::TrackingMode::SelectAny,
         ui::SegmentedControl::Style::Rounded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // The same number is used for both trackingMode and segmentStyle.
        const std::string text =
            std::string(R"({"window": {}, "views": [{"kind": "segmentedControl",
            "id": "s", "trackingMode": )") +
            c.number + R"(, "segmentStyle": )" + c.number + "}]}";
        auto window = ui::Layout::build(text, "Numbers", testBundle(), nullptr);
        ASSERT_TRUE(window);
        auto control =
            std::dynamic_pointer_cast<ui::SegmentedControl>(window->viewWithIdentifier("s"));
        ASSERT_TRUE(control);
        EXPECT_EQ(control->trackingMode(), c.mode);
        EXPECT_EQ(control->segmentStyle(), c.style);
    }
}

TEST_F(UiTest, UnknownNamesInALayoutAreLoggedAndLeftUnconnected) {
    platform::log::Capture log;
    // The owner has no outlets, actions or bindings, so every name the layout uses is unknown to
    // it.
    ui::WindowController owner(std::make_shared<ui::Window>());
    auto window = ui::Layout::build(
        R"({"window": {"title": "T"}, "views": [
              {"kind": "button", "outlet": "b", "action": "nothing:"},
              {"kind": "slider"},
              {"kind": "checkBox", "bind": {"value": "missing"}}]})",
        "T", testBundle(), &owner);
    ASSERT_TRUE(window);
    // The unknown "slider" kind makes no view, leaving the button and the check box; each unknown
    // name is logged with the layout's name.
    EXPECT_EQ(window->views().size(), 2u);
    EXPECT_TRUE(log.contains("Layout T: the owner has no outlet b"));
    EXPECT_TRUE(log.contains("Layout T: the owner has no action nothing:"));
    EXPECT_TRUE(log.contains("Layout T: unknown view kind \"slider\""));
    EXPECT_TRUE(log.contains("Layout T: the owner has no binding missing"));
}

}  // namespace
