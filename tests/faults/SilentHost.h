// A host that takes the call and then says nothing: a loopback TCP port whose listener lets the
// kernel complete every connection but never accepts, reads or answers.
#pragma once

namespace faulttest {

/// A listening socket on 127.0.0.1, on a port the kernel picks. A client that connects gets its
/// TCP handshake from the kernel and then waits for an answer that never comes, as with a
/// server that hangs or a firewall that swallows the traffic after the handshake.
/// Non-copyable; one thread.
class SilentHost {
  public:
    /// Binds and listens. Throws std::system_error when the socket cannot be made.
    SilentHost();
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;
    /// Closes the socket; connections still waiting are reset.
    ~SilentHost();

    /// The port it listens on.
    int port() const { return port_; }

    /// Accepts, counts and closes every connection waiting in the backlog, without reading from
    /// it; returns how many there were. A client that gave up and closed its end still counts.
    /// Throws std::system_error when accepting fails for another reason than an empty backlog.
    int TakeWaitingConnections();

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace faulttest
