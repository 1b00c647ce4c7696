// SoundFont 2 import: the TimGM6mb bank of Debian's timgm6mb-soundfont package, files
// built here (stereo pairs, ROM samples, pitch corrections at their limits, damaged
// tables and indexes), and the generators of one zone turned into a cell.
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "instfile/tests/region_test_util.h"
#include "testing/debian_package.h"
#include "testing/sf2_fixture.h"

namespace {

using namespace voxtest;
using namespace orbi::testing;

// Shown when zones name ROM samples. StereoPairsRomSamplesAndPitchLimits compares it with the
// recorded prompts as a whole, so a change of wording in the importer has to be made here too.
constexpr char kRomMessage[] =
    "This file contains references to one or more ROM samples.  The corresponding regions have been deleted.";

// The tests here share one path: a plan or raw bytes are written to a scratch file, Import loads
// it into a new CVoxFile, and the test reads the instruments, regions and cells back.
// SaveAndReload adds a pass through the Orb format by saving the object and sending the new path
// through the same Import.
class SoundFonts : public VoxTest {
protected:
    // Hands back the object even when the load gives another result than expected, so that a test
    // of a failing import can still look at what was left in it. A wrong result is recorded
    // without ending the test, hence the path in the message.
    std::unique_ptr<CVoxFile> Import(const std::string& path, int expected = 1)
    {
        auto file = std::make_unique<CVoxFile>();
        EXPECT_EQ(file->Load(path.c_str(), nullptr, nullptr), expected) << path;
        return file;
    }
    // Goes through a real file, since Load takes a path. A test that imports two plans under the
    // default name reuses the same scratch name; pass another one when the first file is still
    // needed.
    std::unique_ptr<CVoxFile> Import(const Sf2Plan& plan, const char* name = "bank.sf2")
    {
        return Import(Write(name, BuildSf2(plan)));
    }
    // Saves as an Orb file and reads it back.
    std::unique_ptr<CVoxFile> SaveAndReload(CVoxFile& file, const char* name)
    {
        // The name should carry the ending of the format wanted, as in "built.orb". The object
        // saved stays usable afterwards, which lets callers compare it with the one returned.
        const std::string path = ScratchPath(name);
        EXPECT_EQ(file.Save(path.c_str(), nullptr, nullptr), 1);
        return Import(path);
    }
};

// The "pdta" tables of a SoundFont file, read straight from its bytes.
std::map<std::string, Bytes> PdtaTables(const Bytes& file)
{
    // Walks the file by its chunk sizes and does not use the importer, so that the expected values
    // do not come from the code under test. The keys are the four-letter chunk ids. The input must
    // be well formed, since the sizes found in it are followed as they are.
    std::map<std::string, Bytes> tables;
    // The first 12 bytes are the RIFF id, its size and the form type; the first list starts right
    // after them.
    std::size_t pos = 12;
    // A list needs 12 readable bytes: id, size and list type. Fewer at the end of the file end the
    // walk.
    while (pos + 12 <= file.size()) {
        const std::uint32_t size = LE32(file, pos + 4);
        if (std::memcmp(&file[pos], "LIST", 4) == 0 && std::memcmp(&file[pos + 8], "pdta", 4) == 0) {
            // The inner chunks begin after the list type, at pos + 12, but the list's size counts
            // from pos + 8, so the list ends at pos + 8 + size.
            for (std::size_t p = pos + 12; p + 8 <= pos + 8 + size;) {
                const std::uint32_t n = LE32(file, p + 4);
                tables[std::string(reinterpret_cast<const char*>(&file[p]), 4)] =
                    Bytes(file.begin() + static_cast<long>(p + 8), file.begin() + static_cast<long>(p + 8 + n));
                // Chunks start at even offsets, and the pad byte is not counted in n: a chunk of 5
                // bytes moves p by 8 + 5 + 1 = 14. Without the last term each chunk after an odd
                // one would be read one byte too early.
                p += 8 + n + (n & 1);
            }
        }
        pos += 8 + size + (size & 1);
    }
    return tables;
}

// The low byte comes first. Both off and off + 1 must lie inside the table; the loops below see to
// that by stopping before the closing record.
std::uint16_t LE16(const Bytes& b, std::size_t off) { return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8)); }

// A name that fills all 20 bytes of its field has no terminating zero, so the length is capped at
// 20 and the text is not read as a plain C string.
std::string Name20(const Bytes& b, std::size_t off)
{
    return std::string(reinterpret_cast<const char*>(&b[off]), strnlen(reinterpret_cast<const char*>(&b[off]), 20));
}

// The unity note and cents a sample header's pitch gives: the root less the correction.
void ExpectPitch(const CVoxWave* wave, int root, int correction)
{
    // Works in cents: root 60 with correction -128 gives 6128, so note 61 and 28 cents; correction
    // 127 gives 5873, so note 58 and 73 cents. Below zero both are 0: without that case root 0
    // with correction 50 would ask for -50 cents, because % keeps the sign.
    const int cents = root * 100 - correction;
    EXPECT_EQ(wave->GetUnityNote(), static_cast<ULONG>(cents < 0 ? 0 : cents / 100)) << wave->GetName();
    EXPECT_EQ(wave->GetFineTuningCents(), cents < 0 ? 0 : cents % 100) << wave->GetName();
}

// The values of one cell that have to survive a save, copied out of the object so that two files
// can be compared with a plain ==. The wave is an index into its own file's list, so it compares
// well between files only while both hold the same waves in the same order.
struct CellView {
    int wave;
    WORD unity;
    short fine;
    ULONG loopStart, loopLength;
    BYTE pan;
    bool operator==(const CellView&) const = default;
};

// Goes through instruments, regions and cells in their order in the file, so that the n-th entries
// of two files describe the same cell. The names, when asked for, run parallel to the result; they
// identify a sample even where the wave indexes of the two files differ.
std::vector<CellView> Cells(const CVoxFile& f, std::vector<std::string>* waveNames = nullptr)
{
    std::vector<CellView> out;
    for (int i = 0; i < f.GetInstrumentCount(); ++i) {
        const CVoxInstrument* inst = f.GetInstrument(i);
        for (int r = 0; r < inst->GetRegionCount(); ++r) {
            const CVoxRegion* region = inst->GetRegion(r);
            for (int c = 0; c < region->GetSubregionCount(); ++c) {
                const CVoxSubregion* cell = region->GetSubregion(c);
                out.push_back({region->GetWaveIndex(c), cell->GetUnityNote(), cell->GetFineTune(),
                               cell->Loop().startFrame, cell->Loop().lengthFrames, cell->GetPanByte()});
                if (waveNames) {
                    // A cell without a usable wave gets an empty name instead of being left out,
                    // which keeps both lists at the same length.
                    const CVoxWave* w = f.GetWave(region->GetWaveIndex(c));
                    waveNames->push_back(w ? w->GetName() : "");
                }
            }
        }
    }
    return out;
}

// What one instrument zone plays: sample, unity note and loop.
struct ZonePlay {
    int wave;
    int unity;
    ULONG loopStart, loopLength;
    // The ordering is what lets std::set hold these; it compares sample, unity note, loop start
    // and loop length in that order.
    auto operator<=>(const ZonePlay&) const = default;
};

