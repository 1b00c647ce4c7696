/*
 * Shows the rows that m_logic holds in a list control and turns clicks, drags, menu choices and
 * panel notifications into calls on that logic. A list item carries just an instrument's handle,
 * and RowOfData turns it back into an index into Rows() when a text or a row is needed. So the
 * logic's rows change first and the list is rebuilt from them afterwards. Mouse input arrives
 * through an event filter on the list's viewport, where press, move and release share m_pressAt
 * and m_dragRow. The keyboard widget is borrowed: the page takes it as a child on show and hides
 * it on hide.
 */
#include "host/ports/pages/ui/loaded_tab.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>

#include "host/core/app/host_globals.h"
#include "host/core/comp/component.h"
#include "host/core/host_seams.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/data_controls.h"
#include "host/core/ui/kit.h"
#include "host/core/util/settings.h"
#include "host/ports/pages/ui/pages_dialogs.h"

namespace orbi::host::pages {

using namespace orbi::host::ui;

namespace {

// This strip stays free at the bottom of the page even when there is no keyboard widget.
constexpr int kKeyboardHeight = 63;
constexpr int kDragImageBelow = 15;  // pixels from the pointer down to the dragged row's picture
// Pixel widths by column index. More entries than kLoadedColumns do not compile; fewer would leave
// the last columns at width 0.
constexpr int kWidths[kLoadedColumns] = {200, 80, 80, 100, 100, 100, 100};

QString Text(UINT id) { return QString::fromStdString(HostString(id)); }

}  // namespace

CLoadedInstrumentsTab::CLoadedInstrumentsTab(int port, CPagesEngine* engine, QWidget* keyboardWidget, QWidget* parent)
    : CPaneWnd(parent), m_logic(port, engine), m_keyboardWidget(keyboardWidget),
      m_host(GetHostObjectAs<CComponentHost>(HostObject::ComponentHost))
{
    // The frame is looked up when an edit is requested, not here, so the page can be built before
    // a frame exists; without one the edit does nothing.
    m_edit = [](const std::string& path, int editPort, int channel) {
        if (CFrameServices* frame = GetFrameServices())
            frame->EditInstrument(path, editPort, channel);
    };
    SetControlId(this, kPageId);
    setWindowTitle(Text(IDS_LOADED_PAGE));
    m_list = new CDataListCtrl(this, kLoadedColumns - 1);
    SetControlId(m_list, kListId);
    m_list->setWindowTitle(QStringLiteral("Loaded Instruments List"));
    QStringList titles;
    for (int c = 0; c < kLoadedColumns; ++c)
        titles << QString::fromStdString(CLoadedInstrumentsLogic::ColumnHeader(c));
    m_list->SetColumnTitles(titles);
    for (int c = 0; c < kLoadedColumns; ++c)  // the name left, the numbers right
        m_list->SetColumnFormat(c, kWidths[c], c == 0 ? Qt::AlignLeft : Qt::AlignRight);
    m_list->header()->setStretchLastSection(false);  // port 4's channels stay beside port 3's
    m_list->AddExtendedStyle(LVS_EX_FULLROWSELECT);
    m_list->header()->setSectionsMovable(true);
    m_list->header()->setSectionsClickable(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ApplyPageListColours(m_list);
    // The callback captures this and reads m_logic whenever a cell is drawn, which is why the
    // destructor has to remove the list before the members go.
    m_list->SetDisplayCallback([this](DataDisplayInfo& info) {
        const int row = RowOfData(info.data);
        info.text = QString::fromStdString(m_logic.CellText(row, info.column));
        info.image = info.column == 0 ? 12 : -1;
    });
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) { Sort(column); });
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        ShowMenu(m_list->viewport()->mapToGlobal(at), RowOfData(m_list->GetDataAtPoint(at)));
    });
    // Qt's item views receive their mouse events on the viewport, so a filter on the list itself
    // would miss them.
    m_list->viewport()->installEventFilter(this);
    Refill();
    Sort(0);  // column 0 is already the sort column: the first order is by name, descending
    m_list->SelectFirstItem();
}

