// Writes the seed files of the SoundFont 2 importer's fuzzer: small banks from the
// SoundFont fixture builder covering global zones, stereo pairs, velocity layers, ROM
// samples, pitch corrections, loops and a LIST without its pad byte.
//   make_sf2_corpus <folder>
#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/sf2_fixture.h"

using namespace orbi::testing;

namespace {

// Cuts the sample from MakeSf2Sample down to 24 frames and sets its loop to 4 to 20, which lies
// inside them; the seeds stay small that way.
Sf2Sample Sample(const char* name, std::uint16_t type, std::uint8_t pitch, std::int8_t correction, int seed)
{
    Sf2Sample s = MakeSf2Sample(name, type, pitch, correction, seed);
    s.frames = 24;
    s.loopStart = 4;
    s.loopEnd = 20;
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sf2_corpus <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);

    Sf2Plan basic = BasicSf2Spec();
    basic.samples[0].frames = 24;
    basic.samples[0].loopStart = 4;
    basic.samples[0].loopEnd = 20;

    Sf2Plan layered;
    // In SoundFont 2 a sample type of 4 is a left half, 2 a right half and 1 mono; the bit 0x8000
    // marks a sample in ROM. The zones below name these samples by their index.
    layered.samples = {Sample("L", 4, 60, 0, 1), Sample("R", 2, 60, 0, 2), Sample("Soft", 1, 64, -20, 3),
                       Sample("Rom", 0x8001, 60, 0, 4)};
    // The link is an index into samples: R stands at 1.
    layered.samples[0].sampleLink = 1;
    // A first zone without a sample id is the instrument's global zone, whose generators are
    // defaults for the zones after it. So the zone of sample 0 takes the pan of -500, while the
    // zone of sample 1 overrides it with 500.
    layered.instruments = {
        {"Stereo",
         {Sf2Zone{{{kGenPan, -500}, {kGenSampleModes, 1}}},
          Sf2Zone{{Sf2Range(kGenKeyRange, 0, 80), Sf2Range(kGenVelRange, 64, 127), {kGenSampleId, 0}}},
          Sf2Zone{{Sf2Range(kGenKeyRange, 0, 80), Sf2Range(kGenVelRange, 64, 127), {kGenPan, 500}, {kGenSampleId, 1}}},
          Sf2Zone{{Sf2Range(kGenKeyRange, 40, 127),
                   Sf2Range(kGenVelRange, 0, 63),
                   {kGenOverridingRootKey, 70},
                   {kGenStartloopAddrsOffset, 2},
                   {kGenSampleId, 2}}},
          Sf2Zone{{{kGenSampleId, 3}}}}},
        {"Shaped",
         {Sf2Zone{{{kGenInitialFilterFc, 9000},
                   {kGenInitialFilterQ, 100},
                   {kGenModEnvToFilterFc, 600},
                   {kGenModEnvToPitch, 300},
                   {kGenSustainModEnv, 400},
                   {kGenVibLfoToPitch, 20},
                   {kGenSustainVolEnv, 1440},
                   {kGenInitialAttenuation, 90},
                   {kGenSampleId, 2}}}}},
    };
    // The same holds for presets: the first zone of "Layers" names no instrument, so its coarse
    // tune applies to the zone after it.
    layered.presets = {{"Layers", 0, 0, {Sf2Zone{{{kGenCoarseTune, 1}}}, Sf2Zone{{{kGenInstrument, 0}}}}},
                       {"Drums", 0, 128, {Sf2Zone{{Sf2Range(kGenKeyRange, 30, 0), {kGenInstrument, 1}}}}}};

    // Copied after the changes to basic above, so it has the short sample too.
    Sf2Plan odd = basic;
    odd.unpaddedInfo = true;
    odd.bankName = "Odd";

    const std::pair<const char*, const Sf2Plan*> files[] = {
        {"basic.sf2", &basic}, {"layered.sf2", &layered}, {"odd-info.sf2", &odd}};
    for (const auto& [name, plan] : files)
        WriteBytes(dir + "/" + name, BuildSf2(*plan));
    return 0;
}
