// The files the converters write: a file that appears under its name only when whole (written
// as a temporary file in the destination folder and renamed over the name at the end, so an
// existing file is never lost before its replacement is complete), and the chunked file copy
// with progress and cancel built on it, which keeps the source's permission bits and leaves no
// temporary file behind when cancelled or failed.
//
// Any thread: an object belongs to the thread that uses it; the copy and its progress callback
// run on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orbi::conv {

// A file being written into `folder` under a temporary name (".<name>.XXXXXX"); Commit renames
// it to `name`, replacing a file of that name. Dropped without Commit, it is removed.
class PendingFile {
public:
    PendingFile(const std::string& folder, const std::string& name);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // False when the temporary file could not be made (Error() tells why).
    bool Ok() const { return m_fd >= 0; }
    // The errno of the failure to make the temporary file (EINVAL: not a bare name).
    int Error() const { return m_error; }
    int Fd() const { return m_fd; }
    const std::string& Destination() const { return m_destination; }
    const std::string& TemporaryPath() const { return m_temporary; }

    // Appends the bytes after the furthest written; false (errno set) on a failed write.
    bool Write(const void* data, std::size_t bytes);
    // Writes at an offset (a header rewritten at the end).
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t bytes);
    // Flushes, closes and renames; false (errno set, the temporary file removed) when a step failed.
    bool Commit();
    // Removes the temporary file.
    void Discard();

private:
    int m_fd = -1;
    int m_error = 0;
    std::uint64_t m_end = 0;
    std::string m_temporary;
    std::string m_destination;
};

inline constexpr std::size_t kCopyChunkBytes = 100000;

// Once before the first chunk and after each: bytes written so far, the source's size.
// False cancels the copy.
using CopyProgress = std::function<bool(std::uint64_t copied, std::uint64_t total)>;

struct CopyResult {
    int error = 0;  // 0: copied; else the errno of the failure (ECANCELED: cancelled)
    bool Ok() const { return error == 0; }
    bool Cancelled() const;
};

// Copies the whole of `source` in chunks into `target`, with the source's permission bits, not
// committed; on any failure or cancel `target` is discarded.
CopyResult CopyIntoPending(const std::string& source, PendingFile& target, const CopyProgress& progress = {});

// Copies `source` to `destination` (which may exist; it is replaced only when the copy is whole).
CopyResult CopyFileWithProgress(const std::string& source, const std::string& destination,
                                const CopyProgress& progress = {});

// The progress of `copied` out of `total` in percent (0-100); 100 for an empty file.
int CopyPercent(std::uint64_t copied, std::uint64_t total);

// A test seam: called before each chunk is written with the bytes written so far; a nonzero
// answer fails the copy with that errno (a full disk, an interrupted write).
using CopyFaultHook = std::function<int(std::uint64_t copied)>;
CopyFaultHook SetCopyFaultHook(CopyFaultHook hook);

}  // namespace orbi::conv
