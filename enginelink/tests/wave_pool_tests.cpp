// The wave pool: buffers of raw and packet-coded waves (whole, or the first part with the
// overlap the stream continues from), the zero tail, loops unrolled in memory or left to
// the stream, packet blocks that lie, and plain DLS instruments with their articulation.
#include <cmath>
#include <cstring>
#include <filesystem>

#include "enginelink/dls_articulation.h"
#include "enginelink/tests/loader_fixture.h"
#include "instfile/converters/dxlcodec.h"
#include "instfile/vox.h"
#include "shared/kx_packets.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::link;
using namespace orbi::link::testing;
using orbi::testing::Cat;
using orbi::testing::Chunk;
using orbi::testing::List;
using orbi::testing::OrbPlan;
using orbi::testing::OrbRegion;
using orbi::testing::OrbWave;
using orbi::testing::Riff;
using orbi::testing::Text;
using orbi::testing::U16;
using orbi::testing::U32;
using orbi::testing::Zeros;

// Copies bytes into 16-bit samples in the machine's byte order. memcpy is used because the source
// need not be aligned for 16-bit reads; an odd last byte is dropped.
std::vector<std::int16_t> Samples(const std::uint8_t* p, std::size_t bytes)
{
    std::vector<std::int16_t> out(bytes / 2);
    std::memcpy(out.data(), p, out.size() * 2);
    return out;
}

// Keeps a loaded file together with the rig that holds it. rec points into the rig's memory, so it
// is good only while rig lives. It stays null when the load gave no address, which the tests check
// before they use it.
struct Loaded {
    std::unique_ptr<LoaderRig> rig;
    std::string path;
    tagKXWave* rec = nullptr;
};

// One instrument whose region k plays wave k, loaded whole.
Loaded LoadWaves(const std::vector<OrbWave>& waves, const std::string& name)
{
    OrbPlan plan;
    plan.waves = waves;
    orbi::testing::OrbInstrument inst;
    for (std::size_t k = 0; k < waves.size(); ++k) {
        OrbRegion r{static_cast<int>(k), static_cast<int>(k), {}, {static_cast<int>(k)}};
        if (waves[k].channels == 2)
            r.dimensions = {{128, 1}};  // a stereo wave plays in a stereo region
        inst.regions.push_back(r);
    }
    plan.instruments.push_back(inst);
    Loaded l;
    l.rig = std::make_unique<LoaderRig>();
    l.path = WritePlan(plan, name);
    ServerAddr h;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(l.rig->Load(l.path, true, 0, 255, 0, &h), kRlOk);
    l.rec = h ? &l.rig->At<tagKXWave>(h) : nullptr;
    return l;
}

// Goes from a key to the descriptor of the wave it plays, by way of the key's first cell and its
// region. LoadWaves gives wave k the single key k, so a wave's index serves as the key.
tagKXDeck& DeckOf(const Loaded& l, unsigned key) { return l.rig->At<tagKXDeck>(Cells(*l.rig, *l.rec, key).at(0).region->waveServer); }

