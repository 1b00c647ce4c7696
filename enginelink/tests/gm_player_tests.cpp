// The streaming configuration, the program-change service with its slot tables, the legacy
// General MIDI player's set-up over a bank file built here, the bank reader's checks, and the
// compiled-in effect presets run through the engine's synthesis reverb.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/legacy_output.h"
#include "enginelink/rivlink32.h"
#include "enginelink/pool_table.h"
#include "enginelink/rivlink_midi.h"
#include "enginelink/rl_gm_player.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/arena/arena.h"
#include "platform/khost/khost.h"
#include "platform/registry/registry.h"
#include "platform/riff/riff.h"
#include "shared/kx_requests.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
namespace rt = orbi::testing;
using orbi::testing::Val;

// Makes an empty scratch folder. The process id in its name keeps test programs running side by
// side apart, and the slash at the end lets callers append a file name directly.
std::string Folder(const char* what)
{
    const std::string f = rt::kRivlinkScratch + std::string("/gm-") + what + "-" + std::to_string(::getpid()) + "/";
    std::filesystem::remove_all(f);
    std::filesystem::create_directories(f);
    return f;
}

// --- A legacy bank built here -------------------------------------------------------------------

constexpr std::uint32_t kSampleArea = 120000;  // behind every record
// One unit is 512 bytes, so 4 units give the 2,048.
constexpr std::uint16_t kBudgetUnits = 4;      // 2,048 bytes per slot, 4,096 per slot buffer

// One sample region as a test describes it. The length counts 16-bit words, so 100 words take 200
// bytes in the file and in the slot buffer. A region whose reuse bit is set may have length and
// offset 0, since it brings no samples.
struct Region {
    std::uint16_t words;      // sample length
    std::uint32_t offset;     // in the file
    std::uint16_t rootKey;
};

