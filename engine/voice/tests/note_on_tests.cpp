// Region lookup and the sampler note-on over fixture instruments: key and velocity splits,
// every dimension kind, up to five dimensions and 32 cases, stereo and layered notes, the
// release trigger, the key switch, failures, the voice and stream records a note prepares,
// and instrument selection by program change.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/voice/envelope.h"
#include "engine/voice/note_on.h"
#include "engine/voice/voice_alloc.h"
#include "engine/voice/voice_setup.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::DefaultParameters;
using orbi::testing::KxInstrumentBuilder;
using orbi::testing::KxTestEngine;

// Google Test builds a fresh fixture for each test, so voices reserved or controllers set in one
// test never reach the next. Members initialise in the order declared: the builder works in
// engine.arena and the waves come from the builder, so engine must stay first and inst second.
struct NoteOnTest : ::testing::Test {
    KxTestEngine engine;
    KxInstrumentBuilder inst{engine.arena, 0, 0, kWaveOwnFormat};
    KernelAddr mono = inst.AddWave(false, 4096);
    KernelAddr stereo = inst.AddWave(true, 4096);

    void SetUp() override
    {
        engine.portBlock(0).channelInstrument[0] = inst.instrument();
        engine.SelectChannel(0, 0);
    }
    tagKXPortState& ps() { return engine.portState(0); }

    // Builds n cases over one wave. The position of a case in the returned vector is the index
    // that a lookup reports, and tweak edits its parameters before the case is added. An empty
    // tweak leaves the defaults.
    std::vector<KernelAddr> Cases(unsigned n, KernelAddr wave, const std::function<void(unsigned, tagParameters&)>& tweak = {})
    {
        std::vector<KernelAddr> cases;
        for (unsigned c = 0; c < n; ++c) {
            tagParameters p = DefaultParameters();
            if (tweak)
                tweak(c, p);
            cases.push_back(inst.AddCase(wave, p));
        }
        return cases;
    }
    const tagKXKeyRegion& List(KernelAddr a) { return engine.arena.At<tagKXKeyRegion>(a); }

    // The lookup's voices as case indexes (markers left out), or {} when it plays nothing.
    std::vector<int> Lookup(KernelAddr list, unsigned key, unsigned velocity, bool noteOn = true)
    {
        KxLookupResult r;
        // A nonzero return means that nothing plays, and it becomes an empty vector, so tests
        // compare with V{} for a refused lookup. With noteOn false the same list is looked up as
        // for a key release.
        if (KxLookupRegions(engine.ctx, List(list), ps(), engine.ctx.portStateAddrs[0], 0, key, velocity, r, noteOn) != 0)
            return {};
        std::vector<int> cases;
        for (unsigned i = 0; i < r.entryCount; ++i)
            if (r.entries[i] != kLayerMarker)
                cases.push_back(r.entries[i]);
        // count holds voices while entryCount also holds the markers, so only the filtered list
        // may be compared with count. Two layers, for example, give count 2 and entryCount 4.
        EXPECT_EQ(cases.size(), r.count);
        return cases;
    }
    int NoteOn(unsigned key, std::uint16_t velocity, std::uint16_t word)
    {
        // The last argument, not the velocity, decides between note-on and note-off: tests pass 0
        // there for a release. The result is the first voice of the note, or -1 when nothing
        // starts.
        return KxNoteOn(engine.ctx, inst.instrument(), 0, key, velocity, word);
    }
    // The voices of a started note, following the chain.
    std::vector<unsigned> Chain(int first)
    {
        std::vector<unsigned> voices;
        // A failed note passes -1 and gives an empty list. The limit of 20 lies above the 16
        // voices a note can have, so a chain that loops fails a size check instead of hanging the
        // test.
        for (int v = first; v >= 0 && voices.size() < 20; v = engine.voice(v).nextVoice)
            voices.push_back(static_cast<unsigned>(v));
        return voices;
    }
    // A case is a tagRegion followed directly by its parameters, and the voice keeps the address
    // of the parameters. Stepping back by one tagRegion gives the address stored in the list's
    // cases, which makes the two comparable.
    KernelAddr CaseOf(unsigned voice) { return KernelAddr(engine.voice(voice).articulation.offset - sizeof(tagRegion)); }
};

