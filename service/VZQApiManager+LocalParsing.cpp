// Reading a message object of the mail client locally, without the parsing service, into a
// plain-text body and the mail client's attachment objects. No road of the plug-in takes it.

#include <fstream>
#include <iterator>

#include "platform/runtime/Runtime.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"
#include "service/CommunicationPosting.h"
#include "service/Utils.h"
#include "service/VZQApiManager.h"
#include "service/VZQAttachmentsSeparator.h"

namespace {

using platform::Value;
using quorvane::communication::sendIfAnswered;
namespace rt = platform::runtime;

// Keys of the table that every parseMessage method returns through result(): the plain-text body
// under kText and the attachment list under kAttachments.
constexpr const char* kText = "text";
constexpr const char* kAttachments = "attachments";

// What separate() hands back: the body with tags stripped and the parts the separator split off.
// Both stay empty (nil text, no parts) when the bytes are missing or unreadable.
struct Separated {
    Value text;  // nil when the bytes were missing or not UTF-8
    VZQAttachmentsSeparator::Attachments attachments;
};

// The message bytes through the separator; the text body as plain text.
Separated separate(const Value& data) {
    // An early return leaves the text nil and the attachments empty, so attachmentObjects() then
    // yields an empty list rather than a failure.
    Separated out;
    std::optional<platform::Bytes> bytes = rt::dataBytes(data);
    if (!bytes)
        return out;
    // The bytes must read as UTF-8 before the separator sees them. Bytes that do not read as UTF-8
    // give nil text and no attachments.
    std::optional<std::string> text = platform::text::utf8Representation(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!text)
        return out;
    VZQAttachmentsSeparator separator;
    // parseEmail fills out.attachments as it goes and returns the body, which stripTagsProperties
    // then reduces to plain text.
    out.text = stripTagsProperties(separator.parseEmail(*text, out.attachments));
    return out;
}

// A new "MCAttachment" from `bytes`, or null when the class is missing or refuses the bytes.
Value::ObjectRef makeAttachment(const std::optional<std::string>& bytes,
                                const std::optional<std::string>& filename,
                                const std::string& mimeType) {
    // The class is looked up by name at run time. When the running mail client has no such class,
    // no attachment can be made.
    rt::ClassRef cls = rt::NSClassFromString("MCAttachment");
    if (!cls)
        return nullptr;
    // With no bytes, the initializer is sent a nil value, and the class alone decides whether an
    // object comes back.
    Value data;
    if (bytes)
        data = rt::makeData(platform::Bytes(bytes->begin(), bytes->end()));
    Value::ObjectRef made = rt::msgSend(rt::createInstance(cls), "initWithData:", {data}).object();
    if (!made)
        return nullptr;
    // A missing filename is sent as a nil value, not as an empty text.
    rt::msgSend(made, "setFilename:", {filename ? Value(*filename) : Value()});
    rt::msgSend(made, "setMimeType:", {Value(mimeType)});
    return made;
}

// Parts the class refuses are dropped without notice, so the list can be shorter than the
// separated parts.
Value::List attachmentObjects(const VZQAttachmentsSeparator::Attachments& attachments) {
    Value::List list;
    for (const auto& attachment : attachments) {
        if (auto made = makeAttachment(attachment->attachmentData(),
                                       attachment->attachmentFileName(), attachment->contentType()))
            list.push_back(std::move(made));
    }
    return list;
}

// Reads the whole file in binary mode, so line ends are not translated. A file that cannot be
// opened gives none, while an empty file gives an empty string.
std::optional<std::string> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A nil Value under either key stands for "nothing found" for that half of the result.
Value::Table result(Value text, Value attachments) {
    return {{kText, std::move(text)}, {kAttachments, std::move(attachments)}};
}

// Unwraps the receiver to its object before sending; chained calls use each step's answer as the
// next receiver.
Value member(const Value& receiver, const char* selector) {
    return sendIfAnswered(receiver.object(), selector);
}

}  // namespace

// Only MCOutgoingMessage objects are read. Null or any other object gives nil under both keys.
platform::Value::Table VZQApiManager::parseMessage0(const platform::Value::ObjectRef& message) {
    if (!message || !message->isKindOfClass("MCOutgoingMessage"))
        return result(Value(), Value());
    // rawData is the full message source, which separate() splits into text and attachment parts.
    Separated separated = separate(sendIfAnswered(message, "rawData"));
    return result(std::move(separated.text), attachmentObjects(separated.attachments));
}

