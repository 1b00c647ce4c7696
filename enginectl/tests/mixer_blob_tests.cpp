// The mixer state blob on its own: exact bytes of a small blob, the round trip, every cut
// point, and the entries a reader must refuse.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "enginectl/mixer_blob.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;

// Effects 0-2 exist with parameter blocks of 0, 3 and 5 bytes.
std::optional<std::uint32_t> Sizes(std::uint32_t index)
{
    // An index from 3 up has no size at all, which differs from effect 0, whose block is
    // legitimately 0 bytes long.
    constexpr std::uint32_t sizes[] = {0, 3, 5};
    return index < 3 ? std::optional<std::uint32_t>(sizes[index]) : std::nullopt;
}

KxMixerBlob Sample()
{
    KxMixerBlob b;
    b.inputsInUse = 16;
    b.busesInUse = 8;
    b.channels[2].controls[1] = 90;
    b.channels[2].controls[2] = 0x81;           // volume bound to port 1
    b.channels[2].controls[5] = 0x44;           // its link: never written
    b.channels[2].slots[0] = {kx::kSlotActive | kx::kSlotInserted | 2, {1, 2, 3, 4, 5}};
    b.channels[2].slots[1] = {kx::kSlotActive | kx::kSlotBypass | 1, {9, 8, 7}};
    b.channels[2].output = 3;
    b.buses[7].slots[0] = {kx::kSlotActive | kx::kSlotOnBus | 1, {6, 6, 6}};
    b.buses[7].controls[12] = 0x55;             // second register's link
    b.masters[31] = 127;
    b.routing[3][15] = 7;
    return b;
}

TEST(MixerBlob, BytesAtTheirOffsets)
{
    const KxMixerBlob b = Sample();
    const std::size_t size = KxMixerBlobSize(b);
    // The fixed part is 12 header bytes, 32 channels of 125 and 8 buses of 52: 12 + 4000 + 416 =
    // 4428. Then come the parameter blocks of the three used slots (5, 3 and 3) and a 98-byte
    // tail.
    ASSERT_EQ(size, 4428u + 5 + 3 + 3 + 98);
    // The 0xEE fill exposes a field the writer skips: a reserved word left alone would read
    // 0xEEEEEEEE instead of 0.
    std::vector<std::uint8_t> bytes(size, 0xEE);
    KxWriteMixerBlob(b, bytes.data());
    auto word = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    EXPECT_EQ(word(0), 0x00020005u);
    EXPECT_EQ(word(4), 16u);
    EXPECT_EQ(word(8), 8u);
    // A channel record holds 89 control bytes, four slots of 8 bytes (a word and a reserved word)
    // and the output word at 121, so channel 2 starts at 262.
    const std::size_t c2 = 12 + 2 * 125;
    EXPECT_EQ(bytes[c2 + 1], 90);
    EXPECT_EQ(bytes[c2 + 2], 0x81);
    EXPECT_EQ(word(c2 + 1 + 4), 0u);
    EXPECT_EQ(word(c2 + 89), kx::kSlotActive | kx::kSlotInserted | 2);
    EXPECT_EQ(word(c2 + 93), 0u);  // reserved
    EXPECT_EQ(word(c2 + 97), kx::kSlotActive | kx::kSlotBypass | 1);
    EXPECT_EQ(word(c2 + 121), 3u);
    // Buses follow the 32 channels at 4012. Their 52 bytes are 16 of controls, four 8-byte slots
    // and the output word at 48, so bus 7 starts at 4376.
    const std::size_t b7 = 4012 + 7 * 52;
    EXPECT_EQ(word(b7 + 8 + 4), 0u);
    EXPECT_EQ(word(b7 + 16), kx::kSlotActive | kx::kSlotOnBus | 1);
    EXPECT_EQ(word(b7 + 48), 0u);
    // Parameter blocks: channel 2 slots 0 and 1, then bus 7 slot 0.
    const std::vector<std::uint8_t> params = {1, 2, 3, 4, 5, 9, 8, 7, 6, 6, 6};
    EXPECT_TRUE(std::equal(params.begin(), params.end(), bytes.begin() + 4428));
    // The tail is a count of 32 and the masters, then a count of 4 and 4 rows of 16 routing bytes:
    // 1 + 32 + 1 + 64 = 98. Port 3, channel 15 is therefore its last byte.
    const std::size_t tail = 4428 + 11;
    EXPECT_EQ(bytes[tail], 32);
    EXPECT_EQ(bytes[tail + 32], 127);
    EXPECT_EQ(bytes[tail + 33], 4);
    EXPECT_EQ(bytes[tail + 34 + 3 * 16 + 15], 7);
    EXPECT_EQ(tail + 98, size);
}

