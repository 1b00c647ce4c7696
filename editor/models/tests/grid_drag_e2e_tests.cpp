// The dimension grid's velocity-boundary drag on a document bound to the engine: the message
// server Msgpump32 on the WAV-file card, the document and the grid in a client process.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "editor/document/tests/live_editor.h"
#include "editor/models/grid_dim_model.h"
#include "editor/models/tests/grid_test_util.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"

namespace {

using namespace orbi;
using namespace orbiedit;
namespace rt = orbi::testing;
using gridtest::Notice;

// Two regions over a looped sine, each split by velocity (2 bits) and layer (1 bit).
std::string GridFile() {
  rt::OrbPlan plan = rt::SineOrbPlan(100, "grid");
  rt::OrbRegion region = plan.instruments[0].regions[0];
  region.dimensions = {{130, 2}, {129, 1}};
  region.caseWaves = {0};
  region.keyHigh = 59;
  plan.instruments[0].regions = {region, region};
  plan.instruments[0].regions[1].keyLow = 60;
  plan.instruments[0].regions[1].keyHigh = 127;
  const std::string path = PathJoin(HomeDirectory(), "grid.orb");
  EXPECT_TRUE(rt::WriteOrbFile(plan, path));
  return path;
}

// A drag of the case's top edge to velocity `to` in a 274 x 145 grid (one row per velocity
// unit), in its left half.
void Drag(DimGridModel& grid, const CVoxSubregion* cell, int to) {
  int c = 0;
  while (grid.GetSubregion(c) != cell) ++c;
  const int from = grid.CaseRect(c).top;
  grid.MouseMove({100, from});
  grid.LeftPress({100, from}, false);
  grid.MouseMove({100, 145 - to});
  grid.LeftRelease();
}

// args: the document's file.
ORBI_TEST_CHILD(grid_drag_live)
{
  doctest::Editor e;
  CHECK_OR(e.facade, 2, "no engine façade");
  CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
  CZrDoc& doc = e.Open(args.at(0));
  CHECK_OR(doc.LoadIntoEngine(0, 0), 4, "the load failed: %s", e.Prompts().c_str());
  CVoxInstrument* inst = doc.File().GetInstrument(0);
  CVoxRegion* region = inst->GetRegion(1);
  doc.SetCurrent(inst, region);
  for (int c = 0; c < 8; ++c) CHECK_OR(region->GetSubregion(c) && region->GetSubregion(c)->IsLoaded(), 5, "case %d unbound", c);

  gridtest::RecordingSink sink;
  DimGridModel grid(&sink);
  grid.SetDocument(&doc);
  grid.SetClientSize(274, 145);
  grid.SetRegion(region, false);
  const auto vel = region->GetDimension(grid.VelocityDimension());
  int layerSlot = -1;
  for (int d = 0; d < kRegionDimensions; ++d)
    if (region->GetDimension(d).controller == DIMCTRL_LAYER) layerSlot = d;
  CHECK_OR(layerSlot >= 0, 6, "no layer dimension");
  const std::uint32_t layer = region->GetDimension(layerSlot).mask;
  auto at = [&](int v, std::uint32_t outer) {
    return region->GetSubregion(static_cast<int>(((static_cast<unsigned>(v) << vel.startBit) & vel.mask) | outer));
  };
  // Both layers selected: their columns move together.
  grid.SetOuterCase(0, 1u | (1u << layer));
  sink.Take();
  doc.SetModified(0, 0, 0);

  Drag(grid, at(0, 0), 70);
  for (std::uint32_t outer : {0u, layer}) {
    CHECK_OR(at(0, outer)->GetVelocityBound() == 69, 7, "layer %u: bound %d", outer, at(0, outer)->GetVelocityBound());
    for (int v = 1; v < 4; ++v)
      CHECK_OR(at(v, outer)->GetVelocityBound() >= at(v - 1, outer)->GetVelocityBound(), 8, "splits not ascending");
    CHECK_OR(at(3, outer)->GetVelocityBound() == 127, 9, "the top state is not 127");
    // The engine's copy (the loaded instrument's parameters in the shared arena).
    CHECK_OR(at(0, outer)->GetZrParameters()->art.upperVelocity == 69, 10, "the engine copy holds %u",
             unsigned(at(0, outer)->GetZrParameters()->art.upperVelocity));
  }
  const std::vector<Notice> posted = sink.Take();
  const auto self = reinterpret_cast<std::intptr_t>(&grid);
  CHECK_OR(posted == (std::vector<Notice>{{true, kNoticeVelocityBounds, 1, self}, {true, kNoticeVelocitySplits, 1, self}}), 11,
           "%zu notices, not the two posted ones naming region 1", posted.size());
  CHECK_OR(doc.IsModified() && !doc.File().IsResized() && !doc.File().IsUnsynced(), 12, "the document is not (1,0,0)");

  // A case whose loop no longer matches its engine region cannot be written: out of step.
  doc.SetModified(0, 0, 0);
  at(2, 0)->SetLoop(0, 0, 0);
  grid.SetOuterCase(0, 1u);
  const int otherLayer = at(2, layer)->GetVelocityBound();
  Drag(grid, at(2, 0), 110);
  CHECK_OR(at(2, 0)->GetVelocityBound() == 109, 13, "bound %d", at(2, 0)->GetVelocityBound());
  CHECK_OR(at(2, layer)->GetVelocityBound() == otherLayer, 14, "the unselected layer moved");
  CHECK_OR(doc.IsModified() && !doc.File().IsResized() && doc.File().IsUnsynced(), 15, "the document is not (1,0,1)");
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 16, "port 0 did not close");
  return 0;
}

TEST(GridDragLive, ABoundaryDragReachesTheEngineCopyOfTheDraggedCase)
{
  const std::string orb = GridFile();
  rt::MsgpumpServer server;
  const std::string folder = PathJoin(HomeDirectory(), "drag-card");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(server.Start({.wavFile = PathJoin(folder, "grid.wav")})) << server.Output();
  EXPECT_EQ(rt::RunChild("grid_drag_live", {orb}), 0);
  EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

}  // namespace