using V = std::vector<int>;

TEST_F(NoteOnTest, KeySplitsAndVelocityBoundaries)
{
    const auto low = inst.AddKeyRegion(0, 59, {}, Cases(1, mono));
    // The upper velocities are inclusive: zone 0 covers up to 40, zone 1 covers 41 to 80, zone 2
    // covers 81 to 100 and zone 3 the rest. The velocities checked below sit on both sides of
    // these edges.
    const auto high = inst.AddKeyRegion(60, 127, {{kDimVelocity, 2}}, Cases(4, mono, [](unsigned c, tagParameters& p) {
                                            const unsigned bounds[] = {40, 80, 100, 127};
                                            p.art.upperVelocity = bounds[c];
                                        }));
    const int a = NoteOn(30, 100, 100);
    ASSERT_GE(a, 0);
    EXPECT_EQ(engine.voice(a).keyRegions, low);
    struct Case { unsigned velocity; int zone; };
    for (const Case& c : {Case{81, 2}, Case{80, 1}, Case{1, 0}, Case{40, 0}, Case{41, 1}, Case{127, 3}, Case{100, 2}})
        EXPECT_EQ(Lookup(high, 70, c.velocity), V{c.zone}) << c.velocity;

    // Without boundaries the velocity's top bits pick the zone; a boundary below every
    // velocity leaves zone 0.
    const auto plain = inst.AddKeyRegion(70, 70, {{kDimVelocity, 2}}, Cases(4, mono));
    EXPECT_EQ(Lookup(plain, 70, 81), V{81 >> 5});
    EXPECT_EQ(Lookup(plain, 70, 31), V{0});
    // The bounds are now 40, 80, 100 and 120, so velocity 127 lies above the last one and falls
    // back to zone 0, not to the nearest zone.
    inst.Params(List(high).cases[3]).art.upperVelocity = 120;
    EXPECT_EQ(Lookup(high, 60, 127), V{0});
}

TEST_F(NoteOnTest, EachControllerKindReadsItsChannelValue)
{
    struct Case { std::uint8_t code; unsigned row; bool used; };
    // Unused codes carry row 0 only as a filler; the loop doesn't write a row for them. Their two
    // bits must add nothing, which leaves case 0.
    const Case cases[] = {
        {1, kRowModWheel, true},   {2, kRowBreath, true},   {4, kRowFoot, true},     {5, kRowPortamentoTime, true},
        {12, kRowCc12, true},      {19, kRowCc19, true},    {64, kRowSustain, true}, {67, kRowSoftPedal, true},
        {66, kRowCc66, true},      {83, kRowCc83, true},    {93, kRowCc93, true},    {kDimAftertouch, kRowPressure, true},
        {kDimKeyboard, kRowKeyboard, true}, {7, 0, false}, {10, 0, false}, {200, 0, false},
    };
    for (const Case& c : cases) {
        const auto list = inst.AddKeyRegion(60, 60, {{c.code, 2}}, Cases(4, mono));
        const std::uint8_t saved = ps().byteRows[c.row][0];
        // With two bits the zone is the value shifted right by 5, so 84 gives 84 >> 5 = 2. The old
        // value is put back afterwards because the channel's rows are shared by the whole loop.
        if (c.used)
            ps().byteRows[c.row][0] = 84;
        EXPECT_EQ(Lookup(list, 60, 100), c.used ? V{2} : V{0}) << int(c.code);
        ps().byteRows[c.row][0] = saved;
    }
}

