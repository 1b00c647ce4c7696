// DLS conditions ("cdl ") and the conversion of plain DLS and foreign regions into
// regions with cells, layers and velocity splits.
#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "instfile/tests/region_test_util.h"

namespace {

using namespace voxtest;

class Conditions : public VoxTest {
protected:
    // Evaluates a "cdl " body stored alone in a file.
    int Evaluate(const Bytes& body)
    {
        const std::string path = Write("cond.bin", body);
        HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
        EXPECT_NE(h, nullptr);
        const int result = EvaluateCdlChunk(h, static_cast<DWORD>(body.size()));
        mmioClose(h);
        return result;
    }
};

Bytes Op(std::uint16_t op) { return U16(op); }
Bytes Const(std::uint32_t v) { return Cat({U16(16), U32(v)}); }
Bytes Query(std::uint16_t op, std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::array<std::uint8_t, 8> d4)
{
    return Cat({U16(op), U32(d1), U16(d2), U16(d3), Bytes(d4.begin(), d4.end())});
}
Bytes SupportsDls1(std::uint16_t op = 17)
{
    return Query(op, 0x178F2F27, 0xC364, 0x11D1, {0xA7, 0x60, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12});
}
Bytes SupportsDls2(std::uint16_t op = 18)
{
    return Query(op, 0xF14599E5, 0x4689, 0x11D2, {0xAF, 0xA6, 0x00, 0xAA, 0x00, 0x24, 0xD8, 0xB6});
}
// Pushes y, then x (popped first), applies the operator, and compares with `expected`.
Bytes Yields(std::uint16_t op, std::uint32_t y, std::uint32_t x, std::uint32_t expected)
{
    return Cat({Const(y), Const(x), Op(op), Const(expected), Op(14)});
}

// Reads the first LIST "ins " of a DLS file's instrument list into `inst`.
void LoadInstrument(const std::string& path, CVoxInstrument& inst)
{
    EXPECT_TRUE(ReadFirstList(path, Id4("lins"), [&](HMMIO h, MMCKINFO& lins) {
        MMCKINFO list{};
        ASSERT_EQ(mmioDescend(h, &list, &lins, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(inst.Load(h, &list, nullptr), 1);
    }));
}

TEST_F(Conditions, EveryOperatorComputesItsValue)
{
    struct Case {
        const char* what;
        std::uint16_t op;
        std::uint32_t y, x, expected;
    } cases[] = {
        {"AND", 1, 0xF0F0, 0x0FF0, 0x00F0},
        {"OR", 2, 0xF000, 0x000F, 0xF00F},
        {"XOR", 3, 0xFF, 0x0F, 0xF0},
        {"ADD wraps", 4, 0xFFFFFFFF, 2, 1},
        {"SUBTRACT is X - Y", 5, 5, 3, 0xFFFFFFFE},
        {"MULTIPLY", 6, 7, 6, 42},
        {"MULTIPLY wraps", 6, 0x10000, 0x10000, 0},
        {"DIVIDE is X / Y", 7, 3, 12, 4},
        {"DIVIDE unsigned", 7, 2, 0xFFFFFFFE, 0x7FFFFFFF},
        {"DIVIDE by zero gives 0", 7, 0, 12, 0},
        {"LOGICAL_AND true", 8, 5, 7, 1},
        {"LOGICAL_AND false", 8, 0, 7, 0},
        {"LOGICAL_OR true", 9, 0, 9, 1},
        {"LOGICAL_OR false", 9, 0, 0, 0},
        {"LT is X < Y", 10, 3, 5, 0},
        {"LT true", 10, 5, 3, 1},
        {"LT unsigned", 10, 0xFFFFFFFF, 1, 1},
        {"LE equal", 11, 4, 4, 1},
        {"LE false", 11, 3, 4, 0},
        {"GT", 12, 3, 4, 1},
        {"GT unsigned", 12, 0xFFFFFFFF, 1, 0},
        {"GE equal", 13, 4, 4, 1},
        {"GE false", 13, 5, 4, 0},
        {"EQ", 14, 9, 9, 1},
        {"EQ false", 14, 9, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Evaluate(Yields(c.op, c.y, c.x, c.expected)), 1);
        EXPECT_EQ(Evaluate(Yields(c.op, c.y, c.x, c.expected + 1)), 0);
    }
    // NOT: all ones for 0, else 0.
    EXPECT_EQ(Evaluate(Cat({Const(0), Op(15), Const(0xFFFFFFFF), Op(14)})), 1);
    EXPECT_EQ(Evaluate(Cat({Const(5), Op(15)})), 0);
    // A zero divisor leaves a result the rest of the condition can use.
    EXPECT_EQ(Evaluate(Cat({Const(0), Const(12), Op(7), Op(15)})), 1);
}

TEST_F(Conditions, QueriesAndMalformedConditions)
{
    const Bytes dls2 = SupportsDls2();
    struct Case {
        const char* what;
        Bytes body;
        int expected;
    } cases[] = {
        {"QUERYSUPPORTED DLS2", SupportsDls2(), 1},
        {"QUERY DLS1", SupportsDls1(17), 1},
        {"QUERYSUPPORTED other GUID", Query(18, 0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}), 0},
        {"QUERY of DLS1 and DLS2 ANDed", Cat({SupportsDls1(), SupportsDls2(17), Op(1)}), 1},
        {"CONST 0 alone", Const(0), 0},
        {"unknown opcodes stand alone", Cat({Const(1), Op(99), Op(0)}), 1},
        {"empty chunk", Bytes{}, 0},
        {"underflow", Cat({Const(1), Op(4)}), 0},
        {"NOT on an empty stack", Op(15), 0},
        {"constant cut off", Cat({U16(16), U16(1)}), 0},
        {"GUID cut off", Bytes(dls2.begin(), dls2.end() - 1), 0},
        {"odd byte after the last opcode", Cat({Const(1), U8(0)}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Evaluate(c.body), c.expected);
    }

    Bytes sixteen, seventeen;
    for (int i = 0; i < 16; ++i)
        sixteen = Cat({sixteen, Const(1)});
    seventeen = Cat({sixteen, Const(1)});
    EXPECT_EQ(Evaluate(sixteen), 1);
    EXPECT_EQ(Evaluate(seventeen), 0);  // a push onto a full stack

    // At most 2048 bytes: CONST 1 followed by skipped opcodes.
    Bytes longest = Cat({Const(1), Zeros(2048 - 6)});
    EXPECT_EQ(Evaluate(longest), 1);
    EXPECT_EQ(Evaluate(Cat({longest, Zeros(2)})), 0);
}

TEST_F(Conditions, RegionsWhoseConditionFailsAreSkipped)
{
    // One plain DLS instrument, two regions: the second one's condition is false.
    auto region = [](int low, int high, const Bytes& condition) {
        return List("rgn ", Cat({condition, Chunk("rgnh", Cat({U16(low), U16(high), U16(0), U16(127), U16(0), U16(0)})),
                                 Chunk("wlnk", Cat({U16(0), U16(0), U32(0), U32(0)}))}));
    };
    const Bytes ins = List("ins ", Cat({Chunk("insh", Cat({U32(2), U32(0), U32(5)})),
                                        List("lrgn", Cat({region(0, 59, Chunk("cdl ", SupportsDls2())),
                                                          region(60, 127, Chunk("cdl ", Const(0)))}))}));
    CVoxInstrument inst;
    LoadInstrument(Write("cond.dls", Riff("DLS ", List("lins", ins))), inst);
    ASSERT_EQ(inst.GetRegionCount(), 1);
    EXPECT_EQ(inst.GetRegion(0)->GetMinKey(), 0);
    EXPECT_EQ(inst.GetRegion(0)->GetMaxKey(), 59);
}

// --- Plain DLS articulation to a cell ---------------------------------------------------

class ForeignCells : public VoxTest {
protected:
    // Builds cell 0 of a foreign region from a block whose values `set` changes.
    std::unique_ptr<CVoxRegion> Convert(const std::function<void(double*)>& set)
    {
        auto region = std::make_unique<CVoxRegion>();
        auto* block = new DlsArticulationBlock;
        InitArticulationBlock(block);
        set(block->value);
        region->SetDlsArticulation(block);
        CVoxInstrument inst;
        inst.BuildForeignCell(region.get());
        EXPECT_EQ(region->GetDlsArticulation(), nullptr);
        EXPECT_EQ(region->GetSubregionCount(), 1);
        return region;
    }
};

TEST_F(ForeignCells, EnvelopesFromTheDlsBlock)
{
    // EG1 sustain 0: 25 % with a decay 2 of 3.5 x decay 1.
    auto r = Convert([](double* v) {
        v[kDlsEg1Delay] = 0.1;
        v[kDlsEg1Attack] = 0.2;
        v[kDlsEg1Hold] = 0.5;
        v[kDlsEg1Decay] = 1.5;
        v[kDlsEg1Sustain] = 0;
        v[kDlsEg1Release] = 3;
        v[kDlsEg2Delay] = 0.25;
        v[kDlsEg2Attack] = 0.5;
        v[kDlsEg2Hold] = 1;
        v[kDlsEg2Decay] = 2;
        v[kDlsEg2Release] = 4;
    });
    const CVoxSubregion* c = r->GetSubregion(0);
    EXPECT_NEAR(c->GetParam(ARTPARAM_EG1_ATTACK), 0.3, 1e-12);
    EXPECT_EQ(c->GetParam(ARTPARAM_EG1_SUSTAIN), 25.0);
    EXPECT_DOUBLE_EQ(c->GetParam(ARTPARAM_EG1_DECAY2), 7.0);
    EXPECT_DOUBLE_EQ(c->GetParam(ARTPARAM_EG1_DECAY1), 2.0 * 0.16666625);
    EXPECT_DOUBLE_EQ(c->GetParam(ARTPARAM_EG1_RELEASE), 1.5);
    EXPECT_DOUBLE_EQ(c->GetParam(ARTPARAM_EG2_ATTACK), 0.75);
    EXPECT_DOUBLE_EQ(c->GetParam(ARTPARAM_EG2_DECAY1), 3.0);
    EXPECT_DOUBLE_EQ(c->GetParam(ARTPARAM_EG2_RELEASE), 4.0);
    // No EG2 swing of the cutoff: EG2 runs from 100 % and holds 100 %.
    EXPECT_EQ(c->GetParam(ARTPARAM_EG2_PREATTACK), 100.0);
    EXPECT_EQ(c->GetParam(ARTPARAM_EG2_SUSTAIN), 100.0);

    // Decay 2 is at most 60 s.
    r = Convert([](double* v) {
        v[kDlsEg1Decay] = 30;
        v[kDlsEg1Sustain] = 0;
    });
    EXPECT_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_EG1_DECAY2), 60.0);

    // 100 % leaves decay 1 as it is; 50 % (0.39 %) shortens it to 0.4 of it.
    r = Convert([](double* v) { v[kDlsEg1Decay] = 2; });
    EXPECT_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_EG1_DECAY1), 2.0);
    EXPECT_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_EG1_SUSTAIN), 100.0);
    EXPECT_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_EG1_DECAY2), 61.0);
    r = Convert([](double* v) {
        v[kDlsEg1Decay] = 2;
        v[kDlsEg1Sustain] = 50;
    });
    EXPECT_DOUBLE_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_EG1_DECAY1), 0.8);
    EXPECT_DOUBLE_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_EG1_SUSTAIN), 100 * std::exp2(-8.0));
}

