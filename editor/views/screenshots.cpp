// orbiedit_screenshots: the instrument editor's windows against the message server on the
// WAV card, both in private folders: the main frame with an instrument file open in its
// instrument window on a channel, File information, Instrument properties, the splash, About,
// Channel status, Preferences, the progress dialog, Save Limited, File modified and Unable to
// save, the instrument tree with its dialogs, the keyboard graph with Region properties, the
// Dimension, State names and Transpose dialogs, the articulation sheet with all its pages, the
// dimension and case grids, the macro dialogs, the multi-crossfade editor and the instrument
// wizard's four pages, each drawn into a PNG file of its own in the folder given. Ends with 0
// when every window opened and drew something, 1 otherwise.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "enginectl/kx_connection.h"

#include <QApplication>
#include <QMenu>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "editor/document/engine_facade.h"
#include "editor/document/zr_doc.h"
#include "editor/models/tests/inst_wiz_fixture.h"
#include "editor/models/tests/xfade_fixture.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_sheet_pages.h"
#include "editor/views/editor_app.h"
#include "editor/views/editor_dialogs.h"
#include "editor/views/grid_dimension_grid.h"
#include "editor/views/grid_host.h"
#include "editor/views/inst_tree_view.h"
#include "editor/views/inst_wiz.h"
#include "editor/views/kbgraph_host.h"
#include "editor/views/kbgraph_view.h"
#include "editor/views/macro_dialogs.h"
#include "editor/views/main_frame.h"
#include "editor/views/region_dialogs.h"
#include "editor/views/samp_tree_view.h"
#include "editor/views/region_cmds_dialogs.h"
#include "editor/views/region_view.h"
#include "editor/views/xfade_dlg.h"
#include "editor/views/zr_frame.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"
#include "instfile/instrument.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/private_folders.h"
#include "testing/qt_modal.h"
#include "testing/window_shots.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

// Opens a modal dialog with `open` and draws the one that shows.
void ShootModal(rt::WindowShots& shots, const QString& name, const std::function<void()>& open)
{
    // Outlives the callback below, so it serves twice: it keeps the picture to one if the callback
    // runs again, and after the call it tells whether a modal window was ever seen.
    bool taken = false;
    rt::WhileModal(open, [&] {
        // No modal window yet means false, nothing drawn and nothing closed; true is returned once
        // a window has been handled.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return false;
        if (!taken) {
            shots.Take(name, modal);
            taken = true;
        }
        // A dialog is ended with Rejected, so code in `open` that waits in exec() goes on as after
        // Cancel. Other modal widgets have no result and are just closed.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->close();
        return true;
    });
    // Reached after `open` has returned. A command that came back without showing a modal window
    // is counted as a failed picture here instead of being passed over.
    if (!taken)
        shots.Fail(name, "did not open");
}

// The region view as the articulation sheet sees it: region 0 and all its cases selected.
class ShotRegionView : public IRegionNoticeSink {
public:
    std::intptr_t Send(const void*, RegionNoticeCode, std::intptr_t, std::intptr_t) override { return 0; }
    void Post(const void*, RegionNoticeCode, std::intptr_t, std::intptr_t) override {}
    RegionSelection GetRegionSelection() const override
    {
        RegionSelection selection;
        selection.Set(0, true);
        return selection;
    }
    // All 32 bits are set, so whichever case number is tested against the mask, it counts as
    // selected.
    std::uint32_t GetCaseMask() const override { return 0xFFFFFFFFu; }
};

// "Case properties" on the first region's first case: EG/LFO1 in both modes, EG/LFO2, EG mod
// and EG/LFO3.
void ShootArticulationSheet(rt::WindowShots& shots, CZrDoc* doc)
{
    // Covers a null document and a file without instruments. The region and its first case are
    // taken below without a further check, so the document passed in must have them in instrument
    // 0.
    if (!doc || doc->File().GetInstrumentCount() == 0) {
        shots.Fail(QStringLiteral("orbiedit_case_properties"), "no document");
        return;
    }
    CVoxInstrument* inst = doc->File().GetInstrument(0);
    CVoxRegion* region = inst->GetRegion(0);
    doc->SetCurrent(inst, region);
    // Written straight into the document's case and not put back, so whatever draws this case
    // later sees the value too. It is set before the sheet is built.
    region->GetSubregion(0)->Eg1().decay2 = 2.5;
    // Declared before the sheet, which is given its address: locals are destroyed in reverse
    // order, so the sheet goes first and the view is still there while it does.
    ShotRegionView view;
    CArticulationSheet sheet(*doc, &view, 0, region->GetSubregion(0), doc->GetWave(region->GetWaveIndex(0)));
    sheet.resize(600, 440);
    sheet.show();
    shots.Take(QStringLiteral("orbiedit_case_properties"), &sheet);
    // A static_cast checks nothing at run time, so the page under kArtPageEg1 must stay a
    // CEgLfoPage.
    auto* eg1 = static_cast<CEgLfoPage*>(sheet.Page(kArtPageEg1));
    eg1->SetGraphMode(true);
    shots.Take(QStringLiteral("orbiedit_case_properties_graph"), &sheet);
    // Back to the plain mode before the loop below turns to the other pages, after the one picture
    // that needs the graph.
    eg1->SetGraphMode(false);
    const std::pair<int, const char*> pages[] = {
        {kArtPageEg2, "orbiedit_case_properties_eg2"},
        {kArtPageEgMod, "orbiedit_case_properties_egmod"},
        {kArtPageEg3, "orbiedit_case_properties_eg3"},
    };
    for (const auto& [page, name] : pages) {
        sheet.setCurrentIndex(page);
        shots.Take(QString::fromLatin1(name), &sheet);
    }
}

