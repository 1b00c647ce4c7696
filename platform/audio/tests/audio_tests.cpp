// The cards with a client that writes a ramp into the rings just before each period: what
// the WAV card writes is checked sample by sample, the null card's positions and pacing,
// and ALSA's "null" PCM played for two seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/audio.h"
#include "platform/audio/internal.h"
#include "platform/audio/wav_card_names.h"
#include "platform/base/base.h"
#include "testing/file_faults.h"
#include "testing/jack_fixture.h"

namespace {

using namespace orbi::audio;

// Writes frame n's channel c as a ramp: 16-bit n * 3 + c * 1000 (wrapping), else the
// 24-bit value n * 2 + c in the high bytes over a low byte of 0x55; each period `lead`
// periods ahead of the play position (as the station renders two ahead).
struct RampClient final : Client {
    RampClient(unsigned bitWidth, unsigned channelsPerRing, unsigned ringBytes, unsigned rings, unsigned period)
        : bitWidth(bitWidth), channelsPerRing(channelsPerRing), period(period)
    {
        data.assign(rings, std::vector<std::uint8_t>(ringBytes, 0xEE));
        positions.reserve(1u << 16);
        stream.bitWidth = bitWidth;
        stream.ringBytes = ringBytes;
        stream.channelsPerRing = channelsPerRing;
        for (unsigned r = 0; r < rings; ++r)
            stream.rings.push_back({data[r].data(), r * channelsPerRing});
    }
    static std::int32_t Value(std::uint64_t n, unsigned c, unsigned bitWidth)
    {
        if (bitWidth == 16)
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(n * 3 + c * 1000));
        const auto v = static_cast<std::uint32_t>((n * 2 + c) & 0xFFFFFF);
        return static_cast<std::int32_t>(v << 8 | 0x55);
    }
    std::uint32_t Period(std::uint32_t position) noexcept override
    {
        if (positions.size() < positions.capacity())
            positions.push_back(position);
        const unsigned sample = bitWidth == 16 ? 2 : 4;
        const unsigned frame = sample * channelsPerRing;
        position += lead * period * frame;
        for (unsigned f = 0; f < period; ++f, ++next)
            for (unsigned r = 0; r < data.size(); ++r)
                for (unsigned s = 0; s < channelsPerRing; ++s) {
                    const std::int32_t v = Value(next, r * channelsPerRing + s, bitWidth);
                    const std::uint32_t at = (position + f * frame + s * sample) & (stream.ringBytes - 1);
                    if (sample == 2) {
                        const auto v16 = static_cast<std::int16_t>(v);
                        std::memcpy(&data[r][at], &v16, 2);
                    } else {
                        std::memcpy(&data[r][at], &v, 4);
                    }
                }
        return (position + period * frame) & (stream.ringBytes - 1);
    }
    void FormatChanged(unsigned, unsigned) override {}
    void CardLost() override { lost.fetch_add(1); }

    unsigned bitWidth, channelsPerRing, period;
    unsigned lead = 0;
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<std::uint32_t> positions;
    std::uint64_t next = 0;
    std::atomic<int> lost{0};
    Stream stream;
};

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
unsigned U16(const std::uint8_t* p) { return p[0] | p[1] << 8; }

// Waits (bounded) until the card has played `periods` periods.
bool WaitPeriods(const Card& card, std::uint64_t periods)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (card.GetStats().periods < periods) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

constexpr std::uint64_t kRendered = 5;  // periods a stopping client renders

// The period copier against the plain reading of the rings (each channel's sample of each
// frame at its ring's frame), at periods that start at the ring's start, end at its end and
// wrap across it: one stereo ring (frames copied as they lie), two mono rings, 32-bit words.
TEST(PeriodCopier, CopiesEveryChannelOfEveryFrameIncludingPeriodsThatWrap)
{
    struct Case { unsigned bitWidth, channelsPerRing; };
    for (const Case c : {Case{16, 2}, Case{16, 1}, Case{32, 2}}) {
        SCOPED_TRACE(std::to_string(c.bitWidth) + " bits, " + std::to_string(c.channelsPerRing) + " per ring");
        constexpr unsigned kPeriod = 8, kRingBytes = 256;
        const unsigned sample = c.bitWidth == 16 ? 2 : 4, ringFrame = sample * c.channelsPerRing;
        const unsigned rings = 2 / c.channelsPerRing;
        std::vector<std::vector<std::uint8_t>> data(rings, std::vector<std::uint8_t>(kRingBytes));
        Stream stream;
        stream.bitWidth = c.bitWidth;
        stream.channelsPerRing = c.channelsPerRing;
        stream.ringBytes = kRingBytes;
        for (unsigned r = 0; r < rings; ++r) {
            for (unsigned i = 0; i < kRingBytes; ++i)
                data[r][i] = static_cast<std::uint8_t>(i * 7 + r * 101 + 3);
            stream.rings.push_back({data[r].data(), r * c.channelsPerRing});
        }
        detail::PeriodCopier copier;
        copier.Setup(stream, 2, kPeriod);
        for (const std::uint32_t position : {0u, kRingBytes - kPeriod * ringFrame, kRingBytes - 3 * ringFrame,
                                             kRingBytes - ringFrame}) {
            SCOPED_TRACE(position);
            std::vector<std::uint8_t> want(copier.bytes());
            for (unsigned f = 0; f < kPeriod; ++f)
                for (unsigned ch = 0; ch < 2; ++ch) {
                    const unsigned r = ch / c.channelsPerRing, s = ch % c.channelsPerRing;
                    for (unsigned b = 0; b < sample; ++b)
                        want[(f * 2 + ch) * sample + b] =
                            data[r][(position + f * ringFrame + s * sample + b) % kRingBytes];
                }
            const std::uint8_t* got = copier.Copy(position);
            EXPECT_EQ(std::vector<std::uint8_t>(got, got + copier.bytes()), want);
        }
    }
}

