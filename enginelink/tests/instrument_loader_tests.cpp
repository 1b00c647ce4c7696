// Instruments of Orb files written through Vox, parsed into engine records: the record and
// its key map, dimension cells with their articulation, bank and program clashes, loading
// the rest of a file, refusals of what the file gets wrong, freeing and rollback.
#include <cstring>

#include "engine/voice/note_on.h"
#include "enginelink/tests/loader_fixture.h"
#include "instfile/vox.h"
#include "shared/kx_loadreq.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::link;
using namespace orbi::link::testing;
using orbi::testing::OrbPlan;
using orbi::testing::OrbRegion;
using orbi::testing::OrbWave;

OrbPlan ThreeRegions()
{
    OrbPlan plan = orbi::testing::BasicOrbPlan(1, 0, 3);
    plan.instruments[0].name = "Split";
    plan.instruments[0].bank = 3;
    plan.instruments[0].patch = 17;
    plan.instruments[0].regions = {OrbRegion{0, 59, {}, {0}}, OrbRegion{60, 64, {}, {1}}, OrbRegion{65, 127, {}, {2}}};
    return plan;
}

TEST(InstrumentLoader, AnInstrumentBecomesARecordWithItsKeyMap)
{
    LoaderRig rig;
    const std::string path = WritePlan(ThreeRegions(), "split.orb");
    ServerAddr handle;
    ASSERT_EQ(rig.Load(path, false, 0, 5, 2, &handle), kRlOk);
    ASSERT_TRUE(handle);
    ASSERT_EQ(rig.loader().Instruments(), std::vector<ServerAddr>{handle});

    const tagKXWave& rec = rig.At<tagKXWave>(handle);
    EXPECT_STREQ(rec.name, "Split");
    EXPECT_STREQ(rec.path, path.c_str());
    EXPECT_EQ(rec.flags & 0xFF, kWaveBuilt | kWaveOwnFormat | kWaveTwoStage);  // mode byte bit 2 at reset
    EXPECT_EQ(rec.flags & kWaveBeingLoaded, 0);
    EXPECT_EQ(Val(rec.bank), 3u);
    EXPECT_EQ(Val(rec.program), 17u);
    EXPECT_EQ(Val(rec.regionCount), 3u);
    EXPECT_EQ(Val(rec.handle), handle);
    EXPECT_EQ(Val(rec.selfServer), handle);
    EXPECT_EQ(Val(rec.self), rig.memory().KernelAddress(handle));
    EXPECT_EQ(Val(rec.sampleCount), 3u);
    EXPECT_EQ(Val(rec.memorySize), 1889u + 3 * 300 + 3 * 214);
    // A view maps from the record to the end of its pool, and no further.
    const ServerAddr pool = rig.memory().PoolOf(handle);
    ASSERT_TRUE(pool);
    EXPECT_EQ(std::uint64_t{handle.offset} + Val(rec.mappingSize),
              std::uint64_t{pool.offset} + kRlPoolHeaderBytes + rig.memory().PoolBytes(pool));
    EXPECT_NE(rig.loader().File(rec.streamSource), nullptr);
    EXPECT_EQ(Val(rec.channel), 5);
    EXPECT_EQ(Val(rig.block().ports[2].channelInstrument[5]), Val(rec.self));

    // Keys 60-64 are the second region's, and only those.
    const ServerAddr middle = rec.keyRegionsServer[60];
    ASSERT_TRUE(middle);
    for (unsigned key = 0; key < 128; ++key) {
        EXPECT_EQ(rec.keyRegionsServer[key] == middle, key >= 60 && key <= 64) << key;
        EXPECT_EQ(Val(rec.keyRegions[key]), rig.memory().KernelAddress(rec.keyRegionsServer[key])) << key;
    }
    EXPECT_EQ(Val(rec.keyRegionsServer[59]), Val(rec.keyRegionsServer[0]));
    EXPECT_EQ(Val(rec.keyRegionsServer[65]), Val(rec.keyRegionsServer[127]));
    const std::vector<RigCell> cells = Cells(rig, rec, 62);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(Val(cells[0].region->keyLow), 60);
    EXPECT_EQ(Val(cells[0].region->keyHigh), 64);
    const tagKXPoolTable* table = rig.loader().PoolTable(path);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Val(rec.waveTable), Val(table->entries));
    EXPECT_EQ(Val(cells[0].region->waveServer), Val(rig.At<tagKXPoolEntry>(ServerAddr(table->entries.offset + 8)).deck));

    // Listed for the engine; the stream buffers came with the first instrument.
    const tagKXWaveManager& wm = rig.block().waveManager;
    EXPECT_EQ(Val(wm.lpRootKX_u), handle);
    EXPECT_EQ(Val(wm.lpRootKX_k), Val(rec.self));
    EXPECT_EQ(Val(wm.loadedInstruments), 1);
    EXPECT_EQ(wm.wavePoolList.offset, rig.memory().PoolOf(table->entries).offset + kRlPoolHeaderBytes);
    EXPECT_TRUE(rig.memory().streamBuffersMade());
    EXPECT_TRUE(rig.block().voiceStreams[15].ringServer);
    // A full reset is refused while it is loaded.
    EXPECT_FALSE(rig.loader().ResetWaveManager(0));
}

