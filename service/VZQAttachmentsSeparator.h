#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/VZQAttachment.h"
#include "service/VZQMultipartChunk.h"
#include "service/VZQMultipartParser.h"

// Separates a raw message into one text body and its attachments, walking nested multipart
// parts with a separator of their own each. Nesting is bounded: a multipart part deeper than
// kMaxNestingDepth levels is not descended ("multipart nesting deeper than 32 levels: part
// left out" in the system log), so a hostile message cannot exhaust the stack, and the work
// stays within that many passes over the text. One walk at a time; one thread at a time.
class VZQAttachmentsSeparator : public VZQMultipartParserDelegate {
  public:
    using Chunks = std::vector<std::shared_ptr<VZQMultipartChunk>>;
    using Attachments = std::vector<std::shared_ptr<VZQAttachment>>;
    static constexpr int kMaxNestingDepth = 32;

    VZQAttachmentsSeparator() = default;

    // The text body of a raw message; `attachments` is set to what was found. A text that
    // names no boundary, or yields no chunk, comes back whole and leaves `attachments` as it was.
    std::string parseEmail(std::string_view text, Attachments& attachments);
    // The same for a multipart text whose boundary is known; an empty scan gives "".
    std::string parseEmail(std::string_view text, Attachments& attachments,
                           std::string_view boundary);
    // The chunks of a raw message, or none when it names no boundary.
    std::optional<Chunks> parseMultipartHunk(std::string_view text);
    std::optional<Chunks> parseMultipartHunk(std::string_view text, std::string_view boundary);
    // The text body of `chunks`: the first text part of this level that is not an attachment,
    // replaced by each later HTML one; without one, the collected text of the nested levels.
    std::string parseEmailParts(const Chunks& chunks, Attachments& attachments);

    // The boundary that a raw message names (the first match of the Content-Type pattern).
    static std::optional<std::string> boundaryOfMessage(std::string_view text);

    const std::optional<Chunks>& parts() const { return parts_; }
    void setParts(std::optional<Chunks> parts) { parts_ = std::move(parts); }

    // The scanner's delegate.
    void multipartParser(VZQMultipartParser& parser,
                         std::shared_ptr<VZQMultipartChunk> chunk) override;
    void multipartParserDidFinish(VZQMultipartParser& parser) override;
    void multipartParser(VZQMultipartParser& parser, const platform::Error& error) override;

  private:
    explicit VZQAttachmentsSeparator(int depth) : depth_(depth) {}

    std::optional<Chunks> parts_;
    int depth_ = 0;
};