// A legacy bank file held in memory: header, key table, program records and a sample area behind
// them. Tests fill in records, then either hand the image to the loader through Reader or put it
// on disk with Write for the player's set-up.
class Bank {
public:
    Bank() : m_bytes(kSampleArea + 65536, 0)
    {
        // Bytes 132 and 134 decide the slot budget. Only the low byte of the 16-bit unit count is
        // set, which is enough for 4.
        m_bytes[132] = 0;
        m_bytes[134] = kBudgetUnits;
        for (unsigned i = 0; i < kLegacyKeyTableBytes; ++i)
            m_bytes[kLegacyKeyTableOffset + i] = static_cast<std::uint8_t>(i * 3);
        // i * 13 alone would repeat every 256 bytes; adding i / 256 makes neighbouring runs
        // differ, so samples copied from a wrong offset do not compare equal by chance.
        for (std::size_t i = kSampleArea; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    }
    // Writes one program's record. Bit n of reuse marks region n as taking over earlier samples:
    // 0b010 makes region 1 share those of region 0. declaredRegions puts a count into the header
    // that differs from the regions given; ~0u, the default, means their real number.
    void Record(unsigned program, bool drums, const std::vector<Region>& regions, std::uint32_t reuse = 0,
                unsigned declaredRegions = ~0u)
    {
        const std::size_t at = (drums ? kLegacyDrumBase : kLegacyMelodicBase) + std::size_t{program} * kLegacyRecordBytes;
        std::uint8_t* r = &m_bytes[at];
        // A record may be written twice for the same program; clearing it first leaves no zone of
        // the longer one behind.
        std::memset(r, 0, kLegacyRecordBytes);
        riff::PutU16(r + 4, static_cast<WORD>(declaredRegions == ~0u ? regions.size() : declaredRegions));
        riff::PutU32(r + 10, reuse);
        std::uint8_t* data = r + kLegacyRecordHeaderBytes;
        // The value depends on the program, so a test can see that the right record was read:
        // program 10 gives 0x10A, which comes back in outShiftOffset.
        riff::PutU16(data + 8, static_cast<WORD>(0x100 + program));  // an instrument field, kept
        for (std::size_t i = 0; i < regions.size(); ++i) {
            // Zones begin 80 bytes into the record's data and take 48 bytes each, so region 2
            // starts at byte 176.
            std::uint8_t* zone = data + 80 + 48 * i;
            riff::PutU16(zone, regions[i].words);
            riff::PutU16(zone + 6, regions[i].rootKey);
            riff::PutU32(zone + 14, regions[i].offset);
        }
    }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk when this returns.
    void Write(const std::string& path) const
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(m_bytes.data()),
                                                    static_cast<std::streamsize>(m_bytes.size()));
    }
    // The returned function keeps a pointer to this bank, so the bank must outlive it. It reads
    // the image as it is at the time of the call, including records written later.
    RlReadAt Reader() const
    {
        return [this](std::uint64_t offset, void* out, std::uint32_t bytes) {
            // The offset is checked first, so the subtraction cannot wrap, and no sum of offset
            // and length is formed that could overflow. A read that passes the end fails whole and
            // copies nothing.
            if (offset > m_bytes.size() || bytes > m_bytes.size() - offset)
                return false;
            std::memcpy(out, m_bytes.data() + offset, bytes);
            return true;
        };
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

TEST(LegacyBank, TheHeaderGivesTheSlotBudgetAndTheKeyTable)
{
    struct Case {
        std::uint8_t byte132;
        std::uint16_t units;
        std::uint32_t budget;
    };
    // The budget is units times 512: 4 gives 2048 and 128 gives 65536, the largest. Counts of 0
    // and 129 are outside that range and give 65536 as well, and so does a byte 132 of 2, whatever
    // the units say.
    for (const Case& c : {Case{0, 4, 2048}, Case{0, 128, 65536}, Case{1, 1, 512}, Case{2, 4, 65536},
                          Case{0, 0, 65536}, Case{0, 129, 65536}}) {
        // The file ends exactly with the key table, so taking one byte away is enough to make the
        // header read fail.
        std::vector<std::uint8_t> f(kLegacyKeyTableOffset + kLegacyKeyTableBytes, 0x5A);
        f[132] = c.byte132;
        riff::PutU16(&f[134], c.units);
        RlLegacyBankHeader h;
        const RlReadAt read = [&](std::uint64_t o, void* out, std::uint32_t n) {
            if (o + n > f.size())
                return false;
            std::memcpy(out, f.data() + o, n);
            return true;
        };
        ASSERT_TRUE(RlReadLegacyBankHeader(read, h));
        EXPECT_EQ(h.slotBudget, c.budget) << int(c.byte132) << " " << c.units;
        EXPECT_EQ(h.keyTable[511], 0x5A);
        f.pop_back();  // one byte short of the key table
        EXPECT_FALSE(RlReadLegacyBankHeader(read, h));
    }
}

TEST(LegacyBank, AProgramsSamplesGoIntoTheSlotBufferAndItsZonesPointThere)
{
    Bank bank;
    // Region 0 fills bytes 0 to 199 of the buffer. Region 1 reuses them and takes no room, so
    // region 2's 100 bytes start at 200.
    bank.Record(10, false, {{100, kSampleArea, 60}, {0, 0, 61}, {50, kSampleArea + 1000, 62}}, 0b010);
    std::vector<std::uint8_t> buffer(4096, 0xEE);
    tagKXGmInstrument out;
    // The loader takes the buffer twice: as a pointer to copy the samples to, and as the kernel
    // address that the zones are pointed into. 0x10000 is never dereferenced here, only compared.
    ASSERT_TRUE(RlLoadLegacyProgram(bank.Reader(), 10, false, buffer.data(), 4096, KernelAddr(0x10000), out));
    EXPECT_EQ(Val(out.outShiftOffset), 0x100 + 10);
    EXPECT_EQ(Val(out.zones[0].samples).offset, 0x10000u);
    EXPECT_EQ(Val(out.zones[1].samples).offset, 0x10000u) << "region 1 reuses region 0's samples";
    EXPECT_EQ(Val(out.zones[2].samples).offset, 0x10000u + 200);
    EXPECT_EQ(Val(out.zones[2].rootKey), 62);
    EXPECT_EQ(Val(out.zones[3].present), 0) << "the zone after the last region ends the list";
    EXPECT_EQ(std::memcmp(buffer.data(), &bank.bytes()[kSampleArea], 200), 0);
    EXPECT_EQ(std::memcmp(buffer.data() + 200, &bank.bytes()[kSampleArea + 1000], 100), 0);
    // The first byte behind the 300 copied ones still has its fill value, so the load wrote no
    // further than the samples reach.
    EXPECT_EQ(buffer[300], 0xEE);
}

TEST(LegacyBank, RecordsTheSlotCannotHoldAreRefused)
{
    Bank bank;
    std::vector<std::uint8_t> buffer(4096);
    tagKXGmInstrument out;
    // All loads share one output, so after the last refusal the check on zone 0 would see anything
    // left by the earlier loads that succeeded.
    const auto load = [&](unsigned program) {
        return RlLoadLegacyProgram(bank.Reader(), program, false, buffer.data(), 4096, KernelAddr(0x10000), out);
    };
    // Fifteen regions are the most a record may have. They come to only 300 bytes, so the refusal
    // of the next record is due to its count of 16 and not to its size.
    bank.Record(20, false, std::vector<Region>(15, {10, kSampleArea, 60}));
    EXPECT_TRUE(load(20));
    bank.Record(21, false, std::vector<Region>(15, {10, kSampleArea, 60}), 0, 16);  // 16 declared
    EXPECT_FALSE(load(21));
    // 2048 words are 4096 bytes, the whole buffer. The next record has 1024 + 1025 = 2049 words,
    // which is 4098 bytes and too many.
    bank.Record(22, false, {{2048, kSampleArea, 60}});  // exactly the buffer
    EXPECT_TRUE(load(22));
    bank.Record(23, false, {{1024, kSampleArea, 60}, {1025, kSampleArea, 60}});  // one word over
    EXPECT_FALSE(load(23));
    // The region asks for 200 bytes where the file has 100 left, so the bank's reader refuses and
    // the load fails with it.
    bank.Record(24, false, {{100, static_cast<std::uint32_t>(bank.bytes().size() - 100), 60}});  // past the end
    EXPECT_FALSE(load(24));
    // Programs run from 0 to 127.
    EXPECT_FALSE(load(128));
    EXPECT_EQ(Val(out.zones[0].present), 0) << "a refused record leaves the parameter set empty";
}

// --- Configuration ------------------------------------------------------------------------------------

TEST(StreamConfig, RateFrameAndLibraryFolderComeFromTheConfigurationKey)
{
    // make_unique clears the block, so the values checked below were put there by the
    // configuration read.
    auto block = std::make_unique<tagKXGlobal_Objs>();
    reg::WriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "RiverlinkSamplingRate", 44100);
    reg::WriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "RiverlinkFrameSize", 256);
    reg::WriteString(HKEY_LOCAL_MACHINE, kConfigurationKey, "LibraryPath", "/opt/gm");
    RlReadStreamConfigInto(*block);
    EXPECT_EQ(Val(block->streamSampleRate), 44100);
    EXPECT_EQ(Val(block->streamFrameSize), 256);
    EXPECT_EQ(RlLibraryFolder(*block), "/opt/gm/");

    // A folder that does not fit 128 bytes with its separator is refused, never cut.
    reg::WriteString(HKEY_LOCAL_MACHINE, kConfigurationKey, "LibraryPath", "/" + std::string(126, 'a'));
    // 127 characters, the added slash and the closing zero make 129 bytes, one more than fits. The
    // next path is one character shorter and fills the 128 bytes exactly, which is why its length
    // comes out as 127.
    RlReadStreamConfigInto(*block);
    EXPECT_EQ(RlLibraryFolder(*block), "");
    reg::WriteString(HKEY_LOCAL_MACHINE, kConfigurationKey, "LibraryPath", "/" + std::string(125, 'a'));
    RlReadStreamConfigInto(*block);
    EXPECT_EQ(RlLibraryFolder(*block).size(), 127u);

    // Without the key the read falls back to 22050 and 128 and also empties the folder, so no
    // value of the earlier configuration stays in the block.
    RegDeleteTree(HKEY_LOCAL_MACHINE, kConfigurationKey);
    RlReadStreamConfigInto(*block);
    EXPECT_EQ(Val(block->streamSampleRate), 22050);
    EXPECT_EQ(Val(block->streamFrameSize), 128);
    EXPECT_EQ(RlLibraryFolder(*block), "");
}

// --- Program-change service ------------------------------------------------------------------------------

class ProgramService : public ::testing::Test {
protected:
    // Also called from within a test to start again with fresh tables. It leaves loader as it is.
    void SetUp() override
    {
        block = std::make_unique<tagKXGlobal_Objs>();
        block->gmState4 = 16;  // reusable slots, as the engine starts it
        RlInitGmSlotTables(*block);
    }
    // One serviced change; its notification value.
    DWORD Change(unsigned channel, unsigned program)
    {
        // A pending change is counted before it is serviced, and the service has to bring the
        // count back to 0. The channel is masked here as well, so that a test may pass 22 for
        // channel 6.
        ++block->pendingProgramChanges[channel & 15];
        // Stays as the result when the service sends no notification. Otherwise the value holds
        // the old slot from bit 16 up, the new slot in bits 8 to 15 and the channel in the low
        // byte.
        DWORD value = 0xFFFFFFFF;
        RlServiceProgramChangeIn(*block, channel, program, 1, loader, [&](WORD code, DWORD v) {
            EXPECT_EQ(code, KXN_GM_PROGRAM);
            value = v;
        });
        return value;
    }
    // Reads the slot table by its byte position in the block. Bit 0x80 marks a slot that no
    // channel uses; the low bits keep the program it holds.
    std::uint8_t SlotByte(unsigned slot) const { return reinterpret_cast<std::uint8_t*>(block.get())[47882 + slot]; }

