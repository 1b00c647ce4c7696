// The conversion of Akai programs from a simulated drive: tuning and extent tables, the wave
// files byte by byte, stereo merging, instrument files read back by the instrument file
// library, and the failures (cancel, empty programs, unwritable folders, unreadable
// sectors, too many samples).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "enginectl/kx_file.h"
#include "instfile/instrument.h"
#include "instfile/region.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/registry/registry.h"
#include "plugins/converters/smpconv/tests/conversion_fixture.h"

namespace smpconv_test {
namespace {

// --- Tables ---------------------------------------------------------------------------------

struct TuningCase {
    int pitch;
    // Raw tuning bytes of zone one and its keygroup. The fine byte counts 1/256 of a semitone, so
    // 128 is 50 cents and 154 is 60 after rounding. The semitone bytes are signed.
    int zoneFine, zoneSemi, keygroupSemi;
    bool constantPitch;
    // Expected unity note and fine tune in cents. Lowering the unity note by one raises the sound
    // by 100 cents, so +60 cents becomes note 59 with -40.
    int note, fine;
};

// Checks how semitones and cents are split between unity note and fine tune. Zone and keygroup
// semitones add up: -2 and +1 give -1, which moves the unity note up from 60 to 61. A fine tune
// above 50 cents is carried into the note, while exactly 50 stays. With constant pitch the note is
// 60 and the distance goes into the fine tune: (60 - 48) * 100 = 1200.
TEST(ComputeTuningTable, TunesAndConstantPitch)
{
    const TuningCase cases[] = {
        {60, 0, 0, 0, false, 60, 0},
        {60, 154, 0, 0, false, 59, -40},  // +60 cents
        {48, 0, 0, 0, true, 60, 1200},
        {60, 0, -2, 1, false, 61, 0},
        {60, 128, 0, 0, false, 60, 50},  // +50 stays
        {60, 0, 0, 0, false, 60, 0},
    };
    for (const TuningCase& c : cases) {
        // Zeroed for each case, so a tuning field that the row does not set adds nothing and no
        // value carries over from the row before.
        BYTE program[150] = {}, keygroup[150] = {}, sample[150] = {};
        sample[akai::kSmpPitch] = static_cast<BYTE>(c.pitch);
        keygroup[akai::kKgZones + akai::kZoneTuneFine] = static_cast<BYTE>(c.zoneFine);
        // The cast keeps a negative tune as its two's complement byte: -2 is stored as 0xFE and
        // has to be read back as signed.
        keygroup[akai::kKgZones + akai::kZoneTuneSemi] = static_cast<BYTE>(c.zoneSemi);
        keygroup[akai::kKgTuneSemi] = static_cast<BYTE>(c.keygroupSemi);
        keygroup[akai::kKgConstPitch] = c.constantPitch;
        // The third argument selects zone one, the zone whose bytes were filled in above.
        const SampleTuning t = ComputeTuning(program, keygroup, 0, sample);
        EXPECT_EQ(t.unityNote, c.note) << "pitch " << c.pitch << ", zone fine " << c.zoneFine;
        EXPECT_EQ(t.fineTune, c.fine) << "pitch " << c.pitch << ", zone fine " << c.zoneFine;
    }
}

// One row: the markers stored in the sample header, the number of words really held, and the
// extent expected from them. The expected values after ok count only when ok is true.
struct ExtentCase {
    const char* what;
    // loopAt marks the loop's end, not its start. It is rounded down to a multiple of 64 before
    // use, so 1,000 becomes 960.
    DWORD length, held, start, end, loopAt, loopLength;
    bool loopWanted;
    bool ok;
    // Both expected ends are inclusive: a sample of 5,000 words played whole runs from 0 to 4999.
    DWORD wantStart, wantEnd;
    bool loops;
    // With loopAt 1,000 and loopLength 100 the loop ends at 960 and starts at 960 - 100 + 1 = 861,
    // again inclusive.
    DWORD loopStart, loopEnd;
};

// Checks the clamping order. The end is first limited to the words held, then a loop past that end
// is moved down with its length kept: 3200 with length 100 becomes 2901..3000. A start marker
// behind the loop start is pulled back to it, 900 to 861. A loop needs a length above 0 and a
// start of at least 0: end 128 with length 129 starts at 0, with length 200 it is dropped. A start
// past the clamped end fails.
TEST(ComputeExtentTable, MarkersLoopsAndClamping)
{
    const ExtentCase cases[] = {
        {"loop end 1,000 length 100", 5000, 5000, 0, 4999, 1000, 100, true, true, 0, 4999, true, 861, 960},
        {"end marker = length", 5000, 5000, 0, 5000, 0, 0, false, true, 0, 4999, false, 0, 0},
        {"end marker past the words held", 5000, 3000, 0, 5000, 0, 0, false, true, 0, 2999, false, 0, 0},
        {"loop past the end moves down", 5000, 5000, 0, 3000, 3200, 100, true, true, 0, 3000, true, 2901, 3000},
        {"start marker after the loop start", 5000, 5000, 900, 4999, 1000, 100, true, true, 861, 4999, true, 861,
         960},
        {"start past the end fails", 5000, 5000, 6000, 4999, 0, 0, false, false, 0, 0, false, 0, 0},
        {"start past the words held fails", 5000, 100, 200, 5000, 0, 0, false, false, 0, 0, false, 0, 0},
        {"loop length 0 does not loop", 5000, 5000, 0, 4999, 1000, 0, true, true, 0, 4999, false, 0, 0},
        {"loop longer than its end does not loop", 5000, 5000, 0, 4999, 128, 200, true, true, 0, 4999, false, 0, 0},
        {"loop as long as its end", 5000, 5000, 10, 4999, 128, 129, true, true, 0, 4999, true, 0, 128},
        {"nothing held", 5000, 0, 0, 0, 0, 0, false, false, 0, 0, false, 0, 0},
    };
    for (const ExtentCase& c : cases) {
        BYTE s[150] = {};
        // Writes a header field as four bytes, lowest byte first.
        const auto put = [&](unsigned at, DWORD v) {
            for (unsigned i = 0; i < 4; ++i)
                s[at + i] = static_cast<BYTE>(v >> (8 * i));
        };
        put(akai::kSmpLength, c.length);
        put(akai::kSmpStart, c.start);
        put(akai::kSmpEnd, c.end);
        put(akai::kSmpLoopAt, c.loopAt);
        put(akai::kSmpLoopLength, c.loopLength);
        const SampleExtent e = ComputeExtent(s, c.held, c.loopWanted);
        EXPECT_EQ(e.ok, c.ok) << c.what;
        // After a failure the other fields of the extent have no expected value, so they are not
        // compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(e.start, c.wantStart) << c.what;
        EXPECT_EQ(e.end, c.wantEnd) << c.what;
        EXPECT_EQ(e.loops, c.loops) << c.what;
        if (c.loops) {
            EXPECT_EQ(e.loopStart, c.loopStart) << c.what;
            EXPECT_EQ(e.loopEnd, c.loopEnd) << c.what;
        }
    }
}

// The zone's playback mode decides first: 1 and 2 loop even with hold at 0, while 3 and 4 do not
// loop even with hold set. With the other modes tried, 0 and 7, the sample decides: it loops when
// hold is set and its play type is 0 or 1.
TEST(SampleLoopsTable, PlaybackModeThenTheSample)
{
    struct Case {
        int mode, hold, playType;
        bool loops;
    } const cases[] = {{1, 0, 3, true},  {2, 0, 2, true},  {3, 1, 0, false}, {4, 1, 0, false},
                       {0, 0, 0, false}, {0, 1, 0, true},  {0, 1, 1, true},  {0, 1, 2, false},
                       {0, 1, 3, false}, {7, 1, 0, true}};
    for (const Case& c : cases) {
        BYTE zone[24] = {}, sample[150] = {};
        zone[akai::kZonePlayback] = static_cast<BYTE>(c.mode);
        sample[akai::kSmpLoopHold] = static_cast<BYTE>(c.hold);
        sample[akai::kSmpPlayType] = static_cast<BYTE>(c.playType);
        EXPECT_EQ(SampleLoops(zone, sample), c.loops) << c.mode << " " << c.hold << " " << c.playType;
    }
}

// Checks the name rules that the merge and the output files rest on. A pair has the same name
// apart from an L in one and an R in the other, in either order. The merged name is cut at the
// last channel letter and gets LR there, so "PLUCK L2" gives "PLUCK LR" and its first L is left
// alone.
TEST(StereoNames, PairsNamesAndSafeFileNames)
{
    EXPECT_TRUE(IsStereoPair("PAD L", "PAD R"));
    EXPECT_TRUE(IsStereoPair("PAD R", "PAD L"));
    EXPECT_TRUE(IsStereoPair("LEFT R", "LEFT L"));
    EXPECT_FALSE(IsStereoPair("PAD L", "PAD X"));
    EXPECT_FALSE(IsStereoPair("PAD L", "PAD"));  // the letter lies past the second name's end
    EXPECT_FALSE(IsStereoPair("L", ""));
    // Equal names are no pair: there has to be one L and one R at the place where they differ.
    EXPECT_FALSE(IsStereoPair("ABC", "ABC"));
    EXPECT_EQ(MakeStereoName("PAD L"), "PAD LR");
    EXPECT_EQ(MakeStereoName("PAD R"), "PAD LR");
    EXPECT_EQ(MakeStereoName("LEFT R"), "LEFT LR");
    EXPECT_EQ(MakeStereoName("PLUCK L2"), "PLUCK LR");
    // A name that is empty or starts with a dot gets an underscore in front, which keeps it from
    // meaning the current or the parent folder. A dot inside a name, as in A.B, is harmless and
    // stays.
    for (const auto& [name, safe] : std::vector<std::pair<std::string, std::string>>{
             {"..", "_.."}, {".ORB", "_.ORB"}, {".", "_."}, {"", "_"}, {" . ", "_ . "}, {"A.B", "A.B"}, {"PIANO", "PIANO"}})
        EXPECT_EQ(SafeFileName(name), safe) << name;
}

// --- Wave files ------------------------------------------------------------------------------

class RecordingHost final : public ConversionHost {
public:
    // Paths in the order of the calls, so tests can compare both what was announced and when. Both
    // calls report success.
    std::vector<std::string> added, removed;
    bool DatabaseAddFile(const char* path) override
    {
        added.emplace_back(path);
        return true;
    }
    bool DatabaseRemoveFile(const char* path) override
    {
        removed.emplace_back(path);
        return true;
    }
};

// The words a wave's data chunk must hold: the sample's words first..last.
std::vector<std::uint8_t> Words(const akaiimg::Sample& s, DWORD first, DWORD last)
{
    std::vector<std::uint8_t> bytes;
    // Both ends are inclusive, so a whole sample is 0 to words - 1 and must hold at least one
    // word.
    for (DWORD k = first; k <= last; ++k) {
        // A spec without a word function stands for a ramp: word k has the value k, cut to 16
        // bits. The low byte goes first, as in a WAV data chunk.
        const auto w = static_cast<std::uint16_t>(s.word ? s.word(k) : static_cast<std::int16_t>(k));
        bytes.push_back(static_cast<std::uint8_t>(w));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return bytes;
}

// Finds a disc sample by name. An unknown name fails the test without stopping it, and the caller
// goes on with an empty spec.
akaiimg::Sample SpecOf(const std::string& name)
{
    for (const DiscSample& d : DiscSamples())
        if (d.name == name)
            return d.spec;
    ADD_FAILURE() << name;
    return {};
}

// A stereo file's data: the first sample's words, each followed by the second's (silence
// past the second's end), as long as the first.
std::vector<std::uint8_t> Interleaved(const std::string& first, const std::string& second)
{
    // The order of the arguments is the order of the channels, and the first one sets the length.
    // PAD L has 2,000 words and PAD R 1,800, so with PAD L first the last 200 frames are silent on
    // the right; with PAD R first the last 200 words of PAD L are left out.
    const akaiimg::Sample a = SpecOf(first), b = SpecOf(second);
    const auto left = Words(a, 0, a.words - 1), right = Words(b, 0, b.words - 1);
    std::vector<std::uint8_t> frames;
    // Each step adds one frame of four bytes, two from each sample. The test on right.size() asks
    // whether word i is there in full: for 1,800 words, i = 1799 gives 3600 <= 3600 and i = 1800
    // is past the end.
    for (std::size_t i = 0; i < a.words; ++i) {
        frames.insert(frames.end(), left.begin() + long(2 * i), left.begin() + long(2 * i + 2));
        for (int k = 0; k < 2; ++k)
            frames.push_back(2 * i + 2 <= right.size() ? right[2 * i + std::size_t(k)] : 0);
    }
    return frames;
}

// What ExpectWave needs to know about a file besides its audio bytes. Without a loop, loopStart
// and loopEnd are expected to be 0.
struct WaveExpect {
    std::string name;
    unsigned channels, rate;
    std::uint32_t unity;
    bool loops;
    std::uint32_t loopStart, loopEnd;
    // The value of the file's own last chunk, 3gix. It follows the fourth argument of
    // ConvertProgram: 2 in the import test, 0 in the others.
    std::uint32_t group;
};

// Compares a whole wave file, chunk by chunk, with w and data. The fatal checks on sizes come
// before the fields are read, so a short chunk ends this helper instead of being read past its
// end. They return from the helper alone; the calling test goes on.
void ExpectWave(const std::string& path, const WaveExpect& w, const std::vector<std::uint8_t>& data)
{
    SCOPED_TRACE(path);
    const Chunk riff = ParseRiff(path);
    ASSERT_EQ(riff.id, "RIFF");
    EXPECT_EQ(riff.type, "WAVE");
    ASSERT_EQ(riff.sub.size(), 5u);
    // The order is part of the check, since the chunks are read by position below.
    const std::vector<std::string> order = {"fmt ", "LIST", "data", "smpl", "3gix"};
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(riff.sub[i].id, order[i]);
    const auto& fmt = riff.sub[0].data;
    ASSERT_EQ(fmt.size(), 16u);
    EXPECT_EQ(U16(&fmt[0]), 1);
    EXPECT_EQ(U16(&fmt[2]), w.channels);
    EXPECT_EQ(U32(&fmt[4]), w.rate);
    // Bytes per second, then the bytes of one frame: 16-bit stereo at 48 kHz gives 192,000 and 4.
    EXPECT_EQ(U32(&fmt[8]), w.rate * 2 * w.channels);
    EXPECT_EQ(U16(&fmt[12]), 2 * w.channels);
    EXPECT_EQ(U16(&fmt[14]), 16);
    const Chunk& info = riff.sub[1];
    EXPECT_EQ(info.type, "INFO");
    ASSERT_EQ(info.sub.size(), 1u);
    EXPECT_EQ(info.sub[0].id, "INAM");
    // The name field has a fixed size of 64 bytes. The string is read up to its first zero, and
    // the next check demands zeros from there to the end, so no leftover bytes reach the file.
    ASSERT_EQ(info.sub[0].data.size(), 64u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.sub[0].data.data())), w.name);
    EXPECT_TRUE(std::all_of(info.sub[0].data.begin() + long(w.name.size()), info.sub[0].data.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(riff.sub[2].data, data);
    const auto& smpl = riff.sub[3].data;
    // 36 bytes of header and one loop record of 24. The record is there even when the loop count
    // at offset 28 is 0.
    ASSERT_EQ(smpl.size(), 60u);
    EXPECT_EQ(U32(&smpl[0]), 0u);
    EXPECT_EQ(U32(&smpl[4]), 0u);
    // The sample period in nanoseconds, rounded down: 44,100 Hz gives 22,675.
    EXPECT_EQ(U32(&smpl[8]), 1000000000u / w.rate);
    EXPECT_EQ(U32(&smpl[12]), w.unity);
    EXPECT_EQ(U32(&smpl[20]), 0u);
    EXPECT_EQ(U32(&smpl[24]), 0u);
    EXPECT_EQ(U32(&smpl[28]), w.loops ? 1u : 0u);
    EXPECT_EQ(U32(&smpl[32]), 0u);
    EXPECT_EQ(U32(&smpl[36]), 0u);
    if (w.loops) {
        EXPECT_EQ(U32(&smpl[40]), 0u);
    } else {
        // An unused loop record carries these four bytes in its type field, in this order, in
        // place of the 0 that means a forward loop.
        const std::uint8_t deadbeef[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        EXPECT_EQ(std::memcmp(&smpl[40], deadbeef, 4), 0);
    }
    EXPECT_EQ(U32(&smpl[44]), w.loopStart);
    EXPECT_EQ(U32(&smpl[48]), w.loopEnd);
    EXPECT_EQ(U32(&smpl[52]), 0u);
    EXPECT_EQ(U32(&smpl[56]), 0u);
    ASSERT_EQ(riff.sub[4].data.size(), 4u);
    EXPECT_EQ(U32(riff.sub[4].data.data()), w.group);
}

class Conversion : public ConversionTest {
protected:
    // Puts a disc made for these tests in the drive: besides the two shared programs there is one
    // whose sample does not exist, a stereo pair with the right channel in zone one, a program
    // named with two dots, and a pair with different sample rates.
    void SetUp() override
    {
        ConversionTest::SetUp();
        akaiimg::Program swap{"SWAP", {{24, 35, {{"PAD R"}, {"PAD L"}}}}};
        akaiimg::Program dots{"..", {{36, 47, {{"BELL"}}}}};
        akaiimg::Program mixed{"MIXED", {{36, 47, {{"MIX L"}, {"MIX R"}}}}};
        Mount(TestDisc({ProgramA(), ProgramB(), {"EMPTY", {{36, 47, {{"NOWHERE"}}}}}, swap, dots, mixed}));
    }
    // Positions in the list given to TestDisc above. Adding or moving a program there means
    // changing these numbers too.
    static constexpr WORD kA = 0, kB = 1, kEmpty = 2, kSwap = 3, kDots = 4, kMixed = 5;
};

// Follows one program through ConvertProgram and checks each thing it leaves behind: the files in
// a folder named after the program, the calls to the host, the list of created files, the
// converter's sample records and the progress texts.
TEST_F(Conversion, AnImportRunWritesEveryWaveByteForByteAndAnnouncesIt)
{
    RecordingHost host;
    RecordingProgress progress;
    converter->SetHostServices(&host);
    converter->SetCreatedFilesMode(1);
    converter->OutputFolder().SetSubfolderMode(true);
    // The number 2 comes back in the 3gix chunk of both files. The last argument shows up as the
    // extension in the progress text, "RAMP A.Wav", while the file on disc ends in .wav.
    ASSERT_EQ(converter->ConvertProgram(0, 0, kA, 2, true, false, &progress, "Wav"), kConvOk)
        << converter->GetErrorText();
    const std::string folder = Out("PROG A");
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"RAMP A.wav", "RAMP B.wav"}));
    // 44.1 kHz, no loop, markers 100..9000 across three blocks.
    ExpectWave(folder + "/RAMP A.wav", {"RAMP A", 1, 44100, 48, false, 0, 0, 2}, Words(SpecOf("RAMP A"), 100, 9000));
    // 22.05 kHz: the sample's own unity note; loop 1,000/100 -> 861..960; end marker = length.
    ExpectWave(folder + "/RAMP B.wav", {"RAMP B", 1, 22050, 55, true, 861, 960, 2}, Words(SpecOf("RAMP B"), 0, 2999));