// Every instrument zone of the tables, from the instrument-level generators alone.
std::set<ZonePlay> InstrumentZonePlays(std::map<std::string, Bytes>& t)
{
    // The map is taken by non-const reference because operator[] may insert: a table that is
    // absent becomes an empty one, and the loop over the instruments then does nothing. References
    // into a std::map stay valid when further keys are added.
    const Bytes &inst = t["inst"], &ibag = t["ibag"], &igen = t["igen"], &shdr = t["shdr"];
    std::set<ZonePlay> out;
    // An instrument record has 22 bytes: a 20-byte name and the index of its first bag. Its zones
    // end where the next record's begin, so the last record only closes the table. Writing i + 1
    // on the left keeps an empty table from wrapping round below zero.
    for (std::size_t i = 0; i + 1 < inst.size() / 22; ++i) {
        int globalRoot = -1, globalModes = 0;
        std::int64_t globalOffsets[4] = {0, 0, 0, 0};  // start, end, start coarse, end coarse
        // Bag and generator records both have 4 bytes. A bag starts with the index of its first
        // generator, and the next bag's index ends the run, in the same way as between instruments
        // and bags.
        for (std::size_t b = LE16(inst, i * 22 + 20); b < LE16(inst, (i + 1) * 22 + 20); ++b) {
            // Each zone starts from the global zone's values and replaces those it sets itself;
            // within the instrument level nothing is added up.
            int root = globalRoot, modes = globalModes, sample = -1;
            std::int64_t offsets[4] = {globalOffsets[0], globalOffsets[1], globalOffsets[2], globalOffsets[3]};
            // Stops at the sample id, since generators after it do not count.
            // GlobalZonesAndGeneratorOrder checks the same rule in the importer.
            for (std::size_t g = LE16(ibag, b * 4); g < LE16(ibag, (b + 1) * 4) && sample < 0; ++g) {
                const int oper = LE16(igen, g * 4);
                // Amounts are signed, as offsets and the root key can be negative. The sample
                // index is turned back to unsigned below; otherwise index 40000 would read as
                // -25536 and pass for a zone without a sample.
                const auto amount = static_cast<std::int16_t>(LE16(igen, g * 4 + 2));
                if (oper == 58)
                    root = amount;
                else if (oper == 54)
                    modes = amount;
                else if (oper == 53)
                    sample = static_cast<std::uint16_t>(amount);
                else if (oper == 2 || oper == 3)
                    offsets[oper - 2] = amount;
                else if (oper == 45 || oper == 50)
                    offsets[oper == 45 ? 2 : 3] = amount;
            }
            // A zone without a sample plays nothing. Only the first zone of an instrument sets
            // defaults in this way for the zones after it; one further down is skipped without any
            // effect.
            if (sample < 0) {
                if (b == LE16(inst, i * 22 + 20)) {
                    globalRoot = root;
                    globalModes = modes;
                    std::copy(std::begin(offsets), std::end(offsets), globalOffsets);
                }
                continue;
            }
            const std::size_t o = static_cast<std::size_t>(sample) * 46;
            // Sample headers have 46 bytes, with the root note at byte 40 and the correction in
            // cents at byte 41. The correction is a signed byte: 0x80 means -128, not 128.
            const int pitch = shdr[o + 40] * 100 - static_cast<std::int8_t>(shdr[o + 41]);
            // The zone's root key counts only from 0 to 127; -1 or 200 falls back to the sample's
            // pitch. That in turn may pass the top: root 127 with correction -128 gives 12828
            // cents, so note 128, which becomes 60.
            int unity = root >= 0 && root <= 127 ? root : (pitch < 0 ? 0 : pitch / 100);
            if (unity > 127)
                unity = 60;
            ZonePlay play{sample, unity, 0, 0};
            if (modes != 0) {
                // The header holds positions in the whole sample data, so the loop is first made
                // relative to the sample's start. A coarse offset counts in steps of 32768 frames.
                // For a loop 8..56 with offsets 4 and -4, start is 12 and end is 8 + 48 - 4 = 52,
                // a length of 40.
                const std::int64_t w = LE32(shdr, o + 28) - LE32(shdr, o + 20);
                const std::int64_t l = LE32(shdr, o + 32) - LE32(shdr, o + 28);
                const std::int64_t start = w + offsets[0] + offsets[2] * 32768;
                const std::int64_t end = w + l + offsets[1] + offsets[3] * 32768;
                // Offsets that leave nothing between start and end give no loop, which keeps the 0
                // and 0 set above.
                if (end > start) {
                    play.loopStart = static_cast<ULONG>(start);
                    play.loopLength = static_cast<ULONG>(end - start);
                }
            }
            // Zones that play the same thing fall together; the caller asks only whether a cell's
            // values occur at all, not how often.
            out.insert(play);
        }
    }
    return out;
}

// Checks the import of a large bank against the file's own tables: the presets against "phdr", the
// waves against "shdr", the cells against the zones worked out by InstrumentZonePlays. It then
// saves the result as an Orb file and compares the reloaded object with the imported one.
TEST_F(SoundFonts, TimGM6mbImportsAndReloadsClean)
{
    const std::string sf2 = DebianPackageFile("timgm6mb-soundfont", ".sf2");
    if (sf2.empty())
        GTEST_SKIP() << "the timgm6mb-soundfont package is not installed (tools/install-deps installs it)";
    const Bytes bytes = ReadBytes(sf2);
    std::map<std::string, Bytes> tables = PdtaTables(bytes);
    const Bytes& phdr = tables["phdr"];
    const Bytes& shdr = tables["shdr"];
    // More than one record: the last one only closes the table. These stop the test before the
    // subtraction below could wrap round on an empty table.
    ASSERT_GT(phdr.size(), 38u);
    ASSERT_GT(shdr.size(), 46u);
    const std::size_t presets = phdr.size() / 38 - 1;
    const std::size_t samples = shdr.size() / 46 - 1;
    std::size_t drumPresets = 0;
    // Bank 128, at byte 22 of a preset header, is the SoundFont place for percussion.
    for (std::size_t p = 0; p < presets; ++p)
        drumPresets += LE16(phdr, p * 38 + 22) == 128;
    // What the package holds today.
    EXPECT_EQ(presets, 136u);
    EXPECT_EQ(drumPresets, 8u);
    EXPECT_EQ(samples, 520u);

    PromptRecorder prompts;
    std::unique_ptr<CVoxFile> file = Import(sf2);
    EXPECT_TRUE(prompts.texts.empty());
    // An import counts as modified and resized at once, although nothing was edited; the Orb file
    // read back further down counts as neither.
    EXPECT_EQ(file->IsModified(), 1);
    EXPECT_EQ(file->IsResized(), 1);
    EXPECT_STREQ(file->GetInfoString(10), "TimGM6mb1.sf2");  // "INAM"

    // One instrument per preset, drums in bank 0 with the drum flag.
    ASSERT_EQ(file->GetInstrumentCount(), static_cast<int>(presets));
    std::size_t drums = 0;
    for (std::size_t p = 0; p < presets; ++p) {
        const std::uint16_t bank = LE16(phdr, p * 38 + 22);
        // Looks the instrument up by bank and patch instead of by position, so the check does not
        // depend on the order of the instruments in the object. The drum flag is the top bit of
        // the bank argument.
        const CVoxInstrument* inst = file->GetInstrument(bank == 128 ? 0x80000000u : bank, LE16(phdr, p * 38 + 20));
        ASSERT_NE(inst, nullptr) << Name20(phdr, p * 38);
        EXPECT_EQ(inst->GetName(), Name20(phdr, p * 38));
        EXPECT_GT(inst->GetRegionCount(), 0);
        EXPECT_EQ(inst->GetForeignRegionCount(), 0);
        drums += inst->IsDrums();
    }
    EXPECT_EQ(drums, drumPresets);

    // One wave per sample header, with its loop and tuning.
    ASSERT_EQ(file->GetWaveCount(), static_cast<int>(samples));
    for (std::size_t s = 0; s < samples; ++s) {
        const std::size_t o = s * 46;
        // These positions count 16-bit frames from the start of the bank's sample data. The wave's
        // size is therefore twice the difference, and its loop is measured from the wave's own
        // start.
        const std::uint32_t start = LE32(shdr, o + 20), end = LE32(shdr, o + 24);
        const std::uint32_t loopStart = LE32(shdr, o + 28), loopEnd = LE32(shdr, o + 32);
        const CVoxWave* w = file->GetWave(static_cast<int>(s));
        ASSERT_FALSE(w->IsDeleted());
        EXPECT_EQ(w->GetName(), Name20(shdr, o));
        EXPECT_EQ(w->GetDataSize(), (end - start) * 2);
        EXPECT_EQ(w->GetSampleRate(), LE32(shdr, o + 36));
        EXPECT_TRUE(w->FingerprintValid());
        // An ASSERT, because the lines after it read loop 0; the comparison after the reload
        // relies on it as well.
        ASSERT_EQ(w->GetLoopCount(), 1) << w->GetName();
        EXPECT_EQ(w->GetLoop(0)->startFrame, loopStart - start);
        EXPECT_EQ(w->GetLoop(0)->lengthFrames, loopEnd - loopStart);
        ExpectPitch(w, shdr[o + 40], static_cast<std::int8_t>(shdr[o + 41]));
    }

    // Every cell plays one instrument zone: its sample, its root key (or the sample's
    // note) and its loop (the sample's, moved by the zone's loop offsets; none for sample
    // modes 0). These generators belong to the instrument level alone.
    const std::set<ZonePlay> zones = InstrumentZonePlays(tables);
    // Used only for the failure message: the name belonging to a cell is found from its address
    // within the vector, so the loop has to go over the cells by reference.
    std::vector<std::string> names;
    const std::vector<CellView> cells = Cells(*file, &names);
    EXPECT_GT(cells.size(), presets);
    std::size_t looped = 0;
    for (const CellView& c : cells) {
        ASSERT_GE(c.wave, 0);
        ASSERT_LT(c.wave, static_cast<int>(samples));
        // Fine tune is left out of the comparison, since preset zones add to it and the set is
        // built from the instrument level alone.
        EXPECT_TRUE(zones.count({c.wave, c.unity, c.loopStart, c.loopLength}))
            << names[static_cast<std::size_t>(&c - cells.data())] << " unity " << c.unity << " loop " << c.loopStart
            << "+" << c.loopLength;
        const CVoxWave* w = file->GetWave(c.wave);
        // Added in 64 bits, so that a huge start or length cannot wrap round and look as if it
        // fitted.
        EXPECT_LE(static_cast<std::uint64_t>(c.loopStart) + c.loopLength, w->GetSampleCount());
        looped += c.loopLength > 0;
    }
    // Without at least one looped cell the checks on loop values would pass without having tested
    // a loop.
    EXPECT_GT(looped, 0u);

    // Saved as an Orb file, it reads back whole and clean.
    prompts.texts.clear();
    // Empties the recorder first, so that what is found afterwards can only come from the save or
    // the reload.
    std::unique_ptr<CVoxFile> back = SaveAndReload(*file, "timgm6mb.orb");
    EXPECT_TRUE(prompts.texts.empty());
    EXPECT_EQ(back->IsModified(), 0);
    EXPECT_EQ(back->IsResized(), 0);
    EXPECT_EQ(back->IsUnsynced(), 0);
    ASSERT_EQ(back->GetInstrumentCount(), file->GetInstrumentCount());
    for (int i = 0; i < file->GetInstrumentCount(); ++i) {
        EXPECT_STREQ(back->GetInstrument(i)->GetName(), file->GetInstrument(i)->GetName());
        EXPECT_EQ(back->GetInstrument(i)->GetBank(), file->GetInstrument(i)->GetBank());
        EXPECT_EQ(back->GetInstrument(i)->GetPatch(), file->GetInstrument(i)->GetPatch());
    }
    ASSERT_EQ(back->GetWaveCount(), file->GetWaveCount());
    for (int w = 0; w < file->GetWaveCount(); ++w) {
        EXPECT_EQ(back->GetWave(w)->GetFingerprint(), file->GetWave(w)->GetFingerprint());
        EXPECT_EQ(back->GetWave(w)->GetUnityNote(), file->GetWave(w)->GetUnityNote());
        EXPECT_EQ(back->GetWave(w)->GetLoop(0)->lengthFrames, file->GetWave(w)->GetLoop(0)->lengthFrames);
    }
    // Whole cells can be compared here, wave indexes included, because none of this bank's waves
    // is deleted and the reloaded file holds the same number of them.
    EXPECT_EQ(Cells(*back), cells);
}

