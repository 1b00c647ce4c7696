// The mixer state file kx.dat: its bytes, the checks after reading it, the safe save, and
// the server's start and stop restoring and saving it.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include <gtest/gtest.h>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_mixer_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/khost/khost.h"
#include "platform/riff/riff.h"
#include "testing/file_faults.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
using orbi::riff::GetU32;
using orbi::testing::Val;

// Several tests lean on the zeroes: a refused file is shown to leave the block alone by a channel
// count that is still 0, and a restored level can only have come from the file.
std::unique_ptr<tagKXGlobal_Objs> NewBlock()
{
    return std::make_unique<tagKXGlobal_Objs>();  // value-initialised: all zero
}

// A mixer area where every byte says where it came from, every slot is in use with its
// instance addresses and every register is bound into a chain.
void FillMixer(tagKXGlobal_Objs& b)
{
    b.inputChannelCount = 32;
    b.auxBusCount = 8;
    b.effectCount = 4;
    auto bound = [](tagMAREG& r, std::uint8_t value) {
        r.value = value;
        // The top bit marks the register as bound. A restore has to clear it and the link below,
        // while channel and controller stay.
        r.binding = 0x80 | 2;
        r.channel = 5;
        r.controller = 7;
        r.next = KernelAddr(0x123456);
    };
    for (unsigned i = 0; i < kMixInputs; ++i) {
        tagVChannel& c = b.channels[i];
        c.meter = static_cast<std::uint8_t>(i);
        bound(c.volume, static_cast<std::uint8_t>(100 - i));
        bound(c.pan, static_cast<std::uint8_t>(i * 4));
        for (unsigned s = 0; s < kAuxBuses; ++s)
            bound(c.send[s], static_cast<std::uint8_t>(s * 16 + i % 16));
        for (unsigned s = 0; s < kAuxBuses; ++s)
            c.postFader[s] = static_cast<std::uint8_t>(s & 1);
        // The low bits hold the slot's index, so slots differ from each other, and the two
        // addresses are non-zero so that a save that wrote them would be noticed.
        for (unsigned s = 0; s < kSlotsPerStage; ++s)
            c.slots[s] = tagKXEffectSlot{0x30000u | s, CallerAddr(0x5000), KernelAddr(0x6000)};
        c.output = i / 2;
    }
    for (unsigned k = 0; k < kAuxBuses; ++k) {
        tagABus& bus = b.buses[k];
        bound(bus.returnLeft, static_cast<std::uint8_t>(90 + k));
        bound(bus.returnRight, static_cast<std::uint8_t>(80 + k));
        for (unsigned s = 0; s < kSlotsPerStage; ++s)
            bus.slots[s] = tagKXEffectSlot{0x70000u | s, CallerAddr(0x5000), KernelAddr(0x6000)};
        bus.output = k;
    }
}

// A folder of this test process's own on the build's disk.
std::string Folder()
{
    const std::string f = orbi::testing::kRivlinkScratch + std::string("/mixer-state-") + std::to_string(::getpid());
    std::filesystem::create_directories(f);
    return f;
}

std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Looks at every channel and bus, not only those the counts say are in use. Of a register's
// binding only the bound bit has to be clear; its other bits are not checked.
void ExpectFreeAndUnbound(const tagKXGlobal_Objs& b)
{
    auto unbound = [](const tagMAREG& r) {
        EXPECT_EQ(r.binding & kMaregBound, 0);
        EXPECT_EQ(Val(r.next).offset, 0u);
    };
    for (const tagVChannel& c : b.channels) {
        unbound(c.volume);
        unbound(c.pan);
        for (const tagMAREG& s : c.send)
            unbound(s);
        for (const tagKXEffectSlot& s : c.slots) {
            EXPECT_EQ(Val(s.flags), 0u);
            EXPECT_EQ(Val(s.instanceUser).offset, 0u);
            EXPECT_EQ(Val(s.instance).offset, 0u);
        }
    }
    for (const tagABus& bus : b.buses) {
        unbound(bus.returnLeft);
        unbound(bus.returnRight);
        for (const tagKXEffectSlot& s : bus.slots)
            EXPECT_EQ(Val(s.flags) | Val(s.instanceUser).offset | Val(s.instance).offset, 0u);
    }
}

