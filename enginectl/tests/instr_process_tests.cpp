// The loaded-instrument, editor-access, capture, single-wave and statistics classes in a client
// process of a real message server running the engine: instruments are built in engine memory
// by the test and linked into the engine's list, and the engine answers the object requests.
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/driver/tests/driver_fixture.h"
#include "enginectl/capture.h"
#include "enginectl/kx_device.h"
#include "enginectl/kx_stat.h"
#include "enginectl/kx_tool.h"
#include "enginectl/kx_wave.h"
#include "enginectl/kxctl_state.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/tests/kxctl_server.h"
#include "platform/ipc/ipc.h"
#include "testing/child.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
using namespace orbi::testing::kxctl;
namespace rt = orbi::testing;

// Each test runs against its own server process and works on that server's shared block through
// `block`. SetUp must find the server before it maps the block, and TearDown undoes everything in
// the reverse direction: links into the block first, then the builders and their arena, then the
// device handle, then the child processes and last the server.
class InstrProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = StartServer();
        ASSERT_GT(server, 0);
        block = ClientBlock();
        ASSERT_NE(block, nullptr);
    }
    void TearDown() override
    {
        // The pointer is null when an assertion in SetUp stopped it early; gtest still runs
        // TearDown then. The channel slots and both list roots are cleared while the records still
        // exist, so nothing reachable from the block points at memory that is about to go.
        if (block) {  // the records go with this process
            for (auto& port : block->ports)
                for (auto& slot : port.channelInstrument)
                    slot = KernelAddr();
            block->waveManager.lpRootKX_k = KernelAddr();
            block->waveManager.lpRootKX_u = ServerAddr();
        }
        // The builders were constructed on the arena, and the arena on the device handle, so they
        // are released in that order.
        builders.clear();
        memory.reset();
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        // A test that has already waited for a child stores -1 in its place. Skipping such entries
        // matters, because kill with a pid of -1 would signal every process this user may signal.
        for (pid_t p : children)
            if (p > 0) {
                kill(p, SIGKILL);
                rt::WaitChild(p);
            }
        if (server > 0) {
            kill(server, SIGKILL);
            rt::WaitChild(server);
        }
    }
    // The device is opened and the 2 MiB arena made on first use, so a test that builds no
    // instruments never opens it. The open is checked with EXPECT because gtest's fatal assertions
    // cannot be used in a function that returns a value.
    rt::KxTestArena& Memory()
    {
        if (!memory) {
            device = CreateFile(kx::kKxUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(device, INVALID_HANDLE_VALUE);
            memory.emplace(rt::KxFixtureMemory(device, 2u << 20));
        }
        return *memory;
    }
    // Creates a record without linking it, so a test can add regions and cases before the engine
    // can see it. The path and the GUID are derived from the arguments: "alpha" with program 5
    // gets "/orb/alpha.orb" and Data1 0x2005.
    rt::KxInstrumentBuilder& Build(std::uint32_t bank, std::uint32_t program, const char* name,
                                   std::uint16_t flags = kx::kWaveOwnFormat)
    {
        // Held through unique_ptr so that the references handed to tests stay valid when the
        // vector grows.
        builders.push_back(std::make_unique<rt::KxInstrumentBuilder>(Memory(), bank, program, flags));
        rt::KxInstrumentBuilder& b = *builders.back();
        std::strcpy(b.record().name, name);
        std::strcpy(b.record().path, (std::string("/orb/") + name + ".orb").c_str());
        b.record().mappingSize = 4096;
        b.record().guid.Data1 = 0x2000 + program;
        return b;
    }
    // Links the record into the engine's list and raises the engine's count with it.
    // CLoadedInstruments depends on both, so a test that wants them to disagree calls Link
    // directly and sets the count itself.
    void Add(rt::KxInstrumentBuilder& b)
    {
        b.Link(*block);
        ++block->waveManager.loadedInstruments;
    }
    void LoopRunning(bool on)
    {
        // The status word is shared with other processes, so the single bit is changed atomically
        // and the other bits keep whatever is written to them meanwhile.
        std::atomic_ref<std::uint32_t> w(block->waveManager.dwStatus);
        if (on)
            w.fetch_or(kx::kWmStreaming);
        else
            w.fetch_and(~kx::kWmStreaming);
    }

    pid_t server = -1;
    kx::tagKXGlobal_Objs* block = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
    std::optional<rt::KxTestArena> memory;
    std::vector<std::unique_ptr<rt::KxInstrumentBuilder>> builders;
    // Children that TearDown has to kill and reap; an entry of -1 has been reaped already.
    std::vector<pid_t> children;
};

