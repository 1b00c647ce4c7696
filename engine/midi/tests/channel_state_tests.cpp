// Channel state and controllers, driven through the ring and the dispatcher: the controller
// store and its automation chains, every handled controller, registered parameters, pitch
// bend, channel pressure, sustain and note-off, all notes off, sound-off after a program
// change, channel level and pan, and the resets.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "engine/core/kx_tables.h"
#include "engine/core/voice_params.h"
#include "engine/midi/channel_state.h"
#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::DefaultParameters;
using orbi::testing::KxTestEngine;

// Fixture in which a test appends MIDI events to the real ring and lets the drain dispatch them,
// then reads the results from port state, the snapshot, registers and voices. GoogleTest builds a
// new fixture per test, so state set in one test never reaches the next.
struct ChannelTest : ::testing::Test {
    KxTestEngine engine;
    // Must stay below `engine`: members are initialised in declaration order, and the writer binds
    // to the engine's block.
    KxMidiRingWriter writer{engine.block()};

    tagKXPortState& ps(unsigned port = 0) { return engine.portState(port); }
    tagCCData& cc(unsigned port = 0) { return engine.portBlock(port).ccData; }

    // Drains straight after the write, so the effects of the event can be checked as soon as the
    // call returns. The channel is in the low four bits of `status`, while the port travels as a
    // separate word. A failed ASSERT leaves only this helper, and the calling test carries on.
    void Send(std::uint16_t status, std::uint16_t data1, std::uint16_t data2 = 0, std::uint16_t port = 0)
    {
        ASSERT_TRUE(writer.Write({status, data1, data2, port}));
        KxDrainMidiForRender(engine.ctx);
    }
    // Works on port 0 only, as it passes no port to Send. The number is split into two 7-bit
    // halves, so RPN 5 goes out as 0 and then 5. Data entry has to come last because it applies to
    // the parameter selected at that moment.
    void Rpn(unsigned channel, unsigned rpn, unsigned data)
    {
        Send(static_cast<std::uint16_t>(0xB0 | channel), kCcRpnMsb, static_cast<std::uint16_t>(rpn >> 7));
        Send(static_cast<std::uint16_t>(0xB0 | channel), kCcRpnLsb, static_cast<std::uint16_t>(rpn & 0x7F));
        Send(static_cast<std::uint16_t>(0xB0 | channel), kCcDataEntry, static_cast<std::uint16_t>(data));
    }

    // A sounding voice of (port, channel, key); sampler voices get their own articulation
    // and instrument parameters in the arena.
    tagKXVoice& Voice(unsigned index, unsigned port, unsigned channel, unsigned key, bool sampler = true,
                      const tagParameters& params = DefaultParameters())
    {
        // Sets only the fields below and leaves the others as the engine fixture made them. The
        // reference is held across later arena allocations, here and in the tests, so it depends
        // on New never moving existing objects.
        tagKXVoice& v = engine.voice(index);
        v.state = kStateSustain;
        v.keyHeld = kKeyDown;
        v.channel = static_cast<std::uint16_t>(channel);
        v.key = static_cast<std::uint16_t>(key);
        v.portState = engine.ctx.portStateAddrs[port];
        // The non-zero flags make a sampler voice; the tests use zero for a General MIDI voice.
        v.playFlags = sampler ? static_cast<std::uint16_t>(0x33) : 0;
        // With this raw pitch a tuning or bend ratio of 16384 (unity) gives a pitch step of 8192 x
        // 16384 >> 14 = 8192, the figure the pitch tests start from.
        v.pitchRaw = 8192;
        // Nearly unity: volume is the level x 0xFFFF >> 16, so a level of 1000 comes out as 999.
        v.resonanceGain = 0xFFFF;
        if (sampler) {
            // Each sampler voice gets its own copy of the parameters, so a controller that writes
            // into one voice's articulation leaves the others unchanged, even when the same
            // `params` was passed for both.
            v.articulation = engine.arena.New<tagParameters>();
            engine.arena.At<tagParameters>(v.articulation) = params;
            v.globalParms = engine.arena.New<tagGlobalParms>();
        }
        return v;
    }
    // An empty instrument on a channel, so that sampler-mode note events reach the handlers.
    void GiveInstrument(unsigned port, unsigned channel)
    {
        // The channel slot holds an arena address. In sampler mode a slot that does not resolve
        // makes the dispatcher drop the channel's note events, so note-off tests have to call this
        // first.
        const KernelAddr inst = engine.arena.New<tagKXWave>();
        engine.portBlock(port).channelInstrument[channel] = inst;
    }
    tagParameters& Art(const tagKXVoice& v) { return engine.arena.At<tagParameters>(v.articulation); }
    tagGlobalParms& Globals(const tagKXVoice& v) { return engine.arena.At<tagGlobalParms>(v.globalParms); }
    tagMAREG& Register(KernelAddr a) { return engine.arena.At<tagMAREG>(a); }
};

// ---------------------------------------------------------------------------
// Controller store and automation chains

