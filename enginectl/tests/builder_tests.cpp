// The request builders against a device double that records what reaches the device: what
// each builder sends, byte for byte, and what it refuses to send.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enginectl/kx_device.h"
#include "enginectl/tests/recorder/recorder.h"
#include "platform/devio/devio.h"
#include "platform/khost/khost.h"
#include "testing/build_paths.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
namespace rec = orbi::testing::recorder;

// The table check accepts such a word when it is at least kh::kCallerBufferBase, because the exact
// marshalled address isn't known in advance. A literal expected word must therefore never equal
// 0xCA11, or it would no longer be compared exactly.
constexpr DWORD kCaller = 0xCA11;  // marks an expected word as a marshalled caller buffer

// Each test gets a freshly started host with the recorder driver loaded in place of the engine.
// Log, Clear and Reply are themselves control requests over the fixture's own handle, so they work
// only while that handle is open. The builders take no handle from the test, which is why the log
// shows what they send on their own.
class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kh::HostOptions options;
        options.moduleFolder = KXCTL_TEST_DRIVERS;
        // 64 << 20 is 67,108,864 bytes; the widening to 64 bits comes before the shift.
        options.arenaBytes = std::uint64_t{64} << 20;
        options.listen = false;
        ASSERT_EQ(kh::Start(options), STATUS_SUCCESS);
        // The driver has to be loaded before CreateFile, since it provides the device that path
        // opens. A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_EQ(kh::LoadDriver(rec::kService, rec::kImage), STATUS_SUCCESS);
        device = CreateFile(kKxDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        // Starts the log empty, so that the counts in a test cover its own calls only.
        Clear();
    }
    void TearDown() override
    {
        // The handle may be invalid here for two reasons: SetUp stopped early, or the test closed
        // it and reset the member. It is closed before the host behind it stops.
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        kh::Stop();
    }

    // Returns a snapshot by value; requests sent after the call don't appear in it. Take it after
    // the builder under test has run.
    rec::Log Log()
    {
        rec::Log log{};
        ULONG_PTR info = 0;
        devio::Control(device, rec::kReadLog, nullptr, 0, &log, sizeof log, &info);
        return log;
    }
    void Clear()
    {
        ULONG_PTR info = 0;
        devio::Control(device, rec::kClear, nullptr, 0, nullptr, 0, &info);
    }
    // Sets the word the double returns as output for later requests. Setting it adds no entry to
    // the log, so a test may call it between Clear and Log.
    void Reply(std::uint32_t word)
    {
        ULONG_PTR info = 0;
        devio::Control(device, rec::kSetReply, &word, 4, nullptr, 0, &info);
    }
    // Memory the engine could hand out: an arena block of the host.
    std::uint8_t* ArenaMemory(std::uint32_t bytes)
    {
        // The allocation yields an arena address; its offset is then turned into a pointer this
        // process can use. Offset() goes the other way.
        const KernelAddr a = kh::HostArena().Allocate(bytes, MakeTag("Test"), 0);
        auto* p = static_cast<std::uint8_t*>(kh::HostArena().bytes(a.offset, bytes));
        // Record fields a test doesn't set read as zero.
        std::memset(p, 0, bytes);
        return p;
    }
    DWORD Offset(const void* p) { return kh::HostArena().offsetOf(p); }

    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(BuilderTest, ArgumentsThatNameNothingSendNothing)
{
    // A non-zero reply makes a request that slipped through visible in the return value too: the
    // builder would have 0x12345 to hand back where null, false or 0 is expected.
    Reply(0x12345);
    // A valid view, so that the zero handle is the only thing wrong with the unmap call below.
    auto* area = ArenaMemory(64);
    EXPECT_EQ(KxMapInstrument(0), nullptr);
    EXPECT_EQ(KxMapObject(0, 16), nullptr);
    KxUnmapObject(0, area, 16);
    EXPECT_EQ(KxFindInstrumentByGuid(nullptr), nullptr);
    KxReleaseInstrument(nullptr);
    KxReleaseInstrumentView(nullptr);
    EXPECT_EQ(KxGetNextInstrument(nullptr), nullptr);
    kx::tagKXLoop loop{};
    EXPECT_FALSE(KxGetLoop(0, &loop));
    EXPECT_FALSE(KxSetLoop(0, &loop));
    EXPECT_FALSE(KxIsHandleValid(0));
    std::uint8_t regions[129];
    EXPECT_FALSE(KxGetRegions(0, 1, 0, 64, regions, sizeof regions));
    KxResetControllers(0, 3);
    EXPECT_EQ(KxGetInstrumentOnChannel(0), nullptr);
    DWORD list[4];
    EXPECT_FALSE(KxGetLoadedList(list, 0));  // the engine would write all it holds
    // The reverse of the call above: here the count is good and only the list is null. Each
    // argument is refused by itself.
    EXPECT_FALSE(KxGetLoadedList(nullptr, 4));
    EXPECT_EQ(KxGetBankNumber(0), 0u);
    EXPECT_EQ(KxGetInstNumber(0), 0u);
    EXPECT_EQ(KxGetAttachedChannel(0, 1), 0u);
    EXPECT_EQ(KxGetAttachedPort(0), 0u);
    char text[257];
    GUID guid;
    BYTE keys[160], controllers[128];
    EXPECT_FALSE(KxGetInstrumentName(0, text));
    EXPECT_FALSE(KxGetInstrumentPath(0, text));
    EXPECT_FALSE(KxGetInstrumentGuid(0, &guid));
    EXPECT_FALSE(KxGetWaveAssignments(0, keys));
    EXPECT_FALSE(KxGetDimensionControllers(0, keys, controllers));
    // The handle and the first buffer are good here; the missing second buffer alone must stop the
    // request.
    EXPECT_FALSE(KxGetDimensionControllers(7, keys, nullptr));
    EXPECT_EQ(KxDeleteInstrument(0), 0u);
    KxSetSubregionParams(nullptr, 1, 1);
    EXPECT_EQ(KxMapHwOutputBlock(nullptr), nullptr);
    EXPECT_FALSE(KxGetPortInstrumentName(0, 0, nullptr));
    // For the calls above that return nothing, such as the releases and the controller reset, this
    // count is the only check.
    EXPECT_EQ(Log().count, 0u);
}

