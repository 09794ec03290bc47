#include "service/Utils.h"

#include <cstring>

#include "platform/text/HtmlText.h"
#include "platform/text/Text.h"

namespace {

// Every occurrence of `what` removed, in one left-to-right pass over `text` (what a removal
// joins is not looked at again in the same pass). The soft breaks cannot overlap themselves,
// so each occurrence is found by its last character (a line end, rare in mail) with memchr.
void removeAll(std::string& text, std::string_view what) {
    const char last = what.back();
    const std::size_t m = what.size();
    char* data = text.data();
    const std::size_t n = text.size();
    std::size_t out = 0;   // end of the kept text
    std::size_t copy = 0;  // start of the span not yet kept
    std::size_t from = m - 1;
    while (from < n) {
        const void* hit = std::memchr(data + from, last, n - from);
        if (!hit)
            break;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        // A match must lie wholly after what was already removed.
        if (end + 1 >= copy + m && std::memcmp(data + end + 1 - m, what.data(), m) == 0) {
            const std::size_t start = end + 1 - m;
            if (out != copy)
                std::memmove(data + out, data + copy, start - copy);
            out += start - copy;
            copy = end + 1;
        }
        from = end + 1;
    }
    if (copy == 0)
        return;
    std::memmove(data + out, data + copy, n - copy);
    text.resize(out + n - copy);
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
    std::string out(soft.size(), '\0');
    std::size_t written = 0;
    const std::size_t n = soft.size();
    std::size_t i = 0;
    while (i < n) {
        const void* hit = std::memchr(soft.data() + i, '=', n - i);
        const std::size_t at =
            hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - soft.data()) : n;
        std::memcpy(out.data() + written, soft.data() + i, at - i);
        written += at - i;
        if (at == n)
            break;
        if (at + 2 >= n)
            return std::string(text);
        const int high = platform::text::hexDigitValue(static_cast<unsigned char>(soft[at + 1]));
        const int low = platform::text::hexDigitValue(static_cast<unsigned char>(soft[at + 2]));
        if (high < 0 || low < 0)
            return std::string(text);
        out[written++] = static_cast<char>(high * 16 + low);
        i = at + 3;
    }
    out.resize(written);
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
