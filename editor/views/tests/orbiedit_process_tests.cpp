// Orbiedit as real processes on the offscreen platform: it starts and quits; a later start
// hands its file (relative to its own folder, with channel, port and download flag) to the
// running one and ends, writing no setting but FileOpen; a running copy with a modal dialog
// up takes the file only once the dialog is gone; a killed copy blocks no start. End to end
// with the message server on the WAV card: Orbihost's Edit Instrument arguments start the
// editor and the file lands on that channel and port; a killed editor leaves no interface
// flag or loop owner; the frame starts the loop and opens the interface, About and Channel
// status show the engine, and the MIDI loop command stops the loop and unbinds the documents,
// but keeps them bound when another program owns the loop.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "enginectl/kx_connection.h"
#include "enginectl/kx_tool.h"
#include "enginectl/mport.h"
#include "hwlayer/tlxhw.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMdiSubWindow>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "editor/document/engine_facade.h"
#include "editor/document/zr_doc.h"
#include "editor/views/editor_app.h"
#include "editor/views/editor_dialogs.h"
#include "editor/views/main_frame.h"
#include "host/core/app/program_runner.h"
#include "host/core/ui/kit.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rivlink_midi.h"
#include "shared/kx_requests.h"
#include "platform/ipc/ipc.h"
#include "platform/base/base.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/qt_modal.h"
#include "testing/wav_card.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

constexpr int kWaitMs = 120000;  // bounds a hang only: a sanitized editor on a loaded machine starts slowly

// Bounded by the clock, not by a count of tries: a try may itself wait (a request's answer).
bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool PumpUntil(const std::function<bool()>& done) { return rt::PumpUntil(done, kWaitMs); }

std::unique_ptr<QApplication> OffscreenApplication()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "Orbiedit";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

// A running editor's socket accepts a connection.
bool EditorListens()
{
    return rt::UnixSocketAccepts(orbi::PathJoin(orbi::RuntimeDirectory(), std::string(kInstanceName) + ".sock"));
}

// The names of the values (or the subkeys) of a key of the user's root.
std::vector<std::string> Names(const std::string& key, bool subkeys)
{
    std::vector<std::string> names;
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof name;
        const LONG result = subkeys ? RegEnumKeyEx(k, i, name, &size, nullptr, nullptr, nullptr, nullptr)
                                    : RegEnumValue(k, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    RegCloseKey(k);
    return names;
}
std::vector<std::string> ValueNames(const std::string& key) { return Names(key, false); }
std::vector<std::string> SubkeyNames(const std::string& key) { return Names(key, true); }

std::string MakeOrb(const std::string& folder, const std::string& name, const std::string& instrument = "Sine")
{
    std::filesystem::create_directories(folder);
    const std::string path = orbi::PathJoin(folder, name);
    EXPECT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100, instrument), path));
    return path;
}

TEST(Orbiedit, StartsAndQuitsAndAKilledCopyBlocksNoStart)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const orbi::ProcessExit help = orbi::RunProcess(ORBIEDIT_PROGRAM, {"--help"}, kWaitMs);
    EXPECT_TRUE(help.Succeeded());

    orbi::Process first;
    ASSERT_TRUE(first.Start(ORBIEDIT_PROGRAM, {"-s"}));
    ASSERT_TRUE(WaitUntil(EditorListens));
    ::kill(first.Pid(), SIGTERM);
    const orbi::ProcessExit quit = first.Wait(kWaitMs);
    EXPECT_TRUE(quit.Succeeded()) << quit.kind << " " << quit.code;
    // It ended through its frame and wrote its settings, with no file opened.
    EXPECT_FALSE(orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "FramePosition", "").empty());
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kPreferencesKey, "WarnOnReload", 7), 1u);
    EXPECT_TRUE(ValueNames(kRecentFilesKey).empty());
    EXPECT_FALSE(EditorListens());

    orbi::Process killed;
    ASSERT_TRUE(killed.Start(ORBIEDIT_PROGRAM, {"-s"}));
    ASSERT_TRUE(WaitUntil(EditorListens));
    ::kill(killed.Pid(), SIGKILL);
    EXPECT_EQ(killed.Wait(kWaitMs).kind, orbi::ProcessExit::kSignaled);
    orbi::Process next;
    ASSERT_TRUE(next.Start(ORBIEDIT_PROGRAM, {"-s"}));
    ASSERT_TRUE(WaitUntil(EditorListens)) << "the next start runs as the editor";
    // A start without a file brings the running one forward and ends.
    EXPECT_TRUE(orbi::RunProcess(ORBIEDIT_PROGRAM, {}, kWaitMs).Succeeded());
    ::kill(next.Pid(), SIGTERM);
    EXPECT_TRUE(next.Wait(kWaitMs).Succeeded());
}