    EXPECT_EQ(host.added, (std::vector<std::string>{folder + "/RAMP A.wav", folder + "/RAMP B.wav"}));
    // With mode 1 the converter's own list names the same paths, in the same order, as the host
    // was told.
    EXPECT_EQ(converter->GetCreatedFiles(), host.added);
    ASSERT_EQ(converter->Samples().size(), 2u);
    EXPECT_EQ(converter->Samples()[1].unityNote, 55);
    EXPECT_EQ(converter->Samples()[1].fineTune, 0);
    EXPECT_EQ(converter->Samples()[1].negatedFineTune, 0);
    // The loop identifier doubles as a flag: 0 for a sample that loops, -1 for one that does not.
    EXPECT_EQ(converter->Samples()[1].loop.identifier, 0);
    EXPECT_EQ(converter->Samples()[0].loop.identifier, -1);
    EXPECT_EQ(progress.texts[kProgramField], (std::vector<std::string>{"<Reading Volume Info>", "PROG A"}));
    // The empty text at the end shows that the wave field is cleared once the keygroups are done.
    EXPECT_EQ(progress.texts[kWaveField],
              (std::vector<std::string>{"RAMP A      keygroup 1 of 2", "RAMP B      keygroup 2 of 2", ""}));
    EXPECT_EQ(progress.texts[kFileField], (std::vector<std::string>{"RAMP A.Wav", "RAMP B.Wav"}));
    EXPECT_GE(progress.pumps, 4) << "events are pumped between blocks";
    EXPECT_GT(progress.steps[ProgressBar::Sample], 0);
}

// Runs the merge three ways on the same pair of samples. The channel in zone one becomes the first
// channel of the file and decides its length, whatever its letter says; the file name is PAD LR in
// both orders.
TEST_F(Conversion, PairsMergeIntoStereoFilesRightFirstWhenZoneOneIsRightAndMonoWithMergingOff)
{
    RecordingHost host;
    converter->SetHostServices(&host);
    ASSERT_TRUE(converter->MergeLR()) << "merging is on by default";
    ASSERT_EQ(converter->ConvertProgram(0, 0, kB, 0, true, false, nullptr, "Wav"), kConvOk)
        << converter->GetErrorText();
    const auto right = Words(SpecOf("PAD R"), 0, 1799);
    // The shorter second file goes on in silence.
    const std::vector<std::uint8_t> frames = Interleaved("PAD L", "PAD R");
    // 48 kHz: the unity note from the first channel's smpl.
    ExpectWave(Out("PAD LR.wav"), {"PAD LR", 2, 48000, 30, false, 0, 0, 0}, frames);
    // After a merge neither the mono files nor a temporary file may be left in the folder.
    const auto names = FolderEntries(out);
    EXPECT_EQ(std::count(names.begin(), names.end(), "PAD L.wav") + std::count(names.begin(), names.end(), "PAD R.wav"),
              0);
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); }));
    // The host has to hear of both removals, or its database would keep entries for files that no
    // longer exist.
    EXPECT_EQ(host.removed, (std::vector<std::string>{Out("PAD L.wav"), Out("PAD R.wav")}));
    // Searched for, not compared as a list, because this program writes other waves besides the
    // pair.
    EXPECT_NE(std::find(host.added.begin(), host.added.end(), Out("PAD LR.wav")), host.added.end());
    ASSERT_EQ(converter->Samples()[0].name, "PAD LR");
    EXPECT_EQ(converter->Samples()[0].stereo, 1u);

    // Zone 1 holds the right channel: it is the first channel, and the file is as long as it.
    for (const std::string& f : FolderEntries(out))
        ::unlink(Out(f).c_str());
    // Emptying the folder first makes sure that the PAD LR.wav checked next comes from this run.
    ASSERT_EQ(converter->ConvertProgram(0, 0, kSwap, 0, false, false, nullptr, "Wav"), kConvOk);
    ExpectWave(Out("PAD LR.wav"), {"PAD LR", 2, 48000, 30, false, 0, 0, 0}, Interleaved("PAD R", "PAD L"));

    // Merging off: two mono files.
    for (const std::string& f : FolderEntries(out))
        ::unlink(Out(f).c_str());
    converter->SetMergeLR(false);
    ASSERT_EQ(converter->ConvertProgram(0, 0, kSwap, 0, false, false, nullptr, "Wav"), kConvOk);
    // The exact list also proves that no stereo file was made.
    EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"PAD L.wav", "PAD R.wav"}));
    ExpectWave(Out("PAD R.wav"), {"PAD R", 1, 48000, 30, false, 0, 0, 0}, right);
}

