// The articulation sheet's window over the live link: Msgpump32 on the WAV-file card, the
// document loaded and bound in a client process that shows the sheet offscreen. A decay 1 of 0
// typed and applied reaches the case and its engine copy as 5 ms, on EG/LFO1 and EG/LFO2; the
// Filter, Response, Mix/layer and Sampler pages' cases reach the cases and their engine copies;
// a low lowpass filter applied takes the high frequencies out of the next note; EG1 releases
// typed and applied give tails that reach -60 dB at 0.99 of each time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "editor/document/engine_facade.h"
#include "editor/document/tests/doc_test_util.h"
#include "editor/models/tests/art_sheet_fixture.h"
#include "editor/models/tests/art_sheet_live_fixture.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_page_widgets.h"
#include "editor/views/art_sheet_pages.h"
#include "editor/views/custom_controls.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

#include <sys/stat.h>

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

// A client process's application with the offscreen platform.
struct OffscreenApp {
  // QApplication takes argc by reference and keeps using argv, so both are members and live as
  // long as it does. They stand before `app`, which is therefore destroyed first.
  int argc = 1;
  // Sixteen characters and the closing zero; an array rather than a literal, because argv needs
  // writable text.
  char name[17] = "art_sheet_window";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
  OffscreenApp() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform while the application is constructed, so the variable has to be set by
    // then.
    app = std::make_unique<QApplication>(argc, argv);
  }
};

// args: the fixture instrument's file.
ORBI_TEST_CHILD(art_sheet_window_decay1) {
  OffscreenApp app;
  // The port opens before the document is loaded, since the load goes to the engine behind it.
  CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 2, "port 0 did not open");
  doctest::Editor e;
  CHECK_OR(e.facade, 3, "no engine façade");
  CHECK_OR(e.Open(args.at(0)).LoadIntoEngine(0, 0), 4, "not loaded");
  CZrDoc& doc = *e.doc;
  CVoxInstrument* inst = doc.File().GetInstrument(0);
  CVoxSubregion* cell = inst->GetRegion(0)->GetSubregion(0);
  // Everything below compares the case with its engine copy, which is there only once the case is
  // bound.
  CHECK_OR(cell->GetZrParameters(), 5, "the case is not bound");
  // Both decays start at 2 s, so the edits have a known text to show and typing 0 is a real
  // change.
  cell->SetParam(ARTPARAM_EG1_DECAY1, 2.0);
  cell->SetParam(ARTPARAM_EG2_DECAY1, 2.0);
  cell->FilterFields().on = 1;
  // The values above were set directly on the case; this writes them to its engine copy, so both
  // sides start out equal.
  cell->UpdateZrMemory();

  arttest::ScriptedRegionView view;
  view.regions.Set(0, true);
  // Bit 0 alone: only the case shown is a target.
  view.cases = 1;
  doc.SetCurrent(inst, inst->GetRegion(0));
  CArticulationSheet sheet(doc, &view, 0, cell, nullptr);
  sheet.show();
  // The same steps on both pages; `lfo` picks the page, the decay 1 edit and the fields to
  // compare.
  for (const int lfo : {1, 2}) {
    const int page = lfo == 1 ? kArtPageEg1 : kArtPageEg2;
    sheet.setCurrentIndex(page);
    QApplication::processEvents();
    auto* edit = static_cast<CMixedEdit*>(sheet.Page(page)->Control(lfo == 1 ? 1402 : 1502));
    CHECK_OR(edit && edit->isEnabled() && edit->text() == "2", 6, "EG%d's decay 1 edit is not usable", lfo);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "0");
    // A click on a disabled button does nothing, so this also shows that the typed 0 enabled
    // Apply.
    sheet.Page(page)->ApplyButton()->click();
    const double stored = lfo == 1 ? cell->Eg1().decay1 : cell->Eg2().decay1;
    const std::int32_t live = lfo == 1 ? cell->GetZrParameters()->art.eg1Decay1Time : cell->GetZrParameters()->art.eg2Decay1Time;
    // The case never holds 0: the shortest decay it keeps is 5 ms.
    CHECK_OR(stored == 0.005, 7, "EG%d's case holds %g", lfo, stored);
    // The engine copy counts in timecents where the case has seconds, so the expected value goes
    // through the same conversion.
    CHECK_OR(live == SecondsToTimecents(0.005), 8, "EG%d's engine copy holds %d, not %d", lfo, live,
             SecondsToTimecents(0.005));
  }
  // The Apply wrote the engine copies itself, so nothing is left marked for bringing them into
  // step later.
  CHECK_OR(!doc.File().IsUnsynced(), 9, "the document is marked out of step");
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 10, "port 0 did not close");
  return 0;
}

