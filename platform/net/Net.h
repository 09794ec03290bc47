#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/net/Request.h"

// HTTP over libcurl, with shared connection caches (keep-alive) and no thread per request. A
// transfer whose caller waits for it runs on the caller's thread; the others run on one
// transfer thread. TLS is verified against the system's trust store.
namespace platform::net {

using Completion = std::function<void(Result)>;

// Synchronous URL request: the calling thread waits for the answer or the time-out.
Result sendSynchronousRequest(const Request& request);

// Asynchronous URL request: the completion runs on a queue made for this one request,
// never the main queue and never the caller's thread.
void sendAsynchronousRequest(Request request, Completion completion);

// The shared URL session: data tasks whose completions run on the session's own queue.
class URLSession {
  public:
    static URLSession& shared();
    // Off the main thread the transfer runs on the calling thread, which returns once it has
    // ended (callers wait for the completion anyway); on the main thread it runs on the
    // transfer thread and this returns at once. The completion runs on the session's queue,
    // but for a caller that waits for it (below): then it runs in the queue's turn on the calling
    // thread before this returns, without waking a thread for it.
    void dataTask(Request request, Completion completion);

    // While one lives on a thread off the main thread, that thread declares it waits for the
    // completions of the data tasks it starts: they run in place. Scopes nest.
    class CallerWaits {
      public:
        CallerWaits();
        ~CallerWaits();
        CallerWaits(const CallerWaits&) = delete;
        CallerWaits& operator=(const CallerWaits&) = delete;
    };

  private:
    URLSession();
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Errors of the HTTP client's own answer checks.
inline constexpr const char* kHttpClientErrorDomain = "platform.net.client";
enum HttpClientCode : long {
    kBadStatus = -1011,  // status outside 200-299
    kUnacceptableContentType = -1016,
    kCannotDecodeContent = 3840,  // the body is not JSON
};

// The HTTP client: requests made by its JSON request builder run as tasks whose completion
// is delivered on the main queue. Answers are decoded as JSON and rejected for a status
// outside 200-299, or a body whose type is not a JSON type, or a body that is not JSON.
// An empty body is not rejected for its type and brings no decoded value. A refused status
// comes with the decoded body too when that is JSON of a JSON type (an error envelope).
class HttpClient {
  public:
    using TaskCompletion =
        std::function<void(const std::optional<Response>& response,
                           std::optional<nlohmann::json> decoded, std::optional<Error> error)>;

    // A request for `method` and the absolute `url` with the builder's "Accept-Language" and
    // "User-Agent" headers; no body, no "Content-Type".
    Request jsonRequest(const std::string& method, const std::string& url) const;
    // Off the main thread the transfer runs on the calling thread, which returns once it has
    // ended; on the main thread it runs on the transfer thread and this returns at once.
    // Decoding and the completion run on the main queue.
    void runTask(Request request, TaskCompletion completion);

    // The builder's header values, computed afresh, exposed for tests. The builder computes
    // them once per process (the locale and the host do not change while it runs).
    static std::string acceptLanguage();
    static std::string userAgent();
    // Test hook: the builder computes them again at its next request.
    static void resetHeadersForTesting();
};

// Test hook: how many connections libcurl has opened so far (reuse shows as a small number).
long connectionsOpenedForTesting();

}  // namespace platform::net