// The dividing line is 65,536 bytes per channel: 100 mono and 300 stereo frames (200 and 600 bytes
// a channel) are held whole, while 50,000 and 40,000 frames (100,000 and 80,000 bytes) are cut
// there.
TEST(WavePool, RawWavesAreHeldWholeOrUpToTheLimitWithTheOverlap)
{
    OrbWave shortWave{"short", 1, 16, 22050, 100};
    OrbWave longMono{"long mono", 1, 16, 44100, 50000};
    OrbWave longStereo{"long stereo", 2, 16, 44100, 40000};
    OrbWave shortStereo{"short stereo", 2, 16, 44100, 300};
    longMono.seed = 1;
    longStereo.seed = 2;
    shortStereo.seed = 3;
    const Loaded l = LoadWaves({shortWave, longMono, longStereo, shortStereo}, "raw.orb");
    ASSERT_NE(Val(l.rec), nullptr);
    const Bytes file = orbi::testing::ReadBytes(l.path);

    // A short wave: whole, in the buffer, 512 zero bytes behind it.
    const tagKXDeck& s = DeckOf(l, 0);
    EXPECT_EQ(Val(s.flags), kDeckInPreload);
    EXPECT_EQ(Val(s.sampleRate), 22050u);
    EXPECT_EQ(Val(s.dataSize), 200u);
    EXPECT_EQ(Val(s.lengthPerChannel), 200u);
    // 200 bytes of samples plus a tail of 1,024. The tail counts in the buffer's size but not in
    // lengthPerChannel; the check below looks at its first 512 bytes.
    EXPECT_EQ(Val(s.preloadBytes), 1224u);
    EXPECT_EQ(Val(s.refillMargin), 4096u);
    EXPECT_EQ(Val(s.streamOffset), s.dataOffset + 200);
    EXPECT_EQ(Bytes(file.begin() + s.dataOffset, file.begin() + s.dataOffset + 200), orbi::testing::OrbWaveData(shortWave));
    const auto* buffer = static_cast<const std::uint8_t*>(l.rig->memory().Bytes(s.leftServer, s.preloadBytes));
    EXPECT_EQ(Bytes(buffer, buffer + 200), orbi::testing::OrbWaveData(shortWave));
    EXPECT_EQ(Bytes(buffer + 200, buffer + 712), Zeros(512));
    EXPECT_EQ(Val(s.left), l.rig->memory().KernelAddress(s.leftServer));
    EXPECT_FALSE(s.rightServer);

    // A long mono wave: the first 64 KB; the stream goes on 4 KB before its end.
    const tagKXDeck& m = DeckOf(l, 1);
    EXPECT_EQ(Val(m.flags), 0);
    EXPECT_EQ(Val(m.preloadBytes), 65536u);
    // 65,536 - 4,096 = 61,440 bytes into the data, so the last 2,048 samples of the buffer are
    // also the first ones the stream reads.
    EXPECT_EQ(Val(m.streamOffset), m.dataOffset + 65536 - 4096);
    const Bytes monoData = orbi::testing::OrbWaveData(longMono);
    const auto* mb = static_cast<const std::uint8_t*>(l.rig->memory().Bytes(m.leftServer, 65536));
    EXPECT_EQ(Bytes(mb, mb + 65536), Bytes(monoData.begin(), monoData.begin() + 65536));

    // Stereo: frames split into two buffers; the stream goes on 8 KB (2,048 frames) back.
    for (unsigned key : {2u, 3u}) {
        const OrbWave& w = key == 2 ? longStereo : shortStereo;
        const tagKXDeck& d = DeckOf(l, key);
        const std::uint32_t perChannel = static_cast<std::uint32_t>(w.frames) * 2;
        const bool whole = key == 3;
        EXPECT_EQ(Val(d.flags), kDeckStereo | (whole ? kDeckInPreload : 0));
        EXPECT_EQ(Val(d.lengthPerChannel), perChannel);
        const std::uint32_t held = whole ? perChannel : 65536;
        EXPECT_EQ(Val(d.preloadBytes), whole ? perChannel + 1024 : 65536u);
        // File offsets count both channels, held counts one. Whole: 2 * 600 = 1,200, the end of
        // the data. Partial: 131,072 - 8,192 = 122,880, which is frame 30,720 of the 32,768 held.
        EXPECT_EQ(Val(d.streamOffset), whole ? d.dataOffset + 2 * perChannel : d.dataOffset + 2 * 65536 - 8192);
        const Bytes data = orbi::testing::OrbWaveData(w);
        const auto* left = static_cast<const std::uint8_t*>(l.rig->memory().Bytes(d.leftServer, held));
        const auto* right = static_cast<const std::uint8_t*>(l.rig->memory().Bytes(d.rightServer, held));
        ASSERT_TRUE(left && right);
        for (std::uint32_t f = 0; f < held / 2; ++f) {
            // An interleaved frame takes four bytes, left sample first: frame 3 has its left
            // sample at byte 12 and its right one at byte 14.
            ASSERT_EQ(std::memcmp(left + 2 * f, &data[4 * f], 2), 0) << "key " << key << " frame " << f;
            ASSERT_EQ(std::memcmp(right + 2 * f, &data[4 * f + 2], 2), 0) << "key " << key << " frame " << f;
        }
    }
}