TEST(Orbiedit, ASecondStartHandsItsFileToTheRunningOneAndWritesNoSetting)
{
    const auto qt = OffscreenApplication();
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "files");
    const std::string f = MakeOrb(folder, "f.orb");
    CEditorApp app({"-s"});
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();

    // Started in the file's folder with a relative name, as a user in a shell would.
    orbi::Process second;
    ASSERT_TRUE(second.Start(ORBIEDIT_PROGRAM, {"-c5", "-p2", "-d", "f.orb"}, folder));
    bool ended = false;
    orbi::ProcessExit result;
    ASSERT_TRUE(PumpUntil([&] {
        result = second.Wait(0);
        ended = result.kind != orbi::ProcessExit::kTimedOut;
        return ended && frame->DocumentCount() == 1;
    }));
    EXPECT_TRUE(result.Succeeded()) << result.kind << " " << result.code;
    CZrDoc* doc = frame->Document(0);
    EXPECT_EQ(doc->GetPathName(), f);
    EXPECT_EQ(frame->Slots().At(5, 2), frame->ChildOf(doc)) << "on the second's channel and port";
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "FileOpen", "none"), "");
    // The second wrote FileOpen and nothing else (the running one has written nothing yet).
    EXPECT_EQ(SubkeyNames(kProfileKey), (std::vector<std::string>{"General"}));
    EXPECT_EQ(ValueNames(kGeneralKey), (std::vector<std::string>{"FileOpen"}));

    // The same file again: the document comes forward; no second one.
    orbi::Process again;
    ASSERT_TRUE(again.Start(ORBIEDIT_PROGRAM, {f, "-c7"}));
    ASSERT_TRUE(PumpUntil([&] {
        result = again.Wait(0);
        return result.kind != orbi::ProcessExit::kTimedOut;
    }));
    EXPECT_TRUE(result.Succeeded()) << result.kind << " " << result.code;
    EXPECT_EQ(app.Served(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->DocumentCount(), 1);
    EXPECT_EQ(frame->Slots().At(7, 0), nullptr);

    // While a modal dialog is up no request is served: the later start gives up after its
    // bound, and the file opens once the dialog is gone.
    const std::string g = MakeOrb(folder, "g.orb");
    QDialog modal;  // not the frame's child: it goes before the frame
    orbi::Process third;
    orbi::ProcessExit thirdExit;
    const int servedBefore = app.Served();
    int servedWhileModal = -1;
    rt::WhileModal([&] { modal.exec(); },
                   [&] {
                       if (!third.Running() && !third.Start(ORBIEDIT_PROGRAM, {g}))
                           return true;
                       thirdExit = third.Wait(0);
                       if (thirdExit.kind == orbi::ProcessExit::kTimedOut)
                           return false;
                       servedWhileModal = app.Served() - servedBefore;
                       modal.reject();
                       return true;
                   });
    EXPECT_EQ(servedWhileModal, 0);
    EXPECT_EQ(thirdExit.kind, orbi::ProcessExit::kExited);
    EXPECT_EQ(thirdExit.code, 1) << "not answered";
    EXPECT_TRUE(PumpUntil([&] { return frame->DocumentCount() == 2; })) << "taken after the dialog";

    frame->close();
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kPreferencesKey, "WarnOnReload", 7), 1u);
}

// ---------------------------------------------------------------------------------------------
// End to end

