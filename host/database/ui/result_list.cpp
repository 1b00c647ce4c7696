/*
 * Shows the records of a result list model as rows and turns mouse, keyboard and menu input into
 * calls on that model. The model reaches the rows and the host through two adapters owned by the
 * list, and each row's key is the address of its record. A drag is run by hand: a press notes the
 * row, a move far enough grabs the mouse, and a release asks the host for the target and hands the
 * record to the model. Drag state lives in a few members that must be cleared together, whichever
 * way the drag ends.
 */
#include "host/database/ui/result_list.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>

#include "host/core/comp/component.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/rules/resources.h"
#include "host/core/ui/skin.h"
#include "host/database/ui/loader_pane.h"

using namespace orbi::db;

namespace {

// The rules and the component interface each have their own constants, and values pass between
// them without translation, so the two sets must stay equal.
static_assert(kResultChannelHostChoice == kChannelHostChoice && kResultChannelCurrent == kChannelCurrent &&
              kResultPortCurrent == kPortCurrent);
static_assert(kResultDragInstrument == kDropInstrument && kResultDragWave == kDropWave &&
              kResultDragArticulation == kDropArticulation && kResultDragPerformance == kDropPerformance);

constexpr DWORD kHeaderDragDrop = 0x10;
// One width for each title, in the order Name, Size, Type, Modified.
constexpr int kColumnWidths[] = {kNameWidthMax, 70, 80, 110};

}  // namespace

class CSoundseekResultList::Rows final : public ResultRowsPort {
public:
    explicit Rows(CSoundseekResultList& list) : m_list(list) {}
    int Count() const override { return m_list.GetItemCount(); }
    SoundseekRecord* At(int row) const override { return m_list.RecordAt(row); }
    // The record's address becomes the row's key, which is how RecordAt and the display callback
    // get back to it.
    int Insert(SoundseekRecord* record, int row, int indent) override
    {
        return m_list.InsertIndentedItem(reinterpret_cast<DataKey>(record), row, indent);
    }
    // Deletion goes by key, so the row number is first turned into its record's address.
    void Delete(int row) override { m_list.DeleteDataItem(m_list.GetItemDataAt(row)); }
    bool IsSelected(int row) const override
    {
        return m_list.IsRowSelected(row);
    }
    void SetRedraw(bool on) override { m_list.setUpdatesEnabled(on); }

private:
    CSoundseekResultList& m_list;
};

// The host services as the rules use them.
class CSoundseekResultList::Host final : public ResultHostPort {
public:
    // Channel and port are narrowed to eight bits. The request borrows the path's characters,
    // which last only as long as this call. Without a host the load simply fails.
    bool LoadInstrument(const std::string& path, int index, int channel, int port, bool start) override
    {
        if (!host)
            return false;
        ComponentLoadRequest request{path.c_str(), index, static_cast<std::uint8_t>(channel),
                                     static_cast<std::uint8_t>(port)};
        return host->LoadInstrument(&request, start);
    }
    bool AddWave(const std::string& path, bool downloadNow) override
    {
        if (!host)
            return false;
        ComponentWaveRequest request{path.c_str(), 0};
        return host->AddWave(&request, downloadNow);
    }
    // Null until SetHost gives one; not owned, so nothing here deletes it.
    CComponentHost* host = nullptr;
};