    std::unique_ptr<tagKXGlobal_Objs> block;
    RlLoadSlot loader;
};

TEST_F(ProgramService, TheSlotTablesStartWithEveryChannelOnItsOwnSlot)
{
    for (unsigned ch = 0; ch < 16; ++ch) {
        // Channels 0 to 8 get slots 2 to 10, channel 9 gets slot 0 for percussion, and channels 10
        // to 15 get slots 11 to 16. That leaves 17 as the one free slot, the next to be taken.
        EXPECT_EQ(block->gmParameterSet[ch], ch < 9 ? ch + 2 : ch == 9 ? 0 : ch + 1) << ch;
        EXPECT_EQ(block->gmChannelProgram[ch], 255);
        EXPECT_EQ(block->pendingProgramChanges[ch], 0) << "every channel that got a slot is unblocked";
    }
    EXPECT_EQ(block->gmState, 9);
    EXPECT_EQ(SlotByte(0), 254);
    EXPECT_EQ(SlotByte(1), 254);
    EXPECT_EQ(block->gmRamState, 17);
    EXPECT_EQ(SlotByte(17) & 0x80, 0x80);
    for (unsigned s = 2; s < 17; ++s)
        EXPECT_EQ(SlotByte(s) & 0x80, 0) << s;
    for (const tagKXGmProgram& p : block->gmPrograms)
        EXPECT_EQ(p.slot, 255);

    // With percussion on channel 15, channels 0 to 14 take slots 2 to 16, and 17 is free again.
    block->gmState3 = 3;  // the alternative layout: percussion on channel 15
    RlInitGmSlotTables(*block);
    EXPECT_EQ(block->gmState, 15);
    EXPECT_EQ(block->gmParameterSet[14], 16);
    EXPECT_EQ(block->gmParameterSet[15], 0);
    EXPECT_EQ(block->gmRamState, 17);
}

TEST_F(ProgramService, AServicedChangeOnChannelThreeSetsTheDrainByteAndNotifies)
{
    // Channel 3 started on slot 5 and moves to the free slot 17; slot 5 is then free and becomes
    // the next one.
    EXPECT_EQ(Change(3, 40), 5u << 16 | 17u << 8 | 3);
    EXPECT_EQ(block->pendingProgramChanges[3], 0);
    EXPECT_EQ(block->drainRequest, 1);
    EXPECT_EQ(block->gmChannelProgram[3], 40);
    EXPECT_EQ(block->gmPrograms[40].slot, 17);
    EXPECT_EQ(block->gmPrograms[40].state, 1);
    EXPECT_EQ(block->gmRamState, 5) << "the channel's old slot, now free, is the next to reuse";
}

TEST_F(ProgramService, StationStreamingOnlyNotifiesWithTheProgramInTheNewSlotByte)
{
    block->engineFlags |= kEngineSamplerMode;
    const auto before = std::make_unique<tagKXGlobal_Objs>(*block);
    // 0x502 is old slot 0, program 5 in the byte that otherwise holds the new slot, and channel 2.
    EXPECT_EQ(Change(2, 5), 0x502u);
    EXPECT_EQ(block->pendingProgramChanges[2], 0);
    // The two fields that may change are put back first, so the byte comparison covers the whole
    // rest of the block.
    block->pendingProgramChanges[2] = before->pendingProgramChanges[2];
    block->drainRequest = before->drainRequest;
    EXPECT_EQ(std::memcmp(block.get(), before.get(), sizeof *block), 0) << "nothing else changed";
}

TEST_F(ProgramService, SlotsFollowTheirUsersAndKeepFreedProgramsForReuse)
{
    std::vector<std::pair<unsigned, unsigned>> loads;
    // Records each load as slot and program, which shows afterwards which changes were served from
    // a slot already filled.
    loader = [&](unsigned slot, unsigned program) { loads.emplace_back(slot, program); };
    EXPECT_EQ(Change(0, 10), 2u << 16 | 17u << 8 | 0);  // into slot 17; channel 0's slot 2 is next
    EXPECT_EQ(Change(1, 10), 3u << 16 | 17u << 8 | 1);  // the same slot, used twice
    // For a program in use the state counts the channels playing it, here 0 and 1.
    EXPECT_EQ(block->gmPrograms[10].state, 2);
    EXPECT_EQ(block->gmRamState, 2);
    EXPECT_EQ(Change(0, 11), 17u << 16 | 2u << 8 | 0);  // into slot 2; 17 keeps program 10 for channel 1
    EXPECT_EQ(block->gmRamState, 3) << "the first free slot";
    // Program 11 is already in slot 2, so channel 1 only joins it. Nobody plays program 10 any
    // more, and slot 17 gets the free mark.
    EXPECT_EQ(Change(1, 11), 17u << 16 | 2u << 8 | 1);
    EXPECT_EQ(SlotByte(17), 0x80 | 10) << "program 10 is unused but stays in its slot";
    EXPECT_EQ(block->gmPrograms[10].slot, 17);
    EXPECT_EQ(Change(4, 10), 6u << 16 | 17u << 8 | 4);  // found again in slot 17: no load
    EXPECT_EQ(SlotByte(17), 10);
    // Five changes needed two loads: the others found their program in a slot.
    EXPECT_EQ(loads, (std::vector<std::pair<unsigned, unsigned>>{{17, 10}, {2, 11}}));
    // A program whose slot is reused loses it.
    EXPECT_EQ(Change(5, 12), 7u << 16 | 3u << 8 | 5);  // next was 3 (channel 1's old slot)
    EXPECT_EQ(block->gmPrograms[12].slot, 3);

    // With every reusable slot in use the last one is taken.
    ProgramService::SetUp();
    // Fifteen channels with a program each, so fifteen of the reusable slots 2 to 17 are in use at
    // the same time.
    for (unsigned ch = 0; ch < 16; ++ch)
        if (ch != 9)
            Change(ch, 20 + ch);
    Change(9, 50);  // the percussion channel's slot 0 is no reusable slot: into slot 17... or the last
    // Only the range is checked, not which slot the service picks.
    EXPECT_LE(block->gmPrograms[50].slot, 17);
    EXPECT_GE(block->gmPrograms[50].slot, 2);
}