std::string ServerLog()
{
    std::ifstream in(orbi::PathJoin(orbi::WindowsDirectory(), "crvdiag.log"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The frame in a process of its own against the running server, the loop running. args: an
// Orb file, and "owned" when another process owns the MIDI loop.
ORBI_TEST_CHILD(frame_end_to_end)
{
    const auto qt = OffscreenApplication();
    std::vector<std::string> prompts;
    orbi::SetPromptHandler([&prompts](const orbi::PromptRequest& r) {
        prompts.push_back(r.text);
        return orbi::PromptDefaultAnswer(r.style);
    });
    const bool owned = args.size() > 1 && args[1] == "owned";
    EditorSettings settings;
    auto frame = std::make_unique<CMainFrame>(settings, false);
    CHECK_OR(frame->Facade(), 2, "no engine");
    CHECK_OR(prompts.empty(), 3, "prompted: %s", prompts.empty() ? "" : prompts[0].c_str());
    CHECK_OR(frame->Facade()->Tool()->IsInterfaceOpen(), 4, "the interface is not open");
    CHECK_OR(frame->MidiLoopText() == QStringLiteral("Stop MIDI loop"), 5, "the loop does not run");

    // About: the loop and the engine's four texts.
    const AboutEngineTexts texts = frame->AboutTexts();
    CAboutDlg about(texts, nullptr);
    const auto label = [&about](int id) { return qobject_cast<QLabel*>(orbi::host::ui::FindControl(&about, id))->text(); };
    CHECK_OR(label(1213) == QStringLiteral("ON"), 6, "loop %s", label(1213).toUtf8().constData());
    CHECK_OR(label(1214).startsWith(QLatin1Char('v')), 7, "version %s", label(1214).toUtf8().constData());
    CHECK_OR(label(1215).startsWith(QStringLiteral("Initialized")), 8, "status %s", label(1215).toUtf8().constData());
    CHECK_OR(!label(1216).isEmpty(), 9, "no memory text");
    CHECK_OR(label(1217).endsWith(QStringLiteral("instruments")), 10, "active %s", label(1217).toUtf8().constData());

    // A file loaded on port 0 channel 3 shows in Channel status, bound.
    frame->Slots().SetPending(3, 0);
    frame->Slots().SetPendingDownload(true);
    CZrDoc* doc = frame->OpenDocument(args.at(0));
    CHECK_OR(doc, 11, "the file did not open");
    const auto boundCells = [doc] {
        int bound = 0;
        for (int i = 0; i < doc->File().GetInstrumentCount(); ++i) {
            const CVoxInstrument* inst = doc->File().GetInstrument(i);
            for (int r = 0; r < inst->GetRegionCount(); ++r)
                for (int c = 0; c < inst->GetRegion(r)->GetSubregionCount(); ++c)
                    bound += inst->GetRegion(r)->GetSubregion(c)->IsLoaded() ? 1 : 0;
        }
        return bound;
    };
    CHECK_OR(boundCells() > 0 && frame->LiveIcon(doc), 12, "not linked (%zu prompts)", prompts.size());
    // The channel takes the instrument through a program change the engine applies at its next
    // block: the dialog is opened once it has.
    CHECK_OR(PumpUntil([&] { return CChannelStatusDlg(frame->Facade()->Kx(), nullptr).ChannelText(3) == "Edited"; }),
             14, "channel 4 never showed the instrument");
    CChannelStatusDlg status(frame->Facade()->Kx(), nullptr);
    auto* ports = qobject_cast<QComboBox*>(orbi::host::ui::FindControl(&status, kIdChannelPort));
    CHECK_OR(ports->count() >= 1 && ports->itemText(0) == QStringLiteral("Corvane MidiOut: Port 1"), 13, "ports %d",
             ports->count());
    CHECK_OR(status.ChannelText(3) == QStringLiteral("Edited"), 14, "channel 4 shows %s",
             status.ChannelText(3).toUtf8().constData());
    CHECK_OR(status.ChannelText(4).isEmpty(), 15, "channel 5 shows %s", status.ChannelText(4).toUtf8().constData());

    // The MIDI loop command.
    prompts.clear();
    CHECK_OR(frame->ExecuteCommand(kCmdMidiLoop), 16, "the command did not run");
    if (owned) {
        CHECK_OR(prompts.size() == 1, 17, "%zu prompts", prompts.size());
        CHECK_OR(frame->Facade()->Kx()->IsMidiLoopRunning(), 18, "another program's loop was stopped");
        CHECK_OR(boundCells() > 0 && frame->LiveIcon(doc), 19, "the links went though the loop runs");
    } else {
        CHECK_OR(prompts.empty(), 20, "prompted: %s", prompts.empty() ? "" : prompts[0].c_str());
        CHECK_OR(!frame->Facade()->Kx()->IsMidiLoopRunning(), 21, "the loop runs");
        CHECK_OR(frame->MidiLoopText() == QStringLiteral("Start MIDI loop"), 22, "text");
        CHECK_OR(boundCells() == 0 && !frame->LiveIcon(doc), 23, "cells still bound");
    }
    frame->close();
    frame.reset();
    return 0;
}

TEST(OrbieditEndToEnd, EditInstrumentLandsOnItsChannelAndTheFrameDrivesTheEngine)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "e2e");
    std::filesystem::create_directories(folder);
    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = orbi::PathJoin(folder, "card/out.wav");
    std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
    ASSERT_TRUE(server.Start(options)) << server.Output();
    const std::string file = MakeOrb(folder, "edited.orb", "Edited");

    CTLXHardware hardware(nullptr, kEditorPortDriver);
    CKx* kx = hardware.GetKX();
    ASSERT_TRUE(kx && kx->IsBound()) << server.Output();
    CKXTool tool;

    // Orbihost's Edit Instrument: {path, "-c<channel>", "-p<port>", "-d"}.
    orbi::Process editor;
    ASSERT_TRUE(editor.Start(ORBIEDIT_PROGRAM, orbi::host::EditInstrumentArguments(file, 2, 5)));
    std::string name;
    EXPECT_TRUE(WaitUntil([&] { return kx->GetPort(2)->GetInstrumentName(name, 5) && name == "Edited"; }))
        << "port 2 channel 5: " << name;
    EXPECT_TRUE(tool.IsInterfaceOpen());
    EXPECT_TRUE(kx->IsMidiLoopRunning());
    // Its start is over once it answers from its event loop. One request gives up after its
    // bound (seconds), which a loaded machine's start can outlast: asked again until answered.
    std::string answer;
    EXPECT_TRUE(
        WaitUntil([&] { return orbi::ipc::CInstanceLock::Send(kInstanceName, orbi::ipc::kActivateRequest, answer); }));
    EXPECT_EQ(answer, "ok");

    // Killed: its interface flag goes, and the loop it started stops once the server has seen
    // its end (a later editor's want of the loop would be dropped with it).
    const std::size_t before = ServerLog().size();
    ::kill(editor.Pid(), SIGKILL);
    EXPECT_EQ(editor.Wait(kWaitMs).kind, orbi::ProcessExit::kSignaled);
    EXPECT_TRUE(WaitUntil([&] { return !tool.IsInterfaceOpen(); }));
    EXPECT_TRUE(WaitUntil([&] { return ServerLog().find("MIDI loopback stopped", before) != std::string::npos; }))
        << ServerLog().substr(before);
    EXPECT_TRUE(WaitUntil([&] { return !kx->IsMidiLoopRunning(); }));

    // The next editor starts the loop, opens the interface and may stop the loop (nobody owns it).
    EXPECT_EQ(rt::RunChild("frame_end_to_end", {file}), 0);
    // With this process owning the loop, the editor's stop is refused and its links stay.
    ASSERT_TRUE(kx->MidiLoop(1));
    EXPECT_EQ(rt::RunChild("frame_end_to_end", {file, "owned"}), 0);
    EXPECT_TRUE(kx->MidiLoop(0));
    EXPECT_EQ(server.Stop(), 0);
}

// Another program: starts the MIDI loop, says so (the event named by args[0]) and waits to be
// killed.
ORBI_TEST_CHILD(other_program_loop)
{
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CHECK_OR(kx.MidiLoop(1), 3, "the loop did not start (%#x)", unsigned(kx.GetResult()));
    HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(0).c_str());
    CHECK_OR(ready && SetEvent(ready), 4, "no event");
    for (;;)
        pause();
}

