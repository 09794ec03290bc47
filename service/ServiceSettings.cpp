#include "service/ServiceSettings.h"

#include <cstdlib>
#include <map>

#include "platform/log/Log.h"
#include "platform/store/Settings.h"

namespace quorvane::settings {

namespace {

// Public values of the service; the mail-drop and European document hosts are not confirmed
// by the service, so they are settings like the rest.
const std::map<std::string, std::string>& defaults() {
    static const std::map<std::string, std::string> d = {
        {"region0.host", "app.clio.com"},          {"region1.host", "eu.app.clio.com"},
        {"region0.docs_host", "app.clio.com"},     {"region1.docs_host", "eu.app.clio.com"},
        {"region0.maildrop", "maildrop.clio.com"}, {"region1.maildrop", "eu.maildrop.clio.com"},
    };
    return d;
}

bool isLoopback(const std::string& host) {
    std::string name = host;
    if (name.starts_with('['))
        return name.starts_with("[::1]");
    name = name.substr(0, name.find(':'));
    return name == "localhost" || name.starts_with("127.");
}

}  // namespace

std::filesystem::path homeFolder() {
    if (auto home = platform::settings::find("home"))
        return *home;
    const char* env = std::getenv("HOME");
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

void reportMissing(const std::string& key) {
    platform::log::write("Missing setting \"" + key + "\": the request cannot be made");
}

}  // namespace quorvane::settings
