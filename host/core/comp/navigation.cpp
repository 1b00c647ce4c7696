/*
 * Draws the navigation list and shows the chosen item in the morph pane host.
 * CNavigationPane::Fill builds the item list, adds the rows and opens the stored view; after that
 * a row change by the user runs through OnSelectionChanged to CMorphPaneHost::ShowItem, and the
 * item's id is stored for the next Fill. Row changes made by the code are masked by m_selecting,
 * so they neither show nor store anything by themselves. The panes register themselves in
 * process-wide places, and the morph pane host has to exist before Fill, because the panels are
 * built as its children.
 */
#include "host/core/comp/navigation.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>

#include "host/core/app/host_events.h"
#include "host/core/app/host_globals.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/util/settings.h"

namespace orbi::comp {

namespace {

using orbi::host::HostObject;

// Null when there is no skin or it lacks the picture; the callers then leave that part undrawn.
const QPixmap* SkinPixmap(int index) { return g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(index) : nullptr; }

QFont SkinFont(int index, const QFont& fallback)
{
    const QFont* font = g_pSkinBitmaps ? g_pSkinBitmaps->GetFont(index) : nullptr;
    return font ? *font : fallback;
}

// Draws one entry as the list's owner draw does.
class NavItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), kNavRowHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // An entry without an item pointer is left blank; AddEntry inserts the entry before it
        // sets that pointer.
        if (!index.data(CNavigationListBox::kItemRole).value<void*>())
            return;
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const QString text = index.data(Qt::DisplayRole).toString();
        painter->save();
        QFont font = SkinFont(selected ? kSkinFontSelected : kSkinFontNormal, painter->font());
        // Without a skin there is no separate font for the selected row, so bold type marks it.
        if (!g_pSkinBitmaps && selected)
            font.setBold(true);
        // A label wider than the room left of the strip is drawn in a smaller size, never cut.
        const int room = r.width() - kNavTextLeft - kNavStripWidth;
        // A font set in points reports a pixel size of -1. The size really used is put in its
        // place so that the loop below can count down from it.
        if (font.pixelSize() <= 0)
            font.setPixelSize(QFontInfo(font).pixelSize());
        // Shrinks one pixel at a time until the label fits or the smallest size is reached; a
        // label at 14 that first fits at 12 takes two rounds.
        while (font.pixelSize() > kNavSmallestTextPixels && QFontMetrics(font).horizontalAdvance(text) > room)
            font.setPixelSize(font.pixelSize() - 1);
        painter->setFont(font);
        const QSize extent = QFontMetrics(font).size(Qt::TextSingleLine, text);
        painter->fillRect(QRect(QPoint(r.left() + kNavTextLeft, r.top() + kNavTextTop), extent), NavigationColour());
        // The icons lie side by side in one picture, so icon 3 is cut out starting at x = 3 *
        // kNavIconSize.
        const int icon = index.data(CNavigationListBox::kIconRole).toInt();
        if (const QPixmap* icons = SkinPixmap(kSkinNavIcons))
            painter->drawPixmap(QPoint(r.left() + 2, r.top() + 2), *icons,
                                QRect(icon * kNavIconSize, 0, kNavIconSize, kNavIconSize));
        // The source y is the row's own y in the viewport: a row at y 40 copies the strip from y
        // 40. Neighbouring rows thus join into one unbroken picture, which paintEvent continues
        // below the last row.
        if (const QPixmap* strip = SkinPixmap(kSkinNavStrip))
            painter->drawPixmap(QPoint(r.left() + r.width() - kNavStripWidth, r.top()), *strip,
                                QRect(kNavStripOffset, r.top(), kNavStripWidth, r.height()));
        painter->setPen(Qt::white);
        painter->drawText(QRect(r.left() + kNavTextLeft, r.top() + kNavTextTop, extent.width() + 1, extent.height()),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        painter->restore();
    }
};

}  // namespace

QColor NavigationColour() { return QColor(0x66, 0x89, 0x8F); }

