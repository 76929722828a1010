// hold_file.exe running under Wine: a Windows program that holds a file open without sharing, as
// the sales application holds its database.
#pragma once

#include <sys/types.h>

#include <string>

namespace winetest {

/// Runs `wine HOLD_FILE_EXE [--read] [--when-told] WINDOWS_PATH 120` in a prefix (SpawnInPrefix)
/// and ends it.
/// The program holds the file until its standard input is closed (Finish) or 120 s pass. The
/// destructor kills the program if it still runs; the prefix's server and services are left to
/// EndPrefixProcesses. Not copyable. One thread.
class HoldFileProgram {
  public:
    /// Starts the program `exe` on `windowsPath` (as Wine sees it, e.g. C:\...). With `read` it
    /// reads the start of the file first, as a program does that uses it. With `whenTold` it
    /// opens the file only once told (Tell), after its "waiting" line. Check pid() > 0.
    HoldFileProgram(const std::string& exe, const std::string& prefix,
                    const std::string& windowsPath, bool read, bool whenTold = false);
    ~HoldFileProgram();
    HoldFileProgram(const HoldFileProgram&) = delete;
    HoldFileProgram& operator=(const HoldFileProgram&) = delete;

    /// The program's pid (Wine runs the program in the process it was started as); -1 when it
    /// could not be started or has ended.
    pid_t pid() const { return pid_; }

    /// Waits up to two minutes (a prefix's first program starts its services) for the
    /// program's "ready" line, which it writes once it holds the file. False when it does not
    /// come; `written` is then what the program wrote instead.
    bool WaitReady(std::string& written) { return WaitLine("ready", written); }

    /// Waits as WaitReady does for the line `line` (without its line end), e.g. "waiting".
    bool WaitLine(const std::string& line, std::string& written);

    /// Tells a program started `whenTold` to open the file now. False when it cannot be told.
    /// Wait for "ready" (WaitReady) to know that it holds the file.
    bool Tell();

    /// Closes the program's input, which makes it close the file and end, and waits up to a
    /// minute for it. Its exit status, or -1 when it had to be killed or was not running.
    int Finish();

  private:
    pid_t pid_ = -1;
    int input_ = -1;   ///< the write end of the program's standard input
    int output_ = -1;  ///< the read end of its standard output
};

}  // namespace winetest
