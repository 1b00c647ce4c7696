// SoundFont 2 import: presets become instruments, sample headers pool waves that point
// into the ".sf2" file, instrument zones foreign regions that the instrument then
// converts into its own regions.
#include "instfile/sf2import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "instfile/damage.h"
#include "instfile/foreigncell.h"
#include "instfile/instrument.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "shared/kx_instrument.h"

using orbi::riff::GetU16;
using orbi::riff::GetU32;

namespace {

constexpr FOURCC kSfbk = mmioFOURCC('s', 'f', 'b', 'k');
constexpr FOURCC kInfo = mmioFOURCC('I', 'N', 'F', 'O');
constexpr FOURCC kSdta = mmioFOURCC('s', 'd', 't', 'a');
constexpr FOURCC kPdta = mmioFOURCC('p', 'd', 't', 'a');
constexpr FOURCC kSmpl = mmioFOURCC('s', 'm', 'p', 'l');
constexpr FOURCC kPhdr = mmioFOURCC('p', 'h', 'd', 'r');
constexpr FOURCC kPbag = mmioFOURCC('p', 'b', 'a', 'g');
constexpr FOURCC kPmod = mmioFOURCC('p', 'm', 'o', 'd');
constexpr FOURCC kPgen = mmioFOURCC('p', 'g', 'e', 'n');
constexpr FOURCC kInst = mmioFOURCC('i', 'n', 's', 't');
constexpr FOURCC kIbag = mmioFOURCC('i', 'b', 'a', 'g');
constexpr FOURCC kImod = mmioFOURCC('i', 'm', 'o', 'd');
constexpr FOURCC kIgen = mmioFOURCC('i', 'g', 'e', 'n');
constexpr FOURCC kShdr = mmioFOURCC('s', 'h', 'd', 'r');

// Record sizes of the "pdta" tables.
constexpr DWORD kPhdrBytes = 38;
constexpr DWORD kBagBytes = 4;
constexpr DWORD kModBytes = 10;
constexpr DWORD kGenBytes = 4;
constexpr DWORD kInstBytes = 22;
constexpr DWORD kShdrBytes = 46;
constexpr int kNameChars = 20;

// 1200 time cents double a time, so -12000 is 2 to the power -10, about 1 ms. StartTimecents turns
// it into 0 s, while Timecents keeps the millisecond.
constexpr std::int16_t kNotSetTimecents = -12000;
// In absolute cents, about 19.9 kHz: a filter that is practically open.
constexpr std::int16_t kDefaultFilterFc = 13500;
constexpr std::int16_t kDefaultScaleTuning = 100;
constexpr std::int16_t kFullRange = 0x7F00;  // low 0, high 127
// Delay and attack generators below this many time cents count as no time at all.
constexpr int kInstantTimecents = -11959;
constexpr double kCoarseLoopFrames = 32768.0;
constexpr ULONG kMaxStartOffset = 2000;
// Lies above kMaxNote on purpose: ResolveRegions finds the cells that still carry it and replaces
// it with a real note.
constexpr WORD kOwnSampleNote = 0xFFFF;  // the cell takes the sample's unity note
constexpr WORD kMaxNote = 127;
constexpr WORD kFallbackNote = 60;
constexpr double kMinVibratoHz = 0.1, kMaxVibratoHz = 10.0;
constexpr double kVibratoControlDepth = 50;
constexpr double kMaxPitchSwingCents = 1200;

// A name may fill all 20 bytes without a terminator, so the length search is bounded by the field.
std::string RecordName(const BYTE* p)
{
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), kNameChars));
}

// The conversion takes 16.16 fixed point. The full range of a 16-bit generator fits: -32768 *
// 65536 is exactly the lowest 32-bit value. A generator of 1200 gives 2 s.
double Timecents(int g) { return TimecentsToSeconds(static_cast<std::int32_t>(g) * 65536); }
// Delay and attack times: the generators' "not set" values give 0 s.
double StartTimecents(int g) { return g < kInstantTimecents ? 0.0 : Timecents(g); }
// Absolute cents count from about 8.18 Hz, so a generator left at 0, such as an unset vibrato
// frequency, gives that and not 0 Hz.
double AbsoluteCentsToHertz(int g) { return AbsolutePitchToHertz(static_cast<std::int32_t>(g) * 65536); }

// A range generator packs two bounds into one 16-bit amount, the low one in the low byte: 0x7F00
// splits into 0 and 127. Going through the unsigned type keeps the sign out of the result.
int LowByte(std::int16_t v) { return static_cast<std::uint16_t>(v) & 0xFF; }
int HighByte(std::int16_t v) { return (static_cast<std::uint16_t>(v) >> 8) & 0xFF; }

short ClampToShort(std::int64_t v) { return static_cast<short>(std::clamp<std::int64_t>(v, -32768, 32767)); }

// A LIST written without the pad byte after its odd-sized data: the next "LIST" starts
// one byte before the position the ascent left.
// The size a cut chunk says it has, as stored in its header.
DWORD CutChunkStoredSize(HMMIO h, const MMCKINFO& ck)
{
    // ck.cksize holds what the file still has of a cut chunk, so the declared size is read again
    // from the header. The position is restored afterwards, since the caller goes on from there.
    const std::int64_t pos = mmioSeek(h, 0, SEEK_CUR);
    BYTE size[4] = {};
    // The size field is the four bytes right before the chunk's data. If it can't be read,
    // ck.cksize stands in, and the declared record count then equals the count of whole records
    // read.
    const std::int64_t field = static_cast<std::int64_t>(ck.dwDataOffset) - 4;
    if (mmioSeek(h, field, SEEK_SET) != field || mmioRead(h, size, sizeof size) != static_cast<LONG>(sizeof size))
        orbi::riff::PutU32(size, ck.cksize);
    mmioSeek(h, pos, SEEK_SET);
    return GetU32(size);
}

