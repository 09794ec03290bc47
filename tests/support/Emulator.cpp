/*
 * Runs an HTTP server on a loopback port in its own thread and answers every request through
 * Impl::serve. Each request is recorded, matched against faults and then routes, passed through an
 * optional rate limiter, possibly held or withheld, and then written back. Routes, faults,
 * recorded requests and token tables share one mutex. Stalls, holds and held answers share a
 * second one with a condition variable, so releasing them or destroying the emulator wakes every
 * waiting worker. Modules registered before construction install themselves in name order in the
 * constructor, before the port is bound. Access tokens can expire on a token clock that scaled
 * real time and passTokenTime() both move forward.
 */
#include "tests/support/Emulator.h"

#include "tests/support/emulator/RateLimiter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <httplib.h>

#include "platform/dispatch/Clock.h"
#include "platform/store/Settings.h"
#include "platform/text/Text.h"

namespace qv::test {

namespace {

constexpr std::string_view kJsonSuffix = ".json";

bool isPrefixPattern(std::string_view pattern) {
    return pattern.size() >= 2 && pattern.ends_with("/*");
}

std::string withoutJsonSuffix(std::string_view path) {
    // Strips the suffix only when something comes before it: "/x.json" becomes "/x", but ".json"
    // stays as it is.
    if (path.size() > kJsonSuffix.size() && path.ends_with(kJsonSuffix)) {
        path.remove_suffix(kJsonSuffix.size());
    }
    return std::string(path);
}

// Routes and faults are kept in this form: "/x.json" and "/x" are one route.
std::string normalizedPattern(const std::string& pattern) {
    // Prefix patterns are kept exactly as given. Exact patterns lose ".json", so registering
    // "/x.json" and "/x" yields the same route.
    return isPrefixPattern(pattern) ? pattern : withoutJsonSuffix(pattern);
}

bool patternMatches(const std::string& pattern, const std::string& path) {
    if (isPrefixPattern(pattern)) {
        return std::string_view(path).starts_with(
            std::string_view(pattern).substr(0, pattern.size() - 1));
    }
    // The request path loses its ".json" before comparing, so pattern "/x" matches both "/x" and
    // "/x.json".
    return pattern == withoutJsonSuffix(path);
}

// HEAD is served by the GET route, as the server library does.
std::string routingMethod(const std::string& method) {
    return method == "HEAD" ? std::string("GET") : method;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return platform::text::asciiLower(a) == platform::text::asciiLower(b);
}

// '+' becomes a space before percent-decoding, so an encoded plus survives: "a+b%2Bc" decodes to
// "a b+c".
std::string formDecode(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return platform::text::percentDecode(spaced);
}

// Splits on '&' and skips empty pieces, so "a=1&&b=2" gives two entries. A name without '=' gets
// an empty value, and repeated names are all kept.
void parsePairs(std::string_view text, std::multimap<std::string, std::string>& out) {
    while (!text.empty()) {
        auto end = text.find('&');
        std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (pair.empty())
            continue;
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            out.emplace(formDecode(pair), std::string());
        } else {
            out.emplace(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
        }
    }
}

std::optional<std::string> firstValue(const std::multimap<std::string, std::string>& values,
                                      const std::string& name) {
    // When a name repeats, multimap::find answers one of its values, not necessarily the first one
    // sent.
    auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

// The accepted connections of the listening port `localPort` (from `remotePort`, or all when
// it is negative). The server library does not hand its sockets to handlers, so a connection
// is found by its addresses.
std::vector<int> connectionSockets(int localPort, int remotePort) {
    namespace fs = std::filesystem;
    std::vector<int> found;
    std::error_code ec;
    // Walks the process's open descriptors under /proc/self/fd. A read error ends the scan with
    // what has been found so far.
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        int fd = -1;
        // Skips entries whose names are not descriptor numbers.
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) {
            continue;
        }
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        // Keeps only IPv4 sockets, since the server binds 127.0.0.1. Descriptors that are not
        // sockets fail getsockname and are skipped here.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.ss_family != AF_INET) {
            continue;
        }
        if (ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port) != localPort)
            continue;
        sockaddr_storage peer{};
        length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.ss_family != AF_INET) {
            continue;  // the listening socket itself
        }
        // A negative remotePort keeps every accepted connection on the port. The destructor uses
        // this to close all of them.
        if (remotePort >= 0 &&
            ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) != remotePort) {
            continue;
        }
        found.push_back(fd);
    }
    return found;
}

