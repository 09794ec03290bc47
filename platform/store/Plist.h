#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/Value.h"

// Property lists through libplist: reads XML and binary, writes XML.
namespace platform::plist {

// The property list in `data`, or none when it is not one (empty, truncated, foreign).
std::optional<Value> parse(std::string_view data);
// The file's property list, or none when it is missing, unreadable, not a regular file (a pipe
// is never waited for), larger than 8 MiB (refused with a log line before it is read) or not a
// property list.
std::optional<Value> readFile(const std::filesystem::path& path);
// What readFile gives, and whether it found a file there that it did not read (unreadable, not a
// regular file or refused for its size) rather than none, or one read that is no property list.
struct FileRead {
    std::optional<Value> value;
    bool unread = false;
};
FileRead tryReadFile(const std::filesystem::path& path);
// A table as the file's root when the file holds a dictionary; none otherwise.
std::optional<Value::Table> readDictionary(const std::filesystem::path& path);
// readDictionary, parsed again only when the file changed on disk since the last call for the
// same path: a change of device, inode, size or modification time (to the nanosecond), so a
// file replaced by a rename or edited within the same second is seen at the next call. A file
// modified in the last two seconds is parsed at every call (a write within the file system's
// time resolution may keep its time). Thread-safe.
std::optional<Value::Table> readDictionaryCached(const std::filesystem::path& path);

// XML text of `value`. Objects and nil have no property-list form and are left out of
// tables and lists.
std::string toXml(const Value& value);
// Binary form (bplist00), for fixtures that mimic files the mail client writes.
std::string toBinary(const Value& value);

// Writes `value` as XML atomically: a temporary file beside `path`, then a rename.
// Answers whether the file now holds it.
[[nodiscard]] bool writeFileAtomically(const std::filesystem::path& path, const Value& value);

// writeFileAtomically for a file rewritten whole from what an earlier read of it gave: one that
// was there but `unread` (FileRead) keeps its bytes; the refusal is logged, the answer false.
[[nodiscard]] bool writeOver(const std::filesystem::path& path, bool unread, const Value& value);

// Written; refused, the file being unread (logged by writeOver); or the write failed.
enum class Rewrite { Written, Unread, Failed };
// Makes `change` to the file's dictionary and writes it back with every other key kept
// (writeOver); a missing file, or one read that holds no dictionary, starts from an empty one.
Rewrite rewriteDictionary(const std::filesystem::path& path,
                          const std::function<void(Value::Table&)>& change);

}  // namespace platform::plist
