// File operations the library's readers and writers share (not exported as API).
#pragma once

#include <cstdint>
#include <string>

#include "platform/riff/riff.h"

namespace vox {

// Last-write time in nanoseconds since the epoch; 0 when the file cannot be examined.
std::uint64_t FileWriteTime(const std::string& path);
// Size in bytes; -1 when the file cannot be examined.
std::int64_t FileSize(const std::string& path);
// Replaces the bytes of the existing file `to` by those of `from`. Never creates `to`
// and never follows a symbolic link there. False on any failure.
bool CopyIntoExistingFile(const std::string& from, const std::string& to);
// A new file beside `path` that takes its place once complete (orbi::riff::OpenReplacement,
// then orbi::riff::ReplaceFile): the open stream (read-write) and the file's name. An
// empty path or a file that cannot be made shows "Error opening " + path and gives null.
HMMIO OpenReplacementFile(const std::string& path, std::string& tempName);

// Undoes an in-place save of `path` that never finished (its journal is played back),
// telling the user when it did. False, with a message, when the file is being saved by
// another process right now or cannot be put back: it must not be read or written then.
bool RecoverInterruptedSave(const std::string& path);

}  // namespace vox
