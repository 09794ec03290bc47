/*
 * Wraps one multipart chunk as an attachment. The two factories accept a chunk only when it is
 * base64-encoded or a text part. The file name is taken from the Content-Disposition parameters,
 * either whole or joined from numbered pieces. The bytes are either the text body, taken at
 * construction, or the chunk's original body decoded on first request and then cached.
 */
#include "service/VZQAttachment.h"

#include "platform/text/Text.h"
#include "service/Utils.h"
#include "service/VZQMultipartChunk.h"

std::shared_ptr<VZQAttachment> VZQAttachment::initWithBase64Chunk(
    std::shared_ptr<const VZQMultipartChunk> chunk) {
    if (!chunk)
        return nullptr;
    // Exactly the one encoding, in any case (RFC 2045 6.1: "Base64" is common).
    const VZQHeaderRecord* encoding = chunk->record("Content-Transfer-Encoding");
    // The header value is compared with a leading space included, so a value held without that
    // space is refused.
    if (!encoding || platform::text::asciiLower(encoding->value) != " base64")
        return nullptr;
    return std::make_shared<VZQAttachment>(std::move(chunk));
}

std::shared_ptr<VZQAttachment> VZQAttachment::initWithTextChunk(
    std::shared_ptr<const VZQMultipartChunk> chunk) {
    if (!chunk || !chunk->contentType().starts_with(" text/"))
        return nullptr;
    // A text part keeps its body as data from the start, so attachmentData never tries to
    // base64-decode it.
    std::optional<std::string> data = chunk->body();
    return std::make_shared<VZQAttachment>(std::move(chunk), std::move(data));
}

VZQAttachment::VZQAttachment(std::shared_ptr<const VZQMultipartChunk> chunk,
                             std::optional<std::string> data)
    : chunk_(std::move(chunk)), attachmentData_(std::move(data)) {}

std::optional<std::string> VZQAttachment::attachmentFileName() const {
    const VZQHeaderRecord* disposition = chunk_->record("Content-Disposition");
    if (!disposition || !disposition->properties)
        return std::nullopt;
    std::optional<std::string> name;
    long counter = 1;
    // Scanning stops at the first parameter that is neither a file name form nor the next numbered
    // piece. For example, filename*0=ab followed by filename*1=cd gives "abcd".
    for (const auto& [written, value] : *disposition->properties) {
        // Parameter names ignore case (RFC 2045 5.1).
        const std::string key = platform::text::asciiLower(written);
        if (key == "filename") {
            name = value;
            break;
        }
        if (key == "filename*0") {
            name = value;
        } else if (key == "filename*" + std::to_string(counter)) {
            if (name)
                *name += value;
            ++counter;
        } else {
            break;
        }
    }
    return stringByRemovingQuotes(name);
}

std::optional<std::string> VZQAttachment::stringByRemovingQuotes(
    const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return withoutDoubleQuotes(*text);
}

std::string VZQAttachment::contentType() const {
    return chunk_->contentType();
}

const std::optional<std::string>& VZQAttachment::attachmentData() const {
    // An empty decode result leaves the cache unset, so every later call decodes again.
    if (!attachmentData_) {
        std::string bytes = platform::text::base64Decode(chunk_->originalBody());
        if (!bytes.empty())
            attachmentData_ = std::move(bytes);
    }
    return attachmentData_;
}
