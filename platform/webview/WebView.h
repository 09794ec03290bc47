#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

// A web view as the sign-in window uses it: it loads HTML text or an address, evaluates a
// script, and tells its navigation delegate about server redirects, finished and failed
// navigations of its main frame.
//
// Every call is made on the main thread, and every notification and script completion comes on
// the main thread from the main loop as an event (so a modal run serves it, also one started
// inside a main-queue task), never from inside the call that started the load or the script.
// The back end is chosen once at start (`setFactory`); tests get the scripted driver
// (platform/webview/ScriptedWebView.h), the host and the demo WebKitGTK
// (platform/webview/gtk/WebKitWebView.h).
namespace platform::webview {

// A plain request for an address: the back end's default cache policy and time-out.
struct Request {
    std::string url;
};

class WebView;

// Notifications of a web view's main-frame navigations. The web view does not own its
// delegate; an owner that goes away first sets the delegate back to null. A notice may start
// another load, but does not destroy the web view it came from.
class NavigationDelegate {
  public:
    virtual ~NavigationDelegate() = default;

    // The server answered a navigation that has not committed yet with a redirect. While this
    // runs, `webView.URL()` is the redirect target, which has not been asked for yet: the
    // target is requested only after this returns (and not at all when it starts another load).
    virtual void webViewDidReceiveServerRedirectForProvisionalNavigation(WebView& webView) {
        (void)webView;
    }
    // A navigation finished loading its page. A failed load, and one replaced before it
    // finished, do not finish; a quick one (a blank page) may finish before the next takes over.
    virtual void webViewDidFinishNavigation(WebView& webView) { (void)webView; }
    // A navigation failed after its content began to arrive, or its server's certificate was
    // not trusted (the page is never shown then). Not reported: a load that fails before any
    // content arrives (no network, a host that cannot be found or reached) and a load
    // cancelled because the next load replaced it.
    virtual void webViewDidFailNavigation(WebView& webView, const Error& error) {
        (void)webView;
        (void)error;
    }
};

// The outcome of a script: its value (nil for undefined and null; a number without fraction as
// an integer, others as a real; texts, booleans; arrays as lists, objects as tables) and, when
// it failed (an exception, a value of no such kind), an error, with a nil value.
using ScriptCompletion =
    std::function<void(const Value& result, const std::optional<Error>& error)>;

class WebView {
  public:
    virtual ~WebView() = default;
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Shows `html`; without a base address the page's address is "about:blank". Replaces any
    // load in progress.
    virtual void loadHTMLString(const std::string& html,
                                const std::optional<std::string>& baseURL) = 0;
    // Loads the request's address. Replaces any load in progress.
    virtual void loadRequest(const Request& request) = 0;
    // Evaluates `script` in the page shown now. The completion, when given, is called once,
    // later, on the main thread; it is dropped, uncalled, when the web view is destroyed first.
    virtual void evaluateJavaScript(const std::string& script,
                                    ScriptCompletion completionHandler = {}) = 0;
    // The address of the page shown or being loaded (the redirect target during a redirect
    // notice); absent before the first load.
    virtual std::optional<std::string> URL() const = 0;

    void setNavigationDelegate(NavigationDelegate* delegate) { delegate_ = delegate; }
    NavigationDelegate* navigationDelegate() const { return delegate_; }

  protected:
    WebView() = default;

  private:
    NavigationDelegate* delegate_ = nullptr;
};

// Makes web views of the back end in use. Main thread.
using Factory = std::function<std::unique_ptr<WebView>()>;

// A new web view of the installed back end: the scripted driver's unless another was installed.
std::unique_ptr<WebView> makeWebView();
// Installs the back end (at start, before any window is made); an empty factory restores the
// scripted driver.
void setFactory(Factory factory);

}  // namespace platform::webview
