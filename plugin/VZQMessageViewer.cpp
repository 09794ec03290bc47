/*
 * Grafts a three-segment toolbar item onto the mail client's message viewer and acts on its
 * clicks: segment 0 files the selected messages into the picked matters, segment 1 signs in or
 * out, segment 2 opens a settings window. registerClass installs the functions under their
 * selectors; the viewer's exchanged toolbar set-up runs its own set-up, then
 * initialClioDownloading (once per process), then tryToAddClioToolbarItem, which asks the toolbar
 * to insert the item that pluginToolbar builds. The process-wide state is the once-flag, a weak
 * list of every item made, and the token of the sign-in-expiry observer; registerClass resets all
 * three. The expiry notice reaches every live item, while mattersDownloadingFinished reaches only
 * the last plug-in item of its own viewer's toolbar.
 */
#include "plugin/VZQMessageViewer.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Notifications.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Ui.h"
#include "plugin/MattersWindowController.h"
#include "plugin/PluginClasses.h"
#include "plugin/VZQSettingsWindowController.h"
#include "service/ClioAuthWindowController.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"

namespace rt = platform::runtime;
namespace ui = platform::ui;
using platform::Value;

namespace {

// Passed to sendMessages as the kind of the filed messages; the compose window's filing passes 3
// instead.
constexpr std::int64_t kReceived = 1;
// Segment indices, in the order of kSegments in makeControl; morvishToolbarButtonClicked switches
// on them.
constexpr std::int64_t kFilingSegment = 0;
constexpr std::int64_t kSignInSegment = 1;
constexpr std::int64_t kSettingsSegment = 2;
// Height in points to which every segment image is scaled.
constexpr double kImageHeight = 18;

// Set at the end of the process's first `initialClioDownloading`, never cleared. False while
// the viewer container is being defined, which is once per process (and again after a test
// resets the runtime).
bool hasDoneInitialClioDownloading = false;

// Every plug-in item made so far, for the sign-in that expires during a filing: the items
// are the toolbars' to keep. Main thread only.
std::vector<std::weak_ptr<rt::Object>>& madeItems() {
    // Allocated once and never destroyed, so the list outlives static destruction; its weak
    // entries keep no item alive.
    static auto* const items = new std::vector<std::weak_ptr<rt::Object>>();
    return *items;
}

// Token of the sign-in-expiry observer; 0 means none is registered, so registerClass knows whether
// to remove one first.
int expiryObserver = 0;

rt::ObjectRef toolbarOf(const rt::ObjectRef& viewer) {
    rt::ObjectRef window = rt::msgSend(viewer, "window").object();
    return rt::msgSend(window, "toolbar").object();
}

// respondsToSelector is checked first, so an object in the items list that is not a toolbar item
// is skipped rather than sent an unknown selector.
bool isPluginItem(const Value& item) {
    rt::ObjectRef object = item.object();
    if (!object || !object->respondsToSelector("itemIdentifier"))
        return false;
    const Value identifier = rt::msgSend(object, "itemIdentifier");
    return identifier.text() && *identifier.text() == vzqToolbarItemIdentifier;
}

// The toolbar's items that are the plug-in's, in toolbar order.
std::vector<rt::ObjectRef> pluginItems(const rt::ObjectRef& toolbar) {
    std::vector<rt::ObjectRef> out;
    const Value items = rt::msgSend(toolbar, "items");
    if (items.list())
        for (const Value& item : *items.list())
            if (isPluginItem(item))
                out.push_back(item.object());
    return out;
}

// An empty value, as mattersDownloadingFinished passes when the toolbar has no plug-in item, does
// nothing.
void setFilingSegmentEnabled(const Value& control, bool enabled) {
    if (rt::ObjectRef face = control.object())
        rt::msgSend(face, "setEnabled:forSegment:", {enabled, kFilingSegment});
}

// The bundle's image resource `name`, 18 points high and as wide as its proportions give.
std::optional<ui::Image> toolbarImage(const std::optional<ui::Bundle>& bundle, const char* name) {
    // Example: an image read as 36 by 24 becomes 18 * 36 / 24 = 27 wide and 18 high. A height of
    // zero or less is refused before the division.
    if (!bundle)
        return std::nullopt;
    std::optional<ui::Image> image = ui::Image::named(*bundle, name);
    if (!image || image->size().height <= 0)
        return std::nullopt;
    const ui::Size read = image->size();
    image->setSize({kImageHeight * read.width / read.height, kImageHeight});
    return image;
}

// The item's control: three momentary capsule segments of 55 points, images and tool tips,
// the viewer as target.
std::shared_ptr<ui::SegmentedControl> makeControl(const rt::ObjectRef& viewer) {
    struct Segment {
        const char* image;
        const char* toolTip;
    };
    static constexpr std::array<Segment, 3> kSegments = {{{"Briefcase", "File Message"},
                                                          {"Clio", "Clio sign-in/sign-out"},
                                                          {"Settings", "Settings"}}};
    auto control = std::make_shared<ui::SegmentedControl>();
    // The count is set first; the setters below address segments 0 to 2.
    control->setSegmentCount(kSegments.size());
    // Every image is read and sized before any is set.
    const std::optional<ui::Bundle> bundle = quorvane::pluginBundle();
    std::array<std::optional<ui::Image>, 3> images;
    for (std::size_t i = 0; i < kSegments.size(); ++i)
        images[i] = toolbarImage(bundle, kSegments[i].image);
    for (std::size_t i = 0; i < kSegments.size(); ++i) {
        // Three segments of 55 make 165 points, within the item's fixed 180.
        control->setWidth(55, i);
        control->setImage(images[i], i);
        control->setToolTip(kSegments[i].toolTip, i);
    }
    control->setTrackingMode(ui::SegmentedControl::TrackingMode::Momentary);
    control->setSegmentStyle(ui::SegmentedControl::Style::Capsule);
    control->setTarget(viewer);
    // The selector registerClass installs on the viewer, so a click reaches
    // morvishToolbarButtonClicked with the control as sender.
    control->setAction("morvishToolbarButtonClicked:");
    return control;
}

// A size passed as a table with width and height keys.
Value pointSize(double width, double height) {
    return Value::Table{{"width", width}, {"height", height}};
}

rt::ObjectRef makeItem(const rt::ObjectRef& viewer) {
    rt::ObjectRef item = rt::createInstance(rt::NSClassFromString("NSToolbarItem"));
    // The initialiser's answer replaces the bare instance, since an initialiser may answer another
    // object.
    item = rt::msgSend(item, "initWithItemIdentifier:", {vzqToolbarItemIdentifier}).object();
    rt::msgSend(item, "setView:", {makeControl(viewer)->object()});
    rt::msgSend(item, "setMinSize:", {pointSize(180, 28)});
    rt::msgSend(item, "setMaxSize:", {pointSize(180, 28)});
    rt::msgSend(item, "setPaletteLabel:", {"Quorvane (Clio)"});
    rt::msgSend(item, "setLabel:", {" File Message Clio Account "});
    // Expired entries are pruned at every creation, so the list holds only live items and those
    // released since the last one was made.
    std::erase_if(madeItems(), [](const auto& made) { return made.expired(); });
    madeItems().push_back(item);
    return item;
}

// A sign-in that expired during a filing leaves every item as a sign-out does: no filing
// until the user signs in again through the sign-in/sign-out segment.
void disableFilingAfterExpiry() {
    // Items already released fail to lock and are skipped.
    for (const auto& made : madeItems())
        if (rt::ObjectRef item = made.lock())
            setFilingSegmentEnabled(rt::msgSend(item, "view"), false);
}

// The filing segment: the selected messages into the first matter chosen in the picker.
void fileSelectedMessages(const rt::ObjectRef& viewer) {
    // An empty selection returns before the picker is shown.
    const Value selected = rt::msgSend(viewer, "selectedMessages");
    if (!selected.list() || selected.list()->empty())
        return;
    MattersWindowController& picker = MattersWindowController::sharedWindowController();
    if (!picker.displayModalWindowToSelectMatter())
        return;
    // The picker must be confirmed and must give a non-empty list of matter emails; otherwise
    // nothing is filed.
    const auto emails = picker.selectedMatterEmails();
    if (!emails || emails->empty())
        return;
    // Every chosen matter's ID goes to sendMessages, in picker order, copied before clearSelection
    // and handed to the task together with the messages.
    std::vector<std::int64_t> matterIDs;
    for (const Matter& matter : picker.selectedMatters())
        matterIDs.push_back(matter.matterID());
    picker.clearSelection();
    std::vector<rt::ObjectRef> messages;
    for (const Value& m : *selected.list())
        messages.push_back(m.object());
    // The click returns at once; the filing runs on the high-priority global queue and holds its
    // own copies.
    platform::dispatch::globalQueue(platform::dispatch::Priority::High)
        .async([messages = std::move(messages), ids = std::move(matterIDs)] {
            VZQApiClioManager::sharedInstance().sendMessages(messages, ids, kReceived);
        });
}

// The sign-in/sign-out segment: out when the token held is valid, else the sign-in window.
void signInOrOut(const Value& control) {
    ClioAuthWindowController& signIn = ClioAuthWindowController::sharedWindowController();
    MattersWindowController& picker = MattersWindowController::sharedWindowController();
    VZQDataManager& data = VZQDataManager::sharedManager();
    VZQApiClioManager& client = VZQApiClioManager::sharedInstance();
    // While matters download, only an alert is shown, posted to the main queue so it runs after
    // this click handler returns; the sign-in state is untouched.
    if (client.isDownloadingMatters()) {
        platform::dispatch::mainQueue().async([] {
            ui::Alert alert;
            alert.messageText = "The matters are being downloaded. Please wait.";
            alert.addButtonWithTitle("Ok");
            alert.informativeText = "Please wait";
            alert.runModal();
        });
        return;
    }
    // Sign-out also empties the picker's matters and turns filing off. Otherwise filing is turned
    // on only when the sign-in call reports success.
    if (data.isTokenValid()) {
        signIn.performSignOut();
        picker.setMatters(std::nullopt);
        setFilingSegmentEnabled(control, false);
        return;
    }
    if (signIn.checkStoredTokenAndIfNeededSignInModallyForWindow(nullptr))
        setFilingSegmentEnabled(control, true);
}

// Settings windows live as long as the process: a new one for every click, none released.
void openSettingsWindow() {
    // Never destroyed: every window made here stays alive with its controller.
    static auto* const windows = new std::vector<std::unique_ptr<VZQSettingsWindowController>>();
    windows->push_back(std::make_unique<VZQSettingsWindowController>());
    windows->back()->configuteButtonsAndShow();
}

}  // namespace

