// Cells: unit conversions, the "3kxa" and "wsmp" chunks, ARTPARAM set and get, live
// edits of a bound engine record, FlatSubregion, copying articulation.
#include <cmath>
#include <cstring>

#include "instfile/tests/region_test_util.h"

namespace {

using namespace voxtest;
namespace kx = orbi::kx;

// An empty fixture: the cells come from the tests themselves, while the VoxTest base is what the
// TEST_F bodies draw on for scratch files.
class Cells : public VoxTest {};

// Saves one cell inside a RIFF form and returns the file's bytes.
Bytes SavedCell(CVoxSubregion& cell, const std::string& path)
{
    // A non-fatal check is needed because the ASSERT macros can only be used in functions that
    // return void. After a failed write the function still goes on to read the path.
    EXPECT_TRUE(WriteForm(path, [&](HMMIO h) { return cell.Save(h); }));
    return ReadBytes(path);
}

// Finds the first "3kxl" list in the file and lets a fresh cell load itself from it. If the list
// can't be read, the test is marked failed and the caller gets a default cell, so later checks may
// then fail as a consequence.
CVoxSubregion LoadedCell(const std::string& path)
{
    CVoxSubregion cell;
    EXPECT_TRUE(ReadFirstList(path, Id4("3kxl"), [&](HMMIO h, MMCKINFO& list) { cell.Load(h, &list); }));
    return cell;
}

// EXPECT_EQ on doubles demands exact equality, so conversions back to seconds or percent must
// yield tidy decimals and not merely close ones.
TEST(CellUnits, ConversionsFollowTheirRules)
{
    EXPECT_EQ(TimecentsToSeconds(kx::kTimeNotSet), 0.0);
    // Time units are 1200 * 65536 = 78643200 per doubling, counted from one second. One doubling
    // therefore gives 2.0, zero gives 1.0 and minus one doubling gives 0.5.
    EXPECT_EQ(TimecentsToSeconds(78643200), 2.0);
    EXPECT_EQ(TimecentsToSeconds(static_cast<std::int32_t>(0xDC2B5F61)), 0.005);
    // By the formula 0.0000009 s would be about -1.58e9, which still fits in 32 bits. The "not
    // set" result is therefore a separate cut-off for tiny times and not an overflow.
    EXPECT_EQ(SecondsToTimecents(0.0000009), kx::kTimeNotSet);
    EXPECT_EQ(SecondsToTimecents(1.0), 0);
    EXPECT_EQ(SecondsToTimecents(0.5), -78643200);
    EXPECT_EQ(SecondsToTimecents(0.005), static_cast<std::int32_t>(0xDC2B5F61));
    EXPECT_EQ(SecondsToTimecents(1e300), INT32_MAX);  // saturates, never wraps
    EXPECT_EQ(PercentUnitsToValue(65536000), 100.0);
    EXPECT_EQ(PercentUnitsToValue(655), 0.001);
    EXPECT_EQ(ValueToPercentUnits(-6.0), -3932160);
    EXPECT_EQ(Fixed16ToInt(98304), 2.0);   // 1.5 rounds away from zero
    EXPECT_EQ(Fixed16ToInt(-98304), -2.0);
    EXPECT_EQ(IntToFixed16(-100), -6553600);
    // Pitch is in cents with 16 fraction bits: 6900 cents is note 69, the 440 Hz A, and 1200 cents
    // more doubles the frequency.
    EXPECT_EQ(AbsolutePitchToHertz(6900 * 65536), 440.0);
    EXPECT_EQ(AbsolutePitchToHertz(8100 * 65536), 880.0);
    // RoundFloat cuts digits off instead of rounding to nearest: -1.23456 at three places gives
    // -1.234, where the nearest value would be -1.235.
    EXPECT_EQ(CVoxSubregion::RoundFloat(1.23456, 2), 1.23);
    EXPECT_EQ(CVoxSubregion::RoundFloat(-1.23456, 3), -1.234);
}

// Pins the saved bytes of an untouched cell. A change to a default, to the field order or to the
// chunk order shows up here.
TEST_F(Cells, DefaultCellSavesTheGoldenRecord)
{
    CVoxSubregion cell;
    const Bytes file = SavedCell(cell, ScratchPath("default-cell.dls"));
    // The words are in file order, starting with the record's own size. Examples of decoding:
    // 0x0AE2504F is 5.0 (LFO3 frequency), 0x076DF47A is 3.0 (LFO1 and LFO2 frequency), 0x03E80000
    // is 100 percent and 0xDC2B5F61 is 0.005 s. In Bytes{0, 0, 20, 0} the 20 is the velocity curve
    // scaling.
    const Bytes art = Cat({U32(140), U32(0x0AE2504F), U32(0x80000000), U32(0), U32(0), U32(0), U32(0),
                           U32(0x80000000), U32(0xDC2B5F61), U32(0x03E80000), U32(0xF7DBA42C), U32(0),
                           U32(0x076DF47A), U32(0x80000000), U32(0xDC2B5F61), U32(0x03E80000), U32(0x04B00000),
                           U32(0), U32(0x076DF47A), U32(0), U32(0x7FFFFFFF), U32(0), U32(0x7FFFFFFF), U32(0),
                           Bytes{0, 0, 20, 0}, U32(10), U32(0), U32(0), U32(0), U32(0), U32(0), U32(0),
                           U32(3), U32(0x0014017F), U32(0x00033C80)});
    // Guards the hand-written table itself. It is fatal because a record of the wrong length would
    // make the whole-file comparison below pointless.
    ASSERT_EQ(art.size(), 140u);
    // The loop count is 0, yet 16 zero bytes for one loop record still follow the 20-byte
    // structure, so the chunk body is 36 bytes even without a loop.
    const Bytes wsmp = Cat({U32(20), U16(60), U16(0), U32(0), U32(0), U32(0), Zeros(16)});
    const Bytes expected = Riff("DLS ", List("3kxl", Cat({Chunk("wsmp", wsmp), Chunk("3kxa", art)})));
    EXPECT_EQ(file, expected);
}

// Sets many fields to distinct values, so that a wrong shift or an overlap in the packed words
// changes the expected sum.
TEST_F(Cells, EveryFieldPacksIntoItsBits)
{
    CVoxSubregion cell;
    cell.Eg1().on = 1;
    cell.Eg1().source = 127;
    cell.Eg1().invert = 1;
    cell.Eg1().attackInfluence = 3;
    cell.Eg1().releaseInfluence = 2;
    cell.Eg2().on = 1;
    cell.Eg2().source = 23;
    cell.Eg2().decayInfluence = 1;
    cell.Eg1().hold = 1;
    cell.Lfo1().control = 4;
    cell.Lfo1().synch = 1;
    cell.Lfo1().flipPhase = 1;
    cell.Lfo2().control = 3;
    cell.Lfo2().synch = 1;
    cell.Lfo2().flipPhase = 1;
    cell.Lfo3().control = 2;
    cell.Lfo3().synch = 1;
    cell.FilterFields().turboLowpass = 1;
    cell.FilterFields().resonanceControlled = 1;
    cell.FilterFields().resonanceController = 2;
    cell.FilterFields().dynamic = 1;
    cell.FilterFields().on = 1;
    cell.FilterFields().type = 2;
    cell.m_attenControllerOn = 1;
    cell.m_attenControllerInvert = 1;
    cell.m_attenController = 11;
    cell.m_selfMask = 1;
    cell.m_dimensionBypass = 2;
    cell.m_reserved2 = 1;
    cell.m_channelOffset = 9;
    cell.m_msDecode = 1;
    // The low two bits of 0xA4 are clear, so the byte doesn't disturb the two flags that share its
    // lowest bits in the packed word.
    cell.m_startOffsetExtLow = 0xA4;
    cell.m_startOffsetExtHigh = 0x1234;
    cell.m_releaseTriggerDecay = 5;
    cell.SetParam(ARTPARAM_EG3_DEPTH, -100);
    cell.SetParam(ARTPARAM_PAN, -1);
    cell.SetPitchTrackingOff(7);
    cell.SetParam(ARTPARAM_ATTEN_CC_THRESHOLD, 200);

    const kx::tagKXArticulation a = cell.ToArticulation();
    // EG1 fills the low half and EG2 repeats the same layout 16 bits higher: on at bit 0, source
    // from bit 1, invert at bit 8, then two-bit influences. EG1 attack sits at bit 9 and release
    // at bit 13; EG2 decay at bit 27 matches bit 11 of the lower half.
    EXPECT_EQ(a.envModulation, 0x1u | (127u << 1) | 0x100u | (3u << 9) | (2u << 13) | (1u << 16) | (23u << 17) |
                                   (1u << 27));
    EXPECT_EQ(a.lfoControlWord, 2u | 0x20u | 0x40u | 0x80u | 0x100u | (11u << 9) | (3u << 16) | 0x200000u |
                                    0x400000u | 0x800000u | (4u << 24) | (2u << 28) | 0x40000000u | 0x80000000u);
    // The pan byte lies in bits 8 to 14. A pan of -1 is stored as 64, hence 64 << 8; the dimension
    // bypass of 2 starts at bit 4.
    EXPECT_EQ(a.keyboardWord, 7u | (2u << 4) | (64u << 8) | 0x10000u);
    // The depth is kept as 12-bit two's complement: 4096 - 100 = 3996 = 0xF9C.
    EXPECT_EQ(a.eg3Depth, 0xF9Cu);
    // The shift binds tighter than the bitwise or, so 0xA4 lands in bits 8 to 15 and the M/S flag
    // 0x100 joins it as that byte's lowest bit.
    EXPECT_EQ(a.outputWord, 1u | (9u << 2) | 0x100u | (0xA4u & 0xFCu) << 8 | (0x1234u << 16));
    EXPECT_EQ(a.releaseHoldWord, 5u | 0x80000000u);
    // The threshold has seven bits, so 200 wraps to 72 instead of being limited to 127.
    EXPECT_EQ(a.attenThreshold, 200 & 0x7F);
    EXPECT_EQ(a.filterWordA & 0x80u, 0x80u);
    EXPECT_EQ(a.filterWordB & 0x80u, 0u);  // dynamic on: bit 7 clear
    EXPECT_EQ(a.filterWordB >> 24, 2u);

    // Saved and read back, every field returns (the extension's low bits carry M/S and
    // sustain defeat, as they share their places).
    const std::string path = ScratchPath("packed-cell.dls");
    SavedCell(cell, path);
    CVoxSubregion back = LoadedCell(path);
    FlatSubregion f1, f2;
    // The loaded byte is 0xA5, because the M/S flag was saved in its lowest bit. The original cell
    // has to be given the same value before the two flat images can match.
    cell.m_startOffsetExtLow = static_cast<BYTE>((0xA4 & 0xFC) | 0x1);
    cell.ToFlatStructure(f1);
    back.ToFlatStructure(f2);
    EXPECT_EQ(BytesOf(f1), BytesOf(f2));
    EXPECT_EQ(back.GetParam(ARTPARAM_EG3_DEPTH), -100);
    // Loading must leave the cell unmarked, although it fills in the same fields that SetParam
    // would mark as changed.
    EXPECT_EQ(back.IsChanged(), 0);
}

TEST_F(Cells, LoadAppliesTheReadingRules)
{
    // Starting from the default record means that just the fields overwritten below can cause a
    // difference after loading.
    kx::tagKXArticulation stored = CVoxSubregion().ToArticulation();
    stored.eg1Decay1Time = SecondsToTimecents(0.001);
    stored.eg1Decay2Time = SecondsToTimecents(70);
    stored.eg2Decay2Time = kx::kTimeInfinite;
    // 0x800 is the one 12-bit pattern whose sign is ambiguous. It is expected to read as +2048,
    // while patterns above it, such as 0xF9C, read as negative.
    stored.eg3Depth = 0x800;
    stored.eg3AttackTime = SecondsToTimecents(20);
    stored.lfo1Frequency = kx::kTimeNotSet;
    stored.lfo2ControlDepth = kx::kTimeNotSet;
    stored.attenThreshold = 0xFF;
    BYTE art[140];
    CVoxSubregion::ArticulationToBytes(stored, art);
    // "wsmp" with a 24-byte structure and three loops: 4 bytes skipped, the first loop kept.
    const Bytes wsmp = Cat({U32(24), U16(61), U16(static_cast<std::uint16_t>(-7)), U32(655360 * 3), U32(0x04030201),
                            U32(3), U32(0xEEEEEEEE), U32(16), U32(1), U32(100), U32(50), U32(16), U32(0), U32(7),
                            U32(8), U32(16), U32(0), U32(9), U32(9)});
    const std::string path = Write("rules.dls", Riff("DLS ", List("3kxl", Cat({Chunk("wsmp", wsmp),
                                                                                   Chunk("3kxa", Bytes(art, art + 140)),
                                                                                   Chunk("junk", Bytes{1, 2})}))));
    // The unknown "junk" chunk after the two known ones must not upset the load.
    CVoxSubregion cell = LoadedCell(path);
    EXPECT_EQ(cell.GetParam(ARTPARAM_EG1_DECAY1), 0.005);
    // A second decay above the range, here 70 s, and the infinite marker both read as 61. The
    // live-edit table shows the reverse: setting 61 writes 0x7FFFFFFF.
    EXPECT_EQ(cell.GetParam(ARTPARAM_EG1_DECAY2), 61);
    EXPECT_EQ(cell.GetParam(ARTPARAM_EG2_DECAY2), 61);
    EXPECT_EQ(cell.GetParam(ARTPARAM_EG3_DEPTH), 2048);
    EXPECT_EQ(cell.GetParam(ARTPARAM_EG3_ATTACK), 10);
    // An unset frequency falls back to 3.0, the default, while the unset depth on the next line
    // becomes 0.
    EXPECT_EQ(cell.GetParam(ARTPARAM_LFO1_FREQUENCY), 3.0);
    EXPECT_EQ(cell.GetParam(ARTPARAM_LFO2_EXTERNAL_DEPTH), 0);
    EXPECT_EQ(cell.GetParam(ARTPARAM_ATTEN_CC_THRESHOLD), 127);
    EXPECT_EQ(cell.GetParam(ARTPARAM_UNITY_NOTE), 61);
    EXPECT_EQ(cell.GetParam(ARTPARAM_FINE_TUNE), -7);
    EXPECT_EQ(cell.GetParam(ARTPARAM_ATTENUATION), 3);
    // The four crossfade points are the bytes of 0x04030201 from the lowest up, so the first point
    // is 1 and the last is 4.
    EXPECT_EQ(cell.GetParam(ARTPARAM_XFADE_IN_START), 1);
    EXPECT_EQ(cell.GetParam(ARTPARAM_XFADE_OUT_FINISH), 4);
    ULONG start = 0, length = 0, type = 0;
    cell.GetLoop(&start, &length, &type);
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(length, 50u);
    EXPECT_EQ(type, 1u);

    // A short "3kxa" is zero-filled; an absent one leaves the defaults.
    const std::string shortPath =
        Write("short.dls", Riff("DLS ", List("3kxl", Chunk("3kxa", Cat({U32(140), U32(0x0AE2504F), U32(0)})))));
    CVoxSubregion partial = LoadedCell(shortPath);
    // The chunk holds 12 of the 140 bytes, and its second word is the LFO3 frequency, so this
    // value comes from the file. The two checks after it read zero-filled words, whose results
    // differ from the defaults of 127 and 0.005.
    EXPECT_EQ(partial.GetParam(ARTPARAM_LFO3_FREQUENCY), 5.0);
    EXPECT_EQ(partial.GetParam(ARTPARAM_FILTER_CUTOFF), 0);  // filter word A zero-filled
    EXPECT_EQ(partial.GetParam(ARTPARAM_EG1_DECAY1), 1.0);  // a stored 0 is one second
}

TEST_F(Cells, ParametersRoundTripWithTheirRules)
{
    struct Case {
        int id;
        double set, expected;
    };
    // The expected column records the setter's rules: short first decays rise to 0.005, fractions
    // are cut toward zero (-100.7 to -100, 90.9 to 90), and ids whose set is ignored read back as
    // 0.
    const Case cases[] = {
        {ARTPARAM_ATTENUATION, -6, -6},        {ARTPARAM_EG1_PREATTACK, 12.5, 12.5},
        {ARTPARAM_EG1_ATTACK, 0.25, 0.25},     {ARTPARAM_EG1_DECAY1, 0.001, 0.005},
        {ARTPARAM_EG1_SUSTAIN, 40, 40},        {ARTPARAM_EG1_DECAY2, 12, 12},
        {ARTPARAM_EG1_RELEASE, 1.5, 1.5},      {ARTPARAM_EG1_VEL_TO_ATTACK, 5, 0},
        {ARTPARAM_EG1_KEY_TO_DECAY, 5, 0},     {ARTPARAM_EG2_PREATTACK, 3, 3},
        {ARTPARAM_EG2_ATTACK, 2, 2},           {ARTPARAM_EG2_DECAY1, -1, 0.005},
        {ARTPARAM_EG2_SUSTAIN, 70, 70},        {ARTPARAM_EG2_DECAY2, 30, 30},
        {ARTPARAM_EG2_RELEASE, 4, 4},          {ARTPARAM_EG2_VEL_TO_ATTACK, 1, 0},
        {ARTPARAM_EG2_KEY_TO_DECAY, 1, 0},     {ARTPARAM_EG2_TO_PITCH, 1, 0},
        {ARTPARAM_EG3_DEPTH, -100.7, -100},    {ARTPARAM_EG3_ATTACK, 0.5, 0.5},
        {ARTPARAM_LFO1_FREQUENCY, 4, 4},       {ARTPARAM_LFO1_INTERNAL_DEPTH, 100, 100},
        {ARTPARAM_LFO1_EXTERNAL_DEPTH, 200, 200}, {ARTPARAM_LFO2_FREQUENCY, 6, 6},
        {ARTPARAM_LFO2_INTERNAL_DEPTH, 300, 300}, {ARTPARAM_LFO2_EXTERNAL_DEPTH, 400, 400},
        {ARTPARAM_LFO3_FREQUENCY, 7, 7},       {ARTPARAM_LFO3_INTERNAL_DEPTH, -50, -50},
        {ARTPARAM_LFO3_EXTERNAL_DEPTH, 50, 50}, {ARTPARAM_RESERVED, 9, 0},
        {ARTPARAM_UPPER_VELOCITY, 90.9, 90},   {ARTPARAM_FILTER_CUTOFF, 100, 100},
        {ARTPARAM_FILTER_MIN_CUTOFF, 10, 10},  {ARTPARAM_FILTER_RESONANCE, 33, 33},
        {ARTPARAM_VELOCITY_CURVE_SCALING, 40, 40}, {ARTPARAM_PAN, -1, -1},
        {ARTPARAM_ATTEN_CC_THRESHOLD, 99, 99}, {ARTPARAM_UNITY_NOTE, 72, 72},
        {ARTPARAM_FINE_TUNE, -33, -33},        {ARTPARAM_XFADE_IN_START, 5, 5},
        {ARTPARAM_XFADE_IN_FINISH, 6, 6},      {ARTPARAM_XFADE_OUT_START, 7, 7},
        {ARTPARAM_XFADE_OUT_FINISH, 8, 8},
    };
    // Ties the table's length to the id count, so adding a parameter without a row here stops the
    // build.
    static_assert(std::size(cases) == ARTPARAM_COUNT);
    // One cell takes the whole table, so a setter that spoils an earlier field is caught after
    // reloading. The crossfade rows rise from 5 to 8 for that reason: a falling order would make
    // the ordering rule alter points set earlier.
    CVoxSubregion cell;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        cell.SetChanged(0);
        cell.SetParam(c.id, c.set);
        EXPECT_EQ(cell.GetParam(c.id), c.expected);
        // The changed flag is expected even for ids whose value is ignored, such as
        // ARTPARAM_RESERVED.
        EXPECT_EQ(cell.IsChanged(), 1);
    }
    // Saved and read back through "3kxa" and "wsmp": the same values.
    const std::string path = ScratchPath("params.dls");
    SavedCell(cell, path);
    CVoxSubregion back = LoadedCell(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Times and percentages pass through integer units in the file, so a small tolerance
        // replaces the exact comparison used above.
        EXPECT_NEAR(back.GetParam(c.id), c.expected, 0.0011);
    }
    // An unknown id reads as 0 and raises no error.
    EXPECT_EQ(cell.GetParam(99), 0);
}