void StepBackOverMissingPad(HMMIO h, const MMCKINFO& list)
{
    if ((list.cksize & 1) == 0)
        return;
    // The ascent skips a pad byte after odd-sized data. If none was written, it skipped the "L" of
    // the next "LIST" and the stream now stands at "IST". With data ending at 101, the ascent
    // leaves 102 and the step back gives 101.
    const std::int64_t pos = mmioSeek(h, 0, SEEK_CUR);
    BYTE next[3];
    const bool missing = pos > 0 && mmioRead(h, next, sizeof next) == static_cast<LONG>(sizeof next) &&
                         std::memcmp(next, "IST", sizeof next) == 0;
    // Runs in both cases, because the test read has moved the stream; near the end of the file,
    // where three bytes can't be read, the old position is restored.
    mmioSeek(h, missing ? pos - 1 : pos, SEEK_SET);
}

}  // namespace

// --- Generators --------------------------------------------------------------------------------

CSoundFontImporter::GeneratorSet CSoundFontImporter::InstrumentDefaults()
{
    // The values an instrument zone starts from. Generators not named below start at 0. Preset
    // zones don't use this set: their values are added to the instrument's, so they start from all
    // zeros in BuildInstrument.
    GeneratorSet g{};
    g[kSfInitialFilterFc] = kDefaultFilterFc;
    for (int n : {kSfDelayModLfo, kSfDelayVibLfo, kSfDelayModEnv, kSfAttackModEnv, kSfHoldModEnv, kSfDecayModEnv,
                  kSfReleaseModEnv, kSfDelayVolEnv, kSfAttackVolEnv, kSfHoldVolEnv, kSfDecayVolEnv, kSfReleaseVolEnv})
        g[static_cast<std::size_t>(n)] = kNotSetTimecents;
    g[kSfKeyRange] = kFullRange;
    g[kSfVelRange] = kFullRange;
    g[kSfKeynum] = -1;
    g[kSfVelocity] = -1;
    // Negative means that the zone names no root key; BuildRegion then marks the cell to take the
    // sample's own note.
    g[kSfOverridingRootKey] = -1;
    g[kSfScaleTuning] = kDefaultScaleTuning;
    return g;
}

// Merges one instrument zone with the preset zone that refers to it. Which rule a generator
// follows depends on its number: the instrument's value alone, the overlap of two ranges, or the
// sum.
CSoundFontImporter::GeneratorSet CSoundFontImporter::Combine(const GeneratorSet& i, const GeneratorSet& p)
{
    GeneratorSet out{};
    for (int n = 0; n < kSfGeneratorCount; ++n) {
        const auto k = static_cast<std::size_t>(n);
        switch (n) {
        // Sample addressing, the zone's sample and its playing mode: the instrument alone.
        case kSfStartAddrsOffset:
        case kSfEndAddrsOffset:
        case kSfStartloopAddrsOffset:
        case kSfEndloopAddrsOffset:
        case kSfStartAddrsCoarseOffset:
        case kSfEndAddrsCoarseOffset:
        case kSfStartloopAddrsCoarseOffset:
        case kSfEndloopAddrsCoarseOffset:
        case kSfKeynum:
        case kSfVelocity:
        case kSfSampleId:
        case kSfSampleModes:
        case kSfExclusiveClass:
        case kSfOverridingRootKey: out[k] = i[k]; break;
        case kSfKeyRange:
        case kSfVelRange: {
            // The overlap: the higher low bound and the lower high bound. Instrument 36 to 72 with
            // preset 48 to 60 gives 48 to 60. A preset high bound of 0 means that no range was
            // set, as the preset set starts with zeros, and the instrument's 72 stays.
            const int low = std::max(LowByte(i[k]), LowByte(p[k]));
            const int high = HighByte(p[k]) != 0 && HighByte(p[k]) < HighByte(i[k]) ? HighByte(p[k]) : HighByte(i[k]);
            out[k] = static_cast<std::int16_t>(low | (high << 8));
            break;
        }
        default:
            // The preset's value is an offset: an instrument pan of -100 with a preset pan of 50
            // gives -50, and an unset preset generator adds 0.
            out[k] = static_cast<std::int16_t>(i[k] + p[k]);  // a 16-bit sum
            break;
        }
    }
    return out;
}

// Lays one zone's generators over the values that the caller put into the set, normally a copy of
// the global zone, so the zone's own generators win. Returns true when the generator `stop` was
// met, which tells a real zone from a global one. `valid` is separate: false means that the bag
// can't be used and the values are untouched.
bool CSoundFontImporter::ApplyBag(const std::vector<Bag>& bags, const std::vector<Generator>& gens, std::size_t bag,
                                  int stop, GeneratorSet& values, bool* valid)
{
    *valid = false;
    // A zone's generators end where the next bag's begin, so the last bag of the table has no zone
    // of its own.
    if (bag + 1 >= bags.size())
        return false;
    const std::size_t first = bags[bag].generatorIndex;
    const std::size_t end = bags[bag + 1].generatorIndex;
    // Equal bounds pass: such a zone is valid and simply has no generators.
    if (first > end || end > gens.size())
        return false;
    *valid = true;
    for (std::size_t g = first; g < end; ++g) {
        const WORD oper = gens[g].oper;
        // Unknown generator numbers are skipped, which also keeps the index inside the set.
        if (oper >= kSfGeneratorCount)
            continue;
        values[oper] = gens[g].amount;
        // The linking generator closes the zone; those behind it in the same bag have no effect.
        if (oper == stop)
            return true;
    }
    return false;
}

// --- Reading ----------------------------------------------------------------------------------

bool CSoundFontImporter::CheckVersion(WORD major, WORD minor) const
{
    char text[128];
    // Below 2 is refused, 2.x passes silently, and for 3.0 the user decides: "Yes" goes on,
    // another answer returns false, and Load then closes the stream and gives up.
    if (major < 2) {
        std::snprintf(text, sizeof text, "Sorry, can't read version %d.%d format", major, minor);
        MessageBoxNoOwner(text);
        return false;
    }
    if (major > 2) {
        std::snprintf(text, sizeof text, "Format is version %d.%d (expected 2.x); proceed anyway?", major, minor);
        return MessageBoxNoOwner(text, nullptr, MB_YESNO) == IDYES;
    }
    return true;
}