// The names MIX L and MIX R pass as a pair, but one WAV file has a single rate, so the two must
// stay apart and neither sample record may be marked stereo. This is no error: the run still
// succeeds.
TEST_F(Conversion, APairOfTwoRatesStaysTwoMonoFiles)
{
    ASSERT_EQ(converter->ConvertProgram(0, 0, kMixed, 0, false, false, nullptr, "Wav"), kConvOk)
        << converter->GetErrorText();
    EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"MIX L.wav", "MIX R.wav"}));
    ExpectWave(Out("MIX R.wav"), {"MIX R", 1, 48000, 60, false, 0, 0, 0}, Words(SpecOf("MIX R"), 0, 299));
    ASSERT_EQ(converter->Samples().size(), 2u);
    EXPECT_EQ(converter->Samples()[0].stereo, 0u);
}

TEST_F(Conversion, TheOutputFolderFromAGivenPathOrTheBrowser)
{
    class Browser final : public FolderBrowser {
    public:
        std::string answer, shownInitial;
        // Both flags start with the opposite of the expected value, so the checks below fail if
        // the acceptance function is never asked.
        bool pseudoAcceptable = true, initialAcceptable = false;
        bool Browse(const std::string&, const std::string& initial,
                    const std::function<bool(const std::string&)>& acceptable, std::string& chosen) override
        {
            shownInitial = initial;
            // Tries the caller's acceptance function on a folder that lies on no drive, then on
            // the folder offered as the first selection.
            pseudoAcceptable = acceptable("/proc/self");
            initialAcceptable = !initial.empty() && acceptable(initial);
            chosen = answer;
            return !answer.empty();
        }
    } browser;
    COutputFolder& folder = converter->OutputFolder();
    std::string result;
    // A given path is taken without an answer from the browser, which is still empty here and
    // would make the call return false. The trailing slash is dropped from the stored folder.
    ASSERT_TRUE(BrowseForOutputFolder(folder, "Output", result, "/tmp/given/", &browser));
    EXPECT_EQ(folder.Base(), "/tmp/given");
    EXPECT_EQ(folder.Current(), "/tmp/given");
    browser.answer = out;
    // Gives the test's folder a drive letter; a folder that lies on no drive is turned down by the
    // acceptance function.
    orbi::SetDriveFolder('T', out);
    ASSERT_TRUE(BrowseForOutputFolder(folder, "Output", result, nullptr, &browser));
    EXPECT_EQ(result, out);
    EXPECT_EQ(folder.Base(), out);
    EXPECT_FALSE(browser.pseudoAcceptable) << "a folder on no drive";
    // An empty answer stands for a cancelled dialog: the call returns false and the folder chosen
    // before stays in force.
    browser.answer.clear();
    EXPECT_FALSE(BrowseForOutputFolder(folder, "Output", result, nullptr, &browser));
    EXPECT_EQ(browser.shownInitial, out) << "the last chosen folder is selected again";
    EXPECT_TRUE(browser.initialAcceptable) << "a folder on a fixed drive";
    EXPECT_EQ(folder.Base(), out);
}

