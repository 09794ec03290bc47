#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/base/Value.h"

// What the tries of one filing (its first try and the retries after it) know about each of its
// messages, so that a retry neither posts a communication the service may already hold nor
// uploads an attachment again that an earlier try uploaded fully.
namespace quorvane {

// One message filed into one matter. Only the worker that files the message touches it.
struct MessageMemory {
    // A posting that got no usable answer (no answer, a server error, an answer without the
    // record), as the service would hold it: its subject, body and "received_at", each text as
    // it was sent. The service may hold it all the same.
    struct Unanswered {
        std::string subject;
        std::string body;
        std::string receivedAt;
    };
    std::optional<Unanswered> unanswered;
    // When an outgoing message was first posted: its retries post the same moment, so that
    // the service's copy of an unanswered posting can be told by it.
    std::optional<std::time_t> sentAt;
    // Attachments uploaded fully: received attachment entries, compose attachment objects.
    std::set<std::string> uploadedFiles;
    std::set<const void*> uploadedObjects;
};

// The messages of one filing, per message object and matter. Shared by the tries of the
// filing, which may run on different threads one after the other.
class FilingMemory {
  public:
    FilingMemory() = default;
    ~FilingMemory() = default;
    FilingMemory(const FilingMemory&) = delete;
    FilingMemory& operator=(const FilingMemory&) = delete;

    // The memory of `message` (none for an outgoing message, which has no object) filed into
    // `matterID`; the reference stays valid as long as this object lives. The message is held,
    // so that its address names no other object while the filing lasts.
    MessageMemory& of(const platform::Value::ObjectRef& message, std::int64_t matterID) {
        std::lock_guard lock(mutex_);
        auto& entry = messages_[{message.get(), matterID}];
        entry.first = message;
        return entry.second;
    }

  private:
    std::mutex mutex_;
    std::map<std::pair<const void*, std::int64_t>,
             std::pair<platform::Value::ObjectRef, MessageMemory>>
        messages_;
};

}  // namespace quorvane
