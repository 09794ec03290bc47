#pragma once

#include <functional>

#include "platform/net/Request.h"

// The one transfer thread: a curl multi handle, made at first use and never destroyed, runs
// the asynchronous transfers that nobody waits for (and those started on the main thread), so
// that they share one connection cache (keep-alive) and no request gets a thread of its own.
// Transfers whose caller waits run on the caller's thread over a second shared connection
// cache. Internal to platform/net.
namespace platform::net {

class TransferEngine {
  public:
    // Runs when the transfer ends, on the transfer thread or (through run) on the caller's; it
    // must only hand the result on (to a queue or a waiting thread): on the transfer thread
    // every other transfer waits while it runs.
    using Done = std::function<void(Result)>;

    static TransferEngine& shared();

    // Queues the transfer; the time-out is taken through the clock now, on the caller's thread.
    void start(Request request, Done done);

    // Runs the transfer on the calling thread (a handle kept per thread) and answers its
    // result. It shares the connection cache of every other synchronous transfer, so a waiting
    // caller costs no hand-over to the transfer thread.
    Result perform(Request request);

    // The transfer for a caller that waits for its end anyway. Off the main thread it runs on
    // the calling thread, as perform does, and `done` runs there before this returns: no
    // hand-over to the transfer thread and back. On the main thread, which must never block,
    // it is queued as start queues it.
    void run(Request request, Done done);

    // New connections opened so far, over all ended transfers.
    long connectionsOpened() const;

    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

  private:
    TransferEngine();
    ~TransferEngine() = delete;
    struct Impl;
    Impl* impl_;
};

}  // namespace platform::net
