// The control library end to end, every part a real process: the message server Msgpump32
// (on the WAV-file card where sound is measured) and client processes that reach the engine
// through CKx. A port's download puts an instrument on one channel of that port, and only that
// channel sounds; the pitch wheel bends an imported SoundFont as far as the song's RPN 0 says
// and a native instrument as far as its stored range; a connection's loaded-instrument list
// shows what another process loaded.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "instfile/voxfile.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/kx_render_rig.h"  // MeasuredFrequency
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/sf2_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
namespace rt = orbi::testing;

constexpr int kWaitMs = 30000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps

// --- A port's download, heard -------------------------------------------------------------------
constexpr int kPort = 1;
constexpr int kChannel = 3;     // the instrument goes here
constexpr int kOtherChannel = 4;
constexpr unsigned kPeriod = 100;  // 441 Hz on key 60
constexpr BYTE kKey = 67;
const double kNoteHz = 44100.0 / kPeriod * std::pow(2.0, (kKey - 60) / 12.0);

// args: an Orb file (one looped sine instrument), the WAV card's file, a file to write where
// the card stood when the note on the other channel began. Downloads the instrument onto the
// channel of the port through the port object, opens the port through the DSP station and
// plays the key on the channel, then the same key on the other channel, with silence around.
ORBI_TEST_CHILD(ctl_port_note)
{
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CMPort* port = kx.GetPort(kPort);
    CHECK_OR(port && port->IsBound(), 3, "no port %d", kPort);
    CHECK_OR(port->DownloadInstrument(orb, kChannel, 0, -1), 4, "the download failed: 0x%x", unsigned(port->GetLastError()));
    CHECK_OR(port->GetInstrumentHandle(kChannel) != 0, 5, "no instrument on channel %d", kChannel);
    CHECK_OR(port->IsChannelFree(kOtherChannel), 6, "channel %d is taken", kOtherChannel);
    for (int p = 0; p < 4; ++p)
        if (p != kPort)
            CHECK_OR(kx.GetPort(p)->IsChannelFree(kChannel), 7, "port %d channel %d is taken", p, kChannel);
    std::string name;
    CHECK_OR(port->GetInstrumentName(name, kChannel) && name == "Sine", 8, "channel %d names \"%s\"", kChannel,
             name.c_str());

    CHECK_OR(OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, kx::kOpenStationMode) == 0, 10, "port %d did not open", kPort);
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 11, "the card does not write");  // silence first
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kChannel), kKey, 110), 12, "note-on refused");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 13, "the card stopped");
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | kChannel), kKey, 0), 14, "note-off refused");
    CHECK_OR(rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs), 15, "the note never ended");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 16, "the card stopped");

    std::ofstream(args.at(2)) << rt::WavCardBytes(wav);
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kOtherChannel), kKey, 110), 20, "note-on refused");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 21, "the card stopped");
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | kOtherChannel), kKey, 0), 22, "note-off refused");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 23, "the card stopped");
    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 24, "port %d did not close", kPort);
    return 0;
}

