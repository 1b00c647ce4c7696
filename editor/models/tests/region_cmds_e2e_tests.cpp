// The region view's transposition through the live link: the message server Msgpump32 on the
// WAV-file card, a looped sine instrument loaded and bound in a client process. A note played
// before and after a transposition of +12 half steps sounds an octave higher the second time,
// without a reload.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "editor/document/tests/live_editor.h"
#include "editor/models/kbgraph_display.h"
#include "editor/models/kbgraph_model.h"
#include "editor/models/region_cmds.h"
#include "editor/models/region_cmds_raw.h"
#include "editor/models/tests/art_sheet_live_fixture.h"
#include "editor/models/tests/region_cmds_test_util.h"
#include "enginectl/kx_tool.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

// The sine instrument and the expected pitch are both worked out from this one value, so they stay
// in step when it changes.
constexpr unsigned kPeriod = 100;  // 441 Hz at 44,100 Hz on key 60

// Offers nothing and drops what it is given: the commands need a clipboard to be built, but a
// transposition moves no region set.
class NoClipboard : public IRegionClipboard {
 public:
  bool OffersRegionSet() const override { return false; }
  void PutRegionSet(CZrDoc&, CVoxInstrument&) override {}
  bool FetchRegionSet(CZrDoc&, std::vector<std::uint8_t>&, clip::InstanceToken&) override { return false; }
};

// Answers the transposition prompt with 12 half steps and no fine tune. Message texts are
// gathered, each in brackets, so that the child can insist on none and print whatever came.
class OctaveUp : public IRegionCmdDialogs {
 public:
  int Prompt(const std::string& text, UINT) override {
    prompts += "[" + text + "]";
    return IDOK;
  }
  std::optional<Transposition> Transpose() override { return Transposition{12, 0}; }
  void RawCase(const CVoxSubregion&) override {}
  // A reference must be returned and there is no prompt to refer to, so an unexpected call ends
  // the child at once.
  IRegionPropertiesPrompt& RegionProperties() override { std::abort(); }
  std::string prompts;
};

// The raw dialog's 35 lines of a bound case against the engine record of that case, taken
// through the engine control library's own view of the channel's instrument.
std::string RawLinesAgainstEngine(doctest::Editor& e, const CVoxSubregion& cell) {
  CInstr view;
  // Returns an empty string when every line agrees, otherwise the text of the first thing that
  // went wrong.
  if (!e.facade->Tool() || !e.facade->Tool()->GetInstrumentOnPort(&view, 0, 0)) return "no view of channel 0";
  orbi::kx::tagRegion* regions[32] = {};
  // Goes in as the room in the array and is read back as the number of regions found at key 60.
  int count = 32;
  if (!view.GetAllRegion(60, &count, regions) || count < 1 || !regions[0]) return "no engine region at key 60";
  const orbi::kx::tagParameters* p = view.GetParameters(regions[0]);
  if (!p) return "no engine parameters";
  const orbi::kx::tagKXArticulation a = p->art;
  // Four values share one word, the first in the lowest byte: 1, 2, 3 and 4 would give 04030201.
  // The last is widened to unsigned before its shift, so that 128 or more does not run into an
  // int's sign bit.
  const std::uint32_t response = a.velocityResponse | a.releaseVelocityResponse << 8 | a.velocityCurveScaling << 16 |
                                 static_cast<std::uint32_t>(a.attenThreshold) << 24;
  const std::optional<std::uint32_t> none;
  // The order is that of the raw dialog's lines, since the two are compared by index; an empty
  // entry stands for a line that shows a dash. The fine tune is cut to 16 bits first, so -30 reads
  // 0000ffe2 and not ffffffe2.
  const std::optional<std::uint32_t> words[] = {
      p->unityNote, static_cast<std::uint16_t>(p->fineTune), static_cast<std::uint32_t>(p->attenuation),
      static_cast<std::uint32_t>(a.eg1PreAttackLevel), static_cast<std::uint32_t>(a.eg1AttackTime),
      static_cast<std::uint32_t>(a.eg1Decay1Time), static_cast<std::uint32_t>(a.eg1SustainLevel),
      static_cast<std::uint32_t>(a.eg1Decay2Time), static_cast<std::uint32_t>(a.eg1ReleaseTime), a.envModulation, none,
      static_cast<std::uint32_t>(a.eg2PreAttackLevel), static_cast<std::uint32_t>(a.eg2AttackTime),
      static_cast<std::uint32_t>(a.eg2Decay1Time), static_cast<std::uint32_t>(a.eg2SustainLevel),
      static_cast<std::uint32_t>(a.eg2Decay2Time), static_cast<std::uint32_t>(a.eg2ReleaseTime), none, none, none,
      a.eg3Depth, static_cast<std::uint32_t>(a.eg3AttackTime), static_cast<std::uint32_t>(a.lfo3Frequency),
      static_cast<std::uint32_t>(a.lfo3InternalDepth), static_cast<std::uint32_t>(a.lfo3ControlDepth), a.lfoControlWord,
      a.engineModel, response, a.sampleStartOffset, a.keyboardWord, a.outputWord, a.upperVelocity, a.releaseHoldWord,
      a.filterWordA, a.filterWordB};
  const std::vector<std::string> lines = RawCaseLines(cell);
  if (lines.size() != std::size(words)) return "lines: " + std::to_string(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    char hex[16] = "\u2014";
    if (words[i]) std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(*words[i]));
    // The word is looked for anywhere in the line, because a label stands before it and the case's
    // own value may follow.
    if (lines[i].find(hex) == std::string::npos) return "line " + std::to_string(i) + ": " + lines[i] + " (" + hex + ")";
  }
  return {};
}

