// Downloads end to end, between real processes: a server that runs InitDriver with the engine
// module and the DSP station in its kernel host, plays port 0 through the station to the null
// card and taps the engine's output; a client that downloads Orb files through the mailbox,
// plays notes through the MIDI ring and measures what the engine rendered: the pitch of a sine
// sample on two keys, its level at three velocities, silence after notes sent while a download
// held the engine, and a free while the note sounds that leaves the budget where it was.
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/core/voice_params.h"
#include "engine/midi/midi_ring.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "instfile/vox.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "shared/dspdeck_requests.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"
#include "shared/zrif.h"
#include "testing/child.h"
#include "testing/debian_package.h"
#include "testing/kx_render_rig.h"
#include "testing/orb_fixture.h"
#include "testing/resident.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
namespace rt = orbi::testing;

constexpr const char* kReady = "dl.ready";
constexpr DWORD kWaitMs = 30000;
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kFrameBytes = 4;                // stereo 16-bit
constexpr std::uint32_t kCaptureBytes = 24u << 20;      // about 140 s: the tap never wraps in a test
constexpr unsigned kPeriod = 100;                       // the sine: 441 Hz at 44,100 Hz
constexpr double kSineHz = double(kRate) / kPeriod;
constexpr std::int16_t kSineAmplitude = 16000;
constexpr double kPi = 3.14159265358979323846;
constexpr double kPitchTolerance = 0.002;               // relative
constexpr double kLevelTolerance = 0.03;                // relative, of a level ratio
constexpr int kSilencePeak = 8;                         // what counts as nothing sounding

void Signal(const char* name)
{
    if (HANDLE e = OpenEvent(EVENT_ALL_ACCESS, FALSE, name)) {
        SetEvent(e);
        CloseHandle(e);
    }
}

