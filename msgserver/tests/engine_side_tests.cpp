// The engine side end to end, every part a real process: the message server Msgpump32 on the
// WAV-file card, and clients that download Orb instruments through the mailbox, play them
// through the event ring, free them and go; what the card wrote is measured (silence, pitch,
// level). Clients killed in the middle of a download or a MIDI burst leave the server serving
// and the engine's instrument records and sample budget exact.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/midi/midi_ring.h"
#include "enginectl/kx_connection.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_state.h"
#include "platform/base/card_gate.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/registry/registry.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/kx_render_rig.h"  // MeasuredFrequency
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
namespace rt = orbi::testing;

constexpr int kWaitMs = 30000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps

// --- The phrase -------------------------------------------------------------------------------
// Three instruments at different programs, each a looped sine of its own period on every key
// (unity note 60, 44,100 Hz); the phrase plays one note on each, on channels 0, 1 and 2.
struct PhraseNote {
    std::uint32_t program;
    unsigned period;  // samples per cycle of the instrument's sine
    std::uint8_t channel;
    std::uint8_t key;
    std::uint8_t velocity;
    double Hz() const { return 44100.0 / period * std::pow(2.0, (key - 60) / 12.0); }
};
constexpr PhraseNote kPhrase[] = {
    {0, 100, 0, 60, 120},   // 441 Hz
    {40, 80, 1, 64, 90},    // 694.8 Hz
    {73, 126, 2, 55, 60},   // 262.2 Hz
};

std::string PhraseFile()
{
    rt::OrbPlan plan;
    for (const PhraseNote& n : kPhrase) {
        const rt::OrbWave w = rt::SineOrbWave(n.period);
        rt::OrbInstrument inst;
        inst.name = "Sine " + std::to_string(n.program);
        inst.patch = n.program;
        inst.regions.push_back(rt::OrbRegion{0, 127, {}, {static_cast<int>(plan.waves.size())}});
        plan.waves.push_back(w);
        plan.instruments.push_back(inst);
    }
    const std::string path = PathJoin(HomeDirectory(), "phrase.orb");
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    return path;
}

// --- A client --------------------------------------------------------------------------------
// What a client process sees of the engine, and the downloads and frees it asks the server for.
struct Engine {
    tagKXGlobal_Objs* block = nullptr;
    Arena* arena = nullptr;

    bool Attach()
    {
        if (IsSynthesizerLoaded() != 1)
            return false;
        block = rl::RlBlock();
        const std::lock_guard lock(rl::RlThisProcess().lock);
        arena = rl::RlThisProcess().arena;
        return block && arena;
    }
    // The download request in the block: instrument `index` of the file (or every one) on a
    // channel of port 0 (16: on none).
    void Request(const std::string& path, bool wholeFile, std::uint8_t channel, std::uint8_t index) const
    {
        tagKXDownloadRequest& d = block->download;
        d.requestLength = static_cast<std::uint32_t>(path.size() + 281);
        d.flags = wholeFile ? 1 : 0;
        d.port = 0;
        d.channel = channel;
        d.instrumentIndex = index;
        d.programOverride = 255;
        d.sharedPoolTable = ServerAddr();
        std::memset(d.path, 0, sizeof d.path);
        std::memcpy(d.path, path.data(), std::min(path.size(), sizeof d.path - 1));
    }
    WORD Download(const std::string& path, bool wholeFile, std::uint8_t channel, std::uint8_t index = 0) const
    {
        Request(path, wholeFile, channel, index);
        return rl::RlSendCommand(KXCMD_DOWNLOAD_INSTRUMENT, 0, 0, false);
    }
    // The handle of the instrument on a channel of port 0 (its record's own server address).
    std::uint32_t HandleOn(unsigned channel) const
    {
        const KernelAddr k = block->ports[0].channelInstrument[channel];
        const auto* rec = k ? static_cast<const tagKXWave*>(arena->bytes(k.offset, sizeof(tagKXWave))) : nullptr;
        return rec ? rec->handle.offset : 0;
    }
    // Packed fields, read by value.
    std::uint32_t Reserved() const { return block->waveManager.sampleInUse; }
    unsigned Loaded() const { return block->waveManager.loadedInstruments; }
    unsigned PercentFree() const { return block->waveManager.percentFree; }
    unsigned Voices() const { return block->activeVoices; }
    bool WaitVoicesGone() const
    {
        return rt::WaitUntil([&] { return Voices() == 0; }, kWaitMs);
    }
};

bool WaitCardWrote(const std::string& file, long long bytes) { return rt::WaitWavCardWrote(file, bytes, kWaitMs); }

// args: the phrase file, the WAV card's file. Downloads the three instruments onto their
// channels, opens port 0 through the DSP station, plays the phrase with silence around
// every note, frees the instruments one by one, closes the port and goes.
ORBI_TEST_CHILD(es_phrase)
{
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    const std::uint32_t reserved = e.Reserved();
    CHECK_OR(reserved == 0 && e.Loaded() == 0, 3, "%u bytes reserved, %u loaded before any download", reserved,
             e.Loaded());
    std::uint32_t handles[std::size(kPhrase)] = {};
    for (std::size_t i = 0; i < std::size(kPhrase); ++i) {
        const WORD r = e.Download(orb, false, kPhrase[i].channel, static_cast<std::uint8_t>(i));
        CHECK_OR(r == 0, 4, "instrument %zu did not download: 0x%x", i, unsigned(r));
        handles[i] = e.HandleOn(kPhrase[i].channel);
        CHECK_OR(handles[i] != 0, 5, "no instrument on channel %u", kPhrase[i].channel);
    }
    CHECK_OR(e.Loaded() == std::size(kPhrase) && e.Reserved() > reserved, 6, "%u loaded, %u reserved", e.Loaded(),
             e.Reserved());

    CHECK_OR(OpenRiverlinkMidiEx(64, kOpenStationMode) == 0, 7, "port 0 did not open");
    CHECK_OR(WaitCardWrote(wav, 2 * kCardStep), 8, "the card does not write");  // silence first
    for (const PhraseNote& n : kPhrase) {
        CHECK_OR(SendRiverlinkMidi(0, 0x90 | n.channel, n.key, n.velocity) == 0, 10, "note-on refused");
        CHECK_OR(WaitCardWrote(wav, 2 * kCardStep), 11, "the card stopped");
        CHECK_OR(SendRiverlinkMidi(0, 0x80 | n.channel, n.key, 0) == 0, 12, "note-off refused");
        CHECK_OR(e.WaitVoicesGone(), 13, "the note on channel %u never ended", n.channel);
        CHECK_OR(WaitCardWrote(wav, 2 * kCardStep), 14, "the card stopped");  // silence after the tail
    }
    CHECK_OR(KxMidiRefusedCount(*e.arena) == 0, 15, "the ring refused events");

    for (std::size_t i = 0; i < std::size(kPhrase); ++i) {
        const WORD r = rl::RlSendCommand(KXCMD_FREE_INSTRUMENT, 0, handles[i], false);
        CHECK_OR(r == 0, 20, "instrument %zu was not freed: 0x%x", i, unsigned(r));
        CHECK_OR(e.block->ports[0].channelInstrument[kPhrase[i].channel].offset == 0, 21, "channel %u still names it",
                 kPhrase[i].channel);
    }
    CHECK_OR(e.Loaded() == 0 && e.Reserved() == reserved && e.PercentFree() == 100, 22,
             "after the frees: %u loaded, %u reserved, %u%% free", e.Loaded(), e.Reserved(), e.PercentFree());
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 23, "port 0 did not close");
    return 0;
}

