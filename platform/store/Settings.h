#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The system's settings: one file of "key = value" lines (QUORVANE_SETTINGS, else
// ~/.config/quorvane/settings.conf), each overridable by the environment variable
// QUORVANE_<KEY> with dots turned into underscores and letters upper-cased
// ("region0.host" -> QUORVANE_REGION0_HOST). Lines starting with '#' are comments.
// Read at every call, so a changed file takes effect at the next use; within a `Snapshot` the
// file is looked at once. No secret is compiled in: the defaults below are the public values only.
namespace platform::settings {

// The value of `key`: test override, then environment, then file, then `fallback`.
std::string get(const std::string& key, const std::string& fallback = {});
// The value, or none when it is unset or empty everywhere.
std::optional<std::string> find(const std::string& key);

// The "key = value" entries of a settings file's text (blanks around both trimmed, comments,
// lines without "=" and an opening byte-order mark skipped; the last of a key wins).
std::map<std::string, std::string> parseEntries(std::string_view text);

// While one lives on a thread, every lookup of that thread reads the settings file as it was
// when the outermost one began: one look at the file for a whole request, whose parts then
// agree, and a change on disk is seen by the next one. Overrides and the environment are read
// as always. Scopes nest; only on the thread that made it.
class Snapshot {
  public:
    Snapshot();
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
};

// The number of this thread's outermost snapshot, the same from its start to its end and new
// for each; 0 outside any. Other files read for a request (the preferences) go by it to be
// looked at once per snapshot too.
std::uint64_t snapshotNumber();

// Test hook: how many times the settings file has been looked at (a stat) so far.
long fileLooksForTesting();

// Test hooks: values that win over everything else, until cleared.
void overrideForTesting(const std::string& key, const std::string& value);
void clearOverridesForTesting();

}  // namespace platform::settings
