#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// HTML to plain text on gumbo: character entities decoded, links kept with their targets
// ("text (target)"), script and style left out, white space collapsed as a browser does, block
// elements on lines of their own, "<br>" a line break, list items starting with "* ",
// preformatted text kept as written. Any input gives a text; nesting is bounded by gumbo's
// own limit and the walk uses no recursion.
std::string htmlToPlainText(std::string_view html);

}  // namespace platform::text