TEST_F(ProgramService, SlotNumbersFromTheBlockAreKeptInRange)
{
    // The block's numbers are not taken as given: 200, 99 and 40 lie outside the slots 0 to 17,
    // and using them as indexes would reach past the tables.
    block->gmRamState = 200;
    block->gmParameterSet[6] = 99;
    block->gmPrograms[30].slot = 40;
    const DWORD v = Change(6, 30);
    EXPECT_EQ(v >> 16, 0u) << "an old slot out of range counts as 0";
    EXPECT_GE((v >> 8) & 0xFF, 2u);
    EXPECT_LE((v >> 8) & 0xFF, 17u);
    // 22 & 15 is 6 and 130 & 127 is 2.
    EXPECT_EQ(Change(22, 130) & 0xFF, 6u) << "channel and program are masked";
}

// --- The legacy player ---------------------------------------------------------------------------------------

class LegacyPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The player works on a block inside a real arena. Moving the owning pointer does not move
        // the arena, so the block pointer taken after it stays good.
        rt::ArenaWithBlock made = rt::NewArenaWithBlock(std::uint64_t{16} << 20);
        arena = std::move(made.arena);
        block = made.block;
        ASSERT_NE(block, nullptr);
        block->engineFlags = kEngineGmSynth;
        block->gmEffectPreset = 1;
        block->gmState4 = 16;
        folder = Folder("legacy");
        reg::WriteString(HKEY_LOCAL_MACHINE, kConfigurationKey, "LibraryPath", folder);
        // The set-up loads drum programs 0 and 1 into slots 0 and 1, so both records are needed
        // for it to succeed. Melodic program 10 is there for a later program change.
        bank.Record(0, true, {{300, kSampleArea, 36}});
        bank.Record(1, true, {{200, kSampleArea + 4000, 38}, {0, 0, 40}}, 0b10);
        bank.Record(10, false, {{1000, kSampleArea + 8000, 60}});
        bank.Write(folder + "genmidi.rll");
        // The set-up asks for this file to exist besides the bank; without either one it fails.
        std::ofstream(folder + "rivlink.bin") << "config";
    }
    void TearDown() override
    {
        // The player goes first: it gives its memory back through the callbacks, which use the
        // fixture's arena and counter.
        player.reset();
        std::filesystem::remove_all(folder);
        RegDeleteTree(HKEY_LOCAL_MACHINE, kConfigurationKey);
        RegDeleteTree(HKEY_CURRENT_USER, kPlayerKey);
    }
    // Builds a new player over the same block and arena; one from an earlier call is destroyed by
    // the assignment. With memory false each lock request comes back empty, which is how the tests
    // produce a shortage.
    RlLegacyPlayer& Make(bool memory = true)
    {
        RlLegacyPlayer::Services s;
        // Server and kernel addresses name the same arena bytes here, so the tests can look at a
        // buffer through either. held counts the locks not yet returned and must be 0 after a
        // release.
        s.lock = [this, memory](std::uint32_t bytes, ArenaTag tag) {
            RlLegacyPlayer::Memory m;
            if (!memory)
                return m;
            const KernelAddr a = arena->Allocate(bytes, tag, 2);
            ++held;
            m.user = ToServer(a);
            m.kernel = a;
            return m;
        };
        s.unlock = [this](const RlLegacyPlayer::Memory& m, std::uint32_t) {
            --held;
            arena->Free(m.kernel);
        };
        s.setEffectTables = [this] {
            ++tableRequests;
            return true;
        };
        player = std::make_unique<RlLegacyPlayer>(*arena, *block, std::move(s));
        return *player;
    }
    const std::uint8_t* Bytes(KernelAddr a, std::uint32_t n) const
    {
        return static_cast<const std::uint8_t*>(arena->bytes(a.offset, n));
    }

    // Declared before the player and so destroyed after it, which the player's release needs.
    std::unique_ptr<Arena> arena;
    tagKXGlobal_Objs* block = nullptr;
    std::unique_ptr<RlLegacyPlayer> player;
    std::string folder;
    Bank bank;
    int held = 0, tableRequests = 0;
};

// A General MIDI library of 129 instruments written through the instrument file library:
// programs 0-127 of bank 0, then program 0 of bank 1, each one region over every key. With
// `frames` every instrument has a wave of its own of that many frames; else four small waves
// are shared.
rt::OrbPlan GmLibraryPlan(int frames = 0)
{
    rt::OrbPlan plan = rt::BasicOrbPlan(129, 1, frames ? 129 : 4);
    for (rt::OrbWave& w : plan.waves)
        if (frames)
            w.frames = frames;
    return plan;
}

// The records of the cache list (+25322), in list order, within a bound.
std::vector<const tagKXWave*> CacheList(const Arena& arena, const tagKXGlobal_Objs& block)
{
    std::vector<const tagKXWave*> out;
    // The bound ends the walk if the list runs in a circle. An address outside the arena ends it
    // too, and the records found so far are returned.
    for (ServerAddr at = block.waveManager.gmListServer; at && out.size() <= 300;) {
        const auto* w = static_cast<const tagKXWave*>(arena.bytes(at.offset, sizeof(tagKXWave)));
        if (w == nullptr)
            break;
        out.push_back(w);
        at = w->nextServer;
    }
    return out;
}

// The arena block holding an address, when it is the cache area.
std::optional<ArenaBlock> CacheAreaAt(const Arena& arena, std::uint32_t offset)
{
    // The range is half open, so the first byte behind a block belongs to the next one. An address
    // in a block with another tag gives nothing, the same as an address in no block.
    for (const ArenaBlock& b : arena.Blocks())
        if (offset >= b.offset && offset < b.offset + b.size)
            return b.tag == MakeTag("KXRa") ? std::optional<ArenaBlock>(b) : std::nullopt;
    return std::nullopt;
}

std::size_t CacheAreas(const Arena& arena)
{
    const auto blocks = arena.Blocks();
    return static_cast<std::size_t>(
        std::count_if(blocks.begin(), blocks.end(), [](const ArenaBlock& b) { return b.tag == MakeTag("KXRa"); }));
}