// The dimension grid and the case grids over a region split by velocity (3 bits) and layer,
// its boundaries uneven: plain, then with envelope drawings.
void ShootGrids(rt::WindowShots& shots, CMainFrame* frame, const std::string& work)
{
    // The numbers have to agree: 3 bits and 1 bit make 4 bits, so 2^4 = 16 cases, and caseWaves
    // lists 16 entries, 0 to 15, one for each case. Changing a bit count means changing that list.
    rt::OrbPlan plan = rt::BasicOrbPlan(1, 1, 16);
    plan.instruments[0].regions[0].dimensions = {{130, 3}, {129, 1}};
    plan.instruments[0].regions[0].caseWaves = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::string file = orbi::PathJoin(work, "Grids.orb");
    // The file is opened only if it was written. Both failures leave doc null and end in the same
    // failed picture.
    CZrDoc* doc = rt::WriteOrbFile(plan, file) ? frame->OpenDocument(file) : nullptr;
    if (!doc || doc->File().GetInstrumentCount() == 0) {
        shots.Fail(QStringLiteral("orbiedit_grids"), "the document did not open");
        return;
    }
    CVoxInstrument* inst = doc->File().GetInstrument(0);
    CVoxRegion* region = inst->GetRegion(0);
    doc->SetCurrent(inst, region);
    // One bound for each of the 2^3 = 8 states of the 3-bit dimension, in rising order up to 127.
    // The 45 stands twice on purpose of unevenness: states 1 and 2 share a bound, and the other
    // steps differ in width.
    const int bounds[] = {20, 45, 45, 70, 85, 100, 115, 127};
    // Looks for the slot that holds controller 130 instead of relying on its place in the plan.
    // The plan above includes that controller, so the search is expected to stop before 4.
    int velocity = 0;
    while (velocity < 4 && region->GetDimension(velocity).controller != 130)
        ++velocity;
    const auto dim = region->GetDimension(velocity);
    // Mask and shift cut the velocity state out of the case number. With the dimension in the
    // lowest three bits (mask 7, start bit 0), case 13 is binary 1101, gives 5 and gets bound 100;
    // case 5 gives 5 as well, so both layers get the same bounds.
    for (int c = 0; c < region->GetSubregionCount(); ++c)
        region->GetSubregion(c)->SetVelocityBound(bounds[(c & dim.mask) >> dim.startBit]);
    CGridHostPane pane;
    pane.resize(560, 300);
    pane.ShowRegion(doc, region);
    CDimensionGrid* grid = pane.DimensionGrid();
    grid->SetDisplayRange(0, 5, 1, "s");
    grid->SetDisplayParam(ARTPARAM_EG1_RELEASE);
    grid->SetPlayedVelocity(64);
    grid->SetSelectLock(0);
    pane.show();
    shots.Take(QStringLiteral("orbiedit_grids"), &pane);
    // Same pane and same region as in the picture before; only the drawing mode differs between
    // the two.
    grid->SetEnvelopeGraphics(true);
    shots.Take(QStringLiteral("orbiedit_grids_envelopes"), &pane);
}

// The active instrument window, its File information and Instrument properties.
void ShootInstrumentWindow(rt::WindowShots& shots, CMainFrame* frame)
{
    CZrFrame* window = frame->ActiveFrame();
    if (!window) {
        shots.Fail(QStringLiteral("orbiedit_instrument_window"), "no instrument window");
        return;
    }
    shots.Take(QStringLiteral("orbiedit_instrument_window"), window);
    ShootModal(shots, QStringLiteral("orbiedit_file_info"), [window] { window->ExecuteCommand(kCmdFileInfo); });
    // ExecuteCommand takes nothing but a command number, so the instrument for the properties
    // dialog is chosen through the document first.
    window->Doc().SelectInstrument(window->Doc().File().GetInstrument(0));
    ShootModal(shots, QStringLiteral("orbiedit_instrument_properties"),
               [window] { window->ExecuteCommand(kCmdInstrumentProperties); });
}

