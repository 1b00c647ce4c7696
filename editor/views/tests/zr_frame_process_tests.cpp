// The instrument window end to end with the message server on the WAV card: Load file on
// the window's channel downloads the document and lights the live icon, and an Apply of the
// Instrument properties' attenuation is heard on the next note without a reload; a server
// stopped while Load file is pressed holds neither the window nor the load.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "enginectl/kx_connection.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_requests.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "editor/document/engine_facade.h"
#include "editor/document/zr_doc.h"
#include "editor/views/main_frame.h"
#include "editor/views/zr_frame.h"
#include "editor/views/zr_frame_dialogs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"
#include "instfile/instrument.h"
#include "platform/base/base.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps
constexpr BYTE kKey = 60;
constexpr int kAttenuationDb = 12;

// The key held on a channel (0 unless given) of port 0 over two card steps, then its end awaited.
bool PlayNote(CKx& kx, CMPort& port, const std::string& wav, int channel = 0)
{
    const auto on = static_cast<BYTE>(0x90 | channel), off = static_cast<BYTE>(0x80 | channel);
    return rt::WaitWavCardWrote(wav, kCardStep, kWaitMs) && port.SendShortMidiCommand(on, kKey, 110) &&
           rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs) && port.SendShortMidiCommand(off, kKey, 0) &&
           rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs) && rt::WaitWavCardWrote(wav, kCardStep, kWaitMs);
}

// Presses the frame's Load file tool bar button where a user's click arrives: on the top-level
// window.
bool ClickLoadFile(CMainFrame& main, CZrFrame& frame)
{
    auto* button = qobject_cast<QToolButton*>(frame.ToolBar()->widgetForAction(frame.Router()->Action(kCmdLoadFile)));
    if (!button || !button->isVisible())
        return false;
    QTest::mouseClick(main.windowHandle(), Qt::LeftButton, Qt::NoModifier, button->mapTo(&main, button->rect().center()));
    return true;
}

// Runs the event loop until `done` holds, for at most kWaitMs.
template <typename F>
bool ProcessUntil(F done)
{
    return rt::WaitUntil(
        [&] {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            return done();
        },
        kWaitMs);
}

// The card's file holds two held notes, the second kAttenuationDb quieter than the first.
void ExpectTheSecondNoteAttenuated(const std::string& card)
{
    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::vector<std::vector<std::int16_t>> notes = rt::HeldNotes(wav);
    ASSERT_EQ(notes.size(), 2u) << "two held notes";
    const double before = rt::RmsOf(notes[0]), after = rt::RmsOf(notes[1]);
    ASSERT_GT(before, 300.0);
    ASSERT_GT(after, 0.0);
    const double dB = 20 * std::log10(before / after);
    EXPECT_NEAR(dB, kAttenuationDb, 0.5);
    std::fprintf(stderr, "levels %.0f and %.0f: %.2f dB quieter (applied %d dB)\n", before, after, dB, kAttenuationDb);
}

// A folder of the home with the sine file and the WAV card's folder, for a server on that card.
struct SineOnCard {
    explicit SineOnCard(const char* name)
        : folder(orbi::PathJoin(orbi::HomeDirectory(), name)), orb(orbi::PathJoin(folder, "sine.orb")),
          card(orbi::PathJoin(folder, "card/out.wav"))
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
    }
    bool Start(rt::MsgpumpServer& server) const
    {
        rt::MsgpumpOptions options;
        options.wavFile = card;
        return rt::WriteOrbFile(rt::SineOrbPlan(100, "Sine"), orb) && server.Start(options);
    }
    std::string folder, orb, card;
};

// The editor's process offscreen, without its splash, each prompt recorded and answered by
// its default.
struct OffscreenEditor {
    OffscreenEditor() : qt((::setenv("QT_QPA_PLATFORM", "offscreen", 1), argc), argv)
    {
        CSplashWnd::EnableSplashScreen(false);
        orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            prompts.push_back(r.text);
            return orbi::PromptDefaultAnswer(r.style);
        });
    }
    int argc = 1;
    char name[9] = "Orbiedit";
    char* argv[2] = {name, nullptr};
    QApplication qt;
    std::vector<std::string> prompts;
};

