#pragma once

#include <string_view>

namespace platform::text {

// `text` without white space and line breaks at either end: ASCII space, tab, LF, VT, FF, CR,
// and the Unicode white-space and line-separator characters written in UTF-8 (NEL, no-break
// space, the U+2000 spaces, line and paragraph separators, ideographic space, ...).
std::string_view trimWhitespaceAndNewlines(std::string_view text);

}  // namespace platform::text
