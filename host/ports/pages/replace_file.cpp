/*
 * Writes a buffer to a temporary file and moves it over the target only after the write and the
 * close have both succeeded.
 */
#include "host/ports/pages/replace_file.h"

#include <cerrno>

#include <unistd.h>

#include "platform/riff/riff.h"

namespace orbi::host::pages {

bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size)
{
    std::string temp;
    const int fd = orbi::riff::CreateReplacement(path, temp);
    if (fd < 0)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        // A signal interrupted the call before anything was written, so the same range is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    // close can report a late write error, so it counts too.
    if (done != size || !closed) {
        ::unlink(temp.c_str());
        return false;
    }
    return orbi::riff::ReplaceFile(temp, path);
}

}  // namespace orbi::host::pages
