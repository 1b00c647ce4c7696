// The reverb and chorus editors end to end: TLXReg32 registers TQE1, TQE2 and TQE3 as real
// processes; Msgpump32 runs on the WAV-file card; a client loads the three editors through the
// navigation item list, inserts a reverb on aux bus 1 and opens TQE1 in the DSP station's
// effect instance window. Clicks and keys on the Room Size row reach the live block; the
// chooser selects engine program 31 and the first user preset; a note through input 1's send
// leaves a reverb tail on the card, and none once the editor's bypass lamp is clicked. A
// chorus opened in TQE2 gets Speed bound to controller 1 by clicks, and that controller
// through the MIDI ring moves the Speed row.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "enginectl/mixer_blob.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink_midi.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "plugins/effects/framework/tests/fx_e2e.h"
#include "host/core/app/host_globals.h"
#include "host/core/comp/comp_program.h"
#include "host/core/perf/perf_engine.h"
#include "host/core/perf/perf_file.h"
#include "shared/kx_requests.h"
#include "shared/kxeffects.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/qt_modal.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
using namespace orbi::fxed::test;
namespace rt = orbi::testing;


// A note through input 1; the card's byte counts when the voices ended and a while after.
bool NoteAndTail(EditorRig& rig, const std::string& wav, std::vector<long long>& marks)
{
    CKx* kx = rig.host.GetKx();
    if (!rig.host.SendShortMidiCommand(kPort, BYTE(0x90 | kChannel), kKey, 110) ||
        !rt::WaitWavCardWrote(wav, kCardStep / 4, kWaitMs) ||
        !rig.host.SendShortMidiCommand(kPort, BYTE(0x80 | kChannel), kKey, 0) ||
        !rt::WaitUntil([&] { return kx->GetCurVoices() == 0; }, kWaitMs))
        return false;
    marks.push_back(rt::WavCardBytes(wav));
    if (!rt::WaitWavCardWrote(wav, 4 * kCardStep, kWaitMs))
        return false;
    marks.push_back(rt::WavCardBytes(wav));
    return true;
}