// The instrument window as the tree needs it, doing nothing.
class ShotFrame final : public IInstTreeFrame {
public:
    // Keeps a plain pointer and does not own the window, which has to outlive this object.
    explicit ShotFrame(QWidget* window) : m_window(window) {}
    int Port() const override { return 0; }
    int Channel() const override { return 2; }
    void SelectProgram(int, int) override {}
    void RefreshRegionView() override {}
    void InstrumentPaneWidth(int) override {}
    void RunInstrumentProperties(CVoxInstrument&) override {}
    void FrameCommand(int) override {}
    // Reports each frame command as enabled, although FrameCommand above does nothing when one is
    // run.
    bool FrameCommandEnabled(int) override { return true; }
    IProgressSink* CopyProgress() override { return nullptr; }
    QWidget* MainWindow() override { return m_window; }

private:
    QWidget* m_window;
};

// The instrument tree over the open document, two instruments marked, and its dialogs.
void ShootInstrumentTree(rt::WindowShots& shots, CMainFrame* frame)
{
    CZrDoc* doc = frame->Document(0);
    if (!doc) {
        shots.Fail(QStringLiteral("orbiedit_inst_tree"), "no document");
        return;
    }
    // Made before the tree that receives its address in OnInitialUpdate, so it is destroyed after
    // the tree.
    ShotFrame host(frame);
    CInstTreeView tree(*doc, nullptr);
    tree.resize(300, 400);
    tree.show();
    tree.OnInitialUpdate(&host);
    // The banks must be open before the click below: Qt gives no valid rectangle for an item
    // inside a collapsed parent, and the click is aimed by that rectangle.
    tree.expandAll();
    // An empty tree gives a null bank, which the condition tests before it looks at the children.
    // With fewer than two instruments in the bank the marking is skipped and the tree is drawn as
    // it is.
    if (InstTreeNode* bank = tree.Model().Root().children.empty() ? nullptr : tree.Model().Root().children[0].get();
        bank && bank->children.size() > 1) {
        // The first instrument is selected by call, then the second gets a real Ctrl+click through
        // the viewport, so the tree's own mouse handling builds the multi-selection. A plain click
        // would not carry the modifier that adds to it.
        tree.SelectItem(bank->children[0].get());
        const QRect second = tree.visualRect(tree.Model().IndexOf(bank->children[1].get()));
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::ControlModifier, second.center());
    }
    shots.Take(QStringLiteral("orbiedit_inst_tree"), &tree);
    ShootModal(shots, QStringLiteral("orbiedit_bank_conflict"), [&] { CBankConflictDlg(0, 1, frame).exec(); });
    ShootModal(shots, QStringLiteral("orbiedit_instrument_conflict"), [&] {
        CInstrumentConflictDlg(InstrumentConflictRequest{0, 1, "Strings", 0, 3, true}, frame).exec();
    });
    // Takes the first two instruments of the file, or fewer if it has fewer; the size test stops
    // the loop at two.
    std::vector<CVoxInstrument*> pair;
    for (int i = 0; i < doc->File().GetInstrumentCount() && pair.size() < 2; ++i)
        pair.push_back(doc->File().GetInstrument(i));
    ShootModal(shots, QStringLiteral("orbiedit_combine"), [&] { CCombineInstrumentsDlg(pair, doc->File(), frame).exec(); });
    std::vector<InstrumentRow> rows;
    // Rows go over the 128 limit so that both numbers move: row 127 gets 0 and 127, row 128 gets 1
    // and 0, and the last, row 129, gets 1 and 1.
    for (int i = 0; i < 130; ++i)
        rows.push_back({i, "Instrument " + std::to_string(i), static_cast<ULONG>(i / 128), static_cast<ULONG>(i % 128),
                        false});
    ShootModal(shots, QStringLiteral("orbiedit_select_instruments"), [&] { CSelectInstrumentsDlg(rows, frame).exec(); });
}

// The keyboard graph over the open file's first instrument in its stand-in host, with two
// keys playing, and its region properties dialog.
void ShootKeyboardGraph(rt::WindowShots& shots, CMainFrame* frame)
{
    CZrDoc* doc = frame->Document(0);
    if (!doc || doc->File().GetInstrumentCount() == 0) {
        shots.Fail(QStringLiteral("orbiedit_keyboard_graph"), "no document");
        return;
    }
    doc->SelectInstrument(doc->File().GetInstrument(0));
    // Handed to the host's constructor, so it is declared first and destroyed after the host.
    ParamDisplayTable table;
    CKbGraphHost host(table);
    host.resize(900, 300);
    host.show();
    host.SetDocument(doc);
    // One byte for each of the 128 notes, zero for silent; notes 60 and 63 are set as sounding.
    std::uint8_t monitor[128] = {};
    monitor[60] = monitor[63] = 1;
    host.Graph()->SetNoteMonitor(monitor);
    shots.Take(QStringLiteral("orbiedit_keyboard_graph"), &host);
    ShootModal(shots, QStringLiteral("orbiedit_region_properties"), [&] { host.Graph()->EditRegionProperties(); });
    // The graph was given a pointer to the local array, and the array, declared after the host,
    // goes out of scope before it. Clearing the pointer first leaves the graph nothing that points
    // at a dead array.
    host.Graph()->SetNoteMonitor(nullptr);
}