TEST_F(BuilderTest, AutomationIsSentOnlyForRegistersWhollyInsideTheirArea)
{
    Reply(1);
    auto* memory = ArenaMemory(256);
    // The area starts 64 bytes into a 256-byte block, so the positions tried, from -64 to 100, all
    // stay inside allocated memory (bytes 0 to 164).
    std::uint8_t* area = memory + 64;
    // The engine's address for the same area. A register must be sent as this base plus its
    // distance from the area's start, never as this process's pointer.
    constexpr DWORD kAreaEngine = 0x00400000;
    constexpr DWORD kAreaBytes = 64;
    struct Case {
        std::ptrdiff_t at;  // register position relative to the area
        bool sent;
    };
    // The last register that fits starts 8 bytes before the end; one byte further it would
    // cross it.
    for (const Case c : {Case{0, true}, Case{56, true}, Case{57, false}, Case{64, false}, Case{-1, false},
                         Case{-64, false}, Case{100, false}}) {
        SCOPED_TRACE(c.at);
        // Each case counts from zero; without this the three requests of an earlier case would
        // still be in the log.
        Clear();
        const void* reg = area + c.at;
        const DWORD added = KxAddAutomation(reg, area, kAreaEngine, kAreaBytes, 2, 3, 7);
        const DWORD removed = KxRemoveAutomation(reg, area, kAreaEngine, kAreaBytes);
        const DWORD automated = KxIsAutomated(reg, area, kAreaEngine, kAreaBytes);
        const rec::Log log = Log();
        if (!c.sent) {
            EXPECT_EQ(log.count, 0u);
            EXPECT_EQ(added + removed + automated, 0u);
            continue;
        }
        // Fatal, because the loop below indexes three entries.
        ASSERT_EQ(log.count, 3u);
        EXPECT_EQ(added, 1u);
        // For the case at 56 this is 0x00400000 + 0x38 = 0x00400038.
        const DWORD engine = kAreaEngine + static_cast<DWORD>(c.at);
        const std::vector<std::vector<DWORD>> expected = {
            {kx::KXOBJ_ADD_AUTOMATION, engine, 2, 3, 7}, {kx::KXOBJ_REMOVE_AUTOMATION, engine}, {kx::KXOBJ_IS_AUTOMATED, engine}};
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(log.entries[i].code, kx::IOCTL_KX_OBJECT_SERVICE);
            // Lengths are in bytes: five words make 20 for the add, two words make 8 for the
            // remove and the query.
            ASSERT_EQ(log.entries[i].inLength, 4 * expected[i].size());
            for (unsigned w = 0; w < expected[i].size(); ++w)
                EXPECT_EQ(log.entries[i].in[w], expected[i][w]) << i << ':' << w;
        }
    }
    // Without an area nothing is sent either.
    Clear();
    // The register pointer is valid in both calls; only the area, or the block that stands for it,
    // is missing.
    EXPECT_EQ(KxAddAutomation(area, nullptr, kAreaEngine, kAreaBytes, 0, 0, 0), 0u);
    EXPECT_EQ(KxAddBlockAutomation(nullptr, area, 0, 0, 0), 0u);
    EXPECT_EQ(Log().count, 0u);
}