// --- A bank built here --------------------------------------------------------------------

Sf2Zone Zone(std::vector<Sf2Generator> generators) { return Sf2Zone{std::move(generators)}; }

// One bank with three instruments, each for its own rule: two zones over the same keys become two
// layers of one region, zones on ROM samples vanish, and pitch corrections at both ends of their
// range carry into the note. At the end it is saved and reloaded to see that the cells still find
// their samples.
TEST_F(SoundFonts, StereoPairsRomSamplesAndPitchLimits)
{
    Sf2Plan plan;
    // The zones below name samples by their position in this list. The type after the name is 4
    // for left, 2 for right, 1 for mono; the top bit in 0x8001 marks a ROM sample.
    plan.samples = {MakeSf2Sample("Left", 4, 60, 0, 1),       MakeSf2Sample("Right", 2, 60, 0, 2),
                    MakeSf2Sample("Rom", 0x8001, 60, 0, 3),   MakeSf2Sample("Sharpest", 1, 60, -128, 4),
                    MakeSf2Sample("Flattest", 1, 60, 127, 5), MakeSf2Sample("Lowest", 1, 0, 50, 6),
                    MakeSf2Sample("Highest", 1, 127, -128, 7)};
    plan.samples[0].sampleLink = 1;
    plan.samples[2].rawBounds = true;  // ROM addresses
    plan.samples[2].end = 5000;
    // "Rom" has two zones on the ROM sample and one on a playable one, so it shows both that the
    // message comes once and that the rest of the instrument stays. "Pitch" gives each of the last
    // four samples its own 32 keys.
    plan.instruments = {
        {"Stereo", {Zone({{kGenPan, -500}, {kGenSampleId, 0}}), Zone({{kGenPan, 500}, {kGenSampleId, 1}})}},
        {"Rom",
         {Zone({Sf2Range(kGenKeyRange, 0, 63), {kGenSampleId, 2}}),
          Zone({Sf2Range(kGenKeyRange, 0, 30), {kGenSampleId, 2}}),
          Zone({Sf2Range(kGenKeyRange, 64, 127), {kGenSampleId, 3}})}},
        {"Pitch",
         {Zone({Sf2Range(kGenKeyRange, 0, 31), {kGenSampleId, 3}}),
          Zone({Sf2Range(kGenKeyRange, 32, 63), {kGenSampleId, 4}}),
          Zone({Sf2Range(kGenKeyRange, 64, 95), {kGenSampleId, 5}}),
          Zone({Sf2Range(kGenKeyRange, 96, 127), {kGenSampleId, 6}})}},
    };
    // The numbers are patch, then bank; CVoxFile::GetInstrument takes bank, then patch. "Rom
    // Thing" is thus found below as (0, 1), and "Kit" in bank 128 under the drum flag.
    plan.presets = {{"Stereo Piano", 0, 0, {Zone({{kGenInstrument, 0}})}},
                    {"Rom Thing", 1, 0, {Zone({{kGenInstrument, 1}})}},
                    {"Kit", 0, 128, {Zone({{kGenInstrument, 2}})}}};

    PromptRecorder prompts;
    std::unique_ptr<CVoxFile> file = Import(plan);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{kRomMessage});  // once for two ROM zones

    ASSERT_EQ(file->GetWaveCount(), 7);
    // The ROM wave is marked deleted but keeps its place, so wave indexes still equal the sample
    // indexes of the plan until the file is saved.
    EXPECT_EQ(file->GetWave(2)->IsDeleted(), 1);
    for (int w : {0, 1, 3, 4, 5, 6}) {
        EXPECT_EQ(file->GetWave(w)->IsDeleted(), 0);
        // After an import the waves name the sound font itself as the file that holds them.
        EXPECT_STREQ(file->GetWave(w)->GetVoxPath(), file->GetPath());
    }
    EXPECT_EQ(file->GetWaveGroupCount(), 1);
    EXPECT_STREQ(file->GetWaveGroupName(0), "Default Sample Group");
    // Pitch corrections of -128 and +127 cents carry whole semitones; none below note 0.
    ExpectPitch(file->GetWave(3), 60, -128);
    // Written out as a number beside ExpectPitch, so that a mistake in that helper's own
    // arithmetic would show.
    EXPECT_EQ(file->GetWave(3)->GetUnityNote(), 61u);
    ExpectPitch(file->GetWave(4), 60, 127);
    EXPECT_EQ(file->GetWave(4)->GetUnityNote(), 58u);
    // Root 0 with correction 50 comes to -50 cents, which is held at note 0 with no fine tuning.
    EXPECT_EQ(file->GetWave(5)->GetUnityNote(), 0u);
    EXPECT_EQ(file->GetWave(5)->GetFineTuningCents(), 0);
    // The wave itself takes note 128 here, from 12828 cents. Only the cell made from it falls back
    // to 60, as checked further down for the drum kit.
    ExpectPitch(file->GetWave(6), 127, -128);

    ASSERT_EQ(file->GetInstrumentCount(), 3);
    // The stereo pair: two layers, the left zone in layer 0.
    const CVoxInstrument* stereo = file->GetInstrument(0, 0);
    ASSERT_NE(stereo, nullptr);
    // Both zones cover the same keys, so there is a single region, with one cell for each side.
    ASSERT_EQ(stereo->GetRegionCount(), 1);
    const CVoxRegion* r = stereo->GetRegion(0);
    EXPECT_EQ(r->GetDimension(0).controller, DIMCTRL_LAYER);
    EXPECT_EQ(r->GetWaveIndex(0), 0);
    EXPECT_EQ(r->GetWaveIndex(1), 1);
    // The pan byte does not rise from left to right: in these tests right takes 32 for 25 % and 63
    // for 50 %, while left takes 95 for -25 % and 127 for -50 %. The centre is 0.
    EXPECT_EQ(r->GetSubregion(0)->GetPanByte(), 127);
    EXPECT_EQ(r->GetSubregion(1)->GetPanByte(), 63);

    // The ROM zones are gone; the zone over keys 64-127 stays.
    const CVoxInstrument* rom = file->GetInstrument(0, 1);
    ASSERT_NE(rom, nullptr);
    ASSERT_EQ(rom->GetRegionCount(), 1);
    EXPECT_EQ(rom->GetRegion(0)->GetMinKey(), 64);
    EXPECT_EQ(rom->GetRegion(0)->GetWaveIndex(0), 3);

    // Bank 128: a drum instrument in bank 0. Cells take their samples' tuning; a unity
    // note above 127 becomes 60.
    const CVoxInstrument* kit = file->GetInstrument(0x80000000u, 0);
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(kit->IsDrums(), 1);
    ASSERT_EQ(kit->GetRegionCount(), 4);
    // The cell's fine tune has the opposite sign of the wave's cents: a wave at 6128 cents lies 28
    // above note 61, so the cell lowers it by 28. Likewise 5873 gives 58 and -73. The last, at
    // 12828 cents, has its note replaced by 60 but keeps its -28.
    const struct {
        int unity, fine;
    } tuning[] = {{61, -28}, {58, -73}, {0, 0}, {60, -28}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kit->GetRegion(i)->GetSubregion(0)->GetUnityNote(), tuning[i].unity) << i;
        EXPECT_EQ(kit->GetRegion(i)->GetSubregion(0)->GetFineTune(), tuning[i].fine) << i;
    }

    // The ROM wave is not stored; every cell still names its sample.
    std::vector<std::string> names, backNames;
    const std::vector<CellView> cells = Cells(*file, &names);
    std::unique_ptr<CVoxFile> back = SaveAndReload(*file, "built.orb");
    // Seven waves less the ROM one. Waves behind the gap may now have other indexes, which is why
    // the cells are compared by sample name and fine tune and not with ==.
    EXPECT_EQ(back->GetWaveCount(), 6);
    EXPECT_EQ(back->IsModified(), 0);
    const std::vector<CellView> backCells = Cells(*back, &backNames);
    EXPECT_EQ(backNames, names);
    ASSERT_EQ(backCells.size(), cells.size());
    for (std::size_t c = 0; c < cells.size(); ++c)
        EXPECT_EQ(backCells[c].fine, cells[c].fine);
}