// Pins the layout byte by byte, since a shifted field would still pass a round trip if the writer
// and the reader moved together.
TEST(MixerStateFile, BytesAreTheMixerAreaWithoutAddresses)
{
    auto b = NewBlock();
    FillMixer(*b);
    const std::vector<std::uint8_t> f = RlMixerStateBytes(*b);
    // A 12-byte header, 32 channels of 141 bytes and 8 buses of 68: 12 + 4,512 + 544 = 5,068.
    ASSERT_EQ(f.size(), 5068u);
    EXPECT_EQ(GetU32(&f[0]), 0x20005u);
    EXPECT_EQ(GetU32(&f[4]), 32u);
    EXPECT_EQ(GetU32(&f[8]), 8u);
    // Channel 3 at 12 + 3 x 141: meter, volume register, pan register, ...
    const std::uint8_t* c3 = &f[12 + 3 * 141];
    EXPECT_EQ(c3[0], 3);
    EXPECT_EQ(c3[1], 97);                  // volume value
    EXPECT_EQ(c3[2], 0x82);                // binding as it stands
    EXPECT_EQ(GetU32(c3 + 5), 0u);         // chain link: an address, written 0
    EXPECT_EQ(c3[9], 12);                  // pan value
    EXPECT_EQ(c3[81 + 1], 1);              // post-fader flag of send 1
    EXPECT_EQ(GetU32(c3 + 89), 0x30000u);  // slot 0 word
    EXPECT_EQ(GetU32(c3 + 93), 0u);        // its two addresses
    EXPECT_EQ(GetU32(c3 + 97), 0u);
    EXPECT_EQ(GetU32(c3 + 137), 1u);       // output
    // Bus 2 at 4,524 + 2 x 68.
    const std::uint8_t* b2 = &f[4524 + 2 * 68];
    EXPECT_EQ(b2[0], 92);
    EXPECT_EQ(b2[8], 82);
    EXPECT_EQ(GetU32(b2 + 16 + 12), 0x70001u);
    EXPECT_EQ(GetU32(b2 + 64), 2u);
}

TEST(MixerStateFile, RoundTripKeepsEveryLevelAndComesBackUnbound)
{
    auto b = NewBlock();
    FillMixer(*b);
    const std::string path = Folder() + "/roundtrip-kx.dat";
    // The folder is not emptied between runs, and a process id can come round again, so an old
    // file could otherwise be there.
    std::filesystem::remove(path);
    ASSERT_TRUE(RlWriteMixerStateFile(path, *b));
    EXPECT_EQ(std::filesystem::file_size(path), 5068u);

    auto back = NewBlock();
    // The file's header has room only for the version and the two counts, so the effect count
    // cannot come from it.
    back->effectCount = 4;
    ASSERT_EQ(RlReadMixerStateFile(path, *back), RlMixerRestore::Restored);
    EXPECT_EQ(Val(back->inputChannelCount), 32u);
    EXPECT_EQ(Val(back->auxBusCount), 8u);
    for (unsigned i = 0; i < kMixInputs; ++i) {
        SCOPED_TRACE(i);
        const tagVChannel& c = back->channels[i];
        EXPECT_EQ(c.volume.value, b->channels[i].volume.value);
        EXPECT_EQ(c.pan.value, b->channels[i].pan.value);
        EXPECT_EQ(c.volume.channel, 5);  // the binding's other bytes stay
        for (unsigned s = 0; s < kAuxBuses; ++s) {
            EXPECT_EQ(c.send[s].value, b->channels[i].send[s].value);
            EXPECT_EQ(c.postFader[s], b->channels[i].postFader[s]);
        }
        EXPECT_EQ(Val(c.output), Val(b->channels[i].output));
    }
    for (unsigned k = 0; k < kAuxBuses; ++k) {
        EXPECT_EQ(back->buses[k].returnLeft.value, b->buses[k].returnLeft.value);
        EXPECT_EQ(back->buses[k].returnRight.value, b->buses[k].returnRight.value);
        EXPECT_EQ(Val(back->buses[k].output), k);
    }
    // Slots stored in use (0x30000 | index) come back free, whatever the index; registers
    // come back out of every chain.
    ExpectFreeAndUnbound(*back);
}