TEST_F(ChannelTest, StoreFeedsTheRegisterChainAndTheSnapshot)
{
    tagKXGlobal_Objs& b = engine.block();
    // The three registers lie in different areas (mixer channel, channel send, hardware output),
    // so one chain checks that the walk accepts links from one area to another.
    const KernelAddr r1 = engine.arena.AddrOf(b.channels[0].volume);
    const KernelAddr r2 = engine.arena.AddrOf(b.channels[5].send[2]);
    const KernelAddr r3 = engine.arena.AddrOf(engine.arena.At<tagKXHwOutput>(b.hwOutput).outputLevel[3]);
    Register(r1).next = r2;
    Register(r2).next = r3;
    // Heads are indexed by controller row and then channel, in the watch table of one port. The
    // three heads enter the same chain at different points: row 7 at its start, the program row at
    // the second register and row 119 at the last.
    engine.ctx.watches[1]->heads[7][4] = r1;
    engine.ctx.watches[1]->heads[119][4] = r3;
    engine.ctx.watches[1]->heads[kCcRowProgram][4] = r2;

    Send(0xB4, 7, 100, 1);
    EXPECT_EQ(Register(r1).value, 100);
    EXPECT_EQ(Register(r2).value, 100);
    EXPECT_EQ(Register(r3).value, 100);
    EXPECT_EQ(cc(1).rows[7][4], 100);
    EXPECT_EQ(cc(0).rows[7][4], 90) << "other ports untouched";

    Send(0xB4, 119, 55, 1);  // controller 119 reaches its registers only
    EXPECT_EQ(Register(r3).value, 55);
    EXPECT_EQ(cc(1).rows[119][4], 0);

    // The program number is the first data word, so 33 is what arrives in the registers and in the
    // snapshot.
    Send(0xC4, 33, 0, 1);  // a program change stores row 120
    EXPECT_EQ(Register(r2).value, 33);
    EXPECT_EQ(cc(1).rows[kCcRowProgram][4], 33);

    Send(0xB4, 120, 77, 1);  // 120 and above are not stored
    EXPECT_EQ(Register(r1).value, 100);
    // Shows that none of the links used above was turned down, including those that cross areas.
    EXPECT_EQ(engine.ctx.stats.registerLinksRefused, 0u);
}

TEST_F(ChannelTest, ChainLinksOutsideTheRegisterAreasOrInACycleEndTheWalk)
{
    tagKXGlobal_Objs& b = engine.block();
    const KernelAddr r1 = engine.arena.AddrOf(b.channels[1].pan);
    const KernelAddr r2 = engine.arena.AddrOf(b.buses[0].returnLeft);

    // A link into the channel state of port 0 (not a register): never written.
    const KernelAddr bad = engine.ctx.portStateAddrs[0];
    // The register holding the bad link is still written, since its own address is good. Only the
    // next step is refused, which ends the walk and adds one to the count.
    Register(r1).next = bad;
    engine.ctx.watches[0]->heads[10][0] = r1;
    const std::uint8_t before = ps().byteRows[0][0];
    Send(0xB0, 10, 99);
    EXPECT_EQ(Register(r1).value, 99);
    EXPECT_EQ(ps().byteRows[0][0], before);
    EXPECT_EQ(engine.ctx.stats.registerLinksRefused, 1u);

    // A head outside the arena, and a register straddling the end of its area.
    engine.ctx.watches[0]->heads[11][0] = KernelAddr(0xFFFFFFF0u);
    // Here the head itself is bad, so nothing is written, but the refusal is counted in the same
    // way.
    Send(0xB0, 11, 1);
    EXPECT_EQ(engine.ctx.stats.registerLinksRefused, 2u);

    // A cycle is followed a bounded number of times.
    Register(r1).next = r2;
    // Replaces the bad link with a loop of two registers. Both receive the value, and the whole
    // walk counts as one refusal however many times it goes round.
    Register(r2).next = r1;
    engine.ctx.watches[0]->heads[3][0] = r1;
    Send(0xB0, 3, 42);
    EXPECT_EQ(Register(r1).value, 42);
    EXPECT_EQ(Register(r2).value, 42);
    EXPECT_EQ(engine.ctx.stats.registerLinksRefused, 3u);
}

TEST_F(ChannelTest, EveryControllerWithARowStoresItsValueThere)
{
    const unsigned controllers[] = {1, 2, 4, 5, 12, 13, 16, 17, 18, 19, 64, 65, 66, 67, 80, 81, 82, 83, 91, 92, 93, 94, 95};
    for (unsigned c : controllers) {
        const int row = KxControllerRow(c);
        // ASSERT rather than EXPECT, because a row of -1 would be used as an array index a few
        // lines below.
        ASSERT_GE(row, 0) << c;
        // Multiplying by an odd number modulo 128 gives each controller in the list a different
        // value: 1 sends 10, 2 sends 17 and 64 sends 67.
        const auto value = static_cast<std::uint16_t>((c * 7 + 3) & 0x7F);
        Send(0xB9, static_cast<std::uint16_t>(c), value, 3);
        EXPECT_EQ(ps(3).byteRows[row][9], value) << "controller " << c;
        EXPECT_EQ(cc(3).rows[c][9], value) << "controller " << c;
    }
    // Controllers without a byte row include some with a field of their own, such as 7 (volume),
    // 10 (pan) and 11 (expression), and 200, which is beyond the 7-bit controller range.
    for (unsigned c : {0u, 3u, 6u, 7u, 10u, 11u, 20u, 63u, 68u, 90u, 96u, 127u, 200u})
        EXPECT_EQ(KxControllerRow(c), -1) << c;
    Send(0xB9, 7, 33, 3);
    EXPECT_EQ(ps(3).volume[9], 33);
    Send(0xB9, 11, 44, 3);
    EXPECT_EQ(ps(3).expression[9], 44);
    Send(0xB9, 101, 0x55, 3);
    Send(0xB9, 100, 0x2A, 3);
    EXPECT_EQ(ps(3).rpn[9], (0x55 << 7) | 0x2A);
    // Only the low seven bits may change: 0x55 x 128 + 42 = 10922 becomes 0x55 x 128 + 1 = 10881.
    Send(0xB9, 100, 0x01, 3);
    EXPECT_EQ(ps(3).rpn[9], (0x55 << 7) | 0x01) << "the LSB keeps the MSB";
}

// ---------------------------------------------------------------------------
// Defaults and resets