// args: the sine instrument's file, the WAV card's file.
ORBI_TEST_CHILD(region_cmds_transpose_live) {
  const std::string& wav = args.at(1);
  // Each check carries a number of its own, so a failed run points at the step that stopped it.
  CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 2, "port 0 did not open");
  doctest::Editor e;
  CHECK_OR(e.facade, 3, "no engine façade");
  CHECK_OR(e.Open(args.at(0)).LoadIntoEngine(0, 0), 4, "not loaded: %s", e.Prompts().c_str());
  CZrDoc& doc = *e.doc;
  CMPort& port = *e.facade->Kx()->GetPort(0);
  // The load has returned, but the note must wait until the port reports an instrument on channel
  // 0.
  CHECK_OR(rt::WaitUntil([&] { return port.GetInstrumentHandle(0) != 0; }, arttest::kWaitMs), 5, "channel 0 is empty");
  CHECK_OR(arttest::PlayNote(*e.facade->Kx(), port, wav), 6, "the first note did not play");

  CVoxInstrument* inst = doc.File().GetInstrument(0);
  doc.SetCurrent(inst, inst->GetRegion(0));
  // Compared before the transposition, while the case still holds what the load gave the engine.
  const std::string raw = RawLinesAgainstEngine(e, *inst->GetRegion(0)->GetSubregion(0));
  CHECK_OR(raw.empty(), 14, "raw lines: %s", raw.c_str());
  ParamDisplayTable table;
  cmdtest::QuietSink sink;
  KeyboardGraphModel graph(table, sink, &sink);
  graph.SetDocument(&doc, false);
  // The transposition works on the graph's selected regions, so region 0 has to be selected as
  // well as made current.
  RegionSelection all;
  all.Set(0, true);
  graph.SelectRegions(all);
  NoClipboard clipboard;
  OctaveUp answers;
  cmdtest::CountingHost host;
  RegionCommands commands(doc, graph, clipboard, answers, host);
  CHECK_OR(commands.Execute(kCmdTranspose, commands.Context()), 7, "transpose refused");
  CHECK_OR(answers.prompts.empty(), 8, "messages: %s", answers.prompts.c_str());
  // Transposing up lowers the unity note: 60 - 12 = 48, so key 60 now lies twelve half steps above
  // it and plays the sample at double speed.
  CHECK_OR(inst->GetRegion(0)->GetSubregion(0)->GetUnityNote() == 48, 9, "unity note %d",
           inst->GetRegion(0)->GetSubregion(0)->GetUnityNote());
  CHECK_OR(inst->GetRegion(0)->GetSubregion(0)->IsLoaded(), 10, "the case lost its engine copy");
  const CZrDoc::ModifiedState marks = doc.GetModifiedState();
  // Modified without unsynced means the engine took the new values, and without resized that its
  // memory layout still fits, so no reload is due. The message prints the marks in another order:
  // modified, resized, unsynced.
  CHECK_OR(marks.modified && !marks.unsynced && !marks.resized, 11, "marks %d %d %d", marks.modified, marks.resized,
           marks.unsynced);
  CHECK_OR(arttest::PlayNote(*e.facade->Kx(), port, wav), 12, "the second note did not play");
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 13, "port 0 did not close");
  return 0;
}