// Component items carry their category as id, so one switch serves both kinds. Ids not named here
// share the ports' icon 0, and no id maps to 6.
int NavIconIndex(int viewId)
{
    switch (viewId) {
    case kViewPort1:
    case kViewPort2:
    case kViewPort3:
    case kViewPort4:
        return 0;
    case kViewDiagnostics:
    case kComponentInstrumentEditors:
        return 1;
    case kComponentWaveEditors:
        return 2;
    case kViewHelp:
    case kComponentSequencers:
    case kComponentSampleConverters:
    case kComponentEffects:
        return 3;
    case kViewSettings:
        return 4;
    case kViewDspStation:
        return 5;
    case kViewUnused:
        return 7;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// CMorphPaneHost

CMorphPaneHost::CMorphPaneHost(QWidget* parent) : CPaneWnd(parent)
{
    setObjectName(QStringLiteral("MorphPane"));
    orbi::host::ui::SetControlId(this, kIdMorphPaneHost);
    // A host created later takes over the place, which is why the destructor clears it only while
    // it still names this object.
    orbi::host::SetHostObject(HostObject::MorphPaneHost, this);
}

CMorphPaneHost::~CMorphPaneHost()
{
    if (GetMorphPaneHost() == this)
        orbi::host::SetHostObject(HostObject::MorphPaneHost, nullptr);
}

// Swaps the visible item: the old one is told to hide and its windows are hidden before the new
// one appears. A null item leaves the host empty, with the window title unchanged.
void CMorphPaneHost::ShowItem(NavItem* item)
{
    // Choosing the current item again changes nothing, so the component gets no second ShowPane
    // and the focus stays where it is.
    if (item == m_current)
        return;
    if (NavItem* old = m_current) {
        if (old->HasInterface()) {
            old->current->ShowPane(false);
            old->current->ShowView(false);
        }
        // Hidden here as well, since a built-in panel has no interface to be told. The QPointer is
        // null if the window has been deleted meanwhile.
        if (old->mainWindow)
            old->mainWindow->hide();
        if (old->viewWindow)
            old->viewWindow->hide();
    }
    m_current = item;
    if (!item)
        return;
    if (item->HasInterface())
        item->current->ShowPane(true);
    if (QWidget* window = item->mainWindow) {
        // Resizing the host adjusts only the current window, so one that was hidden may still have
        // an old size and is fitted here.
        window->setGeometry(rect());
        window->show();
        window->setFocus();
    }
    setWindowTitle(QString::fromStdString(item->name));
}

void CMorphPaneHost::resizeEvent(QResizeEvent* event)
{
    CPaneWnd::resizeEvent(event);
    if (m_current && m_current->mainWindow)
        m_current->mainWindow->setGeometry(0, 0, event->size().width(), event->size().height());
}

CMorphPaneHost* GetMorphPaneHost() { return orbi::host::GetHostObjectAs<CMorphPaneHost>(HostObject::MorphPaneHost); }

void SendRestoreTab(QWidget* window)
{
    if (!window)
        return;
    // sendEvent delivers before it returns, so the event can live on the stack.
    orbi::host::HostEvent restore(orbi::host::WM_HOST_RESTORE_TAB);
    QCoreApplication::sendEvent(window, &restore);
}

// ---------------------------------------------------------------------------------------------
// CNavigationListBox

CNavigationListBox::CNavigationListBox(QWidget* parent) : QListWidget(parent)
{
    orbi::host::ui::SetControlId(this, kIdNavigationList);
    setItemDelegate(new NavItemDelegate(this));
    // Lets the view measure one row and use that for all, which holds because each entry has the
    // height kNavRowHeight.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills the whole viewport itself, so Qt need not fill it beforehand.
    viewport()->setAutoFillBackground(false);
}

void CNavigationListBox::AddEntry(NavItem* item)
{
    // Passing the list as parent appends the entry and makes the list its owner. The NavItem is
    // stored as a plain pointer and stays with CNavItemList, so it has to outlive the row.
    auto* entry = new QListWidgetItem(QString::fromStdString(item->name), this);
    entry->setData(kItemRole, QVariant::fromValue(static_cast<void*>(item)));
    entry->setData(kIconRole, NavIconIndex(item->id));
    entry->setSizeHint(QSize(0, kNavRowHeight));
}

NavItem* CNavigationListBox::ItemAt(int row) const
{
    const QListWidgetItem* entry = item(row);
    return entry ? static_cast<NavItem*>(entry->data(kItemRole).value<void*>()) : nullptr;
}

// Gives -1 for an item without a row, such as a converter or an effect, which Fill does not list.
int CNavigationListBox::RowOf(const NavItem* navItem) const
{
    for (int row = 0; row < count(); ++row)
        if (ItemAt(row) == navItem)
            return row;
    return -1;
}

void CNavigationListBox::paintEvent(QPaintEvent* event)
{
    {
        // The background: the list colour, the skin's edge tiled down the left, and below the
        // last entry the rest of the right-edge strip.
        QPainter painter(viewport());
        // This painter lives in its own block so that it ends before the base class opens another
        // on the same viewport to draw the rows; two cannot be active on it at once.
        const QRect client = viewport()->rect();
        painter.fillRect(client, NavigationColour());
        if (const QPixmap* edge = SkinPixmap(kSkinNavEdge); edge && edge->height() > 0)
            for (int y = 0; y < client.height(); y += edge->height())
                painter.drawPixmap(0, y, *edge);
        if (count() > 0)
            if (const QPixmap* strip = SkinPixmap(kSkinNavStrip)) {
                const QRect last = visualItemRect(item(count() - 1));
                // With the last row ending at y 160 and a strip 400 high, the lower 240 pixels are
                // drawn from y 160 on, following directly from the slices the rows drew.
                const int top = last.top() + last.height();
                if (strip->height() > top)
                    painter.drawPixmap(QPoint(last.left() + last.width() - kNavStripWidth, top), *strip,
                                       QRect(kNavStripOffset, top, kNavStripWidth, strip->height() - top));
            }
    }
    QListWidget::paintEvent(event);
}

// ---------------------------------------------------------------------------------------------
// CNavigationPane

CNavigationPane::CNavigationPane(CNavItemList* items, QWidget* parent)
    : CPaneWnd(parent), m_items(items), m_list(new CNavigationListBox(this))
{
    setObjectName(QStringLiteral("Navigation Pane"));
    orbi::host::ui::SetControlId(this, kIdNavigationPane);
    m_list->setGeometry(rect());
    SetFontRecursive(m_list);
    // Row changes by mouse or keyboard arrive here, and so do those from SelectRow and Fill, which
    // set m_selecting to have them ignored.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_selecting)
            OnSelectionChanged(row);
    });
    orbi::host::SetHostObject(HostObject::NavigationPane, this);
}