void ExpectDefaults(const tagKXPortState& s, const tagCCData& c, unsigned ch)
{
    // Adds the channel number to the failure messages below, which otherwise name only the row.
    SCOPED_TRACE(ch);
    // Rows that rest at 120 instead of 0. The snapshot check further down expects the same
    // controllers (12, 13, 80 to 83, 94 and 95) at 120, so a changed default has to be edited in
    // both places.
    const unsigned highRows[] = {kRowCc12, kRowCc13, kRowCc80, kRowCc81, kRowCc82, kRowCc83, kRowCc94, kRowCc95};
    for (unsigned row = 0; row <= kRowKeyboard; ++row) {
        bool high = false;
        for (unsigned h : highRows)
            high |= h == row;
        EXPECT_EQ(s.byteRows[row][ch], high ? 120 : 0) << "row " << row;
    }
    // Ratios have 14 fraction bits, so 16384 means unchanged pitch.
    EXPECT_EQ(s.bendRatio[ch], 16384);
    EXPECT_EQ(s.gmDepthShiftWheel[ch], 12);
    EXPECT_EQ(s.gmDepthShiftPressure[ch], 12);
    EXPECT_EQ(s.pan[ch], 64);
    EXPECT_EQ(s.reverbSendCopy[ch], 64);
    EXPECT_EQ(s.volume[ch], 90);
    EXPECT_EQ(s.coarseLevelStep[ch], 0);
    EXPECT_EQ(s.rpn[ch], 127);
    // The bend range in units of 256 to the octave: two semitones are 2 x 256 / 12 = 42.67, kept
    // as 43. It has to agree with bendRangeSemitones below.
    EXPECT_EQ(s.bendRangeUnits[ch], 43);
    EXPECT_EQ(s.levelOffset[ch], 0);
    EXPECT_EQ(s.expression[ch], 127);
    EXPECT_EQ(s.tuningRatio[ch], 16384);
    EXPECT_EQ(s.bendRangeSemitones[ch], 2);
    EXPECT_EQ(s.fineTune[ch], 64);
    EXPECT_EQ(s.coarseTune[ch], 64);
    EXPECT_EQ(s.fineTuneRatio[ch], 16384);
    EXPECT_EQ(s.coarseTuneRatio[ch], 16384);
    EXPECT_EQ(s.programChanged[ch], 1);
    EXPECT_EQ(s.reserved43[ch], 1);
    // Stops before row 119, which is never stored. The two tuning rows lie outside the loop and
    // are checked after it.
    for (unsigned row = 0; row < 119; ++row) {
        const unsigned want = (row == 12 || row == 13 || (row >= 80 && row <= 83) || row == 94 || row == 95) ? 120
                              : row == 10                                                                 ? 64
                              : row == 7                                                                  ? 90
                              : row == 11                                                                 ? 127
                                                                                                          : 0;
        EXPECT_EQ(c.rows[row][ch], want) << "snapshot row " << row;
    }
    EXPECT_EQ(c.rows[kCcRowFineTune][ch], 64);
    EXPECT_EQ(c.rows[kCcRowCoarseTune][ch], 64);
}

TEST_F(ChannelTest, ResetAllControllersRestoresOneChannelOnly)
{
    // Checks the state of an untouched port on the first and last channel, so the later comparison
    // after a reset is made against the same defaults the engine starts with.
    for (unsigned ch : {0u, 15u})
        ExpectDefaults(ps(3), cc(3), ch);

    const std::uint16_t port = 2;
    Send(0xB6, 1, 100, port);
    Send(0xB6, 10, 3, port);
    Send(0xB6, 64, 127, port);
    Send(0xB6, 7, 20, port);
    Send(0xB6, 11, 30, port);
    Send(0xB6, 94, 5, port);
    Send(0xE6, 0, 127, port);
    Send(0xD6, 70, 0, port);
    Send(0xB6, 91, 9, port);
    Send(0xB7, 10, 3, port);  // channel 7 keeps its change
    Rpn(6 | 0, 0, 12);        // written through CC 101/100/6 on channel 6 of port 0: port 0 only
    // Spelled out because Rpn() reaches port 0 only. The value 70 is within the accepted coarse
    // tune range, so it moves the field away from its default of 64 before the reset.
    Send(0xB6, kCcRpnMsb, 0, port);
    Send(0xB6, kCcRpnLsb, 2, port);
    Send(0xB6, kCcDataEntry, 70, port);
    EXPECT_NE(ps(port).coarseTune[6], 64);

    Send(0xB6, 120, 0, port);  // 120 and 122 do nothing
    Send(0xB6, 122, 0, port);
    EXPECT_EQ(ps(port).pan[6], 3);

    Send(0xB6, kCcResetAll, 0, port);
    ExpectDefaults(ps(port), cc(port), 6);
    EXPECT_EQ(ps(port).pan[7], 3);
    EXPECT_EQ(ps(0).bendRangeUnits[6], 256) << "another port's channel 6 keeps its RPN";
}

TEST_F(ChannelTest, ResetAllChannelsEmptiesTheDeferredQueue)
{
    // A pending program change makes the note-on below wait in the deferred queue instead of being
    // handled at once.
    engine.block().pendingProgramChanges[1] = 1;
    Send(0x91, 60, 100);
    EXPECT_EQ(KxDeferredEventCount(engine.ctx), 1u);
    // Changes a port other than the one with the deferred note, so the reset has to cover more
    // than port 0.
    Send(0xB1, 7, 1, 3);
    KxResetAllChannels(engine.ctx);
    EXPECT_EQ(KxDeferredEventCount(engine.ctx), 0u);
    ExpectDefaults(ps(3), cc(3), 1);
}

// ---------------------------------------------------------------------------
// Registered parameters, pitch bend, tuning

TEST_F(ChannelTest, BendRangeFromRpnZero)
{
    struct Case { unsigned data; std::uint8_t semitones; std::uint16_t units; };
    // Data above 12 falls back to one semitone and is not limited to 12, as 13 and 127 show. Units
    // are semitones x 256 / 12, rounded to the nearest: 1 gives 21 and 3 gives 64.
    const Case cases[] = {{12, 12, 256}, {0, 0, 0}, {1, 1, 21}, {13, 1, 21}, {127, 1, 21}, {3, 3, 64}};
    for (const Case& c : cases) {
        Rpn(2, 0, c.data);
        EXPECT_EQ(ps().bendRangeSemitones[2], c.semitones) << c.data;
        EXPECT_EQ(ps().bendRangeUnits[2], c.units) << c.data;
    }
}