TEST_F(LegacyPlayer, TheSetUpFillsTheEffectsTheBuffersAndTheDrumKits)
{
    ASSERT_EQ(Make().Setup(), kGmSetupOk);
    const auto presets = RlGmEffectPresetBytes();
    // The 264 bytes are six presets of 44 bytes. Presets count from 1, so preset 1 is the first
    // row, and its first 42 bytes become the current parameters.
    EXPECT_EQ(std::memcmp(block->gmEffectPresets, presets.data(), 264), 0);
    EXPECT_EQ(std::memcmp(block->gmEffectParams, presets.data(), 42), 0) << "preset 1 applied";
    for (unsigned i = 0; i < 64; ++i)
        EXPECT_EQ(block->gmChannelMap[3 * i + 2], 2);
    EXPECT_EQ(tableRequests, 1);
    const std::uint32_t effects = Val(block->gmEffectBuffers[0]).offset;
    ASSERT_NE(effects, 0u);
    // The nine buffers lie one behind the other in a single piece: two of 16384 bytes, then seven
    // of 8192, so the last starts at 81920.
    const std::uint32_t expected[9] = {0, 16384, 32768, 40960, 49152, 57344, 65536, 73728, 81920};
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(Val(block->gmEffectBuffers[i]).offset, effects + expected[i]) << i;
    EXPECT_EQ(Val(block->legacyChannels[0].tag), 0x6100);
    EXPECT_EQ(Val(block->legacyChannels[1].bufferBytes), 4096);
    EXPECT_NE(Val(block->legacyChannels[1].buffers[0]), 0u);
    // Two drum slots of 0x20000 bytes each, a fixed size that does not follow the bank's budget.
    EXPECT_EQ(Val(block->gmRamSizes[1]), 2u * 0x20000);
    EXPECT_EQ(Val(block->gmBlockSize), 2048u);
    // A key's entry has 4 bytes, so key 10 begins at byte 40 of the table. The fill pattern puts
    // 120 and 123 there, which read as 0x7B78.
    EXPECT_EQ(block->gmKeyTable[10].zoneOffset, riff::GetU16(&bank.bytes()[kLegacyKeyTableOffset + 40]));
    EXPECT_EQ(Val(block->gmSampleFileTokens[15]), 1u);
    EXPECT_EQ(Val(block->streamSampleRate), 22050) << "the configuration was read";

    // The drum kits in slots 0 and 1, their samples from the bank.
    const tagKXGmZone& z = block->gmParameterSets[1].zones[0];
    // Root key 38 shows that slot 1 holds drum program 1. Its 200 words are 400 bytes, and zone 1,
    // marked as reusing them, points to the same place.
    EXPECT_EQ(Val(z.rootKey), 38);
    const std::uint8_t* s = Bytes(z.samples, 400);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::memcmp(s, &bank.bytes()[kSampleArea + 4000], 400), 0);
    EXPECT_EQ(Val(block->gmParameterSets[1].zones[1].samples).offset, Val(z.samples).offset);
    EXPECT_EQ(std::memcmp(Bytes(block->gmParameterSets[0].zones[0].samples, 600), &bank.bytes()[kSampleArea], 600), 0);

    // A program change loads the program into slot 17's buffer of twice the budget.
    RlServiceProgramChangeIn(*block, 0, 10, 1, [&](unsigned slot, unsigned p) { player->LoadSlot(slot, p); }, {});
    // Twice the budget of 2048. gmRamSizes[0] counts the program slots' buffers, so it equals this
    // one buffer so far.
    EXPECT_EQ(player->slotBufferBytes(17), 4096u);
    EXPECT_EQ(Val(block->gmRamSizes[0]), 4096u);
    EXPECT_EQ(std::memcmp(Bytes(block->gmParameterSets[17].zones[0].samples, 2000), &bank.bytes()[kSampleArea + 8000], 2000), 0);

    player->Release();
    EXPECT_EQ(held, 0);
    EXPECT_EQ(Val(block->gmRamSizes[0]), 0u);
    EXPECT_EQ(Val(block->gmRamSizes[1]), 0u);
}

TEST_F(LegacyPlayer, MissingFilesOrMemoryFailTheSetUp)
{
    // Each step takes away one thing and restores it before the next, so every failure has a
    // single cause.
    std::filesystem::remove(folder + "rivlink.bin");
    EXPECT_EQ(Make().Setup(), kGmSetupMissingFile);
    std::ofstream(folder + "rivlink.bin") << "config";
    std::filesystem::remove(folder + "genmidi.rll");
    EXPECT_EQ(Make().Setup(), kGmSetupMissingFile);
    bank.Write(folder + "genmidi.rll");
    EXPECT_EQ(Make(false).Setup(), kGmSetupNoMemory);
    // Drum kits the bank cannot hold in their slot refuse the bank.
    bank.Record(1, true, {{0x8000, kSampleArea, 38}, {0x8000, kSampleArea, 38}, {1, kSampleArea, 38}});
    bank.Write(folder + "genmidi.rll");
    // Two regions of 0x8000 words fill the drum slot's 0x20000 bytes, and the third adds one word
    // too many. The set-up reports this with the same code as a missing file.
    EXPECT_EQ(Make().Setup(), kGmSetupMissingFile);
    player.reset();
    // Failed set-ups must return what they had locked before they gave up.
    EXPECT_EQ(held, 0);
}

TEST_F(LegacyPlayer, TheCacheLibraryMustHoldAnOrbOf129Instruments)
{
    ASSERT_TRUE(rt::WriteOrbFile(GmLibraryPlan(), folder + "gmram.kxa"));
    ASSERT_EQ(Make().Setup(), kGmSetupOk);
    EXPECT_TRUE(player->cacheActive());
    // A well-formed file, but DLS and with 128 instruments. The set-up still succeeds, only
    // without the cache.
    const rt::Bytes f = rt::Riff("DLS ", rt::Cat({rt::List("INFO", rt::Chunk("INAM", rt::Text("GM"))),
                                                 rt::Chunk("colh", rt::U32(128))}));
    rt::WriteBytes(folder + "gmram.kxa", f);
    // Set to 0 first, so that the 1 read back below can only have been written by the set-up.
    reg::WriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", 0);
    ASSERT_EQ(Make().Setup(), kGmSetupOk);
    EXPECT_FALSE(player->cacheActive());
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", 0), 1u);
}