TEST_F(NoteOnTest, KeySwitchRangeSetsTheKeyboardValue)
{
    // The word packs the lowest switch key from bit 1 and the highest from bit 8, here keys 36 to
    // 39.
    inst.record().globalParms.pedalWord = static_cast<std::uint16_t>((36u << 1) | (39u << 8));
    const auto list = inst.AddKeyRegion(60, 60, {{kDimKeyboard, 2}}, Cases(4, mono));
    struct Case { unsigned key; int value; };
    // The values rise by a whole 42 for each key above the lowest, so the top key gives 3 x 42 =
    // 126 and not 127. The keyboard value is stored even though these keys have no region and the
    // note itself fails.
    for (const Case& c : {Case{36, 0}, Case{37, 42}, Case{38, 84}, Case{39, 126}}) {
        EXPECT_EQ(NoteOn(c.key, 100, 100), -1) << "no region: plays nothing";
        EXPECT_EQ(ps().byteRows[kRowKeyboard][0], c.value) << c.key;
    }
    ps().byteRows[kRowKeyboard][0] = 84;
    NoteOn(40, 100, 100);
    EXPECT_EQ(ps().byteRows[kRowKeyboard][0], 84) << "outside the range: unchanged";
    const int v = NoteOn(60, 100, 100);
    ASSERT_GE(v, 0);
    EXPECT_EQ(CaseOf(v), List(list).cases[2]) << "zone 84 >> 5 = 2";

    // Lowest and highest are both 39, a span of zero keys. The value 5 is none that the switch
    // produced above, so a write would show.
    inst.record().globalParms.pedalWord = static_cast<std::uint16_t>((39u << 1) | (39u << 8));
    ps().byteRows[kRowKeyboard][0] = 5;
    NoteOn(39, 100, 100);
    EXPECT_EQ(ps().byteRows[kRowKeyboard][0], 5) << "no range unless the highest key is above the lowest";
}

TEST_F(NoteOnTest, ReleaseTriggerStartsOnlyForASoundingNoteYoungEnough)
{
    const auto list = inst.AddKeyRegion(60, 60, {{kDimReleaseTrigger, 1}}, Cases(2, mono, [](unsigned c, tagParameters& p) {
                                            p.art.releaseHoldWord = 4;  // decay shift
                                            (void)c;
                                        }));
    EXPECT_EQ(Lookup(list, 60, 100, true), V{0}) << "a note-on plays the sustain case";
    const int first = NoteOn(60, 100, 100);
    ASSERT_GE(first, 0);
    tagKXVoice& held = engine.voice(first);  // as the set-up leaves it
    // A note-on only reserves its voice and leaves the state free, so the test fills in by hand
    // what marks a voice as sounding: state, channel, key, port state and play flags. The release
    // trigger looks for such a voice.
    held.state = kStateSustain;
    held.channel = 0;
    held.key = 60;
    held.portState = engine.ctx.portStateAddrs[0];
    KxPlayFlags(held).store(kPlaySampler);
    // The age is shifted right by the case's decay shift of 4 before the limit applies. 0xFFFE is
    // the last value that still plays; one step more, 0xFFFF, is refused below.
    held.streamOrCount = 0xFFFE0;  // age >> 4 = 0xFFFE

    ps().byteRows[kRowSustain][0] = 100;
    EXPECT_EQ(Lookup(list, 60, 0, false), V{}) << "pedal down: no release trigger";
    EXPECT_EQ(NoteOn(60, 0, 0), -1);

    ps().byteRows[kRowSustain][0] = 0;
    EXPECT_EQ(Lookup(list, 60, 0, false), V{1});
    const int rt = NoteOn(60, 0, 0);
    ASSERT_GE(rt, 0);
    EXPECT_NE(rt, first);
    EXPECT_EQ(CaseOf(rt), List(list).cases[1]);

    held.streamOrCount = 0xFFFF0;  // age >> 4 = 0xFFFF: too old
    EXPECT_EQ(NoteOn(60, 0, 0), -1);
    // Age 0 is as young as a note can be, so the refusal that follows can only come from the port
    // state.
    held.streamOrCount = 0;
    held.portState = engine.ctx.portStateAddrs[2];  // a voice of another port does not count
    EXPECT_EQ(NoteOn(60, 0, 0), -1);

    // A note-off without a release-trigger dimension plays nothing.
    const auto plain = inst.AddKeyRegion(61, 61, {}, Cases(1, mono));
    EXPECT_EQ(Lookup(plain, 61, 0, false), V{});
}