TEST(ControlEndToEnd, APortDownloadSoundsOnItsChannelAndNotOnTheNext)
{
    rt::OrbPlan plan;
    plan.waves.push_back(rt::SineOrbWave(kPeriod));
    rt::OrbInstrument inst;
    inst.name = "Sine";
    inst.patch = 12;
    inst.regions.push_back(rt::OrbRegion{0, 127, {}, {0}});
    plan.instruments.push_back(inst);
    const std::string orb = PathJoin(HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "port.wav");
    const std::string mark = PathJoin(HomeDirectory(), "other-channel-at");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("ctl_port_note", {orb, file, mark}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::size_t other = rt::CardMark(mark);
    ASSERT_GT(other, 0u);
    const auto seconds = [&](std::size_t samples) { return double(samples) / 2 / wav.rate; };
    const std::size_t window = 2 * (wav.rate / 100);
    // The engine's dither is +-1: silence is nothing above it.
    const auto runs = rt::SoundingRuns(wav, 8);
    ASSERT_EQ(runs.size(), 1u) << "one note sounds, not " << runs.size();
    const auto [from, to] = runs.front();
    EXPECT_GT(seconds(from), 0.2) << "no silence before the note";
    EXPECT_LE(rt::PeakOf(wav.frames, 0, from - window), 1) << "something sounded before the note";

    // The held part: from 50 ms after the start, 250 ms of it, in two halves.
    ASSERT_GT(seconds(to - from), 0.35) << "the note was not held";
    const std::size_t start = from + 2 * (wav.rate / 20), half = 2 * (wav.rate / 8);
    const std::vector<std::int16_t> a(wav.frames.begin() + long(start), wav.frames.begin() + long(start + half));
    const std::vector<std::int16_t> b(wav.frames.begin() + long(start + half), wav.frames.begin() + long(start + 2 * half));
    std::vector<std::int16_t> held(a);
    held.insert(held.end(), b.begin(), b.end());
    const double hz = rt::MeasuredFrequency(held) * wav.rate;
    EXPECT_NEAR(hz, kNoteHz, kNoteHz * 0.005);
    const double level = rt::RmsOf(held);
    EXPECT_GT(level, 300.0);
    EXPECT_NEAR(rt::RmsOf(a), rt::RmsOf(b), 0.03 * level) << "the level is not held";

    // The note on the other channel: from where the card stood when it began to the end of
    // the file (its whole note and more), nothing above the dither.
    ASSERT_GT(other, to) << "the first note still sounded when the second began";
    ASSERT_LT(other, wav.frames.size());
    const int peak = rt::PeakOf(wav.frames, other, wav.frames.size());
    EXPECT_LE(peak, 1) << "channel " << kOtherChannel << " sounded";
    EXPECT_GE(wav.frames.size() - other, std::size_t(4 * kCardStep / 2)) << "the second note was not held";
    std::fprintf(stderr, "channel %d: %.2f Hz (%.2f expected), rms %.0f, %.3f s sounding; channel %d: peak %d over %.3f s\n",
                 kChannel, hz, kNoteHz, level, seconds(to - from), kOtherChannel, peak,
                 seconds(wav.frames.size() - other));
}

// --- The pitch wheel ----------------------------------------------------------------------------
// An instrument imported from a SoundFont bends as far as the channel's range says: 2 semitones
// until the song's RPN 0 sets another; a native instrument's stored range is its own.
constexpr int kImportedChannel = 0, kNativeChannel = 1;
constexpr BYTE kBendKey = 60;
constexpr short kNativeBendRange = 7;

struct BendCase {
    int channel;
    int rpnZero;     // data sent for RPN 0 before the note; -1: none
    bool wheelUp;    // the wheel at full up once the note sounds (else at the centre)
    int semitones;   // the pitch heard, above the note's own
};
constexpr BendCase kBendCases[] = {
    {kImportedChannel, -1, false, 0},
    {kImportedChannel, -1, true, 2},
    {kImportedChannel, 12, true, 12},
    {kNativeChannel, 12, true, kNativeBendRange},
};

// args: the imported Orb file, the native one, the WAV card's file. Each goes to its channel of
// port 0; the cases play one after another, with silence between them.
ORBI_TEST_CHILD(ctl_pitch_wheel)
{
    const std::string& wav = args.at(2);
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CMPort* port = kx.GetPort(0);
    CHECK_OR(port && port->DownloadInstrument(args.at(0), kImportedChannel, 0, -1), 3, "the imported download failed");
    CHECK_OR(port->DownloadInstrument(args.at(1), kNativeChannel, 0, -1), 4, "the native download failed");
    CHECK_OR(OpenRiverlinkMidiEx(0u << 24 | 64, kx::kOpenStationMode) == 0, 5, "port 0 did not open");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 6, "the card does not write");
    const auto send = [&](int status, int channel, int data1, int data2) {
        return port->SendShortMidiCommand(BYTE(status | channel), BYTE(data1), BYTE(data2));
    };
    for (const BendCase& c : kBendCases) {
        if (c.rpnZero >= 0)
            CHECK_OR(send(0xB0, c.channel, 101, 0) && send(0xB0, c.channel, 100, 0) && send(0xB0, c.channel, 6, c.rpnZero),
                     10, "RPN 0 refused");
        CHECK_OR(send(0x90, c.channel, kBendKey, 110), 11, "note-on refused");
        // After the note has started, as a song bends a note it plays.
        if (c.wheelUp)
            CHECK_OR(send(0xE0, c.channel, 0x7F, 0x7F), 12, "the wheel refused");
        CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 13, "the card stopped");
        CHECK_OR(send(0x80, c.channel, kBendKey, 0) && send(0xE0, c.channel, 0x00, 0x40), 14, "note-off refused");
        CHECK_OR(rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs), 15, "the note never ended");
        CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 16, "the card stopped");
    }
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 17, "port 0 did not close");
    return 0;
}

