// A private X server (Xvfb) for driving the real program from outside, and the few things the
// tests do on it with xdotool: list a process's windows by title and press keys in them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace signaltest {

/// One visible top-level window of a process.
struct Window {
    std::string id;
    std::string title;
};

/// Starts Xvfb on a free display number for the object's lifetime; it is ended by its process id
/// when the object goes. Throws std::runtime_error when it does not come up within 20 s.
class XDisplay {
  public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    /// The value for DISPLAY, e.g. ":7".
    const std::string& name() const { return name_; }

    /// The visible windows whose _NET_WM_PID is pid, as xdotool finds them. Never throws beyond
    /// std::bad_alloc; an empty list when there are none or xdotool fails.
    std::vector<Window> WindowsOf(pid_t pid) const;

    /// Ends the server now, as a logout ends the desktop's X server: every client loses its
    /// connection. The object's end does nothing more afterwards. Never throws.
    void End();

    /// Gives window the keyboard focus, lets the program take that in, and types key (an X key
    /// name such as "Return"). Throws std::runtime_error when xdotool fails.
    void PressKey(const std::string& windowId, const std::string& key) const;

  private:
    std::string Tool(const std::vector<std::string>& args, int* status) const;

    pid_t server_ = -1;
    std::string name_;
};

/// Runs argv (searched on PATH) with extra "NAME=value" entries added to this process's
/// environment, waits for it and returns what it printed on stdout; *status gets its exit code
/// (-1 when it could not be started or did not exit normally).
std::string Capture(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv,
                    int* status);

}  // namespace signaltest