TEST(ArtSheetWindowLive, ADecay1OfZeroReachesTheCaseAndItsEngineCopyAsFiveMilliseconds) {
  const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "sheet.orb");
  ASSERT_TRUE(rt::WriteOrbFile(arttest::SheetPlan(), orb));
  rt::MsgpumpServer server;
  // The server has to be up before the child runs, because the child's first step is to open a
  // port on it.
  ASSERT_TRUE(server.Start()) << server.Output();
  EXPECT_EQ(rt::RunChild("art_sheet_window_decay1", {orb}), 0);
  EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}


// A host for a child process with nobody to answer: it reports the resonance caution as switched
// off, so a modal dialog can never hold up an Apply.
class LiveHost : public IArtSheetHost {
 public:
  bool NoQWarning() const override { return true; }
  void SetNoQWarning(bool) override {}
  bool FineStartOffset() const override { return false; }
  void SendCommand(int) override {}
};

// The sheet in a client process over a loaded document, on one page at a time.
struct LivePages {
  CZrDoc& doc;
  CVoxInstrument* inst;
  arttest::ScriptedRegionView view;
  LiveHost host;
  // Declared after the view and the host it points to, so it is destroyed before them. `doc` is
  // only a reference and has to outlive the whole struct.
  std::unique_ptr<CArticulationSheet> sheet;
  int page = 0;

  explicit LivePages(CZrDoc& d) : doc(d), inst(d.File().GetInstrument(0)) {}
  CVoxSubregion* Cell(int r, int c) const { return inst->GetRegion(r)->GetSubregion(c); }
  void Open(int r, int c, int shown) {
    // The old sheet goes first, so it never sees the current region change and two sheets never
    // exist at once.
    sheet.reset();
    doc.SetCurrent(inst, inst->GetRegion(r));
    sheet = std::make_unique<CArticulationSheet>(doc, &view, shown, nullptr, nullptr);
    sheet->SetHost(&host);
    // The region keeps a wave index for each case; the document turns it into the wave that goes
    // with the case shown.
    sheet->LoadCase(Cell(r, c), doc.GetWave(inst->GetRegion(r)->GetWaveIndex(c)));
    sheet->show();
    QApplication::processEvents();
    sheet->Page(shown)->MakeWindow();
    sheet->Page(shown)->Reload();
    page = shown;
  }
  QWidget* Control(int id) const { return sheet->Page(page)->Control(id); }
  // `text` has to match an entry exactly. activated is emitted by hand because setting the index
  // from code does not raise it.
  void Choose(int id, const char* text) {
    auto* combo = static_cast<QComboBox*>(Control(id));
    const int index = combo->findText(text);
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
  }
  void Type(int id, const QString& text) {
    auto* edit = static_cast<QLineEdit*>(Control(id));
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  // "" when every engine copy is as its cell writes it and nothing was marked out of step.
  std::string OutOfStep() const {
    std::string out = arttest::CellsOutOfStep(doc.File());
    if (doc.File().IsUnsynced()) out += " unsynced";
    return out;
  }
};

// args: the fixture instrument's file.
ORBI_TEST_CHILD(art_pages_window_cases) {
  OffscreenApp app;
  CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 2, "port 0 did not open");
  doctest::Editor e;
  CHECK_OR(e.facade, 3, "no engine façade");
  CHECK_OR(e.Open(args.at(0)).LoadIntoEngine(0, 0), 4, "not loaded");
  LivePages p(*e.doc);
  p.view.regions.Set(0, true);
  // Bits 0 and 1: the Applies below go to cases 0 and 1, which is why the checks loop over those
  // two.
  p.view.cases = 0b0011;
  std::string out;
  // A baseline: any difference found later was made by an Apply and not by the load.
  CHECK_OR((out = p.OutOfStep()).empty(), 5, "out of step before any Apply:%s", out.c_str());
  namespace kx = orbi::kx;