// args: the Orb file, the WAV card's file.
ORBI_TEST_CHILD(frame_load_and_apply)
{
    OffscreenEditor editor;
    std::vector<std::string>& prompts = editor.prompts;
    const std::string& wav = args.at(1);
    EditorSettings settings;
    auto main = std::make_unique<CMainFrame>(settings, false);
    CHECK_OR(main->Facade(), 2, "no engine");
    CKx& kx = *main->Facade()->Kx();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");

    CZrDoc* doc = main->OpenDocument(args.at(0));
    CHECK_OR(doc, 4, "the file did not open");
    CZrFrame* frame = main->FrameOf(doc);
    CHECK_OR(frame && frame->Channel() == 0 && frame->Port() == 0, 5, "not on channel 1 of port 1");
    CHECK_OR(frame->ToolBar()->LiveIconId() == kIconNotLive, 6, "live before the load");
    CHECK_OR(kx.GetLoadedInstruments()->GetKX() == 0, 7, "something is loaded already");

    CHECK_OR(frame->ExecuteCommand(kCmdLoadFile), 8, "Load file did not run");
    CHECK_OR(kx.GetLoadedInstruments()->GetKX() != 0, 9, "nothing was downloaded: %zu prompts", prompts.size());
    CHECK_OR(frame->ToolBar()->LiveIconId() == kIconLive, 10, "the live icon shows %d",
             frame->ToolBar()->LiveIconId());
    CHECK_OR(PlayNote(kx, *kx.GetPort(0), wav), 11, "the first note did not play");

    // Instrument properties: the attenuation applied, the dialog still open.
    CVoxInstrument* instrument = doc->File().GetInstrument(0);
    CInstrumentPropertiesDlg dialog(*instrument, *doc, nullptr);
    auto* apply = qobject_cast<QPushButton*>(orbi::host::ui::FindControl(&dialog, kIdApply));
    CHECK_OR(apply && apply->isEnabled(), 12, "Apply is not enabled for a loaded instrument");
    qobject_cast<QLineEdit*>(orbi::host::ui::FindControl(&dialog, 1086))->setText(QString::number(kAttenuationDb));
    apply->click();
    CHECK_OR(dialog.WroteLive(), 13, "nothing was written into the engine's copy");
    CHECK_OR(PlayNote(kx, *kx.GetPort(0), wav), 14, "the second note did not play");
    CHECK_OR(prompts.empty(), 15, "prompted: %s", prompts.empty() ? "" : prompts[0].c_str());

    CHECK_OR(CloseRiverlinkMidi(0) == 0, 16, "port 0 did not close");
    main->close();
    main.reset();
    return 0;
}