// args: the Orb file, the WAV card's file, a file for the marks.
ORBI_TEST_CHILD(modfx_editors)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string &orb = args.at(0), &wav = args.at(1);
    int argc = 1;
    char name[] = "modfx_editors";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    EditorRig rig;
    std::string why = rig.Start();
    CHECK_OR(why.empty(), 2, "%s", why.c_str());
    for (int id : {256, 257, 258})
        CHECK_OR(rig.nav->FindEffectEditor(id) && rig.nav->FindEffectEditor(id)->EffectEditor(), 3,
                 "no editor of effect %d in the navigation list", id);
    CKx* kx = rig.host.GetKx();
    CMPort* port = kx->GetPort(kPort);
    CHECK_OR(port && port->DownloadInstrument(orb, kChannel, 0, -1), 4, "the download failed");
    why = rig.OpenPanel();
    CHECK_OR(why.empty(), 4, "%s", why.c_str());

    // ---- the reverb ------------------------------------------------------------------------
    CEffectsPlugin* reverb = rig.InsertOnBus(0, 0, int(kxfx::kReverbId));
    CHECK_OR(reverb, 5, "the reverb was not inserted");
    QWidget* view = rig.OpenEditor(0, 0, "Corvane FX1");
    QWidget* rows = Child(view, "FXMidiControl");
    CHECK_OR(view && rows && Child(view, "FXBlockChange") && Child(view, "Depth Slider"), 6, "no TQE1 view");
    auto* block = static_cast<std::uint8_t*>(reverb->GetInterface());
    CHECK_OR(block, 6, "no parameter block");
    why = rig.OpenPortAndWait(reverb, kxfx::kModFxReadyOffset, kxfx::kReverbId, wav);
    CHECK_OR(why.empty(), 7, "%s", why.c_str());

    // Room Size (row 1, y 41): x 250 gives 0, x 359 gives 127; x 353 gives 120, Page Up 127.
    const int roomY = 41 + 10;
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(250, roomY));
    CHECK_OR(block[kxfx::kRegRoomSize] == 0, 8, "Room Size %d at x 250", block[kxfx::kRegRoomSize]);
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(359, roomY));
    CHECK_OR(block[kxfx::kRegRoomSize] == 127, 8, "Room Size %d at x 359", block[kxfx::kRegRoomSize]);
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(353, roomY));
    CHECK_OR(block[kxfx::kRegRoomSize] == 120, 8, "Room Size %d at x 353", block[kxfx::kRegRoomSize]);
    QTest::keyClick(rows, Qt::Key_PageUp);
    CHECK_OR(block[kxfx::kRegRoomSize] == 127, 8, "Room Size %d after Page Up", block[kxfx::kRegRoomSize]);
    CHECK_OR(Shows(rows).find("Room Size 127 NOT SELECTED;") == 0, 8, "the pane shows %s", Shows(rows).c_str());

    // Input gain +12 dB (a click high on the Input fader): a register no program row sets.
    QWidget* mixerPane = Child(view, "StereoDryMixer");
    QTest::mouseClick(mixerPane, Qt::LeftButton, {}, QPoint(40, 75));
    CHECK_OR(block[kxfx::kRegInputLevel] == 112, 8, "Input gain code %d", block[kxfx::kRegInputLevel]);

    // Save the settings as a user preset through the Save button and dialog 176.
    CHECK_OR(SaveThroughDialog(view, "Big Room"), 8, "no Save dialog");

    // Then -12 dB (low on the fader).
    QTest::mouseClick(mixerPane, Qt::LeftButton, {}, QPoint(40, 170));
    CHECK_OR(block[kxfx::kRegInputLevel] == 48, 8, "Input gain code %d", block[kxfx::kRegInputLevel]);

    // The chooser: row 31 is engine program 31, row 32 the first user preset.
    auto choose = [&](int row) {
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(150, 18));
        auto* list = ById<QListWidget>(view, 1036);
        if (!list || !list->isVisible() || list->count() != 33)
            return std::string("chooser rows: ") + (list ? std::to_string(list->count()) : "none");
        const std::string text = list->item(row)->text().toStdString();
        ClickRow(list, row);
        return text;
    };
    std::string chosen = choose(31);
    CHECK_OR(chosen == "(7) Chorus1 + Echo              ", 9, "row 31 reads %s", chosen.c_str());
    CHECK_OR(block[kxfx::kRegRow] == 31, 9, "program %d", block[kxfx::kRegRow]);
    // The engine loaded a program row: its number in the flag word, the row-loaded bit set.
    auto rowLoaded = [&](std::uint32_t row) {
        return rt::WaitUntil([&] {
            std::uint32_t flags = 0;
            std::memcpy(&flags, block, 4);
            return (flags & kxfx::kFlagRowLoaded) && ((flags & kxfx::kFlagRowMask) >> kxfx::kFlagRowShift) == row;
        }, kWaitMs);
    };
    CHECK_OR(rowLoaded(31), 9, "the engine never loaded program 31");
    chosen = choose(32);
    CHECK_OR(chosen.rfind("Big Room", 0) == 0, 10, "row 32 reads %s", chosen.c_str());
    CHECK_OR(block[kxfx::kRegRow] == 1, 10, "program %d after the user preset", block[kxfx::kRegRow]);
    // The preset's values reached the block: its +12 dB, which the engine's rows never set.
    CHECK_OR(block[kxfx::kRegInputLevel] == 112, 10, "Input gain code %d after the user preset",
             block[kxfx::kRegInputLevel]);
    CHECK_OR(rowLoaded(1), 10, "the engine never loaded program 1");

    // A long tail: Decay (row 4, y 138) at 127, effect level up.
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(370, 138 + 10));
    CHECK_OR(block[kxfx::kRegDecay] == 127, 11, "Decay %d", block[kxfx::kRegDecay]);
    QTest::mouseClick(mixerPane, Qt::LeftButton, {}, QPoint(98, 70));
    CHECK_OR(block[kxfx::kRegWetLevel] > 100, 11, "Effect %d", block[kxfx::kRegWetLevel]);

    // A note through input 1's send 1 into aux bus 1.
    rig.SendInputToBus(110);
    CHECK_OR(rt::WaitWavCardWrote(wav, 4 * kCardStep, kWaitMs), 12, "the card does not write");
    std::vector<long long> marks;
    CHECK_OR(NoteAndTail(rig, wav, marks), 12, "the note with the reverb did not play");
    // The bypass lamp, clicked: no tail.
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(356, 27));
    CHECK_OR(reverb->GetBypassMode(), 13, "the reverb is not bypassed");
    CHECK_OR(rt::WaitWavCardWrote(wav, 4 * kCardStep, kWaitMs), 13, "the card does not write");
    CHECK_OR(NoteAndTail(rig, wav, marks), 13, "the note without the reverb did not play");

    // ---- the chorus ------------------------------------------------------------------------
    CEffectsPlugin* chorus = rig.InsertOnBus(1, 0, int(kxfx::kChorusId));
    CHECK_OR(chorus, 14, "the chorus was not inserted");
    QWidget* view2 = rig.OpenEditor(1, 0, "Corvane FX2");
    QWidget* rows2 = Child(view2, "FXMidiControl");
    CHECK_OR(view2 && rows2 && !Child(view2, "Depth Slider"), 14, "no TQE2 view");
    auto* block2 = static_cast<std::uint8_t*>(chorus->GetInterface());
    CHECK_OR(block2, 14, "no chorus block");
    // Speed's drop button (200, 40): "Choose Controller...", row 1 on port 1, channel 1.
    rt::WhileModal([&] { QTest::mouseClick(rows2, Qt::LeftButton, {}, QPoint(210, 47)); },
                   [&] {
                       if (rt::PickMenuEntry("Choose Controller..."))
                           return false;
                       QDialog* d = OpenDialog(183);
                       if (!d)
                           return false;
                       auto* list = ById<QListWidget>(d, 1015);
                       if (!list || list->item(0)->text() != "Remove Automation" || d->windowTitle() != "Select Controller")
                           return false;
                       ClickRow(list, 2);
                       ById<QComboBox>(d, 1028)->setCurrentIndex(0);
                       ById<QComboBox>(d, 1029)->setCurrentIndex(0);
                       QTest::mouseClick(ById<QPushButton>(d, 1016), Qt::LeftButton);
                       return true;
                   });
    CHECK_OR(chorus->IsAutomated(block2 + kxfx::kRegModSpeed), 15, "Speed is not bound");
    CHECK_OR(block2[kxfx::kRegModSpeed + 1] == (0x80 | 0) && block2[kxfx::kRegModSpeed + 2] == 0 &&
                 block2[kxfx::kRegModSpeed + 3] == 1,
             15, "Speed's register holds %02x %02x %02x", block2[kxfx::kRegModSpeed + 1], block2[kxfx::kRegModSpeed + 2],
             block2[kxfx::kRegModSpeed + 3]);
    CHECK_OR(rig.host.SendShortMidiCommand(kPort, BYTE(0xB0 | kChannel), 1, 100), 16, "controller refused");
    CHECK_OR(rig.ui->PumpUntil([&] {
                 QApplication::processEvents();
                 return Shows(rows2).find("Speed 100 1 Mod Wheel;") == 0;
             }, kWaitMs),
             16, "the Speed row shows %s (block %d)", Shows(rows2).c_str(), block2[kxfx::kRegModSpeed]);

    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 17, "the port did not close");
    std::ofstream out(args.at(2));
    for (long long m : marks)
        out << m << "\n";
    rig.panel->instances()->model().HideAll();
    return 0;
}

