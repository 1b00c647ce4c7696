// The engine as a new client uses it, through Msgpump32 on the WAV card with nothing else
// attached: a capture taken while notes play holds the whole take, a capture at a rate the
// engine does not run at is refused while one at its rate keeps the pitch, the first note after
// a download on a fresh server sounds, and a client whose server was killed and started again
// is told there is no engine, never that the engine is busy.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "enginectl/capture.h"
#include "enginectl/kx_connection.h"
#include "enginectl/kx_device.h"
#include "enginectl/kx_reg.h"
#include "enginectl/kx_settings.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mixer.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/riff/riff.h"
#include "shared/kx_requests.h"
#include "shared/kx_results.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
namespace rt = orbi::testing;

constexpr int kWaitMs = 30000;
constexpr long long kCardStep = 64 * 1024;
constexpr int kPort = 0;
constexpr int kChannel = 2;
constexpr BYTE kKey = 60;
constexpr std::uint32_t kFrameBytes = 4;          // 16-bit stereo
constexpr std::uint32_t kSecondBytes = 44100 * kFrameBytes;
constexpr std::uint32_t kBlockBytes = 128 * kFrameBytes;  // what the engine renders at once

// The samples of a 16-bit stereo WAVE file as the capture writes it (its "data" chunk), and
// the rate its "fmt " chunk names (when asked); empty when the file is not one.
std::vector<std::int16_t> CaptureSamples(const std::string& path, unsigned* rate = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> f{std::istreambuf_iterator<char>(in), {}};
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(&f[8], "WAVE", 4) != 0)
        return {};
    for (std::size_t at = 12; at + 8 <= f.size();) {
        const std::uint32_t size = riff::GetU32(&f[at + 4]);
        if (std::memcmp(&f[at], "fmt ", 4) == 0 && size >= 8 && at + 16 <= f.size() && rate)
            *rate = riff::GetU32(&f[at + 12]);
        if (std::memcmp(&f[at], "data", 4) == 0) {
            if (at + 8 + size > f.size())
                return {};
            std::vector<std::int16_t> samples(size / 2);
            std::memcpy(samples.data(), &f[at + 8], samples.size() * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Loads the Orb file onto the channel through port 0 and opens the port: 0, else the exit code
// of what failed.
int LoadAndOpen(CKx& kx, const std::string& orb, CMPort*& port)
{
    CHECK_OR(kx.IsBound(), 2, "no engine");
    port = kx.GetPort(kPort);
    CHECK_OR(port && port->DownloadInstrument(orb, kChannel, 0, -1), 3, "the download failed");
    CHECK_OR(OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, kx::kOpenStationMode) == 0, 4, "the port did not open");
    return 0;
}

// --- A capture on a server nobody else keeps busy ---------------------------------------------

constexpr std::uint32_t kTakeBytes = 8 * kSecondBytes;
// The capture ring: 0.74 s. The first note comes after the engine has gone round it.
constexpr std::uint32_t kCaptureRingBytes = 0x20000;
// Note-ons and note-offs, by how far the take has come (bytes captured): four half-second
// notes a second apart.
constexpr std::uint32_t kNoteOn[] = {3 * kSecondBytes / 2, 3 * kSecondBytes, 9 * kSecondBytes / 2, 6 * kSecondBytes};
constexpr std::uint32_t kNoteLength = kSecondBytes / 2;

// Starts a 16-bit 44.1 kHz take into `path` through the ring above.
bool StartTake(CCapture& capture, const std::string& path)
{
    tagCaptConfig config{};
    config.bitDepth = 16;
    config.maxBytes = 4 * kTakeBytes;
    std::snprintf(config.path, sizeof config.path, "%s", path.c_str());
    config.ringBytes = kCaptureRingBytes;
    config.sampleRate = 44100;
    return capture.Configure(&config) && capture.Start();
}

// args: the Orb file, the capture file, the WAV card's file, a file for the count captured at
// the stop. Loads, opens a port, plays a note, then captures 8 s while it plays the notes and
// checks the lost count all along.
ORBI_TEST_CHILD(use_capture_take)
{
    CKx kx;
    CMPort* port = nullptr;
    if (const int failed = LoadAndOpen(kx, args.at(0), port))
        return failed;
    // A note before the take, played out: the streaming service has served it and waits for
    // the engine's next request when the capture starts.
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kChannel), kKey, 110), 15, "note-on refused");
    CHECK_OR(rt::WaitWavCardWrote(args.at(2), kCardStep, kWaitMs), 16, "the card does not write");
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | kChannel), kKey, 0), 17, "note-off refused");
    CHECK_OR(rt::WaitWavCardWrote(args.at(2), 2 * kCardStep, kWaitMs), 18, "the card stopped");
    CCapture capture;
    CHECK_OR(StartTake(capture, args.at(1)), 6, "the capture did not start: %d, 0x%x", capture.GetLastError(),
             unsigned(capture.GetStartError()));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t next = 0;
    bool sounding = false;
    DWORD count = 0;
    while ((count = capture.GetNumBytesCaptured()) < kTakeBytes) {
        const DWORD lost = capture.GetNumBytesLost();
        CHECK_OR(lost == 0, 7, "%u bytes lost while the take runs (%u captured)", unsigned(lost), unsigned(count));
        CHECK_OR(std::chrono::steady_clock::now() < deadline, 8, "the take never reached 8 s: %u bytes", unsigned(count));
        if (!sounding && next < std::size(kNoteOn) && count >= kNoteOn[next]) {
            CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kChannel), kKey, 110), 9, "note-on refused");
            sounding = true;
        } else if (sounding && count >= kNoteOn[next] + kNoteLength) {
            CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | kChannel), kKey, 0), 10, "note-off refused");
            sounding = false;
            ++next;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    CHECK_OR(next == std::size(kNoteOn), 11, "only %zu notes played", next);
    CHECK_OR(capture.Stop(), 12, "the stop failed: %d", capture.GetLastError());
    const DWORD captured = capture.GetNumBytesCaptured(), lost = capture.GetNumBytesLost();
    std::fprintf(stderr, "captured %u lost %u\n", unsigned(captured), unsigned(lost));
    std::ofstream(args.at(3)) << captured;
    CHECK_OR(lost == 0, 13, "%u bytes lost at the stop", unsigned(lost));
    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 14, "the port did not close");
    return 0;
}