TEST(ControlEndToEnd, ThePitchWheelBendsImportedSoundFontsAsTheSongSaysAndNativeInstrumentsAsStored)
{
    // A SoundFont of one looped sine, imported and saved as an Orb file as a user does.
    rt::Sf2Plan sf2Plan;
    sf2Plan.samples = {rt::SineSf2Sample(kPeriod)};
    sf2Plan.instruments = {{"Sine", {rt::Sf2Zone{{{rt::kGenSampleModes, 1}, {rt::kGenSampleId, 0}}}}}};
    sf2Plan.presets = {{"Sine", 0, 0, {rt::Sf2Zone{{{rt::kGenInstrument, 0}}}}}};
    const std::string sf2 = PathJoin(HomeDirectory(), "sine.sf2");
    rt::WriteBytes(sf2, rt::BuildSf2(sf2Plan));
    const std::string imported = PathJoin(HomeDirectory(), "imported.orb");
    {
        CVoxFile file;
        ASSERT_EQ(file.Load(sf2.c_str(), nullptr, nullptr), 1);
        ASSERT_EQ(file.Save(imported.c_str(), nullptr, nullptr), 1);
    }
    rt::OrbPlan nativePlan = rt::SineOrbPlan(kPeriod);
    nativePlan.instruments[0].patch = 1;
    nativePlan.instruments[0].bendRange = kNativeBendRange;
    const std::string native = PathJoin(HomeDirectory(), "native.orb");
    ASSERT_TRUE(rt::WriteOrbFile(nativePlan, native));
    const std::string folder = PathJoin(HomeDirectory(), "bend-card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "bend.wav");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("ctl_pitch_wheel", {imported, native, file}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto notes = rt::HeldNotes(wav);
    ASSERT_EQ(notes.size(), std::size(kBendCases)) << "one held note per case";
    const double base = 44100.0 / kPeriod;  // key 60 is each sine's own pitch
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const BendCase& c = kBendCases[i];
        const double want = base * std::pow(2.0, c.semitones / 12.0);
        const double hz = rt::MeasuredFrequency(notes[i]) * wav.rate;
        EXPECT_NEAR(hz, want, want * 0.005) << "channel " << c.channel << ", RPN 0 " << c.rpnZero << ", wheel "
                                            << (c.wheelUp ? "up" : "centred") << ": "
                                            << 12 * std::log2(hz / base) << " semitones";
        std::fprintf(stderr, "channel %d, RPN 0 %d, wheel %s: %.2f Hz, %.2f semitones (%d expected)\n", c.channel,
                     c.rpnZero, c.wheelUp ? "up" : "centred", hz, 12 * std::log2(hz / base), c.semitones);
    }
}