TEST_F(Cells, PanAndCrossfadeRules)
{
    struct PanCase {
        double set;
        int stored;
        double got;
    };
    // Zero and positive pans are stored as they are, up to 63. Negative ones are stored as 63 -
    // pan: -1 gives 64 and -64 gives 127. Values are limited to -64 through 63, and fractions are
    // cut first, so -0.5 becomes 0 and not 64.
    const PanCase pans[] = {{-1, 64, -1}, {-64, 127, -64}, {-70, 127, -64}, {70, 63, 63},
                            {-0.5, 0, 0}, {30.9, 30, 30},   {-1.5, 64, -1}};
    for (const PanCase& p : pans) {
        CVoxSubregion cell;
        cell.SetParam(ARTPARAM_PAN, p.set);
        EXPECT_EQ(cell.GetPanByte(), p.stored) << p.set;
        EXPECT_EQ(cell.GetParam(ARTPARAM_PAN), p.got) << p.set;
    }
    CVoxSubregion cell;
    // The four points must stay in rising order. Setting one pushes its neighbours just far
    // enough: 20 on the first point lifts the three zeros after it.
    cell.SetParam(ARTPARAM_XFADE_IN_START, 20);
    EXPECT_EQ(cell.GetParam(ARTPARAM_XFADE_OUT_FINISH), 20);  // later points raised
    cell.SetParam(ARTPARAM_XFADE_OUT_FINISH, 10);              // earlier points lowered
    for (int id = ARTPARAM_XFADE_IN_START; id <= ARTPARAM_XFADE_OUT_FINISH; ++id)
        EXPECT_EQ(cell.GetParam(id), 10);
    // A middle point shows both directions: the start at 10 is already below 50 and stays, while
    // the two later points are raised to 50.
    cell.SetParam(ARTPARAM_XFADE_IN_FINISH, 50);
    EXPECT_EQ(cell.GetParam(ARTPARAM_XFADE_IN_START), 10);
    EXPECT_EQ(cell.GetParam(ARTPARAM_XFADE_OUT_START), 50);
    EXPECT_EQ(cell.GetParam(ARTPARAM_XFADE_OUT_FINISH), 50);
}