// The editor started while another program's loop runs wants it too: that program killed, the
// loop runs on for the editor, and goes once the editor is killed as well.
TEST(OrbieditEndToEnd, TheLoopAnotherProgramStartedRunsOnWhileTheEditorRuns)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({})) << server.Output();
    CTLXHardware hardware(nullptr, kEditorPortDriver);
    CKx* kx = hardware.GetKX();
    ASSERT_TRUE(kx && kx->IsBound()) << server.Output();
    CKXTool tool;

    HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, "orbiedit.other.loop");
    ASSERT_NE(ready, nullptr);
    struct Child {
        pid_t pid;
        ~Child()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                rt::WaitChild(pid);
            }
        }
    } other{rt::SpawnChild("other_program_loop", {"orbiedit.other.loop"})};
    ASSERT_EQ(WaitForSingleObject(ready, kWaitMs), WAIT_OBJECT_0);
    CloseHandle(ready);
    ASSERT_TRUE(kx->IsMidiLoopRunning());

    orbi::Process editor;
    ASSERT_TRUE(editor.Start(ORBIEDIT_PROGRAM, {"-s"}));
    // The editor asks for the loop before it opens the interface: once the interface is open,
    // the server counts the editor among the programs that want the loop.
    ASSERT_TRUE(WaitUntil([&] { return tool.IsInterfaceOpen(); }));
    const std::string wanted = "MIDI loopback wanted by process " + std::to_string(editor.Pid()) + ".";
    ASSERT_NE(ServerLog().find(wanted), std::string::npos) << ServerLog();

    const std::size_t before = ServerLog().size();
    ::kill(other.pid, SIGKILL);
    EXPECT_EQ(rt::WaitChild(other.pid), 128 + SIGKILL);
    other.pid = -1;
    // The server says what it did with the loop once it has seen that program's end.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = ServerLog();
        return log.size() > before && (log.find("MIDI loopback kept", before) != std::string::npos ||
                                        log.find("MIDI loopback stopped", before) != std::string::npos);
    })) << ServerLog().substr(before);
    EXPECT_TRUE(kx->IsMidiLoopRunning()) << ServerLog().substr(before);

    ::kill(editor.Pid(), SIGKILL);
    EXPECT_EQ(editor.Wait(kWaitMs).kind, orbi::ProcessExit::kSignaled);
    EXPECT_TRUE(WaitUntil([&] { return !kx->IsMidiLoopRunning(); })) << "the loop outlived every program that wanted it";
    EXPECT_EQ(server.Stop(), 0);
}

