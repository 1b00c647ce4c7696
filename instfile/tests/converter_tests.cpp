// Reformatting waves through the converter programs W2416, DXLW16, DXLW24, WDXL16 and
// WDXL24, started as processes from the folder of the running program, and through
// programs that fail in every way a converter can.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "instfile/tests/reformat_test_util.h"
#include "platform/process/process.h"
#include "testing/build_paths.h"
#include "testing/orb_fixture.h"

namespace {

using namespace voxtest;

// Fixture for reformatting through real programs. Temp directory, converter folder and time limit
// are set through static or free functions, not on an object, so they outlive a test; SetUp gives
// each test the same start and TearDown puts folder and limit back, along with the environment
// variable the failing tests set.
class Converters : public VoxTest {
protected:
    void SetUp() override
    {
        VoxTest::SetUp();
        // Temporary copies in a folder whose name holds a space: the path must reach the
        // programs as one argument.
        m_tempDir = ScratchPath("temp files");
        std::filesystem::create_directories(m_tempDir);
        CVoxFile::SetTempDir(m_tempDir.c_str());
        vox::SetConverterFolder("");
        vox::SetConverterTimeLimit(0);
    }
    void TearDown() override
    {
        vox::SetConverterFolder("");
        vox::SetConverterTimeLimit(0);
        ::unsetenv("ORBI_FAKE_CONVERTER");
        VoxTest::TearDown();
    }

    // A wave linked to a new outside file holding `samples`.
    std::unique_ptr<CVoxWave> Wave(const char* name, int channels, int bits, const std::vector<int>& samples,
                                   std::uint32_t loopLength = 0)
    {
        // `samples` is interleaved, one value per channel and frame. The 64 is the unity note the
        // tests look for after a conversion, to see that the "smpl" chunk survived. A loopLength
        // of 0 leaves the wave without a loop, which compression requires.
        const std::string path = Write(name, PcmWave(channels, bits, 44100, samples, 64, 0, loopLength));
        auto w = std::make_unique<CVoxWave>();
        // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(w->LoadWaveFile(path.c_str(), 0, 0), 1);
        return w;
    }