Value VZQMessageViewer::pluginInitWithMailboxUids(const rt::ObjectRef& self,
                                                  const Value& mailboxUids) {
    // Sending the plug-in's own selector reaches the viewer's original initialiser;
    // initMessageViewer is sent only when that gave an object.
    Value viewer = rt::msgSend(self, "pluginInitWithMailboxUids:", {mailboxUids});
    if (rt::ObjectRef object = viewer.object())
        rt::msgSend(object, "initMessageViewer");
    return viewer;
}

Value VZQMessageViewer::pluginToolbarAllowedItemIdentifiers(const rt::ObjectRef& self,
                                                            const Value& toolbar) {
    Value own = rt::msgSend(self, "pluginToolbarAllowedItemIdentifiers:", {toolbar});
    // A missing list yields a list holding just the plug-in's identifier.
    Value::List identifiers = own.list() ? *own.list() : Value::List{};
    identifiers.push_back(vzqToolbarItemIdentifier);
    return identifiers;
}

Value VZQMessageViewer::pluginToolbar(const rt::ObjectRef& self, const Value& toolbar,
                                      const Value& identifier, const Value& willBeInserted) {
    // A new item for every request, also for the customisation palette.
    if (identifier.text() && *identifier.text() == vzqToolbarItemIdentifier)
        return makeItem(self);
    return rt::msgSend(self, "pluginToolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
                       {toolbar, identifier, willBeInserted});
}

