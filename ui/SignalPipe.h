// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the window's thread, the way Qt advises
// for Unix signals: the handler only writes to a socket pair that a QSocketNotifier watches.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace ui {

/// Catches SIGTERM, SIGINT and SIGHUP for the rest of the process's life. The handler does only
/// async-signal-safe work: on the first signal it records the signal's number (Received), writes
/// it to the socket pair and sets an alarm that, should the process still run kGraceSeconds
/// later, writes kGraceOverLine to standard error and ends the process with 128 + that number;
/// any later one of the three, and the first one while EndAtOnce is on, ends the process at once
/// with _exit(128 + its number). The notifier on the thread that made the object reads the number
/// and emits Arrived once that thread's event loop runs again. A client library that installs its
/// own handlers later keeps calling these (the Firebird client chains them into its own). One
/// object per process; one thread.
class SignalPipe : public QObject {
    Q_OBJECT

  public:
    /// How long the program may take to end after the first signal before it is ended at once.
    static constexpr unsigned kGraceSeconds = 5;
    /// What the process writes to standard error when the grace time ends it: the orderly end
    /// did not come, e.g. because a detach never returned. Never seen when the end is in order.
    static constexpr char kGraceOverLine[] =
        "nerivo_update: the orderly end stalled; ending at once\n";

    /// Makes the socket pair and installs the handlers. Throws std::system_error when the socket
    /// pair or a handler cannot be made (nothing is left installed then), std::logic_error when
    /// another SignalPipe exists.
    explicit SignalPipe(QObject* parent = nullptr);
    /// Stops emitting Arrived and closes the socket pair. The handlers stay: a signal after this
    /// is still recorded and still ends the process as described above. Never throws.
    ~SignalPipe() override;

    /// The number of the first of the three signals caught in this process, 0 before any. Safe
    /// on any thread. Never throws.
    static int Received() noexcept;

    /// Turns on or off that the first signal ends the process at once, for as long as the thread
    /// that runs the event loop is held where no event loop runs, e.g. inside a database call.
    /// Returns the previous setting; off at the start. Safe on any thread. Never throws.
    static bool EndAtOnce(bool atOnce) noexcept;

    /// Sets EndAtOnce for its lifetime and puts the previous setting back at its end.
    class EndAtOnceScope {
      public:
        explicit EndAtOnceScope(bool atOnce) noexcept : previous_(EndAtOnce(atOnce)) {}
        EndAtOnceScope(const EndAtOnceScope&) = delete;
        EndAtOnceScope& operator=(const EndAtOnceScope&) = delete;
        ~EndAtOnceScope() { EndAtOnce(previous_); }

      private:
        bool previous_;
    };

  signals:
    /// The first signal, once the event loop has read it. Emitted at most once.
    void Arrived(int signalNumber);

  private:
    void ReadPipe();

    int readFd_ = -1;
    int writeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ui
