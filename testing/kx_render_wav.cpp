// Renders a few notes through the engine and writes the card ring's output to a WAV file.
// The engine runs as the end-to-end tests run it: the kernel host in this process with the
// deliverable module kx.so and the DSP station double, the engine started and its block
// mapped, output started by a station-mode port open. A looped sine instrument is built in
// engine memory and linked into the instrument list under the download hold, note-ons and
// note-offs go through the MIDI ring, and the station double makes the render calls (128
// samples each) into the card ring. The voices are sampler voices of the default engine
// model: the high-quality kernels in their 16-bit form (renderer flag 0x20).
//
// The process gets private settings and runtime folders, so the render does not depend on
// this machine's settings.
//
//   kx_render_wav [out.wav]     (default: kx_render.wav)
//
// Exits 1 when the render stays silent, the file cannot be written or the engine does not
// run.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/driver/tests/driver_fixture.h"
#include "engine/midi/midi_ring.h"
#include "platform/riff/riff.h"
#include "testing/kx_render_rig.h"
#include "testing/private_folders.h"

namespace {

using namespace orbi;
using orbi::testing::RigInstrument;

constexpr unsigned kPeriod = 100;   // samples: 441 Hz at the root key and 44,100 Hz
constexpr unsigned kPeriods = 40;
constexpr unsigned kEngineModelDefault = 0;  // the high-quality kernel family
constexpr unsigned kCallSamples = 128;       // one render call of the station
constexpr unsigned kFrameBytes = 4;          // stereo 16-bit, one ring
constexpr std::int32_t kDitherLimit = 1;     // dither alone never moves a card sample further
constexpr double kPi = 3.14159265358979323846;

unsigned g_rate = 44100;  // the card's output rate, read once output runs

bool WriteWav(const char* path, const std::vector<std::int16_t>& frames)
{
    HMMIO h = mmioOpen(path, MMIO_WRITE | MMIO_CREATE);
    if (h == nullptr)
        return false;
    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    bool ok = mmioCreateChunk(h, &riff, MMIO_CREATERIFF) == MMSYSERR_NOERROR;
    BYTE fmt[16];
    riff::PutU16(fmt, 1);             // PCM
    riff::PutU16(fmt + 2, 2);         // channels
    riff::PutU32(fmt + 4, g_rate);
    riff::PutU32(fmt + 8, g_rate * 4);
    riff::PutU16(fmt + 12, 4);        // block align
    riff::PutU16(fmt + 14, 16);       // bits
    MMCKINFO ck{};
    ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
    ok = ok && mmioCreateChunk(h, &ck, 0) == MMSYSERR_NOERROR && mmioWrite(h, fmt, sizeof fmt) == sizeof fmt &&
         mmioAscend(h, &ck, 0) == MMSYSERR_NOERROR;
    std::vector<BYTE> data(frames.size() * 2);
    for (std::size_t i = 0; i < frames.size(); ++i)
        riff::PutU16(data.data() + 2 * i, static_cast<WORD>(frames[i]));
    MMCKINFO dataCk{};
    dataCk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ok = ok && mmioCreateChunk(h, &dataCk, 0) == MMSYSERR_NOERROR &&
         mmioWrite(h, data.data(), static_cast<LONG>(data.size())) == static_cast<LONG>(data.size()) &&
         mmioAscend(h, &dataCk, 0) == MMSYSERR_NOERROR && mmioAscend(h, &riff, 0) == MMSYSERR_NOERROR;
    return mmioClose(h) == MMSYSERR_NOERROR && ok;
}

// The engine with output running in station mode, and the card ring as this process sees it.
class Engine {
public:
    ~Engine()
    {
        if (block_) {
            orbi::testing::KxClosePort(handles_.device, 0);
            orbi::testing::KxShutdownEngine(handles_.device);
        }
        orbi::testing::StopKxDriver(handles_);
    }

    // Empty, or what failed.
    std::string Start()
    {
        std::string failed = orbi::testing::StartKxDriver(handles_, true, orbi::testing::kKxImage);
        if (!failed.empty())
            return failed;
        memory_ = orbi::testing::KxFixtureMemory(handles_.device, 1u << 20);
        if (orbi::testing::KxInitEngine(handles_.device) != 0)
            return "the engine did not start";
        block_ = orbi::testing::KxMapBlock(handles_.device);
        if (!block_)
            return "the engine's block did not map";
        std::atomic_ref<std::uint16_t>(block_->engineFlags).fetch_or(kx::kEngineMmx);
        if (orbi::testing::KxOpenPort(handles_.device, 0, kx::kOpenStationMode) != 0)
            return "the station-mode open failed";
        const auto* hw = orbi::testing::KxAt<kx::tagKXHwOutput>(block_->hwOutput.offset);
        if (!hw || hw->channelsPerRing != 2 || hw->bitWidth != 16 || hw->outputRate == 0)
            return "no stereo 16-bit card ring";
        ringBytes_ = hw->ringMask + 1;
        ring_ = orbi::testing::KxBytes(hw->rings[0].offset, ringBytes_);
        if (!ring_ || ringBytes_ % (kCallSamples * kFrameBytes) != 0)
            return "the card ring is out of reach";
        g_rate = hw->outputRate;
        return {};
    }