// Tests which generators count, by giving the ones that do not a value that would change the
// result if they were used.
TEST_F(SoundFonts, GlobalZonesAndGeneratorOrder)
{
    Sf2Plan plan;
    plan.samples = {MakeSf2Sample("One", 1, 60, 0, 1)};
    // The first region takes -500 from the global zone, as its own 500 comes after the sample id.
    // The second sets 0 before the sample id, which replaces the global value instead of adding to
    // it.
    plan.instruments = {{"Globals",
                         {Zone({{kGenPan, -500}}),  // global zone: every zone starts from it
                          Zone({Sf2Range(kGenKeyRange, 0, 63), {kGenSampleId, 0}, {kGenPan, 500}}),
                          Zone({{kGenPan, 250}}),  // not the first zone: ignored
                          Zone({Sf2Range(kGenKeyRange, 64, 127), {kGenPan, 0}, {kGenSampleId, 0}})}}};
    // The preset level has its own global zone. Its coarse tune applies to the zone behind it, and
    // the instrument generator ends that zone's list just as the sample id does in an instrument.
    plan.presets = {{"Preset",
                     0,
                     0,
                     {Zone({{kGenCoarseTune, 1}}),  // global preset zone
                      Zone({{kGenFineTune, 5}, {kGenInstrument, 0}, {kGenFineTune, 40}})}}};
    std::unique_ptr<CVoxFile> file = Import(plan);
    ASSERT_EQ(file->GetInstrumentCount(), 1);
    const CVoxInstrument* inst = file->GetInstrument(0);
    ASSERT_EQ(inst->GetRegionCount(), 2);
    // Generators after sampleID (and after instrument) are ignored.
    EXPECT_EQ(inst->GetRegion(0)->GetSubregion(0)->GetPanByte(), 127);
    EXPECT_EQ(inst->GetRegion(1)->GetSubregion(0)->GetPanByte(), 0);
    // One semitone from the global preset zone and 5 cents from the zone itself: 100 + 5. The 40
    // behind the instrument generator is left out.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(inst->GetRegion(i)->GetSubregion(0)->GetFineTune(), 105);
}

// --- One zone's generators -------------------------------------------------------------------

struct ZoneCase {
    const char* what;
    // Given without the closing sample id or instrument generator; the loop at the end of the test
    // adds those last, since anything behind them would be ignored.
    std::vector<Sf2Generator> instrument;
    std::vector<Sf2Generator> preset;
    // Changes the default sample before the bank is built; a null function leaves it as it is.
    std::function<void(Sf2Sample&)> sample;
    // Gets the one region and the one cell that the zone must have become; the loop has made sure
    // of both counts before the call.
    std::function<void(const CVoxRegion&, const CVoxSubregion&)> check;
};