// args: an Orb file. Posts a download of the whole file and is killed as the server takes it.
ORBI_TEST_CHILD(es_killed_download)
{
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    e.Request(args.at(0), true, 16, 0);
    const DWORD server = e.block->mailbox.serverThread;
    KxMailboxWait wait;
    wait.wake = [server] {
        PostThreadMessage(server, WM_KX_SERVICE, KXCMD_MAILBOX_WAKE, 0);
        raise(SIGKILL);
    };
    KxMailboxSend(*e.arena, *e.block, KXCMD_DOWNLOAD_INSTRUMENT, 0, 0, false, wait);
    return 3;
}

// args: an Orb file, an event's name. Downloads the whole file onto channel 0, opens port 0
// through the DSP station and plays a burst on it; says when it is well into the burst and
// plays on until it is killed.
ORBI_TEST_CHILD(es_midi_burst)
{
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    CHECK_OR(e.Download(args.at(0), true, 0) == 0, 3, "the file did not download");
    CHECK_OR(OpenRiverlinkMidiEx(64, kOpenStationMode) == 0, 4, "port 0 did not open");
    HANDLE going = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    CHECK_OR(going, 5, "no event");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (unsigned n = 0; std::chrono::steady_clock::now() < end; ++n) {
        const DWORD key = 24 + n % 80;
        SendRiverlinkMidi(0, 0x90, key, 100);
        SendRiverlinkMidi(0, 0xB0, 7, n % 128);
        if (n % 3 != 0)
            SendRiverlinkMidi(0, 0x80, key, 0);  // a third of the notes are left sounding
        if (n == 1000)
            SetEvent(going);
    }
    return 6;  // never killed
}

// args: an Orb file, how many instruments it holds. The client after a killed one: the port
// the killed one left open was closed for it; what it had loaded, nobody else asked for, is
// freed for it and the whole budget is back; a port opens, a download, events and commands
// work as before.
ORBI_TEST_CHILD(es_after_kill)
{
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    const unsigned instruments = static_cast<unsigned>(std::stoul(args.at(1)));
    CHECK_OR(rt::WaitUntil([&] { return !KxMailboxPending(*e.arena, *e.block); }, kWaitMs), 3, "the mailbox stays busy");
    // A port the killed client left open is closed for it: no port is open and the station stopped.
    const auto portsClosed = [&] {
        std::uint32_t word;
        for (const tagKXPortBlock& p : e.block->ports) {
            std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(&p) + offsetof(tagKXPortBlock, openCount), 4);
            if (word != 0)
                return false;
        }
        std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(e.block) + offsetof(tagKXGlobal_Objs, outputFlags), 4);
        return (word & kOutputStationRunning) == 0;
    };
    CHECK_OR(rt::WaitUntil(portsClosed, kWaitMs), 30, "a port stays open after its client was killed");
    CHECK_OR(rt::WaitUntil([&] { return e.Loaded() == 0 && e.Reserved() == 0 && e.PercentFree() == 100; }, kWaitMs), 5,
             "after the kill: %u loaded, %u reserved, %u%% free", e.Loaded(), e.Reserved(), e.PercentFree());
    CHECK_OR(OpenRiverlinkMidiEx(64, kOpenStationMode) == 0, 31, "port 0 did not open");
    CHECK_OR(rt::WaitUntil([&] { return KxMidiRingPending(*e.block) == 0; }, kWaitMs), 4, "the ring is not read");
    CHECK_OR(e.WaitVoicesGone(), 7, "voices sound after the free");

    CHECK_OR(e.Download(args.at(0), true, 0) == 0, 9, "the file did not download again");
    const std::uint32_t reserved = e.Reserved();
    CHECK_OR(e.Loaded() == instruments && reserved > 0, 10, "%u loaded, %u reserved", e.Loaded(), reserved);
    const std::uint32_t refused = KxMidiRefusedCount(*e.arena);
    for (DWORD i = 0; i < 100; ++i)
        CHECK_OR(SendRiverlinkMidi(0, 0x90, 40 + i % 40, 90) == 0 && SendRiverlinkMidi(0, 0x80, 40 + i % 40, 0) == 0, 11,
                 "an event was refused");
    CHECK_OR(KxMidiRefusedCount(*e.arena) == refused, 12, "the ring refused events: the dead writer's lock?");
    CHECK_OR(rl::RlSendCommand(KXCMD_FREE_ALL_INSTRUMENTS, 0, 0, false) == 0, 13, "free-all failed");
    CHECK_OR(e.WaitVoicesGone(), 14, "voices sound after the free");
    CHECK_OR(e.Loaded() == 0 && e.Reserved() == 0, 15, "%u loaded, %u reserved", e.Loaded(), e.Reserved());
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 32, "port 0 did not close");
    return rl::RlSendCommand(0x800F, 0, 0, false) == 0 ? 0 : 16;
}