// Cycles per second of the left channel over the middle half of a sounding run, from its
// upward zero crossings.
double RunFrequency(const rt::CardWav& wav, std::pair<std::size_t, std::size_t> run) {
  // A quarter is cut from each end to keep the note's start and release out of the measurement.
  // The samples are interleaved, so the length is made even to stay on the left channel: a run of
  // 4006 samples gives 1001, rounded down to 1000.
  const std::size_t length = (run.second - run.first) / 4 & ~std::size_t{1};
  const std::size_t from = run.first + length, to = run.second - length;
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 2; i < to; i += 2) {
    const double a = wav.frames[i - 2], b = wav.frames[i];
    // A sample of exactly zero ends a crossing but cannot begin one, so it is counted once. The
    // test also keeps b - a above zero for the division below.
    if (!(a < 0 && b >= 0)) continue;
    // The crossing is placed between two frames by a straight line: a = -3 and b = 1 put it 0.75
    // of a frame after the earlier one.
    const double at = double((i - 2) / 2) + (-a) / (b - a);
    if (first < 0) first = at;
    last = at;
    ++crossings;
  }
  // A number of crossings encloses one cycle fewer: crossings at frames 10, 110 and 210 give 2 *
  // 44100 / 200 = 441 Hz. With fewer than two there is no distance to divide by.
  return crossings < 2 ? 0 : (crossings - 1) * double(wav.rate) / (last - first);
}

TEST(RegionCmdsLive, TransposingByAnOctaveMakesTheNextNoteSoundAnOctaveHigher) {
  const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "sine.orb");
  ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(kPeriod), orb));
  const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "card");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string card = orbi::PathJoin(folder, "transpose.wav");
  rt::MsgpumpServer server;
  ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
  EXPECT_EQ(rt::RunChild("region_cmds_transpose_live", {orb, card}), 0);
  // The server is stopped before its WAV file is read, so the card is no longer writing to it.
  EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

  const rt::CardWav wav = rt::ReadCardWav(card);
  ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
  const auto runs = rt::SoundingRuns(wav, 8);
  ASSERT_EQ(runs.size(), 2u) << "two notes";
  const double before = RunFrequency(wav, runs[0]), after = RunFrequency(wav, runs[1]);
  const double expected = 44100.0 / kPeriod;
  std::fprintf(stderr, "before %.2f Hz, after %.2f Hz (card at %u Hz)\n", before, after, wav.rate);
  // One percent is 4.41 Hz here and 8.82 Hz for the second note, while a half step is about six
  // percent, so a transposition off by a single half step would fail.
  EXPECT_NEAR(before, expected, expected * 0.01);
  EXPECT_NEAR(after, 2 * expected, 2 * expected * 0.01);
}

}  // namespace
