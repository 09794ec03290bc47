/*
 * Files mail messages as communications under a matter: for each message it finds the stored file,
 * has it parsed, uploads its attachments, looks up sender and receiver contacts and posts the
 * record. fileMessages drives a batch through p_fileMessage and returns the messages that were not
 * posted, stopping early once the sign-in has expired. fileOutgoingMessage does the same for a
 * message being composed, from texts the caller gives. An optional memory carries per-message
 * state across tries: the attachments already uploaded and, for outgoing mail, the moment of the
 * first try. The completion alert is shown only when nothing was left unfiled and no attachment
 * was dropped for want of a folder.
 */
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <set>

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/text/Text.h"
#include "service/CommunicationPosting.h"
#include "service/PluginAlert.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"
#include "service/VZQFileSearcher.h"
#include "service/VZQLogger.h"

namespace {

using namespace quorvane::communication;
using nlohmann::json;
using platform::Value;

// Alert text shown when no stored file is found for a message.
constexpr const char* kMissingFile = "Error occured: Can't find emlx file on your Mac";

// Seconds since 1970 at which the message was received, read as a floating value or else as an
// integer; 0 when the key holds neither.
double receivedDate(const Value::ObjectRef& message) {
    Value value = message->valueForKey("dateReceivedAsTimeIntervalSince1970");
    if (const double* d = value.as<double>())
        return *d;
    std::int64_t i = 0;
    if (value.integerValue(i))
        return static_cast<double>(i);
    return 0;
}

// Text for a log line: a string as it is, an object by its absoluteString when that is text,
// otherwise by its class name; "(null)" for anything else.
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

// Logs the data source's address and the library number of a message whose file was not found; the
// number stays 0 when the message gives no integer.
void traceMissingFile(const Value::ObjectRef& message) {
    Value source = sendIfAnswered(message, "dataSource");
    std::int64_t libraryID = 0;
    sendIfAnswered(message, "libraryID").integerValue(libraryID);
    VZQLogger::logArrayOfStrings({"emlx file is missing",
                                  describe(sendIfAnswered(source.object(), "url")),
                                  std::to_string(static_cast<long long>(libraryID))});
}

// Uploads the attachments that no earlier try of the filing uploaded fully (all of them
// without a memory) and notes those it uploads; false when they were dropped for want of a
// folder. `key` names an attachment in `uploaded`.
template <class Entry, class Key, class KeyOf, class UploadEach>
bool uploadRemaining(const std::vector<Entry>& attachments, std::set<Key>* uploaded, KeyOf key,
                     UploadEach uploadEach) {
    std::vector<Entry> remaining;
    for (const Entry& attachment : attachments) {
        if (!uploaded || !uploaded->contains(key(attachment)))
            remaining.push_back(attachment);
    }
    if (remaining.empty())
        return true;
    // uploadEach must answer one entry per remaining attachment, in the same order, since the
    // index below pairs them; no answer at all means the whole set was dropped.
    auto links = uploadEach(remaining);
    if (!links)
        return false;
    // Only attachments that got a link are remembered, so a failed one is tried again on the next
    // try of the filing.
    for (std::size_t i = 0; uploaded && i < remaining.size(); ++i) {
        if ((*links)[i])
            uploaded->insert(key(remaining[i]));
    }
    return true;
}

}  // namespace

bool VZQApiManager::sendMessages(const std::vector<platform::Value::ObjectRef>& messages,
                                 const std::vector<std::int64_t>& matterIDs,
                                 std::int64_t direction) {
    // True only when fileMessages leaves no message unfiled; no memory is kept between calls.
    return fileMessages(messages, matterIDs, direction).empty();
}

std::vector<platform::Value::ObjectRef> VZQApiManager::fileMessages(
    const std::vector<platform::Value::ObjectRef>& messages,
    const std::vector<std::int64_t>& matterIDs, std::int64_t /*direction: not acted on*/,
    quorvane::FilingMemory* memory) {
    // Every message is returned unfiled when no matter is given; an empty batch goes on and,
    // having nothing unfiled, shows the completion alert.
    if (!messages.empty() && matterIDs.empty())
        return messages;  // nowhere to file them
    std::vector<platform::Value::ObjectRef> unfiled;
    const VZQFileSearcher::Batch batch;  // each mailbox's folder is found once for the batch
    bool attachmentsDropped = false;
    for (auto message = messages.begin(); message != messages.end(); ++message) {
        // Only the first matter is used for every message; the others are not acted on.
        const std::int64_t matterID = matterIDs.front();
        // With a memory, each message and matter pair gets its own record, so a retry skips the
        // attachments it already uploaded.
        MessageFiled filed =
            p_fileMessage(*message, matterID, memory ? &memory->of(*message, matterID) : nullptr);
        attachmentsDropped = attachmentsDropped || filed.attachmentsDropped;
        if (filed.posted)
            continue;
        // Nothing more goes out once the sign-in has expired: the user was told once.
        if (dataManager().signInHasExpired()) {
            // The message that failed and every one after it are returned unposted, in their
            // order.
            unfiled.insert(unfiled.end(), message, messages.end());
            break;
        }
        unfiled.push_back(*message);
    }
    // Attachments dropped without a folder have had their alerts: the batch is not complete.
    if (unfiled.empty() && !attachmentsDropped)
        quorvane::showPluginAlert(kCompleted);
    return unfiled;
}