// ---------------------------------------------------------------------------------------------
// Started with the server

// From a process of its own (a process links to one server for its life): the editor's file
// is on port 0 channel 2 of this server, the editor opened the interface, the loop runs.
ORBI_TEST_CHILD(editor_linked)
{
    CTLXHardware hardware(nullptr, kEditorPortDriver);
    CKx* kx = hardware.GetKX();
    CHECK_OR(kx && kx->IsBound(), 2, "no engine");
    CKXTool tool;
    std::string name;
    CHECK_OR(WaitUntil([&] { return kx->GetPort(0)->GetInstrumentName(name, 2) && name == args.at(0); }), 3,
             "port 0 channel 2 holds \"%s\"", name.c_str());
    CHECK_OR(WaitUntil([&] { return tool.IsInterfaceOpen(); }), 4, "the interface is not open");
    CHECK_OR(kx->IsMidiLoopRunning(), 5, "the loop does not run");
    return 0;
}

struct EditorRun {
    orbi::Process process;
    ~EditorRun()
    {
        if (process.Running()) {
            ::kill(process.Pid(), SIGTERM);
            process.Wait(kWaitMs);
        }
    }
};

// The editor started right after the server, before it serves, ten times: each time it loads
// its file and opens the loop and the interface once the server serves.
TEST(OrbieditWithServer, StartedBackToBackWithTheServerItLinksOnceTheServerServes)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "b2b");
    std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
    const std::string file = MakeOrb(folder, "linked.orb", "Linked");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EditorRun editor;
        rt::MsgpumpServer server;
        rt::MsgpumpOptions options;
        options.wavFile = orbi::PathJoin(folder, "card/out.wav");
        options.whileStarting = [&](pid_t) {
            ASSERT_TRUE(editor.process.Start(ORBIEDIT_PROGRAM, {file, "-c2", "-p0", "-d"}));
        };
        ASSERT_TRUE(server.Start(options)) << server.Output();
        EXPECT_EQ(rt::RunChild("editor_linked", {"Linked"}), 0) << server.Output();
        ::kill(editor.process.Pid(), SIGTERM);
        EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded());
        EXPECT_EQ(server.Stop(), 0);
    }
}

