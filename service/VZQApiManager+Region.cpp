#include <charconv>
#include <cmath>
#include <limits>

#include "platform/log/Log.h"
#include "platform/store/Plist.h"
#include "platform/store/Settings.h"
#include "service/ServiceSettings.h"
#include "service/VZQApiManager.h"

namespace {

constexpr const char* kServerKey = "VZQServer";

// A number outside every region: what a value that is no whole number reads as.
constexpr std::uint64_t kNoRegion = std::numeric_limits<std::uint64_t>::max();

// Only whole numbers name a region: a fraction, a real beyond the integer range or a text
// other than plain digits ("1e300", "1abc") names none, rather than the number it starts with.
std::uint64_t asRegion(const platform::Value& value) {
    if (const double* d = value.as<double>()) {
        if (*d != std::trunc(*d))
            return kNoRegion;
    }
    std::int64_t i = 0;
    if (value.integerValue(i))
        return static_cast<std::uint64_t>(i);
    if (value.as<double>())
        return kNoRegion;
    if (const std::string* s = value.text()) {
        std::uint64_t region = 0;
        const auto [end, error] = std::from_chars(s->data(), s->data() + s->size(), region);
        if (s->empty() || error != std::errc() || end != s->data() + s->size())
            return kNoRegion;
        return region;
    }
    return 0;
}

}  // namespace

std::uint64_t VZQApiManager::server() const {
    // Asked for by every request: parsed again only when the file changed.
    auto prefs = platform::plist::readDictionaryCached(quorvane::settings::preferencesFile());
    if (!prefs)
        return 0;
    auto it = prefs->find(kServerKey);
    if (it != prefs->end())
        return asRegion(it->second);
    setServer(0);
    return 0;
}

void VZQApiManager::setServer(std::uint64_t region) const {
    const auto path = quorvane::settings::preferencesFile();
    const auto rewrite = platform::plist::rewriteDictionary(
        path, [&](platform::Value::Table& prefs) { prefs[kServerKey] = platform::Value(region); });
    // A file that was not read has had its line already.
    if (rewrite == platform::plist::Rewrite::Failed)
        platform::log::write("Could not write the preferences file " + path.string());
}

std::optional<std::string> VZQApiManager::baseLink() const {
    auto host = quorvane::settings::regionSetting(server(), "host");
    if (!host)
        return std::nullopt;
    return quorvane::settings::origin(*host) + "/api/v4/";
}

std::optional<std::string> VZQApiManager::baseOauthLink() const {
    auto host = quorvane::settings::regionSetting(server(), "host");
    if (!host)
        return std::nullopt;
    return quorvane::settings::origin(*host) + "/";
}

std::optional<std::string> VZQApiManager::docsBaseLink() const {
    // North America shows documents on the service host, Europe on a document host of its own.
    const platform::settings::Snapshot settings;
    const std::uint64_t region = server();
    auto host = quorvane::settings::regionSetting(region, region == 0 ? "host" : "docs_host");
    if (!host)
        return std::nullopt;
    return quorvane::settings::origin(*host) + "/iris/documents/";
}

std::optional<std::string> VZQApiManager::maildropLink() const {
    return quorvane::settings::regionSetting(server(), "maildrop");
}

std::optional<std::string> VZQApiManager::clientIdentifier() const {
    return quorvane::settings::regionSetting(server(), "client_id");
}

std::optional<std::string> VZQApiManager::clientSecret() const {
    return quorvane::settings::regionSetting(server(), "client_secret");
}

std::map<std::string, std::string> VZQApiManager::clientAccessParams() const {
    const std::uint64_t region = server();
    std::map<std::string, std::string> params;
    const std::pair<const char*, const char*> entries[] = {{"client_id", "client_id"},
                                                           {"client_secret", "client_secret"}};
    for (auto [name, key] : entries) {
        if (auto value = quorvane::settings::regionSetting(region, key))
            params[name] = *value;
        else if (region <= 1)
            quorvane::settings::reportMissing("region" + std::to_string(region) + "." + key);
    }
    return params;
}
