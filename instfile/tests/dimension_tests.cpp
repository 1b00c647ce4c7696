// Dimensions: split bits and case indexes, the canonical order, velocity splits, stereo
// mates, cell choice by controller values, mapping pool waves to cases.
#include <random>

#include "instfile/tests/region_test_util.h"

namespace {

using namespace voxtest;

// Each test starts from cleared controller values. Otherwise a value that an earlier test set in
// this process would still steer which cell the next test gets.
class Dimensions : public VoxTest {
protected:
    void SetUp() override
    {
        VoxTest::SetUp();
        CVoxRegion any;  // the controller values are one table per process
        any.ClearQueryControllers();
        any.SetQueryController(DIMCTRL_KEYBOARD, 0);
    }
};

// Tags every cell with its case index (in the unity note) and every wave index.
void Tag(CVoxRegion& r)
{
    // Call this after the dimensions are set, since it walks only the cells that exist then. Wave
    // indexes start at 100 so that they can be confused neither with a case index nor with -1 for
    // unmapped.
    for (int c = 0; c < r.GetSubregionCount(); ++c) {
        r.GetSubregion(c)->SetUnityNoteRaw(static_cast<WORD>(c));
        r.SetWaveIndex(c, static_cast<ULONG>(100 + c));
    }
}

// A null cell gives -1, which equals no tag, so a missing cell shows up as a failed comparison
// instead of a crash.
int TagOf(const CVoxSubregion* cell) { return cell ? cell->GetUnityNote() : -1; }

TEST_F(Dimensions, EveryStateCombinationAddressesItsOwnCase)
{
    // Layouts of up to five dimensions (bit counts), driven by MIDI controllers 1..5.
    const std::vector<std::vector<int>> layouts = {
        {1}, {5}, {2, 3}, {3, 2}, {1, 2, 2}, {1, 1, 1, 1, 1}, {2, 1, 1, 1}, {4, 1},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(::testing::PrintToString(layout));
        CVoxRegion r;
        r.AddSubregion(new CVoxSubregion);
        // Dimension d listens to controller d + 1, so no two dimensions share a controller and
        // each state can be set on its own.
        for (std::size_t d = 0; d < layout.size(); ++d)
            r.SetDimensionInfo(static_cast<int>(d), layout[d], static_cast<int>(d) + 1, 0, -1, 0);
        int total = 0;
        unsigned masks = 0;
        // The masks must be disjoint and together fill the low bits without a gap. Layout {2, 3}
        // needs two masks that join to 31, the five low bits.
        for (int d = 0; d < 5; ++d) {
            const auto dim = r.GetDimension(d);
            EXPECT_EQ(masks & dim.mask, 0u);
            masks |= dim.mask;
            total += dim.bitCount;
        }
        EXPECT_EQ(total, [&] { int s = 0; for (int b : layout) s += b; return s; }());
        ASSERT_EQ(r.GetSubregionCount(), 1 << total);
        EXPECT_EQ(masks, (1u << total) - 1);
        Tag(r);
        // Walk every combination of states; each picks the case its states form.
        const int combos = 1 << total;
        // k is read as a number with one digit per dimension, so the loop meets each combination
        // once. For {2, 3} and k = 13 the states are 13 % 4 = 1 and then 3 % 8 = 3.
        for (int k = 0; k < combos; ++k) {
            int expected = 0, rest = k;
            for (int d = 0; d < 5; ++d) {
                // The start bit and controller are read back from the region, so the expected case
                // does not rest on the order in which the dimensions were added.
                const auto dim = r.GetDimension(d);
                if (dim.bitCount == 0)
                    continue;
                const int states = 1 << dim.bitCount;
                const int state = rest % states;
                rest /= states;
                // A dimension's state is the top bits of a 7-bit controller value; this sets the
                // lowest value of the state. With 2 bits, state 3 becomes 3 << 5 = 96.
                r.SetQueryController(dim.controller, static_cast<BYTE>(state << (7 - dim.bitCount)));
                expected |= state << dim.startBit;
            }
            EXPECT_EQ(TagOf(r.GetSubregion()), expected);
            EXPECT_EQ(r.GetWaveIndex(expected), 100 + expected);
        }
    }
}

TEST_F(Dimensions, CanonicalOrderMovesCellsAndWaves)
{
    CVoxRegion r;
    r.AddSubregion(new CVoxSubregion);
    r.SetDimensionInfo(0, 2, 130, 0, -1, 0);  // Velocity: 2 bits at 0
    r.AddDimensionBit(1);                       // a 1-bit dimension at bit 2 ...
    r.SetDimensionName(1, "stereo");
    Tag(r);
    // ... made Stereo by hand (SetDimensionInfo would reorder at once).
    FlatRegion flat;
    // The flat structure is used as a back door: only the controller number changes there, while
    // the bit positions stay in the non-canonical order the test needs.
    r.ToFlatStructure(flat);
    flat.link.dimensions[1].controller = 128;
    r.FromFlatStructure(flat);
    // Checks the starting point: the round trip itself must not have reordered anything, or the
    // next call would have nothing to prove.
    ASSERT_EQ(r.GetDimension(0).controller, 130);
    ASSERT_EQ(r.GetDimension(1).startBit, 2);

    // Stereo moves down to bit 0 and Velocity up to bits 1 and 2, so cells, wave indexes, names
    // and masks must all be permuted together.
    r.FixupDimensionOrder();
    EXPECT_EQ(r.GetDimension(0).controller, 128);
    EXPECT_EQ(r.GetDimension(0).startBit, 0);
    EXPECT_EQ(r.GetDimension(0).mask, 1);
    EXPECT_EQ(r.GetDimension(1).controller, 130);
    EXPECT_EQ(r.GetDimension(1).startBit, 1);
    EXPECT_EQ(r.GetDimension(1).mask, 6);
    EXPECT_STREQ(r.GetDimensionName(0), "stereo");  // names travel with their dimension
    // New case 1 means stereo 1, velocity 0. In the old layout stereo was bit 2, so that cell was
    // case 4. New case 2 is stereo 0, velocity 1, which was case 1.
    EXPECT_EQ(TagOf(r.GetSubregion(1)), 4);          // right channel, lowest velocity
    EXPECT_EQ(TagOf(r.GetSubregion(2)), 1);
    EXPECT_EQ(r.GetWaveIndex(1), 104);
    EXPECT_EQ(r.GetWaveIndex(2), 101);
    for (int c = 0; c < 8; ++c) {  // a permutation: every old case is still there once
        // The tag still holds the old index, from which the new one is rebuilt. Old case 6 (binary
        // 110) has stereo 1 and velocity 2, so it must now be found at 1 | 2 << 1 = 5.
        const int old = TagOf(r.GetSubregion(c));
        const int stereo = (old >> 2) & 1, velocity = old & 3;
        EXPECT_EQ(c, stereo | (velocity << 1));
    }
}

TEST_F(Dimensions, AddAndDeleteBitsCarryCellsAndWaves)
{
    CVoxRegion r;
    r.AddSubregion(new CVoxSubregion);
    r.SetDimensionInfo(0, 1, 130, 0, -1, 0);
    r.GetSubregion(0)->SetVelocityBound(63);
    r.GetSubregion(1)->SetVelocityBound(127);
    r.SetWaveIndex(0, 5);
    r.SetWaveIndex(1, 6);
    // The dimension grows from 2 to 4 states by splitting each old state into two neighbours: case
    // 0 fills cases 0 and 1, case 1 fills cases 2 and 3, with bounds and waves copied.
    r.AddDimensionBit(0);
    ASSERT_EQ(r.GetSubregionCount(), 4);
    const int bounds[] = {63, 63, 127, 127};
    const int waves[] = {5, 5, 6, 6};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(r.GetSubregion(c)->GetVelocityBound(), bounds[c]);
        EXPECT_EQ(r.GetWaveIndex(c), waves[c]);
    }
    EXPECT_EQ(r.GetDimension(0).mask, 3);
    EXPECT_EQ(r.IsResized(), 1);