  // Filter: "Highpass" clears turbo; a cutoff controller sets the minimum cutoff 3.
  CVoxSubregion::Filter& f = p.Cell(0, 0)->FilterFields();
  f.on = 1;
  f.turboLowpass = 1;
  // Only case 0 was changed by hand, so only its engine copy needs writing before the page opens.
  p.Cell(0, 0)->UpdateZrMemory();
  p.Open(0, 0, kArtPageFilter);
  // Two choices and one Apply, so their side effects, turbo cleared and minimum cutoff 3, have to
  // arrive together.
  p.Choose(kIdFilterType, "Highpass");
  p.Choose(kIdCutoffController, "(1) Mod wheel");
  CHECK_OR(p.sheet->Page(kArtPageFilter)->Apply(), 6, "the filter Apply was refused");
  for (int c : {0, 1}) {
    const CVoxSubregion::Filter& g = p.Cell(0, c)->FilterFields();
    const kx::tagKXArticulation& art = p.Cell(0, c)->GetZrParameters()->art;
    CHECK_OR(g.type == 2 && g.turboLowpass == 0 && g.minimumCutoff == 3 && g.cutoffController == 1, 7,
             "case %d holds type %d turbo %d minimum %d", c, g.type, g.turboLowpass, g.minimumCutoff);
    // The type is compared without a mask, so no bit above it may be set in word B either. The
    // minimum cutoff is a field of seven bits in word A, cut out with 0x7F.
    CHECK_OR(art.filterWordB >> kx::kFilterBTypeShift == 2 && (art.filterWordA >> kx::kFilterAMinimumShift & 0x7F) == 3, 8,
             "case %d's engine copy holds filter words %08x %08x", c, art.filterWordA, art.filterWordB);
  }
  CHECK_OR((out = p.OutOfStep()).empty(), 9, "out of step after the filter Apply:%s", out.c_str());
  p.Choose(kIdCutoffController, "None");
  CHECK_OR(p.sheet->Page(kArtPageFilter)->Apply(), 21, "the second filter Apply was refused");
  for (int c : {0, 1}) {
    const kx::tagKXArticulation& art = p.Cell(0, c)->GetZrParameters()->art;
    // With "None" the minimum goes to 20 and the controlled bit in word A has to be cleared as
    // well, or the engine copy would still name a controlled cutoff.
    CHECK_OR(p.Cell(0, c)->FilterFields().minimumCutoff == 20 && (art.filterWordA >> kx::kFilterAMinimumShift & 0x7F) == 20 &&
                 !(art.filterWordA & kx::kFilterAControlled),
             22, "case %d's engine copy holds filter word %08x", c, art.filterWordA);
  }
  CHECK_OR((out = p.OutOfStep()).empty(), 23, "out of step after the second filter Apply:%s", out.c_str());

  // Response: only the release range changed; the whole byte reaches every case of the region.
  p.Cell(0, 0)->m_releaseVelocityResponse = 2 * 5 + 1;
  p.Cell(0, 0)->UpdateZrMemory();
  p.Open(0, 0, kArtPageResponse);
  // Widens the targets from the two selected cases to all four of the region.
  p.sheet->Page(kArtPageResponse)->EntireBox()->click();
  static_cast<CMixedSlider*>(p.Control(kIdReleaseRange))->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  CHECK_OR(p.sheet->Page(kArtPageResponse)->Apply(), 10, "the response Apply was refused");
  for (int c = 0; c < 4; ++c)
    CHECK_OR(p.Cell(0, c)->m_releaseVelocityResponse == 12 &&
                 p.Cell(0, c)->GetZrParameters()->art.releaseVelocityResponse == 12,
             11, "case %d's release response is %d", c, p.Cell(0, c)->m_releaseVelocityResponse);
  CHECK_OR((out = p.OutOfStep()).empty(), 12, "out of step after the response Apply:%s", out.c_str());