TEST(EngineSide, AClientDownloadsPlaysAPhraseOnThreeProgramsAndTheWavCardHoldsItsPitchesAndLevels)
{
    const std::string orb = PhraseFile();
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "phrase.wav");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("es_phrase", {orb, file}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto seconds = [&](std::size_t samples) { return double(samples) / 2 / wav.rate; };
    const std::size_t window = 2 * (wav.rate / 100);
    // The engine's dither is +-1: silence is nothing above it.
    const auto runs = rt::SoundingRuns(wav, 8);
    ASSERT_EQ(runs.size(), std::size(kPhrase)) << "the notes do not stand apart";
    const std::size_t first = runs.front().first, last = runs.back().second;
    EXPECT_GT(seconds(first), 0.2) << "no silence before the first note";
    EXPECT_LE(rt::PeakOf(wav.frames, 0, first - window), 1) << "something sounded before the first note";
    EXPECT_GT(seconds(wav.frames.size() - last), 0.2) << "no silence after the last release";
    EXPECT_LE(rt::PeakOf(wav.frames, last + window, wav.frames.size()), 1) << "something sounded after the last release";

    double previous = 1e9;
    for (std::size_t i = 0; i < std::size(kPhrase); ++i) {
        const PhraseNote& n = kPhrase[i];
        SCOPED_TRACE("note " + std::to_string(i) + " on channel " + std::to_string(n.channel));
        const auto [from, to] = runs[i];
        ASSERT_GT(seconds(to - from), 0.35) << "the note was not held";
        // The held part: from 50 ms after the start, 250 ms of it, in two halves.
        const std::size_t start = from + 2 * (wav.rate / 20), half = 2 * (wav.rate / 8);
        const std::vector<std::int16_t> a(wav.frames.begin() + long(start), wav.frames.begin() + long(start + half));
        const std::vector<std::int16_t> b(wav.frames.begin() + long(start + half),
                                          wav.frames.begin() + long(start + 2 * half));
        std::vector<std::int16_t> held(a);
        held.insert(held.end(), b.begin(), b.end());
        const double hz = rt::MeasuredFrequency(held) * wav.rate;
        EXPECT_NEAR(hz, n.Hz(), n.Hz() * 0.002);
        const double level = rt::RmsOf(held);
        EXPECT_NEAR(rt::RmsOf(a), rt::RmsOf(b), 0.03 * level) << "the level is not held";
        EXPECT_GT(level, 300.0);
        EXPECT_LT(level * 1.1, previous) << "the levels are not in the order of the velocities";
        previous = level;
        std::fprintf(stderr, "note %zu: %.2f Hz (%.2f expected), rms %.0f, %.3f s sounding\n", i, hz, n.Hz(), level,
                     seconds(to - from));
    }
}

// --- The card asleep ---------------------------------------------------------------------------
// args: the phrase file, the WAV card's file, a file for the send gap. Plays the phrase's first
// instrument three times on channel 0: note A at the default volume; note B after a volume
// controller of 40; then, once the card has been asleep 300 ms (the gate's sleeping bit), the volume
// back at 40 and note C at once. Writes the shortest and the longest time (microseconds) that can
// lie between the note-ons of B and C as sent (each send is timed from before to after).
using SendClock = std::chrono::steady_clock;

// Plays note 60 on port 0, channel 0, until its voices are gone; `sentFrom` and `sentTo` bound
// the note-on's send. 0, or the first failed step's code (from `code` on).
int TimedNote(const Engine& e, const std::string& wav, int code, SendClock::time_point& sentFrom,
              SendClock::time_point& sentTo)
{
    sentFrom = SendClock::now();
    CHECK_OR(SendRiverlinkMidi(0, 0x90, 60, 120) == 0, code, "note-on refused");
    sentTo = SendClock::now();
    // Two steps: the file grows a step at a time, and a card that caught up after a sleep
    // may be one period short of its next step, so one step could end the note at once.
    CHECK_OR(WaitCardWrote(wav, 2 * kCardStep), code + 1, "the card stopped");
    CHECK_OR(SendRiverlinkMidi(0, 0x80, 60, 0) == 0, code + 2, "note-off refused");
    CHECK_OR(e.WaitVoicesGone(), code + 3, "the note never ended");
    CHECK_OR(WaitCardWrote(wav, kCardStep), code + 4, "the card stopped");
    return 0;
}

// Whether the card has been asleep (the gate's sleeping bit) for 300 ms on end when asked
// repeatedly (a card that slept only now would have nothing to catch up).
struct SleptAWhile {
    const std::atomic<std::uint32_t>* gate;
    std::optional<SendClock::time_point> since;
    bool operator()()
    {
        const auto now = SendClock::now();
        if (!(gate->load() & kCardGateSleeping))
            since.reset();
        else if (!since)
            since = now;
        return since && now - *since >= std::chrono::milliseconds(300);
    }
};

long long Us(SendClock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

// The frame at which a note sounding over `run` (sample indices, stereo) begins: its first
// sample above the dither.
template <typename Run>
double NoteOnset(const rt::CardWav& wav, const Run& run)
{
    std::size_t at = run.first >= 2 * (wav.rate / 100) ? run.first - 2 * (wav.rate / 100) : 0;
    while (at < run.second && std::abs(int(wav.frames[at])) <= 8)
        ++at;
    return double(at / 2);
}

ORBI_TEST_CHILD(es_card_asleep)
{
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    CHECK_OR(e.Download(orb, false, 0, 0) == 0, 3, "the instrument did not download");
    CHECK_OR(OpenRiverlinkMidiEx(64, kOpenStationMode) == 0, 4, "port 0 did not open");
    CHECK_OR(WaitCardWrote(wav, 2 * kCardStep), 5, "the card does not write");
    SleptAWhile asleep{e.arena->word(kKxWordCardGate), {}};
    SendClock::time_point sentFrom, sentTo;  // the last note-on's send
    const auto note = [&](int code) { return TimedNote(e, wav, code, sentFrom, sentTo); };
    if (const int r = note(10))
        return r;
    CHECK_OR(SendRiverlinkMidi(0, 0xB0, 7, 40) == 0, 20, "controller refused");
    if (const int r = note(21))
        return r;
    const SendClock::time_point fromB = sentFrom, toB = sentTo;
    CHECK_OR(SendRiverlinkMidi(0, 0xB0, 7, 100) == 0, 30, "controller refused");
    CHECK_OR(rt::WaitUntil(std::ref(asleep), kWaitMs), 31, "the card never slept");
    CHECK_OR(SendRiverlinkMidi(0, 0xB0, 7, 40) == 0, 32, "controller refused");
    if (const int r = note(33))
        return r;
    std::ofstream(args.at(2)) << Us(sentFrom - toB) << ' ' << Us(sentTo - fromB);
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 40, "port 0 did not close");
    return 0;
}

