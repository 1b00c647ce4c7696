// The link and control libraries where a client meets a failure of the server's side, every
// part a real process (the message server Msgpump32 and client processes): a failed download
// does not unbind the settings made after it, a send after the server's death reaches no
// dead ring, a capture the server cannot create fails with its reason, and a capture whose
// data flows never reads stalled however often it is polled. And a SoundFont's exclusive
// class, imported into an Orb file and downloaded, chokes on the WAV card.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "enginectl/capture.h"
#include "enginectl/kx_connection.h"
#include "enginectl/kx_settings.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mixer.h"
#include "enginelink/rivlink32.h"
#include "instfile/voxfile.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/private_folders.h"
#include "testing/riff_bytes.h"
#include "testing/sf2_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
namespace rt = orbi::testing;
using namespace std::chrono_literals;

constexpr int kWaitMs = 30000;

// Runs child `name` against a server of its own, which then stops cleanly.
void RunWithServer(const std::string& name, const std::vector<std::string>& args)
{
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild(name, args), 0);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// --- Settings after a failed download ---------------------------------------------------------

// A download of a file that is not there fails and leaves the engine's last error set; a
// settings object made after it is bound all the same, reads the settings and reports that
// error as the engine's, not 272.
ORBI_TEST_CHILD(ctl_settings_after_failure)
{
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CHECK_OR(!kx.DownloadInstrument(args.at(0), 0), 3, "a missing file downloaded");
    const WORD failure = kx.GetLastError();
    CHECK_OR(failure != 0 && failure != kKxEngineNotLoaded, 4, "the engine's last error is 0x%x", unsigned(failure));

    CKXSettings settings("Corvane MidiOut: Port 1");
    CHECK_OR(settings.ValidateSystem(), 5, "a settings object made after the failure is unbound");
    CHECK_OR(settings.GetLastError() == failure, 6, "its last error is 0x%x, the engine's 0x%x",
             unsigned(settings.GetLastError()), unsigned(failure));
    tagKXSettings synth{};
    CHECK_OR(settings.GetSynthConfig(&synth) && synth.polyphony > 0, 7, "no synthesizer settings");
    tagMIDIPortConfig ports{};
    CHECK_OR(settings.GetMidiPorts(&ports), 8, "no port configuration");
    CHECK_OR(settings.GetNumKestrelPorts() == 4, 9, "%d ports", settings.GetNumKestrelPorts());
    return 0;
}

TEST(LinkFaults, ASettingsObjectMadeAfterAFailedDownloadIsBound)
{
    RunWithServer("ctl_settings_after_failure", {PathJoin(HomeDirectory(), "not-there.orb")});
}

// --- A send after the server's death ------------------------------------------------------------

std::uint16_t WriteIndex(const kx::tagKXGlobal_Objs* block)
{
    return std::atomic_ref<std::uint16_t>(const_cast<kx::tagKXGlobal_Objs*>(block)->midiWriteIndex).load();
}

// args: the event to set once a port is open and a note went into the ring, the event that
// says the server is dead. The client keeps the block it mapped; the server's death must keep
// every later send out of it.
ORBI_TEST_CHILD(ctl_send_after_death)
{
    CHECK_OR(IsSynthesizerLoaded() == 1, 2, "no engine");
    kx::tagKXGlobal_Objs* block = nullptr;
    CHECK_OR(GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &block) == 0 && block, 3, "no block");
    CHECK_OR(OpenRiverlinkMidiEx(0u << 24 | 64, kx::kOpenStationMode) == 0, 4, "port 0 did not open");
    const std::uint16_t before = WriteIndex(block);
    CHECK_OR(SendRiverlinkMidi(0, 0x90, 60, 100) == 0, 5, "a send to the live engine failed");
    CHECK_OR(WriteIndex(block) != before, 6, "the event did not go into the ring");

    HANDLE sent = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(0).c_str());
    HANDLE dead = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    CHECK_OR(sent && dead, 7, "no events");
    SetEvent(sent);
    CHECK_OR(WaitForSingleObject(dead, kWaitMs) == WAIT_OBJECT_0, 8, "never told of the death");

    const std::uint16_t left = WriteIndex(block);
    const WORD first = SendRiverlinkMidi(0, 0x80, 60, 0);
    CHECK_OR(first == rl::kRlNotAvailable, 10, "the first send after the death answers 0x%x", unsigned(first));
    CHECK_OR(SendRiverlinkMidiEx(0, 0x643C90) == rl::kRlNotAvailable, 11, "a packed send after the death is taken");
    CHECK_OR(WriteIndex(block) == left, 12, "the dead engine's ring was written (%u -> %u)", unsigned(left),
             unsigned(WriteIndex(block)));
    CHECK_OR(IsSynthesizerLoaded() == 0, 13, "the engine still reads as loaded");
    return 0;
}

