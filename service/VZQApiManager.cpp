#include "service/VZQApiManager.h"

#include <condition_variable>

#include "platform/dispatch/Assert.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "service/ClioAuthWindowController.h"
#include "service/ServiceJson.h"
#include "service/ServiceTesting.h"
#include "service/Singleton.h"
#include "service/VZQDataManager.h"

namespace {
Singleton<VZQApiManager> g_base;
Singleton<VZQApiClioManager> g_shared;
}  // namespace

struct VZQApiClioManagerAccess {
    static VZQApiClioManager* make() { return new VZQApiClioManager; }
};

struct VZQApiManagerAccess : VZQApiManager {
    static VZQApiManager* make() { return new VZQApiManagerAccess; }
};

VZQApiManager& VZQApiManager::sharedInstance() {
    return g_base.get([] { return VZQApiManagerAccess::make(); });
}

VZQApiClioManager& VZQApiClioManager::sharedInstance() {
    return g_shared.get([] { return VZQApiClioManagerAccess::make(); });
}

void quorvane::testing::resetServiceForTesting() {
    ClioAuthWindowController::resetForTesting();
    VZQDataManager::resetForTesting();
    g_base.resetForTesting();
    g_shared.resetForTesting();
}

VZQApiManager::VZQApiManager()
    : httpManager_(std::make_unique<platform::net::HttpClient>()),
      dataManager_(&VZQDataManager::sharedManager()) {
    loadToken();
}

VZQApiManager::DownloadCallback VZQApiManager::downloadCallback() const {
    std::lock_guard lock(callbackMutex_);
    return downloadCallback_;
}

void VZQApiManager::setDownloadCallback(DownloadCallback callback) {
    std::lock_guard lock(callbackMutex_);
    downloadCallback_ = std::move(callback);
}

void VZQApiManager::loadToken() {
    dataManager_->takeUpStoredPair();
}

std::string VZQApiManager::bearer() const {
    return "Bearer " + dataManager_->clioToken().value_or("");
}

platform::net::Request VZQApiManager::apiRequest(const std::string& method,
                                                 const std::string& relative, double timeoutSeconds,
                                                 platform::net::CachePolicy cachePolicy) const {
    platform::net::Request request;
    request.method = method;
    request.url = apiAddress(relative);
    request.timeoutSeconds = timeoutSeconds;
    request.cachePolicy = cachePolicy;
    request.setHeader("Accept", "application/json, text/javascript");
    request.setHeader("Authorization", bearer());
    return request;
}

platform::net::Result VZQApiManager::sendSynchronous(const platform::net::Request& request) const {
    return platform::net::sendSynchronousRequest(request);
}

void VZQApiManager::sendAsynchronous(platform::net::Request request,
                                     std::function<void(platform::net::Result)> completion) const {
    platform::net::sendAsynchronousRequest(std::move(request), std::move(completion));
}

platform::net::Request VZQApiManager::clientRequest(const std::string& method,
                                                    const std::string& address) {
    platform::net::Request request = httpManager_->jsonRequest(method, address);
    request.setHeader("Authorization", bearer());
    return request;
}

VZQApiManager::ClientAnswer VZQApiManager::sendThroughHttpClient(platform::net::Request request) {
    // The completion comes on the main queue: waiting for it there would never end.
    QV_ASSERT(!platform::dispatch::isMainThread(), "HTTP-client requests run off the main thread");

    struct Wait {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
        ClientAnswer answer;
    };
    auto wait = std::make_shared<Wait>();
    std::unique_lock lock(wait->mutex);
    httpManager_->runTask(std::move(request), [wait](const std::optional<platform::net::Response>&,
                                                     std::optional<nlohmann::json> decoded,
                                                     std::optional<platform::Error> error) {
        ClientAnswer answer;
        if (error)
            answer.error = std::move(error);
        else
            answer.value = std::move(decoded);
        std::lock_guard guard(wait->mutex);
        wait->answer = std::move(answer);
        wait->done = true;
        wait->condition.notify_one();
    });
    wait->condition.wait(lock, [&] { return wait->done; });
    return std::move(wait->answer);
}

std::string VZQApiManager::apiAddress(const std::string& relative) const {
    auto base = baseLink();
    return base ? *base + relative : std::string();
}

std::optional<nlohmann::json> VZQApiManager::restThroughHttpClient(const std::string& method,
                                                                   const std::string& relative,
                                                                   const nlohmann::json* body) {
    platform::net::Request request = clientRequest(method, apiAddress(relative));
    if (body) {
        auto text = quorvane::json::compactBody(*body);
        if (!text)
            return std::nullopt;
        request.setHeader("Content-Type", "application/json");
        request.body = std::move(*text);
    }
    ClientAnswer answer = sendThroughHttpClient(std::move(request));
    if (answer.error) {
        platform::log::write("Error: " + answer.error->description);
        return std::nullopt;
    }
    return std::move(answer.value);
}