struct WavCase {
    unsigned bitWidth, channelsPerRing, rate;
    bool freeRun;
};

class WavCardTest : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavCardTest, WritesEveryFrameOnceInOrder)
{
    const WavCase c = GetParam();
    auto card = MakeWavCard();
    const unsigned period = card->Info().periodFrames;
    const unsigned ring = 2 * period * 8;  // two periods of the widest frame
    RampClient client(c.bitWidth, c.channelsPerRing, ring, c.channelsPerRing == 2 ? 1 : 2, period);
    client.lead = 2;  // what was rendered last goes to the file, not what lies at the play position
    client.stream.rate = c.rate;
    client.stream.freeRun = c.freeRun;
    client.stream.file = orbi::TempDirectory() + "/wav_card_" + std::to_string(getpid()) + "_" +
                         std::to_string(c.bitWidth) + "_" + std::to_string(c.channelsPerRing) + ".wav";
    ASSERT_EQ(card->Open(client.stream, &client), "");
    ASSERT_EQ(card->Start(), "");
    const std::uint64_t periods = c.freeRun ? 400 : 40;
    ASSERT_TRUE(WaitPeriods(*card, periods));
    card->Stop();
    const Stats stats = card->GetStats();
    card->Close();

    const std::vector<std::uint8_t> f = ReadFile(client.stream.file);
    ASSERT_GE(f.size(), 44u);
    const unsigned bytes = c.bitWidth == 16 ? 2 : c.bitWidth == 32 ? 4 : 3;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(U32(&f[4]), f.size() - 8);
    EXPECT_EQ(U16(&f[20]), 1u);
    EXPECT_EQ(U16(&f[22]), 2u);
    EXPECT_EQ(U32(&f[24]), c.rate);
    EXPECT_EQ(U16(&f[32]), 2 * bytes);
    EXPECT_EQ(U16(&f[34]), 8 * bytes);
    const std::uint32_t data = U32(&f[40]);
    ASSERT_EQ(data, f.size() - 44);
    EXPECT_EQ(data, stats.framesWritten * 2 * bytes);
    EXPECT_EQ(stats.framesWritten, stats.periods * period);
    const std::uint64_t frames = data / (2 * bytes);
    ASSERT_GE(frames, periods * period);
    std::uint64_t mismatches = 0, first = frames;
    for (std::uint64_t n = 0; n < frames; ++n)
        for (unsigned ch = 0; ch < 2; ++ch) {
            const std::uint8_t* p = &f[44 + (n * 2 + ch) * bytes];
            const std::int32_t want = RampClient::Value(n, ch, c.bitWidth);
            std::int32_t got;
            if (bytes == 2)
                got = static_cast<std::int16_t>(U16(p));
            else if (bytes == 3)
                got = static_cast<std::int32_t>(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24) | 0x55;
            else
                got = static_cast<std::int32_t>(U32(p));
            if (got != want && mismatches++ == 0)
                first = n;
        }
    EXPECT_EQ(mismatches, 0u) << "first at frame " << first;
    // The positions step one period of ring bytes at a time and wrap.
    const unsigned frameBytes = (c.bitWidth == 16 ? 2 : 4) * c.channelsPerRing;
    ASSERT_GE(client.positions.size(), 2u);
    for (std::size_t i = 1; i < client.positions.size(); ++i)
        ASSERT_EQ(client.positions[i], (client.positions[i - 1] + period * frameBytes) % ring) << i;
    EXPECT_EQ(client.positions[0], 0u);
    std::remove(client.stream.file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, WavCardTest,
                         ::testing::Values(WavCase{16, 2, 44100, true}, WavCase{24, 2, 48000, true},
                                           WavCase{16, 1, 48000, true}, WavCase{32, 1, 44100, true},
                                           WavCase{24, 2, 96000, false}),
                         [](const ::testing::TestParamInfo<WavCase>& info) {
                             return std::to_string(info.param.bitWidth) + "bit" + std::to_string(info.param.channelsPerRing) +
                                    "PerRing" + std::to_string(info.param.rate) + (info.param.freeRun ? "Free" : "Paced");
                         });

// A client that stops rendering (the station between its stop and the card's) leaves the
// rings as they were: those periods are silent in the file, not frames played again.
TEST(WavCard, PeriodsWithNothingNewRenderedAreSilent)
{
    struct StoppingClient final : Client {
        explicit StoppingClient(RampClient& ramp) : ramp(ramp) {}
        std::uint32_t Period(std::uint32_t position) noexcept override
        {
            if (calls++ < kRendered)
                last = ramp.Period(position);
            return last;
        }
        void FormatChanged(unsigned, unsigned) override {}
        RampClient& ramp;
        std::uint64_t calls = 0;
        std::uint32_t last = 0;
    };
    auto card = MakeWavCard();
    const unsigned period = card->Info().periodFrames;
    RampClient ramp(16, 2, 4096, 1, period);
    ramp.lead = 2;
    ramp.stream.rate = 44100;
    ramp.stream.freeRun = true;
    ramp.stream.file = orbi::TempDirectory() + "/wav_stopping_" + std::to_string(getpid()) + ".wav";
    StoppingClient client(ramp);
    ASSERT_EQ(card->Open(ramp.stream, &client), "");
    ASSERT_EQ(card->Start(), "");
    ASSERT_TRUE(WaitPeriods(*card, kRendered + 8));
    card->Stop();
    card->Close();

    const std::vector<std::uint8_t> f = ReadFile(ramp.stream.file);
    std::remove(ramp.stream.file.c_str());
    ASSERT_GE(f.size(), 44 + (kRendered + 8) * period * 4);
    std::uint64_t wrong = 0, first = 0;
    for (std::uint64_t n = 0; n < (f.size() - 44) / 4; ++n)
        for (unsigned ch = 0; ch < 2; ++ch) {
            const auto got = static_cast<std::int16_t>(U16(&f[44 + (n * 2 + ch) * 2]));
            const std::int32_t want = n < kRendered * period ? RampClient::Value(n, ch, 16) : 0;
            if (got != want && wrong++ == 0)
                first = n;
        }
    EXPECT_EQ(wrong, 0u) << "first at frame " << first << " (" << kRendered * period << " rendered)";
}

// A free-running card never waits, so it runs at normal priority: at real-time priority it
// kept the other threads of its CPU (the test's, which stops it) from running while it wrote on.
TEST(WavCard, AFreeRunningCardThreadRunsAtNormalPriority)
{
    auto card = MakeWavCard();
    RampClient client(16, 2, 4096, 1, card->Info().periodFrames);
    client.stream.rate = 44100;
    client.stream.freeRun = true;
    client.stream.file = orbi::TempDirectory() + "/wav_free_" + std::to_string(getpid()) + ".wav";
    ASSERT_EQ(card->Open(client.stream, &client), "");
    ASSERT_EQ(card->Start(), "");
    ASSERT_TRUE(WaitPeriods(*card, 4));
    std::vector<int> policies;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == kCardThreadName)
            policies.push_back(sched_getscheduler(std::stoi(task.path().filename().string())));
    }
    card->Stop();
    card->Close();
    std::remove(client.stream.file.c_str());
    ASSERT_EQ(policies.size(), 1u) << "no card thread seen";
    EXPECT_EQ(policies[0], SCHED_OTHER);
}

