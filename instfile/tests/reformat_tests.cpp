// The in-process 24-to-16-bit reducer and the compressed wave packet codec.
#include <filesystem>
#include <sys/stat.h>

#include "instfile/converters/dxlcodec.h"
#include "instfile/tests/reformat_test_util.h"

namespace {

using namespace voxtest;

// The dither switch and the two tokens go in as writable character pointers, so each is first
// copied into a local string that lives until the call returns. The result is passed on unchanged:
// the tests expect 0 when the file was written and 1 when the input or a token was refused.
int Reduce(const std::string& path, const char* dither, const char* token1 = kW2416Token1,
           const char* token2 = kW2416Token2)
{
    std::string d = dither, t1 = token1, t2 = token2;
    return CSampleReformatter().W2416(path.c_str(), d.data(), t1.data(), t2.data());
}

// Directory iteration has no defined order, so the names are sorted to let a test compare the
// whole list at once.
std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Reducer : public VoxTest {};

TEST_F(Reducer, TruncatesEveryLayoutAndKeepsWhatFollowsTheData)
{
    // The values sit on the edges of dropping the low 8 bits: 0xFF becomes 0 and 0x100 becomes 1,
    // while -1 and -256 both become -1 and -257 becomes -2, because the result rounds down and not
    // towards zero.
    const std::vector<int> values = {0x7FFFFF, -0x800000, 0x100, 0xFF, -1, -256, -257, 0x123456, -0x123456};
    struct Case {
        int channels, frames;
    };
    // Odd mono frame counts give odd data with a pad byte before the "smpl" chunk.
    for (Case c : {Case{1, 8}, Case{1, 3}, Case{2, 4}, Case{1, 1}}) {
        SCOPED_TRACE(c.channels * 100 + c.frames);
        std::vector<int> in;
        for (int i = 0; i < c.frames * c.channels; ++i)
            in.push_back(values[static_cast<std::size_t>(i) % values.size()]);
        // Unity note 61 and a loop at frame 1 of length 2 differ from the helper's defaults, so
        // finding them in the output shows they came from this file. In the one-frame case the
        // loop lies past the data and must still come through unchanged.
        const std::string path = Write("in.wav", PcmWave(c.channels, 24, 44100, in, 61, 1, 2));
        ASSERT_EQ(Reduce(path, "0"), 0);
        const std::string out = ScratchPath("in!.wav");

        const Bytes fmt = WaveChunk(out, "fmt ");
        ASSERT_EQ(fmt, FmtBody(1, c.channels, 44100, 16));  // 176,400 bytes a second and 4-byte frames for stereo
        std::vector<int> expected;
        // The shift keeps the sign and rounds down, so -0x123456 is expected as -0x1235.
        for (int v : in)
            expected.push_back(v >> 8);
        EXPECT_EQ(Samples(WaveChunk(out, "data"), 16), expected);
        EXPECT_EQ(WaveChunk(out, "smpl"), WaveChunk(path, "smpl"));
        const Bytes file = ReadBytes(out);
        // The RIFF size field excludes its own 8 header bytes, so it must shrink along with the
        // data.
        EXPECT_EQ(LE32(file, 4), file.size() - 8);

        // The library reads the result whole: tuning and loop from the chunk after the data.
        PromptRecorder prompts;
        CVoxWave w;
        ASSERT_EQ(w.LoadWaveFile(out.c_str(), 0, 0), 1);
        EXPECT_EQ(w.GetUnityNote(), 61u);
        ASSERT_EQ(w.GetLoopCount(), 1);
        EXPECT_EQ(w.GetLoop(0)->lengthFrames, 2u);
        EXPECT_EQ(w.GetSampleCount(), static_cast<ULONG>(c.frames));
        EXPECT_TRUE(prompts.texts.empty());
        // Removed so that the next case cannot be checked against this case's output.
        std::filesystem::remove(out);
    }
}

TEST_F(Reducer, DitheredSamplesStayNearTheTruncationAndAboveTheNegativeLimit)
{
    // 200 samples at the negative limit, 200 at the positive limit, then a ramp from -150000 to
    // 148103 in steps of 997, which gives many different low bytes.
    std::vector<int> in;
    for (int i = 0; i < 700; ++i)
        in.push_back(i < 200 ? -0x800000 : i < 400 ? 0x7FFFFF : (i - 400) * 997 - 150000);
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::vector<int> frames;
        // Stereo repeats each value on both channels, so the same bounds hold for 1400 samples as
        // for 700.
        for (int v : in)
            for (int c = 0; c < channels; ++c)
                frames.push_back(v);
        const std::string path = Write("dither.wav", PcmWave(channels, 24, 48000, frames));
        ASSERT_EQ(Reduce(path, "1"), 0);
        const std::vector<int> out = Samples(WaveChunk(ScratchPath("dither!.wav"), "data"), 16);
        ASSERT_EQ(out.size(), frames.size());
        int changed = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Plain truncation of -0x800000 gives -32768, so the dithered path has to hold these
            // samples one step higher.
            EXPECT_GE(out[i], -32767) << i;
            // This also catches overflow at the top: a sample that wrapped from 32767 to -32768
            // would be off by 65535.
            EXPECT_LE(std::abs(out[i] - (frames[i] >> 8)), 3) << i;
            changed += out[i] != (frames[i] >> 8);
        }
        EXPECT_GT(changed, 0);
    }
}