// A clock-paced card sleeps through idle periods and plays them when a change comes: what was
// sent while it slept lands where the time of the send puts it (within a period), and a
// controller moved while it slept reaches the note after it, as it does with the card awake.
TEST(EngineSide, WhatIsSentWhileTheCardSleepsLandsWhereTheSendTimePutsIt)
{
    const std::string orb = PhraseFile();
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "asleep.wav"), gapFile = PathJoin(folder, "gap");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    ASSERT_EQ(rt::RunChild("es_card_asleep", {orb, file, gapFile}), 0) << server.Output();
    ASSERT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    const std::string out = server.Output();
    const std::string said = "underruns; slept ";
    ASSERT_NE(out.find(said), std::string::npos) << out;
    EXPECT_GT(std::stoull(out.substr(out.find(said) + said.size())), 0u) << out;

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);
    ASSERT_EQ(runs.size(), 3u) << "the notes do not stand apart";
    const auto onset = [&](std::size_t run) { return NoteOnset(wav, runs[run]); };
    const auto level = [&](std::size_t run) {
        const std::size_t start = runs[run].first + 2 * (wav.rate / 20), length = 2 * (wav.rate / 10);
        return rt::RmsOf(std::vector<std::int16_t>(wav.frames.begin() + long(start),
                                                   wav.frames.begin() + long(start + length)));
    };
    long long shortestUs = 0, longestUs = 0;
    std::ifstream(gapFile) >> shortestUs >> longestUs;
    ASSERT_GT(shortestUs, 0);
    ASSERT_GE(longestUs, shortestUs);
    const double shortest = double(shortestUs) * wav.rate / 1e6, longest = double(longestUs) * wav.rate / 1e6;
    const double fileGap = onset(2) - onset(1);
    // An event lands at the start of the first period played after it: up to a period after its
    // send; one period more for a card running a little late.
    constexpr double kSlack = 2 * 512;  // the WAV card's period is 512 frames
    EXPECT_GE(fileGap, shortest - kSlack);
    EXPECT_LE(fileGap, longest + kSlack);
    const double a = level(0), b = level(1), c = level(2);
    EXPECT_LT(b * 1.5, a) << "the volume controller did not lower note B";
    EXPECT_NEAR(c, b, 0.1 * b) << "note C was not played at the volume sent while the card slept";
    std::fprintf(stderr, "send gap %.0f-%.0f frames, file gap %.0f; rms A %.0f, B %.0f, C %.0f; onsets %.0f %.0f %.0f\n",
                 shortest, longest, fileGap, a, b, c, onset(0), onset(1), onset(2));
}

// args: the WAV card's file, the event to set once the card sleeps, the event that says the view
// holder was killed. Keeps port 0 open; the card must sleep before and again after the kill.
ORBI_TEST_CHILD(es_port_keeper)
{
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    CHECK_OR(OpenRiverlinkMidiEx(64, kOpenStationMode) == 0, 3, "port 0 did not open");
    CHECK_OR(WaitCardWrote(args.at(0), kCardStep), 4, "the card does not write");
    const std::atomic<std::uint32_t>* gate = e.arena->word(kKxWordCardGate);
    const auto asleep = [&] { return (gate->load() & kCardGateSleeping) != 0; };
    CHECK_OR(rt::WaitUntil(asleep, kWaitMs), 5, "the card never slept");
    HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    HANDLE killed = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(2).c_str());
    CHECK_OR(ready && killed && SetEvent(ready), 6, "no event");
    CHECK_OR(WaitForSingleObject(killed, kWaitMs) == WAIT_OBJECT_0, 7, "the holder was never killed");
    CHECK_OR(rt::WaitUntil(asleep, kWaitMs), 8, "the card stays awake for a client that is gone");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 9, "port 0 did not close");
    return 0;
}

// Takes a pointer into the block (which holds the card awake), then is killed.
ORBI_TEST_CHILD(es_view_killed)
{
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    void* objs = nullptr;
    CHECK_OR(GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &objs) == 0 && objs, 3, "no pointer into the block");
    const std::uint32_t word = e.arena->word(kKxWordCardGate)->load();
    CHECK_OR((word & kCardGateSleeping) == 0 && (word & ~(kCardGateSleeping | kCardGateChanged)) != 0, 4,
             "the card is not held awake (gate word %#x)", word);
    raise(SIGKILL);
    return 5;
}

// A client handed a pointer into the block keeps the card awake only while it lives: killed, it
// lets the card sleep again.
TEST(EngineSide, AKilledClientThatHeldTheCardAwakeLetsItSleepAgain)
{
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "held.wav");
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, "es.keeper.ready");
    HANDLE killed = CreateEvent(nullptr, TRUE, FALSE, "es.keeper.killed");
    ASSERT_TRUE(ready && killed);

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    const pid_t keeper = rt::SpawnChild("es_port_keeper", {file, "es.keeper.ready", "es.keeper.killed"});
    ASSERT_GT(keeper, 0);
    EXPECT_EQ(WaitForSingleObject(ready, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(rt::RunChild("es_view_killed"), 128 + SIGKILL);
    SetEvent(killed);
    EXPECT_EQ(rt::WaitChild(keeper), 0) << server.Output();
    CloseHandle(ready);
    CloseHandle(killed);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// args: the phrase file, the WAV card's file, a file for the send gap, the event to set once the
// card sleeps, the event that says the changer was killed. Plays note A, lets the card sleep, waits
// for the kill, then once the card has slept again plays note B; writes the shortest and the
// longest time (microseconds) between the two note-ons as sent.
ORBI_TEST_CHILD(es_gate_keeper)
{
    const std::string& wav = args.at(1);
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    CHECK_OR(e.Download(args.at(0), false, 0, 0) == 0, 3, "the instrument did not download");
    CHECK_OR(OpenRiverlinkMidiEx(64, kOpenStationMode) == 0, 4, "port 0 did not open");
    CHECK_OR(WaitCardWrote(wav, 2 * kCardStep), 5, "the card does not write");
    SleptAWhile asleep{e.arena->word(kKxWordCardGate), {}};
    SendClock::time_point fromA, toA, fromB, toB;
    if (const int r = TimedNote(e, wav, 10, fromA, toA))
        return r;
    CHECK_OR(rt::WaitUntil(std::ref(asleep), kWaitMs), 20, "the card never slept");
    HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(3).c_str());
    HANDLE killed = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(4).c_str());
    CHECK_OR(ready && killed && SetEvent(ready), 21, "no event");
    CHECK_OR(WaitForSingleObject(killed, kWaitMs) == WAIT_OBJECT_0, 22, "the changer was never killed");
    asleep.since.reset();
    CHECK_OR(rt::WaitUntil(std::ref(asleep), kWaitMs), 23, "the card stays awake for a changer killed in the gate");
    if (const int r = TimedNote(e, wav, 30, fromB, toB))
        return r;
    std::ofstream(args.at(2)) << Us(fromB - toA) << ' ' << Us(toB - fromA);
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 40, "port 0 did not close");
    return 0;
}

