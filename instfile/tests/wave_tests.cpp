// Waves and loops: WAV reading and writing, the pool form, mixdown, damaged input,
// linked and temporary files, tuning and note names.
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

#include "instfile/tests/vox_test_util.h"
#include "testing/build_paths.h"

namespace {

using namespace voxtest;

// The array reference of length 5 accepts four characters plus the terminator, so a literal of
// another length does not compile.
constexpr FOURCC ID(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

// The fingerprint the tests expect for a run of sample bytes: the complement of the CRC-32 running
// value, started from all ones. A result of 0 is replaced by 1, so this function never returns 0.
DWORD Fingerprint(const Bytes& data)
{
    DWORD table[256];
    BuildCrc32Table(table);
    DWORD crc = ~Crc32Update(table, 0xFFFFFFFF, data.data(), data.size());
    return crc ? crc : 1;
}

// Test data in which byte i is i * 37 + seed * 11, cut to 8 bits; seed 1 starts 11, 48, 85. As 37
// is odd, 256 neighbouring bytes all differ, so data that was shifted or taken from the wrong
// offset does not compare equal.
Bytes Pattern(std::size_t n, int seed = 1)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i * 37 + seed * 11);
    return out;
}

// Builds 16-bit sample data from plain numbers. The step through int16_t keeps the two's
// complement form of negative values: -3 is stored as 0xFFFD.
Bytes Frames16(std::initializer_list<int> samples)
{
    Bytes out;
    for (int s : samples)
        out = Cat({out, U16(static_cast<std::uint16_t>(static_cast<std::int16_t>(s)))});
    return out;
}

// Bytes of the file between `offset` and `offset + n`.
Bytes FileRange(const std::string& path, std::size_t offset, std::size_t n)
{
    Bytes all = ReadBytes(path);
    // A range that runs past the end gives an empty result, so a comparison with real data fails
    // cleanly instead of reading outside the buffer.
    if (offset + n > all.size())
        return {};
    return Bytes(all.begin() + static_cast<long>(offset), all.begin() + static_cast<long>(offset + n));
}

// Each test of this fixture starts with unity note adjustment 0, middle C in octave 4, names taken
// from the file name, and an empty temporary name counter.
class Waves : public VoxTest {};

// Loads a WAV file in six layouts, checks what the wave reports, saves it, compares the result
// byte for byte and loads it once more. The second load must give the same format, name,
// fingerprint and sample bytes as the first.
TEST_F(Waves, WavFilesRoundTripInEveryLayout)
{
    struct Case {
        int channels, bits, rate;
        std::uint32_t periodNs;
    };
    // The period is one sample in nanoseconds, rounded to nearest: 1000000000 / 44100 = 22675.7
    // gives 22676, and 1000000000 / 48000 = 20833.3 gives 20833.
    const Case cases[] = {
        {1, 8, 44100, 22676}, {1, 16, 44100, 22676}, {1, 24, 44100, 22676},
        {2, 8, 48000, 20833}, {2, 16, 48000, 20833}, {2, 24, 48000, 20833},
    };
    // In a sampler chunk the end is the last frame played, so a loop from 1 to 3 is 3 frames long.
    // The second loop, 0 to 4, covers all 5 frames of the data.
    const std::vector<LoopRecord> loops = {{0, 0, 1, 3}, {1, 1, 0, 4}};
    for (const Case& c : cases) {
        const std::string stem = "src-" + std::to_string(c.channels) + "-" + std::to_string(c.bits);
        SCOPED_TRACE(stem);
        const Bytes fmt = FmtBody(1, c.channels, c.rate, c.bits);
        // Five frames in every layout: 30 bytes for 24-bit stereo, but 5 bytes for 8-bit mono, an
        // odd size that also brings the pad byte into the round trip.
        const Bytes data = Pattern(static_cast<std::size_t>(5 * c.channels * c.bits / 8), c.bits);
        // The source states a sample period of 1, which does not fit its rate. The saved file is
        // expected to hold c.periodNs, so the period has to be worked out from the rate and not
        // carried over. The fraction 0x40000000 is a quarter of 2^32, hence the 25 cents below.
        const std::string src =
            Write((stem + ".wav").c_str(),
                  Riff("WAVE", Cat({Chunk("fmt ", fmt), List("INFO", Chunk("INAM", Text("inner"))),
                                    Chunk("data", data), Chunk("smpl", SmplBody(1, 64, 0x40000000, loops))})));
        PromptRecorder prompts;
        CVoxWave w;
        ASSERT_EQ(w.LoadWaveFile(src.c_str(), 0, 0), 1);
        // Internal names are switched off here, so the name is the file's stem although the file
        // contains "inner".
        EXPECT_STREQ(w.GetName(), stem.c_str());
        EXPECT_STREQ(w.GetWavPath(), src.c_str());
        EXPECT_EQ(w.GetSampleRate(), static_cast<ULONG>(c.rate));
        EXPECT_EQ(w.GetWordSize(), static_cast<ULONG>(c.bits));
        EXPECT_EQ(w.IsStereo(), c.channels == 2);
        EXPECT_EQ(w.GetDataSize(), data.size());
        EXPECT_EQ(w.GetSampleCount(), 5u);
        EXPECT_EQ(w.GetUnityNote(), 64u);
        EXPECT_EQ(w.GetFineTuningCents(), 25);
        ASSERT_EQ(w.GetLoopCount(), 2);
        EXPECT_EQ(w.GetLoop(0)->startFrame, 1u);
        EXPECT_EQ(w.GetLoop(0)->lengthFrames, 3u);
        EXPECT_EQ(w.GetLoop(1)->type, 1u);
        EXPECT_EQ(w.GetLoop(1)->lengthFrames, 5u);
        EXPECT_EQ(w.FingerprintValid(), 1);
        EXPECT_EQ(w.GetFingerprint(), Fingerprint(data));
        // The data address is an offset from the start of the file to the first sample byte, past
        // the chunk header.
        EXPECT_EQ(FileRange(src, w.GetDataAddress(), data.size()), data);

        const std::string out = ScratchPath(stem + "-out.wav");
        ASSERT_EQ(w.SaveWaveFile(out.c_str(), 0, 0), 1);
        // Comparing the whole file also fixes the chunk order: format, name list, data, sampler
        // chunk. The name written is the wave's current one, not the "inner" that was read.
        EXPECT_EQ(ReadBytes(out),
                  Riff("WAVE", Cat({Chunk("fmt ", fmt), List("INFO", Chunk("INAM", Text(stem))), Chunk("data", data),
                                    Chunk("smpl", SmplBody(c.periodNs, 64, 0x40000000, loops))})));

        // The file itself is called stem-out, so a name taken from the path would fail the check
        // on GetName. The setting is shared by all waves, so it is switched off again right after
        // the load.
        CVoxWave::SetUseInternalNames(1);  // the name comes back from "INAM"
        CVoxWave back;
        ASSERT_EQ(back.LoadWaveFile(out.c_str(), 0, 0), 1);
        CVoxWave::SetUseInternalNames(0);
        // Both structures start zeroed and take 16 bytes, the size of the plain format chunk, so
        // the byte comparison looks at nothing uninitialised.
        PcmFormatChunk a{}, b{};
        w.GetPcmFormat(&a, 16);
        back.GetPcmFormat(&b, 16);
        EXPECT_EQ(std::memcmp(&a, &b, 16), 0);
        EXPECT_STREQ(back.GetName(), stem.c_str());
        EXPECT_EQ(back.GetFingerprint(), w.GetFingerprint());
        EXPECT_EQ(back.Matches(&w), 1);
        EXPECT_EQ(FileRange(out, back.GetDataAddress(), data.size()), data);
        EXPECT_TRUE(prompts.texts.empty());
    }
}