// The library listens with a backlog of 5: more clients connecting at once would see their
// connection attempts dropped and retried a second later.
class LoopbackServer : public httplib::Server {
  public:
    // Listens again on the library's already bound socket, which raises its backlog to SOMAXCONN.
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

struct ModuleTable {
    std::mutex mutex;
    std::map<std::string, Emulator::Installer> installers;  // by name: a fixed install order
};

// A function-local static is built on first use, so registerModule does not depend on the
// initialization order of other files.
ModuleTable& modules() {
    static ModuleTable table;
    return table;
}

// 40 letters and digits, fixed per region and kind.
std::string fixedCredential(std::string_view kind, int region) {
    // Filled from this alphabet, starting at an offset of region*7. Regions 0 and 1 therefore
    // differ in both their prefix and their filler.
    static constexpr std::string_view kFill = "Kq7Zp3Wm9Tx2Lv5Rb8Nd4Hs6Jc1Fg0YtAe";
    // For example, clientId(0) starts "QvIdR0" and clientSecret(0) starts "QvSecretR0". The rest
    // is filler up to 40 characters.
    std::string value = "Qv" + std::string(kind) + "R" + std::to_string(region & 0xffff);
    for (std::size_t i = 0; value.size() < 40; ++i) {
        value += kFill[(i + static_cast<std::size_t>(region) * 7) % kFill.size()];
    }
    value.resize(40);
    return value;
}

const std::vector<std::string>& pseudoHeaders() {
    // Entries the server library adds to a request's headers itself.
    static const std::vector<std::string> names = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                                   "LOCAL_PORT"};
    return names;
}

}  // namespace

// ---- RecordedRequest, Reply ----

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    // Header names compare case-insensitively, and the first match wins.
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::param(const std::string& name) const {
    return firstValue(params, name);
}

std::multimap<std::string, std::string> RecordedRequest::form() const {
    std::multimap<std::string, std::string> values;
    parsePairs(body, values);
    return values;
}

std::string RecordedRequest::recordId() const {
    // The last path segment without ".json": "/documents/17.json" gives "17". A path with no '/'
    // is returned whole.
    std::string id = path.substr(path.rfind('/') + 1);
    if (id.ends_with(".json"))
        id.resize(id.size() - 5);
    return id;
}

nlohmann::json RecordedRequest::json() const {
    // Parsing with exceptions off yields a discarded value for a body that is not JSON, instead of
    // throwing.
    return nlohmann::json::parse(body, nullptr, false);
}

Reply Reply::json(const nlohmann::json& value, int status) {
    Reply reply;
    reply.status = status;
    reply.body = value.dump();
    return reply;
}

// Keeps members in insertion order, so apiError writes "type" before "message".
Reply Reply::orderedJson(const nlohmann::ordered_json& value, int status) {
    Reply reply;
    reply.status = status;
    reply.body = value.dump();
    return reply;
}

Reply Reply::apiError(int status, const std::string& type, const std::string& message) {
    nlohmann::ordered_json error;
    error["type"] = type;
    error["message"] = message;
    return orderedJson({{"error", error}}, status);
}

// ---- Emulator ----

