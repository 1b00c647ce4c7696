/*
 * Adds text to the log in one locked step: open by name, lock, check that the name still leads to
 * the locked file, write, and cut back to the old length on failure. If the file was replaced
 * meanwhile, it starts again with a fresh open. Closing the descriptor releases the lock, so each
 * way out after the open closes it.
 */
#include "platform/filespy/log_writer.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orbi::filespy {

namespace {

constexpr int kOpenAttempts = 8;  // the file renamed away between open and lock, again and again

// Polls every millisecond, since flock has no timeout of its own; a wait of 0 still makes one
// attempt.
bool Lock(int fd, int waitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A write may take only part: 4 of 10 bytes written leaves 6 for the next round.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

AppendResult AppendWholeLines(const std::string& path, std::string_view text, int lockWaitMs, int* error)
{
    int dummy = 0;
    int& err = error ? *error : dummy;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Reading is needed for the check of the last byte, and O_NOFOLLOW refuses a symbolic link
        // in the log's place.
        const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            err = errno;
            return AppendResult::Failed;
        }
        if (!Lock(fd, lockWaitMs)) {
            err = errno;
            close(fd);
            return AppendResult::Busy;
        }
        // With the lock held: is this still the log, or did a reader take it over?
        struct stat held {}, named {};
        if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            close(fd);
            continue;
        }
        // A 120-byte file without a final newline gets one at offset 120 and the text from 121; a
        // failure cuts both off again. An empty file needs no newline.
        const off_t start = held.st_size;
        char last = '\n';
        bool ok = start == 0 || pread(fd, &last, 1, start - 1) == 1;
        if (ok && last != '\n')
            ok = WriteAll(fd, "\n");
        if (ok)
            ok = WriteAll(fd, text);
        if (!ok) {
            // Saved before ftruncate and close can change errno.
            err = errno;
            if (ftruncate(fd, start) != 0) {
                // Nothing more can be done; the reader refuses what is not a whole line.
            }
            close(fd);
            return AppendResult::Failed;
        }
        close(fd);
        return AppendResult::Written;
    }
    err = EAGAIN;
    return AppendResult::Failed;
}

}  // namespace orbi::filespy