// The list is a child widget, and the QWidget base would delete it only after m_logic and the
// other members are destroyed. Deleting it here keeps everything the display callback uses alive
// for as long as the list is.
CLoadedInstrumentsTab::~CLoadedInstrumentsTab()
{
    // The list asks the logic for its texts until it is gone.
    m_list->viewport()->removeEventFilter(this);
    delete m_list;
    m_list = nullptr;
}

// Searches the logic's current rows for the handle, so the result holds only until the rows are
// next filled or sorted. A handle that is not among them gives -1, which callers treat as "no
// row".
int CLoadedInstrumentsTab::RowOfData(DataKey data) const
{
    const auto& rows = m_logic.Rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].handle == data)
            return static_cast<int>(i);
    return -1;
}

void CLoadedInstrumentsTab::Refill()
{
    m_logic.Fill();
    ShowRows();
}

// Rebuilds the list from the rows the logic already holds. Callers whose logic call has just
// updated the rows use this instead of Refill, which would fill them a second time.
void CLoadedInstrumentsTab::ShowRows()
{
    m_list->DeleteAllItems();
    for (const PagesInstrument& i : m_logic.Rows())
        m_list->InsertDataItem(i.handle, -1);
}

// The logic keeps the sort state and reorders its rows; the list is then emptied and filled in the
// new order. Removing the items drops the selection too, so the constructor selects the first row
// after its call to this.
void CLoadedInstrumentsTab::Sort(int column)
{
    m_logic.ClickColumn(column);
    m_list->DeleteAllItems();
    for (const PagesInstrument& i : m_logic.Rows())
        m_list->InsertDataItem(i.handle, -1);
}

void CLoadedInstrumentsTab::BroadcastUpdate(int code, long argument)
{
    switch (m_logic.Notify(code, argument)) {
    case LoadedListAction::kRefill:
        ShowRows();  // the logic has read the rows
        break;
    case LoadedListAction::kClear:
        m_list->DeleteAllItems();
        m_list->viewport()->update();
        break;
    // The items stay in place, and the display callback supplies the current texts as they are
    // redrawn.
    case LoadedListAction::kRepaint:
        m_list->RedrawItems();
        break;
    case LoadedListAction::kNone:
        break;
    }
}

void CLoadedInstrumentsTab::DoubleClickRow(int row, bool shift)
{
    m_logic.DoubleClick(row, shift);
}

// The row counts only for edit and help, which do nothing when it is out of range; the unload
// commands and the export work without one.
void CLoadedInstrumentsTab::RunCommand(int command, int row)
{
    const auto& rows = m_logic.Rows();
    const bool onRow = row >= 0 && row < static_cast<int>(rows.size());
    switch (command) {
    case kCmdEdit:
        if (onRow && m_edit) {
            // Both start at -1, so that is what the handler gets where EditTarget sets nothing.
            int port = -1, channel = -1;
            m_logic.EditTarget(row, port, channel);
            m_edit(rows[static_cast<std::size_t>(row)].path, port, channel);
        }
        break;
    case kCmdHelp:
        if (onRow) {
            const std::string help = InstrumentHelpFile(rows[static_cast<std::size_t>(row)].path);
            if (!help.empty())
                DesktopOpen(help);
        }
        break;
    case kCmdUnloadSelected:
    case kCmdUnloadAll:
    case kCmdUnloadUnmapped: {
        m_list->setUpdatesEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (command == kCmdUnloadSelected) {
            // List positions are translated through their handles into logic rows, and all of them
            // are collected before the unload can change Rows().
            std::vector<int> selected;
            for (const QModelIndex& i : m_list->selectionModel()->selectedRows())
                selected.push_back(RowOfData(m_list->GetItemDataAt(i.row())));
            m_logic.UnloadSelected(selected);
        } else if (command == kCmdUnloadAll) {
            m_logic.UnloadAll();
        } else {
            m_logic.UnloadUnmapped();
        }
        // The refill comes before the cursor and the updates are restored, so the user sees the
        // finished list and not the steps between.
        Refill();
        QApplication::restoreOverrideCursor();
        m_list->setUpdatesEnabled(true);
        break;
    }
    case kCmdExport:
        ExportPatchNamesToFile();
        break;
    default:
        break;
    }
}

