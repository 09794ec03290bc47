#include "platform/store/Plist.h"

#include "platform/store/FileStamp.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/store/RegularFile.h"

namespace platform::plist {

namespace fs = std::filesystem;

namespace {

// The deepest nesting of arrays and dictionaries read. The conversion of the library's tree
// recurses, and a hostile file nested deeper would exhaust the stack: the conversion refuses it,
// whatever the text looked like. The checks on the raw text only refuse most such input early.
// Real property lists stay far below.
constexpr std::size_t kMaxDepth = 512;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
constexpr double kReferenceEpochOffset = 978307200.0;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHolder = std::unique_ptr<void, PlistFree>;

// ---- depth checks -------------------------------------------------------------------------

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return at <= text.size() && text.size() - at >= prefix.size() &&
           text.compare(at, prefix.size(), prefix) == 0;
}

bool isNameEnd(char c) {
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Nesting of <array> and <dict> elements, skipping what the XML reader skips too: comments,
// processing instructions, declarations and character data sections.
bool xmlDepthWithinLimit(std::string_view xml) {
    std::size_t depth = 0;
    std::size_t i = 0;
    auto skipPast = [&](std::string_view terminator) {
        const std::size_t end = xml.find(terminator, i);
        i = end == std::string_view::npos ? xml.size() : end + terminator.size();
    };
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        if (startsWith(xml, i, "<!--")) {
            i += 4;
            skipPast("-->");
            continue;
        }
        if (startsWith(xml, i, "<![CDATA[")) {
            i += 9;
            skipPast("]]>");
            continue;
        }
        if (startsWith(xml, i, "<?")) {
            // The XML reader ends a processing instruction only at "?>".
            i += 2;
            skipPast("?>");
            continue;
        }
        if (startsWith(xml, i, "<!")) {
            i += 2;
            skipPast(">");
            continue;
        }
        const bool closing = startsWith(xml, i, "</");
        const std::size_t nameAt = i + (closing ? 2 : 1);
        std::size_t nameLength = 0;
        if (startsWith(xml, nameAt, "array"))
            nameLength = 5;
        if (startsWith(xml, nameAt, "dict"))
            nameLength = 4;
        const std::size_t tagEnd = xml.find('>', nameAt);
        if (tagEnd == std::string_view::npos)
            return true;  // unterminated: the reader refuses it
        const bool container = nameLength > 0 && nameAt + nameLength < xml.size() &&
                               isNameEnd(xml[nameAt + nameLength]);
        if (container) {
            const bool selfClosing = xml[tagEnd - 1] == '/';
            if (closing) {
                if (depth > 0)
                    --depth;
            } else if (!selfClosing && ++depth > kMaxDepth) {
                return false;
            }
        }
        i = tagEnd + 1;
    }
    return true;
}

std::uint64_t readBigEndian(const unsigned char* p, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < size; ++k)
        v = (v << 8) | p[k];
    return v;
}