TEST_F(ForeignCells, PanFilterPitchEnvelopeAndLfo)
{
    struct PanCase {
        double percent;
        int byte;
    } pans[] = {{0, 0}, {25, 32}, {-25, 95}, {50, 63}, {80, 63}, {-50, 127}, {-0.1, 64}};
    for (const PanCase& p : pans) {
        auto r = Convert([&](double* v) { v[kDlsPan] = p.percent; });
        EXPECT_EQ(r->GetSubregion(0)->GetPanByte(), p.byte) << p.percent;
    }

    // The default cutoff (24 kHz) leaves the filter off.
    auto r = Convert([](double*) {});
    EXPECT_EQ(r->GetSubregion(0)->FilterFields().on, 0);
    EXPECT_EQ(r->GetSubregion(0)->FilterFields().cutoff, 127);

    // 2500 Hz is two octaves below 10 kHz: 64. Q 12 gives 63, Q 30 gives 126.
    r = Convert([](double* v) {
        v[kDlsFilterCutoff] = 2500;
        v[kDlsFilterQ] = 12;
    });
    const CVoxSubregion::Filter& f = r->GetSubregion(0)->FilterFields();
    EXPECT_EQ(f.on, 1);
    EXPECT_EQ(f.type, 0);
    EXPECT_EQ(f.cutoff, 64);
    EXPECT_EQ(f.resonance, 63);
    r = Convert([](double* v) {
        v[kDlsFilterCutoff] = 100;  // below four octaves: the lowest step
        v[kDlsFilterQ] = 30;
    });
    EXPECT_EQ(r->GetSubregion(0)->FilterFields().cutoff, 1);
    EXPECT_EQ(r->GetSubregion(0)->FilterFields().resonance, 126);

    // An EG2 swing of 2400 cents from 1250 Hz with EG2 sustain 50 %.
    r = Convert([](double* v) {
        v[kDlsFilterCutoff] = 1250;
        v[kDlsEg2ToCutoff] = 2400;
        v[kDlsEg2Sustain] = 50;
    });
    const CVoxSubregion* c = r->GetSubregion(0);
    EXPECT_EQ(c->FilterFields().on, 1);
    EXPECT_EQ(c->FilterFields().cutoff, 96);  // 5000 Hz at the top of EG2
    EXPECT_EQ(c->GetParam(ARTPARAM_EG2_PREATTACK), 50.0);
    EXPECT_EQ(c->GetParam(ARTPARAM_EG2_SUSTAIN), 75.0);

    // EG2 to pitch 200 cents at EG2 sustain 50 %: fine tuning 100, EG3 depth -100.
    r = Convert([](double* v) {
        v[kDlsEg2ToPitch] = 200;
        v[kDlsEg2Sustain] = 50;
        v[kDlsEg2Delay] = 0.5;
        v[kDlsEg2Attack] = 1;
    });
    c = r->GetSubregion(0);
    EXPECT_EQ(c->GetParam(ARTPARAM_FINE_TUNE), 100.0);
    EXPECT_EQ(c->GetParam(ARTPARAM_EG3_DEPTH), -100.0);
    EXPECT_EQ(c->GetParam(ARTPARAM_EG3_ATTACK), 1.5);
    // The swing is at most an octave.
    r = Convert([](double* v) { v[kDlsEg2ToPitch] = -5000; });
    EXPECT_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_EG3_DEPTH), 1200.0);

    // Key to cutoff: keyboard tracking from note 64.
    r = Convert([](double* v) { v[kDlsKeyToCutoff] = 1; });
    EXPECT_EQ(r->GetSubregion(0)->FilterFields().keyboardTracking, 1);
    EXPECT_EQ(r->GetSubregion(0)->FilterFields().breakpoint, 64);

    // LFO3 and its control.
    struct LfoCase {
        double internal, modWheel, pressure;
        int control;
        double controlDepth;
    } lfos[] = {{0, 0, 0, 0, 0},   {10, 0, 0, 0, 0},   {10, 20, 30, 3, 20},
                {0, 20, 0, 1, 20}, {10, 0, 30, 4, 30}, {0, 0, 30, 2, 30}};
    for (const LfoCase& l : lfos) {
        r = Convert([&](double* v) {
            v[kDlsLfoFrequency] = 6;
            v[kDlsLfoToPitch] = l.internal;
            v[kDlsLfoToPitchModWheel] = l.modWheel;
            v[kDlsLfoToPitchPressure] = l.pressure;
        });
        c = r->GetSubregion(0);
        EXPECT_EQ(c->GetParam(ARTPARAM_LFO3_FREQUENCY), 6.0);
        EXPECT_EQ(c->GetParam(ARTPARAM_LFO3_INTERNAL_DEPTH), l.internal);
        EXPECT_EQ(c->Lfo3().control, l.control);
        EXPECT_EQ(c->GetParam(ARTPARAM_LFO3_EXTERNAL_DEPTH), l.controlDepth);
    }
}

