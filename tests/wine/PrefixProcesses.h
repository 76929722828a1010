// Starting and ending Wine's processes in a test's Wine prefix, from test processes that may
// already run the database engine's threads and hold its files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace winetest {

/// The prefix of the WinePrefix fixture (NERIVO_TEST_WINEPREFIX, set by CTest), or "" when it is
/// not set.
std::string FixturePrefix();

/// What keeps `prefix` from serving a test as a Wine prefix: "" when it is a prefix that wineboot
/// made, with the drive link dosdevices/`drive` (such as "c:"); otherwise a sentence saying what
/// is missing, for the test's failure.
std::string PrefixProblem(const std::string& prefix, const std::string& drive);

/// Starts `command` (searched in PATH) in `prefix`, quiet (WINEDEBUG=-all), without a display
/// and without the Mono and Gecko parts, with `input` as its standard input and `output` as its
/// standard output (-1: this process's own) and no other descriptor of this process: a child
/// that inherited the engine's database or lock files would hold them as long as it runs. The
/// environment is built before the fork, so that the child calls nothing but the exec. The
/// child's pid, or -1 when it could not be started.
pid_t SpawnInPrefix(const std::string& prefix, const std::vector<std::string>& command,
                    int input = -1, int output = -1);

/// Runs `command` in `prefix` as SpawnInPrefix does and waits for it. Its exit status, or -1
/// when it could not be started or did not exit normally.
int RunInPrefix(const std::string& prefix, const std::vector<std::string>& command);

/// The live processes whose environment names `prefix` as WINEPREFIX (Wine's processes of that
/// prefix), this process left out, sorted. A zombie has no environment left and is not counted.
std::vector<int> ProcessesOfPrefix(const std::string& prefix);

/// Ends every process of `prefix` (`wineserver -k`: its server, its services and its Windows
/// programs) and waits up to 20 s for them to be gone. The processes still there, sorted.
std::vector<int> EndPrefixProcesses(const std::string& prefix);

}  // namespace winetest