struct Emulator::Impl {
    struct Route {
        std::string method;
        std::string pattern;
        Handler handler;
    };
    struct FaultRule {
        std::string method;
        std::string pattern;
        Fault fault;
        // 1-based number of the first request the fault answers. It answers count requests from
        // there, or all later ones when count is negative.
        int first = 1;
        int count = 1;
        int seen = 0;  // requests of the route since the fault was added
    };
    struct TokenInfo {
        std::optional<int> region;
        // Absent when no lifetime was set, so the token never expires.
        std::optional<double> expiresAt = std::nullopt;  // on the token clock
    };
    // The token clock: product seconds since the emulator began, moved on by passTokenTime().
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    double tokenTimePassed = 0;
    std::optional<double> accessTokenLifetime;
    // Real elapsed time divided by the clock scale gives product seconds: with a scale of 0.5, one
    // real second counts as two. passTokenTime() adds to that.
    double tokenNow() const {
        const std::chrono::duration<double> real = std::chrono::steady_clock::now() - began;
        return real.count() / platform::clock::scale() + tokenTimePassed;
    }
    // The lifetime is read when the token is issued, so changing it later does not affect tokens
    // already issued.
    TokenInfo newAccessToken(std::optional<int> region) const {
        TokenInfo info{region};
        if (accessTokenLifetime)
            info.expiresAt = tokenNow() + *accessTokenLifetime;
        return info;
    }

    LoopbackServer server;
    std::thread thread;
    // Set when listen returns, including when it fails. The constructor and destructor both wait
    // on it.
    std::atomic<bool> listenEnded{false};
    int port = 0;

    mutable std::mutex mutex;  // everything below but the stall state
    std::vector<Route> routes;
    std::vector<FaultRule> faults;
    std::vector<RecordedRequest> requests;
    std::map<std::string, TokenInfo> accessTokens;
    std::map<std::string, TokenInfo> refreshTokens;

    // Absent unless setRateLimit was given a positive limit.
    std::unique_ptr<RateLimiter> rateLimiter;

    std::mutex stallMutex;
    std::condition_variable stallChanged;
    // Each releaseStalls() bumps this. A stalled request is freed by any change from the value it
    // saw on entry, and stopping frees every waiter.
    std::uint64_t stallGeneration = 0;
    bool stopping = false;

    // Held answers, under stallMutex like the stalls, so that the emulator's end frees both.
    struct Held {
        std::uint64_t id;
        RecordedRequest request;
    };
    // Held requests wait until releaseHeld or releaseAllHeld removes their entry.
    std::vector<std::pair<std::string, std::string>> holds;  // method, pattern
    std::vector<Held> held;
    std::uint64_t nextHeldId = 0;
    bool fitsHold(const RecordedRequest& request);
    void holdAnswer(const RecordedRequest& request);

    static RecordedRequest record(const httplib::Request& request);
    std::optional<Fault> takeFault(const RecordedRequest& request);
    std::optional<Handler> findRoute(const RecordedRequest& request) const;
    void waitForRelease();
    // Waits at most `real` for the stalls of `generation` to be freed; true when they were.
    bool releasedWithin(std::uint64_t generation, std::chrono::nanoseconds real);
    std::uint64_t currentGeneration();
    void dropConnection(int remotePort) const;
    void serve(const httplib::Request& request, httplib::Response& response, Emulator& owner);
};

RecordedRequest Emulator::Impl::record(const httplib::Request& request) {
    // Query parameters and, for form bodies, form fields go into the same multimap, so param()
    // finds either.
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    if (auto mark = request.target.find('?'); mark != std::string::npos) {
        recorded.query = request.target.substr(mark + 1);
    }
    parsePairs(recorded.query, recorded.params);
    const auto& skipped = pseudoHeaders();
    for (const auto& [name, value] : request.headers) {
        // Skips the entries the library adds itself, so recorded headers are only what the client
        // sent.
        if (std::find(skipped.begin(), skipped.end(), name) != skipped.end())
            continue;
        recorded.headers.emplace_back(name, value);
    }
    recorded.body = request.body;
    auto type = recorded.header("Content-Type");
    if (type &&
        platform::text::asciiLower(*type).starts_with("application/x-www-form-urlencoded")) {
        parsePairs(recorded.body, recorded.params);
    }
    return recorded;
}