TEST_F(NoteOnTest, StereoNotesPlayTwoCasesInNeighbouringVoices)
{
    const auto list = inst.AddKeyRegion(60, 60, {{kDimStereo, 1}, {kDimVelocity, 1}}, Cases(4, mono));
    // The first dimension takes the lowest bit. Velocity 100 gives 100 >> 6 = 1 in bit 1, so b =
    // 2, and the stereo bit adds the right-hand case 3.
    EXPECT_EQ(Lookup(list, 60, 100), (V{2, 3}));
    const int first = NoteOn(60, 100, 100);
    const auto voices = Chain(first);
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[1], voices[0] + 1);
    EXPECT_EQ(CaseOf(voices[0]), List(list).cases[2]) << "left on case b";
    EXPECT_EQ(CaseOf(voices[1]), List(list).cases[3]) << "right on case b + 1";
    for (unsigned v : voices) {
        EXPECT_TRUE(engine.voice(v).voiceFlags & kVoiceStereoPair);
        EXPECT_TRUE(engine.voice(v).playFlags & kPlayReserved) << "reserved until the set-up";
        EXPECT_EQ(engine.voice(v).state, kStateFree);
    }
    EXPECT_EQ(engine.voice(voices[1]).nextVoice, kLastVoice);

    // The voice above is locked by the streaming service, or reserved by another note: the
    // right voice goes elsewhere, never onto a voice of the note itself.
    ASSERT_EQ(voices, (std::vector<unsigned>{0, 1}));
    // Earlier notes keep their voices reserved, so the second note begins at voice 2; with 3
    // locked its right side goes to 4. The third begins at 5 and skips the reserved 6 for 7. The
    // numbers rest on the first note having taken 0 and 1.
    KxVoiceFlags(engine.voice(3)).store(kVoiceStreamService);
    EXPECT_EQ(Chain(NoteOn(60, 100, 100)), (std::vector<unsigned>{2, 4}));
    KxPlayFlags(engine.voice(6)).store(kPlayReserved);
    EXPECT_EQ(Chain(NoteOn(60, 100, 100)), (std::vector<unsigned>{5, 7}));
}

TEST_F(NoteOnTest, LayersAreMarkedAndNotAPair)
{
    const auto list = inst.AddKeyRegion(60, 60, {{kDimLayer, 1}}, Cases(2, mono));
    KxLookupResult r;
    ASSERT_EQ(KxLookupRegions(engine.ctx, List(list), ps(), engine.ctx.portStateAddrs[0], 0, 60, 100, r, true), 0);
    EXPECT_EQ(r.count, 2);
    // A marker follows each layer's case, so two voices take four entries. Code that walks the
    // entries must go up to entryCount and skip the markers; count alone would stop halfway.
    ASSERT_EQ(r.entryCount, 4);
    EXPECT_EQ(r.entries[0], 0);
    EXPECT_EQ(r.entries[1], kLayerMarker);
    EXPECT_EQ(r.entries[2], 1);
    EXPECT_EQ(r.entries[3], kLayerMarker);
    const auto voices = Chain(NoteOn(60, 100, 100));
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(CaseOf(voices[1]), List(list).cases[1]);
    for (unsigned v : voices)
        EXPECT_FALSE(engine.voice(v).voiceFlags & kVoiceStereoPair);

    // Without the own-format flag every voice of the note plays the first case.
    inst.record().flags &= ~kWaveOwnFormat;
    const auto same = Chain(NoteOn(60, 100, 100));
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(CaseOf(same[1]), List(list).cases[0]);
}

TEST_F(NoteOnTest, FiveDimensionsAddressThirtyTwoCases)
{
    const auto list = inst.AddKeyRegion(
        60, 60, {{kDimStereo, 1}, {1, 1}, {2, 1}, {kDimAftertouch, 1}, {kDimVelocity, 1}}, Cases(32, mono));
    struct Case { std::uint8_t wheel, breath, pressure; unsigned velocity; int b; };
    // Bit weights follow the order of the list: stereo 1, wheel 2, breath 4, pressure 8, velocity
    // 16. The second row gives 2 + 8 + 16 = 26. A one-bit zone turns at 64, which is why the rows
    // pair 63 with 64.
    const Case cases[] = {
        {0, 0, 0, 10, 0}, {127, 0, 127, 127, 26}, {64, 64, 64, 64, 30}, {63, 127, 0, 63, 4}, {127, 127, 127, 127, 30},
    };
    for (const Case& c : cases) {
        ps().byteRows[kRowModWheel][0] = c.wheel;
        ps().byteRows[kRowBreath][0] = c.breath;
        ps().byteRows[kRowPressure][0] = c.pressure;
        EXPECT_EQ(Lookup(list, 60, c.velocity), (V{c.b, c.b + 1})) << c.b;
    }
    // The controllers still hold 127 from the last row, so this note starts from b = 30 and its
    // right voice uses case 31, the highest index that five bits can reach.
    const auto voices = Chain(NoteOn(60, 127, 127));
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(CaseOf(voices[1]), List(list).cases[31]);
}

