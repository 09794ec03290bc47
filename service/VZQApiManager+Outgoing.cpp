// The second road for an outgoing message: the message object's own source, cut down to its
// headers and text parts, goes to the parsing service, and the answer is filed. No road of the
// plug-in takes it.

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/runtime/Runtime.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"
#include "platform/ui/Alert.h"
#include "service/CommunicationPosting.h"
#include "service/PluginAlert.h"
#include "service/VZQApiManager.h"
#include "service/VZQAttachmentsSeparator.h"
#include "service/VZQLogger.h"

namespace {

using namespace quorvane::communication;
using nlohmann::json;
using platform::Value;
namespace rt = platform::runtime;

// Any piece of the multipart source whose text contains this header name is dropped when the
// source is cut down to headers and text parts.
constexpr std::string_view kDisposition = "Content-Disposition";

// Copies out a Value's text; a value of any other kind gives none.
std::optional<std::string> textOf(const Value& value) {
    if (const std::string* text = value.text())
        return *text;
    return std::nullopt;
}

// The milliseconds of "/Date(<number>+": an optional sign, digits, an optional fraction.
std::optional<double> parsedMilliseconds(std::string_view date) {
    // The number runs from just after "/Date(" to the first '+' after it. For example,
    // "/Date(1500+0000)/" gives 1500, and a date with no '+' gives none.
    constexpr std::string_view kOpen = "/Date(";
    const std::size_t open = date.find(kOpen);
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t from = open + kOpen.size();
    const std::size_t plus = date.find('+', from);
    if (plus == std::string_view::npos)
        return std::nullopt;
    const std::string number(date.substr(from, plus - from));
    // The shape is checked by hand before strtod, so forms strtod would also take (exponents, hex,
    // "inf", "nan", leading spaces) are refused. For example, "-12.5" passes, while "1e3" and "."
    // do not.
    std::size_t i = 0;
    if (i < number.size() && (number[i] == '-' || number[i] == '+'))
        ++i;
    std::size_t digits = 0;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9')
        ++i, ++digits;
    if (i < number.size() && number[i] == '.') {
        ++i;
        while (i < number.size() && number[i] >= '0' && number[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0 || i != number.size())
        return std::nullopt;
    // errno is cleared so that ERANGE reflects only this call. A result that is not finite is
    // refused as well.
    errno = 0;
    const double value = std::strtod(number.c_str(), nullptr);
    if (errno == ERANGE || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The moment of the answer's "date", in whole seconds; an absent date is the moment 0, a date
// of another shape none.
std::optional<std::time_t> momentOfParsedDate(const std::optional<std::string>& date) {
    if (!date)
        return 0;
    std::optional<double> ms = parsedMilliseconds(*date);
    if (!ms)
        return std::nullopt;
    // Milliseconds become seconds before wholeSeconds. For example, 1500 becomes 1.5.
    return wholeSeconds(*ms / 1000.0);
}

}  // namespace

// An absent date gives the local day of moment 0; only a date of another shape gives none.
std::optional<std::string> VZQApiManager::dayOfParsedDate(const std::optional<std::string>& date) {
    std::optional<std::time_t> moment = momentOfParsedDate(date);
    if (!moment)
        return std::nullopt;
    return localDay(*moment);
}

std::optional<std::string> VZQApiManager::getOnlyHeadersAndText(
    const platform::Value::ObjectRef& message) {
    std::optional<platform::Bytes> raw = rt::dataBytes(sendIfAnswered(message, "rawData"));
    if (!raw)
        return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(raw->data()), raw->size());
    if (!platform::text::isValidUtf8(bytes))
        return std::nullopt;
    // A message without a boundary is not multipart and is returned whole.
    std::optional<std::string> boundary = VZQAttachmentsSeparator::boundaryOfMessage(bytes);
    if (!boundary)
        return std::string(bytes);

    const std::string separator = "--" + *boundary;
    std::string result;
    result.reserve(bytes.size());
    // Walks the pieces between "--boundary" separators. Each kept piece is appended followed by
    // the separator, and a dropped piece loses its following separator too. For example,
    // "H\n--b\nX\n--b--\n" gives "H\n--b\nX\n--b".
    std::size_t start = 0;
    while (true) {
        const std::size_t hit = bytes.find(separator, start);
        const std::string_view piece = bytes.substr(
            start, hit == std::string_view::npos ? std::string_view::npos : hit - start);
        if (piece.find(kDisposition) == std::string_view::npos) {
            if (piece == "--\n")
                break;  // the rest after a closing delimiter with a single line feed
            result.append(piece);
            result.append(separator);
        }
        if (hit == std::string_view::npos)
            break;
        start = hit + separator.size();
    }
    return result;
}

void VZQApiManager::decodeOutgoingMessage(const platform::Value::ObjectRef& message,
                                          ParseCompletion completion) {
    std::optional<std::string> bytes = getOnlyHeadersAndText(message);
    // A source that cannot be read completes at once with two nones, and the parsing service is
    // never asked.
    if (!bytes) {
        if (completion)
            completion(std::nullopt, std::nullopt);
        return;
    }
    decodeEmailFromBytes(*bytes, std::move(completion));
}

bool VZQApiManager::sendOutgoingMessage(
    const platform::Value::ObjectRef& message, std::int64_t matterID, std::int64_t,
    const std::optional<std::vector<platform::Value::ObjectRef>>& fileList) {
    // The upload's outcome is remembered only to decide whether the closing "completed" alert is
    // shown.
    bool attachmentsDropped = false;
    if (fileList && !fileList->empty())
        attachmentsDropped = !uploadOutgoingAttachments(*fileList, matterID);

    // awaitParse waits for the decode's completion, so this method blocks until the parsing
    // service answers. An error discards any answer.
    ParseOutcome outcome = awaitParse(
        [&](ParseCompletion completion) { decodeOutgoingMessage(message, std::move(completion)); });
    if (outcome.error) {
        VZQLogger::logArrayOfStrings({"Parser server error", outcome.error->description});
        outcome.parsed.reset();
    }
    // Only an object answer is a Parsed message.
    if (outcome.parsed && !outcome.parsed->is_object())
        outcome.parsed.reset();
    const std::optional<json>& parsed = outcome.parsed;

    std::optional<std::string> subject;
    std::optional<std::string> from;
    std::optional<std::string> to;
    // The moment starts as now. A parse answer with no "date" makes it moment 0, because
    // momentOfParsedDate gives 0 for an absent date.
    std::time_t moment = now();
    if (parsed) {
        // A date of a shape the answer does not settle counts as today.
        if (std::optional<std::time_t> dated = momentOfParsedDate(parsedText(parsed, "date")))
            moment = *dated;
        subject = parsedText(parsed, "subject");
        // An empty or missing subject in the answer falls back to the message object's own
        // subject.
        if (!subject || subject->empty())
            subject = textOf(sendIfAnswered(message, "subject"));
        from = parsedText(parsed, "from");
        to = parsedText(parsed, "to");
    } else {
        subject = textOf(sendIfAnswered(message, "subject"));
        // Without an answer, only the first recipient is taken, and only when it is a text.
        Value recipients = sendIfAnswered(message, "toRecipients");
        if (const Value::List* list = recipients.list(); list && !list->empty())
            to = textOf(list->front());
        from = textOf(sendIfAnswered(message, "sender"));
    }

    std::string body = bodyOf(parsed, message);

    // "date" is the local day and "received_at" the UTC time of the same moment.
    json data = {{"type", "EmailCommunication"},
                 {"body", std::move(body)},
                 {"date", localDay(moment)},
                 {"received_at", utcDateTime(moment)},
                 {"matter", {{"id", matterID}}}};
    data["subject"] = subjectOrPlaceholder(subject);
    // Senders are set only when findSender finds some; receivers are always set.
    if (auto senders = findSender(from))
        data["senders"] = std::move(*senders);
    data["receivers"] = findReseivers(to);

    // A failed post returns false before any alert is shown.
    if (!postOrReport(*this, std::move(data), parsedDescription(parsed)))
        return false;
    // Attachments dropped without a folder have had their alerts instead.
    if (!attachmentsDropped)
        quorvane::showPluginAlert(kCompleted);
    return true;
}

// Builds an MCAttachment from each holder's "_contents" value. Holders that are not objects, or
// whose initializer gives no object, are skipped; a missing class gives an empty list.
platform::Value::List VZQApiManager::parseAttachmentsFromOutgoingMessage(
    const platform::Value::List& holders) {
    Value::List result;
    rt::ClassRef cls = rt::NSClassFromString("MCAttachment");
    if (!cls)
        return result;
    for (const Value& holder : holders) {
        Value::ObjectRef object = holder.object();
        if (!object)
            continue;
        Value contents = object->valueForKey("_contents");
        Value made = rt::msgSend(rt::createInstance(cls), "initWithData:", {contents});
        if (made.object())
            result.push_back(std::move(made));
    }
    return result;
}

// Shows a modal alert with one OK button and blocks until it is dismissed. For an error, the
// detail follows a colon with no space, so "Upload failed" and "timeout" give "Upload
// failed:timeout".
void VZQApiManager::dispatchMessage(const std::string& message, bool isError,
                                    const std::string& errorDetail) {
    platform::ui::Alert alert;
    alert.messageText = isError ? message + ":" + errorDetail : message;
    alert.informativeText = "";
    alert.addButtonWithTitle("OK");
    alert.runModal();
}

void VZQApiManager::A() {}
