// Instruments and the file object's content operations: "3kxg", FlatInstrument, region
// order and key queries, wave choice, sample counts, locations, wave groups, wave links.
#include "instfile/tests/region_test_util.h"

namespace {

using namespace voxtest;
namespace kx = orbi::kx;

// Exercises instruments held in memory and the operations a file object performs on them. The two
// helpers build regions and waves on the heap, and the tests hand these to an instrument or file,
// which they then query. Expected numbers follow from key ranges, pitches in cents and list
// positions, so the order of the add, delete and move calls matters within each test.
class Instruments : public VoxTest {};

// Gives the region one cell before the key range is set, so callers can link a wave to cell 0 at
// once. The caller holds the pointer until it passes it to AddRegion.
CVoxRegion* RegionAt(int low, int high)
{
    auto* r = new CVoxRegion;
    r->AddSubregion(new CVoxSubregion);
    r->SetKeyRange(static_cast<WORD>(low), static_cast<WORD>(high));
    return r;
}

// Takes the pitch in cents: 6150 becomes unity note 61 plus 50 cents. Unity note and pitch are
// both set so that they agree.
CVoxWave* WaveAt(int unity, int group, bool stereo = false, const char* name = "w")
{
    auto* w = new CVoxWave;
    PcmFormatChunk fmt{1, static_cast<WORD>(stereo ? 2 : 1), 44100, 0, static_cast<WORD>(stereo ? 4 : 2), 16};
    w->SetPcmFormat(&fmt, 16);
    w->SetUnityNote(static_cast<ULONG>(unity / 100));
    w->SetPitch(static_cast<ULONG>(unity / 100), static_cast<short>(unity % 100));
    w->SetGroup(group);
    w->SetName(name);
    return w;
}

TEST_F(Instruments, GlobalsAndFlatInstrument)
{
    CVoxInstrument inst;
    inst.m_pianoRelease = 1;
    inst.m_keyStart = 28;
    inst.m_keyEnd = 35;
    inst.m_attenuation = -6;
    inst.m_tuning = -8400;
    inst.m_bendRange = 12;
    inst.m_effectsSend = 3;
    BYTE g[12];
    inst.GlobalsToBytes(g);
    // The last word packs three fields: 0x23 is m_keyEnd (35), and 0x39 is m_keyStart shifted up
    // one bit with m_pianoRelease in the lowest (28 * 2 + 1 = 57).
    EXPECT_EQ(Bytes(g, g + 12), Cat({U16(3), U32(static_cast<std::uint32_t>(-6)), U16(static_cast<std::uint16_t>(-8400)),
                                     U16(12), U16(0x2339)}));
    CVoxInstrument back;
    back.GlobalsFromBytes(g);
    EXPECT_EQ(back.m_keyEnd, 35);
    EXPECT_EQ(back.m_tuning, -8400);

    inst.SetBankPatch(5, 10, 1);
    // The third argument of SetBankPatch shows up as the top bit of the bank, so bank 5 reads back
    // as 0x80000005.
    EXPECT_EQ(inst.GetBank(), 0x80000005u);
    EXPECT_EQ(inst.IsDrums(), 1);
    inst.SetName(std::string(70, 'n').c_str());
    inst.AddRegion(RegionAt(0, 10));
    FlatInstrument flat;
    inst.ToFlatStructure(flat);
    const Bytes b = BytesOf(flat);
    EXPECT_EQ(LE32(b, 0), 0x80000005u);
    // The 70-character name is cut to 64, which fills bytes 20 to 83 and leaves byte 84 for the
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[20])), std::string(64, 'n'));
    EXPECT_EQ(b[84], 0);
    EXPECT_EQ(b[85], 1);
    EXPECT_EQ(LE32(b, 87), 1u);
    CVoxInstrument copy;
    // Cleared first, so the check below proves that reading the flat structure does not mark the
    // instrument as modified.
    copy.SetModified(0);
    copy.FromFlatStructure(flat);
    EXPECT_EQ(copy.IsModified(), 0);
    EXPECT_EQ(std::string(copy.GetName()), std::string(64, 'n'));
    // The flat form carries no regions, although the source instrument had one.
    EXPECT_EQ(copy.GetRegionCount(), 0);
    EXPECT_EQ(copy.m_tuning, -8400);
}

