#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Error.h"

namespace platform::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// There is no local cache here, so both policies go to the network; the field is kept so that
// each request states what it asks for.
enum class CachePolicy { ProtocolDefault, ReloadIgnoringLocalCache };

// A request's body: one text that no one changes once it is set, shared by every copy of the
// request. Keeping a request for a resend, or handing it to a transfer, copies no bytes; a large
// attachment is held once.
class Body {
  public:
    Body() = default;
    Body(std::string text)  // NOLINT(google-explicit-constructor): set as a text is
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    Body(const char* text) : Body(std::string(text)) {}  // NOLINT(google-explicit-constructor)

    const std::string& text() const { return text_ ? *text_ : none(); }
    operator const std::string&() const { return text(); }  // NOLINT(google-explicit-constructor)
    const char* data() const { return text().data(); }
    std::size_t size() const { return text().size(); }
    bool empty() const { return text().empty(); }
    std::size_t find(std::string_view what, std::size_t from = 0) const {
        return text().find(what, from);
    }
    // Test hook: whether two bodies hold the very same bytes (no copy between them).
    bool sharesWith(const Body& other) const { return text_ && text_ == other.text_; }

    friend bool operator==(const Body& a, std::string_view b) { return a.text() == b; }

  private:
    static const std::string& none();
    std::shared_ptr<const std::string> text_;
};

std::ostream& operator<<(std::ostream& out, const Body& body);

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    Body body;
    // Product seconds, scaled by the clock: the longest time to connect, the longest time
    // without any data moving either way once connected, and the window over which a transfer
    // must move at least a floor rate (100 bytes per product second): a slow transfer that
    // keeps moving at that rate is never cut off, a trickle is. Both end with kTimedOut.
    double timeoutSeconds = 60;
    CachePolicy cachePolicy = CachePolicy::ProtocolDefault;
    // The largest answer body taken in, in bytes; a longer one fails the request with
    // kAnswerTooLarge. None: no limit.
    std::optional<std::uint64_t> maxAnswerBytes;

    // Sets or replaces a header (names compare ignoring case).
    void setHeader(const std::string& name, const std::string& value);
    std::optional<std::string> header(const std::string& name) const;
};

// Where a request to an address goes: its scheme and host in lower case and its port (the
// scheme's own when none is written), read by the same parser that the transfer uses, so that
// what is compared is what would be contacted.
struct Origin {
    std::string scheme;
    std::string host;
    long port = 0;

    bool operator==(const Origin&) const = default;
};
// None when `url` is not an absolute http or https address with a host.
std::optional<Origin> originOf(const std::string& url);

struct Response {
    long status = 0;
    Headers headers;
    std::string url;  // the address that answered

    std::optional<std::string> header(const std::string& name) const;
    // The content type without parameters, lower case ("application/json").
    std::string mimeType() const;
};

// What a request ended with. On a transport failure `error` is set and `response` is absent.
struct Result {
    std::optional<Error> error;
    std::optional<Response> response;
    std::string data;  // the body's bytes; empty when none came
};

// Transport error codes (domain kTransportErrorDomain).
enum TransportCode : long {
    kUnknown = -1,
    kTimedOut = -1001,
    kUnsupportedURL = -1002,
    kCannotFindHost = -1003,
    kCannotConnectToHost = -1004,
    kNetworkConnectionLost = -1005,
    kSecureConnectionFailed = -1200,
    kAnswerTooLarge = -1103,  // the answer is longer than the request's maxAnswerBytes
};

}  // namespace platform::net