// Every matching rule counts the request, but the earliest added rule whose window covers it
// answers. For example, first=2, count=1 answers only the route's second request.
std::optional<Fault> Emulator::Impl::takeFault(const RecordedRequest& request) {
    const std::string method = routingMethod(request.method);
    std::optional<Fault> chosen;
    for (auto& rule : faults) {
        if (rule.method != method || !patternMatches(rule.pattern, request.path))
            continue;
        // Every fault of the route counts the request, also when an earlier one answers it.
        const int number = ++rule.seen;
        if (!chosen && number >= rule.first &&
            (rule.count < 0 || number < rule.first + rule.count)) {
            chosen = rule.fault;
        }
    }
    return chosen;
}

std::optional<Emulator::Handler> Emulator::Impl::findRoute(const RecordedRequest& request) const {
    const std::string method = routingMethod(request.method);
    const std::string exact = withoutJsonSuffix(request.path);
    const Route* best = nullptr;
    for (const auto& route : routes) {
        if (route.method != method)
            continue;
        if (route.pattern == exact)
            return route.handler;
        if (isPrefixPattern(route.pattern) && patternMatches(route.pattern, request.path) &&
            (!best || route.pattern.size() > best->pattern.size())) {
            best = &route;
        }
    }
    if (best)
        return best->handler;
    return std::nullopt;
}

// Takes the generation on entry, so a release that happened earlier does not free this wait.
void Emulator::Impl::waitForRelease() {
    std::unique_lock lock(stallMutex);
    const auto generation = stallGeneration;
    stallChanged.wait(lock, [&] { return stopping || stallGeneration != generation; });
}

bool Emulator::Impl::releasedWithin(std::uint64_t generation, std::chrono::nanoseconds real) {
    std::unique_lock lock(stallMutex);
    return stallChanged.wait_for(lock, real,
                                 [&] { return stopping || stallGeneration != generation; });
}

std::uint64_t Emulator::Impl::currentGeneration() {
    std::lock_guard lock(stallMutex);
    return stallGeneration;
}

// Hold patterns are not normalized, so they are matched as given.
bool Emulator::Impl::fitsHold(const RecordedRequest& request) {
    const std::string method = routingMethod(request.method);
    std::lock_guard lock(stallMutex);
    return std::any_of(holds.begin(), holds.end(), [&](const auto& hold) {
        return hold.first == method && patternMatches(hold.second, request.path);
    });
}

// Each held answer gets a unique id. The notify wakes waitForHeld, then the worker waits until its
// entry is removed or the emulator stops.
void Emulator::Impl::holdAnswer(const RecordedRequest& request) {
    std::unique_lock lock(stallMutex);
    const std::uint64_t id = nextHeldId++;
    held.push_back({id, request});
    stallChanged.notify_all();
    stallChanged.wait(lock, [&] {
        return stopping ||
               std::none_of(held.begin(), held.end(), [&](const Held& h) { return h.id == id; });
    });
}

void Emulator::Impl::dropConnection(int remotePort) const {
    // shutdown, not close: the server's descriptor stays valid, and its next read or write on it
    // fails.
    for (int fd : connectionSockets(port, remotePort))
        shutdown(fd, SHUT_RDWR);
}

