#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// What identifies one version of a file on disk without reading it: a rewrite by rename changes
// the inode, an edit in place the size or the modification time (kept to the nanosecond).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileStamp&) const = default;

    // The stamp of the regular file at `path`; none when there is none.
    static std::optional<FileStamp> of(const std::filesystem::path& path);
    // Modified so recently that a second write within the file system's time resolution could
    // keep size and time: a cache keyed by this stamp is not to be trusted yet.
    bool isFresh() const;
};

}  // namespace platform