// The WAV card writes each period at the middle of the time it stands for: what it has
// written never runs more than half a period ahead of the time since its start (a card that
// wrote each period at its start would be a whole period ahead just after each write).
TEST(WavCard, APeriodIsWrittenAtTheMiddleOfItsTimeNeverBefore)
{
    auto card = MakeWavCard();
    const unsigned period = card->Info().periodFrames;
    RampClient client(16, 2, 4 * period * 4, 1, period);
    client.stream.rate = 44100;
    client.stream.file = orbi::TempDirectory() + "/wav_middle_" + std::to_string(getpid()) + ".wav";
    ASSERT_EQ(card->Open(client.stream, &client), "");
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(card->Start(), "");
    std::uint64_t readings = 0, ahead = 0, most = 0;
    while (card->GetStats().periods < 40) {
        const std::uint64_t written = card->GetStats().framesWritten;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        ++readings;
        if (static_cast<double>(written) > seconds * 44100 + period / 2.0 && ahead++ == 0)
            most = written;
        if (seconds > 30)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    card->Close();
    std::remove(client.stream.file.c_str());
    EXPECT_GE(card->GetStats().periods, 40u);
    EXPECT_GT(readings, 40u);
    EXPECT_EQ(ahead, 0u) << "first ahead with " << most << " frames written";
}

// Each start of the card writes a file of its own: an earlier file (of an earlier run or of
// anybody) is never replaced. The next file takes the next number, appears under its name
// only when the card closes, and a failed rename leaves nothing behind.
TEST(WavCard, KeepsEveryEarlierFileAndWritesTheNextUnderTheNextNumber)
{
    const std::string folder = orbi::HomeDirectory() + "/wav_keep";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/out.wav";
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    std::ofstream(path, std::ios::binary | std::ios::trunc).write("old", 3);
    auto names = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    auto play = [&](const std::vector<std::string>& whilePlaying) {
        auto card = MakeWavCard();
        RampClient client(16, 2, 4096, 1, card->Info().periodFrames);
        client.stream.rate = 44100;
        client.stream.freeRun = true;
        client.stream.file = path;
        ASSERT_EQ(card->Open(client.stream, &client), "");
        ASSERT_EQ(card->Start(), "");
        ASSERT_TRUE(WaitPeriods(*card, 4));
        std::vector<std::string> now = names();
        std::erase_if(now, [](const std::string& n) { return n.rfind(".orbi-", 0) == 0; });
        EXPECT_EQ(now, whilePlaying) << "the file appears under its name only when the card closes";
        card->Stop();
        card->Close();
    };
    auto isCardFile = [&](const std::string& name) {
        const std::vector<std::uint8_t> f = ReadFile(folder + "/" + name);
        return f.size() > 44 && std::string(f.begin(), f.begin() + 4) == "RIFF" && U32(&f[40]) == f.size() - 44;
    };

    play({"out.wav"});
    EXPECT_EQ(ReadFile(path), old) << "the earlier file is kept";
    EXPECT_EQ(names(), (std::vector<std::string>{"out-2.wav", "out.wav"}));
    EXPECT_TRUE(isCardFile("out-2.wav"));
    const std::vector<std::uint8_t> second = ReadFile(folder + "/out-2.wav");
    play({"out-2.wav", "out.wav"});
    EXPECT_EQ(ReadFile(folder + "/out-2.wav"), second);
    ASSERT_EQ(names(), (std::vector<std::string>{"out-2.wav", "out-3.wav", "out.wav"}));
    EXPECT_TRUE(isCardFile("out-3.wav"));
    EXPECT_EQ(LatestWavCardFile(path), folder + "/out-3.wav");

    // Numbers above a gap, and names that only look alike, do not count.
    std::filesystem::remove(folder + "/out-2.wav");
    for (const char* other : {"out-07.wav", "out-x.wav", "out-9.txt", "outer-12.wav"})
        std::ofstream(folder + "/" + other).write("x", 1);
    EXPECT_EQ(NextWavCardFile(path), folder + "/out-4.wav");
    for (const char* other : {"out-07.wav", "out-x.wav", "out-9.txt", "outer-12.wav"})
        std::filesystem::remove(folder + "/" + other);

    {
        orbi::testing::FaultAt fault(1, EIO, false, static_cast<int>(orbi::riff::FileOp::kRename));
        play({"out-3.wav", "out.wav"});
        EXPECT_EQ(fault.failed(), 1);
    }
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(names(), (std::vector<std::string>{"out-3.wav", "out.wav"})) << "the new file removed";
}

// A file that can grow no more (a full disk, here the process's file size limit) keeps
// what the card wrote before: on its close it is a complete WAV file of the whole frames
// written, under the card's name, with the frames as played.
TEST(WavCard, AWriteThatFailsKeepsTheFramesWrittenBeforeIt)
{
    const std::string folder = orbi::HomeDirectory() + "/wav_full";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/out.wav";
    constexpr unsigned kBytes = 3;                   // 24-bit samples, 6-byte frames
    constexpr rlim_t kDataRoom = 3 * 65536 + 7;      // ends inside a frame
    auto card = MakeWavCard();
    const unsigned period = card->Info().periodFrames;
    RampClient client(24, 2, 2 * period * 8, 1, period);
    client.lead = 2;
    client.stream.rate = 48000;
    client.stream.freeRun = true;
    client.stream.file = path;

    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto xfsz = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = was;
    // No room even for the header: the open says why and leaves nothing.
    limit.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::string refused = card->Open(client.stream, &client);
    limit.rlim_cur = 44 + kDataRoom;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_NE(refused.find(std::strerror(EFBIG)), std::string::npos) << refused;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    ASSERT_EQ(card->Open(client.stream, &client), "");
    ASSERT_EQ(card->Start(), "");
    const bool played = WaitPeriods(*card, 4 * kDataRoom / (period * 2 * kBytes));
    card->Stop();
    card->Close();
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, xfsz);
    ASSERT_TRUE(played);

    for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string(), "out.wav") << "left beside the file";
    const std::vector<std::uint8_t> f = ReadFile(path);
    ASSERT_GT(f.size(), 44u) << "the frames written were lost";
    const std::uint64_t whole = kDataRoom - kDataRoom % (2 * kBytes);
    ASSERT_EQ(f.size(), 44 + whole);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(U32(&f[4]), f.size() - 8);
    EXPECT_EQ(U32(&f[40]), whole);
    std::uint64_t mismatches = 0;
    for (std::uint64_t n = 0; n < whole / (2 * kBytes); ++n)
        for (unsigned ch = 0; ch < 2; ++ch) {
            const std::uint8_t* p = &f[44 + (n * 2 + ch) * kBytes];
            const auto got = static_cast<std::int32_t>(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                                       std::uint32_t(p[2]) << 24) | 0x55;
            mismatches += got != RampClient::Value(n, ch, 24);
        }
    EXPECT_EQ(mismatches, 0u);
}