// Writes a wave in its pool form inside a LIST of type "wave", compares the exact bytes, then
// loads it from that list. The name and the sampler chunk have the same size with and without a
// loop, so the data starts at the same offset both times.
TEST_F(Waves, PoolFormHasFixedSizesAndReadsBack)
{
    const Bytes fmt = FmtBody(1, 1, 44100, 16);
    const Bytes data = Pattern(10);
    const std::string src = Write("pool-src.wav", Riff("WAVE", Cat({Chunk("fmt ", fmt), Chunk("data", data),
                                                                    Chunk("smpl", SmplBody(0, 61, 0, {{0, 0, 2, 4}}))})));
    for (bool withLoop : {true, false}) {
        SCOPED_TRACE(withLoop ? "with a loop" : "without a loop");
        CVoxWave w;
        ASSERT_EQ(w.LoadWaveFile(src.c_str(), 0, 0), 1);
        // 70 characters are more than the pool form keeps: the expected "INAM" chunk holds the
        // first 64.
        w.SetName(std::string(70, 'p').c_str());
        w.SetGroup(3);
        if (!withLoop)
            w.SetLoopCount(0);
        // The test allocates the array and does not delete it, because the wave takes it over.
        // Three bytes make the chunk odd, so it is followed by a pad byte before "3gix".
        w.SetKxavChunk(new unsigned char[3]{7, 8, 9}, 3);

        const std::string pool = ScratchPath("pool.bin");
        HMMIO h = mmioOpen(pool.c_str(), MMIO_CREATE | MMIO_READWRITE);
        ASSERT_NE(h, nullptr);
        MMCKINFO list{};
        // The list must be open before SaveRiff writes into it and closed before mmioClose, since
        // its size is known only once the wave has been written.
        ASSERT_EQ(RiffCreateListChunk(h, &list, ID("wave")), 1);
        ASSERT_EQ(w.SaveRiff(h, 1, 0, 0), 1);
        ASSERT_EQ(RiffCloseChunk(h, &list), 1);
        ASSERT_EQ(mmioClose(h), MMSYSERR_NOERROR);

        // The sampler header is nine 32-bit fields, 36 bytes, and one loop record adds 24. Without
        // a loop the count is 0 and 24 zero bytes take the record's place, so both forms are 60
        // bytes. The period is 22676 although the source stored 0.
        const Bytes smpl = withLoop ? SmplBody(22676, 61, 0, {{0, 0, 2, 4}})
                                    : Cat({SmplBody(22676, 61, 0, {}, 0), Zeros(24)});
        ASSERT_EQ(smpl.size(), 60u);
        EXPECT_EQ(ReadBytes(pool),
                  List("wave", Cat({Chunk("fmt ", fmt), List("INFO", Chunk("INAM", Text(std::string(64, 'p')))),
                                    Chunk("data", data), Chunk("smpl", smpl), Chunk("kxav", Bytes{7, 8, 9}),
                                    Chunk("3gix", U32(3))})));
        // LIST header 12, "fmt " 24, LIST "INFO" 84, "data" header 8.
        EXPECT_EQ(w.GetDataAddress(), 128u);

        CVoxWave r;
        h = mmioOpen(pool.c_str(), MMIO_READ);
        ASSERT_NE(h, nullptr);
        MMCKINFO in{};
        // Without a search flag this enters the first chunk, the LIST, and leaves the position
        // just after its type, where LoadRiff expects to find the wave's chunks.
        ASSERT_EQ(mmioDescend(h, &in, nullptr, 0), MMSYSERR_NOERROR);
        ASSERT_EQ(r.LoadRiff(h, &in, 0), 1);
        mmioClose(h);
        EXPECT_EQ(r.GetGroup(), 3);
        EXPECT_EQ(r.GetDataAddress(), 128u);
        EXPECT_EQ(r.GetDataSize(), data.size());
        EXPECT_EQ(r.GetLoopCount(), withLoop ? 1 : 0);
        EXPECT_EQ(r.GetUnityNote(), 61u);
        // The source was a plain WAV file; the "kxav" chunk read back is what makes this wave
        // count as compressed.
        EXPECT_EQ(r.IsCompressed(), 1);
        ASSERT_EQ(r.GetKxavSize(), 3u);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(Bytes(r.GetKxavChunk(), r.GetKxavChunk() + 3), (Bytes{7, 8, 9}));
        EXPECT_EQ(r.GetFingerprint(), Fingerprint(data));
        EXPECT_STREQ(r.GetName(), "");  // pool names are read by the pool reader
    }
}