TEST(EngineUse, ACaptureOnAnOtherwiseIdleServerHoldsTheWholeTakeAndItsNotes)
{
    const std::string orb = PathJoin(HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100), orb));
    const std::string folder = PathJoin(HomeDirectory(), "capture-card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string take = PathJoin(HomeDirectory(), "take.wav");

    const std::string card = PathJoin(folder, "out.wav");
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
    const std::string count = PathJoin(HomeDirectory(), "captured");
    EXPECT_EQ(rt::RunChild("use_capture_take", {orb, take, card, count}), 0) << server.Output();
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const std::vector<std::int16_t> samples = CaptureSamples(take);
    const std::size_t bytes = samples.size() * 2;
    std::fprintf(stderr, "the take holds %.3f s\n", double(bytes) / kSecondBytes);
    // What the engine captured until the stop (8 s, or a little more when the stop came late),
    // all of it.
    std::size_t captured = 0;
    std::ifstream(count) >> captured;
    EXPECT_GE(bytes + kBlockBytes, kTakeBytes) << "the take is short";
    EXPECT_LE(bytes, captured);
    EXPECT_LE(captured - std::min(captured, bytes), kBlockBytes) << "the file lacks what was captured: " << captured;
    // Every note is in it, where it was played: one sounding run per note.
    rt::CardWav wav;
    wav.rate = 44100;
    wav.frames = samples;
    const auto runs = rt::SoundingRuns(wav, 1000);
    ASSERT_EQ(runs.size(), std::size(kNoteOn)) << "notes missing from the take";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::size_t at = runs[i].first * 2;  // bytes into the take
        EXPECT_GE(at + kBlockBytes * 4, kNoteOn[i]) << "note " << i << " sounds before it was played";
    }
}

// --- A capture at a rate the engine does not run at -------------------------------------------

// Rates a capture may name; the WAV card's engine runs at 44,100 Hz.
constexpr std::uint32_t kRefusedRates[] = {32000, 48000, 96000};
constexpr std::uint32_t kEngineRate = 44100;
const double kSineHz = 44100.0 / 100;  // SineOrbPlan(100) on key 60

