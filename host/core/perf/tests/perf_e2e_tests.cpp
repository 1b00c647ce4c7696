// A performance end to end, every part a real process: a client downloads instruments from
// an Orb file onto three channels of two ports (and one attached nowhere) through the
// message server Msgpump32 on the WAV-file card, puts two effects into the mixer strip its
// notes play through (two contour EQs: their output depends on nothing but their input and
// parameters), saves the performance and plays a note. A fresh server and a fresh
// client then load the performance, save it again and play the same note: the two files hold
// the same stream bytes but for their times, and the card wrote the same samples. A save
// once the server has been killed or stopped fails and leaves the file as it was.
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mixer.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/engine_host.h"
#include "host/core/perf/perf_file.h"
#include "host/core/tests/host_fakes.h"
#include "platform/khost/khost.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/storage/storage.h"
#include "shared/kx_mixer.h"
#include "shared/kxeffects.h"
#include "enginectl/mixer_blob.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/folder_files.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::testing;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;
// Before the note: the effects' level and band gains glide one step a frame after a change
// (at most 32,767 frames) and the card may hold one step rendered before it; four steps
// later they have settled whatever the machine's load.
constexpr long long kSettledBytes = 4 * kCardStep;
constexpr std::uint8_t kKey = 64;
// Frames compared from the note's first sound: the note-off is sent only once the card has
// written them, so they hold the note whatever the machine's load.
constexpr std::size_t kComparedFrames = 12000;
// The note's strip level and pan, which only the restored mixer state gives the second server.
constexpr std::uint8_t kStripVolume = 70, kStripPan = 40;

std::string TwoInstrumentFile()
{
    rt::OrbPlan plan;
    for (int i = 0; i < 2; ++i) {
        rt::OrbWave w = rt::SineOrbWave(50 + 20 * static_cast<unsigned>(i), 20, 9000);
        rt::OrbInstrument inst;
        inst.name = "Tone " + std::to_string(i);
        inst.patch = static_cast<std::uint32_t>(i);
        inst.regions.push_back(rt::OrbRegion{0, 127, {}, {static_cast<int>(plan.waves.size())}});
        plan.waves.push_back(w);
        plan.instruments.push_back(inst);
    }
    const std::string path = PathJoin(HomeDirectory(), "tones.orb");
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    return path;
}

bool RunBatch(CEngineHost& host, CUiCalls& ui)
{
    host.StartInstrumentLoads(false, false, "Performance", 0);
    return ui.PumpUntil([&] { return !host.GetLoadQueue()->IsRunning(); }, kWaitMs);
}

// The mixer input channel that port 0's channel 0 plays through.
CInputChannel* NoteStrip(CEngineHost& host)
{
    BYTE routing[16] = {};
    if (!host.GetMidiChannelRouting(0, routing) || !host.GetMixer())
        return nullptr;
    return host.GetMixer()->GetInputChannel(2 * routing[0]);
}

// Ports 0 and 2 open (a program change reaches only an open port), rendering to the card.
bool OpenPorts()
{
    return OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0 &&
           OpenRiverlinkMidiEx(2u << 24 | 64, orbi::kx::kOpenStationMode) == 0;
}

// One note on port 0 channel 0, held until the card has written the compared frames, then
// released and let die away.
int PlayNote(CEngineHost& host, const std::string& wav)
{
    CHECK_OR(rt::WaitWavCardWrote(wav, kSettledBytes, kWaitMs), 41, "the card does not write");
    CHECK_OR(host.SendShortMidiCommand(0, 0x90, kKey, 100), 42, "note-on refused");
    CHECK_OR(rt::WaitWavCardSounded(wav, kComparedFrames, kWaitMs), 43, "the note did not sound");
    CHECK_OR(host.SendShortMidiCommand(0, 0x80, kKey, 0), 44, "note-off refused");
    CKx* kx = host.GetKx();
    CHECK_OR(rt::WaitUntil([&] { return kx->GetCurVoices() == 0; }, kWaitMs), 45, "the note never ended");
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 46, "the card stopped");
    CHECK_OR(CloseRiverlinkMidi(0) == 0 && CloseRiverlinkMidi(2) == 0, 47, "the ports did not close");
    return 0;
}