TEST(WavePool, LoopsInTheBufferAreUnrolledAndOthersLeftToTheStream)
{
    auto looped = [](const char* name, int frames, std::uint32_t start, std::uint32_t length, int seed) {
        OrbWave w{name, 1, 16, 44100, frames};
        w.loopStart = start;
        w.loopLength = length;
        w.seed = seed;
        return w;
    };
    const std::vector<OrbWave> waves = {
        looped("short loop, whole wave", 2000, 100, 50, 1),  // unrolled six times, then 256 samples
        looped("long loop, partial", 50000, 1000, 500, 2),   // once, then 256 samples
        looped("short loop past the buffer", 50000, 40000, 100, 3),
        looped("long loop past the buffer", 90000, 40000, 40000, 4),
    };
    const Loaded l = LoadWaves(waves, "loops.orb");
    ASSERT_NE(Val(l.rec), nullptr);
    // What each wave should become, in the same order. The first loop grows from 50 to 6 * 50 =
    // 300 samples, the first multiple to reach 256; the second has 500 already and keeps its
    // length. The last two start at sample 40,000, past the 32,768 a buffer holds, so their
    // lengths stay as in the file.
    const struct {
        std::uint16_t cellFlags;
        std::uint8_t deckFlags;
        std::uint32_t loopLength;
    } expected[] = {
        {kRegionLooped | kRegionLoopInMemory, kDeckInPreload, 300},
        {kRegionLooped | kRegionLoopInMemory, kDeckInPreload, 500},
        {kRegionLooped | kRegionShortLoop, 0, 100},
        {kRegionLooped, 0, 40000},
    };
    for (unsigned k = 0; k < 4; ++k) {
        SCOPED_TRACE(waves[k].name);
        const RigCell cell = Cells(*l.rig, *l.rec, k).at(0);
        EXPECT_EQ(Val(cell.region->flags), Val(expected[k].cellFlags));
        const tagKXDeck& d = DeckOf(l, k);
        EXPECT_EQ(Val(d.flags), Val(expected[k].deckFlags));
        ASSERT_EQ(Val(cell.params->loopCount), 1u);
        const tagKXLoop& loop = l.rig->At<tagKXLoop>(cell.params->loopsServer);
        EXPECT_EQ(Val(loop.start), Val(waves[k].loopStart));
        EXPECT_EQ(Val(loop.length), Val(expected[k].loopLength));
        EXPECT_EQ(Val(cell.params->loops), l.rig->memory().KernelAddress(cell.params->loopsServer));

        // The buffer: the wave, with the unrolled copies and 256 samples from the loop
        // start behind the loop's end.
        const Bytes data = orbi::testing::OrbWaveData(waves[k]);
        const std::vector<std::int16_t> original = Samples(data.data(), data.size());
        // Samples of the wave itself in the buffer. The minimum leaves out the tail of a whole
        // wave: 4,000 bytes of data give 2,000 samples although preloadBytes is larger. A cut wave
        // gives 65,536 / 2 = 32,768.
        const std::uint32_t held = std::min<std::uint32_t>(Val(d.preloadBytes), static_cast<std::uint32_t>(data.size())) / 2;
        const std::vector<std::int16_t> buffer =
            Samples(static_cast<const std::uint8_t*>(l.rig->memory().Bytes(d.leftServer, held * 2)), held * 2);
        const std::uint32_t s = waves[k].loopStart, n = waves[k].loopLength;
        const bool unrolled = expected[k].cellFlags & kRegionLoopInMemory;
        // The first sample behind the copies: 100 + 300 + 256 = 656 for the first wave and 1,756
        // for the second. For the others the comparison below is a plain match with the file.
        const std::uint32_t replicaEnd = unrolled ? s + expected[k].loopLength + 256 : 0;
        for (std::uint32_t i = 0; i < held; ++i) {
            // In the first wave sample 150 is sample 100 again, and sample 655 is sample 100 + 555
            // % 50 = 105. From 656 on the wave's own samples are expected, untouched by the
            // unrolling.
            const std::int16_t want = unrolled && i >= s + n && i < replicaEnd ? original[s + (i - s) % n] : original[i];
            ASSERT_EQ(buffer[i], want) << "sample " << i;
        }
    }
    EXPECT_EQ(Val(l.rig->loader().stats().loopsUnrolled), 2u);
    EXPECT_EQ(Val(l.rig->loader().stats().loopsNotUnrolled), 0u);
}