TEST_F(ForeignCells, PlainDlsInstrumentUsesItsOwnBlockForRegionsWithoutOne)
{
    // Region 1 has its own block (pan +25), region 2 none: it takes the instrument's
    // (pan -25). Region-level tuning, gain and loop go into the cell.
    auto art = [](std::uint32_t panScale) {
        return Chunk("art1", Cat({U32(8), U32(1), U16(0), U16(0), U16(4), U16(0), U32(panScale)}));
    };
    auto wsmp = Cat({U32(20), U16(62), U16(static_cast<std::uint16_t>(-7)),
                     U32(static_cast<std::uint32_t>(-3 * 655360)), U32(0), U32(1), U32(16), U32(0), U32(4), U32(20)});
    auto region = [&](int low, int high, const Bytes& extra) {
        return List("rgn ", Cat({Chunk("rgnh", Cat({U16(low), U16(high), U16(0), U16(127), U16(0), U16(0)})),
                                 Chunk("wsmp", wsmp), Chunk("wlnk", Cat({U16(0), U16(0), U32(0), U32(2)})), extra}));
    };
    const Bytes ins =
        List("ins ", Cat({Chunk("insh", Cat({U32(2), U32(0), U32(5)})),
                          List("lrgn", Cat({region(0, 63, List("lart", art(25 * 655360))), region(64, 127, Bytes{})})),
                          List("lart", art(static_cast<std::uint32_t>(-25 * 655360)))}));
    CVoxInstrument inst;
    LoadInstrument(Write("inst.dls", Riff("DLS ", List("lins", ins))), inst);
    EXPECT_EQ(inst.GetForeignRegionCount(), 0);
    EXPECT_EQ(inst.GetDlsArticulation(), nullptr);
    // No range of its own: a word the engine leaves the channel's range for (0-12 it takes).
    EXPECT_GT(static_cast<std::uint16_t>(inst.m_bendRange), 12);
    ASSERT_EQ(inst.GetRegionCount(), 2);
    const int expectedPan[] = {32, 95};
    for (int i = 0; i < 2; ++i) {
        const CVoxRegion* r = inst.GetRegion(i);
        ASSERT_EQ(r->GetSubregionCount(), 1);
        EXPECT_EQ(r->GetWaveIndex(0), 2);
        const CVoxSubregion* c = r->GetSubregion(0);
        EXPECT_EQ(c->GetPanByte(), expectedPan[i]);
        EXPECT_EQ(c->GetUnityNote(), 62);
        EXPECT_EQ(c->GetFineTune(), -7);
        EXPECT_EQ(c->GetAttenuation(), 3.0);
        EXPECT_EQ(c->Loop().startFrame, 4u);
        EXPECT_EQ(c->Loop().lengthFrames, 20u);
    }
}

