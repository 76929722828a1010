#include "db/OnDiskStructure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace db {

int OnDiskStructureMajor(const std::string& path) noexcept {
    // The header page starts with the page header (type 1 at byte 0, 16 bytes), then the page
    // size and the structure's version, two bytes each in the machine's order; Firebird marks
    // its own versions with the top bit.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    unsigned char header[20] = {};
    std::size_t got = 0;
    while (got < sizeof header) {
        const ssize_t n = ::read(fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < sizeof header || header[0] != 1)
        return 0;
    std::uint16_t version = 0;
    std::memcpy(&version, header + 18, sizeof version);
    return version & 0x7fff;
}

}  // namespace db
