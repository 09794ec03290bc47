/*
 * Parses the `fields` query text into a list of names, each with at most one braced level of inner
 * names, and applies that list to stored records. read() runs parse(), then checks every name
 * against the caller's known members and, for listed members, their known inner names. project()
 * walks the list, and for each member present passes its value through shown(): plain values stay
 * as stored, while objects (alone or in a list) are cut down by shownResource().
 */
#include "tests/support/emulator/Fields.h"

namespace qv::test::fields {

namespace {

// A nested resource named without braces: its identity only. Stored records of the emulator
// may lack an etag; the service always sends one.
nlohmann::json identity(const nlohmann::json& resource) {
    nlohmann::json out = nlohmann::json::object();
    // A resource without an "id" becomes an empty object.
    if (auto id = resource.find("id"); id != resource.end()) {
        out["id"] = *id;
        // For example, id 7 with no stored etag gets the etag text 7 wrapped in double quotes.
        out["etag"] =
            resource.contains("etag") ? resource["etag"] : nlohmann::json("\"" + id->dump() + "\"");
    }
    return out;
}

// Names in braces that the resource lacks are dropped, and no etag is made up here. For example,
// "client{id,foo}" keeps only the client's id.
nlohmann::json narrowed(const nlohmann::json& resource, const std::vector<std::string>& names) {
    nlohmann::json out = nlohmann::json::object();
    for (const std::string& name : names)
        if (auto it = resource.find(name); it != resource.end())
            out[name] = *it;
    return out;
}

// Numbers, strings and nulls pass through unchanged, whatever the braces say.
nlohmann::json shownResource(const nlohmann::json& resource, const Field& field) {
    if (!resource.is_object())
        return resource;
    return field.nested ? narrowed(resource, *field.nested) : identity(resource);
}

}  // namespace

std::optional<List> parse(std::string_view text) {
    List fields;
    std::size_t i = 0;
    // Reads up to the next delimiter; it returns an empty string when `i` already sits on one.
    auto word = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != '{' && text[i] != '}')
            ++i;
        return std::string(text.substr(start, i - start));
    };
    while (i < text.size()) {
        // An empty name comes from "a,,b" or from text that starts with a brace.
        Field field{word(), std::nullopt};
        if (field.name.empty())
            return std::nullopt;
        if (i < text.size() && text[i] == '{') {
            ++i;
            field.nested.emplace();
            while (true) {
                std::string inner = word();
                // Refuses "a{}", "a{x,}", braces left open ("a{x") and a second level ("a{b{c}}").
                if (inner.empty() || i >= text.size() || text[i] == '{')
                    return std::nullopt;
                field.nested->push_back(std::move(inner));
                // Consumes the ',' or '}' after the inner name; only '}' closes the list.
                if (text[i++] == '}')
                    break;
            }
        }
        fields.push_back(std::move(field));
        // After a field only a comma may follow. For example, "a{b}c" and "a}" end here as
        // malformed.
        if (i < text.size() && text[i++] != ',')
            return std::nullopt;
        // A trailing comma ("a,") is refused. An empty text never enters the loop and parses to an
        // empty list.
        if (i == text.size() && text.back() == ',')
            return std::nullopt;
    }
    return fields;
}

Reading read(const RecordedRequest& request, const std::set<std::string>& known,
             const std::map<std::string, std::set<std::string>>& knownNested, List defaults) {
    Reading reading;
    const auto text = request.param("fields");
    // An absent parameter is no error: the caller's defaults apply.
    if (!text) {
        reading.fields = std::move(defaults);
        return reading;
    }
    auto parsed = parse(*text);
    if (!parsed) {
        reading.refusal = Reply::apiError(400, "ArgumentError", "Invalid fields: " + *text);
        return reading;
    }
    for (const Field& field : *parsed) {
        if (!known.contains(field.name)) {
            reading.refusal = Reply::apiError(400, "ArgumentError", "Invalid field: " + field.name);
            return reading;
        }
        auto inner = knownNested.find(field.name);
        // Braces on a member missing from `knownNested` are accepted with their inner names
        // unchecked.
        if (!field.nested || inner == knownNested.end())
            continue;
        for (const std::string& name : *field.nested) {
            if (!inner->second.contains(name)) {
                reading.refusal = Reply::apiError(
                    400, "ArgumentError", "Invalid field: " + field.name + "{" + name + "}");
                return reading;
            }
        }
    }
    reading.fields = std::move(*parsed);
    return reading;
}

nlohmann::json shown(const nlohmann::json& value, const Field& field) {
    if (!value.is_array())
        return shownResource(value, field);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value)
        out.push_back(shownResource(element, field));
    return out;
}

nlohmann::json project(const nlohmann::json& record, const List& fields) {
    nlohmann::json out = nlohmann::json::object();
    for (const Field& field : fields)
        if (auto it = record.find(field.name); it != record.end())
            out[field.name] = shown(*it, field);
    return out;
}

}  // namespace qv::test::fields