// The masks of each loaded instrument by name, for ports 0-3.
std::map<std::string, std::vector<DWORD>> Attachments(CEngineHost& host)
{
    std::map<std::string, std::vector<DWORD>> out;
    CLoadedInstruments* list = host.GetLoadedInstruments();
    list->UpdateHeadPosition(0, true);
    for (DWORD h = list->GetKX(); h != 0; h = list->GetNext())
        for (int port = 0; port < 4; ++port)
            out[list->GetName()].push_back(list->GetAttachedChannel(port));
    return out;
}

// One instrument on port 0 channels 0 and 9 and port 2 channel 3, one attached nowhere (the
// program-change service attaches the duplicates of a batch after it, in the server).
std::map<std::string, std::vector<DWORD>> Expected()
{
    return {{"Tone 0", {0x0201, 0, 0x0008, 0}}, {"Tone 1", {0, 0, 0, 0}}};
}

std::string Describe(const std::map<std::string, std::vector<DWORD>>& a)
{
    std::string s;
    for (const auto& [name, masks] : a) {
        s += name + ":";
        for (DWORD m : masks)
            s += " " + std::to_string(m);
        s += "; ";
    }
    return s;
}

// args: the Orb file, the performance to write, the WAV card's file.
ORBI_TEST_CHILD(perf_build_and_save)
{
    const std::string &orb = args.at(0), &perfFile = args.at(1), &wav = args.at(2);
    RecordingWindows windows;
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 2, "the host did not start");
    CHECK_OR(SetRiverlinkControl(RLC_DITHER_ENABLE, 0, 0) == 0, 3, "dither stays on");
    CHECK_OR(OpenPorts(), 9, "the ports did not open");

    host.QueueInstrumentLoad(orb, 0, 0, 0, 0, -1);
    host.QueueInstrumentLoad(orb, 0, 9, 0, 0, -1);
    host.QueueInstrumentLoad(orb, 0, 3, 2, 0, -1);
    host.QueueInstrumentLoad(orb, 1, -1, 0, 0, -1);
    CHECK_OR(RunBatch(host, *ui), 4, "the batch did not end");
    CHECK_OR(windows.prompts.empty(), 5, "a message box: %s", windows.prompts[0].text.c_str());
    std::map<std::string, std::vector<DWORD>> attached;
    CHECK_OR(rt::WaitUntil([&] { return (attached = Attachments(host)) == Expected(); }, kWaitMs), 6, "not attached as asked: %s", Describe(attached).c_str());

    CInputChannel* strip = NoteStrip(host);
    CHECK_OR(strip && strip->AddEffect(orbi::kx::kEffectContourEq) == 1 && strip->AddEffect(orbi::kx::kEffectContourEq) == 1,
             7, "the effects were not inserted");
    strip->GetControls()->volume.value = kStripVolume;
    strip->GetControls()->pan.value = kStripPan;
    // The engine gives an effect its defaults when it first runs it: the save waits for that,
    // so that the file holds them however quickly it follows the insert.
    const auto defaultsLoaded = [&](int n) {
        std::uint32_t flags = 0;
        const void* params = strip->GetEffect(n) ? strip->GetEffect(n)->GetInterface() : nullptr;
        if (params)
            std::memcpy(&flags, params, sizeof flags);
        return (flags & orbi::kxfx::kFlagRowLoaded) != 0;
    };
    CHECK_OR(rt::WaitUntil([&] { return defaultsLoaded(0) && defaultsLoaded(1); }, kWaitMs), 10,
             "the effects never ran");

    perf::CPerfEngineHost engine(&host);
    perf::CPerformanceFile file(engine, {}, &windows);
    CHECK_OR(file.Save(perfFile), 8, "the save failed: %s", windows.prompts.empty() ? "" : windows.prompts[0].text.c_str());
    return PlayNote(host, wav);
}