CNavigationPane::~CNavigationPane()
{
    if (orbi::host::GetHostObject(HostObject::NavigationPane) == this)
        orbi::host::SetHostObject(HostObject::NavigationPane, nullptr);
}

// Moves the highlight only. setCurrentRow emits currentRowChanged before it returns, so the flag
// needs to be set just around the call; row -1 clears the current row.
void CNavigationPane::SelectRow(int row)
{
    m_selecting = true;
    m_list->setCurrentRow(row);
    m_selecting = false;
}

void CNavigationPane::Show(NavItem* item)
{
    if (CMorphPaneHost* host = GetMorphPaneHost())
        host->ShowItem(item);
}

void CNavigationPane::Fill()
{
    // Clearing the list can change the current row, which must not count as a choice by the user.
    m_selecting = true;
    m_list->clear();
    m_selecting = false;
    if (!m_items)
        return;
    // Does nothing from the second call on, so Fill can be repeated to make the rows anew from the
    // same items.
    m_items->Build(GetMorphPaneHost());
    const int wanted = static_cast<int>(orbi::host::ReadSettingInt(kCurrentPaneValue, kViewPort1));
    // Diagnostic mode overrides the stored view for this run without writing the setting.
    const int shown = orbi::host::IsDiagnosticMode() ? kViewDiagnostics : wanted;
    for (const auto& owned : m_items->Items()) {
        NavItem* item = owned.get();
        // Only items with a window get a row; converters and effects are left out even so.
        if (item->mainWindow && item->id != kComponentSampleConverters && item->id != kComponentEffects)
            m_list->AddEntry(item);
        if (item->id == shown) {
            // Comes after AddEntry, as RowOf needs the row to exist. Show is called directly
            // because SelectRow suppresses the signal that would otherwise lead to it.
            Show(item);
            SendRestoreTab(item->mainWindow);
            SelectRow(m_list->RowOf(item));
        }
    }
}