// Builds a new converter after each write, so that the stored value is what decides. Any doubt
// about odd values is settled by 5, which counts as on just like 1 would.
TEST_F(Conversion, TheMergeSetting)
{
    orbi::reg::WriteDword(HKEY_CURRENT_USER, orbi::conv::kSettingsKey, kMergeSetting, 0);
    EXPECT_FALSE(CAkaiConverter(*reader).MergeLR());
    orbi::reg::WriteDword(HKEY_CURRENT_USER, orbi::conv::kSettingsKey, kMergeSetting, 5);
    EXPECT_TRUE(CAkaiConverter(*reader).MergeLR());
}

// The mono files may go only after the stereo file has reached its final name. If they were
// deleted before the move, a failed move would lose the audio.
TEST_F(Conversion, AFailedMoveOfTheStereoFileKeepsBothChannels)
{
    // A folder in the stereo file's place: the move fails.
    ASSERT_EQ(::mkdir(Out("PAD LR.wav").c_str(), 0700), 0);
    ASSERT_EQ(converter->ConvertProgram(0, 0, kSwap, 0, false, false, nullptr, "Wav"), kConvFailed);
    // PAD LR.wav in this list is the blocking folder itself. The exact list also shows that no
    // temporary file stays behind after the failure.
    EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"PAD L.wav", "PAD LR.wav", "PAD R.wav"}));
    ExpectWave(Out("PAD L.wav"), {"PAD L", 1, 48000, 30, false, 0, 0, 0}, Words(SpecOf("PAD L"), 0, 1999));
    EXPECT_NE(converter->GetErrorText().find("PAD LR.wav"), std::string::npos) << converter->GetErrorText();
}