TEST_F(ChannelTest, FineAndCoarseTuneFromRpnOneAndTwo)
{
    tagKXVoice& v = Voice(10, 0, 4, 60);
    Rpn(4, 1, 64);
    EXPECT_EQ(ps().fineTuneRatio[4], 16384) << "the centre value is unity (the reset default)";
    EXPECT_EQ(cc().rows[kCcRowFineTune][4], 64);
    // Voice() does not set the pitch step, so 8192 here shows that data entry also recomputed the
    // sounding voice.
    EXPECT_EQ(v.pitchStep, 8192u);

    Rpn(4, 1, 127);
    const std::uint16_t up = ps().fineTuneRatio[4];
    Rpn(4, 1, 0);
    const std::uint16_t down = ps().fineTuneRatio[4];
    EXPECT_GT(up, 16384 + 900);  // about +97 cents
    EXPECT_LT(up, 16384 + 1000);
    EXPECT_GT(down, 16384 - 960);  // about -98 cents
    EXPECT_LT(down, 16384 - 880);
    EXPECT_EQ(ps().fineTune[4], 0);
    // The combined ratio is fine x coarse >> 14. Coarse tune is still at unity, so the fine ratio
    // passes through unchanged.
    EXPECT_EQ(ps().tuningRatio[4], down);
    EXPECT_EQ(v.pitchStep, (8192u * down) >> 14);

    // Puts fine tune back to unity, so that the combined ratio in the cases below equals the
    // coarse ratio alone.
    Rpn(4, 1, 64);
    struct Case { unsigned data, folded; std::uint16_t ratio; };
    // Values outside 52 to 76 are moved by one octave and then limited to that range. So 77
    // becomes 65 and 51 becomes 63, but 127 - 12 = 115 is cut to 76 and 0 + 12 = 12 is raised to
    // 52.
    const Case cases[] = {
        {80, 68, 20642},  // +4 semitones
        {64, 64, 16384}, {76, 76, 32768}, {77, 65, 17358}, {87, 75, 30928}, {88, 76, 32768}, {127, 76, 32768},
        {52, 52, 8192},   {51, 63, 15464}, {41, 53, 8680}, {40, 52, 8192}, {0, 52, 8192},
    };
    for (const Case& c : cases) {
        Rpn(4, 2, c.data);
        EXPECT_EQ(ps().coarseTune[4], c.folded) << c.data;
        EXPECT_EQ(cc().rows[kCcRowCoarseTune][4], c.folded) << c.data;
        EXPECT_EQ(ps().coarseTuneRatio[4], c.ratio) << c.data;
        EXPECT_EQ(ps().tuningRatio[4], (16384u * c.ratio) >> 14) << c.data;
        EXPECT_EQ(v.pitchStep, (std::uint32_t{ps().tuningRatio[4]} * 8192) >> 14) << c.data;
    }

    // Other RPNs, and the non-registered numbers, change nothing; data entry keeps going to
    // the last registered parameter.
    Rpn(4, 2, 80);
    // If these were taken as a parameter number they would select number 1, and the data entry
    // that follows would change fine tune instead of coarse tune.
    Send(0xB4, 99, 0);
    Send(0xB4, 98, 1);
    Send(0xB4, kCcDataEntry, 70);
    EXPECT_EQ(ps().coarseTune[4], 70) << "NRPN numbers are not handled: data entry still goes to RPN 2";
    // The unhandled number is still recorded as the selected one, so its data entry goes nowhere
    // and does not fall back to RPN 2.
    Rpn(4, 5, 64);
    EXPECT_EQ(ps().coarseTune[4], 70);
    EXPECT_EQ(ps().rpn[4], 5);
    EXPECT_EQ(ps().bendRangeUnits[4], 43);
}

TEST_F(ChannelTest, PitchBendRatioAndItsVoices)
{
    tagKXVoice& a = Voice(3, 0, 1, 60);
    tagKXVoice& held = Voice(4, 0, 1, 62, false);
    held.oneShot = 2;  // not bent
    // Marker values no bend would produce here, so a voice that is wrongly updated shows up in the
    // checks below.
    held.pitchStep = held.pitchBase = 777;
    tagKXVoice& other = Voice(5, 1, 1, 60);  // same channel, other port
    other.pitchStep = 999;

    // The low seven bits come first: 0x40 x 128 + 0 = 8192, from which the centre of 8192 is
    // subtracted to give a bend of 0.
    Send(0xE1, 0x00, 0x40);  // centre
    EXPECT_EQ(ps().bendRatio[1], 16384);
    EXPECT_EQ(a.pitchStep, 8192u);
    EXPECT_EQ(a.pitchBase, 8192u);

    Send(0xE1, 0x7F, 0x7F);  // full up, range 43: x = 8191 x 43, index 74
    // Full up is 16383 - 8192 = 8191. The product is 352213, or 10.75 table steps of 32768. With
    // 64 steps to the octave that is about 2.02 semitones, hence the tolerance in the comparison
    // with exactly two.
    const std::int32_t x = 8191 * 43;
    EXPECT_EQ((x >> 15) + 64, 74);
    EXPECT_EQ(ps().bendRatio[1], KxBendRatio(x));
    EXPECT_NEAR(ps().bendRatio[1], 16384 * std::exp2(2.0 / 12.0), 30) << "about two semitones";
    EXPECT_EQ(a.pitchStep, (8192u * ps().bendRatio[1]) >> 14);
    EXPECT_EQ(held.pitchStep, 777u);
    EXPECT_EQ(other.pitchStep, 999u);

    Send(0xE1, 0, 0);  // full down
    EXPECT_NEAR(ps().bendRatio[1], 16384 * std::exp2(-2.0 / 12.0), 30);

    Rpn(1, 0, 12);
    Send(0xE1, 0x7F, 0x7F);
    EXPECT_NEAR(ps().bendRatio[1], 32767, 40) << "an octave up, the top of the table";
    // The product is now 8191 x 65535 = 536797185, which still fits 32 bits but would give index
    // 16381 + 64 = 16445, far past the top entry at 128.
    ps().bendRangeUnits[1] = 0xFFFF;  // untrusted row: the table index is limited
    Send(0xE1, 0x7F, 0x7F);
    EXPECT_EQ(ps().bendRatio[1], 32767);
    Send(0xE1, 0, 0);
    EXPECT_EQ(ps().bendRatio[1], 8192);
}