TEST_F(NoteOnTest, AStereoNoteWithAFourBitLayerIsCappedAtSixteenVoices)
{
    // One stereo bit and four layer bits ask for 2 x 16 = 32 voices. The cap keeps the first 16
    // cases in order and drops the rest.
    const auto list = inst.AddKeyRegion(60, 60, {{kDimStereo, 1}, {kDimLayer, 4}}, Cases(32, mono));
    const V cases = Lookup(list, 60, 100);
    ASSERT_EQ(cases.size(), kMaxNoteVoices);
    for (unsigned i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i], static_cast<int>(i));
    const auto voices = Chain(NoteOn(60, 100, 100));
    EXPECT_EQ(voices.size(), kMaxNoteVoices);
    // Checks each pair of voices: with half of the requested voices cut off, no voice may be
    // handed out twice within the note.
    for (unsigned i = 0; i < voices.size(); ++i)
        for (unsigned j = i + 1; j < voices.size(); ++j)
            EXPECT_NE(voices[i], voices[j]);
    // A five-bit layer: also 16.
    const auto wide = inst.AddKeyRegion(61, 61, {{kDimLayer, 5}}, Cases(32, mono));
    EXPECT_EQ(Lookup(wide, 61, 100).size(), kMaxNoteVoices);
}

TEST_F(NoteOnTest, DimensionBypassFollowsControllers94And95)
{
    const auto list = inst.AddKeyRegion(60, 60, {{1, 1}}, Cases(2, mono, [](unsigned c, tagParameters& p) {
                                            if (c == 1)
                                                p.art.keyboardWord = 1u << kKeyboardBypassShift;
                                        }));
    ps().byteRows[kRowModWheel][0] = 127;
    ps().byteRows[kRowCc94][0] = 0;
    EXPECT_EQ(Lookup(list, 60, 100), V{0}) << "bypass 1 while controller 94 is below 64: nothing";
    ps().byteRows[kRowCc94][0] = 64;
    EXPECT_EQ(Lookup(list, 60, 100), V{1});
    inst.Params(List(list).cases[1]).art.keyboardWord = 2u << kKeyboardBypassShift;
    // Controller 94 still stands at 64 from the step before, so a result of case 0 shows that
    // bypass 2 reads controller 95 alone.
    ps().byteRows[kRowCc95][0] = 10;
    EXPECT_EQ(Lookup(list, 60, 100), V{0});
    inst.Params(List(list).cases[1]).art.keyboardWord = 7u << kKeyboardBypassShift;
    // Both controllers are now at 64 or above, which leaves the bypass value 7 as the only reason
    // for case 0.
    ps().byteRows[kRowCc95][0] = 127;
    EXPECT_EQ(Lookup(list, 60, 100), V{0}) << "other bypass values never use the dimension";
}

TEST_F(NoteOnTest, ListsWhoseBitsDoNotFitPlayNothing)
{
    // Two dimensions of three bits need six, one more than the five that index 32 cases.
    const auto six = inst.AddKeyRegion(60, 60, {{1, 3}, {2, 3}}, Cases(32, mono));
    EXPECT_EQ(Lookup(six, 60, 100), V{});
    tagKXKeyRegion& k = engine.arena.At<tagKXKeyRegion>(six);
    k.link.dimensions[1].bitCount = 0;
    k.link.dimensions[0].startBit = 3;  // 3 bits from bit 3: past bit 4
    EXPECT_EQ(Lookup(six, 60, 100), V{});
    // Three bits from bit 2 end exactly at bit 4, the last one allowed. The test is on start plus
    // width, so the same three bits pass or fail by where they begin.
    k.link.dimensions[0].startBit = 2;
    EXPECT_EQ(Lookup(six, 60, 100), V{0});
    EXPECT_EQ(NoteOn(60, 100, 100) >= 0, true);
}

