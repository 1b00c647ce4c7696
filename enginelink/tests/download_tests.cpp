// The download and the loaded-instrument list over the loader's rig: the request as a client
// leaves it in the block, the file check codes, the reservation against the budget and what
// stays reserved, the rollback of a failed set, freeing with the channel mask, the stream
// buffers of the first and the last instrument, the single-wave instrument, the General MIDI
// preload, and the MIDI events written while the engine is held.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/midi/midi_ring.h"
#include "engine/voice/note_on.h"
#include "enginelink/download.h"
#include "enginelink/tests/loader_fixture.h"
#include "shared/kx_loadreq.h"
#include "shared/kx_requests.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::link;
using namespace orbi::link::testing;
using orbi::testing::BasicOrbPlan;
using orbi::testing::OrbPlan;
using orbi::testing::OrbWave;
using orbi::testing::Cat;
using orbi::testing::Chunk;
using orbi::testing::Riff;
using orbi::testing::U16;
using orbi::testing::U32;

using Notices = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class Download : public ::testing::Test {
protected:
    void SetUp() override { rig.block().waveManager.dwStatus = kWmStarted | kWmGovernor | kWmNotify; }

    // The request as the engine control library writes it.
    std::uint16_t Run(const std::string& path, std::uint32_t flags = kRlRequestWholeFile, std::uint32_t port = 0,
                      std::uint8_t channel = 255, std::uint8_t index = 0, std::uint32_t result = 0)
    {
        tagKXDownloadRequest& d = rig.block().download;
        std::memset(static_cast<void*>(&d), 0, sizeof d);
        d.requestLength = static_cast<std::uint32_t>(path.size() + 281);
        d.flags = flags;
        d.port = port;
        d.channel = channel;
        d.instrumentIndex = index;
        d.programOverride = 255;
        std::memcpy(d.path, path.data(), std::min(path.size(), sizeof d.path));
        d.result = result;
        return dl.Download();
    }
    std::uint32_t Reserved() const { return rig.memory().reserved(); }
    std::uint32_t Status() const { return rig.block().waveManager.dwStatus; }
    std::uint32_t State() const { return rig.block().waveManager.downloadState; }
    Notices Codes(std::uint32_t code) const
    {
        Notices out;
        for (const auto& n : notes)
            if (n.first == code)
                out.push_back(n);
        return out;
    }

    LoaderRig rig{16};
    Notices notes;
    unsigned stops = 0;
    std::function<void()> whileHeld;  // runs where the engine stops its voices
    RlDownloader dl{rig.loader(), RlDownloadHooks{[this] {
                                                      ++stops;
                                                      EXPECT_EQ(rig.block().hold, 1) << "voices stop under the hold";
                                                      if (whileHeld)
                                                          whileHeld();
                                                  },
                                                  [this](std::uint32_t c, std::uint32_t v) { notes.emplace_back(c, v); }}};
};

// A chunk's id changed (the chunk is then missing).
void RenameChunk(const std::string& path, const char id[4])
{
    EditChunk(path, id, [](std::uint8_t* b, std::uint32_t) { std::memcpy(b - 8, "junk", 4); });
}

TEST_F(Download, TheFileCheckCodes)
{
    const OrbPlan plan = BasicOrbPlan(1, 1, 1);
    auto setVersion = [](std::uint32_t high) {
        return [high](const std::string& p) { EditChunk(p, "vers", [high](std::uint8_t* b, std::uint32_t) { std::memcpy(b, &high, 4); }); };
    };
    auto noInstruments = [](const std::string& p) { EditChunk(p, "colh", [](std::uint8_t* b, std::uint32_t) { std::memset(b, 0, 4); }); };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"a good file", [](const std::string&) {}, 0},
        {"no vers", [](const std::string& p) { RenameChunk(p, "vers"); }, kRlNoVersion},
        {"version 4", setVersion(4), kRlNoVersion},
        {"version 5", setVersion(5), 0},
        {"version 2.0", setVersion(0x20000), 0},
        {"version 0x20001", setVersion(0x20001), kRlVersionTooNew},
        {"colh 0", noInstruments, kRlNoFile},
        {"colh 0 and version 4", [&](const std::string& p) { setVersion(4)(p); noInstruments(p); }, kRlNoFile},
        {"no colh", [](const std::string& p) { RenameChunk(p, "colh"); }, kRlNoFile},
        {"no ptbl", [](const std::string& p) { RenameChunk(p, "ptbl"); }, kRlBadFile},
        {"pool count 0", [](const std::string& p) { EditChunk(p, "ptbl", [](std::uint8_t* b, std::uint32_t) { std::memset(b + 4, 0, 4); }); },
         kRlBadFile},
        {"not a DLS form", [](const std::string& p) { orbi::testing::WriteBytes(p, Riff("WAVE", Chunk("fmt ", U32(0)))); },
         kRlBadFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WritePlan(plan, "check.orb");
        c.damage(path);
        EXPECT_EQ(RlCheckInstrumentFile(path), c.code);
        const std::uint16_t r = Run(path);
        EXPECT_EQ(r, c.code == 0 ? kRlOk : kRlCheckFailed);
        EXPECT_EQ(State(), c.code);
        dl.FreeAll();
    }
    // Nothing that is not a regular file is opened: a missing file, a folder, a FIFO (which
    // would keep the server waiting for a writer).
    const std::string fifo = orbi::testing::ScratchPath("download.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& p : {orbi::testing::ScratchPath("no such.orb"), orbi::testing::ScratchDir(), fifo}) {
        EXPECT_EQ(Run(p), kRlCheckFailed) << p;
        EXPECT_EQ(State(), kRlNoFile) << p;
    }
    ::unlink(fifo.c_str());
}