bool VZQApiManager::sendMessage(const platform::Value::ObjectRef& message, std::int64_t matterID,
                                std::int64_t) {
    // No memory: every attachment is uploaded again if the call is repeated.
    return p_fileMessage(message, matterID, nullptr).posted;
}

VZQApiManager::MessageFiled VZQApiManager::p_fileMessage(const platform::Value::ObjectRef& message,
                                                         std::int64_t matterID,
                                                         quorvane::MessageMemory* memory) {
    MessageFiled filed;
    // A null message goes back with the default result, before any lookup or alert.
    if (!message)
        return filed;
    const std::time_t received = wholeSeconds(receivedDate(message));

    VZQFileSearcher searcher;
    std::optional<MessageLocation> location = searcher.findPathForMessage(message);
    // No location, no path list or an empty one count alike as a missing file: it is traced, the
    // user is alerted and nothing is posted.
    if (!location || !location->emailPath || location->emailPath->empty()) {
        traceMissingFile(message);
        quorvane::showPluginAlert(kMissingFile);
        return filed;
    }
    // Only the first path found is parsed.
    const std::string path = location->emailPath->front();

    ParseOutcome outcome = awaitParse(
        [&](ParseCompletion completion) { decodeEmailFromPath(path, std::move(completion)); });
    if (outcome.error) {
        VZQLogger::logArrayOfStrings({"Parser server error", outcome.error->description, path});
        // A parse that reported an error is dropped entirely, so the body and subject fall back to
        // what the message itself holds.
        outcome.parsed.reset();
    }
    const std::optional<json>& parsed = outcome.parsed;

    // Attachments go up before the posting; a missing or empty list uploads nothing and drops
    // nothing.
    if (location->attachmentsPaths && !location->attachmentsPaths->empty()) {
        filed.attachmentsDropped = !uploadRemaining(
            *location->attachmentsPaths, memory ? &memory->uploadedFiles : nullptr,
            [](const std::string& entry) { return entry; },
            [&](const std::vector<std::string>& entries) {
                return uploadEachAttachment(entries, matterID);
            });
    }

    std::string body = bodyOf(parsed, message);

    std::string day = localDay(received);

    std::optional<std::string> subject = parsedText(parsed, "subject");
    // An absent or empty parsed subject falls back to the message's own subject, which may also be
    // absent.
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
    // senders is left out when no contact matches the From address; receivers is always set, as an
    // empty list when none match.
    if (auto senders = findSender(parsedText(parsed, "from")))
        data["senders"] = std::move(*senders);
    json receivers = findReseivers(parsedText(parsed, "to"));
    // The To and Cc contacts are joined into one list, To first.
    for (auto& entry : findReseivers(parsedText(parsed, "cc")))
        receivers.push_back(std::move(entry));
    data["receivers"] = std::move(receivers);

    filed.posted = postOrReport(*this, std::move(data), parsedDescription(parsed), memory);
    return filed;
}

bool VZQApiManager::sendOutgoingMessageParsed(
    std::int64_t matterID, std::int64_t, const std::vector<platform::Value::ObjectRef>& fileList,
    const std::string& body, const std::optional<std::string>& subject,
    const std::string& senderEmail, const std::vector<std::string>& recipientEmails) {
    return fileOutgoingMessage(matterID, fileList, body, subject, senderEmail, recipientEmails,
                               nullptr);
}

bool VZQApiManager::fileOutgoingMessage(std::int64_t matterID,
                                        const std::vector<platform::Value::ObjectRef>& fileList,
                                        const std::string& body,
                                        const std::optional<std::string>& subject,
                                        const std::string& senderEmail,
                                        const std::vector<std::string>& recipientEmails,
                                        quorvane::MessageMemory* memory) {
    bool attachmentsDropped = false;
    if (!fileList.empty()) {
        attachmentsDropped = !uploadRemaining(
            fileList, memory ? &memory->uploadedObjects : nullptr,
            [](const platform::Value::ObjectRef& attachment) {
                // Outgoing attachments are recognized by object address, so a retry skips only the
                // very objects uploaded before.
                return static_cast<const void*>(attachment.get());
            },
            [&](const std::vector<platform::Value::ObjectRef>& attachments) {
                return uploadEachOutgoingAttachment(attachments, matterID);
            });
    }

    // Taken after the uploads, which may have taken long; a retry posts the moment of the
    // first try, by which the service's copy of an unanswered posting is found.
    const std::time_t sent = memory && memory->sentAt ? *memory->sentAt : now();
    if (memory)
        memory->sentAt = sent;
    // An empty body is posted as the text "[empty]".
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
    // Only the first entry of recipientEmails is passed on, as one text that findReseivers splits
    // at each ", ".
    data["receivers"] = findReseivers(recipientEmails.empty()
                                          ? std::nullopt
                                          : std::optional<std::string>(recipientEmails.front()));

    // A failed posting returns false with no completion alert; the memory keeps the noted uploads
    // and sentAt for the next try.
    if (!postOrReport(*this, std::move(data), body, memory))
        return false;
    // Attachments dropped without a folder have had their alerts instead.
    if (!attachmentsDropped)
        quorvane::showPluginAlert(kCompleted);
    return true;
}