void VZQMessageViewer::morvishToolbarButtonClicked(const rt::ObjectRef& self, const Value& sender) {
    // Starts at -1, so a sender with no integer selectedSegment falls to the default case and
    // nothing happens. A click on the second segment reads 1 and runs signInOrOut.
    std::int64_t segment = -1;
    rt::msgSend(sender.object(), "selectedSegment").integerValue(segment);
    switch (segment) {
        case kFilingSegment:
            fileSelectedMessages(self);
            break;
        case kSignInSegment:
            signInOrOut(sender);
            break;
        case kSettingsSegment:
            // A new window for every click.
            openSettingsWindow();
            break;
        default:
            break;
    }
}

void VZQMessageViewer::mattersDownloadingFinished(const rt::ObjectRef& self,
                                                  const Value& finished) {
    // Only the last plug-in item of this viewer's toolbar is updated; with none, view stays empty
    // and only the picker changes.
    const std::vector<rt::ObjectRef> items = pluginItems(toolbarOf(self));
    const Value view = items.empty() ? Value() : rt::msgSend(items.back(), "view");
    ClioAuthWindowController::sharedWindowController();
    MattersWindowController& picker = MattersWindowController::sharedWindowController();
    // A non-integer value leaves truth at 0 and is treated as a failed download: filing is turned
    // off. Any non-zero value gives the picker the locally stored matters and turns filing on.
    std::int64_t truth = 0;
    finished.integerValue(truth);
    if (truth) {
        picker.setMatters(VZQDataManager::sharedManager().localMatters());
        setFilingSegmentEnabled(view, true);
    } else {
        setFilingSegmentEnabled(view, false);
    }
}

