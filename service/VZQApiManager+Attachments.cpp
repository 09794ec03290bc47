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

namespace {

// The batch over either kind of attachment: `upload` sends one, `report` tells of one that was
// not uploaded (its trace and alert), `uploaded` writes its success line. Without a folder
// nothing is uploaded, and the user hears of every attachment all the same.
template <class Entry, class Upload, class Report, class Uploaded>
std::optional<std::vector<std::optional<std::string>>> uploadEach(
    VZQApiManager& client, const std::vector<Entry>& attachments, std::int64_t matterID,
    Upload upload, Report report, Uploaded uploaded) {
    // Once the sign-in has expired nothing more goes out: the posting tells the user once.
    auto expired = [&client] { return client.dataManager().signInHasExpired(); };
    auto folder = findOrCreateFolder(client, matterID);
    if (!folder) {
        for (const Entry& attachment : attachments) {
            if (!expired())
                report(attachment);
        }
        return std::nullopt;
    }
    std::vector<std::optional<std::string>> links;
    for (const Entry& attachment : attachments) {
        links.push_back(expired() ? std::nullopt : upload(attachment, *folder));
        if (links.back())
            uploaded(attachment);
        else if (!expired())
            report(attachment);
    }
    return links;
}

std::vector<std::string> uploadedOnly(std::vector<std::optional<std::string>> links) {
    std::vector<std::string> out;
    for (auto& link : links) {
        if (link)
            out.push_back(std::move(*link));
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::optional<std::string>>> VZQApiManager::uploadEachAttachment(
    const std::vector<std::string>& attachments, std::int64_t matterID) {
    return uploadEach(
        *this, attachments, matterID,
        [&](const std::string& attachment, const nlohmann::json& folder) {
            return uploadAttachment(attachment, matterID, folder);
        },
        [](const std::string& attachment) {
            VZQLogger::logArrayOfStrings({"Attachment upload error", attachment});
            quorvane::showPluginAlert("Error occured: Unable to upload file " +
                                      quorvane::attachment::lastPathComponent(attachment));
        },
        [](const std::string& attachment) {
            platform::log::write("Successfully uploaded file " +
                                 quorvane::attachment::lastPathComponent(attachment));
        });
}

std::optional<std::vector<std::optional<std::string>>> VZQApiManager::uploadEachOutgoingAttachment(
    const std::vector<platform::Value::ObjectRef>& attachments, std::int64_t matterID) {
    return uploadEach(
        *this, attachments, matterID,
        [&](const platform::Value::ObjectRef& attachment, const nlohmann::json& folder) {
            return uploadOutgoingAttachment(attachment, matterID, folder);
        },
        [](const platform::Value::ObjectRef& attachment) {
            VZQLogger::logArrayOfStrings(
                {"Attachment upload error", quorvane::attachment::objectDescription(attachment)});
            quorvane::showPluginAlert("Error occured: Unable to upload file");
        },
        [](const platform::Value::ObjectRef&) {
            platform::log::write("Successfully uploaded file");
        });
}

std::optional<std::vector<std::string>> VZQApiManager::uploadAttachments(
    const std::vector<std::string>& attachments, std::int64_t matterID) {
    auto links = uploadEachAttachment(attachments, matterID);
    if (!links)
        return std::nullopt;
    return uploadedOnly(std::move(*links));
}

std::optional<std::vector<std::string>> VZQApiManager::uploadOutgoingAttachments(
    const std::vector<platform::Value::ObjectRef>& attachments, std::int64_t matterID) {
    auto links = uploadEachOutgoingAttachment(attachments, matterID);
    if (!links)
        return std::nullopt;
    return uploadedOnly(std::move(*links));
}

std::map<std::string, std::string> VZQApiManager::attachmentsArrayForPath(
    const std::string& path) const {
    std::map<std::string, std::string> table;
    std::set<fs::path> entered;
    listInto(path, table, entered);
    return table;
}
