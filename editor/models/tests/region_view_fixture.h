// The region view's mediator over real child models for the models' tests: a fixture
// document, the children's models, and the window work recorded by a scripted widgets object.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "editor/models/grid_case_model.h"
#include "editor/models/grid_dim_model.h"
#include "editor/models/kbgraph_display.h"
#include "editor/models/kbgraph_model.h"
#include "editor/models/region_view_model.h"
#include "editor/models/tests/grid_test_util.h"

namespace orbiedit {

using orbi::testing::OrbDimension;

// Records what the region view's mediator asks of the window and wires that mediator to real
// graph, dimension grid and case grid models over a fixture document. A child model sends its
// notices to Forward, which passes them on to the mediator; the mediator then acts on the models
// and on ScriptedWidgets, whose fields the tests read afterwards. Show opens a document, clears
// the stored grid positions, hands the document to the models and the mediator, and runs the first
// update. A test that needs the state before that update calls OpenRegion itself.
struct ScriptedWidgets : IRegionViewWidgets {
  void Repaint(RegionChild) override {}
  void Focus(RegionChild child) override { focus.push_back(child); }
  void InvalidateRegionBar(int region) override { bars.push_back(region); }
  void RefreshKeyboard() override { ++keyboardRefreshes; }
  void MonitorNote(int note) override { notes.push_back(note); }
  void SetCaseGridCaption(int grid, const std::string& text, bool assigned) override {
    captions[grid] = {text, assigned};
  }
  void SetStatusText(const std::string& text) override { status = text; }
  void SetButtonBitmap(int control, int bitmap) override { bitmaps[control] = bitmap; }
  void ShowEnvelopeTrackbar(bool show) override { trackbar = show; }
  void GraphDisplayParam(int) override {}
  void GraphDragMethod(int) override {}
  void WakePosted() override { ++wakes; }

  std::vector<RegionChild> focus;
  std::vector<int> bars;
  std::vector<int> notes;
  int keyboardRefreshes = 0;
  std::map<int, CaseGridCaption> captions;
  // Starts with a text no update produces, so a test can tell a status never set from one cleared
  // to "".
  std::string status = "(untouched)";
  std::map<int, int> bitmaps;
  bool trackbar = false;
  int wakes = 0;
};

class RegionViewTest : public gridtest::GridDocTest {
 protected:
  RegionViewTest() {
    // forward.target is still null while these models are built, so a notice sent from a
    // constructor would go through a null pointer.
    for (std::size_t i = 0; i < grids.size(); ++i) {
      gridModels[i] = std::make_unique<CaseGridModel>(&forward);
      grids[i] = gridModels[i].get();
    }
    mediator = std::make_unique<RegionViewMediator>(widgets, graph, dim, grids);
    // Senders are registered as bare addresses; sheetSender exists just to supply one for the
    // sheet, and its value is not used.
    std::array<const void*, kCaseGridCount> senders{};
    for (std::size_t i = 0; i < grids.size(); ++i) senders[i] = grids[i];
    mediator->SetSenders(&graph, &dim, senders, &sheetSender);
    // The children were made before the mediator: they reach it through this forwarder.
    forward.target = mediator.get();
  }

  // Opens the regions and runs the initial update's refresh.
  CVoxRegion& Show(std::vector<OrbDimension> dims, int regions = 1) {
    CVoxRegion& region = OpenRegion(std::move(dims), regions);
    ClearPositions();
    dim.SetDocument(doc.get());
    for (CaseGridModel* g : grids) g->SetDocument(doc.get());
    mediator->SetDocument(doc.get());
    // Must precede OnUpdate: without it the update leaves grids, captions and status as they were.
    mediator->SetInitialised();
    mediator->OnUpdate();
    return region;
  }

  // No dimension of any region has a stored display position.
  void ClearPositions() {
    CVoxInstrument* inst = doc->File().GetInstrument(0);
    for (int r = 0; r < inst->GetRegionCount(); ++r)
      for (int d = 0; d < kRegionDimensions; ++d) inst->GetRegion(r)->SetDimDisplayPos(d, -1);
  }

  struct Forward : IRegionNoticeSink {
    std::intptr_t Send(const void* s, RegionNoticeCode c, std::intptr_t w, std::intptr_t l) override {
      return target->Send(s, c, w, l);
    }
    void Post(const void* s, RegionNoticeCode c, std::intptr_t w, std::intptr_t l) override { target->Post(s, c, w, l); }
    RegionSelection GetRegionSelection() const override { return target->GetRegionSelection(); }
    std::uint32_t GetCaseMask() const override { return target->GetCaseMask(); }
    RegionViewMediator* target = nullptr;
  };

  // Declaration order matters: forward and table must exist before the graph and the dimension
  // grid that take them, and mediator comes last so that it is destroyed before the models it
  // refers to.
  ScriptedWidgets widgets;
  Forward forward;
  ParamDisplayTable table;
  // The last argument is the model's own address, the same one the constructor registers through
  // SetSenders.
  KeyboardGraphModel graph{table, forward, &graph};
  DimGridModel dim{&forward, &dim};
  int sheetSender = 0;
  std::array<std::unique_ptr<CaseGridModel>, kCaseGridCount> gridModels;
  std::array<CaseGridModel*, kCaseGridCount> grids{};
  std::unique_ptr<RegionViewMediator> mediator;
};

}  // namespace orbiedit
