// Writing a whole buffer to a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

namespace db {

/// Writes all of `data` to `fd`, again after a signal or a short write. False when a write
/// failed, with errno saying why (EIO when the descriptor took nothing). Never throws.
inline bool WriteAll(int fd, const std::string& data) noexcept {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace db
