#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class VZQApiManager;
class VZQDataManager;

// The window-free steps of the sign-in and the sign-out: reading redirect addresses, the token
// exchange and the de-authorisation. ClioAuthWindowController is their one caller; they run on
// the main thread and block it for their requests.
namespace quorvane::signin {

// A redirect address longer than this is not read (a real one is a few hundred bytes).
inline constexpr std::size_t kMaxRedirectBytes = 16 * 1024;
// Time-out of the token request and of the de-authorisation, in product seconds.
inline constexpr double kTokenTimeoutSeconds = 3.0;

// The setting "oauth.redirect_uri"; default "http://127.0.0.1/callback". Nothing needs to
// answer there: the redirect is caught before its target loads.
std::string redirectAddress();

// The parts of an absolute address that the redirect handling looks at; none when `url` is
// not an absolute address with a host.
struct AddressParts {
    std::string scheme;  // in lower case: "http"
    std::string host;    // without user, port or brackets' contents changed
    std::string query;   // after "?" and before "#", raw
};
std::optional<AddressParts> addressParts(std::string_view url);

// A query read into a table: pieces split on "&", each piece on "=" into exactly two parts
// (others are skipped), both percent-decoded as UTF-8 with "+" kept; a piece that does not
// decode is skipped; a later name replaces an earlier one.
std::map<std::string, std::string> queryTable(std::string_view query);

// Percent-decoding that fails on a malformed escape or on bytes that are not UTF-8.
std::optional<std::string> strictPercentDecode(std::string_view text);

// A fresh state for one sign-in: 32 hexadecimal digits from the kernel's random source.
std::string newState();

// The authorisation page of the current region for `state`; none when the region has no OAuth
// base address or no client identifier.
std::optional<std::string> authorizationAddress(const VZQApiManager& client,
                                                const std::string& state);

struct TokenPair {
    std::string accessToken;
    std::string refreshToken;
};
// A token reply read as JSON: both tokens must be non-empty texts. The status is not looked
// at, as the service's error answers never hold both.
std::optional<TokenPair> readTokenReply(std::string_view data);

// POSTs `body` (form text) to the region's token endpoint; the pair, or none on a transport
// failure, a time-out, an empty or undecodable reply or a reply without both tokens.
std::optional<TokenPair> requestTokens(const VZQApiManager& client, const std::string& body);

// The de-authorisation of the access token held. True when the service answered, whatever the
// status and even with an empty body; the data manager then forgets both tokens, the stored
// pair leaves the credential store, the matter table is emptied and the last-update date
// cleared. False, with nothing changed, when no token is held or no answer came.
bool signOut(VZQApiManager& client, VZQDataManager& data);

// The two request templates that no road calls; each does nothing without an access token.
void createMatter(VZQApiManager& client, const std::string& description, std::int64_t clientID,
                  const std::string& status);
void createContact(VZQApiManager& client, const std::string& name);
// The sample telephone number of the contact template.
inline constexpr const char* kSamplePhoneNumber = "+1-555-555-0100";

}  // namespace quorvane::signin
