#include "service/CommunicationPosting.h"

#include <chrono>
#include <cmath>
#include <memory>

#include "platform/base/Json.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/text/Text.h"
#include "service/PluginAlert.h"
#include "service/ServiceJson.h"
#include "service/VZQLogger.h"

namespace quorvane::communication {

namespace {

constexpr const char* kServerErrorDomain = "com.quorvane.server";
constexpr long kServerErrorCode = -10;
constexpr const char* kJsonErrorDomain = "platform.json";
constexpr long kJsonErrorCode = 3840;
constexpr double kPostingTimeout = 50;

}  // namespace

using nlohmann::json;
using platform::Value;

// Mail text may carry bytes that are not UTF-8; the writer replaces them instead of throwing.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A member of the parsed message that is a text; anything else counts as absent.
std::optional<std::string> parsedText(const std::optional<json>& parsed, const char* key) {
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The service requires a subject for a new communication (since 2025-08): a message without
// one, or with an empty one, goes in under "(no subject)".
std::string subjectOrPlaceholder(const std::optional<std::string>& subject) {
    return subject && !subject->empty() ? *subject : std::string(kNoSubject);
}

std::string parsedDescription(const std::optional<json>& parsed) {
    return parsed ? quorvane::json::traceText(*parsed) : "(null)";
}

std::time_t wholeSeconds(double seconds) {
    if (!std::isfinite(seconds))
        return 0;
    return static_cast<std::time_t>(std::floor(seconds));
}

// The calendar day in the system's current time zone, "yyyy-MM-dd".
std::string localDay(std::time_t when) {
    tzset();  // the zone may have been changed since the last call
    std::tm parts{};
    localtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// ISO 8601 in UTC, "yyyy-MM-dd'T'HH:mm:ss'Z'".
std::string utcDateTime(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::time_t now() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// Sends `selector` only when the message answers it, so that a message object of another
// make never stops the worker.
Value sendIfAnswered(const Value::ObjectRef& receiver, const std::string& selector,
                     const Value::List& args) {
    if (!receiver || !platform::runtime::respondsToSelector(receiver, selector))
        return {};
    return platform::runtime::msgSend(receiver, selector, args);
}

// The message's own body bytes, as UTF-8 text; none when they are missing or not UTF-8.
std::optional<std::string> ownBody(const Value::ObjectRef& message) {
    Value data = sendIfAnswered(
        message, "bodyDataFetchIfNotAvailable:allowPartial:", {Value(true), Value(true)});
    auto bytes = platform::runtime::dataBytes(data);
    if (!bytes)
        return std::nullopt;
    return platform::text::utf8Representation(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Posts a communication record; the failure, if any: a transport error, an answer that is not
// a JSON object or array, or an "error" member in the answer.
std::optional<platform::Error> postCommunication(const VZQApiManager& client, const json& record) {
    // Built now, so that it carries the access token held at this moment.
    platform::net::Request request =
        client.apiRequest("POST", "communications", kPostingTimeout,
                          platform::net::CachePolicy::ReloadIgnoringLocalCache);
    request.setHeader("Content-Type", "application/json");
    request.body = compact(record);

    platform::net::Result result = client.sendSynchronous(request);
    if (result.error)
        return result.error;

    // The status is not looked at: any JSON answer without "error" counts as posted.
    auto answer = platform::json::parse(result.data);
    if (!answer.is_object() && !answer.is_array())
        return platform::Error{kJsonErrorDomain, kJsonErrorCode,
                               "The data couldn't be read because it isn't in the correct format."};
    if (!answer.is_object())
        return std::nullopt;
    auto error = answer.find("error");
    if (error == answer.end())
        return std::nullopt;
    if (error->is_object()) {
        auto message = error->find("message");
        if (message != error->end() && message->is_string())
            return platform::Error{kServerErrorDomain, kServerErrorCode,
                                   message->get<std::string>()};
    }
    return platform::Error{kServerErrorDomain, kServerErrorCode,
                           "The service reported an error without a message."};
}

std::string bodyOf(const std::optional<json>& parsed, const Value::ObjectRef& message) {
    std::optional<std::string> body = parsedText(parsed, "body");
    if (!body || body->empty())
        body = ownBody(message);
    if (!body || body->empty()) {
        VZQLogger::logArrayOfStrings({"Parser server returned empty body or smth",
                                      "response: " + parsedDescription(parsed)});
        body = "[Empty]";
    }
    return std::move(*body);
}

bool postOrReport(const VZQApiManager& client, json data, const std::string& requestTrace) {
    auto error = postCommunication(client, json{{"data", std::move(data)}});
    if (!error)
        return true;
    VZQLogger::logArrayOfStrings({"Error occurred while making new communication",
                                  error->description,
                                  "request was constructed with: " + requestTrace});
    quorvane::showPluginAlert("Error occured: " + error->description);
    return false;
}

ParseOutcome awaitParse(const std::function<void(VZQApiManager::ParseCompletion)>& start) {
    // The completion runs at once or on another thread; the group orders its writes before
    // the reads after the wait.
    auto outcome = std::make_shared<ParseOutcome>();
    auto group = std::make_shared<platform::dispatch::Group>();
    group->enter();
    start([outcome, group](std::optional<json> parsed, std::optional<platform::Error> error) {
        if (error) {
            platform::log::write(error->description);
            outcome->error = std::move(error);
        } else {
            outcome->parsed = std::move(parsed);
        }
        group->leave();
    });
    group->wait();
    return std::move(*outcome);
}

}  // namespace quorvane::communication
