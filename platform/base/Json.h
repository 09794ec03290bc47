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

// The value of `text`; a discarded value (`is_discarded()`) when the text is not JSON or nests
// deeper than kMaxDepth. Never throws. Any thread.
inline nlohmann::json parse(std::string_view text) {
    using Event = nlohmann::json::parse_event_t;
    bool tooDeep = false;
    // Containers below the limit are not built; the reader itself does not recurse.
    auto keep = [&tooDeep](int depth, Event event, nlohmann::json&) {
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxDepth)
            tooDeep = true;
        return !tooDeep;
    };
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), keep,
                                                 /*allow_exceptions=*/false);
    if (tooDeep)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return value;
}

}  // namespace platform::json