// Each case builds a bank of one sample, one instrument and one preset, so that what the cell
// holds comes from the listed generators, the sample and the defaults alone. To add a rule, add an
// entry to the table; the loop needs no change.
TEST_F(SoundFonts, ZoneGeneratorsBecomeCellValues)
{
    using R = const CVoxRegion&;
    using C = const CVoxSubregion&;
    // Units follow the SoundFont standard: attenuation, sustain level and Q in tenths of a
    // decibel, times in timecents (0 is 1 s, 1200 is 2 s), frequencies in cents above 8.176 Hz,
    // pan and the modulation envelope's sustain in tenths of a percent. Offsets of the sample
    // start are read unsigned: -1 is 65535, which is then held at 2000.
    const ZoneCase cases[] = {
        {"root key -1 takes the sample's",
         {{kGenOverridingRootKey, -1}},
         {},
         [](Sf2Sample& s) { s.originalPitch = 64; },
         [](R, C c) { EXPECT_EQ(c.GetUnityNote(), 64); }},
        {"root key 200 takes the sample's",
         {{kGenOverridingRootKey, 200}},
         {},
         [](Sf2Sample& s) { s.originalPitch = 64; },
         [](R, C c) { EXPECT_EQ(c.GetUnityNote(), 64); }},
        {"root key 50",
         {{kGenOverridingRootKey, 50}},
         {},
         [](Sf2Sample& s) { s.originalPitch = 64; },
         [](R, C c) { EXPECT_EQ(c.GetUnityNote(), 50); }},
        {"sample root 200 gives 60",
         {},
         {},
         [](Sf2Sample& s) { s.originalPitch = 200; },
         [](R, C c) { EXPECT_EQ(c.GetUnityNote(), 60); }},
        {"pitch correction lowers the fine tune",
         {{kGenFineTune, 10}},
         {},
         [](Sf2Sample& s) { s.pitchCorrection = 30; },
         [](R, C c) {
             // The sample's 60 less 30 cents is 5970: note 59 with 70 cents over, so -70 for the
             // cell, and the generator's 10 makes -60.
             EXPECT_EQ(c.GetUnityNote(), 59);
             EXPECT_EQ(c.GetFineTune(), -60);
         }},
        {"attenuation 15 dB gives a cell 10 dB",
         {{kGenInitialAttenuation, 150}},
         {},
         nullptr,
         [](R, C c) { EXPECT_DOUBLE_EQ(c.GetAttenuation(), 10.0); }},
        {"preset and instrument values add",
         {{kGenInitialAttenuation, 60}, {kGenFineTune, 10}},
         {{kGenInitialAttenuation, 30}, {kGenFineTune, 5}},
         nullptr,
         [](R, C c) {
             // Instrument and preset add up to 9 dB before the scaling, and the cell gets two
             // thirds of that, in the same proportion as 15 dB and 10 dB in the case above.
             EXPECT_DOUBLE_EQ(c.GetAttenuation(), 6.0);
             EXPECT_EQ(c.GetFineTune(), 15);
         }},
        {"sustain 144 dB: 25 % and a decay 2",
         {{kGenDecayVolEnv, 0}, {kGenSustainVolEnv, 1440}, {kGenReleaseVolEnv, 1200}},
         {},
         nullptr,
         [](R, C c) {
             // A sustain level so far down is not taken as silence: the cell holds 25 % and a
             // second decay carries on from there. The case after this one shows a level that is
             // converted directly, 6 dB to 50 %.
             EXPECT_EQ(c.GetParam(ARTPARAM_EG1_SUSTAIN), 25.0);
             EXPECT_NEAR(c.GetParam(ARTPARAM_EG1_DECAY2), 3.5 * 1.001, 1e-9);
             EXPECT_NEAR(c.GetParam(ARTPARAM_EG1_DECAY1), 1.001 * 0.16666625, 1e-9);
             // 1200 timecents are 2 s; the cell's release comes out as half of that here.
             EXPECT_EQ(c.GetParam(ARTPARAM_EG1_RELEASE), 1.0);
         }},
        {"sustain 6 dB: half level, decay 1 x 0.4",
         {{kGenDecayVolEnv, 0}, {kGenSustainVolEnv, 60}},
         {},
         nullptr,
         [](R, C c) {
             EXPECT_DOUBLE_EQ(c.GetParam(ARTPARAM_EG1_SUSTAIN), 50.0);
             EXPECT_NEAR(c.GetParam(ARTPARAM_EG1_DECAY1), 1.001 * 0.4, 1e-9);
             EXPECT_EQ(c.GetParam(ARTPARAM_EG1_DECAY2), 61.0);
         }},
        {"delay and attack at their floor count as 0 s",
         {{kGenDelayVolEnv, -11960}, {kGenAttackVolEnv, 1200}, {kGenHoldVolEnv, -12000}, {kGenDecayVolEnv, 0}},
         {},
         nullptr,
         [](R, C c) {
             // The attack of 1200 timecents is exactly 2 s, so the delay of -11960 has added
             // nothing, not even its own millisecond.
             EXPECT_EQ(c.GetParam(ARTPARAM_EG1_ATTACK), 2.0);
             EXPECT_EQ(c.GetParam(ARTPARAM_EG1_DECAY1), 1.001);
         }},
        {"preset key high 0 keeps the instrument's",
         {Sf2Range(kGenKeyRange, 10, 100), Sf2Range(kGenVelRange, 0, 90)},
         {Sf2Range(kGenKeyRange, 20, 0), Sf2Range(kGenVelRange, 5, 60)},
         nullptr,
         [](R r, C c) {
             // The two ranges are intersected: the low key is the larger of 10 and 20. A preset
             // high key of 0 would leave no keys at all, so it counts as not set and 100 stays.
             EXPECT_EQ(r.GetMinKey(), 20);
             EXPECT_EQ(r.GetMaxKey(), 100);
             EXPECT_EQ(c.GetVelocityBound(), 0);  // one zone: no velocity split
         }},
        {"preset key high below the instrument's",
         {Sf2Range(kGenKeyRange, 10, 100)},
         {Sf2Range(kGenKeyRange, 0, 50)},
         nullptr,
         [](R r, C) {
             // The plain intersection: the larger low key, 10, and the smaller high key, 50.
             EXPECT_EQ(r.GetMinKey(), 10);
             EXPECT_EQ(r.GetMaxKey(), 50);
         }},
        {"pan -50 %", {{kGenPan, -500}}, {}, nullptr, [](R, C c) { EXPECT_EQ(c.GetPanByte(), 127); }},
        {"pan 25 %", {{kGenPan, 250}}, {}, nullptr, [](R, C c) { EXPECT_EQ(c.GetPanByte(), 32); }},
        {"pan -25 %", {{kGenPan, -250}}, {}, nullptr, [](R, C c) { EXPECT_EQ(c.GetPanByte(), 95); }},
        {"sample modes 0: no loop",
         {{kGenSampleModes, 0}},
         {},
         nullptr,
         [](R, C c) { EXPECT_EQ(c.Loop().lengthFrames, 0u); }},
        {"loop offsets",
         {{kGenSampleModes, 1}, {kGenStartloopAddrsOffset, 4}, {kGenEndloopAddrsOffset, -4}},
         {},
         nullptr,
         [](R, C c) {
             // The sample's loop 8..56 with its start moved by 4 and its end by -4 becomes 12..52.
             // The next case moves the end to 156 in a wave of 64 frames, and there the whole loop
             // is dropped instead of being cut short.
             EXPECT_EQ(c.Loop().startFrame, 12u);
             EXPECT_EQ(c.Loop().lengthFrames, 40u);
         }},
        {"loop running past the wave",
         {{kGenSampleModes, 3}, {kGenEndloopAddrsOffset, 100}},
         {},
         nullptr,
         [](R, C c) { EXPECT_EQ(c.Loop().lengthFrames, 0u); }},
        {"coarse loop offset past the wave",
         {{kGenSampleModes, 1}, {kGenStartloopAddrsCoarseOffset, 1}},
         {},
         nullptr,
         [](R, C c) {
             // One coarse step is 32768 frames, so the loop would start at 32776, far behind its
             // end at 56. The start goes back to 0 together with the length.
             EXPECT_EQ(c.Loop().startFrame, 0u);
             EXPECT_EQ(c.Loop().lengthFrames, 0u);
         }},
        {"default cutoff leaves the filter off", {}, {}, nullptr, [](R, C c) { EXPECT_EQ(c.FilterFields().on, 0); }},
        {"2500 Hz with Q 24 dB",
         {{kGenInitialFilterFc, 9906}, {kGenInitialFilterQ, 240}},
         {},
         nullptr,
         [](R, C c) {
             EXPECT_EQ(c.FilterFields().on, 1);
             // 9906 cents above 8.176 Hz are about 2498 Hz. Resonance reaches its top of 127 at 24
             // dB; half of that Q gives 63 in the next case.
             EXPECT_EQ(c.FilterFields().cutoff, 64);
             EXPECT_EQ(c.FilterFields().resonance, 127);
         }},
        {"Q 12 dB",
         {{kGenInitialFilterFc, 9906}, {kGenInitialFilterQ, 120}},
         {},
         nullptr,
         [](R, C c) { EXPECT_EQ(c.FilterFields().resonance, 63); }},
        {"modulation envelope on the cutoff",
         {{kGenModEnvToFilterFc, 1200}, {kGenSustainModEnv, 500}},
         {},
         nullptr,
         [](R, C c) {
             // The cutoff is left at its default, which alone would keep the filter off; the
             // envelope acting on it is what turns the filter on.
             EXPECT_EQ(c.FilterFields().on, 1);
             EXPECT_EQ(c.FilterFields().cutoff, 127);
             EXPECT_EQ(c.GetParam(ARTPARAM_EG2_PREATTACK), 75.0);
             // A sustain of 500 means half way down, and 87.5 lies midway between the 75 of the
             // pre-attack and 100.
             EXPECT_EQ(c.GetParam(ARTPARAM_EG2_SUSTAIN), 87.5);
         }},
        {"modulation envelope on the pitch",
         {{kGenModEnvToPitch, 200}, {kGenSustainModEnv, 500}, {kGenAttackModEnv, 0}, {kGenCoarseTune, 1}},
         {},
         nullptr,
         [](R, C c) {
             // At 50 % sustain, 100 of the envelope's 200 cents remain for as long as the note is
             // held. They go into the fine tune with the coarse semitone, 100 + 100 = 200, and the
             // depth of -100 starts the note back at the semitone alone.
             EXPECT_EQ(c.GetParam(ARTPARAM_EG3_DEPTH), -100.0);
             EXPECT_EQ(c.GetFineTune(), 200);
             // The modulation envelope's attack goes to both the filter's and the pitch's
             // envelope, 0 timecents being 1 s.
             EXPECT_EQ(c.GetParam(ARTPARAM_EG3_ATTACK), 1.0);
             EXPECT_EQ(c.GetParam(ARTPARAM_EG2_ATTACK), 1.0);
         }},
        {"vibrato",
         {{kGenVibLfoToPitch, 30}},
         {},
         nullptr,
         [](R, C c) {
             // No frequency is given, and the default of 0 cents is 8.176 Hz. The external depth
             // of 50 is not in the case's generators either; it matches the standard's default of
             // 50 cents for the mod wheel. Control 3 stands against 1 in the next case, where
             // there is no internal depth.
             EXPECT_EQ(c.GetParam(ARTPARAM_LFO3_FREQUENCY), 8.176);
             EXPECT_EQ(c.GetParam(ARTPARAM_LFO3_INTERNAL_DEPTH), 30.0);
             EXPECT_EQ(c.GetParam(ARTPARAM_LFO3_EXTERNAL_DEPTH), 50.0);
             EXPECT_EQ(c.Lfo3().control, 3);
         }},
        {"vibrato by the mod wheel only, frequency at most 10 Hz",
         {{kGenFreqVibLfo, 4000}},
         {},
         nullptr,
         [](R, C c) {
             // 4000 cents would be about 82 Hz, and the -8000 of the next case about 0.08 Hz; both
             // are held at the nearer limit.
             EXPECT_EQ(c.GetParam(ARTPARAM_LFO3_FREQUENCY), 10.0);
             EXPECT_EQ(c.Lfo3().control, 1);
         }},
        {"vibrato at least 0.1 Hz",
         {{kGenFreqVibLfo, -8000}},
         {},
         nullptr,
         [](R, C c) { EXPECT_EQ(c.GetParam(ARTPARAM_LFO3_FREQUENCY), 0.1); }},
        {"scale tuning 0: no pitch tracking",
         {{kGenScaleTuning, 0}},
         {},
         nullptr,
         [](R, C c) { EXPECT_NE(c.GetPitchTrackingOff(), 0); }},
        {"start offset",
         {{kGenStartAddrsOffset, 100}},
         {},
         nullptr,
         [](R, C c) { EXPECT_EQ(c.m_sampleStartOffset, 100u); }},
        {"start offset at most 2000",
         {{kGenStartAddrsOffset, 3000}},
         {},
         nullptr,
         [](R, C c) { EXPECT_EQ(c.m_sampleStartOffset, 2000u); }},
        {"start offset unsigned",
         {{kGenStartAddrsOffset, -1}},
         {},
         nullptr,
         [](R, C c) { EXPECT_EQ(c.m_sampleStartOffset, 2000u); }},
    };
    for (const ZoneCase& z : cases) {
        SCOPED_TRACE(z.what);
        Sf2Plan plan;
        Sf2Sample sample;  // 64 frames, loop 8..56
        if (z.sample)
            z.sample(sample);
        plan.samples = {sample};
        std::vector<Sf2Generator> instrument = z.instrument;
        // Appended behind the case's own generators, since those after the sample id would have no
        // effect. The preset's list gets its instrument last for the same reason.
        instrument.push_back({kGenSampleId, 0});
        std::vector<Sf2Generator> preset = z.preset;
        preset.push_back({kGenInstrument, 0});
        plan.instruments = {{"Inst", {Zone(instrument)}}};
        plan.presets = {{"Preset", 0, 0, {Zone(preset)}}};
        std::unique_ptr<CVoxFile> file = Import(plan);
        ASSERT_EQ(file->GetInstrumentCount(), 1);
        // ASSERTs, because the check below reads the region and its cell without testing them; a
        // failure here ends the test, leaving the remaining cases unrun.
        ASSERT_EQ(file->GetInstrument(0)->GetRegionCount(), 1);
        const CVoxRegion* r = file->GetInstrument(0)->GetRegion(0);
        ASSERT_EQ(r->GetSubregionCount(), 1);
        z.check(*r, *r->GetSubregion(0));
    }
}