TEST(InstrumentWindowEndToEnd, LoadFileGoesLiveAndAnAppliedAttenuationIsHeard)
{
    const SineOnCard run("frame");
    rt::MsgpumpServer server;
    ASSERT_TRUE(run.Start(server)) << server.Output();
    const std::string &orb = run.orb, &card = run.card;
    EXPECT_EQ(rt::RunChild("frame_load_and_apply", {orb, card}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    ExpectTheSecondNoteAttenuated(card);
}


// args: the Orb file; "server" (the message server runs), "none" (no server) or "refused" (the
// server runs and the file's path is too long for a download request).
ORBI_TEST_CHILD(frame_load_no_port)
{
    OffscreenEditor editor;
    std::vector<std::string>& prompts = editor.prompts;
    const std::string& mode = args.at(1);
    EditorSettings settings;
    auto main = std::make_unique<CMainFrame>(settings, false);
    CHECK_OR((main->Facade() != nullptr) == (mode != "none"), 2, "engine %p", static_cast<void*>(main->Facade()));
    CZrDoc* doc = main->OpenDocument(args.at(0));
    CHECK_OR(doc, 3, "the file did not open");
    CZrFrame* frame = main->FrameOf(doc);
    // Port 4, which nothing has opened.
    frame->ToolBar()->Ports()->setCurrentIndex(3);
    Q_EMIT frame->ToolBar()->Ports()->activated(3);
    CHECK_OR(frame->Channel() == 0 && frame->Port() == 3, 4, "not on channel 1 of port 4");
    prompts.clear();
    CHECK_OR(frame->ExecuteCommand(kCmdLoadFile), 5, "Load file did not run");
    std::string said;
    for (const std::string& p : prompts)
        said += "[" + p + "]";
    if (mode == "server") {
        CHECK_OR(frame->ToolBar()->LiveIconId() == kIconLive && !doc->File().IsUnsynced(), 6, "not loaded; said %s",
                 said.c_str());
        CHECK_OR(prompts.empty(), 7, "said %s", said.c_str());
    } else {
        CHECK_OR(frame->ToolBar()->LiveIconId() != kIconLive, 8, "live with nothing loaded");
        const std::string why = mode == "none" ? "Failed to access MIDI port."
                                               : "The instrument \"Sine\" of " + args.at(0) +
                                                     " was not loaded into the engine: its path is longer";
        const std::size_t at = said.find(why);
        CHECK_OR(at != std::string::npos, 9, "said %s", said.c_str());
    }
    main->close();
    main.reset();
    return 0;
}

// Load file on a port no program has opened: with the server up the document goes live; with
// none, or when the engine refuses the download, the window says why nothing was loaded.
TEST(InstrumentWindowEndToEnd, LoadFileOnAPortNothingOpenedLoadsOrSaysWhy)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100, "Sine"), orb));
    std::string deep = orbi::PathJoin(orbi::HomeDirectory(), std::string(120, 'd'));
    deep = orbi::PathJoin(deep, std::string(120, 'e'));
    std::filesystem::create_directories(deep);
    const std::string longPath = orbi::PathJoin(deep, "sine.orb");
    ASSERT_GE(longPath.size(), 256u);
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100, "Sine"), longPath));
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("frame_load_no_port", {orb, "server"}), 0);
    EXPECT_EQ(rt::RunChild("frame_load_no_port", {longPath, "refused"}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    EXPECT_EQ(rt::RunChild("frame_load_no_port", {orb, "none"}), 0);
}

// args: the Orb file, the WAV card's file, the server's process id.
ORBI_TEST_CHILD(frame_load_held_server)
{
    OffscreenEditor editor;
    std::vector<std::string>& prompts = editor.prompts;
    const std::string& wav = args.at(1);
    const pid_t server = static_cast<pid_t>(std::stol(args.at(2)));
    EditorSettings settings;
    auto main = std::make_unique<CMainFrame>(settings, false);
    CHECK_OR(main->Facade(), 2, "no engine");
    CKx& kx = *main->Facade()->Kx();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    CZrDoc* doc = main->OpenDocument(args.at(0));
    CHECK_OR(doc, 4, "the file did not open");
    CZrFrame* frame = main->FrameOf(doc);
    CHECK_OR(frame && frame->Channel() == 0 && frame->Port() == 0, 5, "not on channel 1 of port 1");
    main->show();
    CHECK_OR(QTest::qWaitForWindowExposed(main.get()), 6, "the window does not show");
    auto* button =
        qobject_cast<QToolButton*>(frame->ToolBar()->widgetForAction(frame->Router()->Action(kCmdLoadFile)));
    CHECK_OR(button && button->isVisible(), 7, "no Load file button");

    CHECK_OR(orbi::testing::StopOutsideRecordWrite(server), 8, "the server could not be stopped");
    // The server goes on by itself late, so that a window it holds comes back to be measured.
    std::mutex lock;
    std::condition_variable wake;
    bool measured = false;
    std::thread late([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!wake.wait_for(hold, std::chrono::seconds(20), [&] { return measured; }))
            ::kill(server, SIGCONT);
    });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(main->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      button->mapTo(main.get(), button->rect().center()));
    bool answered = false;
    QTimer::singleShot(0, [&] { answered = true; });
    while (!answered && clock.elapsed() < kWaitMs)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 answeredMs = clock.elapsed();
    {
        std::lock_guard<std::mutex> hold(lock);
        measured = true;
    }
    wake.notify_all();
    late.join();
    ::kill(server, SIGCONT);
    std::fprintf(stderr, "the window answered %lld ms after Load file\n", static_cast<long long>(answeredMs));
    // Well short of what one of the load's requests holds a caller (15 s).
    CHECK_OR(answeredMs < 5000, 9, "Load file held the window %lld ms", static_cast<long long>(answeredMs));

    // The server answers again: the load runs and the file sounds.
    const bool loaded = ProcessUntil([&] { return frame->ToolBar()->LiveIconId() == kIconLive; });
    CHECK_OR(loaded && kx.GetLoadedInstruments()->GetKX() != 0, 10, "not loaded after the server went on: %s",
             prompts.empty() ? "nothing said" : prompts[0].c_str());
    CHECK_OR(PlayNote(kx, *kx.GetPort(0), wav), 11, "the note did not play");
    CHECK_OR(prompts.empty(), 12, "prompted: %s", prompts[0].c_str());
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 13, "port 0 did not close");
    main->close();
    main.reset();
    return 0;
}