TEST(LinkFaults, ASendAfterTheServersDeathAnswersNoEngineAndWritesNothing)
{
    const std::string sentName = "link.sent", deadName = "link.dead";
    HANDLE sent = CreateEvent(nullptr, TRUE, FALSE, sentName.c_str());
    HANDLE dead = CreateEvent(nullptr, TRUE, FALSE, deadName.c_str());
    ASSERT_TRUE(sent && dead);

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const pid_t client = rt::SpawnChild("ctl_send_after_death", {sentName, deadName});
    ASSERT_GT(client, 0);
    const bool wasSent = WaitForSingleObject(sent, kWaitMs) == WAIT_OBJECT_0;
    if (wasSent) {
        ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
        EXPECT_EQ(server.Wait(), 128 + SIGKILL);
    }
    SetEvent(dead);
    EXPECT_TRUE(wasSent) << "the client did not reach the engine";
    EXPECT_EQ(rt::WaitChild(client), 0);
    CloseHandle(sent);
    CloseHandle(dead);
}

// --- Capture -------------------------------------------------------------------------------------

tagCaptConfig CaptureConfig(const std::string& path)
{
    tagCaptConfig c{};
    c.bitDepth = 16;
    c.maxBytes = 64u << 20;
    std::strncpy(c.path, path.c_str(), sizeof c.path - 1);
    c.ringBytes = 0x10000;
    c.sampleRate = 44100;
    return c;
}

// args: pairs of a target and the system error its start must fail with. Each start fails
// with kCaptNotStarted and the reason, and leaves the capture idle with no file.
ORBI_TEST_CHILD(ctl_capture_refused)
{
    CHECK_OR(OpenRiverlinkMidiEx(0u << 24 | 64, kx::kOpenStationMode) == 0, 2, "port 0 did not open");
    CCapture capture;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& target = args[i];
        const DWORD reason = static_cast<DWORD>(std::stoul(args[i + 1]));
        const tagCaptConfig config = CaptureConfig(target);
        CHECK_OR(capture.Configure(&config), 3, "%s: not configured", target.c_str());
        CHECK_OR(!capture.Start(), 4, "%s: the start answered true", target.c_str());
        CHECK_OR(capture.GetLastError() == kCaptNotStarted, 5, "%s: last error %d", target.c_str(),
                 capture.GetLastError());
        CHECK_OR(capture.GetStartError() == reason, 6, "%s: reason %u, not %u", target.c_str(),
                 unsigned(capture.GetStartError()), unsigned(reason));
        CHECK_OR(capture.GetStatus() == kCaptIdle, 7, "%s: status %d", target.c_str(), capture.GetStatus());
        struct stat st;
        CHECK_OR(::lstat(target.c_str(), &st) != 0, 8, "%s: a file was left", target.c_str());
    }
    CloseRiverlinkMidi(0);
    return 0;
}

TEST(LinkFaults, ACaptureTheServerCannotCreateFailsWithItsReason)
{
    const std::string home = HomeDirectory();
    const std::string plain = PathJoin(home, "plain-file");
    rt::WriteBytes(plain, rt::Bytes{1});
    std::vector<std::string> args{PathJoin(home, "no-such-folder/take.wav"), std::to_string(ERROR_FILE_NOT_FOUND),
                                  plain + "/take.wav", std::to_string(ERROR_FILE_NOT_FOUND)};
    // A folder its owner may not write (root writes anywhere).
    if (::geteuid() != 0) {
        const std::string locked = PathJoin(home, "locked");
        ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
        args.push_back(PathJoin(locked, "take.wav"));
        args.push_back(std::to_string(ERROR_ACCESS_DENIED));
    }
    RunWithServer("ctl_capture_refused", args);
}