  // Mix/layer: "+6 dB", a pushed crossfade, pan -64.
  p.Open(0, 0, kArtPageMix);
  QTest::mouseClick(p.Control(kIdPlus6), Qt::LeftButton);
  p.Type(kIdCrossfadeInStart, "40");
  QFocusEvent out1(QEvent::FocusOut, Qt::TabFocusReason);
  // The push to the later crossfade values runs when the edit is left, so the focus-out is sent
  // before the pan is typed and applied.
  QApplication::sendEvent(p.Control(kIdCrossfadeInStart), &out1);
  p.Type(kIdPan, "-64");
  CHECK_OR(p.sheet->Page(kArtPageMix)->Apply(), 13, "the mix Apply was refused");
  for (int c : {0, 1}) {
    CVoxSubregion* cell = p.Cell(0, c);
    const kx::tagParameters* live = cell->GetZrParameters();
    // The engine copy holds the attenuation in percent units, hence the conversion of -6.0 before
    // comparing.
    CHECK_OR(cell->GetAttenuation() == -6.0 && live->attenuation == ValueToPercentUnits(-6.0), 14,
             "case %d's attenuation is %g", c, cell->GetAttenuation());
    // One byte for each of the four crossfade values; 0x28 is 40, so the pushed values must all be
    // there.
    CHECK_OR(cell->GetParam(ARTPARAM_XFADE_OUT_FINISH) == 40 && live->crossfade == 0x28282828u, 15,
             "case %d's crossfade word is %08x", c, live->crossfade);
    // Negative pans are stored as 63 minus the value: 63 + 64 = 127.
    CHECK_OR(cell->GetPanByte() == 127, 16, "case %d's pan byte is %d", c, cell->GetPanByte());
  }
  CHECK_OR((out = p.OutOfStep()).empty(), 17, "out of step after the mix Apply:%s", out.c_str());
  // "+6 dB" off keeps 0; pan -1.
  QTest::mouseClick(p.Control(kIdPlus6), Qt::LeftButton);
  // The smallest step to the left, stored as 63 + 1 = 64; together with -64 it covers both ends of
  // the negative range.
  p.Type(kIdPan, "-1");
  CHECK_OR(p.sheet->Page(kArtPageMix)->Apply(), 24, "the second mix Apply was refused");
  for (int c : {0, 1})
    CHECK_OR(p.Cell(0, c)->GetAttenuation() == 0.0 && p.Cell(0, c)->GetZrParameters()->attenuation == 0 &&
                 p.Cell(0, c)->GetPanByte() == 64,
             25, "case %d holds attenuation %g and pan byte %d", c, p.Cell(0, c)->GetAttenuation(),
             p.Cell(0, c)->GetPanByte());
  CHECK_OR((out = p.OutOfStep()).empty(), 26, "out of step after the second mix Apply:%s", out.c_str());

  // Sampler: unity note, tuning and loop of every case of the mono wave.
  p.view.regions = {};
  p.view.regions.Set(3, true);
  p.Open(3, 0, kArtPageSampler);
  p.Type(kIdUnityNote, "D5");
  p.Type(kIdTuning, "-12");
  p.Type(kIdLoopStart, "10");
  p.Type(kIdLoopEnd, "50");
  static_cast<QCheckBox*>(p.Control(kIdAllSameWave))->setChecked(true);
  // Enter in an edit applies the page, so this Apply comes through the keyboard and not through
  // the button.
  QTest::keyClick(p.Control(kIdLoopEnd), Qt::Key_Return);
  int reached = 0;
  // Goes through the cells of the whole file and not just region 3. A case of another wave that
  // took the values would push the count past five, and one missed would leave it short.
  arttest::ForEachCell(p.doc.File(), [&](int, int, int, CVoxSubregion& cell) {
    CVoxLoop loop;
    cell.GetLoop(&loop);
    // Frames 10 to 50 with both ends counted give 41. Unity note and tuning are compared in the
    // engine copy as well.
    if (cell.GetUnityNote() == 74 && cell.GetFineTune() == -12 && loop.startFrame == 10 && loop.lengthFrames == 41 &&
        cell.GetZrParameters()->unityNote == 74 && cell.GetZrParameters()->fineTune == -12)
      ++reached;
  });
  CHECK_OR(reached == 5, 18, "%d cases of the mono wave took the sampler Apply, not 5", reached);
  // Looks at the engine copies alone and leaves out the document's unsynced mark, which OutOfStep
  // would add; the offscreen sampler test expects that mark after such an Apply.
  out = arttest::CellsOutOfStep(p.doc.File());
  CHECK_OR(out.empty(), 19, "out of step after the sampler Apply:%s", out.c_str());
  p.sheet.reset();
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 20, "port 0 did not close");
  return 0;
}

