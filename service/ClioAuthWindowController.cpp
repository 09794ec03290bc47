/*
 * Runs the service's OAuth sign-in in a web view inside an application-modal window, and holds the
 * process-wide controller. performSignInModalForWindow shows the window and loadSigningInWebPage
 * loads the authorisation page under a fresh state. The modal run then lasts until stop is called:
 * by processRedirectURL when a callback redirect brings a code (exchanged for tokens) or an error,
 * or by cancel, close or a failed navigation. running_ together with the modal-window check keeps
 * stop from ending any other modal run.
 */
#include "service/ClioAuthWindowController.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "service/SignInFlow.h"
#include "service/Singleton.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"

namespace {

constexpr const char* kLayout = "ClioAuthWindow";
constexpr const char* kPlaceholderPage = "<html><center>Loading Clio sign-in page</center></html>";

// Holds the one controller, made lazily by sharedWindowController.
Singleton<ClioAuthWindowController> g_shared;

// A function-local static, so the optional exists on first use whatever order namespace-scope
// objects are initialised in.
std::optional<platform::ui::Bundle>& chosenBundle() {
    static std::optional<platform::ui::Bundle> bundle;
    return bundle;
}

// Empty unless a test sets it; while empty, operatingSystemVersion reads uname.
std::optional<quorvane::signin::OperatingSystemVersion>& standInVersion() {
    static std::optional<quorvane::signin::OperatingSystemVersion> version;
    return version;
}

// Falls back to a default-constructed Bundle when no ".mailbundle" is loaded.
platform::ui::Bundle layoutBundle() {
    if (chosenBundle())
        return *chosenBundle();
    // The sign-in window is not in the bundle's own library: find the loaded plug-in bundle.
    return platform::ui::Bundle::loaded(".mailbundle").value_or(platform::ui::Bundle());
}

// A result of the script console as text: texts as they are, numbers (and booleans, which the
// platform holds as numbers) in decimal; none for anything else.
std::optional<std::string> consoleText(const platform::Value& result) {
    if (const std::string* text = result.text())
        return *text;
    // Checked before the integer case, so a boolean result reads "1" or "0".
    if (const bool* flag = result.as<bool>())
        return std::string(*flag ? "1" : "0");
    if (const std::int64_t* integer = result.as<std::int64_t>())
        return std::to_string(*integer);
    if (const double* real = result.as<double>()) {
        char text[32];
        // Up to 15 significant digits with trailing zeros dropped, so 3.0 gives "3" and 0.25 gives
        // "0.25".
        std::snprintf(text, sizeof text, "%.15g", *real);
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace

// A friend of the controller, so the singleton's factory can reach the private constructor.
struct ClioAuthWindowControllerAccess {
    static ClioAuthWindowController* make() { return new ClioAuthWindowController(layoutBundle()); }
};

ClioAuthWindowController& ClioAuthWindowController::sharedWindowController() {
    return g_shared.get([] {
        auto* controller = ClioAuthWindowControllerAccess::make();
        controller->window();  // loads the layout, so windowDidLoad has run
        return controller;
    });
}

void ClioAuthWindowController::setBundle(platform::ui::Bundle bundle) {
    chosenBundle() = std::move(bundle);
}

void ClioAuthWindowController::resetForTesting() {
    g_shared.resetForTesting();
}

// dataManager_ starts at the shared manager; setDataManager can point it elsewhere.
ClioAuthWindowController::ClioAuthWindowController(platform::ui::Bundle bundle)
    : WindowController(kLayout, std::move(bundle)), dataManager_(&VZQDataManager::sharedManager()) {
    // Outlets are bound by name and filled when the layout loads; any that the layout lacks stay
    // null.
    addOutlet("webView", &webView_);
    addOutlet("button", &button_);
    addOutlet("script", &script_);
    addOutlet("output", &output_);
    addAction("cancelButtonClicked:", [this](const platform::Value& s) { cancelButtonClicked(s); });
    addAction("debug:", [this](const platform::Value& s) { debug(s); });
}

void ClioAuthWindowController::windowDidLoad() {
    WindowController::windowDidLoad();
    // The web view is made in code, not by the layout; host_ wraps it for the placeholder view.
    wkWebView_ = platform::webview::makeWebView();
    wkWebView_->setNavigationDelegate(this);
    host_ = std::make_shared<VZQWebViewHost>(*wkWebView_);
    // The placeholder keeps its frame and stays; the web view fills it and follows its size.
    if (webView_)
        webView_->setContent(host_);
}

bool ClioAuthWindowController::checkStoredTokenAndIfNeededSignInModallyForWindow(
    platform::ui::Window* window) {
    if (dataManager_->isTokenValid())
        return true;
    return performSignInModalForWindow(window);
}

bool ClioAuthWindowController::performSignInModalForWindow(platform::ui::Window*) {
    auto& client = VZQApiClioManager::sharedInstance();
    platform::ui::Window* shown = window();
    // Checked before anything is shown, so a region without OAuth settings never opens the window.
    if (!client.baseOauthLink() || !client.clientIdentifier()) {
        platform::log::write("Sign-in: the region has no OAuth address; nothing is shown");
        return false;
    }
    // A null window means the layout did not load; a null web view means windowDidLoad never ran.
    if (!shown || !wkWebView_)
        return false;
    // Clears the previous run's page before the window appears.
    wkWebView_->loadRequest({"about:blank"});
    showWindow();
    loadSigningInWebPage();
    // Set only for the span of the run, since stop ignores calls while it is false.
    running_ = true;
    const long code = platform::ui::Application::runModalForWindow(*shown);
    running_ = false;
    // Hidden rather than closed, so the same window serves the next run.
    shown->orderOut();
    // Any code other than kSignedIn counts as failure, including the 0 that cancel, close or a
    // failed load pass.
    if (code != kSignedIn)
        return false;
    // Persists the pair stored by processRedirectURL; loadToken then has the client pick it up.
    dataManager_->saveClioToken();
    client.loadToken();
    return true;
}

void ClioAuthWindowController::loadSigningInWebPage() {
    // A new state each load, so a code that arrives with an earlier run's state fails the check in
    // processRedirectURL.
    state_ = quorvane::signin::newState();
    wkWebView_->loadHTMLString(kPlaceholderPage, std::nullopt);
    auto address =
        quorvane::signin::authorizationAddress(VZQApiClioManager::sharedInstance(), state_);
    if (!address) {
        stop(kNotSignedIn);  // the window is never left open without a page
        return;
    }
    wkWebView_->loadRequest({*address});
}

void ClioAuthWindowController::processRedirectURL(const std::optional<std::string>& url) {
    if (!url)
        return;
    auto target = quorvane::signin::addressParts(*url);
    auto redirect = quorvane::signin::addressParts(quorvane::signin::redirectAddress());
    // The scheme counts too: "javascript://" with the callback's host is no callback.
    if (!target || !redirect || target->scheme != redirect->scheme ||
        target->host != redirect->host)
        return;
    const auto query = quorvane::signin::queryTable(target->query);
    if (auto code = query.find("code"); code != query.end()) {
        auto state = query.find("state");
        // A missing or mismatched state ends the run without exchanging the code.
        if (state == query.end() || state->second != state_) {
            stop(kNotSignedIn);
            return;
        }
        auto tokens =
            quorvane::signin::requestTokens(VZQApiClioManager::sharedInstance(),
                                            tokenRequestDataForAuthorizationCode(code->second));
        if (!tokens) {
            stop(kNotSignedIn);
            return;
        }
        // Held in the data manager only; they are saved once the modal run returns kSignedIn.
        dataManager_->setClioToken(tokens->accessToken);
        dataManager_->setRefreshClioToken(tokens->refreshToken);
        stop(kSignedIn);
        return;
    }
    // A redirect to the callback with neither "code" nor "error" leaves the run going.
    if (query.contains("error"))
        stop(kNotSignedIn);
}

std::string ClioAuthWindowController::tokenRequestDataForAuthorizationCode(
    const std::string& code) const {
    auto params = VZQApiClioManager::sharedInstance().clientAccessParams();
    // std::map operator[] overwrites any same-named keys that clientAccessParams already holds.
    params["grant_type"] = "authorization_code";
    params["code"] = code;
    params["redirect_uri"] = quorvane::signin::redirectAddress();
    params["state"] = state_;
    return stringForDictionaryOfHttpRequestParams(params);
}

std::string ClioAuthWindowController::stringForDictionaryOfHttpRequestParams(
    const std::map<std::string, std::string>& params) {
    return VZQApiManager::p_stringForDictionaryOfHttpRequestParams(params);
}

void ClioAuthWindowController::yosemiteFix() {
    // Runs after every finished navigation; only a major of 10 with a minor of 10 applies the
    // script, so 10.10.5 matches and 10.11 does not.
    const auto version = quorvane::signin::operatingSystemVersion();
    if (version.majorVersion == 10 && version.minorVersion == 10 && wkWebView_)
        wkWebView_->evaluateJavaScript(quorvane::signin::kYosemiteFixScript);
}

void ClioAuthWindowController::cancelButtonClicked(const platform::Value&) {
    stop(kNotSignedIn);
}

void ClioAuthWindowController::windowWillClose(const platform::ui::Notification&) {
    // Closing the window ends the run just as Cancel does.
    stop(kNotSignedIn);
}

void ClioAuthWindowController::debug(const platform::Value&) {
    platform::log::write("debug");
    if (!wkWebView_)
        return;
    // With no script outlet an empty script is evaluated.
    const std::string text = script_ ? script_->stringValue() : std::string();
    wkWebView_->evaluateJavaScript(
        text, [this](const platform::Value& result, const std::optional<platform::Error>& error) {
            if (auto shown = consoleText(result); shown && output_) {
                // Each result goes after a blank line, then the view scrolls so the newest result
                // is visible.
                output_->setString(output_->string() + "\r\n\r\n" + *shown);
                output_->scrollToEndOfDocument();
            }
            // The error is logged even when a result was also shown.
            if (error)
                platform::log::write("error: " + error->description);
        });
}

bool ClioAuthWindowController::performSignOut() {
    // Sign-out and the record templates hand straight over to the signin functions with the shared
    // client.
    return quorvane::signin::signOut(VZQApiClioManager::sharedInstance(), *dataManager_);
}

void ClioAuthWindowController::createMatter(const std::string& description, std::int64_t clientID,
                                            const std::string& status) {
    quorvane::signin::createMatter(VZQApiClioManager::sharedInstance(), description, clientID,
                                   status);
}

void ClioAuthWindowController::createContact(const std::string& name) {
    quorvane::signin::createContact(VZQApiClioManager::sharedInstance(), name);
}

void ClioAuthWindowController::webViewDidReceiveServerRedirectForProvisionalNavigation(
    platform::webview::WebView& webView) {
    // The address at redirect time; none is passed on as an empty optional, which
    // processRedirectURL ignores.
    processRedirectURL(webView.URL());
}

void ClioAuthWindowController::webViewDidFinishNavigation(platform::webview::WebView&) {
    yosemiteFix();
}

void ClioAuthWindowController::webViewDidFailNavigation(platform::webview::WebView&,
                                                        const platform::Error&) {
    // Any failed navigation, the authorisation page's included, ends the run as not signed in.
    stop(kNotSignedIn);
}

void ClioAuthWindowController::stop(long code) {
    // A notice that comes after the run ended (the redirect target still loading) must not
    // stop some other modal run, such as an alert's.
    if (running_ && platform::ui::Application::modalWindow() == window())
        platform::ui::Application::stopModalWithCode(code);
}

namespace quorvane::signin {

OperatingSystemVersion operatingSystemVersion() {
    if (standInVersion())
        return *standInVersion();
    OperatingSystemVersion version;
    utsname name{};
    // A release such as "14.5.0" gives 14, 5, 0; "14" alone gives 14, 0, 0; an unreadable release
    // leaves all zeros.
    if (uname(&name) == 0) {
        long long major = 0, minor = 0, patch = 0;
        if (std::sscanf(name.release, "%lld.%lld.%lld", &major, &minor, &patch) >= 1)
            version = {major, minor, patch};
    }
    return version;
}

// Passing none restores the uname reading.
void setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version) {
    standInVersion() = version;
}

}  // namespace quorvane::signin