TEST_F(Instruments, RegionOrderAndKeyQueries)
{
    CVoxInstrument inst;
    inst.AddRegion(RegionAt(14, 20));
    inst.AddRegion(RegionAt(5, 10));
    CVoxRegion* tie = RegionAt(5, 6);
    EXPECT_EQ(inst.AddRegion(tie), 0);  // before the region with the same low key
    EXPECT_EQ(inst.IsResized(), 1);
    // Note 5 lies in both 5-6 and 5-10; the lower index wins.
    EXPECT_EQ(inst.GetRegionByNote(5), 0);
    EXPECT_EQ(inst.GetRegionByNote(12), -1);
    // Key 12 lies in the gap between 5-10 and 14-20, so the free range around it is 11 to 13. With
    // no neighbour on a side, the limit is 0 or 127.
    EXPECT_EQ(inst.GetMinKeyRange(12), 11);
    EXPECT_EQ(inst.GetMaxKeyRange(12), 13);
    EXPECT_EQ(inst.GetMinKeyRange(3), 0);
    EXPECT_EQ(inst.GetMaxKeyRange(30), 127);
    EXPECT_EQ(inst.HasRoomFor(11, 13), 1);
    EXPECT_EQ(inst.HasRoomFor(11, 14), 0);
    EXPECT_EQ(inst.GetFirstRegion(), tie);
    int index = -2;
    EXPECT_EQ(inst.GetNextRegion(tie, &index), inst.GetRegion(2));  // the one sharing its low key is skipped
    EXPECT_EQ(index, 2);
    EXPECT_EQ(inst.GetPreviousRegion(inst.GetRegion(2)), tie);
    EXPECT_EQ(inst.DeleteRegion(tie), 1);
    EXPECT_EQ(inst.DeleteRegion(tie), 0);
    inst.DeleteRegion(7);  // out of range: nothing

    // Regions 5-10 and 14-20 remain. The outer ones stretch to the given limits and the gap is
    // split at the midpoint of 10 and 14: key 11 goes to the lower region, 12 and 13 to the upper.
    inst.InflateRegions(0, 127);
    EXPECT_EQ(inst.GetRegion(0)->GetMinKey(), 0);
    EXPECT_EQ(inst.GetRegion(0)->GetMaxKey(), 11);
    EXPECT_EQ(inst.GetRegion(1)->GetMinKey(), 12);
    EXPECT_EQ(inst.GetRegion(1)->GetMaxKey(), 127);
}