// "Case properties" on the first region's first case, its filter on: the Filter, Response,
// Mix/layer and Sampler pages.
void ShootArticulationPages(rt::WindowShots& shots, CZrDoc* doc)
{
    if (!doc || doc->File().GetInstrumentCount() == 0) {
        shots.Fail(QStringLiteral("orbiedit_case_properties_filter"), "no document");
        return;
    }
    CVoxInstrument* inst = doc->File().GetInstrument(0);
    CVoxRegion* region = inst->GetRegion(0);
    doc->SetCurrent(inst, region);
    // A reference into the document's case, so the three assignments change the document itself.
    // They come before the sheet is built on that case, and they stay after this function ends.
    CVoxSubregion::Filter& filter = region->GetSubregion(0)->FilterFields();
    filter.on = 1;
    filter.cutoff = 90;
    filter.resonance = 20;
    ShotRegionView view;
    CArticulationSheet sheet(*doc, &view, kArtPageFilter, region->GetSubregion(0),
                             doc->GetWave(region->GetWaveIndex(0)));
    sheet.resize(600, 520);
    sheet.show();
    const std::pair<int, const char*> pages[] = {
        {kArtPageFilter, "orbiedit_case_properties_filter"},
        {kArtPageResponse, "orbiedit_case_properties_response"},
        {kArtPageMix, "orbiedit_case_properties_mix"},
        {kArtPageSampler, "orbiedit_case_properties_sampler"},
    };
    for (const auto& [page, name] : pages) {
        sheet.setCurrentIndex(page);
        shots.Take(QString::fromLatin1(name), &sheet);
    }
}

// The macro dialogs: Save (with two macros stored through it first), the list and Edit.
void ShootMacros(rt::WindowShots& shots, CMainFrame* frame, CZrDoc* doc)
{
    CVoxInstrument* inst = doc ? doc->File().GetInstrument(0) : nullptr;
    // Each step is tested before the next is taken, so a missing document, instrument or region
    // all end as a null case and one failed picture.
    CVoxSubregion* cell = inst && inst->GetRegionCount() ? inst->GetRegion(0)->GetSubregion(0) : nullptr;
    if (!cell) {
        shots.Fail(QStringLiteral("orbiedit_save_macro"), "no case to save");
        return;
    }
    // Stores one macro by working the real dialog: the first callback opens it and waits in
    // SaveMacro, the second fills it in and accepts it. It returns false until a modal dialog is
    // there to fill in.
    const auto store = [&](const char* name, Qt::Key key, Qt::KeyboardModifiers mods, bool eg2Only) {
        rt::WhileModal([&] { frame->SaveMacro(cell); }, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return false;
            // Controls are found by their number and cast without a test, so the dialog must keep
            // a combo box under this number, and an editable one: setEditText does nothing on a
            // combo box without an edit line.
            qobject_cast<QComboBox*>(orbi::host::ui::FindControl(dialog, kIdMacroName))->setEditText(QString::fromUtf8(name));
            // The keystroke is sent to the control with its modifiers, so the hot key is taken in
            // by the control's own key handling and not set from outside.
            QTest::keyClick(orbi::host::ui::FindControl(dialog, kIdMacroHotKey), key, mods);
            if (eg2Only) {
                // The clearing button is clicked before the two boxes are ticked, so that these
                // ticks are the last word on what is chosen.
                qobject_cast<QPushButton*>(orbi::host::ui::FindControl(dialog, kIdMacroClearAll))->click();
                qobject_cast<QCheckBox*>(orbi::host::ui::FindControl(dialog, 1775))->setChecked(true);
                qobject_cast<QCheckBox*>(orbi::host::ui::FindControl(dialog, 1774))->setChecked(true);
            }
            // Accepted, where ShootModal rejects: these two calls are meant to leave macros behind
            // for the list and for the popup drawn later.
            dialog->accept();
            return true;
        });
    };
    // Both macros have to be stored before the pictures that follow. The Save dialog opened next
    // is rejected by ShootModal, so it is there for its picture and not for a third macro.
    store("Soft strings", Qt::Key_Right, Qt::ShiftModifier, false);
    store("Filter sweep", Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, true);
    ShootModal(shots, QStringLiteral("orbiedit_save_macro"), [&] { frame->SaveMacro(cell); });
    ShootModal(shots, QStringLiteral("orbiedit_macro_list"), [&] { frame->EditMacros(); });
    ShootModal(shots, QStringLiteral("orbiedit_edit_macro"), [&] {
        // Name, key and modifier flags are passed in directly, so this dialog is set up here by
        // hand and does not depend on picking a row in the list above.
        CEditMacroDlg dialog("Soft strings", 0x27, kHotShift | kHotExtended, frame);
        dialog.exec();
    });
}

