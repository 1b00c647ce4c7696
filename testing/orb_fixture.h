// Builds small Orb instrument files for tests: instruments, regions with dimensions,
// and waves whose PCM data is generated here (no outside sample files). The files are
// written through the instrument file library's own writer (CVoxFile::Save).
//
//   orbi::testing::OrbPlan plan = orbi::testing::BasicOrbPlan(1, 4, 8);
//   plan.instruments[0].regions[0].dimensions = {{130, 1}};   // a velocity split
//   ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, path));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVoxFile;

namespace orbi::testing {

// One pool wave. Its sample bytes come from OrbWaveData: a deterministic pattern of
// `frames` frames seeded by `seed`.
struct OrbWave {
    std::string name = "wave";
    int channels = 1;
    int bitsPerSample = 16;
    int sampleRate = 44100;
    int frames = 32;
    int unityNote = 60;
    std::uint32_t pitchFraction = 0;
    std::uint32_t loopStart = 0;
    std::uint32_t loopLength = 0;  // 0: no loop
    int group = 0;
    int seed = 0;
    // When set: the wave's 16-bit samples (interleaved for stereo), in place of the pattern;
    // `frames` is then taken from them.
    std::vector<std::int16_t> samples;
};

// One dimension: a DimensionController code (1-127 a MIDI controller, 128 stereo,
// 129 layer, 130 velocity, ...) and its split bits.
struct OrbDimension {
    int controller = 130;
    int bits = 1;
};

struct OrbRegion {
    int keyLow = 0;
    int keyHigh = 127;
    std::vector<OrbDimension> dimensions;
    // Pool wave of each case in order; a shorter list repeats its last entry; -1 or an
    // empty list: no wave. Stereo regions name the stereo wave for both channels.
    std::vector<int> caseWaves;
};

struct OrbInstrument {
    std::string name = "Instrument";
    std::uint32_t bank = 0;
    std::uint32_t patch = 0;
    bool drums = false;
    std::vector<OrbRegion> regions;
    bool uniqueGuid = false;  // a new GUID of its own (else the null GUID)
    short bendRange = 0;      // the stored pitch-bend range word (semitones)
};

struct OrbPlan {
    std::vector<std::string> groups;  // none: the writer adds its default group
    std::vector<OrbWave> waves;
    std::vector<OrbInstrument> instruments;
};

// A looped 16-bit mono sine of `period` samples per cycle (at 44,100 Hz and unity note 60:
// 44100 / period Hz on key 60), `cycles` cycles long, peak `amplitude`.
OrbWave SineOrbWave(unsigned period, unsigned cycles = 20, int amplitude = 16000);

// The sample bytes of a fixture wave.
std::vector<std::uint8_t> OrbWaveData(const OrbWave& wave);
// The fingerprint the library stores for those bytes.
std::uint32_t OrbWaveFingerprint(const OrbWave& wave);

// Builds the object in memory; its waves are linked to WAV files written into
// `workDir` (which must exist and must outlive the object until it is saved).
std::unique_ptr<CVoxFile> BuildOrbFile(const OrbPlan& plan, const std::string& workDir);
// Builds the object and saves it at `path`; true when the save succeeded.
bool WriteOrbFile(const OrbPlan& plan, const std::string& path);

// A file WriteOrbFile wrote, changed in place as another program leaves its files: its own
// software text, and a version 2.0 without this writer's mark (the Akai converter's files,
// upgraded by the engine control library). False when the file lacks either chunk.
bool MakeFileOfAnotherProgram(const std::string& path);
// A file WriteOrbFile wrote, its first region's first cell pointed past the wave pool (a link
// the reader repairs). False when the file has no region.
bool PointFirstCellPastThePool(const std::string& path);

// `instruments` instruments at patches 0, 1, ..., each with `regionsPerInstrument`
// regions splitting the keyboard evenly, over `waves` mono 16-bit waves handed out
// round robin (one wave per region; with `velocityBits` a Velocity dimension whose
// cases take consecutive waves).
OrbPlan BasicOrbPlan(int instruments, int regionsPerInstrument, int waves, int velocityBits = 0);

// One instrument named `name` at bank 0, patch 0 whose one region over every key plays a
// looped sine of `period` samples per cycle (SineOrbWave).
OrbPlan SineOrbPlan(unsigned period, const std::string& name = "Sine");

}  // namespace orbi::testing