TEST(KxBendRatio, TableEndsAndInterpolation)
{
    EXPECT_EQ(KxBendRatio(0), 16384);
    // One table step, a 64th of an octave: 16384 x 2^(1/64) is about 16562.
    EXPECT_EQ(KxBendRatio(32768), 16562);
    EXPECT_EQ(KxBendRatio(-32768), 16208);
    // Half a step is a fraction of 128 in 256, so the result is 16384 + (178 x 128 >> 8) = 16473.
    EXPECT_EQ(KxBendRatio(16384), 16384 + ((16562 - 16384) * 128 >> 8));
    // An octave up would be 32768, but the table ends at 32767. Larger inputs, up to the integer
    // limits tested below, stay at the end entries.
    EXPECT_EQ(KxBendRatio(64 * 32768), 32767);
    EXPECT_EQ(KxBendRatio(-64 * 32768), 8192);
    EXPECT_EQ(KxBendRatio(INT32_MAX), 32767);
    EXPECT_EQ(KxBendRatio(INT32_MIN), 8192);
}

// ---------------------------------------------------------------------------
// Sustain, note-off, all notes off

TEST_F(ChannelTest, SustainHoldsNoteOffsAndReleasesThemWhenLifted)
{
    GiveInstrument(0, 0);
    tagKXVoice& v = Voice(7, 0, 0, 60);
    // 64 is the lowest pedal value that holds a note-off. The voice is then marked sustained
    // rather than released, which is how lifting the pedal knows what to let go.
    Send(0xB0, 64, 64);
    Send(0x80, 60, 0);
    EXPECT_EQ(v.keyHeld, kKeySustained);
    Send(0xB0, 64, 0);
    EXPECT_EQ(v.keyHeld, kKeyReleased);

    // Sustain 50: all notes off holds (50 >= 40), the note-off releases (50 < 64).
    v.keyHeld = kKeyDown;
    Send(0xB0, 64, 50);
    Send(0xB0, kCcAllNotesOff, 0);
    EXPECT_EQ(v.keyHeld, kKeySustained);
    v.keyHeld = kKeyDown;
    Send(0x80, 60, 0);
    EXPECT_EQ(v.keyHeld, kKeyReleased);

    // Pedal up: all notes off releases, except release-trigger voices.
    Send(0xB0, 64, 0);
    tagKXVoice& rt = Voice(8, 0, 0, 61);
    // The top bit of the velocity word marks a release-trigger voice; the low bits still carry a
    // velocity of 40.
    rt.velocity = 0x8000 | 40;
    v.keyHeld = kKeyDown;
    Send(0xB0, kCcAllNotesOff, 0);
    EXPECT_EQ(v.keyHeld, kKeyReleased);
    EXPECT_EQ(rt.keyHeld, kKeyDown);
}

TEST_F(ChannelTest, SustainDefeatAndPedalRehold)
{
    GiveInstrument(0, 2);
    tagParameters p = DefaultParameters();
    // Both voices made from `p` refuse the pedal, and only their envelope state differs. All three
    // voices share one key, so a single note-off reaches them together.
    p.art.outputWord = kOutputSustainDefeat;
    tagKXVoice& defeat = Voice(1, 0, 2, 60, true, p);
    tagKXVoice& attacking = Voice(2, 0, 2, 60, true, p);
    attacking.state = kStateAttack;
    tagKXVoice& plain = Voice(3, 0, 2, 60);
    Send(0xB2, 64, 127);
    Send(0x82, 60, 0);
    EXPECT_EQ(defeat.keyHeld, kKeyReleased) << "past its attack: released with the pedal down";
    EXPECT_EQ(attacking.keyHeld, kKeySustained) << "still attacking: held";
    EXPECT_EQ(plain.keyHeld, kKeySustained);

    // Pressing the pedal again holds released voices whose instrument asks for it.
    Send(0xB2, 64, 0);
    // Starts both voices from released, so the only difference left is the pedal word set on the
    // next line.
    defeat.keyHeld = plain.keyHeld = kKeyReleased;
    Globals(plain).pedalWord = kPedalHoldsReleased;
    Send(0xB2, 64, 100);
    EXPECT_EQ(plain.keyHeld, kKeySustained);
    EXPECT_EQ(defeat.keyHeld, kKeyReleased);
}

TEST_F(ChannelTest, AStolenVoiceStaysReleasedWhateverThePedalDoes)
{
    GiveInstrument(0, 0);
    tagKXVoice& v = Voice(9, 0, 0, 60);
    // Without the forced flag this pedal word would let the pedal press below hold the voice
    // again, as the previous test shows. The flag has to win over it.
    Globals(v).pedalWord = kPedalHoldsReleased;
    v.voiceFlags = kVoiceForced;
    v.keyHeld = kKeyReleased;
    Send(0xB0, 64, 127);
    EXPECT_EQ(v.keyHeld, kKeyReleased);
    Send(0x80, 60, 0);
    EXPECT_EQ(v.keyHeld, kKeyReleased);
    Send(0xB0, kCcAllNotesOff, 0);
    EXPECT_EQ(v.keyHeld, kKeyReleased);
}

// ---------------------------------------------------------------------------
// Program change

