// The program's say over the shutdown of the database engine: the client library is not to shut
// it down on a signal, and the program shuts it down itself when it ends on one.
#pragma once

#include <memory>

namespace db {

class ClientLibrary;

/// Once the client library has attached a database it catches SIGINT and SIGTERM itself and asks
/// its registered callbacks whether to shut the database engine down. Such a shutdown ends every
/// attachment of the process but not the program, which is left with an engine that no longer
/// works. This object is such a callback, and it refuses: the program ends itself on those
/// signals. A shutdown for any other reason (the process exiting) is never refused. After a
/// refused signal the embedded engine of Firebird 3 can no longer detach a database (the detach
/// never returns), so a program that ends on a signal calls ShutDown before its connections
/// detach. The client asks on a thread of its own; everything else is for the thread that owns
/// the object. Non-copyable.
class EngineShutdown {
  public:
    /// The reason ShutDown gives the client; the client's own reasons are negative.
    static constexpr int kProgramEnding = 1;
    /// How long ShutDown lets the engine take, in milliseconds: 0, no limit. The engine cancels
    /// the request under way, rolls back, detaches and closes each file, which inside a large
    /// update takes seconds; an end cut short leaves the file as a crash leaves it.
    static constexpr unsigned kTimeoutMs = 0;

    /// Registers the callback with client. Throws ClientError when the client refuses the
    /// registration; nothing is registered then.
    explicit EngineShutdown(std::shared_ptr<const ClientLibrary> client);
    EngineShutdown(const EngineShutdown&) = delete;
    EngineShutdown& operator=(const EngineShutdown&) = delete;
    /// Withdraws the registration; a decision being taken at that moment is waited for. Never
    /// throws.
    ~EngineShutdown();

    /// Shuts the engine down now (fb_shutdown with kProgramEnding), and returns once it has
    /// ended: every attachment ends, its request under way cancelled and its open transactions
    /// rolled back, and every file is closed; every later client call fails. Safe on another
    /// thread while this object's thread is inside a client call, which then fails. The end
    /// runs on a thread of its own, which the caller waits for. Returns whether the client
    /// reported success. Never throws.
    bool ShutDown() noexcept;

  private:
    static int Decide(int reason, int mask, void* self);

    std::shared_ptr<const ClientLibrary> client_;
};

}  // namespace db