// Load file pressed on the window while the server is stopped (SIGSTOP): the window goes on
// answering; once the server goes on, the file loads and its note is heard on the card.
TEST(InstrumentWindowEndToEnd, LoadFileWhileTheServerIsStoppedHoldsNeitherTheWindowNorTheLoad)
{
    const SineOnCard run("held");
    rt::MsgpumpServer server;
    ASSERT_TRUE(run.Start(server)) << server.Output();
    const std::string &orb = run.orb, &card = run.card;
    EXPECT_EQ(rt::RunChild("frame_load_held_server", {orb, card, std::to_string(server.pid())}), 0);
    ::kill(server.pid(), SIGCONT);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::vector<std::vector<std::int16_t>> notes = rt::HeldNotes(wav);
    ASSERT_EQ(notes.size(), 1u) << "one held note";
    EXPECT_GT(rt::RmsOf(notes[0]), 300.0);
}

// Makes a document's window the active one, as the Window menu does.
bool FocusChild(CMainFrame& main, CZrDoc* doc)
{
    QMdiSubWindow* sub = main.ChildOf(doc);
    if (!sub)
        return false;
    main.MdiArea()->setActiveSubWindow(sub);
    return main.MdiArea()->activeSubWindow() == sub;
}

// args: the Orb file, a second Orb file, the WAV card's file, the server's process id.
ORBI_TEST_CHILD(frame_edit_held_server)
{
    OffscreenEditor editor;
    std::vector<std::string>& prompts = editor.prompts;
    const std::string& wav = args.at(2);
    const pid_t server = static_cast<pid_t>(std::stol(args.at(3)));
    EditorSettings settings;
    auto main = std::make_unique<CMainFrame>(settings, false);
    CHECK_OR(main->Facade(), 2, "no engine");
    CKx& kx = *main->Facade()->Kx();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    CZrDoc* other = main->OpenDocument(args.at(1));
    CZrDoc* doc = main->OpenDocument(args.at(0));
    CHECK_OR(doc && other, 4, "the files did not open");
    CZrFrame* frame = main->FrameOf(doc);
    main->show();
    CHECK_OR(QTest::qWaitForWindowExposed(main.get()), 5, "the window does not show");
    CHECK_OR(ClickLoadFile(*main, *frame), 6, "no Load file button");
    CHECK_OR(ProcessUntil([&] { return frame->ToolBar()->LiveIconId() == kIconLive; }), 7, "not live after the load");
    CHECK_OR(PlayNote(kx, *kx.GetPort(0), wav, frame->Channel()), 8, "the first note did not play");
    // A live edit of a cell while the server answers.
    CVoxSubregion* cell = doc->File().GetInstrument(0)->GetRegion(0)->GetSubregion(0);
    const bool cellBound = cell->GetZrRegion() != nullptr;
    CHECK_OR(cellBound && cell->UpdateZrMemory() != 0, 18, "the cell's articulation was not written");

    CHECK_OR(orbi::testing::StopOutsideRecordWrite(server), 9, "the server could not be stopped");
    // The server goes on by itself late, so that a window it holds comes back to be measured.
    std::mutex lock;
    std::condition_variable wake;
    bool measured = false;
    std::thread late([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!wake.wait_for(hold, std::chrono::seconds(20), [&] { return measured; }))
            ::kill(server, SIGCONT);
    });
    QElapsedTimer clock;
    clock.start();
    // The focus goes to the other document's window and back (the live link is checked), and
    // the instrument's attenuation is applied into the engine's copy.
    const bool away = FocusChild(*main, other);
    const bool back = FocusChild(*main, doc);
    // The cell's articulation written into its engine region again, its loop with it.
    const bool cellWritten = cell->UpdateZrMemory() != 0;
    CInstrumentPropertiesDlg dialog(*doc->File().GetInstrument(0), *doc, nullptr);
    auto* apply = qobject_cast<QPushButton*>(orbi::host::ui::FindControl(&dialog, kIdApply));
    if (apply) {
        qobject_cast<QLineEdit*>(orbi::host::ui::FindControl(&dialog, 1086))->setText(QString::number(kAttenuationDb));
        apply->click();
    }
    bool answered = false;
    QTimer::singleShot(0, [&] { answered = true; });
    while (!answered && clock.elapsed() < kWaitMs)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 answeredMs = clock.elapsed();
    {
        std::lock_guard<std::mutex> hold(lock);
        measured = true;
    }
    wake.notify_all();
    late.join();
    ::kill(server, SIGCONT);
    std::fprintf(stderr, "the window answered %lld ms after a focus change and a live edit\n",
                 static_cast<long long>(answeredMs));
    CHECK_OR(away && back, 10, "the focus did not move (%d, %d)", int(away), int(back));
    CHECK_OR(apply && dialog.WroteLive(), 11, "nothing was written into the engine's copy");
    CHECK_OR(cellBound && cellWritten, 17, "the cell's articulation was not written (bound %d)", int(cellBound));
    // Well short of what one request to the server holds a caller (15 s).
    CHECK_OR(answeredMs < 5000, 12, "the window was held %lld ms", static_cast<long long>(answeredMs));
    CHECK_OR(frame->ToolBar()->LiveIconId() == kIconLive, 13, "the link was dropped while the server was stopped");

    // The server goes on: the edit is heard on the next note.
    CHECK_OR(PlayNote(kx, *kx.GetPort(0), wav, frame->Channel()), 14, "the second note did not play");
    CHECK_OR(prompts.empty(), 15, "prompted: %s", prompts[0].c_str());
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 16, "port 0 did not close");
    main->close();
    main.reset();
    return 0;
}

