#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// What GMime, a MIME library independent of ours, reads from a message: the text a reader
// shows (the HTML part of an alternative, else the first text part that is not an
// attachment, searched depth first) and every other leaf part as an attachment.
struct ReferenceAttachment {
    std::optional<std::string> fileName;
    std::string mimeType;  // "type/subtype", lower case
    std::string bytes;     // decoded
};
struct ReferenceMessage {
    std::optional<std::string> text;  // decoded
    std::vector<ReferenceAttachment> attachments;
};

bool haveMimeReference();
// None when GMime cannot read the bytes as a message (or is not built in).
std::optional<ReferenceMessage> readWithGMime(std::string_view bytes);

// The message of a stored message file (byte-count line, message, property list); the bytes
// themselves when they have no such line.
std::string_view messageOfStoredFile(std::string_view content);

}  // namespace qv::test