// args: the Orb file, the folder for the takes. Each start at a refused rate fails with a bad
// format and leaves no file; then a take at the engine's rate holds a held note.
ORBI_TEST_CHILD(use_capture_rates)
{
    CKx kx;
    CMPort* port = nullptr;
    if (const int failed = LoadAndOpen(kx, args.at(0), port))
        return failed;
    CCapture capture;
    const auto configure = [&](std::uint32_t rate) {
        tagCaptConfig config{};
        config.bitDepth = 16;
        config.maxBytes = 4 * kSecondBytes;
        std::snprintf(config.path, sizeof config.path, "%s/take-%u.wav", args.at(1).c_str(), unsigned(rate));
        config.ringBytes = kCaptureRingBytes;
        config.sampleRate = rate;
        return capture.Configure(&config);
    };
    for (std::uint32_t rate : kRefusedRates) {
        CHECK_OR(configure(rate), 5, "%u Hz: not configured", unsigned(rate));
        CHECK_OR(!capture.Start(), 6, "%u Hz: a take at a rate the engine does not run at started", unsigned(rate));
        CHECK_OR(capture.GetLastError() == kCaptBadFormat, 7, "%u Hz: last error %d", unsigned(rate),
                 capture.GetLastError());
        CHECK_OR(capture.GetStatus() == kCaptIdle, 8, "%u Hz: status %d", unsigned(rate), capture.GetStatus());
        struct stat st;
        CHECK_OR(::lstat(capture.GetConfiguration().path, &st) != 0, 9, "%u Hz: a file was left", unsigned(rate));
    }
    CHECK_OR(configure(kEngineRate) && capture.Start(), 10, "the take at the engine's rate did not start: %d",
             capture.GetLastError());
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kChannel), kKey, 110), 11, "note-on refused");
    const auto reach = [&](DWORD bytes) {
        return rt::WaitUntil([&] { return capture.GetNumBytesCaptured() >= bytes; }, kWaitMs);
    };
    CHECK_OR(reach(kSecondBytes), 12, "the take never reached a second: %u bytes", unsigned(capture.GetNumBytesCaptured()));
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | kChannel), kKey, 0), 13, "note-off refused");
    CHECK_OR(reach(3 * kSecondBytes / 2), 14, "the take stopped");
    CHECK_OR(capture.Stop(), 15, "the stop failed: %d", capture.GetLastError());
    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 16, "the port did not close");
    return 0;
}

TEST(EngineUse, ACaptureAtARateTheEngineDoesNotRunAtIsRefusedAndATakeAtItsRateKeepsThePitch)
{
    const std::string orb = PathJoin(HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100), orb));
    const std::string folder = PathJoin(HomeDirectory(), "rates-card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string takes = PathJoin(HomeDirectory(), "takes");
    ASSERT_EQ(mkdir(takes.c_str(), 0700), 0);
    const std::string card = PathJoin(folder, "out.wav");
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
    EXPECT_EQ(rt::RunChild("use_capture_rates", {orb, takes}), 0) << server.Output();
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    ASSERT_EQ(rt::ReadCardWav(card).rate, kEngineRate) << "the card ran at another rate";

    // The pitch of the held note under the rate the take's header names.
    rt::CardWav take;
    take.frames = CaptureSamples(PathJoin(takes, "take-" + std::to_string(kEngineRate) + ".wav"), &take.rate);
    ASSERT_EQ(take.rate, kEngineRate);
    const std::vector<std::int16_t> held = rt::HeldNote(take, 1000);
    ASSERT_FALSE(held.empty()) << "no held note in the take";
    const double hz = rt::MeasuredFrequency(held) * take.rate;
    EXPECT_NEAR(hz, kSineHz, kSineHz * 0.005);
    std::fprintf(stderr, "the take at %u Hz: %.2f Hz (%.2f expected)\n", take.rate, hz, kSineHz);
}

// --- A capture whose server was killed ---------------------------------------------------------

// The data size a WAVE file's header gives and the RIFF size, with where its data begins (0
// when the file has no "data" chunk header yet).
struct HeaderSizes {
    std::uint32_t riff = 0, data = 0;
    std::size_t dataAt = 0;
};
HeaderSizes ReadHeaderSizes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> f(256);
    in.read(reinterpret_cast<char*>(f.data()), std::streamsize(f.size()));
    f.resize(std::size_t(in.gcount()));
    HeaderSizes h;
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0)
        return h;
    h.riff = riff::GetU32(&f[4]);
    for (std::size_t at = 12; at + 8 <= f.size(); at += 8 + riff::GetU32(&f[at + 4])) {
        if (std::memcmp(&f[at], "data", 4) == 0) {
            h.data = riff::GetU32(&f[at + 4]);
            h.dataAt = at + 8;
            break;
        }
    }
    return h;
}