// The station's output table index of the card named `name`, or -1.
int OutputNamed(HANDLE station, const char* name)
{
    std::uint32_t in[2] = {DSPDECK_CMD_GET_DEVICE_COUNT, 0};
    std::uint32_t count[2] = {};
    ULONG_PTR info = 0;
    devio::Control(station, IOCTL_DSPDECK_COMMAND, in, 4, count, 8, &info);
    for (std::uint32_t i = 0; i < count[1]; ++i) {
        zrif::tagZRIFDeviceInfo caps{};
        in[0] = DSPDECK_CMD_GET_DEVICE_CAPS;
        in[1] = i;
        devio::Control(station, IOCTL_DSPDECK_COMMAND, in, 8, &caps, sizeof caps, &info);
        if (std::strcmp(caps.name, name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// The message server: InitDriver, port 0 open through the station to the null card, the
// engine's capture tap over the whole run, and the loop that serves the mailbox through the
// handler token.
ORBI_TEST_CHILD(dl_server)
{
    MSG msg;
    PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
    if (rt::StartRivlinkHost(args.at(0).c_str(), true) != STATUS_SUCCESS)
        return 2;
    tagKXGlobal_Objs* block = InitDriver();
    if (!block)
        return 3;
    auto* entry = static_cast<RivlinkHandlerEntry*>(kh::TokenTarget(block->mailbox.handlerToken, kRivlinkHandlerToken));
    HANDLE station = CreateFile(kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!entry || station == INVALID_HANDLE_VALUE)
        return 4;
    const int null = OutputNamed(station, "Null output");
    if (null < 0)
        return 5;
    reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, static_cast<DWORD>(null));
    reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputSampleRate, kRate);
    reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetBitWidth, 16);

    Arena& arena = kh::HostArena();
    const KernelAddr capture = arena.Allocate(kCaptureBytes, MakeTag("Tap "), MakeTag("Test"));
    if (!capture)
        return 6;
    block->captureOutputPairs = 1;
    block->captureWrapLimit = kCaptureBytes - 1;
    block->capturePosition = 0;
    block->captureByteCount = 0;
    block->captureBuffer = capture;
    block->captureFlags = kCaptureOpen | kCaptureRunning | kCaptureStereo | kCapture16Bit;
    if (OpenRiverlinkMidiEx(0u << 24 | 64, kOpenStationMode) != 0)
        return 7;

    Signal(kReady);
    bool quit = false;
    while (!quit && GetMessage(&msg, 0, 0, 0) > 0) {
        KxMailboxServe(arena, *block, [&](std::uint16_t code, std::uint16_t argument, std::uint32_t pointer) {
            entry->handler(code, argument, pointer);
        });
        if (msg.message == WM_KX_SERVICE)
            entry->handler(WM_KX_SERVICE, static_cast<WORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
        quit = msg.message == WM_KX_SHUTDOWN;
    }
    CloseRiverlinkMidi(0);
    block->captureFlags = 0;
    CloseHandle(station);
    if (CleanupDriver() != 1)
        return 8;
    kh::Stop();
    return 0;
}

// --- The client -------------------------------------------------------------------------------

// What a client sees of the engine: the block, the arena, the tap.
class Client {
public:
    bool Attach()
    {
        block = RlBlock();
        const std::lock_guard lock(RlThisProcess().lock);
        arena = RlThisProcess().arena;
        return block && arena;
    }
    std::uint32_t Captured() const
    {
        return std::atomic_ref<std::uint32_t>(block->captureByteCount).load(std::memory_order_acquire);
    }
    // Waits until the tap holds `bytes` (bounded); false when it never did.
    bool WaitCaptured(std::uint32_t bytes) const
    {
        return rt::WaitUntil([&] { return Captured() >= bytes; }, kWaitMs);
    }
    static std::uint32_t Seconds(double s) { return static_cast<std::uint32_t>(s * kRate) * kFrameBytes; }
    // Interleaved frames of the tap between two byte counts (captured already).
    std::vector<std::int16_t> Frames(std::uint32_t from, std::uint32_t to) const
    {
        std::vector<std::int16_t> out((to - from) / 2);
        if (const void* p = arena->bytes(block->captureBuffer.offset + from, to - from))
            std::memcpy(out.data(), p, 2 * out.size());
        return out;
    }
    // Plays for `seconds` from now; the frames of the last `measured` seconds of it.
    std::vector<std::int16_t> Listen(double seconds, double measured) const
    {
        const std::uint32_t from = Captured();
        const std::uint32_t to = from + Seconds(seconds);
        if (!WaitCaptured(to))
            return {};
        return Frames(to - Seconds(measured), to);
    }
    // One event through the MIDI entry point; false when the ring refused it.
    bool Note(std::uint8_t status, std::uint8_t key, std::uint8_t velocity) const
    {
        const std::uint32_t refused = KxMidiRefusedCount(*arena);
        return SendRiverlinkMidi(0, status, key, velocity) == 0 && KxMidiRefusedCount(*arena) == refused;
    }
    // Waits for the tap to fall silent after a note-off (the release), bounded.
    bool WaitSilence() const
    {
        for (int i = 0; i < 100; ++i)
            if (Peak(Listen(0.05, 0.05)) <= kSilencePeak)
                return true;
        return false;
    }
    WORD Download(const std::string& path, std::uint8_t channel, std::uint32_t flags = 1) const
    {
        tagKXDownloadRequest& d = block->download;
        d.requestLength = static_cast<std::uint32_t>(path.size() + 281);
        d.flags = flags;
        d.port = 0;
        d.channel = channel;
        d.instrumentIndex = 0;
        d.programOverride = 255;
        d.sharedPoolTable = ServerAddr();
        std::memset(d.path, 0, sizeof d.path);
        std::memcpy(d.path, path.data(), std::min(path.size(), sizeof d.path - 1));
        return RlSendCommand(KXCMD_DOWNLOAD_INSTRUMENT, 0, 0, false);
    }
    // The handle of the instrument on a channel of port 0 (its record's own server address).
    std::uint32_t HandleOn(unsigned channel) const
    {
        const KernelAddr k = block->ports[0].channelInstrument[channel];
        const auto* rec = k ? static_cast<const tagKXWave*>(arena->bytes(k.offset, sizeof(tagKXWave))) : nullptr;
        return rec ? rec->handle.offset : 0;
    }
    std::uint32_t Reserved() const { return block->waveManager.sampleInUse; }
    std::uint16_t Hold() const { return std::atomic_ref<std::uint16_t>(block->hold).load(std::memory_order_acquire); }

    static double Rms(const std::vector<std::int16_t>& f)
    {
        double sum = 0;
        for (std::int16_t s : f)
            sum += double(s) * s;
        return f.empty() ? 0 : std::sqrt(sum / double(f.size()));
    }
    static int Peak(const std::vector<std::int16_t>& f)
    {
        int peak = 0;
        for (std::int16_t s : f)
            peak = std::max(peak, std::abs(int(s)));
        return f.empty() ? 1 << 20 : peak;
    }

    tagKXGlobal_Objs* block = nullptr;
    Arena* arena = nullptr;
};

// args: the sine instrument file, a file large enough to keep a download busy.
ORBI_TEST_CHILD(dl_client)
{
    Client c;
    CHECK_OR(c.Attach(), 2, "no engine");
    const std::uint32_t reservedBefore = c.Reserved();
    CHECK_OR(reservedBefore == 0, 3, "reserved %u before any download", reservedBefore);

    // The sine instrument on channel 0.
    CHECK_OR(c.Download(args.at(0), 0) == 0, 4, "the sine did not download");
    const std::uint32_t sine = c.HandleOn(0);
    CHECK_OR(sine != 0 && c.Hold() == 0, 5, "no instrument on channel 0, or the engine still held");
    const auto* hw = static_cast<const tagKXHwOutput*>(c.arena->bytes(c.block->hwOutput.offset, sizeof(tagKXHwOutput)));
    CHECK_OR(hw && hw->outputRate == kRate, 6, "the card does not run at %u Hz", kRate);

    // Pitch: the key's pitch from the sample's unity note 60.
    for (std::uint8_t key : {60, 72, 67}) {
        CHECK_OR(c.Note(0x90, key, 127), 10, "note refused");
        const std::vector<std::int16_t> f = c.Listen(0.4, 0.25);
        CHECK_OR(c.Note(0x80, key, 0), 10, "note refused");
        const double expected = kSineHz * std::pow(2.0, (key - 60) / 12.0);
        const double measured = rt::MeasuredFrequency(f) * kRate;
        std::fprintf(stderr, "key %u: %.2f Hz (expected %.2f), rms %.0f\n", key, measured, expected, Client::Rms(f));
        CHECK_OR(std::abs(measured - expected) <= expected * kPitchTolerance, 11, "key %u measures %.2f Hz", key, measured);
        CHECK_OR(c.WaitSilence(), 12, "the note never ended");
    }

    // Level: the steady level at three velocities follows the articulation's velocity curve.
    const std::string& velocityArgs = args.at(2);
    const std::uint32_t curve = static_cast<std::uint32_t>(std::stoul(velocityArgs));
    double full = 0;
    for (std::uint8_t velocity : {127, 80, 40}) {
        CHECK_OR(c.Note(0x90, 60, velocity), 20, "note refused");
        const std::vector<std::int16_t> f = c.Listen(0.5, 0.25);
        CHECK_OR(c.Note(0x80, 60, 0), 20, "note refused");
        const double rms = Client::Rms(f);
        if (velocity == 127)
            full = rms;
        const double expected = double(KxCurveValue(KxCurveUse::Eg1Level, curve, velocity)) /
                                KxCurveValue(KxCurveUse::Eg1Level, curve, 127);
        std::fprintf(stderr, "velocity %u: rms %.1f, ratio %.4f (curve %.4f)\n", velocity, rms, rms / full, expected);
        CHECK_OR(full > 1000, 21, "the note at full velocity is quiet: %.1f", full);
        CHECK_OR(std::abs(rms / full - expected) <= kLevelTolerance * expected, 22, "velocity %u: %.4f of full, not %.4f",
                 velocity, rms / full, expected);
        CHECK_OR(c.WaitSilence(), 23, "the note never ended");
    }

    // Notes sent while a download holds the engine are never heard: a note-on on channel 0 is
    // written while the hold word is seen set before and after the write, then the tap stays
    // silent once the download is done. A download that ends before a note got in is tried again.
    bool heldNote = false;
    for (int attempt = 0; attempt < 8 && !heldNote; ++attempt) {
        std::atomic<bool> done{false};
        std::atomic<WORD> result{0xFFFF};
        std::thread download([&] {
            result = c.Download(args.at(1), 255);
            done = true;
        });
        while (!done.load() && !heldNote) {
            if (c.Hold() == 0)
                continue;
            if (c.Note(0x90, 60, 127) && c.Hold() != 0)
                heldNote = true;
        }
        download.join();
        CHECK_OR(result.load() == 0, 30, "the large file did not download: 0x%x", unsigned(result.load()));
        const std::vector<std::int16_t> after = c.Listen(0.4, 0.4);
        CHECK_OR(Client::Peak(after) <= kSilencePeak, 31, "a note of the download's time sounded: peak %d", Client::Peak(after));
        CHECK_OR(KxMidiRingPending(*c.block) == 0, 32, "events left in the ring");
        // The large file goes again, so the next try loads it anew.
        for (unsigned ch = 0; ch < 16; ++ch)
            CHECK_OR(ch == 0 || c.block->ports[0].channelInstrument[ch].offset == 0, 33, "the large file is on a channel");
        CHECK_OR(RlSendCommand(KXCMD_FREE_ALL_INSTRUMENTS, 0, 0, false) == 0, 34, "free-all failed");
        CHECK_OR(c.Reserved() == reservedBefore, 35, "free-all left %u reserved", c.Reserved());
        CHECK_OR(c.Download(args.at(0), 0) == 0, 36, "the sine did not download again");
        std::fprintf(stderr, "download attempt %d: %s\n", attempt, heldNote ? "a note was sent under the hold" : "no note got in");
    }
    CHECK_OR(heldNote, 37, "no note was ever sent while the engine was held");

    // Freeing the instrument while it sounds: the server stays, the tap goes silent, and the
    // budget is exactly what it was before the first download.
    CHECK_OR(c.Note(0x90, 60, 127), 40, "note refused");
    const std::vector<std::int16_t> sounding = c.Listen(0.3, 0.1);
    CHECK_OR(Client::Rms(sounding) > 1000, 41, "the note does not sound: %.1f", Client::Rms(sounding));
    const std::uint32_t handle = c.HandleOn(0);
    CHECK_OR(RlSendCommand(KXCMD_FREE_INSTRUMENT, 0, handle, false) == 0, 42, "the free failed");
    CHECK_OR(c.block->ports[0].channelInstrument[0].offset == 0, 43, "channel 0 still names it");
    CHECK_OR(c.Reserved() == reservedBefore, 44, "the free left %u reserved", c.Reserved());
    CHECK_OR(c.block->waveManager.percentFree == 100, 45, "percent free %u", unsigned(c.block->waveManager.percentFree));
    CHECK_OR(Client::Peak(c.Listen(0.2, 0.2)) <= kSilencePeak, 46, "something sounds after the free");
    CHECK_OR(c.Note(0x90, 60, 127), 47, "note refused");  // a note on the empty channel plays nothing
    CHECK_OR(Client::Peak(c.Listen(0.2, 0.2)) <= kSilencePeak, 48, "a note sounded without an instrument");
    CHECK_OR(RlSendCommand(KXCMD_FREE_INSTRUMENT, 0, handle, false) == 0x15, 49, "a freed handle is still listed");
    CHECK_OR(RlSendCommand(KXCMD_FREE_ALL_INSTRUMENTS, 0, 0, false) == 0, 50, "free-all on an empty list");
    return 0;
}

// args: the bank file. Downloads it whole, prints the time, frees it.
ORBI_TEST_CHILD(dl_bank)
{
    Client c;
    CHECK_OR(c.Attach(), 2, "no engine");
    const auto start = std::chrono::steady_clock::now();
    const WORD r = c.Download(args.at(0), 0);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    CHECK_OR(r == 0, 3, "the bank did not download: 0x%x", unsigned(r));
    CHECK_OR(c.block->waveManager.loadedInstruments == 136, 4, "%u instruments loaded",
             unsigned(c.block->waveManager.loadedInstruments));
    std::fprintf(stderr, "the General MIDI bank (136 instruments) downloaded whole in %.1f ms; %u bytes reserved\n", ms,
                 c.Reserved());
    std::printf("%.1f\n", ms);
    // A note on the bank's piano sounds.
    CHECK_OR(c.Note(0x90, 60, 127), 5, "note refused");
    CHECK_OR(Client::Rms(c.Listen(0.3, 0.1)) > 100, 6, "the piano does not sound");
    CHECK_OR(RlSendCommand(KXCMD_FREE_ALL_INSTRUMENTS, 0, 0, false) == 0, 7, "free-all failed");
    CHECK_OR(c.Reserved() == 0, 8, "%u left reserved", c.Reserved());
    return 0;
}

// The offset of the body of the first chunk with this id in a file image (a plain search: the
// ids sought stand once in the files made here), 0 when there is none.
std::size_t ChunkBody(const std::vector<std::uint8_t>& bytes, const char id[4])
{
    for (std::size_t at = 12; at + 8 <= bytes.size(); ++at)
        if (std::memcmp(&bytes[at], id, 4) == 0)
            return at + 8;
    return 0;
}

using rt::ResidentBytes;

constexpr std::uint64_t kMemoryMargin = 100ull << 20;  // what a download of a small file may take
constexpr std::uint64_t kFreedMargin = 16ull << 20;    // arena pages that may stay after every instrument is freed
// The damaged files' instruments: 128 regions of 32 velocity cases each, about 0.9 MB of
// records apiece, so eight downloads whose pools stayed committed would hold some 30 MB.
constexpr int kDamagedInstruments = 4;

// args: the server's pid, a file whose instrument count ("colh") is one below its list, a file
// whose first instrument's requirement record asks for millions of cells it does not have, a
// file whose first instrument's region count ("insh") is 0 and one whose count is one less.
ORBI_TEST_CHILD(dl_damaged)
{
    Client c;
    CHECK_OR(c.Attach(), 2, "no engine");
    const pid_t server = static_cast<pid_t>(std::stol(args.at(0)));
    const std::uint64_t start = ResidentBytes(server), arenaStart = ResidentBytes(server, true);
    CHECK_OR(start != 0 && arenaStart != 0, 3, "the server's memory cannot be read");

    // A count below the list: refused as a damaged file, nothing loaded, nothing reserved.
    const WORD shortCount = c.Download(args.at(1), 0);
    CHECK_OR(shortCount == 0x101, 4, "a count below the list answered 0x%x", unsigned(shortCount));
    CHECK_OR(c.block->waveManager.loadedInstruments == 0 && c.Reserved() == 0, 5, "%u instruments loaded, %u reserved",
             unsigned(c.block->waveManager.loadedInstruments), c.Reserved());
    // A region count below the region list: refused alike, never loaded with keys silent.
    for (const std::string& regionsBelow : {args.at(3), args.at(4)}) {
        const WORD r = c.Download(regionsBelow, 0);
        CHECK_OR(r == 0x101, 6, "a region count below the list answered 0x%x", unsigned(r));
        CHECK_OR(c.block->waveManager.loadedInstruments == 0 && c.Reserved() == 0, 7, "%u instruments loaded, %u reserved",
                 unsigned(c.block->waveManager.loadedInstruments), c.Reserved());
    }

    // The record asking beyond the file: every download loads whole, takes what the file's
    // regions need, and gives it back when freed; every free-all leaves nothing reserved.
    std::uint64_t peak = start;
    for (int round = 0; round < 8; ++round) {
        const WORD r = c.Download(args.at(2), 0);
        CHECK_OR(r == 0, 10, "download %d answered 0x%x", round, unsigned(r));
        CHECK_OR(c.block->waveManager.loadedInstruments == kDamagedInstruments, 11, "download %d loaded %u instruments",
                 round, unsigned(c.block->waveManager.loadedInstruments));
        const std::uint32_t reserved = c.Reserved();
        peak = std::max(peak, ResidentBytes(server));
        CHECK_OR(RlSendCommand(KXCMD_FREE_ALL_INSTRUMENTS, 0, 0, false) == 0, 12, "free-all failed");
        CHECK_OR(c.Reserved() == 0, 13, "free-all left %u reserved", c.Reserved());
        std::fprintf(stderr, "download %d: %u bytes reserved, server at %.1f MB\n", round, reserved,
                     double(ResidentBytes(server)) / (1 << 20));
    }
    const std::uint64_t end = ResidentBytes(server), arenaEnd = ResidentBytes(server, true);
    std::fprintf(stderr,
                 "server memory: %.1f MB at the start, %.1f MB at the peak, %.1f MB after the frees; "
                 "of it arena pages %.1f MB at the start, %.1f MB after the frees\n",
                 double(start) / (1 << 20), double(peak) / (1 << 20), double(end) / (1 << 20),
                 double(arenaStart) / (1 << 20), double(arenaEnd) / (1 << 20));
    CHECK_OR(peak <= start + kMemoryMargin, 20, "the server grew from %llu to %llu bytes",
             static_cast<unsigned long long>(start), static_cast<unsigned long long>(peak));
    // The freed pools are arena pages; the heap's own caches (a sanitizer's quarantine among
    // them) are no instrument's memory.
    CHECK_OR(arenaEnd <= arenaStart + kFreedMargin, 21,
             "after the frees the server holds %llu bytes of arena pages, %llu at the start",
             static_cast<unsigned long long>(arenaEnd), static_cast<unsigned long long>(arenaStart));
    return 0;
}

// --- Tests -------------------------------------------------------------------------------------

class DownloadProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::WriteQuietStartSettings();
        ready = CreateEvent(nullptr, FALSE, FALSE, kReady);
        ASSERT_TRUE(ready);
    }
    void TearDown() override
    {
        if (server > 0) {
            kill(server, SIGKILL);
            rt::WaitChild(server);
        }
        CloseHandle(ready);
    }
    void StartServer()
    {
        server = rt::SpawnChild("dl_server", {rt::kRivlinkDrivers});
        ASSERT_GT(server, 0);
        ASSERT_EQ(WaitForSingleObject(ready, kWaitMs), WAIT_OBJECT_0);
    }
    int StopServer()
    {
        auto* table = static_cast<RlProcessTable*>(ipc::OpenDataSection(kProcessSectionName, sizeof(RlProcessTable)));
        EXPECT_TRUE(table && PostThreadMessage(table->serverThread, WM_KX_SHUTDOWN, 0, 0));
        const int rc = rt::WaitChild(server);
        server = -1;
        return rc;
    }

    HANDLE ready = nullptr;
    pid_t server = -1;
};

