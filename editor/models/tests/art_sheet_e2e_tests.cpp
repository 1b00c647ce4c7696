// The articulation sheet's Apply through the live link: the message server Msgpump32 on the
// WAV-file card, the document loaded into it and bound in a client process. Every Apply
// leaves each target's engine copy as the cell writes it, and a longer release is heard.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "editor/document/engine_facade.h"
#include "editor/document/tests/doc_test_util.h"
#include "editor/models/art_page_tables.h"
#include "editor/models/art_sheet_model.h"
#include "editor/models/tests/art_sheet_fixture.h"
#include "editor/models/tests/art_sheet_live_fixture.h"
#include "enginectl/kx_connection.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbiedit;
using namespace orbiedit::arttest;
namespace rt = orbi::testing;


// The (region, case) pairs of instrument 0 whose EG1 release is `value`.
std::set<std::pair<int, int>> WithRelease(const CVoxFile& file, double value) {
  std::set<std::pair<int, int>> out;
  ForEachCell(file, [&](int i, int r, int c, CVoxSubregion& cell) {
    if (i == 0 && cell.Eg1().release == value) out.insert({r, c});
  });
  return out;
}

// args: the fixture instrument's file.
ORBI_TEST_CHILD(art_sheet_live_apply) {
  CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 2, "port 0 did not open");
  doctest::Editor e;
  CHECK_OR(e.facade, 3, "no engine façade");
  CHECK_OR(e.Open(args.at(0)).LoadIntoEngine(0, 0), 4, "not loaded");
  CZrDoc& doc = *e.doc;
  const CVoxFile& file = doc.File();
  std::string out = CellsOutOfStep(file);
  CHECK_OR(out.empty(), 5, "out of step after the load:%s", out.c_str());
  CVoxInstrument* inst = file.GetInstrument(0);
  arttest::ScriptedRegionView view;
  ArtSheetModel sheet(doc, &view, &view);
  for (int p = 0; p < kArtPageCount; ++p) sheet.SetPageOpen(p, true);
  auto current = [&](int r, int c) {
    doc.SetCurrent(inst, inst->GetRegion(r));
    sheet.LoadCase(inst->GetRegion(r)->GetSubregion(c), doc.GetWave(inst->GetRegion(r)->GetWaveIndex(c)));
  };
  auto inStep = [&] { return (out = CellsOutOfStep(file)).empty() && !file.IsUnsynced(); };

  // Both boxes clear, region 1 and its case 2 selected: exactly that case.
  view.regions.Set(1, true);
  view.cases = 0b0100;
  current(1, 2);
  sheet.Values().eg1.release = 2.5;
  sheet.ApplyEg1(kEg1Bits.release, false, false);
  CHECK_OR(WithRelease(file, 2.5) == (std::set<std::pair<int, int>>{{1, 2}}), 6, "not exactly the selected case");
  CHECK_OR(inStep(), 7, "out of step after the EG1 Apply:%s", out.c_str());

  // The current case outside the case mask: written, and its engine copy follows.
  view.cases = 0b0001;
  sheet.Values().eg1.attack = 0.25;
  sheet.ApplyEg1(kEg1Bits.attack, false, false);
  CHECK_OR(inst->GetRegion(1)->GetSubregion(0)->Eg1().attack == 0.25, 21, "the selected case was not reached");
  CHECK_OR(inst->GetRegion(1)->GetSubregion(2)->Eg1().attack == 0.25, 22, "the current case was not written");
  CHECK_OR(inStep(), 23, "out of step after an Apply outside the case mask:%s", out.c_str());
  view.cases = 0b0100;

  // Mix/layer: the stereo mate too.
  const int mate = inst->GetRegion(1)->GetStereoMate(2);
  sheet.Values().mix.panByte = 40;
  sheet.ApplyMix(kMixPan, false, false);
  CHECK_OR(inst->GetRegion(1)->GetSubregion(mate)->GetPanByte() == 40, 8, "the stereo mate was not reached");
  CHECK_OR(inStep(), 9, "out of step after the Mix Apply:%s", out.c_str());

  // "Similar regions" with region 3 selected: it is never reached.
  view.regions.Set(3, true);
  sheet.Values().eg1.release = 3.5;
  sheet.ApplyEg1(kEg1Bits.release, true, true);
  std::set<std::pair<int, int>> like;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) like.insert({r, c});
  CHECK_OR(WithRelease(file, 3.5) == like, 10, "not every case of the like regions only");
  CHECK_OR(inStep(), 11, "out of step after the similar Apply:%s", out.c_str());

  // No changed field: the current case written, every target's engine copy brought into step.
  inst->GetRegion(0)->GetSubregion(1)->Eg2().attack = 1.25;  // changed behind the engine's back
  sheet.Values().eg2.attack = 0.75;
  sheet.ApplyEg2(0, true, true);
  CHECK_OR(inst->GetRegion(1)->GetSubregion(2)->Eg2().attack == 0.75, 12, "the current case was not written");
  CHECK_OR(inst->GetRegion(0)->GetSubregion(1)->Eg2().attack == 1.25, 13, "a field was copied");
  CHECK_OR(inStep(), 14, "out of step after the empty Apply:%s", out.c_str());

  // Decay 2 of 61 s: 60 with "inf" on the page, 61 again after the Apply.
  inst->GetRegion(1)->GetSubregion(2)->Eg1().decay2 = 61.0;
  current(1, 2);
  CHECK_OR(sheet.Values().eg1.decay2 == 60.0 && sheet.Values().eg1.infinite, 15, "not loaded as 60 and inf");
  sheet.ApplyEg1(0, false, false);
  CHECK_OR(inst->GetRegion(1)->GetSubregion(2)->Eg1().decay2 == 61.0, 16, "not applied back as 61");
  CHECK_OR(inStep(), 17, "out of step after the decay-2 Apply:%s", out.c_str());

  // The sampler Apply to every case of the mono wave: the other instrument's case too.
  current(3, 0);
  CVoxSubregion* other = file.GetInstrument(1)->GetRegion(0)->GetSubregion(0);
  sheet.Values().sampler.unityNote = 67;
  sheet.ApplySampler(true);
  CHECK_OR(other->GetUnityNote() == 67 && sheet.CurrentWave()->GetUnityNote() == 67, 18, "the sampler Apply did not reach");
  out = CellsOutOfStep(file);
  CHECK_OR(out.empty(), 19, "out of step after the sampler Apply:%s", out.c_str());
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 20, "port 0 did not close");
  return 0;
}