// Started with ORBI_FAULT_KILL_IN_CARD_GATE: its first change kills it inside the card gate.
ORBI_TEST_CHILD(es_gate_killed)
{
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    SendRiverlinkMidi(0, 0xB0, 7, 100);
    return 3;
}

// A client killed while inside the card gate (between entering and leaving) counts no more: the
// card sleeps again, and a note sent later lands where its send time puts it.
TEST(EngineSide, AClientKilledInsideTheCardGateLetsTheCardSleepAgain)
{
    const std::string orb = PhraseFile();
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "gate.wav"), gapFile = PathJoin(folder, "gap");
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, "es.gate.ready");
    HANDLE killed = CreateEvent(nullptr, TRUE, FALSE, "es.gate.killed");
    ASSERT_TRUE(ready && killed);

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    const pid_t keeper = rt::SpawnChild("es_gate_keeper", {orb, file, gapFile, "es.gate.ready", "es.gate.killed"});
    ASSERT_GT(keeper, 0);
    EXPECT_EQ(WaitForSingleObject(ready, kWaitMs), WAIT_OBJECT_0);
    ASSERT_EQ(setenv("ORBI_FAULT_KILL_IN_CARD_GATE", "1", 1), 0);
    const pid_t changer = rt::SpawnChild("es_gate_killed");
    unsetenv("ORBI_FAULT_KILL_IN_CARD_GATE");
    EXPECT_EQ(rt::WaitChild(changer), 128 + SIGKILL);
    SetEvent(killed);
    EXPECT_EQ(rt::WaitChild(keeper), 0) << server.Output();
    CloseHandle(ready);
    CloseHandle(killed);
    ASSERT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);
    ASSERT_EQ(runs.size(), 2u) << "the notes do not stand apart";
    const auto onset = [&](std::size_t run) { return NoteOnset(wav, runs[run]); };
    long long shortestUs = 0, longestUs = 0;
    std::ifstream(gapFile) >> shortestUs >> longestUs;
    ASSERT_GT(shortestUs, 0);
    const double shortest = double(shortestUs) * wav.rate / 1e6, longest = double(longestUs) * wav.rate / 1e6;
    const double fileGap = onset(1) - onset(0);
    constexpr double kSlack = 2 * 512;  // a period after the send, one more for a card running late
    EXPECT_GE(fileGap, shortest - kSlack);
    EXPECT_LE(fileGap, longest + kSlack);
}

// --- Streaming -------------------------------------------------------------------------------
// A sine ten times as long as the wave buffer limit (32,768 frames), so that it is streamed
// from its file: the service is woken by the engine's requests, never by a clock.
constexpr unsigned kStreamPeriod = 100;  // 441 Hz at the unity note
constexpr unsigned kStreamCycles = 10 * 32768 / kStreamPeriod;
constexpr std::uint8_t kStreamKeys[] = {60, 84};  // at unity, and two octaves up (four times the data rate)

// args: the Orb file, the WAV card's file. Downloads it onto channel 0, opens port 0 and holds
// a note on each key for 3 s, with silence between.
ORBI_TEST_CHILD(es_streamed)
{
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    CHECK_OR(e.Download(orb, true, 0) == 0, 3, "the file did not download");
    CHECK_OR(OpenRiverlinkMidiEx(64, kOpenStationMode) == 0, 4, "port 0 did not open");
    CHECK_OR(WaitCardWrote(wav, 2 * kCardStep), 5, "the card does not write");
    for (std::uint8_t key : kStreamKeys) {
        CHECK_OR(SendRiverlinkMidi(0, 0x90, key, 120) == 0, 6, "note-on refused");
        CHECK_OR(WaitCardWrote(wav, 3 * 44100 * 4), 7, "the card stopped");
        CHECK_OR(SendRiverlinkMidi(0, 0x80, key, 0) == 0, 8, "note-off refused");
        CHECK_OR(e.WaitVoicesGone(), 9, "the note never ended");
        CHECK_OR(WaitCardWrote(wav, 2 * kCardStep), 10, "the card stopped");
    }
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 11, "port 0 did not close");
    return 0;
}

TEST(EngineSide, AStreamedNoteIsFedFromItsFileForAsLongAsItIsHeld)
{
    rt::OrbPlan plan;
    plan.waves.push_back(rt::SineOrbWave(kStreamPeriod, kStreamCycles));
    rt::OrbInstrument inst;
    inst.regions.push_back(rt::OrbRegion{0, 127, {}, {0}});
    plan.instruments.push_back(inst);
    const std::string orb = PathJoin(HomeDirectory(), "long.orb");
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    const std::string folder = PathJoin(HomeDirectory(), "streamed-card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "streamed.wav");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("es_streamed", {orb, file}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);
    ASSERT_EQ(runs.size(), std::size(kStreamKeys)) << "the notes do not stand apart";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("key " + std::to_string(kStreamKeys[i]));
        const auto [from, to] = runs[i];
        ASSERT_GT(double(to - from) / 2 / wav.rate, 2.9) << "the note did not sound for as long as it was held";
        // The held part, from 100 ms to 2.8 s (before the release), left channel: a sine of
        // steady level with no step larger than its slope allows (a ring quarter not yet
        // filled, or filled late, breaks the phase or drops to silence).
        std::vector<std::int16_t> left;
        for (std::size_t at = from + 2 * (wav.rate / 10); at < from + 2 * (wav.rate * 28 / 10); at += 2)
            left.push_back(wav.frames[at]);
        const double hz = 44100.0 / kStreamPeriod * std::pow(2.0, (kStreamKeys[i] - 60) / 12.0);
        const double level = rt::RmsOf(left);
        ASSERT_GT(level, 300.0);
        const double slope = level * std::sqrt(2.0) * 2 * 3.14159265358979 * hz / wav.rate;
        int worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t n = 1; n < left.size(); ++n)
            if (std::abs(left[n] - left[n - 1]) > worst) {
                worst = std::abs(left[n] - left[n - 1]);
                worstAt = n;
            }
        EXPECT_LT(worst, slope * 1.1 + 4) << "a break " << double(worstAt) / wav.rate << " s into the held part";
        const std::size_t tenth = wav.rate / 10;
        for (std::size_t at = 0; at + tenth <= left.size(); at += tenth) {
            const std::vector<std::int16_t> part(left.begin() + long(at), left.begin() + long(at + tenth));
            ASSERT_NEAR(rt::RmsOf(part), level, 0.05 * level) << "at " << double(at) / wav.rate << " s";
        }
        EXPECT_NEAR(rt::MeasuredFrequency(left) * wav.rate / 2, hz, hz * 0.002);  // it reads stereo frames
    }
}

