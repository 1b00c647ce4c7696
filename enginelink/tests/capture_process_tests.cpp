// A capture between real processes: a server process (InitDriver with the engine module and
// the DSP station playing to the null card, its loop serving the mailbox and the streaming
// service that ticks the capture writer) and a client process that configures the capture,
// starts it through the mailbox, lets the engine run past more than a lap of the ring, stops
// it, checks the file and resets it.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/riff/riff.h"
#include "shared/dspdeck_requests.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"
#include "shared/zrif.h"
#include "testing/child.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
namespace rt = orbi::testing;
using namespace std::chrono_literals;

constexpr const char* kReady = "capture.ready";
constexpr DWORD kWaitMs = 30000;
constexpr std::uint32_t kRingBytes = 0x40000;

// The message server's loop: the mailbox, then the message (the streaming service's runs).
ORBI_TEST_CHILD(capture_server)
{
    MSG msg;
    PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
    if (rt::StartRivlinkHost(rt::kRivlinkDrivers, true) != STATUS_SUCCESS)
        return 2;
    tagKXGlobal_Objs* block = InitDriver();
    if (!block)
        return 3;
    auto* entry = static_cast<RivlinkHandlerEntry*>(kh::TokenTarget(block->mailbox.handlerToken, kRivlinkHandlerToken));
    HANDLE station = CreateFile(kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!entry || station == INVALID_HANDLE_VALUE)
        return 4;
    const int null = rt::StationOutputNamed(station, "Null output");
    CloseHandle(station);
    if (null < 0)
        return 5;
    reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, static_cast<DWORD>(null));
    reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputSampleRate, 44100);
    reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetBitWidth, 16);
    const Arena& arena = kh::HostArena();
    rt::SignalNamedEvent(kReady);
    bool quit = false;
    while (!quit && GetMessage(&msg, 0, 0, 0) > 0) {
        KxMailboxServe(arena, *block, [&](std::uint16_t code, std::uint16_t argument, std::uint32_t pointer) {
            entry->handler(code, argument, pointer);
        });
        if (msg.message == WM_KX_SERVICE)
            entry->handler(WM_KX_SERVICE, static_cast<WORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
        quit = msg.message == WM_KX_SHUTDOWN;
    }
    CleanupDriver();
    kh::Stop();
    return 0;
}

// args: the capture file. Exit codes name what went wrong.
ORBI_TEST_CHILD(capture_client)
{
    const std::string path = args.at(0);
    tagKXGlobal_Objs* block = RlBlock();
    if (!block)
        return 2;
    block->captureFlags = kCaptureOpen | kCaptureStereo | kCapture16Bit | (2u << kCaptureRateShift);
    block->captureWrapLimit = kRingBytes - 1;
    std::memset(block->download.path, 0, sizeof block->download.path);
    std::memcpy(block->download.path, path.data(), path.size());
    if (OpenRiverlinkMidiEx(0u << 24 | 64, kOpenStationMode) != 0)
        return 3;
    if (RlSendCommand(KXCMD_CAPTURE_START, 0, 0, false) != 0 || !(block->captureFlags & kCaptureRunning))
        return 4;
    const auto count = [&] { return std::atomic_ref<std::uint32_t>(block->captureByteCount).load(); };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (count() < kRingBytes + kRingBytes / 2) {
        if (std::chrono::steady_clock::now() > deadline)
            return 5;
        std::this_thread::sleep_for(5ms);
    }
    if (RlSendCommand(KXCMD_CAPTURE_STOP, 0, 0, false) != 0)
        return 6;
    const std::uint32_t captured = count();
    CloseRiverlinkMidi(0);
    if (block->captureFlags & kCaptureRunning)
        return 7;

    // A whole WAVE file of whole frames, as long as what the engine wrote.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> f{std::istreambuf_iterator<char>(in), {}};
    if (f.size() < 46 || std::memcmp(f.data(), "RIFF", 4) != 0 || riff::GetU32(&f[4]) != f.size() - 8 ||
        std::memcmp(&f[8], "WAVE", 4) != 0 || riff::GetU32(&f[16]) != 18 || riff::GetU32(&f[24]) != 44100 ||
        std::memcmp(&f[38], "data", 4) != 0)
        return 8;
    const std::uint32_t data = riff::GetU32(&f[42]);
    if (data != f.size() - 46 || data % 4 != 0 || data > captured || captured - data >= 4 * 128)
        return 9;

    // A reset after the stop deletes the file and clears the count.
    if (RlSendCommand(KXCMD_CAPTURE_RESET, 0, 0, false) != 0)
        return 10;
    if (std::filesystem::exists(path) || count() != 0)
        return 11;
    return 0;
}

TEST(CaptureProcesses, AClientCapturesThroughTheServerIntoAWholeFileAndResetsIt)
{
    rt::WriteQuietStartSettings();
    HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, kReady);
    const pid_t server = rt::SpawnChild("capture_server", {});
    ASSERT_GT(server, 0);
    ASSERT_EQ(WaitForSingleObject(ready, kWaitMs), WAIT_OBJECT_0);
    const std::string folder = std::string(rt::kRivlinkScratch) + "/capture-processes-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/take.wav";
    std::filesystem::remove(path);
    const pid_t client = rt::SpawnChild("capture_client", {path});
    ASSERT_GT(client, 0);
    EXPECT_EQ(rt::WaitChild(client), 0);
    PostThreadMessage(rt::PublishedServerThread(), WM_KX_SHUTDOWN, 0, 0);
    EXPECT_EQ(rt::WaitChild(server), 0);
    CloseHandle(ready);
    std::filesystem::remove_all(folder);
}

}  // namespace
