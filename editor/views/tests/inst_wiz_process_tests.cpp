// The instrument wizard end to end with the message server on the WAV card: the document is
// loaded before the wizard, the wizard's pages are walked through in the instrument window,
// Load file loads the built instrument again, and a soft and a loud note in each new region
// sound the pitch of the wave mapped there.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "enginectl/kx_connection.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_requests.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "editor/document/engine_facade.h"
#include "editor/document/zr_doc.h"
#include "editor/models/tests/inst_wiz_fixture.h"
#include "editor/views/inst_wiz.h"
#include "editor/views/main_frame.h"
#include "editor/views/zr_frame.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"
#include "instfile/instrument.h"
#include "platform/base/base.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/qt_modal.h"
#include "testing/wav_card.h"

namespace {

using namespace orbiedit;
using namespace orbiedit::wiztest;
using orbi::host::ui::FindControl;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps
constexpr double kPitchTolerance = 0.01;

// The notes played, in order: a soft and a loud one on the unity key of each new region.
struct Played {
    BYTE key, velocity;
    int wave;  // the pool wave that should sound
};
constexpr Played kNotes[] = {{60, 40, kLow60}, {60, 110, kHigh60}, {64, 40, kLow64}, {64, 110, kHigh64}};

// The key held on channel 0 of port 0 over two card steps, then its end awaited.
bool PlayNote(CKx& kx, CMPort& port, const std::string& wav, BYTE key, BYTE velocity)
{
    return rt::WaitWavCardWrote(wav, kCardStep, kWaitMs) && port.SendShortMidiCommand(0x90, key, velocity) &&
           rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs) && port.SendShortMidiCommand(0x80, key, 0) &&
           rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs) && rt::WaitWavCardWrote(wav, kCardStep, kWaitMs);
}

// The pages as a user fills them: automatic regions over C3-C5, a velocity split, soft cases
// from "Low" and loud ones from "High".
void Walk(CInstWizSheet& sheet)
{
    const auto next = [&] { QTest::mouseClick(sheet.button(QWizard::NextButton), Qt::LeftButton); };
    next();
    CInstWizPage2* range = sheet.Second();
    auto* automatic = qobject_cast<QRadioButton*>(FindControl(range, 1833));
    QTest::mouseClick(automatic, Qt::LeftButton, {}, QPoint(6, automatic->height() / 2));
    for (const auto& [id, note] : {std::pair{1133, "C3"}, std::pair{1134, "C5"}}) {
        auto* edit = qobject_cast<QLineEdit*>(FindControl(range, id));
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(note));
    }
    next();
    QComboBox* controller = sheet.Third()->Controls(0).controller;
    controller->setCurrentIndex(controller->findData(DIMCTRL_VELOCITY));
    Q_EMIT controller->activated(controller->currentIndex());
    next();
    CInstWizPage4* cases = sheet.Fourth();
    QTreeWidget* list = cases->Cases();
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const int c = list->topLevelItem(row)->data(0, Qt::UserRole).toInt();
        cases->Groups()->setCurrentRow(c == 0 ? kGroupLow : kGroupHigh);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(row)).center());
    }
    QTest::mouseClick(sheet.button(QWizard::FinishButton), Qt::LeftButton);
}

// args: the Orb file, the WAV card's file.
ORBI_TEST_CHILD(wizard_build_and_play)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "Orbiedit";
    char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    CSplashWnd::EnableSplashScreen(false);
    CVoxWave::SetMiddleCOctave(4);
    std::vector<std::string> prompts;
    orbi::SetPromptHandler([&prompts](const orbi::PromptRequest& r) {
        prompts.push_back(r.text);
        return orbi::PromptDefaultAnswer(r.style);
    });
    const std::string& wav = args.at(1);
    EditorSettings settings;
    settings.warnOnReload = false;
    settings.warnOnFullSave = false;
    auto main = std::make_unique<CMainFrame>(settings, false);
    CHECK_OR(main->Facade(), 2, "no engine");
    CKx& kx = *main->Facade()->Kx();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");

    CZrDoc* doc = main->OpenDocument(args.at(0), 0);
    CHECK_OR(doc, 4, "the file did not open");
    main->show();
    CZrFrame* frame = main->FrameOf(doc);
    CHECK_OR(frame && frame->ExecuteCommand(kCmdLoadFile), 5, "Load file did not run");
    CHECK_OR(kx.GetLoadedInstruments()->GetKX() != 0, 6, "nothing was downloaded");
    CHECK_OR(frame->ToolBar()->LiveIconId() == kIconLive, 7, "not live");

    bool walked = false;
    rt::WhileModal([&] { frame->ExecuteCommand(kCmdInstrumentWizard); }, [&] {
        auto* sheet = qobject_cast<CInstWizSheet*>(QApplication::activeModalWidget());
        if (!sheet)
            return false;
        Walk(*sheet);
        walked = !sheet->isVisible();
        if (!walked)
            sheet->reject();
        return true;
    });
    CHECK_OR(walked, 8, "the wizard did not finish");
    const CVoxInstrument* inst = doc->File().GetInstrument(0);
    CHECK_OR(inst->GetRegionCount() == 3 && inst->GetRegion(0)->GetMinKey() == 48 && inst->GetRegion(1)->GetMaxKey() == 72,
             9, "built %d regions", inst->GetRegionCount());
    CHECK_OR(doc->File().IsResized(), 10, "the build did not mark the file resized");

    CHECK_OR(frame->ExecuteCommand(kCmdLoadFile), 11, "Load file did not run again");
    CHECK_OR(kx.GetLoadedInstruments()->GetKX() != 0, 12, "nothing was downloaded again");
    CHECK_OR(!doc->File().IsResized(), 13, "still resized after the load");
    for (const Played& note : kNotes)
        CHECK_OR(PlayNote(kx, *kx.GetPort(0), wav, note.key, note.velocity), 14, "key %d did not play", note.key);
    for (const std::string& p : prompts)
        std::fprintf(stderr, "prompt: %s\n", p.c_str());

    CHECK_OR(CloseRiverlinkMidi(0) == 0, 15, "port 0 did not close");
    main->close();
    main.reset();
    return 0;
}

TEST(InstrumentWizardEndToEnd, EachNewRegionSoundsItsMappedWavesPitch)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "wizard");
    std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
    const std::string orb = orbi::PathJoin(folder, "wizard.orb");
    ASSERT_TRUE(rt::WriteOrbFile(WizardPlan(), orb));
    const std::string card = orbi::PathJoin(folder, "card/out.wav");
    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = card;
    ASSERT_TRUE(server.Start(options)) << server.Output();
    EXPECT_EQ(rt::RunChild("wizard_build_and_play", {orb, card}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::vector<std::vector<std::int16_t>> notes = rt::HeldNotes(wav);
    ASSERT_EQ(notes.size(), std::size(kNotes));
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const double expected = 44100.0 / kPeriods[kNotes[i].wave];
        const double measured = rt::MeasuredFrequency(notes[i]) * wav.rate;
        std::fprintf(stderr, "key %d velocity %d: %.2f Hz (wave %d: %.2f Hz)\n", kNotes[i].key, kNotes[i].velocity,
                     measured, kNotes[i].wave, expected);
        EXPECT_NEAR(measured, expected, expected * kPitchTolerance) << "note " << i;
    }
}

}  // namespace
