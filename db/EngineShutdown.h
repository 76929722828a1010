// The program's say over the shutdown of the database engine: whether a signal that the client
// library catches may shut it down, and the program's own shutdown of it when it ends on one.
#pragma once

#include <atomic>
#include <memory>

namespace db {

class ClientLibrary;

/// Once the client library has attached a database it catches SIGINT and SIGTERM itself and asks
/// its registered callbacks whether to shut the database engine down. Such a shutdown ends every
/// attachment of the process (their uncommitted work is rolled back) and makes every client call
/// in progress fail, but it does not end the program. This object is that callback: it refuses a
/// shutdown on a signal while it is closed, which is its state from the start, and allows one
/// while it is open. A shutdown for any other reason (the process exiting) is never refused. Open
/// it only while a thread may be held inside a client call that must be ended. After a refused
/// signal the embedded engine of Firebird 3 can no longer detach a database (the detach never
/// returns), so a program that goes on to end calls ShutDown before its connections detach. The
/// client takes its decision on a thread of its own; everything else is for the thread that owns
/// the object. Non-copyable.
class EngineShutdown {
  public:
    /// The reason ShutDown gives the client; the client's own reasons are negative.
    static constexpr int kProgramEnding = 1;
    /// How long ShutDown lets the engine wait for the attachments to end, in milliseconds.
    static constexpr unsigned kTimeoutMs = 3000;

    /// Registers the callback, closed, with client. Throws ClientError when the client refuses
    /// the registration; nothing is registered then.
    explicit EngineShutdown(std::shared_ptr<const ClientLibrary> client);
    EngineShutdown(const EngineShutdown&) = delete;
    EngineShutdown& operator=(const EngineShutdown&) = delete;
    /// Withdraws the registration; a decision being taken at that moment is waited for. Never
    /// throws.
    ~EngineShutdown();

    /// Whether a signal would shut the engine down now.
    bool IsOpen() const noexcept { return open_.load(); }

    /// Shuts the engine down now (fb_shutdown with kProgramEnding), after a shutdown the client
    /// started on a signal has finished: every attachment ends and its open transactions are
    /// rolled back; every later client call fails. Returns whether the client reported success.
    /// Never throws.
    bool ShutDown() noexcept;

    /// Opens or closes the gate for its lifetime and puts the previous state back at its end.
    /// Never throws.
    class Scope {
      public:
        Scope(EngineShutdown& shutdown, bool open) noexcept
            : shutdown_(shutdown), previous_(shutdown.open_.exchange(open)) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { shutdown_.open_.store(previous_); }

      private:
        EngineShutdown& shutdown_;
        bool previous_;
    };

  private:
    static int Decide(int reason, int mask, void* self);

    std::shared_ptr<const ClientLibrary> client_;
    std::atomic<bool> open_{false};
};

}  // namespace db
