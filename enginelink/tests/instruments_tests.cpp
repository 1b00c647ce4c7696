// The server's instruments in this process: downloads and frees through MessageHandler into
// memory the engine locked, the engine's own view of what was loaded, the wave manager's reset
// of notification windows, the stop that frees nothing, and the RIFF exports.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_drivers.h"
#include "enginelink/rl_instruments.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_requests.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
using orbi::testing::Val;
namespace rt = orbi::testing;

constexpr ArenaOwner kLockedOwner = MakeTag("Rl32");

class ServerInstruments : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::WriteQuietStartSettings(16);
        ASSERT_EQ(rt::StartRivlinkHost(rt::kRivlinkDrivers, false), STATUS_SUCCESS);
        block = InitDriver();
        ASSERT_NE(block, nullptr);
    }
    void TearDown() override
    {
        CleanupDriver();
        kh::Stop();
    }
    std::uint32_t Run(std::uint32_t code, std::uint32_t pointer = 0)
    {
        block->mailbox.result = 0;
        MessageHandler(static_cast<WORD>(code), 0, pointer);
        return Val(block->mailbox.result);
    }
    std::uint32_t Download(const std::string& path, std::uint8_t channel)
    {
        tagKXDownloadRequest& d = block->download;
        std::memset(static_cast<void*>(&d), 0, sizeof d);
        d.flags = 1;
        d.channel = channel;
        d.programOverride = 255;
        std::memcpy(d.path, path.c_str(), path.size() + 1);
        return Run(KXCMD_DOWNLOAD_INSTRUMENT);
    }
    bool EngineKnows(KernelAddr record)
    {
        DWORD valid = 0;
        return RlObjectService(KXOBJ_IS_HANDLE_VALID, {record.offset}, &valid) && valid == 1;
    }

    tagKXGlobal_Objs* block = nullptr;
};