// --- The list, rebuilt after another process's download ------------------------------------------
// Two instruments: the holder loads the first, the other process the second.
rt::OrbPlan ListPlan()
{
    rt::OrbPlan plan;
    plan.waves.push_back(rt::SineOrbWave(100));
    plan.waves.push_back(rt::SineOrbWave(80));
    rt::OrbInstrument first;
    first.name = "Held Strings";
    first.bank = 0;
    first.patch = 48;
    first.regions.push_back(rt::OrbRegion{0, 127, {}, {0}});
    rt::OrbInstrument second;
    second.name = "Visiting Horn";
    second.bank = 2;
    second.patch = 60;
    second.regions.push_back(rt::OrbRegion{0, 127, {}, {1}});
    plan.instruments = {first, second};
    return plan;
}
constexpr int kVisitPort = 2;
constexpr int kVisitChannel = 5;

// args: the Orb file, the event it sets when its list is built, the event it waits for
// before it looks again. Holds a connection and its list across another process's download.
ORBI_TEST_CHILD(ctl_list_holder)
{
    const std::string& orb = args.at(0);
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CHECK_OR(kx.DownloadInstrument(orb, 0, 0), 3, "its own download failed: 0x%x", unsigned(kx.GetResult()));
    CLoadedInstruments* list = kx.GetLoadedInstruments();
    CHECK_OR(list, 4, "no list");
    list->UpdateHeadPosition(0, false);
    CHECK_OR(list->HowManyLoaded() == 1, 5, "%d listed before the other download", list->HowManyLoaded());
    const DWORD own = list->GetKX();
    CHECK_OR(own != 0 && std::string(list->GetName()) == "Held Strings", 6, "the list holds \"%s\"", list->GetName());

    HANDLE built = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    HANDLE look = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(2).c_str());
    CHECK_OR(built && look, 7, "no events");
    SetEvent(built);
    CHECK_OR(WaitForSingleObject(look, kWaitMs) == WAIT_OBJECT_0, 8, "never told to look");

    // The next positioning sees the engine's count changed and rebuilds on its own.
    list->UpdateHeadPosition(0, false);
    CHECK_OR(list->HowManyLoaded() == 2, 10, "%d listed after the other download", list->HowManyLoaded());
    DWORD visitor = 0;
    for (DWORD h = list->GetKX(); h != 0; h = list->GetNext())
        if (h != own)
            visitor = h;
    CHECK_OR(visitor != 0, 11, "the other process's instrument is not listed");
    list->UpdateHeadPosition(visitor, false);
    CHECK_OR(list->GetKX() == visitor, 12, "the cursor did not go to it");
    CHECK_OR(std::string(list->GetName()) == "Visiting Horn", 13, "it is named \"%s\"", list->GetName());
    CHECK_OR(list->GetBankNumber() == 2 && list->GetInstNumber() == 60, 14, "bank %ld program %ld", list->GetBankNumber(),
             list->GetInstNumber());
    CHECK_OR(std::string(list->GetFilePath()) == orb, 15, "its file is \"%s\"", list->GetFilePath());
    CHECK_OR(list->GetAttachedPort() == 1u << kVisitPort && list->GetAttachedChannel(kVisitPort) == 1u << kVisitChannel,
             16, "attached ports 0x%x, channels 0x%x", unsigned(list->GetAttachedPort()),
             unsigned(list->GetAttachedChannel(kVisitPort)));
    // Through the port and channel it went to, and through this connection's port object.
    CHECK_OR(list->GetLoadedInstrument(kVisitPort, kVisitChannel) == visitor, 17, "not found on its channel");
    WORD bankPatch = 0;
    CHECK_OR(kx.GetPort(kVisitPort)->GetInstrumentBankPatch(&bankPatch, kVisitChannel) && bankPatch == (2 << 8 | 60), 18,
             "the port answers 0x%x", unsigned(bankPatch));
    // The own instrument is still there, unchanged.
    list->UpdateHeadPosition(own, false);
    CHECK_OR(std::string(list->GetName()) == "Held Strings" && list->GetBankNumber() == 0 && list->GetInstNumber() == 48,
             19, "its own instrument reads \"%s\" %ld/%ld", list->GetName(), list->GetBankNumber(), list->GetInstNumber());
    return 0;
}

