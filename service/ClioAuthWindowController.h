#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Bundle.h"
#include "platform/ui/Controls.h"
#include "platform/ui/WindowController.h"
#include "platform/webview/WebView.h"
#include "platform/webview/WebViewHost.h"
#include "service/Matter.h"

class VZQDataManager;

// The view in the window's placeholder that shows the web view.
using VZQWebViewHost = platform::webview::WebViewHost;

// The sign-in window: the service's authorisation page in a web view, run application-modally
// until the redirect to the redirect address brings a code (exchanged for the token pair) or
// the user gives up. Also signs out. One process-wide controller, main thread only; its window
// is hidden between runs.
class ClioAuthWindowController : public platform::ui::WindowController,
                                 public platform::webview::NavigationDelegate {
  public:
    // Stop codes of the modal run.
    static constexpr long kSignedIn = 1;
    static constexpr long kNotSignedIn = 0;

    // Made on the first call with the layout "ClioAuthWindow" of the plug-in's bundle, its
    // window loaded at once; never released.
    static ClioAuthWindowController& sharedWindowController();
    // Where the layout is read from: the bundle set here, else the loaded ".mailbundle".
    static void setBundle(platform::ui::Bundle bundle);
    // Test hook: releases the controller; the next sharedWindowController() makes a fresh one.
    static void resetForTesting();

    void windowDidLoad() override;

    // True at once when the access token held is valid (the check may refresh it); otherwise
    // the sign-in's outcome. `window` is not used: the sign-in is application-modal.
    bool checkStoredTokenAndIfNeededSignInModallyForWindow(platform::ui::Window* window);
    // Runs the sign-in; true when both tokens came and were stored. Without an OAuth address
    // for the region it ends at once with false and a log line, showing nothing.
    bool performSignInModalForWindow(platform::ui::Window* window);
    // A fresh state, the placeholder text, then the authorisation page.
    void loadSigningInWebPage();
    // Every server redirect of the web view: a redirect to the redirect address's host with
    // "code" (and the state of this run) is exchanged for the token pair; with "error" the run
    // ends; anything else goes on.
    void processRedirectURL(const std::optional<std::string>& url);
    // The token request's form body for `code`.
    std::string tokenRequestDataForAuthorizationCode(const std::string& code) const;
    // "name=value" pairs joined by "&", each escaped as a form component.
    static std::string stringForDictionaryOfHttpRequestParams(
        const std::map<std::string, std::string>& params);
    // On macOS 10.10 only, fits the service's page to the window.
    void yosemiteFix();
    void cancelButtonClicked(const platform::Value& sender);
    void windowWillClose(const platform::ui::Notification& notification) override;
    // Evaluates the script console's text in the page; a text result is appended to `output`.
    void debug(const platform::Value& sender);

    // ==== sign-out and record templates (service/SignInFlow.h) ====
    bool performSignOut();
    void createMatter(const std::string& description, std::int64_t clientID,
                      const std::string& status);
    void createContact(const std::string& name);

    // ==== fields ====
    const std::vector<Matter>& matters() const { return matters_; }
    void setMatters(std::vector<Matter> matters) { matters_ = std::move(matters); }
    VZQDataManager& dataManager() const { return *dataManager_; }
    void setDataManager(VZQDataManager& dataManager) { dataManager_ = &dataManager; }
    const std::shared_ptr<platform::ui::Button>& button() const { return button_; }
    void setButton(std::shared_ptr<platform::ui::Button> button) { button_ = std::move(button); }
    const std::shared_ptr<platform::ui::TextField>& script() const { return script_; }
    void setScript(std::shared_ptr<platform::ui::TextField> field) { script_ = std::move(field); }
    const std::shared_ptr<platform::ui::TextView>& output() const { return output_; }
    void setOutput(std::shared_ptr<platform::ui::TextView> view) { output_ = std::move(view); }
    // The web view that shows every page of the sign-in (made by windowDidLoad).
    platform::webview::WebView* wkWebView() const { return wkWebView_.get(); }
    // The state sent with the latest authorisation request.
    const std::string& state() const { return state_; }

    // ==== web view notifications ====
    void webViewDidReceiveServerRedirectForProvisionalNavigation(
        platform::webview::WebView& webView) override;
    void webViewDidFinishNavigation(platform::webview::WebView& webView) override;
    void webViewDidFailNavigation(platform::webview::WebView& webView,
                                  const platform::Error& error) override;

  private:
    explicit ClioAuthWindowController(platform::ui::Bundle bundle);
    friend struct ClioAuthWindowControllerAccess;
    // Ends the modal run of this controller with `code`; nothing when no run is open.
    void stop(long code);

    std::vector<Matter> matters_;
    VZQDataManager* dataManager_;
    std::shared_ptr<platform::ui::CustomView> webView_;
    std::shared_ptr<platform::ui::Button> button_;
    std::shared_ptr<platform::ui::TextField> script_;
    std::shared_ptr<platform::ui::TextView> output_;
    std::unique_ptr<platform::webview::WebView> wkWebView_;
    std::shared_ptr<VZQWebViewHost> host_;
    std::string state_;
    bool running_ = false;
};

namespace quorvane::signin {

// The operating system's version as the page fix reads it: the kernel's release numbers here,
// a stand-in in tests.
struct OperatingSystemVersion {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;
};
OperatingSystemVersion operatingSystemVersion();
void setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version);

// The page fix's script, exactly as the service's page needs it on macOS 10.10.
inline constexpr const char* kYosemiteFixScript =
    "document.getElementsByClassName('application-description')[0].style.width = \"200px\"; "
    "document.getElementsByClassName('authorize-content')[0].style.overflow = \"scroll\";";

}  // namespace quorvane::signin
