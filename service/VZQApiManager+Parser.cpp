// The message-parsing service client: the stored message file goes, base64-encoded inside a
// small JSON text, to the parsing service, which answers with the message's parts as a JSON
// object. The service is not the practice-management service: no bearer, no request
// conventions of the service client, the shared URL session instead of the HTTP client.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/base/Json.h"
#include "platform/log/Log.h"
#include "platform/net/Net.h"
#include "platform/store/RegularFile.h"
#include "platform/store/Settings.h"
#include "platform/text/Text.h"
#include "service/ServiceSettings.h"
#include "service/VZQApiManager.h"
#include "service/VZQFileSearcher.h"

namespace {

constexpr const char* kErrorDomain = "b.Quorvane.VZQApiManager";
constexpr long kErrorCode = -228;
constexpr const char* kEndpointPath = "/document/mac/email";
constexpr const char* kHostSetting = "parser.host";
constexpr const char* kTidSetting = "parser.tid";
constexpr const char* kTidDefault = "pavlomir3852";
constexpr std::string_view kBodyPrefix = "{\"content\":\"";
constexpr std::string_view kBodySuffix = "\"}";
// A multiple of three, so that pieces encode without padding.
constexpr std::size_t kPieceSize = 3 * 64 * 1024;

platform::Error parserError(const char* description) {
    return {kErrorDomain, kErrorCode, description};
}

void finish(const VZQApiManager::ParseCompletion& completion, std::optional<nlohmann::json> parsed,
            std::optional<platform::Error> error) {
    if (completion)
        completion(std::move(parsed), std::move(error));
}

// A large body is written once, front to back, into memory fresh from the system: with huge
// pages its first touch costs one fault per 2 MiB instead of one per 4 KiB. Only advice: where
// the kernel keeps no huge pages the body is built as before.
void askForHugePages(std::string& body) {
    constexpr std::size_t kHugePage = 2u << 20;
    if (body.capacity() < 2 * kHugePage)
        return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(body.data());
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + body.capacity()) / page * page;
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The body's frame around the encoded bytes, reserved for exactly `inputSize` bytes of input
// so that encoding into it never moves it; none when that much memory cannot be had.
std::optional<std::string> startBody(std::size_t inputSize) {
    constexpr std::size_t kFrame = kBodyPrefix.size() + kBodySuffix.size();
    const std::size_t maxInput = (std::numeric_limits<std::size_t>::max() / 2 - kFrame) / 4 * 3;
    if (inputSize > maxInput)
        return std::nullopt;
    try {
        std::string body;
        body.reserve(kFrame + (inputSize + 2) / 3 * 4);
        askForHugePages(body);
        body.append(kBodyPrefix);
        return body;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void finishBody(std::string& body) {
    body.append(kBodySuffix);
}

// Reads until `buffer` is full or the file ends; none on a read error.
std::optional<std::size_t> readFully(int fd, std::string& buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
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

// The request to the parsing service; none when its host is not configured.
std::optional<platform::net::Request> parserRequest(std::string body) {
    const platform::settings::Snapshot settings;  // one look at the settings for the request
    std::optional<std::string> url = endpoint();
    if (!url)
        return std::nullopt;
    platform::net::Request request;
    request.method = "POST";
    request.url = std::move(*url);
    request.headers = {{"TID", platform::settings::get(kTidSetting, kTidDefault)},
                       {"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.timeoutSeconds = 60;
    request.maxAnswerBytes = quorvane::settings::maxAnswerBytes();
    request.cachePolicy = platform::net::CachePolicy::ProtocolDefault;
    return request;
}

void send(std::string body, VZQApiManager::ParseCompletion completion) {
    std::optional<platform::net::Request> request = parserRequest(std::move(body));
    if (!request) {
        finish(completion, std::nullopt,
               platform::Error{platform::kTransportErrorDomain, platform::net::kUnsupportedURL,
                               "unsupported URL"});
        return;
    }
    platform::net::URLSession::shared().dataTask(
        std::move(*request), [completion = std::move(completion)](platform::net::Result result) {
            if (result.error) {
                platform::log::write(result.error->description);
                finish(completion, std::nullopt, std::move(result.error));
                return;
            }
            // The status is not looked at: an error status with a JSON object is an answer.
            nlohmann::json answer = platform::json::parse(result.data);
            if (answer.is_object()) {
                finish(completion, std::move(answer), std::nullopt);
                return;
            }
            finish(completion, std::nullopt, parserError("serialization error"));
        });
}

// The parsing request's body for the whole open file, read piece by piece into it; none with
// "Bad Path!" (a read failed) or "Bad File!" (the body cannot be formed) in `error`.
std::optional<std::string> bodyOfFile(platform::store::RegularFile& file,
                                      std::optional<platform::Error>& error) {
    // The file's size when it was opened: bytes it gains meanwhile are not read.
    const auto size = static_cast<std::size_t>(file.size());
    std::optional<std::string> body = startBody(size);
    if (!body) {
        error = parserError("Bad File!");
        return std::nullopt;
    }
    // The whole file goes into the one body, but through a small buffer: the file's bytes are
    // never held beside their encoding. Pieces are a multiple of three bytes, so that only the
    // last one can end in padding.
    std::string piece(std::min(size, kPieceSize), '\0');
    std::size_t left = size;
    while (left > 0) {
        piece.resize(std::min(left, kPieceSize));
        std::optional<std::size_t> got = readFully(file.descriptor(), piece);
        if (!got) {
            error = parserError("Bad Path!");
            return std::nullopt;
        }
        platform::text::base64EncodeAppend(std::string_view(piece).substr(0, *got), *body);
        if (*got < piece.size())
            break;  // the file was shorter than it said
        left -= *got;
    }
    finishBody(*body);
    return body;
}

}  // namespace

std::optional<std::string> VZQApiManager::parserRequestBody(std::string_view bytes) {
    std::optional<std::string> body = startBody(bytes.size());
    if (!body)
        return std::nullopt;
    platform::text::base64EncodeAppend(bytes, *body);
    finishBody(*body);
    return body;
}

std::optional<std::string> VZQApiManager::parserRequestBodyFromFile(
    const std::string& path, std::optional<platform::Error>& error) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = parserError("Bad Path!");
        return std::nullopt;
    }
    // Only a regular file, and no link: a pipe would stall the worker at the open, and a link
    // could send a file from outside the mail folder.
    auto file = platform::store::RegularFile::open(path, platform::store::Links::Refuse);
    if (!file) {
        error = parserError("Bad Path!");
        return std::nullopt;
    }
    return bodyOfFile(*file, error);
}

void VZQApiManager::decodeEmailFromPath(const std::string& path, ParseCompletion completion) {
    platform::log::write("Processing file in path " + path);
    // A stored message is sent only from inside the mail folder, where the file opened lies:
    // the search that found the path looked at it earlier.
    auto file = VZQFileSearcher::openInMailFolder(path);
    if (!file) {
        finish(completion, std::nullopt, parserError("Bad Path!"));
        return;
    }
    std::optional<platform::Error> error;
    std::optional<std::string> body = bodyOfFile(*file, error);
    if (!body) {
        finish(completion, std::nullopt, std::move(error));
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
