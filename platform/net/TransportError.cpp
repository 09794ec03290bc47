/*
 * Turns a libcurl result code into an Error of kTransportErrorDomain. codeFor folds the many
 * CURLcode values into a few TransportCodes, and transportError pairs each with a fixed text,
 * using curl's own message only for codes with no fixed meaning.
 */
#include "platform/net/TransportError.h"

#include <curl/curl.h>

#include "platform/net/Request.h"

namespace platform::net {

namespace {

// Several curl codes share one of ours: a failed host lookup and a failed proxy lookup both answer
// kCannotFindHost. Any code not listed, CURLE_OK included, answers kUnknown.
TransportCode codeFor(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return kTimedOut;
        case CURLE_COULDNT_CONNECT:
            return kCannotConnectToHost;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kCannotFindHost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return kSecureConnectionFailed;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return kNetworkConnectionLost;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return kUnsupportedURL;
        // Hitting curl's size limit while receiving counts as too large an answer, not as a lost
        // connection.
        case CURLE_FILESIZE_EXCEEDED:
            return kAnswerTooLarge;
        default:
            return kUnknown;
    }
}

}  // namespace

Error transportError(int curlCode, const std::string& detail) {
    const auto code = static_cast<CURLcode>(curlCode);
    const TransportCode ours = codeFor(code);
    std::string text;
    // The cases cover every TransportCode that codeFor can answer, so text is set before the Error
    // is built.
    switch (ours) {
        case kTimedOut:
            text = "The request timed out.";
            break;
        case kCannotConnectToHost:
            text = "Could not connect to the server.";
            break;
        case kCannotFindHost:
            text = "A server with the specified hostname could not be found.";
            break;
        case kSecureConnectionFailed:
            text =
                "An SSL error has occurred and a secure connection to the server cannot be made.";
            break;
        case kNetworkConnectionLost:
            text = "The network connection was lost.";
            break;
        case kUnsupportedURL:
            text = "unsupported URL";
            break;
        case kAnswerTooLarge:
            text = "The answer is larger than the largest answer allowed.";
            break;
        case kUnknown:
            // Only here does `detail` matter. When it is empty, curl_easy_strerror's generic text
            // for the code takes its place, so an unknown failure still carries curl's
            // description.
            text = detail.empty() ? std::string(curl_easy_strerror(code)) : detail;
            break;
    }
    return Error{kTransportErrorDomain, ours, std::move(text)};
}

}  // namespace platform::net