TEST_F(Reducer, RefusesWrongTokensAndUnfitInputWithoutLeavingAFile)
{
    const Bytes good = PcmWave(1, 24, 44100, {1, 2, 3, 4});
    struct Case {
        const char* what;
        Bytes file;
        const char* token1;
        const char* token2;
    };
    // Each row pairs an input with the tokens used for it. The three-channel file holds 9 data
    // bytes, one whole 24-bit frame, so its length is no reason for refusal. In the row with data
    // past the end, the chunk header claims 12 bytes but only 6 follow.
    const Case cases[] = {
        {"wrong second token", good, kW2416Token1, "5518cfd0"},
        {"wrong first token", good, "5a17c0df", "5518cfd0"},
        {"not hexadecimal", good, "5a17c0dx", kW2416Token2},
        {"empty token", good, "", kW2416Token2},
        {"16-bit input", PcmWave(1, 16, 44100, {1, 2}), kW2416Token1, kW2416Token2},
        {"three channels", Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 3, 44100, 24)), Chunk("data", Zeros(9))})),
         kW2416Token1, kW2416Token2},
        {"no data", Riff("WAVE", Chunk("fmt ", FmtBody(1, 1, 44100, 24))), kW2416Token1, kW2416Token2},
        {"data before format", Riff("WAVE", Cat({Chunk("data", Zeros(6)), Chunk("fmt ", FmtBody(1, 1, 44100, 24))})),
         kW2416Token1, kW2416Token2},
        {"data past the end",
         Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 1, 44100, 24)), RawChunk("data", 12, Zeros(6))})), kW2416Token1,
         kW2416Token2},
        {"not RIFF", Text("just some text, not a wave file"), kW2416Token1, kW2416Token2},
    };
    const std::string folder = ScratchPath("refused");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty folder, so the listing afterwards shows just what this
        // call left behind.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/in.wav";
        WriteBytes(path, c.file);
        EXPECT_EQ(Reduce(path, "0", c.token1, c.token2), 1);
        // The input must be the sole entry, which rules out a partial output and a leftover
        // temporary file alike.
        EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"in.wav"});
    }
    EXPECT_EQ(Reduce(folder + "/missing.wav", "0"), 1);
}

TEST_F(Reducer, ThePathIsTakenWholeAndAnOldOutputIsReplaced)
{
    const std::string folder = ScratchPath("with space");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/a b.wav";
    WriteBytes(path, PcmWave(1, 24, 44100, {0x010000, 0x020000}));
    // An unreadable file already holds the output name, so the samples read below can only come
    // from the new write.
    WriteBytes(folder + "/a b!.wav", Text("stale"));
    ASSERT_EQ(Reduce(path, "0"), 0);
    EXPECT_EQ(Samples(WaveChunk(folder + "/a b!.wav", "data"), 16), (std::vector<int>{0x100, 0x200}));
    // This name could appear if the path were cut at the blank in the file name.
    EXPECT_FALSE(std::filesystem::exists(folder + "/a!.wav"));
}