// --- Foreign regions to regions with dimensions ---------------------------------------

struct Foreign {
    int keyLow, keyHigh, velLow, velHigh;
    int wave;
    int panByte = 0;
    short phaseGroup = 0;
    WORD keyGroup = 0;
};

class Conversion : public VoxTest {
protected:
    static void Add(CVoxInstrument& inst, const Foreign& f)
    {
        auto* r = new CVoxRegion;
        r->SetKeyRange(static_cast<WORD>(f.keyLow), static_cast<WORD>(f.keyHigh));
        r->SetVelocityRange(static_cast<WORD>(f.velLow), static_cast<WORD>(f.velHigh));
        r->SetTableIndex(static_cast<ULONG>(f.wave));
        r->SetPhaseGroup(f.phaseGroup);
        r->SetKeyGroup(f.keyGroup);
        auto* cell = new CVoxSubregion;
        cell->SetParam(ARTPARAM_PAN, f.panByte < 64 ? f.panByte : 63 - f.panByte);
        cell->SetParam(ARTPARAM_FINE_TUNE, f.wave);  // marks which foreign region a cell came from
        r->AddSubregion(cell);
        inst.AddForeignRegion(r);
    }
    static CVoxInstrument Build(const std::vector<Foreign>& foreign)
    {
        CVoxInstrument inst;
        for (const Foreign& f : foreign)
            Add(inst, f);
        EXPECT_EQ(inst.ConvertForeignRegions(), 1);
        EXPECT_EQ(inst.GetForeignRegionCount(), 0);
        EXPECT_EQ(inst.IsModified(), 1);
        EXPECT_EQ(inst.IsResized(), 1);
        return inst;
    }
    // The wave of each case, in case order.
    static std::vector<int> Waves(const CVoxRegion* r)
    {
        std::vector<int> out;
        for (int c = 0; c < r->GetSubregionCount(); ++c)
            out.push_back(r->GetWaveIndex(c));
        return out;
    }
    static void ExpectDimension(const CVoxRegion* r, int d, int controller, int bits, int start)
    {
        const auto dim = r->GetDimension(d);
        EXPECT_EQ(dim.controller, controller) << "dimension " << d;
        EXPECT_EQ(dim.bitCount, bits) << "dimension " << d;
        EXPECT_EQ(dim.startBit, start) << "dimension " << d;
        EXPECT_EQ(dim.mask, ((1 << bits) - 1) << start) << "dimension " << d;
    }
};

