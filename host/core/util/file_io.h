// Positioned reads for the library's file readers.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace orbihost {

// Reads up to `size` bytes at `offset`; the number read (short only at the end of the file
// or on an error).
inline std::size_t ReadFileAt(int fd, std::uint64_t offset, void* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace orbihost