TEST_F(NoteOnTest, MissingOrDisabledCasesStartNothingAndFreeWhatTheyReserved)
{
    auto cases = Cases(2, mono);
    const auto list = inst.AddKeyRegion(60, 60, {{kDimLayer, 1}}, cases);
    // The first layer is valid and the second is not, so the failure comes partway through the
    // note. The reservation must then be undone on all voices, since later notes pass over a
    // reserved voice.
    inst.Case(cases[1]).flags = kRegionDisabled;
    EXPECT_EQ(NoteOn(60, 100, 100), -1);
    for (unsigned i = 0; i < kVoices; ++i) {
        EXPECT_EQ(engine.voice(i).state, kStateFree) << i;
        EXPECT_FALSE(engine.voice(i).playFlags & kPlayReserved) << i;
    }
    inst.Case(cases[1]).flags = 0;
    inst.Case(cases[1]).wave = KernelAddr(0x7FFFFFF0u);  // does not resolve: a missing case
    EXPECT_EQ(NoteOn(60, 100, 100), -1);
    inst.Case(cases[1]).wave = mono;
    // The same failure on the first case. One bad case cancels the whole note, wherever it stands
    // in the list.
    inst.Case(cases[0]).flags = kRegionDisabled;
    EXPECT_EQ(NoteOn(60, 100, 100), -1);
    engine.arena.At<tagKXKeyRegion>(list).cases[0] = KernelAddr();
    EXPECT_EQ(NoteOn(60, 100, 100), -1);
    inst.record().keyRegions[62] = KernelAddr(0x7FFFFFF0u);
    EXPECT_EQ(NoteOn(62, 100, 100), -1);
}

TEST_F(NoteOnTest, OneCasePerKeyStereoWavesMakeAPairOnCaseZero)
{
    KxInstrumentBuilder single(engine.arena, 0, 1, kWaveOneCasePerKey);
    const KernelAddr wave = single.AddWave(true, 2048);
    // The wave gets a stream source of its own, so the token check below can tell it from the
    // instrument's, which the stream record uses in the other format.
    engine.arena.At<tagKXDeck>(wave).streamSource = 0x77;
    const KernelAddr c0 = single.AddCase(wave, DefaultParameters());
    const KernelAddr list = single.AddKeyRegion(48, 48, {}, {c0});
    const int first = KxNoteOn(engine.ctx, single.instrument(), 0, 48, 90, 90);
    const auto voices = Chain(first);
    ASSERT_EQ(voices.size(), 2u);
    // The list was built with a single case, yet the right voice belongs to entry 1. After the
    // note-on that entry must name c0 too, so a note start can change the region list.
    EXPECT_EQ(engine.arena.At<tagKXKeyRegion>(list).cases[1], c0) << "case 1 names case 0 for the pair";
    const tagKXDeck& d = engine.arena.At<tagKXDeck>(wave);
    EXPECT_EQ(engine.voice(voices[0]).sampleData, d.left);
    EXPECT_EQ(engine.voice(voices[1]).sampleData, d.right);
    const tagKXVoiceStream st = engine.block().voiceStreams[voices[0]];
    EXPECT_EQ(std::uint32_t{st.fileToken}, 0x77u) << "the wave's own file";
    EXPECT_TRUE(st.flags & kStreamOneCasePerKey);
    EXPECT_EQ(KxNoteOn(engine.ctx, single.instrument(), 0, 48, 90, 0), -1) << "note-offs start nothing";
}