TEST_F(Conversion, KeyRangesBecomeRegionsBetweenBoundaries)
{
    CVoxInstrument one = Build({{0, 127, 0, 127, 7}});
    ASSERT_EQ(one.GetRegionCount(), 1);
    const CVoxRegion* r = one.GetRegion(0);
    EXPECT_EQ(r->GetMinKey(), 0);
    EXPECT_EQ(r->GetMaxKey(), 127);
    EXPECT_EQ(r->GetLinkBlock().caseCount, 1u);
    EXPECT_EQ(r->GetTotalBits(), 0);
    EXPECT_EQ(Waves(r), std::vector<int>{7});

    CVoxInstrument two = Build({{36, 59, 0, 127, 1}, {48, 72, 0, 127, 2}});
    ASSERT_EQ(two.GetRegionCount(), 3);
    const int ranges[3][2] = {{36, 47}, {48, 59}, {60, 72}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(two.GetRegion(i)->GetMinKey(), ranges[i][0]);
        EXPECT_EQ(two.GetRegion(i)->GetMaxKey(), ranges[i][1]);
    }
    EXPECT_EQ(Waves(two.GetRegion(0)), std::vector<int>{1});
    EXPECT_EQ(Waves(two.GetRegion(1)), (std::vector<int>{1, 2}));
    ExpectDimension(two.GetRegion(1), 0, DIMCTRL_LAYER, 1, 0);
    EXPECT_EQ(two.GetRegion(1)->GetLinkBlock().caseCount, 2u);
    EXPECT_EQ(Waves(two.GetRegion(2)), std::vector<int>{2});
    EXPECT_EQ(two.GetRegionByNote(35), -1);
    EXPECT_EQ(two.GetRegionByNote(73), -1);

    // A range that covers no key on the keyboard is ignored; with nothing else the
    // instrument ends without regions.
    CVoxInstrument none;
    Add(none, {90, 80, 0, 127, 1});
    Add(none, {130, 140, 0, 127, 1});
    EXPECT_EQ(none.ConvertForeignRegions(), 0);
    EXPECT_EQ(none.GetRegionCount(), 0);
    EXPECT_EQ(none.GetForeignRegionCount(), 0);
    // A high key beyond the keyboard ends at 127.
    CVoxInstrument high = Build({{100, 200, 0, 127, 3}});
    ASSERT_EQ(high.GetRegionCount(), 1);
    EXPECT_EQ(high.GetRegion(0)->GetMaxKey(), 127);
}