// Mixes five stereo frames down in each of the three modes. The samples include both 16-bit
// extremes and two pairs with an odd negative sum, where the rounding shows.
TEST_F(Waves, MixdownOf16BitStereo)
{
    const Bytes stereo = Frames16({-3, 0, 100, -50, 32767, 32767, -32768, -32768, 1, -2});
    const std::string src =
        Write("stereo.wav", Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 2, 48000, 16)), Chunk("data", stereo)})));
    struct Case {
        int mode;
        Bytes mono;
    };
    // The average rounds downwards: -3 and 0 give -1.5, stored as -2, and 1 and -2 give -0.5,
    // stored as -1. Integer division in C++ would give -1 and 0. The pair 32767, 32767 adds up to
    // 65534, so the sum needs more than 16 bits.
    const Case cases[] = {
        {kMonoAverage, Frames16({-2, 25, 32767, -32768, -1})},
        {kMonoLeft, Frames16({-3, 100, 32767, -32768, 1})},
        {kMonoRight, Frames16({0, -50, 32767, -32768, -2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CVoxWave w;
        ASSERT_EQ(w.LoadWaveFile(src.c_str(), 0, 0), 1);
        const std::string out = ScratchPath("mono.wav");
        ASSERT_EQ(w.SaveWaveFile(out.c_str(), 1, c.mode), 1);
        // Saving with mixdown changes the wave in memory too: it now describes the mono file. Five
        // frames of 2 bytes make 10 bytes of data, and 48000 frames of 2 bytes make 96000 bytes a
        // second.
        EXPECT_EQ(w.IsStereo(), 0);
        EXPECT_EQ(w.GetDataSize(), 10u);
        PcmFormatChunk f{};
        w.GetPcmFormat(&f, 16);
        EXPECT_EQ(f.nBlockAlign, 2);
        EXPECT_EQ(f.nAvgBytesPerSec, 96000u);
        CVoxWave back;
        ASSERT_EQ(back.LoadWaveFile(out.c_str(), 1, 0), 1);
        EXPECT_EQ(back.IsStereo(), 0);
        EXPECT_EQ(FileRange(out, back.GetDataAddress(), back.GetDataSize()), c.mono);
    }

    // A mono wave saved with mixdown asked for is written unchanged.
    const Bytes monoData = Frames16({5, -5, 7});
    const std::string monoSrc =
        Write("mono-src.wav", Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 1, 48000, 16)), Chunk("data", monoData)})));
    CVoxWave m;
    ASSERT_EQ(m.LoadWaveFile(monoSrc.c_str(), 1, 0), 1);
    const std::string monoOut = ScratchPath("mono-out.wav");
    ASSERT_EQ(m.SaveWaveFile(monoOut.c_str(), 1, kMonoAverage), 1);
    CVoxWave monoBack;
    ASSERT_EQ(monoBack.LoadWaveFile(monoOut.c_str(), 1, 0), 1);
    EXPECT_EQ(FileRange(monoOut, monoBack.GetDataAddress(), monoBack.GetDataSize()), monoData);
}

// A refused mixdown must be free of side effects: one message, no output file, and a wave that is
// still stereo with its old size.
TEST_F(Waves, MixdownOfOtherWidthsIsRefusedAndChangesNothing)
{
    for (int bits : {8, 24}) {
        SCOPED_TRACE(bits);
        // Four stereo frames at each width: 8 bytes of data for 8-bit samples and 24 bytes for
        // 24-bit samples.
        const std::string src = Write("wide.wav", Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 2, 44100, bits)),
                                                                    Chunk("data", Pattern(bits * 2 / 8 * 4))})));
        CVoxWave w;
        ASSERT_EQ(w.LoadWaveFile(src.c_str(), 0, 0), 1);
        const std::string out = ScratchPath("wide-out.wav");
        PromptRecorder prompts;
        EXPECT_EQ(w.SaveWaveFile(out.c_str(), 1, kMonoAverage), 0);
        EXPECT_EQ(prompts.texts,
                  std::vector<std::string>{"Sorry, only 16-bit stereo samples can be mixed down to mono."});
        EXPECT_EQ(w.IsStereo(), 1);
        EXPECT_EQ(w.GetDataSize(), static_cast<ULONG>(bits * 2 / 8 * 4));
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Loads one damaged or unsupported file per case and checks the result, the exact messages in
// order, and whether the wave stays linked to the file.
TEST_F(Waves, DamagedOrUnsupportedFilesGiveTheirMessage)
{
    const Bytes fmt16 = FmtBody(1, 1, 44100, 16);
    const Bytes good = Riff("WAVE", Cat({Chunk("fmt ", fmt16), Chunk("data", Pattern(8))}));
    Bytes truncated = good;
    // Three bytes are missing while the size in the RIFF header still counts them, so the form
    // reaches past the end of the file.
    truncated.resize(good.size() - 3);
    struct Case {
        const char* what;
        Bytes file;
        std::vector<std::string> messages;  // "%" stands for the path
        int result;
        bool linked;
    };
    const std::string invalid = "The .wav file has an invalid format.";
    // A file whose outer form is rejected leaves the wave unlinked; once the form is accepted the
    // link remains, even if the load then returns 0. Frames of 4 bytes for one channel or 8 for
    // two put 24-bit samples in 4-byte cells, and these get the floating-point message. A format
    // size of 0x7FFFFFFF would overflow signed 32-bit arithmetic as soon as a file position is
    // added. Damage after the data, a sampler chunk claiming 500 bytes but holding 36, does not
    // stop the load and gives no message.
    const Case cases[] = {
        {"not a WAVE form", Riff("AVI ", Chunk("fmt ", fmt16)), {"% is not a valid .wav file."}, 0, false},
        {"not RIFF at all", Text("MThd this is no wave file"), {"% is not a valid .wav file."}, 0, false},
        {"truncated file", truncated, {"% is not a valid .wav file."}, 0, false},
        {"32-bit samples", Riff("WAVE", Cat({Chunk("fmt ", FmtBody(3, 1, 44100, 32)), Chunk("data", Pattern(8))})),
         {"Sorry, 32-bit samples are not supported (%)."}, 0, true},
        {"24 bits in 4-byte frames", Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 1, 44100, 24, 4)),
                                                       Chunk("data", Pattern(8))})),
         {"Sorry, floating-point samples are not supported (%)."}, 0, true},
        {"24 bits in 8-byte frames", Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 2, 44100, 24, 8)),
                                                       Chunk("data", Pattern(8))})),
         {"Sorry, floating-point samples are not supported (%)."}, 0, true},
        {"no format", Riff("WAVE", Chunk("data", Pattern(8))), {invalid}, 0, true},
        {"no data", Riff("WAVE", Chunk("fmt ", fmt16)), {invalid}, 0, true},
        {"data past the end of its form", Riff("WAVE", Cat({Chunk("fmt ", fmt16), RawChunk("data", 1000, Pattern(8))})),
         {invalid}, 0, true},
        {"format past the end of its form", Riff("WAVE", RawChunk("fmt ", 0x7FFFFFFF, fmt16)), {invalid}, 0, true},
        {"damaged chunk after the data", Riff("WAVE", Cat({Chunk("fmt ", fmt16), Chunk("data", Pattern(8)),
                                                           RawChunk("smpl", 500, Zeros(36))})),
         {}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("damaged.wav", c.file);
        PromptRecorder prompts;
        CVoxWave w;
        EXPECT_EQ(w.LoadWaveFile(path.c_str(), 0, 0), c.result);
        std::vector<std::string> expected;
        // Taken by value because the table is const and the path is put into the copy. Only the
        // first "%" is replaced; no message here has more than one.
        for (std::string m : c.messages) {
            if (auto at = m.find('%'); at != std::string::npos)
                m.replace(at, 1, path);
            expected.push_back(m);
        }
        EXPECT_EQ(prompts.texts, expected);
        EXPECT_EQ(w.HasAttachedFile(), c.linked);
    }

    const std::string missing = ScratchPath("missing.wav");
    // The third argument of LoadWaveFile silences the message about a file that cannot be opened.
    // The result is 0 either way.
    for (int quiet : {0, 1}) {
        PromptRecorder prompts;
        CVoxWave w;
        EXPECT_EQ(w.LoadWaveFile(missing.c_str(), 0, quiet), 0);
        EXPECT_EQ(prompts.texts, quiet ? std::vector<std::string>{} : std::vector<std::string>{"Error opening " + missing});
    }
}