// args: the Orb file, two events' names. Another connection in another process downloads the
// second instrument onto a channel of a port, says so through the first event and stays until
// the second is set (an instrument goes with the last process that asked for it).
ORBI_TEST_CHILD(ctl_visitor)
{
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CMPort* port = kx.GetPort(kVisitPort);
    CHECK_OR(port && port->DownloadInstrument(args.at(0), kVisitChannel, 1, -1), 3, "the download failed: 0x%x",
             port ? unsigned(port->GetLastError()) : 0u);
    HANDLE visited = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    HANDLE leave = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(2).c_str());
    CHECK_OR(visited && leave && SetEvent(visited), 4, "no events");
    CHECK_OR(WaitForSingleObject(leave, kWaitMs) == WAIT_OBJECT_0, 5, "never told to leave");
    return 0;
}

// --- The engine's memory figure ---------------------------------------------------------------

std::uint64_t FigureBytes(const std::string& text)
{
    const std::string unit = " bytes";
    if (text.size() <= unit.size() || text.compare(text.size() - unit.size(), unit.size(), unit) != 0)
        return ~std::uint64_t{0};
    return std::strtoull(text.c_str(), nullptr, 10);
}

// args: an Orb file with one instrument over a wave of `frames` 16-bit mono frames. The figure
// grows by at least the wave's bytes with the instrument loaded and goes back when it is freed.
ORBI_TEST_CHILD(ctl_memory_figure)
{
    const std::uint64_t waveBytes = 2 * std::stoull(args.at(1));
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    const std::string empty = kx.GetMemoryAllocated();
    CHECK_OR(FigureBytes(empty) != ~std::uint64_t{0}, 3, "the figure reads \"%s\"", empty.c_str());
    CHECK_OR(kx.DownloadInstrument(args.at(0), 0), 4, "the download failed: 0x%x", unsigned(kx.GetResult()));
    const std::string loaded = kx.GetMemoryAllocated();
    CHECK_OR(FigureBytes(loaded) >= FigureBytes(empty) + waveBytes, 5,
             "with %llu bytes of samples loaded the figure reads \"%s\" (\"%s\" before)",
             static_cast<unsigned long long>(waveBytes), loaded.c_str(), empty.c_str());
    CHECK_OR(kx.UnloadFile(args.at(0)), 6, "the unload failed: 0x%x", unsigned(kx.GetResult()));
    CHECK_OR(kx.GetMemoryAllocated() == empty, 7, "after the unload the figure reads \"%s\", not \"%s\"",
             kx.GetMemoryAllocated().c_str(), empty.c_str());
    return 0;
}

TEST(ControlEndToEnd, TheMemoryFigureShowsWhatTheEngineHolds)
{
    const std::string orb = PathJoin(HomeDirectory(), "memory.orb");
    rt::OrbPlan plan = rt::SineOrbPlan(100);
    plan.instruments[0].uniqueGuid = true;
    plan.waves[0] = rt::SineOrbWave(100, 2000);
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("ctl_memory_figure", {orb, std::to_string(plan.waves[0].frames)}), 0);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// --- Names relative to the client's folder ----------------------------------------------------

