// Renders a few notes through the engine's render entry and writes the card ring's output
// to a WAV file: a looped sine instrument built in the arena, note-ons and note-offs sent
// through the MIDI ring, render calls made as the DSP station's buffer callback makes them
// (card-ring position, 128 samples), the legacy output path at 44,100 Hz. The voices are
// sampler voices of the default engine model: the high-quality kernels in their 16-bit form.
//
//   kx_render_wav [out.wav]     (default: kx_render.wav)
//
// Exits 1 when the render stays silent or the file cannot be written.
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/riff/riff.h"
#include "testing/kx_render_rig.h"

namespace {

using namespace orbi;
using orbi::testing::RenderRig;
using orbi::testing::RigInstrument;

constexpr unsigned kRate = 44100;
constexpr unsigned kPeriod = 100;   // samples: 441 Hz at the root key
constexpr unsigned kPeriods = 40;
constexpr unsigned kEngineModelDefault = 0;  // the high-quality kernel family
constexpr double kPi = 3.14159265358979323846;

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
    riff::PutU32(fmt + 4, kRate);
    riff::PutU32(fmt + 8, kRate * 4);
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

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "kx_render.wav";
    RenderRig rig;
    rig.engine.block().engineFlags |= kx::kEngineMmx;
    std::vector<std::int16_t> sine(kPeriod * kPeriods);
    for (unsigned i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * kPi * i / kPeriod)));
    RigInstrument inst(rig, sine, kEngineModelDefault, 0, kPeriod * kPeriods);
    inst.Params().art.eg1ReleaseTime = -3000 * 65536;  // about 0.18 s

    const unsigned callsPerBeat = kRate / 4 / RenderRig::kCallSamples;  // a quarter second
    std::vector<std::int16_t> frames = rig.Calls(callsPerBeat / 2);    // silence first
    for (unsigned key : {60u, 64u, 67u, 72u}) {
        if (!rig.NoteOn(key))
            return 1;
        const auto held = rig.Calls(callsPerBeat);
        frames.insert(frames.end(), held.begin(), held.end());
        if (!rig.NoteOff(key))
            return 1;
    }
    const auto tail = rig.Calls(2 * callsPerBeat);
    frames.insert(frames.end(), tail.begin(), tail.end());

    bool sound = false;
    for (std::int16_t s : frames)
        sound = sound || s != 0;
    if (!sound) {
        std::fprintf(stderr, "kx_render_wav: the render stayed silent\n");
        return 1;
    }
    if (!WriteWav(path, frames)) {
        std::fprintf(stderr, "kx_render_wav: cannot write %s\n", path);
        return 1;
    }
    std::printf("%s: %zu frames at %u Hz\n", path, frames.size() / 2, kRate);
    return 0;
}
