/*
 * Defines the message classes as objects that answer stored values, and builds instances of them.
 * `makeMessage` fills an "MCMessage" or "MCOutgoingMessage" from `MessageFields` and links it to a
 * new "MFLibraryStore" that holds only the mailbox URL. The store answers its queries by reading
 * values stored on the message passed to it. Parsed messages and bodies are built apart and reach
 * a message only through the `messageBody` and `parsedMessage` values of its fields.
 */
#include "host/Messages.h"

#include "host/ClassBuilder.h"

namespace host {

namespace rt = platform::runtime;
using platform::Value;

namespace {

Value bytesOrNil(const Value& v) {
    // An argument that `rt::dataBytes` yields no bytes for is stored as nil.
    auto bytes = rt::dataBytes(v);
    return bytes ? Value(std::move(*bytes)) : Value();
}

template <class T>
Value optionalValue(const std::optional<T>& v) {
    // An empty optional is stored as nil, so its getter answers nil rather than an empty text or
    // empty bytes.
    return v ? Value(*v) : Value();
}

rt::ObjectRef makeMessage(const char* className, const MessageFields& fields) {
    // Each message gets its own store object; two messages with the same URL do not share one.
    rt::ObjectRef store = rt::createInstance(rt::NSClassFromString("MFLibraryStore"));
    store->store("_url", fields.mailboxURL);
    rt::ObjectRef message = rt::createInstance(rt::NSClassFromString(className));
    message->store("_libraryID", fields.libraryID);
    message->store("_dataSource", store);
    // Stored under the key "dateReceivedAsTimeIntervalSince1970" itself; no getter is defined for
    // it below.
    message->store("dateReceivedAsTimeIntervalSince1970", optionalValue(fields.dateReceived));
    message->store("_subject", optionalValue(fields.subject));
    message->store("_bodyData", optionalValue(fields.bodyData));
    message->store("_rawData", optionalValue(fields.rawData));
    message->store("_sender", optionalValue(fields.sender));
    Value::List to;
    for (const auto& address : fields.to)
        to.push_back(address);
    message->store("_toRecipients", std::move(to));
    message->store("_attachmentsDirectory", optionalValue(fields.attachmentsDirectory));
    // Stored exactly as given, nil included.
    message->store("_messageBody", fields.messageBody);
    message->store("_parsedMessage", fields.parsedMessage);
    return message;
}

}  // namespace

void Messages::define() {
    ClassBuilder("MFLibraryStore", "NSObject")
        .getter("url", "_url")
        .method("bodyDataForMessage:fetchIfNotAvailable:allowPartial:", "@32@0:8@16c24c28",
                [](auto&, auto&, const Value::List& args) {
                    rt::ObjectRef message = argument(args, 0).object();
                    // Answers the message's `_rawData`, not `_bodyData`, and ignores both flags. A
                    // nil message gives nil.
                    return message ? message->storedValue("_rawData") : Value();
                })
        .method("attachmentsDirectoryForMessage:", "@24@0:8@16",
                [](auto&, auto&, const Value::List& args) {
                    rt::ObjectRef message = argument(args, 0).object();
                    return message ? message->storedValue("_attachmentsDirectory") : Value();
                });

    ClassBuilder("MCMessage", "NSObject")
        .getter("libraryID", "_libraryID")
        .getter("dataSource", "_dataSource")
        .getter("subject", "_subject")
        .getter("sender", "_sender")
        .getter("toRecipients", "_toRecipients")
        .getter("rawData", "_rawData")
        .getter("bodyData", "_bodyData")
        .method(
            "bodyDataFetchIfNotAvailable:allowPartial:", "@24@0:8c16c20",
            [](const rt::ObjectRef& self, auto&, auto&) { return self->storedValue("_bodyData"); })
        .getter("messageBody", "_messageBody")
        .getter("parsedMessage", "_parsedMessage");

    // A subclass of "MCMessage", so it inherits every getter. `initWithData:` replaces `_rawData`
    // with the argument's bytes, or with nil when the argument has none.
    ClassBuilder("MCOutgoingMessage", "MCMessage")
        .method("initWithData:", "@24@0:8@16",
                [](const rt::ObjectRef& self, auto&, const Value::List& args) {
                    self->store("_rawData", bytesOrNil(argument(args, 0)));
                    return Value(self);
                });

    ClassBuilder("MCMessageBody", "NSObject")
        .getter("parsedMessage", "_parsedMessage")
        .getter("attachments", "_attachments");
    ClassBuilder("MCParsedMessage", "NSObject")
        .getter("html", "_html")
        .getter("attributedString", "_attributedString")
        .getter("attachmentsByURL", "_attachmentsByURL");
    ClassBuilder("NSAttributedString", "NSObject").getter("string", "_string");

    ClassBuilder("MCAttachment", "NSObject")
        .method("initWithData:", "@24@0:8@16",
                [](const rt::ObjectRef& self, auto&, const Value::List& args) {
                    Value bytes = bytesOrNil(argument(args, 0));
                    // When the argument yields no bytes, init answers nil, so the caller gets no
                    // attachment object at all.
                    if (bytes.isNil())
                        return Value();  // no data, no attachment
                    self->store("_data", std::move(bytes));
                    return Value(self);
                })
        .setter("setFilename:", "_filename")
        .setter("setMimeType:", "_mimeType")
        .getter("data", "_data")
        .getter("filename", "_filename")
        .getter("mimeType", "_mimeType");
}

rt::ObjectRef Messages::makeReceived(const MessageFields& fields) {
    return makeMessage("MCMessage", fields);
}

rt::ObjectRef Messages::makeOutgoing(const MessageFields& fields) {
    return makeMessage("MCOutgoingMessage", fields);
}

rt::ObjectRef Messages::makeParsedMessage(const ParsedFields& fields) {
    rt::ObjectRef parsed = rt::createInstance(rt::NSClassFromString("MCParsedMessage"));
    parsed->store("_html", optionalValue(fields.html));
    // Without plain text, `_attributedString` is never stored on the parsed message.
    if (fields.plainText) {
        rt::ObjectRef styled = rt::createInstance(rt::NSClassFromString("NSAttributedString"));
        styled->store("_string", *fields.plainText);
        parsed->store("_attributedString", styled);
    }
    // The table is stored as given, so an empty table gives an empty `attachmentsByURL` rather
    // than nil.
    parsed->store("_attachmentsByURL", fields.attachmentsByURL);
    return parsed;
}

rt::ObjectRef Messages::makeMessageBody(const Value& parsedMessage, Value::List attachments) {
    rt::ObjectRef body = rt::createInstance(rt::NSClassFromString("MCMessageBody"));
    body->store("_parsedMessage", parsedMessage);
    body->store("_attachments", std::move(attachments));
    return body;
}

}  // namespace host