// Returns false both on Cancel and on a failed write, but only the failed write shows a message.
bool CLoadedInstrumentsTab::ExportPatchNamesToFile()
{
    // The process's current directory is borrowed to choose the starting folder: if the remembered
    // folder no longer exists, setCurrent fails and the dialog starts in the present one. It has
    // to be put back before any return.
    const QString saved = QDir::currentPath();
    const std::string last = CLoadedInstrumentsLogic::LastExportDirectory();
    if (!last.empty())
        QDir::setCurrent(QString::fromStdString(last));
    FileDialogRequest r;
    r.parent = this;
    r.title = Text(IDS_LOADED_EXPORT_TITLE);
    r.filter = Text(IDS_LOADED_EXPORT_FILTER);
    r.folder = QDir::currentPath();
    r.save = true;
    QString chosen;
    const bool picked = AskFile(r, chosen);
    // This must run before the directory is restored: on Cancel it stores the current path, which
    // would otherwise be the saved directory and would overwrite the remembered export folder.
    CLoadedInstrumentsLogic::RememberExportDirectory(
        picked ? PathFolder(chosen.toStdString()) : QDir::currentPath().toStdString());
    QDir::setCurrent(saved);
    if (!picked)
        return false;
    const bool written = ExportPatchNames(chosen.toStdString(), m_logic.Rows());
    if (!written)
        AskUser(nullptr, MakePrompt(IDS_LOADED_EXPORT_FAILED,
                                    FormatHostString(IDS_LOADED_EXPORT_FAILED, chosen.toStdString().c_str()),
                                    MB_OK | MB_ICONEXCLAMATION, 0));
    m_list->viewport()->update();
    return written;
}

void CLoadedInstrumentsTab::ShowMenu(const QPoint& global, int row)
{
    const LoadedMenuState s = m_logic.MenuState(row);
    QMenu menu(this);
    const auto add = [&](UINT text, int command, bool enabled) {
        QAction* a = menu.addAction(Text(text));
        a->setData(command);
        a->setEnabled(enabled);
    };
    add(IDS_LOADED_MENU_EDIT, kCmdEdit, s.edit);
    add(IDS_LOADED_MENU_HELP, kCmdHelp, s.help);
    menu.addSeparator();
    add(IDS_LOADED_MENU_UNLOAD_SELECTED, kCmdUnloadSelected, s.unloadSelected);
    add(IDS_LOADED_MENU_UNLOAD_ALL, kCmdUnloadAll, s.unloadAll);
    add(IDS_LOADED_MENU_UNLOAD_UNMAPPED, kCmdUnloadUnmapped, s.unloadUnmapped);
    menu.addSeparator();
    add(IDS_LOADED_MENU_EXPORT, kCmdExport, s.exportNames);
    // The command travels in the action's data. exec() returns null when the menu is dismissed,
    // and then nothing runs.
    if (QAction* chosen = menu.exec(global))
        RunCommand(chosen->data().toInt(), row);
}

// Ends the drag and assigns the row if the drop lands on a target. The row index is copied and the
// drag state, picture and cursor are undone first, so the early returns below leave no drag
// behind.
bool CLoadedInstrumentsTab::EndDrag(const QPoint& global)
{
    const int row = m_dragRow;
    m_dragRow = -1;
    m_list->EndDragImage();
    QApplication::restoreOverrideCursor();
    if (!m_host || row < 0)
        return false;
    // The point is relative to the list, not its viewport, because the query names m_list as the
    // widget it belongs to.
    const QPoint local = m_list->mapFromGlobal(global);
    ComponentPoint point{local.x(), local.y()};
    ComponentDropQuery query{m_list, &point, m_logic.Port(), -1, kDropInstrument};
    if (!m_host->ResolveDropTarget(&query))
        return false;
    return m_logic.Assign(row, query.channel);
}

