// A sample dropped onto a case of a document bound to the engine: the message server Msgpump32
// on the WAV-file card, the document and the dimension grid's model in a client process. The
// note played after the drop sounds the dropped sample: one the engine holds without a reload,
// one the loaded instrument did not use yet after the file is saved (asked as before a load)
// and loaded again.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "editor/models/grid_dim_model.h"
#include "editor/models/region_drop.h"
#include "editor/models/tests/art_sheet_live_fixture.h"
#include "enginectl/kx_connection.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

constexpr unsigned kFirstPeriod = 100;  // samples per cycle of wave 0 at key 60
constexpr unsigned kDroppedPeriod = 50;  // of wave 1

// Upward zero crossings of the left channel of interleaved stereo frames.
int Cycles(const std::vector<std::int16_t>& frames) {
  int n = 0;
  for (std::size_t i = 2; i < frames.size(); i += 2) n += frames[i - 2] < 0 && frames[i] >= 0;
  return n;
}

// args: the document's file, the WAV card's file, "held" (the engine's copy holds the dropped
// sample) or "new" (it does not).
ORBI_TEST_CHILD(region_drop_live) {
  const bool held = args.at(2) == "held";
  doctest::Editor e;
  CHECK_OR(e.facade, 2, "no engine façade");
  CKx& kx = *e.facade->Kx();
  CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
  CZrDoc& doc = e.Open(args.at(0));
  CHECK_OR(doc.LoadIntoEngine(0, 0), 4, "the load failed: %s", e.Prompts().c_str());
  WORD bankPatch = 0;
  CHECK_OR(rt::WaitUntil([&] { return e.Port(0)->GetInstrumentBankPatch(&bankPatch, 0) && bankPatch == 0x0104; },
                         arttest::kWaitMs),
           5, "channel 0 holds 0x%x", unsigned(bankPatch));
  CVoxInstrument* inst = doc.File().GetInstrument(0);
  CVoxRegion* region = inst->GetRegion(0);
  doc.SetCurrent(inst, region);
  CHECK_OR(region->GetSubregion(0)->IsLoaded(), 6, "case 0 unbound");
  CHECK_OR(arttest::PlayNote(kx, *e.Port(0), args.at(1)), 7, "the first note did not play");

  DimGridModel grid(nullptr);
  grid.SetDocument(&doc);
  grid.SetClientSize(274, 145);
  grid.SetRegion(region, false);
  grid.ResetSelection();
  RegionEditParts parts;
  parts.doc = &doc;
  parts.dim = &grid;
  const auto cell = grid.CaseRect(0);
  DropData drop;
  drop.wave = clip::IndexPayload{1, 1, 0};
  drop.waveFromThisDocument = true;
  if (!held) e.dialogs.fileModified.push_back({IDOK, false});
  CHECK_OR(Drop(parts, drop, true, (cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2) == DropResult::Accepted, 8,
           "the drop was refused");
  CHECK_OR(region->GetWaveIndex(0) == 1, 9, "case 0 maps wave %d", region->GetWaveIndex(0));
  CHECK_OR(region->GetSubregion(0)->IsLoaded() && !doc.File().IsUnsynced(), 10, "the engine copy was not relinked");
  CHECK_OR(e.prompts.texts.empty(), 11, "messages: %s", e.Prompts().c_str());
  CHECK_OR(held == e.dialogs.fileModifiedFull.empty(), 14, "File modified asked %zu times",
           e.dialogs.fileModifiedFull.size());
  CHECK_OR(arttest::PlayNote(kx, *e.Port(0), args.at(1)), 12, "the second note did not play");
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 13, "port 0 did not close");
  return 0;
}

class RegionDropLive : public ::testing::TestWithParam<const char*> {};

TEST_P(RegionDropLive, ADroppedSampleSoundsOnTheMappedCase) {
  const bool held = std::string(GetParam()) == "held";
  rt::OrbPlan plan = rt::SineOrbPlan(kFirstPeriod, "Drop");
  plan.waves.push_back(rt::SineOrbWave(kDroppedPeriod, 40));
  // The engine holds the waves an instrument uses: a second region keeps wave 1 loaded.
  if (held) plan.instruments[0].regions = {rt::OrbRegion{0, 99, {}, {0}}, rt::OrbRegion{100, 127, {}, {1}}};
  plan.instruments[0].bank = 1;
  plan.instruments[0].patch = 4;
  const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), std::string("drop-") + GetParam() + ".orb");
  ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
  const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), std::string("drop-card-") + GetParam());
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string card = orbi::PathJoin(folder, "drop.wav");

  rt::MsgpumpServer server;
  ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
  EXPECT_EQ(rt::RunChild("region_drop_live", {orb, card, GetParam()}), 0);
  EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

  const rt::CardWav wav = rt::ReadCardWav(card);
  ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
  std::vector<int> cycles;
  for (const std::vector<std::int16_t>& note : rt::HeldNotes(wav)) cycles.push_back(Cycles(note));
  ASSERT_EQ(cycles.size(), 2u) << "two held notes";
  // 150 ms of the samples (44,100 Hz, unity note 60 played on key 60): 66 cycles of the first,
  // 132 of the dropped one (one either way for where the window falls).
  const int expectedFirst = static_cast<int>(44100 * 15 / 100 / kFirstPeriod);
  EXPECT_NEAR(cycles[0], expectedFirst, 1);
  EXPECT_NEAR(cycles[1], expectedFirst * static_cast<int>(kFirstPeriod / kDroppedPeriod), 2);
  std::fprintf(stderr, "cycles in 150 ms: %d before the drop, %d after\n", cycles[0], cycles[1]);
}

INSTANTIATE_TEST_SUITE_P(Sample, RegionDropLive, ::testing::Values("held", "new"));

}  // namespace