// With -d while the server is held in its start, the editor's window shows (its event loop
// answers) before the server serves: its start waits for nothing of the server's (the drive
// letter lock the held server may hold is given up after its bound). The file lands once
// the server goes on.
TEST(OrbieditWithServer, DownloadAskedWhileTheServerStartsShowsTheWindowFirst)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "held");
    std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
    const std::string file = MakeOrb(folder, "held.orb", "Held");
    EditorRun editor;
    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = orbi::PathJoin(folder, "card/out.wav");
    bool held = false, answered = false;
    options.whileStarting = [&](pid_t pid) {
        // Held once it owns its lock, before its engine is up, and outside a settings write
        // (which would hold up the editor's own).
        ASSERT_TRUE(WaitUntil([&] { return orbi::ipc::MutexOwner("KXMsgpump32") == pid; }));
        held = rt::StopOutsideRecordWrite(pid) && IsEngineServing() == 0;
        if (held) {
            EXPECT_TRUE(editor.process.Start(ORBIEDIT_PROGRAM, {file, "-c2", "-p0", "-d"}));
            std::string answer;
            answered = WaitUntil(
                [&] { return orbi::ipc::CInstanceLock::Send(kInstanceName, orbi::ipc::kActivateRequest, answer); });
            EXPECT_EQ(IsEngineServing(), 0) << "the server went on while held";
        }
        ::kill(pid, SIGCONT);
    };
    ASSERT_TRUE(server.Start(options)) << server.Output();
    ASSERT_TRUE(held) << "the server served before it could be held";
    EXPECT_TRUE(answered) << "the editor's window did not show while the server started";
    EXPECT_EQ(rt::RunChild("editor_linked", {"Held"}), 0) << server.Output();
    ::kill(editor.process.Pid(), SIGTERM);
    EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded());
    EXPECT_EQ(server.Stop(), 0);
}

// args: the WAV card's file, the channel. Opens port 0 and plays a held note on the channel.
ORBI_TEST_CHILD(play_on_channel)
{
    const std::string& wav = args.at(0);
    const int channel = std::stoi(args.at(1));
    CTLXHardware hardware(nullptr, kEditorPortDriver);
    CKx* kx = hardware.GetKX();
    CHECK_OR(kx && kx->IsBound(), 2, "no engine");
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    CMPort& port = *kx->GetPort(0);
    constexpr long long kStep = 64 * 1024;  // the card writes its file in these steps
    CHECK_OR(rt::WaitWavCardWrote(wav, kStep, kWaitMs), 4, "the card does not write");
    CHECK_OR(port.SendShortMidiCommand(BYTE(0x90 | channel), 60, 110), 5, "no note on");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kStep, kWaitMs), 6, "the card stopped");
    CHECK_OR(port.SendShortMidiCommand(BYTE(0x80 | channel), 60, 0), 7, "no note off");
    CHECK_OR(WaitUntil([&] { return kx->GetCurVoices() == 0; }), 8, "the note did not end");
    CHECK_OR(rt::WaitWavCardWrote(wav, kStep, kWaitMs), 9, "the card stopped");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 10, "port 0 did not close");
    return 0;
}

// Runs a program in a mount namespace of its own in which reading the kernel's lock table
// (/proc/locks) never ends, as on a machine whose lock table is long and busy. Empty when
// this machine cannot make one.
std::vector<std::string> WithEndlessLockTable(const std::string& folder, const std::string& program)
{
    const std::string fifo = orbi::PathJoin(folder, "locks.fifo");
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        return {};
    std::vector<std::string> args{"-m", "--propagation", "private", "sh", "-c",
                                  "mount --bind \"$0\" /proc/locks && exec \"$@\"", fifo};
    std::vector<std::string> probe = args;
    probe.push_back("true");
    if (!orbi::RunProcess("/usr/bin/unshare", probe, kWaitMs).Succeeded())
        return {};
    args.push_back(program);
    return args;
}