TEST_F(Instruments, BestWaveMemoryClassesAndSampleCounts)
{
    // Each pair of counts straddles a limit: 264, 616 and 1408 are the last counts that fit their
    // size.
    for (auto [count, mb] : {std::pair{264, 32u}, {265, 64u}, {616, 64u}, {617, 128u}, {1408, 128u}, {1409, 256u}})
        EXPECT_EQ(CVoxInstrument::GetMemRequired(count), mb) << count;

    CVoxFile file;
    const int w6100 = file.AddWave(WaveAt(6100, 0));
    const int w6300 = file.AddWave(WaveAt(6300, 0));
    CVoxInstrument inst;
    CVoxRegion* r = RegionAt(60, 64);
    inst.AddRegion(r);
    // The region's middle key is 62, or 6200 cents. Both waves are 100 cents away, and the tie
    // goes to the one at 6300.
    EXPECT_EQ(inst.FindBestWave(r, 0, &file), w6300);
    const int w6150 = file.AddWave(WaveAt(6150, 0));
    EXPECT_EQ(inst.FindBestWave(r, 0, &file), w6150);
    const int exact = file.AddWave(WaveAt(6200, 0));
    EXPECT_EQ(inst.FindBestWave(r, 0, &file), exact);
    // The exact match goes away, so the two waves added next can win only if channel layout or
    // group is ignored.
    file.DeleteWave(exact);
    file.AddWave(WaveAt(6200, 0, true));  // other channel layout
    file.AddWave(WaveAt(6200, 1));        // other group
    EXPECT_EQ(inst.FindBestWave(r, 0, &file), w6150);
    EXPECT_EQ(inst.FindBestWave(r, 5, &file), -1);
    static_cast<void>(w6100);

    // Mode 1 maps the group's waves in name order, round robin, over like regions.
    CVoxFile named;
    named.AddWave(WaveAt(6000, 0, false, "c"));
    named.AddWave(WaveAt(6000, 0, false, "a"));
    named.AddWave(WaveAt(6000, 0, false, "b"));
    CVoxInstrument five;
    for (int i = 0; i < 5; ++i)
        five.AddRegion(RegionAt(i * 10, i * 10 + 9));
    CVoxRegion templ;
    EXPECT_EQ(five.MapGroupToRegions(&templ, 0, 0, &named, 1, 0, 127), 0);
    // In name order a, b, c the waves have indices 1, 2, 0; the fourth region starts the round
    // again.
    const int expected[] = {1, 2, 0, 1, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(five.GetRegion(i)->GetWaveIndex(0), expected[i]);
        EXPECT_EQ(five.GetRegion(i)->GetSubregion(0)->GetPitchTrackingOff(), 1);
    }
    // Mode 0: a stereo region finds only mono waves and stays unmapped.
    CVoxRegion* stereo = five.GetRegion(4);
    stereo->SetDimensionInfo(0, 1, 128, 0, -1, 1);
    EXPECT_EQ(five.MapGroupToRegions(stereo, 0, 0, &named, 0, 0, 127), 1);
    // Five regions share three waves, and this form counts a wave once however many regions use
    // it.
    EXPECT_EQ(five.GetSampleCount(3, nullptr), 3);

    // Sample counts: a stereo wave on both channels counts twice in the second form.
    CVoxInstrument counts;
    CVoxRegion* s = RegionAt(0, 10);
    s->SetDimensionInfo(0, 1, 128, 0, -1, 1);
    s->SetWaveIndex(0, 2);
    s->SetWaveIndex(1, 2);
    counts.AddRegion(s);
    EXPECT_EQ(counts.GetSampleCount(3, nullptr, 0, 0), 2);
    EXPECT_EQ(counts.GetSampleCount(3, s, 0, 0x1), 1);
    BYTE stereoSet[17] = {};
    // The set holds one bit per controller, so 128 is bit 0 of byte 16, the last of the 17.
    stereoSet[128 / 8] = 1;  // the stereo dimension is marked: only its state 0 counts
    EXPECT_EQ(counts.GetSampleCount(3, stereoSet), 1);
}

