#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The plug-in's configuration, read through the settings file and its environment overrides
// at every call. Defaults are the service's public values; client credentials have none.
namespace quorvane::settings {

// The user's home folder: setting "home", else $HOME.
std::filesystem::path homeFolder();
// ~/Library/Mail, the mail client's data folder.
std::filesystem::path mailFolder();
// ~/Library/Mail/com.zq.quorvane.plist
std::filesystem::path preferencesFile();

// "https://" + host. Plain "http" only when the setting `scheme_key` asks for it and the host
// is a loopback address (the test emulator); anything else stays on TLS.
std::string origin(const std::string& host, const char* schemeKey = "service.scheme");

// The largest answer taken in, in bytes, for every request the plug-in makes (the REST
// interface, the OAuth endpoints, the object store and the parsing service): the setting
// "service.max_answer_bytes", 32 MiB when it is unset or not a positive number.
std::uint64_t maxAnswerBytes();

// A region's setting ("region<N>.<key>"): none for a region other than 0 and 1, and none when
// the setting is unset and has no default.
std::optional<std::string> regionSetting(std::uint64_t region, const std::string& key);

// A setting that a request needs but that is not configured: writes one log line naming it.
void reportMissing(const std::string& key);

}  // namespace quorvane::settings