// Live edits go into a record shaped like the engine's and change exactly the bytes of
// the parameter's field.
TEST_F(Cells, LiveEditsChangeExactlyTheirEngineBytes)
{
    struct Case {
        int id;
        double value;
        std::size_t offset;
        Bytes bytes;
    };
    // Offsets count from the start of the engine record, where the articulation begins at byte 40.
    // The bytes are little-endian, and their number matters as much as their value: pan, curve
    // scaling and threshold touch one byte, the note and fine tune two. Some rows set a value
    // equal to the default, such as 100 percent EG1 sustain, and must still be written.
    const Case cases[] = {
        {ARTPARAM_ATTENUATION, 1, 8, U32(655360)},
        {ARTPARAM_EG1_PREATTACK, 100, 124, U32(65536000)},
        {ARTPARAM_EG1_ATTACK, 2, 68, U32(78643200)},
        {ARTPARAM_EG1_DECAY1, 0, 72, U32(0xDC2B5F61)},
        {ARTPARAM_EG1_SUSTAIN, 100, 76, U32(65536000)},
        {ARTPARAM_EG1_DECAY2, 61, 120, U32(0x7FFFFFFF)},
        {ARTPARAM_EG1_RELEASE, 1, 80, U32(0)},
        {ARTPARAM_EG2_PREATTACK, 100, 132, U32(65536000)},
        {ARTPARAM_EG2_ATTACK, 2, 92, U32(78643200)},
        {ARTPARAM_EG2_DECAY1, 0.5, 96, U32(0xFB500000)},
        {ARTPARAM_EG2_SUSTAIN, 100, 100, U32(65536000)},
        {ARTPARAM_EG2_DECAY2, 2, 128, U32(78643200)},
        {ARTPARAM_EG2_RELEASE, 2, 104, U32(78643200)},
        {ARTPARAM_EG3_DEPTH, -100, 156, U32(0xF9C)},
        {ARTPARAM_EG3_ATTACK, 2, 48, U32(78643200)},
        {ARTPARAM_LFO1_FREQUENCY, 2, 88, U32(78643200)},
        {ARTPARAM_LFO1_INTERNAL_DEPTH, 1, 52, U32(65536)},
        {ARTPARAM_LFO1_EXTERNAL_DEPTH, 1, 60, U32(65536)},
        {ARTPARAM_LFO2_FREQUENCY, 2, 112, U32(78643200)},
        {ARTPARAM_LFO2_INTERNAL_DEPTH, 1, 116, U32(65536)},
        {ARTPARAM_LFO2_EXTERNAL_DEPTH, 1, 108, U32(65536)},
        {ARTPARAM_LFO3_FREQUENCY, 2, 44, U32(78643200)},
        {ARTPARAM_LFO3_INTERNAL_DEPTH, 1, 56, U32(65536)},
        {ARTPARAM_LFO3_EXTERNAL_DEPTH, 1, 64, U32(65536)},
        {ARTPARAM_UPPER_VELOCITY, 90, 164, U32(90)},
        {ARTPARAM_VELOCITY_CURVE_SCALING, 0x33, 138, Bytes{0x33}},
        {ARTPARAM_PAN, -1, 149, Bytes{64}},
        {ARTPARAM_ATTEN_CC_THRESHOLD, 5, 139, Bytes{0x85}},  // bit 7 of the byte kept
        {ARTPARAM_UNITY_NOTE, 72, 4, U16(72)},
        {ARTPARAM_FINE_TUNE, -3, 6, U16(0xFFFD)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        kx::tagParameters engine;
        // Filling the record with 0xAA makes a stray write visible, as a zeroed record would hide
        // extra zero bytes. It also sets bit 7 of the threshold byte, which is why the expected
        // byte is 0x85.
        std::memset(static_cast<void*>(&engine), 0xAA, sizeof engine);
        Bytes expected = BytesOf(engine);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<long>(c.offset));
        CVoxSubregion cell;
        // Binding the parameters alone is enough for live edits; the region pointer may be null
        // here.
        cell.SetZrPointers(nullptr, &engine);
        cell.SetParam(c.id, c.value);
        EXPECT_EQ(BytesOf(engine), expected);
    }
    // The filter parameters rewrite both filter words, nothing else; ignored ids nothing.
    kx::tagParameters engine;
    std::memset(static_cast<void*>(&engine), 0xAA, sizeof engine);
    const Bytes before = BytesOf(engine);
    CVoxSubregion cell;
    cell.SetZrPointers(nullptr, &engine);
    cell.SetParam(ARTPARAM_EG1_VEL_TO_ATTACK, 3);
    cell.SetParam(ARTPARAM_XFADE_IN_START, 3);
    EXPECT_EQ(BytesOf(engine), before);
    cell.SetParam(ARTPARAM_FILTER_RESONANCE, 9);
    Bytes expected = before;
    // Both words are rebuilt from the cell's fields, not merged with the 0xAA bytes. They hold the
    // cell's defaults, with the resonance of 9 in the low bits of the second: 0x80 becomes 0x89.
    const Bytes words = Cat({U32(0x0014017F), U32(0x00033C89)});
    std::copy(words.begin(), words.end(), expected.begin() + 172);
    EXPECT_EQ(BytesOf(engine), expected);
}

