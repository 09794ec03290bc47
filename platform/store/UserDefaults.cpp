/*
 * Keeps a process-wide table of keyed values, loaded lazily from one property-list file. The first
 * call of any method, under the mutex, reads the file into values_. Later calls change only memory
 * until synchronize writes the whole table back through plist::writeOver. The unread flag from the
 * load is passed to that write, so a file found but not read is left as it was.
 */
#include "platform/store/UserDefaults.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/store/Plist.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return fs::temp_directory_path();
}

fs::path defaultPath() {
    if (const char* file = std::getenv("QUORVANE_DEFAULTS_FILE"); file && *file)
        return file;
    return homeFolder() / "Library" / "Preferences" / "com.zq.quorvane.host.plist";
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    // Never destroyed: threads may still use it while the process ends.
    static UserDefaults* instance = new UserDefaults();
    return *instance;
}

UserDefaults::UserDefaults() = default;

void UserDefaults::loadLocked() {
    if (loaded_)
        return;
    // A path set by resetForTesting is kept; only an empty one takes the default, so the
    // environment is read at the load after a reset.
    if (path_.empty())
        path_ = defaultPath();
    plist::FileRead read = plist::tryReadFile(path_);
    Value::Table* table = read.value ? read.value->table() : nullptr;
    // A root that is not a dictionary, or no file, loads as an empty table. loaded_ is set either
    // way, so a failed read is not retried until a reset.
    values_ = table ? std::move(*table) : Value::Table{};
    unread_ = read.unread;
    loaded_ = true;
}

std::optional<Value> UserDefaults::object(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

void UserDefaults::set(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    loadLocked();
    // Setting nil removes the key, as the platform's store does.
    if (value.isNil()) {
        values_.erase(key);
        return;
    }
    values_.insert_or_assign(key, std::move(value));
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    values_.erase(key);
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    loadLocked();
    return plist::writeOver(path_, unread_, Value(values_));
}

void UserDefaults::resetForTesting(fs::path path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    values_.clear();
    unread_ = false;
    loaded_ = false;
}

}  // namespace platform