// --- The packet codec ---------------------------------------------------------------------

Bytes Kxav(std::uint32_t n, std::uint32_t packets, std::uint32_t first, std::uint32_t frames)
{
    // The fields are 32-bit and follow one another from offset 0, so the packet length is at 8,
    // the packet count over all channels at 12, the offset of the first packet at 16 and the frame
    // count at 20. The rest of the block is zero.
    Bytes k = Cat({U32(1), U32(16), U32(n), U32(packets), U32(first), U32(frames)});
    k.resize(vox::dxl::kKxavBytes, 0);
    return k;
}

// The samples are widened to int so they compare directly with the expected lists. They are
// returned even when decoding fails, so a caller that cares has to look at ok.
std::vector<int> Decoded(const Bytes& data, const Bytes& kxav, int channels, bool* ok = nullptr)
{
    std::vector<std::int16_t> out;
    const bool good = vox::dxl::Decode(data.data(), data.size(), kxav.data(), kxav.size(), channels, out);
    if (ok)
        *ok = good;
    return std::vector<int>(out.begin(), out.end());
}

TEST(PacketCodec, DecodesBothSchemesAsTheEngineDoes)
{
    // Scheme 1, head S = 100, D = 0, codes 1, 1, -2.
    const Bytes mono = Cat({U8(1), U16(100), U16(0), U8(1), U8(1), U8(0xFE), U8(0)});
    // Each code is added to the step D, and D is then added to S: D runs 1, 2, 0 and S runs 101,
    // 103, 103. The last byte of the stream is the scheme of a packet that does not follow.
    EXPECT_EQ(Decoded(mono, Kxav(3, 1, 1, 3), 1), (std::vector<int>{101, 103, 103}));

    // Stereo: left scheme 0, right scheme 1 (a right head only, 2-byte and 1-byte codes
    // alternating), then a second packet with the schemes swapped.
    const Bytes stereo = Cat({U8(0), U8(1), U16(50), U16(0), U16(7), U8(1), U16(0xFFF9), U8(1), U8(1), U8(0),
                              U16(10), U16(2), U8(0), U16(0x8000), U8(0x81), U16(0x7FFF), U8(0), U8(0)});
    // The head's D counts with its sign reversed. In the second packet the left channel has S = 10
    // and D = 2, so the step starts at -2: code 0 gives 8, and code -127 makes the step -129 and
    // the sample -121. The four packets are two for each channel.
    EXPECT_EQ(Decoded(stereo, Kxav(2, 4, 2, 4), 2), (std::vector<int>{7, 51, -7, 53, 8, -32768, -121, 32767}));
    Bytes plain = Kxav(3, 1, 1, 3);
    plain[0] = 0;
    // No packets at all, in stereo: nothing decoded, and no sample pointer formed.
    bool empty = false;
    EXPECT_EQ(Decoded(Cat({U8(0), U8(0)}), Kxav(3, 0, 2, 0), 2, &empty), std::vector<int>{});
    EXPECT_TRUE(empty);

    // Damage: an unknown scheme, a stream that ends early, claims the stream cannot hold.
    struct Bad {
        const char* what;
        Bytes data, kxav;
        int channels;
    };
    // A decoder must check its counts against the stream before using them. The row without a next
    // scheme byte holds its full sample and still fails, as that byte is required even after the
    // last packet. The block cut to 20 bytes ends just before the frame count.
    const Bad bad[] = {
        {"scheme 2", Cat({U8(2), U16(0), U16(0), U16(0), U8(0)}), Kxav(3, 1, 1, 3), 1},
        {"scheme 2 of a later packet", Cat({U8(0), U16(1), U8(2), U16(1), U8(0)}), Kxav(1, 2, 1, 2), 1},
        {"short packet", Cat({U8(1), U16(100), U16(0), U8(1)}), Kxav(3, 1, 1, 3), 1},
        {"no next scheme byte", Cat({U8(0), U16(1)}), Kxav(1, 1, 1, 1), 1},
        {"odd packet count in stereo", stereo, Kxav(2, 3, 2, 4), 2},
        {"frames past the packets", mono, Kxav(3, 1, 1, 4), 1},
        {"huge packet count", mono, Kxav(3, 0x7FFFFFFF, 1, 3), 1},
        {"first packet past the end", mono, Kxav(3, 1, 100, 3), 1},
        {"block too short", mono, Head(Kxav(3, 1, 1, 3), 20), 1},
        {"not compressed", mono, plain, 1},
        {"three channels", mono, Kxav(3, 1, 1, 3), 3},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // Starts as true, so the check passes only if the decoder reported the failure.
        bool ok = true;
        Decoded(b.data, b.kxav, b.channels, &ok);
        EXPECT_FALSE(ok);
    }
}