// A focus change and live edits (a cell's articulation, the instrument's attenuation) on a
// linked editor while the server is stopped (SIGSTOP): the window goes on answering, and once
// the server goes on the attenuation is heard.
TEST(InstrumentWindowEndToEnd, AFocusChangeAndALiveEditWhileTheServerIsStoppedHoldNeitherTheWindowNorTheEdit)
{
    const SineOnCard run("held-edit");
    const std::string second = orbi::PathJoin(run.folder, "other.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100, "Other"), second));
    rt::MsgpumpServer server;
    ASSERT_TRUE(run.Start(server)) << server.Output();
    EXPECT_EQ(rt::RunChild("frame_edit_held_server", {run.orb, second, run.card, std::to_string(server.pid())}), 0);
    ::kill(server.pid(), SIGCONT);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    ExpectTheSecondNoteAttenuated(run.card);
}

// args: the server's process id. Channel status and the MIDI loop command while the server
// is stopped (SIGSTOP), each dialog closed as soon as it shows.
ORBI_TEST_CHILD(main_commands_held_server)
{
    OffscreenEditor editor;
    const pid_t server = static_cast<pid_t>(std::stol(args.at(0)));
    EditorSettings settings;
    auto main = std::make_unique<CMainFrame>(settings, false);
    CHECK_OR(main->Facade(), 2, "no engine");
    CKx& kx = *main->Facade()->Kx();
    CHECK_OR(kx.IsMidiLoopRunning(), 3, "the MIDI loop does not run");
    main->show();
    CHECK_OR(QTest::qWaitForWindowExposed(main.get()), 4, "the window does not show");

    CHECK_OR(orbi::testing::StopOutsideRecordWrite(server), 5, "the server could not be stopped");
    // The server goes on by itself late, so that a window it holds comes back to be measured.
    std::mutex lock;
    std::condition_variable wake;
    bool measured = false;
    std::thread late([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!wake.wait_for(hold, std::chrono::seconds(20), [&] { return measured; }))
            ::kill(server, SIGCONT);
    });
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    closer.start();
    QElapsedTimer clock;
    clock.start();
    const bool status = main->ExecuteCommand(kCmdChannelStatus);
    const qint64 statusMs = clock.elapsed();
    clock.restart();
    const bool loop = main->ExecuteCommand(kCmdMidiLoop);
    const qint64 loopMs = clock.elapsed();
    {
        std::lock_guard<std::mutex> hold(lock);
        measured = true;
    }
    wake.notify_all();
    late.join();
    ::kill(server, SIGCONT);
    closer.stop();
    std::fprintf(stderr, "channel status answered in %lld ms, the MIDI loop command in %lld ms\n",
                 static_cast<long long>(statusMs), static_cast<long long>(loopMs));
    CHECK_OR(status && loop, 6, "a command did not run (%d, %d)", int(status), int(loop));
    // Well short of what one request to the server holds a caller (15 s).
    CHECK_OR(statusMs < 5000, 7, "channel status held the window %lld ms", static_cast<long long>(statusMs));
    CHECK_OR(loopMs < 5000, 8, "the MIDI loop command held the window %lld ms", static_cast<long long>(loopMs));
    CHECK_OR(editor.prompts.size() == 1 && editor.prompts[0].find("does not answer") != std::string::npos, 9,
             "%zu prompts, the first \"%s\"", editor.prompts.size(),
             editor.prompts.empty() ? "" : editor.prompts[0].c_str());
    // The loop the user was told about is as it was once the server goes on.
    CHECK_OR(kx.IsMidiLoopRunning(), 10, "the MIDI loop was stopped");
    main->close();
    main.reset();
    return 0;
}