// --- Loaded instruments ---------------------------------------------------------------------------

TEST_F(InstrProcesses, TheListAnswersTheCurrentInstrumentAndDeletesThroughTheEngine)
{
    rt::KxInstrumentBuilder& a = Build(0, 5, "alpha");
    rt::KxInstrumentBuilder& b = Build(3, 9, "beta");
    Add(a);
    Add(b);
    // Puts beta on port 1, channel 4 and leaves alpha on no channel. This is where the masks below
    // come from: channel bit 1 << 4 and port bit 1 << 1 for beta, 0 for alpha.
    block->ports[1].channelInstrument[4] = b.instrument();
    CLoadedInstruments list(&block->waveManager);
    EXPECT_EQ(list.HowManyLoaded(), 2);
    // A new list stands on the first instrument linked, so the getters answer for alpha without
    // any positioning call.
    EXPECT_EQ(list.GetKX(), a.instrument().offset);
    EXPECT_STREQ(list.GetName(), "alpha");
    EXPECT_STREQ(list.GetFilePath(), "/orb/alpha.orb");
    EXPECT_EQ(list.GetBankNumber(), 0);
    EXPECT_EQ(list.GetInstNumber(), 5);
    EXPECT_EQ(list.GetIGuid().Data1, 0x2005u);
    EXPECT_EQ(list.GetAttachedPort(), 0u);

    // The lookup by port and channel also moves the current position, which is why the getters
    // after it answer for beta.
    EXPECT_EQ(list.GetLoadedInstrument(1, 4), b.instrument().offset);
    EXPECT_STREQ(list.GetName(), "beta");
    EXPECT_EQ(list.GetBankNumber(), 3);
    EXPECT_EQ(list.GetAttachedChannel(1), 1u << 4);
    EXPECT_EQ(list.GetAttachedPort(), 1u << 1);
    EXPECT_EQ(list.GetNext(), 0u);  // the end: empty answers
    EXPECT_STREQ(list.GetName(), "");
    EXPECT_EQ(list.GetBankNumber(), -1);
    EXPECT_EQ(list.GetInstNumber(), -1);
    EXPECT_EQ(list.GetIGuid().Data1, 0u);
    BYTE keys[128];
    EXPECT_FALSE(list.GetWaveAssignments(keys));

    // Deleting: the engine answers the record's server handle and the server is asked to free it.
    block->ports[1].channelInstrument[4] = KernelAddr();
    // The effect is read from the server's command log: the last command served must be the free
    // request, and its third word must carry the handle from alpha's own record.
    list.DeleteInstrument(a.instrument().offset);
    const auto served = ServedCommands();
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(served.back()[0], kx::KXCMD_FREE_INSTRUMENT);
    EXPECT_EQ(served.back()[2], a.record().handle.offset);
    // An offset that belongs to no loaded instrument is rejected with an error code.
    EXPECT_EQ(list.DeleteInstrument(0x1234), kKxBadArgument);
}

// Event names shared by the test and its child process. The first tells the test that the
// instrument is linked, the second tells the child that it may leave.
constexpr const char* kLoaded = "kxctl.instr.loaded";
constexpr const char* kDone = "kxctl.instr.done";

