// CPU time of a process and of each of its threads, read from /proc, and the load average:
// what the server benchmarks report beside their figures.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace orbi::bench {

// utime + stime from a /proc stat file, in seconds (-1 when it cannot be read); its name
// (comm) into `name` and the processor it last ran on into `processor` when given.
inline double StatCpuSeconds(const std::string& path, std::string* name = nullptr, int* processor = nullptr)
{
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return -1;
    if (name)
        *name = stat.substr(open + 1, close - open - 1);
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < stat.size()) {
        const std::size_t space = stat.find(' ', at);
        fields.push_back(stat.substr(at, space - at));
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    if (fields.size() < 13)
        return -1;
    if (processor && fields.size() > 36)
        *processor = std::stoi(fields[36]);  // 39th of the line
    // Fields after the name start at "state" (3rd of the line): utime is 14th, stime 15th.
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double ProcessCpuSeconds(pid_t pid) { return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

// The CPU seconds of each thread of a process by thread id, with the thread's name.
struct ThreadCpu {
    std::string name;
    double seconds = 0;
    int processor = -1;
};
inline std::map<long, ThreadCpu> ThreadsCpuSeconds(pid_t pid)
{
    std::map<long, ThreadCpu> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        ThreadCpu t;
        t.seconds = StatCpuSeconds(task.path().string() + "/stat", &t.name, &t.processor);
        if (t.seconds >= 0)
            threads[std::atol(task.path().filename().c_str())] = t;
    }
    return threads;
}

// The thread times of `after` less those of `before` (threads that used any time), printed
// as seconds and as a share of one core over `wall` seconds.
inline void PrintThreadsCpu(const std::map<long, ThreadCpu>& before, const std::map<long, ThreadCpu>& after,
                            double wall)
{
    for (const auto& [tid, t] : after) {
        const auto b = before.find(tid);
        const double used = t.seconds - (b != before.end() ? b->second.seconds : 0);
        if (used > 0)
            std::printf("  thread %ld %-16s %.2f CPU s, %.3f %% of a core, last on processor %d\n", tid,
                        t.name.c_str(), used, 100 * used / wall, t.processor);
    }
}

// The one-minute load average, -1 when it cannot be read.
inline double LoadAverage()
{
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

}  // namespace orbi::bench
