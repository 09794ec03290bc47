#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Value.h"

// Where an attachment's document name and bytes come from: a received attachment entry (the
// text of a local "file" address without escapes) or a compose attachment object.
namespace quorvane::attachment {

// The last path component, as the platform takes it: trailing slashes do not count.
std::string lastPathComponent(const std::string& text);

// The local file that an entry names: "file:///...", "file://localhost/...", "file:/..." or a
// plain absolute path; none for any other address. The rest of the entry is the path as it
// is (blanks, brackets, "%", "#" and letters outside ASCII included).
std::optional<std::filesystem::path> localPath(const std::string& entry);

// The largest attachment uploaded: its bytes go up in one PUT, and a cloud object store takes
// no single upload larger than 5 GiB.
inline constexpr std::uint64_t kMaxAttachmentBytes = std::uint64_t{5} << 30;

// The whole file; none when it is missing, unreadable, not a regular file, a symbolic link, as
// it was opened outside the mail folder or larger than kMaxAttachmentBytes (refused with a log
// line before it is read).
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// The compose attachment object's data: `currentData` when it answers it, else
// `dataForAccessLevel:` with the highest level; none when neither gives data.
std::optional<platform::Bytes> composeData(const platform::Value::ObjectRef& attachment);

// The object's own description: its `description` when it has one, else "<Class: 0x...>".
std::string objectDescription(const platform::Value::ObjectRef& object);

}  // namespace quorvane::attachment
