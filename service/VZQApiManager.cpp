#include "service/VZQApiManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/dispatch/Assert.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "service/ClioAuthWindowController.h"
#include "service/RateLimit.h"
#include "service/ServiceJson.h"
#include "service/ServiceSettings.h"
#include "service/ServiceTesting.h"
#include "service/Singleton.h"
#include "service/VZQDataManager.h"

namespace {
Singleton<VZQApiManager> g_base;
Singleton<VZQApiClioManager> g_shared;

// How long a worker looks for its main-queue completion before it sleeps.
constexpr std::chrono::microseconds kCompletionSpin{200};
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
    request.maxAnswerBytes = quorvane::settings::maxAnswerBytes();
    request.timeoutSeconds = timeoutSeconds;
    request.cachePolicy = cachePolicy;
    request.setHeader("Accept", "application/json, text/javascript");
    request.setHeader("Authorization", bearer());
    return request;
}

platform::net::Result VZQApiManager::sendSynchronous(const platform::net::Request& request) const {
    platform::net::Result result = platform::net::sendSynchronousRequest(request);
    for (int resend = 0; resend < quorvane::ratelimit::kRateLimitResends; ++resend) {
        const auto wait = quorvane::ratelimit::waitBeforeResend(result.response);
        if (!wait)
            break;
        quorvane::ratelimit::logWait(request.url, *wait);
        platform::clock::sleepFor(*wait);
        result = platform::net::sendSynchronousRequest(request);
    }
    return result;
}

namespace {

// One asynchronous request that waits out the rate limit before it is sent again.
void sendAsynchronousWithin(platform::net::Request request,
                            std::function<void(platform::net::Result)> completion, int resends) {
    auto pending = std::make_shared<platform::net::Request>(request);
    platform::net::sendAsynchronousRequest(
        std::move(request), [pending, completion = std::move(completion),
                             resends](platform::net::Result result) mutable {
            const auto wait = resends < quorvane::ratelimit::kRateLimitResends
                                  ? quorvane::ratelimit::waitBeforeResend(result.response)
                                  : std::nullopt;
            if (!wait) {
                if (completion)
                    completion(std::move(result));
                return;
            }
            quorvane::ratelimit::logWait(pending->url, *wait);
            platform::dispatch::after(
                *wait, platform::dispatch::globalQueue(platform::dispatch::Priority::Default),
                [pending, completion = std::move(completion), resends]() mutable {
                    sendAsynchronousWithin(std::move(*pending), std::move(completion), resends + 1);
                });
        });
}

}  // namespace

void VZQApiManager::sendAsynchronous(platform::net::Request request,
                                     std::function<void(platform::net::Result)> completion) const {
    sendAsynchronousWithin(std::move(request), std::move(completion), 0);
}

platform::net::Request VZQApiManager::clientRequest(const std::string& method,
                                                    const std::string& address) {
    platform::net::Request request = httpManager_->jsonRequest(method, address);
    request.setHeader("Authorization", bearer());
    request.maxAnswerBytes = quorvane::settings::maxAnswerBytes();
    return request;
}

VZQApiManager::ClientAnswer VZQApiManager::sendThroughHttpClient(platform::net::Request request) {
    // The completion comes on the main queue: waiting for it there would never end.
    QV_ASSERT(!platform::dispatch::isMainThread(), "HTTP-client requests run off the main thread");

    struct Wait {
        std::mutex mutex;
        std::condition_variable condition;
        std::atomic<bool> done = false;
        ClientAnswer answer;
    };
    for (int resend = 0;; ++resend) {
        auto wait = std::make_shared<Wait>();
        std::optional<double> pause;
        httpManager_->runTask(
            request, [wait, &pause, resend](const std::optional<platform::net::Response>& response,
                                            std::optional<nlohmann::json> decoded,
                                            std::optional<platform::Error> error) {
                ClientAnswer answer;
                if (error)
                    answer.error = std::move(error);
                else
                    answer.value = std::move(decoded);
                std::lock_guard guard(wait->mutex);
                if (resend < quorvane::ratelimit::kRateLimitResends)
                    pause = quorvane::ratelimit::waitBeforeResend(response);
                wait->answer = std::move(answer);
                wait->done = true;
                wait->condition.notify_one();
            });
        // An idle main queue decodes and completes within a wake-up of the transfer's end: a
        // short spin saves this thread's own sleep and wake-up on most requests.
        const auto until = std::chrono::steady_clock::now() + kCompletionSpin;
        while (!wait->done.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        std::unique_lock lock(wait->mutex);
        wait->condition.wait(lock, [&] { return wait->done.load(); });
        if (!pause)
            return std::move(wait->answer);
        lock.unlock();
        quorvane::ratelimit::logWait(request.url, *pause);
        platform::clock::sleepFor(*pause);
    }
}

std::string VZQApiManager::apiAddress(const std::string& relative) const {
    auto base = baseLink();
    if (!base) {
        const std::uint64_t region = server();
        // An empty address is never sent: the path alone would go out as a host name.
        platform::log::write("No service address for region " + std::to_string(region) +
                             ": the request to \"" + relative.substr(0, relative.find('?')) +
                             "\" is not sent");
        return std::string();
    }
    return *base + relative;
}

bool VZQApiManager::isServiceAddress(const std::string& address) const {
    auto base = baseLink();
    if (!base)
        return false;
    auto service = platform::net::originOf(*base);
    auto target = platform::net::originOf(address);
    return service && target && *service == *target;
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
