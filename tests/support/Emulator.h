#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// An in-process emulator of the practice-management service (REST v4, OAuth) and of the
// message-parsing service, on 127.0.0.1 and a free port. It keeps every request it was sent
// and can be told to fail in the ways the system must survive.
namespace qv::test {

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded path, without the query ("/api/v4/users/who_am_i")
    std::string target;  // the raw path and query as sent
    std::string query;   // the raw query, without "?"
    std::multimap<std::string, std::string> params;  // decoded query (or form) parameters
    // As the server library (cpp-httplib 0.11) hands them over: sorted by name, ignoring case,
    // each name's values in the order sent, values percent-decoded.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;  // ignoring case
    bool hasHeader(const std::string& name) const { return header(name).has_value(); }
    std::optional<std::string> param(const std::string& name) const;
    // Form-encoded body parameters (application/x-www-form-urlencoded), decoded.
    std::multimap<std::string, std::string> form() const;
    nlohmann::json json() const;  // the body as JSON (discarded value when it is not)
    // The last segment of the path, a record's identifier in "/api/v4/<kind>/<id>", with the
    // ".json" suffix that the service also takes left off.
    std::string recordId() const;
};

// Members all have initializers, so that Reply{404, "..."} builds without warnings.
struct Reply {
    Reply() = default;
    Reply(int status, std::string body, std::string contentType = "application/json; charset=utf-8",
          std::vector<std::pair<std::string, std::string>> headers = {})
        : status(status),
          body(std::move(body)),
          contentType(std::move(contentType)),
          headers(std::move(headers)) {}

    int status = 200;
    std::string body = {};
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers = {};

    static Reply json(const nlohmann::json& value, int status = 200);
    // For answers whose member order matters (nlohmann::json sorts its members).
    static Reply orderedJson(const nlohmann::ordered_json& value, int status = 200);
    // The service's API error envelope {"error":{"type":..,"message":..}}.
    static Reply apiError(int status, const std::string& type, const std::string& message);
};

// A scripted misbehaviour for one route.
struct Fault {
    std::optional<Reply> reply = std::nullopt;  // answer this instead of the real answer
    bool stall = false;                         // never answer (until the emulator stops)
    bool dropConnection = false;                // close the connection without an answer
    // Serve the request as usual (a posting makes its record) but never send the answer: the
    // connection closes when the emulator stops or releaseStalls() is called.
    bool holdAnswer = false;
    // Answer 200 with a body that never ends: one blank every `trickleSeconds` product seconds
    // (through the clock), until the emulator stops or releaseStalls().
    std::optional<double> trickleSeconds = std::nullopt;
};

class Emulator {
  public:
    using Handler = std::function<Reply(const RecordedRequest&, Emulator&)>;

    Emulator();
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    int port() const;
    std::string hostAndPort() const;  // "127.0.0.1:<port>"
    std::string origin() const;       // "http://127.0.0.1:<port>"

    // Points region `region`'s service host (and its OAuth and document hosts) at this
    // emulator through setting overrides, plain HTTP on loopback.
    void serveRegion(int region);
    // Points the message-parsing service's endpoint at this emulator.
    void serveParser();

    // Routes: "GET", "/api/v4/users/who_am_i". A path is matched with and without ".json".
    // A route ending in "/*" matches every path below it.
    void route(const std::string& method, const std::string& path, Handler handler);

    // Makes requests number `first` .. `first + count - 1` (counted from 1 per route) of the
    // route fail with `fault`; count < 0 means every request from `first` on. `path` matches
    // like a route's. The count starts when the fault is added; when several faults fit one
    // request, the first added wins.
    void addFault(const std::string& method, const std::string& path, Fault fault, int first = 1,
                  int count = 1);
    void clearFaults();
    // Frees every stalled request (they then close without an answer) and ends every trickle.
    void releaseStalls();