TEST(ArtSheetWindowLive, ThePagesCasesReachTheCasesAndTheirEngineCopies) {
  const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "sheet.orb");
  ASSERT_TRUE(rt::WriteOrbFile(arttest::SheetPlan(), orb));
  rt::MsgpumpServer server;
  ASSERT_TRUE(server.Start()) << server.Output();
  EXPECT_EQ(rt::RunChild("art_pages_window_cases", {orb}), 0);
  EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// A bright looped wave: a sawtooth of 32 samples (1378 Hz and its harmonics up to 22 kHz).
rt::OrbPlan SawPlan() {
  // Takes over the sine plan's layout and replaces just the samples of its wave.
  rt::OrbPlan plan = rt::SineOrbPlan(32, "Saw");
  rt::OrbWave& w = plan.waves[0];
  // Each run of 32 samples climbs from -12000 at 0 to -12000 + 31 * 24000 / 31 = 12000 at 31, then
  // drops back. The sharp drop is what gives the strong harmonics.
  for (std::size_t i = 0; i < w.samples.size(); ++i)
    w.samples[i] = static_cast<std::int16_t>(-12000 + static_cast<int>(i % 32) * 24000 / 31);
  return plan;
}

// args: the saw instrument's file, the WAV card's file.
ORBI_TEST_CHILD(art_pages_lowpass) {
  OffscreenApp app;
  // The server's card writes this file while the child runs; the child uses it to tell how far the
  // sound has come.
  const std::string& wav = args.at(1);
  CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 2, "port 0 did not open");
  doctest::Editor e;
  CHECK_OR(e.facade, 3, "no engine façade");
  CHECK_OR(e.Open(args.at(0)).LoadIntoEngine(0, 0), 4, "not loaded");
  CMPort& port = *e.Port(0);
  // Waits until channel 0 has its instrument; a note sent earlier would find the channel empty.
  CHECK_OR(rt::WaitUntil([&] { return port.GetInstrumentHandle(0) != 0; }, arttest::kWaitMs), 5, "channel 0 is empty");
  // The first note sounds before any filter is set and serves as the measure for the second.
  CHECK_OR(arttest::PlayNote(*e.facade->Kx(), port, wav), 6, "the first note did not play");
  LivePages p(*e.doc);
  p.view.regions.Set(0, true);
  p.view.cases = 1;
  p.Open(0, 0, kArtPageFilter);
  // Nobody sets `on` here: choosing a type has to switch the filter on, which the check after
  // Apply confirms.
  p.Choose(kIdFilterType, "Lowpass");
  p.Type(kIdCutoff, "10");
  CHECK_OR(p.sheet->Page(kArtPageFilter)->Apply(), 7, "the filter Apply was refused");
  CHECK_OR(p.Cell(0, 0)->FilterFields().on == 1 && p.Cell(0, 0)->FilterFields().cutoff == 10, 8, "the filter is not on");
  const std::string out = p.OutOfStep();
  CHECK_OR(out.empty(), 9, "out of step after the filter Apply:%s", out.c_str());
  // The document is not loaded again in between, so the filter can reach this note only through
  // what Apply wrote.
  CHECK_OR(arttest::PlayNote(*e.facade->Kx(), port, wav), 10, "the second note did not play");
  p.sheet.reset();
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 11, "port 0 did not close");
  return 0;
}