TEST_F(Download, APathMustEndWithinItsFieldAndAPortMustExist)
{
    const std::string path = WritePlan(BasicOrbPlan(1, 1, 1), "field.orb");
    tagKXDownloadRequest& d = rig.block().download;
    ASSERT_EQ(Run(path), kRlOk);
    dl.FreeAll();
    // The same request with its terminator overwritten: 256 bytes of path and no end.
    std::memset(d.path + path.size(), 'x', sizeof d.path - path.size());
    EXPECT_EQ(dl.Download(), kRlCheckFailed);
    EXPECT_EQ(State(), kRlNoFile);
    EXPECT_TRUE(rig.loader().Instruments().empty());

    EXPECT_EQ(Run(path, kRlRequestWholeFile, 4), kRlBadArgument);
    EXPECT_TRUE(rig.loader().Instruments().empty());
}

// A path another process sent is opened only in its canonical absolute form: a relative one
// is refused (it would resolve from the server's folder), "." and ".." and links are resolved
// before the open, and the record keeps the canonical path.
TEST_F(Download, OnlyACanonicalAbsolutePathIsOpened)
{
    const std::string path = WritePlan(BasicOrbPlan(1, 1, 1), "canonical.orb");
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string sub = folder + "/sub";
    ::mkdir(sub.c_str(), 0700);
    const std::string link = folder + "/link.orb";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    char* real = ::realpath(path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string canonical = real;
    std::free(real);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    struct Case {
        std::string sent;
        bool loads;
    };
    const Case cases[] = {
        {name, false},
        {"./" + name, false},
        {"sub/../" + name, false},
        {sub + "/../" + name, true},
        {folder + "/./" + name, true},
        {link, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        const std::uint16_t r = Run(c.sent);
        EXPECT_EQ(r, c.loads ? kRlOk : kRlCheckFailed);
        const std::vector<ServerAddr> loaded = rig.loader().Instruments();
        if (c.loads) {
            ASSERT_EQ(loaded.size(), 1u);
            EXPECT_EQ(std::string(rig.At<tagKXWave>(loaded[0]).path), canonical);
        } else {
            EXPECT_EQ(State(), kRlNoFile);
            EXPECT_TRUE(loaded.empty());
        }
        dl.FreeAll();
    }
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(Download, TheStepsNotifyHoldAndDropWhatWasWrittenMeanwhile)
{
    const std::string path = WritePlan(BasicOrbPlan(2, 2, 4), "steps.orb");
    const std::uint16_t before = KxMidiWriteIndex(rig.block()).load();
    // A client writes into the ring while the engine is held: two events.
    whileHeld = [&] {
        KxMidiRingWriter w(rig.block());
        EXPECT_TRUE(w.WriteShort(0x90, 60, 100, 0));
        EXPECT_TRUE(w.WriteShort(0x90, 64, 100, 0));
    };
    ASSERT_EQ(Run(path, kRlRequestWholeFile, 1, 3), kRlOk);
    EXPECT_EQ(stops, 1u);
    EXPECT_EQ(rig.block().hold, 0);
    EXPECT_EQ(KxMidiWriteIndex(rig.block()).load(), (before + 2) & kMidiRingMask);
    EXPECT_EQ(KxMidiRingPending(rig.block()), 0u) << "the engine never reads them";
    EXPECT_EQ(rig.block().legacyEventCount, 0);
    EXPECT_NE(Status() & kWmDownloadDone, 0u);
    EXPECT_EQ(State(), 0u);
    const std::vector<ServerAddr> loaded = rig.loader().Instruments();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(Val(rig.block().ports[1].channelInstrument[3]), Val(rig.At<tagKXWave>(loaded[0]).self));
    EXPECT_EQ(Codes(KXN_DOWNLOAD_BEGIN).size(), 1u);
    EXPECT_EQ(Codes(KXN_DOWNLOAD_LOADING).size(), 1u);
    EXPECT_TRUE(Codes(KXN_DOWNLOAD_FAILED).empty());
    EXPECT_EQ(notes.front().first, KXN_DOWNLOAD_BEGIN);
    EXPECT_EQ(notes.back().first, KXN_DOWNLOAD_LOADING);
    // The working fields are mirrors: no server address is left in the block.
    EXPECT_EQ(Val(rig.block().poolWaveCount), 4u);
    EXPECT_EQ(Val(rig.block().instrumentSizes[0]), 1889u + 2 * 300 + 2 * 214);
    EXPECT_EQ(Val(rig.block().poolOffsets).offset, 0u);
    EXPECT_EQ(Val(rig.block().download.result), 0u);
    EXPECT_EQ(Val(rig.block().download.kindOrBitmap), 0u);

    // The same file again: already loaded, attached to the new channel, nothing reserved.
    const std::uint32_t reserved = Reserved();
    whileHeld = nullptr;
    ASSERT_EQ(Run(path, kRlRequestWholeFile, 0, 5), kRlOk);
    EXPECT_EQ(rig.loader().Instruments(), loaded);
    EXPECT_EQ(Reserved(), reserved);
    EXPECT_EQ(Val(rig.block().ports[0].channelInstrument[5]), Val(rig.At<tagKXWave>(loaded[0]).self));

    // A ".DLS" path answers 0 and loads nothing; a stopped manager the same, with bit 11.
    dl.FreeAll();
    const std::string dls = orbi::testing::ScratchPath("plain.DlS");
    orbi::testing::WriteBytes(dls, orbi::testing::ReadBytes(path));
    rig.block().waveManager.dwStatus = kWmNotify;
    EXPECT_EQ(Run(dls), kRlOk);
    EXPECT_EQ(Status() & kWmDownloadDone, 0u);
    EXPECT_EQ(Run(path), kRlOk);
    EXPECT_NE(Status() & kWmDownloadDone, 0u);
    EXPECT_TRUE(rig.loader().Instruments().empty());
}

TEST_F(Download, TheReservationIsWhatTheRecordsTakeAndOneByteOverIsRefused)
{
    OrbPlan plan = BasicOrbPlan(3, 3, 6, 1);
    plan.waves[1].loopStart = 2;
    plan.waves[1].loopLength = 8;
    plan.waves[2].channels = 2;
    plan.waves[4].frames = 40000;  // longer than its buffer
    const std::string path = WritePlan(plan, "budget.orb");

    // What the file's records say the request takes, with the first instrument's stream buffers.
    RlRequirements need;
    RlLoadRequest request;
    request.path = path;
    request.wholeFile = true;
    ASSERT_EQ(RlComputeRequirements(rig.loader(), request, false, {}, need), kRlOk);
    EXPECT_TRUE(need.fromEinf);
    const std::uint64_t streams = 16ull * (0x20000 + 4112) + 0x40000;
    EXPECT_EQ(rig.memory().StreamBufferEstimate(), streams);
    const std::uint64_t estimate = streams + need.info.engineMemoryBytes;

    ASSERT_EQ(Run(path), kRlOk);
    EXPECT_EQ(Reserved(), estimate) << "what stays reserved is what was estimated";
    EXPECT_EQ(Reserved(), rig.loader().HeldBytes());
    EXPECT_EQ(Val(rig.block().waveManager.sampleInUse), estimate);
    ASSERT_EQ(dl.FreeAll(), kRlOk);
    EXPECT_EQ(Reserved(), 0u);
    EXPECT_EQ(Val(rig.block().waveManager.percentFree), 100);

    // A budget one byte short: refused, nothing reserved, nothing held, no bit 11.
    rig.memory().SetPhysicalMemory(2 * (estimate - 1));
    ASSERT_EQ(rig.memory().budget(), estimate - 1);
    rig.memory().SetReserved(0);
    rig.block().waveManager.dwStatus &= ~kWmDownloadDone;
    stops = 0;
    EXPECT_EQ(Run(path), kRlOverBudget);
    EXPECT_EQ(State(), kRlOverBudget);
    EXPECT_EQ(Reserved(), 0u);
    EXPECT_EQ(rig.LoaderBlocks(), 0u);
    EXPECT_EQ(Status() & kWmDownloadDone, 0u);
    EXPECT_EQ(Codes(KXN_DOWNLOAD_FAILED).size(), 1u);
    EXPECT_EQ(stops, 0u) << "the engine was never held for it";
    // Exactly the budget: loaded, and the budget is all used.
    rig.memory().SetPhysicalMemory(2 * estimate);
    EXPECT_EQ(Run(path), kRlOk);
    EXPECT_EQ(Reserved(), estimate);
    EXPECT_EQ(Val(rig.block().waveManager.percentFree), 0);

    // A later download brings no stream buffers: the second file reserves its records alone.
    rig.memory().SetPhysicalMemory(std::uint64_t{1} << 30);
    const std::string other = WritePlan(BasicOrbPlan(1, 2, 2), "budget2.orb");
    request.path = other;
    ASSERT_EQ(RlComputeRequirements(rig.loader(), request, false, {}, need), kRlOk);
    const std::uint32_t before = Reserved();
    ASSERT_EQ(Run(other), kRlOk);
    EXPECT_EQ(Reserved() - before, need.info.engineMemoryBytes);
    dl.FreeAll();
    EXPECT_EQ(Reserved(), 0u);
}

TEST_F(Download, TheSecondInstrumentOfALoadedFileReservesNeitherTableNorSharedWaves)
{
    OrbPlan plan = BasicOrbPlan(2, 2, 3);  // the instruments share wave 0... 3 waves round robin
    const std::string path = WritePlan(plan, "second.orb");
    ASSERT_EQ(Run(path, 0, 0, 0, 0), kRlOk);
    const std::uint32_t first = Reserved();
    RlRequirements need;
    RlLoadRequest request;
    request.path = path;
    request.index = 1;
    ASSERT_EQ(RlComputeRequirements(rig.loader(), request, false, {}, need), kRlOk);
    // Instrument 1 uses waves 2 and 0; wave 0 is built already.
    EXPECT_EQ(need.info.wavesUsed, 1u);
    EXPECT_EQ(need.info.instruments, 1u);
    ASSERT_EQ(Run(path, 0, 0, 1, 1), kRlOk);
    EXPECT_EQ(Reserved() - first, need.info.engineMemoryBytes);
    EXPECT_EQ(Reserved(), rig.loader().HeldBytes());
    // The estimate mode counts everything again.
    RlRequirements estimate;
    ASSERT_EQ(RlComputeRequirements(rig.loader(), request, true, {}, estimate), kRlOk);
    EXPECT_FALSE(estimate.fromEinf);
    EXPECT_EQ(estimate.info.wavesUsed, 2u);
    EXPECT_GT(estimate.info.engineMemoryBytes, need.info.engineMemoryBytes + 290);
}

TEST_F(Download, WithoutEinfTheRegionsAreWalkedToTheSameFigures)
{
    OrbPlan plan = BasicOrbPlan(3, 8, 5, 2);
    plan.waves[3].loopLength = 6;
    plan.waves[4].channels = 2;
    const std::string path = WritePlan(plan, "walk.orb");
    RlLoadRequest request;
    request.path = path;
    for (bool whole : {true, false}) {
        request.wholeFile = whole;
        request.index = whole ? 0 : 2;
        RlRequirements einf, walked;
        ASSERT_EQ(RlComputeRequirements(rig.loader(), request, false, {}, einf), kRlOk);
        ASSERT_EQ(RlComputeRequirements(rig.loader(), request, true, {}, walked), kRlOk);
        EXPECT_TRUE(einf.fromEinf);
        EXPECT_FALSE(walked.fromEinf);
        EXPECT_EQ(walked.tables.instrumentBytes, einf.tables.instrumentBytes);
        EXPECT_EQ(walked.tables.neededWaves, einf.tables.neededWaves);
        for (auto field : {&tagFileInfo::streamsNeeded, &tagFileInfo::wavesUsed, &tagFileInfo::instruments,
                           &tagFileInfo::regions, &tagFileInfo::cells, &tagFileInfo::loops, &tagFileInfo::streamBufferBytes,
                           &tagFileInfo::engineMemoryBytes, &tagFileInfo::instrumentIndex, &tagFileInfo::poolEntries})
            EXPECT_EQ(walked.info.*field, einf.info.*field) << whole;
    }
    // A file without the chunk downloads from the walk, with progress every 5 % of its 24 regions.
    RenameChunk(path, "einf");
    ASSERT_EQ(Run(path), kRlOk);
    EXPECT_EQ(Reserved(), rig.loader().HeldBytes());
    Notices progress;
    for (const auto& n : Codes(KXN_PROGRESS))
        progress.push_back(n);
    // The step is (int)(24 x 0.05) = 1 region: 5, 10, ... 100, and nothing above 100.
    ASSERT_EQ(progress.size(), 20u);
    EXPECT_EQ(progress[0].second, 5u);
    EXPECT_EQ(progress[19].second, 100u);
}

// A requirement record ("einf") that asks for more than the file's regions and waves need is
// not trusted: whichever figure of the whole file's record or of an instrument's record grew,
// the request is sized by the walk. An instrument list longer than "colh" is refused.
TEST_F(Download, ARequirementRecordAskingBeyondTheFileIsWalkedAndACountBelowTheListRefused)
{
    OrbPlan plan = BasicOrbPlan(2, 3, 8);  // waves 6 and 7 unused
    plan.waves[1].loopLength = 6;
    const std::uint32_t entryBytes = 48 + 8 / 8 + 1;
    struct Row {
        const char* what;
        unsigned entry;  // 0 the whole file, 1 + i instrument i
        unsigned at;     // byte changed, from the entry's start
        std::uint8_t value;
    };
    const Row rows[] = {
        {"cells of instrument 0", 1, 20 + 2, 0x21},
        {"regions of instrument 1", 2, 16 + 1, 0x10},
        {"loops of instrument 0", 1, 24 + 2, 0x01},
        {"cells of the file", 0, 20 + 2, 0x21},
        {"streamed waves of the file", 0, 8 + 1, 0x01},
        {"wave buffer bytes of the file", 0, 28 + 3, 0x10},
        {"a wave no region uses", 0, 48, 0x80},
    };
    RlLoadRequest request;
    request.wholeFile = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = WritePlan(plan, "asks-beyond.orb");
        request.path = path;
        RlRequirements walked;
        ASSERT_EQ(RlComputeRequirements(rig.loader(), request, true, {}, walked), kRlOk);
        EditChunk(path, "einf", [&](std::uint8_t* b, std::uint32_t size) {
            ASSERT_EQ(size, 3 * entryBytes);
            b[row.entry * entryBytes + row.at] |= row.value;
        });
        RlRequirements need;
        ASSERT_EQ(RlComputeRequirements(rig.loader(), request, false, {}, need), kRlOk);
        EXPECT_FALSE(need.fromEinf);
        EXPECT_EQ(need.tables.instrumentBytes, walked.tables.instrumentBytes);
        EXPECT_EQ(need.tables.neededWaves, walked.tables.neededWaves);
        EXPECT_EQ(need.info.engineMemoryBytes, walked.info.engineMemoryBytes);
        ASSERT_EQ(Run(path), kRlOk);
        EXPECT_EQ(Reserved(), rig.memory().StreamBufferEstimate() + walked.info.engineMemoryBytes);
        ASSERT_EQ(dl.FreeAll(), kRlOk);
    }

    // "colh" one below the list: nothing loaded, nothing reserved.
    const std::string path = WritePlan(plan, "count-below.orb");
    EditChunk(path, "colh", [](std::uint8_t* b, std::uint32_t) { b[0] = 1; });
    notes.clear();
    EXPECT_EQ(Run(path), kRlBadFile);
    EXPECT_EQ(State(), kRlBadFile);
    EXPECT_TRUE(rig.loader().Instruments().empty());
    EXPECT_EQ(Reserved(), 0u);
    EXPECT_EQ(Codes(KXN_DOWNLOAD_FAILED).size(), 1u);
}

// An instrument whose "insh" region count is below its region list (one less, or 0) is
// refused as a damaged file, never loaded with regions missing: by the download (whole file
// and the instrument alone) and by the loader itself, whatever the requirement walk said.
TEST_F(Download, ARegionCountBelowTheRegionListIsRefused)
{
    struct Row {
        const char* what;
        unsigned instrument;  // whose "insh" is changed
        std::uint8_t count;   // of its 3 regions
    };
    const Row rows[] = {
        {"first instrument, one less", 0, 2},
        {"first instrument, none", 0, 0},
        {"second instrument, one less", 1, 2},
        {"second instrument, none", 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = WritePlan(BasicOrbPlan(2, 3, 3), "region-count-below.orb");
        EditChunk(path, "insh", [&](std::uint8_t* b, std::uint32_t) {
            ASSERT_EQ(b[0], 3);
            b[0] = row.count;
        }, row.instrument);
        for (const bool whole : {true, false}) {
            notes.clear();
            EXPECT_EQ(Run(path, whole ? kRlRequestWholeFile : 0, 0, 255, static_cast<std::uint8_t>(row.instrument)),
                      kRlBadFile);
            EXPECT_EQ(State(), kRlBadFile);
            EXPECT_TRUE(rig.loader().Instruments().empty());
            EXPECT_EQ(Reserved(), 0u);
            EXPECT_EQ(Codes(KXN_DOWNLOAD_FAILED).size(), 1u);
        }
        EXPECT_EQ(rig.Load(path), kRlBadFile);
        ASSERT_EQ(dl.FreeAll(), kRlOk);  // what the loader made before the damaged instrument
    }
    // The count as the list holds it loads every region.
    const std::string whole = WritePlan(BasicOrbPlan(2, 3, 3), "region-count-whole.orb");
    ASSERT_EQ(Run(whole), kRlOk);
    ASSERT_EQ(rig.loader().Instruments().size(), 2u);
    for (const ServerAddr rec : rig.loader().Instruments())
        EXPECT_EQ(Val(rig.At<tagKXWave>(rec).regionCount), 3u);
}

TEST_F(Download, AFailureOnTheThirdInstrumentRestoresTheReservationExactly)
{
    const std::string path = WritePlan(BasicOrbPlan(3, 1, 3), "third.orb");
    // The third instrument's cell has no articulation: the requirement walk does not read it,
    // the loader fails on it.
    EditChunk(path, "3kxa", [](std::uint8_t* b, std::uint32_t) { std::memcpy(b - 8, "junk", 4); }, 2);
    rig.memory().SetReserved(123457);
    EXPECT_EQ(Run(path, kRlRequestWholeFile, 0, 2), kRlBadFile);
    EXPECT_EQ(Reserved(), 123457u);
    EXPECT_EQ(State(), kRlBadFile);
    EXPECT_TRUE(rig.loader().Instruments().empty());
    EXPECT_EQ(rig.LoaderBlocks(), 0u);
    EXPECT_EQ(rig.loader().openFiles(), 0u);
    EXPECT_EQ(Val(rig.block().ports[0].channelInstrument[2]).offset, 0u);
    EXPECT_EQ(Codes(KXN_INSTRUMENT_FREED).size(), 2u);
    EXPECT_EQ(Codes(KXN_INSTRUMENT_FREED)[0].second, 1u << 2) << "the first was on channel 2";
    EXPECT_EQ(Codes(KXN_DOWNLOAD_ROLLED_BACK).size(), 1u);
    EXPECT_EQ(rig.block().hold, 0);
    EXPECT_NE(Status() & kWmDownloadDone, 0u);

    // A failure when another file is loaded already keeps that one and its reservation.
    const std::string good = WritePlan(BasicOrbPlan(1, 2, 2), "kept.orb");
    rig.memory().SetReserved(0);
    ASSERT_EQ(Run(good), kRlOk);
    const std::uint32_t kept = Reserved();
    EXPECT_EQ(Run(path), kRlBadFile);
    EXPECT_EQ(Reserved(), kept);
    EXPECT_EQ(rig.loader().Instruments().size(), 1u);
}

TEST_F(Download, FreeingSendsTheChannelMaskAndGivesBackEverything)
{
    const std::string path = WritePlan(BasicOrbPlan(2, 4, 3), "mask.orb");
    ASSERT_EQ(Run(path, 0, 0, 0, 0), kRlOk);
    const ServerAddr rec = rig.loader().Instruments().at(0);
    const KernelAddr self = rig.At<tagKXWave>(rec).self;
    rig.block().ports[0].channelInstrument[9] = self;
    rig.block().ports[2].channelInstrument[0] = self;
    rig.block().ports[3].channelInstrument[4] = KernelAddr(self.offset + 1);  // not it
    notes.clear();
    stops = 0;
    rig.block().waveManager.dwStatus &= ~kWmDownloadDone;
    EXPECT_EQ(dl.Free(ServerAddr(rec.offset + 4)), kRlBadArgument);
    EXPECT_EQ(stops, 0u) << "an unknown handle changes nothing";
    EXPECT_EQ(dl.Free(rec), kRlOk);
    ASSERT_EQ(Codes(KXN_INSTRUMENT_FREED).size(), 1u);
    EXPECT_EQ(Codes(KXN_INSTRUMENT_FREED)[0].second, 0x201u);
    EXPECT_EQ(stops, 1u);
    EXPECT_EQ(rig.block().hold, 0);
    EXPECT_NE(Status() & kWmDownloadDone, 0u);
    for (unsigned p = 0; p < 3; ++p)
        for (unsigned c = 0; c < 16; ++c)
            EXPECT_EQ(Val(rig.block().ports[p].channelInstrument[c]).offset, 0u) << p << " " << c;
    EXPECT_EQ(Val(rig.block().ports[3].channelInstrument[4]).offset, self.offset + 1);
    // Its key ranges share one region list per range and one cell per list: everything goes
    // once, the stream buffers with the last instrument.
    EXPECT_EQ(rig.LoaderBlocks(), 0u);
    EXPECT_EQ(Reserved(), 0u);
    EXPECT_FALSE(rig.memory().streamBuffersMade());
    // Freeing every instrument of an empty list answers 0 and tells no one.
    notes.clear();
    EXPECT_EQ(dl.FreeAll(), kRlOk);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(stops, 1u);
}

TEST_F(Download, TheStreamBuffersGoWithTheLastInstrumentAndComeBackWithTheNext)
{
    const std::string a = WritePlan(BasicOrbPlan(1, 1, 1), "a.orb");
    const std::string b = WritePlan(BasicOrbPlan(1, 1, 2), "b.orb");
    ASSERT_EQ(Run(a), kRlOk);
    const ServerAddr first = rig.loader().Instruments().at(0);
    ASSERT_EQ(Run(b), kRlOk);
    ASSERT_TRUE(rig.block().voiceStreams[15].ringServer);
    EXPECT_EQ(dl.Free(first), kRlOk);
    EXPECT_TRUE(rig.memory().streamBuffersMade());
    EXPECT_TRUE(rig.block().voiceStreams[15].ringServer);
    EXPECT_EQ(dl.FreeAll(), kRlOk);
    EXPECT_FALSE(rig.memory().streamBuffersMade());
    EXPECT_FALSE(rig.block().voiceStreams[0].ringServer);
    EXPECT_EQ(Val(rig.block().streamScratch).offset, 0u);
    ASSERT_EQ(Run(b), kRlOk);
    EXPECT_TRUE(rig.block().voiceStreams[0].ringServer);
    EXPECT_EQ(dl.FreeAll(), kRlOk);

    // A set made only of single-wave instruments brings them and takes them away again.
    ASSERT_EQ(Run("", kRlRequestWholeFile | kRlRequestCreateSingle | kRlRequestSingleWave), kRlOk);
    EXPECT_TRUE(rig.memory().streamBuffersMade());
    EXPECT_EQ(dl.FreeAll(), kRlOk);
    EXPECT_FALSE(rig.memory().streamBuffersMade());
    EXPECT_EQ(rig.LoaderBlocks(), 0u);
    EXPECT_EQ(Reserved(), 0u);
}

// A WAV file of 16-bit frames (or another sample format, for the refusals).
orbi::testing::Bytes WavFile(unsigned channels, unsigned bits, std::uint16_t format, const std::vector<std::int16_t>& samples,
                             unsigned rate = 44100)
{
    orbi::testing::Bytes data;
    for (std::int16_t s : samples)
        for (unsigned k = 0; k < bits / 8; ++k)
            data.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> (8 * k + (bits == 8 ? 8 : 0))));
    const unsigned align = channels * bits / 8;
    return Riff("WAVE", Cat({Chunk("fmt ", Cat({U16(format), U16(static_cast<std::uint16_t>(channels)), U32(rate), U32(rate * align),
                                                 U16(static_cast<std::uint16_t>(align)), U16(static_cast<std::uint16_t>(bits))})),
                             Chunk("data", data)}));
}

TEST_F(Download, ASingleWaveInstrumentTakesOneWavFilePerKey)
{
    const std::uint32_t flagsCreate = kRlRequestWholeFile | kRlRequestCreateSingle | kRlRequestSingleWave;
    const std::uint32_t flagsAdd = kRlRequestWholeFile | kRlRequestSingleWave;
    ASSERT_EQ(Run("", flagsCreate), kRlOk);
    const std::uint32_t handle = rig.block().download.result;
    const ServerAddr rec = rig.loader().InstrumentWithKernel(KernelAddr(handle));
    ASSERT_TRUE(rec);
    const tagKXWave& w = rig.At<tagKXWave>(rec);
    EXPECT_EQ(w.flags & (kWaveOwnFormat | kWaveOneCasePerKey), kWaveOwnFormat | kWaveOneCasePerKey);
    EXPECT_STREQ(w.name, "128 track Wave Instrument");
    EXPECT_EQ(Val(w.memorySize), 91233u);
    EXPECT_EQ(Reserved(), 91233u + 1314 + 16ull * (0x20000 + 4112) + 0x40000) << "created without a look at the budget";
    for (unsigned key : {0u, 60u, 127u}) {
        const std::vector<RigCell> cells = Cells(rig, w, key);
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(Val(cells[0].region->keyLow), key);
        EXPECT_EQ(Val(cells[0].region->keyHigh), key);
        EXPECT_EQ(Val(cells[0].params->unityNote), key);
        EXPECT_EQ(Val(cells[0].region->wave).offset, 0u);
    }

    // Key 60 with a stereo file: a stereo descriptor with two buffers, a stereo dimension.
    std::vector<std::int16_t> frames;
    for (int i = 0; i < 3000; ++i) {
        frames.push_back(static_cast<std::int16_t>(i * 7));
        frames.push_back(static_cast<std::int16_t>(-i * 5));
    }
    const std::string stereo = orbi::testing::ScratchPath("stereo.wav");
    orbi::testing::WriteBytes(stereo, WavFile(2, 16, 1, frames));
    const std::uint32_t created = Reserved();
    ASSERT_EQ(Run(stereo, flagsAdd, 0, 60, 0, handle), kRlOk);
    std::vector<RigCell> cells = Cells(rig, w, 60);
    const tagKXKeyRegion& list = rig.At<tagKXKeyRegion>(w.keyRegionsServer[60]);
    EXPECT_EQ(list.link.dimensions[0].controller, kDimStereo);
    EXPECT_EQ(list.link.dimensions[0].bitCount, 1);
    EXPECT_EQ(list.link.dimensions[0].mask, 1);
    const tagKXDeck& deck = rig.At<tagKXDeck>(cells[0].region->waveServer);
    EXPECT_EQ(deck.flags, kDeckStereo | kDeckInPreload);
    EXPECT_EQ(Val(deck.lengthPerChannel), 6000u);
    EXPECT_EQ(Val(deck.preloadBytes), 6000u + 1024);
    EXPECT_EQ(Val(deck.refillMargin), 4096u);
    EXPECT_EQ(Val(deck.sampleRate), 44100u);
    EXPECT_EQ(Val(cells[0].params->sampleRate), 44100u);
    EXPECT_NE(Val(deck.streamSource), 0u);
    const auto* left = static_cast<const std::int16_t*>(rig.memory().Bytes(deck.leftServer, 6000));
    const auto* right = static_cast<const std::int16_t*>(rig.memory().Bytes(deck.rightServer, 6000));
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left[2999], 2999 * 7);
    EXPECT_EQ(right[2999], -2999 * 5);
    EXPECT_EQ(Reserved() - created, 106u + 2 * (6000 + 1024));
    EXPECT_EQ(rig.loader().openFiles(), 1u);
    EXPECT_EQ(KxCheckInstrument(rig.memory().view(), KernelAddr(handle)).fault, KxRecordFault::None);

    // Files the engine cannot play are refused, and the key keeps its wave.
    const std::vector<std::int16_t> mono(100, 1000);
    const struct {
        const char* what;
        orbi::testing::Bytes bytes;
    } refused[] = {{"8-bit", WavFile(1, 8, 1, mono)},
                   {"24-bit", WavFile(1, 24, 1, mono)},
                   {"float", WavFile(1, 32, 3, mono)},
                   {"three channels", WavFile(3, 16, 1, mono)},
                   {"not a WAVE form", Riff("AVI ", Chunk("data", U32(0)))}};
    for (const auto& f : refused) {
        const std::string p = orbi::testing::ScratchPath("refused.wav");
        orbi::testing::WriteBytes(p, f.bytes);
        EXPECT_EQ(Run(p, flagsAdd, 0, 60, 0, handle), kRlCheckFailed) << f.what;
        EXPECT_TRUE(rig.loader().SingleWaveKeyLoaded(rec, 60)) << f.what;
    }
    const std::string monoPath = orbi::testing::ScratchPath("mono.wav");
    orbi::testing::WriteBytes(monoPath, WavFile(1, 16, 1, mono));
    const std::string fifo = orbi::testing::ScratchPath("wave.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Run(fifo, flagsAdd, 0, 60, 0, handle), kRlCheckFailed) << "never opened: no writer would come";
    ::unlink(fifo.c_str());
    EXPECT_EQ(Run(monoPath, flagsAdd, 0, 60, 0, handle + 1), kRlCheckFailed) << "no such instrument";
    EXPECT_EQ(Run(monoPath, flagsAdd, 0, 200, 0, handle), kRlBadArgument);

    // A mono file on key 60 replaces the stereo one: its descriptor and file go first.
    const std::size_t blocks = rig.LoaderBlocks();
    ASSERT_EQ(Run(monoPath, flagsAdd, 0, 60, 0, handle), kRlOk);
    EXPECT_EQ(rig.LoaderBlocks(), blocks);
    EXPECT_EQ(rig.loader().openFiles(), 1u);
    EXPECT_EQ(list.link.dimensions[0].controller, 0);
    EXPECT_EQ(Reserved() - created, 106u + 200 + 1024);
    cells = Cells(rig, w, 60);
    EXPECT_EQ(rig.At<tagKXDeck>(cells[0].region->waveServer).flags, kDeckInPreload);
    // Another key with the same file shares the open file.
    ASSERT_EQ(Run(monoPath, flagsAdd, 0, 61, 0, handle), kRlOk);
    EXPECT_EQ(rig.loader().openFiles(), 1u);

    // The engine plays key 60 from the new descriptor.
    orbi::testing::KxTestEngine& engine = rig.engine();
    engine.portBlock(0).channelInstrument[0] = KernelAddr(handle);
    engine.SelectChannel(0, 0);
    const int voice = KxNoteOn(engine.ctx, KernelAddr(handle), 0, 60, 100, 100);
    ASSERT_GE(voice, 0);
    EXPECT_EQ(Val(engine.voice(static_cast<unsigned>(voice)).sampleData), Val(rig.At<tagKXDeck>(cells[0].region->waveServer).left));

    EXPECT_EQ(dl.Free(rec), kRlOk);
    EXPECT_EQ(rig.loader().openFiles(), 0u);
    EXPECT_EQ(rig.LoaderBlocks(), 0u);
    EXPECT_EQ(Reserved(), 0u);
}

TEST_F(Download, ThePreloadLoadsEachEntryOfTheMapAndReadsNoFurtherThanItsPayload)
{
    const std::string a = WritePlan(BasicOrbPlan(2, 1, 2), "gm-a.orb");
    const std::string b = WritePlan(BasicOrbPlan(1, 1, 1), "gm-b.orb");
    // The library path's folder, and a map of three entries (the third names a missing file).
    const std::string library = orbi::testing::ScratchDir() + "/genmidi.ini";
    std::memset(rig.block().textBuffer, 0, sizeof rig.block().textBuffer);
    std::memcpy(rig.block().textBuffer, library.data(), library.size());
    std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> map = {
        {3, {"gm-a.orb", 1}}, {7, {"gm-b.orb", 0}}, {9, {"gone.orb", 0}}, {11, {"../gm-b.orb", 0}}};
    RlGmMapLookup lookup = [&](std::uint32_t index, std::string& name, tagFileInfo& rec) {
        auto it = map.find(index);
        if (it == map.end())
            return false;
        name = it->second.first;
        std::vector<RlEinfEntry> einf;
        if (RlReadEinf(orbi::testing::ScratchDir() + "/" + name, einf) == RlTablesResult::Read)
            rec = einf.at(it->second.second + 1).info;
        rec.instrumentIndex = it->second.second;
        return true;
    };
    // The payload in an arena block of its own: five entries fit it, the count claims seven.
    const std::uint32_t bytes = 4 + 5 * 12;
    const KernelAddr at = rig.arena().Allocate(bytes, MakeTag("Prld"), 7);
    auto* p = static_cast<std::uint8_t*>(rig.arena().bytes(at.offset, bytes));
    std::memset(p, 0, bytes);
    p[0] = 7;
    const std::uint8_t channels[] = {1, 2, 3, 4, 5};
    const std::uint32_t indices[] = {3, 7, 9, 11, 12};
    for (unsigned k = 0; k < 5; ++k) {
        p[4 + 12 * k] = channels[k];
        std::memcpy(p + 4 + 12 * k + 8, &indices[k], 4);
    }

    EXPECT_EQ(dl.Preload(ToServer(at), lookup), kRlBusy) << "General MIDI mode is off";
    EXPECT_EQ(stops, 0u);
    rig.block().gmPlayerFlags |= kGmPlayerGmMode;
    EXPECT_EQ(dl.Preload(ToServer(at), {}), kRlBusy) << "no map";
    EXPECT_EQ(dl.Preload(ToServer(at), lookup), kRlNoFile) << "the last entry's result";
    EXPECT_EQ(rig.block().hold, 0);
    EXPECT_NE(Status() & kWmDownloadDone, 0u);
    const std::vector<ServerAddr> loaded = rig.loader().Instruments();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(Val(rig.block().ports[0].channelInstrument[1]), Val(rig.At<tagKXWave>(loaded[0]).self));
    EXPECT_EQ(Val(rig.At<tagKXWave>(loaded[0]).program), 1u) << "instrument 1 of gm-a.orb";
    EXPECT_EQ(Val(rig.block().ports[0].channelInstrument[2]), Val(rig.At<tagKXWave>(loaded[1]).self));
    EXPECT_EQ(Reserved(), rig.loader().HeldBytes());
    Notices told = Codes(KXN_INSTRUMENT_LOADED);
    EXPECT_EQ(told, (Notices{{KXN_INSTRUMENT_LOADED, 1}, {KXN_INSTRUMENT_LOADED, 2}, {KXN_INSTRUMENT_LOADED, 3},
                             {KXN_INSTRUMENT_LOADED, 4}, {KXN_INSTRUMENT_LOADED, 5}}))
        << "every entry of the payload, failed or not, and none past it";
    dl.FreeAll();
}

}  // namespace
