#include "tests/support/HostileInputs.h"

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

std::string plistArraysBehindProcessingInstructions(std::size_t count) {
    return std::string(kHeader) + repeat("<array><?a ></array>?>", count) +
           repeat("</array>", count) + "</plist>\n";
}

std::string plistNestedArrays(std::size_t depth) {
    return std::string(kHeader) + repeat("<array>", depth) + repeat("</array>", depth) +
           "</plist>\n";
}

std::string plistNestedDictionaries(std::size_t depth) {
    return std::string(kHeader) + repeat("<dict><key>k</key>", depth) + "<string>v</string>" +
           repeat("</dict>", depth) + "</plist>\n";
}

std::string deeplyNestedFoldersAnswer(std::size_t depth) {
    return "{\"data\":" + repeat("[", depth) + "{\"id\":1,\"name\":\"Email Attachment\"}" +
           repeat("]", depth) + "}";
}

std::vector<std::filesystem::path> regressionFiles(const std::string& kind) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(QV_HOSTILE_DIR) / kind;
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