// Files that bend the chunk rules but must still load without a message. What counts is the size
// of each chunk, not the counts stored inside it.
TEST_F(Waves, OddSizesPadBytesAndCountsBoundedByTheChunk)
{
    const Bytes fmt8 = FmtBody(1, 1, 22050, 8);
    struct Case {
        const char* what;
        Bytes file;
        ULONG dataSize;
        int loops;
        ULONG firstLoopLength;
    };
    // In the second case the form size 4 + 24 + 11 counts the form type, the format chunk and the
    // data chunk's 8 + 3 bytes, with no pad. A sampler chunk of 36 + 24 bytes has room for one
    // loop, whatever count it states, be it 1000 or 2 with half a record; the junk chunk behind it
    // supplies bytes that would turn up as extra loops if reading went on. A loop from 3 to 1 gets
    // length 0, where 1 - 3 + 1 would wrap around in unsigned arithmetic.
    const Case cases[] = {
        {"odd chunks with pad bytes", Riff("WAVE", Cat({Chunk("junk", Text("abc")), Chunk("fmt ", fmt8),
                                                        List("INFO", Chunk("INAM", Text("odd"))),
                                                        Chunk("data", Text("xyz")),
                                                        Chunk("smpl", SmplBody(0, 60, 0, {{0, 0, 0, 1}}))})),
         3, 1, 2},
        {"missing pad after the last chunk", RawChunk("RIFF", 4 + 24 + 11, Cat({Text("WAVE"), Chunk("fmt ", fmt8),
                                                                              RawChunk("data", 3, Text("xyz"))})),
         3, 0, 0},
        {"loop count past the chunk", Riff("WAVE", Cat({Chunk("fmt ", fmt8), Chunk("data", Text("wxyz")),
                                                        Chunk("smpl", SmplBody(0, 60, 0, {{0, 0, 1, 2}}, 1000)),
                                                        Chunk("junk", Pattern(100))})),
         4, 1, 2},
        {"partial loop record", Riff("WAVE", Cat({Chunk("fmt ", fmt8), Chunk("data", Text("wxyz")),
                                                  Chunk("smpl", Cat({SmplBody(0, 60, 0, {{0, 0, 1, 2}}, 2), Zeros(12)})),
                                                  Chunk("junk", Pattern(100))})),
         4, 1, 2},
        {"loop end before its start", Riff("WAVE", Cat({Chunk("fmt ", fmt8), Chunk("data", Text("wxyz")),
                                                        Chunk("smpl", SmplBody(0, 60, 0, {{0, 0, 3, 1}}))})),
         4, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("odd.wav", c.file);
        PromptRecorder prompts;
        CVoxWave w;
        ASSERT_EQ(w.LoadWaveFile(path.c_str(), 0, 0), 1);
        EXPECT_TRUE(prompts.texts.empty());
        EXPECT_EQ(w.GetDataSize(), c.dataSize);
        ASSERT_EQ(w.GetLoopCount(), c.loops);
        if (c.loops) {
            EXPECT_EQ(w.GetLoop(0)->lengthFrames, c.firstLoopLength);
        }
    }
}

// Covers where the unity note comes from: the sampler chunk plus the process-wide adjustment, kept
// within 0 to 127. It also checks that the internal name is used only when that setting is on.
TEST_F(Waves, UnityNotesNamesAndShortSamplerHeaders)
{
    const Bytes fmt = FmtBody(1, 1, 44100, 16);
    // Takes a complete sampler chunk, or empty bytes for a file without one.
    auto withSmpl = [&](const Bytes& smpl) {
        return Riff("WAVE", Cat({Chunk("fmt ", fmt), List("INFO", Chunk("INAM", Text("Inner Name"))),
                                 Chunk("data", Pattern(4)), smpl}));
    };
    struct Case {
        const char* what;
        Bytes smpl;
        int adjust;
        ULONG unity;
        int unityCents;
    };
    // The adjustment is added before clamping: 125 + 5 = 130 becomes 127, and 2 - 5 = -3 becomes
    // 0. The short header keeps 20 of its 36 bytes, five fields, so it ends after the fraction and
    // the missing loop count reads as 0. Its fraction 0x80000000 is half a semitone, so note 70
    // comes to 7000 + 50 cents.
    const Case cases[] = {
        {"no smpl: no unity note", {}, 0, kNoUnityNote, 0},
        {"adjusted up, clamped at 127", Chunk("smpl", SmplBody(0, 125, 0, {})), 5, 127, 12700},
        {"adjusted down, clamped at 0", Chunk("smpl", SmplBody(0, 2, 0, {})), -5, 0, 0},
        {"short header: zero-filled", Chunk("smpl", Head(SmplBody(0, 70, 0x80000000u, {}), 20)), 0, 70, 7050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the load, because the adjustment is applied to the note as the file is read.
        CVoxWave::SetUnityNoteAdjust(c.adjust);
        const std::string path = Write("unity.wav", withSmpl(c.smpl));
        CVoxWave w;
        ASSERT_EQ(w.LoadWaveFile(path.c_str(), 0, 0), 1);
        EXPECT_EQ(w.GetUnityNote(), c.unity);
        EXPECT_EQ(w.GetUnityCents(), c.unityCents);
        EXPECT_EQ(w.GetLoopCount(), 0);
        EXPECT_STREQ(w.GetName(), "unity");
    }
    CVoxWave::SetUnityNoteAdjust(0);
    CVoxWave::SetUseInternalNames(1);
    CVoxWave named;
    ASSERT_EQ(named.LoadWaveFile(Write("named.wav", withSmpl({})).c_str(), 0, 0), 1);
    EXPECT_STREQ(named.GetName(), "Inner Name");
}

// A linked wave keeps no copy of its samples: saving goes back to the source file. These cases
// spoil that file between load and save, and expect one message and no output file.
TEST_F(Waves, SourceFailuresWhenSaving)
{
    const Bytes fmt = FmtBody(1, 1, 44100, 16);
    const std::string linked = ScratchPath("linked.wav");
    struct Case {
        const char* what;
        std::function<void()> spoil;  // changes the linked file after the wave read it
        std::string message;
    };
    const Case cases[] = {
        {"source no longer WAVE", [&] { WriteBytes(linked, Riff("AVI ", Chunk("data", Pattern(4)))); },
         linked + " is not a valid WAVE file."},
        {"source without data", [&] { WriteBytes(linked, Riff("WAVE", Chunk("fmt ", fmt))); },
         "Can't find data chunk in " + linked},
        {"source gone", [&] { std::filesystem::remove(linked); }, "Error opening original copy of " + linked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each case, since the case before has overwritten or removed the file.
        WriteBytes(linked, Riff("WAVE", Cat({Chunk("fmt ", fmt), Chunk("data", Pattern(4))})));
        CVoxWave w;
        ASSERT_EQ(w.LoadWaveFile(linked.c_str(), 0, 0), 1);
        c.spoil();
        const std::string out = ScratchPath("never.wav");
        PromptRecorder prompts;
        EXPECT_EQ(w.SaveWaveFile(out.c_str(), 0, 0), 0);
        EXPECT_EQ(prompts.texts, std::vector<std::string>{c.message});
        EXPECT_FALSE(std::filesystem::exists(out));
    }

    // A wave in an instrument file whose bytes are no longer all there.
    const std::string orb = Write("short.orb", Pattern(100));
    CVoxWave pooled;
    pooled.SetVoxPath(orb.c_str());
    pooled.SetDataAddress(60);
    pooled.SetDataSize(50);
    PcmFormatChunk f = PcmFormatChunk::FromBytes(fmt.data());
    pooled.SetPcmFormat(&f, 16);
    PromptRecorder prompts;
    EXPECT_EQ(pooled.SaveWaveFile(ScratchPath("never.wav").c_str(), 0, 0), 0);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Seek error in source file."});
}


// Makes saving over an existing file fail at three different points. The old contents must
// survive, and no half-written file may stay in the folder.
TEST_F(Waves, WriteFailuresKeepTheOldFileAndLeaveNothingBehind)
{
    const std::string src =
        Write("w.wav", Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 1, 44100, 16)), Chunk("data", Pattern(16))})));
    const std::string folder = ScratchPath("out");
    std::filesystem::create_directories(folder);
    const std::string out = folder + "/old.wav";
    struct Case {
        const char* what;
        rlim_t limit;
    };
    // RIFF header 12, "fmt " 24, LIST "INFO" with "INAM" "w" 22, "data" 8 + 16: the
    // sampler chunk starts at 82. Wherever the write fails, one message names the file and
    // the reason that write met.
    const Case cases[] = {
        {"data cut short", 70},
        {"a later chunk cannot be created", 86},
        {"the sampler chunk cannot be written", 82 + 8 + 20},
    };
    // WithFileSizeLimit ignores SIGXFSZ, so a write past the limit fails with EFBIG instead of
    // ending the process.
    const std::vector<std::string> told = {"Write error: " + out + ": " + std::strerror(EFBIG)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(out, Text("precious"));
        CVoxWave w;
        ASSERT_EQ(w.LoadWaveFile(src.c_str(), 0, 0), 1);
        PromptRecorder prompts;
        // Stays -1 if the limit cannot be set, because WithFileSizeLimit then returns without
        // running the save, and the check for 0 fails.
        int result = -1;
        WithFileSizeLimit(c.limit, [&] { result = w.SaveWaveFile(out.c_str(), 0, 0); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(prompts.texts, told);
        EXPECT_EQ(ReadBytes(out), Text("precious"));
        // Exactly one entry in the folder, the old file: whatever the failed save had created
        // there is gone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    }
}

// Follows a temporary file through its life: made by SaveAsTempFile, kept on a second call,
// deleted when the wave is linked elsewhere or destroyed. The outside file must survive each step.
TEST_F(Waves, TemporaryCopiesBelongToTheWave)
{
    const Bytes file = Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 1, 44100, 16)), Chunk("data", Pattern(12))}));
    const std::string src = Write("outside.wav", file);
    std::string tempPath;
    {
        CVoxWave w;
        ASSERT_EQ(w.LoadWaveFile(src.c_str(), 0, 0), 1);
        // This path is set so that its clearing can be seen: once the wave has its own temporary
        // file, GetVoxPath is empty.
        w.SetVoxPath("/somewhere/else.orb");
        ASSERT_EQ(w.SaveAsTempFile(), 1);
        tempPath = w.GetWavPath();
        EXPECT_NE(tempPath, src);
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // path begins with the temporary folder.
        EXPECT_EQ(tempPath.rfind(m_tempDir + "/", 0), 0u) << tempPath;
        EXPECT_EQ(w.IsTemporary(), 1);
        EXPECT_STREQ(w.GetVoxPath(), "");
        EXPECT_EQ(ReadBytes(tempPath), file);
        ASSERT_EQ(w.SaveAsTempFile(), 1);  // already has one: nothing copied
        EXPECT_EQ(w.GetWavPath(), tempPath);

        // Linking elsewhere deletes the temporary copy, never the outside file.
        w.SetWavPath(src.c_str(), 0);
        EXPECT_FALSE(std::filesystem::exists(tempPath));
        EXPECT_TRUE(std::filesystem::exists(src));
        ASSERT_EQ(w.SaveAsTempFile(), 1);
        tempPath = w.GetWavPath();
        EXPECT_TRUE(std::filesystem::exists(tempPath));
    }
    EXPECT_FALSE(std::filesystem::exists(tempPath));  // deleted with the wave
    EXPECT_TRUE(std::filesystem::exists(src));

    // A wave whose bytes are in an instrument file gets a WAV file written for it.
    CVoxWave pooled;
    pooled.SetVoxPath(src.c_str());
    // The WAV file serves as a container of raw bytes here. Its 12 data bytes start at 44, after
    // the form header of 12, the format chunk of 24 and the data header of 8.
    pooled.SetDataAddress(44);
    pooled.SetDataSize(12);
    PcmFormatChunk f = PcmFormatChunk::FromBytes(FmtBody(1, 1, 44100, 16).data());
    pooled.SetPcmFormat(&f, 16);
    ASSERT_EQ(pooled.SaveAsTempFile(), 1);
    // The time of the new file is recorded when it is written, so the wave does not take its own
    // output for an outside change.
    EXPECT_NE(pooled.GetLastWriteTime(), 0u);
    EXPECT_EQ(pooled.FileIsModified(), 0);
    CVoxWave check;
    ASSERT_EQ(check.LoadWaveFile(pooled.GetWavPath(), 0, 0), 1);
    EXPECT_EQ(FileRange(pooled.GetWavPath(), check.GetDataAddress(), 12), Pattern(12));
}