// A SoundFont's exclusive class arrives as the foreign regions' key group: a region built
// from sources that share one keeps it, one whose sources disagree keeps none and is counted.
TEST_F(Conversion, KeyGroupsSurviveWhereTheSourcesAgree)
{
    // Hats: closed 42, pedal 44, open 46 in group 1; a snare apart in group 0; an open hat
    // layered with a cymbal of group 2 over 49; velocity layers of one group over 50-51.
    CVoxInstrument kit = Build({{42, 42, 0, 127, 1, 0, 0, 1},
                                {44, 44, 0, 127, 2, 0, 0, 1},
                                {46, 46, 0, 127, 3, 0, 0, 1},
                                {38, 38, 0, 127, 4},
                                {49, 49, 0, 127, 5, 0, 0, 1},
                                {49, 49, 0, 127, 6, 0, 0, 2},
                                {50, 51, 0, 63, 7, 0, 0, 3},
                                {50, 51, 64, 127, 8, 0, 0, 3}});
    const struct {
        int key;
        WORD group;
    } expected[] = {{42, 1}, {44, 1}, {46, 1}, {38, 0}, {49, 0}, {50, 3}, {51, 3}};
    for (const auto& e : expected) {
        const CVoxRegion* r = kit.GetRegionPtrByNote(e.key);
        ASSERT_NE(r, nullptr) << "key " << e.key;
        EXPECT_EQ(r->GetKeyGroup(), e.group) << "key " << e.key;
    }
    EXPECT_EQ(kit.GetKeyGroupConflicts(), 1);
    // A group and no group disagree as well.
    CVoxInstrument mixed = Build({{60, 60, 0, 127, 1, 0, 0, 4}, {60, 60, 0, 127, 2}});
    EXPECT_EQ(mixed.GetRegion(0)->GetKeyGroup(), 0);
    EXPECT_EQ(mixed.GetKeyGroupConflicts(), 1);
}

