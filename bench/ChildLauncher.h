// Runs programs as child processes and measures each from the outside: wall time, CPU time and
// peak resident memory, as the kernel reports them when the child is reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

/// One finished child: how it ended and what it cost.
struct ChildResult {
    int exitCode = -1;       ///< the exit status, or -1 when a signal ended it
    int signal = 0;          ///< the signal that ended it, 0 when it exited
    double startTime = 0;    ///< CLOCK_MONOTONIC seconds just before the spawn
    double wallSeconds = 0;  ///< from just before the spawn until the child was reaped
    double cpuSeconds = 0;   ///< user + system CPU time of the child
    long peakRssKb = 0;      ///< ru_maxrss of the child, in KiB (see ChildLauncher)
    std::string output;      ///< what it wrote to stdout and stderr, interleaved

    /// Whether it exited with status 0.
    bool Succeeded() const { return signal == 0 && exitCode == 0; }
};

/// A small helper process, forked when this object is made, that spawns and reaps the children.
/// Linux carries the peak resident size of the process that spawns a child into the child's
/// ru_maxrss (the spawner's memory is the child's until exec), so a child spawned by a large
/// benchmark would report the benchmark's peak. The helper is forked while the benchmark is
/// still small, and its own peak (PeakRssFloorKb) is the least any child can report.
/// Make it first thing in main, while the process has a single thread. One thread uses it.
class ChildLauncher {
  public:
    /// Forks the helper. Throws std::system_error when the pipes or the fork fail.
    ChildLauncher();
    ChildLauncher(const ChildLauncher&) = delete;
    ChildLauncher& operator=(const ChildLauncher&) = delete;
    /// Ends the helper and reaps it. Never throws.
    ~ChildLauncher();

    /// Runs argv[0] (searched in PATH when it holds no slash) with argv, in the environment of
    /// this process plus `setEnv` ("NAME=value" entries that replace or add variables), with
    /// stdin from /dev/null and stdout and stderr written to `outputFile`, and waits for it.
    /// Returns its result with `output` read back from the file. Throws std::system_error when
    /// the file cannot be opened, the program cannot be started or the helper is gone. Leaves
    /// `outputFile` behind.
    ChildResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv,
                    const std::string& outputFile);

    /// The helper's own peak resident size in KiB, which every child's peakRssKb includes as a
    /// floor. Throws as Run does.
    long PeakRssFloorKb();

    /// CLOCK_MONOTONIC now, in seconds; the same clock in every process of the machine.
    static double MonotonicSeconds();

  private:
    pid_t helper_ = -1;
    int toHelper_ = -1;
    int fromHelper_ = -1;
};

}  // namespace bench
