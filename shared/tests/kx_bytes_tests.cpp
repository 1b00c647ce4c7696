// Values written through the record structs land as little-endian bytes at the
// published offsets, and nowhere else: each test compares the whole byte image of the
// record with an image built from offsets alone.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "shared/kx_articulation.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"
#include "shared/kx_mixer.h"
#include "shared/kx_requests.h"
#include "shared/kx_voice.h"

namespace {

using namespace orbi;
using namespace orbi::kx;

// The byte image a record should have: zeros plus little-endian values at offsets.
class Image {
public:
    explicit Image(std::size_t size) : bytes_(size, 0) {}
    // Writes the low width bytes of value, lowest first, so a negative field is given as its two's
    // complement: -3 in two bytes is 0xFFFD. A later write replaces an earlier one at the same
    // offset. The at() call throws if an offset lies outside the record, and returning the image
    // lets calls be chained.
    Image& Le(std::size_t offset, std::uint64_t value, unsigned width)
    {
        for (unsigned i = 0; i < width; ++i)
            bytes_.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
    // The terminating zero is not written; the byte after the text keeps whatever the image
    // already holds, which is zero unless another call set it.
    Image& Text(std::size_t offset, const char* text)
    {
        for (std::size_t i = 0; text[i]; ++i)
            bytes_.at(offset + i) = static_cast<std::uint8_t>(text[i]);
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

template <typename T>
void ExpectImage(const T& record, const Image& want)
{
    // A size mismatch has to stop here, because the loop below indexes both buffers with the size
    // of T.
    ASSERT_EQ(sizeof(T), want.bytes().size());
    std::vector<std::uint8_t> got(sizeof(T));
    // Copies the raw object, so any padding the compiler added would shift later bytes and show up
    // as differences.
    std::memcpy(got.data(), &record, sizeof(T));
    // Comparing byte by byte reports the offset of each wrong byte, which points to the field that
    // moved.
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], want.bytes()[i]) << "byte +" << i;
}

TEST(KxBytes, GlobalBlockAndItsSubRecords)
{
    // The record is 88831 bytes, so it is kept off the stack. make_unique value-initialises it,
    // which gives the zeros that the image assumes for each field not set below.
    auto block = std::make_unique<tagKXGlobal_Objs>();
    tagKXGlobal_Objs& b = *block;
    b.blockSize = kBlockBytes;
    b.engineFlags = kEngineMixerHold | kEngineSamplerMode;
    b.masterAttenuation = 7;
    b.polyphony = 160;
    b.midiWriteIndex = 0x3FF;
    // Many of the array elements chosen here are the last of their array, so a wrong element size
    // or count moves them furthest from the expected offset.
    b.midiRing[1023] = tagKXMidiEvent{0x190, 60, 100, 2};
    b.programQueue[1] = tagKXProgramChange{0xC0, 9, 5, 3};
    b.captureByteCount = 0x01020304;
    b.waveManager.lpRootKX_k = KernelAddr(0x12345678);
    b.voiceStreams[159].fileToken = 0xCAFEBABE;
    b.voiceTable = KernelAddr(0x00100000);
    std::memcpy(b.download.path, "abc", 3);
    b.download.result = 0xA5A5A5A5;
    b.portRouting[3] = 8;
    b.ports[2].channelInstrument[15] = KernelAddr(0x0A0B0C0D);
    b.ports[1].ccData.rows[kCcRowFineTune][3] = 64;
    b.ports[3].controllerWatch = KernelAddr(0x7000);
    b.channelActivity[1][4] = 0xFF;
    b.flags = kFlagsEngineUp | kFlagsStationClients;
    b.mailbox.command = kClientCloseCommand;
    b.mailbox.argument = 0xBEEF;
    b.mailbox.pointer = 0x11223344;
    b.mailbox.serverThread = 0x55667788;
    b.gmParameterSets[17].zones[15].samples = KernelAddr(0x00ABCDEF);
    b.effects[127].processToken = 0x80000001;
    b.channels[31].send[7].next = KernelAddr(0x99AABBCC);
    b.channels[1].slots[3].instance = KernelAddr(0x31323334);
    b.buses[7].output = 15;
    b.hwOutput = KernelAddr(0x44556677);

    Image want(kBlockBytes);
    want.Le(0, 88831, 4).Le(18, 0x8400, 2).Le(36, 7, 2).Le(45, 160, 2).Le(654, 0x3FF, 2);
    // Entry 1023 of the 8-byte events starts at 658 + 8184 = 8842 and ends at 8850, where the
    // program queue's counters begin.
    want.Le(658 + 8 * 1023, 0x190, 2).Le(658 + 8 * 1023 + 2, 60, 2).Le(658 + 8 * 1023 + 4, 100, 2).Le(658 + 8 * 1023 + 6, 2, 2);
    want.Le(8862 + 16, 0xC0, 4).Le(8862 + 20, 9, 4).Le(8862 + 24, 5, 4).Le(8862 + 28, 3, 4);
    want.Le(25280, 0x01020304, 4).Le(25342, 0x12345678, 4);
    // Stream records are 136 bytes: 25451 + 21624 + 132 = 47207, the last four bytes of the stream
    // array.
    want.Le(25451 + 136 * 159 + 132, 0xCAFEBABE, 4);
    // The download request starts at 50171, so its path is at +24 and its result at +280. The
    // single byte at 50462 is the fourth entry of portRouting.
    want.Le(47479, 0x00100000, 4).Text(50195, "abc").Le(50451, 0xA5A5A5A5, 4).Le(50462, 8, 1);
    want.Le(50467 + 2268 * 2 + 2072 + 4 * 15, 0x0A0B0C0D, 4);
    // Ports are 2268 bytes apart and the controller bytes start at +24 in rows of 16, so row 121,
    // column 3 of port 1 is byte 54698. This also pins kCcRowFineTune to 121.
    want.Le(50467 + 2268 * 1 + 24 + 121 * 16 + 3, 64, 1);
    want.Le(50467 + 2268 * 3 + 2264, 0x7000, 4);
    want.Le(59667 + 16 + 4, 0xFF, 1).Le(59731, 0x14, 4);
    // The argument is only two bytes wide, so the pointer after it starts at the odd offset 59749.
    want.Le(59739, 0xC0008003, 4).Le(59747, 0xBEEF, 2).Le(59749, 0x11223344, 4).Le(59753, 0x55667788, 4);
    // Set 17 starts at 59763 + 14416 = 74179; its zones begin 80 bytes in and are 48 bytes each,
    // with the sample address at +14.
    want.Le(59763 + 17 * 848 + 80 + 15 * 48 + 14, 0x00ABCDEF, 4);
    want.Le(75571 + 127 * 64 + 60, 0x80000001, 4);
    // Channel strips are 141 bytes; inside one, the sends start at +17 with 8 bytes each, and the
    // link is the second half of a send.
    want.Le(83771 + 31 * 141 + 17 + 7 * 8 + 4, 0x99AABBCC, 4);
    want.Le(83771 + 1 * 141 + 89 + 3 * 12 + 8, 0x31323334, 4);
    want.Le(88283 + 7 * 68 + 64, 15, 4).Le(88827, 0x44556677, 4);
    ExpectImage(b, want);
}

TEST(KxBytes, PortStateAndControllerWatch)
{
    tagKXPortState s{};
    s.byteRows[kRowKeyboard][15] = 126;
    s.bendRatio[0] = 16384;
    s.pan[2] = 64;
    s.levelOffset[1] = -3;
    s.tuningRatio[15] = 0x1234;
    s.coarseTune[0] = 68;
    s.coarseTuneRatio[1] = 18390;
    s.reserved43[15] = 1;
    Image want(896);
    // Row 24 of 16 bytes puts the last column at 399, just before bendRatio at 400. So
    // kRowKeyboard has to be 24, the last of the 25 byte rows.
    want.Le(24 * 16 + 15, 126, 1).Le(400, 16384, 2).Le(496 + 2, 64, 1).Le(656 + 2, 0xFFFD, 2);
    want.Le(720 + 30, 0x1234, 2).Le(784, 68, 1).Le(832 + 2, 18390, 2).Le(895, 1, 1);
    ExpectImage(s, want);

    tagKXControllerWatch w{};
    w.heads[120][15] = KernelAddr(0xDEADBEEF);
    w.heads[7][3] = KernelAddr(0x100);
    Image wantWatch(7744);
    // The table is 121 rows of 16 four-byte addresses. The first write fills the final slot at
    // 7740 and the second a slot near the front, so a swap of row and column would be noticed.
    wantWatch.Le((120 * 16 + 15) * 4, 0xDEADBEEF, 4).Le((7 * 16 + 3) * 4, 0x100, 4);
    ExpectImage(w, wantWatch);
}

TEST(KxBytes, VoiceAndStreamRecords)
{
    tagKXVoice v{};
    v.sampleData = KernelAddr(0x00200000);
    v.state = kStateAttack;
    v.keyHeld = kKeySustained;
    v.filterState = -2;
    v.playFlags2 = 3;
    v.streamRecord = ServerAddr(0x00300010);
    // The end-of-list mark is 0x80000000 rather than zero, so a zeroed nextVoice does not read as
    // the end of a list.
    v.nextVoice = kLastVoice;
    v.voiceFlags = kVoiceStereoPair | kVoiceStreamService | kVoiceForced;
    v.velocity = 0x8040;
    v.wordMask = 0xFFFF0000FFFF0000ull;
    v.resonanceTarget = 0x7FFF;
    v.lfo3ShiftAfterDelay = 11;
    v.portState = KernelAddr(0x4000);
    v.lfo1On = 1;
    v.svf2Low[1] = -2;
    Image want(384);
    want.Le(0, 0x00200000, 4).Le(36, 0xFFFF, 2).Le(50, 2, 2).Le(76, 0xFFFE, 2).Le(110, 3, 2);
    want.Le(120, 0x00300010, 4).Le(152, 0x80000000, 4).Le(164, 0x00440001, 4).Le(186, 0x8040, 2);
    want.Le(192, 0xFFFF0000FFFF0000ull, 8).Le(292, 0x7FFF, 4).Le(301, 11, 1).Le(304, 0x4000, 4);
    want.Le(350, 1, 2).Le(372, 0xFFFFFFFE, 4);
    ExpectImage(v, want);
    // eg2AttackRate was never assigned: it reads -2 because filterState was written at the same
    // offset, 76. Writing either name changes both.
    EXPECT_EQ(v.eg2AttackRate, -2) << "the two names share one word";

    tagKXVoiceStream s{};
    s.flags = kStreamOneCasePerKey | kStreamStereo;
    s.dataStart = 0x0A0B0C0D;
    s.nextSchemeRight = 1;
    s.loopState[3] = -7;
    s.voiceIndex = 159;
    s.partner = KernelAddr(0x5000);
    s.fileToken = 42;
    Image wantStream(136);
    // The loop state is four 16-bit values from offset 76, so element 3 is at 82 and -7 is stored
    // as 0xFFF9.
    wantStream.Le(0, 0x8010, 2).Le(2, 0x0A0B0C0D, 4).Le(49, 1, 1).Le(82, 0xFFF9, 2).Le(118, 159, 2);
    wantStream.Le(124, 0x5000, 4).Le(132, 42, 4);
    ExpectImage(s, wantStream);
}

TEST(KxBytes, InstrumentRecords)
{
    auto wave = std::make_unique<tagKXWave>();
    tagKXWave& w = *wave;
    w.flags = kWaveBeingLoaded | kWaveOneCasePerKey | kWaveOwnFormat;
    std::memcpy(w.name, "Piano", 5);
    w.guid = GUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    w.bank = kBankDrum | 2;
    w.globalParms.attenuation = -6;
    w.globalParms.pedalWord = 0x2339;
    w.keyRegions[127] = KernelAddr(0x6000);
    w.handle = ServerAddr(0x7000);
    w.channel = 9;
    w.self = KernelAddr(0x8000);
    w.next = KernelAddr(0x9000);
    w.poolBitmap = ServerAddr(0xA000);
    Image want(1889);
    want.Le(0, 0x0182, 2).Text(2, "Piano");
    // A GUID holds one 32-bit and two 16-bit integers, stored little-endian, followed by eight
    // plain bytes that keep their order.
    want.Le(514, 0x01020304, 4).Le(518, 0x0506, 2).Le(520, 0x0708, 2);
    for (unsigned i = 0; i < 8; ++i)
        want.Le(522 + i, 9 + i, 1);
    want.Le(556, 0x80000002, 4).Le(566, 0xFFFFFFFA, 4).Le(574, 0x2339, 2).Le(1224 + 4 * 127, 0x6000, 4);
    want.Le(1864, 0x7000, 4).Le(1868, 9, 1).Le(1869, 0x8000, 4).Le(1881, 0x9000, 4).Le(1885, 0xA000, 4);
    ExpectImage(w, want);

    tagParameters p{};
    p.unityNote = 60;
    p.fineTune = -5;
    p.attenuation = 96 * kPercentUnit;
    p.crossfade = 0x64504028;
    p.loops = KernelAddr(0xB000);
    p.drumPan = 33;
    p.art.lfo3ControlDepth = 0x04B00000;
    p.art.attenThreshold = 0x7F;
    p.art.filterWordB = 0x0014017F;
    p.sampleRate = 44100;
    Image wantParams(184);
    // The attenuation is 96 units of 655360, or 62914560. The articulation record is embedded at
    // +40, so its own offsets 24, 99 and 136 appear here as 64, 139 and 176.
    wantParams.Le(4, 60, 2).Le(6, 0xFFFB, 2).Le(8, 96 * 655360, 4).Le(12, 0x64504028, 4).Le(24, 0xB000, 4);
    wantParams.Le(30, 33, 2).Le(64, 0x04B00000, 4).Le(139, 0x7F, 1).Le(176, 0x0014017F, 4).Le(180, 44100, 4);
    ExpectImage(p, wantParams);

    tagKXKeyRegion k{};
    k.link.caseCount = 4;
    k.link.dimensions[0].controller = kDimStereo;
    k.link.dimensions[4].mask = 0x18;
    k.link.caseWave[31] = kNoWave;
    k.cases[31] = KernelAddr(0xC000);
    Image wantKey(300);
    // Dimensions take 8 bytes each from +4, which puts the mask of the fifth at 39. The two
    // 32-entry tables follow at 44 and 172, and each write fills its table's last entry.
    wantKey.Le(0, 4, 4).Le(4, 128, 1).Le(4 + 32 + 3, 0x18, 1).Le(44 + 124, 0xFFFFFFFF, 4).Le(172 + 124, 0xC000, 4);
    ExpectImage(k, wantKey);

    tagRegion r{};
    r.flags = kRegionDisabled;
    r.articulation = KernelAddr(0xD000);
    r.keyGroup = 3;
    r.wave = KernelAddr(0xE000);
    Image wantRegion(30);
    wantRegion.Le(0, 8, 2).Le(6, 0xD000, 4).Le(20, 3, 2).Le(26, 0xE000, 4);
    ExpectImage(r, wantRegion);

    tagKXDeck d{};
    d.flags = kDeckStereo;
    d.refillMargin = 4096;
    d.loopState[0] = -1;
    d.preloadBytes = 131072;
    d.right = KernelAddr(0xF000);
    d.streamSource = 77;
    Image wantDeck(106);
    wantDeck.Le(0, 1, 1).Le(26, 4096, 4).Le(68, 0xFFFF, 2).Le(82, 131072, 4).Le(98, 0xF000, 4).Le(102, 77, 4);
    ExpectImage(d, wantDeck);

    tagFileInfo f{};
    f.recordSize = 48 + 3;
    f.instrumentIndex = kFileInfoWholeFile;
    f.bitmapRef = 0x1234;
    Image wantInfo(48);
    wantInfo.Le(0, 51, 4).Le(36, 0xFFFFFFFF, 4).Le(44, 0x1234, 4);
    ExpectImage(f, wantInfo);
}

TEST(KxBytes, ArticulationRecordIsTheFileChunk)
{
    tagKXArticulation a{};
    a.size = kArticulationBytes;
    a.lfo3Frequency = kTimeNotSet;
    a.envModulation = 0x0000FFFF;
    a.eg1Decay2Time = kTimeInfinite;
    a.velocityResponse = 3;
    a.velocityCurveScaling = 20;
    a.engineModel = 10;
    a.eg3Depth = 0xF9C;  // -100 cents
    a.filterWordA = 0x008281FF;
    Image want(140);
    want.Le(0, 140, 4).Le(4, 0x80000000, 4).Le(44, 0xFFFF, 4).Le(80, 0x7FFFFFFF, 4).Le(96, 3, 1).Le(98, 20, 1);
    want.Le(100, 10, 4).Le(116, 0xF9C, 4).Le(132, 0x008281FF, 4);
    ExpectImage(a, want);

    // The depth is a 12-bit two's complement number: 0xF9C is 3996, and 3996 - 4096 = -100. The
    // two readers differ at 0x800, where the first gives -2048 and the second +2048, so they
    // cannot be swapped.
    EXPECT_EQ(Eg3DepthSigned(0xF9C), -100);
    EXPECT_EQ(Eg3DepthFromFile(0xF9C), -100);
    EXPECT_EQ(Eg3DepthSigned(0x800), -2048);
    EXPECT_EQ(Eg3DepthFromFile(0x800), 2048);
    EXPECT_EQ(Eg3DepthFromFile(0x7FF), 2047);
    EXPECT_EQ(Bits(a.filterWordA, kFilterAMinimumShift, 7), 0x02u);
    // Clears the seven bits from bit 0 and puts 5 there, leaving the upper 25 bits as they were.
    EXPECT_EQ(WithBits(0xFFFFFFFFu, 0, 7, 5), 0xFFFFFF85u);
}

TEST(KxBytes, MixerAndOutputRecords)
{
    tagVChannel c{};
    c.meter = 127;
    c.volume.value = kUnityLevel;
    c.pan.binding = kMaregBound | 3;
    c.send[7].controller = 91;
    c.postFader[7] = 1;
    c.slots[0].flags = kSlotActive | kSlotInserted | 2;
    c.slots[3].instanceUser = CallerAddr(0x1111);
    c.output = 15;
    Image want(141);
    want.Le(0, 127, 1).Le(1, 96, 1).Le(10, 0x83, 1).Le(17 + 56 + 3, 91, 1).Le(88, 1, 1);
    want.Le(89, 0x30002, 4).Le(89 + 36 + 4, 0x1111, 4).Le(137, 15, 4);
    ExpectImage(c, want);

    tagABus bus{};
    bus.returnRight.next = KernelAddr(0x2222);
    bus.slots[1].flags = kSlotOnBus;
    bus.output = 1;
    Image wantBus(68);
    wantBus.Le(12, 0x2222, 4).Le(16 + 12, 0x40000, 4).Le(64, 1, 4);
    ExpectImage(bus, wantBus);

    tagKXEffectDescriptor e{};
    // Copies the 24 characters without a terminator; the field is 32 bytes wide, so the zeroed
    // rest ends the string.
    std::memcpy(e.name, "TQE4 EQ (Stereo Contour)", 24);
    e.flags = kEffectStereo | kEffectBuiltIn;
    e.instanceSize = 13760;
    e.id = kEffectContourEq;
    e.createToken = 3;
    Image wantEffect(64);
    wantEffect.Le(0, 3, 4).Le(4, 13760, 4).Text(12, "TQE4 EQ (Stereo Contour)").Le(48, 259, 4).Le(52, 3, 4);
    ExpectImage(e, wantEffect);

    auto hw = std::make_unique<tagKXHwOutput>();
    hw->outputRate = 48000;
    hw->ringMask = 8191;
    hw->rings[31] = KernelAddr(0x3333);
    hw->enableMap[0] = 1;
    hw->outputLevel[31].value = kUnityOutputLevel;
    hw->meters[31] = 99;
    Image wantHw(668);
    // Output levels are 8 bytes each while rings, enable words and meters are 4, hence the steps
    // of 248 and 124 for element 31.
    wantHw.Le(0, 48000, 4).Le(20, 8191, 4).Le(28 + 124, 0x3333, 4).Le(156, 1, 4).Le(284 + 248, 127, 1).Le(540 + 124, 99, 4);
    ExpectImage(*hw, wantHw);

    // Filled by position, so reordering the members would put values in the wrong places. The two
    // mode flags combine to 12.
    KxEffectContext ctx{kContextBus | kContextPlus8, 44100, kMixStrideBytes, 4, 7};
    Image wantCtx(20);
    wantCtx.Le(0, 12, 4).Le(4, 44100, 4).Le(8, 2080, 4).Le(12, 4, 4).Le(16, 7, 4);
    ExpectImage(ctx, wantCtx);
}

TEST(KxBytes, RequestBuffers)
{
    KxObjectRequest obj{KXOBJ_GET_LOOP, {0xD000, 2, 3, 0xFFFFFFFF}};
    Image want(20);
    want.Le(0, 260, 4).Le(4, 0xD000, 4).Le(8, 2, 4).Le(12, 3, 4).Le(16, 0xFFFFFFFF, 4);
    ExpectImage(obj, want);

    // Also filled by position, with a different value in each member, so two swapped members would
    // fail the comparison; the same holds for the request below that carries a user and a kernel
    // address.
    KxLockRequest lock{100 + 8, 0x74706143, CallerAddr(0x00400000)};
    Image wantLock(12);
    wantLock.Le(0, 108, 4).Le(4, 0x74706143, 4).Le(8, 0x00400000, 4);
    ExpectImage(lock, wantLock);

    KxFreeRequest freeReq{100, CallerAddr(0x10), KernelAddr(0x20)};
    Image wantFree(12);
    wantFree.Le(0, 100, 4).Le(4, 0x10, 4).Le(8, 0x20, 4);
    ExpectImage(freeReq, wantFree);

    KxPortRequest open{1, kOpenStationMode};
    Image wantOpen(8);
    wantOpen.Le(0, 1, 4).Le(4, 4, 4);
    ExpectImage(open, wantOpen);

    KxLockTrailer trailer{0xFFFFFFFF, 0x00000001};
    Image wantTrailer(8);
    wantTrailer.Le(0, 0xFFFFFFFF, 4).Le(4, 1, 4);
    ExpectImage(trailer, wantTrailer);
}

}  // namespace