TEST_F(BuilderTest, ObjectToUserRebasesInsideTheArenaOnly)
{
    auto* record = reinterpret_cast<kx::tagKXWave*>(ArenaMemory(8192));
    // The two bases differ so that a mix-up shows. The last argument of KxObjectToUser picks one:
    // 1 measures from self, 0 from selfServer.
    record->self = KernelAddr(0x10000);
    record->selfServer = ServerAddr(0x20000);
    auto* base = reinterpret_cast<std::uint8_t*>(record);
    EXPECT_EQ(KxObjectToUser(record, 0, 1), nullptr);
    EXPECT_EQ(KxObjectToUser(record, 0, 0), nullptr);
    EXPECT_EQ(KxObjectToUser(nullptr, 0x10010, 1), nullptr);
    EXPECT_EQ(KxObjectToUser(record, 0x10010, 1), base + 0x10);
    EXPECT_EQ(KxObjectToUser(record, 0x20100, 0), base + 0x100);
    // An address that would lead outside the arena gives null, not a wild pointer.
    EXPECT_EQ(KxObjectToUser(record, 0xFFFFFFF0, 1), nullptr);
    // The address lies below its base, where the one before lay far above: 1 is 0x1FFFF short of
    // selfServer.
    EXPECT_EQ(KxObjectToUser(record, 1, 0), nullptr);
    // Rebasing is done entirely in this process, so even the successful calls leave no request.
    EXPECT_EQ(Log().count, 0u);
}

