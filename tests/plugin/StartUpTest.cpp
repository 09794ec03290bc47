/*
 * Checks what loading the bundle does to a mail client. The principal class joins the mail-bundle
 * hierarchy and registers once. The plug-in's methods are copied from its two container classes
 * into the viewer and compose classes. Seven client selectors are exchanged with plug-in ones in
 * kRows order, with one "Swizzling" log line each. Other tests vary the client: no mail-bundle
 * class, other compose classes, methods already present or missing, a subclass initialising, or a
 * stored token pair. The helpers compare implementations by identity before and after the load.
 */
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/MailClient.h"
#include "host/MessageViewer.h"
#include "host/Toolbar.h"
#include "platform/log/Log.h"
#include "platform/store/CredentialStore.h"
#include "service/ServiceTesting.h"
#include "service/VZQDataManager.h"
#include "tests/plugin/PluginTest.h"
#include "tests/support/Emulator.h"

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using platform::Value;

namespace {

// The request the plug-in makes at load when a token pair is stored.
constexpr const char* kWhoAmI = "/api/v4/users/who_am_i";

// One exchange: the client selector on the viewer or compose class, and the plug-in selector it
// trades implementations with.
struct Row {
    const char* cls;  // "viewer" or "compose"
    const char* mailClientSelector;
    const char* pluginSelector;
    bool isClassMethod;
};

// In the order the log lines come; the row at index 5 is the only class method, which is why the
// expected line says YES there.
const Row kRows[] = {
    {"viewer", "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
     "pluginToolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", false},
    {"viewer", "toolbarAllowedItemIdentifiers:", "pluginToolbarAllowedItemIdentifiers:", false},
    {"viewer", "initWithMailboxUids:", "pluginInitWithMailboxUids:", false},
    {"viewer", "setupToolbar", "pluginSetupToolbar", false},
    {"compose", "appendMessages:", "pluginDEShouldDoPopOutAnimation:", false},
    {"compose", "createEditorWithType:settings:", "pluginDECreateEditorWithType:settings:", true},
    {"compose", "send:", "pluginDESend:", false},
};

// Each selector here is expected to become an own method of MessageViewer, with the type encoding
// of VZQMessageViewer's method; kComposeCopies does the same for the compose class and
// VZQComposeViewController.
const std::vector<std::string> kViewerCopies = {
    "pluginInitWithMailboxUids:",
    "pluginToolbarAllowedItemIdentifiers:",
    "pluginToolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
    "morvishToolbarButtonClicked:",
    "mattersDownloadingFinished:",
    "initialClioDownloading",
    "pluginSetupToolbar",
    "tryToAddClioToolbarItem"};
const std::vector<std::string> kComposeCopies = {
    "pluginDEShouldDoPopOutAnimation:", "pluginDESend:", "initExt"};

// Formats an implementation as the log line shows it: "0x0" for none, otherwise the pointer
// through %p.
std::string addressText(const rt::IMP& imp) {
    if (!imp)
        return "0x0";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", static_cast<const void*>(imp.get()));
    return buffer;
}

rt::MethodRef find(const rt::ClassRef& cls, const std::string& selector, bool isClassMethod) {
    return isClassMethod ? rt::class_getClassMethod(cls, selector)
                         : rt::class_getInstanceMethod(cls, selector);
}

rt::IMP impOf(const rt::ClassRef& cls, const std::string& selector, bool isClassMethod = false) {
    return rt::method_getImplementation(find(cls, selector, isClassMethod));
}

// The log capture collects the plug-in's lines from the fixture's construction on.
class StartUpTest : public qv::test::PluginTest {
  protected:
    // A message to a matter's mail-drop address: the send hook files nothing and shows no picker.
    static host::ComposeFields toAMatter() {
        host::ComposeFields fields;
        fields.to = {"m1001a4f3@maildrop.clio.com"};
        return fields;
    }

    static fs::path bundlePath() { return QV_BUNDLE_DIR; }

    // Loads through the client as at its start and checks that the principal class is Quorvane.
    void load(host::MailClient& client) {
        std::string error;
        auto bundle = client.loadBundle(bundlePath(), &error);
        ASSERT_TRUE(bundle) << error;
        EXPECT_EQ(bundle->principalClass, rt::NSClassFromString("Quorvane"));
    }

