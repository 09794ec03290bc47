/*
 * Holds the window-free steps of signing in and out against the current region's OAuth endpoints.
 * An authorisation page address is built from a fresh random state. The redirect that comes back
 * is split by addressParts, and its query is read by queryTable through strictPercentDecode.
 * requestTokens posts the caller's form body, and readTokenReply takes the pair out of the JSON
 * answer. signOut and the two templates reuse the same request builders, and every request is sent
 * synchronously through the API manager.
 */
#include "service/SignInFlow.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "platform/base/Json.h"
#include "platform/log/Log.h"
#include "platform/net/Net.h"
#include "platform/store/CredentialStore.h"
#include "platform/store/Settings.h"
#include "platform/text/Text.h"
#include "service/ServiceJson.h"
#include "service/ServiceSettings.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"

namespace quorvane::signin {

namespace {

constexpr const char* kDefaultRedirect = "http://127.0.0.1/callback";
// Each random byte becomes two hexadecimal digits, so 16 bytes give the 32 digits of a state.
constexpr std::size_t kStateBytes = 16;
// The template requests wait longer than the 3 s of the token requests.
constexpr double kTemplateTimeoutSeconds = 10.0;

// The value of one hexadecimal digit in either case, or -1 for any other character, which makes
// the caller reject the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An OAuth request of the region: its OAuth base + `path`, reloading, 3 s, form body.
std::optional<platform::net::Request> oauthRequest(const VZQApiManager& client,
                                                   const std::string& path, std::string body) {
    // Without an OAuth base address for the region there is nothing to call; `path` is appended
    // with no separator added.
    auto base = client.baseOauthLink();
    if (!base)
        return std::nullopt;
    platform::net::Request request;
    request.method = "POST";
    request.url = *base + path;
    request.cachePolicy = platform::net::CachePolicy::ReloadIgnoringLocalCache;
    request.timeoutSeconds = kTokenTimeoutSeconds;
    request.maxAnswerBytes = quorvane::settings::maxAnswerBytes();
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(body);
    return request;
}

// A template's POST of `body` to `relative`; the reply is read as text and not used further.
void sendTemplate(VZQApiManager& client, const std::string& relative, const nlohmann::json& body) {
    // Without an access token nothing is sent.
    if (!client.dataManager().clioToken())
        return;
    auto text = quorvane::json::compactBody(body);
    if (!text)
        return;
    auto request = client.apiRequest("POST", relative, kTemplateTimeoutSeconds,
                                     platform::net::CachePolicy::ReloadIgnoringLocalCache);
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/json");
    request.body = std::move(*text);
    auto result = client.sendSynchronous(request);
    // The reply is only decoded: the text is dropped, and the template's caller learns nothing of
    // the outcome.
    if (!result.error && !result.data.empty())
        (void)platform::text::utf8Representation(result.data);
}

}  // namespace

std::string redirectAddress() {
    return platform::settings::get("oauth.redirect_uri", kDefaultRedirect);
}

// Oversized input is refused before any scan. The scheme is whatever precedes the first "://", and
// that mark must not be at position 0.
std::optional<AddressParts> addressParts(std::string_view url) {
    if (url.size() > kMaxRedirectBytes)
        return std::nullopt;
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0)
        return std::nullopt;
    std::string_view rest = url.substr(scheme + 3);
    // The authority ends at the first "/", "?" or "#"; that character and everything after it stay
    // in `rest` for the query.
    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = host.substr(0, close + 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty())
        return std::nullopt;
    AddressParts parts;
    parts.scheme = std::string(url.substr(0, scheme));
    for (char& c : parts.scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    parts.host = std::string(host);
    // The query runs from the first "?" of the remainder to the next "#": "/cb?code=x&state=y#f"
    // gives "code=x&state=y".
    if (auto mark = rest.find('?'); mark != std::string_view::npos) {
        std::string_view query = rest.substr(mark + 1);
        parts.query = std::string(query.substr(0, query.find('#')));
    }
    return parts;
}

// The output is never longer than the input, because each three-character escape yields one byte.
std::optional<std::string> strictPercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two characters after its "%": a lone "%", or "%4" at the end of the
        // text, fails the whole decode.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%41" becomes "A"; a "+" is copied as it stands.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // The check runs over the decoded bytes, so "%C3%A9" passes while a lone "%C3" fails.
    if (!platform::text::isValidUtf8(out))
        return std::nullopt;
    return out;
}

