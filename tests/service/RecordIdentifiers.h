#pragma once

#include <vector>

namespace qv::test {

// The `id` of a record that a 201 answer may carry, as JSON text, and whether it names the
// record: an integer, or a text of one, does; nothing else counts as made.
struct RecordIdentifierCase {
    const char* id;
    bool names;
};

inline const std::vector<RecordIdentifierCase>& recordIdentifierCases() {
    static const std::vector<RecordIdentifierCase> cases = {
        {"false", false}, {"\"\"", false},    {"{}", false}, {"[]", false},
        {"1.5", false},   {"\"12a\"", false}, {"42", true},  {"\"42\"", true},
    };
    return cases;
}

}  // namespace qv::test