void Emulator::Impl::serve(const httplib::Request& request, httplib::Response& response,
                           Emulator& owner) {
    // Every request is recorded before any fault, limit or hold decides its fate.
    RecordedRequest recorded = record(request);
    std::optional<Fault> fault;
    std::optional<Handler> handler;
    bool withholdAnswer = false;
    {
        std::lock_guard lock(mutex);
        requests.push_back(recorded);
        fault = takeFault(recorded);
        // A fault that has none of reply, stall, drop or trickle only marks the answer as
        // withheld, so the route still produces it.
        if (!fault ||
            (!fault->reply && !fault->stall && !fault->dropConnection && !fault->trickleSeconds)) {
            withholdAnswer = fault && fault->holdAnswer;
            fault.reset();
            handler = findRoute(recorded);
        }
    }

    std::optional<RateLimiter::Verdict> limited;
    {
        std::lock_guard lock(mutex);
        // Only /api/v4/ paths are limited. Requests are keyed by bearer token, and all requests
        // without a token share the "" key.
        if (rateLimiter && recorded.path.starts_with("/api/v4/"))
            limited = rateLimiter->take(bearerToken(recorded).value_or(""));
    }

    Reply reply;
    // A refused request gets 429 even when a fault was chosen. The fault's counters have already
    // moved on regardless.
    if (limited && !limited->allowed) {
        reply = Reply::apiError(429, "RateLimited", "Rate limit exceeded. Retry later.");
    } else if (fault) {
        if (fault->stall || fault->dropConnection) {
            if (fault->stall)
                waitForRelease();
            // The 500 is never received, because the connection is shut down first.
            dropConnection(request.remote_port);
            response.status = 500;
            return;
        }
        if (fault->trickleSeconds) {
            // The trickle interval is given in product seconds and scaled to real time.
            const auto interval = platform::clock::scaled(*fault->trickleSeconds);
            const std::uint64_t generation = currentGeneration();
            response.status = 200;
            response.set_chunked_content_provider(
                "application/json",
                [this, interval, generation](std::size_t, httplib::DataSink& sink) {
                    if (releasedWithin(generation, interval))
                        return false;  // ends the connection without the last chunk
                    return sink.write(" ", 1);
                });
            return;
        }
        // Only reply faults reach this point, since the other kinds have already returned.
        reply = *fault->reply;
    } else if (!handler) {
        reply =
            Reply::apiError(404, "NotFoundError",
                            "No route matches [" + recorded.method + "] \"" + recorded.path + "\"");
    } else {
        try {
            // A handler exception becomes a 500 JSON error carrying the exception's message.
            reply = (*handler)(recorded, owner);
        } catch (const std::exception& e) {
            reply = Reply::apiError(500, "InternalServerError", e.what());
        }
    }

    if (withholdAnswer) {
        // Served, so its record is made; the client never hears of it.
        waitForRelease();
        // The handler has run, with all its effects on emulator state, but the client only sees a
        // dropped connection.
        dropConnection(request.remote_port);
        response.status = 500;
        return;
    }
    // Rate-limit headers are appended after the reply's own headers.
    if (limited)
        reply.headers.insert(reply.headers.end(), limited->headers.begin(), limited->headers.end());
    // The reply is built first, so a held request's effects have already happened while its answer
    // waits.
    if (fitsHold(recorded))
        holdAnswer(recorded);

    response.status = reply.status;
    // The body is sent with the reply's content type only when the reply sets no Content-Type
    // header of its own.
    bool typeInHeaders = false;
    for (const auto& [name, value] : reply.headers) {
        response.set_header(name, value);
        typeInHeaders = typeInHeaders || equalsIgnoringCase(name, "Content-Type");
    }
    if (!reply.contentType.empty() && !typeInHeaders) {
        response.set_content(reply.body, reply.contentType);
    } else {
        response.body = reply.body;
    }
}

