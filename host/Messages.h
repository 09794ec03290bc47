#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Types.h"

namespace host {

// A message of the mail client's library, as the viewer hands it over.
struct MessageFields {
    std::int64_t libraryID = 0;
    std::string mailboxURL;              // the data source's `url` ("imap://user@host/INBOX")
    std::optional<double> dateReceived;  // seconds since 1970
    std::optional<std::string> subject;
    std::optional<platform::Bytes> bodyData;
    std::optional<platform::Bytes> rawData;
    std::optional<std::string> sender;
    std::vector<std::string> to;
    std::optional<std::string> attachmentsDirectory;
    // The mail client's own reading of the message: an "MCMessageBody" and an
    // "MCParsedMessage" (see below); nil when it has none.
    platform::Value messageBody;
    platform::Value parsedMessage;
};

// What the mail client's parsed form of a message holds.
struct ParsedFields {
    std::optional<std::string> html;
    std::optional<std::string> plainText;  // the styled text's characters
    platform::Value::Table attachmentsByURL;
};

// The message classes: "MCMessage" (received: `libraryID`, `dataSource`, `subject`,
// `bodyDataFetchIfNotAvailable:allowPartial:`, `rawData`, `bodyData`, `sender`,
// `toRecipients`, `messageBody`, `parsedMessage`; key "dateReceivedAsTimeIntervalSince1970"),
// "MCOutgoingMessage" (a subclass, with `initWithData:` taking the raw data), the data source
// "MFLibraryStore" (`url`, `bodyDataForMessage:fetchIfNotAvailable:allowPartial:`,
// `attachmentsDirectoryForMessage:`), "MCMessageBody" (`parsedMessage`, `attachments`),
// "MCParsedMessage" (`html`, `attributedString`, `attachmentsByURL`), "NSAttributedString"
// (`string`) and "MCAttachment" (`initWithData:`, `setFilename:`, `setMimeType:`, and
// `data`, `filename`, `mimeType` to read them back). Body and raw data answer as bytes.
class Messages {
  public:
    static void define();

    static platform::runtime::ObjectRef makeReceived(const MessageFields& fields);
    static platform::runtime::ObjectRef makeOutgoing(const MessageFields& fields);
    // An "MCParsedMessage", and an "MCMessageBody" over one with its attachment objects.
    static platform::runtime::ObjectRef makeParsedMessage(const ParsedFields& fields);
    static platform::runtime::ObjectRef makeMessageBody(const platform::Value& parsedMessage,
                                                        platform::Value::List attachments);
};

}  // namespace host