TEST_F(NoteOnTest, ANotePreparesItsVoicesAndStreamRecords)
{
    const KernelAddr loop = inst.AddLoop(100, 400);
    tagParameters p = DefaultParameters();
    p.loops = loop;
    const KernelAddr c0 = inst.AddCase(stereo, p, kRegionLooped, 5);
    // Without this flag both voices use the first case, and the stream records take their file
    // token from the instrument record.
    inst.record().flags &= ~kWaveOwnFormat;
    const KernelAddr list = inst.AddKeyRegion(60, 60, {{kDimStereo, 1}}, {c0, c0});
    tagKXGlobal_Objs& b = engine.block();
    b.waveManager.streamFrameParam = 16384;
    b.waveManager.streamParamCopy = 32768;
    // Only the low five bits of the shift count: 33 acts as 1, so the repeat count checked below
    // is 32768 >> 1 = 16384.
    b.waveManager.streamShift = 33;  // taken modulo 32
    b.voiceStreams[10].ring = KernelAddr(0x12340);
    // With the cursor at 0 and voices 0 to 9 sounding, the first free neighbours are 10 and 11.
    // The ring set up for record 10 above depends on that choice.
    engine.ctx.allocCursor = 0;
    for (unsigned i = 0; i < 10; ++i)
        engine.voice(i).state = kStateSustain;

    const auto voices = Chain(NoteOn(60, 100, 100));
    ASSERT_EQ(voices, (std::vector<unsigned>{10, 11}));
    const tagKXDeck& d = engine.arena.At<tagKXDeck>(stereo);
    const tagKXWave& w = inst.record();
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const tagKXVoice& v = engine.voice(voices[i]);
        const tagKXVoiceStream st = b.voiceStreams[voices[i]];  // a copy: the records are packed
        // Stream records lie in one array inside the global block, 136 bytes apart and indexed by
        // voice number. The address has to be worked out as the engine stores it, not taken from a
        // host pointer.
        const std::uint32_t streamAddr = engine.ctx.blockAddr.offset + offsetof(tagKXGlobal_Objs, voiceStreams) + 136 * voices[i];
        EXPECT_EQ(v.sampleData, i == 0 ? d.left : d.right);
        EXPECT_EQ(v.windowEnd, 4096u);
        EXPECT_EQ(v.playFlags, i == 0 ? kPlayNoteOnMono : kPlayNoteOnSecond);
        EXPECT_EQ(v.refillMargin, 4096u);
        EXPECT_EQ(v.ringBytes, 65536u);
        EXPECT_EQ(v.streamRecord.offset, streamAddr);
        EXPECT_EQ(v.streamRecord2.offset, streamAddr);
        EXPECT_EQ(v.instrumentBase, w.self);
        EXPECT_EQ(v.globalParms.offset, inst.instrument().offset + 564);
        EXPECT_EQ(v.instrumentLink.offset, inst.instrument().offset + 552);
        EXPECT_EQ(v.keyRegions, list);
        EXPECT_EQ(v.articulation, inst.Case(c0).articulation);
        EXPECT_EQ(v.keyGroup, 5u);
        EXPECT_EQ(std::uint16_t{st.voiceIndex}, voices[i]);
        EXPECT_EQ(std::uint16_t{st.flags}, kStreamStereo | kStreamLooped | kStreamLoopInPreload);
        EXPECT_EQ(std::uint32_t{st.dataStart}, 1000u);
        EXPECT_EQ(std::uint32_t{st.readOffset}, 1000u + 8192);
        EXPECT_EQ(std::uint32_t{st.bytesLeft}, 0u);
        EXPECT_EQ(std::uint32_t{st.refillBytes}, 16384u);
        EXPECT_EQ(std::uint32_t{st.repeatCount}, 32768u >> 1);
        EXPECT_EQ(std::uint32_t{st.loopLength}, 400u);
        // The loop start is turned into bytes, 4 for each position, and counted from the data
        // start: 1000 + 100 x 4 = 1400. The loop length above stays at 400, unscaled.
        EXPECT_EQ(std::uint32_t{st.loopStartOffset}, 1000u + 100 * 4);
        EXPECT_EQ(std::uint32_t{st.loopRemaining}, 0u) << "the loop ends inside the preload: no part of it beyond";
        EXPECT_EQ(st.waveServer, inst.Case(c0).waveServer);
        EXPECT_EQ(std::uint32_t{st.fileToken}, std::uint32_t{w.streamSource});
    }
    EXPECT_EQ(engine.voice(10).streamValue.offset, 0x12340u);
    EXPECT_EQ(std::uint32_t{b.voiceStreams[10].partner.offset}, engine.voice(11).streamRecord.offset)
        << "the left names the right";
    // The link goes one way: the left record points to the right one, and the right record's
    // partner stays null.
    EXPECT_EQ(std::uint32_t{b.voiceStreams[11].partner.offset}, 0u);
}

