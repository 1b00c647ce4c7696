// Positioned reads of the server's open files (instrument files, the legacy bank).
#pragma once

#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace orbi::rl {

// Exactly `bytes` at `offset`, retried on interruption and short reads; false when the file
// ends first or the read fails.
inline bool RlReadAll(int fd, std::uint64_t offset, void* out, std::uint32_t bytes)
{
    auto* p = static_cast<std::uint8_t*>(out);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::uint32_t>(n);
    }
    return true;
}

}  // namespace orbi::rl