TEST_F(ChannelTest, ProgramChangeFreesEveryGeneralMidiVoiceAndLetsSamplerVoicesRing)
{
    tagKXVoice& s = Voice(4, 0, 3, 60);
    // Adjacent General MIDI voices: every one is freed, none is stepped over.
    for (unsigned i = 10; i < 14; ++i) {
        tagKXVoice& g = Voice(i, 0, 3, 50 + i, false);
        g.playFlags2 = 2;
        // Three flags go in and only the stream service flag may survive the freeing, so that flag
        // must not be cleared with the rest.
        g.voiceFlags = kVoiceStreamService | kVoiceForced | kVoiceFilterOn;
    }
    tagKXVoice& otherChannel = Voice(20, 0, 4, 60, false);
    // Cleared first, so the 1 expected below can only come from the program change.
    ps().programChanged[3] = 0;
    Send(0xC3, 12, 0);
    for (unsigned i = 10; i < 14; ++i) {
        const tagKXVoice& g = engine.voice(i);
        EXPECT_EQ(g.state, kStateFree) << i;
        EXPECT_EQ(g.playFlags, 0) << i;
        EXPECT_EQ(g.playFlags2, 0) << i;
        EXPECT_EQ(g.voiceFlags, kVoiceStreamService) << i;
        EXPECT_EQ(g.keyHeld, kKeyDown) << i;
    }
    EXPECT_EQ(s.state, kStateSustain);
    EXPECT_EQ(otherChannel.state, kStateSustain);
    EXPECT_EQ(ps().programChanged[3], 1);
    EXPECT_EQ(cc().rows[kCcRowProgram][3], 12);
}

// ---------------------------------------------------------------------------
// Level, pan, pressure and LFO depths

TEST_F(ChannelTest, VolumeAndExpressionSetTheLevelOfSamplerVoices)
{
    tagKXVoice& v = Voice(0, 0, 5, 60);
    tagKXVoice& gm = Voice(1, 0, 5, 61, false);
    gm.volume = 1234;
    Send(0xB5, 7, 127);
    Send(0xB5, 11, 127);
    // level = 128 x 127 >> 7 = 127: the volume curve's top, no attenuation, master unity.
    const std::uint32_t gain = KxMasterGain(KxAttenuatedGain(kVolumeCurve[127], KxBaseAttenuation(0, 0)), 1);
    EXPECT_EQ(v.volumeBeforeResonance, gain);
    EXPECT_EQ(v.volume, (gain * 0xFFFF) >> 16);
    EXPECT_EQ(gm.volume, 1234) << "General MIDI voices keep their level";
    EXPECT_EQ(ps().coarseLevelStep[5], 0xFFFF);

    struct Case { unsigned volume, expression; std::int16_t offset; std::uint16_t step; };
    // The steps follow the combined level, not the volume alone: {127, 0} gives 1 x 127 >> 7 = 0
    // and so step 16, while {100, 127, 30} gives 130, limited to 127, and so 0xFFFF. Neighbouring
    // pairs such as 60 and 59 sit on each side of a boundary.
    const Case cases[] = {
        {100, 127, 0, 0}, {90, 127, 0, 0}, {84, 127, 0, 1}, {60, 127, 0, 1}, {59, 127, 0, 2},
        {40, 127, 0, 2}, {39, 127, 0, 3}, {25, 127, 0, 3}, {24, 127, 0, 4}, {10, 127, 0, 4},
        {9, 127, 0, 16}, {127, 0, 0, 16}, {100, 127, 30, 0xFFFF}, {20, 127, -30, 16},
    };
    for (const Case& c : cases) {
        ps().levelOffset[5] = c.offset;
        // Expression goes first so that the volume event, the last to recompute the level, sees
        // both new values along with the offset.
        Send(0xB5, 11, static_cast<std::uint16_t>(c.expression));
        Send(0xB5, 7, static_cast<std::uint16_t>(c.volume));
        EXPECT_EQ(ps().coarseLevelStep[5], c.step) << c.volume << " " << c.expression << " " << c.offset;
        // Repeats the engine's level formula. For {20, 127, -30} it gives 128 x 20 >> 7 = 20, then
        // -10, limited to 0. The sum is unsigned, and the explicit int32_t argument turns it back
        // into -10 before the limit is applied.
        const std::int32_t level = std::clamp<std::int32_t>(((c.expression + 1) * c.volume >> 7) + c.offset, 0, 127);
        EXPECT_EQ(v.volumeBeforeResonance,
                  KxMasterGain(KxAttenuatedGain(kVolumeCurve[level], KxBaseAttenuation(0, 0)), 1));
    }

    // Every other level controller refreshes the level too.
    ps().levelOffset[5] = 0;
    Send(0xB5, 7, 64);
    // Zeroed so that the refresh is visible: controller 92 does not change the level's inputs, and
    // only a recomputation can make the field non-zero again.
    v.volumeBeforeResonance = 0;
    Send(0xB5, 92, 10);
    EXPECT_NE(v.volumeBeforeResonance, 0);
    EXPECT_EQ(ps().byteRows[kRowCc92][5], 10);
}