// A duplicate shares nothing with its original that either could free or delete: the file, the
// compressed block and the loops are all its own.
TEST_F(Waves, DuplicateCopiesEverythingAndGetsItsOwnFile)
{
    const std::string src =
        Write("dup.wav", Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 2, 44100, 16)), Chunk("data", Pattern(16)),
                                           Chunk("smpl", SmplBody(0, 50, 123456, {{0, 2, 1, 2}}))})));
    CVoxWave w;
    ASSERT_EQ(w.LoadWaveFile(src.c_str(), 0, 0), 1);
    w.SetGroup(2);
    w.SetKxavChunk(new unsigned char[2]{1, 2}, 2);
    // Set on the original to show the one setting that Duplicate leaves behind; the copy reports
    // 0.
    w.SetPropagateFlag(1);
    std::string copyPath;
    {
        CVoxWave d;
        ASSERT_EQ(d.Duplicate(w), 1);
        copyPath = d.GetWavPath();
        EXPECT_NE(copyPath, src);
        EXPECT_EQ(d.IsTemporary(), 1);
        EXPECT_EQ(ReadBytes(copyPath), ReadBytes(src));
        EXPECT_STREQ(d.GetName(), "dup");
        EXPECT_EQ(d.GetGroup(), 2);
        EXPECT_EQ(d.GetKxavSize(), 2u);
        // Equal contents at different addresses. The copy is destroyed first, so a shared block or
        // loop would leave the original with a dangling pointer.
        EXPECT_NE(d.GetKxavChunk(), w.GetKxavChunk());
        EXPECT_EQ(d.GetLoopCount(), 1);
        EXPECT_NE(d.GetLoop(0), w.GetLoop(0));
        EXPECT_EQ(d.GetPropagateFlag(), 0);
        EXPECT_EQ(d.Matches(&w), 1);
        EXPECT_EQ(w.Matches(&d), 1);
    }
    // The copy's file went with the copy at the end of the scope, while the original's file was
    // not touched.
    EXPECT_FALSE(std::filesystem::exists(copyPath));
    EXPECT_TRUE(std::filesystem::exists(src));
}