TEST_F(SoundFonts, SampleModesZeroKeepsTheWavesLoop)
{
    Sf2Plan plan = BasicSf2Spec();
    // Leaves the sample id as the only generator, so the zone has the default sample modes of 0:
    // the cell plays without a loop, while the wave keeps the header's 8..56, a length of 48.
    plan.instruments[0].zones[0].generators = {{kGenSampleId, 0}};
    std::unique_ptr<CVoxFile> file = Import(plan);
    EXPECT_EQ(file->GetInstrument(0)->GetRegion(0)->GetSubregion(0)->Loop().lengthFrames, 0u);
    ASSERT_EQ(file->GetWave(0)->GetLoopCount(), 1);
    EXPECT_EQ(file->GetWave(0)->GetLoop(0)->startFrame, 8u);
    EXPECT_EQ(file->GetWave(0)->GetLoop(0)->lengthFrames, 48u);
}

// The closed and the open hat share one exclusive class in the sound font, so that one cuts the
// other off; here both keys have to end up in the same key group.
TEST_F(SoundFonts, ExclusiveClassesBecomeKeyGroups)
{
    std::unique_ptr<CVoxFile> file = Import(HiHatSf2Spec());
    const CVoxInstrument* hats = file->GetInstrument(0);
    for (int key : {kSf2ClosedHatKey, kSf2OpenHatKey}) {
        const CVoxRegion* r = hats->GetRegionPtrByNote(key);
        ASSERT_NE(r, nullptr) << "key " << key;
        EXPECT_EQ(r->GetKeyGroup(), 1) << "key " << key;
    }
    EXPECT_EQ(hats->GetKeyGroupConflicts(), 0);
}

// --- Failures -------------------------------------------------------------------------------

TEST_F(SoundFonts, UnreadableFilesFailWithTheirMessage)
{
    // Goes through the refusals from the outside in: a file that is not there, another form type,
    // versions too old or too new, and tables of a wrong size. The recorder's texts are cleared
    // before each step and compared as a whole, so that a second, unexpected message fails too.
    PromptRecorder prompts;
    const std::string missing = ScratchPath("missing.sf2");
    Import(missing, 0);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Error opening " + missing});

    prompts.texts.clear();
    // A RIFF file in good order, but of another form type.
    Import(Write("wave.sf2", Riff("WAVE", Chunk("fmt ", Zeros(16)))), 0);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Not a valid Sound Font file"});

    Sf2Plan old = BasicSf2Spec();
    old.versionMajor = 1;
    old.versionMinor = 0;
    prompts.texts.clear();
    Import(Write("old.sf2", BuildSf2(old)), 0);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Sorry, can't read version 1.0 format"});

    // A newer major version is read only when the user agrees.
    Sf2Plan newer = BasicSf2Spec();
    newer.versionMajor = 3;
    const std::string newerPath = Write("newer.sf2", BuildSf2(newer));
    prompts.texts.clear();
    Import(newerPath, 0);  // the recorder answers OK, which is not Yes
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Format is version 3.1 (expected 2.x); proceed anyway?"});
    std::vector<UINT> types;
    // Takes the recorder's place for one import, in order to answer Yes. The handler writes into a
    // local vector, so the previous one is put back as soon as the import is done.
    auto previous = orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        types.push_back(r.style);
        return IDYES;
    });
    std::unique_ptr<CVoxFile> yes = Import(newerPath, 1);
    orbi::SetPromptHandler(previous);
    // Asked exactly once, and with Yes and No as the choices.
    EXPECT_EQ(types, std::vector<UINT>{MB_YESNO});
    EXPECT_EQ(yes->GetInstrumentCount(), 1);

    // Tables whose size is not a whole number of records.
    struct Bad {
        // A pointer to member, so that one loop can damage a different table in each round while
        // the others stay as they were built.
        Bytes Sf2Tables::*table;
        const char* message;
    } bad[] = {
        {&Sf2Tables::phdr, "File is corrupt: bad PHDR size"}, {&Sf2Tables::pbag, "File is corrupt: bad PBAG size"},
        {&Sf2Tables::pmod, "File is corrupt: bad PMOD size"}, {&Sf2Tables::pgen, "File is corrupt: bad PGEN size"},
        {&Sf2Tables::inst, "File is corrupt: bad INST size"}, {&Sf2Tables::ibag, "File is corrupt: bad IBAG size"},
        {&Sf2Tables::imod, "File is corrupt: bad IMOD size"}, {&Sf2Tables::igen, "File is corrupt: bad IGEN size"},
        {&Sf2Tables::shdr, "File is corrupt: bad SHDR size"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.message);
        const Sf2Plan plan = BasicSf2Spec();
        // Built anew in each round; damage from the round before would otherwise bring up the
        // wrong message.
        Sf2Tables tables = BuildSf2Tables(plan);
        (tables.*b.table).push_back(0);
        prompts.texts.clear();
        std::unique_ptr<CVoxFile> file = Import(Write("bad.sf2", BuildSf2(plan, tables)), 0);
        EXPECT_EQ(prompts.texts, std::vector<std::string>{b.message});
        // A refused file leaves the object without instruments, not with some of them.
        EXPECT_EQ(file->GetInstrumentCount(), 0);
    }
    // A modulator table shorter than one record passes.
    const Sf2Plan plan = BasicSf2Spec();
    Sf2Tables tables = BuildSf2Tables(plan);
    // Modulator records have 10 bytes, so 6 do not make up one. The same table with one byte too
    // many was refused in the loop above.
    tables.imod.resize(6);
    prompts.texts.clear();
    Import(Write("short-imod.sf2", BuildSf2(plan, tables)), 1);
    EXPECT_TRUE(prompts.texts.empty());
}