// --- Packet-coded waves ----------------------------------------------------------------------

std::vector<std::int16_t> Signal(std::size_t samples, int seed)
{
    // The state is unsigned, so it wraps modulo 2^32 by definition and a seed gives the same jumps
    // on every run. A jump comes when the top byte is 0 or 1, about one sample in 128, and lasts
    // for that sample; 8,000 + 20,000 = 28,000 still fits 16 bits.
    std::vector<std::int16_t> s(samples);
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(seed);
    double phase = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        state = state * 1664525u + 1013904223u;
        phase += 0.01 + 0.002 * seed;
        // Mostly smooth (byte codes), now and then a jump (16-bit packets).
        s[i] = static_cast<std::int16_t>(8000 * std::sin(phase) + ((state >> 24) < 2 ? 20000 : 0));
    }
    return s;
}

// An Orb file whose one wave is packet-coded from `interleaved` frames.
std::string PacketOrb(const std::vector<std::int16_t>& interleaved, int channels, std::uint32_t n, const std::string& name)
{
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    const vox::dxl::Encoded e = vox::dxl::Encode(interleaved.data(), frames, channels, 16, n);
    // The packets reach the Orb file by way of a WAV file with a kxav chunk, which LoadWaveFile
    // reads. The directory carries the test file's name, so cases with different names keep
    // separate input.
    const std::string work = orbi::testing::ScratchPath(name + ".work");
    std::filesystem::create_directories(work);
    // Bytes per frame of the decoded 16-bit wave, 2 for mono and 4 for stereo: the format chunk
    // describes the samples, not the packets that fill the data chunk.
    const std::uint16_t align = static_cast<std::uint16_t>(2 * channels);
    orbi::testing::WriteBytes(work + "/packets.wav",
                              Riff("WAVE", Cat({Chunk("fmt ", Cat({U16(1), U16(static_cast<std::uint16_t>(channels)), U32(32000),
                                                                  U32(32000u * align), U16(align), U16(16)})),
                                                Chunk("data", e.data), Chunk("kxav", e.kxav)})));
    const std::string path = orbi::testing::ScratchPath(name);
    {
        CVoxFile file;
        auto* wave = new CVoxWave;
        EXPECT_TRUE(wave->LoadWaveFile((work + "/packets.wav").c_str(), 0, 1));
        file.AddWave(wave);
        auto* inst = new CVoxInstrument;
        inst->SetName("Packets");
        auto* region = new CVoxRegion;
        region->AddSubregion(new CVoxSubregion);
        region->SetKeyRange(0, 127);
        if (channels == 2)
            region->SetDimensionInfo(0, 1, 128, 0, -1, 1);
        for (int c = 0; c < region->GetSubregionCount(); ++c)
            region->MapWaveToSubregion(0, c, &file);
        inst->AddRegion(region);
        file.AddInstrument(inst, 1);
        EXPECT_TRUE(file.Save(path.c_str(), nullptr, nullptr));
    }
    return path;
}