TEST_F(Conversion, NamesOfDotsStayInsideTheChosenFolder)
{
    converter->OutputFolder().SetSubfolderMode(true);
    ASSERT_EQ(converter->ConvertProgram(0, 0, kDots, 0, false, false, nullptr, "Wav"), kConvOk)
        << converter->GetErrorText();
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"_.."});
    EXPECT_EQ(FolderEntries(Out("_..")), std::vector<std::string>{"BELL.wav"});
    const auto above = FolderEntries(orbi::PathFolder(out));
    EXPECT_EQ(std::count_if(above.begin(), above.end(), [](const std::string& n) { return n.ends_with(".wav"); }), 0);
}

// --- Instrument files --------------------------------------------------------------------------

struct RegionExpect {
    int low, high;
    int cells;
    std::vector<std::string> waves;  // per cell
};

// Loads an instrument file with the library and compares its regions, the wave behind each cell,
// the wave groups and finally the audio itself. Cells refer to waves by index, so each index is
// checked against the wave count before it is used.
void ExpectInstrument(const std::string& path, const std::vector<RegionExpect>& regions,
                      const std::vector<std::string>& groups)
{
    SCOPED_TRACE(path);
    CVoxFile file;
    ASSERT_TRUE(file.Load(path.c_str(), nullptr, nullptr));
    ASSERT_EQ(file.GetInstrumentCount(), 1);
    CVoxInstrument* ins = file.GetInstrument(0);
    ASSERT_EQ(ins->GetRegionCount(), static_cast<int>(regions.size()));
    // The raw file, needed because a wave gives only the address and size of its data.
    const auto bytes = FileBytes(path);
    for (std::size_t r = 0; r < regions.size(); ++r) {
        SCOPED_TRACE(r);
        const CVoxRegion* region = ins->GetRegion(static_cast<int>(r));
        EXPECT_EQ(region->GetMinKey(), regions[r].low);
        EXPECT_EQ(region->GetMaxKey(), regions[r].high);
        ASSERT_EQ(region->GetSubregionCount(), regions[r].cells);
        for (int c = 0; c < regions[r].cells; ++c) {
            const int w = region->GetWaveIndex(c);
            ASSERT_GE(w, 0);
            ASSERT_LT(w, file.GetWaveCount());
            EXPECT_EQ(file.GetWave(w)->GetName(), regions[r].waves[static_cast<std::size_t>(c)]) << c;
        }
    }
    ASSERT_EQ(file.GetWaveGroupCount(), static_cast<int>(groups.size()));
    for (std::size_t g = 0; g < groups.size(); ++g)
        EXPECT_STREQ(file.GetWaveGroupName(static_cast<int>(g)), groups[g].c_str());
    // Every mono wave holds its sample's words start..end, the stereo one both channels.
    for (int w = 0; w < file.GetWaveCount(); ++w) {
        const CVoxWave* wave = file.GetWave(w);
        const std::string name = wave->GetName();
        if (wave->IsStereo()) {
            ASSERT_EQ(name, "PAD LR");
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + wave->GetDataAddress(),
                                                bytes.begin() + wave->GetDataAddress() + wave->GetDataSize()),
                      Interleaved("PAD L", "PAD R"));
            continue;
        }
        const akaiimg::Sample s = SpecOf(name);
        // The same clamping as in ComputeExtent: a negative end, or one at or past the word count,
        // means the last word.
        const DWORD end = s.end < 0 || s.end >= s.words ? s.words - 1 : static_cast<DWORD>(s.end);
        DWORD start = s.start;
        // Mirrors the rule that the start may not lie behind the loop start. For RAMP B the loop
        // starts at 1,000 / 64 * 64 - 100 + 1 = 861, which is not below its start of 0, so nothing
        // moves.
        if (s.hold && s.loopLength && s.loopAt / 64 * 64 - s.loopLength + 1 < start)
            start = s.loopAt / 64 * 64 - s.loopLength + 1;
        const auto want = Words(s, start, end);
        // Checked before the copy, so that a wrong address or size ends the helper instead of
        // reading past the file's bytes.
        ASSERT_LE(std::size_t{wave->GetDataAddress()} + wave->GetDataSize(), bytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + wave->GetDataAddress(),
                                            bytes.begin() + wave->GetDataAddress() + wave->GetDataSize()),
                  want)
            << name;
    }
}

