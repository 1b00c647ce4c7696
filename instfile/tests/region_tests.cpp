// Regions: the region chunks byte for byte, reading rules and repairs of damaged link
// blocks, remapping of wave indexes, FlatRegion, plain DLS articulation.
#include <cstring>

#include "instfile/tests/region_test_util.h"

namespace {

using namespace voxtest;
namespace kx = orbi::kx;

class Regions : public VoxTest {};

// The articulation bytes come from the cell class itself, so a comparison with this list checks
// where the chunks stand and that a default cell is written, not the articulation values. The
// "wsmp" bytes are spelled out by hand.
Bytes DefaultCellList()
{
    BYTE art[140];
    CVoxSubregion::ArticulationToBytes(CVoxSubregion().ToArticulation(), art);
    return List("3kxl", Cat({Chunk("wsmp", Cat({U32(20), U16(60), U16(0), U32(0), U32(0), U32(0), Zeros(16)})),
                             Chunk("3kxa", Bytes(art, art + 140))}));
}

// One 8-byte dimension record: four single-byte fields, then four zero bytes.
Bytes Dim(int controller, int bits, int start, int mask)
{
    return Cat({Bytes{static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(bits),
                      static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(mask)},
                Zeros(4)});
}

// Builds a fixed 172-byte body: the case count (4 bytes), five dimension records (40) and 32 wave
// indexes (128). The indexes therefore start at offset 44, which the save tests rely on. The count
// is written as given and not checked against the dimensions, so a test can make the two disagree.
Bytes LinkBody(std::uint32_t cases, std::initializer_list<Bytes> dims, std::vector<std::uint32_t> waves = {})
{
    Bytes out = U32(cases);
    int n = 0;
    for (const Bytes& d : dims) {
        out = Cat({out, d});
        ++n;
    }
    // Unused dimension records are written as zeros, since the table has room for five at all
    // times.
    for (; n < 5; ++n)
        out = Cat({out, Zeros(8)});
    // A slot without a given wave holds 0xFFFFFFFF, which the region reports as index -1.
    for (int c = 0; c < 32; ++c)
        out = Cat({out, U32(c < static_cast<int>(waves.size()) ? waves[static_cast<std::size_t>(c)] : 0xFFFFFFFF)});
    return out;
}

Bytes Cells(int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out = Cat({out, DefaultCellList()});
    return out;
}

// Loads the first "rgn " list of the file. When none is found the expectation fails, Load is not
// called and the region comes back as constructed, with plainDls and result untouched.
CVoxRegion LoadRegion(const std::string& path, int* plainDls = nullptr, int* result = nullptr)
{
    CVoxRegion region;
    EXPECT_TRUE(ReadFirstList(path, Id4("rgn "), [&](HMMIO h, MMCKINFO& list) {
        const int r = region.Load(h, &list, plainDls);
        if (result)
            *result = r;
    }));
    return region;
}

// Save has to return nonzero for the form to be closed and the write to count as good. The whole
// file is returned, so callers either compare it byte for byte or pick out chunks by name. Without
// a remap table the wave indexes are written as they are.
Bytes SaveRegion(CVoxRegion& region, const std::string& path, const ULONG* remap = nullptr, ULONG length = 0)
{
    EXPECT_TRUE(WriteForm(path, [&](HMMIO h) { return region.Save(h, remap, length); }));
    return ReadBytes(path);
}

TEST_F(Regions, NewRegionWithOneCellSavesTheGoldenList)
{
    CVoxRegion region;
    region.AddSubregion(new CVoxSubregion);
    const Bytes file = SaveRegion(region, ScratchPath("one-cell.dls"));
    // The order of the chunks is part of the check, as are the empty "3dnl" list and the five
    // display positions of 0xFFFF, written for dimensions that were never set.
    const Bytes expected = Riff(
        "DLS ",
        List("rgn ",
             Cat({Chunk("rgnh", Cat({U16(0), U16(127), U16(0), U16(127), U16(1), U16(0)})),
                  Chunk("wsmp", Cat({U32(20), U16(60), U16(0), U32(0), U32(0), U32(0), Zeros(16)})),
                  Chunk("wlnk", Cat({U16(0), U16(0), U32(0), U32(0xFFFFFFFF)})), Chunk("3lnk", LinkBody(1, {})),
                  List("3prg", DefaultCellList()), List("3dnl", {}),
                  Chunk("3ddp", Cat({U16(0xFFFF), U16(0xFFFF), U16(0xFFFF), U16(0xFFFF), U16(0xFFFF)}))})));
    EXPECT_EQ(file, expected);
    // A successful save leaves neither flag set.
    EXPECT_EQ(region.IsModified(), 0);
    EXPECT_EQ(region.IsResized(), 0);
}

TEST_F(Regions, LoadFollowsTheReadingRules)
{
    // The link block gives three usable dimensions of one bit each, on bits 0, 1 and 2, which
    // matches the 8 cells. Around them stand things the reader must pass over: a chunk among the
    // cells, a name chunk numbered 7 where only five dimensions exist, and an unknown chunk at the
    // end.
    const Bytes body = Cat({
        Chunk("rgnh", Cat({U16(36), U16(59), U16(10), U16(90)})),  // 8 bytes: options 0 -> self-exclusive
        Chunk("wsmp", Cat({U32(16), U16(62), U16(static_cast<std::uint16_t>(-5)), U32(655360 * 2), U32(3), U32(3),
                           U32(16), U32(1), U32(11), U32(22), U32(16), U32(0), U32(33), U32(44), U32(16), U32(0),
                           U32(55), U32(66)})),
        Chunk("wlnk", Cat({U16(1), U16(4), U32(2), U32(9)})),
        Chunk("3lnk", LinkBody(8, {Dim(7, 1, 0, 1), Dim(1, 1, 1, 2), Dim(130, 1, 2, 4), Dim(0, 2, 3, 0x18),
                                   Dim(9, 0, 0, 0)},
                               {0, 1, 2, 3, 4, 5, 6, 7})),
        List("3prg", Cat({Cells(8), Chunk("junk", Bytes{1})})),
        List("3dnl", Cat({Chunk("nam1", Cat({Text("Mod"), U8(0), Text("A"), U8(0), U8(0), Text("B"), U8(0)})),
                          Chunk("nam7", Text("x"))})),
        Chunk("3ddp", Cat({U16(2), U16(2), U16(7), U16(0xFFFF), U16(0xFFFF)})),
        Chunk("zzzz", Bytes{1, 2, 3}),
    });
    const std::string path = Write("rules.dls", Riff("DLS ", List("rgn ", body)));
    // Starts at 1 so that the 0 expected below has to come from Load.
    int plainDls = 1;
    CVoxRegion region = LoadRegion(path, &plainDls);
    EXPECT_EQ(plainDls, 0);
    EXPECT_EQ(region.GetMinKey(), 36);
    EXPECT_EQ(region.GetMaxKey(), 59);
    EXPECT_EQ(region.GetMinVelocity(), 10);
    EXPECT_EQ(region.IsSelfExclusive(), 1);
    EXPECT_EQ(region.GetKeyGroup(), 0);
    EXPECT_EQ(region.GetUnityNote(), 62);
    EXPECT_EQ(region.GetFineTune(), -5);
    // The attenuation is stored in steps of 1/655360, so 1310720 reads as 2.0.
    EXPECT_EQ(region.GetAttenuation(), 2.0);
    // Options 3 sets both flags. The second getter returns its bit as 2 and not as 1.
    EXPECT_EQ(region.GetNoTruncation(), 1);
    EXPECT_EQ(region.GetNoCompression(), 2);
    CVoxLoop loop;
    region.GetLoop(&loop);
    // The chunk declares a size of 16 although the loops begin at byte 20. Taking the loop from
    // byte 16 would give start 1 and length 11 instead of 11 and 22.
    EXPECT_EQ(loop.startFrame, 11u);  // the first of three loops, with nothing skipped
    EXPECT_EQ(loop.lengthFrames, 22u);
    EXPECT_EQ(region.IsPhaseMaster(), 1);
    EXPECT_EQ(region.GetPhaseGroup(), 4);
    EXPECT_EQ(region.GetChannel(), 2u);
    EXPECT_EQ(region.GetTableIndex(), 9u);
    // Controller 0 with bits, and bits 0 with a controller, read as eight zero bytes.
    EXPECT_EQ(BytesOf(region.GetDimension(3)), Zeros(8));
    EXPECT_EQ(BytesOf(region.GetDimension(4)), Zeros(8));
    EXPECT_EQ(region.GetSubregionCount(), 8);
    EXPECT_EQ(region.GetWaveIndex(5), 5);
    EXPECT_STREQ(region.GetDimensionName(1), "Mod");
    // The bytes after "Mod" are "A", an empty string and "B", each ended by a zero. An empty name
    // must keep its place, or "B" would move to state 1.
    ASSERT_EQ(region.GetStateNameCount(1), 3);
    EXPECT_STREQ(region.GetStateName(1, 0), "A");
    EXPECT_STREQ(region.GetStateName(1, 1), "");
    EXPECT_STREQ(region.GetStateName(1, 2), "B");
    EXPECT_EQ(region.GetStateName(1, 3), nullptr);
    // Two controller dimensions at position 2: the later one moves to the lowest free
    // position; the Velocity dimension keeps its 7.
    EXPECT_EQ(region.GetDimDisplayPos(0), 2);
    EXPECT_EQ(region.GetDimDisplayPos(1), 0);
    EXPECT_EQ(region.GetDimDisplayPos(2), 7);
    // Velocity bounds that were 0 got their even splits.
    EXPECT_EQ(region.GetSubregion(0)->GetVelocityBound(), 63);
    // Controller 130 sits on bit 2, so cells 0 to 3 form the lower half and end at 63, and cells 4
    // to 7 the upper half and end at 127.
    EXPECT_EQ(region.GetSubregion(4)->GetVelocityBound(), 127);
    EXPECT_EQ(region.IsModified(), 0);
    // Clearing the two unusable dimensions and filling in the bounds does not count as a repair,
    // unlike the damage in the next test.
    EXPECT_EQ(region.IsIrregular(), 0);
}

TEST_F(Regions, DamagedLinkBlocksAreRepairedNotTrusted)
{
    struct Case {
        const char* name;
        Bytes link;
        int cells;
        int savedCells;
        std::uint8_t dim0Mask, dim1Bits;
    };
    // The dimensions that survive decide the cell count, not the count in the block. In the
    // overlap row, two bits at position 0 take bits 0 and 1, so the second dimension on bit 1 is
    // dropped; two bits remain and 4 cells are saved although the block says 8. In the too-high
    // row, three bits from position 4 would reach bit 6.
    const Case cases[] = {
        // A 1-bit dimension and one cell: the missing cell is added.
        {"one-cell", LinkBody(2, {Dim(7, 1, 0, 1)}), 1, 2, 1, 0},
        // Overlapping bits: the later dimension is dropped.
        {"overlap", LinkBody(8, {Dim(7, 2, 0, 3), Dim(8, 1, 1, 2)}), 4, 4, 3, 0},
        // Bits past bit 4 and more than five bits in all.
        {"too-high", LinkBody(2, {Dim(7, 1, 0, 1), Dim(8, 3, 4, 0x70)}), 2, 2, 1, 0},
        // A mask that does not match its bits is recomputed.
        {"bad-mask", LinkBody(2, {Dim(7, 1, 0, 0xFF)}), 2, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write((std::string(c.name) + ".dls").c_str(),
                                       Riff("DLS ", List("rgn ", Cat({Chunk("3lnk", c.link), List("3prg", Cells(c.cells))}))));
        CVoxRegion region = LoadRegion(path);
        // Each repair has to be visible to the caller through this flag.
        EXPECT_EQ(region.IsIrregular(), 1);
        EXPECT_EQ(region.GetDimension(0).mask, c.dim0Mask);
        EXPECT_EQ(region.GetDimension(1).bitCount, c.dim1Bits);
        const Bytes saved = SaveRegion(region, ScratchPath((std::string(c.name) + "-saved.dls").c_str()));
        const Bytes link = ChunkData(saved, "3lnk");
        ASSERT_EQ(link.size(), 172u);
        EXPECT_EQ(LE32(link, 0), static_cast<std::uint32_t>(c.savedCells));
        // Every saved cell is a list of type "3kxl", so counting that name in the raw bytes shows
        // that the cells written agree with the count in the link block.
        std::size_t kxl = 0;
        for (std::size_t i = 0; i + 4 <= saved.size(); ++i)
            kxl += std::memcmp(&saved[i], "3kxl", 4) == 0;
        EXPECT_EQ(kxl, static_cast<std::size_t>(c.savedCells));
    }
}

TEST_F(Regions, SaveRemapsWaveIndexes)
{
    CVoxRegion region;
    region.SetSubregionCount(2);
    region.SetDimensionInfo(0, 1, 7, 0, -1, 0);
    // Index 12 lies outside the 10-entry remap table and index 3 inside it, so one save covers
    // both outcomes.
    region.SetWaveIndex(0, 12);
    region.SetWaveIndex(1, 3);
    ULONG remap[10];
    for (ULONG i = 0; i < 10; ++i)
        remap[i] = i + 100;
    const Bytes mapped = SaveRegion(region, ScratchPath("remap.dls"), remap, 10);
    // The index in "wlnk" follows cell 0: 12 has no entry in the table and is written as unmapped.
    // In the save without a table the same field holds 12.
    EXPECT_EQ(LE32(ChunkData(mapped, "wlnk"), 8), 0xFFFFFFFFu);
    const Bytes link = ChunkData(mapped, "3lnk");
    // Offsets 44, 48 and 52 are the slots of cells 0, 1 and 2. Cell 1 goes from 3 to 103, and cell
    // 2 does not exist and stays unmapped.
    EXPECT_EQ(LE32(link, 44), 0xFFFFFFFFu);
    EXPECT_EQ(LE32(link, 48), 103u);
    EXPECT_EQ(LE32(link, 52), 0xFFFFFFFFu);
    const Bytes plain = SaveRegion(region, ScratchPath("plain.dls"));
    EXPECT_EQ(LE32(ChunkData(plain, "wlnk"), 8), 12u);
    EXPECT_EQ(LE32(ChunkData(plain, "3lnk"), 48), 3u);
    EXPECT_EQ(region.GetWaveIndex(0), 12);  // the region keeps its own indexes
}

TEST_F(Regions, LongDimensionNamesAreCutToThirtyTwo)
{
    const std::string forty(40, 'n');
    CVoxRegion region;
    region.AddSubregion(new CVoxSubregion);
    region.SetDimensionInfo(0, 1, 7, 0, 0, 0);
    region.SetDimensionName(0, forty.c_str());
    // Goes past both limits of the flat form, 32 states for a dimension and 12 characters for a
    // state name.
    for (int s = 0; s < 40; ++s)
        region.SetStateName(0, s, std::string(20, static_cast<char>('a' + s % 26)).c_str());

    FlatRegion flat;
    region.ToFlatStructure(flat);
    CVoxRegion copy;
    copy.FromFlatStructure(flat);
    EXPECT_EQ(std::string(copy.GetDimensionName(0)), forty.substr(0, 32));
    EXPECT_EQ(copy.GetStateNameCount(0), 32);
    EXPECT_EQ(std::string(copy.GetStateName(0, 1)), std::string(12, 'b'));
    // The flat form has a fixed table of 32 names for each dimension, so a dimension that had no
    // names comes back with 32 empty ones.
    EXPECT_EQ(copy.GetStateNameCount(3), 32);
    EXPECT_STREQ(copy.GetStateName(3, 0), "");

    const Bytes saved = SaveRegion(region, ScratchPath("long-name.dls"));
    // The chunk starts with the dimension name and its closing zero, which is why its data can be
    // read as a C string.
    const Bytes name = ChunkData(saved, "nam0");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data())), forty.substr(0, 32));
    EXPECT_EQ(std::string(region.GetDimensionName(0)), forty.substr(0, 32));
}