// args: the Orb file, the capture file, the event it sets once the capture runs with a note
// sounding. Then it waits to be ended.
ORBI_TEST_CHILD(use_capture_held)
{
    CKx kx;
    CMPort* port = nullptr;
    if (const int failed = LoadAndOpen(kx, args.at(0), port))
        return failed;
    HANDLE running = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(2).c_str());
    CHECK_OR(running, 5, "no event");
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kChannel), kKey, 110), 6, "note-on refused");
    CCapture capture;
    CHECK_OR(StartTake(capture, args.at(1)), 8, "the capture did not start: %d", capture.GetLastError());
    SetEvent(running);
    std::this_thread::sleep_for(std::chrono::seconds(120));  // ended by the test
    return 9;
}

// A server killed during a take leaves a valid WAVE file of what its writer wrote: the
// header's sizes follow the data as it goes to the file.
TEST(EngineUse, ACaptureFileOfAKilledServerIsAWaveFileOfWhatWasWritten)
{
    const std::string orb = PathJoin(HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100), orb));
    const std::string folder = PathJoin(HomeDirectory(), "killed-capture-card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string take = PathJoin(HomeDirectory(), "killed-take.wav");
    HANDLE running = CreateEvent(nullptr, TRUE, FALSE, "use.capture.running");
    ASSERT_NE(running, nullptr);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = PathJoin(folder, "out.wav")})) << server.Output();
    const pid_t client = rt::SpawnChild("use_capture_held", {orb, take, "use.capture.running"});
    ASSERT_GT(client, 0);
    EXPECT_EQ(WaitForSingleObject(running, kWaitMs), WAIT_OBJECT_0) << server.Output();
    // The header says a second of data once the writer has written it.
    const bool said = rt::WaitUntil([&] { return ReadHeaderSizes(take).data >= kSecondBytes; }, kWaitMs);
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    EXPECT_EQ(server.Wait(), 128 + SIGKILL);
    ::kill(client, SIGKILL);
    rt::WaitChild(client);
    CloseHandle(running);

    const HeaderSizes h = ReadHeaderSizes(take);
    struct stat st {};
    ASSERT_EQ(stat(take.c_str(), &st), 0);
    std::fprintf(stderr, "file %lld bytes, header: data %u, RIFF %u\n", static_cast<long long>(st.st_size),
                 unsigned(h.data), unsigned(h.riff));
    EXPECT_TRUE(said) << "the header's data size stayed at " << h.data;
    ASSERT_NE(h.dataAt, 0u);
    EXPECT_GE(h.data, kSecondBytes);
    EXPECT_EQ(h.data % kFrameBytes, 0u);
    EXPECT_LE(h.dataAt + h.data, std::size_t(st.st_size));
    EXPECT_EQ(h.riff, h.dataAt - 8 + h.data);
    // What the header covers is the note.
    const std::vector<std::int16_t> samples = CaptureSamples(take);
    ASSERT_EQ(samples.size() * 2, h.data);
    EXPECT_GT(rt::PeakOf(samples, samples.size() / 2, samples.size()), 1000) << "the note is not in the take";
}

// --- The first note after a download on a fresh server ------------------------------------------

// args: the Orb file, the WAV card's file. Downloads, opens the port and plays at once.
ORBI_TEST_CHILD(use_first_note)
{
    CKx kx;
    CMPort* port = nullptr;
    if (const int failed = LoadAndOpen(kx, args.at(0), port))
        return failed;
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kChannel), kKey, 110), 5, "note-on refused");
    // Held until the card has written well past it (about 0.7 s).
    CHECK_OR(rt::WaitWavCardWrote(args.at(1), 2 * kCardStep, kWaitMs), 6, "the card does not write");
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | kChannel), kKey, 0), 7, "note-off refused");
    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 8, "the port did not close");
    return 0;
}