// The buffers must equal the signal that was encoded, sample for sample. Two waves fit whole; the
// third is cut at 64 KB and must also hand over to the stream at the right packet.
TEST(WavePool, PacketCodedWavesAreDecodedIntoTheBuffers)
{
    struct Case {
        const char* name;
        int channels;
        std::size_t frames;
        std::uint32_t n;
    } cases[] = {{"whole mono", 1, 600, 64}, {"whole stereo", 2, 700, 64}, {"partial mono", 1, 100000, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int16_t> in = Signal(c.frames * static_cast<std::size_t>(c.channels), c.channels);
        LoaderRig rig;
        const std::string path = PacketOrb(in, c.channels, c.n, std::string(c.name) + ".orb");
        ServerAddr h;
        ASSERT_EQ(rig.Load(path, true, 0, 255, 0, &h), kRlOk);
        const tagKXDeck& d = rig.At<tagKXDeck>(Cells(rig, rig.At<tagKXWave>(h), 60).at(0).region->waveServer);
        // Packets per channel, rounded up: 600 frames in packets of 64 make 10, 700 make 11, and
        // 100,000 in packets of 512 make 196. packetCount covers both channels (22 for the stereo
        // wave), and lengthPerChannel counts full packets, so 600 frames become 640.
        const std::uint32_t packets = static_cast<std::uint32_t>((c.frames + c.n - 1) / c.n);
        EXPECT_EQ(Val(d.packetCoding), 1u);
        EXPECT_EQ(Val(d.samplesPerPacket), Val(c.n));
        EXPECT_EQ(Val(d.packetCount), packets * static_cast<std::uint32_t>(c.channels));
        EXPECT_EQ(Val(d.lengthPerChannel), Val(packets * c.n));
        // One scheme byte per channel stands ahead of the packets, so the first packet starts 1
        // byte into mono data and 2 bytes into stereo data.
        EXPECT_EQ(Val(d.firstPacketOffset), d.dataOffset + static_cast<std::uint32_t>(c.channels));
        EXPECT_EQ(Val(d.loopStartPacket), packets);  // no loop: 0 counted from the last packet
        const bool whole = c.frames < 1000;
        EXPECT_EQ(Val(d.flags), (c.channels == 2 ? kDeckStereo : 0) | (whole ? kDeckInPreload : 0));
        const std::uint32_t held = whole ? static_cast<std::uint32_t>(c.frames) : 32768;  // 64 KB of samples
        for (int ch = 0; ch < c.channels; ++ch) {
            const ServerAddr at = ch == 0 ? d.leftServer : d.rightServer;
            const auto* b = static_cast<const std::int16_t*>(rig.memory().Bytes(at, held * 2));
            ASSERT_NE(b, nullptr);
            for (std::uint32_t i = 0; i < held; ++i)
                ASSERT_EQ(b[i], in[i * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(ch)]) << ch << " " << i;
        }
        if (whole) {
            EXPECT_EQ(Val(d.packets), packets);
            EXPECT_EQ(Val(d.streamOffset), Val(d.dataOffset + d.dataSize));
            continue;
        }
        // The stream continues at the packet that leaves 2,048 samples of overlap: decoding
        // the file from there with the schemes the descriptor names gives the same samples.
        const std::uint32_t restart = (32768 - 2048) / c.n;
        // 30,720 / 512 = packet 60, so 196 - 60 = 136 packets are left for the stream.
        EXPECT_EQ(Val(d.packets), packets - restart);
        const Bytes file = orbi::testing::ReadBytes(path);
        KxPacketDecoder dec = KxPacketStart(1, c.n, d.firstSchemeLeft);
        // 4,096 samples from sample 30,720 reach 34,816. The first half is in the buffer too and
        // the second half lies beyond it, so the check covers the join.
        std::vector<std::int16_t> out(4096);
        const auto r = KxDecodePackets(dec, std::span(file).subspan(d.streamOffset, d.dataOffset + d.dataSize - d.streamOffset),
                                       out.size(), out.data(), nullptr);
        ASSERT_EQ(Val(r.frames), out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], in[restart * c.n + i]) << i;
    }
}