// Returning true keeps an event from the list. Double clicks are always kept back, and so are
// moves and the release while a row is dragged; otherwise the list would go on changing its
// selection under the drag. A press passes through so that the list can still select.
bool CLoadedInstrumentsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_list || watched != m_list->viewport())
        return CPaneWnd::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        const int row = RowOfData(m_list->GetDataAtPoint(e->position().toPoint()));
        if (row >= 0)
            DoubleClickRow(row, (e->modifiers() & Qt::ShiftModifier) != 0);
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // A press only records where it happened; the drag starts in the move case once the
        // pointer has gone far enough.
        if (e->button() == Qt::LeftButton)
            m_pressAt = e->position().toPoint();
        if (parentWidget() && parentWidget()->parentWidget())
            parentWidget()->parentWidget()->update();
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!(e->buttons() & Qt::LeftButton))
            break;
        // The distance is the sum of both axes: with a start distance of 10, a move of 6 right and
        // 4 down begins a drag.
        if (m_dragRow < 0 && (e->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            // The row is taken from where the button went down, so a quick move that has already
            // left the row still drags the right one. A press outside the rows leaves -1, and the
            // move goes on to the list.
            m_dragRow = RowOfData(m_list->GetDataAtPoint(m_pressAt));
            if (m_dragRow >= 0) {
                // One override cursor is pushed per drag. Later moves change it in place, and the
                // single restore in EndDrag removes it.
                QApplication::setOverrideCursor(Qt::ForbiddenCursor);
                // The row's picture follows the pointer, kDragImageBelow pixels below it.
                m_list->BeginDragImage(m_list->indexAt(m_pressAt).row(),
                                       e->globalPosition().toPoint() + QPoint(0, kDragImageBelow));
            }
        }
        if (m_dragRow >= 0)
            m_list->MoveDragImage(e->globalPosition().toPoint() + QPoint(0, kDragImageBelow));
        // Without a host the forbidden cursor stays for the whole drag, matching EndDrag, which
        // then assigns nothing.
        if (m_dragRow >= 0 && m_host) {
            const QPoint local = m_list->mapFromGlobal(e->globalPosition().toPoint());
            ComponentPoint point{local.x(), local.y()};
            ComponentDropQuery query{m_list, &point, m_logic.Port(), -1, kDropInstrument};
            QApplication::changeOverrideCursor(m_host->DropTargetFromPoint(&query, false) ? Qt::ArrowCursor
                                                                                          : Qt::ForbiddenCursor);
        }
        if (m_dragRow >= 0)
            return true;
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_dragRow >= 0) {
            EndDrag(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            return true;
        }
        break;
    default:
        break;
    }
    return CPaneWnd::eventFilter(watched, event);
}

// At a height of 300 the list gets 237 and the keyboard starts at y 237. The keyboard is placed
// only while it is this page's child, since another parent may hold it.
void CLoadedInstrumentsTab::resizeEvent(QResizeEvent*)
{
    m_list->setGeometry(0, 0, width(), std::max(0, height() - kKeyboardHeight));
    if (m_keyboardWidget && m_keyboardWidget->parentWidget() == this)
        m_keyboardWidget->setGeometry(0, height() - kKeyboardHeight, width(), kKeyboardHeight);
}

void CLoadedInstrumentsTab::showEvent(QShowEvent*)
{
    if (m_keyboardWidget) {
        // Qt hides a widget when its parent changes, so the geometry and the show() have to
        // follow.
        m_keyboardWidget->setParent(this);
        m_keyboardWidget->setGeometry(0, height() - kKeyboardHeight, width(), kKeyboardHeight);
        m_keyboardWidget->show();
    }
    if (m_logic.Refresh())
        ShowRows();
}

// If another parent has already taken the keyboard, it is left visible there.
void CLoadedInstrumentsTab::hideEvent(QHideEvent*)
{
    if (m_keyboardWidget && m_keyboardWidget->parentWidget() == this)
        m_keyboardWidget->hide();
}

}  // namespace orbi::host::pages