std::map<std::string, std::string> queryTable(std::string_view query) {
    std::map<std::string, std::string> table;
    if (query.size() > kMaxRedirectBytes)
        return table;
    // Each turn reads the piece before the next "&". For example, "a=1&b=%zz&c&d=2" gives {a: "1",
    // d: "2"}, and an empty query gives one empty piece and an empty table.
    while (true) {
        const auto end = query.find('&');
        const std::string_view piece = query.substr(0, end);
        const auto eq = piece.find('=');
        // Exactly one "=": a piece without one or with two is skipped.
        if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos) {
            auto name = strictPercentDecode(piece.substr(0, eq));
            auto value = strictPercentDecode(piece.substr(eq + 1));
            // Assigning through the subscript lets a repeated name keep its last value.
            if (name && value)
                table[*name] = *value;
        }
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    return table;
}

std::string newState() {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string bytes = platform::text::randomBytes(kStateBytes);
    std::string state;
    for (unsigned char b : bytes) {
        // The high nibble comes first, so the byte 0xA7 gives "a7".
        state += kHex[b >> 4];
        state += kHex[b & 0xF];
    }
    return state;
}

std::optional<std::string> authorizationAddress(const VZQApiManager& client,
                                                const std::string& state) {
    using platform::text::percentEncode;
    auto base = client.baseOauthLink();
    auto clientId = client.clientIdentifier();
    if (!base || !clientId)
        return std::nullopt;
    // Each parameter value is percent-encoded, so the redirect address travels as a single value
    // of the query.
    return *base + "oauth/authorize?response_type=code&client_id=" + percentEncode(*clientId) +
           "&redirect_uri=" + percentEncode(redirectAddress()) + "&state=" + percentEncode(state);
}

std::optional<TokenPair> readTokenReply(std::string_view data) {
    // A reply that is empty or not UTF-8 gives no pair before any JSON is read.
    auto text = platform::text::utf8Representation(data);
    if (!text || text->empty())
        return std::nullopt;
    auto reply = platform::json::parse(*text);
    // Anything other than a JSON object, such as an array or a number, gives no pair.
    if (!reply.is_object())
        return std::nullopt;
    // A token counts only as a non-empty JSON string; a number or null in its place is treated as
    // absent.
    auto token = [&](const char* name) -> std::optional<std::string> {
        auto it = reply.find(name);
        if (it == reply.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto access = token("access_token");
    auto refresh = token("refresh_token");
    if (!access || !refresh)
        return std::nullopt;
    return TokenPair{std::move(*access), std::move(*refresh)};
}

std::optional<TokenPair> requestTokens(const VZQApiManager& client, const std::string& body) {
    auto request = oauthRequest(client, "oauth/token", body);
    if (!request)
        return std::nullopt;
    auto result = client.sendSynchronous(*request);
    // An empty body is treated like a transport failure, since it holds no tokens to read.
    if (result.error || result.data.empty())
        return std::nullopt;
    return readTokenReply(result.data);
}

bool signOut(VZQApiManager& client, VZQDataManager& data) {
    // The held access token names what is revoked in the form body and also authorises the call in
    // its header.
    auto token = data.clioToken();
    if (!token)
        return false;
    auto request =
        oauthRequest(client, "oauth/deauthorize",
                     VZQApiManager::p_stringForDictionaryOfHttpRequestParams({{"token", *token}}));
    if (!request) {
        platform::log::write("Sign-out: the region has no OAuth address");
        return false;
    }
    request->setHeader("Authorization", "Bearer " + *token);
    // The de-authorisation answers with an empty body: any answer counts, only a transport
    // failure or a time-out is none.
    auto result = client.sendSynchronous(*request);
    if (result.error)
        return false;
    // The tokens held in memory are cleared first, even when the credential store then fails to
    // drop its copies.
    data.setClioToken(std::nullopt);
    data.setRefreshClioToken(std::nullopt);
    // A stored pair would sign the user in again at the next start without asking.
    auto& store = platform::CredentialStore::shared();
    const bool accessRemoved = store.remove("ClioToken");
    const bool refreshRemoved = store.remove("RefreshClioToken");
    // A failed removal is only logged; the sign-out still counts as done.
    if (!accessRemoved || !refreshRemoved)
        platform::log::write("Sign-out: the stored token pair could not be removed");
    // The local matter data is cleared last, so a later sign-in starts with an empty table and no
    // last-update date.
    data.deleteAllMatters();
    data.resetLastUpdateDate();
    return true;
}

void createMatter(VZQApiManager& client, const std::string& description, std::int64_t clientID,
                  const std::string& status) {
    // The matter's client, description and status are wrapped under a "matter" key.
    sendTemplate(
        client, "matters/",
        {{"matter", {{"client_id", clientID}, {"description", description}, {"status", status}}}});
}

void createContact(VZQApiManager& client, const std::string& name) {
    // The contact is always a company with one work telephone number, the sample one.
    sendTemplate(
        client, "contacts/",
        {{"contact",
          {{"type", "Company"},
           {"name", name},
           {"phone_numbers",
            nlohmann::json::array({{{"name", "Work"}, {"number", kSamplePhoneNumber}}})}}}});
}

}  // namespace quorvane::signin