CSoundseekResultList::CSoundseekResultList(QWidget* parent)
    : CDataListCtrl(parent, 3), m_rows(std::make_unique<Rows>(*this)), m_host(std::make_unique<Host>())
{
    setObjectName(QStringLiteral("Soundseek Result List"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Qt's own drag and drop is off because the mouse handlers below run the drag themselves.
    setDragEnabled(false);
    // Makes the first model. It needs the two adapters, which the initializer list has already
    // built.
    SetEnvironment({});
    m_formatters.SetImageBase(0);
    // Runs for a cell when its text or image is wanted. The formatter writes UTF-8 into a local
    // buffer, and only the first column takes over the image number.
    SetDisplayCallback([this](DataDisplayInfo& info) {
        char text[kDataTextLimit + 1] = {};
        ListDisplayInfo request;
        request.mask = kListItemText | kListItemImage;
        request.subItem = info.column;
        request.text = text;
        request.textMax = sizeof text;
        m_formatters.FormatItem(reinterpret_cast<const SoundseekRecord*>(info.data), &request,
                                m_model->FirstColumnMode());
        info.text = QString::fromUtf8(text);
        if (info.column == 0)
            info.image = request.image;
    });
}

CSoundseekResultList::~CSoundseekResultList()
{
    // The rows go before the records the model owns.
    DeleteAllItems();
}

void CSoundseekResultList::SetEnvironment(ResultListEnvironment environment)
{
    // The list's own adapter replaces whatever host the caller put in, so host calls of the model
    // go through m_host.
    environment.host = m_host.get();
    if (!environment.message)
        environment.message = [this](const std::string& text) {
            QMessageBox::information(this, QApplication::applicationName(), QString::fromStdString(text));
        };
    // The row keys point to records of the model about to be replaced, so the rows must go first.
    DeleteAllItems();
    m_model = std::make_unique<CResultListModel>(*m_rows, std::move(environment));
}

void CSoundseekResultList::SetHost(CComponentHost* host)
{
    // The model holds the adapter, not the host, so the host can be changed or set to null without
    // making a new model.
    m_host->host = host;
}

bool CSoundseekResultList::Create()
{
    // The bitmap can be loaded only after it is registered.
    RegisterLoaderResources();
    ImageList() = CutImages(QPixmap::fromImage(LoadBitmapResource(kLoaderListBitmap)), kResultImageSize,
                            kResultImageSize);
    setIconSize(QSize(kResultImageSize, kResultImageSize));
    AddExtendedStyle(kHeaderDragDrop);
    header()->setSectionsMovable(true);
    SetColumnTitles({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Modified")});
    for (int c = 0; c < 4; ++c)
        header()->resizeSection(c, kColumnWidths[c]);
    SkinColours(this);
    m_model->Sort(kColumnName, true);
    SelectFirstItem();
    return true;
}

void CSoundseekResultList::SetFirstColumnMode(int mode)
{
    // When the model reports no change, the titles, widths and rows stay as they are.
    if (!m_model->SetFirstColumnMode(mode))
        return;
    if (mode == 0) {
        SetColumnTitles({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Modified")});
        // Names cap the column's width and paths give it a minimum. A width the user set is kept
        // as long as it lies within that bound.
        header()->resizeSection(0, std::min(header()->sectionSize(0), kNameWidthMax));
    } else {
        SetColumnTitles({QStringLiteral("Path"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Modified")});
        header()->resizeSection(0, std::max(header()->sectionSize(0), kPathWidthMin));
    }
    RedrawItems();
}

bool CSoundseekResultList::IsRowSelected(int row) const
{
    // Column 0 can speak for the row because selection works by whole rows.
    return selectionModel() && selectionModel()->isSelected(model()->index(row, 0));
}

SoundseekRecord* CSoundseekResultList::RecordAt(int row) const
{
    return reinterpret_cast<SoundseekRecord*>(GetItemDataAt(row));
}

void CSoundseekResultList::Execute(int command, int row)
{
    if (!RecordAt(row))
        return;
    // The model gets the command first; only one it does not handle goes on to m_commands, if that
    // is set.
    if (!m_model->Execute(command, row) && m_commands)
        m_commands(command, row);
}

void CSoundseekResultList::mousePressEvent(QMouseEvent* event)
{
    // A press while a drag holds the mouse (its release never came): the drag ends unused.
    CancelDrag();
    const DataHitTest hit = HitTestPoint(event->position().toPoint());
    // Point and row are kept for mouseMoveEvent, which measures from them whether a drag begins.
    m_pressPoint = event->position().toPoint();
    m_pressRow = hit.row;
    if (event->button() != Qt::LeftButton) {
        m_model->SetClickOnIcon(false);
        CDataListCtrl::mousePressEvent(event);
        return;
    }
    const bool onIcon = hit.row >= 0 && (hit.flags & LVHT_ONITEMICON) != 0;
    // The model learns whether the icon was hit before the base class handles the press. The row
    // is toggled only afterwards, since that may change the rows the hit test was made on.
    m_model->SetClickOnIcon(onIcon);
    CDataListCtrl::mousePressEvent(event);
    if (onIcon && m_model->ToggleRow(hit.row))
        RedrawItems();
}

void CSoundseekResultList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class is not called. The first click's release has cleared m_pressRow, so moving
    // with the button held after a double click starts no drag.
    const int row = HitTestPoint(event->position().toPoint()).row;
    if (row >= 0)
        m_model->DoubleClick(row);
    event->accept();
}

void CSoundseekResultList::BeginDrag(int row)
{
    SoundseekRecord* record = RecordAt(row);
    if (!record)
        return;
    // Dragging a row outside the selection selects it first, even if its record then turns out to
    // have no drag format.
    if (!IsRowSelected(row))
        SelectItem(row);
    const std::int32_t format = DragFormatOf(record);
    if (!format)
        return;
    // Borrowed from the model; it must stay alive until the drag ends.
    m_dragged = record;
    m_dragFormat = format;
    m_capturing = true;
    // The row's picture follows the pointer.
    const QRect rowRect = visualRect(model()->index(row, 0)).united(visualRect(model()->index(row, model()->columnCount() - 1)));
    // A window of its own without a parent, so that the picture can leave the list. It lets mouse
    // events through and so does not get in the pointer's way.
    m_dragImage = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    m_dragImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dragImage->setObjectName(QStringLiteral("Drag Image"));
    m_dragImage->setPixmap(viewport()->grab(rowRect));
    m_dragImage->resize(rowRect.size());
    // Placed before it is shown, so it does not appear elsewhere first.
    MoveDragImage(m_pressPoint);
    m_dragImage->show();
    // The viewport is where Qt delivers the list's mouse events; the list's own frame takes none.
    viewport()->grabMouse();
}

void CSoundseekResultList::CancelDrag()
{
    // Callers need not know whether a drag is on: without one this does nothing.
    if (!m_capturing)
        return;
    viewport()->releaseMouse();
    m_capturing = false;
    m_dragImage.reset();
    unsetCursor();
    m_dragged = nullptr;
    m_dragFormat = 0;
    // Without this, the next move with the button still down would start the drag again.
    m_pressRow = -1;
}

void CSoundseekResultList::MoveDragImage(const QPoint& point)
{
    if (m_dragImage)
        m_dragImage->move(viewport()->mapToGlobal(point) + QPoint(0, kDragImageOffset));
}

void CSoundseekResultList::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // The distance is the sum of both axes. With a drag distance of 10, a press at (40, 20) and a
    // move to (46, 24) give 6 + 4 = 10, which starts the drag. The base class never sees moves, so
    // it cannot extend the selection with them.
    if (!m_capturing) {
        if ((event->buttons() & Qt::LeftButton) && m_pressRow >= 0 &&
            (point - m_pressPoint).manhattanLength() >= QApplication::startDragDistance())
            BeginDrag(m_pressRow);
        event->accept();
        return;
    }
    // Stays false without a host, so the forbidden cursor shows everywhere.
    bool valid = false;
    if (m_host->host) {
        // The host maps the point from the list window; mouse events come in the viewport's.
        const QPoint inList = viewport()->mapTo(this, point);
        ComponentPoint at{inList.x(), inList.y()};
        ComponentDropQuery query{this, &at, 0, 0, m_dragFormat};
        // Only the yes or no is used here; the port and channel are worked out at the drop.
        valid = m_host->host->DropTargetFromPoint(&query, false);
    }
    MoveDragImage(point);
    setCursor(valid ? Qt::ArrowCursor : Qt::ForbiddenCursor);
    event->accept();
}

void CSoundseekResultList::EndDrag(const QPoint& point, bool shift)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The grab, the flag and the picture go before the host and the model are called. If the drop
    // opens a message box and the list loses focus, CancelDrag then finds no drag and leaves
    // things alone.
    viewport()->releaseMouse();
    m_capturing = false;
    m_dragImage.reset();
    unsetCursor();
    SoundseekRecord* dragged = m_dragged;
    m_dragged = nullptr;
    if (m_host->host) {
        const QPoint inList = viewport()->mapTo(this, point);
        ComponentPoint at{inList.x(), inList.y()};
        ComponentDropQuery query{this, &at, -1, -1, m_dragFormat};
        // Port and channel are read only after the host has accepted the point; otherwise the drop
        // is silently dropped.
        if (m_host->host->ResolveDropTarget(&query))
            m_model->Drop(dragged, query.port, query.channel, shift);
    }
    // Cleared this late because the query above still needs the format.
    m_dragFormat = 0;
    // Pairs with the wait cursor set at the top. Override cursors stack, so an early return added
    // in between would leave it on.
    QApplication::restoreOverrideCursor();
}

void CSoundseekResultList::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared for any button, so a later move cannot start a drag from an old press.
    m_pressRow = -1;
    // Releasing another button during a drag does not end it; that event goes to the base class.
    if (m_capturing && event->button() == Qt::LeftButton) {
        EndDrag(event->position().toPoint(), (event->modifiers() & Qt::ShiftModifier) != 0);
        event->accept();
        return;
    }
    CDataListCtrl::mouseReleaseEvent(event);
}

void CSoundseekResultList::keyPressEvent(QKeyEvent* event)
{
    // Escape is used up only during a drag; otherwise it reaches the base class like other keys.
    if (m_capturing && event->key() == Qt::Key_Escape) {
        CancelDrag();
        event->accept();
        return;
    }
    CDataListCtrl::keyPressEvent(event);
}

void CSoundseekResultList::hideEvent(QHideEvent* event)
{
    // A hidden list must not keep the mouse grabbed, or other windows would get no mouse events.
    CancelDrag();
    CDataListCtrl::hideEvent(event);
}

void CSoundseekResultList::focusOutEvent(QFocusEvent* event)
{
    // Another window came forward (a message, a menu): the mouse is not kept.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        CancelDrag();
    CDataListCtrl::focusOutEvent(event);
}

void CSoundseekResultList::contextMenuEvent(QContextMenuEvent* event)
{
    const QPoint at = viewport()->mapFromGlobal(event->globalPos());
    const int row = HitTestPoint(at).row;
    event->accept();
    if (row < 0 || !RecordAt(row))
        return;
    // A click inside the selection leaves it as it is, so a command can apply to several rows.
    // This comes before the menu state is asked for.
    if (!IsRowSelected(row))
        SelectItem(row);
    const ResultMenuState state = m_model->MenuState();
    // Registers only once, so calling it again costs nothing, and the menu is found even if Create
    // has not run.
    RegisterLoaderResources();
    const orbi::host::MenuTemplate* resource = orbi::host::FindMenuResource(kDatabaseMenus);
    // The first entry is the tree's menu and the second this list's, so fewer than two entries
    // means there is nothing to show.
    if (!resource || resource->items.size() < 2)
        return;
    std::unique_ptr<QMenu> menu(orbi::host::ui::BuildMenu(orbi::host::MenuTemplate{resource->items[1].items}, nullptr,
                                                          parentWidget() ? parentWidget() : this));
    menu->setObjectName(QStringLiteral("DatabaseMenu"));
    // Each action carries its command number as data, which serves both to enable it and to run
    // it.
    for (QAction* action : menu->actions())
        action->setEnabled(state.Enabled(action->data().toInt()));
    // Null when the menu is dismissed. Execute looks the row up again, since rows may have gone
    // while the menu was open.
    if (QAction* chosen = menu->exec(event->globalPos() + QPoint(5, 0)))
        Execute(chosen->data().toInt(), row);
}