    // The library in the process with its classes defined, none of them initialised.
    static void loadLibraryOnly() {
        auto library = bundlePath() / "Contents" / "MacOS" / "Quorvane";
        ASSERT_TRUE(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) << dlerror();
        ASSERT_TRUE(rt::NSClassFromString("Quorvane"));
    }

    // rfind from position 0 matches only at the start, so this keeps the lines that begin with
    // "Swizzling ".
    std::vector<std::string> swizzleLines() const {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.rfind("Swizzling ", 0) == 0)
                out.push_back(line);
        return out;
    }

    // True when the class, or its metaclass for a class method, owns the selector itself with the
    // same type encoding as the container's method; implementations are not compared.
    static bool copiedInto(const rt::ClassRef& cls, const std::string& container,
                           const std::string& selector, bool isClassMethod = false) {
        rt::ClassRef source = rt::NSClassFromString(container);
        rt::ClassRef side = isClassMethod ? rt::object_getClass(cls) : cls;
        rt::MethodRef own = side ? side->ownMethod(selector) : nullptr;
        return own && own->typeEncoding() ==
                          rt::method_getTypeEncoding(find(source, selector, isClassMethod));
    }

    platform::log::Capture log;
};

// The on-disk layout the client expects, then a load through the client that reads the identifier
// and initialises the principal class.
TEST_F(StartUpTest, BundleIsLaidOutForTheMailClient) {
    auto info = fs::path(QV_BUNDLE_DIR) / "Contents";
    EXPECT_TRUE(fs::is_regular_file(info / "Info.plist"));
    EXPECT_TRUE(fs::is_regular_file(info / "MacOS" / "Quorvane"));
    EXPECT_TRUE(fs::is_directory(info / "Resources"));
    host::MailClient client;
    std::string error;
    auto bundle = client.loadBundle(bundlePath(), &error);
    ASSERT_TRUE(bundle) << error;
    EXPECT_EQ(bundle->identifier, "com.zq.quorvane");
    EXPECT_EQ(bundle->principalClass->name(), "Quorvane");
    EXPECT_TRUE(bundle->principalClass->isInitialized());
}

TEST_F(StartUpTest, NormalStartHooksBothClassesInTableOrder) {
    host::MailClient client;
    rt::ClassRef viewer = rt::NSClassFromString("MessageViewer");
    rt::ClassRef compose = rt::NSClassFromString("DocumentEditor");
    auto target = [&](const Row& r) { return std::string(r.cls) == "viewer" ? viewer : compose; };
    // Client implementations are recorded before the load; afterwards each must sit under the
    // plug-in selector, which shows an exchange rather than an overwrite.
    std::map<std::string, rt::IMP> own;
    for (const Row& r : kRows)
        own[r.mailClientSelector] = impOf(target(r), r.mailClientSelector, r.isClassMethod);

    load(client);

    rt::ClassRef quorvane = rt::NSClassFromString("Quorvane");
    EXPECT_EQ(quorvane->superclass(), rt::NSClassFromString("MVMailBundle"));
    auto registered = client.journal().calls("registerBundle");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].receiver, quorvane);

    auto lines = swizzleLines();
    // All seven rows are exchanged, one line each, with the addresses as they were before the
    // swap.
    ASSERT_EQ(lines.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        const Row& r = kRows[i];
        SCOPED_TRACE(r.mailClientSelector);
        rt::ClassRef cls = target(r);
        rt::IMP copied = impOf(
            rt::NSClassFromString(std::string(r.cls) == "viewer" ? "VZQMessageViewer"
                                                                 : "VZQComposeViewController"),
            r.pluginSelector, r.isClassMethod);
        // The expected line gives the client selector with its old address and the plug-in
        // selector with the copied address.
        EXPECT_EQ(lines[i], std::string("Swizzling ") + r.mailClientSelector + " (methodID " +
                                addressText(own[r.mailClientSelector]) + ") with " +
                                r.pluginSelector + " (methodID " + addressText(copied) +
                                "), isClassMethod: " + (i == 5 ? "YES" : "NO"));
        // Exchanged: the client's selector runs the plug-in's code and the other way round.
        EXPECT_EQ(impOf(cls, r.mailClientSelector, r.isClassMethod), copied);
        EXPECT_EQ(impOf(cls, r.pluginSelector, r.isClassMethod), own[r.mailClientSelector]);
    }
    // Each listed copy, and the class-side create method, must be an own method of its target.
    for (const auto& selector : kViewerCopies)
        EXPECT_TRUE(copiedInto(viewer, "VZQMessageViewer", selector)) << selector;
    for (const auto& selector : kComposeCopies)
        EXPECT_TRUE(copiedInto(compose, "VZQComposeViewController", selector)) << selector;
    EXPECT_TRUE(copiedInto(compose, "VZQComposeViewController",
                           "pluginDECreateEditorWithType:settings:", true));
}

