// The DSP station with the engine module: one buffer callback of 128 samples (one render
// call) at polyphony 160, as percentiles of the 2.9 ms block time; and the WAV card
// free-running at polyphony 64, as a multiple of real time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <dlfcn.h>
#include <fstream>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/audio/wav_card_names.h"

#include "engine/driver/tests/driver_fixture.h"
#include "engine/midi/midi_ring.h"
#include "platform/registry/registry.h"
#include "shared/dspdeck_requests.h"
#include "station/tests/zrifscript.h"
#include "testing/build_paths.h"
#include "testing/kx_render_rig.h"
#include "testing/private_folders.h"

namespace {

using namespace orbi;
using namespace orbi::kx;

// 128 / 44100 is about 2.902 ms, the time one callback's samples last when played. It turns
// measured nanoseconds into a share of real time.
constexpr double kBlockSeconds = 128.0 / 44100;

// Start must succeed before Open, Note or Sounding, because those use the device handle or the
// mapped block that Start sets up. The instrument is built on `memory`, so `inst` is declared
// after it and is destroyed first.
struct Rig {
    HANDLE device = INVALID_HANDLE_VALUE;
    tagKXGlobal_Objs* block = nullptr;
    std::optional<orbi::testing::KxTestArena> memory;
    std::optional<orbi::testing::RigInstrument> inst;

