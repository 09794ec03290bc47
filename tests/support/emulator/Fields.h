#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/Emulator.h"

// The service's `fields` parameter, read and applied as the service does (its fields guide): a
// comma list with one nested level in braces ("id,client{id,name}"); a name the resource does
// not have is refused with 400; a nested resource named without braces ("client") comes back
// with only its own "id" and "etag". Every module that takes `fields` reads it here.
namespace qv::test::fields {

struct Field {
    std::string name;
    std::optional<std::vector<std::string>> nested;  // the names in braces; none without braces
};
using List = std::vector<Field>;

// None for a malformed text (an empty name, unbalanced or nested braces).
std::optional<List> parse(std::string_view text);

// What a request's `fields` asks for: `defaults` when it has none. A malformed text, a name
// outside `known`, or a name in braces outside `knownNested` of its member (when that member is
// listed there) sets `refusal`, the service's 400 answer.
struct Reading {
    List fields;
    std::optional<Reply> refusal;
};
Reading read(const RecordedRequest& request, const std::set<std::string>& known,
             const std::map<std::string, std::set<std::string>>& knownNested = {},
             List defaults = {{"id", std::nullopt}, {"etag", std::nullopt}});

// A member's value as the service shows it for `field`: a nested resource (an object, or each
// object of a list) keeps only its "id" and "etag" without braces, and the members named with
// them; anything else as stored.
nlohmann::json shown(const nlohmann::json& value, const Field& field);

// `record` with the members that `fields` names, each as shown() gives it; missing members
// are left out.
nlohmann::json project(const nlohmann::json& record, const List& fields);

}  // namespace qv::test::fields