    // Stereo at bit 0 below the velocity bits; deleting it keeps the right channel.
    CVoxRegion s;
    s.AddSubregion(new CVoxSubregion);
    s.SetDimensionInfo(0, 1, 7, 0, -1, 0);
    // Stereo is set as dimension 1 but is moved to place 0 at once, which is why the calls below
    // address it as dimension 0.
    s.SetDimensionInfo(1, 1, 128, 0, -1, 1);
    ASSERT_EQ(s.GetDimension(0).controller, 128);
    Tag(s);
    // The second argument chooses the half that stays. With stereo at bit 0 the odd cases 1 and 3
    // survive and close up to cases 0 and 1.
    s.DeleteDimensionBit(0, 1);
    EXPECT_EQ(s.GetSubregionCount(), 4);  // the list keeps its length
    EXPECT_EQ(s.GetDimension(0).bitCount, 0);
    EXPECT_EQ(s.GetDimension(0).controller, 0);
    EXPECT_EQ(s.GetDimension(1).startBit, 0);
    EXPECT_EQ(TagOf(s.GetSubregion(0)), 1);
    EXPECT_EQ(TagOf(s.GetSubregion(1)), 3);
    EXPECT_EQ(s.GetWaveIndex(0), 101);
    EXPECT_EQ(s.GetWaveIndex(1), 103);
    // The cases past the remaining single bit are still in the list but no longer addressed, so
    // their wave references must be gone.
    EXPECT_EQ(s.GetWaveIndex(2), -1);
    EXPECT_EQ(s.GetWaveIndex(3), -1);
}

