// The resident memory of a process, as /proc tells it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace orbi::testing {

// In bytes: all of it (VmRSS, the arena pages it touched included), or with `arena` only its
// shared pages (RssShmem: the engine arena's). 0 when it cannot be read.
inline std::uint64_t ResidentBytes(pid_t pid, bool arena = false)
{
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return 0;
    const char* format = arena ? "RssShmem: %llu kB" : "VmRSS: %llu kB";
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, format, &kb) == 1)
            break;
    std::fclose(f);
    return kb * 1024;
}

}  // namespace orbi::testing