// TLXReg32 on one library: its exit status.
int Register(const std::string& library)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char* argv[] = {TLXREG32, library.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- a performance restoring bound reverb registers --------------------------------------------

// The bound registers: Room Size on port 1 channel 3 controller 7, Speed on port 2 channel 0
// controller 10.
constexpr std::uint32_t kBoundRegs[2] = {kxfx::kRegRoomSize, kxfx::kRegModSpeed};

// args: the performance to write.
ORBI_TEST_CHILD(modfx_perf_save)
{
    orbi::host::testing::RecordingWindows windows;
    auto ui = std::make_shared<orbi::host::CUiCalls>();
    orbi::host::CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 2, "the host did not start");
    CMixer* mixer = host.GetMixer();
    CHECK_OR(mixer && mixer->GetAuxBus(0) && mixer->GetAuxBus(0)->AddEffect(kxfx::kReverbId) == 1, 3,
             "the reverb was not inserted");
    CEffectsPlugin* reverb = mixer->GetAuxBus(0)->GetEffect(0);
    auto* block = reverb ? static_cast<std::uint8_t*>(reverb->GetInterface()) : nullptr;
    CHECK_OR(block, 3, "no reverb block");
    CHECK_OR(reverb->AddAutomation(block + kBoundRegs[0], 1, 3, 7) && reverb->AddAutomation(block + kBoundRegs[1], 2, 0, 10),
             4, "the engine refused the bindings");
    orbi::host::perf::CPerfEngineHost engine(&host);
    orbi::host::perf::CPerformanceFile file(engine, {}, &windows);
    CHECK_OR(file.Save(args.at(0)), 5, "the save failed");
    return 0;
}

