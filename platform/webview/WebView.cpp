#include "platform/webview/WebView.h"

#include <mutex>

namespace platform::webview {

std::unique_ptr<WebView> makeScriptedWebView();  // ScriptedWebView.cpp

namespace {

// Read and written on the main thread; the mutex only guards a back end installed early from
// another thread.
std::mutex g_mutex;
Factory g_factory;

}  // namespace

std::unique_ptr<WebView> makeWebView() {
    Factory factory;
    {
        std::lock_guard lock(g_mutex);
        factory = g_factory;
    }
    return factory ? factory() : makeScriptedWebView();
}

void setFactory(Factory factory) {
    std::lock_guard lock(g_mutex);
    g_factory = std::move(factory);
}

}  // namespace platform::webview