// The list in front of "pdta" lacks the pad byte that RIFF asks for after an odd size, so the next
// list starts one byte earlier than the sizes say. The import has to find it there all the same.
TEST_F(SoundFonts, PdtaAfterAListWithoutItsPadByte)
{
    Sf2Plan plan = BasicSf2Spec();
    plan.unpaddedInfo = true;
    plan.bankName = "Odd";
    std::unique_ptr<CVoxFile> file = Import(plan);
    EXPECT_EQ(file->GetInstrumentCount(), 1);
    EXPECT_EQ(file->GetWaveCount(), 1);
    EXPECT_STREQ(file->GetInfoString(10), "Odd");
}

TEST_F(SoundFonts, DamagedSampleBoundsAndIndexes)
{
    Sf2Plan plan;
    plan.samples = {MakeSf2Sample("Good", 1, 60, 0, 1), MakeSf2Sample("Backwards", 1, 60, 0, 2),
                    MakeSf2Sample("Overflow", 1, 60, 0, 3), MakeSf2Sample("Outside", 1, 60, 0, 4),
                    MakeSf2Sample("BadLoop", 1, 60, 0, 5)};
    // Taken before the bounds are changed below, while the starts still follow from the plan.
    const std::vector<std::uint32_t> starts = Sf2SampleStarts(plan);
    // Replaces a sample's bounds with absolute positions in the bank's sample data, loop included,
    // so that it can describe a sample that does not exist.
    auto raw = [&](std::size_t n, std::uint32_t start, std::uint32_t end, std::uint32_t ls, std::uint32_t le) {
        Sf2Sample& s = plan.samples[n];
        s.rawBounds = true;
        s.start = start;
        s.end = end;
        s.loopStartAbs = ls;
        s.loopEndAbs = le;
    };
    // Ends 60 frames before it starts; an unsigned length taken from this would be enormous.
    raw(1, starts[1] + 60, starts[1], starts[1], starts[1] + 10);
    raw(2, 0, 0x80000001u, 8, 16);  // end x 2 wraps to 2 in 32 bits
    raw(3, starts[3], starts[3] + 100000, starts[3], starts[3] + 10);
    // The sample itself is sound and only its loop runs backwards, from 40 to 20. It must lose the
    // loop and nothing else.
    raw(4, starts[4], starts[4] + 64, starts[4] + 40, starts[4] + 20);
    plan.instruments = {
        {"Mixed",
         {Zone({Sf2Range(kGenKeyRange, 0, 31), {kGenSampleId, 1}}),
          Zone({Sf2Range(kGenKeyRange, 32, 63), {kGenSampleId, 2}}),
          Zone({Sf2Range(kGenKeyRange, 64, 95), {kGenSampleModes, 1}, {kGenSampleId, 0}}),
          Zone({Sf2Range(kGenKeyRange, 96, 127), {kGenSampleModes, 1}, {kGenSampleId, 4}}),
          Zone({{kGenSampleId, 99}})}},  // no such sample: no region
    };
    plan.presets = {{"Kept", 0, 0, {Zone({{kGenInstrument, 0}})}},
                    {"No such instrument", 1, 0, {Zone({{kGenInstrument, 7}})}},
                    {"Also kept", 2, 0, {Zone({{kGenInstrument, 0}})}}};

    std::unique_ptr<CVoxFile> file = Import(plan);
    ASSERT_EQ(file->GetWaveCount(), 5);
    // A sample whose data cannot be read is marked deleted but keeps its place, so the zones'
    // sample numbers still fit.
    const int deleted[] = {0, 1, 1, 1, 0};
    for (int w = 0; w < 5; ++w)
        EXPECT_EQ(file->GetWave(w)->IsDeleted(), deleted[w]) << file->GetWave(w)->GetName();
    EXPECT_EQ(file->GetWave(4)->GetLoopCount(), 0);  // a loop that runs backwards is dropped
    EXPECT_EQ(file->GetWave(0)->GetLoopCount(), 1);

    ASSERT_EQ(file->GetInstrumentCount(), 2);  // the preset without an instrument is dropped
    const CVoxInstrument* inst = file->GetInstrument(0, 0);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->GetRegionCount(), 4);
    // Zones on unreadable samples keep their regions, with -1 for the wave; zones on ROM samples
    // lose theirs. Only the fifth zone, whose sample number does not exist, gives no region here.
    const int waves[] = {-1, -1, 0, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(inst->GetRegion(i)->GetWaveIndex(0), waves[i]) << i;
        EXPECT_LE(inst->GetRegion(i)->GetSubregion(0)->GetUnityNote(), 127);
    }
    EXPECT_EQ(inst->GetRegion(3)->GetSubregion(0)->Loop().lengthFrames, 0u);  // no wave loop to offset
    // No offsets in this zone, so the cell has the wave's own loop, 8..56.
    EXPECT_EQ(inst->GetRegion(2)->GetSubregion(0)->Loop().lengthFrames, 48u);

    // Indexes that run out of their tables: the zones and presets they name are skipped.
    // The third preset's bags start at 0xFFFF: the second preset runs on into the third
    // one's zone (the bags after it lie outside the table), the third runs backwards.
    // The third zone's generators start past the table: the second and third zones
    // fall out.
    Sf2Tables tables = BuildSf2Tables(plan);
    // Preset headers have 38 bytes, with the first bag's index at byte 24, low byte first; both
    // bytes of the third header are set. The second preset then covers bags 1 and 2: bag 1 names
    // the absent instrument 7, bag 2 the good one.
    tables.phdr[2 * 38 + 24] = 0xFF;
    tables.phdr[2 * 38 + 25] = 0xFF;
    tables.ibag[2 * 4] = 0xFF;
    tables.ibag[2 * 4 + 1] = 0xFF;
    // The assignment destroys the first object, so inst points at nothing until it is set again in
    // the loop below.
    file = Import(Write("indexes.sf2", BuildSf2(plan, tables)));
    ASSERT_EQ(file->GetInstrumentCount(), 2);
    EXPECT_STREQ(file->GetInstrument(0)->GetName(), "Kept");
    EXPECT_STREQ(file->GetInstrument(1)->GetName(), "No such instrument");
    for (int i = 0; i < 2; ++i) {
        inst = file->GetInstrument(i);
        ASSERT_EQ(inst->GetRegionCount(), 2);
        // Keys 32-63 and 64-95 belonged to the two zones that fell out. The regions left are the
        // first zone's and, at index 1, the one on sample 4.
        EXPECT_EQ(inst->GetRegionByNote(40), -1);
        EXPECT_EQ(inst->GetRegionByNote(70), -1);
        EXPECT_EQ(inst->GetRegion(1)->GetWaveIndex(0), 4);
    }
}

