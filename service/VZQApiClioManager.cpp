#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "service/FilingMemory.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"

namespace {

constexpr double kRetryDelaySeconds = 15;
constexpr std::int64_t kMostRetries = 3;

void logAttempts(std::int64_t attempts) {
    char line[64];
    std::snprintf(line, sizeof line, "----- numberOfAttempts ----- %" PRId64, attempts);
    platform::log::write(line);
}

// The memory of the filing that a retry on this thread continues. A retry goes through the
// virtual operation again, with the arguments it was first given; the memory rides along here
// until the retrying override takes it up.
thread_local std::shared_ptr<quorvane::FilingMemory> t_continued;

std::shared_ptr<quorvane::FilingMemory> takeContinuedOrNew() {
    auto memory = std::move(t_continued);
    t_continued.reset();
    return memory ? memory : std::make_shared<quorvane::FilingMemory>();
}

// Runs `retry` with `memory` as the filing it continues.
void continueFiling(const std::shared_ptr<quorvane::FilingMemory>& memory,
                    const std::function<void()>& retry) {
    t_continued = memory;
    retry();
    t_continued.reset();  // not taken up: an override that files otherwise
}

}  // namespace

bool VZQApiClioManager::p_takeRetry(std::int64_t& seen) {
    seen = numberOfAttempts_.load();
    // Searches answer on their own queues and filings run on the global queue, so the
    // decision and the update must be one step.
    while (!numberOfAttempts_.compare_exchange_weak(seen, seen >= kMostRetries ? 0 : seen + 1)) {
    }
    return seen < kMostRetries;
}

void VZQApiClioManager::p_retryLater(platform::dispatch::Queue& queue, std::function<void()> retry,
                                     bool logCounter) {
    std::int64_t seen = 0;
    const bool again = p_takeRetry(seen);
    if (logCounter)
        logAttempts(seen);
    // The shared client lives to the end of the process, so `this` outlives the delay; each
    // retry holds its own copies of the arguments.
    if (again)
        platform::dispatch::after(kRetryDelaySeconds, queue, std::move(retry));
}

bool VZQApiClioManager::p_signInExpired() {
    // Every later try would be refused too: the filing ends here, the user told once.
    if (!dataManager().signInHasExpired())
        return false;
    numberOfAttempts_.store(0);
    return true;
}

void VZQApiClioManager::downloadMattersWithSearchString(const std::string& searchString,
                                                        bool opened, MattersCompletion completion) {
    VZQApiManager::downloadMattersWithSearchString(
        searchString, opened, [this, searchString, opened, completion](MatterPage page) {
            if (page.matters) {
                numberOfAttempts_.store(0);
                completion(std::move(page));
                return;
            }
            p_retryLater(
                platform::dispatch::mainQueue(),
                [this, searchString, opened, completion] {
                    downloadMattersWithSearchString(searchString, opened, completion);
                },
                true);
        });
}

void VZQApiClioManager::downloadNextPageMatters(const std::string& nextPage,
                                                const std::string& searchString,
                                                MattersCompletion completion) {
    VZQApiManager::downloadNextPageMatters(
        nextPage, searchString, [this, nextPage, searchString, completion](MatterPage page) {
            if (page.matters) {
                numberOfAttempts_.store(0);
                completion(std::move(page));
                return;
            }
            // Not sent at all: the same address would be refused again.
            if (page.refused)
                return;
            p_retryLater(
                platform::dispatch::mainQueue(),
                [this, nextPage, searchString, completion] {
                    downloadNextPageMatters(nextPage, searchString, completion);
                },
                false);
        });
}

bool VZQApiClioManager::sendMessages(const std::vector<platform::Value::ObjectRef>& messages,
                                     const std::vector<std::int64_t>& matterIDs,
                                     std::int64_t direction) {
    auto memory = takeContinuedOrNew();
    std::vector<platform::Value::ObjectRef> unfiled =
        VZQApiManager::fileMessages(messages, matterIDs, direction, memory.get());
    if (unfiled.empty()) {
        numberOfAttempts_.store(0);
        return true;
    }
    if (p_signInExpired())
        return false;
    // Only the messages not yet filed go again: a posted message (and its attachments) is
    // never sent twice, and the memory keeps a retry from posting a message whose earlier
    // posting went unanswered, or uploading an attachment again, before it asks.
    p_retryLater(
        platform::dispatch::globalQueue(platform::dispatch::Priority::High),
        [this, unfiled = std::move(unfiled), matterIDs, direction, memory] {
            continueFiling(memory, [&] { sendMessages(unfiled, matterIDs, direction); });
        },
        false);
    return false;
}

bool VZQApiClioManager::sendOutgoingMessageParsed(
    std::int64_t matterID, std::int64_t direction,
    const std::vector<platform::Value::ObjectRef>& fileList, const std::string& body,
    const std::optional<std::string>& subject, const std::string& senderEmail,
    const std::vector<std::string>& recipientEmails) {
    auto memory = takeContinuedOrNew();
    const bool filed =
        VZQApiManager::fileOutgoingMessage(matterID, fileList, body, subject, senderEmail,
                                           recipientEmails, &memory->of(nullptr, matterID));
    if (filed) {
        numberOfAttempts_.store(0);
        return filed;
    }
    if (p_signInExpired())
        return false;
    p_retryLater(
        platform::dispatch::globalQueue(platform::dispatch::Priority::High),
        [this, matterID, direction, fileList, body, subject, senderEmail, recipientEmails, memory] {
            continueFiling(memory, [&] {
                sendOutgoingMessageParsed(matterID, direction, fileList, body, subject, senderEmail,
                                          recipientEmails);
            });
        },
        false);
    return filed;
}