TEST(MixerStateFile, ValuesOutOfRangeAreCleanedAndForeignFilesIgnored)
{
    auto b = NewBlock();
    FillMixer(*b);
    // Pans of 200 on an even and an odd channel bring out the two different repairs. The volumes
    // 128 and 127 sit on either side of the limit, so only the first is replaced.
    b->channels[2].pan.value = 200;
    b->channels[3].pan.value = 200;
    b->channels[4].volume.value = 128;
    b->channels[5].volume.value = 127;
    b->buses[1].returnLeft.value = 255;
    b->buses[1].returnRight.value = 130;
    std::vector<std::uint8_t> bytes = RlMixerStateBytes(*b);

    auto back = NewBlock();
    ASSERT_EQ(RlApplyMixerState(bytes, *back), RlMixerRestore::Restored);
    // A bad pan goes to one end of the range by the channel's parity, while a bad volume or bus
    // return becomes 96 whatever it was: 128, 255 and 130 all end there.
    EXPECT_EQ(back->channels[2].pan.value, 127);  // even channel
    EXPECT_EQ(back->channels[3].pan.value, 0);    // odd channel
    EXPECT_EQ(back->channels[4].volume.value, 96);
    EXPECT_EQ(back->channels[5].volume.value, 127);
    EXPECT_EQ(back->buses[1].returnLeft.value, 96);
    EXPECT_EQ(back->buses[1].returnRight.value, 96);

    // More channels or buses than the mixer has: read, then the mixer goes to its defaults.
    for (const auto& [at, value] : {std::pair{4u, 33u}, std::pair{8u, 9u}}) {
        std::vector<std::uint8_t> big = bytes;
        orbi::riff::PutU32(&big[at], value);
        auto r = NewBlock();
        EXPECT_EQ(RlApplyMixerState(big, *r), RlMixerRestore::OutOfRange) << at;
    }

    // Another version, or a cut file: the block is not touched.
    std::vector<std::uint8_t> old = bytes;
    orbi::riff::PutU32(&old[0], 0x20004);
    auto untouched = NewBlock();
    // A marker: 33 is neither the block's zero nor the file's 100 for channel 0, so it survives
    // only if both refused reads write nothing.
    untouched->channels[0].volume.value = 33;
    EXPECT_EQ(RlApplyMixerState(old, *untouched), RlMixerRestore::Foreign);
    // One byte short of the full 5,068 is already refused. The version word in these bytes is
    // still the right one, so the length alone decides.
    bytes.resize(5067);
    EXPECT_EQ(RlApplyMixerState(bytes, *untouched), RlMixerRestore::Foreign);
    EXPECT_EQ(untouched->channels[0].volume.value, 33);
    EXPECT_EQ(Val(untouched->inputChannelCount), 0u);

    EXPECT_EQ(RlReadMixerStateFile(Folder() + "/no-such-kx.dat", *untouched),
              RlMixerRestore::NoFile);
}

TEST(MixerStateFile, AFailedSaveLeavesTheOldFileWhole)
{
    auto b = NewBlock();
    FillMixer(*b);
    const std::string path = Folder() + "/safe-kx.dat";
    std::filesystem::remove(path);
    ASSERT_TRUE(RlWriteMixerStateFile(path, *b));
    const std::vector<std::uint8_t> before = FileBytes(path);

    // Makes the new content differ from the file, or an overwritten file would look the same as a
    // kept one.
    b->channels[0].volume.value = 1;
    // Fails the save at the sync and then at the rename, two steps at which the old file must
    // still be in place. The fault object lives for one pass, so the save after the loop runs
    // without it.
    for (int op : {static_cast<int>(orbi::riff::FileOp::kSync), static_cast<int>(orbi::riff::FileOp::kRename)}) {
        orbi::testing::FaultAt fault(1, ENOSPC, true, op);
        int error = 0;
        EXPECT_FALSE(RlWriteMixerStateFile(path, *b, &error));
        EXPECT_EQ(error, ENOSPC) << "the reason a stop names";
        EXPECT_GE(fault.failed(), 1);
        EXPECT_EQ(FileBytes(path), before);
    }
    // Nothing of the failed saves is left beside it.
    for (const auto& e : std::filesystem::directory_iterator(Folder()))
        EXPECT_EQ(e.path().filename().string().find(".orbi-"), std::string::npos) << e.path();
    ASSERT_TRUE(RlWriteMixerStateFile(path, *b));
    // Byte 13 is the volume of channel 0: the 12-byte header, then the meter byte.
    EXPECT_EQ(FileBytes(path)[13], 1);
}