Emulator::Emulator() : impl_(std::make_unique<Impl>()) {
    // A dropped connection makes the server's next write fail; that must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // From here to binding the port, the server is configured and routed but not yet listening.
    Impl& impl = *impl_;
    // Stalled requests each hold a worker until they are released.
    impl.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // A front end keeps a connection for many requests; the library's default closes it after 5.
    impl.server.set_keep_alive_max_count(100000);
    // Idle keep-alive connections close after two seconds.
    impl.server.set_keep_alive_timeout(2);
    // The answer goes out in two writes (head, body); with Nagle's rule the second waits for
    // the client's delayed acknowledgement, 40 ms on every reused connection.
    impl.server.set_tcp_nodelay(true);
    // Every method and path reaches serve(), and routing happens there instead of in the library.
    const httplib::Server::Handler handler = [this](const httplib::Request& request,
                                                    httplib::Response& response) {
        impl_->serve(request, response, *this);
    };
    impl.server.Get(".*", handler);
    impl.server.Post(".*", handler);
    impl.server.Put(".*", handler);
    impl.server.Patch(".*", handler);
    impl.server.Delete(".*", handler);
    impl.server.Options(".*", handler);

    std::vector<Installer> installers;
    {
        // Installers are copied under the lock and run outside it, so an installer can call
        // registerModule without deadlocking on this non-recursive mutex.
        std::lock_guard lock(modules().mutex);
        for (const auto& [name, installer] : modules().installers)
            installers.push_back(installer);
    }
    for (const auto& install : installers)
        install(*this);

    // The port is bound before the listen thread starts, so port() is valid once the constructor
    // returns.
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    if (impl.port <= 0)
        throw std::runtime_error("service emulator: cannot bind 127.0.0.1");
    impl.server.widenBacklog();
    // Captures impl by reference. impl_ outlives the thread because the destructor joins it.
    impl.thread = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.listenEnded = true;
    });
    // stop() is a no-op until the server runs, so the destructor must not come before that.
    while (!impl.server.is_running() && !impl.listenEnded)
        std::this_thread::yield();
}

// Sets stopping first, so stalled and held workers return before the server is told to stop.
Emulator::~Emulator() {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.stallMutex);
        impl.stopping = true;
    }
    impl.stallChanged.notify_all();
    impl.server.stop();
    // Idle keep-alive connections would hold their workers until their time-out; closing them
    // lets the server's pool end at once.
    while (!impl.listenEnded) {
        // Shuts every accepted connection each millisecond until listen has returned.
        impl.dropConnection(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl.thread.join();
}

int Emulator::port() const {
    return impl_->port;
}

std::string Emulator::hostAndPort() const {
    return "127.0.0.1:" + std::to_string(port());
}

std::string Emulator::origin() const {
    return "http://" + hostAndPort();
}

void Emulator::serveRegion(int region) {
    using platform::settings::overrideForTesting;
    // Region 0 uses keys such as "region0.host". The API host and the docs host both point at this
    // emulator.
    const std::string prefix = "region" + std::to_string(region) + ".";
    overrideForTesting(prefix + "host", hostAndPort());
    overrideForTesting(prefix + "docs_host", hostAndPort());
    overrideForTesting("service.scheme", "http");
    overrideForTesting(prefix + "client_id", clientId(region));
    overrideForTesting(prefix + "client_secret", clientSecret(region));
}

void Emulator::serveParser() {
    platform::settings::overrideForTesting("parser.host", hostAndPort());
    platform::settings::overrideForTesting("parser.scheme", "http");
}

// A route with the same method and normalized pattern replaces the old handler, so "/x.json"
// replaces "/x".
void Emulator::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    const std::string pattern = normalizedPattern(path);
    for (auto& existing : impl_->routes) {
        if (existing.method == method && existing.pattern == pattern) {
            existing.handler = std::move(handler);
            return;
        }
    }
    impl_->routes.push_back({method, pattern, std::move(handler)});
}

void Emulator::addFault(const std::string& method, const std::string& path, Fault fault, int first,
                        int count) {
    std::lock_guard lock(impl_->mutex);
    const std::string pattern = normalizedPattern(path);
    // New faults go last, so existing rules for the same route still take precedence in takeFault.
    impl_->faults.push_back({method, pattern, std::move(fault), first, count});
}

void Emulator::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

void Emulator::holdAnswers(const std::string& method, const std::string& path) {
    std::lock_guard lock(impl_->stallMutex);
    // The method goes through routingMethod, so holding "HEAD" holds GET requests. The path is
    // stored unnormalized.
    impl_->holds.emplace_back(routingMethod(method), path);
}

