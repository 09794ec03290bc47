#include "platform/store/Plist.h"

#include "platform/store/FileStamp.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include <system_error>
#include <vector>

#include "platform/log/Log.h"
#include "platform/store/RegularFile.h"
#include "platform/store/Settings.h"

namespace platform::plist {

namespace fs = std::filesystem;

namespace {

// The deepest nesting of arrays and dictionaries read. The library builds, frees and copies its
// tree recursively, and a hostile file nested deeper would exhaust the stack there: the checks
// on the raw bytes refuse such a file before the library sees it (the conversion refuses it
// once more). Real property lists stay far below.
constexpr std::size_t kMaxDepth = 512;

// The most values a binary property list may hold once its shared references are expanded: the
// library copies an object at every reference to it, so 24 arrays that each hold the next one
// twice become 2^25 - 1 values. Real property lists hold a few hundred.
constexpr std::uint64_t kMaxObjects = 1000000;

// Below kMaxObjects, a list may expand to no more values than it has bytes, or than this floor.
// A list whose arrays and dictionaries are each referenced once holds a value per reference and
// one more, and each reference takes a byte at least, so only shared containers meet the bound:
// without it a file of 357 bytes made 131 000 values and 6 MB of XML.
constexpr std::uint64_t kMinExpansionBound = 16384;

// The largest property-list file read. Those read from the mail folder (the preferences, the
// persistence file) hold a few keys in a few KiB, so this is far above any real one; a larger
// file is refused before any of it is read (1 GiB once took 25 s and as much memory).
constexpr std::uint64_t kMaxFileBytes = 8u << 20;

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

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The library's XML reader has a small grammar of its own, not the whole of XML: inside a tag,
// a processing instruction and a document type it skips text in double quotes (and only
// there), it ends a comment at the first "-->", it knows character data sections only inside
// a value, it ignores what follows the top container, and it refuses anything else. This scan
// reads the text by the same rules, so that the two never disagree on where a tag begins or
// ends, and refuses whatever the reader would refuse as well as nesting past kMaxDepth.
class XmlScan {
  public:
    explicit XmlScan(std::string_view xml) : xml_(xml) {}

    bool withinLimit() {
        // Open elements: 'p' for plist, 'a' for array, 'd' for dict.
        std::vector<char> open;
        std::size_t containers = 0;
        // An empty top container still takes the values that follow it, one level down.
        std::size_t base = 0;
        bool topSeen = false;
        for (;;) {
            skipSpace();
            if (at_ >= xml_.size())
                return true;
            if (xml_[at_] != '<' || ++at_ >= xml_.size())
                return false;
            if (xml_[at_] == '?') {
                if (!skipPast("?>", kQuotes))
                    return false;
                continue;
            }
            if (xml_[at_] == '!') {
                if (!skipDeclaration())
                    return false;
                continue;
            }
            const std::size_t nameAt = at_;
            std::size_t nameEnd = nextOf(" \r\n\t<>", kPlain);
            if (nameEnd == kNone)
                return false;
            at_ = nameEnd;
            const std::size_t tagEnd = xml_[nameEnd] == '>' ? nameEnd : nextOf("<>", kQuotes);
            if (tagEnd == kNone || xml_[tagEnd] != '>')
                return false;
            const bool empty = xml_[tagEnd - 1] == '/';
            if (empty && tagEnd - 1 < nameEnd)
                nameEnd = tagEnd - 1;
            const std::string_view name = xml_.substr(nameAt, nameEnd - nameAt);
            at_ = tagEnd + 1;

            if (name == "plist") {
                if (empty || open.size() >= 2 * kMaxDepth)
                    return false;
                open.push_back('p');
            } else if (name == "/plist") {
                if (open.empty() || open.back() != 'p')
                    return false;
                open.pop_back();
            } else if (name == "array" || name == "dict") {
                const bool top = !topSeen;
                topSeen = true;
                if (empty) {
                    // A level of its own, though it holds nothing (yet, at the top).
                    if (containers + base + 1 > kMaxDepth)
                        return false;
                    base = top ? 1 : base;
                    continue;
                }
                if (++containers + base > kMaxDepth || open.size() >= 2 * kMaxDepth)
                    return false;
                open.push_back(name[0]);
            } else if (name == "/array" || name == "/dict") {
                if (open.empty() || open.back() != name[1])
                    return false;
                open.pop_back();
                if (--containers == 0 && base == 0)
                    return true;  // the reader stops at the end of the top container
            } else if (isValueName(name)) {
                if (!empty && !skipValueText(name))
                    return false;
                if (!topSeen)
                    return true;  // a lone value: the reader reads no further
            } else {
                return false;
            }
        }
    }