// args: the target. Starts a capture and polls it every 10 ms, the count before the status as a
// capture window does, until a megabyte has flowed: never stalled.
ORBI_TEST_CHILD(ctl_capture_polled)
{
    CHECK_OR(OpenRiverlinkMidiEx(0u << 24 | 64, kx::kOpenStationMode) == 0, 2, "port 0 did not open");
    CCapture capture;
    const tagCaptConfig config = CaptureConfig(args.at(0));
    CHECK_OR(capture.Configure(&config) && capture.Start(), 3, "not started: %d, reason %u", capture.GetLastError(),
             unsigned(capture.GetStartError()));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int polls = 0;
    DWORD bytes = 0;
    while (bytes < (1u << 20)) {
        CHECK_OR(std::chrono::steady_clock::now() < deadline, 4, "only %u bytes after %d polls", unsigned(bytes), polls);
        bytes = capture.GetNumBytesCaptured();
        const int status = capture.GetStatus();
        CHECK_OR(status == kCaptFlowing, 5, "poll %d at %u bytes reads status %d", polls, unsigned(bytes), status);
        ++polls;
        std::this_thread::sleep_for(10ms);
    }
    CHECK_OR(capture.Stop(), 6, "not stopped");
    CHECK_OR(capture.GetStatus() == kCaptIdle, 7, "still capturing after the stop");
    CloseRiverlinkMidi(0);
    std::fprintf(stderr, "%d polls, %u bytes\n", polls, unsigned(bytes));
    return 0;
}

TEST(LinkFaults, AFlowingCapturePolledEveryTenMillisecondsNeverReadsStalled)
{
    RunWithServer("ctl_capture_polled", {PathJoin(HomeDirectory(), "polled.wav")});
}

// --- A SoundFont's exclusive class, heard ------------------------------------------------------

constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps

// args: the Orb file, the WAV card's file, a file to write where the card stood just before
// the closed hat. Holds the open hat, then strikes the closed hat and holds the open hat's
// key on: the key group alone may silence it.
ORBI_TEST_CHILD(ctl_hats)
{
    const std::string& wav = args.at(1);
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CHECK_OR(kx.DownloadInstrument(args.at(0), 0), 3, "the download failed: 0x%x", unsigned(kx.GetLastError()));
    CHECK_OR(OpenRiverlinkMidiEx(0u << 24 | 64, kx::kOpenStationMode) == 0, 4, "port 0 did not open");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 5, "the card does not write");
    CHECK_OR(SendRiverlinkMidi(0, 0x90, rt::kSf2OpenHatKey, 127) == 0, 6, "open hat refused");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 7, "the card stopped");
    std::ofstream(args.at(2)) << rt::WavCardBytes(wav);
    CHECK_OR(SendRiverlinkMidi(0, 0x90, rt::kSf2ClosedHatKey, 127) == 0, 8, "closed hat refused");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 9, "the card stopped");
    SendRiverlinkMidi(0, 0x80, rt::kSf2ClosedHatKey, 0);
    SendRiverlinkMidi(0, 0x80, rt::kSf2OpenHatKey, 0);
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 10, "the card stopped");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 11, "port 0 did not close");
    return 0;
}

// The level of 5 ms windows of a card file (both channels), from `from` (a sample index).
std::vector<double> WindowLevels(const rt::CardWav& wav, std::size_t from)
{
    const std::size_t window = 2 * (wav.rate / 200);
    std::vector<double> out;
    for (std::size_t at = from; at + window <= wav.frames.size(); at += window)
        out.push_back(rt::RmsOf(std::vector<std::int16_t>(wav.frames.begin() + long(at),
                                                            wav.frames.begin() + long(at + window))));
    return out;
}

