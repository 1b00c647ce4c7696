// CSoundFontImporter: fills an empty CVoxFile from a SoundFont 2 file (RIFF form
// "sfbk"): one instrument per preset, one pool wave per sample header (its bytes stay in
// the ".sf2" file until the instrument file is saved), one foreign region with one cell
// per instrument zone, converted at the end into regions with layers and velocity
// splits (not exported).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "platform/riff/riff.h"

class CVoxFile;
class CVoxInstrument;
class CVoxRegion;

// Generator numbers of the SoundFont 2.01 format that the importer reads.
enum SfGenerator : int {
    kSfStartAddrsOffset = 0,
    kSfEndAddrsOffset = 1,
    kSfStartloopAddrsOffset = 2,
    kSfEndloopAddrsOffset = 3,
    kSfStartAddrsCoarseOffset = 4,
    kSfVibLfoToPitch = 6,
    kSfModEnvToPitch = 7,
    kSfInitialFilterFc = 8,
    kSfInitialFilterQ = 9,
    kSfModEnvToFilterFc = 11,
    kSfEndAddrsCoarseOffset = 12,
    kSfPan = 17,
    kSfDelayModLfo = 21,
    kSfDelayVibLfo = 23,
    kSfFreqVibLfo = 24,
    kSfDelayModEnv = 25,
    kSfAttackModEnv = 26,
    kSfHoldModEnv = 27,
    kSfDecayModEnv = 28,
    kSfSustainModEnv = 29,
    kSfReleaseModEnv = 30,
    kSfDelayVolEnv = 33,
    kSfAttackVolEnv = 34,
    kSfHoldVolEnv = 35,
    kSfDecayVolEnv = 36,
    kSfSustainVolEnv = 37,
    kSfReleaseVolEnv = 38,
    kSfInstrument = 41,
    kSfKeyRange = 43,
    kSfVelRange = 44,
    kSfStartloopAddrsCoarseOffset = 45,
    kSfKeynum = 46,
    kSfVelocity = 47,
    kSfInitialAttenuation = 48,
    kSfEndloopAddrsCoarseOffset = 50,
    kSfCoarseTune = 51,
    kSfFineTune = 52,
    kSfSampleId = 53,
    kSfSampleModes = 54,
    kSfScaleTuning = 56,
    kSfExclusiveClass = 57,
    kSfOverridingRootKey = 58,
    kSfGeneratorCount = 59,  // numbers from here on are ignored
};

// Sample types below this are RAM samples (1 mono, 2 right, 4 left, 8 linked).
inline constexpr WORD kSfFirstRomType = 9;
inline constexpr WORD kSfRightSample = 2;

class CSoundFontImporter {
public:
    CSoundFontImporter() = default;
    CSoundFontImporter(const CSoundFontImporter&) = delete;
    CSoundFontImporter& operator=(const CSoundFontImporter&) = delete;

    // Imports the file at `path` into `file`, which should be empty. False (after its
    // message) when the file cannot be read as a SoundFont 2 file; what was added
    // before the failure stays.
    bool Load(CVoxFile& file, const char* path);
    // After Load: the file was shorter than its header says (it was cut); what lay
    // before the cut was imported and the user was told what the cut took.
    bool WasCut() const { return m_cut; }
    // After Load: presets or zones were left out because their records are damaged, or a
    // list of the form was not read because its type is damaged (the user was told which).
    bool DroppedForDamage() const
    {
        return m_lostPresets + m_lostZones + m_zonesWithoutSample > 0 || !m_strayLists.empty() ||
               !m_missingChunks.empty();
    }