TEST(InstrumentWindowEndToEnd, ChannelStatusAndTheMidiLoopWhileTheServerIsStoppedDoNotHoldTheWindow)
{
    const SineOnCard run("held-commands");
    rt::MsgpumpServer server;
    ASSERT_TRUE(run.Start(server)) << server.Output();
    EXPECT_EQ(rt::RunChild("main_commands_held_server", {std::to_string(server.pid())}), 0);
    ::kill(server.pid(), SIGCONT);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// args: the Orb file, the second server's WAV card file, the events "loaded" (set by the
// editor), "killed" and "restarted" (set by the test).
ORBI_TEST_CHILD(frame_server_killed_and_restarted)
{
    OffscreenEditor editor;
    std::vector<std::string>& prompts = editor.prompts;
    const std::string& wav = args.at(1);
    HANDLE loadedEvent = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(2).c_str());
    HANDLE killedEvent = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(3).c_str());
    HANDLE restartedEvent = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(4).c_str());
    CHECK_OR(loadedEvent && killedEvent && restartedEvent, 2, "no events");
    EditorSettings settings;
    auto main = std::make_unique<CMainFrame>(settings, false);
    CHECK_OR(main->Facade(), 3, "no engine");
    CZrDoc* doc = main->OpenDocument(args.at(0));
    CHECK_OR(doc, 4, "the file did not open");
    CZrFrame* frame = main->FrameOf(doc);
    CHECK_OR(frame && frame->Channel() == 0 && frame->Port() == 0, 5, "not on channel 1 of port 1");
    main->show();
    CHECK_OR(QTest::qWaitForWindowExposed(main.get()), 6, "the window does not show");
    CHECK_OR(ClickLoadFile(*main, *frame), 7, "no Load file button");
    CHECK_OR(ProcessUntil([&] { return frame->ToolBar()->LiveIconId() == kIconLive; }), 8, "not live after the load");
    SetEvent(loadedEvent);

    // The server is killed: the icon goes off with the engine.
    CHECK_OR(WaitForSingleObject(killedEvent, kWaitMs) == WAIT_OBJECT_0, 9, "never told the server was killed");
    CHECK_OR(ProcessUntil([&] { return frame->ToolBar()->LiveIconId() != kIconLive; }), 10,
             "the live icon stays on without an engine");

    // A new server in the same runtime folder: the editor links to it by itself.
    CHECK_OR(WaitForSingleObject(restartedEvent, kWaitMs) == WAIT_OBJECT_0, 11, "never told of the new server");
    CHECK_OR(ProcessUntil([&] { return main->Facade() && main->Facade()->EngineLive(); }), 12,
             "never linked to the new server");
    CKx& kx = *main->Facade()->Kx();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 13, "port 0 did not open");
    CHECK_OR(ClickLoadFile(*main, *frame), 14, "no Load file button");
    CHECK_OR(ProcessUntil([&] { return frame->ToolBar()->LiveIconId() == kIconLive; }), 15,
             "not live after Load file on the new server: %s", prompts.empty() ? "nothing said" : prompts[0].c_str());
    CHECK_OR(kx.GetLoadedInstruments()->GetKX() != 0, 16, "the new engine holds nothing");
    CHECK_OR(PlayNote(kx, *kx.GetPort(0), wav), 17, "the note did not play");
    CHECK_OR(prompts.empty(), 18, "prompted: %s", prompts[0].c_str());
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 19, "port 0 did not close");
    main->close();
    main.reset();
    return 0;
}