// Each page of the articulation sheet as the region view of the active window shows it.
void ShootSheetInRegionView(rt::WindowShots& shots, CMainFrame* frame)
{
    CZrFrame* window = frame->ActiveFrame();
    // The qobject_cast gives null for a pane that is missing or of another class, so one test
    // below covers no window, no pane and the wrong pane.
    auto* view = window ? qobject_cast<CRegionFormView*>(window->RegionPane()) : nullptr;
    if (!view) {
        shots.Fail(QStringLiteral("orbiedit_region_view_sheet"), "no region view");
        return;
    }
    window->showMaximized();
    // Indexed by page number, so the names must stand in page order. A page added to kArtPageCount
    // without a name here would leave a null entry at the end and a file name without its ending.
    const char* names[kArtPageCount] = {"eg1", "eg2", "egmod", "eg3", "filter", "response", "mix", "sampler"};
    for (int page = 0; page < kArtPageCount; ++page) {
        view->Sheet()->setCurrentIndex(page);
        // Lets Qt deliver the pending resize, layout and paint events after the page change, and
        // after the maximizing on the first round, before the picture is taken.
        QApplication::processEvents();
        shots.Take(QStringLiteral("orbiedit_region_view_") + QString::fromLatin1(names[page]), view);
    }
    // Leaves the view on its first page, as later functions work with the same window.
    view->Sheet()->setCurrentIndex(0);
}

// The macro popup of the region view's "Apply >" (after ShootMacros stored two macros).
void ShootMacroPopup(rt::WindowShots& shots, CMainFrame* frame)
{
    const QString name = QStringLiteral("orbiedit_macro_popup");
    CZrFrame* window = frame->ActiveFrame();
    auto* view = window ? qobject_cast<CRegionFormView*>(window->RegionPane()) : nullptr;
    auto* apply = view ? qobject_cast<QPushButton*>(view->Control(kIdMacroApply)) : nullptr;
    if (!apply) {
        shots.Fail(name, "no region view");
        return;
    }
    // ShootModal does not fit here: a popup menu is not a modal widget, so activeModalWidget()
    // would not find it. The same scheme is repeated with the menu asked from the view.
    bool taken = false;
    rt::WhileModal([&] { apply->click(); }, [&] {
        QMenu* menu = view->MacroMenu();
        // The menu may exist without being on the screen, so the callback waits for it to be
        // visible too.
        if (!menu || !menu->isVisible())
            return false;
        shots.Take(name, menu);
        taken = true;
        // Closing the menu ends the wait in click() if the button's handler is running the menu,
        // so that the function can go on.
        menu->close();
        return true;
    });
    if (!taken)
        shots.Fail(name, "did not open");
}

// The multi-crossfade editor: a 4-layer instrument with shaped layers and a lock, then three
// instruments in the multi-instrument mode.
void ShootCrossfade(rt::WindowShots& shots, CMainFrame* frame, const std::string& work)
{
    const std::string file = orbi::PathJoin(work, "Layers.orb");
    CZrDoc* doc = rt::WriteOrbFile(xfadetest::XfadePlan(), file) ? frame->OpenDocument(file, 0) : nullptr;
    // The order counts: the command runs only with a document open, and the editor is asked for
    // only after the command has succeeded.
    if (!doc || !frame->ExecuteCommand(kCmdCrossfadeEditor) || !frame->CrossfadeEditor()) {
        shots.Fail(QStringLiteral("orbiedit_crossfade"), "did not open");
        return;
    }
    CCrossfadeDlg* dlg = frame->CrossfadeEditor();
    // Read with the pane number as index, so kXfadePanes must not be more than 4. The values rise
    // within each set and neighbours overlap: set 1 ends at 112, above the 80 where set 0 begins.
    const XfadeValues layers[4] = {{80, 112, 127, 127}, {48, 80, 96, 112}, {16, 48, 64, 96}, {0, 0, 32, 64}};
    // As dragged: each pane's move goes through the dialog; pane 1 locked to pane 2.
    for (int k = 0; k < kXfadePanes; ++k)
        Q_EMIT dlg->Pane(k)->cornerMoved(k, 0, PackXfade(layers[k]));
    // Ticked after the four panes have been moved, so the moves above are made before this tick
    // and each pane keeps the values given to it.
    qobject_cast<QCheckBox*>(orbi::host::ui::FindControl(dlg->Pane(1), kIdXfadeLock))->setChecked(true);
    QApplication::processEvents();
    shots.Take(QStringLiteral("orbiedit_crossfade"), dlg);
    dlg->Clear();
    auto* mode = qobject_cast<QComboBox*>(orbi::host::ui::FindControl(dlg, kIdXfadeMode));
    mode->setCurrentIndex(kXfadeModeMulti);
    // Qt emits activated() for a choice by the user and not for setCurrentIndex(), so the signal
    // is sent by hand to reach code connected to it.
    Q_EMIT mode->activated(kXfadeModeMulti);
    // Instruments 1, 2 and 4 are used, so the plan must hold at least five. Pane 0 is filled last.
    dlg->ActivateInstrument(1, doc->File().GetInstrument(1), doc);
    dlg->ActivateInstrument(2, doc->File().GetInstrument(2), doc);
    dlg->ActivateInstrument(0, doc->File().GetInstrument(4), doc);
    QApplication::processEvents();
    shots.Take(QStringLiteral("orbiedit_crossfade_multi"), dlg);
    // Hidden and not deleted: the dialog was obtained from the frame, and this function does not
    // own it.
    dlg->hide();
}