// A server stopped (SIGSTOP) after it serves holds every request to it. The editor started
// with -d beside it shows its window and answers at once, and nothing it does on the way may
// scan the kernel's lock table (it never ends here); once the server goes on, the editor
// links, its file lands on its channel and sounds.
TEST(OrbieditWithServer, AServerStoppedAfterItServesHoldsNeitherTheWindowNorTheLaterLink)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "stopped");
    std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
    std::vector<std::string> wrapped = WithEndlessLockTable(folder, ORBIEDIT_PROGRAM);
    if (wrapped.empty())
        GTEST_SKIP() << "no mount namespace can be made here to hold the lock table";
    const std::string file = MakeOrb(folder, "stopped.orb", "Stopped");
    const std::string card = orbi::PathJoin(folder, "card/out.wav");
    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = card;
    ASSERT_TRUE(server.Start(options)) << server.Output();
    ASSERT_NE(IsEngineServing(), 0);
    // Stopped outside a settings write, which would hold up the editor's own.
    const pid_t pid = server.pid();
    ASSERT_TRUE(rt::StopOutsideRecordWrite(pid));

    EditorRun editor;
    QElapsedTimer clock;
    clock.start();
    wrapped.insert(wrapped.end(), {file, "-c2", "-p0", "-d", "-s"});
    ASSERT_TRUE(editor.process.Start("/usr/bin/unshare", wrapped));
    std::string answer;
    // A bound well short of what the link's requests would hold a waiting window (three
    // 15 s waits for the stopped server's greeting); a scan of the lock table holds it for good.
    const bool answered = WaitUntil(
        [&] { return orbi::ipc::CInstanceLock::Send(kInstanceName, orbi::ipc::kActivateRequest, answer); }, 20000);
    const qint64 answeredMs = clock.elapsed();
    ::kill(pid, SIGCONT);
    EXPECT_TRUE(answered) << "the window did not answer while the server was stopped";
    std::fprintf(stderr, "the window answered after %lld ms\n", static_cast<long long>(answeredMs));

    EXPECT_EQ(rt::RunChild("editor_linked", {"Stopped"}), 0) << server.Output();
    EXPECT_EQ(rt::RunChild("play_on_channel", {card, "2"}), 0);
    ::kill(editor.process.Pid(), SIGTERM);
    EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded());
    EXPECT_EQ(server.Stop(), 0);
    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto notes = rt::HeldNotes(wav);
    ASSERT_EQ(notes.size(), 1u) << "the editor's download did not sound";
    EXPECT_GT(rt::RmsOf(notes[0]), 300.0);
}

// Started with no server, the editor shows its window with no message before it (the offscreen
// platform logs a box on the editor's standard error); a server started later: the editor
// starts the MIDI loop, its file lands on its channel and sounds.
TEST(OrbieditWithServer, StartedBeforeAnyServerItShowsItsWindowAndLinksOnceOneServes)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "later");
    std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
    const std::string file = MakeOrb(folder, "later.orb", "Later");
    const std::string card = orbi::PathJoin(folder, "card/out.wav");
    const std::string errors = orbi::PathJoin(folder, "editor.err");
    ASSERT_EQ(orbi::ipc::MutexOwner("KXMsgpump32"), 0) << "a server runs";

    EditorRun editor;
    {
        // The editor's standard error goes to a file of the test's.
        const int saved = ::dup(2);
        const int out = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        ::dup2(out, 2);
        const bool started = editor.process.Start(ORBIEDIT_PROGRAM, {file, "-c2", "-p0", "-d", "-s"});
        ::dup2(saved, 2);
        ::close(saved);
        ::close(out);
        ASSERT_TRUE(started);
    }
    std::string answer;
    EXPECT_TRUE(WaitUntil(
        [&] { return orbi::ipc::CInstanceLock::Send(kInstanceName, orbi::ipc::kActivateRequest, answer); }))
        << "the window did not answer";
    const auto logged = [&] {
        std::ifstream in(errors);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(logged().find("Failed to"), std::string::npos) << logged();

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = card;
    ASSERT_TRUE(server.Start(options)) << server.Output();
    EXPECT_EQ(rt::RunChild("editor_linked", {"Later"}), 0) << server.Output();
    EXPECT_EQ(rt::RunChild("play_on_channel", {card, "2"}), 0);
    ::kill(editor.process.Pid(), SIGTERM);
    EXPECT_TRUE(editor.process.Wait(kWaitMs).Succeeded());
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(logged().find("Failed to"), std::string::npos) << logged();
    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto notes = rt::HeldNotes(wav);
    ASSERT_EQ(notes.size(), 1u) << "the editor's download did not sound";
    EXPECT_GT(rt::RmsOf(notes[0]), 300.0);
}

}  // namespace
