/*
 * Builds JSON requests with language and user-agent headers and turns a transfer's result into
 * what a completion gets. jsonRequest takes both headers from a snapshot built once from the
 * environment, the executable path, settings and the kernel release. runTask hands the request to
 * the shared TransferEngine; on the main queue, judge then sorts out the status, content type and
 * JSON body before the completion is called.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Json.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/Net.h"
#include "platform/net/TransferEngine.h"
#include "platform/store/Settings.h"

namespace platform::net {

namespace {

// A locale name ("de_DE.UTF-8", "pt_BR@euro") as a language tag ("de-DE"); empty for the
// POSIX locale and for anything that is not a plain name.
std::string languageTag(std::string_view locale) {
    // Cuts at the first '.' or '@', so "pt_BR@euro" becomes "pt_BR" and then "pt-BR"; any byte
    // other than a letter, digit, '_' or '-' rejects the whole name.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return {};
    std::string tag;
    for (char c : locale) {
        if (c == '_')
            c = '-';
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            return {};
        tag += c;
    }
    return tag;
}

// The user's languages, most preferred first: LANGUAGE (a ':' list), else the locale of
// messages; English when neither names one.
std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    auto add = [&](std::string_view locale) {
        std::string tag = languageTag(locale);
        // Empty tags and tags already listed are skipped, so "de_DE:de_DE.UTF-8" gives a single
        // entry.
        if (tag.empty() || std::find(languages.begin(), languages.end(), tag) != languages.end()) {
            return;
        }
        languages.push_back(std::move(tag));
    };
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (languages.empty()) {
        // Only the first of these that is set and non-empty is looked at, even if it gives no tag:
        // LC_ALL=C ends the search and leaves English.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            if (value && *value) {
                add(value);
                break;
            }
        }
    }
    if (languages.empty())
        languages.push_back("en");
    return languages;
}

std::string executableName() {
    std::array<char, 4096> path{};
    // readlink writes no terminator; reading at most size minus one bytes and building the string
    // from the returned length keeps the copy in bounds.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return {};
    std::string name(path.data(), static_cast<size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted))
        name.resize(name.size() - kDeleted.size());
    // With no '/', npos plus one wraps to zero and the whole name is kept.
    return name.substr(name.find_last_of('/') + 1);
}

// Header values must be plain ASCII: anything else (and any control byte) is dropped.
std::string asciiOnly(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            out += c;
    }
    return out;
}

// The platform's own texts for statuses, in its lower-case form.
std::string reasonFor(long status) {
    static const std::pair<long, const char*> kReasons[] = {
        {100, "continue"},
        {101, "switching protocols"},
        {200, "no error"},
        {201, "created"},
        {202, "accepted"},
        {203, "non-authoritative information"},
        {204, "no content"},
        {205, "reset content"},
        {206, "partial content"},
        {300, "multiple choices"},
        {301, "moved permanently"},
        {302, "found"},
        {303, "see other"},
        {304, "not modified"},
        {305, "needs proxy"},
        {307, "redirected"},
        {400, "bad request"},
        {401, "unauthorized"},
        {402, "payment required"},
        {403, "forbidden"},
        {404, "not found"},
        {405, "method not allowed"},
        {406, "unacceptable"},
        {407, "proxy authentication required"},
        {408, "request timed out"},
        {409, "conflict"},
        {410, "no longer exists"},
        {411, "length required"},
        {412, "precondition failed"},
        {413, "request too large"},
        {414, "requested URL too long"},
        {415, "unsupported media type"},
        {416, "requested range not satisfiable"},
        {417, "expectation failed"},
        {500, "internal server error"},
        {501, "unimplemented"},
        {502, "bad gateway"},
        {503, "service unavailable"},
        {504, "gateway timed out"},
        {505, "unsupported version"},
    };
    // Known codes get their own text; any other falls back to its class, and anything outside 100
    // to 499, negatives included, reads as a server error.
    for (const auto& [code, text] : kReasons) {
        if (code == status)
            return text;
    }
    if (status >= 100 && status < 200)
        return "informational";
    if (status >= 200 && status < 300)
        return "success";
    if (status >= 300 && status < 400)
        return "redirected";
    if (status >= 400 && status < 500)
        return "client error";
    return "server error";
}

bool isJsonType(const std::string& type) {
    return type == "application/json" || type == "text/json" || type == "text/javascript";
}

struct Answer {
    std::optional<Response> response;
    std::optional<nlohmann::json> decoded;
    std::optional<Error> error;
};

// The client's answer checks. A refused status still hands on a body of a JSON type that is
// JSON, as the platform's client does: a service's error envelope says what was refused.
Answer judge(Result result) {
    Answer answer;
    answer.response = std::move(result.response);
    // The checks run in this order: transport error, missing response, status, empty body, content
    // type, blank body, JSON. The response is kept in every case, so a completion sees it even
    // beside a transport error.
    if (result.error) {
        answer.error = std::move(result.error);
        return answer;
    }
    if (!answer.response) {
        answer.error = Error{kTransportErrorDomain, kUnknown, "No response."};
        return answer;
    }
    const Response& response = *answer.response;
    // For a refused status the error always stands; a JSON body that fails to parse is left out
    // and does not change the error.
    if (response.status < 200 || response.status > 299) {
        answer.error = Error{kHttpClientErrorDomain, kBadStatus,
                             "Request failed: " + reasonFor(response.status) + " (" +
                                 std::to_string(response.status) + ")"};
        if (isJsonType(response.mimeType())) {
            auto decoded = platform::json::parse(result.data);
            if (!decoded.is_discarded())
                answer.decoded = std::move(decoded);
        }
        return answer;
    }
    // An empty 2xx body gives neither a value nor an error, whatever its content type.
    if (result.data.empty())
        return answer;
    const std::string type = response.mimeType();
    if (!isJsonType(type)) {
        answer.error = Error{kHttpClientErrorDomain, kUnacceptableContentType,
                             "Request failed: unacceptable content-type: " + type};
        return answer;
    }
    // Some servers answer "no content" with a lone blank: that is no value, not a fault.
    if (result.data.find_first_not_of(" \t\r\n") == std::string::npos)
        return answer;
    auto decoded = platform::json::parse(result.data);
    if (decoded.is_discarded()) {
        answer.error = Error{kHttpClientErrorDomain, kCannotDecodeContent,
                             "The data couldn't be read because it isn't in the correct format."};
        return answer;
    }
    answer.decoded = std::move(decoded);
    return answer;
}

}  // namespace

std::string HttpClient::acceptLanguage() {
    const auto languages = preferredLanguages();
    std::string header;
    for (size_t i = 0; i < languages.size(); ++i) {
        // Weights fall by 0.1 per place and the loop stops after the entry weighted 0.5, so at
        // most six languages are sent; "%0.1g" prints 1.0 as "1". For example, LANGUAGE=de_DE:fr
        // gives "de-DE;q=1, fr;q=0.9".
        const double weight = 1.0 - 0.1 * static_cast<double>(i);
        char text[16];
        std::snprintf(text, sizeof text, "%0.1g", weight);
        if (i > 0)
            header += ", ";
        header += languages[i] + ";q=" + text;
        if (weight <= 0.5)
            break;
    }
    return header;
}

std::string HttpClient::userAgent() {
    std::string name = executableName();
    // Falls back to the host identifier setting when the executable path cannot be read; the
    // version defaults to 1.0, and a failed uname leaves the release empty.
    if (name.empty())
        name = settings::get("host.identifier");
    const std::string version = settings::find("host.version").value_or("1.0");
    std::string release;
    utsname system{};
    if (uname(&system) == 0)
        release = system.release;
    // Filtering the finished string drops any non-ASCII or control byte from the name, version or
    // release alike.
    return asciiOnly(name + "/" + version + " (Mac OS X " + release + ")");
}

namespace {

struct BuilderHeaders {
    std::string acceptLanguage;
    std::string userAgent;
};

std::mutex g_headersMutex;
// Handed out as a shared pointer to const, so a caller holding a snapshot keeps it valid across a
// reset.
std::shared_ptr<const BuilderHeaders> g_headers;

std::shared_ptr<const BuilderHeaders> builderHeaders() {
    std::lock_guard lock(g_headersMutex);
    // Built under the lock on first use; after a reset, the next request rebuilds it from the
    // environment and settings as they are then.
    if (!g_headers)
        g_headers = std::make_shared<const BuilderHeaders>(
            BuilderHeaders{HttpClient::acceptLanguage(), HttpClient::userAgent()});
    return g_headers;
}

}  // namespace

void HttpClient::resetHeadersForTesting() {
    std::lock_guard lock(g_headersMutex);
    // Lets tests change LANGUAGE or the settings and see new headers on the next jsonRequest.
    g_headers.reset();
}

Request HttpClient::jsonRequest(const std::string& method, const std::string& url) const {
    Request request;
    request.method = method;
    request.url = url;
    const auto headers = builderHeaders();
    request.setHeader("Accept-Language", headers->acceptLanguage);
    request.setHeader("User-Agent", headers->userAgent);
    return request;
}

void HttpClient::runTask(Request request, TaskCompletion completion) {
    // Whatever thread the engine answers on, it only moves the result into a main-queue task, so
    // judging the answer and calling the completion both happen on the main thread, in a single
    // hop.
    TransferEngine::shared().run(
        std::move(request), [completion = std::move(completion)](Result result) mutable {
            // Decoded on the main queue with the completion, without a hop of its own.
            dispatch::mainQueue().async(
                [completion = std::move(completion), result = std::move(result)]() mutable {
                    Answer answer = judge(std::move(result));
                    // An empty completion still has the result judged, and then nothing is called.
                    if (completion)
                        completion(answer.response, std::move(answer.decoded), answer.error);
                });
        });
}

}  // namespace platform::net