// B and C both ask for bank 0, patch 1. The first one keeps the place, and its single region shows
// that C's zone was not added to it.
TEST_F(SoundFonts, RefusedInstrumentTakesItsZonesAlong)
{
    // Two others at different places: a third at an occupied place is refused.
    Sf2Plan plan = BasicSf2Spec();
    plan.presets = {{"A", 0, 0, {Zone({{kGenInstrument, 0}})}},
                    {"B", 1, 0, {Zone({{kGenInstrument, 0}})}},
                    {"C", 1, 0, {Zone({{kGenInstrument, 0}})}}};
    std::unique_ptr<CVoxFile> file = Import(plan);
    ASSERT_EQ(file->GetInstrumentCount(), 2);
    EXPECT_STREQ(file->GetInstrument(0, 1)->GetName(), "B");
    EXPECT_EQ(file->GetInstrument(0, 1)->GetRegionCount(), 1);
}

}  // namespace

namespace {

// Damage that leaves presets or zones out is told with their counts and marks the file
// damaged; an import that yields no instrument fails with its message.
TEST_F(SoundFonts, DamageThatLeavesPresetsOrZonesOutIsToldWithItsCounts)
{
    struct Case {
        const char* what;
        // The damage can be done at three stages: in the plan, in the tables built from it, or in
        // the bytes of the finished file. A null function skips its stage.
        std::function<void(Sf2Plan&)> plan;
        std::function<void(Sf2Tables&)> damage;
        int instruments;  // 0: the import fails
        // Looked for anywhere in the message, so a part of it is enough.
        std::string told;
        std::function<void(Bytes&)> bytes = nullptr;  // damage to the written file
    };
    // The last byte of the type of the form's list `type` becomes 'z'.
    const auto changeListType = [](const char* type) {
        // The result is kept in the table and called later; it holds only the pointer, so the type
        // has to be a string literal or something else that lives as long.
        return [type](Bytes& b) {
            const std::string list = std::string("LIST");
            for (std::size_t i = 12; i + 12 <= b.size(); i += 8 + LE32(b, i + 4) + (LE32(b, i + 4) & 1)) {
                if (std::equal(list.begin(), list.end(), b.begin() + static_cast<std::ptrdiff_t>(i)) &&
                    std::equal(type, type + 4, b.begin() + static_cast<std::ptrdiff_t>(i + 8))) {
                    // One letter changes and no size does, so the rest of the file can still be
                    // walked; only this list is no longer recognised.
                    b[i + 11] = 'z';
                    return;
                }
            }
            // Reached only when nothing matched. Without it a case whose damage hit nothing would
            // go on with a sound file.
            FAIL() << "no list " << type;
        };
    };
    // The last byte of the id of the chunk `id` inside the form's list `type` becomes 'z'.
    const auto changeChunkId = [](const char* type, const char* id) {
        return [type, id](Bytes& b) {
            const std::string list = std::string("LIST");
            for (std::size_t i = 12; i + 12 <= b.size(); i += 8 + LE32(b, i + 4) + (LE32(b, i + 4) & 1)) {
                if (!std::equal(list.begin(), list.end(), b.begin() + static_cast<std::ptrdiff_t>(i)) ||
                    !std::equal(type, type + 4, b.begin() + static_cast<std::ptrdiff_t>(i + 8)))
                    continue;
                // The end of this list's data. The inner walk stops there and does not run on into
                // the next list.
                const std::size_t end = i + 8 + LE32(b, i + 4);
                for (std::size_t j = i + 12; j + 8 <= end; j += 8 + LE32(b, j + 4) + (LE32(b, j + 4) & 1)) {
                    if (std::equal(id, id + 4, b.begin() + static_cast<std::ptrdiff_t>(j))) {
                        b[j + 3] = 'z';
                        return;
                    }
                }
            }
            FAIL() << "no chunk " << id << " in " << type;
        };
    };
    const auto twoPresets = [](Sf2Plan& p) {
        p.presets = {{"Kept", 0, 0, {Zone({{kGenInstrument, 0}})}}, {"Other", 1, 0, {Zone({{kGenInstrument, 0}})}}};
    };
    // The number after the damage is that of the instruments expected to be left. With any left
    // the import succeeds and tells what was lost; with 0 it has to fail.
    const Case cases[] = {
        {"a preset names no instrument",
         [](Sf2Plan& p) {
             p.presets = {{"Kept", 0, 0, {Zone({{kGenInstrument, 0}})}},
                          {"Lost", 1, 0, {Zone({{kGenInstrument, 7}})}}};
         },
         nullptr, 1, "1 zones could not be read"},
        {"a zone names no sample", [](Sf2Plan& p) { p.instruments[0].zones.push_back(Zone({{kGenSampleId, 99}})); },
         nullptr, 1, "1 zones could not be read"},
        {"a preset's bags run backwards", twoPresets,
         [](Sf2Tables& t) {
             // With two presets the record at index 2 is the closing one. The second preset would
             // then run from bag 1 to bag 0, so the preset is counted as lost, not its zones.
             t.phdr[2 * 38 + 24] = 0;  // the closing record's first bag: before the second preset's
             t.phdr[2 * 38 + 25] = 0;
         },
         1, "1 of 2 presets could not be read"},
        {"a sample lies past the sample data", nullptr,
         [](Sf2Tables& t) { std::fill_n(t.shdr.begin() + 24, 4, 0xFF); }, 1,
         "1 zones name a sample that is not in the file's sample data"},
        {"no preset names an instrument",
         [](Sf2Plan& p) {
             // Two presets with one zone each, so two zones are counted. Since no instrument
             // remains, the import fails, unlike in the first case.
             p.presets = {{"Lost", 0, 0, {Zone({{kGenInstrument, 7}})}},
                          {"Lost too", 1, 0, {Zone({{kGenInstrument, 9}})}}};
         },
         nullptr, 0, "2 zones could not be read"},
        {"the preset list's type", nullptr, nullptr, 0,
         "The list \"pdtz\" at offset", changeListType("pdta")},
        // A table of the preset list or the sample data whose chunk id is damaged.
        {"the preset headers' id", nullptr, nullptr, 0,
         "In the list \"pdta\", the chunk \"phdr\" is missing", changeChunkId("pdta", "phdr")},
        {"the preset zones' id", nullptr, nullptr, 0,
         "In the list \"pdta\", the chunk \"pbag\" is missing", changeChunkId("pdta", "pbag")},
        {"the instrument generators' id", nullptr, nullptr, 0,
         "In the list \"pdta\", the chunk \"igen\" is missing", changeChunkId("pdta", "igen")},
        {"the sample headers' id", nullptr, nullptr, 0,
         "In the list \"pdta\", the chunk \"shdr\" is missing", changeChunkId("pdta", "shdr")},
        {"the sample data's id", nullptr, nullptr, 1,
         "In the list \"sdta\", the chunk \"smpl\" is missing", changeChunkId("sdta", "smpl")},
    };
    // The stages run in order: the tables come from the changed plan, and the bytes from the
    // changed tables.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sf2Plan plan = BasicSf2Spec();
        if (c.plan)
            c.plan(plan);
        Sf2Tables tables = BuildSf2Tables(plan);
        if (c.damage)
            c.damage(tables);
        Bytes bytes = BuildSf2(plan, tables);
        if (c.bytes)
            c.bytes(bytes);
        PromptRecorder prompts;
        std::unique_ptr<CVoxFile> file = Import(Write("damaged.sf2", bytes), c.instruments ? 1 : 0);
        // One message in all, whatever was lost; the checks below read its opening and its counts
        // from that single text.
        ASSERT_EQ(prompts.texts.size(), 1u);
        // Searching backwards from position 0 can only match at the very start, so this tests how
        // the message begins.
        EXPECT_EQ(prompts.texts[0].rfind("This file is damaged.  ", 0), 0u) << prompts.texts[0];
        EXPECT_NE(prompts.texts[0].find(c.told), std::string::npos) << prompts.texts[0];
        // The mark is set in the cases that fail as well as in those that succeed.
        EXPECT_EQ(file->IsDamaged(), 1);
        EXPECT_EQ(file->GetInstrumentCount(), c.instruments);
        if (!c.instruments) {
            EXPECT_NE(prompts.texts[0].find("No instrument could be imported"), std::string::npos) << prompts.texts[0];
        }
    }
    // A file without presets is no damage, and no success either.
    Sf2Plan empty = BasicSf2Spec();
    // An orderly file that has nothing to import. The exact comparison below also shows that the
    // words about damage do not come before the message.
    empty.presets.clear();
    PromptRecorder prompts;
    Import(Write("empty.sf2", BuildSf2(empty)), 0);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"No instrument could be imported from this file."});
}

}  // namespace
