// The audio capture window as the program opens it, recording the engine's output from the
// message server on the WAV card while the server's capture writer is held back (injected):
// the engine laps the writer's ring, and the window says how much of the take was lost,
// exactly what the file lacks.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <QToolBar>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>

#include "enginectl/capture.h"
#include "enginelink/rivlink_midi.h"
#include "shared/kx_requests.h"
#include "host/core/app/host_app.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/tests/program_harness.h"
#include "host/core/doc/main_doc.h"
#include "host/core/strings/host_strings.h"
#include "host/core/strings/ids_pages.h"
#include "host/core/doc/main_view.h"
#include "host/core/doc/main_view_rules.h"
#include "host/core/ui/kit.h"
#include "host/core/util/settings.h"
#include "host/ports/pages/ui/capture_window.h"
#include "host/ports/pages/ui/pages_dialogs.h"
#include "platform/ipc/ipc.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"

namespace {

using namespace orbi::host;
namespace rt = orbi::testing;
namespace program = orbi::host::testing;

constexpr std::uint32_t kRingBytes = 1024 * 1024;     // four seconds at least (AudioCaptureBufferSize 0)
constexpr std::uint32_t kHeldBytes = 1280 * 1024;     // the writer waits for more than a lap
constexpr std::uint64_t kBytesPerSecond = 44100 * 4;  // 16-bit stereo

// The data chunk's size of a finished capture file (0 when there is none).
std::uint64_t DataBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | std::uint8_t(b[at + i]);
        return v;
    };
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return 0;
    for (std::size_t at = 12; at + 8 <= b.size(); at += 8 + u32(at + 4) + (u32(at + 4) & 1))
        if (b.compare(at, 4, "data") == 0)
            return u32(at + 4);
    return 0;
}

// The loudest 16-bit sample of a finished capture file's data chunk (0 when there is none).
int DataPeak(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::uint64_t data = DataBytes(path);
    const std::size_t at = b.find("data");
    if (data == 0 || at == std::string::npos || at + 8 + data > b.size())
        return 0;
    int peak = 0;
    for (std::size_t i = at + 8; i + 1 < at + 8 + data; i += 2) {
        const int v = std::int16_t(std::uint16_t(std::uint8_t(b[i]) | std::uint8_t(b[i + 1]) << 8));
        peak = std::max(peak, v < 0 ? -v : v);
    }
    return peak;
}

// args: the capture file.
ORBI_TEST_CHILD(capture_window_reports_lost_time)
{
    const std::unique_ptr<QApplication> qt = program::OffscreenApplication();
    const std::string take = args.at(0);
    WriteSettingInt("AudioCaptureBufferSize", 0);
    program::AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        CHECK_OR(program::StartProgramWithEngine(app, prompts), 2, "the program did not start with its engine host");
        CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 1 did not open");

        // Capture to Wave, as the menu item runs it.
        QAction* open = app.MainFrame()->Router()->Action(ID_CAPTURE_TO_WAVE);
        CHECK_OR(open != nullptr, 4, "no Capture to Wave command");
        open->trigger();
        auto* window = qobject_cast<pages::CAudioCaptureWindow*>(g_pMainView->CaptureWindow());
        CHECK_OR(window && window->isVisible(), 5, "the capture window is not shown");
        auto* bar = window->findChild<QToolBar*>();
        CHECK_OR(bar != nullptr, 6, "no tool bar");
        const auto click = [&](int command) {
            QWidget* button = bar->widgetForAction(window->Action(command));
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
            return button != nullptr;
        };

        pages::SetFileDialogHandler([&](const pages::FileDialogRequest&, QString& chosen) {
            chosen = QString::fromStdString(take);
            return true;
        });
        CHECK_OR(click(pages::kCmdRecord), 7, "no Record button");
        pages::SetFileDialogHandler({});
        CHECK_OR(prompts.asked.empty(), 8, "a message %u", prompts.asked.empty() ? 0u : prompts.asked[0]);
        CCapture* capture = GetEngineHost()->GetCapture();
        CHECK_OR(capture->GetStatus() != kCaptIdle, 9, "the capture does not run");
        CHECK_OR(capture->GetConfiguration().ringBytes == kRingBytes, 10, "ring of %u bytes",
                 capture->GetConfiguration().ringBytes);

        // The window's own refresh shows the loss while the take runs.
        CHECK_OR(program::PumpUntil([&] { return window->Progress()->Text().contains("Lost: "); }), 11,
                 "the readout says '%s' after %u bytes", qPrintable(window->Progress()->Text()),
                 unsigned(capture->GetNumBytesCaptured()));
        CHECK_OR(click(pages::kCmdStop), 12, "no Stop button");
        CHECK_OR(capture->GetStatus() == kCaptIdle, 13, "the capture still runs");

        const std::uint64_t lost = capture->GetNumBytesLost();
        const std::uint64_t captured = capture->GetNumBytesCaptured();
        const std::uint64_t data = DataBytes(take);
        CHECK_OR(lost >= kRingBytes && lost % 4 == 0, 14, "%llu bytes lost", (unsigned long long)lost);
        // The file holds the take less what was lost (the engine may have finished one block
        // after the stop).
        CHECK_OR(data > 0 && data + lost <= captured && captured - (data + lost) <= 4 * 64, 15,
                 "file %llu + lost %llu against %llu captured", (unsigned long long)data, (unsigned long long)lost,
                 (unsigned long long)captured);
        const std::string lostTime = pages::CaptureTimeText((lost + kBytesPerSecond - 1) / kBytesPerSecond);
        window->RefreshReadout();
        CHECK_OR(window->Progress()->Text().endsWith(QString::fromStdString("Lost: " + lostTime)), 16,
                 "the readout says '%s'", qPrintable(window->Progress()->Text()));
        CHECK_OR(window->StatusText(0).toStdString() == lostTime + " of the take lost: the writer fell behind.", 17,
                 "the state says '%s'", qPrintable(window->StatusText(0)));

        CHECK_OR(CloseRiverlinkMidi(0) == 0, 18, "port 1 did not close");
        CHECK_OR(app.ExitInstance() == 0, 19, "exit");
    }
    return 0;
}

