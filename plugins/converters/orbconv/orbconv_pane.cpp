/*
 * Draws the icon strip, then implements the record list and the widget that holds its two
 * instances. Rows carry a NativeFileRecord pointer as their DataKey, and display, sorting, menus
 * and drops cast the key back, so the records must outlive the rows. Load and editor commands go
 * through the NativeActions that Actions() builds, and commands on several rows take them from
 * BuildWorkList. A drag runs from press through move to release in m_drag before DropAt asks the
 * host for a target. SetPeers has to run before IsTop() can tell the two lists apart.
 */
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <iterator>

#include "host/core/ui/kit.h"
#include "host/core/ui/splitter.h"
#include "host/database/ui/loader_pane.h"
#include "platform/process/process.h"
#include "plugins/converters/orbconv/orbconv_ui.h"

namespace orbi::orbconv {

namespace {

constexpr int kImageSize = 16;

// Matches the signature of NativeActions::ask, so Actions() can hand it over directly.
// BuildWorkList also uses it for plain messages and drops the answer.
int Prompt(const std::string& text, const std::string& caption, UINT style)
{
    return orbi::UserPrompt(text, caption, style);
}

}  // namespace

QPixmap TreeBitmap()
{
    // Each image: a glyph in its kind's colour with a letter; the selected one lighter.
    struct Glyph {
        QRgb colour;
        char letter;
        bool folder;
    };
    // The disc, "not found", then one glyph per normal/selected pair: folder, Orb, help,
    // wave, performance, distributed waves, articulation, DLS, SoundFont 2.
    static const Glyph glyphs[] = {
        {0x808080, 'C', false}, {0xC00000, 'x', false}, {0xE0B000, 0, true},    {0x2040C0, 'O', false},
        {0x008080, '?', false}, {0x208020, 'W', false}, {0x804080, 'P', false}, {0xC06000, 'D', false},
        {0x606000, 'A', false}, {0x4060A0, 'L', false}, {0xA02060, 'S', false},
    };
    // 20 images are 2 single ones and 18 in pairs, which makes 2 + 9 = 11 glyphs. Raising
    // kImageCount without adding a glyph stops the build here instead of reading past the table.
    static_assert(std::size(glyphs) == 2 + (kImageCount - 2) / 2);
    QPixmap strip(kImageSize * kImageCount, kImageSize);
    strip.fill(QColor(0, 255, 0));
    QPainter p(&strip);
    QFont font = p.font();
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    for (int i = 0; i < kImageCount; ++i) {
        // Images 0 and 1 stand alone; from 2 on they come in normal/selected pairs.
        const Glyph& g = i < 2 ? glyphs[i] : glyphs[1 + i / 2];
        // Images 2 and 3 both take glyph 1 + i / 2 = 2, the folder, and the odd one is its
        // selected form. The last image, 19, takes glyph 10, the end of the table.
        const bool selected = i >= 2 && (i % 2) == 1;
        QColor colour = QColor::fromRgb(g.colour);
        if (selected)
            colour = colour.lighter(140);
        const QRect cell(i * kImageSize, 0, kImageSize, kImageSize);
        // Set again on every pass, because drawing a letter leaves the pen white.
        p.setPen(Qt::black);
        p.setBrush(colour);
        if (g.folder) {
            // An outline drawn with a one-pixel pen reaches one pixel beyond the rectangle on the
            // right and at the bottom. With +1 and -2 it covers columns 1 to 14 of the 16, which
            // leaves a green column on either side of the cell.
            p.drawRect(cell.adjusted(1, 4, -2, -3));
            p.drawRect(QRect(cell.left() + 1, cell.top() + 2, 6, 2));
        } else {
            p.drawRoundedRect(cell.adjusted(1, 1, -2, -2), 3, 3);
            p.setPen(Qt::white);
            p.drawText(cell, Qt::AlignCenter, QString(QChar::fromLatin1(g.letter)));
        }
    }
    return strip;
}

// ---------------------------------------------------------------------------
CNativeFilePane::CNativeFilePane(const QString& name, QWidget* parent) : CDataListCtrl(parent, 3)
{
    setObjectName(name);
    setFrameShape(QFrame::StyledPanel);
    conv::SelectWholeRows(this);
    setDragEnabled(false);
    ImageList() = CutImages(TreeBitmap(), kImageSize, kImageSize);
    QStringList titles;
    for (const ListColumn& c : ListColumns())
        titles << QString::fromLatin1(c.title);
    SetColumnTitles(titles);
    for (int i = 0; i < static_cast<int>(ListColumns().size()); ++i)
        SetColumnFormat(i, ListColumns()[static_cast<std::size_t>(i)].width,
                        ListColumns()[static_cast<std::size_t>(i)].right ? Qt::AlignRight : Qt::AlignLeft);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
    m_skin.Apply(this);
    // A kind that KindRow does not know gets an empty description and image -1. The disc gets -1
    // as well, even when it has a table row.
    SetDisplayCallback([](DataDisplayInfo& info) {
        const auto* row = reinterpret_cast<const NativeFileRecord*>(info.data);
        if (!row)
            return;
        const FileKind* kind = KindRow(row->Kind());
        switch (info.column) {
        case 0:
            info.text = QString::fromStdString(row->name);
            info.image = kind && row->Kind() != kKindDisc ? kind->image : -1;
            break;
        case 1: info.text = kind ? QString::fromLatin1(kind->description) : QString(); break;
        case 2: info.text = QString::number(static_cast<std::int32_t>(row->size)); break;
        default: break;
        }
    });
}

void CNativeFilePane::SetPeers(CNativeFilePane* top, CNativeFilePane* context)
{
    m_top = top;
    m_context = context;
}

NativeFileRecord* CNativeFilePane::RowRecord(int row) const
{
    return reinterpret_cast<NativeFileRecord*>(GetItemDataAt(row));
}

void CNativeFilePane::FillFromTreeItem(HDATATREEITEM item)
{
    // m_tree is a QPointer and turns null when the tree is destroyed; the list then keeps the rows
    // it has.
    if (!m_tree || !item)
        return;
    setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    DeleteAllItems();
    // Each child goes in at index 0 and pushes the earlier ones down, so A, B, C in the tree
    // become C, B, A here. The sort column and direction stay as they were and are not applied to
    // the new rows.
    for (HDATATREEITEM c = m_tree->GetChildItem(item); c; c = m_tree->GetNextSiblingItem(c))
        InsertDataItem(m_tree->GetItemData(c), 0);
    QApplication::restoreOverrideCursor();
    setUpdatesEnabled(true);
}

// A repeated click on the same column flips the direction, and another column starts with
// m_sortFirst true. As the pane starts at column 0 with true, a first click on column 0 sorts with
// false, while one on column 2 sorts with true.
void CNativeFilePane::OnColumnClick(int column)
{
    if (column == m_sortColumn)
        m_sortFirst = !m_sortFirst;
    else {
        m_sortColumn = column;
        m_sortFirst = true;
    }
    // The keys are saved first because the list is emptied before it is refilled. This relies on
    // DeleteAllItems leaving the records themselves alive.
    std::vector<DataKey> rows;
    for (int i = 0; i < GetItemCount(); ++i)
        rows.push_back(GetItemDataAt(i));
    // Stable, so rows that compare equal keep the order they had, and an earlier sort by another
    // column survives within them. The "< 0" turns the three-way result into the strict ordering
    // that the algorithm requires.
    std::stable_sort(rows.begin(), rows.end(), [&](DataKey a, DataKey b) {
        return CompareRows(*reinterpret_cast<NativeFileRecord*>(a), *reinterpret_cast<NativeFileRecord*>(b),
                           m_sortColumn, m_sortFirst) < 0;
    });
    DeleteAllItems();
    // Index 0, as used in FillFromTreeItem, would turn the sorted order round.
    for (DataKey row : rows)
        InsertDataItem(row, -1);
}

// The work list callback captures this pane, so the returned object must not outlive it. The
// result of BuildWorkList can be ignored there, since a failure leaves the rows empty.
NativeActions CNativeFilePane::Actions()
{
    NativeActions actions;
    actions.host = m_host;
    actions.ask = Prompt;
    actions.workList = [this](char kind) {
        std::vector<NativeFileRecord*> rows;
        BuildWorkList(kind, rows);
        return rows;
    };
    return actions;
}

// A filter of 0 accepts every kind. With the Orb filter, a selection of Orb, wave, Orb yields two
// rows and one message, and the result is still true. An unreadable row instead discards the rows
// gathered so far, so no caller acts on half a list.
bool CNativeFilePane::BuildWorkList(char filter, std::vector<NativeFileRecord*>& rows)
{
    rows.clear();
    for (int i = 0; i < GetItemCount(); ++i) {
        if (IsTop() && !selectionModel()->isRowSelected(i, QModelIndex()))
            continue;
        NativeFileRecord* row = RowRecord(i);
        if (!row) {
            Prompt("Couldn't select HtiList Item", kCaption, MB_OK);
            rows.clear();
            return false;
        }
        if (filter && row->Kind() != filter) {
            Prompt(row->name + " is not a valid file type for this operation", kCaption, MB_OK);
            continue;
        }
        rows.push_back(row);
    }
    return true;
}

// Folders open from either list by selecting their tree item, but files act only in the top list.
// Passing the row's own path makes the action work on this row rather than on the whole selection.
void CNativeFilePane::OnDoubleClick(NativeFileRecord* row)
{
    if (!row)
        return;
    if (row->IsFolder()) {
        if (m_tree && row->head.treeItem)
            m_tree->SelectDataItem(static_cast<HDATATREEITEM>(row->head.treeItem));
        return;
    }
    if (!IsTop())
        return;
    NativeActions actions = Actions();
    switch (row->Kind()) {
    case kKindOrb: actions.LoadToChannel(&row->path, -1, -1); break;
    case kKindHelp: orbi::ShellOpen(row->path); break;
    case kKindDls:
    case kKindSf2: actions.SendToEditor(&row->path, row->Kind()); break;
    case kKindWave: actions.LoadToPiano(&row->path); break;
    default: break;
    }
}

void CNativeFilePane::OpenContextMenu(int row, const QPoint& screen)
{
    NativeFileRecord* record = RowRecord(row);
    // popup is an index into Menu146(); a record whose index lies outside the table gets no menu.
    if (!record || record->popup < 0 || record->popup >= static_cast<int>(Menu146().size()))
        return;
    const MenuPopup& popup = Menu146()[static_cast<std::size_t>(record->popup)];
    QMenu menu(parentWidget());
    menu.setObjectName(QString::fromLatin1(popup.name));
    for (const MenuEntry& e : popup.entries)
        menu.addAction(QString::fromLatin1(e.text))->setData(e.command);
    QAction* chosen = menu.exec(screen);
    // exec() blocks until the menu closes and returns null when it is dismissed, which is passed
    // on as command 0.
    OnCommand(chosen ? chosen->data().toInt() : 0);
}

// A null path tells the actions to fetch their rows through the work list callback, so these
// commands cover the whole selection.
void CNativeFilePane::OnCommand(int command)
{
    NativeActions actions = Actions();
    switch (command) {
    case kCmdLoadToChannel: actions.LoadToChannel(nullptr, -1, -1); return;
    case kCmdLoadToPiano: actions.LoadToPiano(nullptr); return;
    case kCmdOpenHelp: {
        std::vector<NativeFileRecord*> rows;
        if (BuildWorkList(kKindHelp, rows))
            for (NativeFileRecord* r : rows)
                orbi::ShellOpen(r->path);
        return;
    }
    case kCmdSendSf2: actions.SendToEditor(nullptr, kKindSf2); return;
    case kCmdSendDls: actions.SendToEditor(nullptr, kKindDls); return;
    case kCmdSendOrb: actions.SendToEditor(nullptr, kKindOrb); return;
    default: break;
    }
    if (!IsImportCommand(command))
        return;
    std::vector<NativeFileRecord*> rows;
    if (!BuildWorkList(0, rows))
        return;
    // The mask joins what all rows can contain. A help file beside a folder that holds waves gives
    // the help bit, the folder's contentKinds and kFolderFlag. It is computed before the rows are
    // moved into the dialog, which leaves the vector unusable here.
    std::uint32_t kinds = 0;
    for (NativeFileRecord* r : rows)
        kinds |= r->IsFolder() ? (r->contentKinds | kFolderFlag) : KindBit(r->Kind());
    CNativeImportDlg dialog(std::move(rows), kinds, m_host, this);
    dialog.exec();
}

void CNativeFilePane::mousePressEvent(QMouseEvent* event)
{
    CDataListCtrl::mousePressEvent(event);
    // The base class has already handled the press, so the selection is up to date. Another button
    // passes key 0, which means no row to drag.
    m_drag.Press(event->button() == Qt::LeftButton ? GetDataAtPoint(event->position().toPoint()) : 0,
                 event->position().toPoint());
}

// The query keeps the address of the point, so the caller's point must live until the host has
// answered.
ComponentDropQuery CNativeFilePane::Query(ComponentPoint& point, std::int32_t kind)
{
    return ComponentDropQuery{viewport(), &point, -1, -1, kind};
}

void CNativeFilePane::mouseMoveEvent(QMouseEvent* event)
{
    // Once the drag takes the movement, the base class no longer sees it and cannot extend the
    // selection with it. The callback selects the dragged row.
    if (!m_drag.Move(this, event->position().toPoint(), (event->buttons() & Qt::LeftButton) != 0, m_host,
                     [this](DataKey row) {
                         SelectItem(FindDataItem(row));
                         setFocus();
                     })) {
        CDataListCtrl::mouseMoveEvent(event);
        return;
    }
    event->accept();
}

void CNativeFilePane::mouseReleaseEvent(QMouseEvent* event)
{
    const DataKey row = m_drag.Release(this);
    if (!row) {
        CDataListCtrl::mouseReleaseEvent(event);
        return;
    }
    DropAt(reinterpret_cast<NativeFileRecord*>(row), event->position().toPoint());
    event->accept();
}

// Instrument targets are tried first and wave targets only if that fails, so both flags are never
// true together. Without a host both stay false, and Drop still runs to give the user its answer.
void CNativeFilePane::DropAt(NativeFileRecord* row, const QPoint& at)
{
    if (!row)
        return;
    ComponentPoint p{at.x(), at.y()};
    ComponentDropQuery instrument = Query(p, kDropInstrument);
    const bool toInstrument = m_host && m_host->ResolveDropTarget(&instrument);
    bool toWave = false;
    if (!toInstrument && m_host) {
        // A fresh point, so that nothing the first query did to p carries over into the second.
        ComponentPoint p2{at.x(), at.y()};
        ComponentDropQuery wave = Query(p2, kDropWave);
        toWave = m_host->ResolveDropTarget(&wave);
    }
    Actions().Drop(*row, toInstrument, instrument.port, instrument.channel, toWave);
}

void CNativeFilePane::mouseDoubleClickEvent(QMouseEvent* event)
{
    OnDoubleClick(reinterpret_cast<NativeFileRecord*>(GetDataAtPoint(event->position().toPoint())));
    event->accept();
}

void CNativeFilePane::contextMenuEvent(QContextMenuEvent* event)
{
    const QPoint at = viewport()->mapFromGlobal(event->globalPos());
    const int row = FindDataItem(GetDataAtPoint(at));
    event->accept();
    if (row < 0)
        return;
    // The row is selected before the menu opens because the commands of the top list work on the
    // selected rows.
    conv::SelectForMenu(this, row);
    OpenContextMenu(row, event->globalPos() + QPoint(5, 0));
}

// ---------------------------------------------------------------------------
CNativeFileBrowser::CNativeFileBrowser(QWidget* parent) : QWidget(parent), m_splitter(new CPaneSplitter(this))
{
    setObjectName(QStringLiteral("Orbconv-RightSideWindow"));
    auto* top = new conv::CTitledListWnd(QStringLiteral("Top"), QString::fromLatin1(String(kStrTopCaption)));
    m_top = new CNativeFilePane(QStringLiteral("Top"));
    top->SetList(m_top);
    m_splitter->AddRowPane(200, 100, top);
    // This list never enters the splitter, so it needs the browser as its parent to be destroyed
    // with it.
    auto* context = new conv::CTitledListWnd(QStringLiteral("CmpntMgr"), QString::fromLatin1(String(kStrCmpntCaption)),
                                             this);
    m_context = new CNativeFilePane(QStringLiteral("CmpntMgr"));
    context->SetList(m_context);
    context->hide();
    // Both panes get the same pair, and IsTop() compares the pane with the first of it; before
    // this it is false for both.
    m_top->SetPeers(m_top, m_context);
    m_context->SetPeers(m_top, m_context);
    if (parent)
        setGeometry(parent->rect());
    hide();
}

void CNativeFileBrowser::resizeEvent(QResizeEvent*)
{
    m_splitter->setGeometry(rect());
}

}  // namespace orbi::orbconv