// A take whose writer has ended but is not reaped yet (a killed server whose parent takes its
// time) is completed by the next start like that of a writer gone: its lock went with it. A
// take whose numbered name was taken meanwhile gets the card file's next number.
TEST(WavCard, TheTakeOfAnEndedWriterNotYetReapedIsCompleted)
{
    const std::string folder = orbi::HomeDirectory() + "/wav_unreaped";
    std::filesystem::create_directories(folder);
    const pid_t writer = fork();
    if (writer == 0)
        _exit(0);
    ASSERT_GT(writer, 0);
    siginfo_t ended {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(writer), &ended, WEXITED | WNOWAIT), 0);  // ended, not reaped

    std::vector<std::uint8_t> take(44 + 4002, 0x11);
    const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            take[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::memcpy(&take[0], "RIFF\0\0\0\0WAVEfmt ", 16);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 2, 2);
    put(24, 44100, 4);
    put(28, 44100 * 4, 4);
    put(32, 4, 2);
    put(34, 16, 2);
    std::memcpy(&take[36], "data\0\0\0\0", 8);
    std::vector<std::string> takes;
    for (const char* name : {"-0-out.wav", "-1-out-10.wav"}) {
        takes.push_back(folder + "/.orbi-take-" + std::to_string(writer) + name);
        std::ofstream(takes.back(), std::ios::binary).write(reinterpret_cast<const char*>(take.data()), take.size());
    }
    std::ofstream(folder + "/out-10.wav", std::ios::binary) << "later";

    std::vector<std::string> made = FinishLeftWavTakes(folder + "/out.wav");
    waitpid(writer, nullptr, 0);
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{folder + "/out-11.wav", folder + "/out.wav"}));
    for (const char* name : {"/out.wav", "/out-11.wav"}) {
        const std::vector<std::uint8_t> f = ReadFile(folder + name);
        ASSERT_EQ(f.size(), 44u + 4000) << name;
        EXPECT_EQ(U32(&f[4]), f.size() - 8);
        EXPECT_EQ(U32(&f[40]), 4000u);
    }
    for (const std::string& t : takes)
        EXPECT_FALSE(std::filesystem::exists(t));
}