TEST(EngineUse, TheFirstNoteAfterADownloadOnAFreshServerSounds)
{
    const std::string orb = PathJoin(HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100), orb));
    int silent = 0;
    for (int round = 0; round < 20; ++round) {
        const std::string folder = PathJoin(HomeDirectory(), "first-" + std::to_string(round));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string file = PathJoin(folder, "out.wav");
        rt::MsgpumpServer server;
        ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
        EXPECT_EQ(rt::RunChild("use_first_note", {orb, file}), 0) << "round " << round;
        EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
        const rt::CardWav wav = rt::ReadCardWav(file);
        ASSERT_NE(wav.rate, 0u) << "no complete WAV file in round " << round;
        const int peak = rt::PeakOf(wav.frames, 0, wav.frames.size());
        EXPECT_GT(peak, 1000) << "the first note of round " << round << " is silent";
        silent += peak <= 1000;
    }
    std::fprintf(stderr, "%d of 20 first notes silent\n", silent);
}

// --- A server killed and started again under a client -------------------------------------------

// What a client's calls answer, each beside the answer that says there is no engine: the
// instrument on the channel (its name and bank and program, through the connection and through
// a port), the list of loaded instruments, the engine's last error, the port's controllers
// reset, the download (whole file and one instrument, through the connection and through a
// port), the port open and a note, the unload and the reset; the engine's state read and
// written in the block (levels, modes, port linkage, polyphony, the loop, the buffers) and
// the instruments listed through the list, the device's requests and the GUID; the
// synthesizer settings, the mixer and a capture.
struct Answer {
    const char* call;
    bool ok;
    WORD code, noEngine;
};