TEST_F(Conversion, VelocitySplitsAndLayers)
{
    // Three velocity zones: one layer, 2 velocity bits, the last repeated.
    CVoxInstrument vel = Build({{0, 127, 91, 127, 3}, {0, 127, 0, 40, 1}, {0, 127, 41, 90, 2}});
    ASSERT_EQ(vel.GetRegionCount(), 1);
    const CVoxRegion* r = vel.GetRegion(0);
    ExpectDimension(r, 0, DIMCTRL_VELOCITY, 2, 0);
    EXPECT_EQ(r->GetLinkBlock().caseCount, 4u);
    EXPECT_EQ(Waves(r), (std::vector<int>{1, 2, 3, 3}));
    const int bounds[] = {40, 90, 127, 127};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(r->GetSubregion(c)->GetVelocityBound(), bounds[c]);

    // Three overlapping full-velocity zones: layers 0, 1, 2; the third layer is dropped.
    CVoxInstrument three = Build({{0, 127, 0, 127, 1}, {0, 127, 0, 127, 2}, {0, 127, 0, 127, 3}});
    r = three.GetRegion(0);
    ExpectDimension(r, 0, DIMCTRL_LAYER, 1, 0);
    EXPECT_EQ(Waves(r), (std::vector<int>{1, 2}));

    // Five overlapping zones: four layers, the fifth left out.
    CVoxInstrument five = Build(
        {{0, 127, 0, 127, 1}, {0, 127, 0, 127, 2}, {0, 127, 0, 127, 3}, {0, 127, 0, 127, 4}, {0, 127, 0, 127, 5}});
    r = five.GetRegion(0);
    ExpectDimension(r, 0, DIMCTRL_LAYER, 2, 0);
    EXPECT_EQ(Waves(r), (std::vector<int>{1, 2, 3, 4}));

    // A stereo pair: the zone panned further left goes to layer 0.
    CVoxInstrument pair = Build({{0, 127, 0, 127, 2, 63}, {0, 127, 0, 127, 1, 127}});
    r = pair.GetRegion(0);
    ExpectDimension(r, 0, DIMCTRL_LAYER, 1, 0);
    EXPECT_EQ(Waves(r), (std::vector<int>{1, 2}));
    EXPECT_EQ(r->GetSubregion(0)->GetPanByte(), 127);
    EXPECT_EQ(r->GetSubregion(1)->GetPanByte(), 63);
    // The phase group sorts before the pan.
    CVoxInstrument groups = Build({{0, 127, 0, 127, 1, 127, 2}, {0, 127, 0, 127, 2, 63, 1}});
    EXPECT_EQ(Waves(groups.GetRegion(0)), (std::vector<int>{2, 1}));

    // Stereo pairs over two velocity zones: layer bit 0, velocity bit 1.
    CVoxInstrument both =
        Build({{0, 127, 64, 127, 3, 127}, {0, 127, 64, 127, 4, 63}, {0, 127, 0, 63, 1, 127}, {0, 127, 0, 63, 2, 63}});
    r = both.GetRegion(0);
    ExpectDimension(r, 0, DIMCTRL_LAYER, 1, 0);
    ExpectDimension(r, 1, DIMCTRL_VELOCITY, 1, 1);
    EXPECT_EQ(Waves(r), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(r->GetSubregion(1)->GetVelocityBound(), 63);
    EXPECT_EQ(r->GetSubregion(2)->GetVelocityBound(), 127);
}

TEST_F(Conversion, TwentyStereoPairsKeepSixteen)
{
    std::vector<Foreign> foreign;
    for (int v = 0; v < 20; ++v) {
        foreign.push_back({0, 127, v * 6, v * 6 + 5, 2 * v, 127});
        foreign.push_back({0, 127, v * 6, v * 6 + 5, 2 * v + 1, 63});
    }
    CVoxInstrument inst = Build(foreign);
    ASSERT_EQ(inst.GetRegionCount(), 1);
    const CVoxRegion* r = inst.GetRegion(0);
    ExpectDimension(r, 0, DIMCTRL_LAYER, 1, 0);
    ExpectDimension(r, 1, DIMCTRL_VELOCITY, 4, 1);
    EXPECT_EQ(r->GetLinkBlock().caseCount, 32u);
    ASSERT_EQ(r->GetSubregionCount(), 32);
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(r->GetWaveIndex(c), c);  // velocity zone c / 2, left then right
    EXPECT_EQ(r->GetSubregion(31)->GetVelocityBound(), 95);
}

TEST_F(Conversion, FillLayerAndDistribution)
{
    CVoxRegion a, b;
    std::vector<CVoxRegion*> layer{&a, &b};
    CVoxInstrument::FillLayer(layer, 4);
    EXPECT_EQ(layer, (std::vector<CVoxRegion*>{&a, &b, &b, &b}));
    std::vector<CVoxRegion*> empty;
    CVoxInstrument::FillLayer(empty, 4);
    EXPECT_TRUE(empty.empty());

    // Overlap is inclusive: 0-64 and 64-127 share velocity 64.
    CVoxRegion low, high, apart;
    low.SetVelocityRange(0, 64);
    high.SetVelocityRange(64, 127);
    apart.SetVelocityRange(65, 127);
    CVoxRegion* sorted[] = {&low, &high, &apart};
    std::vector<CVoxRegion*> layers[4];
    CVoxInstrument::DistributeRegionsMono(sorted, 3, layers);
    EXPECT_EQ(layers[0], (std::vector<CVoxRegion*>{&low, &apart}));
    EXPECT_EQ(layers[1], std::vector<CVoxRegion*>{&high});
    EXPECT_TRUE(layers[2].empty());
}

}  // namespace