// The share of a run's energy above `hz` in the left channel: a DFT of 2048 frames from the
// run's middle.
double ShareAbove(const rt::CardWav& wav, std::pair<std::size_t, std::size_t> run, double hz) {
  constexpr std::size_t kFrames = 2048;
  // A run's bounds count samples of interleaved stereo. / 4 * 2 gives an even index at the middle,
  // and going back kFrames samples, 1024 frames, centres the window. For 10000 to 50000: 30000 -
  // 2048 = 27952, and reading ends at 32048. The run has to be at least 2048 frames long.
  const std::size_t from = (run.first + run.second) / 4 * 2 - kFrames;  // a left sample
  double total = 0, above = 0;
  // Starts at 1 to leave out the constant part and stays below half the sample rate. At 44100 Hz a
  // bin is about 21.5 Hz wide, so a limit of 4000 Hz counts bins from 186 up.
  for (std::size_t k = 1; k < kFrames / 2; ++k) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < kFrames; ++n) {
      const double x = wav.frames[from + 2 * n], angle = 2 * M_PI * double(k * n) / kFrames;
      re += x * std::cos(angle);
      im -= x * std::sin(angle);
    }
    const double power = re * re + im * im;
    total += power;
    if (double(k) * wav.rate / kFrames > hz) above += power;
  }
  // A silent run has no energy to divide by and counts as 0.
  return total > 0 ? above / total : 0;
}

// Writes `plan` as `name`.orb, runs `child` (args: the file, the card's file) against the
// message server on the WAV card, and reads what the card wrote.
void PlayOnTheCard(const rt::OrbPlan& plan, const std::string& name, const char* child, rt::CardWav& wav) {
  // An ASSERT in here ends only this function, so the result comes back through `wav` and callers
  // wrap the call in ASSERT_NO_FATAL_FAILURE.
  const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), name + ".orb");
  ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
  const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), name);
  // The folder must not exist yet, so each caller passes a name of its own.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string card = orbi::PathJoin(folder, name + ".wav");
  rt::MsgpumpServer server;
  ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
  EXPECT_EQ(rt::RunChild(child, {orb, card}), 0);
  EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
  // Read only after the server has stopped, when the card no longer adds to the file.
  wav = rt::ReadCardWav(card);
  ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
}

TEST(ArtSheetWindowLive, ALowLowpassAppliedTakesTheHighFrequenciesOutOfTheNextNote) {
  rt::CardWav wav;
  ASSERT_NO_FATAL_FAILURE(PlayOnTheCard(SawPlan(), "lowpass", "art_pages_lowpass", wav));
  const auto runs = rt::SoundingRuns(wav, 8);
  ASSERT_EQ(runs.size(), 2u) << "two notes";
  const double before = ShareAbove(wav, runs[0], 4000), after = ShareAbove(wav, runs[1], 4000);
  std::fprintf(stderr, "energy above 4 kHz: %.4f before, %.4f after\n", before, after);
  // Makes sure the unfiltered note has high frequencies to lose; without that, the tenfold drop
  // below would say little.
  EXPECT_GT(before, 0.05);
  EXPECT_LT(after, before / 10);
}


// Shared by the child, which plays one note for each entry in order, and by the test, which
// matches run n to entry n. The order ties the two together.
constexpr double kReleases[] = {0.05, 3.0, 10.0};

