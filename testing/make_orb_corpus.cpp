// Writes the seed files of the Orb reader's fuzzer: small files from the fixture
// builder covering dimensions, stereo and looped waves, several instruments and groups.
//   make_orb_corpus <folder>
#include <cstdio>
#include <filesystem>
#include <string>

#include "instfile/vox.h"
#include "testing/orb_fixture.h"

// Exits with 2 on a wrong argument count and with 1 at the first file that cannot be written,
// which leaves the later ones unwritten.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_orb_corpus <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDYES; });
    using namespace orbi::testing;

    OrbPlan plain = BasicOrbPlan(1, 1, 1);
    // Two instruments of three regions with one velocity bit make 2 * 3 * 2 = 12 cases over six
    // waves, so each wave is used twice.
    OrbPlan split = BasicOrbPlan(2, 3, 6, 1);
    split.groups = {"low", "high"};
    split.waves[5].group = 1;
    split.waves[2].loopStart = 2;
    split.waves[2].loopLength = 8;
    OrbPlan layered = BasicOrbPlan(1, 2, 3);
    layered.waves.push_back({"stereo", 2, 16, 48000, 12, 64, 0xC0000000, 0, 0, 0, 9});
    layered.instruments[0].regions[0].dimensions = {{128, 1}, {1, 1}, {130, 1}};
    // Wave 3 is the stereo one pushed above after waves 0 to 2; BuildOrbFile repeats the last
    // entry of a short list, so every case of this region gets it.
    layered.instruments[0].regions[0].caseWaves = {3};
    layered.instruments[0].regions[1].dimensions = {{129, 1}, {133, 1}};
    layered.instruments[0].drums = true;
    OrbPlan empty;

    const std::pair<const char*, const OrbPlan*> files[] = {
        {"plain.orb", &plain}, {"split.orb", &split}, {"layered.orb", &layered}, {"empty.orb", &empty}};
    for (const auto& [name, plan] : files) {
        if (!WriteOrbFile(*plan, dir + "/" + name)) {
            std::fprintf(stderr, "make_orb_corpus: %s not written\n", name);
            return 1;
        }
    }
    return 0;
}
