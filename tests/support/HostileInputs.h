#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Hostile inputs that once crashed or stalled the system, made on the fly (when too large to
// keep) or kept as files under tests/data/hostile/<kind>/ (which the fuzzers also start from).
namespace qv::test::hostile {

// `<array><?a ></array>?>` repeated, then as many "</array>": each processing instruction
// hides a closing tag, so the arrays nest `count` deep.
std::string plistArraysBehindProcessingInstructions(std::size_t count);
// `opening` repeated `count` times, then as many "</array>", in a property list. Each
// opening is an "<array>" that hides the close after it in text the reader skips (quoted text
// in a tag, a processing instruction or a document type; a comment that is none).
std::string plistArraysBehind(std::string_view opening, std::size_t count);
// An XML property list of arrays (dictionaries) nested `depth` deep.
std::string plistNestedArrays(std::size_t depth);
std::string plistNestedDictionaries(std::size_t depth);
// A binary property list (4-byte references) whose object k is an array of the objects
// `arrays[k]` names; object 0 is the top.
std::string binaryPlistOfArrays(const std::vector<std::vector<std::uint32_t>>& arrays);
// `levels` arrays, each holding the next one twice, the last holding an empty one: a few
// hundred bytes that the library expands into 2^(levels+1) - 1 values.
std::string binaryPlistOfSharedArrays(std::size_t levels);

// Writes the binary property list `binary` as a sparse file of `size` bytes: its objects at the
// start, its offset table and trailer at the end and a hole between, so that the file reads as
// the same list however large it is, and takes no room on disk. False when it cannot be written.
bool writeSparseBinaryPlist(const std::filesystem::path& path, std::string_view binary,
                            std::uint64_t size);

// A JSON folders answer whose one folder's name lies `depth` levels deep in lists.
std::string deeplyNestedFoldersAnswer(std::size_t depth);

// The kept files of one kind ("plist", "json", "settings", ...), sorted by name.
std::vector<std::filesystem::path> regressionFiles(const std::string& kind);
std::string readBytes(const std::filesystem::path& path);

}  // namespace qv::test::hostile