// args: the sine instrument's file, the WAV card's file.
ORBI_TEST_CHILD(art_pages_release_tails) {
  OffscreenApp app;
  const std::string& wav = args.at(1);
  CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 2, "port 0 did not open");
  doctest::Editor e;
  CHECK_OR(e.facade, 3, "no engine façade");
  CHECK_OR(e.Open(args.at(0)).LoadIntoEngine(0, 0), 4, "not loaded");
  CMPort& port = *e.Port(0);
  CKx& kx = *e.facade->Kx();
  CHECK_OR(rt::WaitUntil([&] { return port.GetInstrumentHandle(0) != 0; }, arttest::kWaitMs), 5, "channel 0 is empty");
  LivePages p(*e.doc);
  p.view.regions.Set(0, true);
  p.view.cases = 1;
  for (const double release : kReleases) {
    p.Open(0, 0, kArtPageEg1);
    // Each value survives the trip through its text unchanged, so the check below can compare with
    // == and needs no tolerance.
    p.Type(1406, QString::number(release));
    CHECK_OR(p.sheet->Page(kArtPageEg1)->Apply(), 6, "the Apply of %g s was refused", release);
    CHECK_OR(p.Cell(0, 0)->Eg1().release == release &&
                 p.Cell(0, 0)->GetZrParameters()->art.eg1ReleaseTime == SecondsToTimecents(release),
             7, "the case holds %g s", p.Cell(0, 0)->Eg1().release);
    const std::string out = p.OutOfStep();
    CHECK_OR(out.empty(), 8, "out of step after the Apply:%s", out.c_str());
    // Full level: velocity 127, held over two card steps.
    CHECK_OR(rt::WaitWavCardWrote(wav, arttest::kCardStep, arttest::kWaitMs) && port.SendShortMidiCommand(0x90, 60, 127) &&
                 rt::WaitWavCardWrote(wav, 2 * arttest::kCardStep, arttest::kWaitMs) &&
                 port.SendShortMidiCommand(0x80, 60, 0) &&
                 rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, arttest::kWaitMs) &&
                 rt::WaitWavCardWrote(wav, arttest::kCardStep, arttest::kWaitMs),
             9, "the note after %g s did not play", release);
  }
  p.sheet.reset();
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 10, "port 0 did not close");
  return 0;
}

// Seconds from a note's release to its last frame at -60 dB of the held level or above. The
// release starts after the last frame at the held peak (within the gain's rounding).
double ReleaseTail(const rt::CardWav& wav, std::pair<std::size_t, std::size_t> run) {
  // Skips the first 50 ms, so the attack does not count, and takes the held level from the 100 ms
  // after that. The note has to be held for at least those 150 ms.
  const std::size_t from = run.first + 2 * (wav.rate / 20);
  const int held = rt::PeakOf(wav.frames, from, from + 2 * (wav.rate / 10));
  std::size_t lastHeld = from, lastLoud = from;
  for (std::size_t at = from; at < run.second; at += 2) {
    const int x = rt::PeakOf(wav.frames, at, at + 2);
    // A frame within 2 of the held peak still counts as held. The last such frame marks the start
    // of the release, so no note-off time is needed.
    if (x + 2 >= held) lastHeld = at;
    // -60 dB is a thousandth of the amplitude: with a held peak of 30000, frames down to 30 still
    // count.
    if (x * 1000 >= held) lastLoud = at;
  }
  // Halved because the indexes step over two channels. For a held peak of 3 or more, a held frame
  // also counts as loud, so the unsigned difference cannot go below zero.
  return double(lastLoud - lastHeld) / 2.0 / wav.rate;
}

TEST(ArtSheetWindowLive, EG1ReleasesAppliedReachMinus60DbAtTheirTime) {
  rt::CardWav wav;
  ASSERT_NO_FATAL_FAILURE(PlayOnTheCard(rt::SineOrbPlan(100), "release", "art_pages_release_tails", wav));
  const auto runs = rt::SoundingRuns(wav, 8);
  // With a run missing or split, the notes would be measured against the wrong releases, so the
  // test stops here.
  ASSERT_EQ(runs.size(), std::size(kReleases)) << "a note for each release";
  for (std::size_t n = 0; n < runs.size(); ++n) {
    const double tail = ReleaseTail(wav, runs[n]);
    std::fprintf(stderr, "release %g s: -60 dB after %.4f s\n", kReleases[n], tail);
    // The expected tails are 0.0495, 2.97 and 9.9 s; at 44100 Hz the 1024 frames allowed are about
    // 23 ms either way.
    EXPECT_NEAR(tail, 0.99 * kReleases[n], 1024.0 / wav.rate) << "release " << kReleases[n];  // one block
  }
}

}  // namespace
