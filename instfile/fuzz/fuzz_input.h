// Shared by the library's fuzz targets.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "instfile/vox.h"

// Writes the fuzzer's input to a file of its own (mode 0600).
inline bool WriteFuzzInput(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

// A private scratch folder for one fuzzing process ("<memory or /tmp>/<prefix>-XXXXXX"),
// removed at exit; the library's temporary files go there and every prompt is answered
// `answer`. A folder in memory (/dev/shm) where there is one: every save flushes its
// file and folder to disk, which would otherwise cost more than the input's parsing.
inline std::string MakeFuzzScratch(const char* prefix, int answer)
{
    static std::string dir;
    std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    dir = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    CVoxFile::SetTempDir(dir.c_str());
    orbi::SetPromptHandler([answer](const orbi::PromptRequest&) { return answer; });
    return dir;
}
