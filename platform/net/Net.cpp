/*
 * Sends requests through the shared transfer engine and moves each completion onto a serial queue.
 * The synchronous call performs the transfer on the caller's thread. The asynchronous call starts
 * it on the engine's transfer thread and makes a fresh queue for each request. URLSession keeps
 * one queue in its Impl, so its completions run one at a time. A thread-local counter, raised and
 * lowered by CallerWaits scopes, lets dataTask run a transfer in place instead.
 */
#include "platform/net/Net.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/net/TransferEngine.h"

// No local cache exists here: both cache policies go to the network, so the request's policy
// is not looked at.
namespace platform::net {

Result sendSynchronousRequest(const Request& request) {
    return TransferEngine::shared().perform(request);
}

void sendAsynchronousRequest(Request request, Completion completion) {
    auto queue = dispatch::makeSerialQueue();
    TransferEngine::shared().start(
        std::move(request), [queue, completion = std::move(completion)](Result result) mutable {
            queue->async([completion = std::move(completion), result = std::move(result)]() {
                if (completion)
                    completion(result);
            });
        });
}

struct URLSession::Impl {
    std::shared_ptr<dispatch::SerialQueue> queue = dispatch::makeSerialQueue();
};

URLSession::URLSession() : impl_(std::make_shared<Impl>()) {}

URLSession& URLSession::shared() {
    // Never destroyed, so the session outlives static destruction.
    static URLSession* session = new URLSession;
    return *session;
}

namespace {
// Depth of nested CallerWaits scopes on this thread; only a count above zero matters.
thread_local int t_callerWaits = 0;
}  // namespace

URLSession::CallerWaits::CallerWaits() {
    ++t_callerWaits;
}

URLSession::CallerWaits::~CallerWaits() {
    --t_callerWaits;
}

void URLSession::dataTask(Request request, Completion completion) {
    // The main thread never takes this path, even inside a CallerWaits scope, so it is never
    // blocked by a transfer.
    if (t_callerWaits > 0 && !dispatch::isMainThread()) {
        Result result = TransferEngine::shared().perform(std::move(request));
        // In the session queue's turn, so that its completions still run one at a time.
        impl_->queue->sync([&] {
            if (completion)
                completion(std::move(result));
        });
        return;
    }
    TransferEngine::shared().run(
        std::move(request),
        [impl = impl_, completion = std::move(completion)](Result result) mutable {
            impl->queue->async([completion = std::move(completion), result = std::move(result)]() {
                if (completion)
                    completion(result);
            });
        });
}

long connectionsOpenedForTesting() {
    return TransferEngine::shared().connectionsOpened();
}

}  // namespace platform::net