TEST_F(Dimensions, VelocitySplitsStayOrdered)
{
    // Builds a region whose four cells differ in velocity alone, so the case index is also the
    // velocity state. Call it with at most four bounds.
    auto region = [](std::initializer_list<int> bounds) {
        CVoxRegion r;
        r.AddSubregion(new CVoxSubregion);
        r.SetDimensionInfo(0, 2, 130, 0, -1, 0);
        int c = 0;
        for (int b : bounds)
            r.GetSubregion(c++)->SetVelocityBound(b);
        return r;
    };
    auto bounds = [](const CVoxRegion& r) {
        std::vector<int> out;
        for (int c = 0; c < r.GetSubregionCount(); ++c)
            out.push_back(r.GetSubregion(c)->GetVelocityBound());
        return out;
    };
    // A bound of 0 counts as not set and gets the even split: four states over 128 velocities end
    // at 31, 63, 95 and 127.
    CVoxRegion fresh = region({0, 0, 0, 0});
    fresh.ValidateAllVelocitySplits();
    EXPECT_EQ(bounds(fresh), (std::vector<int>{31, 63, 95, 127}));
    // The argument names the case whose bound is kept. Going up from 40, the unset bound becomes
    // its default 63, and 30 is raised to 63 because it would end below its neighbour.
    CVoxRegion low = region({40, 0, 30, 127});
    low.ValidateVelocitySplits(0);
    EXPECT_EQ(bounds(low), (std::vector<int>{40, 63, 63, 127}));
    // With the top case kept, the cases below are lowered only if they exceed its 127. So 30 stays
    // as it is, and just the unset bound is filled with 63.
    CVoxRegion top = region({40, 0, 30, 127});
    top.ValidateVelocitySplits(3);
    EXPECT_EQ(bounds(top), (std::vector<int>{40, 63, 30, 127}));
    // Both directions at once: 100 lies above the kept 90 and comes down, 80 and 70 lie below it
    // and come up.
    CVoxRegion mid = region({100, 90, 80, 70});
    mid.ValidateVelocitySplits(1);
    EXPECT_EQ(bounds(mid), (std::vector<int>{90, 90, 90, 90}));

    // Changing the Velocity dimension clears the bounds.
    mid.SetDimensionInfo(0, 1, 130, 0, -1, 0);
    EXPECT_EQ(mid.GetSubregion(0)->GetVelocityBound(), 0);
}

TEST_F(Dimensions, StereoMatesAndVelocityCases)
{
    CVoxRegion r;
    r.AddSubregion(new CVoxSubregion);
    r.SetDimensionInfo(0, 1, 128, 0, -1, 1);
    r.SetDimensionInfo(1, 1, 130, 0, -1, 0);
    ASSERT_EQ(r.GetDimension(0).controller, 128);
    ASSERT_EQ(r.GetDimension(1).startBit, 1);
    EXPECT_EQ(r.IsStereo(), 1);
    EXPECT_EQ(r.GetStereoDimension(), 0);
    // With stereo at bit 0, the mate is found by flipping that bit: 2 (binary 10) and 3 (binary
    // 11) are the two channels of the upper velocity state.
    EXPECT_EQ(r.GetStereoMate(2), 3);
    EXPECT_EQ(r.GetStereoMate(3), 2);
    EXPECT_EQ(r.GetStereoMate(r.GetSubregion(1)), r.GetSubregion(0));
    // Case 0 has velocity state 0. The result holds it and its stereo mate 1, although the mate is
    // not in the mask passed in, and drops case 2, which has the other velocity state.
    EXPECT_EQ(r.GetVelocityCases(0, (1u << 0) | (1u << 2)), (1u << 0) | (1u << 1));
    EXPECT_EQ(r.GetVelocityCases(2, 0xF), 0xCu);

    // Without a stereo dimension there is no bit to flip, so the mate is -1. IsLike accepts null
    // and answers 0.
    CVoxRegion mono;
    EXPECT_EQ(mono.GetStereoMate(1), -1);
    EXPECT_EQ(mono.IsLike(&r), 0);
    CVoxRegion twin(r);
    EXPECT_EQ(twin.IsLike(&r), 1);
    EXPECT_EQ(twin.IsLike(nullptr), 0);
    EXPECT_EQ(r.GetLayerCount(), 1);
}