// Covers a full run with one instrument file per program: the files and their content, the lock on
// the disc, and the progress reports.
TEST_F(Conversion, KindOneWritesOneInstrumentFilePerProgramThatTheLibraryReadsBack)
{
    ProgramList list(*reader, {kA, kB});
    RecordingProgress progress;
    std::vector<int> locks;
    // The cancel check is a moment in the middle of the run, which makes it a good place to sample
    // the lock count. Six checks are expected, as many as the two files have regions: two and
    // four.
    progress.onCancelCheck = [&] { locks.push_back(disc->LockCount()); };
    // In this run the list of created files names the instrument files, not the waves that went
    // into them.
    converter->SetCreatedFilesMode(1);
    ASSERT_EQ(converter->RunConversion(list, 1, &progress, false), kConvOk) << converter->GetErrorText();
    EXPECT_EQ(locks, std::vector<int>(6, 1)) << "the tray stays locked for the whole run";
    EXPECT_EQ(disc->LockCount(), 0);
    // Without the message server the upgrade cannot compute the loading requirements and says
    // so; the conversion goes on (nothing else is shown).
    EXPECT_EQ(prompts.size(), 2u);
    for (const orbi::PromptRequest& p : prompts)
        EXPECT_EQ(p.caption, "Upgrade") << p.text;
    EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"PROG A.orb", "PROG B.orb"}));
    EXPECT_EQ(converter->GetCreatedFiles(), (std::vector<std::string>{Out("PROG A.orb"), Out("PROG B.orb")}));
    ExpectInstrument(Out("PROG A.orb"), {{36, 47, 1, {"RAMP A"}}, {48, 59, 1, {"RAMP B"}}}, {"PROG A"});
    // Both cells of the first region name PAD LR, because the two zones of a merged pair share the
    // one stereo wave.
    ExpectInstrument(Out("PROG B.orb"),
                     {{24, 35, 2, {"PAD LR", "PAD LR"}},
                      {36, 47, 4, {"V1", "V2", "V3", "V4"}},
                      {48, 59, 1, {"BELL"}},
                      {60, 72, 1, {"SINE"}}},
                     {"PROG B"});
    EXPECT_EQ(progress.texts[kFileField], (std::vector<std::string>{"PROG A.orb", "PROG B.orb"}));
    EXPECT_EQ(progress.texts[kCounterField], (std::vector<std::string>{"(1 of 2)", "(2 of 2)"}));
    EXPECT_EQ(progress.barsCreated, 1);
    EXPECT_EQ(progress.barsRemoved, 1);
    // One step per wave in the pool: two for PROG A and seven for PROG B, where the stereo pair
    // counts once.
    EXPECT_EQ(progress.steps[ProgressBar::WavePool], 2 + 7);
    // Without the message server the upgrade cannot run: the file stays 1.0.
    CKXFile kx(Out("PROG A.orb").c_str());
    EXPECT_EQ(kx.GetVersionMS(), 0x00010000u);
}