// Damages one field of the packet header at a time. The load has to refuse the file and give back
// whatever blocks it took before it found the damage.
TEST(WavePool, PacketBlocksThatLieAreRefused)
{
    // 3,000 samples in packets of 512 make 6 packets, the measure for the edits below: a loop
    // start of 7 is past them, and setting the second byte of the packet count adds 256.
    const std::vector<std::int16_t> in = Signal(3000, 1);
    const struct {
        const char* what;
        // Changes the chunk's bytes in place. Its numbers are little-endian, so 0, 0, 2 in bytes 8
        // to 10 turn 512 samples per packet into 131,072.
        std::function<void(std::uint8_t*, std::uint32_t)> edit;
    } damage[] = {
        {"packets larger than the scratch buffer", [](std::uint8_t* k, std::uint32_t) { k[8] = 0; k[9] = 0; k[10] = 2; }},
        {"no samples per packet", [](std::uint8_t* k, std::uint32_t) { std::memset(k + 8, 0, 4); }},
        {"more packets than the data holds", [](std::uint8_t* k, std::uint32_t) { k[13] = 1; }},
        {"a loop start past the packets", [](std::uint8_t* k, std::uint32_t) { k[28] = 7; }},
        {"a loop end past the packets", [](std::uint8_t* k, std::uint32_t) { k[32] = 200; }},
        {"the first packet past the data", [](std::uint8_t* k, std::uint32_t) { k[18] = 1; }},
    };
    for (const auto& d : damage) {
        SCOPED_TRACE(d.what);
        LoaderRig rig;
        const std::string path = PacketOrb(in, 1, 512, "lying.orb");
        RlLoadTables tables;
        // The tables are read while the file is still intact and passed to the load ready made.
        // The refusal then comes from the loader's own checks on the damaged chunk, not from
        // reading the tables.
        ASSERT_EQ(RlReadLoadTables(path, true, 0, tables), RlTablesResult::Read);
        EditChunk(path, "kxav", d.edit);
        RlLoadRequest r;
        r.path = path;
        r.wholeFile = true;
        EXPECT_EQ(rig.Load(r, tables), kRlBadFile);
        EXPECT_EQ(rig.LoaderBlocks(), 0u);
    }
    // A scheme byte of 2 in the packets stops the load as well.
    LoaderRig rig;
    const std::string path = PacketOrb(in, 1, 512, "scheme.orb");
    RlLoadTables tables;
    ASSERT_EQ(RlReadLoadTables(path, true, 0, tables), RlTablesResult::Read);
    // The header stays truthful here, so only the packet data can give the damage away: its first
    // byte is the scheme of the first packet.
    EditChunk(path, "data", [](std::uint8_t* b, std::uint32_t) { b[0] = 2; });
    RlLoadRequest r;
    r.path = path;
    r.wholeFile = true;
    EXPECT_EQ(rig.Load(r, tables), kRlBadFile);
}

// --- Plain DLS ----------------------------------------------------------------------------------

Bytes Connection(std::uint16_t source, std::uint16_t control, std::uint16_t destination, std::int32_t scale)
{
    // One 12-byte connection block of an art1 chunk: four 16-bit fields, the last one the
    // transform and 0 here, then the 32-bit scale. The unsigned cast keeps the bits of a negative
    // scale.
    return Cat({U16(source), U16(control), U16(destination), U16(0), U32(static_cast<std::uint32_t>(scale))});
}

