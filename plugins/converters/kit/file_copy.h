// Files the converters write: a file that appears under its name only when complete (written
// as a temporary file in the destination folder, renamed over the name at the end), and a
// chunked file copy with progress and cancel built on it.
//
// Threads: an object belongs to the thread that uses it; the copy runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orbi::conv {

// A file being written into `folder` under a temporary name (".<name>.XXXXXX"); Commit
// renames it to `name`, replacing a file of that name. Dropped without Commit, it is removed.
class PendingFile {
public:
    PendingFile(const std::string& folder, const std::string& name);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // False when the temporary file could not be made (errno tells why).
    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const std::string& Destination() const { return m_destination; }
    const std::string& TemporaryPath() const { return m_temporary; }

    // Appends all the bytes after the furthest written; false on a failed write.
    bool Write(const void* data, std::size_t bytes);
    // Writes at an offset (a header rewritten at the end).
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t bytes);
    // Flushes, closes and renames; false (the temporary file removed) when any step failed.
    bool Commit();
    // Removes the temporary file.
    void Discard();

private:
    int m_fd = -1;
    std::uint64_t m_end = 0;
    std::string m_temporary;
    std::string m_destination;
};

enum class CopyResult {
    kCopied,
    kCancelled,          // the progress answered false; nothing was left behind
    kSourceFailed,       // the source could not be opened or read
    kDestinationFailed,  // the destination could not be written or renamed
};

// Called after every chunk with the bytes copied and the source's length; false cancels.
using CopyProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::size_t kCopyChunkBytes = 1u << 20;

// Copies the whole of `source` in chunks into `target` (not committed; discarded unless
// the copy was made).
CopyResult CopyIntoPending(const std::string& source, PendingFile& target, const CopyProgress& progress = {},
                           std::size_t chunkBytes = kCopyChunkBytes);
// Copies `source` to `folder`/`name` in chunks, through a PendingFile.
CopyResult CopyFileChunked(const std::string& source, const std::string& folder, const std::string& name,
                           const CopyProgress& progress = {}, std::size_t chunkBytes = kCopyChunkBytes);

}  // namespace orbi::conv