    // The instrument, built and linked under the download hold and set on port 0 channel 0.
    void Download(RigInstrument& inst)
    {
        kx::KxHoldWord(*block_).store(1);
        inst.builder.Link(*block_);
        block_->ports[0].channelInstrument[0] = inst.builder.instrument();
        kx::KxMidiRingReleaseHold(*block_);
    }
    orbi::testing::KxTestArena& memory() { return *memory_; }

    // One event through the MIDI ring as port word 0; false when the ring is full.
    bool Send(std::uint8_t status, std::uint8_t key, std::uint8_t velocity)
    {
        return kx::KxMidiRingPost(orbi::kh::HostArena(), *block_, kx::tagKXMidiEvent{status, key, velocity, 0}) ==
               kx::KxMidiPost::Written;
    }

    // `calls` render calls of the station; the frames they put into the card ring (left,
    // right interleaved) appended to `frames`. False when the station made fewer.
    bool Calls(unsigned calls, std::vector<std::int16_t>& frames)
    {
        for (unsigned c = 0; c < calls; ++c) {
            if (orbi::testing::KxStationRender(handles_.station, 1) != 1)
                return false;
            const std::size_t at = frames.size();
            frames.resize(at + 2 * kCallSamples);
            std::memcpy(frames.data() + at, ring_ + cursor_, kCallSamples * kFrameBytes);
            cursor_ = (cursor_ + kCallSamples * kFrameBytes) % ringBytes_;
        }
        return true;
    }

private:
    orbi::testing::KxDriverHandles handles_;
    std::optional<orbi::testing::KxTestArena> memory_;  // engine memory for the instrument
    kx::tagKXGlobal_Objs* block_ = nullptr;
    std::uint8_t* ring_ = nullptr;
    std::uint32_t ringBytes_ = 0;
    std::uint32_t cursor_ = 0;
};

// The notes, each held a quarter second and released, between silence and a tail.
bool Render(std::vector<std::int16_t>& frames)
{
    Engine engine;
    const std::string failed = engine.Start();
    if (!failed.empty()) {
        std::fprintf(stderr, "kx_render_wav: %s\n", failed.c_str());
        return false;
    }
    std::vector<std::int16_t> sine(kPeriod * kPeriods);
    for (unsigned i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * kPi * i / kPeriod)));
    RigInstrument inst(engine.memory(), sine, kEngineModelDefault, 0, kPeriod * kPeriods);
    inst.Params().art.eg1ReleaseTime = -3000 * 65536;  // about 0.18 s
    engine.Download(inst);

    const unsigned callsPerBeat = g_rate / 4 / kCallSamples;  // a quarter second
    bool ok = engine.Calls(callsPerBeat / 2, frames);       // silence first
    for (unsigned key : {60u, 64u, 67u, 72u}) {
        ok = ok && engine.Send(0x90, static_cast<std::uint8_t>(key), 127) && engine.Calls(callsPerBeat, frames) &&
             engine.Send(0x80, static_cast<std::uint8_t>(key), 0);
    }
    ok = ok && engine.Calls(2 * callsPerBeat, frames);
    if (!ok)
        std::fprintf(stderr, "kx_render_wav: a note or a render call did not go through\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "kx_render.wav";
    const orbi::testing::PrivateFolders folders;
    if (!folders.made()) {
        std::fprintf(stderr, "kx_render_wav: no private folders\n");
        return 1;
    }
    std::vector<std::int16_t> frames;
    try {
        if (!Render(frames))
            return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_render_wav: %s\n", e.what());
        return 1;
    }

    bool sound = false;
    for (std::int16_t s : frames)
        sound = sound || std::abs(s) > kDitherLimit;
    if (!sound) {
        std::fprintf(stderr, "kx_render_wav: the render stayed silent\n");
        return 1;
    }
    if (!WriteWav(path, frames)) {
        std::fprintf(stderr, "kx_render_wav: cannot write %s\n", path);
        return 1;
    }
    std::printf("%s: %zu frames at %u Hz\n", path, frames.size() / 2, g_rate);
    return 0;
}