TEST_F(Regions, FlatRegionHoldsItsFieldsAtTheirOffsets)
{
    CVoxRegion region;
    region.SetKeyRange(40, 50);
    region.SetKeyGroup(3);
    region.SetSelfExclusive(1);
    region.SetSubregionCount(2);
    region.SetDimensionInfo(0, 1, 130, 0, -1, 0);
    region.SetWaveIndex(1, 77);
    region.SetStateName(2, 1, "state");
    FlatRegion flat;
    region.ToFlatStructure(flat);
    // The structure is checked as raw bytes, because a changed field size or padding would move
    // everything behind it while access by field name still worked.
    const Bytes b = BytesOf(flat);
    EXPECT_EQ(b[0], 40);
    EXPECT_EQ(b[2], 50);
    EXPECT_EQ(b[8], 3);
    EXPECT_EQ(LE32(b, 40), 0xFFFFFFFFu);  // table index
    // State names start at 229 in slots of 13 bytes, 12 characters and a zero, with 32 slots for
    // each dimension. Dimension 2, state 1 is slot 65. All 160 slots end at 2309, where the
    // options follow.
    EXPECT_EQ(b[229 + 13 * (32 * 2 + 1)], 's');
    EXPECT_EQ(b[2309] | (b[2310] << 8), kFlatRegionSelfExclusive);
    EXPECT_EQ(LE32(b, 2311), 2u);
    // From 2315 on, the layout is that of the link chunk: dimension records at 4 and wave indexes
    // at 44, so cell 1 is at 48.
    EXPECT_EQ(b[2315 + 4], 130);
    EXPECT_EQ(LE32(b, 2315 + 44 + 4), 77u);

    CVoxRegion other;
    other.SetModified(0);
    other.FromFlatStructure(flat);
    // The flat data says 2 cells, yet none are created, so a caller has to bring the cells over
    // separately.
    EXPECT_EQ(other.GetSubregionCount(), 0);  // cells are not touched
    EXPECT_EQ(other.IsModified(), 0);
    EXPECT_EQ(other.GetMinKey(), 40);
    EXPECT_EQ(other.IsSelfExclusive(), 1);
    EXPECT_EQ(other.GetDimension(0).controller, 130);
}

