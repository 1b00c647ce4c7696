// The region view in the program's instrument window, with the message server on the WAV card:
// a file opened and loaded, a region chosen on the keyboard, a case in a case grid, EG1's
// decay edited on the sheet and applied reach the chosen case and its engine copy; the frame's
// parameter and drag-method commands reach the view. A window made before the server links
// lights the played key once the editor has linked.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "enginectl/kx_connection.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_requests.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>

#include "editor/document/engine_facade.h"
#include "editor/document/zr_doc.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_sheet_pages.h"
#include "editor/views/custom_controls.h"
#include "editor/views/grid_case_grid.h"
#include "editor/views/grid_dimension_grid.h"
#include "editor/views/kbgraph_view.h"
#include "editor/views/main_frame.h"
#include "editor/views/region_view.h"
#include "editor/views/zr_frame.h"
#include "host/core/ui/splash.h"
#include "instfile/instrument.h"
#include "instfile/subregion.h"
#include "platform/base/base.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;

// The program's windows offscreen in a child: boxes answered with their default, no splash,
// the region view in every instrument window.
struct OffscreenEditor {
    OffscreenEditor() : qt((::setenv("QT_QPA_PLATFORM", "offscreen", 1), argc), argv)
    {
        CSplashWnd::EnableSplashScreen(false);
        orbi::SetPromptHandler([](const orbi::PromptRequest& r) { return orbi::PromptDefaultAnswer(r.style); });
        InstallRegionView();
    }
    int argc = 1;
    char name[9] = "Orbiedit";
    char* argv[2] = {name, nullptr};
    QApplication qt;
    EditorSettings settings;
};

// The region view of a document's window; null when there is none.
CRegionFormView* RegionViewOf(CMainFrame& main, CZrDoc* doc)
{
    CZrFrame* frame = main.FrameOf(doc);
    return frame ? dynamic_cast<CRegionFormView*>(frame->RegionPane()) : nullptr;
}

// args: the Orb file.
ORBI_TEST_CHILD(region_view_in_the_window)
{
    OffscreenEditor editor;
    auto main = std::make_unique<CMainFrame>(editor.settings, false);
    CHECK_OR(main->Facade(), 2, "no engine");
    CKx& kx = *main->Facade()->Kx();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    // Instrument 0 current, as the instrument tree would make it.
    CZrDoc* doc = main->OpenDocument(args.at(0), 0);
    CHECK_OR(doc, 4, "the file did not open");
    main->show();
    CZrFrame* frame = main->FrameOf(doc);
    CRegionFormView* view = RegionViewOf(*main, doc);
    CHECK_OR(view, 5, "the window's region pane is not the region view");
    CHECK_OR(frame->ExecuteCommand(kCmdLoadFile) && kx.GetLoadedInstruments()->GetKX() != 0, 6, "not loaded");

    // The second region, chosen by a click on its column.
    CVoxInstrument* inst = doc->File().GetInstrument(0);
    CVoxRegion* second = inst->GetRegion(1);
    for (int c = 0; c < second->GetSubregionCount(); ++c) {
        second->GetSubregion(c)->SetParam(ARTPARAM_EG1_DECAY1, 2.0);
        second->GetSubregion(c)->UpdateZrMemory();
    }
    CKeyboardGraph* graph = view->Graph();
    const int note = second->GetMinKey();
    graph->Model().ScrollToKey(note);
    const QPoint at(graph->Model().NoteX(note) + graph->Model().KeyWidth() / 2, graph->GraphRect().center().y());
    QTest::mouseClick(graph, Qt::LeftButton, {}, at);
    CHECK_OR(QTest::qWaitFor([&] { return doc->GetCurrentRegion() == second; }, kWaitMs), 7,
             "the click at %d,%d chose region %d", at.x(), at.y(), inst->GetRegionIndex(doc->GetCurrentRegion()));
    CHECK_OR(view->DimGrid()->Model().Region() == second, 8, "the dimension grid did not follow");

    // State 1 of the modulation dimension on the first case grid.
    CCaseGrid* grid = view->CaseGrid(0);
    CHECK_OR(grid->Model().HasDimension(), 9, "the first case grid has no dimension");
    const GridRect cell = grid->Model().CaseRect(1);
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2));
    const std::uint32_t chosen = view->DimGrid()->GetCurrentCase();
    CHECK_OR((chosen & grid->Model().DimensionMask()) != 0, 10, "the dimension grid's case is %u", chosen);
    CVoxSubregion* target = second->GetSubregion(static_cast<int>(chosen));
    CHECK_OR(target && target->GetZrParameters(), 11, "the chosen case is not bound");
    CHECK_OR(view->Sheet()->Model().CurrentCase() == target, 12, "the sheet does not show the chosen case");

    // EG1's decay 1 edited on the sheet and applied.
    CArticulationSheet* sheet = view->Sheet();
    sheet->setCurrentIndex(kArtPageEg1);
    QApplication::processEvents();
    auto* edit = static_cast<CMixedEdit*>(sheet->Page(kArtPageEg1)->Control(1402));
    CHECK_OR(edit && edit->isEnabled() && edit->text() == "2", 13, "EG1's decay 1 edit is not usable");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "0");
    sheet->Page(kArtPageEg1)->ApplyButton()->click();
    CHECK_OR(target->Eg1().decay1 == 0.005, 14, "the case holds %g", target->Eg1().decay1);
    CHECK_OR(target->GetZrParameters()->art.eg1Decay1Time == SecondsToTimecents(0.005), 15,
             "the engine copy holds %d", target->GetZrParameters()->art.eg1Decay1Time);
    CVoxSubregion* other = second->GetSubregion(0);
    CHECK_OR(other != target && other->Eg1().decay1 == 2.0, 16, "an unchosen case changed too");

    // The frame's commands reach the view.
    CHECK_OR(frame->ExecuteCommand(kCmdFirstParam + 5) && view->DisplayParam() == 5, 17, "parameter command lost");
    CHECK_OR(frame->ExecuteCommand(kCmdFirstDragMethod + 2) && view->DragMethod() == 3, 18, "drag method lost");

    CHECK_OR(CloseRiverlinkMidi(0) == 0, 19, "port 0 did not close");
    main->close();
    main.reset();
    return 0;
}