// Searches the rows rather than the item list, so a view without a row cannot be opened this way
// and an unknown id changes nothing. The stored setting is left alone.
void CNavigationPane::ShowView(int viewId)
{
    for (int row = 0; row < m_list->count(); ++row) {
        NavItem* item = m_list->ItemAt(row);
        if (item && item->id == viewId) {
            SelectRow(row);
            Show(item);
            return;
        }
    }
}

// Marks the item's row without showing the item; one that has no row leaves the present selection
// as it is.
void CNavigationPane::SelectItem(NavItem* item)
{
    const int row = m_list->RowOf(item);
    if (row >= 0)
        SelectRow(row);
}

void CNavigationPane::OnSelectionChanged(int row)
{
    NavItem* item = m_list->ItemAt(row);
    // Row -1, sent when no row is current, has no entry and ends here, so the stored view is kept.
    if (!item)
        return;
    // Stays until the function returns, covering a slow ShowPane as well as the settings write.
    const orbi::host::ui::CWaitCursor wait;
    Show(item);
    orbi::host::WriteSettingInt(kCurrentPaneValue, static_cast<DWORD>(item->id));
}

void CNavigationPane::resizeEvent(QResizeEvent* event)
{
    CPaneWnd::resizeEvent(event);
    // The list's height goes kNavListOverhang beyond the pane's; as a child widget it is clipped
    // at the pane's edge.
    m_list->setGeometry(0, 0, event->size().width(), event->size().height() + kNavListOverhang);
}

void CNavigationPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), NavigationColour());
}

// ---------------------------------------------------------------------------------------------
// CNavigationMorph

CNavigationMorph::CNavigationMorph(CNavItemList* items, QWidget* parent)
    : CPaneWnd(parent), m_pane(new CNavigationPane(items, this))
{
    setObjectName(QStringLiteral("Navigation Morph"));
    orbi::host::ui::SetControlId(this, kIdNavigationMorph);
}

CNavigationMorph::~CNavigationMorph() = default;

void CNavigationMorph::SetStatusPane(QWidget* statusPane)
{
    // The former pane is deleted only if another, or null, takes its place; passing the same one
    // again just lays it out anew.
    if (m_status && m_status != statusPane)
        delete m_status.data();
    m_status = statusPane;
    if (statusPane) {
        statusPane->setParent(this);
        // Changing the parent hides a widget, so it has to be shown again.
        statusPane->show();
    }
    LayOut();
}

// The bottom kNavStatusPaneHeight pixels are kept free even while there is no status pane, so the
// list does not change size when one is set.
void CNavigationMorph::LayOut()
{
    const int cx = width(), cy = height();
    m_pane->setGeometry(0, 0, cx, cy - kNavStatusPaneHeight);
    if (m_status)
        m_status->setGeometry(0, cy - kNavStatusPaneHeight, cx, kNavStatusPaneHeight);
}

void CNavigationMorph::resizeEvent(QResizeEvent* event)
{
    CPaneWnd::resizeEvent(event);
    LayOut();
}

}  // namespace orbi::comp