TEST_F(Regions, CellsWaveIndexesAndAssignment)
{
    CVoxRegion region;
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(region.AddSubregion(new CVoxSubregion), 1);
    // A region holds at most 32 cells. When it refuses one it does not take ownership, so the
    // caller must delete it; accepted cells are left to the region.
    auto* extra = new CVoxSubregion;
    EXPECT_EQ(region.AddSubregion(extra), 0);
    delete extra;
    region.SetSubregionCount(2);
    // An index with no wave set reads as -1, and a cell number outside the range gives a null
    // pointer.
    EXPECT_EQ(region.GetWaveIndex(5), -1);
    EXPECT_EQ(region.GetSubregion(2), nullptr);
    EXPECT_EQ(region.GetSubregion(-1), nullptr);
    EXPECT_EQ(region.HasAnyMappings(), 0);
    region.SetWaveIndex(1, 4);
    EXPECT_EQ(region.HasAnyMappings(), 1);
    const ULONG table[] = {10, 11, 12, 13, 14};
    // The table is indexed by the current wave index, so 4 becomes 14. A second call looks up 14
    // in a table of 5, finds nothing and unmaps the cell, which means the fixup must run just once
    // for each table.
    region.FixupWaveIndexes(table, 5);
    EXPECT_EQ(region.GetWaveIndex(1), 14);
    region.FixupWaveIndexes(table, 5);
    EXPECT_EQ(region.GetWaveIndex(1), -1);

    region.SetKeyRange(10, 20);
    region.GetSubregion(1)->SetParam(ARTPARAM_FILTER_CUTOFF, 9);
    region.SetDimensionName(2, "dim");
    CVoxRegion copy(region);
    EXPECT_EQ(copy.GetSubregionCount(), 2);
    // The copy has its cells with their parameters, not just their number.
    EXPECT_EQ(copy.GetSubregion(1)->GetParam(ARTPARAM_FILTER_CUTOFF), 9);
    EXPECT_STREQ(copy.GetDimensionName(2), "dim");
    EXPECT_EQ(copy.IsModified(), 1);
    EXPECT_EQ(copy.OverlapsKey(&region), 1);
    CVoxRegion apart;
    apart.SetKeyRange(21, 30);
    EXPECT_EQ(apart.OverlapsKey(&region), 0);
    // Both ends of a key range belong to it, so 20 to 30 overlaps 10 to 20 on the one shared key,
    // while 21 to 30 does not.
    apart.SetKeyRange(20, 30);
    EXPECT_EQ(apart.OverlapsKey(&region), 1);
}