TEST_F(LegacyPlayer, TheCacheHoldsEveryInstrumentOfTheLibraryInAnAreaOfItsOwn)
{
    // The library under the check's name; the load asks for the Preload default "GMRAM.KXA".
    const rt::OrbPlan plan = GmLibraryPlan();
    ASSERT_TRUE(rt::WriteOrbFile(plan, folder + "gmram.kxa"));
    const std::string library = CanonicalPath(folder + "gmram.kxa");
    // The loaded-instrument list and the flag words as a start leaves them.
    block->waveManager.lpRootKX_u = ServerAddr(0x44440);
    // Made-up values that differ from a cleared block, so that a cache load that touches the
    // ordinary instrument list shows in the comparison further down.
    block->waveManager.lpRootKX_k = KernelAddr(0x44440);
    block->waveManager.wavePoolList = ServerAddr(0x55550);
    block->waveManager.filesRead = 3;
    block->waveManager.loadedInstruments = 2;
    block->waveManager.sampleInUse = 777;
    block->waveManager.percentFree = 93;
    block->waveManager.dwStatus = kWmStarted | kWmNotify;
    tagKXWaveManager before;
    std::memcpy(&before, &block->waveManager, sizeof before);
    const std::uint16_t flags = block->engineFlags;
    // Taken before the set-up, so the comparison after the release covers the effect and drum
    // buffers as well as the cache area.
    const ArenaStats arenaBefore = arena->Stats();

    ASSERT_EQ(Make().Setup(), kGmSetupOk);
    EXPECT_TRUE(player->cacheActive());
    EXPECT_TRUE(block->gmPlayerFlags & kGmPlayerCacheActive);
    const std::vector<const tagKXWave*> cached = CacheList(*arena, *block);
    ASSERT_EQ(cached.size(), 129u);
    const std::optional<ArenaBlock> area = CacheAreaAt(*arena, Val(block->waveManager.gmListServer).offset);
    ASSERT_TRUE(area.has_value()) << "the records lie in the cache area";
    EXPECT_EQ(area->size, kGmCacheBytes);
    EXPECT_EQ(CacheAreas(*arena), 1u);
    EXPECT_EQ(std::string(static_cast<const char*>(arena->bytes(area->offset, kGmCachePathBytes))), library)
        << "the library's path at the area's start";
    EXPECT_EQ(Val(block->waveManager.gmList).offset, Val(cached[0]->self).offset);
    // The sum is formed in 64 bits, since an offset near the top of the range would wrap in 32 and
    // pass as inside.
    const auto inArea = [&](std::uint32_t at, std::uint32_t bytes) {
        return at >= area->offset && std::uint64_t{at} + bytes <= std::uint64_t{area->offset} + area->size;
    };
    for (unsigned i = 0; i < cached.size(); ++i) {
        const tagKXWave& w = *cached[i];
        EXPECT_TRUE(inArea(Val(w.selfServer).offset, sizeof w)) << i;
        EXPECT_EQ(std::string(w.name), plan.instruments[i].name);
        EXPECT_EQ(Val(w.program), plan.instruments[i].patch);
        EXPECT_EQ(Val(w.bank), plan.instruments[i].bank);
        EXPECT_EQ(std::string(w.path), library);
        EXPECT_EQ(Val(w.streamSource), 0u) << "no file stays open for a cached record";
        EXPECT_EQ(Val(w.flags) & kWaveBeingLoaded, 0);
    }
    // A cached key plays its wave from the area: the wave's samples are in its buffer.
    const tagKXWave& w5 = *cached[5];
    // Follows one key the way it is played: record, key 60's region list, its first case, the
    // wave's deck, the sample buffer. Each address is turned into a pointer through the arena and
    // checked before the next step.
    const auto* keys = static_cast<const tagKXKeyRegion*>(arena->bytes(Val(w5.keyRegionsServer[60]).offset, 300));
    ASSERT_NE(keys, nullptr);
    const auto* cell = static_cast<const tagRegion*>(arena->bytes(Val(keys->cases[0]).offset, sizeof(tagRegion)));
    ASSERT_NE(cell, nullptr);
    const auto* deck = static_cast<const tagKXDeck*>(arena->bytes(Val(cell->waveServer).offset, sizeof(tagKXDeck)));
    ASSERT_NE(deck, nullptr);
    EXPECT_TRUE(inArea(Val(cell->waveServer).offset, sizeof(tagKXDeck)));
    // The library's four waves are shared out in turn, so instrument 5 plays wave 1.
    const std::vector<std::uint8_t> samples = rt::OrbWaveData(plan.waves[5 % 4]);
    const auto* buffer = static_cast<const std::uint8_t*>(arena->bytes(Val(deck->leftServer).offset, samples.size()));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::memcmp(buffer, samples.data(), samples.size()), 0);
    const auto* table = static_cast<const link::tagKXPoolTable*>(
        arena->bytes(Val(block->waveManager.gmWavePoolList).offset, sizeof(link::tagKXPoolTable)));
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(inArea(Val(block->waveManager.gmWavePoolList).offset, sizeof *table));
    EXPECT_EQ(std::string(table->path), library);
    EXPECT_EQ(Val(table->poolCount), 4u);

    // The loaded-instrument list, its count, its pool tables and the flag words as they were.
    tagKXWaveManager after;
    std::memcpy(&after, &block->waveManager, sizeof after);
    // The three fields that belong to the cache are set back, so all other bytes of the wave
    // manager must be unchanged.
    after.gmListServer = before.gmListServer;
    after.gmList = before.gmList;
    after.gmWavePoolList = before.gmWavePoolList;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    EXPECT_EQ(Val(block->engineFlags), flags);

    // The Preload defaults, written because their key was missing.
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kPreloadKey, "GMLibrary", ""), "GMRAM.KXA");
    const std::pair<const char*, DWORD> defaults[] = {
        {"DrumBank", 1},           {"DrumPatch", 0},         {"DrumChannel", 10},
        {"NumberOfFixedPreloads", 16}, {"PreloadFixed0", 0x10001}, {"PreloadFixed3", 49},
        {"PreloadFixed15", 76},    {"NumberOfCachedPreloads", 0}, {"PreloadCached0", 0},
        {"PreloadCached15", 0}};
    // The fallback 0xDEAD tells a value that was never written from a default of 0.
    for (const auto& [name, value] : defaults)
        EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kPreloadKey, name, 0xDEAD), value) << name;

    // The clean-up takes the cache off its lists and gives its area back.
    player->Release();
    EXPECT_EQ(CacheAreas(*arena), 0u);
    EXPECT_EQ(Val(block->waveManager.gmListServer).offset, 0u);
    EXPECT_EQ(Val(block->waveManager.gmWavePoolList).offset, 0u);
    EXPECT_FALSE(player->cacheActive());
    EXPECT_EQ(arena->Stats().usedBytes, arenaBefore.usedBytes);
    EXPECT_EQ(arena->Stats().blockCount, arenaBefore.blockCount);
}

TEST_F(LegacyPlayer, ALibraryLargerThanTheAreaIsCachedAsFarAsItFits)
{
    const rt::OrbPlan plan = GmLibraryPlan(3000);  // a wave of 6,000 bytes per instrument
    ASSERT_TRUE(rt::WriteOrbFile(plan, folder + "gmram.kxa"));
    ASSERT_EQ(Make().Setup(), kGmSetupOk);
    const std::vector<const tagKXWave*> cached = CacheList(*arena, *block);
    // The exact number depends on how the loader packs its records, so the test asks only for a
    // part: more than 10 and fewer than all 129.
    ASSERT_GT(cached.size(), 10u);
    ASSERT_LT(cached.size(), 129u);
    EXPECT_TRUE(player->cacheActive()) << "what fits is cached";
    const std::optional<ArenaBlock> area = CacheAreaAt(*arena, Val(block->waveManager.gmListServer).offset);
    ASSERT_TRUE(area.has_value());
    for (unsigned i = 0; i < cached.size(); ++i) {
        EXPECT_EQ(std::string(cached[i]->name), plan.instruments[i].name) << "the library's first ones, in order";
        EXPECT_TRUE(CacheAreaAt(*arena, Val(cached[i]->selfServer).offset).has_value());
    }
    // Instruments count from 0, so with 100 cached the first one left out is number 100 and 28
    // follow it: the log says "instrument 100 and the 28 after it are not".
    const std::string said = "instrument " + std::to_string(cached.size()) + " and the " +
                             std::to_string(128 - cached.size()) + " after it are not";
    EXPECT_NE(rt::ReadLog().find(said), std::string::npos) << rt::ReadLog();
    player->Release();
    EXPECT_EQ(CacheAreas(*arena), 0u);
}