TEST(NullCard, PacedByTheClock)
{
    auto card = MakeNullCard();
    const unsigned period = card->Info().periodFrames;
    RampClient client(16, 2, 8192, 1, period);
    client.stream.rate = 32000;
    ASSERT_EQ(card->Open(client.stream, &client), "");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(card->Start(), "");
    // 50 periods of 256 frames at 32 kHz last 0.4 s; a paced card cannot be quicker.
    ASSERT_TRUE(WaitPeriods(*card, 50));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    card->Close();
    EXPECT_GE(seconds, 49.0 * period / 32000);
}

// Holds the card's thread up once, for `stallMs`, in the period `at` (as a busy machine
// would), and otherwise lets the ramp client fill the rings.
struct StallingClient final : Client {
    StallingClient(RampClient& ramp, std::uint64_t at, int stallMs) : ramp(ramp), at(at), stallMs(stallMs) {}
    std::uint32_t Period(std::uint32_t position) noexcept override
    {
        if (calls++ == at)
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));  // the fault injected
        return ramp.Period(position);
    }
    void FormatChanged(unsigned rate, unsigned frames) override { ramp.FormatChanged(rate, frames); }
    RampClient& ramp;
    std::uint64_t at;
    int stallMs;
    std::atomic<std::uint64_t> calls{0};
};

// After a stall the WAV card plays the periods due back to back: what it has written keeps
// up with the clock (the file always lasts as long as the time that passed) and the stall is
// counted. The null card drops the periods it missed and counts them instead.
TEST(PacedCards, AfterAStallTheWavCardCatchesUpAndTheNullCardSkipsBothCounting)
{
    constexpr int kStallMs = 200;
    for (const bool wav : {true, false}) {
        SCOPED_TRACE(wav ? "WAV card" : "null card");
        auto card = wav ? MakeWavCard() : MakeNullCard();
        const unsigned period = card->Info().periodFrames;
        RampClient ramp(16, 2, 4 * period * 4, 1, period);
        ramp.stream.rate = 44100;
        ramp.stream.file = orbi::TempDirectory() + "/wav_card_stall_" + std::to_string(getpid()) + ".wav";
        StallingClient client(ramp, 20, kStallMs);
        ASSERT_EQ(card->Open(ramp.stream, &client), "");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(card->Start(), "");
        // Frames the clock says are due by now, less one period for the card's own start and
        // half the stall for a card thread woken late on a loaded machine: a card that never
        // caught up stays a whole stall behind.
        const auto due = [&] {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return static_cast<std::int64_t>(s * 44100) - std::int64_t{period} - std::int64_t{kStallMs} * 44100 / 2000;
        };
        ASSERT_TRUE(WaitPeriods(*card, 40)) << "past the stall";
        bool kept = false;
        if (wav) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!kept && std::chrono::steady_clock::now() < end) {
                kept = static_cast<std::int64_t>(card->GetStats().framesWritten) >= due();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const std::int64_t dueAtStop = due();
        card->Stop();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Stats stats = card->GetStats();
        card->Close();
        // The stall less the period the card was ahead when it began.
        EXPECT_GE(stats.mostLateUs, kStallMs * 1000u - 2u * period * 1000000u / 44100);
        EXPECT_GT(stats.latePeriods, 0u);
        // Never ahead of the clock: at most the period in hand beyond the time that passed.
        EXPECT_LE(stats.framesWritten, static_cast<std::uint64_t>(seconds * 44100) + 2 * period);
        if (wav) {
            EXPECT_TRUE(kept) << "the card stayed behind the clock";
            EXPECT_GE(static_cast<std::int64_t>(stats.framesWritten), dueAtStop);
            EXPECT_EQ(stats.skippedPeriods, 0u);
            const std::vector<std::uint8_t> f = ReadFile(ramp.stream.file);
            ASSERT_GE(f.size(), 44u);
            EXPECT_EQ(U32(&f[40]), stats.framesWritten * 4) << "the file holds every frame played";
            std::remove(ramp.stream.file.c_str());
        } else {
            EXPECT_GE(stats.skippedPeriods, static_cast<std::uint64_t>(kStallMs / 1000.0 * 44100 / period) - 2);
            EXPECT_LT(static_cast<std::int64_t>(stats.framesWritten), dueAtStop) << "the missed periods were dropped";
        }
    }
}

