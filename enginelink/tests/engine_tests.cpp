// The link library's services through the real engine module: the server in this process
// (InitDriver), the station double making the render calls, the server's loop turned after
// each call. The capture writer's file against what the card played.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "enginelink/rivlink32.h"
#include "enginelink/tests/engine_rig.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/riff/riff.h"
#include "shared/kx_requests.h"
#include "testing/kx_render_rig.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
namespace rt = orbi::testing;

constexpr unsigned kPeriod = 100;  // 441 Hz at 44,100 Hz
constexpr double kPi = 3.14159265358979323846;

std::vector<std::int16_t> Sine(unsigned periods)
{
    std::vector<std::int16_t> s(kPeriod * periods);
    for (unsigned i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * kPi * i / kPeriod)));
    return s;
}

std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CaptureThroughTheEngine, TheFileHoldsExactlyWhatTheCardPlayedWhileCapturing)
{
    rt::EngineRig rig;
    ASSERT_EQ(rig.Start(), "");
    rt::RigInstrument inst(rig.memory(), Sine(40), 0, 0, 40 * kPeriod);
    rig.Link(inst, 0);
    ASSERT_TRUE(rig.Calls(20));

    const std::string folder = std::string(rt::kRivlinkScratch) + "/capture-engine-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/take.wav";
    std::filesystem::remove(path);
    tagKXGlobal_Objs& b = rig.block();
    b.captureFlags = kCaptureOpen | kCaptureStereo | kCapture16Bit | (2u << kCaptureRateShift);
    b.captureWrapLimit = 0x3FFFF;  // a ring of 256 KiB: a quarter every 128 render calls
    std::memset(b.download.path, 0, sizeof b.download.path);
    std::memcpy(b.download.path, path.data(), path.size());
    MessageHandler(KXCMD_CAPTURE_START, 0, 0);
    ASSERT_TRUE(b.captureFlags & kCaptureRunning);

    std::vector<std::int16_t> played;
    ASSERT_TRUE(rig.Midi(0x90, 69, 127));
    ASSERT_TRUE(rig.Calls(700, &played));  // more than a lap of the ring
    ASSERT_TRUE(rig.Midi(0x80, 69, 0));
    ASSERT_TRUE(rig.Calls(101, &played));
    MessageHandler(KXCMD_CAPTURE_STOP, 0, 0);
    EXPECT_FALSE(b.captureFlags & kCaptureRunning);

    const std::vector<std::uint8_t> f = FileBytes(path);
    ASSERT_EQ(f.size(), 46 + 2 * played.size());
    EXPECT_EQ(riff::GetU32(&f[24]), 44100u);
    EXPECT_EQ(riff::GetU16(&f[32]), 4);
    EXPECT_EQ(riff::GetU32(&f[42]), 2 * played.size());
    EXPECT_EQ(std::memcmp(&f[46], played.data(), 2 * played.size()), 0) << "the card's frames, every one";
    int peak = 0;
    for (std::int16_t s : played)
        peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 1000) << "the note is in it";
    std::filesystem::remove_all(folder);
}

}  // namespace
