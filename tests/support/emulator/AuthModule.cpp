// The current user and the OAuth endpoints: authorisation page, token grants, de-authorisation.
//
// State (under Emulator::mutex()): state()["user"] is the record that who_am_i answers;
// state()["oauth"]["deny"] makes the authorisation page refuse; state()["oauth"]["codes"] holds
// the codes handed out and not yet exchanged.

#include <optional>
#include <string>

#include "platform/text/Text.h"
#include "tests/support/Emulator.h"

namespace qv::test {

namespace {

constexpr const char* kInvalidGrant =
    "The provided authorization grant is invalid, expired, revoked, does not match the "
    "redirection URI used in the authorization request, or was issued to another client.";
constexpr const char* kInvalidClient =
    "Client authentication failed due to unknown client, no client authentication included, "
    "or unsupported authentication method.";
constexpr const char* kInvalidRequest =
    "The request is missing a required parameter, includes an unsupported parameter value, or "
    "is otherwise malformed.";
constexpr const char* kUnsupportedGrant =
    "The authorization grant type is not supported by the authorization server.";

constexpr int kExpiresIn = 604800;

Reply oauthError(int status, const std::string& error, const std::string& description) {
    return Reply::orderedJson({{"error", error}, {"error_description", description}}, status);
}

// The real service puts token_type first; clients that expect access_token first must fail
// here as they would there.
Reply tokenAnswer(const std::string& accessToken, const std::string& refreshToken) {
    return Reply::orderedJson({{"token_type", "bearer"},
                               {"access_token", accessToken},
                               {"expires_in", kExpiresIn},
                               {"refresh_token", refreshToken}});
}

std::optional<int> regionOfClientId(const std::string& clientId) {
    for (int region : {0, 1}) {
        if (clientId == Emulator::clientId(region))
            return region;
    }
    return std::nullopt;
}

Reply whoAmI(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    std::lock_guard lock(emulator.mutex());
    return Reply::json({{"data", emulator.state()["user"]}});
}

Reply refreshGrant(const RecordedRequest& request, Emulator& emulator, int region) {
    auto refreshToken = request.param("refresh_token");
    if (!refreshToken || !emulator.isRefreshTokenValid(*refreshToken)) {
        return oauthError(400, "invalid_grant", kInvalidGrant);
    }
    // A token obtained by one region's client is not another client's to refresh.
    if (auto owner = emulator.tokenRegion(*refreshToken); owner && *owner != region) {
        return oauthError(400, "invalid_grant", kInvalidGrant);
    }
    // Refresh tokens are not rotated: the answer repeats the one sent.
    const std::string accessToken = Emulator::randomToken();
    emulator.acceptAccessToken(accessToken, region);
    return tokenAnswer(accessToken, *refreshToken);
}

Reply codeGrant(const RecordedRequest& request, Emulator& emulator, int region) {
    auto code = request.param("code");
    auto redirectUri = request.param("redirect_uri");
    if (!code)
        return oauthError(400, "invalid_request", kInvalidRequest);
    {
        std::lock_guard lock(emulator.mutex());
        auto& codes = emulator.state()["oauth"]["codes"];
        auto found = codes.find(*code);
        if (found == codes.end() || (*found)["region"] != region ||
            (*found)["redirect_uri"] != redirectUri.value_or("")) {
            return oauthError(400, "invalid_grant", kInvalidGrant);
        }
        codes.erase(found);  // a code is good for one exchange
    }
    const auto pair = emulator.issueTokens(region);
    return tokenAnswer(pair.accessToken, pair.refreshToken);
}

Reply token(const RecordedRequest& request, Emulator& emulator) {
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
    return oauthError(400, "unsupported_grant_type", kUnsupportedGrant);
}

Reply deauthorize(const RecordedRequest& request, Emulator& emulator) {
    auto revoked = request.param("token");
    if (!revoked)
        return oauthError(400, "invalid_request", kInvalidRequest);
    emulator.revokeAccessToken(*revoked);
    emulator.revokeRefreshToken(*revoked);
    return Reply{200, "", "", {}};
}

Reply redirect(const std::string& redirectUri, const std::string& query) {
    const char separator = redirectUri.find('?') == std::string::npos ? '?' : '&';
    return Reply{
        302, "", "text/html; charset=utf-8", {{"Location", redirectUri + separator + query}}};
}

Reply authorize(const RecordedRequest& request, Emulator& emulator) {
    using platform::text::percentEncode;
    auto region = regionOfClientId(request.param("client_id").value_or(""));
    if (!region)
        return oauthError(401, "invalid_client", kInvalidClient);
    auto redirectUri = request.param("redirect_uri");
    if (!redirectUri || redirectUri->empty()) {
        return oauthError(400, "invalid_request", kInvalidRequest);
    }
    auto state = request.param("state");
    const std::string stateQuery = state ? "&state=" + percentEncode(*state) : std::string();

    if (request.param("response_type") != std::optional<std::string>("code")) {
        return redirect(*redirectUri, "error=unsupported_response_type" + stateQuery);
    }
    const std::string code = Emulator::randomToken();
    {
        std::lock_guard lock(emulator.mutex());
        auto& oauth = emulator.state()["oauth"];
        if (oauth.value("deny", false)) {
            return redirect(*redirectUri, "error=access_denied" + stateQuery);
        }
        oauth["codes"][code] = {{"region", *region}, {"redirect_uri", *redirectUri}};
    }
    return redirect(*redirectUri, "code=" + percentEncode(code) + stateQuery);
}

[[maybe_unused]] const bool registered = Emulator::registerModule("Auth", [](Emulator& emulator) {
    {
        std::lock_guard lock(emulator.mutex());
        emulator.state()["user"] = {
            {"id", 344601738}, {"name", "Avery Quinn"}, {"email", "avery.quinn@example.com"}};
        emulator.state()["oauth"] = {{"deny", false}, {"codes", nlohmann::json::object()}};
    }
    emulator.route("GET", "/api/v4/users/who_am_i", whoAmI);
    emulator.route("POST", "/oauth/token", token);
    emulator.route("POST", "/oauth/deauthorize", deauthorize);
    emulator.route("GET", "/oauth/authorize", authorize);
});

}  // namespace

}  // namespace qv::test