  private:
    static constexpr std::size_t kNone = std::string_view::npos;
    static constexpr bool kQuotes = true;
    static constexpr bool kPlain = false;

    static bool isValueName(std::string_view name) {
        for (std::string_view known :
             {"key", "string", "integer", "real", "true", "false", "data", "date"}) {
            if (name == known)
                return true;
        }
        return false;
    }

    void skipSpace() {
        while (at_ < xml_.size() && isXmlSpace(xml_[at_]))
            ++at_;
    }

    // Where the closing quote of the quote at `quote` is; kNone when there is none.
    std::size_t closingQuote(std::size_t quote) const { return xml_.find('"', quote + 1); }

    // The first of `stops` from the current position, passing over quoted text when `quotes`.
    std::size_t nextOf(std::string_view stops, bool quotes) const {
        for (std::size_t k = at_; k < xml_.size(); ++k) {
            if (quotes && xml_[k] == '"') {
                k = closingQuote(k);
                if (k == kNone)
                    return kNone;
                continue;
            }
            if (stops.find(xml_[k]) != std::string_view::npos)
                return k;
        }
        return kNone;
    }

    // Moves past the first `terminator` from the current position, passing over quoted text
    // when `quotes`; false when there is none.
    bool skipPast(std::string_view terminator, bool quotes) {
        for (std::size_t k = at_; k < xml_.size(); ++k) {
            if (startsWith(xml_, k, terminator)) {
                at_ = k + terminator.size();
                return true;
            }
            if (quotes && xml_[k] == '"') {
                k = closingQuote(k);
                if (k == kNone)
                    return false;
            }
        }
        return false;
    }

    // A comment or a document type, from the "!" on.
    bool skipDeclaration() {
        if (startsWith(xml_, at_, "!--")) {
            at_ += 3;
            return skipPast("-->", kPlain);
        }
        if (!startsWith(xml_, at_, "!DOCTYPE"))
            return false;  // character data and other declarations only inside a value
        at_ += 8;
        const std::size_t end = nextOf("[>", kQuotes);
        if (end == kNone)
            return false;
        at_ = end;
        if (xml_[end] == '>') {
            ++at_;
            return true;
        }
        return skipPast("]>", kQuotes);
    }

    // The text of a value up to and past its closing tag: comments and character data
    // sections, no other markup.
    bool skipValueText(std::string_view name) {
        for (;;) {
            const std::size_t lt = xml_.find('<', at_);
            if (lt == kNone || lt + 1 >= xml_.size())
                return false;
            at_ = lt + 1;
            if (xml_[at_] == '/')
                break;
            if (startsWith(xml_, at_, "!--")) {
                at_ += 3;
                if (!skipPast("-->", kPlain))
                    return false;
            } else if (startsWith(xml_, at_, "![CDATA[")) {
                at_ += 8;
                if (!skipPast("]]>", kPlain))
                    return false;
            } else {
                return false;
            }
        }
        ++at_;
        if (!startsWith(xml_, at_, name))
            return false;
        at_ += name.size();
        skipSpace();
        if (at_ >= xml_.size() || xml_[at_] != '>')
            return false;
        ++at_;
        return true;
    }

