/*
 * Runs the server and the real engine module inside the test process and renders sound only when a
 * test asks for it. Start brings up the host, the driver block, the station handle and the MIDI
 * port in that order, then finds the card ring in the arena; the other methods use the pointers it
 * leaves, so it has to succeed first. Calls renders, copies the card's output from a cursor of its
 * own and turns the message loop once per render call. The destructor takes the pieces down in the
 * reverse order.
 */
#include "enginelink/tests/engine_rig.h"

#include <atomic>
#include <cstring>

#include "engine/midi/midi_ring.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rl_drivers.h"
#include "enginelink/rl_later.h"
#include "enginelink/rl_state.h"
#include "enginelink/rl_streaming.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/khost.h"
#include "shared/kx_requests.h"
#include "testing/dspdeck_double/dspdeck_double.h"
#include "testing/kx_render_rig.h"

namespace orbi::testing {

using namespace orbi::kx;

namespace {
constexpr unsigned kCallSamples = 128;
constexpr unsigned kFrameBytes = 4;
}  // namespace

EngineRig::~EngineRig()
{
    // The flag is set as soon as the host runs, so a Start that failed later is still torn down.
    // The station handle has its own test because such a Start may have ended before opening it.
    if (m_started) {
        CloseRiverlinkMidi(0);
        if (m_station)
            CloseHandle(static_cast<HANDLE>(m_station));
        CleanupDriver();
        kh::Stop();
    }
}

std::string EngineRig::Start(std::uint32_t memoryBytes)
{
    WriteQuietStartSettings();
    MSG msg;
    PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);
    if (StartRivlinkHost(kRivlinkDouble, false) != STATUS_SUCCESS)
        return "the host did not start";
    m_started = true;
    m_block = InitDriver();
    if (!m_block)
        return "InitDriver failed";
    std::atomic_ref<std::uint16_t>(m_block->engineFlags).fetch_or(kEngineMmx);
    HANDLE station = CreateFile(station::kUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (station == INVALID_HANDLE_VALUE)
        return "the station double's device did not open";
    m_station = station;
    if (OpenRiverlinkMidiEx(0u << 24 | 64, kOpenStationMode) != 0)
        return "the station-mode open failed";
    Arena& arena = kh::HostArena();
    const auto* hw = arena.at<tagKXHwOutput>(m_block->hwOutput.offset);
    if (!hw || hw->channelsPerRing != 2 || hw->bitWidth != 16)
        return "no stereo 16-bit card ring";
    m_ringBytes = hw->ringMask + 1;
    m_ring = static_cast<std::uint8_t*>(arena.bytes(hw->rings[0].offset, m_ringBytes));
    // One call writes 128 * 4 = 512 bytes. With a ring of whole calls the cursor wraps to exactly
    // 0, and the single memcpy in Calls stays inside the ring.
    if (!m_ring || m_ringBytes % (kCallSamples * kFrameBytes) != 0)
        return "the card ring is out of reach";
    ServerAddr user;
    KernelAddr kernel;
    rl::RlLockUserBuffer(&user, &kernel, memoryBytes, MakeTag("Test"));
    if (!user)
        return "no engine memory for the test's instruments";
    // Stepping back from the first allocation by its own offset gives the address that offset 0
    // would have, the base the window's offsets count from. The end is summed as size_t so that it
    // cannot wrap at 32 bits.
    std::uint8_t* base = static_cast<std::uint8_t*>(arena.bytes(kArenaFirstAllocation, 1)) - kArenaFirstAllocation;
    m_memory.emplace(KxTestArena::Window(base, user.offset, std::size_t{user.offset} + memoryBytes));
    return {};
}

void EngineRig::Link(RigInstrument& inst, unsigned channel)
{
    // The hold stays up until both the engine's list and the channel's entry name the instrument.
    KxHoldWord(*m_block).store(1);
    inst.builder.Link(*m_block);
    m_block->ports[0].channelInstrument[channel] = inst.builder.instrument();
    KxMidiRingReleaseHold(*m_block);
}

bool EngineRig::Midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    return SendRiverlinkMidi(0, status, data1, data2) == 0;
}

bool EngineRig::Turn()
{
    MSG msg;
    if (!PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        // The rig renders faster than the card's clock would: a post waiting for time to pass
        // is due at the next call.
        rl::RlPostLaterNow();
        rl::RlPostStreamWorkNow();
        if (!PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            return false;
    }
    if (msg.message == WM_KX_SERVICE)
        MessageHandler(WM_KX_SERVICE, static_cast<WORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
    return true;
}

bool EngineRig::Calls(unsigned calls, std::vector<std::int16_t>* frames)
{
    for (unsigned c = 0; c < calls; ++c) {
        std::uint8_t buffer[sizeof(station::RenderRequest)];
        const station::RenderRequest r{1, 0};
        std::memcpy(buffer, &r, sizeof r);
        ULONG_PTR info = 0;
        devio::Control(static_cast<HANDLE>(m_station), station::kRender, buffer, sizeof buffer, buffer, sizeof buffer,
                       &info);
        std::uint32_t made = 0;
        std::memcpy(&made, buffer, 4);
        if (made != 1)
            return false;
        if (frames) {
            const std::size_t at = frames->size();
            frames->resize(at + 2 * kCallSamples);
            std::memcpy(frames->data() + at, m_ring + m_cursor, kCallSamples * kFrameBytes);
        }
        // The cursor moves even when no frames are collected, so a later collecting call starts at
        // its own output.
        m_cursor = (m_cursor + kCallSamples * kFrameBytes) % m_ringBytes;
        Turn();
    }
    return true;
}

}  // namespace orbi::testing
