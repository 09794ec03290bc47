#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

// The one reader of JSON texts that come from outside the process: the answers of the service,
// of its token endpoint and of the parsing service, a web page's script results, layout files.
namespace platform::json {

// The deepest nesting of lists and objects read. Copying, walking and destroying a value
// recurse, so a text nested deeper is refused before anything of it is kept. Real answers nest
// a few levels.
inline constexpr int kMaxDepth = 512;

// Whether lists and objects of `text` nest deeper than kMaxDepth, brackets in strings aside.
// Up to the first fault of a text the reader sees its strings exactly as this scan does, so it
// never nests deeper than the scan says. One pass: the reader's own callback would do the
// same, but it scans every list again at each object that ends in it (quadratic in the
// number of objects of a list).
inline bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The value of `text`; a discarded value (`is_discarded()`) when the text is not JSON or nests
// deeper than kMaxDepth. Never throws. Any thread. Linear in the text.
inline nlohmann::json parse(std::string_view text) {
    if (nestsTooDeep(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    // The reader itself does not recurse.
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace platform::json