TEST(InstrumentLoader, DimensionCellsTakeTheirWavesAndArticulation)
{
    LoaderRig rig;
    OrbPlan plan = orbi::testing::BasicOrbPlan(1, 2, 8, 2);  // a 2-bit velocity split per region
    plan.waves.push_back(OrbWave{"stereo", 2});
    plan.instruments[0].regions.push_back(OrbRegion{100, 127, {{128, 1}}, {8}});
    plan.instruments[0].regions[0].keyHigh = 49;
    const std::string path = WritePlan(plan, "cells.orb");
    ServerAddr handle;
    ASSERT_EQ(rig.Load(path, true, 0, 255, 0, &handle), kRlOk);
    const tagKXWave& rec = rig.At<tagKXWave>(handle);
    EXPECT_NE(rec.flags & kWaveStereoDimension, 0);
    EXPECT_NE(rig.block().waveManager.dwStatus & 0x100, 0u);

    CVoxFile vox;
    ASSERT_TRUE(vox.Load(path.c_str(), nullptr, nullptr));
    const tagKXPoolTable& table = *rig.loader().PoolTable(path);
    const unsigned keys[] = {10, 70, 110};
    for (int r = 0; r < 3; ++r) {
        const CVoxRegion* region = vox.GetInstrument(0)->GetRegion(r);
        const auto& list = rig.At<tagKXKeyRegion>(rec.keyRegionsServer[keys[r]]);
        ASSERT_EQ(Val(list.link.caseCount), static_cast<std::uint32_t>(region->GetSubregionCount()));
        EXPECT_EQ(std::memcmp(list.link.dimensions, region->GetLinkBlock().dimensions, sizeof list.link.dimensions), 0);
        const std::vector<RigCell> cells = Cells(rig, rec, keys[r]);
        for (int c = 0; c < region->GetSubregionCount(); ++c) {
            SCOPED_TRACE(::testing::Message() << "region " << r << " cell " << c);
            EXPECT_EQ(Val(list.cases[c]), rig.memory().KernelAddress(cells[c].at));
            const int wave = region->GetWaveIndex(c);
            const auto& entry = rig.At<tagKXPoolEntry>(ServerAddr(table.entries.offset + 8 * wave));
            EXPECT_EQ(Val(cells[c].region->waveServer), Val(entry.deck));
            EXPECT_EQ(Val(entry.useCount), 1u);
            const tagKXArticulation art = region->GetSubregion(c)->ToArticulation();
            EXPECT_EQ(std::memcmp(&cells[c].params->art, &art, sizeof art), 0);
            EXPECT_EQ(Val(cells[c].params->sampleRate), 44100u);
            EXPECT_EQ(Val(cells[c].params->unityNote), region->GetSubregion(c)->GetUnityNote());
        }
    }
    const auto& stereoDeck = rig.At<tagKXDeck>(rig.At<tagKXPoolEntry>(ServerAddr(table.entries.offset + 64)).deck);
    EXPECT_EQ(stereoDeck.flags & kDeckStereo, kDeckStereo);
    EXPECT_TRUE(stereoDeck.rightServer);
}

