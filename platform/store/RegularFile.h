#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace platform::store {

// Whether the last component of a path may be a symbolic link to follow.
enum class Links { Follow, Refuse };

struct FileWithin;

// A regular file opened for reading, owned and closed by this holder. It is opened without
// blocking (a named pipe or a device never stalls the open) and then checked on the open
// descriptor, so nothing can be swapped in between a check and the open.
class RegularFile {
  public:
    // The open file; none when it is missing, unreadable, not a regular file or, with
    // Links::Refuse, a symbolic link.
    static std::optional<RegularFile> open(const std::filesystem::path& path,
                                           Links links = Links::Refuse);
    // As open() with Links::Refuse, kept only when the file opened lies within `resolvedRoot`
    // (a folder as resolvedPath gives it). Where it lies is taken from the open file, not from
    // an earlier look at the path: a folder on the way swapped for a link since cannot lead the
    // read out. A file whose place cannot be told counts as outside.
    static FileWithin openWithin(const std::filesystem::path& path,
                                 const std::filesystem::path& resolvedRoot);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    int descriptor() const { return fd_; }
    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // The whole file from where the descriptor stands; none on a read error, when it holds
    // more than `limit` bytes by then (a file may grow after the open) or when it is more than
    // memory can hold. Never throws.
    std::optional<std::string> readAll(
        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

  private:
    RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    // The holder of an open descriptor when it names a regular file; closes it otherwise.
    static std::optional<RegularFile> adopt(int fd);
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// What RegularFile::openWithin found: the file, or none, and then whether a file was there that
// lies outside the root (rather than one missing, unreadable or of another kind).
struct FileWithin {
    std::optional<RegularFile> file;
    bool outside = false;
};

// Whether `path`, with every link on it resolved, is the folder `root` or lies inside it, with
// the links of `root` resolved too (a folder that is itself a link counts as where it leads).
// False when either does not exist or cannot be resolved.
bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& root);

// `path` with every link on it resolved; none when it does not exist or cannot be resolved.
std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path);

// liesWithin for a root resolved beforehand (by resolvedPath), for callers that check many
// paths against one root.
bool liesWithinResolved(const std::filesystem::path& path,
                        const std::filesystem::path& resolvedRoot);

// The whole regular file at `path` (see RegularFile::open); none otherwise.
std::optional<std::string> readRegularFile(const std::filesystem::path& path,
                                           Links links = Links::Refuse);

}  // namespace platform::store