TEST_F(LegacyPlayer, TheCacheLoadFollowsLegacyModeRiverlinkPlaybackAndGMLibrary)
{
    ASSERT_TRUE(rt::WriteOrbFile(GmLibraryPlan(), folder + "gmram.kxa"));
    // Marks a setting that the case leaves out of the registry, so the default applies.
    constexpr DWORD kUnset = ~0u;
    struct Case {
        DWORD legacyMode, playback;
        const char* library;  // null: no Preload key
        std::size_t cached;
        bool active;
    };
    const Case cases[] = {
        {1, 1, nullptr, 0, true},                  // both on: no load; the check's result stands
        {kUnset, 1, nullptr, 0, true},             // LegacyMode is 1 unless set
        {0, 1, nullptr, 129, true},
        {1, 0, nullptr, 129, true},
        {kUnset, kUnset, "GMRAM.KXA", 129, true},
        {kUnset, kUnset, "", 0, false},            // the check takes "gmram.kxa", the load opens nothing
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.legacyMode) + " " + std::to_string(c.playback) + " " +
                                 (c.library ? c.library : "(no key)");
        RegDeleteTree(HKEY_CURRENT_USER, kPlayerKey);
        reg::Key config;
        // Only this value is removed, not the key: the key also holds the LibraryPath that the
        // set-up needs to find its files.
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, KEY_WRITE, config.Out()) == ERROR_SUCCESS)
            RegDeleteValue(config, "LegacyMode");
        if (c.legacyMode != kUnset)
            reg::WriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", c.legacyMode);
        if (c.playback != kUnset)
            reg::WriteDword(HKEY_CURRENT_USER, kPlayerKey, "RiverlinkPlayback", c.playback);
        if (c.library)
            reg::WriteString(HKEY_CURRENT_USER, kPreloadKey, "GMLibrary", c.library);

        ASSERT_EQ(Make().Setup(), kGmSetupOk) << what;
        EXPECT_EQ(CacheList(*arena, *block).size(), c.cached) << what;
        EXPECT_EQ(CacheAreas(*arena), c.cached ? 1u : 0u) << what;
        // Active and filled are separate: the first two cases load nothing and still count as
        // active, because the library passed its check.
        EXPECT_EQ(player->cacheActive(), c.active) << what;
        reg::Key preload;
        const bool keyMade = RegOpenKeyEx(HKEY_CURRENT_USER, kPreloadKey, 0, KEY_READ, preload.Out()) == ERROR_SUCCESS;
        EXPECT_EQ(keyMade, c.library != nullptr || c.cached != 0) << what << ": the defaults come with a load";
        // A name that was already set must not be replaced by the defaults, not even an empty one.
        if (c.library) {
            EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kPreloadKey, "GMLibrary", "?"), c.library) << what;
        }
        // Gives the area back before the next case counts the areas in the same arena.
        player.reset();
        EXPECT_EQ(CacheAreas(*arena), 0u) << what;
    }
}

TEST(GmCacheArea, PiecesComeFromTheBottomUpAndNoneReachesTheEnd)
{
    rt::ArenaWithBlock made = rt::NewArenaWithBlock(std::uint64_t{4} << 20);
    const KernelAddr at = made.arena->Allocate(1000, MakeTag("KXRa"), 2);
    ASSERT_TRUE(at);
    std::memset(made.arena->bytes(at.offset, 1000), 0xEE, 1000);
    // The first 256 of the 1000 bytes are kept out of the pieces handed out, so the first piece
    // starts at offset 256. Pieces start on multiples of 16.
    RlGmCacheArea area(*made.arena, {ToServer(at), at}, 1000, 256);
    struct Case {
        std::uint32_t bytes;
        std::uint32_t offset;  // from the area's start; 0 = nothing
    };
    // 256 + 10 = 266, the next piece from 272; 272 + 711 = 983, the next from 992: 8 bytes
    // are left, and a piece of 8 would end at the area's end.
    for (const Case& c : {Case{10, 256}, Case{711, 272}, Case{8, 0}, Case{7, 992}, Case{1, 0}}) {
        // A refused request does not move the position: after 8 bytes are refused, 7 still fit at
        // 992 and end at 999. The next multiple of 16 is 1008, past the end, so even 1 byte is
        // refused then.
        const link::RlBlock b = area.Lock(c.bytes, MakeTag("KXRa"), link::RlPlacement::OwnPages);
        EXPECT_EQ(Val(b.user).offset, c.offset ? at.offset + c.offset : 0u) << c.bytes;
        EXPECT_EQ(Val(b.kernel).offset, Val(b.user).offset) << c.bytes;
        if (b.user) {
            const auto* p = static_cast<const std::uint8_t*>(made.arena->bytes(b.user.offset, c.bytes));
            EXPECT_TRUE(std::all_of(p, p + c.bytes, [](std::uint8_t v) { return v == 0; })) << "zeroed";
        }
    }
}