    // Host, station (and the scripted card when `scripted`) and engine; notes on `voices` keys.
    bool Start(const char* folder, bool scripted, unsigned voices, orbi::testing::zrifscript::Card** card)
    {
        kh::HostOptions options;
        options.moduleFolder = folder;
        options.arenaBytes = std::uint64_t{256} << 20;
        options.listen = false;
        // The engine's polyphony comes from its settings at init.
        reg::WriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halden\\Kestrel\\Settings", "Polyphony", voices);
        if (kh::Start(options) != STATUS_SUCCESS)
            return false;
        if (scripted) {
            if (kh::LoadDriver(orbi::testing::zrifscript::kService, orbi::testing::zrifscript::kImage) != STATUS_SUCCESS)
                return false;
            // RTLD_NOLOAD yields a handle only when the module is already loaded, so the api comes
            // from the very instance LoadDriver brought in and not from a second copy with its own
            // card. The dlclose below drops just the reference taken here.
            void* module = dlopen((std::string(folder) + "/zrifscript.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
            auto api = reinterpret_cast<const orbi::testing::zrifscript::Api* (*)()>(dlsym(module, "ZrifScriptApi"))();
            dlclose(module);
            *card = api->card();
            (*card)->bufferSamples = 128;
            // The buffer size is set on the card before this call, so that publishing comes after
            // the card is fully described.
            api->publish();
        }
        if (kh::LoadDriver(kDspdeckService, kDspdeckImage) != STATUS_SUCCESS ||
            kh::LoadDriver(orbi::testing::kKxService, orbi::testing::kKxImage) != STATUS_SUCCESS)
            return false;
        device = CreateFile(kKxUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        memory.emplace(orbi::testing::KxFixtureMemory(device, 1u << 20));
        // `block` is assigned only after the engine has initialised. The destructor relies on
        // this: a null block means there is no port to close and no engine to shut down.
        if (orbi::testing::KxInitEngine(device) != 0 || !(block = orbi::testing::KxMapBlock(device)))
            return false;
        std::atomic_ref<std::uint16_t>(block->engineFlags).fetch_or(kEngineMmx);
        // The hold stays set while the instrument is linked and the channels are pointed at it,
        // and is released as the last step of the setup. New setup work on the block belongs
        // between the two.
        KxHoldWord(*block).store(1);
        std::vector<std::int16_t> sine(2000);
        // One cycle takes 100 samples, so the 2000 samples hold exactly 20 cycles and the end
        // meets the start without a step. The peak is 8000, well inside the 16-bit range.
        for (unsigned i = 0; i < sine.size(); ++i)
            sine[i] = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * 3.14159265358979 * i / 100)));
        inst.emplace(*memory, sine, 0, 0, 2000);
        inst->builder.Link(*block);
        // Two channels are needed because Note moves to the next channel after 100 keys, and 160
        // notes therefore reach channel 1.
        for (unsigned c = 0; c < 2; ++c)
            block->ports[0].channelInstrument[c] = inst->builder.instrument();
        KxMidiRingReleaseHold(*block);
        return true;
    }
    bool Open() { return orbi::testing::KxOpenPort(device, 0, kOpenStationMode) == 0; }
    // The output table index of the WAV card, or -1.
    int WavIndex()
    {
        HANDLE station = CreateFile(kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        int found = -1;
        // The search covers indexes 0 to 7 and stops at the first match. `caps` is zeroed for each
        // index, so a reply that fills in nothing compares as an empty name and is passed over.
        for (std::uint32_t i = 0; i < 8 && found < 0; ++i) {
            std::uint32_t in[2] = {DSPDECK_CMD_GET_DEVICE_CAPS, i};
            char caps[868] = {};
            ULONG_PTR info = 0;
            devio::Control(station, IOCTL_DSPDECK_COMMAND, in, 8, caps, sizeof caps, &info);
            if (std::string(caps) == "WAV file")
                found = static_cast<int>(i);
        }
        CloseHandle(station);
        return found;
    }
    bool Note(unsigned n)
    {
        KxMidiRingWriter writer(*block);
        // Each n gets its own channel and key pair, so no note repeats another: n = 0 is channel 0
        // key 10, n = 99 is channel 0 key 109, and n = 159 is channel 1 key 69. Start gives an
        // instrument to channels 0 and 1 only, so n must stay below 200.
        return writer.WriteShort(static_cast<std::uint8_t>(0x90 | (n / 100)), static_cast<std::uint8_t>(10 + n % 100), 100, 0);
    }
    unsigned Sounding()
    {
        const auto* v = orbi::testing::KxAt<std::array<tagKXVoice, kVoices>>(block->voiceTable.offset);
        // Any state other than free counts, so the result is the number of voices in use at this
        // moment.
        return static_cast<unsigned>(std::count_if(v->begin(), v->end(), [](const tagKXVoice& x) {
            return orbi::testing::Val(x.state) != kStateFree;
        }));
    }
    ~Rig()
    {
        // Teardown runs in the reverse order of Start: port, engine, device handle, host. It also
        // runs after a Start that failed halfway, hence the two checks.
        if (block) {
            orbi::testing::KxClosePort(device, 0);
            orbi::testing::KxShutdownEngine(device);
        }
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        kh::Stop();
    }
};

void BM_RenderCallAtPolyphony160(benchmark::State& state)
{
    const orbi::testing::PrivateFolders folders;
    reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, 0);
    orbi::testing::zrifscript::Card* card = nullptr;
    Rig rig;
    if (!rig.Start(ORBI_KX_TEST_DRIVER_DIR, true, 160, &card) || !rig.Open()) {
        state.SkipWithError("the engine and station did not start");
        return;
    }
    std::uint32_t position = 0;
    // Stands in for the card's interrupt. The position moves 512 bytes per call, 4 for each of the
    // 128 samples, and wraps after 16 calls: 7680 + 512 = 8192, which the mask turns into 0.
    const auto call = [&] {
        card->buffer(position, card->context);
        position = (position + 512) & 8191;
    };
    // A callback follows every sixteenth note (n = 15, 31, up to 159), so the notes go in as ten
    // batches and not as one burst of 160.
    for (unsigned n = 0; n < 160; ++n) {
        rig.Note(n);
        if (n % 16 == 15)
            call();
    }
    // Eight untimed calls let the last batch get under way before measuring.
    for (int i = 0; i < 8; ++i)
        call();
    std::vector<double> ns;
    // Room for every sample is taken up front, so push_back never reallocates between two timed
    // calls.
    ns.reserve(100000);
    for (auto _ : state) {
        ns.clear();
        for (int i = 0; i < 100000; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            call();
            ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    std::sort(ns.begin(), ns.end());
    // Picks the sample at rank q of the sorted times, rounded down: with 100000 samples, 0.5 reads
    // index 49999 and 0.999 reads index 99899. A call of 290249 ns gives about 0.1, a tenth of the
    // block time.
    const auto share = [&](double q) { return ns[static_cast<std::size_t>(q * (ns.size() - 1))] / (kBlockSeconds * 1e9); };
    state.counters["p50_share"] = share(0.5);
    state.counters["p99_share"] = share(0.99);
    state.counters["p999_share"] = share(0.999);
    // Shows how many voices were in use at the end; fewer than 160 means the percentiles describe
    // a lighter load.
    state.counters["voices"] = rig.Sounding();
}
// One iteration is enough, as the body repeats the call 100000 times itself.
BENCHMARK(BM_RenderCallAtPolyphony160)->Iterations(1)->Unit(benchmark::kSecond);

void BM_WavCardFreeRunning(benchmark::State& state)
{
    const orbi::testing::PrivateFolders folders;
    const std::string file = TempDirectory() + "/station_bench.wav";
    reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetCardFreeRun, 1);
    reg::WriteString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetWaveCardFile, file);
    double seconds = 0, frames = 0;
    unsigned voices = 0;
    for (auto _ : state) {
        Rig rig;
        if (!rig.Start(ORBI_DRIVER_DIR, false, 64, nullptr) || rig.WavIndex() < 0) {
            state.SkipWithError("the engine and station did not start");
            return;
        }
        // The index can be asked for only once the station runs, so the setting is written here,
        // between Start and the Open that starts the card.
        reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, rig.WavIndex());
        // The clock starts before Open and stops after the port is closed, so the whole time in
        // which the card can write frames is counted.
        const auto t0 = std::chrono::steady_clock::now();
        if (!rig.Open()) {
            state.SkipWithError("the WAV card did not start");
            return;
        }
        for (unsigned n = 0; n < 64; ++n)
            rig.Note(n);
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Read while the port is still open, since closing it may end the notes.
        voices = rig.Sounding();
        orbi::testing::KxClosePort(rig.device, 0);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::ifstream in(orbi::audio::LatestWavCardFile(file), std::ios::binary | std::ios::ate);
        // Opening at the end makes tellg the file size. Less the 44 header bytes, at 4 bytes per
        // stereo 16-bit frame, a file of 176444 bytes holds 44100 frames. A file that cannot be
        // opened counts as 0.
        frames = in ? double(in.tellg() - std::streamoff(44)) / 4 : 0;
    }
    // Seconds of audio over seconds elapsed: 882000 frames are 20 s, and written in 2 s they give
    // 10.
    state.counters["realtime_multiple"] = frames / 44100 / seconds;
    state.counters["voices"] = voices;
}
BENCHMARK(BM_WavCardFreeRunning)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