// A looped sine of 441 Hz at 44.1 kHz on every key, unity note 60.
std::string SineFile(std::uint32_t& velocityCurve)
{
    rt::OrbPlan plan;
    rt::OrbWave w;
    w.name = "sine";
    for (unsigned i = 0; i < 20 * kPeriod; ++i)
        w.samples.push_back(static_cast<std::int16_t>(std::lround(kSineAmplitude * std::sin(2 * kPi * i / kPeriod))));
    w.frames = static_cast<int>(w.samples.size());
    w.loopStart = 0;
    w.loopLength = 20 * kPeriod;
    plan.waves.push_back(w);
    rt::OrbInstrument inst;
    inst.name = "Sine";
    inst.regions.push_back(rt::OrbRegion{0, 127, {}, {0}});
    plan.instruments.push_back(inst);
    const std::string path = rt::ScratchPath("sine.orb");
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    // The curve the velocity response of its cell selects, read back through the library.
    CVoxFile file;
    EXPECT_TRUE(file.Load(path.c_str(), nullptr, nullptr));
    velocityCurve = file.GetInstrument(0)->GetRegion(0)->GetSubregion(0)->ToArticulation().velocityResponse & 0x7F;
    return path;
}

// One instrument with a long wave on each of its 128 keys: a download that takes a while.
std::string LargeFile()
{
    rt::OrbPlan plan;
    rt::OrbInstrument inst;
    inst.name = "Large";
    inst.patch = 5;
    for (int k = 0; k < 128; ++k) {
        rt::OrbWave w;
        w.name = "long " + std::to_string(k);
        w.frames = 40000;
        w.seed = k;
        plan.waves.push_back(w);
        inst.regions.push_back(rt::OrbRegion{k, k, {}, {k}});
    }
    plan.instruments.push_back(inst);
    const std::string path = rt::ScratchPath("large.orb");
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    return path;
}