TEST_F(Regions, PlainDlsRegionKeepsItsArticulationBlock)
{
    // "art1" whose count says 10 but which holds 2 connections: EG1 sustain 110 % is
    // clamped to 100, the filter cutoff stays at its default.
    const Bytes art1 = Cat({U32(8), U32(10), U16(0), U16(0), U16(0x20A), U16(0), U32(110 * 655360), U16(0), U16(0),
                            U16(0x206), U16(0), U32(78643200)});
    const Bytes body = Cat({Chunk("rgnh", Cat({U16(0), U16(127), U16(0), U16(127), U16(1), U16(0)})),
                            Chunk("wlnk", Cat({U16(0), U16(0), U32(0), U32(3)})),
                            List("lart", Chunk("art1", art1))});
    const std::string path = Write("plain.dls", Riff("DLS ", List("rgn ", body)));
    int plainDls = 1;
    CVoxRegion region = LoadRegion(path, &plainDls);
    EXPECT_EQ(plainDls, 1);
    // There is no link block or cell list here, so the articulation ends up in the region's own
    // block instead of in cells.
    EXPECT_EQ(region.GetSubregionCount(), 0);
    ASSERT_NE(region.GetDlsArticulation(), nullptr);
    EXPECT_EQ(region.GetDlsArticulation()->value[kDlsEg1Sustain], 100.0);
    // The scale 78643200 is 1200 * 65536, and 1200 time cents are 2^(1200/1200) = 2 seconds.
    EXPECT_EQ(region.GetDlsArticulation()->value[kDlsEg1Attack], 2.0);
    EXPECT_EQ(region.GetDlsArticulation()->value[kDlsFilterCutoff], 24000.0);
    EXPECT_EQ(region.GetDlsArticulation()->value[34], -96.0);
    EXPECT_EQ(region.EstimateSizeOnDisk(), 1480u + 12u + 5u + 18u);
    CVoxRegion copy(region);
    EXPECT_EQ(copy.GetDlsArticulation(), nullptr);  // never copied

    // A header larger than its chunk cannot be read: message, no block.
    PromptRecorder prompts;
    // The articulation header claims 64 bytes while the whole chunk holds 8.
    const std::string bad =
        Write("bad-art.dls", Riff("DLS ", List("rgn ", List("lart", Chunk("art2", Cat({U32(64), U32(1)}))))));
    CVoxRegion broken = LoadRegion(bad);
    EXPECT_EQ(broken.GetDlsArticulation(), nullptr);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Error reading articulation chunk"});
}