TEST(InstrumentLoader, AClashingBankAndProgramMovesToTheFirstFreePair)
{
    LoaderRig rig;
    OrbPlan plan = orbi::testing::BasicOrbPlan(1, 1, 1);
    const std::string a = WritePlan(plan, "a.orb");
    const std::string b = WritePlan(plan, "b.orb");
    plan.instruments[0].drums = true;
    const std::string c = WritePlan(plan, "c.orb");
    ServerAddr ha, hb, hc;
    ASSERT_EQ(rig.Load(a, true, 0, 255, 0, &ha), kRlOk);
    ASSERT_EQ(rig.Load(b, true, 0, 255, 0, &hb), kRlOk);
    ASSERT_EQ(rig.Load(c, true, 0, 255, 0, &hc), kRlOk);
    EXPECT_EQ(Val(rig.At<tagKXWave>(ha).program), 0u);
    EXPECT_EQ(Val(rig.At<tagKXWave>(hb).bank), 0u);
    EXPECT_EQ(Val(rig.At<tagKXWave>(hb).program), 1u);
    // The drum bit does not keep a drum kit apart, and stays with it.
    EXPECT_EQ(Val(rig.At<tagKXWave>(hc).bank), kBankDrum);
    EXPECT_EQ(Val(rig.At<tagKXWave>(hc).program), 2u);
    EXPECT_EQ(rig.loader().poolTables(), 3u);  // files that share nothing get tables of their own
}

TEST(InstrumentLoader, TheRestOfAFileBuildsOnlyTheMissingDescriptors)
{
    LoaderRig rig;
    OrbPlan plan = orbi::testing::BasicOrbPlan(2, 1, 3);
    plan.instruments[0].regions[0].caseWaves = {0};
    plan.instruments[1].regions[0].caseWaves = {1};
    plan.instruments[1].regions.push_back(OrbRegion{0, 0, {}, {0}});
    const std::string path = WritePlan(plan, "two.orb");
    ServerAddr first, second;
    ASSERT_EQ(rig.Load(path, false, 0, 255, 0, &first), kRlOk);
    const tagKXPoolTable& table = *rig.loader().PoolTable(path);
    auto entry = [&](unsigned w) { return rig.At<tagKXPoolEntry>(ServerAddr(table.entries.offset + 8 * w)); };
    const ServerAddr deck0 = entry(0).deck;
    EXPECT_TRUE(deck0);
    EXPECT_FALSE(entry(1).deck);
    EXPECT_FALSE(entry(2).deck);  // used by nobody
    EXPECT_EQ(Val(table.decks), 1u);

    ASSERT_EQ(rig.Load(path, false, 1, 255, 0, &second), kRlOk);
    EXPECT_EQ(rig.loader().poolTables(), 1u);
    EXPECT_EQ(Val(entry(0).deck), deck0);  // kept, not built again
    EXPECT_TRUE(entry(1).deck);
    EXPECT_FALSE(entry(2).deck);
    EXPECT_EQ(Val(table.decks), 2u);
    EXPECT_EQ(Val(table.users), 2);
    EXPECT_EQ(Val(entry(0).useCount), 2u);
    EXPECT_EQ(Val(entry(1).useCount), 1u);
    EXPECT_EQ(Val(rig.At<tagKXWave>(second).waveTable), Val(table.entries));
    EXPECT_EQ(Val(rig.At<tagKXWave>(second).streamSource), Val(rig.At<tagKXWave>(first).streamSource));  // one open file
    EXPECT_EQ(rig.loader().openFiles(), 1u);

    // Loading an instrument again finds it and only attaches it.
    ServerAddr again;
    ASSERT_EQ(rig.Load(path, false, 1, 4, 1, &again), kRlOk);
    EXPECT_EQ(again, second);
    EXPECT_EQ(rig.loader().Instruments().size(), 2u);
    EXPECT_EQ(Val(rig.block().ports[1].channelInstrument[4]), rig.memory().KernelAddress(second));

    // The whole file after its first instrument: the first is found, the second's waves
    // are built although the set's first instrument needed no pool table work.
    LoaderRig other;
    ASSERT_EQ(other.Load(path, false, 0), kRlOk);
    ServerAddr last;
    ASSERT_EQ(other.Load(path, true, 0, 255, 0, &last), kRlOk);
    ASSERT_EQ(other.loader().Instruments().size(), 2u);
    EXPECT_EQ(last, other.loader().Instruments()[1]);
    EXPECT_EQ(Val(other.loader().PoolTable(path)->decks), 2u);
}

