#include "service/VZQApiManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/dispatch/Assert.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/store/Settings.h"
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
    const platform::settings::Snapshot settings;  // one look at the settings for the request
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

namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

bool refusesToken(const std::optional<platform::net::Response>& response) {
    return response && response->status == 401;
}

// A request refused for its access token (401) goes once more with the token renewed through
// the data manager: the request with the new token, or none when it carried no token or the
// token could not be renewed.
std::optional<platform::net::Request> renewedAfterRefusal(VZQDataManager& data,
                                                          const platform::net::Request& request) {
    const auto authorization = request.header("Authorization");
    if (!authorization || !authorization->starts_with(kBearerPrefix))
        return std::nullopt;
    if (!data.renewRefusedToken(authorization->substr(kBearerPrefix.size())))
        return std::nullopt;
    platform::net::Request again = request;
    again.setHeader("Authorization", std::string(kBearerPrefix) + data.clioToken().value_or(""));
    return again;
}

// A request that would go with an empty bearer (no access token held: signed out, or the
// sign-in expired) is not sent: the service could only refuse it.
bool lacksToken(const platform::net::Request& request) {
    const auto authorization = request.header("Authorization");
    return authorization && *authorization == kBearerPrefix;
}

platform::net::Result unsentForWantOfToken() {
    platform::net::Result result;
    result.error = VZQDataManager::signInExpiredError();
    return result;
}

// Path 1 with the rate limit. On the main thread, which is blocked meanwhile, all the waits
// together (`waited`, product seconds) stay within the request's own time-out, and a wait that
// would go beyond it is not taken; a filing worker waits as long as the service asks.
platform::net::Result sendSynchronousWithin(const platform::net::Request& request, double& waited) {
    const bool bounded = platform::dispatch::isMainThread();
    platform::net::Result result = platform::net::sendSynchronousRequest(request);
    for (int resend = 0; resend < quorvane::ratelimit::kRateLimitResends; ++resend) {
        const auto wait = quorvane::ratelimit::waitBeforeResend(result.response);
        if (!wait)
            break;
        if (bounded && waited + *wait > request.timeoutSeconds) {
            quorvane::ratelimit::logNoWait(request.url, *wait);
            break;
        }
        waited += *wait;
        quorvane::ratelimit::logWait(request.url, *wait);
        platform::clock::sleepFor(*wait);
        result = platform::net::sendSynchronousRequest(request);
    }
    return result;
}

}  // namespace

platform::net::Result VZQApiManager::sendSynchronous(const platform::net::Request& request) const {
    if (lacksToken(request))
        return unsentForWantOfToken();
    double waited = 0;
    platform::net::Result result = sendSynchronousWithin(request, waited);
    if (refusesToken(result.response))
        if (auto again = renewedAfterRefusal(*dataManager_, request))
            result = sendSynchronousWithin(*again, waited);
    return result;
}

namespace {

// One asynchronous request that waits out the rate limit before it is sent again, and goes
// once more with a renewed access token when the service refused the one it carried.
void sendAsynchronousWithin(VZQDataManager* data, platform::net::Request request,
                            std::function<void(platform::net::Result)> completion, int resends,
                            bool renewed) {
    // Kept for a resend: a copy of the request shares its body, so no bytes are copied.
    auto pending = std::make_shared<const platform::net::Request>(std::move(request));
    platform::net::sendAsynchronousRequest(*pending, [data, pending,
                                                      completion = std::move(completion), resends,
                                                      renewed](
                                                         platform::net::Result result) mutable {
        const auto wait = resends < quorvane::ratelimit::kRateLimitResends
                              ? quorvane::ratelimit::waitBeforeResend(result.response)
                              : std::nullopt;
        if (!wait) {
            // This runs on the request's own queue: the refresh may block it. A resend refused
            // again is the answer: one renewal per request.
            if (!renewed && refusesToken(result.response)) {
                if (auto again = renewedAfterRefusal(*data, *pending)) {
                    sendAsynchronousWithin(data, std::move(*again), std::move(completion), 0, true);
                    return;
                }
            }
            if (completion)
                completion(std::move(result));
            return;
        }
        quorvane::ratelimit::logWait(pending->url, *wait);
        platform::dispatch::after(
            *wait, platform::dispatch::globalQueue(platform::dispatch::Priority::Default),
            [data, pending, completion = std::move(completion), resends, renewed]() mutable {
                sendAsynchronousWithin(data, *pending, std::move(completion), resends + 1, renewed);
            });
    });
}

}  // namespace