// args: the take recorded on the first server, the take recorded on the second one, the
// names of three events: the first take runs (set here), the first server was killed, the
// second one serves (both set by the test), and an Orb file with a sine on every key. The
// capture window stays open throughout: once the engine is gone it shows no take running, and
// on the new server it records a take that holds the note played there.
constexpr int kBusyPauseMs = 100;  // between a busy Record and the next

ORBI_TEST_CHILD(capture_window_follows_a_restarted_server)
{
    const std::unique_ptr<QApplication> qt = program::OffscreenApplication();
    HANDLE running = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(2).c_str());
    HANDLE killed = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(3).c_str());
    HANDLE again = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(4).c_str());
    CHECK_OR(running && killed && again, 2, "no events");
    const auto signalled = [](HANDLE e) { return WaitForSingleObject(e, 0) == WAIT_OBJECT_0; };
    program::AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        CHECK_OR(program::StartProgramWithEngine(app, prompts), 3, "the program did not start with its engine host");
        CEngineHost* host = GetEngineHost();
        CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 4, "port 1 did not open");
        QAction* open = app.MainFrame()->Router()->Action(ID_CAPTURE_TO_WAVE);
        CHECK_OR(open != nullptr, 5, "no Capture to Wave command");
        open->trigger();
        auto* window = qobject_cast<pages::CAudioCaptureWindow*>(g_pMainView->CaptureWindow());
        CHECK_OR(window && window->isVisible(), 6, "the capture window is not shown");
        // The tool bar's buttons as they run their commands (two clicks on one button here
        // would be taken as a double click).
        const auto press = [&](int command) {
            QAction* action = window->Action(command);
            if (action)
                action->trigger();
            return action != nullptr;
        };
        const auto recordTo = [&](const std::string& take) {
            pages::SetFileDialogHandler([&](const pages::FileDialogRequest&, QString& chosen) {
                chosen = QString::fromStdString(take);
                return true;
            });
            const bool pressed = press(pages::kCmdRecord);
            pages::SetFileDialogHandler({});
            return pressed;
        };

        CHECK_OR(recordTo(args.at(0)), 8, "no Record command");
        CHECK_OR(host->GetCapture() && host->GetCapture()->GetStatus() != kCaptIdle, 9, "the first take does not run");
        SetEvent(running);

        CHECK_OR(program::PumpUntil([&] { return signalled(killed); }), 10, "the server was never killed");
        CHECK_OR(program::PumpUntil([&] { return host->GetKx() == nullptr; }), 11, "the engine's end is not seen");
        // Nothing records without an engine: the window's own refresh says so.
        CHECK_OR(program::PumpUntil([&] {
                     return !window->Action(pages::kCmdStop)->isEnabled() &&
                            window->StatusText(0).toStdString() == HostString(IDS_CAPTURE_STOPPED);
                 }),
                 12, "the window still shows a take: '%s', Stop %s", qPrintable(window->StatusText(0)),
                 window->Action(pages::kCmdStop)->isEnabled() ? "enabled" : "disabled");

        CHECK_OR(program::PumpUntil([&] { return signalled(again); }), 13, "the server was never started again");
        CHECK_OR(program::PumpUntil([&] { return host->GetKx() != nullptr && host->GetCapture() != nullptr; }), 14,
                 "the program did not link to the new server");
        // The program plays the new engine through its own MIDI loop, as it did the first one.
        CHECK_OR(program::PumpUntil([&] { return host->IsMidiLoopRunning(); }), 15,
                 "the program's MIDI loop does not run on the new server");
        CHECK_OR(GetMainDoc() && !GetMainDoc()->OpenDocumentFile(args.at(5)), 27, "the file replaced the document");
        std::string name;
        CHECK_OR(program::PumpUntil([&] { return host->GetInstrumentName(0, &name, 0) && name == "Sine"; }), 28,
                 "the sine did not load on the new server");
        CHECK_OR(host->SendShortMidiCommand(0, 0x90, 60, 110), 16, "note-on refused");
        // A start the server of a loaded machine did not take in time answers busy: Record
        // is pressed again a moment later, as a user would after that box, until the take runs
        // (the bound only stops a hang).
        CCapture* capture = host->GetCapture();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(program::kProgramWaitMs);
        for (int attempt = 1;; ++attempt) {
            CHECK_OR(recordTo(args.at(1)), 17, "no Record command");
            // The busy answer is told in a box, after which the capture's last error no longer
            // says busy (seen under load: idle with error 0): a take that does not run is
            // tried again until it does; one that never runs still fails below.
            if (capture->GetStatus() != kCaptIdle || std::chrono::steady_clock::now() >= giveUp)
                break;
            std::fprintf(stderr, "Record %d did not start the take (error %d): pressed again\n", attempt,
                         capture->GetLastError());
            program::PumpUntil([] { return false; }, kBusyPauseMs);
        }
        CHECK_OR(prompts.asked.empty(), 18, "a message %u", prompts.asked.empty() ? 0u : prompts.asked[0]);
        CHECK_OR(capture->GetStatus() != kCaptIdle, 19, "the take on the new server does not run: %s (error %d, %u)",
                 qPrintable(window->StatusText(0)), capture->GetLastError(), unsigned(capture->GetStartError()));
        CHECK_OR(program::PumpUntil([&] { return capture->GetNumBytesCaptured() >= kBytesPerSecond; }), 20,
                 "the take does not grow: %u bytes", unsigned(capture->GetNumBytesCaptured()));
        CHECK_OR(press(pages::kCmdStop), 21, "no Stop command");
        CHECK_OR(capture->GetStatus() == kCaptIdle, 22, "the take still runs");
        CHECK_OR(host->SendShortMidiCommand(0, 0x80, 60, 0), 23, "note-off refused");
        CHECK_OR(DataBytes(args.at(1)) >= kBytesPerSecond && DataPeak(args.at(1)) > 1000, 24,
                 "the second take holds %llu bytes, peak %d", (unsigned long long)DataBytes(args.at(1)),
                 DataPeak(args.at(1)));
        CHECK_OR(app.ExitInstance() == 0, 26, "exit");
    }
    return 0;
}

class CaptureEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = orbi::PathJoin(orbi::HomeDirectory(), "card");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(server.Start({.wavFile = orbi::PathJoin(folder, "out.wav"),
                                  .env = {"ORBI_FAULT_CAPTURE_HOLD_BYTES=" + std::to_string(kHeldBytes)}}))
            << server.Output();
    }
    void TearDown() override { EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output(); }

    std::string folder;
    rt::MsgpumpServer server;
};

TEST_F(CaptureEndToEnd, AWriterThatFellBehindHasTheLostTimeShownInTheWindow)
{
    EXPECT_EQ(rt::RunChild("capture_window_reports_lost_time", {orbi::PathJoin(orbi::HomeDirectory(), "take.wav")}), 0);
}

TEST(CaptureRestart, TheCaptureWindowFollowsAServerKilledAndStartedAgainAndRecordsThere)
{
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "restart");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string first = orbi::PathJoin(folder, "first"), second = orbi::PathJoin(folder, "second");
    ASSERT_EQ(::mkdir(first.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(second.c_str(), 0700), 0);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = orbi::PathJoin(first, "out.wav")})) << server.Output();
    // A sine on every key, loaded and played on the new server.
    const std::string orb = orbi::PathJoin(folder, "sine.orb");
    ASSERT_TRUE(program::WriteSineOrb(orb));
    const char* const names[] = {"capture.running", "capture.killed", "capture.again"};
    HANDLE events[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(events[i] = CreateEvent(nullptr, TRUE, FALSE, names[i]), nullptr);
    const pid_t child = rt::SpawnChild("capture_window_follows_a_restarted_server",
                                       {orbi::PathJoin(folder, "take1.wav"), orbi::PathJoin(folder, "take2.wav"),
                                        names[0], names[1], names[2], orb});
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSingleObject(events[0], program::kProgramWaitMs), WAIT_OBJECT_0) << "the first take never ran";
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    EXPECT_EQ(server.Wait(), 128 + SIGKILL);
    SetEvent(events[1]);
    rt::MsgpumpServer again;
    ASSERT_TRUE(again.Start({.wavFile = orbi::PathJoin(second, "out.wav")})) << again.Output();
    SetEvent(events[2]);
    EXPECT_EQ(rt::WaitChild(child), 0);
    EXPECT_EQ(again.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << again.Output();
}

}  // namespace