// Wraps the connections in a lart list. The 8 is the size of the header ahead of the blocks (size
// and count); an empty list gives a count of 0 and no blocks.
Bytes Art1(std::initializer_list<Bytes> connections)
{
    Bytes blocks;
    for (const Bytes& c : connections)
        blocks.insert(blocks.end(), c.begin(), c.end());
    return List("lart", Chunk("art1", Cat({U32(8), U32(static_cast<std::uint32_t>(connections.size())), blocks})));
}

// A plain DLS file: one instrument of one region (keys 60-64) over one wave, with the
// instrument's articulation and, for drums, the region's own.
Bytes DlsFile(std::uint32_t bank, const Bytes& instrumentArt, const Bytes& regionArt)
{
    const Bytes wave = List("wave", Cat({Chunk("fmt ", Cat({U16(1), U16(1), U32(22050), U32(44100), U16(2), U16(16)})),
                                         Chunk("data", orbi::testing::OrbWaveData(OrbWave{"d", 1, 16, 22050, 400}))}));
    // The test's later checks rest on these values: keys 60 to 64, unity note 62 and fine tune 5
    // in wsmp, channel 1 and pool entry 0 in wlnk. wsmp also declares one loop, which starts at 10
    // and has length 0.
    const Bytes region =
        List("rgn ", Cat({Chunk("rgnh", Cat({U16(60), U16(64), U16(0), U16(127), U16(0), U16(0)})),
                          Chunk("wsmp", Cat({U32(20), U16(62), U16(5), U32(0), U32(0), U32(1), U32(16), U32(0), U32(10), U32(0)})),
                          Chunk("wlnk", Cat({U16(0), U16(0), U32(1), U32(0)})), regionArt}));
    // INAM fills its 256 bytes with letters and has no terminator. insh gives one region, the
    // caller's bank and program 4; its count agrees with the lrgn list until the last test changes
    // it.
    const Bytes ins = List("ins ", Cat({List("INFO", Chunk("INAM", Bytes(256, 'n'))), Chunk("dlid", Bytes(16, 7)),
                                        Chunk("insh", Cat({U32(1), U32(bank), U32(4)})), instrumentArt,
                                        List("lrgn", region)}));
    return Riff("DLS ", Cat({Chunk("vers", Cat({U32(0x10000), U32(0)})), Chunk("colh", U32(1)), List("lins", ins),
                             Chunk("ptbl", Cat({U32(8), U32(1), U32(0)})), List("wvpl", wave)}));
}

