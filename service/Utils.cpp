#include "service/Utils.h"

#include <cstring>

#include "platform/text/HtmlText.h"
#include "platform/text/Text.h"

namespace {

// Every occurrence of `what` removed, in one left-to-right pass over `text` (what is joined
// by a removal is not looked at again in the same pass).
void removeAll(std::string& text, std::string_view what) {
    std::size_t found = text.find(what);
    if (found == std::string::npos)
        return;
    std::size_t out = found;
    std::size_t in = found;
    while (in < text.size()) {
        if (text.compare(in, what.size(), what) == 0) {
            in += what.size();
            continue;
        }
        const std::size_t next = text.find(what, in);
        const std::size_t end = next == std::string::npos ? text.size() : next;
        std::memmove(text.data() + out, text.data() + in, end - in);
        out += end - in;
        in = end;
    }
    text.resize(out);
}

}  // namespace

std::string quotedPrintableDecode(std::string_view text) {
    // The three removals run one after the other, so that one may join what the next removes
    // ("==\r\n\n" loses both breaks), as three successive replacements over the text do.
    std::string soft(text);
    removeAll(soft, "=\r\n");
    removeAll(soft, "=\r");
    removeAll(soft, "=\n");

    // A "%" of the input stands for itself; each "=" must begin a two-digit escape.
    std::string out;
    out.reserve(soft.size());
    const std::size_t n = soft.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = soft[i];
        if (c != '=') {
            out.push_back(c);
            continue;
        }
        if (i + 2 >= n)
            return std::string(text);
        const int high = platform::text::hexDigitValue(static_cast<unsigned char>(soft[i + 1]));
        const int low = platform::text::hexDigitValue(static_cast<unsigned char>(soft[i + 2]));
        if (high < 0 || low < 0)
            return std::string(text);
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!platform::text::isValidUtf8(out))
        return std::string(text);
    return out;
}

std::string withoutDoubleQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '"')
            out.push_back(c);
    }
    return out;
}

std::string stripTagsProperties(std::string_view text) {
    return platform::text::htmlToPlainText(text);
}

std::string randomStringWithLength(std::int32_t count) {
    if (count <= 0)
        return {};
    const std::string random = platform::text::randomBytes(static_cast<std::size_t>(count) * 4);
    std::string out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        std::memcpy(&value, random.data() + static_cast<std::size_t>(i) * 4, 4);
        out.push_back(letters[value % letters.size()]);
    }
    return out;
}
