// The articulation sheet's window over the live link: Msgpump32 on the WAV-file card, the
// document loaded and bound in a client process that shows the sheet offscreen. A decay 1 of 0
// typed and applied reaches the case and its engine copy as 5 ms, on EG/LFO1 and EG/LFO2.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "editor/document/engine_facade.h"
#include "editor/document/tests/doc_test_util.h"
#include "editor/models/tests/art_sheet_fixture.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_sheet_pages.h"
#include "editor/views/custom_controls.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

// args: the fixture instrument's file.
ORBI_TEST_CHILD(art_sheet_window_decay1) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "art_sheet_window";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 2, "port 0 did not open");
  std::unique_ptr<IDocEngine> engine = CreateDocEngine();
  CHECK_OR(dynamic_cast<EngineFacade*>(engine.get()), 3, "no engine façade");
  doctest::RecordingHost host;
  doctest::ScriptedPicker picker;
  doctest::RecordingProgress progress;
  doctest::ScriptedDialogs dialogs;
  doctest::PromptRecorder prompts;
  DocServices services;
  services.host = &host;
  services.picker = &picker;
  services.progress = &progress;
  services.dialogs = &dialogs;
  services.engine = engine.get();
  CZrDoc doc(services);
  CHECK_OR(doc.OnOpenDocument(args.at(0)) && doc.LoadIntoEngine(0, 0), 4, "not loaded");
  CVoxInstrument* inst = doc.File().GetInstrument(0);
  CVoxSubregion* cell = inst->GetRegion(0)->GetSubregion(0);
  CHECK_OR(cell->GetZrParameters(), 5, "the case is not bound");
  cell->SetParam(ARTPARAM_EG1_DECAY1, 2.0);
  cell->SetParam(ARTPARAM_EG2_DECAY1, 2.0);
  cell->FilterFields().on = 1;
  cell->UpdateZrMemory();

  arttest::ScriptedRegionView view;
  view.regions.Set(0, true);
  view.cases = 1;
  doc.SetCurrent(inst, inst->GetRegion(0));
  CArticulationSheet sheet(doc, &view, 0, cell, nullptr);
  sheet.show();
  for (const int lfo : {1, 2}) {
    const int page = lfo == 1 ? kArtPageEg1 : kArtPageEg2;
    sheet.setCurrentIndex(page);
    QApplication::processEvents();
    auto* edit = static_cast<CMixedEdit*>(sheet.Page(page)->Control(lfo == 1 ? 1402 : 1502));
    CHECK_OR(edit && edit->isEnabled() && edit->text() == "2", 6, "EG%d's decay 1 edit is not usable", lfo);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "0");
    sheet.Page(page)->ApplyButton()->click();
    const double stored = lfo == 1 ? cell->Eg1().decay1 : cell->Eg2().decay1;
    const std::int32_t live = lfo == 1 ? cell->GetZrParameters()->art.eg1Decay1Time : cell->GetZrParameters()->art.eg2Decay1Time;
    CHECK_OR(stored == 0.005, 7, "EG%d's case holds %g", lfo, stored);
    CHECK_OR(live == SecondsToTimecents(0.005), 8, "EG%d's engine copy holds %d, not %d", lfo, live,
             SecondsToTimecents(0.005));
  }
  CHECK_OR(!doc.File().IsUnsynced(), 9, "the document is marked out of step");
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 10, "port 0 did not close");
  return 0;
}

TEST(ArtSheetWindowLive, ADecay1OfZeroReachesTheCaseAndItsEngineCopyAsFiveMilliseconds) {
  const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "sheet.orb");
  ASSERT_TRUE(rt::WriteOrbFile(arttest::SheetPlan(), orb));
  rt::MsgpumpServer server;
  ASSERT_TRUE(server.Start()) << server.Output();
  EXPECT_EQ(rt::RunChild("art_sheet_window_decay1", {orb}), 0);
  EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

}  // namespace