void Emulator::stopHolding() {
    std::lock_guard lock(impl_->stallMutex);
    impl_->holds.clear();
}

std::vector<RecordedRequest> Emulator::heldRequests() const {
    std::lock_guard lock(impl_->stallMutex);
    std::vector<RecordedRequest> out;
    for (const auto& h : impl_->held)
        out.push_back(h.request);
    return out;
}

// True once at least count answers are held within the given seconds.
bool Emulator::waitForHeld(std::size_t count, double seconds) {
    std::unique_lock lock(impl_->stallMutex);
    return impl_->stallChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                        [&] { return impl_->held.size() >= count; });
}

// Releases only the first held answer that matches, and answers false when none does.
bool Emulator::releaseHeld(const std::function<bool(const RecordedRequest&)>& which) {
    {
        std::lock_guard lock(impl_->stallMutex);
        auto it = std::find_if(impl_->held.begin(), impl_->held.end(),
                               [&](const auto& h) { return which(h.request); });
        if (it == impl_->held.end())
            return false;
        impl_->held.erase(it);
    }
    impl_->stallChanged.notify_all();
    return true;
}

void Emulator::releaseAllHeld() {
    {
        std::lock_guard lock(impl_->stallMutex);
        impl_->held.clear();
    }
    impl_->stallChanged.notify_all();
}

// Frees every current stall and trickle. Requests that stall afterwards wait for the next release.
void Emulator::releaseStalls() {
    {
        std::lock_guard lock(impl_->stallMutex);
        ++impl_->stallGeneration;
    }
    impl_->stallChanged.notify_all();
}

void Emulator::setRateLimit(int limit, double windowSeconds) {
    std::lock_guard lock(impl_->mutex);
    // A limit of zero or less removes the limiter.
    impl_->rateLimiter = limit > 0 ? std::make_unique<RateLimiter>(limit, windowSeconds) : nullptr;
}

int Emulator::rateLimited() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rateLimiter ? impl_->rateLimiter->refused() : 0;
}

std::vector<RecordedRequest> Emulator::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<RecordedRequest> Emulator::requests(const std::string& method,
                                                const std::string& path) const {
    const std::string pattern = normalizedPattern(path);
    std::vector<RecordedRequest> matching;
    std::lock_guard lock(impl_->mutex);
    for (const auto& request : impl_->requests) {
        // Methods compare exactly here, unlike in routing, so a HEAD does not count as a GET.
        if (request.method == method && patternMatches(pattern, request.path)) {
            matching.push_back(request);
        }
    }
    return matching;
}

std::size_t Emulator::count(const std::string& method, const std::string& path) const {
    const std::string pattern = normalizedPattern(path);
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(
        std::count_if(impl_->requests.begin(), impl_->requests.end(), [&](const auto& request) {
            return request.method == method && patternMatches(pattern, request.path);
        }));
}

void Emulator::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

std::string Emulator::randomToken() {
    static constexpr char kHex[] = "0123456789abcdef";
    // 20 random bytes written as 40 lowercase hex characters.
    const std::string bytes = platform::text::randomBytes(20);
    std::string token;
    token.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0f];
    }
    return token;
}

Emulator::TokenPair Emulator::issueTokens() {
    TokenPair pair{randomToken(), randomToken()};
    std::lock_guard lock(impl_->mutex);
    impl_->accessTokens[pair.accessToken] = impl_->newAccessToken(std::nullopt);
    // A refresh token issued without a region records no region.
    impl_->refreshTokens[pair.refreshToken] = {};
    return pair;
}

Emulator::TokenPair Emulator::issueTokens(int region) {
    TokenPair pair{randomToken(), randomToken()};
    std::lock_guard lock(impl_->mutex);
    impl_->accessTokens[pair.accessToken] = impl_->newAccessToken(region);
    impl_->refreshTokens[pair.refreshToken] = {region};
    return pair;
}

void Emulator::acceptAccessToken(const std::string& token, std::optional<int> region) {
    std::lock_guard lock(impl_->mutex);
    impl_->accessTokens[token] = impl_->newAccessToken(region);
}