// args: the performance to load, the performance to write again, the WAV card's file.
ORBI_TEST_CHILD(perf_load_and_save)
{
    const std::string &perfFile = args.at(0), &again = args.at(1), &wav = args.at(2);
    RecordingWindows windows;
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 20, "the host did not start");
    CHECK_OR(SetRiverlinkControl(RLC_DITHER_ENABLE, 0, 0) == 0, 21, "dither stays on");
    CHECK_OR(OpenPorts(), 30, "the ports did not open");
    CHECK_OR(host.LoadedInstruments().empty(), 22, "a fresh server holds instruments");

    perf::CPerfEngineHost engine(&host);
    perf::CPerformanceFile file(engine, {}, &windows);
    CHECK_OR(file.Load(perfFile) == 1, 23, "the load failed");
    CHECK_OR(host.GetLoadQueue()->QueuedCount() == 4, 24, "%d loads queued", host.GetLoadQueue()->QueuedCount());
    CHECK_OR(RunBatch(host, *ui), 25, "the batch did not end");
    CHECK_OR(windows.prompts.empty(), 26, "a message box: %s", windows.prompts[0].text.c_str());
    std::map<std::string, std::vector<DWORD>> attached;
    CHECK_OR(rt::WaitUntil([&] { return (attached = Attachments(host)) == Expected(); }, kWaitMs), 27, "not attached as saved: %s", Describe(attached).c_str());
    CInputChannel* strip = NoteStrip(host);
    CHECK_OR(strip && strip->GetNumEffectsInUse() == 2 && strip->GetEffect(0) && strip->GetEffect(1) &&
                 strip->GetEffect(0)->GetID() == int(orbi::kx::kEffectContourEq) &&
                 strip->GetEffect(1)->GetID() == int(orbi::kx::kEffectContourEq),
             28, "the mixer's effects were not restored");
    CHECK_OR(strip->GetControls()->volume.value == kStripVolume && strip->GetControls()->pan.value == kStripPan, 31,
             "the strip's level and pan were not restored");

    perf::CPerformanceFile second(engine, {}, &windows);
    CHECK_OR(second.Save(again), 29, "the second save failed");
    return PlayNote(host, wav);
}

