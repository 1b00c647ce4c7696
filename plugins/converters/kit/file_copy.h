// The converters' file copy: a file copied in chunks with a progress callback that may cancel,
// written to a temporary file beside the destination and renamed over it only when complete,
// so an existing destination is never lost before its replacement is whole, and a cancelled
// or failed copy leaves no partial file behind. The copy keeps the source's mode bits.
//
// Any thread; the callback runs on the calling thread between chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orbi::conv {

inline constexpr std::size_t kCopyChunkBytes = 100000;

// After each chunk (and once before the first): bytes written so far, the source's size.
// False cancels the copy.
using CopyProgress = std::function<bool(std::uint64_t copied, std::uint64_t total)>;

struct CopyResult {
    int error = 0;          // 0: copied; else the errno of the failure (ECANCELED: cancelled)
    bool Ok() const { return error == 0; }
    bool Cancelled() const;
};

// Copies `source` to `destination` (which may exist; it is replaced only on success).
CopyResult CopyFileWithProgress(const std::string& source, const std::string& destination,
                                const CopyProgress& progress = {});

// The progress of `copied` out of `total` in percent (0-100); 100 for an empty file.
int CopyPercent(std::uint64_t copied, std::uint64_t total);

// A test seam: called before each chunk is written with the bytes written so far; a nonzero
// answer fails the copy with that errno (a full disk, an interrupted write).
using CopyFaultHook = std::function<int(std::uint64_t copied)>;
CopyFaultHook SetCopyFaultHook(CopyFaultHook hook);

}  // namespace orbi::conv
