// Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the program, the way Qt advises for
// Unix signals: the handler only records the signal and writes to a socket pair. Where the
// window's event loop runs, a QSocketNotifier hears it and the loop ends the program; where the
// window's thread is held inside an upgrade run, a thread of the pipe's own hears it, ends the
// database engine and then the process.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <thread>

class QSocketNotifier;

namespace ui {

/// Catches SIGTERM, SIGINT and SIGHUP for the rest of the process's life. The handler does only
/// async-signal-safe work: the first signal is recorded (Received), starts the last-resort alarm
/// and is handed on through the pipe; a later one changes nothing, so that an end under way is
/// never cut short (logind sends SIGTERM and SIGHUP together).
///
/// Who ends the program depends on where the window's thread is when the first signal comes:
/// - in the event loop (a dialog's included), the default: the notifier on the thread that made
///   the object emits Arrived, and the program leaves its loops and ends as on Exit;
/// - held in a run (HeldScope): the pipe's own thread calls the scope's engine end to its end,
///   while the held thread is still inside a client call, then ends the process with _exit(128 +
///   the signal's number). The held thread, should it leave the scope meanwhile, waits there for
///   the process's end and never touches the client again.
/// Should the process still run kLastResortSeconds after the first signal (an engine that never
/// ends), kLastResortLine is written to standard error and the process ends at once with 128 +
/// that number. A client library that installs its own handlers later keeps calling these (the
/// Firebird client chains them into its own). One object per process.
class SignalPipe : public QObject {
    Q_OBJECT

  public:
    /// The longest the program may take to end after the first signal before it is ended at
    /// once: far above the engine's end in the middle of a large update (seconds), and under
    /// systemd's 90 s before it kills what is left of a session.
    static constexpr unsigned kLastResortSeconds = 60;
    /// What the process writes to standard error when that bound ends it. Never seen when the end
    /// is in order.
    static constexpr char kLastResortLine[] =
        "nerivo_update: the database engine did not end within 60 s of the signal; ending at "
        "once\n";

    /// Makes the socket pairs and the pipe's thread, and installs the handlers. `lastResort` is
    /// the bound in seconds; the program keeps the default. Throws std::system_error when a
    /// socket pair, the thread or a handler cannot be made (nothing is left installed then),
    /// std::logic_error when another SignalPipe exists.
    explicit SignalPipe(QObject* parent = nullptr, unsigned lastResort = kLastResortSeconds);
    /// Stops emitting Arrived, stops the pipe's thread and closes the socket pairs. The handlers
    /// stay: a signal after this is still recorded, and the last-resort alarm still ends the
    /// process should it not end by itself. Never throws.
    ~SignalPipe() override;

    /// The number of the first of the three signals caught in this process, 0 before any. Safe
    /// on any thread. Never throws.
    static int Received() noexcept;

    /// "SIGTERM", "SIGINT" or "SIGHUP" for those numbers, "signal N" for any other, for the
    /// record.
    static std::string NameOf(int number);

    /// Marks the window's thread as held where no event loop runs, for the scope's lifetime: a
    /// signal meanwhile is handled on the pipe's thread, which calls `endEngine` (it must be safe
    /// to call from another thread while the held one is inside a client call, and must end
    /// every attachment: db::EngineShutdown::ShutDown) and then ends the process. When a signal
    /// has come before the scope began, the event loop still ends the program, and the caller is
    /// to check Received before it starts work. When the scope ends while the pipe's thread is
    /// ending the process, the thread waits there, never to return. Only for the thread that
    /// runs the event loop; not nested.
    class HeldScope {
      public:
        explicit HeldScope(std::function<void()> endEngine);
        HeldScope(const HeldScope&) = delete;
        HeldScope& operator=(const HeldScope&) = delete;
        ~HeldScope();

      private:
        std::function<void()> endEngine_;
    };

    /// Inside a HeldScope, gives signals back to the event loop for the scope's lifetime: for a
    /// dialog, whose own loop ends on a signal. Entered while the pipe's thread is ending the
    /// process, it waits there, never to return. When it ends after a signal that the event loop
    /// took, the thread stays with the loop: the caller is to check Received and not touch the
    /// client again.
    class LoopScope {
      public:
        LoopScope();
        LoopScope(const LoopScope&) = delete;
        LoopScope& operator=(const LoopScope&) = delete;
        ~LoopScope();

      private:
        bool wasHeld_ = false;
    };

  signals:
    /// The first signal, once the event loop has read it. Emitted at most once.
    void Arrived(int signalNumber);

  private:
    void ReadPipe();
    void EndOnThisThread();

    int loopRead_ = -1;
    int loopWrite_ = -1;
    int endRead_ = -1;
    int endWrite_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::thread ender_;
};

}  // namespace ui