// The process's state letter in /proc (R, S, T, Z...); 0 once it has gone.
char ProcessState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// args: the Orb file, the performance to write, the server's pid, "kill" or "stop".
// A bank is loaded and saved; the server is then killed, or stopped for good, and a second
// save must fail, say so, and leave the file as it was.
ORBI_TEST_CHILD(perf_save_with_the_server_lost)
{
    const std::string &orb = args.at(0), &perfFile = args.at(1), &how = args.at(3);
    const pid_t server = static_cast<pid_t>(std::stol(args.at(2)));
    const std::string folder = perfFile.substr(0, perfFile.rfind('/'));
    RecordingWindows windows;
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 40, "the host did not start");
    perf::CPerfEngineHost engine(&host);

    // An engine that answers with nothing loaded: saved, instruments and all.
    CHECK_OR(perf::CPerformanceFile(engine, {}, &windows).Save(PathJoin(folder, "empty.zrp")), 41,
             "the save of nothing loaded failed");
    CHECK_OR(windows.prompts.empty(), 42, "a message box: %s", windows.prompts[0].text.c_str());

    host.QueueInstrumentLoad(orb, 0, 0, 0, 0, -1);
    host.QueueInstrumentLoad(orb, 1, 1, 0, 0, -1);
    CHECK_OR(RunBatch(host, *ui), 43, "the batch did not end");
    CHECK_OR(windows.prompts.empty(), 44, "a message box: %s", windows.prompts[0].text.c_str());
    CHECK_OR(rt::WaitUntil([&] { return host.LoadedInstruments().size() == 2; }, kWaitMs), 45, "the bank did not load");
    CHECK_OR(perf::CPerformanceFile(engine, {}, &windows).Save(perfFile), 46, "the first save failed");
    const std::string saved = rt::FileBytes(perfFile);
    const std::vector<std::string> names = rt::FolderNames(folder);

    if (how == "kill") {
        CHECK_OR(::kill(server, SIGKILL) == 0, 47, "the server could not be killed");
        CHECK_OR(rt::WaitUntil([&] { const char s = ProcessState(server); return s == 0 || s == 'Z'; }, kWaitMs), 48,
                 "the server did not end");
    } else {
        // A stopped server never answers: a request gives up after its wait, short here.
        orbi::kh::SetClientWaits({.greetingMs = 2000, .replyMs = 2000});
        CHECK_OR(rt::StopOutsideRecordWrite(server), 49, "the server could not be stopped");
        CHECK_OR(rt::WaitUntil([&] { return ProcessState(server) == 'T'; }, kWaitMs), 50, "the server did not stop");
    }
    CHECK_OR(!perf::CPerformanceFile(engine, {}, &windows).Save(perfFile), 51, "the save without a server succeeded");
    CHECK_OR(windows.prompts.size() == 1 && windows.prompts[0].text == "Unable to Write File:\n\t" + perfFile, 52,
             "%zu message boxes, the first: %s", windows.prompts.size(),
             windows.prompts.empty() ? "" : windows.prompts[0].text.c_str());
    CHECK_OR(rt::FileBytes(perfFile) == saved, 53, "the performance file changed");
    CHECK_OR(rt::FolderNames(folder) == names, 54, "the folder holds other files");
    return 0;
}

std::map<std::string, std::vector<std::uint8_t>> StreamsWithoutTimes(const std::string& file)
{
    std::map<std::string, std::vector<std::uint8_t>> out;
    storage::StorageFile f;
    EXPECT_TRUE(f.OpenStorage(file, true)) << file;
    std::vector<storage::StorageEntry> entries;
    f.List("", entries);
    for (const auto& e : entries) {
        std::vector<std::uint8_t> b(e.size);
        f.Open(e.name, storage::kModeRead);
        b.resize(f.Read(b.data(), b.size()));
        if (e.name != "0" && b.size() >= 56)
            std::fill(b.begin() + 4, b.begin() + 52, 0);
        out[e.name] = b;
    }
    return out;
}

// The frames from the first one that sounds.
std::vector<std::int16_t> FromFirstSound(const rt::CardWav& wav)
{
    return std::vector<std::int16_t>(wav.frames.begin() + long(rt::FirstSoundAt(wav.frames)), wav.frames.end());
}

