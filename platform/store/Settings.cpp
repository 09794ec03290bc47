/*
 * Lookups answer from test overrides, then the environment, then the parsed settings file, all
 * kept in one process-wide State behind its mutex. The file's entries are held as an immutable map
 * behind a shared pointer, so a reparse swaps in a new map while earlier holders keep the old one.
 * fileEntriesLocked reparses only when the path or the file's stamp differs from the cached one. A
 * Snapshot pins one map for its thread, so lookups inside it skip the file check.
 */
#include "platform/store/Settings.h"

#include "platform/store/FileStamp.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace platform::settings {

namespace fs = std::filesystem;

namespace {

using Entries = std::map<std::string, std::string>;
using SharedEntries = std::shared_ptr<const Entries>;

struct State {
    std::mutex mutex;
    Entries overrides;
    fs::path cachedPath;
    std::optional<FileStamp> cachedIdentity;
    // Starts false so the first look parses even when a missing file's empty stamp equals the
    // empty cachedIdentity.
    bool cacheValid = false;
    // Read while the file was still fresh: a second write within the file system's time
    // resolution could keep size and time, so such a cache is not trusted.
    bool cacheRacy = false;
    SharedEntries fileEntries = std::make_shared<const Entries>();
    std::atomic<long> looks{0};
};

// The entries of this thread's outermost snapshot, and how deep its scopes are.
thread_local SharedEntries t_snapshot;
// Counts nested scopes on this thread: only the step from 0 to 1 takes entries, and only the step
// back to 0 drops them.
thread_local int t_snapshotDepth = 0;
thread_local std::uint64_t t_snapshotNumber = 0;
// Shared by all threads, so each outermost snapshot gets its own number; pre-incremented, so
// numbers start at 1 and 0 can mean none.
std::atomic<std::uint64_t> g_snapshots{0};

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

// With no HOME the result is relative, a .config folder under the working directory, since an
// empty path joined with a name gives the name alone.
fs::path settingsPath() {
    if (const char* file = std::getenv("QUORVANE_SETTINGS"); file && *file)
        return file;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".config" / "quorvane" / "settings.conf";
}

}  // namespace

// Only the first '=' splits a line: "  key = a=b " gives key "key" and value "a=b". "= x" has an
// empty key and is dropped. "key =" stores an empty value, which lookup treats as unset.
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

// A file that cannot be opened streams no text and so gives no entries.
Entries parseFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return parseEntries(text.str());
}

// The file's entries, read again only when the file is no longer the one cached.
SharedEntries fileEntriesLocked(State& s) {
    const fs::path path = settingsPath();
    const std::optional<FileStamp> identity = FileStamp::of(path);
    ++s.looks;
    // Parse again when nothing is cached, the cached read was racy, the settings path changed (its
    // variable is read at every call) or the stamp differs. A missing file has no stamp and caches
    // an empty map.
    if (!s.cacheValid || s.cacheRacy || path != s.cachedPath || identity != s.cachedIdentity) {
        s.fileEntries = std::make_shared<const Entries>(identity ? parseFile(path) : Entries{});
        s.cachedPath = path;
        s.cachedIdentity = identity;
        s.cacheValid = true;
        // A racy read makes every later look parse again, until one is made while the stamp is no
        // longer fresh.
        s.cacheRacy = identity && identity->isFresh();
    }
    return s.fileEntries;
}

// Characters other than dots and lower-case ASCII letters pass through: "a.B-c" gives the prefix
// followed by "A_B-C".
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
    // Inside a snapshot the file is neither stamped nor counted in looks, so the held map may lag
    // the file on disk.
    const SharedEntries entries = t_snapshot ? t_snapshot : fileEntriesLocked(s);
    if (auto it = entries->find(key); it != entries->end() && !it->second.empty()) {
        return it->second;
    }
    return std::nullopt;
}

}  // namespace

std::string get(const std::string& key, const std::string& fallback) {
    auto value = lookup(key);
    return value ? std::move(*value) : fallback;
}

// An empty override makes get answer "" but find answer none.
std::optional<std::string> find(const std::string& key) {
    auto value = lookup(key);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

// Depth rises at every construction, so a nested scope that returns early still pairs with its
// destructor's decrement.
Snapshot::Snapshot() {
    if (t_snapshotDepth++ > 0)
        return;
    t_snapshotNumber = ++g_snapshots;
    State& s = state();
    std::lock_guard lock(s.mutex);
    t_snapshot = fileEntriesLocked(s);
}

Snapshot::~Snapshot() {
    if (--t_snapshotDepth == 0) {
        t_snapshot.reset();
        t_snapshotNumber = 0;
    }
}

std::uint64_t snapshotNumber() {
    return t_snapshotNumber;
}

long fileLooksForTesting() {
    return state().looks.load();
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
