// Pieces the RIFF streams and the safe-save code of this layer share (not public).
#pragma once

#include <cstdint>
#include <string>

#include "platform/riff/riff.h"
#include "platform/riff/write_error.h"

namespace orbi::riff::detail {

// 0, or the errno the fault hook wants `op` on `path` to fail with.
int Fault(FileOp op, const std::string& path);

// pwrite of all `count` bytes at `at`, retried on interruption and partial writes; asks
// the fault hook first. Returns the bytes written (short on failure, errno set) or -1.
std::int64_t WriteAt(int fd, const void* in, std::int64_t count, std::int64_t at, const std::string& path);
// pread of up to `count` bytes at `at`; returns the bytes read, or -1.
std::int64_t ReadAt(int fd, void* out, std::int64_t count, std::int64_t at);
// fsync, ftruncate, rename and unlink through the fault hook; false with errno set.
bool Sync(int fd, const std::string& path);
bool Truncate(int fd, std::int64_t size, const std::string& path);
bool Rename(const std::string& from, const std::string& to);
bool Remove(const std::string& path);
// Keeps `error` as this thread's last write error (LastWriteError).
void NoteWriteError(int error);

}  // namespace orbi::riff::detail

namespace orbi::riff::detail {

// A read-write stream over an open descriptor (taken over: closing the stream closes it).
HMMIO StreamFromFd(int fd, const std::string& path);

}  // namespace orbi::riff::detail
