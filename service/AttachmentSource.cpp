/*
 * Helpers that turn attachment references into bytes to upload and into log text: reduce a path or
 * file URL to a local absolute path, read a file that VZQFileSearcher opens in the mail folder
 * under a size cap, take data from a compose attachment object, and describe any object. No state
 * is shared; each helper answers empty (nullopt) when it cannot give a result.
 */
#include "service/AttachmentSource.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "platform/log/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/RegularFile.h"
#include "platform/text/Text.h"
#include "service/VZQFileSearcher.h"

namespace quorvane::attachment {

namespace fs = std::filesystem;
namespace rt = platform::runtime;

// Trailing slashes are dropped, but never the last character. Examples: "/a/b//" gives "b"; "/"
// stays "/"; "name" gives "name"; "" gives "".
std::string lastPathComponent(const std::string& text) {
    std::string trimmed = text;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos || trimmed.size() == 1)
        return trimmed;
    return trimmed.substr(slash + 1);
}

std::optional<fs::path> localPath(const std::string& entry) {
    std::string rest = entry;
    if (rest.size() >= 5 && platform::text::asciiLower(rest.substr(0, 5)) == "file:") {
        rest = rest.substr(5);
        if (rest.starts_with("//")) {
            const auto slash = rest.find('/', 2);
            if (slash == std::string::npos)
                return std::nullopt;
            const std::string host = rest.substr(2, slash - 2);
            if (!host.empty() && platform::text::asciiLower(host) != "localhost")
                return std::nullopt;
            rest = rest.substr(slash);
        }
    }
    // Only local files: an entry must never make the upload read from the network.
    if (!rest.starts_with('/'))
        return std::nullopt;
    return fs::path(rest);
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    // A pipe or a device would never end, and a link may lead out of the mail folder: the file
    // is placed as it was opened, since the search that listed it looked earlier.
    auto file = VZQFileSearcher::openInMailFolder(path.string());
    if (!file)
        return std::nullopt;
    // Checked before reading, so an oversized file is never loaded; the log states the limit in
    // whole GiB by shifting right 30 bits.
    if (file->size() > kMaxAttachmentBytes) {
        platform::log::write("The attachment \"" + path.string() + "\" is larger than " +
                             std::to_string(kMaxAttachmentBytes >> 30) +
                             " GiB: it is not uploaded");
        return std::nullopt;
    }
    // Bounded again: the file may grow while it is read.
    return file->readAll(kMaxAttachmentBytes);
}

std::optional<platform::Bytes> composeData(const platform::Value::ObjectRef& attachment) {
    if (!attachment)
        return std::nullopt;
    // currentData is preferred; else dataForAccessLevel: is asked with the largest int64 level; an
    // object with neither gives nothing.
    if (rt::respondsToSelector(attachment, "currentData"))
        return rt::dataBytes(rt::msgSend(attachment, "currentData"));
    if (rt::respondsToSelector(attachment, "dataForAccessLevel:")) {
        const platform::Value level(std::numeric_limits<std::int64_t>::max());
        return rt::dataBytes(rt::msgSend(attachment, "dataForAccessLevel:", {level}));
    }
    return std::nullopt;
}

std::string objectDescription(const platform::Value::ObjectRef& object) {
    if (!object)
        return "(null)";
    if (rt::respondsToSelector(object, "description")) {
        const platform::Value description = rt::msgSend(object, "description");
        if (const std::string* text = description.text())
            return *text;
    }
    // Fallback when there is no usable description: the class name and the pointer as %p prints
    // it, in angle brackets.
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(object.get()));
    return "<" + object->className() + ": " + address + ">";
}

}  // namespace quorvane::attachment