// With kind 0 the programs share one file named after the first of them, and their regions are
// merged by key range. The wave groups keep track of which program a wave came from.
TEST_F(Conversion, KindZeroWritesOneFileForAllProgramsWithAGroupPerProgram)
{
    ProgramList list(*reader, {kA, kB});
    ASSERT_EQ(converter->RunConversion(list, 0, nullptr, false), kConvOk) << converter->GetErrorText();
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"PROG A.orb"});
    // 36-47: V1..V4 overlap RAMP A (0-127) from another program: controller position 1 holds
    // them on four velocity indexes, position 0 holds RAMP A alone (found for every index).
    ExpectInstrument(Out("PROG A.orb"),
                     {{24, 35, 2, {"PAD LR", "PAD LR"}},
                      {36, 47, 8, {"RAMP A", "V1", "RAMP A", "V2", "RAMP A", "V3", "RAMP A", "V4"}},
                      {48, 59, 2, {"RAMP B", "BELL"}},
                      {60, 72, 1, {"SINE"}}},
                     {"PROG A", "PROG B"});
    CVoxFile file;
    ASSERT_TRUE(file.Load(Out("PROG A.orb").c_str(), nullptr, nullptr));
    // The RAMP waves belong to PROG A, group 0; the others belong to PROG B, group 1.
    for (int w = 0; w < file.GetWaveCount(); ++w)
        EXPECT_EQ(file.GetWave(w)->GetGroup(), std::string(file.GetWave(w)->GetName()).starts_with("RAMP") ? 0 : 1)
            << file.GetWave(w)->GetName();
}

// --- Failures ----------------------------------------------------------------------------------

TEST_F(Conversion, CancelBeforeTheSecondKeygroupEndsTheRunAndLeavesNoWave)
{
    ProgramList list(*reader, {kA});
    RecordingProgress progress;
    // Cancels at the second check; the checks come once per keygroup.
    progress.cancelAt = 2;
    EXPECT_EQ(converter->RunConversion(list, 1, &progress, false), kConvCancelled);
    EXPECT_EQ(converter->GetErrorText(), "User Cancelled Operation");
    EXPECT_EQ(converter->GetErrorCode(), 16);
    EXPECT_TRUE(prompts.empty()) << "a cancel is not shown";
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{});
    EXPECT_EQ(progress.barsRemoved, 1);
}

// Keep-empty (the chosen programs' run) keeps the program out of the list file; an instrument
// file without a region is never kept: it could be neither upgraded nor loaded.
TEST_F(Conversion, AProgramWithoutSamplesLeavesNoFileAndItsNameInTheListFile)
{
    using Key = CAkaiConverter::ProgramKey;
    // The empty program comes first, to show that the run goes on to the next one.
    ProgramList list(*reader, {kEmpty, kA});
    ASSERT_EQ(converter->RunConversion(list, 1, nullptr, false), kConvOk) << converter->GetErrorText();
    EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"PROG A.orb", "out.txt"}));
    const auto text = FileBytes(Out("out.txt"));
    EXPECT_EQ(std::string(text.begin(), text.end()), "EMPTY\r\n");
    EXPECT_EQ(converter->ProducedNothing(), (std::vector<Key>{{0, 0, kEmpty}}));
    ASSERT_EQ(converter->RunConversion(list, 1, nullptr, true), kConvOk);
    EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"PROG A.orb", "out.txt"}));
    EXPECT_EQ(FileBytes(Out("out.txt")), text) << "nothing more in the list file";
    // The record of programs that produced nothing grows over the runs of one converter and is not
    // cleared at the start, so the same key is there twice.
    EXPECT_EQ(converter->ProducedNothing(), (std::vector<Key>{{0, 0, kEmpty}, {0, 0, kEmpty}}));
    // Combined with a program that has samples, the file is written and names no one.
    ProgramList both(*reader, {kA, kEmpty});
    ASSERT_EQ(converter->RunConversion(both, 0, nullptr, true), kConvOk);
    EXPECT_EQ(converter->ProducedNothing().size(), 2u);
    // Combined alone, nothing is written and the one program is named.
    ProgramList empty(*reader, {kEmpty});
    ASSERT_EQ(converter->RunConversion(empty, 0, nullptr, true), kConvOk);
    EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"PROG A.orb", "out.txt"}));
    EXPECT_EQ(converter->ProducedNothing().back(), (Key{0, 0, kEmpty}));
}

// The import path reports an empty program as the full run does: the result is success, the
// subfolder made for it is gone, and the list file lies in the chosen folder itself.
TEST_F(Conversion, AnImportOfAProgramWithoutSamplesRemovesItsFolderAndListsIt)
{
    converter->OutputFolder().SetSubfolderMode(true);
    ASSERT_EQ(converter->ConvertProgram(0, 0, kEmpty, 0, false, false, nullptr, "Wav"), kConvOk);
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"out.txt"});
    const auto text = FileBytes(Out("out.txt"));
    EXPECT_EQ(std::string(text.begin(), text.end()), "EMPTY\r\n");
}

