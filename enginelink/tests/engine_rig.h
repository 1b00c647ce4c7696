// The server in this process over the real engine module, with the DSP station double in the
// station's place so that render calls happen on demand: InitDriver, port 0 open in station
// mode, engine memory for instruments built by the test, MIDI through the library's entry
// point, and render calls whose card output is collected, each followed by one turn of the
// server's loop (one waiting WM_KX_SERVICE message handled, as Msgpump32 does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/kx_block.h"
#include "testing/kx_fixture.h"

namespace orbi::testing {

struct RigInstrument;

class EngineRig {
public:
    EngineRig() = default;
    ~EngineRig();
    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    // Empty, or what failed.
    std::string Start(std::uint32_t memoryBytes = 8u << 20);

    kx::tagKXGlobal_Objs& block() { return *m_block; }
    KxTestArena& memory() { return *m_memory; }
    // An instrument built in `memory()`, linked into the engine's list under the download
    // hold and set on port 0 `channel`.
    void Link(RigInstrument& inst, unsigned channel);
    // One event through SendRiverlinkMidi on port 0.
    bool Midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // `calls` render calls of 128 samples; the card's frames (left, right) appended to
    // `frames` when given. After each call one turn of the server's loop. False when the
    // station made fewer calls.
    bool Calls(unsigned calls, std::vector<std::int16_t>* frames = nullptr);
    // One turn of the server's loop: a waiting WM_KX_SERVICE message handled (false: none).
    bool Turn();

private:
    kx::tagKXGlobal_Objs* m_block = nullptr;
    void* m_station = nullptr;
    std::optional<KxTestArena> m_memory;
    std::uint8_t* m_ring = nullptr;
    std::uint32_t m_ringBytes = 0;
    std::uint32_t m_cursor = 0;
    bool m_started = false;
};

}  // namespace orbi::testing