    std::string_view xml_;
    std::size_t at_ = 0;
};

bool xmlDepthWithinLimit(std::string_view xml) {
    return XmlScan(xml).withinLimit();
}

std::uint64_t readBigEndian(const unsigned char* p, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < size; ++k)
        v = (v << 8) | p[k];
    return v;
}

// Walks the object graph of a binary property list from its top object without recursion and
// refuses cycles, references out of range, texts holding NUL, and a tree (as the library builds
// it, a copy at every reference) nested beyond kMaxDepth or holding more values than the bounds
// above allow.
// Each object's height and expanded size are worked out once, when its walk ends, and reused at
// every later reference to it. Anything it cannot follow is refused as well: the library would
// not make a property list of it either.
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
    if (objectCount == 0 || objectCount > kMaxObjects || topObject >= objectCount ||
        tableOffset < kHeader || tableOffset > tableLimit ||
        objectCount > (tableLimit - tableOffset) / offsetSize) {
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
    // Of each finished object: the levels of its tree (1 for a leaf) and the values in it.
    std::vector<std::uint16_t> height(objectCount, 0);
    std::vector<std::uint32_t> values(objectCount, 0);
    struct Frame {
        std::uint64_t index;
        Children children;
        std::uint64_t next;
        std::size_t height;    // of the subtrees finished so far, plus one
        std::uint64_t values;  // values so far, itself included
    };
    std::vector<Frame> path;
    const std::uint64_t maxValues =
        std::min(kMaxObjects, std::max<std::uint64_t>(kMinExpansionBound, size));
    // Adds a finished subtree to the frame holding it; false when that breaks a bound.
    auto account = [&](Frame& frame, std::size_t childHeight, std::uint64_t childValues) {
        frame.height = std::max(frame.height, childHeight + 1);
        frame.values += childValues;
        return path.size() - 1 + frame.height <= kMaxDepth && frame.values <= maxValues;
    };
    Children top;
    if (!inspect(topObject, top))
        return false;
    path.push_back({topObject, top, 0, 1, 1});
    state[topObject] = kOpen;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.children.count) {
            const Frame done = frame;
            path.pop_back();
            state[done.index] = kDone;
            height[done.index] = static_cast<std::uint16_t>(done.height);
            values[done.index] = static_cast<std::uint32_t>(done.values);
            if (!path.empty() && !account(path.back(), done.height, done.values))
                return false;
            continue;
        }
        const std::uint64_t child =
            readBigEndian(bytes + frame.children.at + frame.next * refSize, refSize);
        ++frame.next;
        if (child >= objectCount || state[child] == kOpen)
            return false;
        if (state[child] == kDone) {
            if (!account(frame, height[child], values[child]))
                return false;
            continue;
        }
        Children grandChildren;
        if (!inspect(child, grandChildren))
            return false;
        if (path.size() >= kMaxDepth)
            return false;
        state[child] = kOpen;
        path.push_back({child, grandChildren, 0, 1, 1});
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

std::optional<Value::Table> dictionaryOf(std::optional<Value> value) {
    if (auto* table = value ? value->table() : nullptr)
        return std::move(*table);
    return std::nullopt;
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

FileRead tryReadFile(const fs::path& path) {
    const FileRead unread{std::nullopt, true};
    // A named pipe in place of the file must not stall the reader.
    auto file = store::RegularFile::open(path, store::Links::Follow);
    if (!file) {
        // Only a missing file may be made anew: one there that did not open keeps what it holds.
        std::error_code ec;
        return fs::status(path, ec).type() == fs::file_type::not_found ? FileRead{} : unread;
    }
    if (file->size() > kMaxFileBytes) {
        platform::log::write("The property list \"" + path.string() + "\" is larger than " +
                             std::to_string(kMaxFileBytes >> 20) + " MiB: it is not read");
        return unread;
    }
    // Bounded again: the file may grow while it is read.
    auto contents = file->readAll(kMaxFileBytes);
    if (!contents)
        return unread;
    return {parse(*contents), false};
}

std::optional<Value> readFile(const fs::path& path) {
    return tryReadFile(path).value;
}

std::optional<Value::Table> readDictionary(const fs::path& path) {
    return dictionaryOf(readFile(path));
}

namespace {

struct CachedDictionary {
    FileStamp stamp;
    bool fresh = false;  // read while still fresh: not trusted at the next call
    std::optional<Value::Table> table;
};

std::mutex g_cacheMutex;
std::map<std::string, CachedDictionary> g_dictionaryCache;

// What this thread's current settings snapshot has read, by path: each file is looked at once
// in a snapshot, as the settings file is.
struct SnapshotReads {
    std::uint64_t snapshot = 0;
    std::map<std::string, std::optional<Value::Table>> tables;
};
thread_local SnapshotReads t_snapshotReads;

// The file's dictionary, parsed again only when its stamp changed (see readDictionaryCached).
std::optional<Value::Table> readDictionaryLooking(const fs::path& path) {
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

}  // namespace

std::optional<Value::Table> readDictionaryCached(const fs::path& path) {
    const std::uint64_t snapshot = settings::snapshotNumber();
    if (snapshot == 0)
        return readDictionaryLooking(path);
    if (t_snapshotReads.snapshot != snapshot)
        t_snapshotReads = SnapshotReads{snapshot, {}};
    auto& tables = t_snapshotReads.tables;
    auto found = tables.find(path.string());
    if (found == tables.end())
        found = tables.emplace(path.string(), readDictionaryLooking(path)).first;
    return found->second;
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
    t_snapshotReads.tables.erase(path.string());  // this thread reads what it wrote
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

bool writeOver(const fs::path& path, bool unread, const Value& value) {
    // Rewritten from what little was read, the keys in it would be lost.
    if (unread) {
        platform::log::write("The property list \"" + path.string() +
                             "\" was not read: it is not written over");
        return false;
    }
    return writeFileAtomically(path, value);
}

Rewrite rewriteDictionary(const fs::path& path, const std::function<void(Value::Table&)>& change) {
    FileRead read = tryReadFile(path);
    Value::Table table = dictionaryOf(std::move(read.value)).value_or(Value::Table{});
    change(table);
    if (writeOver(path, read.unread, Value(std::move(table))))
        return Rewrite::Written;
    return read.unread ? Rewrite::Unread : Rewrite::Failed;
}

}  // namespace platform::plist
