#pragma once

#include <string>

#include "platform/base/Error.h"

// The errors of the web view layer, in one place. The description carries the engine's own text.
namespace platform::webview {

inline constexpr const char* kWebViewErrorDomain = "platform.webview";

enum WebViewErrorCode : long {
    kLoadFailed = 1,                  // the page stopped loading after its content began
    kServerCertificateUntrusted = 2,  // the server's TLS certificate was not trusted
    kScriptException = 3,             // the script threw
    kScriptResultUnsupported = 4,     // the script's value has no kind a Value can hold
};

inline Error loadFailedError(std::string description) {
    return Error{kWebViewErrorDomain, kLoadFailed, std::move(description)};
}
inline Error certificateUntrustedError(std::string description) {
    return Error{kWebViewErrorDomain, kServerCertificateUntrusted, std::move(description)};
}
inline Error scriptExceptionError(std::string description) {
    return Error{kWebViewErrorDomain, kScriptException, std::move(description)};
}
inline Error scriptResultUnsupportedError(std::string description) {
    return Error{kWebViewErrorDomain, kScriptResultUnsupported, std::move(description)};
}

}  // namespace platform::webview
