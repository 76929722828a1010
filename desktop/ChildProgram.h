// Runs another program of the system (a Firebird tool, say) as a child process and collects what
// it printed: the child's end, a crash included, cannot touch this process, and the child never
// outlives it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace desktop {

/// How a child program ended, and what it printed.
struct ChildEnd {
    /// The operating system's error number when the program could not be started (ENOENT: no
    /// such program); 0 when it ran.
    int startError = 0;
    bool exited = false;  ///< ended by itself, with `status`
    int status = -1;
    int signal = 0;      ///< the signal that ended it, when it did not exit by itself
    std::string output;  ///< standard output and standard error, as one stream

    /// Whether it ran and exited with status 0.
    bool Succeeded() const { return startError == 0 && exited && status == 0; }
    /// "exit status N", "ended by signal N (NAME)" or "could not be started: REASON".
    std::string Describe() const;
};

/// Runs `argv` (argv[0] an absolute path, or a name looked up on PATH) with exactly the
/// environment `environment` ("NAME=value" entries), standard input from /dev/null, and waits
/// for it. No shell reads the arguments. The child is killed should this process end first.
/// Call it from the one thread that starts children. Never throws beyond std::bad_alloc.
/// After EndChildPrograms, starts nothing: startError is ECANCELED.
ChildEnd RunChildProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment);

/// For this process's end, from any thread: ends the child program running now, if any, and
/// lets no other start. The child gets SIGTERM first, which Firebird's tools answer by ending
/// their engine in order within a fraction of a second, and SIGKILL should it still run `grace`
/// later. Returns once it has
/// ended, so that nothing it would write comes after; RunChildProgram, on its own thread, still
/// collects it. Never throws.
void EndChildPrograms(std::chrono::milliseconds grace) noexcept;

/// This process's environment with the entries named in `drop` removed and `set` ("NAME=value")
/// put in their place or added, for RunChildProgram. Never throws beyond std::bad_alloc.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& drop);

}  // namespace desktop