// Each builder's request: code, input words (kCaller: a marshalled caller buffer), output size.
TEST_F(BuilderTest, EachBuilderSendsTheEngineItsRequestBytes)
{
    auto* record = reinterpret_cast<kx::tagKXWave*>(ArenaMemory(4096));
    // A request made from a record can name it in two ways: by this engine address, or by the
    // arena offset in view. The values are kept apart because the order matters: release sends
    // view then address, release view sends address then view.
    record->self = KernelAddr(0x5150);
    const DWORD view = Offset(record);
    auto* blockMemory = ArenaMemory(kx::kBlockBytes);
    auto* block = reinterpret_cast<kx::tagKXGlobal_Objs*>(blockMemory);
    // The block automation rows rebase reg onto this address, while the hardware output rows send
    // hwOutput instead.
    block->kernelBlock = KernelAddr(0x00800000);
    block->hwOutput = KernelAddr(0x00900000);
    const void* reg = blockMemory + offsetof(kx::tagKXGlobal_Objs, channels) + 1;
    const DWORD regEngine = 0x00800000 + static_cast<DWORD>(offsetof(kx::tagKXGlobal_Objs, channels) + 1);
    GUID guid{};
    kx::tagKXLoop loop{};
    std::uint8_t regions[129];
    char text[257];
    DWORD list[3];
    BYTE keys[160], controllers[128];

    // The call is stored rather than made, so that the loop can run it between Clear and Log. The
    // input length isn't listed, as it follows from the number of words.
    struct Row {
        const char* name;
        std::function<void()> call;
        DWORD code;
        std::vector<DWORD> words;
        DWORD outLength;
    };
    const DWORD obj = kx::IOCTL_KX_OBJECT_SERVICE;
    // The lambdas capture the locals above by reference, so the table must stay within this
    // function. Rows with a marshalled buffer and output size 0 get their result through that
    // buffer; set loop carries no loop data in its input words, only the command and the address.
    const std::vector<Row> rows = {
        {"map instrument", [&] { KxMapInstrument(0x7000); }, kx::IOCTL_KX_MAP_OBJECT, {0x7000, 1889}, 4},
        {"map object", [&] { KxMapObject(0x7100, 300); }, kx::IOCTL_KX_MAP_OBJECT, {0x7100, 300}, 4},
        {"unmap object", [&] { KxUnmapObject(0x7100, record, 300); }, kx::IOCTL_KX_UNMAP_OBJECT, {0x7100, view, 300}, 0},
        {"map hardware output", [&] { KxMapHwOutputBlock(block); }, kx::IOCTL_KX_MAP_OBJECT, {0x00900000, 668}, 4},
        {"unmap hardware output", [&] { KxUnmapHwOutputBlock(block, record); }, kx::IOCTL_KX_UNMAP_OBJECT,
         {0x00900000, view, 668}, 0},
        {"find by guid", [&] { KxFindInstrumentByGuid(&guid); }, obj, {256, kCaller}, 4},
        {"release", [&] { KxReleaseInstrument(record); }, obj, {257, view, 0x5150}, 4},
        {"first", [&] { KxGetFirstInstrument(); }, obj, {258}, 4},
        {"next", [&] { KxGetNextInstrument(record); }, obj, {259, view, 0x5150}, 4},
        {"get loop", [&] { KxGetLoop(0x6100, &loop); }, obj, {260, 0x6100}, 16},
        {"set loop", [&] { KxSetLoop(0x6100, &loop); }, obj, {261, 0x6100}, 16},
        {"subregion parameters", [&] { KxSetSubregionParams(record, 60, 1); }, obj, {262, 0x5150, 60, 1}, 4},
        {"attach drums", [&] { KxAttachDrums(9); }, obj, {263, 9}, 4},
        {"handle valid", [&] { KxIsHandleValid(0x5150); }, obj, {264, 0x5150}, 4},
        {"regions", [&] { KxGetRegions(0x6200, 0x6300, 5, 100, regions, sizeof regions); }, obj,
         {266, 0x6200, 0x6300, 5, 100}, 129},
        {"reset controllers", [&] { KxResetControllers(0x6300, 15); }, obj, {268, 0x6300, 15}, 4},
        {"add automation", [&] { KxAddBlockAutomation(block, reg, 1, 2, 74); }, obj, {269, regEngine, 1, 2, 74}, 4},
        {"remove automation", [&] { KxRemoveBlockAutomation(block, reg); }, obj, {270, regEngine}, 4},
        {"is automated", [&] { KxIsBlockAutomated(block, reg); }, obj, {271, regEngine}, 4},
        {"mixer reset", [&] { KxMixerReset(kMixerResetAll); }, obj, {272, 1475}, 4},
        {"add effect", [&] { KxAddEffect(0x44, 3, kStageAuxBus); }, obj, {273, 0x44, 3, 4}, 4},
        {"remove effect", [&] { KxRemoveEffect(2, 30, kStageInputChannel); }, obj, {274, 2, 30, 1}, 4},
        {"by bank and program", [&] { KxGetInstrumentByBankPatch(129, 5); }, obj, {275, 129, 5}, 4},
        {"instrument on channel", [&] { KxGetInstrumentOnChannel(0x5150); }, obj, {276, 0x5150}, 4},
        {"release view", [&] { KxReleaseInstrumentView(record); }, obj, {277, 0x5150, view}, 4},
        {"port instrument name", [&] { KxGetPortInstrumentName(2, 11, text); }, obj, {278, 2, 11, kCaller}, 0},
        {"port bank and program", [&] { KxGetPortBankPatch(3, 4); }, obj, {279, 3, 4}, 4},
        {"loaded list", [&] { KxGetLoadedList(list, 3); }, obj, {280, kCaller, 3}, 0},
        {"bank", [&] { KxGetBankNumber(0x5150); }, obj, {281, 0x5150}, 4},
        {"program", [&] { KxGetInstNumber(0x5150); }, obj, {288, 0x5150}, 4},
        {"attached channels", [&] { KxGetAttachedChannel(0x5150, 2); }, obj, {289, 0x5150, 2}, 4},
        {"attached ports", [&] { KxGetAttachedPort(0x5150); }, obj, {290, 0x5150}, 4},
        {"name", [&] { KxGetInstrumentName(0x5150, text); }, obj, {291, 0x5150}, 256},
        {"path", [&] { KxGetInstrumentPath(0x5150, text); }, obj, {292, 0x5150}, 256},
        {"guid", [&] { KxGetInstrumentGuid(0x5150, &guid); }, obj, {293, 0x5150}, 16},
        {"wave assignments", [&] { KxGetWaveAssignments(0x5150, keys); }, obj, {294, 0x5150, kCaller}, 0},
        {"dimension controllers", [&] { KxGetDimensionControllers(0x5150, keys, controllers); }, obj,
         {295, 0x5150, kCaller, kCaller}, 0},
        {"delete", [&] { KxDeleteInstrument(0x5150); }, obj, {296, 0x5150}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Clear();
        row.call();
        const rec::Log log = Log();
        // Exactly one request per builder: a second one fails as surely as none. Being fatal, it
        // ends the whole test at the first such row.
        ASSERT_EQ(log.count, 1u);
        const rec::Entry& e = log.entries[0];
        // The engine's device is logged as 0; the station's is logged as 1.
        EXPECT_EQ(e.device, 0u);
        EXPECT_EQ(e.code, row.code);
        EXPECT_EQ(e.outLength, row.outLength);
        // Must hold before the words are compared, so that only words really sent are read.
        ASSERT_EQ(e.inLength, 4 * row.words.size());
        for (unsigned w = 0; w < row.words.size(); ++w) {
            if (row.words[w] == kCaller)
                EXPECT_GE(e.in[w], kh::kCallerBufferBase) << "word " << w;
            else
                EXPECT_EQ(e.in[w], row.words[w]) << "word " << w;
        }
    }
}

TEST_F(BuilderTest, ViewsComeBackAsThisProcessSeesTheArenaAndFailuresReadEmpty)
{
    auto* record = ArenaMemory(4096);
    // The engine answers with an arena offset, and the builder has to turn it back into a pointer
    // in this process.
    Reply(Offset(record));
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(KxGetFirstInstrument()), record);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(KxMapInstrument(0x7000)), record);
    Reply(0xFFFFFFFF);  // no arena offset: no view
    EXPECT_EQ(KxGetFirstInstrument(), nullptr);
    EXPECT_EQ(KxGetPortBankPatch(0, 3) & 0xFFFF, 0xFFFFu);  // the engine's answer for an empty channel
    // Without the device every builder answers its empty value; the bank/program query
    // answers "no instrument", never bank 0 program 0.
    CloseHandle(device);
    // Keeps TearDown from closing the handle twice. From here on Log, Clear and Reply can't be
    // used.
    device = INVALID_HANDLE_VALUE;
    // Closing the test's handle alone would leave the device there for the builders; unloading the
    // driver takes the device away.
    ASSERT_EQ(kh::UnloadDriver(rec::kService, true), STATUS_SUCCESS);
    // The same answer as above, but now without any reply behind it: the builder itself must
    // supply it.
    EXPECT_EQ(KxGetPortBankPatch(0, 3) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(KxGetFirstInstrument(), nullptr);
    EXPECT_EQ(KxGetBankNumber(0x5150), 0u);
    EXPECT_FALSE(CKxDevice().IsOpen());
    EXPECT_FALSE(CDspdeckDevice().IsOpen());
}

