#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The system's settings: one file of "key = value" lines (QUORVANE_SETTINGS, else
// ~/.config/quorvane/settings.conf), each overridable by the environment variable
// QUORVANE_<KEY> with dots turned into underscores and letters upper-cased
// ("region0.host" -> QUORVANE_REGION0_HOST). Lines starting with '#' are comments.
// Read at every call, so a changed file takes effect at the next use. No secret is compiled in:
// the defaults below are the public values only.
namespace platform::settings {

// The value of `key`: test override, then environment, then file, then `fallback`.
std::string get(const std::string& key, const std::string& fallback = {});
// The value, or none when it is unset or empty everywhere.
std::optional<std::string> find(const std::string& key);

// The "key = value" entries of a settings file's text (blanks around both trimmed, comments,
// lines without "=" and an opening byte-order mark skipped; the last of a key wins).
std::map<std::string, std::string> parseEntries(std::string_view text);

// Test hooks: values that win over everything else, until cleared.
void overrideForTesting(const std::string& key, const std::string& value);
void clearOverridesForTesting();

}  // namespace platform::settings
