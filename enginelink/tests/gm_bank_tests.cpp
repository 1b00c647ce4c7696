// The whole General MIDI bank of Debian's timgm6mb-soundfont package, imported through
// Vox, saved as an Orb file and parsed into engine records: every instrument and every
// wave, each wave's buffer checked against the bank's own sample data read here.
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "enginelink/tests/loader_fixture.h"
#include "instfile/vox.h"
#include "testing/debian_package.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::link;
using namespace orbi::link::testing;

std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// The chunks of the SoundFont's "sdta" and "pdta" lists, by id, straight from its bytes.
std::map<std::string, Bytes> Sf2Chunks(const Bytes& file)
{
    std::map<std::string, Bytes> out;
    for (std::size_t pos = 12; pos + 12 <= file.size();) {
        const std::uint32_t size = Le32(file, pos + 4);
        if (std::memcmp(&file[pos], "LIST", 4) == 0)
            for (std::size_t p = pos + 12; p + 8 <= pos + 8 + size;) {
                const std::uint32_t n = Le32(file, p + 4);
                out[std::string(reinterpret_cast<const char*>(&file[p]), 4)] =
                    Bytes(file.begin() + static_cast<long>(p + 8), file.begin() + static_cast<long>(p + 8 + n));
                p += 8 + n + (n & 1);
            }
        pos += 8 + size + (size & 1);
    }
    return out;
}

TEST(GeneralMidiBank, EveryInstrumentAndWaveOfTheBankIsInEngineMemory)
{
    const std::string sf2 = orbi::testing::DebianPackageFile("timgm6mb-soundfont", ".sf2");
    if (sf2.empty())
        GTEST_SKIP() << "the timgm6mb-soundfont package is not installed (tools/install-deps installs it)";
    const std::string orb = orbi::testing::ScratchPath("timgm6mb.orb");
    {
        CVoxFile bank;
        ASSERT_TRUE(bank.Load(sf2.c_str(), nullptr, nullptr));
        ASSERT_TRUE(bank.Save(orb.c_str(), nullptr, nullptr));
    }
    std::map<std::string, Bytes> sf = Sf2Chunks(orbi::testing::ReadBytes(sf2));
    const Bytes& shdr = sf["shdr"];
    const Bytes& smpl = sf["smpl"];
    const std::size_t samples = shdr.size() / 46 - 1;
    ASSERT_EQ(samples, 520u);

    LoaderRig rig(32);
    ServerAddr last;
    ASSERT_EQ(rig.Load(orb, true, 0, 0, 0, &last), kRlOk);  // every record passes the engine's check

    // 136 instruments, each at a bank and program of its own.
    const std::vector<ServerAddr> instruments = rig.loader().Instruments();
    ASSERT_EQ(instruments.size(), 136u);
    EXPECT_EQ(last, instruments.back());
    std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
    unsigned cells = 0, drums = 0;
    for (ServerAddr r : instruments) {
        const tagKXWave& rec = rig.At<tagKXWave>(r);
        EXPECT_TRUE(pairs.insert({rec.bank & ~kBankDrum, rec.program}).second) << rec.name;
        EXPECT_EQ(rec.flags & (kWaveBuilt | kWaveOwnFormat | kWaveBeingLoaded), kWaveBuilt | kWaveOwnFormat);
        drums += (rec.bank & kBankDrum) != 0;
        for (unsigned key = 0; key < 128; ++key)
            for (const RigCell& c : Cells(rig, rec, key))
                cells += c.region->wave.offset != 0;
    }
    EXPECT_EQ(drums, 8u);
    EXPECT_GT(cells, 136u);
    // The drum kits clash with the melodic programs of bank 0 and move on to bank 1.
    const tagKXWave& firstDrums = rig.At<tagKXWave>(instruments.at(128));
    EXPECT_EQ(Val(firstDrums.bank), kBankDrum | 1);
    EXPECT_EQ(Val(firstDrums.program), 0u);

    // 520 waves, each buffer the bank's samples: whole (then 512 zero bytes when no
    // loop is unrolled there) or the first 64 KB; an unrolled loop repeats its samples.
    const tagKXPoolTable& table = *rig.loader().PoolTable(orb);
    ASSERT_EQ(Val(table.poolCount), 520u);
    EXPECT_EQ(Val(table.decks), 520u);
    std::uint64_t bytes = 0;
    for (std::uint32_t w = 0; w < 520; ++w) {
        SCOPED_TRACE(w);
        const std::uint32_t start = Le32(shdr, 46 * w + 20), end = Le32(shdr, 46 * w + 24);
        const std::uint32_t length = (end - start) * 2;
        const auto* original = reinterpret_cast<const std::int16_t*>(smpl.data()) + start;
        ASSERT_LE(std::size_t{end} * 2, smpl.size());
        const auto& entry = rig.At<tagKXPoolEntry>(ServerAddr(table.entries.offset + 8 * w));
        ASSERT_TRUE(entry.deck);
        EXPECT_GT(Val(entry.useCount), 0u);
        const tagKXDeck& deck = rig.At<tagKXDeck>(entry.deck);
        const RlDeckState state = rig.loader().DeckState(orb, w);
        const bool whole = length <= 65536 + 1024;
        EXPECT_EQ(Val(deck.dataSize), length);
        EXPECT_EQ(Val(deck.sampleRate), Le32(shdr, 46 * w + 36));
        EXPECT_EQ(Val(deck.preloadBytes), whole ? length + 1024 : 65536u);
        const std::uint32_t held = whole ? length / 2 : 32768;
        const auto* buffer = static_cast<const std::int16_t*>(rig.memory().Bytes(deck.leftServer, deck.preloadBytes));
        ASSERT_NE(buffer, nullptr);
        const std::uint32_t s = state.loopStart, n = state.loopLength;
        const std::uint32_t replicaEnd = state.replicated ? s + state.copies * n + 256 : 0;
        for (std::uint32_t i = 0; i < held; ++i) {
            const std::int16_t want = state.replicated && i >= s + n && i < replicaEnd ? original[s + (i - s) % n] : original[i];
            ASSERT_EQ(buffer[i], want) << "sample " << i;
        }
        if (whole && !state.replicated) {
            for (std::uint32_t i = held; i < held + 256; ++i)
                ASSERT_EQ(buffer[i], 0) << "tail " << i;
        }
        bytes += length;
    }
    // No cell without a loop sits on a partly held wave that another cell's loop put in
    // memory (the descriptor's flag is shared: such a cell would stop at the buffer's end).
    unsigned cut = 0;
    for (ServerAddr r : instruments) {
        const tagKXWave& rec = rig.At<tagKXWave>(r);
        for (unsigned key = 0; key < 128; ++key)
            for (const RigCell& c : Cells(rig, rec, key)) {
                if (!c.region->wave || (c.region->flags & kRegionLooped))
                    continue;
                const tagKXDeck& d = rig.At<tagKXDeck>(c.region->waveServer);
                cut += (d.flags & kDeckInPreload) && d.lengthPerChannel > d.preloadBytes;
            }
    }
    EXPECT_EQ(cut, 0u);
    std::cout << "[ info ] " << bytes << " sample bytes; loops unrolled " << rig.loader().stats().loopsUnrolled
              << ", cells left to the stream beside an unrolled loop " << rig.loader().stats().loopsNotUnrolled << "\n";
}

}  // namespace
