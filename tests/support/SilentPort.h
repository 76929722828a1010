// A loopback TCP port where no server answers, for database names that must point at a server
// which is never reached.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace fbtest {

// Holds a port on 127.0.0.1 that is bound but never listened on: a connection to it is refused
// at once, and no other program can start listening there, for as long as the object lives.
// Throws std::runtime_error when no such port can be had.
class SilentPort {
  public:
    SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0)
            throw std::runtime_error("SilentPort: socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd_);
            throw std::runtime_error("SilentPort: bind failed");
        }
        port_ = ntohs(address.sin_port);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    ~SilentPort() { ::close(fd_); }

    int port() const { return port_; }
    // The attach string for `file` on a server at this port: "localhost/PORT:file".
    std::string Path(const std::string& file) const {
        return "localhost/" + std::to_string(port_) + ":" + file;
    }

  private:
    int fd_;
    int port_ = 0;
};

}  // namespace fbtest