TEST_F(DownloadProcesses, AClientDownloadsThroughTheMailboxAndHearsWhatItLoaded)
{
    std::uint32_t curve = 0;
    const std::string sine = SineFile(curve);
    const std::string large = LargeFile();
    StartServer();
    EXPECT_EQ(rt::RunChild("dl_client", {sine, large, std::to_string(curve)}), 0);
    EXPECT_EQ(StopServer(), 0);
}

TEST_F(DownloadProcesses, TheGeneralMidiBankDownloadsWhole)
{
    const std::string sf2 = rt::DebianPackageFile("timgm6mb-soundfont", ".sf2");
    if (sf2.empty())
        GTEST_SKIP() << "the timgm6mb-soundfont package is not installed (tools/install-deps installs it)";
    const std::string orb = rt::ScratchPath("timgm6mb.orb");
    {
        CVoxFile bank;
        ASSERT_TRUE(bank.Load(sf2.c_str(), nullptr, nullptr));
        ASSERT_TRUE(bank.Save(orb.c_str(), nullptr, nullptr));
    }
    StartServer();
    EXPECT_EQ(rt::RunChild("dl_bank", {orb}), 0);
    EXPECT_EQ(StopServer(), 0);
}

// Damaged files at the server: an instrument count one below the list, and a region count
// below an instrument's region list (0, or one less), are refused, not loaded short; a
// loading-requirement record that asks for far more than the file's regions need (one byte of
// its cell count changed) is not trusted, eight times over, and what each download took goes
// back when it is freed.
TEST_F(DownloadProcesses, DamagedCountsAndRequirementRecordsNeverTakeTheServersMemory)
{
    rt::OrbPlan plan = rt::BasicOrbPlan(kDamagedInstruments, 128, 4, 5);
    const std::string countBelow = rt::ScratchPath("count-below.orb");
    const std::string asksBeyond = rt::ScratchPath("asks-beyond.orb");
    ASSERT_TRUE(rt::WriteOrbFile(plan, countBelow));
    ASSERT_TRUE(rt::WriteOrbFile(plan, asksBeyond));
    std::vector<std::uint8_t> bytes = rt::ReadBytes(countBelow);
    const std::size_t colh = ChunkBody(bytes, "colh");
    ASSERT_NE(colh, 0u);
    ASSERT_EQ(bytes[colh], kDamagedInstruments);
    bytes[colh] = kDamagedInstruments - 1;
    rt::WriteBytes(countBelow, bytes);

    // "einf": the whole file's record, then one per instrument, each 48 bytes and the bitmap of
    // pool waves; the cell count at +20 of the first instrument's record gains 0x21 << 16.
    bytes = rt::ReadBytes(asksBeyond);
    const std::size_t einf = ChunkBody(bytes, "einf");
    ASSERT_NE(einf, 0u);
    const std::size_t entry = 48 + plan.waves.size() / 8 + 1;
    const std::size_t cellsByte = einf + entry + 20 + 2;
    ASSERT_EQ(bytes[cellsByte], 0);
    bytes[cellsByte] = 0x21;
    rt::WriteBytes(asksBeyond, bytes);

    // "insh" of the first instrument: 0, and one less than its 128 regions.
    std::vector<std::string> regionsBelow;
    for (const std::uint8_t count : {0, 127}) {
        regionsBelow.push_back(rt::ScratchPath("regions-below-" + std::to_string(count) + ".orb"));
        ASSERT_TRUE(rt::WriteOrbFile(plan, regionsBelow.back()));
        bytes = rt::ReadBytes(regionsBelow.back());
        const std::size_t insh = ChunkBody(bytes, "insh");
        ASSERT_NE(insh, 0u);
        ASSERT_EQ(bytes[insh], 128);
        bytes[insh] = count;
        rt::WriteBytes(regionsBelow.back(), bytes);
    }

    StartServer();
    EXPECT_EQ(rt::RunChild("dl_damaged", {std::to_string(server), countBelow, asksBeyond, regionsBelow[0], regionsBelow[1]}),
              0);
    EXPECT_EQ(StopServer(), 0);
}

}  // namespace
