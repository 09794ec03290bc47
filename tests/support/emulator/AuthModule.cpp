// The current user and the OAuth endpoints: authorisation page, token grants, de-authorisation.
//
// State (under Emulator::mutex()): state()["user"] is the record that who_am_i answers;
// state()["oauth"]["deny"] makes the authorisation page refuse; state()["oauth"]["codes"] holds
// the codes handed out and not yet exchanged. state()["oauth"]["hops"] (0 to 2) is the number of
// redirects on the service's own host before the decision, and state()["oauth"]["consent"] shows
// a page with "Allow" and "Deny" buttons in place of deciding at once (an application the user
// approved before is not asked again); state()["oauth"]["flows"] holds the authorisations under
// way.

#include <algorithm>
#include <optional>
#include <string>

#include "platform/text/Text.h"
#include "tests/support/Emulator.h"

namespace qv::test {

namespace {

// Description texts sent with the OAuth error codes in oauthError's JSON body.
constexpr const char* kInvalidClient =
    "Client authentication failed due to unknown client, no client authentication included, "
    "or unsupported authentication method.";
constexpr const char* kInvalidRequest =
    "The request is missing a required parameter, includes an unsupported parameter value, or "
    "is otherwise malformed.";
constexpr const char* kUnsupportedGrant =
    "The authorization grant type is not supported by the authorization server.";

// Seconds in seven days: the expires_in sent when the emulator has no access-token lifetime set.
constexpr long long kExpiresIn = 604800;

// The ordered body keeps "error" before "error_description".
Reply oauthError(int status, const std::string& error, const std::string& description) {
    return Reply::orderedJson({{"error", error}, {"error_description", description}}, status);
}

// The real service puts token_type first; clients that expect access_token first must fail
// here as they would there.
Reply tokenAnswer(const Emulator& emulator, const std::string& accessToken,
                  const std::string& refreshToken) {
    // A lifetime set on the emulator replaces the seven-day default.
    const auto lifetime = emulator.accessTokenLifetime();
    return Reply::orderedJson(
        {{"token_type", "bearer"},
         {"access_token", accessToken},
         {"expires_in", lifetime ? static_cast<long long>(*lifetime) : kExpiresIn},
         {"refresh_token", refreshToken}});
}

// Maps a client identifier to region 0 or 1 without a secret, for authorize, which receives none.
// Any other identifier gives none.
std::optional<int> regionOfClientId(const std::string& clientId) {
    for (int region : {0, 1}) {
        if (clientId == Emulator::clientId(region))
            return region;
    }
    return std::nullopt;
}

Reply whoAmI(const RecordedRequest& request, Emulator& emulator) {
    // Authorisation is checked before the mutex is taken; the user record is then read under it.
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    std::lock_guard lock(emulator.mutex());
    return Reply::json({{"data", emulator.state()["user"]}});
}

Reply refreshGrant(const RecordedRequest& request, Emulator& emulator, int region) {
    auto refreshToken = request.param("refresh_token");
    // A missing refresh token and an unknown one get the same invalid_grant answer.
    if (!refreshToken || !emulator.isRefreshTokenValid(*refreshToken)) {
        return Emulator::invalidGrant();
    }
    // A token obtained by one region's client is not another client's to refresh.
    if (auto owner = emulator.tokenRegion(*refreshToken); owner && *owner != region) {
        return Emulator::invalidGrant();
    }
    // Refresh tokens are not rotated: the answer repeats the one sent.
    const std::string accessToken = Emulator::randomToken();
    // Registers the new access token under the caller's region, so later requests carrying it are
    // accepted.
    emulator.acceptAccessToken(accessToken, region);
    return tokenAnswer(emulator, accessToken, *refreshToken);
}

Reply codeGrant(const RecordedRequest& request, Emulator& emulator, int region) {
    auto code = request.param("code");
    auto redirectUri = request.param("redirect_uri");
    // The code must have been issued to the same region and redirect address. A missing
    // redirect_uri compares as empty text, and authorize never stores an empty one.
    if (!code)
        return oauthError(400, "invalid_request", kInvalidRequest);
    {
        std::lock_guard lock(emulator.mutex());
        auto& codes = emulator.state()["oauth"]["codes"];
        auto found = codes.find(*code);
        if (found == codes.end() || (*found)["region"] != region ||
            (*found)["redirect_uri"] != redirectUri.value_or("")) {
            return Emulator::invalidGrant();
        }
        codes.erase(found);  // a code is good for one exchange
    }
    // Tokens are issued only after the code is erased under the lock, so a second exchange of the
    // same code fails even when both requests overlap.
    const auto pair = emulator.issueTokens(region);
    return tokenAnswer(emulator, pair.accessToken, pair.refreshToken);
}

Reply token(const RecordedRequest& request, Emulator& emulator) {
    // The client identifier and secret together pick the region. If either is wrong the answer is
    // 401 invalid_client, before the grant type is read.
    auto region = Emulator::clientRegion(request.param("client_id").value_or(""),
                                         request.param("client_secret").value_or(""));
    if (!region)
        return oauthError(401, "invalid_client", kInvalidClient);
    auto grant = request.param("grant_type");
    if (!grant)
        return oauthError(400, "invalid_request", kInvalidRequest);
    if (*grant == "refresh_token")
        return refreshGrant(request, emulator, *region);
    if (*grant == "authorization_code")
        return codeGrant(request, emulator, *region);
    // Any grant type other than the two above is refused with 400.
    return oauthError(400, "unsupported_grant_type", kUnsupportedGrant);
}

Reply deauthorize(const RecordedRequest& request, Emulator& emulator) {
    // The token is revoked both as an access token and as a refresh token, since its kind is not
    // read from the request. An unknown token still gets 200 with an empty body.
    auto revoked = request.param("token");
    if (!revoked)
        return oauthError(400, "invalid_request", kInvalidRequest);
    emulator.revokeAccessToken(*revoked);
    emulator.revokeRefreshToken(*revoked);
    return Reply{200, "", "", {}};
}

Reply redirect(const std::string& redirectUri, const std::string& query) {
    // Joins with & when the redirect address already has a query: cb?x=1 with code=abc gives
    // cb?x=1&code=abc.
    const char separator = redirectUri.find('?') == std::string::npos ? '?' : '&';
    return Reply{
        302, "", "text/html; charset=utf-8", {{"Location", redirectUri + separator + query}}};
}

// Where an authorisation ends: the redirect address with a fresh code, or with the refusal.
Reply decide(Emulator& emulator, const nlohmann::json& flow, bool allow) {
    using platform::text::percentEncode;
    // The client's state is percent-encoded and sent back with either outcome.
    const std::string redirectUri = flow["redirect_uri"];
    const std::string stateQuery = flow.contains("state")
                                       ? "&state=" + percentEncode(flow["state"].get<std::string>())
                                       : std::string();
    std::lock_guard lock(emulator.mutex());
    auto& oauth = emulator.state()["oauth"];
    // The deny switch refuses even when the user pressed Allow.
    if (!allow || oauth.value("deny", false))
        return redirect(redirectUri, "error=access_denied" + stateQuery);
    const std::string code = Emulator::randomToken();
    // The code remembers its region and redirect address for codeGrant to check.
    oauth["codes"][code] = {{"region", flow["region"]}, {"redirect_uri", redirectUri}};
    return redirect(redirectUri, "code=" + percentEncode(code) + stateQuery);
}

// The flow identifier travels in a hidden field, and the two buttons post decision=allow or
// decision=deny to /oauth/consent.
std::string consentPage(const std::string& flowId, const std::string& clientName) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Authorize " + clientName +
           "</title></head><body><div class=\"authorize-content\">"
           "<h1>Clio</h1><p class=\"application-description\">" +
           clientName +
           " would like to access your Clio account.</p>"
           "<form method=\"post\" action=\"/oauth/consent\">"
           "<input type=\"hidden\" name=\"flow\" value=\"" +
           flowId +
           "\"><button id=\"allow\" type=\"submit\" name=\"decision\" value=\"allow\">Allow"
           "</button> <button id=\"deny\" type=\"submit\" name=\"decision\" value=\"deny\">"
           "Deny</button></form></div></body></html>";
}

// One step of an authorisation under way: the next redirect on the service's own host, the
// page that asks the user, or the decision.
Reply advance(Emulator& emulator, const std::string& flowId) {
    nlohmann::json flow;
    bool consent = false;
    {
        std::lock_guard lock(emulator.mutex());
        auto& oauth = emulator.state()["oauth"];
        auto found = oauth["flows"].find(flowId);
        if (found == oauth["flows"].end())
            return oauthError(400, "invalid_request", kInvalidRequest);
        // While hops remain, each visit takes one away and redirects to /oauth/session on the
        // emulator's own origin. With hops 2, authorize and the first session visit redirect, and
        // the second session visit decides.
        if ((*found)["hops"].get<int>() > 0) {
            (*found)["hops"] = (*found)["hops"].get<int>() - 1;
            return Reply{302,
                         "",
                         "text/html; charset=utf-8",
                         {{"Location", emulator.origin() + "/oauth/session?flow=" + flowId}}};
        }
        flow = *found;
        // With consent on, the flow stays stored for consentAnswer. Without it, the flow is
        // removed here and decided as allowed.
        consent = oauth.value("consent", false);
        if (!consent)
            oauth["flows"].erase(found);
    }
    if (consent)
        return Reply{200, consentPage(flowId, "Quorvane"), "text/html; charset=utf-8"};
    return decide(emulator, flow, true);
}

Reply authorize(const RecordedRequest& request, Emulator& emulator) {
    using platform::text::percentEncode;
    // Only the client identifier is checked here; the secret is checked at the token exchange.
    auto region = regionOfClientId(request.param("client_id").value_or(""));
    if (!region)
        return oauthError(401, "invalid_client", kInvalidClient);
    auto redirectUri = request.param("redirect_uri");
    // Without a redirect address there is nowhere to send the client, so this error is a direct
    // 400, unlike the response_type error below.
    if (!redirectUri || redirectUri->empty()) {
        return oauthError(400, "invalid_request", kInvalidRequest);
    }
    auto state = request.param("state");
    const std::string stateQuery = state ? "&state=" + percentEncode(*state) : std::string();

    // A wrong or missing response_type goes back to the client through the redirect address, with
    // its state.
    if (request.param("response_type") != std::optional<std::string>("code")) {
        return redirect(*redirectUri, "error=unsupported_response_type" + stateQuery);
    }
    const std::string flowId = Emulator::randomToken();
    {
        std::lock_guard lock(emulator.mutex());
        auto& oauth = emulator.state()["oauth"];
        nlohmann::json flow = {{"region", *region},
                               {"redirect_uri", *redirectUri},
                               {"hops", std::clamp(oauth.value("hops", 0), 0, 2)}};
        if (state)
            flow["state"] = *state;
        oauth["flows"][flowId] = std::move(flow);
    }
    return advance(emulator, flowId);
}

// A missing flow parameter looks up the empty identifier, which advance answers with 400.
Reply session(const RecordedRequest& request, Emulator& emulator) {
    return advance(emulator, request.param("flow").value_or(""));
}

Reply consentAnswer(const RecordedRequest& request, Emulator& emulator) {
    auto form = request.form();
    auto flowIt = form.find("flow");
    auto decisionIt = form.find("decision");
    if (flowIt == form.end())
        return oauthError(400, "invalid_request", kInvalidRequest);
    nlohmann::json flow;
    {
        std::lock_guard lock(emulator.mutex());
        auto& flows = emulator.state()["oauth"]["flows"];
        auto found = flows.find(flowIt->second);
        // A flow that still owes redirects has not reached its consent page, so a decision posted
        // for it is refused and the flow is kept.
        if (found == flows.end() || (*found)["hops"].get<int>() > 0)
            return oauthError(400, "invalid_request", kInvalidRequest);
        flow = *found;
        flows.erase(found);
    }
    // Only a decision of exactly "allow" allows; a missing or different decision denies.
    return decide(emulator, flow, decisionIt != form.end() && decisionIt->second == "allow");
}

// Seeds the user and OAuth state and routes the six endpoints. deny, hops and consent start off,
// so an authorisation is decided at once.
[[maybe_unused]] const bool registered = Emulator::registerModule("Auth", [](Emulator& emulator) {
    {
        std::lock_guard lock(emulator.mutex());
        emulator.state()["user"] = {
            {"id", 344601738}, {"name", "Avery Quinn"}, {"email", "avery.quinn@example.com"}};
        emulator.state()["oauth"] = {{"deny", false},
                                     {"hops", 0},
                                     {"consent", false},
                                     {"codes", nlohmann::json::object()},
                                     {"flows", nlohmann::json::object()}};
    }
    emulator.route("GET", "/api/v4/users/who_am_i", whoAmI);
    emulator.route("POST", "/oauth/token", token);
    emulator.route("POST", "/oauth/deauthorize", deauthorize);
    emulator.route("GET", "/oauth/authorize", authorize);
    emulator.route("GET", "/oauth/session", session);
    emulator.route("POST", "/oauth/consent", consentAnswer);
});

}  // namespace

}  // namespace qv::test