TEST_F(ChannelTest, PanMovesSamplerGainsAndGeneralMidiSides)
{
    tagKXVoice& s = Voice(0, 0, 2, 60);
    tagKXVoice& pair = Voice(1, 0, 2, 60);
    // A voice of a stereo pair takes pan through its level instead of its pan targets. As the
    // right one it uses the table entry at the pan value itself.
    pair.voiceFlags = kVoicePairLevel;
    pair.playFlags |= kPlayNoRefill;  // the right voice of a stereo wave
    pair.attenGain = 20000;
    pair.resonanceGain = 0x8000;
    tagKXVoice& gm = Voice(2, 0, 2, 61, false);
    gm.kernelIndex = KernelIndex(3, true, 0);

    Send(0xB2, 10, 100);
    EXPECT_EQ(ps().pan[2], 100);
    EXPECT_EQ(s.panTargetR, kPanTable[100]);
    // The left side reads the same table mirrored, at 127 - 100 = 27.
    EXPECT_EQ(s.panTargetL, kPanTable[27]);
    // The table has 14 fraction bits, and the product is limited to 0x7FFF before the resonance
    // gain, here one half, is applied.
    const std::uint32_t folded = std::min<std::uint32_t>((20000u * kPanTable[100]) >> 14, 0x7FFF);
    EXPECT_EQ(pair.volumeBeforeResonance, folded);
    EXPECT_EQ(pair.volume, (folded * 0x8000) >> 16);
    EXPECT_EQ(gm.kernelIndex, KernelIndex(3, true, 2)) << "pan 100: the right side; family and send kept";

    Send(0xB2, 10, 45);
    EXPECT_EQ(gm.kernelIndex, KernelIndex(3, true, 1));
    Send(0xB2, 10, 64);
    EXPECT_EQ(gm.kernelIndex, KernelIndex(3, true, 0));

    // Whatever the stored index holds, the result stays inside its family and the table.
    gm.kernelIndex = 0xFFFF;
    Send(0xB2, 10, 0);
    EXPECT_LT(gm.kernelIndex, kKernelEntries * 4);
    EXPECT_EQ(KernelSide(gm.kernelIndex), 1u);

    // Channel 10's General MIDI voices keep their side.
    tagKXVoice& drum = Voice(3, 0, 9, 40, false);
    drum.kernelIndex = KernelIndex(1, false, 0);
    Send(0xB9, 10, 0);
    EXPECT_EQ(drum.kernelIndex, KernelIndex(1, false, 0));
}

TEST_F(ChannelTest, WheelBreathFootAndPressureDriveTheLfoDepthsTheyControl)
{
    tagParameters p = DefaultParameters();
    // Code 4 means a different controller in each field: the foot for the filter LFO, the breath
    // for the amplitude LFO. Changing one field's code therefore says nothing about the other.
    p.art.lfoControlWord = 3u | (4u << kLfo2ControlShift) | (4u << kLfo1ControlShift);  // pitch wheel, filter foot, amp breath
    // Depths keep their whole part in the upper 16 bits, so 50 << 16 is a depth of 50.
    p.art.lfo3ControlDepth = 50 << 16;
    p.art.lfo3InternalDepth = 2 << 16;
    p.art.lfo2ControlDepth = -40 << 16;
    p.art.lfo2InternalDepth = 0;
    p.art.lfo1ControlDepth = 127 << 16;
    p.art.lfo1InternalDepth = 0;
    tagKXVoice& v = Voice(0, 0, 6, 60, true, p);
    v.lfo2On = v.lfo1On = 1;
    // The delay-over flag of LFO1 is left out on purpose, so its new shift must go to the
    // after-delay field while the running shift stays at 16.
    v.voiceFlags = kVoiceLfo3DelayOver | kVoiceLfo2DelayOver;  // LFO1 still in its delay
    // 16 is the shift for a depth of 0. For other depths traced here the shift is 12 minus the
    // number of bits in the magnitude, so a larger depth gives a smaller shift.
    v.lfo3Shift = v.lfo2Shift = v.lfo1Shift = 16;

    Send(0xB6, 1, 127);  // wheel: t = 50 x 127 >> 7 + 2 = 51, 6 bits -> shift 6
    EXPECT_EQ(v.lfo3Shift, 6);
    EXPECT_EQ(v.lfo2Shift, 16) << "the filter LFO follows the foot, not the wheel";
    Send(0xB6, 4, 64);  // foot: t = -40 x 64 >> 7 = -20 (+0), 5 bits -> 7
    EXPECT_EQ(v.lfo2Shift, 7);
    Send(0xB6, 2, 127);  // breath: t = 126, 7 bits -> 5, into the after-delay shift
    EXPECT_EQ(v.lfo1Shift, 16);
    EXPECT_EQ(v.lfo1ShiftAfterDelay, 5);
    Send(0xB6, 2, 0);  // t = 0 -> 16
    EXPECT_EQ(v.lfo1ShiftAfterDelay, 16);

    // A kind code set at note start: kind 3 follows the non-wheel controller (pressure).
    v.lfo3Kind = 3;
    Send(0xD6, 127);
    EXPECT_EQ(v.lfo3Shift, KxDepthToShift(((50 * 127) >> 7) + 2)) << "mode 3 adds the internal depth";
    // Back to 16, so that an unwanted update from the second pressure event would show.
    v.lfo3Shift = 16;
    v.lfo3Kind = 0;
    Send(0xD6, 127);
    EXPECT_EQ(v.lfo3Shift, 16) << "mode 3, kind 0: the pitch LFO follows the wheel, not pressure";
    EXPECT_EQ(ps().byteRows[kRowPressure][6], 127);

    // A filter LFO that is off is left alone; General MIDI mode leaves every voice alone.
    v.lfo2On = 0;
    Send(0xB6, 4, 127);
    // An update would have given -40 x 127 >> 7 = -40, six bits and so a shift of 6; the 7 is left
    // from the earlier foot event.
    EXPECT_EQ(v.lfo2Shift, 7);
    v.lfo2On = 1;
    engine.block().engineFlags &= ~kEngineSamplerMode;
    Send(0xB6, 4, 127);
    EXPECT_EQ(v.lfo2Shift, 7);
}

TEST_F(ChannelTest, GeneralMidiDepthShiftsFollowTheParameterSet)
{
    engine.block().gmParameterSet[1] = 4;
    engine.block().gmParameterSets[4].vibratoUpper = 10;
    struct Case { unsigned value; std::uint16_t shift; };
    // The set's upper value is lowered by one at 25, 51, 76 and 101. So 127 gives 10 - 4 = 6, and
    // the pairs test both sides of each boundary.
    const Case cases[] = {{0, 10}, {24, 10}, {25, 9}, {50, 9}, {51, 8}, {75, 8}, {76, 7}, {100, 7}, {101, 6}, {127, 6}};
    for (const Case& c : cases) {
        Send(0xB1, 1, static_cast<std::uint16_t>(c.value));
        EXPECT_EQ(ps().gmDepthShiftWheel[1], c.shift) << c.value;
        Send(0xD1, static_cast<std::uint16_t>(c.value));
        EXPECT_EQ(ps().gmDepthShiftPressure[1], c.shift) << c.value;
    }
    engine.block().gmParameterSet[1] = 200;  // 18 or more selects set 0
    engine.block().gmParameterSets[0].vibratoUpper = 2;
    // The breath controller drives the same field as the wheel. Four steps down from 2 would be
    // -2, which is held at 0.
    Send(0xB1, 2, 127);
    EXPECT_EQ(ps().gmDepthShiftWheel[1], 0) << "never below 0";
}

