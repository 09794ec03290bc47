#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/text/Text.h"
#include "service/CommunicationPosting.h"
#include "service/PluginAlert.h"
#include "service/VZQApiManager.h"
#include "service/VZQFileSearcher.h"
#include "service/VZQLogger.h"

namespace {

using namespace quorvane::communication;
using nlohmann::json;
using platform::Value;

constexpr const char* kMissingFile = "Error occured: Can't find emlx file on your Mac";

double receivedDate(const Value::ObjectRef& message) {
    Value value = message->valueForKey("dateReceivedAsTimeIntervalSince1970");
    if (const double* d = value.as<double>())
        return *d;
    std::int64_t i = 0;
    if (value.integerValue(i))
        return static_cast<double>(i);
    return 0;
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
    const VZQFileSearcher::Batch batch;  // each mailbox's folder is found once for the batch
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

    ParseOutcome outcome = awaitParse(
        [&](ParseCompletion completion) { decodeEmailFromPath(path, std::move(completion)); });
    if (outcome.error) {
        VZQLogger::logArrayOfStrings({"Parser server error", outcome.error->description, path});
        outcome.parsed.reset();
    }
    const std::optional<json>& parsed = outcome.parsed;

    if (location->attachmentsPaths && !location->attachmentsPaths->empty())
        uploadAttachments(*location->attachmentsPaths, matterID);

    std::string body = bodyOf(parsed, message);

    std::string day = localDay(received);

    std::optional<std::string> subject = parsedText(parsed, "subject");
    if (!subject || subject->empty()) {
        Value own = message->valueForKey("subject");
        subject = own.text() ? std::optional<std::string>(*own.text()) : std::nullopt;
    }

    json data = {{"type", "EmailCommunication"},
                 {"body", std::move(body)},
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

    return postOrReport(*this, std::move(data), parsedDescription(parsed));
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

    if (!postOrReport(*this, std::move(data), body))
        return false;
    quorvane::showPluginAlert(kCompleted);
    return true;
}
