#pragma once

#include "platform/ui/View.h"
#include "platform/webview/WebView.h"

namespace platform::webview {

// The view that puts a web view into a window's placeholder: a back end that draws web views
// (the GTK one, once the WebKitGTK back end is installed) shows the web view's own widget for a
// view of kind "webView". It does not own the web view; whoever made the host keeps the web view
// alive for the host's whole life.
class WebViewHost : public platform::ui::View {
  public:
    explicit WebViewHost(WebView& webView) : View("webView"), webView_(webView) {}
    WebView& webView() const { return webView_; }

  private:
    WebView& webView_;
};

}  // namespace platform::webview