// Loads the file as a melodic and as a drum instrument, because the articulation comes from a
// different list in each. Both lists are in the file in both runs, so taking the wrong one shows
// up.
TEST(WavePool, PlainDlsInstrumentsTakeTheTemplateWithTheirConnections)
{
    // Destination 9999 has no counterpart in the expected result below, so it must leave the cell
    // unchanged. Destination 521 has scale 0 and must still have an effect, as the release time at
    // the end shows.
    const Bytes instArt = Art1({Connection(0, 0, 260, 1000), Connection(1, 129, 3, 50 << 16), Connection(0, 0, 521, 0),
                                Connection(0, 0, 9999, 5)});
    const Bytes regionArt = Art1({Connection(0, 0, 522, 123 << 16)});
    for (std::uint32_t bank : {5u, kBankDrum | 2}) {
        const bool drums = bank & kBankDrum;
        SCOPED_TRACE(drums ? "drums" : "melodic");
        LoaderRig rig;
        const std::string path = orbi::testing::ScratchPath("plain.dls.orb");
        orbi::testing::WriteBytes(path, DlsFile(bank, instArt, regionArt));
        RlLoadTables tables;
        // A plain DLS file brings no load tables, so the test fills them in by hand: one entry for
        // the instrument's bytes and one for the wave it needs.
        EXPECT_EQ(RlReadLoadTables(path, true, 0, tables), RlTablesResult::Missing);
        tables.instrumentBytes = {1889 + 300 + 214};
        tables.neededWaves = {1};
        RlLoadRequest r;
        r.path = path;
        r.wholeFile = true;
        ServerAddr h;
        ASSERT_EQ(rig.Load(r, tables, &h), kRlOk);
        const tagKXWave& rec = rig.At<tagKXWave>(h);
        EXPECT_EQ(rec.flags & (kWaveOwnFormat | kWaveDlsDrum), drums ? kWaveDlsDrum : 0);
        EXPECT_GT(Val(rec.globalParms.bendRange), 12) << "a plain DLS instrument keeps the channel's bend range";
        EXPECT_EQ(Val(rec.globalParms.pedalWord), 9016);
        EXPECT_EQ(std::string(rec.name), std::string(255, 'n'));  // 256 bytes in the file: cut to keep the terminator
        for (unsigned key = 0; key < 128; ++key)
            EXPECT_EQ(bool(rec.keyRegionsServer[key]), key >= 60 && key <= 64) << key;
        const RigCell cell = Cells(rig, rec, 62).at(0);
        EXPECT_EQ(Val(rig.At<tagKXKeyRegion>(rec.keyRegionsServer[62]).link.caseCount), 1u);
        EXPECT_EQ(Val(cell.params->unityNote), 62);
        EXPECT_EQ(Val(cell.params->fineTune), 5);
        EXPECT_EQ(Val(cell.params->loopCount), 0u);  // a first loop of length 0 is no loop
        EXPECT_EQ(cell.region->flags & kRegionLooped, 0);
        EXPECT_EQ(Val(cell.params->sampleRate), 22050u);
        EXPECT_EQ(Val(cell.params->linkChannel), 1u);
        // Melodic cells take the instrument's template; drum cells their region's own.
        tagParameters want = RlDlsTemplate();
        if (drums) {
            RlApplyDlsConnection(want, RlDlsConnection{0, 0, 522, 0, 123 << 16});
        } else {
            RlApplyDlsConnection(want, RlDlsConnection{0, 0, 260, 0, 1000});
            RlApplyDlsConnection(want, RlDlsConnection{1, 129, 3, 0, 50 << 16});
            RlApplyDlsConnection(want, RlDlsConnection{0, 0, 521, 0, 0});
        }
        EXPECT_EQ(std::memcmp(&cell.params->art, &want.art, sizeof want.art), 0);
        EXPECT_EQ(Val(cell.params->art.lfo3Frequency), drums ? 0x0AE2504F : 1000);  // the instrument's, or the default
        // Scale 0 on destination 521 is not stored as 0: the melodic cell gets -235,929,600, which
        // is -3,600 * 65,536. The drum cell has no such connection and keeps the template's value.
        EXPECT_EQ(Val(cell.params->art.eg1ReleaseTime), drums ? static_cast<std::int32_t>(0xF7DBA42C) : -235929600);
    }
}

// A plain DLS instrument whose "insh" counts none of its regions is refused, not loaded
// silent on every key.
TEST(WavePool, APlainDlsRegionCountBelowItsListIsRefused)
{
    LoaderRig rig;
    const std::string path = orbi::testing::ScratchPath("plain-count.dls.orb");
    orbi::testing::WriteBytes(path, DlsFile(5, Art1({}), Bytes{}));
    // The count is 1 in little-endian order, so clearing its low byte makes it 0 while the lrgn
    // list still holds one region.
    EditChunk(path, "insh", [](std::uint8_t* b, std::uint32_t) { b[0] = 0; });
    RlLoadTables tables;
    tables.instrumentBytes = {1889 + 300 + 214};
    tables.neededWaves = {1};
    RlLoadRequest r;
    r.path = path;
    r.wholeFile = true;
    EXPECT_EQ(rig.Load(r, tables), kRlBadFile);
    EXPECT_TRUE(rig.loader().Instruments().empty());
}

}  // namespace
