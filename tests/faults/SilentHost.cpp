// A loopback listener that never answers.
#include "SilentHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace faulttest {

namespace {

// errno is read when the throw is built, so this must be called straight after the failed call,
// before anything else can change it.
[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

SilentHost::SilentHost() {
    // Non-blocking mode is what lets TakeWaitingConnections end: on an empty backlog accept4 fails
    // with EAGAIN instead of waiting for a client.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        ThrowErrno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A backlog of a few: the client makes one connection per attach.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // close may overwrite errno, so it is saved first. The destructor does not run when a
        // constructor throws, so the descriptor has to be closed here.
        const int error = errno;
        close(fd_);
        throw std::system_error(error, std::generic_category(), "bind/listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

SilentHost::~SilentHost() {
    close(fd_);
}

int SilentHost::TakeWaitingConnections() {
    int count = 0;
    for (;;) {
        const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return count;
            // An interrupted call, or a connection aborted before it was accepted, says nothing
            // about the rest of the backlog, so the loop goes on and counts neither.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            ThrowErrno("accept");
        }
        close(connection);
        ++count;
    }
}

}  // namespace faulttest
