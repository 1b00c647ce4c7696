// The driver frame: device and link, completion rules of every request, the requests
// that do nothing, the CPU clock, and a driver entry whose device cannot be created.
#include <chrono>
#include <cstring>
#include <tuple>
#include <vector>

#include "engine/driver/tests/driver_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::KxDriverTest;

using FrameTest = KxDriverTest;

TEST_F(FrameTest, DeviceOpensByEveryNameFormAndHandlesChangeNothing)
{
    ASSERT_EQ(Init(), 0u);
    tagKXGlobal_Objs* block = MapBlock();
    ASSERT_NE(block, nullptr);
    std::vector<std::uint8_t> before(reinterpret_cast<std::uint8_t*>(block),
                                     reinterpret_cast<std::uint8_t*>(block) + kBlockBytes);
    for (const char* name : {"\\\\.\\Kxwave1", "\\\\.\\Global\\KXWAVE1", "\\\\.\\kxwave1"}) {
        HANDLE h = CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(std::memcmp(before.data(), block, kBlockBytes), 0);
    EXPECT_EQ(CreateFile("\\\\.\\Kxwave0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

// A caller's holds: the engine sets the flags, keeps them while any of the caller's takes
// stands, and clears them with the last let-go; while the engine is down it takes nothing.
TEST_F(FrameTest, HoldsAreSetByTheEngineAndClearedWithTheirLastLetGo)
{
    ASSERT_EQ(Init(), 0u);
    tagKXGlobal_Objs* block = MapBlock();
    ASSERT_NE(block, nullptr);
    const auto hold = [&](std::uint32_t holds, bool on) {
        const KxHoldRequest in{holds, on ? 1u : 0u};
        std::uint32_t out = 7;
        EXPECT_EQ(Send(IOCTL_KX_HOLD_ENGINE, &in, sizeof in, &out, 4).status, STATUS_SUCCESS);
        return out;
    };
    const auto held = [&] {
        return std::make_tuple(std::uint32_t{block->hold}, block->waveManager.dwStatus & kWmSuspended,
                               std::uint32_t{block->engineFlags} & kEngineMixerHold);
    };
    const auto none = std::make_tuple(0u, 0u, 0u);
    const auto all = std::make_tuple(1u, kWmSuspended, std::uint32_t{kEngineMixerHold});
    ASSERT_EQ(held(), none);
    EXPECT_EQ(hold(kHoldAll, true), 0u);
    EXPECT_EQ(held(), all);
    EXPECT_EQ(hold(kHoldEngineWord | kHoldSuspended, true), 0u);
    EXPECT_EQ(hold(kHoldAll, false), 0u);
    EXPECT_EQ(held(), std::make_tuple(1u, kWmSuspended, 0u)) << "the second take still holds its two";
    EXPECT_EQ(hold(kHoldEngineWord | kHoldSuspended, false), 0u);
    EXPECT_EQ(held(), none);
    Shutdown();
    EXPECT_EQ(hold(kHoldAll, true), 1u) << "no engine: nothing taken";
}

// Every request with buffers shorter than its layout (or unreadable) completes with
// STATUS_INVALID_PARAMETER and 0 bytes, and changes nothing.
TEST_F(FrameTest, ShortOrUnprobeableBuffersAreRefused)
{
    ASSERT_EQ(Init(), 0u);
    tagKXGlobal_Objs* block = MapBlock();
    ASSERT_NE(block, nullptr);
    struct Case {
        std::uint32_t code, in, out;
    };
    const Case cases[] = {
        {IOCTL_KX_MEASURE_CPU_CLOCK, 0, 3},    {IOCTL_KX_OPEN_PORT, 4, 4},         {IOCTL_KX_OPEN_PORT, 8, 0},
        {IOCTL_KX_CLOSE_PORT, 0, 4},           {IOCTL_KX_DIAG_TEST_PAGE, 0, 2},    {IOCTL_KX_MASTER_VOLUME, 0, 4},
        {IOCTL_KX_MAP_OBJECT, 4, 4},           {IOCTL_KX_MAP_OBJECT, 8, 0},        {IOCTL_KX_UNMAP_OBJECT, 8, 0},
        {IOCTL_KX_MAP_GLOBAL_BLOCK, 0, 3},     {IOCTL_KX_UNMAP_GLOBAL_BLOCK, 0, 0}, {IOCTL_KX_ALLOC_SHARED_MEMORY, 8, 4},
        {IOCTL_KX_FREE_SHARED_MEMORY, 8, 0},   {IOCTL_KX_OBJECT_SERVICE, 0, 4},    {IOCTL_KX_LOCK_USER_BUFFER, 12, 4},
        {IOCTL_KX_UNLOCK_USER_BUFFER, 8, 0},
    };
    std::vector<std::uint8_t> before(reinterpret_cast<std::uint8_t*>(block),
                                     reinterpret_cast<std::uint8_t*>(block) + kBlockBytes);
    const auto holdings = orbi::testing::KxProbe().holdings(-1);
    for (const Case& c : cases) {
        std::uint8_t in[16] = {}, out[16];
        std::memset(out, 0x5A, sizeof out);
        orbi::testing::KxReply r = Send(c.code, in, c.in, out, c.out);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER) << std::hex << c.code;
        EXPECT_EQ(r.bytes, 0u) << std::hex << c.code;
        EXPECT_EQ(out[0], 0x5A) << std::hex << c.code;
    }
    EXPECT_EQ(std::memcmp(before.data(), block, kBlockBytes), 0);
    const auto after = orbi::testing::KxProbe().holdings(-1);
    EXPECT_EQ(after.views, holdings.views);
    EXPECT_EQ(after.allocations, holdings.allocations);

    // A method-3 input that cannot be read.
    std::uint32_t out = 0x5A5A5A5A;
    auto r = Send(IOCTL_KX_MAP_OBJECT, reinterpret_cast<void*>(16), 8, &out, 4);
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(out, 0x5A5A5A5Au);
    // The block map needs no input at all.
    r = Send(IOCTL_KX_MAP_GLOBAL_BLOCK, nullptr, 0, &out, 4);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_NE(out, 0u);
}

TEST_F(FrameTest, RequestsThatAreNotServedCompleteAndChangeNothing)
{
    ASSERT_EQ(Init(), 0u);
    tagKXGlobal_Objs* block = MapBlock();
    ASSERT_NE(block, nullptr);
    std::vector<std::uint8_t> before(reinterpret_cast<std::uint8_t*>(block),
                                     reinterpret_cast<std::uint8_t*>(block) + kBlockBytes);
    for (std::uint32_t code : {IOCTL_KX_ATTACH_EFFECT_SLOT, IOCTL_KX_DETACH_EFFECT_SLOT, KxControlCode(0x808, 1),
                               KxControlCode(0x816, 3), KxControlCode(0x900, 0)}) {
        std::uint32_t in[2] = {block->kernelBlock.offset + 83771, 1}, out[2] = {7, 7};
        auto r = Send(code, in, 8, out, 8);
        EXPECT_EQ(r.status, STATUS_SUCCESS) << std::hex << code;
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_EQ(out[0], 7u);
    }
    EXPECT_EQ(std::memcmp(before.data(), block, kBlockBytes), 0);
}

// Before init (and after shutdown) the requests that need the block do nothing; the
// block map answers 0.
TEST_F(FrameTest, RequestsNeedingTheBlockDoNothingWhileTheEngineIsDown)
{
    for (int round = 0; round < 2; ++round) {
        std::uint32_t view = 0x5A5A5A5A;
        auto r = Send(IOCTL_KX_MAP_GLOBAL_BLOCK, nullptr, 0, &view, 4);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(view, 0u);
        KxPortRequest port{0, kOpenStationMode};
        std::uint32_t status = 0x5A5A5A5A;
        r = Send(IOCTL_KX_OPEN_PORT, &port, 8, &status, 4);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(status, 0x5A5A5A5Au);
        KxMasterVolumeIo volume{0, 0x5A5A5A5A};
        r = Send(IOCTL_KX_MASTER_VOLUME, nullptr, 0, &volume, 8);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(volume.value, 0x5A5A5A5Au);
        for (std::uint32_t code : {IOCTL_KX_SET_GM_EFFECT_TABLES, IOCTL_KX_RESET_MIXER, IOCTL_KX_SHUTDOWN_ENGINE}) {
            r = Send(code, nullptr, 0, nullptr, 0);
            EXPECT_EQ(r.status, STATUS_SUCCESS);
        }
        EXPECT_EQ(StationLog().runStarts, 0u);
        EXPECT_EQ(orbi::testing::KxProbe().holdings(-1).engine, 0u);
        if (round == 0) {
            ASSERT_EQ(Init(), 0u);
            Shutdown();
        }
    }
}

TEST_F(FrameTest, MasterVolumeFollowsTheFlagsDword)
{
    ASSERT_EQ(Init(), 0u);
    tagKXGlobal_Objs* block = MapBlock();
    ASSERT_NE(block, nullptr);
    KxMasterVolumeIo io{1, 77};
    Send(IOCTL_KX_MASTER_VOLUME, nullptr, 0, &io, 8);  // bit 0 clear: nothing
    EXPECT_EQ(io.value, 77u);
    EXPECT_EQ(orbi::testing::KxProbe().state().masterVolume, 0u);

    block->flags = kFlagsWdm | kFlagsEngineUp;  // as init leaves it, plus the WDM bit
    io = {0, 5};
    Send(IOCTL_KX_MASTER_VOLUME, nullptr, 0, &io, 8);
    EXPECT_EQ(io.value, 0xFFFFFFFFu);

    block->flags = kFlagsWdm;  // the link library rewrites the dword when it starts
    io = {1, 300};
    Send(IOCTL_KX_MASTER_VOLUME, nullptr, 0, &io, 8);
    io = {0, 0};
    Send(IOCTL_KX_MASTER_VOLUME, nullptr, 0, &io, 8);
    EXPECT_EQ(io.value, 300u);
}

ULONGLONG g_tscCalls = 0;
ULONGLONG FakeCounter()
{
    // Start at a value near the top of 32 bits so a wrap would show: 3 GHz for half a second.
    return g_tscCalls++ == 0 ? 0xFFFF'0000ull : 0xFFFF'0000ull + 1'500'000'000ull;
}

TEST_F(FrameTest, CpuClockIsMeasuredOverHalfASecond)
{
    g_tscCalls = 0;
    orbi::kh::SetTimeStampCounter(FakeCounter);
    std::uint32_t mhz = 0;
    const auto start = std::chrono::steady_clock::now();
    auto r = Send(IOCTL_KX_MEASURE_CPU_CLOCK, nullptr, 0, &mhz, 4);
    const auto waited = std::chrono::steady_clock::now() - start;
    orbi::kh::SetTimeStampCounter(nullptr);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 4u);
    EXPECT_EQ(mhz, 3000u);
    EXPECT_GE(waited, std::chrono::milliseconds(450));
}

// A second engine driver finds the device name taken: its driver entry fails instead of
// reporting success, and the first driver is untouched.
TEST_F(FrameTest, DriverEntryReportsAFailedDeviceCreation)
{
    ASSERT_EQ(Init(), 0u);
    const NTSTATUS status = orbi::kh::LoadDriver("KXWAVE2", "\\SystemRoot\\System32\\drivers\\kxprobe2.sys");
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_FALSE(orbi::kh::DriverLoaded("KXWAVE2"));
    EXPECT_NE(MapBlock(), nullptr);
}

}  // namespace