TEST(Cards, StreamsTheCardCannotPlayAreRefused)
{
    std::vector<std::uint8_t> ring(4096);
    struct Bad {
        const char* what;
        Stream stream;
    };
    const Stream::Ring r{ring.data(), 0};
    const std::vector<Bad> bad = {
        {"width", {44100, 12, 4096, 2, {r}, {}, false}},
        {"channels per ring", {44100, 16, 4096, 3, {r}, {}, false}},
        {"ring not a power of two", {44100, 16, 3000, 2, {r}, {}, false}},
        {"no ring", {44100, 16, 4096, 2, {}, {}, false}},
        {"null ring", {44100, 16, 4096, 2, {{nullptr, 0}}, {}, false}},
        {"channel beyond the card", {44100, 16, 4096, 2, {{ring.data(), 1}}, {}, false}},
    };
    for (const Bad& b : bad)
        EXPECT_NE(CheckStream(b.stream, 2), "") << b.what;
    EXPECT_EQ(CheckStream({44100, 16, 4096, 2, {r}, {}, false}, 2), "");

    auto card = MakeNullCard();
    RampClient client(16, 2, 4096, 1, card->Info().periodFrames);
    client.stream.rate = 22050;
    EXPECT_NE(card->Open(client.stream, &client), "") << "a rate the card does not list";
    client.stream.rate = 44100;
    client.stream.ringBytes = 512;
    EXPECT_NE(card->Open(client.stream, &client), "") << "rings shorter than a period";
    auto wav = MakeWavCard();
    client.stream.ringBytes = 4096;
    EXPECT_NE(wav->Open(client.stream, &client), "") << "no file";
    client.stream.file = "/nonexistent-folder/x.wav";
    EXPECT_NE(wav->Open(client.stream, &client), "") << "a file that cannot be written";
}

TEST(Cards, TheNullAndWavCardsAreAlwaysListed)
{
    const auto cards = ListCards({false, false});
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->Info().kind, Kind::Null);
    EXPECT_EQ(cards[1]->Info().kind, Kind::Wav);
}

// ALSA's "null" PCM (alsa.conf of libasound2) takes what it is given at once: the card paces
// it by the clock, so two seconds of stereo at 44.1 kHz last two seconds, and a period that
// starts later than the device's buffer would have lasted is counted as an underrun.
TEST(AlsaCard, TheNullPcmIsPacedByTheClockAndAMissedDeadlineIsAnUnderrun)
{
    for (const int stallMs : {0, 300}) {
        SCOPED_TRACE(stallMs ? "a client that stalls" : "a client on time");
        auto card = MakeAlsaCard("null");
        if (!card)
            GTEST_SKIP() << "ALSA's \"null\" PCM does not open here (no alsa.conf from libasound2-data?)";
        const CardInfo& info = card->Info();
        ASSERT_GE(info.channels, 2u);
        ASSERT_NE(std::find(info.rates.begin(), info.rates.end(), 44100u), info.rates.end());
        RampClient ramp(16, 2, 8192, 1, info.periodFrames);
        StallingClient client(ramp, stallMs ? 40 : ~0ull, stallMs);
        ASSERT_EQ(card->Open(ramp.stream, &client), "");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(card->Start(), "");
        const std::uint64_t periods = (2 * 44100 + info.periodFrames - 1) / info.periodFrames;
        ASSERT_TRUE(WaitPeriods(*card, periods));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        card->Close();
        const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Stats s = card->GetStats();
        EXPECT_GE(s.framesWritten, 2u * 44100);
        // Paced: the periods before the last were due no sooner than their time.
        EXPECT_GE(seconds, static_cast<double>(periods - 2) * info.periodFrames / 44100);
        if (stallMs) {
            EXPECT_GE(s.xruns, 1u) << "the missed deadline went uncounted";
        }
        // An underrun is counted only for a period begun more than a buffer (at least a
        // period) behind the clock, and the clock restarts there: each one counted cost the run
        // that much time beyond the audio it played (a card thread woken late on a loaded
        // machine has underruns of its own; one counted without being late breaks this).
        const double audio = static_cast<double>(s.framesWritten) / 44100;
        const double periodSeconds = static_cast<double>(info.periodFrames) / 44100;
        EXPECT_LE(static_cast<double>(s.xruns) * periodSeconds, played - audio + 2 * periodSeconds)
            << s.xruns << " underruns in " << played << " s for " << audio << " s of audio";
    }
    const auto names = AlsaPcmNames();
    EXPECT_NE(std::find_if(names.begin(), names.end(), [](const auto& n) { return n.first == "null"; }), names.end())
        << "the name hints list the null PCM";
}