std::vector<Answer> AskEverything(CKx& kx, CMixer& mixer, CCapture& capture, const tagKXSettings& synth,
                                  const std::string& orb)
{
    std::vector<Answer> a;
    CMPort* port = kx.GetPort(kPort);
    // The call first, then the code it left.
    const auto ask = [&](const char* call, const std::function<bool()>& run, const std::function<WORD()>& code,
                         WORD noEngine = kKxEngineNotLoaded) {
        const bool ok = run();
        a.push_back({call, ok, code(), noEngine});
    };
    const auto result = [&] { return kx.GetResult(); };
    const auto portError = [&] { return port ? WORD(port->GetLastError()) : WORD(0xFFFF); };
    std::string name;
    WORD word = 0;
    std::vector<std::string> names(129);
    WORD listed = 0;
    ask("GetInstrumentName", [&] { return kx.GetInstrumentName(name, kChannel); }, result);
    ask("CMPort::GetInstrumentName", [&] { return port && port->GetInstrumentName(name, kChannel); }, portError);
    ask("GetInstrumentBankPatch", [&] { return kx.GetInstrumentBankPatch(&word, kChannel); }, result);
    ask("CMPort::GetInstrumentBankPatch", [&] { return port && port->GetInstrumentBankPatch(&word, kChannel); },
        portError);
    ask("GetInstrumentArray", [&] { return (listed = kx.GetInstrumentArray(names.data())) == 0; }, [&] { return listed; });
    ask("GetLastError", [] { return false; }, [&] { return kx.GetLastError(); });
    ask("CMPort::ResetControllerTable", [&] { return port && port->ResetControllerTable(); }, portError);
    ask("DownloadInstrument", [&] { return kx.DownloadInstrument(orb, kChannel); }, result);
    ask("CMPort::DownloadInstrument", [&] { return port && port->DownloadInstrument(orb, kChannel, 0, -1); },
        portError);
    WORD open = 0;
    ask("OpenRiverlinkMidiEx", [&] { return (open = OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, kx::kOpenStationMode)) == 0; },
        [&] { return open; }, rl::kRlNotAvailable);
    ask("CMPort::SendShortMidiCommand",
        [&] { return port && port->SendShortMidiCommand(BYTE(0x90 | kChannel), kKey, 100); }, portError,
        rl::kRlNotAvailable);
    ask("UnloadFile", [&] { return kx.UnloadFile(orb); }, result);
    ask("Reset", [&] { return kx.Reset(); }, result);

    // The engine's state: calls without a code of their own answer their value for a missing
    // engine (`ok` says they did not).
    const auto none = [] { return kKxEngineNotLoaded; };
    ask("SetChannelLevel", [&] { return kx.SetChannelLevel(1); }, result);
    ask("GetChannelLevel", [&] { return kx.GetChannelLevel() != -1; }, none);
    BYTE linkage[4] = {};
    ask("GetPortLinkage", [&] { return kx.GetPortLinkage(linkage); }, none);
    const BYTE linked[4] = {0, 1, 1, 1};
    ask("SetPortLinkage", [&] { return kx.SetPortLinkage(linked); }, result);
    ask("SetMultiMode", [&] { kx.SetMultiMode(true); return false; }, result);
    ask("GetMultiMode", [&] { return kx.GetMultiMode(); }, none);  // reads back what the set wrote
    ask("GetMaxPolyphony", [&] { return kx.GetMaxPolyphony() != -1; }, none);
    ask("IsMidiLoopRunning", [&] { return kx.IsMidiLoopRunning(); }, none);
    ask("GetNoteOnMonitorBuffer", [&] { return kx.GetNoteOnMonitorBuffer() != nullptr; }, none);
    ask("GetMemoryAllocated", [&] { return kx.GetMemoryAllocated() != "0 bytes"; }, none);
    ask("CMPort::GetControllerTable", [&] { return port && port->GetControllerTable() != nullptr; }, none);

    // The instruments, as the list, the device's requests and the GUID find them.
    ask("CLoadedInstruments", [&] {
        CLoadedInstruments* list = kx.GetLoadedInstruments();
        const bool listed = list && list->HowManyLoaded() != 0;
        list = kx.GetLoadedInstrument(kPort, kChannel);
        return listed || (list && list->GetKX() != 0) || (list && !list->ListStamp().empty());
    }, none);
    char text[257] = {};
    ask("KxGetPortInstrumentName", [&] { return kxctl::KxGetPortInstrumentName(kPort, kChannel, text); }, none);
    ask("KxGetFirstInstrument", [&] {
        kx::tagKXWave* view = kxctl::KxGetFirstInstrument();
        kxctl::KxReleaseInstrument(view);
        return view != nullptr;
    }, none);
    DWORD handles[16] = {};
    ask("KxGetLoadedList", [&] { return kxctl::KxGetLoadedList(handles, 16); }, none);
    BYTE keys[160] = {};
    const GUID noGuid{};  // the fixture's instruments carry the null GUID
    ask("GetWaveAssignments", [&] { return kx.GetWaveAssignments(keys, &noGuid); }, none);
    // The synthesizer settings as they were while the engine served.
    CKXSettings* settings = kx.GetSettings();
    tagKXSettings same = synth, read{};
    ask("CKXSettings::SetSynthConfig", [&] { return settings && settings->SetSynthConfig(&same); },
        [&] { return settings ? settings->GetLastError() : WORD(0xFFFF); });
    ask("CKXSettings::GetSynthConfig", [&] { return settings && settings->GetSynthConfig(&read); }, none);
    // The port configuration with another route: nothing saved (the route map is checked after).
    tagMIDIPortConfig ports{};
    ask("CKXSettings::SetMidiPorts", [&] {
        if (!settings || !settings->GetMidiPorts(&ports))
            return true;
        ports.routeMap[0] = ports.routeMap[0] == 3 ? 2 : 3;
        return settings->SetMidiPorts(&ports);
    }, [&] { return settings ? settings->GetLastError() : WORD(0xFFFF); });
    // The mixer and a capture made while the engine served.
    ask("CMixer::GetNumInputChannels", [&] { return mixer.GetNumInputChannels() != 0; }, none);
    const tagMIXSettings size{4, 2, 32};
    ask("CMixer::SetSettings", [&] { return mixer.SetSettings(&size); }, none);
    ask("CInputChannel::GetControls",
        [&] { return mixer.GetInputChannel(0) && mixer.GetInputChannel(0)->GetControls() != nullptr; }, none);
    DWORD outputs[kx::kOutputRegisters] = {}, pairs = 0;
    ask("CMixer::GetMasterOuts", [&] { return mixer.GetMasterOuts(nullptr, outputs, &pairs); }, none);
    ask("CCapture::Start", [&] { return capture.Start(); }, [&] { return WORD(capture.GetLastError()); }, kCaptNoEngine);
    ask("CCapture::GetStatus", [&] { return capture.GetStatus() != kCaptIdle; }, none);
    return a;
}