TEST_F(Conversion, AnUnwritableFolderIsShownAndLeavesNothing)
{
    const std::string plain = Out("plain.txt");
    // A failed open hands -1 to close, which then returns -1 as well, so this one check covers
    // both calls.
    ASSERT_GE(::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    // A folder below a plain file cannot be created by any user. Permission bits would not do
    // here, as they do not stop a test that runs as root.
    converter->OutputFolder().SetBase(plain + "/sub");
    ProgramList list(*reader, {kA});
    const ConversionResult r = converter->RunConversion(list, 1, nullptr, false);
    EXPECT_NE(r, kConvOk);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text.rfind("Can't create file:", 0), 0u) << prompts[0].text;
    EXPECT_EQ(prompts[0].caption, kConverterCaption);
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"plain.txt"});
}

// Damages the disc in three ways inside the chain of RAMP A. Each time the run must fail with one
// message that gives the cause and the sample's name, and leave no file that has zeros where the
// data could not be read.
TEST_F(Conversion, ABadDiscFailsTheRunWithAMessageAndNoFileOfZeros)
{
    struct Case {
        const char* what;
        std::function<void(akaiimg::Image&)> damage;
        const char* message;
    };
    const DiscSample rampA = DiscSamples()[0];
    const Case cases[] = {
        {"an unreadable sector", nullptr, "read"},
        {"a FAT entry past the last block",
         [&](akaiimg::Image& im) { im.Fat(0, static_cast<std::uint16_t>(rampA.firstBlock + 1), 0x9000); },
         "Bad FAT offset"},
        {"a chain that ends early",
         [&](akaiimg::Image& im) { im.Fat(0, rampA.firstBlock, 0xC000); }, "Bad FAT offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        akaiimg::Image im = TestDisc({ProgramA()});
        if (c.damage)
            c.damage(im);
        // The fixture already holds a mounted disc, from SetUp or from the case before, which has
        // to go before the next image is mounted.
        Unmount();
        Mount(im, "bad.img");
        // Block b starts at sector 4 * b, so this is the second sector of the block after the
        // sample's first. The first block still reads well and the failure comes in the middle of
        // the sample.
        if (!c.damage)
            disc->SetUnreadable((std::uint32_t{rampA.firstBlock} + 1) * 4 + 1);
        prompts.clear();
        ProgramList list(*reader, {0});
        EXPECT_EQ(converter->RunConversion(list, 1, nullptr, false), kConvFailed);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_NE(prompts[0].text.find(c.message), std::string::npos) << prompts[0].text;
        EXPECT_NE(prompts[0].text.find("RAMP A"), std::string::npos) << prompts[0].text;
        EXPECT_EQ(FolderEntries(out), std::vector<std::string>{});
    }
}

// 65 keygroups with four zones each give 260 samples, just over the limit. Each zone has a sample
// with its own name and its own block, so none can be shared to bring the number down.
TEST_F(Conversion, MoreThan256SamplesFailWithTheLimitNamed)
{
    akaiimg::Program big{"BIG", {}};
    std::vector<DiscSample> samples;
    for (int k = 0; k < 65; ++k) {
        akaiimg::Keygroup kg{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k), {}};
        for (int z = 0; z < 4; ++z) {
            char name[8];
            std::snprintf(name, sizeof name, "S%03d", 4 * k + z);
            // The four zones split the velocities evenly: 0-31, 32-63, 64-95 and 96-127.
            kg.zones.push_back({name, static_cast<std::uint8_t>(32 * z), static_cast<std::uint8_t>(32 * z + 31)});
            samples.push_back({name, {.words = 16, .pitch = 60}, static_cast<std::uint16_t>(300 + 4 * k + z)});
        }
        big.keygroups.push_back(kg);
    }
    Unmount();
    Mount(TestDisc({big}, samples), "big.img");
    ProgramList list(*reader, {0});
    EXPECT_EQ(converter->RunConversion(list, 1, nullptr, false), kConvFailed);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].text.find("256"), std::string::npos) << prompts[0].text;
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{});
}

// A folder with the instrument file's name makes its creation fail. The run must stop there,
// without going on to PROG B.
TEST_F(Conversion, AnInstrumentFileThatCannotBeCreatedEndsTheRunAndIsShown)
{
    // A positive result ends the run like any other failure.
    ASSERT_EQ(::mkdir(Out("PROG A.orb").c_str(), 0700), 0);
    ProgramList list(*reader, {kA, kB});
    EXPECT_EQ(converter->RunConversion(list, 1, nullptr, false), kConvCreateFailed);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "Can't open file  " + Out("PROG A.orb"));
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"PROG A.orb"}) << "no wave and no second program";
}

// All 65 programs use the same sample, so the limit on programs is reached and not the one on
// samples.
TEST_F(Conversion, MoreThan64ProgramsInOneFileAreRefusedWithTheLimitNamed)
{
    std::vector<akaiimg::Program> programs;
    for (int i = 0; i < 65; ++i)
        programs.push_back({"P" + std::to_string(i), {{36, 47, {{"BELL"}}}}});
    Unmount();
    Mount(TestDisc(programs), "many.img");
    std::vector<WORD> all(65);
    for (WORD i = 0; i < 65; ++i)
        all[i] = i;
    ProgramList list(*reader, all);
    EXPECT_EQ(converter->RunConversion(list, 0, nullptr, false), kConvFailed);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].text.find("64"), std::string::npos) << prompts[0].text;
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{});
}

// An unknown kind has a result code of its own, is shown to the user once and writes nothing.
TEST_F(Conversion, AKindOtherThanZeroOrOneIsRefused)
{
    ProgramList list(*reader, {kA});
    EXPECT_EQ(converter->RunConversion(list, 2, nullptr, false), kConvBadKind);
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{});
}

}  // namespace
}  // namespace smpconv_test
