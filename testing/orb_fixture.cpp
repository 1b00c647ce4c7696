/*
 * Turns plain descriptions of waves, regions and instruments into instrument files on disk.
 * WriteOrbFile has BuildOrbFile write each wave as a WAV file into a work folder, load it from
 * there and assemble a CVoxFile, which it then saves. Wave content comes from given samples or
 * from a seeded generator, so the same plan gives the same sound data each time. Two further
 * functions patch bytes in a saved file without changing its length, and the plan builders supply
 * ready descriptions.
 */
#include "testing/orb_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "instfile/vox.h"
#include "testing/riff_bytes.h"
#include "testing/sine_points.h"

namespace orbi::testing {

namespace {

Bytes WavFile(const OrbWave& w)
{
    // Bytes per frame: two channels of 16 bits give 4.
    const int align = w.channels * w.bitsPerSample / 8;
    const Bytes fmt = Cat({U16(1), U16(static_cast<std::uint16_t>(w.channels)), U32(static_cast<std::uint32_t>(w.sampleRate)),
                           U32(static_cast<std::uint32_t>(w.sampleRate * align)), U16(static_cast<std::uint16_t>(align)),
                           U16(static_cast<std::uint16_t>(w.bitsPerSample))});
    // The third field is the sample period in nanoseconds, rounded: 44100 Hz gives 22676. The loop
    // count near the end must agree with the loop record appended below.
    Bytes smpl = Cat({U32(0), U32(0), U32(static_cast<std::uint32_t>(1e9 / w.sampleRate + 0.5)),
                      U32(static_cast<std::uint32_t>(w.unityNote)), U32(w.pitchFraction), U32(0), U32(0),
                      U32(w.loopLength ? 1 : 0), U32(0)});
    // The end of a loop in this chunk is its last frame, not the one after: start 2 and length 8
    // give 9.
    if (w.loopLength)
        smpl = Cat({smpl, U32(0), U32(0), U32(w.loopStart), U32(w.loopStart + w.loopLength - 1), U32(0), U32(0)});
    return Riff("WAVE", Cat({Chunk("fmt ", fmt), Chunk("data", OrbWaveData(w)), Chunk("smpl", smpl)}));
}

}  // namespace

std::vector<std::uint8_t> OrbWaveData(const OrbWave& w)
{
    // Given samples take precedence over frames, channels, bit depth and seed, and are written as
    // 16-bit little-endian values.
    if (!w.samples.empty()) {
        std::vector<std::uint8_t> out(2 * w.samples.size());
        for (std::size_t i = 0; i < w.samples.size(); ++i) {
            const auto v = static_cast<std::uint16_t>(w.samples[i]);
            out[2 * i] = static_cast<std::uint8_t>(v);
            out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        return out;
    }
    const std::size_t bytes = static_cast<std::size_t>(w.frames) * static_cast<std::size_t>(w.channels) *
                              static_cast<std::size_t>(w.bitsPerSample / 8);
    std::vector<std::uint8_t> out(bytes);
    // The added 1 keeps seed 0 from starting at a zero state.
    std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(w.seed + 1);
    for (auto& b : out) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

std::uint32_t OrbWaveFingerprint(const OrbWave& w)
{
    DWORD table[256];
    BuildCrc32Table(table);
    const std::vector<std::uint8_t> data = OrbWaveData(w);
    const DWORD crc = ~Crc32Update(table, 0xFFFFFFFF, data.data(), data.size());
    // 0 is never returned: a checksum that comes out as 0 is replaced by 1.
    return crc ? crc : 1;
}

std::unique_ptr<CVoxFile> BuildOrbFile(const OrbPlan& plan, const std::string& workDir)
{
    auto file = std::make_unique<CVoxFile>();
    for (const std::string& g : plan.groups)
        file->AddWaveGroup(g.c_str());
    // Waves are added before the instruments because the regions below refer to them by their
    // index in this file.
    for (std::size_t i = 0; i < plan.waves.size(); ++i) {
        const OrbWave& w = plan.waves[i];
        const std::string path = workDir + "/fixture-wave-" + std::to_string(i) + ".wav";
        WriteBytes(path, WavFile(w));
        auto* wave = new CVoxWave;
        wave->LoadWaveFile(path.c_str(), 0, 1);
        wave->SetName(w.name.c_str());
        wave->SetGroup(w.group);
        file->AddWave(wave);
    }
    for (const OrbInstrument& spec_i : plan.instruments) {
        auto* inst = new CVoxInstrument;
        inst->SetName(spec_i.name.c_str());
        inst->SetBankPatch(spec_i.bank, spec_i.patch, spec_i.drums);
        if (spec_i.uniqueGuid)
            inst->SetGuid(orbi::GuidCreate());
        inst->m_bendRange = spec_i.bendRange;
        for (const OrbRegion& spec_r : spec_i.regions) {
            auto* region = new CVoxRegion;
            region->AddSubregion(new CVoxSubregion);
            region->SetKeyRange(static_cast<WORD>(spec_r.keyLow), static_cast<WORD>(spec_r.keyHigh));
            // At most five dimensions are taken; further ones in the plan are ignored.
            for (std::size_t d = 0; d < spec_r.dimensions.size() && d < 5; ++d)
                region->SetDimensionInfo(static_cast<int>(d), spec_r.dimensions[d].bits,
                                         spec_r.dimensions[d].controller, 0, -1,
                                         spec_r.dimensions[d].controller == DIMCTRL_STEREO);
            for (int c = 0; c < region->GetSubregionCount(); ++c) {
                // Some articulation that differs from case to case.
                region->GetSubregion(c)->SetParam(ARTPARAM_FILTER_CUTOFF, 127 - c);
                if (spec_r.caseWaves.empty())
                    continue;
                // A list shorter than the number of cases repeats its last entry: with {4, 7},
                // case 0 gets wave 4 and all later cases wave 7. A negative entry leaves the case
                // as it is.
                const int w = spec_r.caseWaves[std::min<std::size_t>(static_cast<std::size_t>(c), spec_r.caseWaves.size() - 1)];
                if (w >= 0 && region->GetWaveIndex(c) != w)
                    region->MapWaveToSubregion(w, c, file.get());
            }
            // As the reader leaves them, so a file saved again stays the same.
            region->ValidateAllVelocitySplits();
            region->RationalizeDisplayPositions();
            inst->AddRegion(region);
        }
        file->AddInstrument(inst, 1);
    }
    return file;
}

bool WriteOrbFile(const OrbPlan& plan, const std::string& path)
{
    const std::string work = path + ".fixture";
    std::filesystem::create_directories(work);
    bool ok;
    {
        // The inner block destroys the file object before its work folder is removed.
        std::unique_ptr<CVoxFile> file = BuildOrbFile(plan, work);
        ok = file->Save(path.c_str(), nullptr, nullptr) != 0;
    }
    std::error_code ec;
    // With the error code a failed cleanup neither throws nor changes the result.
    std::filesystem::remove_all(work, ec);
    return ok;
}

namespace {

// The offset of the first chunk `id` in a file image; 0 when there is none.
std::size_t FirstChunk(const Bytes& file, const char* id)
{
    // Starts after the 12-byte RIFF header and moves byte by byte, so chunks nested in lists are
    // found without walking them. The bound leaves room for the id and the size, which ChunkSize
    // relies on, and no real hit can be at 0.
    for (std::size_t i = 12; i + 8 <= file.size(); ++i)
        if (std::memcmp(&file[i], id, 4) == 0)
            return i;
    return 0;
}

std::uint32_t ChunkSize(const Bytes& file, std::size_t chunk)
{
    // Little-endian; the top byte is widened to unsigned first, since shifting it by 24 as an int
    // could reach the sign bit.
    return file[chunk + 4] | (file[chunk + 5] << 8) | (file[chunk + 6] << 16) |
           (static_cast<std::uint32_t>(file[chunk + 7]) << 24);
}

}  // namespace

bool MakeFileOfAnotherProgram(const std::string& path)
{
    Bytes file = ReadBytes(path);
    const std::size_t isft = FirstChunk(file, "ISFT");
    const std::size_t vers = FirstChunk(file, "vers");
    const std::string software = "Corvane Smp-Converter 1.60.004";
    // The text has 30 characters and the chunk must be longer, so at least one zero remains behind
    // it. Chunk sizes stay as they are, which keeps the rest of the file in place.
    if (isft == 0 || vers == 0 || ChunkSize(file, isft) <= software.size() || ChunkSize(file, vers) != 8)
        return false;
    std::fill_n(file.begin() + static_cast<long>(isft + 8), ChunkSize(file, isft), 0);
    std::memcpy(&file[isft + 8], software.data(), software.size());
    // 8 bytes of chunk header plus 4 reach the second half of the 8-byte content.
    std::fill_n(file.begin() + static_cast<long>(vers + 12), 4, 0);  // the writer's mark
    WriteBytes(path, file);
    return true;
}

bool PointFirstCellPastThePool(const std::string& path)
{
    Bytes file = ReadBytes(path);
    const std::size_t link = FirstChunk(file, "3lnk");
    constexpr std::size_t kFirstCellWave = 44;  // after the wave count and five dimensions
    if (link == 0 || ChunkSize(file, link) < kFirstCellWave + 4)
        return false;
    const std::uint32_t pastThePool = 0x7FFF;
    // The 8 skips the chunk's id and size; the size check above ensures the four bytes lie inside
    // the chunk.
    std::memcpy(&file[link + 8 + kFirstCellWave], &pastThePool, 4);
    WriteBytes(path, file);
    return true;
}

OrbWave SineOrbWave(unsigned period, unsigned cycles, int amplitude)
{
    OrbWave w;
    w.name = "sine " + std::to_string(period);
    w.samples = SinePoints(period, cycles, amplitude);
    w.frames = static_cast<int>(w.samples.size());
    // The loop covers the whole wave, so a held note repeats all of it.
    w.loopStart = 0;
    w.loopLength = static_cast<std::uint32_t>(w.samples.size());
    return w;
}

OrbPlan SineOrbPlan(unsigned period, const std::string& name)
{
    OrbPlan plan;
    plan.waves.push_back(SineOrbWave(period));
    OrbInstrument inst;
    inst.name = name;
    // One region over the full key range, without dimensions, mapped to wave 0.
    inst.regions.push_back(OrbRegion{0, 127, {}, {0}});
    plan.instruments.push_back(inst);
    return plan;
}

OrbPlan BasicOrbPlan(int instruments, int regionsPerInstrument, int waves, int velocityBits)
{
    OrbPlan plan;
    for (int i = 0; i < waves; ++i) {
        OrbWave w;
        w.name = "wave " + std::to_string(i);
        w.seed = i;
        // Root notes run from 36 to 95 and lengths from 16 to 22 frames, then repeat: wave 8 gets
        // note 44 and 17 frames.
        w.unityNote = 36 + i % 60;
        w.frames = 16 + i % 7;
        plan.waves.push_back(w);
    }
    int next = 0;
    for (int i = 0; i < instruments; ++i) {
        OrbInstrument inst;
        inst.name = "Instrument " + std::to_string(i);
        // Instrument 130 gets bank 1, patch 2.
        inst.patch = static_cast<std::uint32_t>(i % 128);
        inst.bank = static_cast<std::uint32_t>(i / 128);
        const int n = std::max(regionsPerInstrument, 1);
        for (int r = 0; r < regionsPerInstrument; ++r) {
            OrbRegion region;
            // Neighbouring regions meet without gap or overlap: three of them cover 0-41, 42-84
            // and 85-127.
            region.keyLow = r * 128 / n;
            region.keyHigh = (r + 1) * 128 / n - 1;
            if (velocityBits > 0)
                region.dimensions.push_back({130, velocityBits});
            const int cases = 1 << velocityBits;
            // The counter runs on across regions and instruments, so waves are dealt out in turn
            // and start over when used up; without waves each case gets -1.
            for (int c = 0; c < cases; ++c)
                region.caseWaves.push_back(waves > 0 ? next++ % waves : -1);
            inst.regions.push_back(region);
        }
        plan.instruments.push_back(inst);
    }
    return plan;
}

}  // namespace orbi::testing
