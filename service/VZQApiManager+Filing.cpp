#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/text/Text.h"
#include "service/PluginAlert.h"
#include "service/ServiceJson.h"
#include "service/VZQApiManager.h"
#include "service/VZQFileSearcher.h"
#include "service/VZQLogger.h"

namespace {

using nlohmann::json;
using platform::Value;

constexpr const char* kServerErrorDomain = "com.quorvane.server";
constexpr long kServerErrorCode = -10;
constexpr const char* kJsonErrorDomain = "platform.json";
constexpr long kJsonErrorCode = 3840;
constexpr double kPostingTimeout = 50;

constexpr const char* kCompleted = "Message upload completed.";
constexpr const char* kNoSubject = "(no subject)";
constexpr const char* kMissingFile = "Error occured: Can't find emlx file on your Mac";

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

double receivedDate(const Value::ObjectRef& message) {
    Value value = message->valueForKey("dateReceivedAsTimeIntervalSince1970");
    if (const double* d = value.as<double>())
        return *d;
    std::int64_t i = 0;
    if (value.integerValue(i))
        return static_cast<double>(i);
    return 0;
}

// Sends `selector` only when the message answers it, so that a message object of another
// make never stops the worker.
Value sendIfAnswered(const Value::ObjectRef& receiver, const std::string& selector,
                     const Value::List& args = {}) {
    if (!receiver || !platform::runtime::respondsToSelector(receiver, selector))
        return {};
    return platform::runtime::msgSend(receiver, selector, args);
}

std::string describe(const Value& value) {
    if (const std::string* text = value.text())
        return *text;
    if (auto object = value.object()) {
        Value absolute = object->valueForKey("absoluteString");
        if (const std::string* text = absolute.text())
            return *text;
        return object->className();
    }
    return "(null)";
}

void traceMissingFile(const Value::ObjectRef& message) {
    Value source = sendIfAnswered(message, "dataSource");
    std::int64_t libraryID = 0;
    sendIfAnswered(message, "libraryID").integerValue(libraryID);
    VZQLogger::logArrayOfStrings({"emlx file is missing",
                                  describe(sendIfAnswered(source.object(), "url")),
                                  std::to_string(static_cast<long long>(libraryID))});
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
    auto answer = json::parse(result.data, nullptr, false);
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

struct ParseOutcome {
    std::optional<json> parsed;
    std::optional<platform::Error> error;
};

}  // namespace

bool VZQApiManager::sendMessages(const std::vector<platform::Value::ObjectRef>& messages,
                                 const std::vector<std::int64_t>& matterIDs,
                                 std::int64_t direction) {
    return fileMessages(messages, matterIDs, direction).empty();
}

std::vector<platform::Value::ObjectRef> VZQApiManager::fileMessages(
    const std::vector<platform::Value::ObjectRef>& messages,
    const std::vector<std::int64_t>& matterIDs, std::int64_t direction) {
    if (!messages.empty() && matterIDs.empty())
        return messages;  // nowhere to file them
    std::vector<platform::Value::ObjectRef> unfiled;
    for (const auto& message : messages) {
        if (!sendMessage(message, matterIDs.front(), direction))
            unfiled.push_back(message);
    }
    if (unfiled.empty())
        quorvane::showPluginAlert(kCompleted);
    return unfiled;
}

bool VZQApiManager::sendMessage(const platform::Value::ObjectRef& message, std::int64_t matterID,
                                std::int64_t) {
    if (!message)
        return false;
    const std::time_t received = wholeSeconds(receivedDate(message));

    VZQFileSearcher searcher;
    std::optional<MessageLocation> location = searcher.findPathForMessage(message);
    if (!location || !location->emailPath || location->emailPath->empty()) {
        traceMissingFile(message);
        quorvane::showPluginAlert(kMissingFile);
        return false;
    }
    const std::string path = location->emailPath->front();

    // The completion runs at once or on another thread; the group orders its writes before
    // the reads below.
    auto outcome = std::make_shared<ParseOutcome>();
    auto group = std::make_shared<platform::dispatch::Group>();
    group->enter();
    decodeEmailFromPath(
        path, [outcome, group](std::optional<json> parsed, std::optional<platform::Error> error) {
            if (error) {
                platform::log::write(error->description);
                outcome->error = std::move(error);
            } else {
                outcome->parsed = std::move(parsed);
            }
            group->leave();
        });
    group->wait();
    if (outcome->error) {
        VZQLogger::logArrayOfStrings({"Parser server error", outcome->error->description, path});
        outcome->parsed.reset();
    }
    const std::optional<json>& parsed = outcome->parsed;

    if (location->attachmentsPaths && !location->attachmentsPaths->empty())
        uploadAttachments(*location->attachmentsPaths, matterID);

    std::optional<std::string> body = parsedText(parsed, "body");
    if (!body || body->empty())
        body = ownBody(message);
    if (!body || body->empty()) {
        VZQLogger::logArrayOfStrings({"Parser server returned empty body or smth",
                                      "response: " + parsedDescription(parsed)});
        body = "[Empty]";
    }

    std::string day = localDay(received);

    std::optional<std::string> subject = parsedText(parsed, "subject");
    if (!subject || subject->empty()) {
        Value own = message->valueForKey("subject");
        subject = own.text() ? std::optional<std::string>(*own.text()) : std::nullopt;
    }

    json data = {{"type", "EmailCommunication"},
                 {"body", std::move(*body)},
                 {"date", std::move(day)},
                 {"received_at", utcDateTime(received)},
                 {"matter", {{"id", matterID}}}};
    data["subject"] = subjectOrPlaceholder(subject);
    if (auto senders = findSender(parsedText(parsed, "from")))
        data["senders"] = std::move(*senders);
    json receivers = findReseivers(parsedText(parsed, "to"));
    for (auto& entry : findReseivers(parsedText(parsed, "cc")))
        receivers.push_back(std::move(entry));
    data["receivers"] = std::move(receivers);

    if (auto error = postCommunication(*this, json{{"data", std::move(data)}})) {
        VZQLogger::logArrayOfStrings(
            {"Error occurred while making new communication", error->description,
             "request was constructed with: " + parsedDescription(parsed)});
        quorvane::showPluginAlert("Error occured: " + error->description);
        return false;
    }
    return true;
}

bool VZQApiManager::sendOutgoingMessageParsed(
    std::int64_t matterID, std::int64_t, const std::vector<platform::Value::ObjectRef>& fileList,
    const std::string& body, const std::optional<std::string>& subject,
    const std::string& senderEmail, const std::vector<std::string>& recipientEmails) {
    if (!fileList.empty())
        uploadOutgoingAttachments(fileList, matterID);

    // Taken after the uploads, which may have taken long.
    const std::time_t sent = now();
    json data = {{"type", "EmailCommunication"},
                 {"body", body.empty() ? std::string("[empty]") : body},
                 {"date", localDay(sent)},
                 {"received_at", utcDateTime(sent)},
                 {"matter", {{"id", matterID}}}};
    data["subject"] = subjectOrPlaceholder(subject);
    // The compose window gives an empty text when it names no sender: nothing to look up.
    std::optional<std::string> sender;
    if (!senderEmail.empty())
        sender = senderEmail;
    if (auto senders = findSender(sender))
        data["senders"] = std::move(*senders);
    data["receivers"] = findReseivers(recipientEmails.empty()
                                          ? std::nullopt
                                          : std::optional<std::string>(recipientEmails.front()));

    if (auto error = postCommunication(*this, json{{"data", std::move(data)}})) {
        VZQLogger::logArrayOfStrings({"Error occurred while making new communication",
                                      error->description, "request was constructed with: " + body});
        quorvane::showPluginAlert("Error occured: " + error->description);
        return false;
    }
    quorvane::showPluginAlert(kCompleted);
    return true;
}