    // Reads through the wave's current path, so after a conversion it returns the samples of the
    // new file, not of the one first linked.
    static std::vector<int> LinkedSamples(const CVoxWave& w, int bits)
    {
        return Samples(WaveChunk(w.GetWavPath(), "data"), bits);
    }
};

// Moves samples between widths: a positive shift drops low bits, a negative one multiplies. With
// 8, -300 becomes -2, since the shift rounds down where division would give -1; with -8, 5 becomes
// 1280. The multiplication avoids a left shift of negative values, which is undefined before
// C++20.
std::vector<int> Shifted(const std::vector<int>& in, int shift)
{
    std::vector<int> out;
    for (int v : in)
        out.push_back(shift >= 0 ? v >> shift : v * (1 << -shift));
    return out;
}

// The result is checked twice: byte for byte against the same reduction done in this process, and
// against a plain shift by 8 bits. The second check would catch an error that both share.
TEST_F(Converters, W2416GivesTheSamplesOfTheInProcessReducer)
{
    PromptRecorder prompts;
    const std::vector<int> samples = TestSignal(1000, 2, 24, true);
    auto w = Wave("wide.wav", 2, 24, samples);
    const std::string original = w->GetWavPath();
    const Bytes before = ReadBytes(original);

    // The reducer gets its own copy and writes its output beside it, with "!" before the
    // extension, which is why reference!.wav is read below.
    const std::string reference = Write("reference.wav", before);
    // Strings instead of literals, because the call takes pointers to writable characters.
    std::string dither = "0", t1 = kW2416Token1, t2 = kW2416Token2;
    ASSERT_EQ(CSampleReformatter().W2416(reference.c_str(), dither.data(), t1.data(), t2.data()), 0);

    int changed = 0;
    EXPECT_EQ(w->Reformat(kWaveFormat16, 0, kMonoAverage, 0, &changed), kReformatConverted);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(w->GetFormat(), kWaveFormat16);
    EXPECT_EQ(w->IsTemporary(), 1);
    // rfind with position 0 only tries the start of the string, so this tests that the path begins
    // with the temp folder.
    EXPECT_EQ(std::string(w->GetWavPath()).rfind(m_tempDir, 0), 0u);
    EXPECT_EQ(WaveChunk(w->GetWavPath(), "data"), WaveChunk(ScratchPath("reference!.wav"), "data"));
    EXPECT_EQ(LinkedSamples(*w, 16), Shifted(samples, 8));
    // Two bytes for each value in `samples`, counting both channels.
    EXPECT_EQ(w->GetDataSize(), samples.size() * 2);
    EXPECT_EQ(ReadBytes(original), before);  // the programs work on a private copy
    EXPECT_TRUE(prompts.texts.empty());
}

// Compresses and decodes every combination of two channel counts, three lengths and two kinds of
// signal, twelve in all. The shortest wave is a single frame.
TEST_F(Converters, CompressedRoundTripIsLossless)
{
    PromptRecorder prompts;
    for (int channels : {1, 2})
        for (int frames : {1, 511, 1300})
            for (bool noisy : {false, true}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames, noisy " << noisy);
                const std::vector<int> samples = TestSignal(frames, channels, 16, noisy);
                auto w = Wave("plain.wav", channels, 16, samples);
                // Taken from the PCM form. It must differ while the wave is compressed and return
                // to this value after decoding, so it shows both that the data changed and that it
                // was fully restored.
                const ULONG fingerprint = w->GetFingerprint();

                int changed = 0;
                ASSERT_EQ(w->Reformat(kWaveFormat16Accel, 0, kMonoAverage, 0, &changed), kReformatConverted);
                EXPECT_EQ(w->GetFormat(), kWaveFormat16Accel);
                EXPECT_EQ(w->GetKxavSize(), 56u);
                EXPECT_EQ(orbi::PathExtension(w->GetWavPath()), "dxl");
                EXPECT_NE(w->GetFingerprint(), fingerprint);
                EXPECT_EQ(w->GetUnityNote(), 64u);  // the "smpl" chunk travels along
                EXPECT_EQ(w->Reformat(kWaveFormat16Accel, 0, kMonoAverage, 0, &changed), kReformatNothingToDo);
                EXPECT_EQ(changed, 0);

                ASSERT_EQ(w->Reformat(kWaveFormat16, 0, kMonoAverage, 0, &changed), kReformatConverted);
                EXPECT_EQ(w->GetFormat(), kWaveFormat16);
                EXPECT_EQ(w->IsCompressed(), 0);
                EXPECT_EQ(LinkedSamples(*w, 16), samples);
                EXPECT_EQ(w->GetFingerprint(), fingerprint);
            }
    EXPECT_TRUE(prompts.texts.empty());
}

TEST_F(Converters, TwentyFourBitCompressionCarriesOnlyWhatTheFormatHolds)
{
    PromptRecorder prompts;
    // Mono with an odd frame count: odd data, a pad byte, the "smpl" chunk after it.
    std::vector<int> top16 = Shifted(TestSignal(701, 1, 16, false), -8);
    // Each value is a 16-bit one times 256, so its low 8 bits are zero. That is what lets a 24-bit
    // wave be compressed without loss here.
    auto w = Wave("top16.wav", 1, 24, top16);
    EXPECT_EQ(w->Reformat(kWaveFormat24Accel, 0, 0, 0, nullptr), kReformatConverted);
    EXPECT_EQ(w->GetFormat(), kWaveFormat24Accel);
    // The width is not part of the stored form: a wave compressed at 24 bits already satisfies a
    // request for 20, and the 18-bit request further down reports kWaveFormat24Accel too.
    EXPECT_EQ(w->Reformat(kWaveFormat24Accel20, 0, 0, 0, nullptr), kReformatNothingToDo);
    EXPECT_EQ(w->Reformat(kWaveFormat24, 0, 0, 0, nullptr), kReformatConverted);
    EXPECT_EQ(w->GetFormat(), kWaveFormat24);
    EXPECT_EQ(LinkedSamples(*w, 24), top16);
    EXPECT_EQ(w->GetUnityNote(), 64u);
    EXPECT_EQ(w->GetSampleCount(), 701u);

    // Bits below the top 16 that the chosen width keeps: not carried.
    std::vector<int> fine = top16;
    // The low 8 bits were zero, so exactly these bits are added. A width of 24 sees both samples
    // as too fine, 20 still sees bit 5, and 18 drops bits 0 to 5 and so sees neither. Hence two
    // refusals and one conversion.
    fine[5] |= 0x20;  // bit 5: kept by 24 and 20 bits, dropped by 18
    fine[9] |= 0x0F;  // bits 0-3: dropped by 20 and 18 bits
    struct Case {
        int format, result;
    };
    for (Case c : {Case{kWaveFormat24Accel, kReformatUnsupported}, Case{kWaveFormat24Accel20, kReformatUnsupported},
                   Case{kWaveFormat24Accel18, kReformatConverted}}) {
        SCOPED_TRACE(c.format);
        auto v = Wave("fine.wav", 1, 24, fine);
        EXPECT_EQ(v->Reformat(c.format, 0, 0, 0, nullptr), c.result);
        if (c.result == kReformatUnsupported) {
            // The wave keeps its form and its bytes, in its private copy.
            EXPECT_EQ(v->GetFormat(), kWaveFormat24);
            EXPECT_EQ(v->IsTemporary(), 1);
            EXPECT_EQ(LinkedSamples(*v, 24), fine);
            continue;
        }
        EXPECT_EQ(v->GetFormat(), kWaveFormat24Accel);
        EXPECT_EQ(v->Reformat(kWaveFormat24, 0, 0, 0, nullptr), kReformatConverted);
        // The comparison is with top16, not `fine`: the bits below the chosen width are gone after
        // the round trip.
        EXPECT_EQ(LinkedSamples(*v, 24), top16);
    }

    // Compressed 24-bit to 16-bit PCM: through DXLW24 and W2416.
    auto u = Wave("to16.wav", 1, 24, top16);
    ASSERT_EQ(u->Reformat(kWaveFormat24Accel, 0, 0, 0, nullptr), kReformatConverted);
    EXPECT_EQ(u->Reformat(kWaveFormat16, 0, 0, 0, nullptr), kReformatConverted);
    EXPECT_EQ(u->GetFormat(), kWaveFormat16);
    // The dropped 8 bits were zero, so this reduction loses nothing.
    EXPECT_EQ(LinkedSamples(*u, 16), Shifted(top16, 8));
    EXPECT_TRUE(prompts.texts.empty());
}

TEST_F(Converters, ResultsThatNeedNoProgram)
{
    PromptRecorder prompts;
    // Any program started from here would fail to start (4).
    const std::string empty = ScratchPath("no programs");
    std::filesystem::create_directories(empty);
    vox::SetConverterFolder(empty);

    auto mono16 = Wave("mono16.wav", 1, 16, {1, 2, 3});
    const std::string linked = mono16->GetWavPath();
    // A value no call would produce, so the 0 expected below proves that `changed` is written even
    // when nothing is done.
    int changed = 7;
    EXPECT_EQ(mono16->Reformat(kWaveFormat16, 1, kMonoAverage, 0, &changed), kReformatNothingToDo);
    EXPECT_EQ(changed, 0);
    // An unchanged path shows that no private copy was made for a request with nothing to do.
    EXPECT_EQ(linked, mono16->GetWavPath());
    // Widening 16-bit samples has its own result code, for the plain and the compressed target
    // alike.
    EXPECT_EQ(mono16->Reformat24(), kReformat16To24);
    EXPECT_EQ(mono16->Reformat24Accel(24, 0), kReformat16To24);
    EXPECT_EQ(mono16->Reformat(9, 0, 0, 0, &changed), kReformatUnsupported);
    // Width 19 is none of 24, 20 and 18. The same 16-bit wave gives kReformat16To24 for a valid
    // width, so a bad width takes precedence over the wave's own format.
    EXPECT_EQ(mono16->Reformat24Accel(19, 0), kReformatUnsupported);
    EXPECT_EQ(mono16->ReformatMono(kMonoAverage), kReformatNothingToDo);

    auto looped = Wave("looped.wav", 1, 16, {1, 2, 3, 4}, 2);
    // Loops bar only compression: below, a looped 24-bit wave asked for plain 24-bit has nothing
    // to do. The refusal comes before a private copy is made, as the path still names the file
    // first linked.
    EXPECT_EQ(looped->Reformat16Accel(0, 0, 0), kReformatHasLoops);
    auto looped24 = Wave("looped24.wav", 1, 24, {1, 2, 3, 4}, 2);
    EXPECT_EQ(looped24->Reformat24Accel(24, 0), kReformatHasLoops);
    EXPECT_EQ(looped24->Reformat24(), kReformatNothingToDo);
    EXPECT_EQ(std::string(looped->GetWavPath()), ScratchPath("looped.wav"));

    auto stereo = Wave("stereo16.wav", 2, 16, {-3, 0, 100, 50, 7, 9});
    EXPECT_EQ(stereo->Reformat(kWaveFormat16, 1, kMonoAverage, 0, &changed), kReformatConverted);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(stereo->IsStereo(), 0);
    // The averages of the pairs (-3, 0), (100, 50) and (7, 9). The first is -1.5 and becomes -2,
    // where integer division would give -1.
    EXPECT_EQ(LinkedSamples(*stereo, 16), (std::vector<int>{-2, 75, 8}));
    EXPECT_EQ(stereo->IsTemporary(), 1);

    // Program names are names in the converter folder, nothing else.
    for (const char* program : {"", "../W2416", "/bin/true"})
        EXPECT_EQ(mono16->RunExternalReformatter(program, "", ".wav"), kReformatNotStarted) << program;
    EXPECT_EQ(linked, mono16->GetWavPath());

    auto wide = Wave("odd.wav", 1, 8, {1, 2});
    // An 8-bit wave loads without error but has no known format, so each conversion is refused.
    EXPECT_EQ(wide->GetFormat(), kWaveFormatUnknown);
    EXPECT_EQ(wide->Reformat16(0, 0, 0), kReformatUnsupported);
    EXPECT_EQ(wide->Reformat16Accel(0, 0, 0), kReformatUnsupported);
    EXPECT_TRUE(prompts.texts.empty());
}

// ReformatMono alone refuses compressed data and leaves the wave stereo, while Reformat with the
// mono flag takes the detour through PCM.
TEST_F(Converters, StereoCompressedWavesAreMixedDownOnlyAsPcm)
{
    PromptRecorder prompts;
    auto w = Wave("pair.wav", 2, 16, {10, 20, -4, 0, 6, 6});
    ASSERT_EQ(w->Reformat(kWaveFormat16Accel, 0, 0, 0, nullptr), kReformatConverted);
    EXPECT_EQ(w->ReformatMono(kMonoLeft), kReformatUnsupported);
    EXPECT_EQ(w->IsStereo(), 1);
    // Asked for mono, a compressed stereo wave is decoded, mixed down and compressed again.
    int changed = 0;
    // The wave already has the requested format; the mono flag alone makes this a conversion and
    // not kReformatNothingToDo.
    EXPECT_EQ(w->Reformat(kWaveFormat16Accel, 1, kMonoRight, 0, &changed), kReformatConverted);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(w->IsStereo(), 0);
    EXPECT_EQ(w->GetFormat(), kWaveFormat16Accel);
    ASSERT_EQ(w->Reformat(kWaveFormat16, 0, 0, 0, nullptr), kReformatConverted);
    // The right-hand values of the pairs (10, 20), (-4, 0) and (6, 6).
    EXPECT_EQ(LinkedSamples(*w, 16), (std::vector<int>{20, 0, 6}));
    EXPECT_TRUE(prompts.texts.empty());
}

// --- Programs that fail -------------------------------------------------------------------

class FailingConverters : public Converters {
protected:
    void SetUp() override
    {
        // Must come first: the base SetUp resets the converter folder, which would undo the
        // setting made at the end of this method.
        Converters::SetUp();
        m_folder = ScratchPath("fake programs");
        // Clears what an earlier run may have left, since create_symlink throws if the link
        // already exists.
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        // Only WDXL16 is present in this folder, so these tests can only go through 16-bit
        // compression. The environment variable selects what the program behind the link does.
        std::filesystem::create_symlink(FAKE_CONVERTER, m_folder + "/" + kProgramWDXL16);
        vox::SetConverterFolder(m_folder);
    }
    std::string m_folder;
};

TEST_F(FailingConverters, EveryFailureIsCountedAndTheWaveKeepsItsFormAndBytes)
{
    const std::vector<int> samples = {5, -5, 300, -300};
    struct Case {
        const char* behaviour;
        int result;
    };
    // Exit code 6 is the only one here that means "unsupported"; the other codes, a signal and an
    // overrun all count as a failed program. "missing" has to stay last, because it deletes the
    // link that the other cases start.
    for (Case c : {Case{"exit:1", kReformatProgramFailed}, Case{"exit:255", kReformatProgramFailed},
                   Case{"exit:6", kReformatUnsupported}, Case{"signal", kReformatProgramFailed},
                   Case{"hang", kReformatProgramFailed}, Case{"missing", kReformatNotStarted}}) {
        SCOPED_TRACE(c.behaviour);
        if (std::string(c.behaviour) == "missing")
            std::filesystem::remove(m_folder + "/" + kProgramWDXL16);
        ::setenv("ORBI_FAKE_CONVERTER", c.behaviour, 1);
        // Only the hanging program should overrun; the others get the usual limit, and the
        // hanging one long enough to write its process id even on a loaded machine.
        const bool hang = std::string(c.behaviour) == "hang";
        vox::SetConverterTimeLimit(hang ? 3000 : 30000);
        PromptRecorder prompts;
        auto w = Wave("keep.wav", 1, 16, samples);
        const auto start = std::chrono::steady_clock::now();
        int changed = 0;
        EXPECT_EQ(w->Reformat(kWaveFormat16Accel, 0, 0, 0, &changed), c.result);
        // The bound lies between the two limits: a hanging program stopped after 3 seconds passes,
        // one that was given the usual 30 does not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(w->GetFormat(), kWaveFormat16);
        // The private copy is made before the program is started, so the wave is temporary after a
        // failure too, even when no program could be found.
        EXPECT_EQ(w->IsTemporary(), 1);
        EXPECT_EQ(LinkedSamples(*w, 16), samples);
        EXPECT_TRUE(prompts.texts.empty());
        if (hang) {
            // The program that overran is gone: killed and reaped.
            std::ifstream pidFile(std::string(w->GetWavPath()) + ".pid");
            pid_t pid = 0;
            ASSERT_TRUE(pidFile >> pid);
            // Signal 0 sends nothing and only asks whether the process exists. A killed child that
            // nobody waited for would still be found, so ESRCH proves the reaping as well as the
            // kill.
            EXPECT_EQ(::kill(pid, 0), -1);
            EXPECT_EQ(errno, ESRCH);
        }
    }
}

TEST_F(FailingConverters, AnExitCodeThatCannotBeReadIsAFailure)
{
    // With SIGCHLD ignored the system reaps the child itself: its exit code is lost.
    ::setenv("ORBI_FAKE_CONVERTER", "exit:0", 1);
    // The setting applies to the whole process, so it is put back straight after the conversion,
    // before any check, and later tests can again wait for their children.
    auto previous = std::signal(SIGCHLD, SIG_IGN);
    PromptRecorder prompts;
    auto w = Wave("lost.wav", 1, 16, {1, 2});
    const int result = w->Reformat16Accel(0, 0, 0);
    std::signal(SIGCHLD, previous);
    // The program was told to exit with 0, yet a success that cannot be confirmed is reported as a
    // failure. Unlike the failures above, this one also raises a message.
    EXPECT_EQ(result, kReformatProgramFailed);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"GetExitCodeProcess failed"});
    EXPECT_EQ(w->GetFormat(), kWaveFormat16);
    EXPECT_EQ(LinkedSamples(*w, 16), (std::vector<int>{1, 2}));
}