void VZQMessageViewer::initialClioDownloading(const rt::ObjectRef& self) {
    if (hasDoneInitialClioDownloading)
        return;
    // With no valid token nothing is enabled and no download starts, yet the flag below is still
    // set.
    if (VZQDataManager::sharedManager().isTokenValid()) {
        // Runs before the item is inserted: reaches only an item that a saved toolbar holds.
        for (const rt::ObjectRef& item : pluginItems(toolbarOf(self)))
            setFilingSegmentEnabled(rt::msgSend(item, "view"), true);
        VZQApiClioManager::sharedInstance().downloadMattersIds();
    }
    // Once per process, also when the token was not valid.
    hasDoneInitialClioDownloading = true;
}

void VZQMessageViewer::pluginSetupToolbar(const rt::ObjectRef& self) {
    // The viewer's own set-up runs first, so its window has a toolbar before the plug-in item is
    // looked for or inserted.
    rt::msgSend(self, "pluginSetupToolbar");
    rt::msgSend(self, "initialClioDownloading");
    rt::msgSend(self, "tryToAddClioToolbarItem");
}

void VZQMessageViewer::tryToAddClioToolbarItem(const rt::ObjectRef& self) {
    rt::ObjectRef toolbar = toolbarOf(self);
    // Inserted only when the toolbar holds no plug-in item, so a toolbar restored with one does
    // not get a second.
    if (pluginItems(toolbar).empty()) {
        const Value items = rt::msgSend(toolbar, "items");
        const std::int64_t count = items.list() ? std::int64_t(items.list()->size()) : 0;
        // Two places before the end; a toolbar of fewer than two items gets it at the end.
        const std::int64_t index = count >= 2 ? count - 2 : count;
        rt::msgSend(toolbar,
                    "insertItemWithItemIdentifier:atIndex:", {vzqToolbarItemIdentifier, index});
    }
    // Runs whether or not an item was inserted.
    rt::msgSend(toolbar, "validateVisibleItems");
}

void VZQMessageViewer::registerClass() {
    // Reset so that a redefinition starts with the flag clear and no items from before.
    hasDoneInitialClioDownloading = false;
    madeItems().clear();
    // The notice comes on the filing's thread; the items belong to the main thread.
    if (expiryObserver)
        platform::notifications::removeObserver(expiryObserver);
    // The previous observer is removed above, so repeated registration leaves exactly one; the
    // main-queue hop keeps madeItems on the main thread.
    expiryObserver = platform::notifications::addObserver(
        VZQDataManager::kSignInExpiredNotification, [](const std::string&) {
            platform::dispatch::mainQueue().async([] { disableFilingAfterExpiry(); });
        });
    rt::ClassRef cls = rt::defineClass("VZQMessageViewer", rt::NSClassFromString("NSObject"));
    // Adds one method to the viewer container under its selector and type encoding.
    auto add = [&](const char* selector, const char* types, rt::Implementation fn) {
        rt::class_addMethod(cls, selector, rt::makeImplementation(std::move(fn)), types);
    };
    add("pluginInitWithMailboxUids:", "@24@0:8@16",
        [](const rt::ObjectRef& self, auto&, const Value::List& args) {
            return pluginInitWithMailboxUids(self, rt::argument(args, 0));
        });
    add("pluginToolbarAllowedItemIdentifiers:", "@24@0:8@16",
        [](const rt::ObjectRef& self, auto&, const Value::List& args) {
            return pluginToolbarAllowedItemIdentifiers(self, rt::argument(args, 0));
        });
    add("pluginToolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", "@36@0:8@16@24c32",
        [](const rt::ObjectRef& self, auto&, const Value::List& args) {
            return pluginToolbar(self, rt::argument(args, 0), rt::argument(args, 1),
                                 rt::argument(args, 2));
        });
    add("morvishToolbarButtonClicked:", "v24@0:8@16",
        [](const rt::ObjectRef& self, auto&, const Value::List& args) {
            morvishToolbarButtonClicked(self, rt::argument(args, 0));
            return Value();
        });
    add("mattersDownloadingFinished:", "v24@0:8@16",
        [](const rt::ObjectRef& self, auto&, const Value::List& args) {
            mattersDownloadingFinished(self, rt::argument(args, 0));
            return Value();
        });
    add("initialClioDownloading", "v16@0:8", [](const rt::ObjectRef& self, auto&, auto&) {
        initialClioDownloading(self);
        return Value();
    });
    add("pluginSetupToolbar", "v16@0:8", [](const rt::ObjectRef& self, auto&, auto&) {
        pluginSetupToolbar(self);
        return Value();
    });
    add("tryToAddClioToolbarItem", "v16@0:8", [](const rt::ObjectRef& self, auto&, auto&) {
        tryToAddClioToolbarItem(self);
        return Value();
    });
}