// Walks the object graph of a binary property list from its top object without recursion and
// refuses cycles, references out of range, nesting beyond the limit and texts holding NUL. Anything
// it cannot follow is refused as well: the library would not make a property list of it either.
bool binaryGraphIsSafe(std::string_view data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    constexpr std::size_t kHeader = 8;
    constexpr std::size_t kTrailer = 32;
    if (size < kHeader + kTrailer)
        return false;
    const unsigned char* trailer = bytes + size - kTrailer;
    const std::size_t offsetSize = trailer[6];
    const std::size_t refSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return false;
    const std::uint64_t tableLimit = size - kTrailer;
    if (objectCount == 0 || topObject >= objectCount || tableOffset < kHeader ||
        tableOffset > tableLimit || objectCount > (tableLimit - tableOffset) / offsetSize) {
        return false;
    }

    auto objectOffset = [&](std::uint64_t index) {
        return readBigEndian(bytes + tableOffset + index * offsetSize, offsetSize);
    };
    // The references held by a container object, as a position and count; empty for leaves.
    struct Children {
        std::uint64_t at = 0;
        std::uint64_t count = 0;
    };
    auto inspect = [&](std::uint64_t index, Children& out) -> bool {
        std::uint64_t at = objectOffset(index);
        if (at < kHeader || at >= tableOffset)
            return false;
        const unsigned char marker = bytes[at++];
        const unsigned kind = marker >> 4;
        const bool isContainer = kind == 0xA || kind == 0xB || kind == 0xC || kind == 0xD;
        const bool isText = kind == 0x5 || kind == 0x6;
        out = {};
        if (!isContainer && !isText)
            return true;
        std::uint64_t count = marker & 0x0F;
        if (count == 0x0F) {
            if (at >= tableOffset)
                return false;
            const unsigned char intMarker = bytes[at++];
            if ((intMarker >> 4) != 0x1)
                return false;
            const std::size_t intSize = std::size_t{1} << (intMarker & 0x0F);
            if (intSize > 8 || tableOffset - at < intSize)
                return false;
            count = readBigEndian(bytes + at, intSize);
            at += intSize;
        }
        if (isText) {
            // The library asserts that a text holds no NUL; such input must not reach it.
            const std::uint64_t unit = kind == 0x6 ? 2 : 1;
            if (count > (tableOffset - at) / unit)
                return false;
            for (std::uint64_t k = 0; k < count; ++k) {
                const unsigned char* c = bytes + at + k * unit;
                if (c[0] == 0 && (unit == 1 || c[1] == 0))
                    return false;
            }
            return true;
        }
        if (kind == 0xD) {
            if (count > std::numeric_limits<std::uint64_t>::max() / 2)
                return false;
            count *= 2;
        }
        if (count > (tableOffset - at) / refSize)
            return false;
        out = {at, count};
        return true;
    };

    enum : std::uint8_t { kUnseen, kOpen, kDone };
    std::vector<std::uint8_t> state(objectCount, kUnseen);
    struct Frame {
        std::uint64_t index;
        Children children;
        std::uint64_t next;
    };
    std::vector<Frame> path;
    Children top;
    if (!inspect(topObject, top))
        return false;
    path.push_back({topObject, top, 0});
    state[topObject] = kOpen;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.children.count) {
            state[frame.index] = kDone;
            path.pop_back();
            continue;
        }
        const std::uint64_t child =
            readBigEndian(bytes + frame.children.at + frame.next * refSize, refSize);
        ++frame.next;
        if (child >= objectCount || state[child] == kOpen)
            return false;
        if (state[child] == kDone)
            continue;
        Children grandChildren;
        if (!inspect(child, grandChildren))
            return false;
        if (path.size() >= kMaxDepth)
            return false;
        state[child] = kOpen;
        path.push_back({child, grandChildren, 0});
    }
    return true;
}

// ---- libplist to Value ---------------------------------------------------------------------

Date dateFromReferenceSeconds(double seconds) {
    const std::chrono::duration<double> sinceUnix(seconds + kReferenceEpochOffset);
    return Date(std::chrono::round<Date::duration>(sinceUnix));
}

double referenceSecondsFromDate(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - kReferenceEpochOffset;
}

// The value of `node`; none when containers nest deeper than kMaxDepth below it.
std::optional<Value> toValue(plist_t node, std::size_t depth = 0) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            // The library keeps negative integers in two's complement in the same field.
            std::uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return Value(static_cast<long long>(static_cast<std::int64_t>(v)));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            // By pointer and length: the copying getter asserts on a NUL inside the text.
            std::uint64_t length = 0;
            const char* p = plist_get_string_ptr(node, &length);
            return Value(p ? std::string(p, length) : std::string());
        }
        case PLIST_KEY: {
            char* s = nullptr;
            plist_get_key_val(node, &s);
            std::string text = s ? s : "";
            std::free(s);
            return Value(std::move(text));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            const auto* begin = reinterpret_cast<const std::uint8_t*>(p);
            return Value(p ? Bytes(begin, begin + length) : Bytes{});
        }
        case PLIST_DATE: {
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // The library hands out whole seconds truncated toward zero and the magnitude of
            // the fraction.
            const double fraction = usec / 1e6;
            return Value(dateFromReferenceSeconds(sec < 0 ? sec - fraction : sec + fraction));
        }
        case PLIST_UID: {
            std::uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            return Value(Value::Table{{"CF$UID", Value(static_cast<unsigned long long>(uid))}});
        }
        case PLIST_ARRAY: {
            if (depth >= kMaxDepth)
                return std::nullopt;
            Value::List list;
            const std::uint32_t count = plist_array_get_size(node);
            list.reserve(count);
            for (std::uint32_t k = 0; k < count; ++k) {
                auto item = toValue(plist_array_get_item(node, k), depth + 1);
                if (!item)
                    return std::nullopt;
                list.push_back(std::move(*item));
            }
            return Value(std::move(list));
        }
        case PLIST_DICT: {
            if (depth >= kMaxDepth)
                return std::nullopt;
            Value::Table table;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it)
                return Value(std::move(table));
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                if (!item) {
                    std::free(key);
                    break;
                }
                auto converted = toValue(item, depth + 1);
                if (!converted) {
                    std::free(key);
                    std::free(it);
                    return std::nullopt;
                }
                if (key)
                    table.insert_or_assign(key, std::move(*converted));
                std::free(key);
            }
            std::free(it);
            return Value(std::move(table));
        }
        default:
            return Value();
    }
}

// ---- Value to libplist ---------------------------------------------------------------------