// args: an Orb file, "whole" or an instrument index, a channel, an event's name. Downloads,
// opens port 0 when the channel is below 16, says so through the event and waits to be killed.
ORBI_TEST_CHILD(es_hold_download)
{
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    const bool whole = args.at(1) == "whole";
    const auto index = static_cast<std::uint8_t>(whole ? 0 : std::stoul(args.at(1)));
    const auto channel = static_cast<std::uint8_t>(std::stoul(args.at(2)));
    CHECK_OR(e.Download(args.at(0), whole, channel, index) == 0, 3, "the download failed");
    if (channel < 16)
        CHECK_OR(OpenRiverlinkMidiEx(64, kOpenStationMode) == 0, 4, "port 0 did not open");
    HANDLE done = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(3).c_str());
    CHECK_OR(done && SetEvent(done), 5, "no event");
    pause();
    return 6;
}

// args: how many instruments must come to be loaded. 0 once they are (within the bound).
ORBI_TEST_CHILD(es_loaded)
{
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    const unsigned want = static_cast<unsigned>(std::stoul(args.at(0)));
    CHECK_OR(rt::WaitUntil([&] { return e.Loaded() == want && (want != 0 || e.Reserved() == 0); }, kWaitMs), 3,
             "%u loaded (%u expected), %u reserved", e.Loaded(), want, e.Reserved());
    return 0;
}

// Instruments go with the last client that asked for them: a client's whole file stays while
// another that asked for it (after it was loaded) lives; an instrument one asked for alone
// goes with it; one a channel of a port another client holds plays stays until that port
// closes.
TEST(EngineSide, InstrumentsGoWhenEveryClientThatAskedForThemHasEnded)
{
    rt::OrbPlan plan = rt::BasicOrbPlan(4, 4, 16);
    const std::string orb = PathJoin(HomeDirectory(), "four.orb");
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    rt::OrbPlan other = rt::BasicOrbPlan(2, 2, 4);
    const std::string two = PathJoin(HomeDirectory(), "two.orb");
    ASSERT_TRUE(rt::WriteOrbFile(other, two));
    HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, "es.ready");
    ASSERT_NE(ready, nullptr);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const auto start = [&](std::vector<std::string> args) {
        args.push_back("es.ready");
        const pid_t child = rt::SpawnChild("es_hold_download", args);
        EXPECT_EQ(WaitForSingleObject(ready, kWaitMs), WAIT_OBJECT_0);
        return child;
    };
    const auto end = [](pid_t child) {
        kill(child, SIGKILL);
        EXPECT_EQ(rt::WaitChild(child), 128 + SIGKILL);
    };

    const pid_t first = start({orb, "whole", "16"});
    const pid_t second = start({orb, "whole", "16"});  // all four were loaded already
    const pid_t single = start({two, "1", "16"});       // one instrument of the other file
    EXPECT_EQ(rt::RunChild("es_loaded", {"5"}), 0);
    end(first);
    EXPECT_EQ(rt::RunChild("es_loaded", {"5"}), 0) << "the second asker's instruments went with the first";
    end(single);
    EXPECT_EQ(rt::RunChild("es_loaded", {"4"}), 0);
    // The second one's port plays the other file's instrument on channel 3, asked for by one
    // that ends: it stays while the port is open.
    const pid_t player = start({orb, "0", "0"});
    const pid_t lender = start({two, "0", "3"});
    end(lender);
    end(second);
    // The file's first instrument (the player asked for it) and the lender's (on the player's
    // port) stay; the three only the second one asked for go.
    EXPECT_EQ(rt::RunChild("es_loaded", {"2"}), 0) << "instruments on an open port's channels went";
    end(player);
    EXPECT_EQ(rt::RunChild("es_loaded", {"0"}), 0);
    CloseHandle(ready);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// args: two events' names. Started while the server's start is held after the engine was
// published as up: it looks, says so through the first event, waits for the second (set once
// the server serves) and looks again. It finds no engine either time.
ORBI_TEST_CHILD(es_during_start)
{
    const bool servingHeld = IsEngineServing() != 0;
    const bool attachedHeld = IsSynthesizerLoaded() != 0;
    HANDLE looked = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(0).c_str());
    HANDLE served = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    CHECK_OR(looked && served && SetEvent(looked), 2, "no events");
    CHECK_OR(!servingHeld, 3, "the engine was said to serve while the server's start was held");
    CHECK_OR(!attachedHeld, 4, "a client attached while the server's start was held");
    CHECK_OR(WaitForSingleObject(served, kWaitMs) == WAIT_OBJECT_0, 5, "never told that the server serves");
    CHECK_OR(IsEngineServing() == 1, 6, "the server's engine is not said to serve");
    CHECK_OR(IsSynthesizerLoaded() == 0, 7, "a client that first looked during the start attached later");
    return 0;
}

// args: an Orb file of one instrument. The client's first request: a download onto channel 0.
ORBI_TEST_CHILD(es_first_download)
{
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    const WORD result = e.Download(args.at(0), false, 0);
    CHECK_OR(result == 0, 3, "the first download answered 0x%x", unsigned(result));
    CHECK_OR(e.Loaded() == 1 && e.HandleOn(0) != 0, 4, "the first download answered 0 with %u loaded", e.Loaded());
    return 0;
}