TEST_F(FailingConverters, ThePathIsOneArgumentAndTheTokenFollows)
{
    ::setenv("ORBI_FAKE_CONVERTER", "args", 1);
    PromptRecorder prompts;
    auto w = Wave("args.wav", 1, 16, {1, 2});
    EXPECT_EQ(w->Reformat16Accel(0, 0, 0), kReformatConverted);
    // The program wrote no output: the wave is linked to a file that is not there.
    const std::string copy = vox::ConverterOutputName(w->GetWavPath(), ".wav");
    std::ifstream in(copy + ".args");
    std::vector<std::string> args;
    // The program's arguments are read one per line, so a path split at its space would show up as
    // an extra entry.
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    EXPECT_EQ(args, (std::vector<std::string>{copy, kWDXL16Token.first, kWDXL16Token.second}));
    // Guards the test itself: without a space in the path, the comparison above would prove
    // nothing about splitting.
    EXPECT_NE(copy.find(' '), std::string::npos);
}

// Starts the programs directly, without CVoxWave, to pin down their exit codes. A wrong or
// incomplete token gives the failure code; with the right token the code depends on the input,
// such as "unsupported" for plain PCM handed to DXLW16. All but the last case share one input
// file, so a program must leave its input in place.
TEST_F(Converters, ProgramsRefuseCallersWithoutTheirToken)
{
    const std::string path = Write("direct.wav", PcmWave(1, 16, 44100, {1, 2, 3}));
    const std::string folder = vox::ConverterFolder();
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {kProgramWDXL16, {path, kWDXL16Token.first, kWDXL16Token.second}, kConverterExitOk},
        {kProgramWDXL16, {path, kWDXL24Token.first, kWDXL24Token.second}, kConverterExitFailed},
        {kProgramWDXL16, {path, kWDXL16Token.first}, kConverterExitFailed},
        {kProgramWDXL24, {path, "3", "0", kWDXL24Token.first, kWDXL24Token.second}, kConverterExitUnsupported},
        {kProgramWDXL24, {path, "4", "0", kWDXL24Token.first, kWDXL24Token.second}, kConverterExitFailed},
        {kProgramDXLW16, {path, kDXLW16Token.first, kDXLW16Token.second}, kConverterExitUnsupported},
        {kProgramDXLW24, {path, kDXLW16Token.first, kDXLW16Token.second}, kConverterExitFailed},
        {kProgramW2416, {path, "0", kW2416Token1, "00000000"}, kConverterExitFailed},
        {kProgramW2416, {path, "0", kW2416Token1, kW2416Token2}, kConverterExitFailed},  // 16-bit input
        {kProgramWDXL16, {ScratchPath("missing.wav"), kWDXL16Token.first, kWDXL16Token.second}, kConverterExitFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " " << c.args.size());
        const orbi::ProcessExit e = orbi::RunProcess(folder + "/" + c.program, c.args, 30000);
        // The code only means something if the program ended by itself, so the kind of exit is
        // checked with it.
        EXPECT_EQ(e.kind, orbi::ProcessExit::kExited);
        EXPECT_EQ(e.code, c.code);
    }
}

TEST_F(Converters, SavingReducesTwentyFourBitWavesToSixteen)
{
    orbi::testing::OrbPlan plan = orbi::testing::BasicOrbPlan(1, 1, 2);
    // Only wave 1 is made 24-bit stereo. After Load it reports 16-bit words and still nine frames,
    // without any call to Reformat in the test.
    plan.waves[1].bitsPerSample = 24;
    plan.waves[1].channels = 2;
    plan.waves[1].frames = 9;
    const std::string path = ScratchPath("wide.orb");
    PromptRecorder prompts;
    ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, path));
    CVoxFile file;
    ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
    ASSERT_EQ(file.GetWaveCount(), 2);
    const CVoxWave* w = file.GetWave(1);
    EXPECT_EQ(w->GetWordSize(), 16u);
    EXPECT_EQ(w->GetSampleCount(), 9u);
    PcmFormatChunk f{};
    w->GetPcmFormat(&f, 16);
    // Two channels of two bytes make 4 bytes per frame, and at 44100 frames that is 176400 bytes
    // per second.
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 44100u * 4);
    EXPECT_TRUE(prompts.texts.empty());
}

}  // namespace
