// The engine in a child process for a benchmark's whole run: InitDriver with the engine
// module and the DSP station in its kernel host, and the ring drained at render rate as the
// engine does. The benchmark process gets private ORBI_HOME and ORBI_RUNTIME folders first,
// and attaches to the engine through rivlink32.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"
#include "enginelink/rivlink32.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/khost/khost.h"
#include "testing/build_paths.h"

namespace orbi::bench {

class KxBenchServer {
public:
    static constexpr std::chrono::microseconds kRenderPeriod{2902};  // the engine drains at 128 frames of 44.1 kHz

    // `countPort0Open`: the server counts engine port 0 open itself, so that opens of a port
    // from the benchmark never start the station (the drain is the ring's only reader).
    explicit KxBenchServer(bool countPort0Open = false)
    {
        char pattern[] = "/tmp/orbi-bench-XXXXXX";
        const std::string root = mkdtemp(pattern);
        std::filesystem::create_directories(root + "/run");
        std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
        setenv("ORBI_RUNTIME", (root + "/run").c_str(), 1);
        setenv("ORBI_HOME", root.c_str(), 1);
        int ready[2], alive[2];
        if (pipe(ready) != 0 || pipe(alive) != 0)
            std::abort();
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(alive[1]);
            orbi::testing::WriteQuietStartSettings();  // after the fork: the registry's connections are per process
            kx::tagKXGlobal_Objs* block = nullptr;
            if (orbi::testing::StartRivlinkHost(RIVLINK_TEST_DRIVERS, true) == STATUS_SUCCESS)
                block = InitDriver();
            char ok = block ? 1 : 0;
            std::atomic<bool> stop{false};
            std::thread drain;
            if (block) {
                if (countPort0Open) {
                    const std::uint32_t open = 1;
                    std::memcpy(&block->ports[0].openCount, &open, 4);
                }
                drain = std::thread([&] {
                    kx::KxEngineContext ctx;
                    ctx.block = block;
                    while (!stop.load(std::memory_order_relaxed)) {
                        kx::KxDrainEvents(ctx, kx::kMidiRingEntries, [](kx::KxEngineContext&) {});
                        std::this_thread::sleep_for(kRenderPeriod);
                    }
                });
            }
            (void)!write(ready[1], &ok, 1);
            char c;
            while (read(alive[0], &c, 1) > 0) {
            }
            stop = true;
            if (drain.joinable())
                drain.join();
            CleanupDriver();
            kh::Stop();
            _exit(0);
        }
        close(ready[1]);
        close(alive[0]);
        m_keepAlive = alive[1];
        char ok = 0;
        if (read(ready[0], &ok, 1) != 1 || !ok)
            std::abort();
        close(ready[0]);
        if (IsSynthesizerLoaded() != 1)
            std::abort();
    }
    ~KxBenchServer()
    {
        close(m_keepAlive);
        waitpid(m_pid, nullptr, 0);
    }
    KxBenchServer(const KxBenchServer&) = delete;
    KxBenchServer& operator=(const KxBenchServer&) = delete;

    static kx::tagKXGlobal_Objs* Block()
    {
        kx::tagKXGlobal_Objs* block = nullptr;
        GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &block);
        return block;
    }

private:
    pid_t m_pid = -1;
    int m_keepAlive = -1;
};

}  // namespace orbi::bench
