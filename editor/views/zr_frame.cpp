/*
 * Runs one document's window inside the MDI area: a tool bar over two nested splitters that hold
 * the instrument tree, the sample tree and the region pane. Menu, tool bar and pane commands meet
 * in one command router, whose update hooks work out each state from the document, the active view
 * and the held channel, and whose handlers pass the work on to the document or a pane. The window
 * holds at most one channel and port, claimed from the slot table all frames share in the main
 * frame, and loads its document into the engine through them. Construction order matters:
 * commands, tool bar, client area, slot, then the trees' first fill.
 */
#include "editor/views/zr_frame.h"

#include <QApplication>
#include <QMdiArea>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QSplitter>
#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/document/zr_doc.h"
#include "editor/models/zr_frame_logic.h"
#include "editor/models/inst_tree_ops.h"
#include "editor/models/region_notify.h"
#include "editor/views/inst_tree_view.h"
#include "editor/views/inst_wiz.h"
#include "editor/views/main_frame.h"
#include "editor/views/samp_tree_view.h"
#include "editor/views/zr_frame_dialogs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "instfile/instrument.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"

using orbi::host::ui::CCommandRouter;
using orbi::host::ui::CommandState;
using orbi::host::ui::SetControlId;

namespace orbiedit {
namespace {

// Milliseconds between the window's return to the front after an outside wave edit and the restart
// of the MIDI loop; OnFocus starts the single-shot timer with it.
constexpr int kLoopRestartMs = 400;

void Prompt(const std::string& text) { FramePrompt(text); }

// The one factory shared by all frames. As a function-local static it is built on first use, so
// SetPaneFactory may be called even while other files' static objects are being initialised.
CZrFrame::PaneFactory& Factory()
{
    static CZrFrame::PaneFactory factory;
    return factory;
}

QPixmap FrameIcon(int id) { return QPixmap::fromImage(PaintEditorFrameIcon(static_cast<UINT>(id))); }

// The tool bar's button pictures, 16 x 15, in the kit's colours.
QIcon ButtonIcon(int command)
{
    QPixmap pm(16, 15);
    // A new pixmap holds undefined pixels, so it is cleared before anything is drawn; what the
    // drawing leaves alone stays transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QColor ink(18, 26, 28), steel(102, 137, 143), amber(255, 176, 32);
    switch (command) {
    case kCmdNewInstrument:  // keys with a star
        p.fillRect(1, 6, 14, 8, Qt::white);
        p.setPen(ink);
        // With a one-pixel pen drawRect covers one pixel more than the width it is given: 13 from
        // column 1 ends on column 14, the last column of the white fill above.
        p.drawRect(1, 6, 13, 8);
        // Black keys at x = 4, 7, 10 and 13, each two pixels wide; the last one ends on the
        // outline's right edge.
        for (int x = 4; x < 14; x += 3)
            p.fillRect(x, 6, 2, 5, ink);
        p.fillRect(6, 1, 4, 4, amber);
        break;
    case kCmdImportSamples:  // a wave and an arrow into it
        p.setPen(QPen(steel, 2));
        p.drawLine(1, 10, 4, 6);
        p.drawLine(4, 6, 7, 12);
        p.drawLine(7, 12, 10, 7);
        p.setPen(QPen(amber, 2));
        p.drawLine(13, 1, 13, 9);
        p.drawLine(11, 7, 13, 9);
        p.drawLine(15, 7, 13, 9);
        break;
    case kCmdInstrumentWizard:  // a wand
        p.setPen(QPen(ink, 2));
        p.drawLine(2, 13, 10, 5);
        p.fillRect(10, 1, 4, 4, amber);
        break;
    default:  // Load file: an arrow down into the engine
        p.fillRect(2, 10, 12, 4, steel);
        p.setPen(ink);
        p.drawRect(2, 10, 11, 4);
        p.setPen(QPen(amber, 2));
        p.drawLine(8, 1, 8, 8);
        p.drawLine(5, 5, 8, 8);
        p.drawLine(11, 5, 8, 8);
        break;
    }
    return QIcon(pm);
}

// The commands the active view runs: the tree's edit commands and its own.
constexpr int kViewCommands[] = {kCmdTreeCut, kCmdTreeCopy,  kCmdTreePaste,  kCmdTreeDelete,
                                 kCmdCombine, kCmdMoveUp,    kCmdMoveDown};

// Climbs the parent chain, and the pane itself counts as inside. A null widget gives false, which
// is what OnFocusChanged gets when the focus leaves the application.
bool Within(const QWidget* widget, const QWidget* pane)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == pane)
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tool bar

CZrToolBar::CZrToolBar(CCommandRouter* router, QWidget* parent) : QToolBar(parent)
{
    SetControlId(this, 123);
    setObjectName(QStringLiteral("zrToolBar"));
    setProperty("helpId", kHelpToolBar);
    setIconSize(QSize(16, 15));
    // The bar shows the router's own actions instead of buttons of its own, so a state set by an
    // update hook appears here without further code.
    for (int command : {kCmdNewInstrument, kCmdImportSamples, kCmdInstrumentWizard}) {
        QAction* action = router->Action(command);
        action->setIcon(ButtonIcon(command));
        addAction(action);
    }
    addSeparator();
    QAction* load = router->Action(kCmdLoadFile);
    load->setIcon(ButtonIcon(kCmdLoadFile));
    addAction(load);

    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    const auto spacer = [this](int width) {
        auto* gap = new QWidget(this);
        gap->setFixedWidth(width);
        addWidget(gap);
    };
    const auto icon = [this] {
        auto* label = new QLabel(this);
        label->setFixedWidth(40);
        label->setAlignment(Qt::AlignCenter);
        addWidget(label);
        return label;
    };
    spacer(10);
    m_live = icon();
    m_size = icon();
    spacer(10);
    m_channels = orbi::host::ui::MakeControl<QComboBox>(this, kIdChannelCombo);
    m_channels->setFont(font);
    m_channels->setMinimumWidth(83);
    m_channels->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_channels->setMaxVisibleItems(16);
    // Entry 0 stands for no channel, which makes a list index the zero-based channel plus one.
    // ShowSlot and OnChannelChosen both count on this entry being first.
    m_channels->addItem(QStringLiteral("-"));
    for (int c = 1; c <= 16; ++c)
        m_channels->addItem(QStringLiteral("Channel %1").arg(c));
    addWidget(m_channels);
    spacer(10);
    m_ports = orbi::host::ui::MakeControl<QComboBox>(this, kIdPortCombo);
    m_ports->setFont(font);
    // At least 55 wide, wider where the style's arrow leaves "Port 1" no room.
    m_ports->setMinimumWidth(55);
    m_ports->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Ports have no empty entry, so here the list index is the zero-based port itself: "Port 1" is
    // index 0.
    for (int p = 1; p <= 4; ++p)
        m_ports->addItem(QStringLiteral("Port %1").arg(p));
    addWidget(m_ports);
    // Gives both picture labels their first icon; it has to come after icon() has created them.
    SetLive(false);
    SetSize(false, false);
}

void CZrToolBar::SetLive(bool on)
{
    m_liveIcon = on ? kIconLive : kIconNotLive;
    m_live->setPixmap(FrameIcon(m_liveIcon));
    m_live->setToolTip(on ? QStringLiteral("Live") : QStringLiteral("Not live"));
}

// A changed size outranks a missing sync: with both flags set the resized icon shows, and the
// in-sync icon needs both to be false.
void CZrToolBar::SetSize(bool resized, bool unsynced)
{
    m_sizeIcon = resized ? kIconResized : (unsynced ? kIconUnsynced : kIconInSync);
    m_size->setPixmap(FrameIcon(m_sizeIcon));
}

// ---------------------------------------------------------------------------------------------
// Frame

CZrFrame::PaneFactory CZrFrame::SetPaneFactory(PaneFactory factory)
{
    // The former factory is handed back so that a caller can put it in place again later. Frames
    // that already exist are not affected, since the constructor asks for the factory just once.
    PaneFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

CZrFrame::CZrFrame(CMainFrame& main, CZrDoc& doc, const QSize& area)
    : QMdiSubWindow(nullptr), m_main(main), m_doc(doc), m_area(area)
{
    // Closed, it is hidden: the main frame deletes it, before its document, once nothing of
    // theirs runs.
    setWindowIcon(orbi::host::ui::EditorIcon());
    // The steps from here build on each other: the tool bar takes its actions from the router,
    // BuildClient puts the tool bar into the layout, and ClaimChannel writes to the tool bar's
    // lists and to the region label.
    m_router = new CCommandRouter(this, this);
    BuildCommands();
    m_toolBar = new CZrToolBar(m_router, this);
    BuildClient();
    m_loopTimer = new QTimer(this);
    m_loopTimer->setSingleShot(true);
    connect(m_loopTimer, &QTimer::timeout, this, [this] {
        std::string error;
        m_doc.Engine().StartMidiLoop(error);
        Q_EMIT midiLoopRestarted();
    });
    // QComboBox emits activated for a choice by the user and not for setCurrentIndex, so ShowSlot
    // can set both lists without calling these handlers again.
    connect(m_toolBar->Channels(), qOverload<int>(&QComboBox::activated), this, &CZrFrame::OnChannelChosen);
    connect(m_toolBar->Ports(), qOverload<int>(&QComboBox::activated), this, &CZrFrame::OnPortChosen);
    // Acts on the change from inactive to active alone. Maximising or restoring a window that is
    // already active also changes its state, but must not run OnFocus again.
    m_activation = connect(this, &QMdiSubWindow::windowStateChanged, this, [this](Qt::WindowStates before, Qt::WindowStates now) {
        if (!(before & Qt::WindowActive) && (now & Qt::WindowActive))
            OnFocus();
    });
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
    ClaimChannel();
    RouteViewCommands();
    if (Factory())
        Factory()(*this);
    // The trees are looked up after the factory has run, because it may have put other panes in
    // their place; a tree that was replaced is gone by now and gets no first update.
    if (CInstTreeView* tree = InstrumentTree())
        tree->OnInitialUpdate(this);
    if (CSampTreeView* samples = SampleTree())
        samples->OnInitialUpdate();
    RefreshPanes();
    m_router->UpdateAll();
}

CZrFrame::~CZrFrame()
{
    // The panes still move the focus while they are taken down with the window.
    disconnect(m_focusWatch);
}

void CZrFrame::BuildCommands()
{
    // Text before a line break becomes the status tip and the rest the label: "Load the current
    // file\nLoad file" gives the label "Load file". Without a break the whole text is the label
    // and no tip is set.
    const auto named = [this](int command, const char* text) {
        QAction* action = m_router->Action(command);
        const QString all = QString::fromUtf8(text);
        const int tip = all.indexOf(QLatin1Char('\n'));
        action->setText(tip < 0 ? all : all.mid(tip + 1));
        if (tip >= 0)
            action->setStatusTip(all.left(tip));
        return action;
    };
    named(kCmdNewInstrument, "&New instrument");
    named(kCmdImportSamples, "Import samples");
    named(kCmdInstrumentWizard, "Instrument wizard");
    named(kCmdLoadFile, "Load the current file\nLoad file");
    named(kCmdFileInfo, "File &info...");
    named(kCmdInstrumentProperties, "&Properties...");
    named(kCmdUndo, UndoText(0));

    m_router->SetHandler(kCmdNewInstrument, [this] { OnNewInstrument(); });
    m_router->SetHandler(kCmdLoadFile, [this] { RequestLoad(); });
    m_router->SetUpdateHook(kCmdLoadFile, [this](CommandState& s) { s.enabled = m_channel != -1; });
    m_router->SetHandler(kCmdUndo, [this] { OnUndo(); });
    // Undo kind 0 means there is nothing to undo. The label is renewed along with the state, so
    // the menu names the step that would be undone next.
    m_router->SetUpdateHook(kCmdUndo, [this](CommandState& s) {
        const int kind = static_cast<int>(m_doc.GetUndoKind());
        s.enabled = kind != 0;
        s.text = QString::fromUtf8(UndoText(kind));
    });
    m_router->SetHandler(kCmdFileInfo, [this] { OnFileInfo(); });
    m_router->SetHandler(kCmdInstrumentProperties, [this] {
        // An active instrument tree that has the command enabled handles it itself, for its own
        // selection. In all other cases the dialog opens on the document's current instrument.
        CInstTreeView* tree = InstrumentTree();
        if (tree && m_activeView == tree && tree->CommandState(kCmdInstProperties).enabled) {
            tree->OnCommand(kCmdInstProperties);
            return;
        }
        CVoxInstrument* inst = m_doc.GetCurrentInstrument();
        // Bank and patch are noted before the dialog because it works on the instrument in place;
        // afterwards the old location could no longer be compared.
        const ULONG bank = inst ? inst->GetBank() : 0, patch = inst ? inst->GetPatch() : 0;
        RunInstrumentProperties(inst);
        // A new bank or patch moves the instrument in the tree.
        if (tree && inst && (inst->GetBank() != bank || inst->GetPatch() != patch))
            tree->Rebuild();
    });
    m_router->SetUpdateHook(kCmdInstrumentProperties,
                            [this](CommandState& s) { s.enabled = m_doc.GetCurrentInstrument() != nullptr; });
    // The document's commands.
    const std::pair<int, std::function<void()>> documentCommands[] = {
        {kCmdSave, [this] { m_doc.OnFileSave(); }},
        {kCmdSaveAs, [this] { m_doc.OnFileSaveAs(); }},
        {kCmdSaveLimited, [this] { m_doc.OnFileSaveLimited(); }},
        {kCmdMergeFile, [this] { m_doc.OnFileMerge(); }},
        {kCmdLoadArtFile, [this] { m_doc.OnLoadArtFile(); }},
        {kCmdSaveArtFile, [this] { m_doc.OnSaveArtFile(); }},
    };
    // Each handler keeps its own copy of the function, since the array is a local that ends with
    // BuildCommands. The views are refreshed after the command whatever its outcome, as the
    // document call returns nothing that is looked at here.
    for (const auto& [command, run] : documentCommands)
        m_router->SetHandler(command, [this, run = run] {
            run();
            UpdateViews(nullptr);
        });
    m_router->Action(kCmdConvertWavePool);
    m_router->SetUpdateHook(kCmdConvertWavePool, [](CommandState& s) { s.enabled = false; });
    // The instrument wizard, over the current instrument.
    m_router->SetHandler(kCmdInstrumentWizard, [this] { RunInstrumentWizard(*this); });
    m_router->SetUpdateHook(kCmdInstrumentWizard,
                            [this](CommandState& s) { s.enabled = m_doc.GetCurrentInstrument() != nullptr; });

    // The region view's commands, disabled until it is the region pane.
    for (int command = kCmdFirstParam; command <= kCmdLastParam; ++command) {
        // Display parameters count from 0, so kCmdFirstParam selects parameter 0. The region pane
        // is looked up at each call and not captured, because SetRegionPane can replace it after
        // the commands are built.
        m_router->Action(command)->setCheckable(true);
        m_router->SetHandler(command, [this, command] {
            if (auto* region = dynamic_cast<IZrRegionPane*>(m_regionPane))
                region->SetDisplayParam(command - kCmdFirstParam);
        });
        m_router->SetUpdateHook(command, [this, command](CommandState& s) {
            auto* region = dynamic_cast<IZrRegionPane*>(m_regionPane);
            s.enabled = region != nullptr;
            s.checked = region && region->DisplayParam() == command - kCmdFirstParam;
        });
    }
    for (int command = kCmdFirstDragMethod; command <= kCmdLastDragMethod; ++command) {
        // Drag methods count from 1, unlike the display parameters above: kCmdFirstDragMethod
        // gives method 1 and the command after it method 2.
        const int method = command - kCmdFirstDragMethod + 1;
        m_router->Action(command)->setCheckable(true);
        m_router->SetHandler(command, [this, method] {
            if (auto* region = dynamic_cast<IZrRegionPane*>(m_regionPane))
                region->SetDragMethod(method);
        });
        m_router->SetUpdateHook(command, [this, method](CommandState& s) {
            auto* region = dynamic_cast<IZrRegionPane*>(m_regionPane);
            s.enabled = region != nullptr;
            s.checked = region && region->DragMethod() == method;
        });
    }
    // The sample tree's commands.
    for (int command : {kCmdImportSamples, kCmdImportSampleDirectory, kCmdExportSampleFolders}) {
        m_router->SetHandler(command, [this, command] {
            if (auto* samples = dynamic_cast<IZrSamplePane*>(m_samplePane))
                samples->ExecuteSampleCommand(command);
        });
        m_router->SetUpdateHook(command,
                                [this](CommandState& s) { s.enabled = dynamic_cast<IZrSamplePane*>(m_samplePane) != nullptr; });
    }
}

void CZrFrame::BuildClient()
{
    auto* client = new QWidget;
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    // The outer splitter divides left from right and the inner one, its first child, stacks the
    // instrument tree over the sample tree. The region pane is therefore index 1 of the outer
    // splitter, which SetRegionPane relies on.
    m_outer = new QSplitter(Qt::Horizontal, client);
    m_inner = new QSplitter(Qt::Vertical, m_outer);
    // Without this a drag of the handle could fold a pane away to nothing despite its minimum
    // size.
    for (QSplitter* s : {m_outer, m_inner})
        s->setChildrenCollapsible(false);
    m_outer->addWidget(m_inner);
    layout->addWidget(m_outer, 1);
    setWidget(client);

    // The instrument tree; plain panes for the others until their views are given.
    auto* instruments = new CInstTreeView(m_doc, this);
    m_plainInstrumentPane = false;
    m_inner->addWidget(instruments);
    m_instrumentPane = instruments;
    auto* samples = new CSampTreeView(m_doc, this);
    // A press makes the sample tree the active view even if the press moves no focus, so the edit
    // commands go to it from then on.
    connect(samples, &CSampTreeView::pressed, this, [this, samples] { m_activeView = samples; });
    m_plainSamplePane = false;
    m_inner->addWidget(samples);
    m_samplePane = samples;
    // A plain label fills the region slot at first. FillPlainPanes casts the slot to QLabel as
    // long as m_plainRegionPane is set, so flag and widget have to change together.
    auto* region = new QLabel;
    region->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    region->setMargin(8);
    region->setAutoFillBackground(true);
    m_outer->addWidget(region);
    m_regionPane = region;

    const DocLayout l = ParseDocLayout(orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "DocLayout", ""));
    for (QWidget* pane : {m_instrumentPane, m_samplePane, m_regionPane})
        pane->setMinimumSize(kMinPaneSize, kMinPaneSize);
    // Stored sizes below kMinPaneSize are raised to it. The splitter shares out its real space in
    // proportion to these figures, so they need not add up to its present width or height.
    m_outer->setSizes({std::max(l.instrumentWidth, kMinPaneSize), std::max(l.regionWidth, kMinPaneSize)});
    m_inner->setSizes({std::max(l.instrumentHeight, kMinPaneSize), std::max(l.sampleHeight, kMinPaneSize)});
    // The trees keep their size as the window is resized; the region view and the sample
    // tree take the change.
    m_outer->setStretchFactor(0, 0);
    m_outer->setStretchFactor(1, 1);
    m_inner->setStretchFactor(0, 0);
    m_inner->setStretchFactor(1, 1);
    m_treeWidth = std::max(l.instrumentWidth, kMinPaneSize);
    // splitterMoved reports drags of the handle, so m_treeWidth follows the user's choice and not
    // a resize of the window. If the list of sizes were empty, the last known width would stay.
    connect(m_outer, &QSplitter::splitterMoved, this, [this] {
        m_treeWidth = m_outer->sizes().value(0, m_treeWidth);
        UpdateMinimumSize();
    });
    UpdateMinimumSize();
}

// The smallest window width grows with the tree: dragging the tree 50 pixels wider raises the
// minimum by 50, which keeps kFrameExtraWidth for the rest of the window.
void CZrFrame::UpdateMinimumSize()
{
    setMinimumSize(m_treeWidth + kFrameExtraWidth, kFrameMinHeight);
}

// Swaps one pane and keeps the splitter's division. A null pane, or the one already in the slot,
// changes nothing. The slot is passed by reference so that the member itself points to the new
// pane.
void CZrFrame::ReplacePane(QWidget*& slot, QWidget* pane, QSplitter* splitter, int index)
{
    if (!pane || pane == slot)
        return;
    // The sizes are read before the swap and set again after it, so the new pane takes over the
    // space of the old one whatever size it would ask for.
    const QList<int> sizes = splitter->sizes();
    pane->setMinimumSize(std::max(pane->minimumWidth(), kMinPaneSize), std::max(pane->minimumHeight(), kMinPaneSize));
    // replaceWidget gives the old widget back without a parent, so it has to be deleted here. That
    // happens last, once the slot names the new pane, because deleting a widget may move the focus
    // and OnFocusChanged walks the slots.
    QWidget* old = splitter->replaceWidget(index, pane);
    slot = pane;
    splitter->setSizes(sizes);
    delete old;
}

void CZrFrame::SetInstrumentPane(QWidget* pane)
{
    m_plainInstrumentPane = false;
    ReplacePane(m_instrumentPane, pane, m_inner, 0);
}

void CZrFrame::SetSamplePane(QWidget* pane)
{
    m_plainSamplePane = false;
    ReplacePane(m_samplePane, pane, m_inner, 1);
}

void CZrFrame::SetRegionPane(QWidget* pane)
{
    m_plainRegionPane = false;
    ReplacePane(m_regionPane, pane, m_outer, 1);
}

void CZrFrame::FillPlainPanes()
{
    const CVoxFile& file = m_doc.File();
    if (m_plainSamplePane) {
        auto* list = static_cast<QListWidget*>(m_samplePane);
        list->clear();
        for (int i = 0; i < file.GetWaveCount(); ++i)
            if (const CVoxWave* wave = file.GetWave(i))
                list->addItem(QString::fromUtf8(wave->GetName()));
    }
    if (m_plainRegionPane) {
        QString text = QString::fromStdString(m_doc.GetPathName().empty() ? m_doc.GetTitle() : m_doc.GetPathName());
        text += QString::asprintf("\n%d instrument(s), %d wave(s)", file.GetInstrumentCount(), file.GetWaveCount());
        // Port and channel are kept zero-based and shown from one: port 0 with channel 9 reads
        // "Port 1, channel 10". A channel of -1 shows as "-".
        text += m_channel >= 0 ? QString::asprintf("\nPort %d, channel %d", m_port + 1, m_channel + 1)
                               : QStringLiteral("\nChannel -");
        if (m_live)
            text += QStringLiteral("\nLive");
        static_cast<QLabel*>(m_regionPane)->setText(text);
    }
}

void CZrFrame::RefreshPanes()
{
    setWindowTitle(QString::fromStdString(m_doc.GetTitle()));
    FillPlainPanes();
    // The document changed as a whole: the region view starts again from its instrument.
    if (auto* region = dynamic_cast<IZrRegionPane*>(m_regionPane))
        region->RegionNotice(0x8007);
}

// Null when the factory has put another kind of pane in the slot. Callers test for that, and
// several then turn to the IZrInstrumentPane interface instead.
CInstTreeView* CZrFrame::InstrumentTree() const { return qobject_cast<CInstTreeView*>(m_instrumentPane); }

CSampTreeView* CZrFrame::SampleTree() const { return qobject_cast<CSampTreeView*>(m_samplePane); }

// The sender is passed to both trees as it came. Document commands and undo pass null, since their
// change starts in neither tree.
void CZrFrame::UpdateViews(const void* sender)
{
    if (CInstTreeView* tree = InstrumentTree())
        tree->OnUpdate(sender);
    if (CSampTreeView* samples = SampleTree())
        samples->OnUpdate(sender);
    RefreshPanes();
}

void CZrFrame::DocumentReload(bool starting)
{
    if (CInstTreeView* tree = InstrumentTree())
        tree->DocumentReload(starting);
}

void CZrFrame::OnFocusChanged(QWidget* now)
{
    // Focus that goes to the tool bar, a menu or another window matches no pane and leaves
    // m_activeView alone. A Delete chosen from a menu thus still reaches the tree the user worked
    // in last.
    for (QWidget* pane : {m_instrumentPane, m_samplePane, m_regionPane})
        if (pane && Within(now, pane))
            m_activeView = pane;
}

void CZrFrame::RouteViewCommands()
{
    // The active tree's (or region view's) state of a command; false when none is active.
    const auto stateOf = [this](int command, TreeCommandState& state) {
        // At most one branch can match, since m_activeView is a single pointer. The region pane
        // may also answer false for a command it doesn't know, which disables the command just as
        // having no active view does.
        if (auto* region = dynamic_cast<IZrRegionPane*>(m_regionPane); region && m_activeView == m_regionPane)
            return region->PaneCommandState(command, state.enabled, state.text);
        if (CInstTreeView* tree = InstrumentTree(); tree && m_activeView == tree) {
            state = tree->CommandState(command);
            return true;
        }
        if (CSampTreeView* samples = SampleTree(); samples && m_activeView == samples) {
            state = samples->CommandState(command);
            return true;
        }
        return false;
    };
    for (int command : kViewCommands) {
        m_router->SetHandler(command, [this, command, stateOf] {
            // The state is asked for again when the command runs, because the action may still
            // show an older one. Once stateOf has succeeded one of the three views is active, so
            // the last branch needs no test of m_activeView.
            TreeCommandState state;
            if (!stateOf(command, state) || !state.enabled)
                return;
            if (CInstTreeView* tree = InstrumentTree(); tree && m_activeView == tree)
                tree->OnCommand(command);
            else if (auto* region = dynamic_cast<IZrRegionPane*>(m_regionPane); region && m_activeView == m_regionPane)
                region->PaneCommand(command);
            else if (CSampTreeView* samples = SampleTree())
                samples->OnCommand(command);
        });
        m_router->SetUpdateHook(command, [command, stateOf](CommandState& s) {
            TreeCommandState state;
            // An unanswered command is disabled. The label changes only if the view supplies a
            // text; otherwise the one already on the action remains.
            s.enabled = stateOf(command, state) && state.enabled;
            if (!state.text.empty())
                s.text = QString::fromStdString(state.text);
        });
    }
    // The sample tree's own commands.
    for (int command : {kCmdSampleProperties, kCmdEditAudio, kCmdReplaceSample, kCmdExportSample, kCmdExportFolderSamples,
                        kCmdExportAsFolder, kCmdReplaceAllInFolder, kCmdNewSampleGroup}) {
        // Unlike the commands above, these go to the sample tree whichever pane is active.
        m_router->SetHandler(command, [this, command] {
            if (CSampTreeView* samples = SampleTree())
                samples->OnCommand(command);
        });
        m_router->SetUpdateHook(command, [this, command](CommandState& s) {
            CSampTreeView* samples = SampleTree();
            const TreeCommandState state = samples ? samples->CommandState(command) : TreeCommandState{};
            s.enabled = state.enabled;
            if (!state.text.empty())
                s.text = QString::fromStdString(state.text);
        });
    }
}

// --- Channel and port --------------------------------------------------------------------------

void CZrFrame::ClaimChannel()
{
    ChannelSlots& slots = m_main.Slots();
    // No channel on port 0 is set first, so this is also the result when neither the pending slot
    // nor the search below succeeds; the window then opens without a channel.
    m_channel = -1;
    m_port = 0;
    int channel = 0, port = 0;
    if (slots.ClaimPendingSlot(SlotKey(), channel, port)) {
        m_channel = channel;
        m_port = port;
    } else {
        // Taken by another frame: the first free channel of port 1. The download flag stays
        // for the activation.
        slots.SetPending(0, 0);
        // The first claim that succeeds wins: if other frames hold channels 0 to 2 of port 0, this
        // frame gets channel 3.
        for (int c = 0; c < kSlotChannels; ++c)
            if (slots.ClaimSlot(SlotKey(), c, 0)) {
                m_channel = c;
                break;
            }
    }
    ShowSlot();
}

void CZrFrame::ShowSlot()
{
    // Channel -1 selects entry 0 and channel 9 entry 10. Both choice handlers end here even when a
    // claim was refused, which sets the lists back to the slot the frame really holds.
    m_toolBar->Channels()->setCurrentIndex(m_channel + 1);
    m_toolBar->Ports()->setCurrentIndex(m_port);
    m_router->UpdateAll();
    FillPlainPanes();
}

void CZrFrame::OnChannelChosen(int index)
{
    ChannelSlots& slots = m_main.Slots();
    // Entry 0 gives the slot up. Any other entry is claimed as index - 1 on the present port, so
    // entry 5 asks for channel 4; m_channel changes only after the claim succeeds.
    if (index <= 0) {
        slots.ReleaseSlots(SlotKey());
        m_channel = -1;
    } else if (slots.ClaimSlot(SlotKey(), index - 1, m_port)) {
        m_channel = index - 1;
    } else {
        Prompt(kChannelInUseText);
    }
    ShowSlot();
}

void CZrFrame::OnPortChosen(int index)
{
    ChannelSlots& slots = m_main.Slots();
    if (index < 0) {
        slots.ReleaseSlots(SlotKey());
        m_channel = -1;
    } else if (m_channel == -1 || slots.ClaimSlot(SlotKey(), m_channel, index)) {
        // Without a channel there is nothing to claim, so just the port is noted for a later
        // channel choice. With one, this line is reached when the same channel is free on the new
        // port.
        m_port = index;
    } else {
        bool found = false;
        // The same channel is taken on the new port, so the first free one there is used. Holding
        // channel 3 and choosing a port where 3 is taken but 0 is free moves the frame to channel
        // 0. If all are taken, channel and port stay as they were.
        for (int c = 0; c < kSlotChannels && !found; ++c)
            if (slots.ClaimSlot(SlotKey(), c, index)) {
                m_channel = c;
                m_port = index;
                found = true;
            }
        if (!found)
            Prompt(kPortFullText);
    }
    ShowSlot();
}

// --- Activation, focus, closing ------------------------------------------------------------------

void CZrFrame::Activate()
{
    // A stored position wins. Without one the window takes nine tenths of the area, so 1000 x 800
    // gives 900 x 720, but never less than its minimum size.
    const auto position = ParseDocPosition(orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "DocPosition", ""));
    if (position)
        setGeometry(position->left, position->top, position->width, position->height);
    else if (!m_area.isEmpty())
        resize(std::max(m_area.width() * 9 / 10, minimumWidth()), std::max(m_area.height() * 9 / 10, minimumHeight()));
    // Noted before the window may be maximised, so that SaveGeometry can store the restored
    // rectangle and not the maximised one.
    m_normalGeometry = geometry();
    if (m_main.Settings().maximizeChildren)
        showMaximized();
    else
        show();
    ChannelSlots& slots = m_main.Slots();
    if (slots.PendingDownload()) {
        // The flag lies in the slot table shared by all frames; clearing it before the load makes
        // one activation answer it, and the next frame to open doesn't load as well.
        slots.SetPendingDownload(false);
        // Asked for at the start: it waits for the engine's link, whether a server runs yet or not.
        if (m_channel != -1 && m_main.EngineWaiting())
            m_main.LoadWhenLinked(this);
        else
            RequestLoad();
    }
}

