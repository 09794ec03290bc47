#pragma once

#include <memory>

#include "platform/webview/WebView.h"

// GTK's own declaration of its widget type, so that this header needs no GTK header.
typedef struct _GtkWidget GtkWidget;

// The WebKitGTK (webkit2gtk-4.1) back end of the web view: a real WebKitWebView. Linked by the
// host, the demo and the windowed tests, never by the service layer. Main thread only; its
// notices come from the GLib main context, so the main loop must iterate it.
//
// What the engine reports is mapped onto the interface's rules: a server redirect is told with
// the target as the current address before the target is requested; a load that fails before
// its content arrives and a load cancelled by the next are not told (and no error page
// replaces what the view shows); TLS errors fail the load and are told, never ignored.
namespace platform::webview::gtk {

// Opens GTK's display when it is not open yet and installs this back end for `makeWebView`.
// False, installing nothing, when no display can be opened.
[[nodiscard]] bool install();

// A new WebKitGTK web view. GTK must be initialised (`install` does that).
std::unique_ptr<WebView> makeWebKitWebView();

// The widget to embed in a window: owned by `webView` (removed from its parent when the web view
// goes), null when `webView` is of another back end.
GtkWidget* widget(WebView& webView);

}  // namespace platform::webview::gtk
