// Device requests: an empty request across processes, against the same request made in
// the host process, and the cost of opening a device from another process.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/devio/devio.h"
#include "platform/khost/khost.h"
#include "testing/build_paths.h"

namespace {

// Sends requests to a test device whose host runs in a forked child, then makes the empty request
// again with a host in this process. Host() forks the child on first use and sets ORBI_RUNTIME, so
// the benchmarks call it before Open(). Two pipes join the processes: one reports that the driver
// is loaded, and closing the other tells the child to stop. The local benchmark changes
// ORBI_RUNTIME for its own run and puts it back afterwards.
constexpr ULONG kEmpty = CTL_CODE(0x8123, 0x801, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG kEcho = CTL_CODE(0x8123, 0x800, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr const char* kImage = "\\SystemRoot\\System32\\drivers\\testdrv.sys";

orbi::kh::HostOptions Options(bool listen)
{
    orbi::kh::HostOptions o;
    o.moduleFolder = ORBI_TEST_DRIVER_DIR;
    o.arenaBytes = 64 << 20;
    o.listen = listen;
    return o;
}

// A host in a child process for the whole run, stopped when the run ends.
struct RemoteHost {
    pid_t pid = -1;
    // Write end of a pipe that carries no data; the child runs for as long as it stays open.
    int keepAlive = -1;

    RemoteHost()
    {
        char pattern[] = "/tmp/orbi-bench-XXXXXX";
        std::string root = mkdtemp(pattern);
        std::filesystem::create_directories(root + "/run");
        std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
        // Set before the fork, so that parent and child share the same folders.
        setenv("ORBI_RUNTIME", (root + "/run").c_str(), 1);
        setenv("ORBI_HOME", root.c_str(), 1);
        int ready[2], alive[2];
        if (pipe(ready) != 0 || pipe(alive) != 0)
            std::abort();
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            // If the child kept this write end, its read below would never see end of file and the
            // parent would wait forever in waitpid.
            close(alive[1]);
            // The driver is loaded only if the host started; ok is 1 when both succeeded.
            char ok = orbi::kh::Start(Options(true)) == STATUS_SUCCESS &&
                              orbi::kh::LoadDriver("TESTDRV", kImage) == STATUS_SUCCESS
                          ? 1
                          : 0;
            (void)!write(ready[1], &ok, 1);
            char c;
            // Blocks until the parent closes its end, which also happens when the parent dies.
            while (read(alive[0], &c, 1) > 0) {
            }
            orbi::kh::Stop();
            // Skips the exit handlers and static destructors copied from the parent.
            _exit(0);
        }
        // With this copy closed, a child that dies early gives the read below end of file instead
        // of a endless wait.
        close(ready[1]);
        close(alive[0]);
        keepAlive = alive[1];
        char ok = 0;
        if (read(ready[0], &ok, 1) != 1 || !ok)
            std::abort();
        close(ready[0]);
    }
    ~RemoteHost()
    {
        // Must come before waitpid, since the child ends only once the pipe is closed.
        close(keepAlive);
        waitpid(pid, nullptr, 0);
    }
};

RemoteHost& Host()
{
    static RemoteHost host;
    return host;
}

HANDLE Open()
{
    return CreateFile("\\\\.\\TestDev1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

void BM_RemoteEmptyRequest(benchmark::State& state)
{
    Host();
    HANDLE h = Open();
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no device");
        return;
    }
    DWORD bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(DeviceIoControl(h, kEmpty, nullptr, 0, nullptr, 0, &bytes, nullptr));
    CloseHandle(h);
}
BENCHMARK(BM_RemoteEmptyRequest)->UseRealTime();

void BM_RemoteEcho(benchmark::State& state)
{
    Host();
    HANDLE h = Open();
    std::vector<char> in(static_cast<std::size_t>(state.range(0)), 'x'), out(in.size());
    DWORD bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(DeviceIoControl(h, kEcho, in.data(), static_cast<DWORD>(in.size()), out.data(),
                                                 static_cast<DWORD>(out.size()), &bytes, nullptr));
    // Counts the bytes sent and the bytes returned, so a 4096-byte echo counts as 8192.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
    CloseHandle(h);
}
BENCHMARK(BM_RemoteEcho)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();

void BM_RemoteOpenClose(benchmark::State& state)
{
    Host();
    for (auto _ : state)
        CloseHandle(Open());
}
BENCHMARK(BM_RemoteOpenClose)->UseRealTime();

// The same request where the host runs: no socket, the caller's own thread.
void BM_LocalEmptyRequest(benchmark::State& state)
{
    // Must run first, because it sets the variable read on the next line.
    Host();
    std::string remote = getenv("ORBI_RUNTIME");
    // Gives the local host a runtime path different from the child's, ending in run-local instead
    // of run.
    setenv("ORBI_RUNTIME", (remote + "-local").c_str(), 1);
    orbi::kh::Start(Options(false));
    orbi::kh::LoadDriver("TESTDRV", kImage);
    HANDLE h = Open();
    DWORD bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(DeviceIoControl(h, kEmpty, nullptr, 0, nullptr, 0, &bytes, nullptr));
    CloseHandle(h);
    orbi::kh::Stop();
    // Points later opens at the child again.
    setenv("ORBI_RUNTIME", remote.c_str(), 1);
}
BENCHMARK(BM_LocalEmptyRequest);

}  // namespace