// Stands in for the engine's loop storage. It ignores the region pointer and keeps one loop for
// whatever region is passed; the zeroed initial loop counts as no loop, and the counters let a
// test see whether a write took place.
class FakeEngineRegions : public IVoxEngineRegions {
public:
    void GetLoopPoints(const kx::tagRegion*, kx::tagKXLoop* loop) override
    {
        ++gets;
        *loop = stored;
    }
    void SetLoopPoints(const kx::tagRegion*, const kx::tagKXLoop* loop) override
    {
        ++sets;
        stored = *loop;
    }
    kx::tagKXLoop stored{};
    int gets = 0, sets = 0;
};

TEST_F(Cells, UpdateZrMemoryRewritesTheEngineCopy)
{
    FakeEngineRegions fake;
    // The previous object is kept and put back at the end, since the fake is a local that dies
    // with this test. Use EXPECT and not ASSERT in between, because a fatal check would return
    // before the restore.
    IVoxEngineRegions* previous = SetVoxEngineRegions(&fake);
    CVoxSubregion cell;
    EXPECT_EQ(cell.UpdateZrMemory(), 0);  // unbound

    kx::tagRegion region{};
    kx::tagParameters engine;
    std::memset(static_cast<void*>(&engine), 0xAA, sizeof engine);
    // These edits come before the binding, so they don't reach the engine record until
    // UpdateZrMemory copies them.
    cell.SetParam(ARTPARAM_EG3_DEPTH, -100);
    cell.SetParam(ARTPARAM_UNITY_NOTE, 70);
    cell.SetLoop(10, 20, 0);
    cell.SetZrPointers(&region, &engine);

    // The engine region has no loop while the cell has one: false, every field written.
    EXPECT_EQ(cell.UpdateZrMemory(), 0);
    EXPECT_EQ(fake.sets, 0);
    EXPECT_EQ(engine.unityNote, 70);
    EXPECT_EQ(engine.art.eg3Depth, 0xF9Cu);  // 12 bits, as in the file
    EXPECT_EQ(engine.art.size, 0xAAAAAAAAu);  // the loader's word is left alone
    const kx::tagKXArticulation saved = cell.ToArticulation();
    // The comparison skips the 4-byte size word and covers the other 136 of the 140 bytes.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const BYTE*>(&engine.art) + 4, reinterpret_cast<const BYTE*>(&saved) + 4,
                          136),
              0);

    // With a loop in the engine region the cell's loop replaces it.
    fake.stored = kx::tagKXLoop{16, 1, 0, 5};
    EXPECT_EQ(cell.UpdateZrMemory(), 1);
    EXPECT_EQ(fake.sets, 1);
    EXPECT_EQ(fake.stored.start, 10u);
    EXPECT_EQ(fake.stored.length, 20u);
    // The cell's own loop has type 0, yet the stored type stays 1: the start and length come from
    // the cell and the rest from the engine's loop.
    EXPECT_EQ(fake.stored.type, 1u);  // type as fetched
    SetVoxEngineRegions(previous);
}