TEST(MixerBlob, RoundTripAndEveryCutRefused)
{
    KxMixerBlob b = Sample();
    std::vector<std::uint8_t> bytes(KxMixerBlobSize(b));
    KxWriteMixerBlob(b, bytes.data());
    KxMixerBlob read;
    ASSERT_EQ(KxReadMixerBlob(bytes.data(), bytes.size(), Sizes, read), KxBlobRead::Ok);
    // The writer put zeros where the links were, so the expected blob must lose them too before
    // the comparison can hold.
    b.channels[2].controls[5] = 0;  // links are not kept
    b.buses[7].controls[12] = 0;
    EXPECT_EQ(read, b);
    // Since each shorter length must fail, the reader has to check the remaining length before
    // every part, including the tail that this version requires.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        ASSERT_EQ(KxReadMixerBlob(bytes.data(), cut, Sizes, read), KxBlobRead::Damaged) << cut;
    bytes.push_back(0);  // trailing bytes are ignored
    EXPECT_EQ(KxReadMixerBlob(bytes.data(), bytes.size(), Sizes, read), KxBlobRead::Ok);
}

TEST(MixerBlob, RefusedEntries)
{
    const KxMixerBlob b = Sample();
    std::vector<std::uint8_t> good(KxMixerBlobSize(b));
    KxWriteMixerBlob(b, good.data());
    KxMixerBlob read;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    } cases[] = {
        {"slot naming an effect the engine lacks", 12 + 125 * 2 + 89, 3},
        {"master count", 4428 + 11, 31},
        {"port count", 4428 + 11 + 33, 5},
    };
    // Each case spoils one byte of a fresh copy, so a refusal can only come from that byte. The
    // first turns effect index 2 into 3, for which Sizes has no answer.
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bad = good;
        bad[c.at] = c.value;
        EXPECT_EQ(KxReadMixerBlob(bad.data(), bad.size(), Sizes, read), KxBlobRead::Damaged) << c.what;
    }
    // A parameter size the engine claims beyond the bound.
    EXPECT_EQ(KxReadMixerBlob(good.data(), good.size(), [](std::uint32_t) { return std::optional<std::uint32_t>(1u << 20); },
                              read),
              KxBlobRead::Damaged);
    // The major version is the upper half of the word. Four bytes are enough to get OtherMajor, so
    // the version is judged before the length of the rest.
    const std::uint32_t v3 = 0x00030001;
    EXPECT_EQ(KxReadMixerBlob(reinterpret_cast<const std::uint8_t*>(&v3), 4, Sizes, read), KxBlobRead::OtherMajor);
    EXPECT_EQ(KxReadMixerBlob(nullptr, 0, Sizes, read), KxBlobRead::Damaged);
    // Minor version 1 ends after the parameter blocks.
    KxMixerBlob old = Sample();
    // Version and hasMasters are changed together: without the tail the size is 4428 + 11 = 4439,
    // and the reader must accept that end for minor version 1.
    old.version = 0x00020001;
    old.hasMasters = false;
    std::vector<std::uint8_t> bytes(KxMixerBlobSize(old));
    ASSERT_EQ(bytes.size(), 4428u + 11);
    KxWriteMixerBlob(old, bytes.data());
    ASSERT_EQ(KxReadMixerBlob(bytes.data(), bytes.size(), Sizes, read), KxBlobRead::Ok);
    EXPECT_FALSE(read.hasMasters);
}

}  // namespace