// --- The server's start and stop ----------------------------------------------------------------

class MixerStateStart : public ::testing::Test {
protected:
    void SetUp() override { orbi::testing::WriteQuietStartSettings(); }
    void TearDown() override
    {
        // The driver is cleaned up while the kernel host still runs. The first test has already
        // called CleanupDriver by then, so a second call must do no harm.
        CleanupDriver();
        kh::Stop();
    }
};

TEST_F(MixerStateStart, TheStartRestoresKxDatAndTheStopSavesIt)
{
    ASSERT_EQ(orbi::testing::StartRivlinkHost(orbi::testing::kRivlinkDrivers, false), STATUS_SUCCESS);
    auto saved = NewBlock();
    FillMixer(*saved);
    // The counts differ from the 32 and 8 of FillMixer, and 6 also differs from the engine's
    // default of 2 channels, so the start must have taken it from the file.
    saved->inputChannelCount = 6;
    saved->auxBusCount = 2;
    saved->channels[2].pan.value = 200;
    saved->channels[3].pan.value = 200;
    const std::string path = RlMixerStatePath();
    ASSERT_FALSE(path.empty());
    // Has to be on disk before InitDriver, which is where the restore happens.
    ASSERT_TRUE(RlWriteMixerStateFile(path, *saved));

    tagKXGlobal_Objs* block = InitDriver();
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(Val(block->flags) & kFlagsMixerRestored);
    EXPECT_EQ(Val(block->inputChannelCount), 6u);
    EXPECT_EQ(Val(block->auxBusCount), 2u);
    EXPECT_EQ(block->channels[0].volume.value, 100);
    EXPECT_EQ(block->channels[2].pan.value, 127);
    EXPECT_EQ(block->channels[3].pan.value, 0);
    // Bus 7 lies outside the 2 buses in use, yet its return comes back as 80 + 7 = 87: the counts
    // do not limit what is restored.
    EXPECT_EQ(block->buses[7].returnRight.value, 87);
    ExpectFreeAndUnbound(*block);

    // A change made while the server runs is in the file after the stop.
    block->channels[9].volume.value = 11;
    block->buses[0].returnLeft.value = 12;
    CleanupDriver();
    const std::vector<std::uint8_t> f = FileBytes(path);
    ASSERT_EQ(f.size(), 5068u);
    EXPECT_EQ(f[12 + 9 * 141 + 1], 11);
    EXPECT_EQ(f[4524], 12);
    EXPECT_EQ(GetU32(&f[4]), 6u);
}

TEST_F(MixerStateStart, AFileWithTooManyChannelsResetsTheMixer)
{
    ASSERT_EQ(orbi::testing::StartRivlinkHost(orbi::testing::kRivlinkDrivers, false), STATUS_SUCCESS);
    auto saved = NewBlock();
    FillMixer(*saved);
    // The writer does not check the counts, so 40 reaches the file and the start has to deal with
    // it. The volume of 5 would give away a reset that kept the file's levels.
    saved->inputChannelCount = 40;
    saved->channels[0].volume.value = 5;
    ASSERT_TRUE(RlWriteMixerStateFile(RlMixerStatePath(), *saved));

    tagKXGlobal_Objs* block = InitDriver();
    ASSERT_NE(block, nullptr);
    // The flag is set after a reset as well, so it does not tell whether the file's values were
    // kept.
    EXPECT_TRUE(Val(block->flags) & kFlagsMixerRestored);
    // The engine's defaults: 2 channels in use, unity volume.
    EXPECT_EQ(Val(block->inputChannelCount), 2u);
    EXPECT_EQ(block->channels[0].volume.value, kUnityLevel);
}

}  // namespace
