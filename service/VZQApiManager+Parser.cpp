// The message-parsing service client: the stored message file goes, base64-encoded inside a
// small JSON text, to the parsing service, which answers with the message's parts as a JSON
// object. The service is not the practice-management service: no bearer, no request
// conventions of the service client, the shared URL session instead of the HTTP client.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/log/Log.h"
#include "platform/net/Net.h"
#include "platform/store/Settings.h"
#include "platform/text/Text.h"
#include "service/ServiceSettings.h"
#include "service/VZQApiManager.h"

namespace {

constexpr const char* kErrorDomain = "b.Quorvane.VZQApiManager";
constexpr long kErrorCode = -228;
constexpr const char* kEndpointPath = "/document/mac/email";
constexpr const char* kHostSetting = "parser.host";
constexpr const char* kTidSetting = "parser.tid";
constexpr const char* kTidDefault = "pavlomir3852";
constexpr std::string_view kBodyPrefix = "{\"content\":\"";
constexpr std::string_view kBodySuffix = "\"}";

platform::Error parserError(const char* description) {
    return {kErrorDomain, kErrorCode, description};
}

void finish(const VZQApiManager::ParseCompletion& completion, std::optional<nlohmann::json> parsed,
            std::optional<platform::Error> error) {
    if (completion)
        completion(std::move(parsed), std::move(error));
}

// The whole file in one buffer of its size; none when it cannot be opened or read (missing,
// unreadable, a folder). A file that shrinks while it is read gives what it still holds.
std::optional<std::string> readWholeFile(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The parsing service's endpoint; none, and one log line naming the setting, when its host is
// not configured.
std::optional<std::string> endpoint() {
    std::optional<std::string> host = platform::settings::find(kHostSetting);
    if (!host) {
        quorvane::settings::reportMissing(kHostSetting);
        return std::nullopt;
    }
    return quorvane::settings::origin(*host, "parser.scheme") + kEndpointPath;
}

void send(std::string body, VZQApiManager::ParseCompletion completion) {
    std::optional<std::string> url = endpoint();
    if (!url) {
        finish(completion, std::nullopt,
               platform::Error{platform::kTransportErrorDomain, platform::net::kUnsupportedURL,
                               "unsupported URL"});
        return;
    }
    platform::net::Request request;
    request.method = "POST";
    request.url = std::move(*url);
    request.headers = {{"TID", platform::settings::get(kTidSetting, kTidDefault)},
                       {"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.timeoutSeconds = 60;
    request.cachePolicy = platform::net::CachePolicy::ProtocolDefault;

    platform::net::URLSession::shared().dataTask(
        std::move(request), [completion = std::move(completion)](platform::net::Result result) {
            if (result.error) {
                platform::log::write(result.error->description);
                finish(completion, std::nullopt, std::move(result.error));
                return;
            }
            // The status is not looked at: an error status with a JSON object is an answer.
            nlohmann::json answer = nlohmann::json::parse(result.data, nullptr, false);
            if (answer.is_object()) {
                finish(completion, std::move(answer), std::nullopt);
                return;
            }
            finish(completion, std::nullopt, parserError("serialization error"));
        });
}

}  // namespace

std::optional<std::string> VZQApiManager::parserRequestBody(std::string_view bytes) {
    constexpr std::size_t kFrame = kBodyPrefix.size() + kBodySuffix.size();
    const std::size_t maxInput = (std::numeric_limits<std::size_t>::max() / 2 - kFrame) / 4 * 3;
    if (bytes.size() > maxInput)
        return std::nullopt;
    const std::size_t encoded = (bytes.size() + 2) / 3 * 4;
    try {
        std::string body;
        body.reserve(kFrame + encoded);
        body.append(kBodyPrefix);
        platform::text::base64EncodeAppend(bytes, body);
        body.append(kBodySuffix);
        return body;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

void VZQApiManager::decodeEmailFromPath(const std::string& path, ParseCompletion completion) {
    platform::log::write("Processing file in path " + path);
    std::optional<std::string> body;
    {
        std::optional<std::string> bytes = readWholeFile(path);
        if (!bytes) {
            finish(completion, std::nullopt, parserError("Bad Path!"));
            return;
        }
        body = parserRequestBody(*bytes);
    }  // the file's bytes are let go before the request leaves, so that only the body is held
    if (!body) {
        finish(completion, std::nullopt, parserError("Bad File!"));
        return;
    }
    send(std::move(*body), std::move(completion));
}

void VZQApiManager::decodeEmailFromBytes(std::string_view bytes, ParseCompletion completion) {
    std::optional<std::string> body = parserRequestBody(bytes);
    if (!body) {
        finish(completion, std::nullopt, parserError("Bad File!"));
        return;
    }
    send(std::move(*body), std::move(completion));
}