// Without the mail-bundle class, loading does nothing even with a token pair stored: Quorvane
// stays an NSObject subclass, and nothing is logged, requested, registered, copied or taken up.
TEST_F(StartUpTest, WithoutMailBundleThePlugInStaysInert) {
    storeTokenPair();
    host::MailClientOptions options;
    options.mailBundle = false;
    host::MailClient client(options);
    load(client);

    rt::ClassRef quorvane = rt::NSClassFromString("Quorvane");
    EXPECT_TRUE(quorvane->isInitialized());
    EXPECT_EQ(quorvane->superclass(), rt::NSClassFromString("NSObject"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(emulator.requests().empty());
    EXPECT_FALSE(VZQDataManager::sharedManager().clioToken());
    EXPECT_EQ(client.journal().count("registerBundle"), 0u);
    EXPECT_FALSE(rt::NSClassFromString("MessageViewer")->ownMethod("pluginSetupToolbar"));
    EXPECT_FALSE(rt::NSClassFromString("DocumentEditor")->ownMethod("pluginDESend:"));
}

// DocumentEditor is hooked whenever it exists, even beside ComposeViewController; with neither
// class, only the four viewer rows are exchanged.
TEST_F(StartUpTest, TheComposeClassIsDocumentEditorWhereItExists) {
    struct Case {
        bool documentEditor, composeViewController;
        const char* hooked;     // null: none
        const char* notHooked;  // null: none
    } cases[] = {
        {true, true, "DocumentEditor", "ComposeViewController"},
        {false, true, "ComposeViewController", nullptr},
        {false, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hooked ? c.hooked : "no compose class");
        // The runtime and service singletons are reset for each case, so the client's options
        // define the classes afresh.
        platform::runtime::resetForTesting();
        quorvane::testing::resetServiceForTesting();
        log.clear();
        host::MailClientOptions options;
        options.documentEditor = c.documentEditor;
        options.composeViewController = c.composeViewController;
        host::MailClient client(options);
        load(client);
        EXPECT_EQ(swizzleLines().size(), c.hooked ? 7u : 4u);
        if (c.hooked) {
            rt::ClassRef hooked = rt::NSClassFromString(c.hooked);
            EXPECT_TRUE(hooked->ownMethod("pluginDESend:"));
            // A mail-drop address keeps the hooked send from showing the picker, so pressSend
            // returns without a user.
            rt::ObjectRef window = client.openComposeWindow(toAMatter());
            EXPECT_EQ(window->className(), c.hooked);
            client.pressSend(window);
            auto sends = client.journal().calls("send:");
            ASSERT_EQ(sends.size(), 1u);
            EXPECT_EQ(sends[0].sentAs, "pluginDESend:");
        }
        if (c.notHooked) {
            rt::ClassRef other = rt::NSClassFromString(c.notHooked);
            EXPECT_FALSE(other->ownMethod("pluginDESend:"));
            EXPECT_FALSE(
                rt::object_getClass(other)->ownMethod("pluginDECreateEditorWithType:settings:"));
            // The unhooked class still answers its own create, and its send: is journaled under
            // its own selector.
            rt::ObjectRef window =
                rt::msgSend(other, "createEditorWithType:settings:", {1, Value::Table{}}).object();
            client.journal().clear();
            rt::msgSend(window, "send:", {Value()});
            auto sends = client.journal().calls("send:");
            ASSERT_EQ(sends.size(), 1u);
            EXPECT_EQ(sends[0].sentAs, "send:");
        }
    }
}

// Methods the target already owns under copied selectors are kept, not replaced by the
// container's.
TEST_F(StartUpTest, ATargetKeepsItsOwnMethodUnderACopiedSelector) {
    host::MailClient client;
    rt::ClassRef viewer = rt::NSClassFromString("MessageViewer");
    rt::ClassRef compose = rt::NSClassFromString("DocumentEditor");
    auto nothing = [](auto&, auto&, auto&) { return Value("own"); };
    rt::IMP ownTry = rt::makeImplementation(nothing);
    rt::IMP ownInitExt = rt::makeImplementation(nothing);
    rt::IMP ownCreate = rt::makeImplementation(nothing);
    rt::class_addMethod(viewer, "tryToAddClioToolbarItem", ownTry, "v16@0:8");
    rt::class_addMethod(compose, "initExt", ownInitExt, "@16@0:8");
    rt::class_addMethod(rt::object_getClass(compose),
                        "pluginDECreateEditorWithType:settings:", ownCreate, "@32@0:8Q16@24");

    load(client);

    EXPECT_EQ(impOf(viewer, "tryToAddClioToolbarItem"), ownTry);
    EXPECT_EQ(impOf(compose, "initExt"), ownInitExt);
    // The class side kept its own method too, and the exchange then took that one.
    EXPECT_EQ(impOf(compose, "createEditorWithType:settings:", true), ownCreate);
    // The other copies came from the containers.
    EXPECT_EQ(impOf(viewer, "initialClioDownloading"),
              impOf(rt::NSClassFromString("VZQMessageViewer"), "initialClioDownloading"));
}

// Calls Quorvane's initialize with a subclass as receiver; none of the start-up work runs, even
// with tokens stored.
TEST_F(StartUpTest, InitializeForASubclassDoesNothing) {
    storeTokenPair();
    host::MailClient client;
    loadLibraryOnly();
    rt::ClassRef quorvane = rt::NSClassFromString("Quorvane");
    rt::ClassRef subclass = rt::defineClass("QuorvaneSubclass", quorvane);
    rt::IMP initialize = impOf(quorvane, "initialize", true);
    ASSERT_TRUE(initialize);

    (*initialize)(subclass, "initialize", {});
    EXPECT_EQ(quorvane->superclass(), rt::NSClassFromString("NSObject"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(emulator.requests().empty());
    EXPECT_EQ(client.journal().count("registerBundle"), 0u);
    EXPECT_FALSE(rt::NSClassFromString("MessageViewer")->ownMethod("pluginSetupToolbar"));

    // The first message to the subclass initialises Quorvane, then runs the inherited
    // initialiser for the subclass, which adds nothing; loading the bundle later neither.
    rt::msgSend(subclass, "class");
    load(client);
    // Seven lines, one registration and one who_am_i request show the start-up ran once across the
    // initialisation and the load.
    EXPECT_EQ(swizzleLines().size(), 7u);
    EXPECT_EQ(client.journal().count("registerBundle"), 1u);
    EXPECT_EQ(emulator.count("GET", kWhoAmI), 1u);
}

// MessageViewer is defined bare with only initWithMailboxUids:, so three of the four viewer rows
// find no client method.
TEST_F(StartUpTest, AMissingClientMethodLogsANullAddressAndIsNotExchanged) {
    host::MailClientOptions options;
    options.messageViewer = false;
    host::MailClient client(options);
    // A viewer class that has only its initialiser of the four exchanged methods.
    rt::ClassRef viewer = rt::defineClass("MessageViewer", rt::NSClassFromString("NSObject"));
    rt::IMP ownInit =
        rt::makeImplementation([](const rt::ObjectRef& self, auto&, auto&) { return Value(self); });
    rt::class_addMethod(viewer, "initWithMailboxUids:", ownInit, "@24@0:8@16");

    load(client);

    rt::ClassRef container = rt::NSClassFromString("VZQMessageViewer");
    auto lines = swizzleLines();
    ASSERT_EQ(lines.size(), 7u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Row& r = kRows[i];
        SCOPED_TRACE(r.mailClientSelector);
        bool present = std::string(r.mailClientSelector) == "initWithMailboxUids:";
        // The group captures the client-side address; the plug-in side may be any address.
        const std::regex shape(std::string("Swizzling ") + r.mailClientSelector +
                               " \\(methodID (0x[0-9a-f]+)\\) with " + r.pluginSelector +
                               " \\(methodID 0x[0-9a-f]+\\), isClassMethod: NO");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
        // "0x0" appears only for the three absent methods.
        EXPECT_EQ(m[1] == "0x0", !present);
        rt::IMP copied = impOf(container, r.pluginSelector);
        if (present) {
            EXPECT_EQ(impOf(viewer, r.mailClientSelector), copied);
            EXPECT_EQ(impOf(viewer, r.pluginSelector), ownInit);
        } else {
            EXPECT_FALSE(rt::class_getInstanceMethod(viewer, r.mailClientSelector));
            EXPECT_EQ(impOf(viewer, r.pluginSelector), copied);
        }
    }
}

// After the load, each hooked entry point the client uses is journaled under the client's selector
// but sent as the plug-in's.
TEST_F(StartUpTest, OwnImplementationsAreReachedThroughThePluginSelectors) {
    host::MailClient client;
    load(client);
    client.journal().clear();

    rt::ObjectRef viewer = client.openViewer(Value::List{"INBOX"});
    ASSERT_TRUE(viewer);
    auto& journal = client.journal();
    auto inits = journal.calls("initWithMailboxUids:");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].sentAs, "pluginInitWithMailboxUids:");
    EXPECT_EQ(inits[0].args, (Value::List{Value(Value::List{"INBOX"})}));
    EXPECT_EQ(journal.count("initMessageViewer"), 1u);
    auto setups = journal.calls("setupToolbar");
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].sentAs, "pluginSetupToolbar");
    // The saved items came through the plug-in's item creation to the client's own, and the
    // plug-in's item went two places before the end.
    rt::ObjectRef toolbar = host::MessageViewer::toolbar(viewer);
    std::vector<std::string> shown = host::MessageViewer::defaultConfiguration();
    // The plug-in's item is expected two places before the end of the client's default
    // configuration.
    shown.insert(shown.end() - 2, "VZQToolbarItem");
    EXPECT_EQ(host::Toolbar::itemIdentifiers(toolbar), shown);
    for (const auto& call :
         journal.calls("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:"))
        EXPECT_EQ(call.sentAs, "pluginToolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:");

    // The allowed identifiers are the client's own list with the plug-in's item appended last.
    Value allowed = rt::msgSend(viewer, "toolbarAllowedItemIdentifiers:", {toolbar});
    std::vector<std::string> expected = host::MessageViewer::ownIdentifiers();
    expected.push_back("VZQToolbarItem");
    EXPECT_EQ(texts(allowed), expected);

    rt::ObjectRef window = client.openComposeWindow(toAMatter());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->className(), "DocumentEditor");
    auto created = journal.calls("createEditorWithType:settings:");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].sentAs, "pluginDECreateEditorWithType:settings:");
    EXPECT_EQ(created[0].receiver, rt::NSClassFromString("DocumentEditor"));
    EXPECT_EQ(created[0].args, (Value::List{1, Value::Table{}}));

    EXPECT_EQ(rt::msgSend(window, "appendMessages:", {Value(Value::List{"a", "b"})}), Value(2));
    // appendMessages: is paired with a plug-in selector of another name, as kRows lists.
    EXPECT_EQ(journal.calls("appendMessages:")[0].sentAs, "pluginDEShouldDoPopOutAnimation:");

    client.pressSend(window);
    auto sends = journal.calls("send:");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].sentAs, "pluginDESend:");
    EXPECT_EQ(sends[0].receiver, window);
}

// Runs twice with a fresh runtime, fresh services and an in-memory credential store. A stored pair
// leads to one request, who_am_i, and the data manager holding the stored access token. With
// nothing stored, no request is made. Registration happens either way.
TEST_F(StartUpTest, TheStoredTokenPairIsTakenUpAtLoad) {
    for (bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "token stored" : "nothing stored");
        platform::runtime::resetForTesting();
        quorvane::testing::resetServiceForTesting();
        platform::CredentialStore::setSharedForTesting(
            std::make_shared<platform::MemoryCredentialStore>());
        emulator.clearRequests();
        if (stored)
            storeTokenPair();
        host::MailClient client;
        load(client);
        EXPECT_EQ(emulator.count("GET", kWhoAmI), stored ? 1u : 0u);
        EXPECT_EQ(emulator.requests().size(), stored ? 1u : 0u);
        auto held = VZQDataManager::sharedManager().clioToken();
        if (stored) {
            EXPECT_EQ(held, platform::CredentialStore::shared().read("ClioToken").secret);
        } else {
            EXPECT_FALSE(held);
        }
        EXPECT_EQ(client.journal().count("registerBundle"), 1u);
    }
}

}  // namespace
