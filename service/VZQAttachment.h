#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class VZQMultipartChunk;

// One attachment that the separator found: the part it came from, and its bytes (a text
// part's decoded body at once, a base64 part's decoded on first request). One thread at a time.
class VZQAttachment {
  public:
    // Null when `chunk` is null or its "Content-Transfer-Encoding" is not exactly " base64".
    static std::shared_ptr<VZQAttachment> initWithBase64Chunk(
        std::shared_ptr<const VZQMultipartChunk> chunk);
    // Null when `chunk` is null or its content type does not begin with " text/".
    static std::shared_ptr<VZQAttachment> initWithTextChunk(
        std::shared_ptr<const VZQMultipartChunk> chunk);

    explicit VZQAttachment(std::shared_ptr<const VZQMultipartChunk> chunk,
                           std::optional<std::string> data = std::nullopt);

    // "filename", else "filename*0" joined with "filename*1", ... of "Content-Disposition", in
    // line order and without double quotes; none without such a parameter.
    std::optional<std::string> attachmentFileName() const;
    static std::optional<std::string> stringByRemovingQuotes(
        const std::optional<std::string>& text);
    std::string contentType() const;
    // The bytes; none when a base64 body decodes to nothing (then the next call tries again).
    const std::optional<std::string>& attachmentData() const;
    const std::shared_ptr<const VZQMultipartChunk>& chunk() const { return chunk_; }

  private:
    std::shared_ptr<const VZQMultipartChunk> chunk_;
    mutable std::optional<std::string> attachmentData_;
};
