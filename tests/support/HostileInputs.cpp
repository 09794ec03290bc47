/*
 * Builds hostile property lists and JSON in memory, writes a binary property list as a large
 * sparse file, and lists the kept regression files. The XML builders share one header and the
 * repeat helper. binaryPlistOfSharedArrays hands its object table to binaryPlistOfArrays, whose
 * output writeSparseBinaryPlist can spread over a file of any size.
 */
#include "tests/support/HostileInputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qv::test::hostile {

namespace {

constexpr const char* kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

}  // namespace

// All openings come first and all closes after, so count 2 gives opening, opening, </array>,
// </array>.
std::string plistArraysBehind(std::string_view opening, std::size_t count) {
    return std::string(kHeader) + repeat(opening, count) + repeat("</array>", count) + "</plist>\n";
}

std::string plistArraysBehindProcessingInstructions(std::size_t count) {
    return plistArraysBehind("<array><?a ></array>?>", count);
}

std::string plistNestedArrays(std::size_t depth) {
    return std::string(kHeader) + repeat("<array>", depth) + repeat("</array>", depth) +
           "</plist>\n";
}

std::string plistNestedDictionaries(std::size_t depth) {
    return std::string(kHeader) + repeat("<dict><key>k</key>", depth) + "<string>v</string>" +
           repeat("</dict>", depth) + "</plist>\n";
}

std::string binaryPlistOfArrays(const std::vector<std::vector<std::uint32_t>>& arrays) {
    std::string out = "bplist00";
    auto bigEndian = [&](std::uint64_t v, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
    };
    std::vector<std::uint64_t> offsets;
    for (const auto& items : arrays) {
        offsets.push_back(out.size());
        // Counts below 15 fit in the marker byte's low four bits; larger ones take the escape and
        // an explicit count.
        if (items.size() < 15) {
            out.push_back(static_cast<char>(0xA0 | items.size()));
        } else {
            out += "\xAF\x12";  // the count follows as a 4-byte integer
            bigEndian(items.size(), 4);
        }
        for (std::uint32_t item : items)
            bigEndian(item, 4);
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets)
        bigEndian(offset, 4);
    // Trailer: six unused bytes, then offset and reference sizes of 4 to match the writes above,
    // then object count, top object 0 and the offset table's place, each eight bytes wide.
    out += std::string(6, '\0') + "\x04\x04";
    bigEndian(arrays.size(), 8);
    bigEndian(0, 8);
    bigEndian(table, 8);
    return out;
}

std::string binaryPlistOfSharedArrays(std::size_t levels) {
    std::vector<std::vector<std::uint32_t>> arrays;
    for (std::uint32_t k = 0; k < levels; ++k)
        arrays.push_back({k + 1, k + 1});
    arrays.emplace_back();
    return binaryPlistOfArrays(arrays);
}

bool writeSparseBinaryPlist(const std::filesystem::path& path, std::string_view binary,
                            std::uint64_t size) {
    constexpr std::size_t kTrailer = 32;
    // Needs at least an 8-byte header plus the 32-byte trailer, and a size no smaller than the
    // list.
    if (binary.size() < 8 + kTrailer || size < binary.size())
        return false;
    // The trailer ends with the offset table's place, eight bytes big-endian.
    std::uint64_t table = 0;
    for (std::size_t i = binary.size() - 8; i < binary.size(); ++i)
        table = table << 8 | static_cast<unsigned char>(binary[i]);
    // The table must lie before the trailer.
    if (table >= binary.size() - kTrailer)
        return false;
    // The table and trailer move so that they end exactly at size: a 100-byte list with its table
    // at 60 and size 1000000 puts the 40-byte tail at 999960, and the trailer's last eight bytes
    // are rewritten to that place. Object offsets stay valid because the objects keep their place.
    const std::uint64_t moved = size - (binary.size() - table);
    std::string tail(binary.substr(table));
    for (int k = 0; k < 8; ++k)
        tail[tail.size() - 1 - k] = static_cast<char>(moved >> (8 * k));

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto head = static_cast<std::size_t>(table);
    // ftruncate extends the file past the objects without writing, which leaves the hole; each
    // step runs only if the one before it succeeded.
    const bool written = ::write(fd, binary.data(), head) == static_cast<ssize_t>(head) &&
                         ::ftruncate(fd, static_cast<off_t>(moved)) == 0 &&
                         ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(moved)) ==
                             static_cast<ssize_t>(tail.size());
    return ::close(fd) == 0 && written;
}

std::string deeplyNestedFoldersAnswer(std::size_t depth) {
    return "{\"data\":" + repeat("[", depth) + "{\"id\":1,\"name\":\"Email Attachment\"}" +
           repeat("]", depth) + "}";
}

std::vector<std::filesystem::path> regressionFiles(const std::string& kind) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(QV_HOSTILE_DIR) / kind;
    // An unreadable or absent folder ends the listing with what was found so far, possibly
    // nothing.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qv::test::hostile