// args: the performance to load.
ORBI_TEST_CHILD(modfx_perf_load)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "modfx_perf_load";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    EditorRig rig;
    const std::string why = rig.Start();
    CHECK_OR(why.empty(), 2, "%s", why.c_str());
    CHECK_OR(rig.nav->FindEffectEditor(int(kxfx::kReverbId)), 2, "TQE1 did not load");
    orbi::host::SetHostObject(orbi::host::HostObject::NavItemList, rig.nav.get());
    comp::CNavEffectEditors editors;
    orbi::host::perf::CPerfEngineHost engine(&rig.host);
    orbi::host::perf::CPerformanceFile file(engine, {.effectEditors = &editors}, &rig.recording);
    const int loaded = file.Load(args.at(0));
    orbi::host::SetHostObject(orbi::host::HostObject::NavItemList, nullptr);
    CHECK_OR(loaded == 1, 3, "the load failed");
    CMixer* mixer = rig.host.GetMixer();
    CEffectsPlugin* reverb = mixer && mixer->GetAuxBus(0) ? mixer->GetAuxBus(0)->GetEffect(0) : nullptr;
    CHECK_OR(reverb && reverb->GetID() == int(kxfx::kReverbId), 4, "no reverb restored");
    auto* block = static_cast<std::uint8_t*>(reverb->GetInterface());
    for (std::uint32_t at = 668; at <= 772; at += 8) {
        const bool bound = at == kBoundRegs[0] || at == kBoundRegs[1];
        CHECK_OR((reverb->IsAutomated(block + at) != 0) == bound, 5, "+%u automated: %d", at,
                 int(reverb->IsAutomated(block + at)));
    }
    CHECK_OR(block[kBoundRegs[0] + 1] == 0x81 && block[kBoundRegs[0] + 2] == 3 && block[kBoundRegs[0] + 3] == 7, 6,
             "Room Size's register holds %02x %02x %02x", block[kBoundRegs[0] + 1], block[kBoundRegs[0] + 2],
             block[kBoundRegs[0] + 3]);
    return 0;
}