TEST(LinkFaults, AnOpenHatIsChokedByTheClosedHatOfItsExclusiveClass)
{
    const std::string sf2 = PathJoin(HomeDirectory(), "hats.sf2");
    rt::WriteBytes(sf2, rt::BuildSf2(rt::HiHatSf2Spec()));
    const std::string orb = PathJoin(HomeDirectory(), "hats.orb");
    {
        CVoxFile file;
        ASSERT_EQ(file.Load(sf2.c_str(), nullptr, nullptr), 1);
        ASSERT_EQ(file.Save(orb.c_str(), nullptr, nullptr), 1);
    }
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "hats.wav");
    const std::string mark = PathJoin(HomeDirectory(), "closed-at");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("ctl_hats", {orb, file, mark}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    long long closedAt = -1;
    std::ifstream(mark) >> closedAt;
    ASSERT_GT(closedAt, 44);
    const std::size_t markSample = std::size_t(closedAt - 44) / 2;
    ASSERT_LT(markSample, wav.frames.size());

    // The open hat's held level: the 100 ms before the mark (the closed hat comes later).
    const std::size_t span = 2 * (wav.rate / 10);
    ASSERT_GT(markSample, span);
    const double held = rt::RmsOf(std::vector<std::int16_t>(wav.frames.begin() + long(markSample - span),
                                                            wav.frames.begin() + long(markSample)));
    ASSERT_GT(held, 1000.0) << "the open hat does not sound";
    // The closed hat strikes where the level first leaves the held level. The engine's cut
    // release takes a voice from full level to silence in about 55 ms: from 60 ms after the
    // strike on, the open hat is 60 dB down.
    const std::vector<double> levels = WindowLevels(wav, markSample);
    const auto strike = std::find_if(levels.begin(), levels.end(),
                                     [&](double l) { return std::abs(l - held) > 0.1 * held; });
    ASSERT_NE(strike, levels.end()) << "the level never changed after the closed hat";
    const std::size_t struck = std::size_t(strike - levels.begin());
    constexpr std::size_t kWithin = 12, kChecked = 20;  // windows of 5 ms: 60 ms, then 100 ms checked
    ASSERT_GE(levels.size(), struck + kWithin + kChecked) << "the file ends too soon after the closed hat";
    const double after = *std::max_element(strike + kWithin, strike + kWithin + kChecked);
    EXPECT_LE(after, held / 1000.0) << "the open hat still sounds at " << 20 * std::log10(after / held) << " dB";
    std::fprintf(stderr, "open hat %.0f rms; closed hat after %.1f s; 60-160 ms later %.2f rms (%.1f dB)\n", held,
                 double(markSample / 2 + struck * (wav.rate / 200)) / wav.rate, after,
                 20 * std::log10(std::max(after, 1e-3) / held));
}

// --- Unloading a file -------------------------------------------------------------------------------

// args: an Orb file of three instruments, another of one. Both are downloaded; unloading the
// first frees its three instruments (found by the GUIDs of its headers) and leaves the other.
ORBI_TEST_CHILD(ctl_unload)
{
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CHECK_OR(kx.DownloadInstrument(args.at(0), 0), 3, "the download failed: 0x%x", unsigned(kx.GetLastError()));
    CHECK_OR(kx.DownloadInstrument(args.at(1), 1), 4, "the download failed: 0x%x", unsigned(kx.GetLastError()));
    CLoadedInstruments* list = kx.GetLoadedInstruments();
    CHECK_OR(list && list->HowManyLoaded() == 4, 5, "%d loaded", list ? list->HowManyLoaded() : -1);
    CHECK_OR(kx.UnloadFile(args.at(0)), 6, "the unload failed");
    list = kx.GetLoadedInstruments();
    CHECK_OR(list->HowManyLoaded() == 1, 7, "%d loaded after the unload", list->HowManyLoaded());
    CHECK_OR(std::string(list->GetFilePath()) == args.at(1), 8, "what is left came from %s", list->GetFilePath());
    CHECK_OR(!kx.UnloadFile(PathJoin(HomeDirectory(), "not-there.orb")), 9, "a missing file unloaded");
    return 0;
}

TEST(LinkFaults, UnloadingAFileFreesTheInstrumentsItsHeadersName)
{
    const std::string three = PathJoin(HomeDirectory(), "three.orb"), one = PathJoin(HomeDirectory(), "one.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(3, 1, 2), three));
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 1, 1), one));
    RunWithServer("ctl_unload", {three, one});
}

// --- What a session leaves in the private folders -------------------------------------------------