// The region editor's dialogs over the first region of the open file's first instrument.
void ShootRegionDialogs(rt::WindowShots& shots, CMainFrame* frame)
{
    // Goes by index and not by the active document, which may have changed since other functions
    // opened files of their own.
    CZrDoc* doc = frame->Document(0);
    CVoxInstrument* inst = doc && doc->File().GetInstrumentCount() > 0 ? doc->File().GetInstrument(0) : nullptr;
    CVoxRegion* region = inst && inst->GetRegionCount() > 0 ? inst->GetRegion(0) : nullptr;
    if (!region) {
        shots.Fail(QStringLiteral("orbiedit_dimension"), "no region");
        return;
    }
    ShootModal(shots, QStringLiteral("orbiedit_dimension"), [&] {
        CDimensionDlg dialog(*doc, *inst, *region, 0, {-1, -1, -1, -1}, false, 0, frame);
        dialog.exec();
    });
    ShootModal(shots, QStringLiteral("orbiedit_state_names"), [&] {
        // Declared before the dialog that is built on it, so the list is still there when the
        // dialog is destroyed.
        std::vector<std::string> names{"Soft", "Loud"};
        CStateNamesDlg dialog(names, 1, frame);
        dialog.exec();
    });
    ShootModal(shots, QStringLiteral("orbiedit_transpose"), [&] {
        CTransposeDlg dialog(frame);
        dialog.exec();
    });
}