TEST_F(Dimensions, QueryControllersPickCells)
{
    CVoxRegion r;
    r.AddSubregion(new CVoxSubregion);
    r.SetDimensionInfo(0, 2, 1, 0, -1, 0);    // mod wheel, 4 states
    r.SetDimensionInfo(1, 1, 130, 0, -1, 0);  // velocity, 2 states
    Tag(r);
    // Velocity states are chosen by the cells' bounds, not by the top bits of the value, so the
    // bounds must be in place before the queries.
    r.ValidateAllVelocitySplits();  // bounds 63 and 127
    ASSERT_EQ(r.GetDimension(1).startBit, 2);
    // Values stay set between calls, and each call returns the cell for all of them together. Here
    // the velocity is still 0, so only the mod wheel's state 3 counts.
    EXPECT_EQ(TagOf(r.SetQueryController(1, 100)), 3);  // 100 >> 5
    EXPECT_EQ(TagOf(r.SetQueryController(1, 64)), 2);
    // A bound belongs to its own state: 63 still picks the lower one, and 64 the upper, which adds
    // 1 << 2 to mod wheel state 2 and gives 6.
    EXPECT_EQ(TagOf(r.SetQueryController(130, 63)), 2);
    EXPECT_EQ(TagOf(r.SetQueryController(130, 64)), 6);
    EXPECT_EQ(TagOf(r.SetQueryController(130, 127)), 6);
    EXPECT_EQ(TagOf(r.ClearQueryControllers()), 0);
    // Without any bound reaching the velocity the top state is chosen.
    for (int c = 0; c < r.GetSubregionCount(); ++c)
        r.GetSubregion(c)->SetVelocityBound(10);
    // The mod wheel was cleared to 0 before, so velocity state 1 alone gives case 4.
    EXPECT_EQ(TagOf(r.SetQueryController(130, 50)), 4);
}

TEST_F(Dimensions, MapWaveToSubregionTunesTheCell)
{
    CVoxFile file;
    // The pitch fraction is a 32-bit fraction of a semitone: 0x80000000 is a half and 0xC0000000
    // three quarters. The return value is the wave's index in the pool.
    auto addWave = [&](int channels, ULONG unity, ULONG fraction, bool looped) {
        auto* w = new CVoxWave;
        PcmFormatChunk fmt{1, static_cast<WORD>(channels), 44100, 0, static_cast<WORD>(2 * channels), 16};
        w->SetPcmFormat(&fmt, 16);
        w->SetUnityNote(unity);
        w->SetPitchFraction(fraction);
        if (looped)
            w->AddLoop(new CVoxLoop{0, 10, 20});
        return file.AddWave(w);
    };
    const int sharp = addWave(1, 60, 0xC0000000, true);
    const int half = addWave(1, 60, 0x80000000, false);
    const int stereo = addWave(2, 60, 0, false);

    CVoxRegion r;
    r.AddSubregion(new CVoxSubregion);
    // The wave's pitch is 60.75. It is rounded to note 61, and the missing quarter semitone
    // becomes a fine tune of 25 cents.
    EXPECT_EQ(r.MapWaveToSubregion(sharp, 0, &file), 1);
    EXPECT_EQ(r.GetSubregion(0)->GetParam(ARTPARAM_UNITY_NOTE), 61);
    EXPECT_EQ(r.GetSubregion(0)->GetParam(ARTPARAM_FINE_TUNE), 25);
    EXPECT_EQ(r.GetSubregion(0)->Loop().lengthFrames, 20u);
    // Exactly one half is not rounded up: the note stays 60 with -50 cents. Mapping an unlooped
    // wave must also remove the loop that the previous wave left in the cell.
    EXPECT_EQ(r.MapWaveToSubregion(half, 0, &file), 1);
    EXPECT_EQ(r.GetSubregion(0)->GetParam(ARTPARAM_UNITY_NOTE), 60);
    EXPECT_EQ(r.GetSubregion(0)->GetParam(ARTPARAM_FINE_TUNE), -50);
    EXPECT_EQ(r.GetSubregion(0)->Loop().lengthFrames, 0u);
    // A stereo wave in a mono region is refused and the case unmapped.
    EXPECT_EQ(r.MapWaveToSubregion(stereo, 0, &file), 0);
    EXPECT_EQ(r.GetWaveIndex(0), -1);
    EXPECT_EQ(r.MapWaveToSubregion(7, 0, &file), 0);  // no such wave

    // In a stereo region both channels take the stereo wave.
    CVoxRegion s;
    s.AddSubregion(new CVoxSubregion);
    s.SetDimensionInfo(0, 1, 128, 0, -1, 1);
    EXPECT_EQ(s.MapWaveToSubregion(stereo, 0, &file), 1);
    EXPECT_EQ(s.GetWaveIndex(1), stereo);
    std::map<ULONG, CVoxWave*> waves;
    // Both channels refer to the same pool wave, and the map is keyed by wave index, so it has one
    // entry.
    s.BuildWaveMap(waves, &file);
    ASSERT_EQ(waves.size(), 1u);
    EXPECT_EQ(waves[static_cast<ULONG>(stereo)], file.GetWave(stereo));

    // Switching the mapped region back to mono unmaps every case.
    s.SetDimensionInfo(0, 0, 128, 0, -1, 1);
    EXPECT_EQ(s.GetWaveIndex(0), -1);
    EXPECT_EQ(s.HasAnyMappings(), 0);

    s.SetPitchTracking(0, 9);
    EXPECT_EQ(s.GetSubregion(0)->GetPitchTrackingOff(), 9);
    // The shift would leave the MIDI note range, so the result is held at 127.
    s.ShiftUnityNote(100);
    EXPECT_EQ(s.GetSubregion(0)->GetUnityNote(), 127);
}

