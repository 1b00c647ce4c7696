// Builds small SoundFont 2 files (RIFF form "sfbk") byte by byte for tests, the fuzzer's
// seeds and benchmarks: samples with generated 16-bit data, instruments and presets
// whose zones list their generators in the order given, and the terminal records the
// format requires. Little-endian throughout.
//
//   orbi::testing::Sf2Plan plan = orbi::testing::BasicSf2Spec();
//   plan.presets[0].bank = 128;
//   orbi::testing::WriteBytes(path, orbi::testing::BuildSf2(plan));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/riff_bytes.h"

namespace orbi::testing {

// Generator numbers the tests use.
enum Sf2Gen : std::uint16_t {
    kGenStartAddrsOffset = 0,
    kGenStartloopAddrsOffset = 2,
    kGenEndloopAddrsOffset = 3,
    kGenVibLfoToPitch = 6,
    kGenModEnvToPitch = 7,
    kGenInitialFilterFc = 8,
    kGenInitialFilterQ = 9,
    kGenModEnvToFilterFc = 11,
    kGenPan = 17,
    kGenFreqVibLfo = 24,
    kGenAttackModEnv = 26,
    kGenSustainModEnv = 29,
    kGenDelayVolEnv = 33,
    kGenAttackVolEnv = 34,
    kGenHoldVolEnv = 35,
    kGenDecayVolEnv = 36,
    kGenSustainVolEnv = 37,
    kGenReleaseVolEnv = 38,
    kGenInstrument = 41,
    kGenKeyRange = 43,
    kGenVelRange = 44,
    kGenStartloopAddrsCoarseOffset = 45,
    kGenInitialAttenuation = 48,
    kGenCoarseTune = 51,
    kGenFineTune = 52,
    kGenSampleId = 53,
    kGenSampleModes = 54,
    kGenScaleTuning = 56,
    kGenExclusiveClass = 57,
    kGenOverridingRootKey = 58,
};

struct Sf2Generator {
    std::uint16_t oper = 0;
    std::int16_t amount = 0;
};
// A range generator's amount: low in the first byte, high in the second.
inline Sf2Generator Sf2Range(std::uint16_t oper, int low, int high)
{
    return {oper, static_cast<std::int16_t>(static_cast<std::uint16_t>((low & 0xFF) | ((high & 0xFF) << 8)))};
}

struct Sf2Zone {
    std::vector<Sf2Generator> generators;
    int modulators = 0;  // zero-filled modulator records of this zone
};

struct Sf2Sample {
    std::string name = "sample";
    std::uint32_t frames = 64;
    std::uint32_t loopStart = 8;  // frames from the sample's start
    std::uint32_t loopEnd = 56;   // exclusive
    std::uint32_t sampleRate = 44100;
    std::uint8_t originalPitch = 60;
    std::int8_t pitchCorrection = 0;
    std::uint16_t sampleLink = 0;
    std::uint16_t sampleType = 1;  // 1 mono, 2 right, 4 left, 8 linked; 0x8001.. ROM
    int seed = 0;
    // When set: the sample's points in place of the pattern (`frames` is then their count).
    std::vector<std::int16_t> points;
    // Header values written as they stand instead of those the layout gives.
    bool rawBounds = false;
    std::uint32_t start = 0, end = 0, loopStartAbs = 0, loopEndAbs = 0;
};

// A fixture sample with its name, type, tuning and data seed; the rest as above.
Sf2Sample MakeSf2Sample(const char* name, std::uint16_t type, std::uint8_t pitch, std::int8_t correction, int seed);
// A mono sine of `period` points per cycle, `cycles` cycles, peak `amplitude`, its loop over
// all of it (at 44,100 Hz and original pitch 60: 44100 / period Hz on key 60).
Sf2Sample SineSf2Sample(unsigned period, unsigned cycles = 20, int amplitude = 16000);

struct Sf2Instrument {
    std::string name = "instrument";
    std::vector<Sf2Zone> zones;
};

struct Sf2Preset {
    std::string name = "preset";
    std::uint16_t preset = 0;
    std::uint16_t bank = 0;
    std::vector<Sf2Zone> zones;
};

struct Sf2Plan {
    std::uint16_t versionMajor = 2;
    std::uint16_t versionMinor = 1;
    bool withInfo = true;
    std::string bankName = "Fixture";
    // The INFO list ends on an odd-sized chunk and has no pad byte after it.
    bool unpaddedInfo = false;
    std::vector<Sf2Sample> samples;
    std::vector<Sf2Instrument> instruments;
    std::vector<Sf2Preset> presets;
};

// The sample points of a fixture sample (its frames, without the 46 zero points that
// follow every sample in the data chunk).
std::vector<std::int16_t> Sf2SampleData(const Sf2Sample& sample);
// Frame index of each sample's first point in the data chunk, as BuildSf2 lays them out.
std::vector<std::uint32_t> Sf2SampleStarts(const Sf2Plan& plan);

// The "pdta" sub-chunks in order, each given as its body bytes.
struct Sf2Tables {
    Bytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
};
Sf2Tables BuildSf2Tables(const Sf2Plan& plan);
// The whole file; `tables` replaces the tables described by `plan` (to damage them).
Bytes BuildSf2(const Sf2Plan& plan);
Bytes BuildSf2(const Sf2Plan& plan, const Sf2Tables& tables);

// One mono sample, one instrument with one zone over it, one preset (bank 0, program 0).
Sf2Plan BasicSf2Spec();

// Hi-hats in exclusive class 1 (bank 0, program 0): key 42 plays a closed hat of 64 frames
// that does not loop, key 46 an open hat that loops for as long as it is held.
inline constexpr int kSf2ClosedHatKey = 42;
inline constexpr int kSf2OpenHatKey = 46;
Sf2Plan HiHatSf2Spec();

}  // namespace orbi::testing
