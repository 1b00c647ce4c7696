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
#include "host/core/doc/main_view.h"
#include "host/core/doc/main_view_rules.h"
#include "host/core/ui/kit.h"
#include "host/core/util/settings.h"
#include "host/ports/pages/ui/capture_window.h"
#include "host/ports/pages/ui/pages_dialogs.h"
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

}  // namespace