TEST(ArtSheetLive, EveryApplyLeavesEachTargetsEngineCopyInStep) {
  const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "sheet.orb");
  ASSERT_TRUE(rt::WriteOrbFile(arttest::SheetPlan(), orb));
  rt::MsgpumpServer server;
  ASSERT_TRUE(server.Start()) << server.Output();
  EXPECT_EQ(rt::RunChild("art_sheet_live_apply", {orb}), 0);
  EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// args: the sine instrument's file, the WAV card's file.
ORBI_TEST_CHILD(art_sheet_longer_release) {
  const std::string& wav = args.at(1);
  const WORD opened = OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode);
  CHECK_OR(opened == 0, 2, "port 0 did not open (%u)", opened);
  doctest::Editor e;
  CHECK_OR(e.facade, 3, "no engine façade");
  CHECK_OR(e.Open(args.at(0)).LoadIntoEngine(0, 0), 4, "not loaded");
  CZrDoc& doc = *e.doc;
  CMPort& port = *e.facade->Kx()->GetPort(0);
  CHECK_OR(rt::WaitUntil([&] { return port.GetInstrumentHandle(0) != 0; }, kWaitMs), 5, "channel 0 is empty");
  CHECK_OR(PlayNote(*e.facade->Kx(), port, wav), 6, "the first note did not play");

  arttest::ScriptedRegionView view;
  view.regions.Set(0, true);
  view.cases = 1;
  ArtSheetModel sheet(doc, &view, &view);
  sheet.SetPageOpen(kArtPageEg1, true);
  CVoxInstrument* inst = doc.File().GetInstrument(0);
  doc.SetCurrent(inst, inst->GetRegion(0));
  sheet.LoadCase(inst->GetRegion(0)->GetSubregion(0), nullptr);
  sheet.Values().eg1.release = 3.0;
  sheet.ApplyEg1(kEg1Bits.release, false, false);
  CHECK_OR(!doc.File().IsUnsynced(), 7, "the Apply left the engine copy out of step");
  CHECK_OR(PlayNote(*e.facade->Kx(), port, wav), 8, "the second note did not play");
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 9, "port 0 did not close");
  return 0;
}

// The tail of a sounding run in interleaved samples: from the end of its last window still
// near the held level to the run's end.
std::size_t TailOf(const rt::CardWav& wav, std::pair<std::size_t, std::size_t> run) {
  const std::size_t window = 2 * (wav.rate / 100);
  const int held = rt::PeakOf(wav.frames, run.first + 3 * window, run.first + 18 * window);
  std::size_t lastLoud = run.first;
  for (std::size_t at = run.first; at < run.second; at += window)
    if (rt::PeakOf(wav.frames, at, std::min(at + window, run.second)) * 10 >= held * 9) lastLoud = at + window;
  return run.second - std::min(lastLoud, run.second);
}

TEST(ArtSheetLive, ALongerReleaseAppliedIsHeardInTheNextNotesTail) {
  const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "sine.orb");
  ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100), orb));
  const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "card");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string card = orbi::PathJoin(folder, "release.wav");
  rt::MsgpumpServer server;
  ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
  EXPECT_EQ(rt::RunChild("art_sheet_longer_release", {orb, card}), 0);
  EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

  const rt::CardWav wav = rt::ReadCardWav(card);
  ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
  const auto runs = rt::SoundingRuns(wav, 8);
  ASSERT_EQ(runs.size(), 2u) << "two notes";
  const double first = TailOf(wav, runs[0]) / 2.0 / wav.rate, second = TailOf(wav, runs[1]) / 2.0 / wav.rate;
  std::fprintf(stderr, "tails %.3f s and %.3f s\n", first, second);
  EXPECT_GT(second, first + 1.0);
}

}  // namespace