TEST(ModFxEndToEnd, APerformanceRestoringABoundReverbRenewsExactlyItsBindings)
{
    const std::string perf = PathJoin(HomeDirectory(), "bound.pf2");
    {
        rt::MsgpumpServer server;
        ASSERT_TRUE(server.Start({})) << server.Output();
        EXPECT_EQ(rt::RunChild("modfx_perf_save", {perf}), 0);
        EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    }
    ASSERT_EQ(Register(TQE1_LIBRARY), 0);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({})) << server.Output();
    EXPECT_EQ(rt::RunChild("modfx_perf_load", {perf}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// The document marks after each input and a pass of the queued calls.
int MarksAfter(EditorRig& rig, const std::function<void()>& input)
{
    input();
    QApplication::processEvents();
    QApplication::processEvents();
    return rig.dspHost.marks;
}

// A reverb on aux bus 1 opened in TQE1; the document clean. A click on its list entry changes
// no block and marks nothing; a click and a key on the Room Size row each mark the document,
// and the mixer state a performance keeps holds the value last set.
ORBI_TEST_CHILD(modfx_marks)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "modfx_marks";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    EditorRig rig;
    std::string why = rig.Start();
    CHECK_OR(why.empty(), 2, "%s", why.c_str());
    why = rig.OpenPanel();
    CHECK_OR(why.empty(), 2, "%s", why.c_str());
    CEffectsPlugin* reverb = rig.InsertOnBus(0, 0, int(kxfx::kReverbId));
    QWidget* view = rig.OpenEditor(0, 0, "Corvane FX1");
    QWidget* rows = Child(view, "FXMidiControl");
    auto* block = reverb ? static_cast<std::uint8_t*>(reverb->GetInterface()) : nullptr;
    CHECK_OR(reverb && rows && block, 3, "no TQE1 view on the reverb");
    rig.dspHost.marks = 0;

    // The engine's own fields move as it renders (line indices, clip count, values seen): a click
    // that changes no setting marks nothing, whatever they hold.
    QListWidget* list = rig.panel->instances()->list(1);
    const int untouched = MarksAfter(rig, [&] {
        auto* fields = reinterpret_cast<kxfx::KxModFxBlock*>(block);
        fields->writeIndex[0] += 4;
        fields->clipBlocks += 1;
        fields->cached[0] ^= 1;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    });
    CHECK_OR(untouched == 0, 4, "a click changing no setting marked %d times", untouched);

    const int roomY = 41 + 10;
    const std::uint8_t before = block[kxfx::kRegRoomSize];
    const int clicked = MarksAfter(rig, [&] { QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(353, roomY)); });
    CHECK_OR(before != 120 && block[kxfx::kRegRoomSize] == 120, 5, "Room Size %d -> %d", before,
             block[kxfx::kRegRoomSize]);
    CHECK_OR(clicked == 1, 5, "a click on Room Size marked %d times", clicked);
    const int keyed = MarksAfter(rig, [&] { QTest::keyClick(rows, Qt::Key_PageUp); });
    CHECK_OR(block[kxfx::kRegRoomSize] == 127 && keyed == 2, 6, "Room Size %d after Page Up, %d marks",
             block[kxfx::kRegRoomSize], keyed);

    // The reverb's is the only block in the state: the last before its tail.
    DWORD size = 0;
    rig.mixer->GetMixerState(nullptr, &size);
    std::vector<std::uint8_t> state(size);
    const std::size_t params = std::size_t(reverb->GetParamBytes()) + kxctl::kMixerBlobTailBytes;
    CHECK_OR(size > params && rig.mixer->GetMixerState(state.data(), &size) == 1, 7, "no mixer state");
    CHECK_OR(state[size - params + kxfx::kRegRoomSize] == 127, 7, "the kept Room Size is %d",
             state[size - params + kxfx::kRegRoomSize]);
    rig.panel->instances()->model().HideAll();
    return 0;
}

TEST(ModFxEndToEnd, EditsInAnEditorMarkThePerformanceOnlyWhenTheyChangeASetting)
{
    ASSERT_EQ(Register(TQE1_LIBRARY), 0);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({})) << server.Output();
    EXPECT_EQ(rt::RunChild("modfx_marks", {}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

TEST(ModFxEndToEnd, EditorsRegisteredByTheToolEditLiveReverbAndChorusBlocks)
{
    for (const char* lib : {TQE1_LIBRARY, TQE2_LIBRARY, TQE3_LIBRARY})
        ASSERT_EQ(Register(lib), 0) << lib;
    CardRun run("reverb.wav");
    run.Run("modfx_editors", {run.orb, run.wav, run.marks});
    const std::string &file = run.wav, &marksFile = run.marks;
    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::vector<long long> marks = rt::ReadMarks(marksFile);
    ASSERT_EQ(marks.size(), 4u);
    // The card writes what was rendered a little earlier: from 0.4 s after the voices ended,
    // the reverb's tail, and nothing once bypassed.
    auto tail = [&](long long from, long long to) {
        const std::size_t at = std::size_t(from - 44) / 2 + 2 * (wav.rate * 4 / 10), end = std::size_t(to - 44) / 2;
        for (std::size_t i = std::size_t(from - 44) / 2; i < end; i += 2 * (wav.rate / 10))
            std::fprintf(stderr, " %d", rt::PeakOf(wav.frames, i, i + 2 * (wav.rate / 10)));
        std::fprintf(stderr, "\n");
        return rt::PeakOf(wav.frames, at, end);
    };
    ASSERT_GE(marks[1] - marks[0], 4 * kCardStep);
    const int withReverb = tail(marks[0], marks[1]), bypassed = tail(marks[2], marks[3]);
    std::fprintf(stderr, "tail peak with the reverb %d, bypassed %d\n", withReverb, bypassed);
    EXPECT_GT(withReverb, 300);
    EXPECT_LT(bypassed, withReverb / 20);
}

}  // namespace
