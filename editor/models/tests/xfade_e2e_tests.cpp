// The crossfade editor's Apply through the live link: the message server Msgpump32, the
// document loaded into it and bound in a client process.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "editor/document/engine_facade.h"
#include "editor/document/tests/live_editor.h"
#include "editor/models/tests/art_sheet_live_fixture.h"
#include "editor/models/tests/xfade_fixture.h"
#include "editor/models/xfade_model.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"

namespace {

using namespace orbiedit;
using namespace orbiedit::arttest;
namespace rt = orbi::testing;

// args: the crossfade fixture's file. The crossfade editor's Apply on the loaded 2-layer
// instrument reaches both layers' engine copies and marks the document.
ORBI_TEST_CHILD(xfade_live_apply) {
  // Each check has its own number, so a failed run names the step that stopped it; the parent test
  // expects 0. The steps build on each other: open the port, load and bind the document, copy the
  // engine's values, apply the crossfade, compare.
  CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 2, "port 0 did not open");
  doctest::Editor e;
  CHECK_OR(e.facade, 3, "no engine façade");
  CZrDoc& doc = e.Open(args.at(0));
  CHECK_OR(doc.LoadIntoEngine(0, 0), 4, "not loaded");
  CVoxInstrument* two = doc.File().GetInstrument(1);
  CHECK_OR(two && two->GetRegion(0)->GetLayerCount() == 2, 5, "no 2-layer instrument");
  doc.SelectInstrument(two);
  CVoxRegion* region = two->GetRegion(0);
  CVoxSubregion* layers[2] = {region->GetSubregion(LayerCase(*region, 0)), region->GetSubregion(LayerCase(*region, 1))};
  // GetZrParameters points at the bound copy that Apply will change, so the values are copied out
  // here; keeping the pointer would compare the copy with itself.
  orbi::kx::tagParameters before[2];
  for (int i = 0; i < 2; ++i) {
    CHECK_OR(layers[i]->GetZrParameters(), 6, "layer %d is not bound", i);
    std::memcpy(&before[i], layers[i]->GetZrParameters(), sizeof before[i]);
  }
  // Without this check, the modified mark at the end could not be put down to the Apply.
  CHECK_OR(!doc.IsModified(), 7, "modified before the Apply");

  CrossfadeModel model;
  model.ActivateInstrument(0, two, &doc);
  CHECK_OR(model.Mode() == kXfadeModeTwoLayers, 8, "mode %d", model.Mode());
  // Corner sets are numbered from the top layer down, so set 0 belongs to layers[1]. The four
  // values are fade-in start and finish, then fade-out start and finish: its 64 is read back below
  // as XFADE_IN_START, and the 90 of set 1 as XFADE_OUT_FINISH of layers[0].
  model.CornerMoved(0, {64, 100, 127, 127});  // layer 2
  model.CornerMoved(1, {0, 0, 40, 90});       // layer 1
  model.SelectAtten(2);
  model.Apply();
  CHECK_OR(layers[0]->GetParam(ARTPARAM_XFADE_OUT_FINISH) == 90 && layers[1]->GetParam(ARTPARAM_XFADE_IN_START) == 64, 9,
           "the cases were not written");
  for (int i = 0; i < 2; ++i)
    CHECK_OR(std::memcmp(&before[i], layers[i]->GetZrParameters(), sizeof before[i]) != 0, 10,
             "layer %d's engine copy did not change", i);
  // A changed engine copy is not enough: it must also agree with the document, which an empty list
  // here confirms.
  const std::string out = CellsOutOfStep(doc.File());
  CHECK_OR(out.empty() && !doc.File().IsUnsynced(), 11, "out of step after the crossfade Apply:%s", out.c_str());
  CHECK_OR(doc.IsModified(), 12, "the document is not marked modified");
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 13, "port 0 did not close");
  return 0;
}

TEST(CrossfadeLive, ApplyChangesBothLayersEngineCopies) {
  const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "xfade.orb");
  ASSERT_TRUE(rt::WriteOrbFile(xfadetest::XfadePlan(), orb));
  // The server has to run before the child starts, since the child opens its port first, and it is
  // stopped only after the child has closed that port.
  rt::MsgpumpServer server;
  ASSERT_TRUE(server.Start()) << server.Output();
  EXPECT_EQ(rt::RunChild("xfade_live_apply", {orb}), 0);
  EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

}  // namespace
