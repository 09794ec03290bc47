/*
 * Resolves the service settings: each region's hosts with built-in fallbacks, the scheme of an
 * origin, the cap on answer size, and the home, mail and preferences paths. A stored setting
 * always wins over a default. http survives only for a host that isLoopback accepts; every other
 * case is forced to https.
 */
#include "service/ServiceSettings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string_view>

#include "platform/log/Log.h"
#include "platform/store/Settings.h"

namespace quorvane::settings {

namespace {

// Public values of the service; the mail-drop and European document hosts are not confirmed
// by the service, so they are settings like the rest.
const std::map<std::string, std::string>& defaults() {
    // A function-local static is built once, on first use, and the language makes that first build
    // thread-safe.
    static const std::map<std::string, std::string> d = {
        {"region0.host", "app.clio.com"},          {"region1.host", "eu.app.clio.com"},
        {"region0.docs_host", "app.clio.com"},     {"region1.docs_host", "eu.app.clio.com"},
        {"region0.maildrop", "maildrop.clio.com"}, {"region1.maildrop", "eu.maildrop.clio.com"},
    };
    return d;
}

bool allDigits(std::string_view text, std::size_t most) {
    return !text.empty() && text.size() <= most &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 127.0.0.0/8 as four decimal numbers 0-255.
bool isLoopbackIPv4(std::string_view name) {
    int parts = 0;
    bool first127 = false;
    while (true) {
        const std::size_t dot = name.find('.');
        const std::string_view part = name.substr(0, dot);
        // Each part has at most three digits, so stoi cannot overflow. "127.0.0.1." fails on its
        // empty last part, and "0127.0.0.1" fails on its four-digit first part.
        if (!allDigits(part, 3) || std::stoi(std::string(part)) > 255)
            return false;
        if (parts == 0)
            first127 = part == "127";
        ++parts;
        if (dot == std::string_view::npos)
            break;
        name.remove_prefix(dot + 1);
    }
    return parts == 4 && first127;
}

// A host setting ("name" or "name:port") that names this machine: 127.0.0.0/8 numerically,
// "localhost" and "[::1]" exactly. Anything with a user part, a path or other characters of an
// address is not a host and never counts, so it cannot pass for one on plain http.
bool isLoopback(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    // "[::1]:8080" splits into the name "[::1]" and the port "8080". "[::1]x" is refused, because
    // anything after the bracket must be a colon followed by digits.
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        name = host.substr(0, close + 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            if (!allDigits(port, 5))
                return false;
        }
        return name == "[::1]";
    }
    // The first colon separates name from port. An unbracketed "::1" therefore leaves an empty
    // name and the port ":1", and is refused.
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (!allDigits(port, 5))
            return false;
    }
    return name == "localhost" || isLoopbackIPv4(name);
}

}  // namespace

std::filesystem::path homeFolder() {
    if (auto home = platform::settings::find("home"))
        return *home;
    const char* env = std::getenv("HOME");
    // With neither the setting nor HOME, the path is empty and every folder built on it becomes
    // relative to the working directory.
    return env ? env : "";
}

std::filesystem::path mailFolder() {
    return homeFolder() / "Library" / "Mail";
}

std::filesystem::path preferencesFile() {
    return mailFolder() / "com.zq.quorvane.plist";
}

std::string origin(const std::string& host, const char* schemeKey) {
    std::string scheme = platform::settings::get(schemeKey, "https");
    if (scheme != "http" || !isLoopback(host))
        scheme = "https";
    return scheme + "://" + host;
}

std::optional<std::string> regionSetting(std::uint64_t region, const std::string& key) {
    // Only regions 0 and 1 exist; a larger number finds neither a stored setting nor a default.
    if (region > 1)
        return std::nullopt;
    std::string name = "region" + std::to_string(region) + "." + key;
    if (auto v = platform::settings::find(name))
        return v;
    auto d = defaults().find(name);
    if (d != defaults().end())
        return d->second;
    return std::nullopt;
}

std::uint64_t maxAnswerBytes() {
    constexpr std::uint64_t kDefault = 32ull * 1024 * 1024;
    const std::string text = platform::settings::get("service.max_answer_bytes", "");
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An empty text, "-1", "1e6" or "0" keeps the default of 33554432 bytes (32 MiB).
    if (ec != std::errc() || end != text.data() + text.size() || value == 0)
        return kDefault;
    return value;
}

void reportMissing(const std::string& key) {
    platform::log::write("Missing setting \"" + key + "\": the request cannot be made");
}

}  // namespace quorvane::settings