TEST(LegacyStart, TheServersCacheAnswersItsStateAndGoesAtTheCleanUp)
{
    // No fixture here: the test writes the settings, the library folder and its files itself
    // before the server starts, and undoes them at its end.
    rt::WriteQuietStartSettings();
    const std::string folder = Folder("server");
    reg::WriteString(HKEY_LOCAL_MACHINE, kConfigurationKey, "LibraryPath", folder);
    Bank bank;
    bank.Record(0, true, {{300, kSampleArea, 36}});
    bank.Record(1, true, {{200, kSampleArea + 4000, 38}});
    bank.Write(folder + "genmidi.rll");
    std::ofstream(folder + "rivlink.bin") << "config";
    ASSERT_TRUE(rt::WriteOrbFile(GmLibraryPlan(), folder + "gmram.kxa"));
    ASSERT_EQ(rt::StartRivlinkHost(rt::kRivlinkDrivers, false), STATUS_SUCCESS);
    tagKXGlobal_Objs* block = InitDriver();
    ASSERT_NE(block, nullptr);
    const Arena& arena = *RlThisProcess().arena;

    // The set-up of a start whose engine reports legacy synthesizer mode.
    block->engineFlags = static_cast<std::uint16_t>(block->engineFlags | kEngineGmSynth);
    // Run by hand after the flag is set, because InitDriver has already passed this point without
    // legacy mode.
    EXPECT_EQ(RlInitLegacySynth(), kGmSetupOk);
    std::uint32_t state = 0;
    EXPECT_EQ(GetRiverlinkControl(RLC_GM_CACHE_STATE, 0, &state), 0);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(CacheList(arena, *block).size(), 129u);
    EXPECT_TRUE(CacheAreaAt(arena, Val(block->waveManager.gmListServer).offset).has_value());
    EXPECT_EQ(Val(block->waveManager.loadedInstruments), 0u) << "the cache is no loaded instrument";
    EXPECT_EQ(Val(block->waveManager.lpRootKX_u).offset, 0u);

    RlReleaseLegacyBuffers();  // what CleanupDriver runs first
    // The state is asked for again while the server still runs, so the 0 comes from the released
    // cache and not from a missing server. CleanupDriver afterwards has to cope with buffers that
    // are already gone.
    EXPECT_EQ(CacheAreas(arena), 0u);
    EXPECT_EQ(GetRiverlinkControl(RLC_GM_CACHE_STATE, 0, &state), 0);
    EXPECT_EQ(state, 0u);
    CleanupDriver();
    kh::Stop();
    std::filesystem::remove_all(folder);
    RegDeleteTree(HKEY_LOCAL_MACHINE, kConfigurationKey);
    RegDeleteTree(HKEY_CURRENT_USER, kPlayerKey);
}

// --- The start without legacy mode -------------------------------------------------------------------------

TEST(LegacyStart, WithoutLegacyModeTheStartOnlyMarksByte47919)
{
    rt::WriteQuietStartSettings();
    // A rate that is not the default 22050, so a start that read the configuration would be seen
    // in the block.
    reg::WriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "RiverlinkSamplingRate", 12345);
    ASSERT_EQ(rt::StartRivlinkHost(rt::kRivlinkDrivers, false), STATUS_SUCCESS);
    tagKXGlobal_Objs* block = InitDriver();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->gmState2[2], 1);
    EXPECT_NE(Val(block->streamSampleRate), 12345) << "the configuration is not read at this start";
    CleanupDriver();
    kh::Stop();
}

// --- The effect presets --------------------------------------------------------------------------------------

TEST(GmEffectPresets, EveryRowFitsItsLinesAndTheReverbDecaysAsItsNameSays)
{
    // The row's words within the engine's lines and ranges.
    for (unsigned row = 0; row < kGmPresetRows; ++row) {
        // A row has 22 words: nine line positions, nine words that start at zero, and four
        // settings.
        const std::uint16_t* w = &kGmEffectPresetWords[row * kGmPresetWords];
        for (unsigned line = 0; line < 9; ++line) {
            EXPECT_EQ(w[line] % 2, 0) << row << " " << line;
            // Positions are byte offsets of 16-bit samples, so they are even, and the last one in
            // a line of 16384 bytes is 0x3FFE, in one of 8192 bytes 0x1FFE.
            EXPECT_LE(w[line], line < 2 ? 0x3FFE : 0x1FFE) << row << " " << line;
            EXPECT_GT(w[line], 0);
            EXPECT_EQ(w[9 + line], 0);
        }
        EXPECT_GE(w[18], 1);
        EXPECT_LE(w[18], 3);
        EXPECT_GE(w[19], 1);
        EXPECT_LE(w[19], 3);
        EXPECT_LT(w[20], 0x8000);
        EXPECT_GE(w[21], 1);
        EXPECT_LE(w[21], 3) << "the output shift is also the effect quality word";
    }
    const auto bytes = RlGmEffectPresetBytes();
    // Checks the byte order: 2 * 557 is 0x45A, so the low byte 0x5A comes first. Byte 42 of a row
    // is the low byte of word 21, the output shift.
    EXPECT_EQ(bytes[0], (2 * 557) & 0xFF);
    EXPECT_EQ(bytes[44 * 5 + 42], 3);

    // An impulse through the engine's synthesis reverb: the time the tail takes to fall 30 dB.
    const auto decay = [](unsigned row) {
        std::vector<std::uint8_t> lines[9];
        KxSynthReverb r;
        for (unsigned i = 0; i < 9; ++i) {
            // The same line sizes that the player's effect buffers have. The reverb works on these
            // vectors through plain pointers, so they must live as long as r does.
            lines[i].assign(i < 2 ? 16384 : 8192, 0);
            r.lines[i] = lines[i].data();
        }
        std::memcpy(r.params, &kGmEffectPresetWords[row * kGmPresetWords], sizeof r.params);
        r.ready = true;
        const unsigned window = 2205;  // 50 ms
        std::vector<double> energy;
        for (unsigned n = 0; n < 44100 * 8; ++n) {
            // 32 samples of 16000 and then silence up to 8 seconds, so what comes out later is the
            // tail alone.
            const KxStereoSample s = KxSynthReverbSample(r, n < 32 ? 16000 : 0);
            if (n % window == 0)
                energy.push_back(0);
            energy.back() += double(s.left) * s.left + double(s.right) * s.right;
        }
        double peak = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < energy.size(); ++i)
            if (energy[i] > peak) {
                peak = energy[i];
                at = i;
            }
        // 30 dB is a factor of 1000 in energy. The search starts at the loudest window, so the
        // quiet before the reverb builds up does not count as decay. The time is measured from the
        // impulse: window 20 gives 1.00 s.
        for (std::size_t i = at; i < energy.size(); ++i)
            if (energy[i] < peak / 1000)
                return double(i) * 0.05;
        // A tail that never falls so far gets a time beyond the 8 s limit checked below. The last
        // of the 160 windows would give 7.95 s.
        return 99.0;
    };
    double times[kGmPresetRows];
    for (unsigned row = 0; row < kGmPresetRows; ++row) {
        times[row] = decay(row);
        std::printf("preset %u: 30 dB down after %.2f s\n", row + 1, times[row]);
        EXPECT_GT(times[row], 0.1) << row;
        EXPECT_LT(times[row], 8.0) << row << ": the tail dies away";
    }
    EXPECT_LT(times[0], times[1]);  // room, small hall, medium hall, large hall: longer each
    EXPECT_LT(times[1], times[2]);
    EXPECT_LT(times[2], times[3]);
    EXPECT_LT(times[3], times[5]);  // the cathedral longest
    EXPECT_LT(times[4], times[3]);  // the plate shorter than the large hall
}

}  // namespace
