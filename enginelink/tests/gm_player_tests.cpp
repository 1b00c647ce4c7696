// The streaming configuration, the program-change service with its slot tables, the legacy
// General MIDI player's set-up over a bank file built here, the bank reader's checks, and the
// compiled-in effect presets run through the engine's synthesis reverb.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/legacy_output.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rl_gm_player.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/arena/arena.h"
#include "platform/khost/khost.h"
#include "platform/registry/registry.h"
#include "platform/riff/riff.h"
#include "shared/kx_requests.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
namespace rt = orbi::testing;
using orbi::testing::Val;

std::string Folder(const char* what)
{
    const std::string f = rt::kRivlinkScratch + std::string("/gm-") + what + "-" + std::to_string(::getpid()) + "/";
    std::filesystem::remove_all(f);
    std::filesystem::create_directories(f);
    return f;
}

// --- A legacy bank built here -------------------------------------------------------------------

constexpr std::uint32_t kSampleArea = 120000;  // behind every record
constexpr std::uint16_t kBudgetUnits = 4;      // 2,048 bytes per slot, 4,096 per slot buffer

struct Region {
    std::uint16_t words;      // sample length
    std::uint32_t offset;     // in the file
    std::uint16_t rootKey;
};

class Bank {
public:
    Bank() : m_bytes(kSampleArea + 65536, 0)
    {
        m_bytes[132] = 0;
        m_bytes[134] = kBudgetUnits;
        for (unsigned i = 0; i < kLegacyKeyTableBytes; ++i)
            m_bytes[kLegacyKeyTableOffset + i] = static_cast<std::uint8_t>(i * 3);
        for (std::size_t i = kSampleArea; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    }
    void Record(unsigned program, bool drums, const std::vector<Region>& regions, std::uint32_t reuse = 0,
                unsigned declaredRegions = ~0u)
    {
        const std::size_t at = (drums ? kLegacyDrumBase : kLegacyMelodicBase) + std::size_t{program} * kLegacyRecordBytes;
        std::uint8_t* r = &m_bytes[at];
        std::memset(r, 0, kLegacyRecordBytes);
        riff::PutU16(r + 4, static_cast<WORD>(declaredRegions == ~0u ? regions.size() : declaredRegions));
        riff::PutU32(r + 10, reuse);
        std::uint8_t* data = r + kLegacyRecordHeaderBytes;
        riff::PutU16(data + 8, static_cast<WORD>(0x100 + program));  // an instrument field, kept
        for (std::size_t i = 0; i < regions.size(); ++i) {
            std::uint8_t* zone = data + 80 + 48 * i;
            riff::PutU16(zone, regions[i].words);
            riff::PutU16(zone + 6, regions[i].rootKey);
            riff::PutU32(zone + 14, regions[i].offset);
        }
    }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    void Write(const std::string& path) const
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(m_bytes.data()),
                                                    static_cast<std::streamsize>(m_bytes.size()));
    }
    RlReadAt Reader() const
    {
        return [this](std::uint64_t offset, void* out, std::uint32_t bytes) {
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
    for (const Case& c : {Case{0, 4, 2048}, Case{0, 128, 65536}, Case{1, 1, 512}, Case{2, 4, 65536},
                          Case{0, 0, 65536}, Case{0, 129, 65536}}) {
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
    bank.Record(10, false, {{100, kSampleArea, 60}, {0, 0, 61}, {50, kSampleArea + 1000, 62}}, 0b010);
    std::vector<std::uint8_t> buffer(4096, 0xEE);
    tagKXGmInstrument out;
    ASSERT_TRUE(RlLoadLegacyProgram(bank.Reader(), 10, false, buffer.data(), 4096, KernelAddr(0x10000), out));
    EXPECT_EQ(Val(out.outShiftOffset), 0x100 + 10);
    EXPECT_EQ(Val(out.zones[0].samples).offset, 0x10000u);
    EXPECT_EQ(Val(out.zones[1].samples).offset, 0x10000u) << "region 1 reuses region 0's samples";
    EXPECT_EQ(Val(out.zones[2].samples).offset, 0x10000u + 200);
    EXPECT_EQ(Val(out.zones[2].rootKey), 62);
    EXPECT_EQ(Val(out.zones[3].present), 0) << "the zone after the last region ends the list";
    EXPECT_EQ(std::memcmp(buffer.data(), &bank.bytes()[kSampleArea], 200), 0);
    EXPECT_EQ(std::memcmp(buffer.data() + 200, &bank.bytes()[kSampleArea + 1000], 100), 0);
    EXPECT_EQ(buffer[300], 0xEE);
}

TEST(LegacyBank, RecordsTheSlotCannotHoldAreRefused)
{
    Bank bank;
    std::vector<std::uint8_t> buffer(4096);
    tagKXGmInstrument out;
    const auto load = [&](unsigned program) {
        return RlLoadLegacyProgram(bank.Reader(), program, false, buffer.data(), 4096, KernelAddr(0x10000), out);
    };
    bank.Record(20, false, std::vector<Region>(15, {10, kSampleArea, 60}));
    EXPECT_TRUE(load(20));
    bank.Record(21, false, std::vector<Region>(15, {10, kSampleArea, 60}), 0, 16);  // 16 declared
    EXPECT_FALSE(load(21));
    bank.Record(22, false, {{2048, kSampleArea, 60}});  // exactly the buffer
    EXPECT_TRUE(load(22));
    bank.Record(23, false, {{1024, kSampleArea, 60}, {1025, kSampleArea, 60}});  // one word over
    EXPECT_FALSE(load(23));
    bank.Record(24, false, {{100, static_cast<std::uint32_t>(bank.bytes().size() - 100), 60}});  // past the end
    EXPECT_FALSE(load(24));
    EXPECT_FALSE(load(128));
    EXPECT_EQ(Val(out.zones[0].present), 0) << "a refused record leaves the parameter set empty";
}

// --- Configuration ------------------------------------------------------------------------------------

TEST(StreamConfig, RateFrameAndLibraryFolderComeFromTheConfigurationKey)
{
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
    RlReadStreamConfigInto(*block);
    EXPECT_EQ(RlLibraryFolder(*block), "");
    reg::WriteString(HKEY_LOCAL_MACHINE, kConfigurationKey, "LibraryPath", "/" + std::string(125, 'a'));
    RlReadStreamConfigInto(*block);
    EXPECT_EQ(RlLibraryFolder(*block).size(), 127u);

    RegDeleteTree(HKEY_LOCAL_MACHINE, kConfigurationKey);
    RlReadStreamConfigInto(*block);
    EXPECT_EQ(Val(block->streamSampleRate), 22050);
    EXPECT_EQ(Val(block->streamFrameSize), 128);
    EXPECT_EQ(RlLibraryFolder(*block), "");
}

// --- Program-change service ------------------------------------------------------------------------------

class ProgramService : public ::testing::Test {
protected:
    void SetUp() override
    {
        block = std::make_unique<tagKXGlobal_Objs>();
        block->gmState4 = 16;  // reusable slots, as the engine starts it
        RlInitGmSlotTables(*block);
    }
    // One serviced change; its notification value.
    DWORD Change(unsigned channel, unsigned program)
    {
        ++block->pendingProgramChanges[channel & 15];
        DWORD value = 0xFFFFFFFF;
        RlServiceProgramChangeIn(*block, channel, program, 1, loader, [&](WORD code, DWORD v) {
            EXPECT_EQ(code, KXN_GM_PROGRAM);
            value = v;
        });
        return value;
    }
    std::uint8_t SlotByte(unsigned slot) const { return reinterpret_cast<std::uint8_t*>(block.get())[47882 + slot]; }

    std::unique_ptr<tagKXGlobal_Objs> block;
    RlLoadSlot loader;
};

TEST_F(ProgramService, TheSlotTablesStartWithEveryChannelOnItsOwnSlot)
{
    for (unsigned ch = 0; ch < 16; ++ch) {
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

    block->gmState3 = 3;  // the alternative layout: percussion on channel 15
    RlInitGmSlotTables(*block);
    EXPECT_EQ(block->gmState, 15);
    EXPECT_EQ(block->gmParameterSet[14], 16);
    EXPECT_EQ(block->gmParameterSet[15], 0);
    EXPECT_EQ(block->gmRamState, 17);
}

TEST_F(ProgramService, AServicedChangeOnChannelThreeSetsTheDrainByteAndNotifies)
{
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
    EXPECT_EQ(Change(2, 5), 0x502u);
    EXPECT_EQ(block->pendingProgramChanges[2], 0);
    block->pendingProgramChanges[2] = before->pendingProgramChanges[2];
    block->drainRequest = before->drainRequest;
    EXPECT_EQ(std::memcmp(block.get(), before.get(), sizeof *block), 0) << "nothing else changed";
}

TEST_F(ProgramService, SlotsFollowTheirUsersAndKeepFreedProgramsForReuse)
{
    std::vector<std::pair<unsigned, unsigned>> loads;
    loader = [&](unsigned slot, unsigned program) { loads.emplace_back(slot, program); };
    EXPECT_EQ(Change(0, 10), 2u << 16 | 17u << 8 | 0);  // into slot 17; channel 0's slot 2 is next
    EXPECT_EQ(Change(1, 10), 3u << 16 | 17u << 8 | 1);  // the same slot, used twice
    EXPECT_EQ(block->gmPrograms[10].state, 2);
    EXPECT_EQ(block->gmRamState, 2);
    EXPECT_EQ(Change(0, 11), 17u << 16 | 2u << 8 | 0);  // into slot 2; 17 keeps program 10 for channel 1
    EXPECT_EQ(block->gmRamState, 3) << "the first free slot";
    EXPECT_EQ(Change(1, 11), 17u << 16 | 2u << 8 | 1);
    EXPECT_EQ(SlotByte(17), 0x80 | 10) << "program 10 is unused but stays in its slot";
    EXPECT_EQ(block->gmPrograms[10].slot, 17);
    EXPECT_EQ(Change(4, 10), 6u << 16 | 17u << 8 | 4);  // found again in slot 17: no load
    EXPECT_EQ(SlotByte(17), 10);
    EXPECT_EQ(loads, (std::vector<std::pair<unsigned, unsigned>>{{17, 10}, {2, 11}}));
    // A program whose slot is reused loses it.
    EXPECT_EQ(Change(5, 12), 7u << 16 | 3u << 8 | 5);  // next was 3 (channel 1's old slot)
    EXPECT_EQ(block->gmPrograms[12].slot, 3);

    // With every reusable slot in use the last one is taken.
    ProgramService::SetUp();
    for (unsigned ch = 0; ch < 16; ++ch)
        if (ch != 9)
            Change(ch, 20 + ch);
    Change(9, 50);  // the percussion channel's slot 0 is no reusable slot: into slot 17... or the last
    EXPECT_LE(block->gmPrograms[50].slot, 17);
    EXPECT_GE(block->gmPrograms[50].slot, 2);
}

TEST_F(ProgramService, SlotNumbersFromTheBlockAreKeptInRange)
{
    block->gmRamState = 200;
    block->gmParameterSet[6] = 99;
    block->gmPrograms[30].slot = 40;
    const DWORD v = Change(6, 30);
    EXPECT_EQ(v >> 16, 0u) << "an old slot out of range counts as 0";
    EXPECT_GE((v >> 8) & 0xFF, 2u);
    EXPECT_LE((v >> 8) & 0xFF, 17u);
    EXPECT_EQ(Change(22, 130) & 0xFF, 6u) << "channel and program are masked";
}

// --- The legacy player ---------------------------------------------------------------------------------------

class LegacyPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::ArenaWithBlock made = rt::NewArenaWithBlock(std::uint64_t{16} << 20);
        arena = std::move(made.arena);
        block = made.block;
        ASSERT_NE(block, nullptr);
        block->engineFlags = kEngineGmSynth;
        block->gmEffectPreset = 1;
        block->gmState4 = 16;
        folder = Folder("legacy");
        reg::WriteString(HKEY_LOCAL_MACHINE, kConfigurationKey, "LibraryPath", folder);
        bank.Record(0, true, {{300, kSampleArea, 36}});
        bank.Record(1, true, {{200, kSampleArea + 4000, 38}, {0, 0, 40}}, 0b10);
        bank.Record(10, false, {{1000, kSampleArea + 8000, 60}});
        bank.Write(folder + "genmidi.rll");
        std::ofstream(folder + "rivlink.bin") << "config";
    }
    void TearDown() override
    {
        player.reset();
        std::filesystem::remove_all(folder);
        RegDeleteTree(HKEY_LOCAL_MACHINE, kConfigurationKey);
    }
    RlLegacyPlayer& Make(bool memory = true)
    {
        RlLegacyPlayer::Services s;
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

    std::unique_ptr<Arena> arena;
    tagKXGlobal_Objs* block = nullptr;
    std::unique_ptr<RlLegacyPlayer> player;
    std::string folder;
    Bank bank;
    int held = 0, tableRequests = 0;
};

TEST_F(LegacyPlayer, TheSetUpFillsTheEffectsTheBuffersAndTheDrumKits)
{
    ASSERT_EQ(Make().Setup(), kGmSetupOk);
    const auto presets = RlGmEffectPresetBytes();
    EXPECT_EQ(std::memcmp(block->gmEffectPresets, presets.data(), 264), 0);
    EXPECT_EQ(std::memcmp(block->gmEffectParams, presets.data(), 42), 0) << "preset 1 applied";
    for (unsigned i = 0; i < 64; ++i)
        EXPECT_EQ(block->gmChannelMap[3 * i + 2], 2);
    EXPECT_EQ(tableRequests, 1);
    const std::uint32_t effects = Val(block->gmEffectBuffers[0]).offset;
    ASSERT_NE(effects, 0u);
    const std::uint32_t expected[9] = {0, 16384, 32768, 40960, 49152, 57344, 65536, 73728, 81920};
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(Val(block->gmEffectBuffers[i]).offset, effects + expected[i]) << i;
    EXPECT_EQ(Val(block->legacyChannels[0].tag), 0x6100);
    EXPECT_EQ(Val(block->legacyChannels[1].bufferBytes), 4096);
    EXPECT_NE(Val(block->legacyChannels[1].buffers[0]), 0u);
    EXPECT_EQ(Val(block->gmRamSizes[1]), 2u * 0x20000);
    EXPECT_EQ(Val(block->gmBlockSize), 2048u);
    EXPECT_EQ(block->gmKeyTable[10].zoneOffset, riff::GetU16(&bank.bytes()[kLegacyKeyTableOffset + 40]));
    EXPECT_EQ(Val(block->gmSampleFileTokens[15]), 1u);
    EXPECT_EQ(Val(block->streamSampleRate), 22050) << "the configuration was read";

    // The drum kits in slots 0 and 1, their samples from the bank.
    const tagKXGmZone& z = block->gmParameterSets[1].zones[0];
    EXPECT_EQ(Val(z.rootKey), 38);
    const std::uint8_t* s = Bytes(z.samples, 400);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::memcmp(s, &bank.bytes()[kSampleArea + 4000], 400), 0);
    EXPECT_EQ(Val(block->gmParameterSets[1].zones[1].samples).offset, Val(z.samples).offset);
    EXPECT_EQ(std::memcmp(Bytes(block->gmParameterSets[0].zones[0].samples, 600), &bank.bytes()[kSampleArea], 600), 0);

    // A program change loads the program into slot 17's buffer of twice the budget.
    RlServiceProgramChangeIn(*block, 0, 10, 1, [&](unsigned slot, unsigned p) { player->LoadSlot(slot, p); }, {});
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
    EXPECT_EQ(Make().Setup(), kGmSetupMissingFile);
    player.reset();
    EXPECT_EQ(held, 0);
}

TEST_F(LegacyPlayer, TheCacheLibraryMustHoldAnOrbOf129Instruments)
{
    const auto library = [&](std::uint32_t count) {
        const rt::Bytes f = rt::Riff("DLS ", rt::Cat({rt::List("INFO", rt::Chunk("INAM", rt::Text("GM"))),
                                                     rt::Chunk("colh", rt::U32(count))}));
        rt::WriteBytes(folder + "gmram.kxa", f);
    };
    library(129);
    ASSERT_EQ(Make().Setup(), kGmSetupOk);
    EXPECT_TRUE(player->cacheActive());
    library(128);
    reg::WriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", 0);
    ASSERT_EQ(Make().Setup(), kGmSetupOk);
    EXPECT_FALSE(player->cacheActive());
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", 0), 1u);
}

// --- The start without legacy mode -------------------------------------------------------------------------

TEST(LegacyStart, WithoutLegacyModeTheStartOnlyMarksByte47919)
{
    rt::WriteQuietStartSettings();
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
        const std::uint16_t* w = &kGmEffectPresetWords[row * kGmPresetWords];
        for (unsigned line = 0; line < 9; ++line) {
            EXPECT_EQ(w[line] % 2, 0) << row << " " << line;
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
    EXPECT_EQ(bytes[0], (2 * 557) & 0xFF);
    EXPECT_EQ(bytes[44 * 5 + 42], 3);

    // An impulse through the engine's synthesis reverb: the time the tail takes to fall 30 dB.
    const auto decay = [](unsigned row) {
        std::vector<std::uint8_t> lines[9];
        KxSynthReverb r;
        for (unsigned i = 0; i < 9; ++i) {
            lines[i].assign(i < 2 ? 16384 : 8192, 0);
            r.lines[i] = lines[i].data();
        }
        std::memcpy(r.params, &kGmEffectPresetWords[row * kGmPresetWords], sizeof r.params);
        r.ready = true;
        const unsigned window = 2205;  // 50 ms
        std::vector<double> energy;
        for (unsigned n = 0; n < 44100 * 8; ++n) {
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
        for (std::size_t i = at; i < energy.size(); ++i)
            if (energy[i] < peak / 1000)
                return double(i) * 0.05;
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
