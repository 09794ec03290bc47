/*
 * Encodes an optional date as a binary property list in the keyed-archive layout, and decodes such
 * a list back. archiveDate builds the list with libplist. unarchiveDate parses it into a Value
 * tree with plist::parse, then checks the archiver name, version, object table, root reference and
 * class name before it reads the time. Archived times count seconds from the reference epoch and
 * are converted to and from the Unix-based Date with kReferenceEpochOffset.
 */
#include "platform/store/KeyedArchive.h"

#include <plist/plist.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#include "platform/store/Plist.h"

namespace platform::keyedarchive {

namespace {

constexpr double kReferenceEpochOffset = 978307200.0;  // 1970-01-01 to 2001-01-01, in seconds
// The only "$version" that is written, and the only one accepted on reading.
constexpr std::int64_t kArchiveVersion = 100000;

struct PlistFree {
    // Frees the whole tree, children included, when the holder goes out of scope.
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHolder = std::unique_ptr<void, PlistFree>;

// A reference between archived objects reads back as {"CF$UID": n}.
std::optional<std::int64_t> uidOf(const Value* value) {
    // Accepts only a one-entry table whose "CF$UID" is an integer; any other shape is not a
    // reference.
    const Value::Table* table = value ? value->table() : nullptr;
    if (!table || table->size() != 1)
        return std::nullopt;
    auto it = table->find("CF$UID");
    if (it == table->end())
        return std::nullopt;
    const auto* number = it->second.as<std::int64_t>();
    if (!number)
        return std::nullopt;
    return *number;
}

const Value* member(const Value::Table& table, const char* key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

bool isText(const Value* value, const char* expected) {
    const std::string* text = value ? value->text() : nullptr;
    return text && *text == expected;
}

std::optional<Date> dateFromReferenceSeconds(double seconds) {
    // For example, 60.0 reference seconds becomes 978307260 Unix seconds.
    const double sinceUnix = seconds + kReferenceEpochOffset;
    // A time point holds about 292 years either side of 1970 in nanoseconds.
    if (!std::isfinite(sinceUnix) || std::fabs(sinceUnix) > 9.2e9)
        return std::nullopt;
    // Rounds to the nearest tick of Date's duration rather than truncating.
    return Date(std::chrono::round<Date::duration>(std::chrono::duration<double>(sinceUnix)));
}

}  // namespace

Bytes archiveDate(std::optional<Date> date) {
    PlistHolder root(plist_new_dict());
    plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root.get(), "$version", plist_new_uint(kArchiveVersion));
    plist_t top = plist_new_dict();
    // UID 0 is the "$null" entry, so an absent date gives a root that points at nil; a present
    // date points at entry 1.
    plist_dict_set_item(top, "root", plist_new_uid(date ? 1 : 0));
    plist_dict_set_item(root.get(), "$top", top);

    plist_t objects = plist_new_array();
    // Entry 0 is always "$null", so object indices start at 1.
    plist_array_append_item(objects, plist_new_string("$null"));
    if (date) {
        // For example, a Date at 978307260 Unix seconds is stored as NS.time 60.0.
        const double seconds =
            std::chrono::duration<double>(date->time_since_epoch()).count() - kReferenceEpochOffset;
        plist_t object = plist_new_dict();
        plist_dict_set_item(object, "NS.time", plist_new_real(seconds));
        // Entry 2 is the class description appended below; the order of the appends fixes these
        // indices.
        plist_dict_set_item(object, "$class", plist_new_uid(2));
        plist_array_append_item(objects, object);

        plist_t classObject = plist_new_dict();
        plist_dict_set_item(classObject, "$classname", plist_new_string("NSDate"));
        plist_t classes = plist_new_array();
        plist_array_append_item(classes, plist_new_string("NSDate"));
        // The class chain, from the class itself up to its root.
        plist_array_append_item(classes, plist_new_string("NSObject"));
        plist_dict_set_item(classObject, "$classes", classes);
        plist_array_append_item(objects, classObject);
    }
    plist_dict_set_item(root.get(), "$objects", objects);

    char* bin = nullptr;
    std::uint32_t length = 0;
    // On failure bin stays null and an empty byte vector is returned.
    plist_to_bin(root.get(), &bin, &length);
    Bytes out;
    if (bin) {
        out.assign(reinterpret_cast<const std::uint8_t*>(bin),
                   reinterpret_cast<const std::uint8_t*>(bin) + length);
        plist_to_bin_free(bin);
    }
    return out;
}

// The outer optional is none for anything that is not a well-formed date archive. An inner none is
// the archive of no object, as archiveDate(std::nullopt) writes it.
std::optional<std::optional<Date>> unarchiveDate(const Bytes& archive) {
    const auto parsed = plist::parse(
        std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
    const Value::Table* root = parsed ? parsed->table() : nullptr;
    if (!root)
        return std::nullopt;
    // Each check below rejects the archive: the wrong archiver, a version other than
    // kArchiveVersion, or an object table that does not start with "$null".
    if (!isText(member(*root, "$archiver"), "NSKeyedArchiver"))
        return std::nullopt;
    const Value* version = member(*root, "$version");
    if (!version || !version->is<std::int64_t>() ||
        *version->as<std::int64_t>() != kArchiveVersion) {
        return std::nullopt;
    }
    const Value* topValue = member(*root, "$top");
    const Value::Table* top = topValue ? topValue->table() : nullptr;
    const Value* objectsValue = member(*root, "$objects");
    const Value::List* objects = objectsValue ? objectsValue->list() : nullptr;
    if (!top || !objects || objects->empty() || !isText(&objects->front(), "$null")) {
        return std::nullopt;
    }
    const auto rootIndex = uidOf(member(*top, "root"));
    // The root index must fall inside the object table; a negative or too large UID is malformed.
    if (!rootIndex || *rootIndex < 0 || static_cast<std::uint64_t>(*rootIndex) >= objects->size()) {
        return std::nullopt;
    }
    if (*rootIndex == 0) {
        return std::optional<std::optional<Date>>(std::in_place);  // the archive of no object
    }

    const Value::Table* object = (*objects)[*rootIndex].table();
    if (!object)
        return std::nullopt;
    const auto classIndex = uidOf(member(*object, "$class"));
    // Index 0 is "$null" and cannot be a class, so the class index must be greater than 0.
    if (!classIndex || *classIndex <= 0 ||
        static_cast<std::uint64_t>(*classIndex) >= objects->size()) {
        return std::nullopt;
    }
    const Value::Table* classObject = (*objects)[*classIndex].table();
    if (!classObject || !isText(member(*classObject, "$classname"), "NSDate")) {
        return std::nullopt;
    }
    const Value* time = member(*object, "NS.time");
    if (!time)
        return std::nullopt;
    double seconds = 0;
    // NS.time is accepted as a real, as archiveDate writes it, or as an integer.
    if (auto* real = time->as<double>()) {
        seconds = *real;
    } else if (auto* integer = time->as<std::int64_t>()) {
        seconds = static_cast<double>(*integer);
    } else {
        return std::nullopt;
    }
    // A time beyond Date's range gives none for the whole archive.
    auto date = dateFromReferenceSeconds(seconds);
    if (!date)
        return std::nullopt;
    return std::optional<Date>(*date);
}

}  // namespace platform::keyedarchive