// Compares a base wave with variants that differ from it in one respect, to pin down which
// properties Matches looks at.
TEST_F(Waves, MatchingNeedsTheSameSampleAndSettings)
{
    // Builds the same wave each time and then applies one change, so a variant differs from the
    // base in that change alone. The loop is allocated here and handed over to the wave.
    auto make = [](std::function<void(CVoxWave&)> change) {
        auto w = std::make_unique<CVoxWave>();
        PcmFormatChunk f = PcmFormatChunk::FromBytes(FmtBody(1, 1, 44100, 16).data());
        w->SetPcmFormat(&f, 16);
        w->SetDataSize(100);
        w->SetFingerprint(0xABCD);
        w->SetUnityNote(60);
        w->AddLoop(new CVoxLoop{0, 10, 20});
        change(*w);
        return w;
    };
    auto base = make([](CVoxWave&) {});
    struct Case {
        const char* what;
        std::function<void(CVoxWave&)> change;
        int matches;
    };
    // Only the first loop is compared. In the last case the other wave has two loops against one
    // and still matches, but a wave with no loop at all does not.
    const Case cases[] = {
        {"identical", [](CVoxWave&) {}, 1},
        {"other sample rate", [](CVoxWave& w) {
             PcmFormatChunk f = PcmFormatChunk::FromBytes(FmtBody(1, 1, 48000, 16).data());
             w.SetPcmFormat(&f, 16);
         }, 0},
        {"other fingerprint", [](CVoxWave& w) { w.SetFingerprint(0xABCE); }, 0},
        {"other size", [](CVoxWave& w) { w.SetDataSize(102); }, 0},
        {"other loop start", [](CVoxWave& w) { w.GetLoop(0)->startFrame = 11; }, 0},
        {"no loop", [](CVoxWave& w) { w.SetLoopCount(0); }, 0},
        {"other tuning", [](CVoxWave& w) { w.SetPitchFraction(1); }, 0},
        {"other compressed block", [](CVoxWave& w) { w.SetKxavChunk(new unsigned char[1]{0}, 1); }, 0},
        {"second loops differ only", [](CVoxWave& w) { w.AddLoop(new CVoxLoop{1, 2, 3}); }, 1},
    };
    for (const Case& c : cases) {
        auto other = make(c.change);
        EXPECT_EQ(base->Matches(other.get()), c.matches) << c.what;
    }
    // Without a fingerprint there is nothing to identify the samples by, so a wave does not match
    // even itself.
    CVoxWave invalid;  // no fingerprint
    EXPECT_EQ(invalid.Matches(&invalid), 0);
}

