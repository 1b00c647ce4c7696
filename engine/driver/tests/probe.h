// The test probe of the engine driver: exported by kxprobe.so (the driver built with
// tests/probe.cpp) as KxProbeInterface. Tests in the host process reach it through the
// module's handle; every function runs the module's own code on its own state.
#pragma once

#include <cstdint>

namespace orbi::kx::probe {

struct RenderLog {
    std::uint32_t calls;            // render entry calls that reached the renderer
    std::uint32_t lastPosition;
    std::uint32_t lastSamples;
    std::uint32_t callsWhileDown;   // calls that found the engine down (teardown may begin during a call)
    std::uint32_t callsWithoutBlock;  // calls that found no block of the right size (must stay 0)
    std::uint32_t stateResets;      // render-state resets of the engine reset
};

struct State {
    std::uint32_t ringRead, ringWrite;
    std::int32_t renderCredit;
    std::uint32_t ringBlock, ringThreshold, openFlags;
    std::uint32_t stationConnected, engineUp, activePolyphony, masterVolume, gmBound;
    std::uint32_t renderSkipped, clientOpens, clientMidiDropped;
    std::uint32_t blockOffset;  // the engine's block (arena offset), 0 while down
};

struct Holdings {
    std::uint32_t engine, allocations, locks, views, diagPages;
};

// The recording mixer entries (recordMixer) count and answer; init, teardown and the rest
// stay the real mixer's.
struct MixerLog {
    std::uint32_t inits, defaults, configures, inserts, removes;
    std::uint32_t lastFlags;    // of the last configure
    std::uint32_t lastArgs[3];  // of the last insert or remove
};

struct Interface {
    void (*failAcquisition)(std::uint32_t nth);  // the nth acquisition from now fails; 0: none
    std::uint32_t (*acquisitions)();
    Holdings (*holdings)(std::int32_t pid);      // pid < 0: every owner
    void (*recordRender)();                      // installs a recording render entry
    RenderLog (*renderLog)();
    State (*state)();
    void (*runRingDpc)();
    void (*stopRingTimer)();                     // as the last client-mode close does
    void (*setWaits)(long takeMs, long runMs, long clientMs);
    void (*recordMixer)(std::uint32_t result);   // installs recording mixer entries answering `result`
    MixerLog (*mixerLog)();
    // Marks the render lock held, as another thread would hold it (1), or free again (0).
    void (*holdRenderLock)(std::uint32_t held);
};

}  // namespace orbi::kx::probe

extern "C" const orbi::kx::probe::Interface* KxProbeInterface();