// The server is held in its start right after the engine is published as up (where the file
// monitor starts): a client that looks then finds no engine, now or after the server serves; a
// client started once the server has said it serves has its first download served.
TEST(EngineSide, OnlyAClientStartedOnceTheServerServesFindsTheEngineAndItsFirstDownloadIsServed)
{
    rt::OrbPlan plan = rt::BasicOrbPlan(1, 1, 1);
    const std::string orb = PathJoin(HomeDirectory(), "first.orb");
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    constexpr const char* kGo = "es.start.go";
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, kGo);
    HANDLE held = CreateEvent(nullptr, TRUE, FALSE, "es.start.go.held");
    HANDLE looked = CreateEvent(nullptr, TRUE, FALSE, "es.start.looked");
    HANDLE served = CreateEvent(nullptr, TRUE, FALSE, "es.start.served");
    ASSERT_TRUE(go && held && looked && served);

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.env.push_back(std::string("ORBI_FAULT_HOLD_MONITOR_START=") + kGo);
    pid_t early = -1;
    bool wasHeld = false;
    options.whileStarting = [&](pid_t) {
        wasHeld = WaitForSingleObject(held, kWaitMs) == WAIT_OBJECT_0;
        if (wasHeld) {
            early = rt::SpawnChild("es_during_start", {"es.start.looked", "es.start.served"});
            EXPECT_EQ(WaitForSingleObject(looked, kWaitMs), WAIT_OBJECT_0);
        }
        SetEvent(go);
    };
    ASSERT_TRUE(server.Start(options)) << server.Output();
    EXPECT_TRUE(wasHeld) << "the server's start was never held";
    SetEvent(served);
    ASSERT_GT(early, 0);
    EXPECT_EQ(rt::WaitChild(early), 0);
    EXPECT_EQ(rt::RunChild("es_first_download", {orb}), 0);
    for (HANDLE e : {go, held, looked, served})
        CloseHandle(e);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

TEST(EngineSide, AClientKilledInADownloadOrAMidiBurstLeavesTheServerServingAndTheBudgetExact)
{
    // Four instruments over sixteen waves of 40,000 frames: a download that takes a while.
    rt::OrbPlan plan = rt::BasicOrbPlan(4, 4, 16);
    for (rt::OrbWave& w : plan.waves)
        w.frames = 40000;
    const std::string orb = PathJoin(HomeDirectory(), "four.orb");
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    const std::string event = "es.burst";
    HANDLE going = CreateEvent(nullptr, TRUE, FALSE, event.c_str());
    ASSERT_NE(going, nullptr);

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    for (int round = 0; round < 2; ++round) {
        {
            SCOPED_TRACE("killed as its download is taken, round " + std::to_string(round));
            EXPECT_EQ(rt::RunChild("es_killed_download", {orb}), 128 + SIGKILL);
            EXPECT_EQ(rt::RunChild("es_after_kill", {orb, "4"}), 0);
        }
        {
            SCOPED_TRACE("killed in a MIDI burst, round " + std::to_string(round));
            ResetEvent(going);
            const pid_t burst = rt::SpawnChild("es_midi_burst", {orb, event});
            ASSERT_GT(burst, 0);
            const bool inBurst = WaitForSingleObject(going, kWaitMs) == WAIT_OBJECT_0;
            kill(burst, SIGKILL);
            EXPECT_EQ(rt::WaitChild(burst), 128 + SIGKILL);
            ASSERT_TRUE(inBurst);
            EXPECT_EQ(rt::RunChild("es_after_kill", {orb, "4"}), 0);
        }
    }
    CloseHandle(going);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// --- The MIDI loop a program starts -------------------------------------------------------------

// args: an event's name. A program's engine connection wants the MIDI loop, as the main
// program does at its start (it starts the loop, or keeps the running one too), says so and
// waits to be killed.
ORBI_TEST_CHILD(es_loop_keeper)
{
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CHECK_OR(kx.MidiLoop(1), 3, "the loop did not start (%#x)", unsigned(kx.GetResult()));
    HANDLE done = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(0).c_str());
    CHECK_OR(done && SetEvent(done), 4, "no event");
    if (args.size() > 1) {  // told to, the owner stops the loop and starts it again
        HANDLE again = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
        CHECK_OR(again && WaitForSingleObject(again, kWaitMs) == WAIT_OBJECT_0, 6, "never told");
        CHECK_OR(kx.MidiLoop(0), 7, "the loop did not stop (%#x)", unsigned(kx.GetResult()));
        CHECK_OR(kx.MidiLoop(1), 8, "the loop did not start again (%#x)", unsigned(kx.GetResult()));
        SetEvent(done);
    }
    pause();
    return 5;
}

// Whether the WAV card has closed its take (no file of it is being written in its folder).
bool CardTakeClosed(const std::string& wavFile)
{
    bool writing = false;
    if (DIR* d = opendir(PathFolder(wavFile).c_str())) {
        while (const dirent* e = readdir(d))
            writing = writing || std::string(e->d_name).rfind(".orbi-", 0) == 0;
        closedir(d);
    }
    struct stat st {};
    return !writing && ::lstat(audio::LatestWavCardFile(wavFile).c_str(), &st) == 0;
}

// args: "open" or "closed", the WAV card's file. Open: engine port 0 is open and the card
// writes. Closed: port 0 comes to be closed, the output stops and the card closes its take.
ORBI_TEST_CHILD(es_loop_port)
{
    Engine e;
    CHECK_OR(e.Attach(), 2, "no engine");
    const auto open = [&] { return std::uint32_t(e.block->ports[0].openCount) != 0; };
    if (args.at(0) == "open") {
        CHECK_OR(open(), 3, "port 0 is not open");
        CHECK_OR(WaitCardWrote(args.at(1), kCardStep), 4, "the card does not write");
        return 0;
    }
    CHECK_OR(rt::WaitUntil([&] { return !open(); }, kWaitMs), 5, "port 0 stays open (%u)",
             unsigned(e.block->ports[0].openCount));
    const auto stopped = [&] { return (std::uint32_t(e.block->outputFlags) & kOutputStationRunning) == 0; };
    CHECK_OR(rt::WaitUntil(stopped, kWaitMs), 6, "the output still runs");
    CHECK_OR(rt::WaitUntil([&] { return CardTakeClosed(args.at(1)); }, kWaitMs), 7, "the card's take still grows");
    return 0;
}