    // The service's rate limit on the REST interface (off until set): `limit` requests per
    // token in a window of `windowSeconds` product seconds, the X-RateLimit-* headers on every
    // answer and 429 with Retry-After beyond (see emulator/RateLimiter.h). Zero turns it off.
    void setRateLimit(int limit, double windowSeconds = 60);
    // Requests that the rate limit refused so far.
    int rateLimited() const;

    // Holding answers back, for answers that must arrive out of order: a request that fits a
    // hold is recorded and answered as usual, but its answer waits until a test releases it.
    // Holds match like faults; held answers stay held after stopHolding() until released (the
    // emulator's end releases them all).
    void holdAnswers(const std::string& method, const std::string& path);
    void stopHolding();
    // The requests whose answers are held now, in the order they arrived.
    std::vector<RecordedRequest> heldRequests() const;
    // Waits (real seconds) until at least `count` answers are held.
    bool waitForHeld(std::size_t count, double seconds = 10);
    // Sends the answer of the first held request that `which` picks; false when none does.
    bool releaseHeld(const std::function<bool(const RecordedRequest&)>& which);
    void releaseAllHeld();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    std::size_t count(const std::string& method, const std::string& path) const;
    void clearRequests();

    // Accounts: an access token that the service accepts, and a refresh token that it turns
    // into a fresh access token. issueTokens() makes a new valid pair.
    struct TokenPair {
        std::string accessToken;
        std::string refreshToken;
    };
    TokenPair issueTokens();
    // A pair that belongs to region `region`'s OAuth client (see tokenRegion()).
    TokenPair issueTokens(int region);
    void acceptAccessToken(const std::string& token, std::optional<int> region = std::nullopt);
    // Access tokens made from now on (issueTokens, acceptAccessToken, the token grants) expire
    // `seconds` product seconds after they were made, as the service's do; then every request
    // with one is answered 401 invalid_token. None (the default): they never expire.
    void setAccessTokenLifetime(std::optional<double> seconds);
    std::optional<double> accessTokenLifetime() const;
    // Moves the token clock (product seconds of the clock's scale) on by `seconds`, so that
    // tokens expire without a test waiting for them.
    void passTokenTime(double seconds);
    void revokeAccessToken(const std::string& token);
    bool isAccessTokenValid(const std::string& token) const;
    void acceptRefreshToken(const std::string& token, std::optional<int> region = std::nullopt);
    bool isRefreshTokenValid(const std::string& token) const;
    void revokeRefreshToken(const std::string& token);
    // The region whose client credentials obtained `token` (access or refresh token); none
    // for tokens made without a region or unknown ones.
    std::optional<int> tokenRegion(const std::string& token) const;
    // The bearer token of `request` when the service accepts it.
    bool authorized(const RecordedRequest& request) const;
    // The token of the request's "Authorization: Bearer ..." header, if it has one.
    static std::optional<std::string> bearerToken(const RecordedRequest& request);
    // A new random token text (40 hexadecimal digits from the strong random source).
    static std::string randomToken();
    // The OAuth answer for a refused access token (401 invalid_token).
    static Reply invalidToken();
    // The token endpoint's answer for a grant it refuses (400 invalid_grant): a revoked or
    // unknown refresh token, a used code.
    static Reply invalidGrant();

    // The OAuth client credentials that the token endpoint accepts, per region; the emulator
    // sets the same values as setting overrides in serveRegion().
    static std::string clientId(int region);
    static std::string clientSecret(int region);
    // The region whose client credentials these are, none when they are no region's pair.
    static std::optional<int> clientRegion(const std::string& clientId,
                                           const std::string& clientSecret);

    // Shared state of the modules (matters, contacts, folders, ...), under `mutex()`.
    nlohmann::json& state() { return state_; }
    std::mutex& mutex() const { return stateMutex_; }

    // Modules add their routes here: each emulator module registers one installer.
    using Installer = std::function<void(Emulator&)>;
    static bool registerModule(const std::string& name, Installer installer);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    nlohmann::json state_ = nlohmann::json::object();
    mutable std::mutex stateMutex_;
};

}  // namespace qv::test