// The route map of the MIDI inputs as the registry holds it ("" when absent).
std::string RouteMap()
{
    BYTE route[4] = {};
    if (!CKXReg().GetProfileBinary("RouteMap", route, sizeof route, HKEY_CURRENT_USER))
        return "";
    return std::string(reinterpret_cast<const char*>(route), sizeof route);
}

// args: the Orb file, the event it sets once bound with the instrument loaded, the event that
// says the server died, the event that says it was started again (with other instruments
// loaded, one on the same channel: an answer from the new engine would name them).
ORBI_TEST_CHILD(use_server_restarted)
{
    CKx kx(false, true, nullptr);  // with settings: a port linkage would also write the route map
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CHECK_OR(kx.DownloadInstrument(args.at(0), kChannel), 3, "the download failed: 0x%x", unsigned(kx.GetResult()));
    const BYTE route[4] = {5, 6, 7, 8};
    CHECK_OR(CKXReg().WriteProfileBinary("RouteMap", route, sizeof route, HKEY_CURRENT_USER), 6, "no route map");
    const std::string routeBefore = RouteMap();
    CCapture capture;
    CMixer mixer;
    tagKXSettings synth{};
    CHECK_OR(kx.GetSettings() && kx.GetSettings()->GetSynthConfig(&synth), 8, "no synthesizer settings");
    // An open port: the dead block would say the loop runs.
    CHECK_OR(OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, kx::kOpenStationMode) == 0, 7, "the port did not open");
    HANDLE bound = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    HANDLE died = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(2).c_str());
    HANDLE again = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(3).c_str());
    CHECK_OR(bound && died && again, 4, "no events");
    SetEvent(bound);
    int failed = 0;
    for (HANDLE phase : {died, again}) {
        CHECK_OR(WaitForSingleObject(phase, kWaitMs) == WAIT_OBJECT_0, 5, "never told");
        const char* when = phase == died ? "after the death" : "after the new start";
        for (const Answer& a : AskEverything(kx, mixer, capture, synth, args.at(0))) {
            if (!a.ok && a.code == a.noEngine)
                continue;
            std::fprintf(stderr, "%s: %s answered %s with 0x%x, not that there is no engine (0x%x)\n", when, a.call,
                         a.ok ? "true" : "false", unsigned(a.code), unsigned(a.noEngine));
            ++failed;
        }
        if (RouteMap() != routeBefore) {
            std::fprintf(stderr, "%s: the route map was written\n", when);
            ++failed;
        }
    }
    return failed == 0 ? 0 : 10;
}

TEST(EngineUse, AClientWhoseServerWasKilledAndStartedAgainIsToldThereIsNoEngine)
{
    const std::string orb = PathJoin(HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100), orb));
    const char* const names[] = {"use.bound", "use.died", "use.again"};
    HANDLE events[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(events[i] = CreateEvent(nullptr, TRUE, FALSE, names[i]), nullptr);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const pid_t client = rt::SpawnChild("use_server_restarted", {orb, names[0], names[1], names[2]});
    ASSERT_GT(client, 0);
    ASSERT_EQ(WaitForSingleObject(events[0], kWaitMs), WAIT_OBJECT_0) << "the client never bound";
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    EXPECT_EQ(server.Wait(), 128 + SIGKILL);
    SetEvent(events[1]);
    rt::MsgpumpServer second;
    ASSERT_TRUE(second.Start()) << second.Output();
    // Other instruments on the new engine, one on the client's channel.
    const std::string other = PathJoin(HomeDirectory(), "other.orb");
    rt::OrbPlan plan = rt::SineOrbPlan(80, "Other");
    plan.instruments.push_back(plan.instruments[0]);
    plan.instruments[1].name = "Another";
    plan.instruments[1].patch = 5;
    plan.instruments[1].uniqueGuid = true;  // the first keeps the null GUID of the client's own
    ASSERT_TRUE(rt::WriteOrbFile(plan, other));
    CKx loader;  // its life keeps the instruments loaded
    ASSERT_TRUE(loader.DownloadInstrument(other, kChannel)) << loader.GetResult();
    ASSERT_EQ(loader.GetLoadedInstruments()->HowManyLoaded(), 2);
    SetEvent(events[2]);
    EXPECT_EQ(rt::WaitChild(client), 0);
    EXPECT_EQ(second.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << second.Output();
    for (HANDLE e : events)
        CloseHandle(e);
}

}  // namespace