TEST_F(BuilderTest, TheStationWrapperReachesTheStationDevice)
{
    CDspdeckDevice station;
    ASSERT_TRUE(station.IsOpen());
    // out starts at 0, so 0x77 can only have come from the device.
    std::uint32_t in[2] = {7, 8}, out = 0;
    Reply(0x77);
    DWORD outLength = sizeof out;
    EXPECT_EQ(station.Control(IOCTL_DSPDECK_FILTER_COMMAND, in, sizeof in, &out, &outLength), 1);
    EXPECT_EQ(out, 0x77u);
    // Read through the engine handle, yet it holds the station's request: the recorder keeps one
    // log for both devices.
    const rec::Log log = Log();
    ASSERT_EQ(log.count, 1u);
    EXPECT_EQ(log.entries[0].device, 1u);
    EXPECT_EQ(log.entries[0].code, IOCTL_DSPDECK_FILTER_COMMAND);
    EXPECT_EQ(log.entries[0].in[1], 8u);
    station.Close();
    EXPECT_FALSE(station.IsOpen());
    // Set again so that the 0 expected below must have been written by the refused call.
    outLength = 4;
    EXPECT_EQ(station.Control(IOCTL_DSPDECK_FILTER_COMMAND, in, sizeof in, &out, &outLength), 0);
    EXPECT_EQ(outLength, 0u);
}

}  // namespace
