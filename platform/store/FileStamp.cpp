/*
 * Reads a regular file's identity, size and modification time with stat, and judges whether that
 * time is too recent for the stamp to tell versions apart.
 */
#include "platform/store/FileStamp.h"

#include <sys/stat.h>

#include <ctime>

namespace platform {

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows symbolic links, so a link is stamped as its target; directories and missing
    // paths give none.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp{
        static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
        static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

bool FileStamp::isFresh() const {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds only: modified at 10.9 s and checked at 11.1 s gives 1, fresh; checked at 12.0
    // s gives 2, not fresh.
    return now.tv_sec - modifiedSeconds < 2;
}

}  // namespace platform