void Emulator::setAccessTokenLifetime(std::optional<double> seconds) {
    std::lock_guard lock(impl_->mutex);
    impl_->accessTokenLifetime = seconds;
}

std::optional<double> Emulator::accessTokenLifetime() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accessTokenLifetime;
}

void Emulator::passTokenTime(double seconds) {
    std::lock_guard lock(impl_->mutex);
    impl_->tokenTimePassed += seconds;
}

void Emulator::revokeAccessToken(const std::string& token) {
    std::lock_guard lock(impl_->mutex);
    impl_->accessTokens.erase(token);
}

bool Emulator::isAccessTokenValid(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->accessTokens.find(token);
    if (it == impl_->accessTokens.end())
        return false;
    // A token with no expiry stays valid until revoked. Otherwise it is compared on the token
    // clock.
    return !it->second.expiresAt || impl_->tokenNow() < *it->second.expiresAt;
}

void Emulator::acceptRefreshToken(const std::string& token, std::optional<int> region) {
    std::lock_guard lock(impl_->mutex);
    impl_->refreshTokens[token] = {region};
}

bool Emulator::isRefreshTokenValid(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    // Refresh tokens never expire, and only revocation ends them.
    return impl_->refreshTokens.contains(token);
}

void Emulator::revokeRefreshToken(const std::string& token) {
    std::lock_guard lock(impl_->mutex);
    impl_->refreshTokens.erase(token);
}

std::optional<int> Emulator::tokenRegion(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    // The access table is searched first, so a string present in both tables reports the access
    // token's region.
    if (auto it = impl_->accessTokens.find(token); it != impl_->accessTokens.end()) {
        return it->second.region;
    }
    if (auto it = impl_->refreshTokens.find(token); it != impl_->refreshTokens.end()) {
        return it->second.region;
    }
    return std::nullopt;
}

std::optional<std::string> Emulator::bearerToken(const RecordedRequest& request) {
    auto value = request.header("Authorization");
    if (!value)
        return std::nullopt;
    constexpr std::string_view kScheme = "bearer ";
    // The scheme is matched case-insensitively, and a header with nothing after "bearer " gives no
    // token. For example, "Bearer abc" gives "abc".
    if (value->size() <= kScheme.size() ||
        platform::text::asciiLower(std::string_view(*value).substr(0, kScheme.size())) != kScheme) {
        return std::nullopt;
    }
    return value->substr(kScheme.size());
}

bool Emulator::authorized(const RecordedRequest& request) const {
    auto token = bearerToken(request);
    return token && isAccessTokenValid(*token);
}

Reply Emulator::invalidToken() {
    return Reply::orderedJson(
        {{"error", "invalid_token"},
         {"error_description",
          "The access token provided is expired, revoked, malformed or invalid for other "
          "reasons."}},
        401);
}

Reply Emulator::invalidGrant() {
    return Reply::orderedJson(
        {{"error", "invalid_grant"},
         {"error_description",
          "The provided authorization grant is invalid, expired, revoked, does not match the "
          "redirection URI used in the authorization request, or was issued to another "
          "client."}},
        400);
}

std::string Emulator::clientId(int region) {
    return fixedCredential("Id", region);
}

std::string Emulator::clientSecret(int region) {
    return fixedCredential("Secret", region);
}

std::optional<int> Emulator::clientRegion(const std::string& id, const std::string& secret) {
    // Only regions 0 and 1 are recognized.
    for (int region : {0, 1}) {
        if (id == clientId(region) && secret == clientSecret(region))
            return region;
    }
    return std::nullopt;
}

bool Emulator::registerModule(const std::string& name, Installer installer) {
    std::lock_guard lock(modules().mutex);
    // A later registration under the same name replaces the earlier one, and the call always
    // answers true.
    modules().installers[name] = std::move(installer);
    return true;
}

}  // namespace qv::test