void CZrFrame::Detach()
{
    // From here on neither the timer, the activation nor the tool bar's lists reach the document
    // or the engine. The focus watch stays connected until the destructor.
    m_loopTimer->stop();
    disconnect(m_activation);
    m_toolBar->Channels()->disconnect(this);
    m_toolBar->Ports()->disconnect(this);
    if (m_instrumentPane)
        m_instrumentPane->disconnect(this);
}

void CZrFrame::OnFocus()
{
    // The live link is checked at every activation. The rest runs only when a wave was handed to
    // an outside editor.
    m_doc.VerifyLiveLink();
    if (!m_outsideWave)
        return;
    int sizeChanged = 0;
    // The document is marked modified only if the wave really took over a change; sizeChanged then
    // tells whether its size is affected too.
    if (m_outsideWave->ResyncWithExternal(&sizeChanged))
        m_doc.SetModified(1, sizeChanged, 1);
    // Forgotten after one pass, so the next activation doesn't compare the same wave again or
    // restart the loop.
    m_outsideWave = nullptr;
    // The sample tree stopped the MIDI loop while the outside editor ran.
    m_loopTimer->start(kLoopRestartMs);
}

bool CZrFrame::event(QEvent* event)
{
    // The base class goes first, so geometry() below already is the new one. Maximised and
    // minimised rectangles are left out, which keeps m_normalGeometry at the last restored size.
    const bool handled = QMdiSubWindow::event(event);
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)))
        m_normalGeometry = geometry();
    return handled;
}