plist_t fromValue(const Value& value) {
    const auto& storage = value.storage();
    if (auto* b = std::get_if<bool>(&storage))
        return plist_new_bool(*b ? 1 : 0);
    if (auto* i = std::get_if<std::int64_t>(&storage)) {
        return plist_new_uint(static_cast<std::uint64_t>(*i));
    }
    if (auto* d = std::get_if<double>(&storage))
        return plist_new_real(*d);
    if (auto* s = std::get_if<std::string>(&storage))
        return plist_new_string(s->c_str());
    if (auto* bytes = std::get_if<Bytes>(&storage)) {
        return plist_new_data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    if (auto* date = std::get_if<Date>(&storage)) {
        // The library's date takes 32-bit seconds: 1933 to 2069 around its epoch.
        constexpr double kLimit = std::numeric_limits<std::int32_t>::max() - 1;
        double seconds = referenceSecondsFromDate(*date);
        if (seconds > kLimit)
            seconds = kLimit;
        if (seconds < -kLimit)
            seconds = -kLimit;
        const double whole = std::floor(seconds);
        const auto usec = static_cast<std::int32_t>(std::lround((seconds - whole) * 1e6));
        return plist_new_date(static_cast<std::int32_t>(whole), usec);
    }
    if (auto* list = std::get_if<Value::List>(&storage)) {
        plist_t array = plist_new_array();
        for (const Value& item : *list) {
            if (plist_t node = fromValue(item))
                plist_array_append_item(array, node);
        }
        return array;
    }
    if (auto* table = std::get_if<Value::Table>(&storage)) {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : *table) {
            if (plist_t node = fromValue(item))
                plist_dict_set_item(dict, key.c_str(), node);
        }
        return dict;
    }
    return nullptr;  // nil and objects have no property-list form
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<Value> parse(std::string_view data) {
    if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    const bool binary = data.size() >= 8 && data.substr(0, 8) == "bplist00";
    if (binary ? !binaryGraphIsSafe(data) : !xmlDepthWithinLimit(data))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    if (!root)
        return std::nullopt;
    PlistHolder holder(root);
    return toValue(root);
}

std::optional<Value> readFile(const fs::path& path) {
    // A named pipe in place of the file must not stall the reader.
    auto contents = store::readRegularFile(path, store::Links::Follow);
    if (!contents)
        return std::nullopt;
    return parse(*contents);
}

std::optional<Value::Table> readDictionary(const fs::path& path) {
    auto value = readFile(path);
    if (!value)
        return std::nullopt;
    if (auto* table = value->table())
        return std::move(*table);
    return std::nullopt;
}

namespace {

struct CachedDictionary {
    FileStamp stamp;
    bool fresh = false;  // read while still fresh: not trusted at the next call
    std::optional<Value::Table> table;
};

std::mutex g_cacheMutex;
std::map<std::string, CachedDictionary> g_dictionaryCache;

}  // namespace

std::optional<Value::Table> readDictionaryCached(const fs::path& path) {
    const std::optional<FileStamp> stamp = FileStamp::of(path);
    if (!stamp) {
        std::lock_guard lock(g_cacheMutex);
        g_dictionaryCache.erase(path.string());
        return std::nullopt;
    }
    // Stamped before the read: a change during the read gives a new stamp at the next call.
    {
        std::lock_guard lock(g_cacheMutex);
        auto it = g_dictionaryCache.find(path.string());
        if (it != g_dictionaryCache.end() && !it->second.fresh && it->second.stamp == *stamp)
            return it->second.table;
    }
    std::optional<Value::Table> table = readDictionary(path);
    std::lock_guard lock(g_cacheMutex);
    g_dictionaryCache.insert_or_assign(path.string(),
                                       CachedDictionary{*stamp, stamp->isFresh(), table});
    return table;
}

std::string toXml(const Value& value) {
    plist_t root = fromValue(value);
    if (!root)
        return {};
    PlistHolder holder(root);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    std::string out = xml ? std::string(xml, length) : std::string();
    if (xml)
        plist_to_xml_free(xml);
    return out;
}

std::string toBinary(const Value& value) {
    plist_t root = fromValue(value);
    if (!root)
        return {};
    PlistHolder holder(root);
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    std::string out = bin ? std::string(bin, length) : std::string();
    if (bin)
        plist_to_bin_free(bin);
    return out;
}

bool writeFileAtomically(const fs::path& path, const Value& value) {
    const std::string xml = toXml(value);
    if (xml.empty() || path.filename().empty())
        return false;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);

    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // A rewrite keeps the file's permissions; a new file stays private to its owner.
    struct stat existing {};
    const bool keepMode = ::stat(path.c_str(), &existing) == 0;
    bool ok = writeAll(fd, xml);
    if (ok && keepMode)
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    if (ok)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace platform::plist
