// The region commands with the application's clipboard: regions copied in one document and
// pasted into another bring their waves along; the raw-mode dialog of a bound case; the
// region view's keys and the region popup's rules.
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "editor/document/tests/doc_test_util.h"
#include "editor/models/kbgraph_display.h"
#include "editor/models/kbgraph_model.h"
#include "editor/models/region_cmds_raw.h"
#include "editor/models/tests/region_cmds_test_util.h"
#include "editor/views/region_cmds_dialogs.h"
#include "host/core/ui/kit.h"
#include "shared/kx_instrument.h"
#include "testing/orb_fixture.h"
#include "testing/private_folders.h"

namespace orbiedit {
namespace {

using orbi::testing::OrbPlan;

// One open document with the region commands over the application's clipboard.
struct Editing {
  // Makes the first region of the first instrument current before the graph is attached to the
  // document, so the file opened must hold at least one instrument with one region.
  Editing(CZrDoc& d) : doc(d), dialogs(nullptr) {
    CVoxInstrument* inst = doc.File().GetInstrument(0);
    doc.SetCurrent(inst, inst->GetRegion(0));
    graph.SetDocument(&doc, false);
  }
  void SelectAll() {
    RegionSelection set;
    for (int i = 0; i < doc.GetCurrentInstrument()->GetRegionCount(); ++i) set.Set(i, true);
    graph.SelectRegions(set);
  }
  CZrDoc& doc;
  ParamDisplayTable table;
  cmdtest::QuietSink sink;
  // Members are built in declaration order: the table and sink must precede the graph that takes
  // them, and the commands come last because they are handed all the others.
  KeyboardGraphModel graph{table, sink, &sink};
  RegionClipboard clipboard;
  RegionCmdDialogs dialogs;
  cmdtest::CountingHost host;
  RegionCommands commands{doc, graph, clipboard, dialogs, host};
};

class RegionClip : public doctest::DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    ASSERT_TRUE(folders.made());
  }
  // Order matters: the clipboard is emptied and each document unregistered while it still exists;
  // only then are the documents destroyed, before the base fixture shuts down.
  void TearDown() override {
    QApplication::clipboard()->clear();
    for (auto& d : docs) clip::UnregisterDocument(d.get());
    docs.clear();
    DocTest::TearDown();
  }
  // Writes the plan to disk and loads it back as a document. The fixture owns the result, and
  // since the vector holds pointers, the returned reference survives later calls that grow it. The
  // checks are EXPECT because ASSERT can't be used in a function that returns a value.
  CZrDoc& Open(const OrbPlan& plan, const std::string& name) {
    EXPECT_TRUE(orbi::testing::WriteOrbFile(plan, Path(name)));
    docs.push_back(std::make_unique<CZrDoc>(Services()));
    EXPECT_TRUE(docs.back()->OnOpenDocument(Path(name)));
    return *docs.back();
  }

  orbi::testing::PrivateFolders folders;
  std::vector<std::unique_ptr<CZrDoc>> docs;
};

TEST_F(RegionClip, APasteIntoAnotherDocumentBringsTheWavesAndWithinReusesThem) {
  OrbPlan a = orbi::testing::BasicOrbPlan(1, 1, 3);
  a.instruments[0].regions[0].keyLow = 40;
  a.instruments[0].regions[0].keyHigh = 60;
  // Wave index 2 has no counterpart in the target's smaller pool, so a pasted region can't simply
  // keep its number there.
  a.instruments[0].regions[0].caseWaves = {2};
  OrbPlan b = orbi::testing::BasicOrbPlan(1, 1, 1);
  b.waves[0].seed = 77;
  b.waves[0].name = "other";
  b.instruments[0].regions[0].keyLow = 0;
  b.instruments[0].regions[0].keyHigh = 10;
  CZrDoc& from = Open(a, "a.orb");
  CZrDoc& to = Open(b, "b.orb");
  // Each side has its own RegionClipboard object, so the copied regions can pass between them only
  // through what the two share, the application's clipboard.
  Editing source(from), target(to);
  source.SelectAll();
  ASSERT_TRUE(source.commands.Execute(kCmdCopy, source.commands.Context()));
  ASSERT_TRUE(target.commands.Context().clipboardRegions);

  const int before = to.File().GetWaveCount();
  ASSERT_TRUE(target.commands.Execute(kCmdPaste, target.commands.Context()));
  CVoxInstrument* inst = to.GetCurrentInstrument();
  ASSERT_EQ(inst->GetRegionCount(), 2);
  const CVoxRegion* pasted = inst->GetRegion(1);
  EXPECT_EQ(pasted->GetMinKey(), 40);
  EXPECT_EQ(to.File().GetWaveCount(), before + 1);
  // The wave is looked up through the pasted region's own index, then matched by fingerprint,
  // which shows that the index was remapped to the right wave and not just that the pool grew by
  // one.
  const CVoxWave* wave = to.GetWave(pasted->GetWaveIndex(0));
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->GetFingerprint(), from.GetWave(2)->GetFingerprint());
  EXPECT_EQ(target.host.otherViews, 1);

  // Within the source document: the same pool index, no new wave.
  const int pool = from.File().GetWaveCount();
  // The clipboard still holds the first copy. Its keys 40 to 60 coincide with the region already
  // there, yet the paste adds a second region.
  ASSERT_TRUE(source.commands.Execute(kCmdPaste, source.commands.Context()));
  ASSERT_EQ(from.GetCurrentInstrument()->GetRegionCount(), 2);
  EXPECT_EQ(from.GetCurrentInstrument()->GetRegion(1)->GetWaveIndex(0), 2);
  EXPECT_EQ(from.File().GetWaveCount(), pool);
  EXPECT_EQ(source.host.otherViews, 0);
}

TEST(RegionRawCaseDlg, ListsTheEngineWordsOfABoundCase) {
  CVoxSubregion cell;
  cell.SetParam(ARTPARAM_UNITY_NOTE, 64);
  cell.SetParam(ARTPARAM_EG1_RELEASE, 0.5);
  orbi::kx::tagRegion region{};
  orbi::kx::tagParameters engine{};
  // Binds the cell to the two local structures; the update then fills them from the parameters set
  // above, and the release word is read back from engine below.
  cell.SetZrPointers(&region, &engine);
  cell.UpdateZrMemory();
  CRawCaseDlg dialog(cell);
  QListWidget* list = dialog.List();
  ASSERT_EQ(orbi::host::ui::ControlId(list), kRawCaseListId);
  ASSERT_EQ(list->count(), kRawCaseLineCount);
  // The word is shown as eight hex digits, then the value: 64 is 0x40, hence 00000040.
  EXPECT_EQ(list->item(0)->text().toStdString(), "Unity note 00000040 64");
  char release[64];
  // The hex part is taken from the engine structure, so the test checks the line's layout without
  // fixing how 0.5 seconds is encoded.
  std::snprintf(release, sizeof release, "EG1 release time %08x 0.500000 sec",
                static_cast<unsigned>(engine.art.eg1ReleaseTime));
  EXPECT_EQ(list->item(8)->text().toStdString(), release);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Subregion parameters - raw mode");

  // Without engine pointers there are no words to show, so the list stays empty.
  CVoxSubregion unbound;
  CRawCaseDlg empty(unbound);
  EXPECT_EQ(empty.List()->count(), 0);
}

}  // namespace
}  // namespace orbiedit
