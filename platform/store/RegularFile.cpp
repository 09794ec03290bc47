#include "platform/store/RegularFile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace platform::store {

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The most the machine could hold: its memory and its swap.
std::uint64_t machineMemory() {
    struct sysinfo machine {};
    if (::sysinfo(&machine) != 0)
        return std::numeric_limits<std::uint64_t>::max();
    return (std::uint64_t{machine.totalram} + machine.totalswap) * machine.mem_unit;
}

}  // namespace

std::optional<RegularFile> RegularFile::adopt(int fd) {
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return std::nullopt;
    }
    // Reads of a regular file never block; the flag only mattered for the open. It is the only
    // status flag of ours that F_SETFL can change, so it is cleared without reading them first.
    ::fcntl(fd, F_SETFL, 0);
    return RegularFile(fd, static_cast<std::uint64_t>(info.st_size));
}

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path, Links links) {
    return adopt(
        ::open(path.c_str(), links == Links::Refuse ? kReadFlags | O_NOFOLLOW : kReadFlags));
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// A size that cannot be held answers none, as a read error does: the caller has no use for an
// exception, and one thrown on a worker ends the process.
std::optional<std::string> RegularFile::readAll(std::uint64_t limit) try {
    const std::uint64_t expected = std::min(size_, limit);
    // Not even asked for: the sanitizers' allocators end the process where the plain one throws.
    if (expected >= machineMemory())
        return std::nullopt;
    // Read straight into one allocation of the size seen at the open; only a file that grew
    // since makes it larger.
    std::string bytes(static_cast<std::size_t>(expected) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got > limit)
            return std::nullopt;
        if (got == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd_, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
} catch (const std::bad_alloc&) {
    return std::nullopt;
} catch (const std::length_error&) {
    return std::nullopt;
}

namespace {

// Whether the kernel reaches `path` without following a link: then the path is where it is
// written. One system call, where asking /proc takes three, the reading of a descriptor's link
// the costliest of them.
bool reachedWithoutLinks(const std::filesystem::path& path) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0)
        return false;
    ::close(static_cast<int>(fd));
    return true;
}

// Where an absolute path that the kernel reached without a link leads: the path itself, its
// "." and ".." taken out.
std::filesystem::path lexicalPlace(const std::filesystem::path& path) {
    std::filesystem::path plain = path.lexically_normal();
    if (!plain.has_filename() && plain != plain.root_path())
        plain = plain.parent_path();
    return plain;
}

// Where an open descriptor leads, by its entry under /proc; none without /proc or for a path too
// long for it.
std::optional<std::filesystem::path> descriptorPlace(int fd) {
    char target[PATH_MAX];
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(entry.c_str(), target, sizeof target);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof target && target[0] == '/')
        return std::filesystem::path(std::string(target, static_cast<std::size_t>(n)));
    return std::nullopt;
}

// Component by component: "/mail-old" does not lie inside "/mail".
bool isWithin(const std::filesystem::path& resolved, const std::filesystem::path& resolvedRoot) {
    return std::mismatch(resolvedRoot.begin(), resolvedRoot.end(), resolved.begin(), resolved.end())
               .first == resolvedRoot.end();
}

}  // namespace

FileWithin RegularFile::openWithin(const std::filesystem::path& path,
                                   const std::filesystem::path& resolvedRoot) {
    if (path.is_absolute()) {
        // Opened with no link on the way, the file is where its path is written: its place
        // needs no second look. A link on the way, or a kernel without openat2, takes the
        // other road; a missing file is missing on either.
        open_how how{};
        how.flags = kReadFlags | O_NOFOLLOW;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            auto file = adopt(static_cast<int>(fd));
            if (file && !isWithin(lexicalPlace(path), resolvedRoot))
                return {std::nullopt, true};
            return {std::move(file), false};
        }
        if (errno == ENOENT)
            return {};
    }
    auto file = open(path, Links::Refuse);
    if (!file)
        return {};
    const auto place = descriptorPlace(file->descriptor());
    if (!place || !isWithin(*place, resolvedRoot))
        return {std::nullopt, true};
    return {std::move(file), false};
}

// An absolute path with no link on it resolves to itself. Any other path the kernel resolves in
// one walk when it opens it; the descriptor's entry under /proc names where it led. canonical()
// instead reads the link of every component on its own, a system call each, and filing resolves
// several paths a message.
std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path) {
    if (path.is_absolute() && reachedWithoutLinks(path))
        return lexicalPlace(path);
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto place = descriptorPlace(fd);
    ::close(fd);
    if (place)
        return place;
    // Without /proc, or for a path too long for it: component by component.
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return resolved;
}

bool liesWithinResolved(const std::filesystem::path& path,
                        const std::filesystem::path& resolvedRoot) {
    const auto resolved = resolvedPath(path);
    return resolved && isWithin(*resolved, resolvedRoot);
}

bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& root) {
    const auto resolvedRoot = resolvedPath(root);
    return resolvedRoot && liesWithinResolved(path, *resolvedRoot);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, Links links) {
    auto file = RegularFile::open(path, links);
    if (!file)
        return std::nullopt;
    return file->readAll();
}

}  // namespace platform::store