bool CSoundFontImporter::ReadPdta(HMMIO h, const MMCKINFO* list)
{
    bool ok = true;
    MMCKINFO ck{};
    // The nine tables the list holds; one that is not there (its id damaged, or left out)
    // takes its records with it.
    constexpr FOURCC kTables[] = {kPhdr, kPbag, kPmod, kPgen, kInst, kIbag, kImod, kIgen, kShdr};
    bool seen[std::size(kTables)] = {};
    while (ok && mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        for (std::size_t t = 0; t < std::size(kTables); ++t)
            seen[t] = seen[t] || ck.ckid == kTables[t];
        ChunkLogScope log(ck);
        const DWORD size = ck.cksize;
        // Each table is read whole and then split into records. RiffReadChunkData zero-fills after
        // a short read, so the parsing below doesn't meet uninitialized bytes.
        std::vector<BYTE> body(size);
        if (size > 0)
            RiffReadChunkData(h, body.data(), size, size);
        const BYTE* b = body.data();
        // A table that the end of a cut file cuts holds its whole records; the size
        // checks below do not apply to it. The sample headers lose only what the cut
        // took: the records before it are all samples (the terminal one is added back).
        const bool cut = (ck.dwFlags & MMIO_CUT) != 0;
        DWORD declaredRecords = 0;
        if (cut) {
            // The last branch serves "pbag", "ibag", "pgen" and "igen" alike, since bag and
            // generator records are both 4 bytes long.
            const DWORD record = ck.ckid == kPhdr ? kPhdrBytes
                                 : ck.ckid == kInst ? kInstBytes
                                 : ck.ckid == kShdr ? kShdrBytes
                                 : ck.ckid == kPmod || ck.ckid == kImod ? kModBytes
                                                                        : kBagBytes;
            declaredRecords = CutChunkStoredSize(h, ck) / record;
            m_cutNotes.push_back("In the list \"pdta\", " + vox::ChunkName(ck.ckid, 0) +
                                 " is cut by the end of the file after " + std::to_string(size / record) + " of its " +
                                 std::to_string(declaredRecords) + " records");
            // Shrinking a vector does not reallocate, so `b` stays valid. The tables below divide
            // `size` by the record size, which drops the partial record in the same way.
            body.resize(size / record * record);
        }
        // A failed check doesn't leave the branch: the whole records are still stored, the chunk
        // is ascended, and then `ok` ends the loop and makes the import fail.
        auto check = [&, cut](bool good, const char* message) {
            if (!good && !cut) {
                MessageBoxNoOwner(message);
                ok = false;
            }
        };
        if (ck.ckid == kPhdr) {
            check(size % kPhdrBytes == 0, "File is corrupt: bad PHDR size");
            m_presets.resize(size / kPhdrBytes);
            for (std::size_t i = 0; i < m_presets.size(); ++i) {
                const BYTE* r = b + i * kPhdrBytes;
                // After the 20-byte name come preset number, bank and first bag index, two bytes
                // each. The remaining 12 bytes of the record are not used.
                m_presets[i] = {RecordName(r), GetU16(r + 20), GetU16(r + 22), GetU16(r + 24)};
            }
        } else if (ck.ckid == kPbag || ck.ckid == kIbag) {
            const bool preset = ck.ckid == kPbag;
            check(size % kBagBytes == 0, preset ? "File is corrupt: bad PBAG size" : "File is corrupt: bad IBAG size");
            // Preset and instrument bags share one layout, so the chunk id only picks the target
            // table. The modulator and generator branches work the same way.
            std::vector<Bag>& bags = preset ? m_presetBags : m_instrumentBags;
            bags.resize(size / kBagBytes);
            for (std::size_t i = 0; i < bags.size(); ++i)
                bags[i] = {GetU16(b + i * kBagBytes), GetU16(b + i * kBagBytes + 2)};
        } else if (ck.ckid == kPmod || ck.ckid == kImod) {
            const bool preset = ck.ckid == kPmod;
            // Up to one record's worth of bytes passes whatever its size: 4 bytes are accepted and
            // give 0 modulators, while 14 bytes are refused.
            check(size <= kModBytes || size % kModBytes == 0,
                  preset ? "File is corrupt: bad PMOD size" : "File is corrupt: bad IMOD size");
            std::vector<Modulator>& mods = preset ? m_presetModulators : m_instrumentModulators;
            mods.resize(size / kModBytes);
            for (std::size_t i = 0; i < mods.size(); ++i) {
                const BYTE* r = b + i * kModBytes;
                mods[i] = {GetU16(r), GetU16(r + 2), static_cast<std::int16_t>(GetU16(r + 4)), GetU16(r + 6),
                           GetU16(r + 8)};
            }
        } else if (ck.ckid == kPgen || ck.ckid == kIgen) {
            const bool preset = ck.ckid == kPgen;
            check(size % kGenBytes == 0, preset ? "File is corrupt: bad PGEN size" : "File is corrupt: bad IGEN size");
            std::vector<Generator>& gens = preset ? m_presetGenerators : m_instrumentGenerators;
            gens.resize(size / kGenBytes);
            for (std::size_t i = 0; i < gens.size(); ++i)
                gens[i] = {GetU16(b + i * kGenBytes), static_cast<std::int16_t>(GetU16(b + i * kGenBytes + 2))};
        } else if (ck.ckid == kInst) {
            check(size % kInstBytes == 0, "File is corrupt: bad INST size");
            m_instruments.resize(size / kInstBytes);
            for (std::size_t i = 0; i < m_instruments.size(); ++i) {
                const BYTE* r = b + i * kInstBytes;
                m_instruments[i] = {RecordName(r), GetU16(r + 20)};
            }
        } else if (ck.ckid == kShdr) {
            check(size % kShdrBytes == 0, "File is corrupt: bad SHDR size");
            m_samples.resize(size / kShdrBytes);
            for (std::size_t i = 0; i < m_samples.size(); ++i) {
                const BYTE* r = b + i * kShdrBytes;
                SampleHeader& s = m_samples[i];
                s.name = RecordName(r);
                // The four positions count 16-bit frames from the start of the "smpl" data, not
                // bytes; AddWaves doubles them.
                s.start = GetU32(r + 20);
                s.end = GetU32(r + 24);
                s.loopStart = GetU32(r + 28);
                s.loopEnd = GetU32(r + 32);
                s.sampleRate = GetU32(r + 36);
                s.originalPitch = r[40];
                // Signed cents, so the byte 0xFB means -5.
                s.pitchCorrection = static_cast<std::int8_t>(r[41]);
                s.sampleLink = GetU16(r + 42);
                s.sampleType = GetU16(r + 44);
            }
            if (cut) {
                // The terminal record went with the cut: every whole one is a sample.
                m_samples.emplace_back();
                // Both counts include a closing record. With 100 declared and 40 whole ones read,
                // the table now has 41 entries and 100 - 41 = 59 samples are lost. With 99 read
                // the difference is 0, and only the closing record went.
                const std::size_t lost = declaredRecords > m_samples.size() ? declaredRecords - m_samples.size() : 0;
                m_cutNotes.push_back(lost ? std::to_string(lost) + " sample headers lay past the cut"
                                          : "Every sample header before the last, closing record was read");
            }
        }
        // Moves to the end of the chunk however much of it was read, so unknown chunks are passed
        // over too.
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    // In a cut file the cut's own sentences say what the end took.
    if (ok && !m_cut)
        for (std::size_t t = 0; t < std::size(kTables); ++t)
            if (!seen[t])
                m_missingChunks.push_back("In the list \"pdta\", " + vox::ChunkName(kTables[t], 0) +
                                          " is missing");
    // A missing table is only noted and doesn't fail the import; its records are then simply
    // absent for the zones that refer to them.
    return ok;
}

// --- Instruments and zones -----------------------------------------------------------------------

std::size_t CSoundFontImporter::EndInTable(std::size_t firstBag, std::size_t endBag, std::size_t bags)
{
    // The last bag of a table only ends the one before it.
    const std::size_t last = bags == 0 ? 0 : bags - 1;
    // With 10 bags, index 9 is the closing one: an end of 9 passes, while 14 counts one lost zone
    // and is cut to 9. A first bag of 12 gives 12 back, so that the caller's loop runs zero times.
    if (endBag <= last)
        return endBag;
    ++m_lostZones;
    return std::max(firstBag, last);
}

// Turns preset p into one instrument: each preset zone that names an instrument goes through
// BuildZones, which adds the regions. Record p + 1 must exist, because it supplies the end of the
// bag range; Load stops before the last record for this reason.
void CSoundFontImporter::BuildInstrument(CVoxFile& file, std::size_t p)
{
    const PresetHeader& header = m_presets[p];
    const std::size_t firstBag = header.bagIndex;
    std::size_t endBag = m_presets[p + 1].bagIndex;
    if (firstBag > endBag) {
        ++m_lostPresets;  // a preset whose bags run backwards is skipped
        return;
    }
    endBag = EndInTable(firstBag, endBag, m_presetBags.size());

    auto instrument = std::make_unique<CVoxInstrument>();
    instrument->SetName(header.name.c_str());
    instrument->m_attenuation = 0;
    // A SoundFont's wheel bends 2 semitones until the song's RPN 0 says otherwise: the
    // channel's range, not one of the instrument's own.
    instrument->m_bendRange = static_cast<short>(orbi::kx::kBendRangeOfChannel);
    // SoundFont files keep percussion in bank 128. It is passed on as bank 0 with the third
    // argument set.
    if (header.bank == 128)
        instrument->SetBankPatch(0, header.preset, 1);
    else
        instrument->SetBankPatch(header.bank, header.preset);

    // The regions are collected here first and reach m_regions only after the file has accepted
    // the instrument. Otherwise ResolveRegions could follow pointers into a refused, destroyed
    // instrument.
    std::vector<BuiltRegion> built;
    // The previous preset's global values must not leak into this one.
    m_presetGlobals.fill(0);
    for (std::size_t bag = firstBag; bag < endBag; ++bag) {
        // A fresh copy for each zone, so that one zone's generators don't carry over into the
        // next.
        GeneratorSet values = m_presetGlobals;
        bool valid = false;
        const bool hasInstrument = ApplyBag(m_presetBags, m_presetGenerators, bag, kSfInstrument, values, &valid);
        if (!valid) {
            ++m_lostZones;  // a zone whose generators lie outside the table is skipped
            continue;
        }
        // The index was stored in a signed amount and is read back as unsigned: -25536 stands for
        // 40000. Without an instrument, only the first zone counts, as the preset's global zone; a
        // later one has no effect.
        if (hasInstrument)
            BuildZones(static_cast<std::uint16_t>(values[kSfInstrument]), values, *instrument, built);
        else if (bag == firstBag)
            m_presetGlobals = values;
    }

    // A refused instrument takes its regions with it.
    if (!file.AddInstrument(instrument.get(), 0)) {
        ++m_refusedPresets;
        return;
    }
    instrument.release();
    m_regions.insert(m_regions.end(), built.begin(), built.end());
}

// Walks the zones of one instrument record for a single preset zone. An instrument used by several
// preset zones is built again for each, since presetValues shape its regions.
void CSoundFontImporter::BuildZones(std::size_t index, const GeneratorSet& presetValues, CVoxInstrument& target,
                                    std::vector<BuiltRegion>& built)
{
    if (index + 1 >= m_instruments.size()) {
        ++m_lostZones;  // no such instrument (the last record ends the table)
        return;
    }
    // The next record's bag index ends this one, as with presets.
    const std::size_t firstBag = m_instruments[index].bagIndex;
    std::size_t endBag = m_instruments[index + 1].bagIndex;
    if (firstBag > endBag) {
        ++m_lostZones;  // an instrument whose bags run backwards
        return;
    }
    endBag = EndInTable(firstBag, endBag, m_instrumentBags.size());
    // Each instrument starts again from the defaults, until its own global zone replaces them.
    m_instrumentGlobals = InstrumentDefaults();
    for (std::size_t bag = firstBag; bag < endBag; ++bag) {
        GeneratorSet values = m_instrumentGlobals;
        bool valid = false;
        const bool hasSample = ApplyBag(m_instrumentBags, m_instrumentGenerators, bag, kSfSampleId, values, &valid);
        if (!valid) {
            ++m_lostZones;
            continue;
        }
        if (hasSample) {
            BuiltRegion region;
            // A false result means that the zone is left out; BuildRegion has already counted it
            // or told the user where that applies.
            if (BuildRegion(values, presetValues, region)) {
                // The same pointer goes to the instrument and into `built`. ResolveRegions works
                // through the second one, so the regions must stay alive until it has run.
                target.AddForeignRegion(region.region);
                built.push_back(region);
            }
        } else if (bag == firstBag) {
            // The global zone holds defaults plus its own generators. The zones after it start
            // from this, and they add nothing to it.
            m_instrumentGlobals = values;
        }
    }
}

// Builds one foreign region with a single cell from a zone's combined generators. What depends on
// the wave, namely the sample's own note and tuning and the loop, is left for ResolveRegions,
// since the waves don't exist yet. On true the caller gets a bare pointer in `out` and must hand
// it on.
bool CSoundFontImporter::BuildRegion(const GeneratorSet& i, const GeneratorSet& p, BuiltRegion& out)
{
    const GeneratorSet g = Combine(i, p);
    auto at = [&g](int n) { return static_cast<int>(g[static_cast<std::size_t>(n)]); };

    // Sample numbers above 32767 arrive as negative amounts, hence the unsigned read.
    const std::size_t sampleId = static_cast<std::uint16_t>(g[kSfSampleId]);
    if (sampleId >= m_samples.size()) {
        ++m_lostZones;  // no such sample
        return false;
    }
    const WORD type = m_samples[sampleId].sampleType;
    if (type >= kSfFirstRomType) {
        // Many zones can refer to ROM samples, and the message appears once per import. These
        // zones don't count as lost.
        if (!m_romMessageShown) {
            m_romMessageShown = true;
            MessageBoxNoOwner(
                "This file contains references to one or more ROM samples.  The corresponding regions "
                "have been deleted.");
        }
        return false;
    }

    auto region = std::make_unique<CVoxRegion>();
    region->SetTableIndex(static_cast<ULONG>(sampleId));
    region->SetKeyRange(static_cast<WORD>(LowByte(g[kSfKeyRange])), static_cast<WORD>(HighByte(g[kSfKeyRange])));
    region->SetVelocityRange(static_cast<WORD>(LowByte(g[kSfVelRange])), static_cast<WORD>(HighByte(g[kSfVelRange])));
    region->SetKeyGroup(static_cast<std::uint16_t>(g[kSfExclusiveClass]));
    // The generator counts 0.1 dB, so 90 gives 9 dB.
    const double attenuation = at(kSfInitialAttenuation) * 0.1;
    region->SetAttenuation(attenuation);
    region->SetPhaseMaster(type == kSfRightSample);

    auto owned = std::make_unique<CVoxSubregion>();
    CVoxSubregion& cell = *owned;
    // On a refusal both unique_ptrs still own their objects and free them. After success the
    // region holds the cell, and `owned` must let go.
    if (!region->AddSubregion(owned.get()))
        return false;
    owned.release();

    // The cell gets two thirds of the region's value and no negative one: 9 dB becomes 6.
    cell.SetParam(ARTPARAM_ATTENUATION, std::max(0.0, attenuation) * 2 / 3);

    out.sampleModes = at(kSfSampleModes);
    cell.SetLoopMode(out.sampleModes);
    // The offset is the fine part plus 32768 frames for each coarse step: fine 100 and coarse 2
    // give 65636. They are only kept here, as the loop itself needs the wave's own loop points.
    if (out.sampleModes > 0) {
        out.loopStartOffset = at(kSfStartloopAddrsOffset) +
                              static_cast<std::int64_t>(at(kSfStartloopAddrsCoarseOffset) * kCoarseLoopFrames);
        out.loopEndOffset =
            at(kSfEndloopAddrsOffset) + static_cast<std::int64_t>(at(kSfEndloopAddrsCoarseOffset) * kCoarseLoopFrames);
    }

    // Pan counts 0.1 percent steps, so 250 becomes 25 percent.
    vox::SetPanByte(cell, vox::PanPercentToByte(at(kSfPan) * 0.1));

    // Semitones and cents merged into cents: coarse -1 and fine 30 give -70.
    const int tuning = at(kSfCoarseTune) * 100 + at(kSfFineTune);
    cell.SetParam(ARTPARAM_FINE_TUNE, ClampToShort(tuning));
    // Tracking is either on or off: a scale of 0 or less turns it off, and a positive one leaves
    // it on.
    if (at(kSfScaleTuning) <= 0)
        cell.SetPitchTrackingOff(1);
    const int root = at(kSfOverridingRootKey);
    // A missing or impossible root key becomes the marker that ResolveRegions later replaces with
    // the wave's note.
    cell.SetUnityNoteRaw(root < 0 || root > kMaxNote ? kOwnSampleNote : static_cast<WORD>(root));

    // EG1 from the volume envelope; its sustain generator is an attenuation in 0.1 dB.
    const double sustainDb = std::clamp(-at(kSfSustainVolEnv) * 0.1, -100.0, 0.0);
    // The target envelope has no delay or hold stage, so delay is added to the attack and hold to
    // the decay.
    vox::SetEg1FromEnvelope(cell, StartTimecents(at(kSfDelayVolEnv)) + StartTimecents(at(kSfAttackVolEnv)),
                            Timecents(at(kSfHoldVolEnv)) + Timecents(at(kSfDecayVolEnv)),
                            std::exp2(sustainDb / 6) * 100, Timecents(at(kSfReleaseVolEnv)));

    // EG2 from the modulation envelope; its sustain generator is a decrease in 0.1 %.
    const double eg2Attack = StartTimecents(at(kSfDelayModEnv)) + StartTimecents(at(kSfAttackModEnv));
    // 300 means a decrease of 30 percent and gives a sustain of 70. The filter and the pitch swing
    // below use this value too.
    const double eg2Sustain = std::clamp(100 - at(kSfSustainModEnv) * 0.1, 0.0, 100.0);
    cell.SetParam(ARTPARAM_EG2_ATTACK, eg2Attack);
    cell.SetParam(ARTPARAM_EG2_DECAY1, Timecents(at(kSfHoldModEnv)) + Timecents(at(kSfDecayModEnv)));
    cell.SetParam(ARTPARAM_EG2_SUSTAIN, eg2Sustain);
    cell.SetParam(ARTPARAM_EG2_RELEASE, Timecents(at(kSfReleaseModEnv)));

    // Resonance is set only when the call reports success.
    if (vox::SetFilterFromEnvelope(cell, AbsoluteCentsToHertz(at(kSfInitialFilterFc)), at(kSfModEnvToFilterFc),
                                   eg2Sustain)) {
        const double q = at(kSfInitialFilterQ) * 0.1;  // dB
        // Maps 0 to 24 dB onto 0 to 127 and cuts off the fraction: 12 dB gives 63.5 and so 63.
        // Higher values stay at 127, and 0 or less leaves the parameter alone.
        if (q >= 24)
            cell.SetParam(ARTPARAM_FILTER_RESONANCE, 127);
        else if (q > 0)
            cell.SetParam(ARTPARAM_FILTER_RESONANCE, std::trunc(q * 127 / 24));
    }

    // The modulation envelope's pitch swing: EG3 starts at the zone's tuning and rises
    // (or falls) to the tuning plus the swing.
    const double swing =
        std::clamp(at(kSfModEnvToPitch) * eg2Sustain * 0.01, -kMaxPitchSwingCents, kMaxPitchSwingCents);
    // Example: 600 cents at a sustain of 70 percent give a swing of 420. The tuning is raised by
    // 420 and EG3 gets a depth of -420, so the pitch starts at the zone's tuning and ends 420
    // cents above it.
    if (swing != 0) {
        cell.SetParam(ARTPARAM_EG3_ATTACK, eg2Attack);
        cell.SetParam(ARTPARAM_EG3_DEPTH, -std::trunc(swing));
        // Overwrites the fine tuning set earlier, so it has to come after that call.
        cell.SetParam(ARTPARAM_FINE_TUNE, ClampToShort(tuning + static_cast<std::int64_t>(std::trunc(swing))));
    }

    // LFO3 from the vibrato LFO.
    cell.SetParam(ARTPARAM_LFO3_FREQUENCY,
                  std::clamp(AbsoluteCentsToHertz(at(kSfFreqVibLfo)), kMinVibratoHz, kMaxVibratoHz));
    cell.SetParam(ARTPARAM_LFO3_EXTERNAL_DEPTH, kVibratoControlDepth);
    cell.SetParam(ARTPARAM_LFO3_INTERNAL_DEPTH, at(kSfVibLfoToPitch));
    // Only a positive vibrato depth selects 3; zero and negative depths both give 1.
    cell.Lfo3().control = at(kSfVibLfoToPitch) > 0 ? 3 : 1;

    // Read as unsigned and capped: 1500 stays, 5000 becomes 2000.
    cell.m_sampleStartOffset = std::min<ULONG>(static_cast<std::uint16_t>(g[kSfStartAddrsOffset]), kMaxStartOffset);

    // Ownership passes to the caller; BuildZones gives the region to its instrument right away.
    out.region = region.release();
    return true;
}

// --- Waves --------------------------------------------------------------------------------------

void CSoundFontImporter::AddWaves(CVoxFile& file, HMMIO h, const char* path)
{
    if (m_samples.empty())
        return;
    // Each header but the closing one adds a wave, usable or not. The regions hold sample numbers
    // as table indexes, so leaving a wave out would shift the later ones onto the wrong sound.
    for (std::size_t n = 0; n + 1 < m_samples.size(); ++n) {
        const SampleHeader& s = m_samples[n];
        auto wave = std::make_unique<CVoxWave>();
        wave->SetName(s.name.c_str());
        // 64-bit bounds: a sample must run forwards and lie inside the "smpl" chunk.
        const std::uint64_t endByte = static_cast<std::uint64_t>(s.end) * 2;
        // An end of 1000 frames needs 2000 bytes of data. A 32-bit product would wrap from 2^31
        // frames on and could let a wild header pass.
        const bool inside = m_haveSampleData && s.end > s.start && endByte <= m_sampleDataSize;
        if (s.sampleType < kSfFirstRomType && inside) {
            wave->SetDataSize(static_cast<ULONG>(endByte - static_cast<std::uint64_t>(s.start) * 2));
            // The audio stays in the file and the wave only records where it starts. The product
            // can't overflow: start lies before end, whose byte position was just checked against
            // the chunk size.
            wave->SetDataAddress(m_sampleDataOffset + s.start * 2);
            wave->SetVoxPath(path);
            // Added even when the header's loop points fail the test below, so that ResolveRegions
            // has a loop entry to read. Load removes zero-length loops afterwards.
            auto loop = std::make_unique<CVoxLoop>();
            if (s.loopStart >= s.start && s.loopEnd > s.loopStart && s.loopEnd <= s.end) {
                // Loop points become relative to the sample: start 1000 with a loop from 1200 to
                // 1700 gives start frame 200 and length 500.
                loop->startFrame = s.loopStart - s.start;
                loop->lengthFrames = s.loopEnd - s.loopStart;
            }
            wave->AddLoop(loop.release());
            // The correction goes in with its sign turned, to match ResolveRegions, which
            // subtracts the wave's cents from the cell's tuning.
            wave->SetPitch(s.originalPitch, static_cast<short>(-s.pitchCorrection));
            PcmFormatChunk format{};
            // Format tag 1 is plain PCM. The fields agree with each other: one channel of 16 bits
            // makes 2 bytes per frame.
            format.wFormatTag = 1;
            format.nChannels = 1;
            format.nSamplesPerSec = s.sampleRate;
            // Computed in 64 bits and capped, since an absurd rate from a damaged header would
            // overflow 32 bits when doubled.
            format.nAvgBytesPerSec =
                static_cast<DWORD>(std::min<std::uint64_t>(static_cast<std::uint64_t>(s.sampleRate) * 2, 0xFFFFFFFFu));
            format.nBlockAlign = 2;
            format.wBitsPerSample = 16;
            wave->SetPcmFormat(&format, sizeof format);
            // Takes the open stream, so AddWaves has to run before Load closes it, and the wave's
            // address and size must be set by now.
            wave->CalculateCRC(h);
        } else {
            // ROM samples and samples outside the data keep their pool index, unused.
            wave->SetDeleted(1);
        }
        file.AddWave(wave.release());
    }
}

void CSoundFontImporter::ResolveRegions(const CVoxFile& file)
{
    // Finishes what BuildRegion left open, now that the waves exist. It must run before Load
    // converts the foreign regions and deletes empty instruments, because m_regions holds bare
    // pointers to them.
    for (const BuiltRegion& built : m_regions) {
        CVoxRegion* region = built.region;
        CVoxSubregion* cell = region->GetSubregion(0);
        if (!cell)
            continue;
        const ULONG index = region->GetTableIndex();
        const CVoxWave* wave =
            index < static_cast<ULONG>(file.GetWaveCount()) ? file.GetWave(static_cast<int>(index)) : nullptr;
        // The zone is kept but gets no wave. With no sample to take a note from, a cell that still
        // carries the marker falls back to 60.
        if (!wave || wave->IsDeleted()) {
            ++m_zonesWithoutSample;
            region->SetTableIndex(orbi::kx::kNoWave);
            if (cell->GetUnityNote() > kMaxNote)
                cell->SetUnityNoteRaw(kFallbackNote);
            continue;
        }
        // The cell takes the wave's note together with its tuning: a zone tuning of 30 and wave
        // cents of -5 give 35. A zone with its own root key keeps its tuning as it is.
        if (cell->GetUnityNote() == kOwnSampleNote) {
            cell->SetParam(ARTPARAM_UNITY_NOTE, wave->GetUnityNote());
            cell->SetParam(ARTPARAM_FINE_TUNE, ClampToShort(cell->GetFineTune() - wave->GetFineTuningCents()));
        }
        // The note in a sample header is a raw byte and can be above 127; 255 becomes 60 here.
        if (cell->GetUnityNote() > kMaxNote)
            cell->SetParam(ARTPARAM_UNITY_NOTE, kFallbackNote);

        // The zone's loop, as offsets from the sample's own; it must stay inside the wave.
        cell->SetLoop(0, 0, 0);
        // Mode 0 leaves the cell with the empty loop just set.
        if (built.sampleModes != 0) {
            const CVoxLoop* own = wave->GetLoop(0);
            const std::int64_t w = own ? own->startFrame : 0;
            const std::int64_t l = own ? own->lengthFrames : 0;
            // With a sample loop at 200 of length 500 and zone offsets of 10 and -20, the loop
            // runs from 210 to 680, so its length is 470.
            const std::int64_t start = w + built.loopStartOffset;
            const std::int64_t end = w + l + built.loopEndOffset;
            // The signed 64-bit values let negative positions show up here, before the casts to
            // ULONG. A loop that fails the test is dropped and not trimmed.
            if (end > start && start >= 0 && end <= static_cast<std::int64_t>(wave->GetSampleCount()))
                cell->SetLoop(static_cast<ULONG>(start), static_cast<ULONG>(end - start), 0);
        }
    }
}

// --- Import ---------------------------------------------------------------------------------

bool CSoundFontImporter::Load(CVoxFile& file, const char* path)
{
    const std::string name = path ? path : "";
    HMMIO h = mmioOpen(name.c_str(), MMIO_READ);
    if (!h) {
        MessageBoxNoOwnerString("Error opening " + name);
        return false;
    }
    // A form that says more than the file holds: the file was cut, and what lies before
    // the cut is read (chunks the cut runs through come marked MMIO_CUT).
    BYTE header[12] = {};
    const std::int64_t fileSize = mmioFileSize(h);
    // The first twelve bytes are "RIFF", the size and the form type. They are read ahead of the
    // normal descent, which needs the stream back at 0.
    const bool headerRead = mmioRead(h, header, sizeof header) == static_cast<LONG>(sizeof header);
    mmioSeek(h, 0, SEEK_SET);
    // The stored size leaves out the 8 bytes of id and size: a field of 1000 means a file of 1008
    // bytes.
    const std::int64_t declared = 8 + static_cast<std::int64_t>(GetU32(header + 4));
    m_cut = headerRead && GetU32(header) == FOURCC_RIFF && GetU32(header + 8) == kSfbk && declared > fileSize;
    // Must be set before the first descent, because it decides how chunks that run past the end of
    // the file are treated.
    mmioAcceptCut(h, m_cut);
    MMCKINFO form{};
    form.fccType = kSfbk;
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
        MessageBoxNoOwner("Not a valid Sound Font file");
        mmioClose(h);
        return false;
    }
    if (CVoxFile::m_bLogRequested)
        CVoxFile::LogChunk(&form);
    m_strayLists = vox::StrayLists(h, form);

    bool ok = true;
    MMCKINFO ck{};
    // The lists are taken in whatever order they come; those not handled here are passed over by
    // the ascent.
    while (ok && mmioDescend(h, &ck, &form, 0) == MMSYSERR_NOERROR) {
        {
            ChunkLogScope log(ck);
            if (ck.ckid == FOURCC_LIST && ck.fccType == kInfo) {
                sfVersionTag version;
                file.ParseInfo(h, &ck, &version);
                // A refusal ends the loop, so lists after this one are not read.
                ok = CheckVersion(version.wMajor, version.wMinor);
            } else if (ck.ckid == FOURCC_LIST && ck.fccType == kSdta) {
                MMCKINFO data{};
                data.ckid = kSmpl;
                if (mmioDescend(h, &data, &ck, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
                    // Only the position and size are kept. The sample data itself is not loaded.
                    m_sampleDataOffset = data.dwDataOffset;
                    m_sampleDataSize = data.cksize;
                    m_haveSampleData = true;
                    if (data.dwFlags & MMIO_CUT)
                        m_cutNotes.push_back("The sample data is cut by the end of the file; samples past the cut "
                                             "could not be read");
                } else if (!m_cut) {
                    m_missingChunks.push_back("In the list \"sdta\", " + vox::ChunkName(kSmpl, 0) +
                                              " is missing");
                }
            } else if (ck.ckid == FOURCC_LIST && ck.fccType == kPdta) {
                ok = ReadPdta(h, &ck);
            }
        }
        mmioAscend(h, &ck, 0);
        // Needs the size in ck and the position that the ascent left, so it stands between the
        // ascent and the reset of ck.
        if (ck.ckid == FOURCC_LIST)
            StepBackOverMissingPad(h, ck);
        ck = MMCKINFO{};
    }
    // CheckVersion and ReadPdta have already spoken to the user, so this exit adds no message.
    if (!ok) {
        mmioClose(h);
        return false;
    }

    // The table's last record only closes it and isn't a preset; the count is kept for DropNotes,
    // since the table is cleared before then.
    const int presets = m_presets.empty() ? 0 : static_cast<int>(m_presets.size() - 1);
    for (std::size_t p = 0; p + 1 < m_presets.size(); ++p)
        BuildInstrument(file, p);
    file.AddWaveGroup(kDefaultWaveGroupName);
    AddWaves(file, h, name.c_str());
    // AddWaves is the last step that reads from this stream.
    mmioClose(h);

    ResolveRegions(file);
    // Done only after ResolveRegions, which uses even a zero-length loop as the base for a zone's
    // offsets.
    for (int w = 0; w < file.GetWaveCount(); ++w) {
        CVoxWave* wave = file.GetWave(w);
        if (const CVoxLoop* loop = wave->GetLoop(0); loop && loop->lengthFrames == 0)
            wave->SetLoopCount(0);
    }

    // The raw tables have done their work, and the pointers in m_regions must not be used past
    // this point. The counters and notes stay, because the message below is built from them.
    m_presets.clear();
    m_presetBags.clear();
    m_presetModulators.clear();
    m_presetGenerators.clear();
    m_instruments.clear();
    m_instrumentBags.clear();
    m_instrumentModulators.clear();
    m_instrumentGenerators.clear();
    m_samples.clear();
    m_regions.clear();
    // Counts down, so that deleting an instrument doesn't shift those still to be visited.
    for (int n = file.GetInstrumentCount() - 1; n >= 0; --n)
        if (!file.GetInstrument(n)->ConvertForeignRegions()) {
            file.DeleteInstrument(n);
            ++m_emptyPresets;
        }

    // One message says what the cut took and what was left out.
    std::vector<std::string> sentences;
    if (m_cut) {
        sentences.push_back("The file is shorter than it says: its header gives " + std::to_string(declared) +
                            " bytes, the file holds " + std::to_string(fileSize));
        sentences.insert(sentences.end(), m_cutNotes.begin(), m_cutNotes.end());
    }
    sentences.insert(sentences.end(), m_strayLists.begin(), m_strayLists.end());
    sentences.insert(sentences.end(), m_missingChunks.begin(), m_missingChunks.end());
    const std::vector<std::string> dropped = DropNotes(presets);
    sentences.insert(sentences.end(), dropped.begin(), dropped.end());
    const bool damaged = m_cut || DroppedForDamage();
    // Captures the sentences by reference, so a sentence added just before the call still appears.
    // For a damaged file the common opening text replaces `head`.
    auto tell = [&](const char* head) {
        std::string text = damaged ? vox::kDamagedFile : head;
        for (const std::string& sentence : sentences)
            text += "  " + sentence + ".";
        MessageBoxNoOwnerString(text);
    };
    // An import without a single instrument counts as failed even though the file was readable,
    // and it always shows a message.
    if (file.GetInstrumentCount() == 0) {
        if (damaged)
            sentences.push_back("No instrument could be imported from it");
        tell("No instrument could be imported from this file.");
        return false;
    }
    // A partial import still succeeds: the user is told what is missing and the result stays true.
    // With nothing to report, no message appears.
    if (!sentences.empty()) {
        if (m_cut)
            sentences.push_back("What lay before the cut was read");
        tell("Not every preset of this file could be imported.");
    }
    return true;
}

// Gives one sentence for each counter that isn't zero. They carry no full stop, since `tell` adds
// it.
std::vector<std::string> CSoundFontImporter::DropNotes(int presets) const
{
    std::vector<std::string> notes;
    // Joined with a count, this reads for example "2 of 40 presets could not be read and were left
    // out".
    const std::string ofPresets = " of " + std::to_string(presets) + " presets ";
    if (m_lostPresets)
        notes.push_back(std::to_string(m_lostPresets) + ofPresets + "could not be read and were left out");
    if (m_lostZones)
        notes.push_back(std::to_string(m_lostZones) +
                        " zones could not be read (damaged records, or no such instrument or sample) and were left out");
    if (m_zonesWithoutSample)
        notes.push_back(std::to_string(m_zonesWithoutSample) +
                        " zones name a sample that is not in the file's sample data; they have no wave");
    if (m_refusedPresets)
        notes.push_back(std::to_string(m_refusedPresets) + ofPresets +
                        "have the bank and program of an earlier one and were left out");
    if (m_emptyPresets)
        notes.push_back(std::to_string(m_emptyPresets) + ofPresets + "were left without a region and were left out");
    return notes;
}

// The entry of CVoxFile::Load for ".sf2" paths.
int CVoxFile::LoadSoundFont2(const char* path)
{
    // A new importer for each load, so counters and notes from an earlier file can't mix in.
    CSoundFontImporter importer;
    const bool imported = importer.Load(*this, path);
    // Set whatever Load returned, so a failed import also updates the flag. The || binds tighter
    // than the ?:, so either condition gives 1.
    m_bDamaged = importer.WasCut() || importer.DroppedForDamage() ? 1 : 0;
    return imported ? 1 : 0;
}