void CZrFrame::closeEvent(QCloseEvent* event)
{
    // The area is told the window is gone, as for one deleted on close: another comes
    // forward (maximised as this one was). This one only hides: the main frame deletes it.
    setAttribute(Qt::WA_DeleteOnClose, true);
    QMdiSubWindow::closeEvent(event);
    // QWidget looks at this attribute once the close event has been handled, so it must be off
    // again by then or the window would be deleted here as well as by the main frame.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void CZrFrame::SaveGeometry()
{
    m_main.Settings().maximizeChildren = isMaximized();
    // A maximised window stores its restored rectangle together with the maximised setting, and
    // Activate uses both. The panes must still exist at this point, as their sizes are read below.
    const QRect normal = m_normalGeometry.isValid() ? m_normalGeometry : geometry();
    orbi::reg::WriteString(HKEY_CURRENT_USER, kGeneralKey, "DocPosition",
                           FormatDocPosition({normal.left(), normal.top(), normal.width(), normal.height()}));
    DocLayout layout;
    layout.instrumentWidth = m_instrumentPane->width();
    layout.instrumentHeight = m_instrumentPane->height();
    layout.sampleWidth = m_samplePane->width();
    layout.sampleHeight = m_samplePane->height();
    layout.regionWidth = m_regionPane->contentsRect().width();
    layout.regionHeight = m_regionPane->contentsRect().height();
    orbi::reg::WriteString(HKEY_CURRENT_USER, kGeneralKey, "DocLayout", FormatDocLayout(layout));
}

// --- Icons and the engine --------------------------------------------------------------------

void CZrFrame::SetLiveIcon(bool on)
{
    m_live = on;
    m_toolBar->SetLive(on);
    FillPlainPanes();
}

void CZrFrame::SetSizeIcon(bool resized, bool unsynced) { m_toolBar->SetSize(resized, unsynced); }

bool CZrFrame::LoadDocument()
{
    // Load file is disabled without a channel; a download asked for at the start or a reload
    // after an undo still comes here.
    if (m_channel == -1) {
        Prompt(kNoChannelLoadText);
        return false;
    }
    // The window's panes and tool bar take no input while the downloads may let the events
    // run (a request waiting for the server): nothing changes the document under the load.
    QWidget* client = widget();
    // Events may run during the load and destroy the focused widget; the guarded pointer then
    // turns null and no focus is restored.
    QPointer<QWidget> focus = QApplication::focusWidget();
    if (client)
        client->setEnabled(false);
    const bool loaded = m_doc.LoadIntoEngine(m_channel, m_port);
    if (client)
        client->setEnabled(true);
    // The focus the disabled panes gave away comes back, unless the user went elsewhere.
    const bool wentElsewhere = m_main.MdiArea()->activeSubWindow() != this;
    // The focus is given back only if it was inside this window, has moved since and the window is
    // still the active one; otherwise the user would be pulled back from where they went.
    if (focus && client && client->isAncestorOf(focus) && QApplication::focusWidget() != focus && !wentElsewhere)
        focus->setFocus();
    return loaded;
}

void CZrFrame::RequestLoad()
{
    if (m_channel == -1)
        Prompt(kNoChannelLoadText);
    else
        m_main.LoadWhenServerAnswers(this);
}

void CZrFrame::SelectProgram(int bank, int patch)
{
    IDocEngine& engine = m_doc.Engine();
    // Does nothing, without a message, when no channel is held, the engine can't play or the
    // location is negative, so it may be called on any change of selection.
    if (m_channel == -1 || !engine.HasConnection() || !engine.IsMidiLoopRunning() || bank < 0 || patch < 0)
        return;
    // The bank is sent only when it differs, and before the program change: in MIDI a bank select
    // takes effect with the next program change.
    if (engine.ChannelBank(m_port, m_channel) != bank)
        engine.SetChannelBank(m_port, m_channel, bank);
    engine.ProgramChange(m_port, m_channel, patch);
}

void CZrFrame::UpdateInstrumentItem()
{
    if (CInstTreeView* tree = InstrumentTree())
        tree->RefreshCaretImage();
    else if (auto* pane = dynamic_cast<IZrInstrumentPane*>(m_instrumentPane))
        pane->UpdateInstrumentItem();
    FillPlainPanes();
}

void CZrFrame::RefreshRegionView() { NotifyRegionView(static_cast<int>(kNoticeInstrumentChanged)); }

void CZrFrame::RunInstrumentProperties(CVoxInstrument& instrument) { RunInstrumentProperties(&instrument); }

void CZrFrame::FrameCommand(int command) { ExecuteCommand(command); }

bool CZrFrame::FrameCommandEnabled(int command)
{
    if (!m_router->HasAction(command))
        return false;
    // The update hooks run first, so the answer reflects the present document and active view and
    // not the last time a menu was opened.
    m_router->UpdateAll();
    return m_router->Action(command)->isEnabled();
}

IProgressSink* CZrFrame::CopyProgress() { return m_main.Progress(); }

QWidget* CZrFrame::MainWindow() { return &m_main; }

void CZrFrame::RefreshRegionParts() { NotifyRegionView(static_cast<int>(kNoticeRegionChanged)); }

IProgressSink* CZrFrame::ImportProgress() { return m_main.Progress(); }

std::string CZrFrame::AudioEditor() { return m_main.Settings().audioEditor; }

bool CZrFrame::UpdateAfterEdit() { return m_main.Settings().updateAfterEdit; }

bool CZrFrame::UpdateAfterReplace() { return m_main.Settings().updateAfterReplace; }

void CZrFrame::StopMidiLoop() { m_main.StopEngineMidiLoop(); }

void CZrFrame::StartMidiLoop()
{
    std::string error;
    m_doc.Engine().StartMidiLoop(error);
}

void CZrFrame::ApplyMacro(int macro)
{
    if (auto* region = dynamic_cast<IZrRegionPane*>(m_regionPane))
        region->ApplyMacro(macro);
}

bool CZrFrame::ApplyMacro(const CArtMacro& macro)
{
    auto* region = dynamic_cast<IZrRegionPane*>(m_regionPane);
    return region && region->ApplyArtMacro(macro);
}

void CZrFrame::NotifyRegionView(int code)
{
    if (auto* region = dynamic_cast<IZrRegionPane*>(m_regionPane))
        region->RegionNotice(code);
}

void CZrFrame::InstrumentPaneWidth(int width)
{
    // Only ever widens the window: with a wider window already there, nothing changes, and the
    // height is kept.
    if (this->width() < width + kFrameExtraWidth)
        resize(width + kFrameExtraWidth, height());
}

int CZrFrame::HelpIdAt(const QPoint& point) const
{
    const QWidget* hit = childAt(point);
    // Climbs from the innermost widget under the point until a known part is met. The region pane
    // picks its own topic from the point in its coordinates. A point over none of the parts gives
    // 0.
    for (const QWidget* w = hit; w && w != this; w = w->parentWidget()) {
        if (w == m_toolBar)
            return kHelpToolBar;
        if (w == m_instrumentPane)
            return kHelpInstrumentTree;
        if (w == m_samplePane)
            return kHelpSampleTree;
        if (w == m_regionPane) {
            const auto* region = dynamic_cast<const IZrRegionPane*>(m_regionPane);
            return region ? region->HelpIdAt(m_regionPane->mapFrom(this, point)) : 0;
        }
    }
    return 0;
}

// --- Commands --------------------------------------------------------------------------------

bool CZrFrame::HandlesCommand(int command) const { return m_router->HasAction(command); }

bool CZrFrame::ExecuteCommand(int command)
{
    // While its document loads into the engine the window takes no command.
    if (!m_router->HasAction(command) || m_doc.IsEngineLoading())
        return false;
    // States are renewed before the test, so a command that has become unavailable is refused even
    // if its action still looks enabled. False stands for unknown, busy and disabled alike.
    m_router->UpdateAll();
    if (!m_router->Action(command)->isEnabled())
        return false;
    return m_router->Execute(command);
}

bool CZrFrame::RunInstrumentProperties(CVoxInstrument* instrument)
{
    if (!instrument)
        return false;
    CInstrumentPropertiesDlg dialog(*instrument, m_doc, this);
    const bool ok = dialog.exec() == QDialog::Accepted;
    // Refreshed after Cancel too; the result tells the caller whether the dialog was accepted.
    UpdateInstrumentItem();
    RefreshPanes();
    return ok;
}

void CZrFrame::OnNewInstrument()
{
    if (CInstTreeView* tree = InstrumentTree())
        tree->ParkCaret();
    else if (auto* pane = dynamic_cast<IZrInstrumentPane*>(m_instrumentPane))
        pane->ClearSelectionMarker();
    ULONG bank = 0, patch = 0;
    if (!m_doc.File().GetFreeLocation(&bank, &patch)) {
        Prompt(kNoFreeLocationText);
        return;
    }
    // Taken before the instrument is added, so that DiscardInstrument can put the document's
    // modified state back if the dialog is cancelled.
    const CZrDoc::ModifiedState before = m_doc.GetModifiedState();
    auto* instrument = new CVoxInstrument;
    instrument->SetBankPatch(bank, patch, 0);
    // A refused instrument still belongs to this method and is deleted here. After a successful
    // add it must not be deleted directly; taking it out goes through DiscardInstrument.
    if (!m_doc.File().AddInstrument(instrument, 0)) {
        delete instrument;
        Prompt(kNoFreeLocationText);
        return;
    }
    FillPlainPanes();
    CInstrumentPropertiesDlg dialog(*instrument, m_doc, this);
    if (dialog.exec() != QDialog::Accepted) {
        // Taken out again as if it had never been there.
        m_doc.DiscardInstrument(instrument, before);
        RefreshPanes();
        return;
    }
    m_doc.SetModified(1, 1, 0);
    m_doc.UpdateCommittedSize();
    m_doc.SelectInstrument(instrument);
    // The tree hears of the instrument only after OK, so a cancelled dialog leaves no item to
    // remove. It is selected in the document first and in the tree after that.
    if (CInstTreeView* tree = InstrumentTree())
        tree->SelectItem(tree->InsertInstrument(instrument));
    else if (auto* pane = dynamic_cast<IZrInstrumentPane*>(m_instrumentPane))
        pane->InsertInstrument(instrument);
    RefreshPanes();
}

void CZrFrame::OnUndo()
{
    // Undo tells whether it exchanged wave data. In that case, and if the first instrument is
    // loaded, the engine is asked to load the document again; any other undo just refreshes the
    // views.
    const bool waveExchanged = m_doc.Undo();
    if (waveExchanged && m_doc.IsFirstInstrumentLoaded())
        RequestLoad();
    UpdateViews(nullptr);
}

void CZrFrame::OnFileInfo()
{
    CFileInfoDlg dialog(m_doc, this);
    dialog.exec();
}

}  // namespace orbiedit