TEST(InstrumentLoader, AWholeFileAndAProgramOverride)
{
    LoaderRig rig;
    const std::string path = WritePlan(orbi::testing::BasicOrbPlan(3, 2, 4), "three.orb");
    RlLoadTables tables;
    ASSERT_EQ(RlReadLoadTables(path, true, 0, tables), RlTablesResult::Read);
    RlLoadRequest r;
    r.path = path;
    r.wholeFile = true;
    r.channel = 7;
    ServerAddr last;
    rig.block().waveManager.dwStatus |= kWmNotify;
    ASSERT_EQ(rig.Load(r, tables, &last), kRlOk);
    // Progress while the four descriptors are built (0, 25, 50, 75 %), then 100 once.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> progress = {{3, 25}, {3, 50}, {3, 75}, {3, 100}};
    EXPECT_EQ(Val(rig.notices), progress);
    const std::vector<ServerAddr> all = rig.loader().Instruments();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(last, all[2]);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const tagKXWave& rec = rig.At<tagKXWave>(all[i]);
        EXPECT_EQ(rec.flags & kWaveBeingLoaded, 0);
        EXPECT_EQ(Val(rec.next), i + 1 < all.size() ? rig.At<tagKXWave>(all[i + 1]).self : KernelAddr());
        EXPECT_EQ(Val(rec.memorySize), 1889u + 2 * 300 + 2 * 214);
        EXPECT_EQ(Val(rec.program), static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(Val(rig.block().ports[0].channelInstrument[7]), Val(rig.At<tagKXWave>(all[0]).self));  // the first only
    EXPECT_EQ(Val(rig.block().waveManager.loadedInstruments), 3);

    // One instrument of another file, with the program the request gives it.
    const std::string other = WritePlan(orbi::testing::BasicOrbPlan(2, 1, 1), "other.orb");
    ASSERT_EQ(RlReadLoadTables(other, false, 1, tables), RlTablesResult::Read);
    r.path = other;
    r.wholeFile = false;
    r.index = 1;
    r.program = 99;
    ASSERT_EQ(rig.Load(r, tables, &last), kRlOk);
    EXPECT_EQ(Val(rig.At<tagKXWave>(last).program), 99u);
    EXPECT_EQ(rig.loader().Instruments().size(), 4u);
}

// Files that lie about their geometry are refused, and leave nothing behind.
TEST(InstrumentLoader, UntrustedGeometryIsRefused)
{
    const OrbPlan plan = orbi::testing::BasicOrbPlan(1, 1, 2, 5);  // 32 cells
    struct Damage {
        const char* what;
        const char* chunk;
        std::function<void(std::uint8_t*, std::uint32_t)> edit;
    };
    const Damage damage[] = {
        {"64 cells", "3lnk", [](std::uint8_t* b, std::uint32_t) { b[4 + 1] = 6; }},
        {"a sixth bit elsewhere", "3lnk", [](std::uint8_t* b, std::uint32_t) { b[4 + 8 + 1] = 1; }},
        {"a wave count above 32", "3lnk", [](std::uint8_t* b, std::uint32_t) { b[0] = 33; }},
        {"a pool index past the pool", "3lnk", [](std::uint8_t* b, std::uint32_t) { b[44 + 4 * 3] = 2; }},
        {"a dimension past the case index", "3lnk", [](std::uint8_t* b, std::uint32_t) { b[4 + 2] = 1; }},
        {"300 instruments", "colh", [](std::uint8_t* b, std::uint32_t) { b[0] = 44; b[1] = 1; }},
        {"no instruments", "colh", [](std::uint8_t* b, std::uint32_t) { b[0] = 0; }},
        {"a pool count past its offsets", "ptbl", [](std::uint8_t* b, std::uint32_t) { b[4] = 200; }},
        {"a pool offset that names no wave", "ptbl", [](std::uint8_t* b, std::uint32_t) { b[12] += 2; }},
        {"more regions than the list holds", "insh", [](std::uint8_t* b, std::uint32_t) { b[0] = 2; }},
        {"instrument records too small for the file", "einf",
         [](std::uint8_t* b, std::uint32_t) { std::memset(b + 48 + 1 + 16, 0, 12); }},
        {"a wave the requirements leave out", "einf", [](std::uint8_t* b, std::uint32_t) { b[48] = 0; b[48 + 1 + 48] = 0; }},
    };
    for (const Damage& d : damage) {
        SCOPED_TRACE(d.what);
        LoaderRig rig;
        const std::string path = WritePlan(plan, "damaged.orb");
        // The tables come from the file before the damage, as a download computes them.
        RlLoadTables tables;
        ASSERT_EQ(RlReadLoadTables(path, true, 0, tables), RlTablesResult::Read);
        EditChunk(path, d.chunk, d.edit);
        if (std::strcmp(d.chunk, "einf") == 0) {
            ASSERT_EQ(RlReadLoadTables(path, true, 0, tables), RlTablesResult::Read);
        }
        RlLoadRequest r;
        r.path = path;
        r.wholeFile = true;
        ServerAddr h(0x1234);
        EXPECT_EQ(rig.Load(r, tables, &h), kRlBadFile);
        EXPECT_TRUE(rig.loader().Instruments().empty());
        EXPECT_EQ(rig.LoaderBlocks(), 0u);  // no record, pool, table or stream buffer kept
        EXPECT_EQ(rig.loader().openFiles(), 0u);
        EXPECT_EQ(rig.block().waveManager.lpRootKX_u.offset, 0u);
    }
    // The requirement reader refuses tables that do not fit the file.
    const std::string path = WritePlan(plan, "colh.orb");
    EditChunk(path, "colh", [](std::uint8_t* b, std::uint32_t) { b[0] = 2; });
    RlLoadTables tables;
    EXPECT_EQ(RlReadLoadTables(path, true, 0, tables), RlTablesResult::Damaged);
}

TEST(InstrumentLoader, AFailedSetRollsBackAndFreeingGivesEverythingBack)
{
    LoaderRig rig;
    OrbPlan plan = orbi::testing::BasicOrbPlan(3, 1, 3);
    const std::string path = WritePlan(plan, "set.orb");
    EditChunk(path, "3lnk", [](std::uint8_t* b, std::uint32_t) { b[4 + 1] = 6; }, 2);  // the third instrument
    rig.memory().SetReserved(100000);
    ServerAddr h;
    EXPECT_EQ(rig.Load(path, true, 0, 3, 0, &h), kRlBadFile);
    // The first two are linked, still marked being loaded; the third gave its bytes back.
    const std::vector<ServerAddr> two = rig.loader().Instruments();
    ASSERT_EQ(two.size(), 2u);
    for (ServerAddr r : two)
        EXPECT_NE(rig.At<tagKXWave>(r).flags & kWaveBeingLoaded, 0);
    EXPECT_EQ(rig.memory().reserved(), 100000u - (1889 + 300));  // its record and region list
    rig.loader().FreeBeingLoaded();
    EXPECT_TRUE(rig.loader().Instruments().empty());
    EXPECT_EQ(rig.block().ports[0].channelInstrument[3].offset, 0u);
    EXPECT_EQ(rig.LoaderBlocks(), 0u);
    EXPECT_EQ(rig.loader().poolTables(), 0u);
    EXPECT_EQ(rig.loader().openFiles(), 0u);

    // A good file, loaded and freed instrument by instrument.
    const std::string good = WritePlan(orbi::testing::BasicOrbPlan(2, 2, 2), "good.orb");
    ServerAddr last;
    ASSERT_EQ(rig.Load(good, true, 0, 0, 0, &last), kRlOk);
    EXPECT_EQ(rig.loader().FreeInstrument(ServerAddr(last.offset + 1)), kRlBadArgument);
    EXPECT_EQ(rig.loader().FreeInstrument(last), kRlOk);
    EXPECT_EQ(rig.loader().poolTables(), 1u);  // still used by the first
    const ServerAddr first = rig.loader().Instruments().at(0);
    EXPECT_EQ(Val(rig.block().waveManager.lpRootKX_u), first);
    EXPECT_EQ(rig.At<tagKXWave>(first).next.offset, 0u);
    EXPECT_EQ(rig.loader().FreeInstrument(first), kRlOk);
    EXPECT_EQ(rig.LoaderBlocks(), 0u);
    EXPECT_EQ(rig.loader().poolTables(), 0u);
    EXPECT_EQ(rig.loader().openFiles(), 0u);
    EXPECT_EQ(Val(rig.block().waveManager.loadedInstruments), 0);
    EXPECT_TRUE(rig.loader().ResetWaveManager(0));
}

}  // namespace