// The server killed (SIGKILL) under a linked editor and started again in the same runtime
// folder: the live icon goes off, the editor links to the new server, and Load file pressed on
// the window loads the file there, its note on the new server's card.
TEST(InstrumentWindowEndToEnd, AServerKilledAndStartedAgainIsLinkedAgainAndLoadFileSounds)
{
    const SineOnCard run("killed");
    const std::string card2 = orbi::PathJoin(run.folder, "card/second.wav");
    const char* const names[] = {"frame.loaded", "frame.killed", "frame.restarted"};
    HANDLE events[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(events[i] = CreateEvent(nullptr, TRUE, FALSE, names[i]), nullptr);
    rt::MsgpumpServer first;
    ASSERT_TRUE(run.Start(first)) << first.Output();
    const pid_t editor =
        rt::SpawnChild("frame_server_killed_and_restarted", {run.orb, card2, names[0], names[1], names[2]});
    ASSERT_GT(editor, 0);
    ASSERT_EQ(WaitForSingleObject(events[0], kWaitMs), WAIT_OBJECT_0) << "the editor never loaded";
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    EXPECT_EQ(first.Wait(), 128 + SIGKILL);
    SetEvent(events[1]);
    rt::MsgpumpServer second;
    rt::MsgpumpOptions options;
    options.wavFile = card2;
    ASSERT_TRUE(second.Start(options)) << second.Output();
    SetEvent(events[2]);
    EXPECT_EQ(rt::WaitChild(editor), 0);
    EXPECT_EQ(second.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << second.Output();
    for (HANDLE e : events)
        CloseHandle(e);

    const rt::CardWav wav = rt::ReadCardWav(card2);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::vector<std::vector<std::int16_t>> notes = rt::HeldNotes(wav);
    ASSERT_EQ(notes.size(), 1u) << "one held note";
    EXPECT_GT(rt::RmsOf(notes[0]), 300.0);
}

}  // namespace