// Loads (builds and links) one instrument in engine memory, then holds it until told.
ORBI_TEST_CHILD(kxctl_instrument_loader)
{
    kx::tagKXGlobal_Objs* block = ClientBlock();
    if (!block)
        return 2;
    // This opens an existing event, so the test has to create it before it spawns the child.
    HANDLE done = OpenEvent(EVENT_ALL_ACCESS, FALSE, kDone);
    HANDLE device = CreateFile(kx::kKxUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    auto memory = rt::KxFixtureMemory(device, 1u << 20);
    rt::KxInstrumentBuilder b(memory, 0, 77, 0);
    std::strcpy(b.record().name, "from the other process");
    b.record().mappingSize = 4096;
    b.Link(*block);
    // The count is raised before the signal because the waiting list notices the new instrument by
    // that change.
    ++block->waveManager.loadedInstruments;
    Signal(kLoaded);
    WaitSignal(done);
    // The roots are emptied before the handle is closed, so the engine's list no longer leads to
    // this process's record when its memory goes.
    block->waveManager.lpRootKX_k = KernelAddr();
    block->waveManager.lpRootKX_u = ServerAddr();
    CloseHandle(device);
    return 0;
}

TEST_F(InstrProcesses, TheListRebuildsAfterAnotherProcessLoadsAnInstrument)
{
    CLoadedInstruments list(&block->waveManager);
    EXPECT_EQ(list.HowManyLoaded(), 0);
    // Both events exist before the child starts, since the child only opens them. This one resets
    // itself after one wait; the other is manual-reset and stays set once signalled.
    HANDLE loaded = CreateEvent(nullptr, FALSE, FALSE, kLoaded);
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, kDone);
    children.push_back(rt::SpawnChild("kxctl_instrument_loader"));
    ASSERT_TRUE(WaitSignal(loaded));
    list.UpdateHeadPosition(0, false);  // the engine's count moved: rebuilt
    EXPECT_EQ(list.HowManyLoaded(), 1);
    EXPECT_STREQ(list.GetName(), "from the other process");
    EXPECT_EQ(list.GetInstNumber(), 77);
    SetEvent(done);
    EXPECT_EQ(rt::WaitChild(children.back()), 0);
    // Marks the child as reaped, so TearDown does not signal a pid that the system may have given
    // to another process.
    children.back() = -1;
    CloseHandle(loaded);
    CloseHandle(done);
}

TEST_F(InstrProcesses, MoreInstrumentsThanTheCountSaidNeverOverrunTheList)
{
    // The count read before the request says 1, the engine holds 40: the list asks again
    // with more room, and the engine never writes past what it was given.
    for (int i = 0; i < 40; ++i)
        Build(0, static_cast<std::uint32_t>(i), "many").Link(*block);
    // The forty instruments were linked without Add, and the count is now set by hand to 1, so the
    // first request is sized far too small.
    block->waveManager.loadedInstruments = 1;
    CLoadedInstruments list(&block->waveManager);
    EXPECT_EQ(list.HowManyLoaded(), 40);
    EXPECT_EQ(list.GetKX(), builders[0]->instrument().offset);
}

// --- Editor access --------------------------------------------------------------------------------