void VZQApiManager::sendAsynchronous(platform::net::Request request,
                                     std::function<void(platform::net::Result)> completion) const {
    if (lacksToken(request)) {
        // On a queue of its own all the same, as every completion of this path.
        platform::dispatch::makeSerialQueue()->async([completion = std::move(completion)] {
            if (completion)
                completion(unsentForWantOfToken());
        });
        return;
    }
    sendAsynchronousWithin(dataManager_, std::move(request), std::move(completion), 0, false);
}

platform::net::Request VZQApiManager::clientRequest(const std::string& method,
                                                    const std::string& address) {
    const platform::settings::Snapshot settings;
    platform::net::Request request = httpManager_->jsonRequest(method, address);
    request.setHeader("Authorization", bearer());
    request.maxAnswerBytes = quorvane::settings::maxAnswerBytes();
    return request;
}

namespace {

struct ClientOutcome {
    VZQApiManager::ClientAnswer answer;
    bool refused = false;  // the service refused the access token (401)
};

// Path 3 with the rate limit: one task, and the same again after each 429 and its wait.
ClientOutcome runTaskWithin(platform::net::HttpClient& http,
                            const platform::net::Request& request) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable condition;
        std::atomic<bool> done = false;
        ClientOutcome outcome;
    };
    for (int resend = 0;; ++resend) {
        auto wait = std::make_shared<Wait>();
        std::optional<double> pause;
        {
            const platform::dispatch::AwaitingMainQueue awaiting;
            // The request is kept for a resend; the transfer's copy shares its body.
            http.runTask(request, [wait, &pause, resend](
                                      const std::optional<platform::net::Response>& response,
                                      std::optional<nlohmann::json> decoded,
                                      std::optional<platform::Error> error) {
                ClientOutcome outcome;
                outcome.answer.error = std::move(error);
                outcome.answer.value = std::move(decoded);
                outcome.refused = refusesToken(response);
                std::lock_guard guard(wait->mutex);
                if (resend < quorvane::ratelimit::kRateLimitResends)
                    pause = quorvane::ratelimit::waitBeforeResend(response);
                wait->outcome = std::move(outcome);
                wait->done = true;
                wait->condition.notify_one();
            });
            // An idle main queue decodes and completes within a wake-up of the transfer's end:
            // a short spin saves this thread's own sleep and wake-up on most requests.
            const auto until = std::chrono::steady_clock::now() + kCompletionSpin;
            while (!wait->done.load(std::memory_order_acquire) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            std::unique_lock lock(wait->mutex);
            wait->condition.wait(lock, [&] { return wait->done.load(); });
        }
        if (!pause)
            return std::move(wait->outcome);
        quorvane::ratelimit::logWait(request.url, *pause);
        platform::clock::sleepFor(*pause);
    }
}

}  // namespace

VZQApiManager::ClientAnswer VZQApiManager::sendThroughHttpClient(platform::net::Request request) {
    // The completion comes on the main queue: waiting for it there would never end.
    QV_ASSERT(!platform::dispatch::isMainThread(), "HTTP-client requests run off the main thread");
    if (lacksToken(request))
        return {std::nullopt, VZQDataManager::signInExpiredError()};
    ClientOutcome outcome = runTaskWithin(*httpManager_, request);
    if (outcome.refused)
        if (auto again = renewedAfterRefusal(*dataManager_, request))
            outcome = runTaskWithin(*httpManager_, *again);
    return std::move(outcome.answer);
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

VZQApiManager::ClientAnswer VZQApiManager::restAnswerThroughHttpClient(const std::string& method,
                                                                       const std::string& relative,
                                                                       const nlohmann::json* body) {
    platform::net::Request request;
    {
        const platform::settings::Snapshot settings;  // one look at the settings for the request
        request = clientRequest(method, apiAddress(relative));
    }
    if (body) {
        auto text = quorvane::json::compactBody(*body);
        if (!text)
            return {};
        request.setHeader("Content-Type", "application/json");
        request.body = std::move(*text);
    }
    return sendThroughHttpClient(std::move(request));
}

std::optional<nlohmann::json> VZQApiManager::restThroughHttpClient(const std::string& method,
                                                                   const std::string& relative,
                                                                   const nlohmann::json* body) {
    ClientAnswer answer = restAnswerThroughHttpClient(method, relative, body);
    if (answer.error) {
        platform::log::write("Error: " + answer.error->description);
        return std::nullopt;
    }
    return std::move(answer.value);
}