// args: the Orb file, the WAV card's file, a capture target. A client's session: a download,
// a note, the mixer's state read and written back, a short capture, settings read, the
// instrument freed.
ORBI_TEST_CHILD(ctl_session)
{
    const std::string& wav = args.at(1);
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CHECK_OR(kx.DownloadInstrument(args.at(0), 0), 3, "the download failed: 0x%x", unsigned(kx.GetLastError()));
    CHECK_OR(OpenRiverlinkMidiEx(0u << 24 | 64, kx::kOpenStationMode) == 0, 4, "port 0 did not open");
    CCapture capture;
    const tagCaptConfig config = CaptureConfig(args.at(2));
    CHECK_OR(capture.Configure(&config) && capture.Start(), 5, "no capture: %d", capture.GetLastError());
    CHECK_OR(SendRiverlinkMidi(0, 0x90, 60, 100) == 0, 6, "note-on refused");
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 7, "the card does not write");
    SendRiverlinkMidi(0, 0x80, 60, 0);
    CHECK_OR(capture.Stop(), 8, "the capture did not stop");
    CMixer mixer;
    std::vector<std::uint8_t> state(64 * 1024);
    DWORD size = DWORD(state.size());
    CHECK_OR(mixer.GetMixerState(state.data(), &size) && size > 0, 9, "no mixer state");
    CHECK_OR(mixer.SetMixerState(state.data(), size), 10, "the mixer state was refused");
    CKXSettings settings("Corvane MidiOut: Port 1");
    tagKXSettings synth{};
    CHECK_OR(settings.GetSynthConfig(&synth), 11, "no synthesizer settings");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 12, "port 0 did not close");
    return 0;
}

// Every file, folder and socket under `root` that its owner's group or others may use.
std::vector<std::string> OpenToOthers(const std::string& root, std::vector<std::string>& seen)
{
    std::vector<std::string> open;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        const std::string name = it->path().lexically_relative(root).string();
        seen.push_back(name);
        if (!S_ISLNK(st.st_mode) && (st.st_mode & 077))
            open.push_back(name + " " + std::to_string(st.st_mode & 0777));
    }
    return open;
}

TEST(LinkFaults, EveryFileASessionLeavesInTheServersAndClientsFoldersIsTheOwnersAlone)
{
    // The session's inputs and outputs lie outside the folders looked at.
    const std::string outside = PathJoin(HomeDirectory(), "session");
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    const std::string orb = PathJoin(outside, "one.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 1, 1), orb));
    ASSERT_EQ(::mkdir(PathJoin(outside, "card").c_str(), 0700), 0);
    const std::string wav = PathJoin(outside, "card/session.wav");

    const std::string oldHome = std::getenv("ORBI_HOME"), oldRuntime = std::getenv("ORBI_RUNTIME");
    {
        rt::PrivateFolders folders;  // fresh ones for the server and its clients
        ASSERT_TRUE(folders.made());
        const std::string home = std::getenv("ORBI_HOME"), runtime = std::getenv("ORBI_RUNTIME");
        // Looked at while the server runs (its sockets, sections, locks) and after it ended.
        const auto check = [&](const char* when) {
            std::vector<std::string> seen;
            const std::vector<std::string> homeOpen = OpenToOthers(home, seen);
            const std::vector<std::string> runtimeOpen = OpenToOthers(runtime, seen);
            EXPECT_TRUE(homeOpen.empty()) << when << ": " << ::testing::PrintToString(homeOpen);
            EXPECT_TRUE(runtimeOpen.empty()) << when << ": " << ::testing::PrintToString(runtimeOpen);
            std::fprintf(stderr, "%s: %zu entries looked at: %s\n", when, seen.size(),
                         ::testing::PrintToString(seen).c_str());
            return seen;
        };
        rt::MsgpumpServer server;
        ASSERT_TRUE(server.Start({.wavFile = wav})) << server.Output();
        EXPECT_EQ(rt::RunChild("ctl_session", {orb, wav, PathJoin(outside, "take.wav")}), 0);
        check("while the server runs");
        EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
        const std::vector<std::string> seen = check("after the server's end");
        EXPECT_NE(std::find(seen.begin(), seen.end(), "kx.dat"), seen.end()) << "no mixer state file";
    }
    setenv("ORBI_HOME", oldHome.c_str(), 1);
    setenv("ORBI_RUNTIME", oldRuntime.c_str(), 1);
}

}  // namespace