TEST_F(Cells, CopySubregionArtCopiesGroupsAndFields)
{
    CVoxSubregion from;
    from.SetParam(ARTPARAM_EG1_ATTACK, 1.5);
    from.SetParam(ARTPARAM_EG2_ATTACK, 2.5);
    from.SetParam(ARTPARAM_FILTER_CUTOFF, 50);
    from.SetParam(ARTPARAM_UNITY_NOTE, 40);
    from.SetParam(ARTPARAM_PAN, 20);
    from.Eg1().source = 5;
    from.Eg2().source = 6;
    from.SetLoop(1, 2, 3);

    CVoxSubregion to;
    EXPECT_EQ(to.CopySubregionArt(&from, kArtGroupFilter | kArtGroupSampler), 0);  // unbound: copied, false
    EXPECT_EQ(to.GetParam(ARTPARAM_FILTER_CUTOFF), 50);
    EXPECT_EQ(to.GetParam(ARTPARAM_UNITY_NOTE), 40);
    // The sampler group carries the loop as well as the unity note. The two checks after it show
    // that groups not named in the mask keep their defaults.
    EXPECT_EQ(to.Loop().lengthFrames, 2u);
    EXPECT_EQ(to.GetParam(ARTPARAM_EG1_ATTACK), 0);
    EXPECT_EQ(to.GetParam(ARTPARAM_PAN), 0);
    // With no source or no groups there is nothing to copy, and that counts as success even for an
    // unbound cell.
    EXPECT_EQ(to.CopySubregionArt(nullptr, kArtGroupMix), 1);
    // The explicit ULONG picks the group overload; a plain 0 could also be taken as a null pointer
    // for the overload that takes a mask array.
    EXPECT_EQ(to.CopySubregionArt(&from, ULONG{0}), 1);

    CVoxSubregion modOnly;
    // This group takes the controller sources of both envelopes but leaves their times alone.
    modOnly.CopySubregionArt(&from, kArtGroupEgModulation);
    EXPECT_EQ(modOnly.Eg1().source, 5);
    EXPECT_EQ(modOnly.Eg2().source, 6);
    EXPECT_EQ(modOnly.GetParam(ARTPARAM_EG1_ATTACK), 0);

    // The finer overload takes an array with one bit per field. Words left at zero copy nothing,
    // so the cutoff stays at its default of 127.
    ULONG masks[kArtMaskWords] = {};
    masks[1] = 1u << 2;  // EG2 attack
    masks[4] = 1u << 0;  // pan
    CVoxSubregion fields;
    EXPECT_EQ(fields.CopySubregionArt(&from, masks), 0);
    EXPECT_EQ(fields.GetParam(ARTPARAM_EG2_ATTACK), 2.5);
    EXPECT_EQ(fields.GetParam(ARTPARAM_PAN), 20);
    EXPECT_EQ(fields.GetParam(ARTPARAM_EG1_ATTACK), 0);
    EXPECT_EQ(fields.GetParam(ARTPARAM_FILTER_CUTOFF), 127);
}