// args: the Orb file, the folder of the WAV card's file. The window is made while no server
// runs; the server started then, the editor links, and the key a note plays lights on the
// window's keyboard (the view's note monitor follows the link).
ORBI_TEST_CHILD(region_view_linked_later)
{
    OffscreenEditor editor;
    auto main = std::make_unique<CMainFrame>(editor.settings, false);
    CHECK_OR(!main->Facade(), 2, "linked with no server running");
    CZrDoc* doc = main->OpenDocument(args.at(0), 0);
    CHECK_OR(doc, 3, "the file did not open");
    main->show();
    CZrFrame* frame = main->FrameOf(doc);
    CRegionFormView* view = RegionViewOf(*main, doc);
    CHECK_OR(view, 4, "the window's region pane is not the region view");

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = orbi::PathJoin(args.at(1), "out.wav");
    CHECK_OR(server.Start(options), 5, "the server did not start: %s", server.Output().c_str());
    CHECK_OR(QTest::qWaitFor([&] { return main->Facade() && main->Facade()->EngineLive(); }, kWaitMs), 6,
             "never linked");
    CKx& kx = *main->Facade()->Kx();
    CHECK_OR(frame->ExecuteCommand(kCmdLoadFile) && kx.GetLoadedInstruments()->GetKX() != 0, 7, "not loaded");
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 8, "port 0 did not open");
    const int key = doc->File().GetInstrument(0)->GetRegion(1)->GetMinKey();
    CHECK_OR(kx.GetPort(0)->SendShortMidiCommand(0x90, BYTE(key), 100), 9, "no note on");
    CHECK_OR(QTest::qWaitFor([&] { return view->Mediator().LastMonitorNote() == key; }, kWaitMs), 10,
             "the played key %d does not light (the monitor saw %d)", key, view->Mediator().LastMonitorNote());
    CHECK_OR(kx.GetPort(0)->SendShortMidiCommand(0x80, BYTE(key), 0), 11, "no note off");
    CHECK_OR(QTest::qWaitFor([&] { return view->Mediator().LastMonitorNote() == -1; }, kWaitMs), 12,
             "the key stays lit after its note ended");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 13, "port 0 did not close");
    main->close();
    main.reset();
    return server.Stop(rt::MsgpumpStop::ShutdownMessage) == 0 ? 0 : 14;
}

TEST(RegionViewInTheWindow, AKeyboardClickACaseAndAnAppliedEditReachTheEngineCopy)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "regionview");
    std::filesystem::create_directories(folder);
    const std::string orb = orbi::PathJoin(folder, "two.orb");
    rt::OrbPlan plan = rt::BasicOrbPlan(1, 2, 8);
    for (auto& region : plan.instruments[0].regions) {
        region.dimensions = {{130, 1}, {1, 1}};
        region.caseWaves = {0, 1, 2, 3};
    }
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("region_view_in_the_window", {orb}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// A window made before any server runs: once the server serves and the editor links, the
// key a note plays lights on its keyboard.
TEST(RegionViewInTheWindow, AWindowMadeBeforeTheLinkLightsThePlayedKeyOnceLinked)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "linkedlater");
    std::filesystem::create_directories(orbi::PathJoin(folder, "card"));
    const std::string orb = orbi::PathJoin(folder, "two.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 2, 2), orb));
    EXPECT_EQ(rt::RunChild("region_view_linked_later", {orb, orbi::PathJoin(folder, "card")}), 0);
}

}  // namespace