// The MIDI loop opens engine port 0 for the programs that want it: when the last of them ends,
// killed or not, the loop stops and the port closes; while one still runs, it stays.
TEST(EngineSide, TheMidiLoopAndItsPortGoWithTheLastProgramThatWantedThem)
{
    const char* const key = "SOFTWARE\\Halden\\Kestrel\\Settings";
    reg::WriteDword(HKEY_CURRENT_USER, key, "NumMidiOutDrv", 1);
    reg::WriteDword(HKEY_CURRENT_USER, key, "NumMidiInDrv", 0);
    reg::WriteString(HKEY_CURRENT_USER, key, "MidiOutDrv0", "Corvane MidiOut: Port 1");
    const std::string folder = PathJoin(HomeDirectory(), "loopcard");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "loop.wav");
    HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, "es.loop.ready");
    ASSERT_NE(ready, nullptr);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    const auto keeper = [&](std::vector<std::string> args = {}) {
        args.insert(args.begin(), "es.loop.ready");
        const pid_t child = rt::SpawnChild("es_loop_keeper", args);
        EXPECT_EQ(WaitForSingleObject(ready, kWaitMs), WAIT_OBJECT_0);
        return child;
    };
    const auto end = [](pid_t child) {
        kill(child, SIGKILL);
        EXPECT_EQ(rt::WaitChild(child), 128 + SIGKILL);
    };
    const auto log = [] {
        std::ifstream in(PathJoin(WindowsDirectory(), "crvdiag.log"), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    const pid_t alone = keeper();
    EXPECT_EQ(rt::RunChild("es_loop_port", {"open", file}), 0);
    end(alone);
    EXPECT_EQ(rt::RunChild("es_loop_port", {"closed", file}), 0) << "a killed program's loop plays on";

    const pid_t first = keeper();
    const pid_t second = keeper();  // finds the loop running and keeps it too
    end(first);
    EXPECT_TRUE(rt::WaitUntil([&] { return log().find("MIDI loopback kept: 1 ") != std::string::npos; }, kWaitMs))
        << log();
    EXPECT_EQ(rt::RunChild("es_loop_port", {"open", file}), 0) << "the loop went while a program still wanted it";
    end(second);
    EXPECT_EQ(rt::RunChild("es_loop_port", {"closed", file}), 0);

    // The owner stops the loop and starts it again: the program that held it still wants it.
    HANDLE again = CreateEvent(nullptr, FALSE, FALSE, "es.loop.again");
    ASSERT_NE(again, nullptr);
    const pid_t owner = keeper({"es.loop.again"});
    const pid_t holder = keeper();
    SetEvent(again);
    EXPECT_EQ(WaitForSingleObject(ready, kWaitMs), WAIT_OBJECT_0);
    const std::size_t before = log().size();
    end(owner);
    EXPECT_TRUE(rt::WaitUntil([&] { return log().find("MIDI loopback kept: 1 ", before) != std::string::npos; }, kWaitMs))
        << log();
    EXPECT_EQ(rt::RunChild("es_loop_port", {"open", file}), 0) << "the restarted loop forgot the program that held it";
    end(holder);
    EXPECT_EQ(rt::RunChild("es_loop_port", {"closed", file}), 0);
    CloseHandle(again);
    CloseHandle(ready);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// --- The mixer state on a full state folder -------------------------------------------------------

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fills the file system that holds `folder` to the last byte: a file of its own written until
// the write is refused for want of room. True when it ran full.
bool FillFileSystem(const std::string& folder)
{
    const int fd = ::open(PathJoin(folder, "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> chunk(64 * 1024, 'f');
    for (std::size_t size = chunk.size(); size > 0;) {
        if (::write(fd, chunk.data(), size) >= 0)
            continue;
        if (errno != ENOSPC)
            break;
        size /= 2;  // down to the last byte
    }
    const bool full = ::write(fd, chunk.data(), 1) < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

// In a mount namespace of its own, ORBI_HOME on a small file system: a first run keeps its mixer
// in kx.dat; in a second a client changes a level, the file system runs full and the server
// stops. Its stop and its log say the mixer state could not be kept and why; the old kx.dat is
// whole. Exit 77: no mount namespace can be made.
ORBI_TEST_CHILD(es_mixer_full_home)
{
    const std::string home = HomeDirectory();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    CHECK_OR(::mount("tmpfs", home.c_str(), "tmpfs", 0, "size=32m,mode=0700") == 0, 2, "tmpfs: %s", std::strerror(errno));
    const std::string kxdat = PathJoin(home, "kx.dat");
    {
        rt::MsgpumpServer first;
        CHECK_OR(first.Start(), 3, "the first server did not start: %s", first.Output().c_str());
        CHECK_OR(first.Stop() == 0, 4, "the first stop failed: %s", first.Output().c_str());
    }
    const std::string kept = FileText(kxdat);
    CHECK_OR(kept.size() == 5068, 5, "the first stop kept %zu bytes of mixer state", kept.size());

    rt::MsgpumpServer server;
    CHECK_OR(server.Start(), 6, "the server did not start: %s", server.Output().c_str());
    tagKXGlobal_Objs* block = nullptr;
    CHECK_OR(GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &block) == 0 && block, 7, "no engine");
    const std::uint8_t level = block->channels[9].volume.value;
    block->channels[9].volume.value = level == 11 ? 12 : 11;
    // What the server still writes to its output and its log has room, as files written before
    // the disk ran full; the rest is filled.
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".out") && name != "crvdiag.log")
            continue;
        const int fd = ::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC);
        CHECK_OR(fd >= 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(entry.file_size()), 64 * 1024) == 0, 8,
                 "no room kept for %s: %s", name.c_str(), std::strerror(errno));
        ::close(fd);
    }
    CHECK_OR(FillFileSystem(home), 9, "the file system did not run full");
    const int stopped = server.Stop();
    const std::string output = server.Output();
    const std::string log = FileText(PathJoin(home, "crvdiag.log"));
    std::fprintf(stderr, "%s", output.c_str());
    CHECK_OR(stopped == 0, 10, "the stop answered %d", stopped);
    const std::string why = std::strerror(ENOSPC);
    const std::size_t said = output.find("the mixer state could not be kept");
    CHECK_OR(said != std::string::npos && output.find(why, said) != std::string::npos, 11,
             "the stop did not say the mixer state was lost, and why");
    const std::size_t logged = log.find("Mixer state:");
    CHECK_OR(logged != std::string::npos && log.find(why, logged) != std::string::npos, 12,
             "the log did not say the mixer state was lost, and why: %s", log.c_str());
    CHECK_OR(FileText(kxdat) == kept, 13, "the kept kx.dat was changed");
    for (const auto& entry : std::filesystem::directory_iterator(home))
        CHECK_OR(entry.path().filename().string().find(".orbi-") == std::string::npos, 14, "%s was left beside kx.dat",
                 entry.path().c_str());
    return 0;
}

TEST(EngineSide, AMixerStateThatCannotBeKeptOnAFullDiskIsSaidAtTheStopAndInTheLog)
{
    const int rc = rt::RunChild("es_mixer_full_home");
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