TEST_F(Cells, FlatSubregionHoldsItsFieldsAtTheirOffsets)
{
    CVoxSubregion cell;
    cell.SetParam(ARTPARAM_EG1_ATTACK, 1.25);
    // A value with four different bytes proves that the flat form keeps the full 32 bits in order,
    // whereas the engine record holds one byte of it.
    cell.SetParam(ARTPARAM_VELOCITY_CURVE_SCALING, 0x01020304);
    cell.SetParam(ARTPARAM_FINE_TUNE, -2);
    cell.SetParam(ARTPARAM_XFADE_IN_START, 9);
    cell.m_sustainDefeat = 1;
    cell.m_attenControllerOn = 1;
    cell.SetLoop(100, 200, 1);
    cell.SetZrPointers(nullptr, nullptr);
    FlatSubregion flat;
    cell.ToFlatStructure(flat);
    const Bytes b = BytesOf(flat);
    double attack;
    // Copying the bytes out avoids reading a double through a byte buffer that may not be aligned
    // for it.
    std::memcpy(&attack, &b[0], 8);
    EXPECT_EQ(attack, 1.25);
    // An odd offset for a 32-bit field means that the structure has no padding, so its packing
    // must be kept.
    EXPECT_EQ(LE32(b, 327), 0x01020304u);
    EXPECT_EQ(b[324] | (b[325] << 8), 0xFFFE);
    EXPECT_EQ(LE32(b, 300), 100u);
    EXPECT_EQ(LE32(b, 304), 200u);
    EXPECT_EQ(LE32(b, 308), 1u);
    EXPECT_EQ(LE32(b, 312), 10u);
    EXPECT_EQ(b[340], 9);
    EXPECT_EQ(b[344] | (b[345] << 8), kFlatSubAttenOn | kFlatSubSustainDefeat);

    kx::tagParameters engine{};
    CVoxSubregion target;
    target.SetZrPointers(nullptr, &engine);
    // Clears the flag first, so the check below proves that filling from the flat form doesn't set
    // it.
    target.SetChanged(0);
    target.FromFlatStructure(flat);
    EXPECT_EQ(target.IsChanged(), 0);
    EXPECT_EQ(target.GetZrParameters(), &engine);
    FlatSubregion again;
    target.ToFlatStructure(again);
    // The target is bound to an engine record and the source was not, yet the bytes agree, so the
    // binding isn't part of the flat form.
    EXPECT_EQ(BytesOf(again), b);
}

TEST_F(Cells, AssignmentKeepsTheTargetsEngineBinding)
{
    kx::tagParameters engine{};
    CVoxSubregion from;
    from.SetParam(ARTPARAM_FILTER_CUTOFF, 12);
    from.SetLoopMode(3);
    from.SetZrPointers(nullptr, &engine);
    // Copy construction takes the articulation but drops the engine binding and the loop mode, so
    // two cells don't end up editing one engine record.
    CVoxSubregion copy(from);
    EXPECT_EQ(copy.IsLoaded(), 0);
    EXPECT_EQ(copy.GetLoopMode(), 0);
    EXPECT_EQ(copy.GetParam(ARTPARAM_FILTER_CUTOFF), 12);
    kx::tagParameters other{};
    CVoxSubregion target;
    target.SetZrPointers(nullptr, &other);
    // Assignment replaces the contents while the target stays bound to its own record, and it
    // marks the target as changed.
    target = from;
    EXPECT_EQ(target.GetZrParameters(), &other);
    EXPECT_EQ(target.IsChanged(), 1);
}

}  // namespace