TEST_F(Regions, ALaterArticulationListThatGivesNoBlockKeepsTheEarlierOne)
{
    // A good "lart" (EG1 attack 2 s) followed by a "lar2" that yields nothing: the
    // region keeps the "lart" values.
    const Bytes attack2s = Cat({U32(8), U32(1), U16(0), U16(0), U16(0x206), U16(0), U32(78643200)});
    const Bytes attack0s = Cat({U32(8), U32(1), U16(0), U16(0), U16(0x206), U16(0), U32(0)});
    // A condition made of a single constant 0, which is false, so the articulation that follows it
    // in the list must not be used.
    const Bytes constZero = Cat({U16(16), U32(0)});
    struct Case {
        const char* what;
        Bytes later;
    };
    // In the first row the later list does hold a readable block, with a different attack scale,
    // so using it by mistake would change the value checked below. The second row has no block at
    // all.
    const Case cases[] = {
        {"condition false", List("lar2", Cat({Chunk("cdl ", constZero), Chunk("art2", attack0s)}))},
        {"no connection block", List("lar2", Chunk("junk", Bytes{1, 2}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes body = Cat({Chunk("rgnh", Cat({U16(0), U16(127), U16(0), U16(127), U16(1), U16(0)})),
                                List("lart", Chunk("art1", attack2s)), c.later});
        const std::string path = Write("two-lists.dls", Riff("DLS ", List("rgn ", body)));
        CVoxRegion region = LoadRegion(path);
        const DlsArticulationBlock* block = region.GetDlsArticulation();
        // A plain expectation with a separate null test, so a failure in one case does not keep
        // the next one from running.
        EXPECT_NE(block, nullptr);
        if (block) {
            EXPECT_EQ(block->value[kDlsEg1Attack], 2.0);
        }
    }
}

}  // namespace