TEST_F(ServerInstruments, DownloadsGoIntoMemoryTheEngineLockedAndFreesGiveItBack)
{
    EXPECT_EQ(Val(block->waveManager.sampleBudget), RlWaveMemory()->budget()) << "the manager wrote the budget";
    const std::size_t before = kh::HostArena().Blocks(kLockedOwner).size();
    const std::string path = rt::ScratchPath("server.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(2, 3, 4, 1), path));
    ASSERT_EQ(Download(path, 4), 0x10000u);
    EXPECT_EQ(Val(block->waveManager.loadedInstruments), 2);
    const KernelAddr first = block->ports[0].channelInstrument[4];
    ASSERT_TRUE(first);
    EXPECT_TRUE(EngineKnows(first)) << "the engine finds the record in its list";
    EXPECT_GT(kh::HostArena().Blocks(kLockedOwner).size(), before);
    EXPECT_EQ(Val(block->waveManager.sampleInUse), RlLoader()->HeldBytes());

    // The handle a client passes is the record's own server address, looked up in the list.
    const auto* rec = kh::HostArena().at<tagKXWave>(first.offset);
    ASSERT_NE(rec, nullptr);
    const std::uint32_t handle = Val(rec->handle).offset;
    EXPECT_EQ(Run(KXCMD_FREE_INSTRUMENT, handle + 2), 0x10015u);
    EXPECT_EQ(Run(KXCMD_FREE_INSTRUMENT, handle), 0x10000u);
    EXPECT_FALSE(EngineKnows(first));
    EXPECT_EQ(Val(block->ports[0].channelInstrument[4]).offset, 0u);
    EXPECT_EQ(Run(KXCMD_FREE_ALL_INSTRUMENTS), 0x10000u);
    EXPECT_EQ(Val(block->waveManager.sampleInUse), 0u);
    // No engine request is left that could reach the freed instruments' pools, and no
    // client views them: they went back with the frees.
    EXPECT_EQ(RlWaveMemory()->retiredCount(), 0u);
    EXPECT_EQ(kh::HostArena().Blocks(kLockedOwner).size(), before) << "every block unlocked and given back";

    // The stop frees no instrument; the engine's shutdown takes the locked memory back.
    ASSERT_EQ(Download(path, 0), 0x10000u);
    EXPECT_EQ(CleanupDriver(), 1);
    EXPECT_EQ(RlLoader(), nullptr);
    EXPECT_TRUE(kh::HostArena().Blocks(kLockedOwner).empty());
}

// Two files of one instrument each, freed and loaded again in turn, so the one freed always
// stands before the other in the list, while another thread asks the engine, again and
// again, whether the instrument that stays loaded meanwhile is listed. Each walk finds it;
// once a free has answered, the freed record's memory reads as zero (its pages went back)
// and the pool is back in the arena's free space, and the load after it puts the record at
// another address: the freed handle names nothing.
TEST_F(ServerInstruments, AFreedPoolGoesBackAfterTheFreeWithoutCuttingShortAWalkOfTheList)
{
    const std::string paths[2] = {rt::ScratchPath("walk-a.orb"), rt::ScratchPath("walk-b.orb")};
    for (unsigned i = 0; i < 2; ++i) {
        rt::OrbPlan plan = rt::BasicOrbPlan(1, 64, 4, 3);
        plan.instruments[0].uniqueGuid = true;
        ASSERT_TRUE(rt::WriteOrbFile(plan, paths[i]));
    }
    std::uint32_t handle[2] = {};
    auto load = [&](unsigned i) {
        if (Download(paths[i], static_cast<std::uint8_t>(i)) != 0x10000u)
            return false;
        handle[i] = Val(block->ports[0].channelInstrument[i]).offset;
        return handle[i] != 0;
    };
    ASSERT_TRUE(load(0) && load(1));

    // The handle that stays loaded, with a generation in the high half: a walk that began
    // and ended within one generation must find it.
    std::atomic<std::uint64_t> stable{0};
    std::atomic<bool> stop{false};
    std::atomic<unsigned> walks{0}, missed{0};
    std::thread walker([&] {
        while (!stop.load()) {
            const std::uint64_t before = stable.load();
            if (static_cast<DWORD>(before) == 0) {
                std::this_thread::yield();
                continue;
            }
            DWORD valid = 0;
            const bool sent = RlObjectService(KXOBJ_IS_HANDLE_VALID, {static_cast<DWORD>(before)}, &valid);
            if (sent && valid != 1 && stable.load() == before)
                ++missed;
            ++walks;
        }
    });
    std::uint64_t generation = 0;
    constexpr unsigned kRounds = 50;
    unsigned zeroed = 0;
    auto rounds = [&] {
        for (unsigned round = 0; round < 2 * kRounds; ++round) {
            const unsigned freed = round % 2, kept = 1 - freed;
            stable.store(++generation << 32 | handle[kept]);
            // A walk or more of this generation before each free.
            const unsigned seen = walks.load();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (walks.load() < seen + 2 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            ASSERT_GE(walks.load(), seen + 2) << "the walks stopped";
            const std::uint32_t old = handle[freed];
            const std::size_t retiredBefore = RlWaveMemory()->retiredCount();
            ASSERT_EQ(Run(KXCMD_FREE_INSTRUMENT, old), 0x10000u) << "round " << round;
            const auto* bytes = static_cast<const std::uint8_t*>(kh::HostArena().bytes(old, kWaveRecordBytes));
            ASSERT_NE(bytes, nullptr);
            zeroed += std::all_of(bytes, bytes + kWaveRecordBytes, [](std::uint8_t b) { return b == 0; }) ? 1 : 0;
            EXPECT_EQ(RlWaveMemory()->retiredCount(), retiredBefore) << "the freed pool went back";
            ASSERT_TRUE(load(freed)) << "round " << round;
            EXPECT_NE(handle[freed], old) << "round " << round << ": a new record at a freed handle";
            EXPECT_FALSE(EngineKnows(KernelAddr(old))) << "round " << round;
        }
    };
    rounds();
    stop.store(true);
    walker.join();
    EXPECT_EQ(missed.load(), 0u) << "walks that did not find a listed instrument, of " << walks.load();
    EXPECT_EQ(zeroed, 2 * kRounds) << "freed records whose memory was given back";
}

// A view a process took of an instrument that is freed keeps the pool's addresses: its bytes
// read as zero, and no load puts anything there. Once the process lets go of its view (its
// record of the instrument now zeros), the next free gives the pool back.
TEST_F(ServerInstruments, AViewOfAFreedInstrumentKeepsItsAddressesUntilItIsLetGo)
{
    const std::string viewed = rt::ScratchPath("viewed.orb"), other = rt::ScratchPath("other.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 8, 4, 1), viewed));
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 8, 4, 1), other));
    const std::size_t before = kh::HostArena().Blocks(kLockedOwner).size();
    ASSERT_EQ(Download(viewed, 0), 0x10000u);
    const std::uint32_t handle = Val(block->ports[0].channelInstrument[0]).offset;
    DWORD view = 0;
    ASSERT_TRUE(RlObjectService(KXOBJ_GET_INSTRUMENT, {handle}, &view) && view == handle);
    const auto* record = kh::HostArena().at<tagKXWave>(view);
    ASSERT_NE(record, nullptr);
    const std::uint32_t poolBytes = Val(record->mappingSize);

    ASSERT_EQ(Run(KXCMD_FREE_INSTRUMENT, handle), 0x10000u);
    EXPECT_EQ(RlWaveMemory()->retiredCount(), 1u) << "the view keeps the pool";
    const auto* bytes = static_cast<const std::uint8_t*>(kh::HostArena().bytes(view, poolBytes));
    EXPECT_TRUE(std::all_of(bytes, bytes + poolBytes, [](std::uint8_t b) { return b == 0; }));
    ASSERT_EQ(Download(other, 1), 0x10000u);
    const std::uint32_t next = Val(block->ports[0].channelInstrument[1]).offset;
    EXPECT_TRUE(next + poolBytes <= view || next >= view + poolBytes) << "a load inside the viewed pool";
    EXPECT_EQ(RlWaveMemory()->retiredCount(), 1u) << "still viewed";

    // The process lets go of its view as a client does, naming the record it read (zeros now).
    DWORD released = 0xFFFF;
    ASSERT_TRUE(RlObjectService(KXOBJ_RELEASE_VIEW, {Val(record->self).offset, view}, &released));
    ASSERT_EQ(Run(KXCMD_FREE_ALL_INSTRUMENTS), 0x10000u);
    EXPECT_EQ(RlWaveMemory()->retiredCount(), 0u);
    EXPECT_EQ(kh::HostArena().Blocks(kLockedOwner).size(), before) << "every pool given back";
}