TEST_F(Dimensions, MakeRoomTakesVelocityBitsFirst)
{
    CVoxRegion r;
    r.AddSubregion(new CVoxSubregion);
    r.SetDimensionInfo(0, 1, 128, 0, -1, 1);
    r.SetDimensionInfo(1, 2, 2, 0, -1, 0);
    r.SetDimensionInfo(2, 2, 130, 0, -1, 0);
    ASSERT_EQ(r.GetTotalBits(), 5);
    Tag(r);
    // All five bits are in use, so two have to be given up. Velocity sits highest, at bits 3 and
    // 4, and losing it leaves cases 0 to 7 where they were.
    r.MakeRoomForDimension(2);
    EXPECT_EQ(r.GetTotalBits(), 3);
    EXPECT_EQ(r.GetDimension(2).bitCount, 0);
    EXPECT_EQ(r.GetDimension(0).controller, 128);
    EXPECT_EQ(r.GetDimension(1).bitCount, 2);
    for (int c = 0; c < 8; ++c)  // the lowest velocity state was kept
        EXPECT_EQ(TagOf(r.GetSubregion(c)), c);
    // A sixth bit is refused rather than addressing 64 cases.
    r.SetDimensionInfo(3, 2, 5, 0, -1, 0);
    r.AddDimensionBit(4);
    EXPECT_EQ(r.GetTotalBits(), 5);
    EXPECT_EQ(r.GetSubregionCount(), 32);
}

TEST_F(Dimensions, RandomEditsKeepTheInvariants)
{
    // The fixed seed keeps a failing sequence repeatable from run to run.
    std::mt19937 rng(1234);
    const int controllers[] = {1, 7, 64, 128, 129, 130, 131, 132, 133};
    for (int round = 0; round < 200; ++round) {
        CVoxRegion r;
        r.AddSubregion(new CVoxSubregion);
        for (int step = 0; step < 8; ++step) {
            const int d = static_cast<int>(rng() % 5);
            // Up to 3 bits for each of five dimensions can ask for far more than five in total, so
            // the region has to make room again and again.
            const int bits = static_cast<int>(rng() % 4);
            r.SetDimensionInfo(d, bits, controllers[rng() % 9], static_cast<int>(rng() % 2), -1,
                               static_cast<int>(rng() % 2));
            int total = 0, start = 0;
            unsigned masks = 0;
            for (int e = 0; e < 5; ++e) {
                const auto dim = r.GetDimension(e);
                if (dim.bitCount == 0)
                    continue;
                // A used dimension starts where the previous used one ended; unused ones take no
                // bits and are skipped.
                EXPECT_EQ(dim.startBit, start);  // packed in canonical order
                EXPECT_EQ(masks & dim.mask, 0u);
                masks |= dim.mask;
                start += dim.bitCount;
                total += dim.bitCount;
            }
            ASSERT_LE(total, 5);
            // The list may be longer than the bits need, because removing bits does not shorten
            // it. It must not be shorter, or a valid case index would have no cell.
            ASSERT_GE(r.GetSubregionCount(), 1 << total);
        }
    }
}

}  // namespace