TEST_F(Instruments, LocationsOfAFile)
{
    CVoxFile file;
    auto at = [](ULONG bank, ULONG patch) {
        auto* i = new CVoxInstrument;
        i->SetBankPatch(bank, patch);
        return i;
    };
    EXPECT_EQ(file.AddInstrument(at(0, 0), 0), 1);
    EXPECT_EQ(file.AddInstrument(at(0, 0), 0), 1);  // a second at the only one's place
    EXPECT_EQ(file.IsLoadVariationFile(), 1);
    CVoxInstrument* third = at(0, 1);
    // With two instruments sharing (0, 0), another location is refused. The file does not take a
    // refused instrument, so the test deletes it.
    EXPECT_EQ(file.AddInstrument(third, 0), 0);
    delete third;
    EXPECT_EQ(file.AddInstrument(at(0, 0), 0), 1);
    ULONG bank = 9, patch = 9;
    // In a file of load variations the shared location itself is reported as free.
    EXPECT_EQ(file.GetFreeLocation(&bank, &patch), 1);
    EXPECT_EQ(bank, 0u);
    EXPECT_EQ(patch, 0u);

    CVoxFile spread;
    for (ULONG p : {0u, 1u, 3u})
        spread.AddInstrument(at(0, p), 0);
    spread.AddInstrument(at(0x80000000u, 0), 0);
    spread.AddInstrument(at(2, 0), 0);
    EXPECT_EQ(spread.GetInstrument(spread.GetInstrumentCount() - 1)->GetBank(), 0x80000000u);  // drums last
    EXPECT_EQ(spread.GetFreeLocation(&bank, &patch), 1);
    EXPECT_EQ(patch, 2u);
    patch = 0;
    // The typed zero selects the overload with a fixed bank; a plain 0 could convert to a null
    // pointer as well.
    EXPECT_EQ(spread.GetFreeLocation(ULONG{0}, &patch), 1);
    EXPECT_EQ(patch, 2u);
    bank = 0;
    patch = 0;
    EXPECT_EQ(spread.GetNextFreeLocation(&bank, &patch), 1);
    EXPECT_EQ(patch, 2u);
    EXPECT_EQ(spread.GetNextFreeBank(0), 1u);
    EXPECT_EQ(spread.MoveInstrument(spread.GetInstrument(0), 0, 3), 0);  // occupied
    EXPECT_EQ(spread.MoveInstrument(spread.GetInstrument(0), 7, 7), 1);
    // The list is kept in location order: (0, 1), (0, 3), (2, 0), (7, 7), then the drums, which
    // puts the moved instrument at index 3.
    EXPECT_EQ(spread.GetInstrument(3)->GetBank(), 7u);
    EXPECT_EQ(spread.IsUnsynced(), 1);

    // Two load variations and one more: a move the variations refuse keeps the instrument.
    CVoxFile variations;
    variations.AddInstrument(at(0, 0), 0);
    variations.AddInstrument(at(0, 0), 0);
    CVoxInstrument* single = at(0, 5);
    // The second argument 1 forces the add at a location that 0 would have refused.
    ASSERT_EQ(variations.AddInstrument(single, 1), 1);
    EXPECT_EQ(variations.MoveInstrument(single, 0, 7), 0);
    ASSERT_EQ(variations.GetInstrumentCount(), 3);
    EXPECT_EQ(variations.GetInstrument(2), single);
    EXPECT_EQ(single->GetPatch(), 5u);

    CVoxFile full;
    for (ULONG p = 0; p < 128; ++p)
        full.AddInstrument(at(0, p), 0);
    EXPECT_EQ(full.GetFreeLocation(&bank, &patch), 1);
    EXPECT_EQ(bank, 1u);
    EXPECT_EQ(patch, 0u);
    patch = 5;
    // Bank 0 is full, and with the bank fixed the search cannot go on to bank 1 as it did above.
    EXPECT_EQ(full.GetFreeLocation(ULONG{0}, &patch), 0);
}