// Takes one linked wave through three states of its file: unchanged, rewritten by another program,
// and removed. ResyncWithExternal reports a change both in its result and through the pointer.
TEST_F(Waves, ResyncRereadsAChangedLinkedFile)
{
    const std::string path = ScratchPath("edited.wav");
    WriteBytes(path, Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 1, 44100, 16)), Chunk("data", Pattern(8))})));
    CVoxWave w;
    ASSERT_EQ(w.LoadWaveFile(path.c_str(), 0, 0), 1);
    w.SetName("Edited");
    w.SetUnityNote(48);
    // The two setters above marked the wave as modified. Clearing the mark lets the test see
    // whether the resync sets it.
    w.SetModified(0);
    // Neither 0 nor 1, so the check shows that the call really wrote its answer.
    int changed = -1;
    EXPECT_EQ(w.FileIsModified(), 0);
    EXPECT_EQ(w.ResyncWithExternal(&changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(w.IsModified(), 0);

    // An outside editor writes a longer stereo take with loop and later time stamp.
    WriteBytes(path, Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 2, 44100, 16)), Chunk("data", Pattern(32)),
                                       Chunk("smpl", SmplBody(0, 62, 0, {{0, 0, 0, 3}}))})));
    // The modification time is set by hand because two writes close together can get the same
    // stamp, and the change would go unseen. UTIME_OMIT leaves the access time alone.
    struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(w.FileIsModified(), 1);
    EXPECT_EQ(w.ResyncWithExternal(&changed), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(w.IsModified(), 1);
    EXPECT_EQ(w.GetDataSize(), 32u);
    EXPECT_EQ(w.IsStereo(), 1);
    // The file's sampler chunk replaces the note 48 set earlier, whereas the name given by the
    // user is kept.
    EXPECT_EQ(w.GetUnityNote(), 62u);
    EXPECT_EQ(w.GetLoopCount(), 1);
    EXPECT_EQ(w.GetFingerprint(), Fingerprint(Pattern(32)));
    EXPECT_STREQ(w.GetName(), "Edited");

    // The file vanished: announced, counted as changed.
    std::filesystem::remove(path);
    // The recorder starts here to catch the two messages in order: first the failed open, then
    // what it means for the output file, which uses the wave's name.
    PromptRecorder prompts;
    EXPECT_EQ(w.ResyncWithExternal(&changed), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(prompts.texts,
              (std::vector<std::string>{"Error opening " + path,
                                        "Edited was written to the file " + path +
                                            ", but cannot now be opened.  It will be omitted from the output file."}));
}

TEST_F(Waves, SizeEstimatesAndModifiedMarks)
{
    const std::string src =
        Write("est.wav", Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, 1, 44100, 16)), Chunk("data", Pattern(20))})));
    CVoxWave linked;
    ASSERT_EQ(linked.LoadWaveFile(src.c_str(), 1, 0), 1);
    // For a linked wave the estimate is the size of the whole file plus a fixed 164; a pooled wave
    // below counts its data plus 196.
    EXPECT_EQ(linked.EstimateSizeOnDisk(), std::filesystem::file_size(src) + 164);
    CVoxWave pooled;
    pooled.SetDataSize(1000);
    EXPECT_EQ(pooled.EstimateSizeOnDisk(), 1196u);
    pooled.SetDeleted(1);
    EXPECT_EQ(pooled.EstimateSizeOnDisk(), 0u);
    // Adding 196 to 0xFFFFFFF0 would wrap around to 180 in 32 bits. The estimate stops at the
    // largest value instead, so a huge wave does not look tiny.
    pooled.SetDataSize(0xFFFFFFF0u);
    pooled.SetDeleted(0);
    EXPECT_EQ(pooled.EstimateSizeOnDisk(), 0xFFFFFFFFu);

    struct Case {
        const char* what;
        std::function<void(CVoxWave&)> change;
        int marks;
    };
    PcmFormatChunk f{};
    // Setters marked 1 flag the wave as modified even if the value is effectively unchanged, as
    // with a null compressed block of size 0. Those marked 0 leave the mark alone.
    const Case cases[] = {
        {"SetName", [](CVoxWave& w) { w.SetName("x"); }, 1},
        {"SetPitch", [](CVoxWave& w) { w.SetPitch(60, 10); }, 1},
        {"SetGroup", [](CVoxWave& w) { w.SetGroup(1); }, 1},
        {"AddLoop", [](CVoxWave& w) { w.AddLoop(new CVoxLoop); }, 1},
        {"SetLoopCount", [](CVoxWave& w) { w.SetLoopCount(2); }, 1},
        {"SetPcmFormat", [&](CVoxWave& w) { w.SetPcmFormat(&f, 16); }, 1},
        {"SetKxavChunk", [](CVoxWave& w) { w.SetKxavChunk(nullptr, 0); }, 1},
        {"SetOrbAddress", [](CVoxWave& w) { w.SetOrbAddress(8); }, 1},
        {"SetWavPath", [](CVoxWave& w) { w.SetWavPath("/x.wav", 0); }, 1},
        {"SetVoxPath", [](CVoxWave& w) { w.SetVoxPath("/x.orb"); }, 0},
        {"SetPoolOffset", [](CVoxWave& w) { w.SetPoolOffset(4); }, 0},
        {"SetFingerprint", [](CVoxWave& w) { w.SetFingerprint(4); }, 0},
        {"SetTemporary", [](CVoxWave& w) { w.SetTemporary(0); }, 0},
    };
    for (const Case& c : cases) {
        // A new wave for each case, so that one setter's mark cannot carry over into the next
        // check.
        CVoxWave w;
        c.change(w);
        EXPECT_EQ(w.IsModified(), c.marks) << c.what;
    }

    // A partial format copy changes only the bytes it covers.
    CVoxWave w;
    PcmFormatChunk full = PcmFormatChunk::FromBytes(FmtBody(1, 2, 44100, 16).data());
    w.SetPcmFormat(&full, 16);
    PcmFormatChunk head = PcmFormatChunk::FromBytes(FmtBody(3, 1, 8000, 8).data());
    // Four bytes cover the format tag and the channel count. The rate of 8000 and the width of 8
    // bits in this structure must therefore not arrive.
    w.SetPcmFormat(&head, 4);
    PcmFormatChunk got{};
    w.GetPcmFormat(&got, 16);
    EXPECT_EQ(got.wFormatTag, 3);
    EXPECT_EQ(got.nChannels, 1);
    EXPECT_EQ(got.nSamplesPerSec, 44100u);
    EXPECT_EQ(got.wBitsPerSample, 16);
}

// Checks how a note and an offset in cents turn into a unity note and an upward fraction of a
// semitone, where 2^32 would be a full semitone.
TEST(Tuning, PitchFromNoteAndCents)
{
    struct Case {
        ULONG note;
        short cents;
        ULONG unity;
        ULONG fraction;
        int fineCents;
    };
    // The fraction is cents / 100 * 2^32, cut to an integer. A negative offset borrows semitones:
    // 60 with -30 becomes 59 plus 70 cents, and 60 with -150 becomes 58 plus 50. Note 0 has
    // nothing below it to borrow from, so 0 with -30 ends at exactly 0.
    const Case cases[] = {
        {60, 0, 60, 0, 0},
        {60, 50, 60, 2147483648u, 50},
        {60, -30, 59, 3006477107u, 70},
        {0, -30, 0, 0, 0},
        {60, -150, 58, 2147483648u, 50},  // borrows as often as needed
        {60, 120, 61, 858993459u, 20},    // carries whole semitones into the note
    };
    for (const Case& c : cases) {
        CVoxWave w;
        w.SetPitch(c.note, c.cents);
        EXPECT_EQ(w.GetUnityNote(), c.unity) << c.note << " " << c.cents;
        EXPECT_EQ(w.GetPitchFraction(), c.fraction) << c.note << " " << c.cents;
        EXPECT_EQ(w.GetFineTuningCents(), c.fineCents) << c.note << " " << c.cents;
    }
    CVoxWave w;
    // Just under a whole semitone rounds to 100 cents, so the fine tuning can reach 100 and not
    // merely 99. Rounding also brings 3006477107 back to 70.
    w.SetPitchFraction(0xFFFFFFFFu);
    EXPECT_EQ(w.GetFineTuningCents(), 100);
    // A missing unity note counts as 0 in the total, which leaves the 100 cents of the fraction.
    w.SetUnityNote(kNoUnityNote);
    EXPECT_EQ(w.GetUnityCents(), 100);
}