// The sound device watch with its fault socket standing in for udev's monitor: of the
// "sound" subsystem's events only playback PCMs and cards' control devices added or removed
// reach the watch's client, in the order they came.
TEST(SoundDeviceWatch, OnlyPlaybackPcmsAndControlDevicesComingOrGoingAreTold)
{
    const struct {
        const char* event;
        bool told;
    } events[] = {
        {"add pcmC1D0c", false},    {"add pcmC1D0p", true},      {"remove pcmC12D3p", true}, {"change pcmC1D0p", false},
        {"add controlC1", true},    {"remove controlC10", true}, {"add midiC1D0", false},    {"add hwC1D0", false},
        {"add card1", false},       {"add timer", false},        {"add pcmC1D0", false},     {"add pcmCxD0p", false},
        {"add controlC", false},    {"add pcmC1D0px", false},    {"add", false},             {"remove pcmC2D1p", true},
    };
    const std::string path = orbi::PathJoin(orbi::RuntimeDirectory(), "sound-events");
    std::mutex lock;
    std::condition_variable told;
    std::vector<std::string> seen;
    ASSERT_EQ(setenv("ORBI_FAULT_SOUND_EVENTS", path.c_str(), 1), 0);
    auto watch = WatchSoundDevices([&](const std::vector<SoundDeviceEvent>& changes) {
        std::lock_guard hold(lock);
        for (const SoundDeviceEvent& e : changes)
            seen.push_back(std::string(e.added ? "add " : "remove ") + e.device);
        told.notify_all();
    });
    unsetenv("ORBI_FAULT_SOUND_EVENTS");
    ASSERT_EQ(watch->Source(), path) << watch->Problem();
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    std::vector<std::string> expected;
    for (const auto& e : events) {
        ASSERT_EQ(::sendto(s, e.event, std::strlen(e.event), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  static_cast<ssize_t>(std::strlen(e.event)));
        if (e.told)
            expected.push_back(e.event);
    }
    ::close(s);
    std::unique_lock hold(lock);
    EXPECT_TRUE(told.wait_for(hold, std::chrono::seconds(30), [&] { return seen.size() >= expected.size(); }));
    EXPECT_EQ(seen, expected);
    hold.unlock();
    watch.reset();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket stayed";
}

// A JACK card made now on the test's server (at 48 kHz) opens, starts and plays periods.
void ExpectANewJackCardPlays()
{
    auto card = MakeJackCard();
    ASSERT_TRUE(card) << "the server is not listed: " << JackCardProblem();
    RampClient client(16, 2, 8192, 1, card->Info().periodFrames);
    client.stream.rate = 48000;
    ASSERT_EQ(card->Open(client.stream, &client), "");
    ASSERT_EQ(card->Start(), "");
    EXPECT_TRUE(WaitPeriods(*card, 16));
    card->Close();
}

// A JACK server of the test's own (jackd's dummy backend at 48 kHz): the card lists its rate
// and period, plays what the client renders period by period at the server's pace, and
// refuses a stream at another rate (the station then opens it at the server's).
TEST(JackCard, ListsTheServersFormatAndPlaysPeriodsAtItsPace)
{
    const orbi::testing::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    auto card = MakeJackCard();
    ASSERT_TRUE(card) << "the server answers but the card is not listed";
    const CardInfo& info = card->Info();
    EXPECT_EQ(info.rates, std::vector<unsigned>{48000});
    EXPECT_EQ(info.periodFrames, 256u);
    RampClient client(16, 2, 8192, 1, info.periodFrames);
    client.stream.rate = 44100;
    EXPECT_NE(card->Open(client.stream, &client), "") << "a rate the server does not run";
    client.stream.rate = 48000;
    ASSERT_EQ(card->Open(client.stream, &client), "");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(card->Start(), "");
    const std::uint64_t periods = 48000 / 256;  // a second
    ASSERT_TRUE(WaitPeriods(*card, periods));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    card->Close();
    const Stats s = card->GetStats();
    EXPECT_GE(s.framesWritten, periods * 256);
    EXPECT_EQ(client.next, s.periods * 256) << "the client rendered every period played";
    EXPECT_GE(seconds, static_cast<double>(periods - 4) * 256 / 48000) << "the server's clock paces the card";
    ASSERT_GE(client.positions.size(), 2u);
    for (std::size_t i = 1; i < client.positions.size(); ++i)
        ASSERT_EQ(client.positions[i], (client.positions[i - 1] + 256 * 4) % 8192) << i;
}

// With no JACK server there, a look leaves libjack alone: jack2's libjack would join its store
// under /dev/shm, whose files any stopping jackd on the machine removes under the joiner (a
// SIGBUS). Run in a child with a /dev/shm of its own, where no server runs.
TEST(JackCard, ALookWithNoServerThereNeverJoinsLibjacksStore)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, nullptr) != 0)
            _exit(10);
        const bool listed = MakeJackCard() != nullptr;
        const bool named = JackCardNameTaken() != std::optional<bool>(false);
        struct stat st {};
        const std::string store = "/dev/shm/jack_db-" + std::to_string(getuid());
        _exit(listed ? 2 : named ? 3 : ::stat(store.c_str(), &st) == 0 ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "no mount namespace of its own here (needs root)";
    EXPECT_NE(WEXITSTATUS(status), 2) << "a card listed with no server";
    EXPECT_NE(WEXITSTATUS(status), 3) << "a client name taken with no server";
    EXPECT_NE(WEXITSTATUS(status), 4) << "libjack's store was made by a look with no server";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A JACK server that does not answer (its jackd stopped): the look for it ends within a bound,
// says why no card was made, and finds the server again once it runs on.
TEST(JackCard, ALookAtAServerThatDoesNotAnswerEndsWithinABound)
{
    orbi::testing::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    ASSERT_GT(jack.pid(), 0);
    ASSERT_EQ(::kill(jack.pid(), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    const bool listed = MakeJackCard() != nullptr;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string why = JackCardProblem();
    ::kill(jack.pid(), SIGCONT);
    std::fprintf(stderr, "the look at a stopped jackd took %.2f s\n", seconds);
    EXPECT_FALSE(listed);
    EXPECT_LT(seconds, 10.0) << "the look waited on the stopped server";
    EXPECT_EQ(why, "the JACK server does not answer in time");
    // A look abandoned meanwhile does not keep the next one from finding the server.
    bool back = false;
    for (int i = 0; i < 20 && !back; ++i)
        back = MakeJackCard() != nullptr;
    EXPECT_TRUE(back) << "the server that runs on is not found again";
    EXPECT_EQ(JackCardProblem(), "");
}

// The JACK server ends under a playing card: the client is told once, the card's stop and
// close return at once (its libjack threads may still be ending then), and a card opened on
// the server started again plays; three times over in one process.
TEST(JackCard, AServerThatEndsLosesTheCardWhichClosesAndOpensOnTheNextServer)
{
    orbi::testing::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto card = MakeJackCard();
        ASSERT_TRUE(card);
        RampClient client(16, 2, 8192, 1, card->Info().periodFrames);
        client.stream.rate = 48000;
        ASSERT_EQ(card->Open(client.stream, &client), "");
        ASSERT_EQ(card->Start(), "");
        ASSERT_TRUE(WaitPeriods(*card, 16));
        jack.Stop();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (client.lost.load() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(client.lost.load(), 1) << "the client was not told the card is gone";
        const std::uint64_t played = card->GetStats().periods;
        card->Stop();
        card->Close();
        EXPECT_EQ(card->GetStats().periods, played);
        EXPECT_EQ(client.lost.load(), 1);
        ASSERT_EQ(jack.StartAgain(), "");
    }
    ExpectANewJackCardPlays();
}

// A card opened on one JACK server and started once a new one took its place, its server's
// shutdown not told (as when the server ends during the activation): the start fails, the
// close leaves libjack free, and the new server is found and played by a card of the same name.
TEST(JackCard, ACardWhoseServerWasReplacedUntoldFailsItsStartAndLetsTheNextServerBeFound)
{
    orbi::testing::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    auto card = MakeJackCard();
    ASSERT_TRUE(card);
    RampClient client(16, 2, 8192, 1, card->Info().periodFrames);
    client.stream.rate = 48000;
    ASSERT_EQ(setenv("ORBI_FAULT_JACK_UNTOLD", "1", 1), 0);
    ASSERT_EQ(card->Open(client.stream, &client), "");
    ASSERT_EQ(jack.RestartNow(true), "");
    EXPECT_NE(card->Start(), "") << "a card started on a server that ended";
    card->Close();
    unsetenv("ORBI_FAULT_JACK_UNTOLD");
    bool back = false;
    for (int i = 0; i < 20 && !back; ++i)
        back = MakeJackCard() != nullptr;
    ASSERT_TRUE(back) << "the new server is not found: " << JackCardProblem();
    ExpectANewJackCardPlays();
}

// libjack cancels its process thread asynchronously, wherever it is. A cancel that comes while
// the card's client renders a period (here the client cancels its own thread) lets the period
// finish and ends the thread after it; the process goes on, and no period follows.
TEST(JackCard, ACancelDuringAPeriodActsOnlyOnceThePeriodHasEnded)
{
    orbi::testing::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    auto card = MakeJackCard();
    ASSERT_TRUE(card);
    struct CancellingClient final : Client {
        explicit CancellingClient(unsigned period) : ramp(16, 2, 8192, 1, period) {}
        std::uint32_t Period(std::uint32_t position) noexcept override
        {
            const std::uint32_t next = ramp.Period(position);
            if (++calls == 8) {
                pthread_cancel(pthread_self());
                finished.store(true);
            }
            return next;
        }
        void FormatChanged(unsigned, unsigned) override {}
        void CardLost() override {}
        RampClient ramp;
        int calls = 0;
        std::atomic<bool> finished{false};
    } client(card->Info().periodFrames);
    client.ramp.stream.rate = 48000;
    ASSERT_EQ(card->Open(client.ramp.stream, &client), "");
    ASSERT_EQ(card->Start(), "");
    ASSERT_TRUE(WaitPeriods(*card, 8));
    card->Stop();
    card->Close();
    EXPECT_TRUE(client.finished.load()) << "the cancel cut the period off";
    EXPECT_EQ(card->GetStats().periods, 8u) << "the thread went on after its cancel";
    EXPECT_EQ(client.calls, 8);
}

}  // namespace
