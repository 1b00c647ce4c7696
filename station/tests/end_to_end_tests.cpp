// The station and the engine end to end: the kernel host with the deliverables kx.so and
// Dspdeck.so, the hardware settings choosing the WAV-file card, the engine started, a looped
// sine instrument linked under the download hold, output started by a station-mode port
// open and a note played through the MIDI ring while the WAV card's clock paces the render
// calls. The engine's capture tap records every block in render order; the file the card
// wrote must be the station's two buffers of silence followed by exactly those blocks:
// sample by sample, with no gap and no repeated block across any buffer boundary.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/driver/tests/driver_fixture.h"
#include "engine/midi/midi_ring.h"
#include "platform/registry/registry.h"
#include "shared/dspdeck_requests.h"
#include "shared/zrif.h"
#include "testing/build_paths.h"
#include "testing/kx_render_rig.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::RigInstrument;

constexpr unsigned kPeriod = 100;  // samples of the wave: 441 Hz at 44,100 Hz
constexpr unsigned kPeriods = 20;
constexpr double kPi = 3.14159265358979323846;
constexpr double kRecordSeconds = 0.4;

struct Format {
    unsigned rate, bits;
};

class StationEndToEnd : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override
    {
        kh::HostOptions options;
        options.moduleFolder = ORBI_DRIVER_DIR;
        options.arenaBytes = std::uint64_t{256} << 20;
        options.listen = false;
        ASSERT_EQ(kh::Start(options), STATUS_SUCCESS);
        ASSERT_EQ(kh::LoadDriver(kDspdeckService, kDspdeckImage), STATUS_SUCCESS);
        ASSERT_EQ(kh::LoadDriver(orbi::testing::kKxService, orbi::testing::kKxImage), STATUS_SUCCESS);
        device = CreateFile(kKxUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        station = CreateFile(kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        ASSERT_NE(station, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        if (station != INVALID_HANDLE_VALUE)
            CloseHandle(station);
        kh::Stop();
    }

    // The output table index of the card named `name`, or -1.
    int OutputNamed(const char* name)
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

    HANDLE device = INVALID_HANDLE_VALUE;
    HANDLE station = INVALID_HANDLE_VALUE;
};

std::int32_t Sample(const std::uint8_t* p, unsigned bytes)
{
    if (bytes == 2)
        return static_cast<std::int16_t>(p[0] | p[1] << 8);
    return static_cast<std::int32_t>(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24) >> 8;
}

TEST_P(StationEndToEnd, TheWavCardRecordsEveryRenderedBlockOnceInOrder)
{
    const Format f = GetParam();
    const unsigned bytes = f.bits == 16 ? 2 : 3;
    const std::string file = TempDirectory() + "/station_e2e_" + std::to_string(getpid()) + ".wav";
    const int wav = OutputNamed("WAV file");
    ASSERT_GE(wav, 0) << "the WAV card is listed";
    ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, wav));
    ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputSampleRate, f.rate));
    ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetBitWidth, f.bits));
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetWaveCardFile, file));

    orbi::testing::KxTestArena memory = orbi::testing::KxFixtureMemory(device, 4u << 20);
    ASSERT_EQ(orbi::testing::KxInitEngine(device), 0u);
    tagKXGlobal_Objs* block = orbi::testing::KxMapBlock(device);
    ASSERT_NE(block, nullptr);
    std::atomic_ref<std::uint16_t>(block->engineFlags).fetch_or(kEngineMmx);

    // The instrument, under the download hold.
    KxHoldWord(*block).store(1);
    std::vector<std::int16_t> sine(kPeriod * kPeriods);
    for (unsigned i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * kPi * i / kPeriod)));
    RigInstrument inst(memory, sine, 0, 0, kPeriod * kPeriods);
    inst.builder.Link(*block);
    block->ports[0].channelInstrument[0] = inst.builder.instrument();
    KxMidiRingReleaseHold(*block);

    // The capture tap: every block the engine renders, in order.
    const std::uint32_t captureBytes = 3u << 20;
    const KernelAddr capture = memory.Allocate(captureBytes);
    ASSERT_TRUE(capture);
    block->captureOutputPairs = 1;
    block->captureWrapLimit = captureBytes - 1;
    block->capturePosition = 0;
    block->captureByteCount = 0;
    block->captureBuffer = capture;
    block->captureFlags = kCaptureOpen | kCaptureRunning | kCaptureStereo | (f.bits == 16 ? kCapture16Bit : kCapture24Bit);

    ASSERT_EQ(orbi::testing::KxOpenPort(device, 0, kOpenStationMode), 0u);
    const auto* hw = orbi::testing::KxAt<tagKXHwOutput>(block->hwOutput.offset);
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->outputRate, f.rate);
    EXPECT_EQ(hw->bitWidth, f.bits);
    KxMidiRingWriter writer(*block);
    ASSERT_TRUE(writer.WriteShort(0x90, 60, 127, 0));
    const std::uint32_t target = static_cast<std::uint32_t>(kRecordSeconds * f.rate) * 2 * bytes;
    ASSERT_TRUE(orbi::testing::WaitUntil(
        [&] { return std::atomic_ref<std::uint32_t>(block->captureByteCount).load() >= target; }, 30000));
    ASSERT_EQ(orbi::testing::KxClosePort(device, 0), 0u);
    const std::uint32_t captured = std::atomic_ref<std::uint32_t>(block->captureByteCount).load();
    block->captureFlags = 0;
    std::vector<std::uint8_t> tap(orbi::testing::KxBytes(capture.offset, captured),
                                  orbi::testing::KxBytes(capture.offset, captured) + captured);
    orbi::testing::KxShutdownEngine(device);

    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> w{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(w.size(), 44u) << file;
    std::uint32_t rate, dataBytes;
    std::memcpy(&rate, &w[24], 4);
    std::memcpy(&dataBytes, &w[40], 4);
    EXPECT_EQ(rate, f.rate);
    EXPECT_EQ(w[34], 8 * bytes);
    ASSERT_EQ(dataBytes, w.size() - 44);
    const std::size_t frameBytes = 2 * bytes;
    const std::size_t frames = dataBytes / frameBytes;
    const std::size_t tapFrames = tap.size() / frameBytes;
    ASSERT_GT(frames, 4096u);
    // The card wrote each block as it was rendered: the file is the blocks from its first
    // frame on, and the last ones rendered before the stop are in it too.
    EXPECT_EQ(frames, tapFrames) << "the file and the blocks rendered differ in length";
    std::size_t mismatches = 0, first = 0;
    for (std::size_t i = 0; i < std::min(frames, tapFrames); ++i)
        if (std::memcmp(&w[44 + i * frameBytes], &tap[i * frameBytes], frameBytes) != 0 && mismatches++ == 0)
            first = i;
    EXPECT_EQ(mismatches, 0u) << "first at frame " << first;

    // And it is the note: loud, at 441 Hz at the card's rate.
    std::vector<std::int16_t> sounding;
    for (std::size_t i = frames / 2; i < frames; ++i)
        for (unsigned c = 0; c < 2; ++c)
            sounding.push_back(static_cast<std::int16_t>(Sample(&w[44 + i * frameBytes + c * bytes], bytes) >>
                                                         (bytes == 2 ? 0 : 8)));
    double sum = 0;
    for (std::int16_t s : sounding)
        sum += double(s) * s;
    EXPECT_GT(std::sqrt(sum / sounding.size()), 300.0);
    EXPECT_NEAR(orbi::testing::MeasuredFrequency(sounding) * f.rate, 441.0, 441.0 * 0.002);
    std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, StationEndToEnd,
                         ::testing::Values(Format{44100, 16}, Format{48000, 16}, Format{44100, 24}, Format{48000, 24}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.bits) + "Bit";
                         });

}  // namespace