TEST_F(InstrProcesses, TheEditorInterfaceNeedsTheLoopAndFindsInstrumentsAndRegions)
{
    CKXTool tool;
    CInstr instr;
    // The bit is cleared explicitly so that the refusal does not depend on the state in which the
    // server started.
    LoopRunning(false);
    EXPECT_FALSE(tool.OpenInterface());
    EXPECT_EQ(tool.GetLastError(), kKxNotAvailable);  // 263
    // The failed open left the interface closed, so this call is refused for that reason and the
    // CInstr keeps its initial values: the name "empty" and channel 255.
    EXPECT_FALSE(tool.GetInstrument(&instr, 2));
    EXPECT_EQ(tool.GetLastError(), kKxInterfaceNotOpen);  // 262
    EXPECT_EQ(instr.GetName(), "empty");
    EXPECT_EQ(instr.GetMidiChannel(), 255);

    LoopRunning(true);
    ASSERT_TRUE(tool.OpenInterface());
    EXPECT_TRUE(tool.IsInterfaceOpen());
    EXPECT_EQ(tool.GetError(), "System is running properly!");
    // With three arguments the lookup goes by program and bank; the two-argument form used further
    // down goes by channel.
    EXPECT_FALSE(tool.GetInstrument(&instr, 5, 0));  // program 5, bank 0: not loaded
    EXPECT_EQ(tool.GetLastError(), kKxNoInstrument);  // 259
    // The expected code is the one used for a closed interface, although the interface is open at
    // this point.
    EXPECT_FALSE(tool.GetInstrumentOnPort(&instr, 2, 4));
    EXPECT_EQ(tool.GetLastError(), kKxInterfaceNotOpen);

    rt::KxInstrumentBuilder& b = Build(0, 5, "layers");
    const kx::tagParameters params = rt::DefaultParameters();
    const KernelAddr wave = b.AddWave(false, 256);
    const KernelAddr c0 = b.AddCase(wave, params), c1 = b.AddCase(wave, params), c2 = b.AddCase(wave, params);
    // Two layer bits make 2^2 = 4 case slots, but only three cases are supplied. The fourth slot
    // stays empty, and the region checks below rely on that.
    b.AddKeyRegion(60, 60, {{kx::kDimLayer, 2}}, {c0, c1, c2});
    b.record().channel = 2;
    Add(b);
    // The lookup by channel 2 finds the instrument through this slot, and the record's own channel
    // byte is set to the same number.
    block->ports[0].channelInstrument[2] = b.instrument();
    // The rows are indexed by controller first and channel second. In MIDI, controller 64 is
    // sustain, 1 the modulation wheel and 67 the soft pedal.
    block->ports[0].ccData.rows[64][2] = 127;
    block->ports[0].ccData.rows[1][2] = 11;
    block->ports[0].ccData.rows[67][2] = 33;

    ASSERT_TRUE(tool.GetInstrument(&instr, 2));
    EXPECT_EQ(instr.GetName(), "layers");
    EXPECT_EQ(instr.GetFilePath(), "/orb/layers.orb");
    EXPECT_EQ(instr.GetMidiChannel(), 2);
    tagHistoryInfo history{};
    EXPECT_EQ(instr.GetControllerState(&history), 1);
    EXPECT_EQ(history.sustain, 127);
    EXPECT_EQ(history.modWheel, 11);
    EXPECT_EQ(history.softPedal, 33);
    // Blocking shows up as a flag in the shared record itself, so the test reads it there and not
    // through the CInstr.
    EXPECT_EQ(instr.BlockInstrument(true), 1);
    EXPECT_EQ(rt::Val<int>(b.record().flags & kx::kWaveBlocked), kx::kWaveBlocked);
    EXPECT_EQ(instr.BlockInstrument(false), 1);
    EXPECT_EQ(rt::Val<int>(b.record().flags & kx::kWaveBlocked), 0);

    // A key without regions: 0 and a count of 0, the entries asked for cleared.
    tagRegion* regions[4] = {reinterpret_cast<tagRegion*>(1), reinterpret_cast<tagRegion*>(1), nullptr, nullptr};
    int count = 2;
    // The count works both ways: it passes in the room in the array and comes back as the number
    // of cases. The two non-null dummies in the array make it visible that the requested entries
    // were really cleared.
    EXPECT_EQ(instr.GetAllRegion(10, &count, regions), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(regions[0], nullptr);
    EXPECT_EQ(regions[1], nullptr);
    // The list of key 60 holds four cases (two layer bits), one of them empty.
    count = 2;
    // Room for 2 is not enough for 4 cases, so the call returns 0 and reports the number needed;
    // the repeat with room for 4 succeeds.
    EXPECT_EQ(instr.GetAllRegion(60, &count, regions), 0);
    EXPECT_EQ(count, 4);
    count = 4;
    ASSERT_EQ(instr.GetAllRegion(60, &count, regions), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(instr.GetParameters(regions[1])->unityNote, params.unityNote);
    EXPECT_EQ(regions[3], nullptr);

    // Three layers sound; an array of 2 gets the count and stays as it was.
    tagRegion* sounding[4] = {};
    count = 2;
    // Unlike GetAllRegion, this call leaves out the empty slot: it reports 3 where the other
    // reports 4.
    instr.GetRegion(60, 100, &count, sounding);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(sounding[0], nullptr);
    EXPECT_EQ(sounding[1], nullptr);
    count = 4;
    ASSERT_EQ(instr.GetRegion(60, 100, &count, sounding), 1);
    ASSERT_EQ(count, 3);
    // Both calls must hand out the same pointers for the same case, so a region from one can be
    // compared with a region from the other.
    EXPECT_EQ(sounding[0], regions[0]);
    EXPECT_EQ(sounding[2], regions[2]);
    EXPECT_EQ(sounding[3], nullptr);

    // Counts and indexes another process wrote are checked: a count of 200 reads as 32 cases.
    auto& list = Memory().At<kx::tagKXKeyRegion>(b.record().keyRegions[60]);
    list.link.caseCount = 200;
    // The array has room for 40, so the answer of 32 comes from the limit on the case count and
    // not from the size of the array.
    count = 40;
    std::vector<tagRegion*> many(40);
    EXPECT_EQ(instr.GetAllRegion(60, &count, many.data()), 1);
    EXPECT_EQ(count, 32);
    list.link.caseCount = 4;

    // A channel byte above 15 has no controller state.
    b.record().channel = 200;
    EXPECT_EQ(instr.GetControllerState(&history), 0);
    b.record().channel = 2;

    // Loops through the engine, and the wave link checked against the pool.
    CKXRegion region(regions[0]);
    _rloop loop{};
    EXPECT_TRUE(region.GetLoopPoints(&loop));
    // Index 0 would be the first wave of a pool, and -1 lies outside any pool; both are refused
    // here.
    EXPECT_EQ(region.ChangeWaveLink(instr.GetView(), 0), 0);  // the instrument has no pool
    EXPECT_EQ(region.ChangeWaveLink(instr.GetView(), -1), 0);
    EXPECT_TRUE(CKXRegion().GetLoopPoints(&loop) == false);

    EXPECT_TRUE(tool.CloseInterface());
    EXPECT_FALSE(tool.IsInterfaceOpen());
    LoopRunning(false);
}

// --- Single-wave instruments --------------------------------------------------------------------

TEST_F(InstrProcesses, WaveAssignmentsMarkAKeyWhoseSecondRegionHoldsTheWave)
{
    rt::KxInstrumentBuilder& b = Build(0, 0, "waves", kx::kWaveOneCasePerKey);
    const kx::tagParameters params = rt::DefaultParameters();
    const KernelAddr wave = b.AddWave(false, 256);
    const KernelAddr empty = b.AddCase(KernelAddr(), params), full = b.AddCase(wave, params);
    // One layer bit gives two cases, and the one holding the wave comes second, so a search that
    // stopped at the first case would miss key 40. Key 41 has only the case without a wave and
    // must stay unmarked.
    b.AddKeyRegion(40, 40, {{kx::kDimLayer, 1}}, {empty, full});
    b.AddKeyRegion(41, 41, {}, {empty});
    b.AddKeyRegion(42, 42, {}, {full});
    Add(b);
    CKXWave waves;
    // The view is a mapping into this process and is released further down with the same offset
    // and the full record size.
    kx::tagKXWave* view = KxMapInstrument(b.instrument().offset);
    ASSERT_NE(view, nullptr);
    BYTE keys[160];
    // Filled with a value that is neither 0 nor 1, so any of the 160 bytes left unwritten shows up
    // in the loop.
    std::memset(keys, 0xEE, sizeof keys);
    ASSERT_TRUE(waves.GetWaveAssignments(view, keys));
    for (unsigned k = 0; k < 160; ++k)
        EXPECT_EQ(keys[k], k == 40 || k == 42 ? 1 : 0) << "key " << k;
    // An 8-bit wave or one of 8,000 Hz is refused before anything is sent.
    const std::string eight = rt::ScratchPath("eight.wav");
    // A mono PCM file at 44,100 Hz whose byte rate is consistent: 44100 x 1 channel x 1 byte =
    // 44100. The rate is acceptable, so the depth of 8 bits is what gets it refused.
    rt::WriteBytes(eight, rt::Riff("WAVE", rt::Cat({rt::Chunk("fmt ", rt::Cat({rt::U16(1), rt::U16(1), rt::U32(44100),
                                                                              rt::U32(44100), rt::U16(1), rt::U16(8),
                                                                              rt::U16(0)})),
                                                   rt::Chunk("data", rt::Zeros(16))})));
    // The number of download commands is compared before and after, which shows that the refusal
    // happened without a request to the server.
    const std::size_t downloads = ServedCount(kx::KXCMD_DOWNLOAD_INSTRUMENT);
    EXPECT_FALSE(waves.DownloadWave(view, eight.c_str(), 60));
    EXPECT_EQ(ServedCount(kx::KXCMD_DOWNLOAD_INSTRUMENT), downloads);
    KxUnmapObject(b.instrument().offset, view, kx::kWaveRecordBytes);
    BYTE none[160];
    EXPECT_FALSE(waves.GetWaveAssignments(nullptr, none));
}

// --- Capture --------------------------------------------------------------------------------------

tagCaptConfig Config(const std::string& path, std::uint8_t bits = 16, std::uint32_t rate = 44100)
{
    // Zeroing the structure first matters for the path: the copy stops one byte short of the
    // array, so the text always ends in a zero. The defaults describe a valid 16-bit capture, and
    // each test case spoils one part of it.
    tagCaptConfig c{};
    c.bitDepth = bits;
    c.maxBytes = 4u << 20;
    std::strncpy(c.path, path.c_str(), sizeof c.path - 1);
    c.ringBytes = 0x80000;
    c.sampleRate = rate;
    return c;
}

TEST_F(InstrProcesses, CaptureChecksItsConfigurationAndProgramsTheBlock)
{
    {
        // The object's lifetime is part of the test: construction sets the open bit in the block,
        // and the check after the inner scope expects destruction to clear it.
        CCapture capture;
        EXPECT_EQ(rt::Val(block->captureFlags & kx::kCaptureOpen), kx::kCaptureOpen);
        EXPECT_EQ(rt::Val(block->captureOutputPairs), 1u);
        // The limit is the ring size less one: 0x80000 - 1 = 0x7FFFF by default, and later 0x10000
        // - 1 = 0xFFFF for the smaller ring.
        EXPECT_EQ(rt::Val(block->captureWrapLimit), 0x7FFFFu);
        EXPECT_EQ(rt::Val(capture.GetConfiguration().sampleRate), 44100u);
        EXPECT_FALSE(capture.Reset());  // nothing captured yet
        EXPECT_EQ(capture.GetLastError(), kCaptBusy);
        EXPECT_EQ(capture.GetStatus(), kCaptIdle);

        const std::string target = rt::ScratchPath("capture.wav");
        // A file left by an earlier run would turn the other cases into "target exists" failures.
        std::filesystem::remove(target);
        struct Case {
            const char* name;
            tagCaptConfig config;
            int error;
        };
        const std::string existing = rt::ScratchPath("exists.wav");
        rt::WriteBytes(existing, rt::Bytes{1, 2, 3});
        tagCaptConfig few = Config(target);
        // This is 1,048,573 bytes, one less than twice the wrap limit of the ring.
        few.maxBytes = 2 * 0x7FFFF - 1;
        tagCaptConfig ring = Config(target);
        ring.ringBytes = 0x80001;
        tagCaptConfig both = Config(existing, 16, 22050);  // the last failure wins
        const Case cases[] = {
            {"22,050 Hz", Config(target, 16, 22050), kCaptBadFormat},
            {"48,000 Hz on an engine of 44,100 Hz", Config(target, 16, 48000), kCaptBadFormat},
            {"8 bits", Config(target, 8), kCaptBadFormat},
            {"existing target", Config(existing), kCaptTargetExists},
            {"too few bytes", few, kCaptTooFewBytes},
            {"ring not a power of two", ring, kCaptBadFormat},
            {"existing and 22,050 Hz", both, kCaptBadFormat},
            {"no path", Config(""), kCaptBadFormat},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Configure accepts even a bad configuration; the checks show their result only when
            // Start is called.
            ASSERT_TRUE(capture.Configure(&c.config));
            EXPECT_FALSE(capture.Start());
            EXPECT_EQ(capture.GetLastError(), c.error);
            EXPECT_EQ(capture.GetStatus(), kCaptIdle);
        }
        // A refused start must leave the file that was in the way untouched.
        EXPECT_TRUE(std::filesystem::exists(existing));

        // A good configuration programs the block: configured, 24-bit, 44,100 Hz (the engine's
        // rate), held for MIDI.
        tagCaptConfig good = Config(target, 24, 44100);
        good.waitForMidi = 1;
        good.ringBytes = 0x10000;
        ASSERT_TRUE(capture.Configure(&good));
        // A busy mailbox (the server takes nothing) leaves the capture idle.
        ASSERT_TRUE(PauseServer());
        EXPECT_FALSE(capture.Start());
        EXPECT_EQ(capture.GetLastError(), kCaptBusy);
        EXPECT_EQ(capture.GetStatus(), kCaptIdle);
        ResumeServer();
        // The start failed at the mailbox, yet the block already holds the new settings, so they
        // can be checked without a running capture.
        const std::uint32_t flags = block->captureFlags;
        // The low twelve bits must match exactly, so an extra bit among them fails as well; bits
        // above them are left out of the comparison.
        EXPECT_EQ(flags & 0xFFF, kx::kCaptureOpen | kx::kCaptureFollowsMidi | kx::kCaptureStereo | kx::kCapture24Bit |
                                     (1u << 9));
        EXPECT_EQ(rt::Val(block->captureWrapLimit), 0xFFFFu);
        EXPECT_EQ(rt::Val(block->captureMaximum), 4u << 20);

        // While data flows a new configuration is refused and the old one kept.
        std::atomic_ref<std::uint32_t>(block->captureFlags).fetch_or(kx::kCaptureRunning);
        // The running bit was set by hand just before, which stands for a capture in progress. It
        // is cleared again before the object is destroyed.
        tagCaptConfig other = Config(target, 16, 32000);
        EXPECT_FALSE(capture.Configure(&other));
        EXPECT_EQ(capture.GetLastError(), kCaptBusy);
        EXPECT_EQ(rt::Val(capture.GetConfiguration().sampleRate), 44100u);
        std::atomic_ref<std::uint32_t>(block->captureFlags).fetch_and(~kx::kCaptureRunning);
    }
    EXPECT_EQ(rt::Val(block->captureFlags & kx::kCaptureOpen), 0u);  // the object is gone
}

// --- Statistics -----------------------------------------------------------------------------------

TEST(KxStat, TheLoadEstimateFollowsItsLaw)
{
    // Each row gives the inputs and the expected percentage, worked out as e x f / 256 with the
    // fraction dropped: 8 x 356 = 2848, and 2848 / 256 gives 11. The flag value then keeps that
    // result, halves it to 5 or quarters it to 2.
    struct Case {
        unsigned voices;
        bool effects;
        unsigned mode;
        unsigned figure;
        std::uint32_t flags;
        int usage;
    };
    const Case cases[] = {
        {10, false, 0, 20, 0x400, 11},   // e = 8, f = 356
        {10, false, 0, 20, 0x200, 5},    // halved
        {10, false, 0, 20, 0, 2},        // quartered
        {10, true, 1, 20, 0x400, 16},    // e = 12: 4272 / 256
        {10, true, 0, 20, 0x400, 13},    // e = 10: 3560 / 256
        {1, false, 0, 0, 0x400, 0},      // below 2 voices
        {10, true, 0, 36, 0x400, 0},     // figure 36: f = 0
        {300, true, 0, 0, 0x400, 140},   // e = 300 mod 256 = 44: 44 x 816 / 256
    };
    for (const Case& c : cases)
        EXPECT_EQ(KxCpuUsageEstimate(c.voices, c.effects, c.mode, c.figure, c.flags), c.usage)
            << c.voices << " voices, figure " << c.figure;
    // These four values sit on both sides of the two borders: 85 and 86 separate quality 2 from 1,
    // 42 and 43 separate 3 from 2.
    EXPECT_EQ(KxEffectQuality(86), 1);
    EXPECT_EQ(KxEffectQuality(85), 2);
    EXPECT_EQ(KxEffectQuality(43), 2);
    EXPECT_EQ(KxEffectQuality(42), 3);
}

TEST_F(InstrProcesses, StatisticsConfigureEffectsAndCountTheirObjects)
{
    // The counter is shared between processes, so the test compares with its starting value and
    // does not assume 0.
    const std::uint32_t before = KxctlShared()->statObjects;
    {
        CKXStat stat;
        ASSERT_TRUE(stat.IsBound());
        EXPECT_EQ(rt::Val(KxctlShared()->statObjects), before + 1);
        // The same inputs as the first row of the estimate table (10 voices, effects off, figure
        // 20), so the live object has to answer 11 too.
        block->activeVoices = 10;
        block->synthEffectsOn = 0;
        block->legacyVersionWord = 20;
        std::atomic_ref<std::uint32_t> status(block->waveManager.dwStatus);
        // The whole status word is saved and put back, because the streaming and other bits in it
        // matter beyond this check.
        const std::uint32_t saved = status.load();
        status.store((saved & ~(kx::kWmGmCache | kx::kWmDownloadPending)) | kx::kWmDownloadPending);
        EXPECT_EQ(stat.GetCurCPUUsage(), 11);
        status.store(saved);

        // Every row gets different bytes, so a copy from the wrong row is caught. Row 2 begins at
        // 2 x 50 = 100; the sums above 255 in the last row simply wrap.
        for (unsigned p = 0; p < 6; ++p)
            for (unsigned i = 0; i < 44; ++i)
                block->gmEffectPresets[p][i] = static_cast<std::uint8_t>(p * 50 + i);
        // Starting from 3 makes the change visible: 50 lies between 43 and 85 and therefore gives
        // quality 2.
        block->effectQuality = 3;
        ASSERT_TRUE(stat.ConfigureEffectsModule(3, 50));
        EXPECT_EQ(rt::Val(block->synthEffectsOn), 1);
        EXPECT_EQ(rt::Val(block->gmEffectPreset), 3);
        EXPECT_EQ(rt::Val(block->effectQuality), 2);
        // Presets count from 1 and rows from 0, so preset 3 is copied from row 2. The comparison
        // covers 42 of the 44 bytes filled above.
        EXPECT_EQ(std::memcmp(block->gmEffectParams, block->gmEffectPresets[2], 42), 0);
        // The 99 lies beyond the 86 that already gives quality 1, so an unchanged 2 shows that
        // switching off ignores this argument.
        ASSERT_TRUE(stat.ConfigureEffectsModule(0, 99));  // off, quality kept
        EXPECT_EQ(rt::Val(block->synthEffectsOn), 0);
        EXPECT_EQ(rt::Val(block->effectQuality), 2);
        EXPECT_FALSE(stat.ConfigureEffectsModule(7, 99));  // no seventh row
        EXPECT_EQ(rt::Val(block->gmEffectPreset), 0);

        // Each mode brings its own master attenuation, 5 here and 2 after the switch back, so the
        // two calls change more than the mode flag.
        stat.SetKXActiveMode(true);
        EXPECT_TRUE(stat.IsKXActiveMode());
        EXPECT_EQ(rt::Val(block->masterAttenuation), 5);
        stat.SetRLActiveMode();
        EXPECT_FALSE(stat.IsKXActiveMode());
        EXPECT_EQ(rt::Val(block->masterAttenuation), 2);

        // The 32 MiB are written into the block by the test, and the automatic setup takes its
        // low-memory decision from there, choosing stream buffers of 0x10000 bytes.
        block->waveManager.physicalMemory = 32u << 20;  // low memory
        stat.AutoConfigureSynthesizer();
        EXPECT_TRUE(stat.IsLowMemoryMode());
        EXPECT_EQ(rt::Val(block->waveManager.streamBufferSize), 0x10000u);
        ASSERT_TRUE(stat.SetGMPatchDirFilePath("/gm", "/gm/full.dat"));
        EXPECT_STREQ(block->textBuffer, "/gm/gmpatchs.dat");
        // A directory of 300 characters is refused as a whole, and the path stored by the previous
        // call stays in the buffer.
        EXPECT_FALSE(stat.SetGMPatchDirFilePath(std::string(300, 'd').c_str(), ""));
        EXPECT_STREQ(block->textBuffer, "/gm/gmpatchs.dat");
    }
    EXPECT_EQ(rt::Val(KxctlShared()->statObjects), before);
    EXPECT_EQ(rt::Val(block->waveManager.streamBufferSize), 0x20000u);  // the last one puts the sizes back
}

}  // namespace