TEST_F(Instruments, WaveGroupsAndWaveLinks)
{
    CVoxFile file;
    file.AddWaveGroup("only");
    file.AddWave(WaveAt(6000, 0));
    file.AddWave(WaveAt(6000, 0));
    // Naming group 3 in a table of one grows the table to four entries.
    file.SetWaveGroupName(3, std::string(70, 'g').c_str());
    EXPECT_EQ(file.GetWaveGroupCount(), 4);
    EXPECT_EQ(std::string(file.GetWaveGroupName(3)), std::string(64, 'g'));
    file.GetWave(1)->SetGroup(3);
    file.DeleteWaveGroup(1);
    // Groups above the deleted one move down, and their waves are renumbered with them, here from
    // 3 to 2.
    EXPECT_EQ(file.GetWave(1)->GetGroup(), 2);
    // Waves still need a group when the last named one goes, so a default group takes its place
    // and ends the loop.
    while (file.GetWaveGroupCount() > 0 && std::string(file.GetWaveGroupName(0)) != "Default Sample Group")
        file.DeleteWaveGroup(0);
    EXPECT_EQ(file.GetWaveGroupCount(), 1);
    EXPECT_EQ(file.GetWave(1)->GetGroup(), 0);
    EXPECT_EQ(file.GetWaveGroupMemberCount(0), 2);

    // Links past the pool are repaired; -1 stays.
    auto* inst = new CVoxInstrument;
    CVoxRegion* r = RegionAt(0, 127);
    r->SetDimensionInfo(0, 1, 130, 0, -1, 0);
    r->SetWaveIndex(0, 10);
    inst->AddRegion(r);
    file.AddInstrument(inst, 1);
    EXPECT_EQ(file.FixBadWaveLinks(), 1);
    EXPECT_EQ(r->GetWaveIndex(0), 0);
    EXPECT_EQ(r->GetWaveIndex(1), -1);

    // Wave settings reach the cells that use the wave.
    file.GetWave(0)->SetPitchFraction(0xC0000000);
    // Flag 2 alone writes the fine tune and leaves the unity note at 60; flag 1, included in 3
    // below, moves it to 61.
    file.PropagateWsmpChunk(0, 2);
    EXPECT_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_FINE_TUNE), 25);
    EXPECT_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_UNITY_NOTE), 60);
    file.PropagateWsmpChunk(0, 3);
    EXPECT_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_UNITY_NOTE), 61);
    file.GetWave(0)->SetPitchFraction(0x80000000);
    file.PropagateWsmpChunk(0, 2);
    // Exactly half a semitone stays with the lower note, hence -50 and not 50.
    EXPECT_EQ(r->GetSubregion(0)->GetParam(ARTPARAM_FINE_TUNE), -50);
    file.GetWave(0)->AddLoop(new CVoxLoop{0, 3, 9});
    file.PropagateWsmpChunk(file.GetWave(0), 4);
    EXPECT_EQ(r->GetSubregion(0)->Loop().lengthFrames, 9u);
    EXPECT_EQ(file.GetMatchingWave(12345), -1);
}

TEST_F(Instruments, PropagationMarksTheFileUnsyncedWhenACellsEngineCopyIsNotUpdated)
{
    // A cell's engine copy is updated after every propagation; whenever that fails (the
    // cell is not bound, or its loop cannot change in the engine) the file is unsynced.
    struct Case {
        const char* what;
        bool bound;
        int flags;
        int unsynced;
    };
    const Case cases[] = {
        {"bound, tuning", true, 3, 0},
        {"bound, a loop the engine region lacks", true, 4, 1},
        {"not bound", false, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVoxFile file;
        file.AddWave(WaveAt(6075, 0));
        file.GetWave(0)->AddLoop(new CVoxLoop{0, 2, 8});
        auto* inst = new CVoxInstrument;
        CVoxRegion* r = RegionAt(0, 127);
        r->SetWaveIndex(0, 0);
        inst->AddRegion(r);
        file.AddInstrument(inst, 1);
        // Zeroed, so the engine copy has no loop and the loop case cannot be applied to it.
        kx::tagParameters engine{};
        if (c.bound)
            r->GetSubregion(0)->SetZrPointers(nullptr, &engine);
        // Building the file sets these marks too; clearing them leaves only what the propagation
        // causes.
        file.ClearModified();
        file.PropagateWsmpChunk(0, c.flags);
        EXPECT_EQ(file.IsModified(), 1);
        EXPECT_EQ(file.IsUnsynced(), c.unsynced);
        if (c.bound && (c.flags & 1)) {
            EXPECT_EQ(engine.unityNote, 61);  // the copy took the new tuning
        }
        // The engine struct is destroyed before the file, which was declared earlier, so the cell
        // must drop its pointer first.
        r->GetSubregion(0)->SetZrPointers(nullptr, nullptr);
    }
}

}  // namespace