namespace {

// The engine itself takes the records: a program change finds the instrument in the list,
// a note-on walks its key map and dimension cells to the wave buffer of the cell.
TEST(InstrumentLoader, TheEnginePlaysWhatTheLoaderBuilt)
{
    LoaderRig rig;
    OrbPlan plan = orbi::testing::BasicOrbPlan(2, 2, 8, 2);  // two instruments, 2-bit velocity splits
    plan.instruments[1].bank = 9;
    const std::string path = WritePlan(plan, "play.orb");
    ASSERT_EQ(rig.Load(path), kRlOk);
    const ServerAddr second = rig.loader().Instruments().at(1);
    const tagKXWave& rec = rig.At<tagKXWave>(second);
    ASSERT_EQ(Val(rec.program), 1u);

    orbi::testing::KxTestEngine& engine = rig.engine();
    engine.portBlock(0).channelBank[0] = 9;
    KxSelectInstrument(engine.ctx, 0, 0, 1);
    ASSERT_EQ(Val(engine.portBlock(0).channelInstrument[0]), Val(rec.self));
    engine.SelectChannel(0, 0);
    const int voice = KxNoteOn(engine.ctx, rec.self, 0, 100, 127, 127);
    ASSERT_GE(voice, 0);

    // Key 100 is the upper region's; velocity 127 its top cell.
    const std::vector<RigCell> cells = Cells(rig, rec, 100);
    ASSERT_EQ(cells.size(), 4u);
    const tagKXVoice& v = engine.voice(static_cast<unsigned>(voice));
    EXPECT_EQ(Val(v.articulation), Val(cells[3].region->articulation));
    const tagKXDeck& deck = rig.At<tagKXDeck>(cells[3].region->waveServer);
    EXPECT_EQ(Val(v.sampleData), Val(deck.left));
    EXPECT_EQ(Val(v.windowEnd), Val(deck.preloadBytes));
    EXPECT_EQ(Val(v.instrumentBase), Val(rec.self));
    // The stream record of the voice names the wave and the file's token.
    const tagKXVoiceStream& st = rig.block().voiceStreams[voice];
    EXPECT_EQ(Val(st.waveServer), Val(cells[3].region->waveServer));
    EXPECT_EQ(Val(st.fileToken), Val(rec.streamSource));
    EXPECT_EQ(Val(st.ring), Val(rig.block().voiceStreams[voice].ring));
    EXPECT_TRUE(st.ring);
}

}  // namespace
