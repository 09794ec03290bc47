#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// Hostile inputs that once crashed or stalled the system, made on the fly (when too large to
// keep) or kept as files under tests/data/hostile/<kind>/ (which the fuzzers also start from).
namespace qv::test::hostile {

// `<array><?a ></array>?>` repeated, then as many "</array>": each processing instruction
// hides a closing tag, so the arrays nest `count` deep.
std::string plistArraysBehindProcessingInstructions(std::size_t count);
// An XML property list of arrays (dictionaries) nested `depth` deep.
std::string plistNestedArrays(std::size_t depth);
std::string plistNestedDictionaries(std::size_t depth);
// A JSON folders answer whose one folder's name lies `depth` levels deep in lists.
std::string deeplyNestedFoldersAnswer(std::size_t depth);

// The kept files of one kind ("plist", "json", "settings", ...), sorted by name.
std::vector<std::filesystem::path> regressionFiles(const std::string& kind);
std::string readBytes(const std::filesystem::path& path);

}  // namespace qv::test::hostile