TEST(PacketCodec, EncodingIsLosslessForEveryLengthAndSignal)
{
    constexpr std::uint32_t n = 64;
    enum Kind { kSmooth, kNoise, kWrappingRamp };
    for (int channels : {1, 2})
        for (int frames : {0, 1, 63, 64, 65, 300})
            for (Kind kind : {kSmooth, kNoise, kWrappingRamp}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames, kind " << kind);
                std::vector<int> signal = TestSignal(frames, channels, 16, kind == kNoise);
                // A steady slope that wraps around the 16-bit range: small codes throughout.
                if (kind == kWrappingRamp)
                    for (std::size_t i = 0; i < signal.size(); ++i)
                        signal[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(32700 + 5 * i));
                const std::vector<std::int16_t> in(signal.begin(), signal.end());
                const vox::dxl::Encoded e =
                    vox::dxl::Encode(in.data(), static_cast<std::size_t>(frames), channels, 16, n);
                // Rounded up, so 64 frames make one packet, 65 make two and 0 make none.
                const std::uint32_t packets = (static_cast<std::uint32_t>(frames) + n - 1) / n;
                ASSERT_EQ(e.kxav.size(), vox::dxl::kKxavBytes);
                EXPECT_EQ(LE32(e.kxav, 0), 1u);
                EXPECT_EQ(LE32(e.kxav, 8), n);
                EXPECT_EQ(LE32(e.kxav, 12), packets * static_cast<std::uint32_t>(channels));
                EXPECT_EQ(LE32(e.kxav, 16), static_cast<std::uint32_t>(channels));
                EXPECT_EQ(LE32(e.kxav, 20), static_cast<std::uint32_t>(frames));
                EXPECT_EQ(LE32(e.kxav, 28), 0u);
                EXPECT_EQ(e.kxav[36], 0);
                bool ok = false;
                // The silence that fills the last packet must not come back: the frame count in
                // the block ends the output.
                EXPECT_EQ(Decoded(e.data, e.kxav, channels, &ok), signal);
                EXPECT_TRUE(ok);
                // Smooth data takes the byte codes: N + 4 bytes a channel and packet, plus
                // the scheme bytes (the silence that pads a partial last packet may break
                // its slope and cost it the 16-bit form).
                const std::size_t ch = static_cast<std::size_t>(channels);
                // For one channel and 64 frames this is 64 codes, 4 head bytes and 1 following
                // scheme byte, plus the first scheme byte: 70 in all. With no frames only the
                // leading scheme bytes remain.
                const std::size_t scheme1 = packets * ch * (n + 5) + ch;
                if (kind != kNoise && frames % n == 0) {
                    EXPECT_EQ(e.data.size(), scheme1);
                }
                if (kind != kNoise && frames % n != 0) {
                    // A last packet stored as 16-bit samples takes 2 * 64 + 1 = 129 bytes instead
                    // of 69, which is 60 more and within the 64 allowed for each channel.
                    EXPECT_LE(e.data.size(), scheme1 + ch * n);
                }
                // Noise does not fit the byte codes, so its size is at least that of the raw
                // samples plus the scheme bytes.
                if (kind == kNoise && frames >= static_cast<int>(n)) {
                    EXPECT_GT(e.data.size(), static_cast<std::size_t>(frames * channels * 2));
                }
            }
}

}  // namespace
