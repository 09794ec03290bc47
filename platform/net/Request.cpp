/*
 * Handles request and response headers, reads origins from addresses and reduces a content type to
 * its bare form. Header names compare ignoring case through sameName: lookups join repeated
 * fields, and setHeader folds them into one entry. originOf parses with libcurl's URL API and
 * keeps only http and https addresses with a host.
 */
#include "platform/net/Request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "platform/text/Text.h"

namespace platform::net {

namespace {

// The size check comes first; each character goes through unsigned char so that tolower is never
// given a negative value.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Repeated fields read as one, their values joined by ", " (RFC 9110, section 5.3).
std::optional<std::string> findHeader(const Headers& headers, const std::string& name) {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        if (!sameName(key, name))
            continue;
        // For "Accept: a" followed by "accept: b", asking for "ACCEPT" gives "a, b"; with no match
        // the result is none.
        if (found) {
            *found += ", ";
            *found += value;
        } else {
            found = value;
        }
    }
    return found;
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
    void operator()(char* text) const { curl_free(text); }
};

// One part of a parsed address; none when it has none.
std::optional<std::string> urlPart(CURLU* url, CURLUPart what, unsigned int flags = 0) {
    char* raw = nullptr;
    // A failing lookup and a null part both read as no part; otherwise curl's copy is freed after
    // it is turned into a string.
    if (curl_url_get(url, what, &raw, flags) != CURLUE_OK || !raw)
        return std::nullopt;
    std::unique_ptr<char, TextFree> text(raw);
    return std::string(text.get());
}

}  // namespace

const std::string& Body::none() {
    // A shared empty text, so that a Body without text can still return a reference.
    static const std::string none;
    return none;
}

std::ostream& operator<<(std::ostream& out, const Body& body) {
    return out << body.text();
}

std::optional<Origin> originOf(const std::string& url) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    // c_str would cut an address at an embedded NUL, so the parsed address would differ from the
    // given string; such input is refused.
    if (!parsed || url.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    auto host = urlPart(parsed.get(), CURLUPART_HOST);
    auto port = urlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->empty() || !port)
        return std::nullopt;
    Origin origin{platform::text::asciiLower(*scheme), platform::text::asciiLower(*host),
                  std::strtol(port->c_str(), nullptr, 10)};
    if (origin.scheme != "http" && origin.scheme != "https")
        return std::nullopt;
    return origin;
}

void Request::setHeader(const std::string& name, const std::string& value) {
    auto first = std::find_if(headers.begin(), headers.end(),
                              [&](const auto& h) { return sameName(h.first, name); });
    if (first == headers.end()) {
        headers.emplace_back(name, value);
        return;
    }
    // The first match keeps its place and its spelling, and every later match is dropped:
    // [("A","1"),("a","2")] with setHeader("a","3") becomes [("A","3")].
    first->second = value;
    headers.erase(std::remove_if(std::next(first), headers.end(),
                                 [&](const auto& h) { return sameName(h.first, name); }),
                  headers.end());
}

std::optional<std::string> Request::header(const std::string& name) const {
    return findHeader(headers, name);
}

std::optional<std::string> Response::header(const std::string& name) const {
    return findHeader(headers, name);
}

std::string Response::mimeType() const {
    // The first field only: a second one would otherwise be joined into the type.
    auto field = std::find_if(headers.begin(), headers.end(),
                              [](const auto& h) { return sameName(h.first, "Content-Type"); });
    std::string type = field == headers.end() ? std::string() : field->second;
    // With no header the result is empty. "Application/JSON ; charset=utf-8" loses its parameters,
    // then the blanks at both ends, and becomes "application/json".
    type = type.substr(0, type.find(';'));
    auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t'; };
    while (!type.empty() && isSpace(type.back()))
        type.pop_back();
    type.erase(type.begin(), std::find_if_not(type.begin(), type.end(), isSpace));
    return platform::text::asciiLower(type);
}

}  // namespace platform::net