TEST_F(ServerInstruments, TheResetDropsOnlyWindowsThatNoLongerExist)
{
    auto live = ipc::WindowEndpoint::Create();
    ASSERT_TRUE(live);
    DWORD gone = 0;
    {
        auto old = ipc::WindowEndpoint::Create();
        ASSERT_TRUE(old);
        gone = old->id();
    }
    block->waveManager.notifyWindows[1] = gone;
    block->waveManager.notifyWindows[3] = live->id();
    RlResetWaveManager(1);
    EXPECT_EQ(Val(block->waveManager.notifyWindows[1]), 0u);
    EXPECT_EQ(Val(block->waveManager.notifyWindows[3]), live->id());
    RlResetWaveManager(0);
    EXPECT_EQ(Val(block->waveManager.notifyWindows[3]), 0u);
}

TEST(RiffExports, ListsAndChunksFromTheCurrentPosition)
{
    using namespace orbi::testing;
    const std::string path = ScratchPath("exports.riff");
    WriteBytes(path, Riff("TEST", Cat({List("aaaa", Chunk("one ", U32(1))), List("bbbb", Cat({Chunk("two ", U32(2)), Chunk("six ", Bytes(6, 9))}))})));
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    ASSERT_NE(h, nullptr);
    MMCKINFO form{}, list{};
    form.fccType = mmioFOURCC('T', 'E', 'S', 'T');
    ASSERT_EQ(mmioDescend(h, &form, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    EXPECT_EQ(AdvancePastList(h, mmioFOURCC('a', 'a', 'a', 'a')), 0u);
    EXPECT_EQ(DescendIntoList(h, mmioFOURCC('b', 'b', 'b', 'b'), &list), 0u);
    const std::int64_t at = mmioSeek(h, 0, SEEK_CUR);
    std::uint8_t buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(ReadDataChunk(h, mmioFOURCC('s', 'i', 'x', ' '), nullptr, buffer, 4), 0u);  // cut to what was asked
    EXPECT_EQ(buffer[3], 9);
    EXPECT_EQ(buffer[4], 0xEE);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), at) << "back where it started";
    EXPECT_EQ(ReadDataChunk(h, mmioFOURCC('t', 'w', 'o', ' '), nullptr, buffer, 8), 0u) << "a shorter chunk reads whole";
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(ReadDataChunk(h, mmioFOURCC('n', 'o', 'n', 'e'), nullptr, buffer, 4), 0x101u);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), at);
    EXPECT_EQ(AscendOutOfList(h, &list), 0u);
    EXPECT_EQ(DescendIntoList(h, mmioFOURCC('c', 'c', 'c', 'c'), &list), 0x101u);
    EXPECT_EQ(AdvancePastList(nullptr, 0), 0x101u);
    mmioClose(h);
}

}  // namespace