TEST_F(ChannelTest, FilterAndResonanceControllers)
{
    tagParameters p = DefaultParameters();
    p.art.filterWordA = kFilterAOn | kFilterAControlled;
    p.art.lfoControlWord = kLfoResonanceControlled | (2u << kLfoResonanceControllerShift);  // controller 80
    tagKXVoice& v = Voice(0, 0, 0, 60, true, p);
    // The voice flags carry the number of the controller that drives the cutoff; 127, used for the
    // second voice, stands for channel pressure.
    v.voiceFlags = 12u << kVoiceCutoffControllerShift;
    tagKXVoice& pressure = Voice(1, 0, 0, 62, true, p);
    pressure.voiceFlags = 127u << kVoiceCutoffControllerShift;

    Send(0xB0, 12, 50);
    // The cutoff base is the controller value x 64, so 50 gives 3200.
    EXPECT_EQ(v.cutoffBase, 50 * 64);
    EXPECT_EQ(ps().byteRows[kRowCc12][0], 50);
    Send(0xB0, 13, 10);
    EXPECT_EQ(v.cutoffBase, 50 * 64) << "only the voice's own controller";
    Send(0xD0, 20);
    EXPECT_EQ(pressure.cutoffBase, 20 * 64);

    Send(0xB0, 80, 99);
    // Resonance occupies the low seven bits of the word, and the mask leaves the other bits out of
    // the comparison.
    EXPECT_EQ(Art(v).art.filterWordB & 0x7F, 99u) << "resonance written into the articulation";
    Send(0xB0, 81, 11);
    EXPECT_EQ(Art(v).art.filterWordB & 0x7F, 99u) << "controller 81 is not this articulation's";

    engine.block().engineFlags &= ~kEngineSamplerMode;
    Send(0xB0, 12, 100);
    EXPECT_EQ(v.cutoffBase, 50 * 64) << "General MIDI mode: no filter voices";
}

TEST_F(ChannelTest, ReverbSendRowsAndTheGeneralMidiSet)
{
    ps().programChanged[3] = 1;
    Send(0xB3, 91, 20);
    EXPECT_EQ(ps().byteRows[kRowCc91][3], 20);
    EXPECT_EQ(ps().reverbSendCopy[3], 20);
    EXPECT_EQ(ps().programChanged[3], 0);
    EXPECT_EQ(std::uint16_t{engine.block().gmParameterSets[0].reverbSend}, 0) << "no voice on the channel: the set is untouched";

    tagKXVoice& v = Voice(30, 0, 3, 60, false);
    v.state = kStateFree;  // any state counts
    // Channel 3 now uses set 2, so the new send must land there. The set is written only when some
    // voice belongs to the channel, even a free one.
    engine.block().gmParameterSet[3] = 2;
    Send(0xB3, 91, 21);
    EXPECT_EQ(std::uint16_t{engine.block().gmParameterSets[2].reverbSend}, 21);
}

TEST_F(ChannelTest, CaptureFollowsStartAndStopOnlyWhenAskedInSamplerMode)
{
    tagKXGlobal_Objs& b = engine.block();
    Send(0xFA, 0);
    EXPECT_EQ(b.captureFlags & kCaptureRunning, 0u);
    b.captureFlags = kCaptureFollowsMidi;
    Send(0xFA, 0);
    EXPECT_EQ(b.captureFlags & kCaptureRunning, kCaptureRunning);
    // A timing clock between start and stop must not end a running capture.
    Send(0xF8, 0);
    EXPECT_EQ(b.captureFlags & kCaptureRunning, kCaptureRunning);
    Send(0xFC, 0);
    EXPECT_EQ(b.captureFlags & kCaptureRunning, 0u);
    b.engineFlags &= ~kEngineSamplerMode;
    Send(0xFA, 0);
    EXPECT_EQ(b.captureFlags & kCaptureRunning, 0u);
}

TEST_F(ChannelTest, NoteEventsOfAChannelWithoutInstrumentOrMutedAreDropped)
{
    tagKXGlobal_Objs& b = engine.block();
    // A marker value: a note-off that reached the handler could change it, so it must still be 9
    // afterwards.
    b.keyActivity[60] = 9;
    b.channelActivity[0][0] = 9;
    tagKXVoice& v = Voice(0, 0, 0, 60);
    Send(0x80, 60, 0);
    EXPECT_EQ(v.keyHeld, kKeyDown) << "no instrument: the note-off handler is not called either";
    EXPECT_EQ(b.keyActivity[60], 9);

    // The slot is not empty but its address lies outside the arena. The lookup counts a refused
    // record and the channel is then treated as having no instrument.
    b.ports[0].channelInstrument[0] = KernelAddr(0x7FFFFFF0u);  // does not resolve: no instrument
    // A note-on with velocity 0 is MIDI's other form of note-off, and it is dropped in the same
    // way.
    Send(0x90, 60, 0);
    EXPECT_EQ(v.keyHeld, kKeyDown);
    EXPECT_EQ(engine.ctx.stats.recordsRefused, 1u);

    // Controller events of such a channel are still handled.
    Send(0xB0, 7, 12);
    EXPECT_EQ(ps().volume[0], 12);

    // General MIDI mode: note-offs reach the handler whatever the slot holds.
    b.engineFlags &= ~kEngineSamplerMode;
    Send(0x80, 60, 0);
    EXPECT_EQ(v.keyHeld, kKeyReleased);
}

}  // namespace
