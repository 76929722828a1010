// The real program, nerivo_update, started as a child process and watched from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace signaltest {

/// How a child ended.
struct Ending {
    bool exited = false;  ///< true: exit status in code; false: ended by signal `bySignal`
    int code = -1;
    int bySignal = 0;
    double seconds = 0;  ///< from the moment Wait was called until the child was reaped

    /// "exit status N" or "killed by signal N", for messages.
    std::string Describe() const;
};

/// Starts the program with stdin from /dev/null and stdout and stderr into logFile, with
/// "NAME=value" entries replacing or adding to this process's environment and the names in
/// `unset` removed from it. The child is killed (SIGKILL) and reaped if the object goes before
/// it ended. Throws std::runtime_error when it cannot be started.
class ProgramProcess {
  public:
    ProgramProcess(const std::string& program, const std::vector<std::string>& setEnv,
                   const std::vector<std::string>& unset, std::string logFile);
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// Sends number to the child. Throws std::runtime_error when it has already been reaped.
    void Signal(int number) const;

    /// Waits until the kernel has handed signal `number`, sent by Signal(), to one of the child's
    /// threads: it no longer waits in the process's pending set. Signals pending together are
    /// handed over lowest number first, whatever order they were sent in, so one sent after this
    /// comes second. False when `guard` runs out first or the child has been reaped.
    bool WaitUntilTaken(int number, std::chrono::milliseconds guard) const;

    /// Whether the child has installed a handler for each of numbers (SigCgt in /proc). False
    /// once it has ended.
    bool Catches(const std::vector<int>& numbers) const;

    /// Bytes the child has written through write-like calls so far (wchar in /proc/PID/io); -1
    /// once it has ended.
    long long BytesWritten() const;

    /// Waits until the child ends, at most `guard`; kills it with SIGKILL when the guard runs out
    /// and returns nullopt then. Reaps it either way.
    std::optional<Ending> Wait(std::chrono::milliseconds guard);

    /// What the child wrote so far.
    std::string Output() const;

    /// Waits until what the child wrote holds `text`, at most `guard`; false when it does not.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds guard) const;

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string logFile_;
};

}  // namespace signaltest