    // One generator value per generator number; keyRange and velRange hold the low
    // value in their first byte and the high one in their second.
    using GeneratorSet = std::array<std::int16_t, kSfGeneratorCount>;

private:
    struct PresetHeader {
        std::string name;
        WORD preset = 0, bank = 0, bagIndex = 0;
    };
    struct Bag {
        WORD generatorIndex = 0, modulatorIndex = 0;
    };
    struct Modulator {
        WORD source = 0, destination = 0;
        std::int16_t amount = 0;
        WORD amountSource = 0, transform = 0;
    };
    struct Generator {
        WORD oper = 0;
        std::int16_t amount = 0;
    };
    struct InstrumentHeader {
        std::string name;
        WORD bagIndex = 0;
    };
    struct SampleHeader {
        std::string name;
        DWORD start = 0, end = 0, loopStart = 0, loopEnd = 0, sampleRate = 0;
        BYTE originalPitch = 60;
        std::int8_t pitchCorrection = 0;
        WORD sampleLink = 0, sampleType = 0;
    };
    // A region built from a zone, with the zone's loop as offsets from the sample's.
    struct BuiltRegion {
        CVoxRegion* region = nullptr;
        int sampleModes = 0;
        std::int64_t loopStartOffset = 0;
        std::int64_t loopEndOffset = 0;
    };

    bool ReadPdta(HMMIO h, const MMCKINFO* list);
    bool CheckVersion(WORD major, WORD minor) const;
    void BuildInstrument(CVoxFile& file, std::size_t preset);
    void BuildZones(std::size_t instrument, const GeneratorSet& presetValues, CVoxInstrument& target,
                    std::vector<BuiltRegion>& built);
    bool BuildRegion(const GeneratorSet& instrumentValues, const GeneratorSet& presetValues, BuiltRegion& out);
    void AddWaves(CVoxFile& file, HMMIO h, const char* path);
    void ResolveRegions(const CVoxFile& file);
    // The end of a run of bags cut to the bags of its table (counting a cut as lost zones).
    std::size_t EndInTable(std::size_t firstBag, std::size_t endBag, std::size_t bags);
    // The sentences telling what was left out; empty when nothing was.
    std::vector<std::string> DropNotes(int presets) const;

    static GeneratorSet InstrumentDefaults();
    static GeneratorSet Combine(const GeneratorSet& i, const GeneratorSet& p);
    // Applies the generators of one bag to `values` up to (and including) the first
    // generator `stop`; true when `stop` was met. False in *valid when the bag's
    // generator range is out of its table.
    static bool ApplyBag(const std::vector<Bag>& bags, const std::vector<Generator>& gens, std::size_t bag, int stop,
                         GeneratorSet& values, bool* valid);

    std::vector<PresetHeader> m_presets;
    std::vector<Bag> m_presetBags;
    std::vector<Modulator> m_presetModulators;  // read, not used
    std::vector<Generator> m_presetGenerators;
    std::vector<InstrumentHeader> m_instruments;
    std::vector<Bag> m_instrumentBags;
    std::vector<Modulator> m_instrumentModulators;  // read, not used
    std::vector<Generator> m_instrumentGenerators;
    std::vector<SampleHeader> m_samples;

    DWORD m_sampleDataOffset = 0;  // file offset of the "smpl" chunk's data
    DWORD m_sampleDataSize = 0;    // 0 when the file has none
    bool m_haveSampleData = false;

    GeneratorSet m_presetGlobals{};
    GeneratorSet m_instrumentGlobals{};
    bool m_romMessageShown = false;
    bool m_cut = false;
    std::vector<std::string> m_cutNotes;  // what the end of a cut file took, for its message
    std::vector<std::string> m_strayLists;  // lists of a type that does not belong in the form
    std::vector<std::string> m_missingChunks;  // tables a list of the form holds without them

    std::vector<BuiltRegion> m_regions;  // in the order built

    // What the import left out, for its message.
    int m_lostPresets = 0;         // presets whose records are damaged
    int m_lostZones = 0;           // zones whose records are damaged or name no sample or instrument
    int m_zonesWithoutSample = 0;  // zones whose sample lies outside the sample data
    int m_refusedPresets = 0;      // presets at a bank and program an earlier one took
    int m_emptyPresets = 0;        // presets left without regions
};
