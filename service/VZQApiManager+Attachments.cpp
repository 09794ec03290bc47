// The attachment batch: find or make the matter's folder, upload each attachment in turn,
// tell the user of each one that failed.

#include <filesystem>
#include <set>
#include <system_error>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "service/AttachmentSource.h"
#include "service/PluginAlert.h"
#include "service/ServiceJson.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"
#include "service/VZQLogger.h"

namespace {

namespace fs = std::filesystem;

// Creations after the first one, and the pause before each of the later ones.
constexpr int kMaxCreationRetries = 5;
constexpr double kCreationPauseSeconds = 15;

// The matter's folder: the one the service lists, else a new one, tried a bounded number of
// times since a folder just made under a new matter may not be creatable at once.
std::optional<nlohmann::json> findOrCreateFolder(VZQApiManager& client, std::int64_t matterID) {
    std::optional<nlohmann::json> folder = client.getFolderId(matterID);
    if (folder) {
        // An identifier 0 is no folder: one creation decides.
        if (quorvane::json::numericValue(*folder).value_or(0) == 0)
            folder = client.createFolder(matterID);
        return folder;
    }
    folder = client.createFolder(matterID);
    int tries = 0;
    // A sign-in that has expired makes no folder however often it is tried.
    while (!folder && !client.dataManager().signInHasExpired()) {
        ++tries;
        folder = client.createFolder(matterID);
        if (tries >= kMaxCreationRetries)
            break;
        if (!folder)
            platform::clock::sleepFor(kCreationPauseSeconds);
    }
    return folder;
}

void listInto(const std::string& folder, std::map<std::string, std::string>& table,
              std::set<fs::path>& entered) {
    std::error_code ec;
    // A folder reached again through a link is not listed twice: the walk must end.
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec || !entered.insert(canonical).second)
        return;
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == ".DS_Store")
            continue;
        const std::string full = folder + "/" + name;
        std::error_code statError;
        if (fs::is_directory(full, statError)) {
            std::map<std::string, std::string> inner;
            listInto(full, inner, entered);
            for (auto& [key, value] : inner)
                table.insert_or_assign(key, std::move(value));
        } else {
            table.insert_or_assign(name, full);
        }
    }
    entered.erase(canonical);
}

}  // namespace

std::optional<std::vector<std::string>> VZQApiManager::uploadAttachments(
    const std::vector<std::string>& attachments, std::int64_t matterID) {
    auto folder = findOrCreateFolder(*this, matterID);
    if (!folder)
        return std::nullopt;

    std::vector<std::string> links;
    for (const std::string& attachment : attachments) {
        const std::string name = quorvane::attachment::lastPathComponent(attachment);
        if (auto link = uploadAttachment(attachment, matterID, *folder)) {
            links.push_back(std::move(*link));
            platform::log::write("Successfully uploaded file " + name);
        } else {
            // The posting that follows tells the user once that the sign-in has expired.
            if (dataManager().signInHasExpired())
                break;
            VZQLogger::logArrayOfStrings({"Attachment upload error", attachment});
            quorvane::showPluginAlert("Error occured: Unable to upload file " + name);
        }
    }
    return links;
}

std::optional<std::vector<std::string>> VZQApiManager::uploadOutgoingAttachments(
    const std::vector<platform::Value::ObjectRef>& attachments, std::int64_t matterID) {
    auto folder = findOrCreateFolder(*this, matterID);
    if (!folder)
        return std::nullopt;

    std::vector<std::string> links;
    for (const auto& attachment : attachments) {
        if (auto link = uploadOutgoingAttachment(attachment, matterID, *folder)) {
            links.push_back(std::move(*link));
            platform::log::write("Successfully uploaded file");
        } else {
            if (dataManager().signInHasExpired())
                break;
            VZQLogger::logArrayOfStrings(
                {"Attachment upload error", quorvane::attachment::objectDescription(attachment)});
            quorvane::showPluginAlert("Error occured: Unable to upload file");
        }
    }
    return links;
}

std::map<std::string, std::string> VZQApiManager::attachmentsArrayForPath(
    const std::string& path) const {
    std::map<std::string, std::string> table;
    std::set<fs::path> entered;
    listInto(path, table, entered);
    return table;
}
