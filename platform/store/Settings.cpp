#include "platform/store/Settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace platform::settings {

namespace fs = std::filesystem;

namespace {

using Entries = std::map<std::string, std::string>;

// What identifies one version of the file without reading it: a rewrite by rename changes the
// inode, an edit in place changes the time or the size.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

struct State {
    std::mutex mutex;
    Entries overrides;
    fs::path cachedPath;
    FileIdentity cachedIdentity;
    bool cacheValid = false;
    // Read while the file was still fresh: a second write within the file system's time
    // resolution could keep size and time, so such a cache is not trusted.
    bool cacheRacy = false;
    Entries fileEntries;
};

State& state() {
    static auto* s = new State();  // never destroyed: read from any thread until exit
    return *s;
}

std::string_view trim(std::string_view text) {
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

fs::path settingsPath() {
    if (const char* file = std::getenv("QUORVANE_SETTINGS"); file && *file)
        return file;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".config" / "quorvane" / "settings.conf";
}

FileIdentity identityOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool isFresh(const timespec& modified) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - modified.tv_sec < 2;
}

}  // namespace

std::map<std::string, std::string> parseEntries(std::string_view text) {
    Entries entries;
    std::istringstream in{std::string(text)};
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        std::string_view view(line);
        if (first && view.substr(0, 3) == "\xEF\xBB\xBF")
            view.remove_prefix(3);
        first = false;
        view = trim(view);
        if (view.empty() || view.front() == '#')
            continue;
        const std::size_t equals = view.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = trim(view.substr(0, equals));
        if (key.empty())
            continue;
        entries.insert_or_assign(std::string(key), std::string(trim(view.substr(equals + 1))));
    }
    return entries;
}

namespace {

Entries parseFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return parseEntries(text.str());
}

// The file's entries, read again only when the file is no longer the one cached.
const Entries& fileEntriesLocked(State& s) {
    const fs::path path = settingsPath();
    const FileIdentity identity = identityOf(path);
    if (!s.cacheValid || s.cacheRacy || path != s.cachedPath || !(identity == s.cachedIdentity)) {
        s.fileEntries = identity.exists ? parseFile(path) : Entries{};
        s.cachedPath = path;
        s.cachedIdentity = identity;
        s.cacheValid = true;
        s.cacheRacy = identity.exists && isFresh(identity.modified);
    }
    return s.fileEntries;
}

std::string environmentName(const std::string& key) {
    std::string name = "QUORVANE_";
    name.reserve(name.size() + key.size());
    for (char c : key) {
        if (c == '.') {
            name.push_back('_');
        } else if (c >= 'a' && c <= 'z') {
            name.push_back(static_cast<char>(c - 'a' + 'A'));
        } else {
            name.push_back(c);
        }
    }
    return name;
}

// A test override answers even when empty (a test may blank a value on purpose); the
// environment and the file answer only with a value that is not empty.
std::optional<std::string> lookup(const std::string& key) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.overrides.find(key); it != s.overrides.end())
        return it->second;
    if (const char* env = std::getenv(environmentName(key).c_str()); env && *env) {
        return std::string(env);
    }
    const Entries& entries = fileEntriesLocked(s);
    if (auto it = entries.find(key); it != entries.end() && !it->second.empty()) {
        return it->second;
    }
    return std::nullopt;
}

}  // namespace

std::string get(const std::string& key, const std::string& fallback) {
    auto value = lookup(key);
    return value ? std::move(*value) : fallback;
}

std::optional<std::string> find(const std::string& key) {
    auto value = lookup(key);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

void overrideForTesting(const std::string& key, const std::string& value) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.overrides.insert_or_assign(key, value);
}

void clearOverridesForTesting() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.overrides.clear();
}

}  // namespace platform::settings