// The body bytes come from the message's data source, asked with both flags true; the attachment
// files come from that source's attachment directory.
platform::Value::Table VZQApiManager::parseMessage1(const platform::Value::ObjectRef& message) {
    Value source = sendIfAnswered(message, "dataSource");
    Separated separated = separate(
        sendIfAnswered(source.object(), "bodyDataForMessage:fetchIfNotAvailable:allowPartial:",
                       {Value(message), Value(true), Value(true)}));

    Value folder =
        sendIfAnswered(source.object(), "attachmentsDirectoryForMessage:", {Value(message)});
    // attachmentsArrayForPath maps each file name in the folder to its path. Without a folder
    // text, the map is empty.
    const std::map<std::string, std::string> files = folder.text()
                                                         ? attachmentsArrayForPath(*folder.text())
                                                         : std::map<std::string, std::string>();

    Value::List list;
    for (const auto& attachment : separated.attachments) {
        // A part named after no file of the folder hands the attachment class no bytes.
        std::optional<std::string> name = attachment->attachmentFileName();
        std::optional<std::string> bytes;
        // A part takes its bytes from the folder file whose name matches its own exactly. A part
        // without a name or without a match gets none.
        if (name) {
            if (auto file = files.find(*name); file != files.end())
                bytes = fileBytes(file->second);
        }
        if (auto made = makeAttachment(bytes, name, attachment->contentType()))
            list.push_back(std::move(made));
    }
    // Every folder file is then added again as application/octet-stream. A file matched above
    // therefore appears twice: once with the part's content type and once generic.
    for (const auto& [name, path] : files) {
        if (auto made = makeAttachment(fileBytes(path), name, "application/octet-stream"))
            list.push_back(std::move(made));
    }
    return result(std::move(separated.text), std::move(list));
}

// No separator runs here: the text is the parsed HTML of the message body with tags stripped, and
// the attachments are the body's own attachment objects.
platform::Value::Table VZQApiManager::parseMessage2(const platform::Value::ObjectRef& message) {
    Value body = sendIfAnswered(message, "messageBody");
    Value html = member(member(body, "parsedMessage"), "html");
    Value text = html.text() ? Value(stripTagsProperties(*html.text())) : Value();
    Value attachments = member(body, "attachments");
    // Anything other than a list under "attachments" becomes nil.
    if (!attachments.list())
        attachments = Value();
    return result(std::move(text), std::move(attachments));
}

// The text is the parsed message's attributed string. The attachments are the values of
// attachmentsByURL in the table's iteration order, with the URLs dropped.
platform::Value::Table VZQApiManager::parseMessage3(const platform::Value::ObjectRef& message) {
    Value parsed = sendIfAnswered(message, "parsedMessage");
    Value text = member(member(parsed, "attributedString"), "string");
    if (!text.text())
        text = Value();
    Value attachments;
    const Value table = member(parsed, "attachmentsByURL");
    if (const Value::Table* byURL = table.table()) {
        Value::List values;
        for (const auto& [url, attachment] : *byURL)
            values.push_back(attachment);
        attachments = std::move(values);
    }
    return result(std::move(text), std::move(attachments));
}

platform::Value::Table VZQApiManager::parseMessage4(const platform::Value::ObjectRef& message) {
    // Reads the same way as parseMessage0 but from bodyData, and with no class check on the
    // message.
    Separated separated = separate(sendIfAnswered(message, "bodyData"));
    return result(std::move(separated.text), attachmentObjects(separated.attachments));
}

// An object must be an MFMessageAddressee, and its address text is returned. A text without '<' is
// returned whole; other texts go through the pattern.
std::optional<std::string> VZQApiManager::rawEmailForObject(const platform::Value& object) {
    if (Value::ObjectRef addressee = object.object()) {
        if (addressee->className() != "MFMessageAddressee")
            return std::nullopt;
        Value address = sendIfAnswered(addressee, "address");
        return address.text() ? std::optional<std::string>(*address.text()) : std::nullopt;
    }
    const std::string* text = object.text();
    if (!text)
        return std::nullopt;
    if (text->find('<') == std::string::npos)
        return *text;
    static const platform::text::Regex pattern("[^<]*<([^>]*)>");
    auto match = pattern.firstMatch(*text);
    // When the pattern finds nothing, the text comes back unchanged. For example, "Name <a@b" has
    // no closing '>' and is returned as it is.
    if (!match || match->empty() || !match->front())
        return *text;
    return std::string(*match->front());
}

// Wraps each element as a one-key table. For example, [a, b] with key "email" gives [{email: a},
// {email: b}]; a null array gives an empty list.
platform::Value::List VZQApiManager::dictionarizeArray(const platform::Value::List* array,
                                                       const std::string& key) {
    Value::List out;
    if (!array)
        return out;
    for (const Value& element : *array)
        out.push_back(Value::Table{{key, element}});
    return out;
}