TEST_F(NoteOnTest, ProgramChangeSelectsByBankAndProgram)
{
    // Two instruments share program 5 and differ only in bank, so the first selection must compare
    // both. The third carries the drum bit on top of bank 2.
    KxInstrumentBuilder a(engine.arena, 0, 5), b(engine.arena, 130, 5), drum(engine.arena, kBankDrum | 2, 9);
    a.Link(engine.block());
    b.Link(engine.block());
    drum.Link(engine.block());
    tagKXPortBlock& port = engine.portBlock(1);
    port.channelBank[3] = 130;
    KxSelectInstrument(engine.ctx, 1, 3, 5);
    EXPECT_EQ(port.channelInstrument[3], b.instrument());
    EXPECT_EQ(b.record().channel, 3);
    port.channelBank[3] = 2;
    KxSelectInstrument(engine.ctx, 1, 3, 9);
    EXPECT_EQ(port.channelInstrument[3], drum.instrument()) << "the drum bit is ignored";
    KxSelectInstrument(engine.ctx, 1, 3, 7);
    EXPECT_EQ(port.channelInstrument[3], drum.instrument()) << "no match keeps the slot";
    KxSelectInstrument(engine.ctx, 1, 3, 0xFF);
    EXPECT_EQ(port.channelInstrument[3], KernelAddr());
    // The slot was cleared just before, so a selection that wrongly went through would leave an
    // address in it.
    KxSelectInstrument(engine.ctx, 1, 16, 5);
    KxSelectInstrument(engine.ctx, 4, 3, 5);
    EXPECT_EQ(port.channelInstrument[3], KernelAddr()) << "channel 16 and port 4 do nothing";

    // A list that loops back on itself is followed a bounded number of times.
    drum.record().next = a.instrument();
    // Program 99 matches none of the three instruments, so no match can end this search early.
    // That the call returns at all is part of the check.
    KxSelectInstrument(engine.ctx, 1, 3, 99);
    EXPECT_EQ(port.channelInstrument[3], KernelAddr());
    // A link that does not resolve ends the walk.
    drum.record().next = KernelAddr(0x7FFFFFF0u);
    KxSelectInstrument(engine.ctx, 1, 3, 99);
    EXPECT_GE(engine.ctx.stats.recordsRefused, 1u);

    KxAssignInstrument(engine.ctx, 2, KernelAddr(0x7FFFFFF0u), 4);
    EXPECT_EQ(engine.portBlock(2).channelInstrument[4], KernelAddr()) << "an address that does not resolve is not stored";
}

// The LFO update passes over voices it found free outside sampler mode until a note takes
// one: a note started in such a voice, and in the voice above it, is stepped again.
TEST_F(NoteOnTest, VoicesTheLfoUpdateFoundIdleAreSteppedOnceANoteTakesThem)
{
    inst.AddKeyRegion(60, 60, {}, Cases(1, mono));
    inst.AddKeyRegion(62, 62, {}, Cases(2, stereo));
    for (const unsigned key : {60u, 62u}) {
        KxUpdateLfos(engine.ctx, 1);  // every free voice known idle
        const int first = NoteOn(key, 100, 100);
        ASSERT_GE(first, 0) << key;
        // The note-on has only reserved the voices. This call, given just the first one, must
        // bring the whole chain out of the free state, as the loop below asserts.
        KxStartVoice(engine.ctx, static_cast<unsigned>(first));
        for (const unsigned voice : Chain(first)) {
            tagKXVoice& v = engine.voice(voice);
            ASSERT_NE(v.state, kStateFree) << key;
            // The update halves the pitch base before scaling, so a base of 1 would give a step of
            // 0 even for a voice that was stepped. Above 1 an unmodulated step is nonzero.
            ASSERT_GT(v.pitchBase, 1u);
            // Clearing the step first means that a nonzero value after the next update can only
            // have been written by that update.
            v.pitchStep = 0;
        }
        KxUpdateLfos(engine.ctx, 1);
        for (const unsigned voice : Chain(first))
            EXPECT_NE(engine.voice(voice).pitchStep, 0u) << "key " << key << ", voice " << voice;
    }
}

}  // namespace
