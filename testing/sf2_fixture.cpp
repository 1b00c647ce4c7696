/*
 * Turns a plan of samples, instruments and presets into the bytes of a SoundFont 2 file.
 * BuildSf2Tables flattens the nested zones into the pdta tables, whose records refer to each other
 * by running index. BuildSf2 then wraps those tables, the optional INFO list and the sample data
 * into one RIFF form. Sample headers and sample data are produced separately and agree only
 * because both use the same frame counts and gap. A test can change the tables between the two
 * steps and pass them to the second BuildSf2.
 */
#include "testing/sf2_fixture.h"

#include "testing/sine_points.h"

namespace orbi::testing {

namespace {

// Counted in 16-bit points, so 92 bytes. Sf2SampleStarts and BuildSf2 must both use it, or every
// header after the first points at the wrong data.
constexpr std::uint32_t kZeroPointsAfterSample = 46;
constexpr std::size_t kNameBytes = 20;

// Cuts or zero-fills to exactly 20 bytes, which keeps the table records at their fixed size; a
// name of 20 characters or more ends up without a terminator.
Bytes Name20(const std::string& name)
{
    Bytes out = Text(name.substr(0, kNameBytes));
    out.resize(kNameBytes, 0);
    return out;
}

Bytes I16(std::int16_t v) { return U16(static_cast<std::uint16_t>(v)); }

// Appends a zone list's bag, modulator and generator records, starting at the counts
// already written.
void AddZones(const std::vector<Sf2Zone>& zones, Bytes& bags, Bytes& mods, Bytes& gens, std::uint16_t& genCount,
              std::uint16_t& modCount)
{
    for (const Sf2Zone& z : zones) {
        // The bag is written before the zone's own records, so it holds the index of its first
        // generator and modulator. Zones with 2 and 1 generators get generator indexes 0 and 2,
        // and the caller's closing bag says 3.
        bags = Cat({bags, U16(genCount), U16(modCount)});
        for (const Sf2Generator& g : z.generators) {
            gens = Cat({gens, U16(g.oper), I16(g.amount)});
            ++genCount;
        }
        for (int m = 0; m < z.modulators; ++m) {
            // Modulators are blank 10-byte records; a plan chooses only how many there are.
            mods = Cat({mods, Zeros(10)});
            ++modCount;
        }
    }
}

}  // namespace

std::vector<std::int16_t> Sf2SampleData(const Sf2Sample& sample)
{
    // Given points win over the pattern, but `frames` is not adjusted here. It must equal their
    // number, since the starts and headers are computed from `frames`.
    if (!sample.points.empty())
        return sample.points;
    std::vector<std::int16_t> out(sample.frames);
    std::uint32_t x = 0x9E3779B9u * static_cast<std::uint32_t>(sample.seed + 1);
    for (std::int16_t& v : out) {
        // Unsigned wraparound makes the sequence repeat exactly for a seed. The upper half is
        // taken because the low bits of such a generator repeat after short cycles.
        x = x * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(x >> 16);
    }
    return out;
}

Sf2Sample MakeSf2Sample(const char* name, std::uint16_t type, std::uint8_t pitch, std::int8_t correction, int seed)
{
    Sf2Sample s;
    s.name = name;
    s.sampleType = type;
    s.originalPitch = pitch;
    s.pitchCorrection = correction;
    s.seed = seed;
    return s;
}

Sf2Sample SineSf2Sample(unsigned period, unsigned cycles, int amplitude)
{
    Sf2Sample s;
    s.name = "sine " + std::to_string(period);
    s.points = SinePoints(period, cycles, amplitude);
    s.frames = static_cast<std::uint32_t>(s.points.size());
    s.loopStart = 0;
    // The loop end is exclusive and counted from the sample's start, so the whole sine loops.
    s.loopEnd = s.frames;
    return s;
}

std::vector<std::uint32_t> Sf2SampleStarts(const Sf2Plan& plan)
{
    std::vector<std::uint32_t> starts;
    std::uint32_t at = 0;
    for (const Sf2Sample& s : plan.samples) {
        // Samples of 100 and 50 frames start at points 0 and 146.
        starts.push_back(at);
        at += s.frames + kZeroPointsAfterSample;
    }
    return starts;
}

Sf2Tables BuildSf2Tables(const Sf2Plan& plan)
{
    Sf2Tables t;
    std::uint16_t genCount = 0, modCount = 0, bagCount = 0;
    for (const Sf2Preset& p : plan.presets) {
        // Stores bagCount before this preset's zones are added, making it the index of the
        // preset's first bag.
        t.phdr = Cat({t.phdr, Name20(p.name), U16(p.preset), U16(p.bank), U16(bagCount), U32(0), U32(0), U32(0)});
        AddZones(p.zones, t.pbag, t.pmod, t.pgen, genCount, modCount);
        bagCount = static_cast<std::uint16_t>(bagCount + p.zones.size());
    }
    // A preset's zones end where the next record's begin, so the last real preset needs this
    // closing record. The bag, modulator and generator tables are closed likewise.
    t.phdr = Cat({t.phdr, Name20("EOP"), U16(0), U16(0), U16(bagCount), U32(0), U32(0), U32(0)});
    t.pbag = Cat({t.pbag, U16(genCount), U16(modCount)});
    t.pmod = Cat({t.pmod, Zeros(10)});
    t.pgen = Cat({t.pgen, U32(0)});

    // Instrument zones index their own tables, so the counts start again from zero.
    genCount = modCount = bagCount = 0;
    for (const Sf2Instrument& i : plan.instruments) {
        t.inst = Cat({t.inst, Name20(i.name), U16(bagCount)});
        AddZones(i.zones, t.ibag, t.imod, t.igen, genCount, modCount);
        bagCount = static_cast<std::uint16_t>(bagCount + i.zones.size());
    }
    t.inst = Cat({t.inst, Name20("EOI"), U16(bagCount)});
    t.ibag = Cat({t.ibag, U16(genCount), U16(modCount)});
    t.imod = Cat({t.imod, Zeros(10)});
    t.igen = Cat({t.igen, U32(0)});

    const std::vector<std::uint32_t> starts = Sf2SampleStarts(plan);
    for (std::size_t n = 0; n < plan.samples.size(); ++n) {
        const Sf2Sample& s = plan.samples[n];
        // With rawBounds the four positions go out unchecked, as absolute points. Otherwise loop
        // points are relative: a sample starting at 146 with loopStart 10 is stored as 156.
        const std::uint32_t start = s.rawBounds ? s.start : starts[n];
        const std::uint32_t end = s.rawBounds ? s.end : starts[n] + s.frames;
        const std::uint32_t loopStart = s.rawBounds ? s.loopStartAbs : starts[n] + s.loopStart;
        const std::uint32_t loopEnd = s.rawBounds ? s.loopEndAbs : starts[n] + s.loopEnd;
        t.shdr = Cat({t.shdr, Name20(s.name), U32(start), U32(end), U32(loopStart), U32(loopEnd), U32(s.sampleRate),
                      U8(s.originalPitch), U8(static_cast<std::uint8_t>(s.pitchCorrection)), U16(s.sampleLink),
                      U16(s.sampleType)});
    }
    t.shdr = Cat({t.shdr, Name20("EOS"), Zeros(26)});
    return t;
}

Bytes BuildSf2(const Sf2Plan& plan) { return BuildSf2(plan, BuildSf2Tables(plan)); }

Bytes BuildSf2(const Sf2Plan& plan, const Sf2Tables& t)
{
    Bytes info;
    if (plan.withInfo) {
        const Bytes ifil = Chunk("ifil", Cat({U16(plan.versionMajor), U16(plan.versionMinor)}));
        if (plan.unpaddedInfo) {
            // "INAM" of odd length, and neither it nor the LIST gets its pad byte.
            std::string name = plan.bankName;
            // An even name grows by one: "bank" becomes "bank!", 5 bytes. The LIST body is then 4
            // + 12 + 13 = 29 bytes, also odd, so the sdta list follows at an odd offset.
            if (name.size() % 2 == 0)
                name += "!";
            const Bytes inam = RawChunk("INAM", static_cast<std::uint32_t>(name.size()), Text(name));
            const Bytes body = Cat({Text("INFO"), ifil, inam});
            info = RawChunk("LIST", static_cast<std::uint32_t>(body.size()), body);
        } else {
            Bytes name = Text(plan.bankName);
            // The terminator counts in the chunk's size; Chunk adds a pad byte only if the total
            // is odd.
            name.push_back(0);
            info = List("INFO", Cat({ifil, Chunk("INAM", name)}));
        }
    }

    Bytes data;
    for (const Sf2Sample& s : plan.samples) {
        for (std::int16_t v : Sf2SampleData(s)) {
            data.push_back(static_cast<std::uint8_t>(v));
            data.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
        }
        data.insert(data.end(), 2 * kZeroPointsAfterSample, 0);
    }
    const Bytes sdta = List("sdta", Chunk("smpl", data));
    const Bytes pdta = List("pdta", Cat({Chunk("phdr", t.phdr), Chunk("pbag", t.pbag), Chunk("pmod", t.pmod),
                                         Chunk("pgen", t.pgen), Chunk("inst", t.inst), Chunk("ibag", t.ibag),
                                         Chunk("imod", t.imod), Chunk("igen", t.igen), Chunk("shdr", t.shdr)}));
    return Riff("sfbk", Cat({info, sdta, pdta}));
}

Sf2Plan BasicSf2Spec()
{
    Sf2Plan plan;
    plan.samples.push_back(Sf2Sample{});
    Sf2Instrument inst;
    // Inside a zone the sample generator comes last, since readers ignore generators after it; the
    // instrument generator ends a preset zone in the same way.
    inst.zones.push_back(Sf2Zone{{{kGenSampleModes, 1}, {kGenSampleId, 0}}});
    plan.instruments.push_back(inst);
    Sf2Preset preset;
    preset.zones.push_back(Sf2Zone{{{kGenInstrument, 0}}});
    plan.presets.push_back(preset);
    return plan;
}

Sf2Plan HiHatSf2Spec()
{
    Sf2Plan plan;
    plan.samples.push_back(MakeSf2Sample("closed hat", 1, 60, 0, 1));
    plan.samples.push_back(MakeSf2Sample("open hat", 1, 60, 0, 2));
    Sf2Instrument hats;
    hats.name = "hats";
    // Both zones share exclusive class 1, so either hat cuts off the other. The open hat loops
    // (mode 1) and the closed one plays once (mode 0), which makes the cut observable.
    hats.zones.push_back(Sf2Zone{{Sf2Range(kGenKeyRange, kSf2ClosedHatKey, kSf2ClosedHatKey),
                                  {kGenExclusiveClass, 1},
                                  {kGenSampleModes, 0},
                                  {kGenSampleId, 0}}});
    hats.zones.push_back(Sf2Zone{{Sf2Range(kGenKeyRange, kSf2OpenHatKey, kSf2OpenHatKey),
                                  {kGenExclusiveClass, 1},
                                  {kGenSampleModes, 1},
                                  {kGenSampleId, 1}}});
    plan.instruments.push_back(hats);
    Sf2Preset preset;
    preset.name = "Hats";
    preset.zones.push_back(Sf2Zone{{{kGenInstrument, 0}}});
    plan.presets.push_back(preset);
    return plan;
}

}  // namespace orbi::testing
