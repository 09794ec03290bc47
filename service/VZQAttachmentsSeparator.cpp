#include "service/VZQAttachmentsSeparator.h"

#include "platform/log/Log.h"
#include "platform/text/Regex.h"

namespace {

// The boundary begins at the first "b" after the first ";" that follows a "Content-Type: ";
// the negated classes run over line breaks. Header and parameter names ignore case in mail
// (RFC 2045): "Content-type" and "Boundary" are found too. Only the names ignore case: a
// folded [^b] would stop at the "B" of name="Budget". The lazy run takes the first name
// that matches, so a "Boundary" is not passed over for a nested part's "boundary" further on.
constexpr std::string_view kBoundaryPattern =
    R"re((?i:Content-Type): [^;]*;[^b]*?(?i:boundary)="?([^\s"]*)"?)re";

std::string describe(const VZQAttachmentsSeparator::Chunks& chunks) {
    std::string out = "(";
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        out += i ? ",\n    " : "\n    ";
        out += "<VZQMultipartChunk:" + chunks[i]->contentType() + ">";
    }
    out += chunks.empty() ? ")" : "\n)";
    return out;
}

}  // namespace

std::optional<std::string> VZQAttachmentsSeparator::boundaryOfMessage(std::string_view text) {
    static const platform::text::Regex pattern(kBoundaryPattern);
    auto match = pattern.firstMatch(text);
    if (!match || match->empty())
        return std::nullopt;
    return std::string(match->front().value_or(std::string_view()));
}

std::optional<VZQAttachmentsSeparator::Chunks> VZQAttachmentsSeparator::parseMultipartHunk(
    std::string_view text) {
    std::optional<std::string> boundary = boundaryOfMessage(text);
    if (!boundary)
        return std::nullopt;
    return parseMultipartHunk(text, *boundary);
}

std::optional<VZQAttachmentsSeparator::Chunks> VZQAttachmentsSeparator::parseMultipartHunk(
    std::string_view text, std::string_view boundary) {
    parts_ = Chunks();
    VZQMultipartParser parser;
    parser.setDelegate(this);
    // Mail is privileged: the log gets the text's length, never the text.
    platform::log::write("scanning " + std::to_string(text.size()) + " bytes with boundary " +
                         std::string(boundary));
    parser.scan(text, boundary);
    platform::log::write("scanned parts: " + (parts_ ? describe(*parts_) : "(null)"));
    return parts_;
}

std::string VZQAttachmentsSeparator::parseEmail(std::string_view text, Attachments& attachments) {
    std::optional<Chunks> chunks = parseMultipartHunk(text);
    if (chunks && !chunks->empty())
        return parseEmailParts(*chunks, attachments);
    return std::string(text);
}

std::string VZQAttachmentsSeparator::parseEmail(std::string_view text, Attachments& attachments,
                                                std::string_view boundary) {
    std::optional<Chunks> chunks = parseMultipartHunk(text, boundary);
    return parseEmailParts(chunks.value_or(Chunks()), attachments);
}

std::string VZQAttachmentsSeparator::parseEmailParts(const Chunks& chunks,
                                                     Attachments& attachments) {
    Attachments found;
    std::string collected;
    std::optional<std::string> chosen;
    for (const auto& chunk : chunks) {
        const std::string type = chunk->contentType();
        if (type.starts_with(" multipart")) {
            if (depth_ + 1 >= kMaxNestingDepth) {
                platform::log::write("multipart nesting deeper than " +
                                     std::to_string(kMaxNestingDepth) + " levels: part left out");
                continue;
            }
            // A separator of its own, so that the nested scan leaves this walk's parts alone.
            VZQAttachmentsSeparator nested(depth_ + 1);
            Attachments inner;
            const std::optional<std::string>& body = chunk->body();
            const std::string_view bodyText = body ? std::string_view(*body) : std::string_view();
            std::optional<std::string> boundary = chunk->boundary();
            std::string text = boundary && !boundary->empty()
                                   ? nested.parseEmail(bodyText, inner, *boundary)
                                   : nested.parseEmail(bodyText, inner);
            collected += text;
            found.insert(found.end(), inner.begin(), inner.end());
        } else if (!type.starts_with(" text/")) {
            if (auto attachment = VZQAttachment::initWithBase64Chunk(chunk))
                found.push_back(std::move(attachment));
        } else if (chunk->isAttachment()) {
            if (auto attachment = VZQAttachment::initWithTextChunk(chunk))
                found.push_back(std::move(attachment));
        } else if (const std::optional<std::string>& body = chunk->body()) {
            collected += *body;
            if (!chosen || type.find("html") != std::string::npos)
                chosen = *body;
        }
    }
    attachments = std::move(found);
    return chosen ? std::move(*chosen) : std::move(collected);
}

void VZQAttachmentsSeparator::multipartParser(VZQMultipartParser&,
                                              std::shared_ptr<VZQMultipartChunk> chunk) {
    if (parts_)
        parts_->push_back(std::move(chunk));
}

void VZQAttachmentsSeparator::multipartParserDidFinish(VZQMultipartParser&) {}

void VZQAttachmentsSeparator::multipartParser(VZQMultipartParser&, const platform::Error&) {
    parts_.reset();
}