TEST(PerformanceEndToEnd, AFreshServerLoadsThePerformanceAndTheSameNoteSoundsTheSame)
{
    const std::string orb = TwoInstrumentFile();
    // Each card file in a folder of its own (the card's file in progress is the largest there).
    std::string folders[3];
    for (int i = 0; i < 3; ++i) {
        folders[i] = PathJoin(HomeDirectory(), "perf" + std::to_string(i));
        ASSERT_EQ(mkdir(folders[i].c_str(), 0700), 0);
    }
    const std::string first = PathJoin(folders[0], "set.zrp"), again = PathJoin(folders[0], "again.zrp");
    const std::string wavA = PathJoin(folders[1], "a.wav"), wavB = PathJoin(folders[2], "b.wav");
    {
        rt::MsgpumpServer server;
        ASSERT_TRUE(server.Start({.wavFile = wavA})) << server.Output();
        EXPECT_EQ(rt::RunChild("perf_build_and_save", {orb, first, wavA}), 0);
        EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    }
    {
        rt::MsgpumpServer server;
        ASSERT_TRUE(server.Start({.wavFile = wavB})) << server.Output();
        EXPECT_EQ(rt::RunChild("perf_load_and_save", {first, again, wavB}), 0);
        EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    }

    auto a = StreamsWithoutTimes(first), b = StreamsWithoutTimes(again);
    ASSERT_EQ(a.count("400"), 1u);
    a.erase("0");
    b.erase("0");
    // The mixer blob holds each effect's whole parameter block, whose running state (filter
    // memories, smoothing) moves while the engine runs: its controls, slots, outputs, effect
    // registers and routing must match.
    ASSERT_EQ(b["400"].size(), a["400"].size());
    const std::size_t blocks = orbi::kxctl::kMixerBlobFixedBytes + 56;
    ASSERT_EQ(a["400"].size(), blocks + 2 * orbi::kxfx::kContourEqParamBytes + orbi::kxctl::kMixerBlobTailBytes);
    for (std::size_t k = 0; k < 2; ++k) {
        const std::size_t regs = blocks + k * orbi::kxfx::kContourEqParamBytes + orbi::kxfx::kModFxFirstReg;
        for (std::size_t i = regs; i < regs + 8 * orbi::kxfx::kModFxRegCount; ++i)
            EXPECT_EQ(b["400"][i], a["400"][i]) << "effect " << k << " register byte " << i - regs;
        for (auto* blob : {&a["400"], &b["400"]})
            std::fill(blob->begin() + long(blocks + k * orbi::kxfx::kContourEqParamBytes),
                      blob->begin() + long(blocks + (k + 1) * orbi::kxfx::kContourEqParamBytes), 0);
    }
    for (const auto& [name, bytes] : a)
        EXPECT_EQ(b[name], bytes) << "stream " << name;
    EXPECT_EQ(a.size(), b.size());

    const rt::CardWav wa = rt::ReadCardWav(wavA), wb = rt::ReadCardWav(wavB);
    ASSERT_NE(wa.rate, 0u);
    ASSERT_NE(wb.rate, 0u);
    const auto sa = FromFirstSound(wa), sb = FromFirstSound(wb);
    ASSERT_GE(sa.size(), 2 * kComparedFrames);
    ASSERT_GE(sb.size(), 2 * kComparedFrames);
    std::size_t differing = 0, firstDiffering = 0;
    for (std::size_t i = 0; i < 2 * kComparedFrames; ++i)
        if (sa[i] != sb[i] && differing++ == 0)
            firstDiffering = i;
    EXPECT_EQ(differing, 0u) << "from sample " << firstDiffering << " of the note";
    EXPECT_GT(rt::PeakOf(sa, 0, 2 * kComparedFrames), 50);  // the note, through the two EQs
}

// A save while the server is killed or stopped fails with its box, and the file keeps its
// instruments byte for byte.
TEST(PerformanceEndToEnd, ASaveWithoutAnAnsweringServerFailsAndKeepsTheFile)
{
    const std::string orb = TwoInstrumentFile();
    for (const char* how : {"kill", "stop"}) {
        SCOPED_TRACE(how);
        const std::string folder = PathJoin(HomeDirectory(), std::string("lost-") + how);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string file = PathJoin(folder, "set.zrp"), card = folder + "-card";
        ASSERT_EQ(mkdir(card.c_str(), 0700), 0);
        rt::MsgpumpServer server;
        ASSERT_TRUE(server.Start({.wavFile = PathJoin(card, "out.wav")})) << server.Output();
        EXPECT_EQ(rt::RunChild("perf_save_with_the_server_lost", {orb, file, std::to_string(server.pid()), how}), 0);
        // The file as the first save wrote it: both instruments (records of 552 bytes).
        const auto streams = StreamsWithoutTimes(file);
        ASSERT_EQ(streams.count("100"), 1u);
        EXPECT_EQ(streams.at("100").size(), 56u + 12u + 2 * 556u);
    }
}

}  // namespace