// Converts note numbers to names and back for several positions of middle C, including buffers
// that are too short and text that is no note.
TEST(NoteNames, BothDirections)
{
    struct ToText {
        int note, size, octave;
        const char* text;
        int result;
    };
    // The octave is note / 12 - 5 plus the octave of middle C: 118 / 12 = 9, so with middle C in
    // octave 6 the name is A#10. The size includes the terminator, so size 3 cuts "C#4" to "C#"
    // and still counts as success. A note outside 0 to 127 gives "*" and 0, or an empty string
    // when there is room for the terminator alone.
    const ToText toText[] = {
        {60, 8, 4, "C4", 1},   {0, 8, 4, "C-1", 1},  {127, 8, 4, "G9", 1},   {61, 3, 4, "C#", 1},
        {61, 8, 4, "C#4", 1},  {1, 8, 4, "C#-1", 1}, {60, 8, 3, "C3", 1},    {127, 8, 5, "G10", 1},
        {118, 8, 6, "A#10", 1}, {70, 2, 4, "A", 1},  {128, 8, 4, "*", 0},    {-1, 2, 4, "*", 0},
        {-1, 1, 4, "", 0},
    };
    for (const ToText& c : toText) {
        CVoxWave::SetMiddleCOctave(c.octave);
        char text[8];
        // Filled with a visible character, so text that was not written or not terminated does not
        // pass for the expected name.
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(CVoxWave::NotenumToString(c.note, text, c.size), c.result) << c.note;
        EXPECT_STREQ(text, c.text) << c.note << " size " << c.size;
    }
    struct FromText {
        const char* text;
        int octave, note;
    };
    // Letter case and blanks do not matter, but an octave with at least one digit is required: "A"
    // and "E#-" give -1. Results above 127 give -1 too, as with G#9, which would be 128. Reading
    // stops at the first character after the number, so "F1x0" is F1: 2 * 12 + 5 = 29.
    const FromText fromText[] = {
        {"C4", 4, 60},  {"c#3", 3, 61}, {"C10", 4, -1}, {"H4", 4, -1},   {"C-1", 4, 0},  {"g9", 4, 127},
        {"G#9", 4, -1}, {"A", 4, -1},   {" d 4", 4, 62}, {"E#-", 4, -1}, {"G10", 5, 127}, {"", 4, -1},
        {"F1x0", 4, 29},
    };
    for (const FromText& c : fromText) {
        CVoxWave::SetMiddleCOctave(c.octave);
        EXPECT_EQ(CVoxWave::StringToNotenum(c.text), c.note) << c.text;
    }
    // This test does not use the fixture, so it must put the shared setting back itself.
    CVoxWave::SetMiddleCOctave(4);
}

// Writes loops in both record forms, compares the bytes, and reads them back in the same order
// from one open file.
TEST(Loops, RecordsRoundTripWithExactBytes)
{
    const std::string path = ScratchPath("loops.bin");
    HMMIO h = mmioOpen(path.c_str(), MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    const CVoxLoop loop{1, 100, 50};
    // An empty loop has its end just before its start: start 5 is stored with end 4, and 4 - 5 + 1
    // gives length 0 again on loading.
    const CVoxLoop none{0, 5, 0};
    ASSERT_EQ(loop.SaveSmpl(h, 3), 1);
    ASSERT_EQ(none.SaveSmpl(h, 0), 1);
    ASSERT_EQ(loop.SaveWsmp(h), 1);
    mmioClose(h);
    // A sampler record holds the last frame, 100 + 50 - 1 = 149, and starts with the number passed
    // to SaveSmpl. The second form starts with its own size, 16, and stores the length 50
    // directly.
    EXPECT_EQ(ReadBytes(path), Cat({U32(3), U32(1), U32(100), U32(149), U32(0), U32(0),  //
                                    U32(0), U32(0), U32(5), U32(4), U32(0), U32(0),      //
                                    U32(16), U32(1), U32(100), U32(50)}));

    h = mmioOpen(path.c_str(), MMIO_READ);
    ASSERT_NE(h, nullptr);
    CVoxLoop a, b, c, d;
    ASSERT_EQ(a.LoadSmpl(h), 1);
    ASSERT_EQ(b.LoadSmpl(h), 1);
    ASSERT_EQ(c.LoadWsmp(h), 1);
    EXPECT_EQ(d.LoadWsmp(h), 0);  // nothing left
    mmioClose(h);
    EXPECT_EQ(a.type, 1u);
    EXPECT_EQ(a.startFrame, 100u);
    EXPECT_EQ(a.lengthFrames, 50u);
    EXPECT_EQ(b.lengthFrames, 0u);
    EXPECT_EQ(c.lengthFrames, 50u);
    CVoxLoop copy = a;
    copy = c;
    EXPECT_EQ(copy.startFrame, 100u);
}

}  // namespace

namespace {

// The fuzzer's checked-in seeds are valid inputs, so its runs start from real waves.
TEST(SeedCorpus, SeedsAreValidWaves)
{
    // Collects messages over the whole corpus; the check at the end requires that none of the
    // seeds caused one.
    voxtest::PromptRecorder prompts;
    int waves = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VOX_FUZZ_CORPUS)) {
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        CVoxWave w;
        // The extension decides how a seed is read: a .wav file as a complete file, anything else
        // as a pool entry inside a LIST of type "wave".
        if (entry.path().extension() == ".wav") {
            EXPECT_EQ(w.LoadWaveFile(path.c_str(), 0, 0), 1);
        } else {
            HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
            ASSERT_NE(h, nullptr);
            MMCKINFO list{};
            // MMIO_FINDLIST searches for the type given in this field, so it must be set before
            // the call. The position is then just past the list type, ready for LoadRiff.
            list.fccType = mmioFOURCC('w', 'a', 'v', 'e');
            ASSERT_EQ(mmioDescend(h, &list, nullptr, MMIO_FINDLIST), MMSYSERR_NOERROR);
            EXPECT_EQ(w.LoadRiff(h, &list, 0), 1);
            mmioClose(h);
        }
        EXPECT_GT(w.GetDataSize(), 0u);
        ++waves;
    }
    // An empty folder would pass the loop without testing anything, so a minimum number of seeds
    // is required.
    EXPECT_GE(waves, 4);
    EXPECT_TRUE(prompts.texts.empty());
}

}  // namespace

namespace {

// A separate fixture name for the path test; the set-up is that of VoxTest.
class LongPaths : public voxtest::VoxTest {};

// Paths are kept whole in memory, however long.
TEST_F(LongPaths, AreKeptWhole)
{
    std::string folder = voxtest::ScratchDir();
    // Six nested folders add 6 * 51 = 306 characters. Each name stays at 50, because file systems
    // commonly limit a single name to 255 bytes.
    for (int i = 0; i < 6; ++i)
        folder += "/" + std::string(50, static_cast<char>('a' + i));
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/long.wav";
    // Guards the test's own premise: with a shorter path the checks below would prove nothing
    // about long ones.
    ASSERT_GT(path.size(), 300u);
    voxtest::WriteBytes(path, voxtest::Riff("WAVE", voxtest::Cat({voxtest::Chunk("fmt ", voxtest::FmtBody(1, 1, 8000, 8)),
                                                                  voxtest::Chunk("data", voxtest::Text("abcd"))})));
    CVoxWave w;
    ASSERT_EQ(w.LoadWaveFile(path.c_str(), 0, 0), 1);
    EXPECT_EQ(std::string(w.GetWavPath()), path);
    const std::string copy = folder + "/copy.wav";
    // Saving and loading in the same deep folder sends the long path through writing as well;
    // equal fingerprints show that the samples came through.
    ASSERT_EQ(w.SaveWaveFile(copy.c_str(), 0, 0), 1);
    CVoxWave back;
    ASSERT_EQ(back.LoadWaveFile(copy.c_str(), 0, 0), 1);
    EXPECT_EQ(back.GetFingerprint(), w.GetFingerprint());
}

}  // namespace