// The instrument wizard's four pages over a file of two sample groups: a velocity split and a
// layer on page 3, cases assigned on page 4.
void ShootInstrumentWizard(rt::WindowShots& shots, CMainFrame* frame, const std::string& work)
{
    const std::string file = orbi::PathJoin(work, "Wizard.orb");
    CZrDoc* doc = rt::WriteOrbFile(wiztest::WizardPlan(), file) ? frame->OpenDocument(file, 0) : nullptr;
    CVoxInstrument* inst = doc ? doc->GetCurrentInstrument() : nullptr;
    if (!inst) {
        shots.Fail(QStringLiteral("orbiedit_wizard_1"), "no instrument");
        return;
    }
    CInstWizSheet sheet(*doc, *inst, frame);
    sheet.resize(640, 440);
    // Ends as 4 only if the last page was reached. It stays 0 if the wizard never showed, so the
    // test after the call catches that as well.
    int taken = 0;
    rt::WhileModal([&] { sheet.exec(); }, [&] {
        if (!sheet.isVisible())
            return false;
        // Clicks the wizard's own button, so each page's validation runs as for a user. A page
        // that refuses keeps the wizard where it is, which the page test at the end finds out.
        const auto next = [&] { sheet.button(QWizard::NextButton)->click(); };
        shots.Take(QStringLiteral("orbiedit_wizard_1"), &sheet);
        next();
        shots.Take(QStringLiteral("orbiedit_wizard_2"), &sheet);
        next();
        CInstWizPage3* layout = sheet.Third();
        const auto choose = [&](int row, int code) {
            QComboBox* combo = layout->Controls(row).controller;
            // The entry is found by its controller code and not by its place in the list. As
            // activated() is not emitted for a choice made by code, it is sent by hand.
            combo->setCurrentIndex(combo->findData(code));
            Q_EMIT combo->activated(combo->currentIndex());
        };
        // Codes 130 and 129 are the two that ShootGrids gives its region: here the first row takes
        // the velocity split and the second the layer.
        choose(0, 130);
        QTest::keyClicks(layout->Controls(1).description, QStringLiteral("Bow"));
        choose(1, 129);
        shots.Take(QStringLiteral("orbiedit_wizard_3"), &sheet);
        next();
        CInstWizPage4* cases = sheet.Fourth();
        QTreeWidget* list = cases->Cases();
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            // The group is chosen first and the case clicked after it, so the click works with the
            // group just set. The two groups take turns: rows 0 and 2 get group 0, rows 1 and 3
            // get group 1.
            cases->Groups()->setCurrentRow(row % 2);
            const QRect at = list->visualItemRect(list->topLevelItem(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
        }
        shots.Take(QStringLiteral("orbiedit_wizard_4"), &sheet);
        taken = sheet.currentId() == CInstWizSheet::Page4 ? 4 : 0;
        // Ends exec() without Finish, once the pages have been drawn.
        sheet.reject();
        return true;
    });
    if (taken != 4)
        shots.Fail(QStringLiteral("orbiedit_wizard_4"), "the pages did not follow");
}

// The sample tree of the first window: the tree, its two popups, Sample properties on its first
// sample, Deleting a mapped sample and File exists.
void ShootSampleTree(rt::WindowShots& shots, CMainFrame* frame)
{
    CZrDoc* doc = frame->Document(0);
    CZrFrame* window = doc ? frame->FrameOf(doc) : nullptr;
    CSampTreeView* tree = window ? window->SampleTree() : nullptr;
    // Asks for a first group with at least one sample, because the popup and the properties below
    // use the first sample of that group without another test.
    if (!tree || tree->topLevelItemCount() == 0 || tree->topLevelItem(0)->childCount() == 0) {
        shots.Fail(QStringLiteral("orbiedit_samp_tree"), "no sample tree with samples");
        return;
    }
    // The pane at a size of its own, with a second group and two samples marked.
    CSampTreeView shown(*doc, nullptr);
    shown.resize(260, 320);
    shown.show();
    std::string spare = "Strings spare";
    const int added = doc->AddWaveGroup(spare);
    // Moves the last wave to the new group only if there are more than two, so that at least two
    // waves stay out of it. With two or fewer, none is moved and the new group stays empty.
    if (doc->File().GetWaveCount() > 2)
        doc->File().GetWave(doc->File().GetWaveCount() - 1)->SetGroup(added);
    // Comes after the group has been added and the wave moved, so the tree is filled from the
    // changed document.
    shown.OnInitialUpdate();
    if (QTreeWidgetItem* group = shown.topLevelItem(0); group->childCount() > 1) {
        // The first sample alone, then a Ctrl+click on the second, as in ShootInstrumentTree,
        // marks two samples through the tree's own mouse handling.
        shown.SelectItemOnly(group->child(0));
        QTest::mouseClick(shown.viewport(), Qt::LeftButton, Qt::ControlModifier,
                          shown.visualItemRect(group->child(1)).center());
    }
    shots.Take(QStringLiteral("orbiedit_samp_tree"), &shown);
    // The window's own tree was filled before the group was added through the document. It is
    // brought up to date here, and items are taken from it only after this.
    tree->Rebuild();
    const auto popup = [&](const QString& name, QTreeWidgetItem* item) {
        const QPoint at = tree->visualItemRect(item).center();
        std::unique_ptr<QMenu> menu = tree->ContextMenu(at);
        // visualItemRect() counts from the viewport and popup() wants screen coordinates, hence
        // the mapping. popup() returns at once, unlike exec(), so the picture can follow without a
        // callback.
        menu->popup(tree->viewport()->mapToGlobal(at));
        shots.Take(name, menu.get());
        menu->close();
    };
    popup(QStringLiteral("orbiedit_samp_tree_group_menu"), tree->topLevelItem(0));
    popup(QStringLiteral("orbiedit_samp_tree_sample_menu"), tree->topLevelItem(0)->child(0));
    // The properties command is given no item, so the sample it works on is selected first.
    tree->SelectItemOnly(tree->topLevelItem(0)->child(0));
    ShootModal(shots, QStringLiteral("orbiedit_sample_properties"), [&] { tree->OnCommand(kCmdSampleProperties); });
    ShootModal(shots, QStringLiteral("orbiedit_mapped_sample"), [&] {
        // Built directly with a finished text and not reached through the delete command, so no
        // sample is deleted for this picture.
        CMappedSampleDlg(
            "\"Violin C4\" is mapped to instrument \"Strings\" at notes C4-B4.  Are you sure you want to delete it?",
            frame)
            .exec();
    });
    ShootModal(shots, QStringLiteral("orbiedit_file_exists"),
               [&] { CFileExistsDlg("/home/user/samples/Violin C4.wav", frame).exec(); });
}

// The raw-mode dialog of the first case of the loaded document's first region.
void ShootRawCase(rt::WindowShots& shots, CMainFrame* frame)
{
    CZrDoc* doc = frame->Document(0);
    CVoxInstrument* inst = doc && doc->File().GetInstrumentCount() > 0 ? doc->File().GetInstrument(0) : nullptr;
    CVoxSubregion* cell = inst && inst->GetRegionCount() > 0 ? inst->GetRegion(0)->GetSubregion(0) : nullptr;
    // A case can exist without being loaded; the dialog is opened only on a loaded one.
    if (!cell || !cell->IsLoaded()) {
        shots.Fail(QStringLiteral("orbiedit_raw_case"), "no bound case");
        return;
    }
    ShootModal(shots, QStringLiteral("orbiedit_raw_case"), [&] {
        CRawCaseDlg dialog(*cell, frame);
        dialog.exec();
    });
}

// Sets up in the order the parts need each other: prompt handler, folders, message server,
// instrument file, then the editor, and takes them down in reverse. Gives 0 if no picture failed,
// and 1 for a failed one or for a setup step that did not work.
int Run(const QString& folder)
{
    // Answers message boxes with their default and writes the text to stderr, so that a run
    // without a user does not stop at one and the message is still seen.
    orbi::SetPromptHandler([](const orbi::PromptRequest& r) {
        std::fprintf(stderr, "message box: %s\n", r.text.c_str());
        return orbi::PromptDefaultAnswer(r.style);
    });
    const std::string work = orbi::PathJoin(orbi::HomeDirectory(), "shots");
    // Makes both levels, the work folder and the card folder in it, in one call, and accepts
    // folders that are already there.
    std::filesystem::create_directories(orbi::PathJoin(work, "card"));
    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = orbi::PathJoin(work, "card/out.wav");
    if (!server.Start(options)) {
        std::fprintf(stderr, "the message server did not start:\n%s\n", server.Output().c_str());
        return 1;
    }
    const std::string file = orbi::PathJoin(work, "Strings.orb");
    rt::OrbPlan plan = rt::BasicOrbPlan(3, 2, 2);
    // Written before the editor starts, because the path is among the editor's arguments below.
    if (!rt::WriteOrbFile(plan, file))
        return 1;
    orbi::drives::LoadDriveMap();

    // Lives outside the block below, as its counts are read after the editor is gone.
    rt::WindowShots shots(folder);
    {
        // The block ends the editor object's life before server.Stop(), so the message server is
        // there for as long as the editor is.
        CEditorApp app({file, "-c2", "-p0", "-d"});
        if (!app.InitInstance()) {
            std::fprintf(stderr, "the editor did not start\n");
            return 1;
        }
        CMainFrame* frame = app.MainFrame();
        frame->resize(1000, 700);
        shots.Take(QStringLiteral("orbiedit_frame"), frame);
        ShootInstrumentWindow(shots, frame);
        ShootSheetInRegionView(shots, frame);

        CSplashWnd::EnableSplashScreen(true);
        CSplashWnd::ShowSplashScreen(frame);
        shots.Take(QStringLiteral("orbiedit_splash"), CSplashWnd::Current());
        CSplashWnd::HideSplashScreen(frame);

        ShootModal(shots, QStringLiteral("orbiedit_about"), [frame] { frame->ExecuteCommand(kCmdAbout); });
        ShootModal(shots, QStringLiteral("orbiedit_channel_status"), [frame] { frame->ExecuteCommand(kCmdChannelStatus); });
        ShootModal(shots, QStringLiteral("orbiedit_preferences"), [frame] { frame->ExecuteCommand(kCmdPreferences); });
        EditorDocDialogs dialogs(frame);
        ShootModal(shots, QStringLiteral("orbiedit_save_limited"), [&] {
            // These receive the dialog's answers by reference and are then dropped: the picture is
            // all that is wanted.
            int limit = 0;
            bool unreferenced = false;
            dialogs.SaveLimited(limit, unreferenced);
        });
        ShootModal(shots, QStringLiteral("orbiedit_file_modified"), [&] {
            bool dontAsk = false;
            dialogs.FileModified(true, dontAsk);
        });
        ShootModal(shots, QStringLiteral("orbiedit_unable_to_save"),
                   [&] { dialogs.UnableToSave("Strings.orb cannot be saved because the disk is full.  How do you want to handle this?"); });
        ShootArticulationSheet(shots, frame->ActiveDocument());
        ShootArticulationPages(shots, frame->ActiveDocument());
        ShootGrids(shots, frame, work);
        // The active document is asked for again at each call and not kept, since ShootGrids has
        // opened a file of its own by now.
        ShootMacros(shots, frame, frame->ActiveDocument());
        // Has to come after ShootMacros, whose two stored macros are what the popup lists.
        ShootMacroPopup(shots, frame);
        ShootCrossfade(shots, frame, work);
        ShootInstrumentTree(shots, frame);
        ShootKeyboardGraph(shots, frame);
        ShootRegionDialogs(shots, frame);
        ShootInstrumentWizard(shots, frame, work);
        ShootSampleTree(shots, frame);
        ShootRawCase(shots, frame);
        CProgressDlg* progress = frame->Progress();
        // Set before Start(), so that the window does not wait out a delay and is there to be
        // drawn after a single step, at 40 of 100.
        progress->SetShowDelay(0);
        progress->Start(100, "Saving Strings.orb", true);
        progress->Step("Writing waves", 40);
        shots.Take(QStringLiteral("orbiedit_progress"), progress);
        progress->End();

        // The window is closed first, then the application is shut down, both while the message
        // server still runs.
        frame->close();
        app.ExitInstance();
    }
    server.Stop();
    std::printf("%d pictures, %d failed\n", shots.Taken(), shots.Failed());
    return shots.Failed() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return orbi::testing::ScreenshotsMain(argc, argv, "Orbiedit", Run);
}