// args: a folder holding sine.orb (the server runs in another). From that folder, the file is
// downloaded by its bare name through the connection and through a port, listed with its full
// path and unloaded by name; a name whose full path does not fit the request is refused.
ORBI_TEST_CHILD(ctl_relative_names)
{
    const std::string full = CanonicalPath(PathJoin(args.at(0), "sine.orb"));
    CHECK_OR(::chdir(args.at(0).c_str()) == 0, 2, "no folder");
    CKx kx;
    CHECK_OR(kx.IsBound(), 3, "no engine");
    CHECK_OR(kx.DownloadInstrument("sine.orb", 0), 4, "the download by name answered 0x%x", unsigned(kx.GetResult()));
    CLoadedInstruments* list = kx.GetLoadedInstruments();
    CHECK_OR(list, 5, "no list");
    list->UpdateHeadPosition(0, false);
    CHECK_OR(list->HowManyLoaded() == 1 && full == list->GetFilePath(), 6, "%d listed, from \"%s\"",
             list->HowManyLoaded(), list->GetFilePath());
    CHECK_OR(kx.UnloadFile("sine.orb"), 7, "the unload by name failed");
    list->UpdateHeadPosition(0, false);
    CHECK_OR(list->HowManyLoaded() == 0, 8, "%d listed after the unload", list->HowManyLoaded());
    CMPort* port = kx.GetPort(kPort);
    CHECK_OR(port && port->DownloadInstrument("./sine.orb", kChannel, 0, -1), 9, "the port's download answered 0x%x",
             port ? unsigned(port->GetLastError()) : 0u);
    std::string name;
    CHECK_OR(port->GetInstrumentName(name, kChannel) && name == "Sine", 10, "channel %d holds \"%s\"", kChannel,
             name.c_str());
    // Short as given, too long once the folder is before it: never cut, nothing sent.
    const std::string longName = std::string(250 - 4, 'p') + ".orb";
    CHECK_OR(full.size() - 8 + longName.size() >= 256, 11, "the folder is too short for the case");
    CHECK_OR(!kx.DownloadInstrument(longName, 0) && kx.GetResult() == kxctl::kKxBadArgument, 12, "answered 0x%x",
             unsigned(kx.GetResult()));
    return 0;
}

TEST(ControlEndToEnd, ANameRelativeToTheClientsFolderIsDownloadedListedAndUnloaded)
{
    const std::string folder = PathJoin(HomeDirectory(), "client-folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(kPeriod), PathJoin(folder, "sine.orb")));
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    ASSERT_NE(CanonicalPath("."), CanonicalPath(folder)) << "the server must run from another folder";
    EXPECT_EQ(rt::RunChild("ctl_relative_names", {folder}), 0);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

TEST(ControlEndToEnd, TheLoadedListRebuildsAfterAnotherProcessDownloads)
{
    const std::string orb = PathJoin(HomeDirectory(), "list.orb");
    ASSERT_TRUE(rt::WriteOrbFile(ListPlan(), orb));
    const std::string builtName = "ctl.built", lookName = "ctl.look", visitedName = "ctl.visited",
                      leaveName = "ctl.leave";
    HANDLE built = CreateEvent(nullptr, TRUE, FALSE, builtName.c_str());
    HANDLE look = CreateEvent(nullptr, TRUE, FALSE, lookName.c_str());
    HANDLE visited = CreateEvent(nullptr, TRUE, FALSE, visitedName.c_str());
    HANDLE leave = CreateEvent(nullptr, TRUE, FALSE, leaveName.c_str());
    ASSERT_TRUE(built && look && visited && leave);

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const pid_t holder = rt::SpawnChild("ctl_list_holder", {orb, builtName, lookName});
    ASSERT_GT(holder, 0);
    const bool wasBuilt = WaitForSingleObject(built, kWaitMs) == WAIT_OBJECT_0;
    pid_t visitor = -1;
    if (wasBuilt) {
        visitor = rt::SpawnChild("ctl_visitor", {orb, visitedName, leaveName});
        EXPECT_EQ(WaitForSingleObject(visited, kWaitMs), WAIT_OBJECT_0) << "the visitor did not download";
    }
    SetEvent(look);
    EXPECT_TRUE(wasBuilt) << "the holder did not build its list";
    EXPECT_EQ(rt::WaitChild(holder), 0);
    SetEvent(leave);
    if (visitor > 0) {
        EXPECT_EQ(rt::WaitChild(visitor), 0);
    }
    for (HANDLE h : {built, look, visited, leave})
        CloseHandle(h);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

}  // namespace
