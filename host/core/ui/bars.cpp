/*
 * Reimplements a rebar, a cool bar and command tool bars on top of Qt widgets. The rebar keeps a
 * list of bands and hands their measurements to LayOutRebar, whose rectangles drive child
 * placement, painting and gripper hit tests; when the total height changes it signals the
 * containers, which ask their parents for a new layout. The tool bars keep two parallel lists,
 * layout records and button widgets, so the same index must mean the same item in both. Button
 * sizes are copied from the widgets into the records before the layout functions run, and
 * PlaceButtons then moves the widgets to match. Clicks leave through the command router if one is
 * set, otherwise as a command sent to the owner window.
 */
#include "host/core/ui/bars.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QStyle>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <algorithm>

#include "host/core/ui/kit.h"
#include "host/core/ui/rules/kit_geometry.h"
#include "host/core/ui/rules/resources.h"
#include "host/core/ui/skin.h"

namespace ui = orbi::host::ui;
using orbi::host::KitSize;
using orbi::host::ToolBarButton;

// Passed to CorrectedButtonSize by CFixMFCToolBar::GetButtonSize, so changing this constant can
// alter the size of tool bar buttons.
int GetComCtlVersion()
{
    return orbi::host::kKitComCtlVersion;
}

namespace {

// Passes origin and size rather than two corners, because QRect's own right and bottom are
// inclusive and would be off by one.
QRect ToQt(const orbi::host::KitRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

// ---------------------------------------------------------------------------
// Rebar control.

CRebarCtrl::CRebarCtrl(QWidget* parent) : QWidget(parent)
{
    // The width may grow freely but the height is fixed to sizeHint, which derives it from the
    // bands.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Space at the left of a band before its child: the gripper, plus the text and 6 pixels of padding
// if there is text. A caption 40 pixels wide gives kGripperWidth + 46. Layout and painting both
// use this, so they agree on where the caption ends.
int CRebarCtrl::HeaderWidth(const Band& band) const
{
    return kGripperWidth + (band.text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(band.text) + 6);
}

// Adds a band and reparents the child to the rebar. A null child is refused, a negative width
// becomes 0, and an index outside the current range appends.
bool CRebarCtrl::InsertBand(QWidget* child, int minChildWidth, int minChildHeight, int width, const QString& text,
                            int index, bool newRow)
{
    if (!child)
        return false;
    Band band;
    band.child = child;
    band.minWidth = minChildWidth;
    band.minHeight = minChildHeight;
    band.width = width > 0 ? width : 0;
    band.text = text;
    band.newRow = newRow;
    if (index < 0 || index > GetBandCount())
        index = GetBandCount();
    m_bands.insert(m_bands.begin() + index, band);
    child->setParent(this);
    // setParent hides a widget, so it has to be shown again after the reparenting.
    child->show();
    Relayout();
    return true;
}

// Removes the band but does not delete its child, which is hidden and stays parented to the rebar.
bool CRebarCtrl::DeleteBand(int index)
{
    if (index < 0 || index >= GetBandCount())
        return false;
    if (QWidget* child = m_bands[static_cast<std::size_t>(index)].child)
        child->hide();
    m_bands.erase(m_bands.begin() + index);
    Relayout();
    return true;
}

// Runs the whole layout again on each call, so the result follows the current bands and width. An
// index out of range gives an empty rectangle.
QRect CRebarCtrl::GetBandRect(int index) const
{
    std::vector<orbi::host::RebarBandSpec> specs;
    for (const Band& b : m_bands)
        specs.push_back({HeaderWidth(b), b.minWidth, b.minHeight, b.width, b.newRow});
    const orbi::host::RebarLayout layout = orbi::host::LayOutRebar(specs, std::max(1, width()));
    if (index < 0 || index >= static_cast<int>(layout.bands.size()))
        return {};
    return ToQt(layout.bands[static_cast<std::size_t>(index)]);
}

// Returns the requested width stored in the band, which can differ from the width on screen;
// GetBandRect gives the laid-out one. An index out of range gives 0.
int CRebarCtrl::GetBandWidth(int index) const
{
    return index >= 0 && index < GetBandCount() ? m_bands[static_cast<std::size_t>(index)].width : 0;
}

void CRebarCtrl::SetBandWidth(int index, int width)
{
    if (index < 0 || index >= GetBandCount())
        return;
    m_bands[static_cast<std::size_t>(index)].width = std::max(0, width);
    Relayout();
}

// Requests enough width for the header, the larger of the child's minimum and its size hint, and a
// border on both sides. With a minimum of 100 and a hint of 160, the child's share is 160. The
// final width is still decided by the layout.
void CRebarCtrl::MaximizeBand(int index)
{
    if (index < 0 || index >= GetBandCount())
        return;
    Band& band = m_bands[static_cast<std::size_t>(index)];
    if (band.child)
        band.width = HeaderWidth(band) + std::max(band.minWidth, band.child->sizeHint().width()) + 2 * orbi::host::kRebarBandBorder;
    Relayout();
}

// An invalid colour is a legal value here: paintEvent then skips the background fill, or uses the
// palette's button text colour for the caption.
void CRebarCtrl::SetBandColors(int index, const QColor& foreground, const QColor& background)
{
    if (index < 0 || index >= GetBandCount())
        return;
    m_bands[static_cast<std::size_t>(index)].foreground = foreground;
    m_bands[static_cast<std::size_t>(index)].background = background;
    update();
}

// Only the pointer is kept, so the pixmap must outlive the band or be replaced first. Null removes
// the bitmap.
void CRebarCtrl::SetBandBackground(int index, const QPixmap* bitmap)
{
    if (index < 0 || index >= GetBandCount())
        return;
    m_bands[static_cast<std::size_t>(index)].bitmap = bitmap;
    update();
}

// Measures without moving any child, so it can be asked about widths the rebar does not have.
int CRebarCtrl::HeightForWidth(int width) const
{
    std::vector<orbi::host::RebarBandSpec> specs;
    for (const Band& b : m_bands)
        specs.push_back({HeaderWidth(b), b.minWidth, b.minHeight, b.width, b.newRow});
    return orbi::host::LayOutRebar(specs, std::max(1, width)).height;
}

// The preferred width is that of the first row. Bands of 200 and 150 followed by a new-row band of
// 300 give 350.
QSize CRebarCtrl::sizeHint() const
{
    int w = 0;
    for (const Band& b : m_bands) {
        // The w > 0 test lets the very first band carry the new-row flag without ending the sum at
        // zero.
        if (b.newRow && w > 0)
            break;
        w += std::max(b.width, HeaderWidth(b) + b.minWidth + 2 * orbi::host::kRebarBandBorder);
    }
    return QSize(w, HeightForWidth(std::max(w, width())));
}

QSize CRebarCtrl::minimumSizeHint() const
{
    return QSize(kGripperWidth, HeightForWidth(std::max(1, width())));
}

// Applies the layout to the children and reports a change of height. Code that changes a band's
// width or the band list must end here, or the children keep their old geometry.
void CRebarCtrl::Relayout()
{
    std::vector<orbi::host::RebarBandSpec> specs;
    for (const Band& b : m_bands)
        specs.push_back({HeaderWidth(b), b.minWidth, b.minHeight, b.width, b.newRow});
    const orbi::host::RebarLayout layout = orbi::host::LayOutRebar(specs, std::max(1, width()));
    for (std::size_t i = 0; i < m_bands.size(); ++i)
        if (QWidget* child = m_bands[i].child)
            child->setGeometry(ToQt(layout.children[i]));
    update();
    if (layout.height != m_height) {
        // Stored before the signal goes out, so a relayout triggered by a listener compares
        // against the new height and does not signal the same change again.
        m_height = layout.height;
        updateGeometry();
        Q_EMIT heightChanged(geometry());
    }
}

void CRebarCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can change how the bands fall into rows, so a resize needs a full layout.
    Relayout();
}

// For each band a usable bitmap takes precedence over the background colour; with neither, the
// widget's own background shows. Gripper and caption are drawn last so that they stay on top.
void CRebarCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int i = 0; i < GetBandCount(); ++i) {
        const Band& band = m_bands[static_cast<std::size_t>(i)];
        const QRect r = GetBandRect(i);
        if (band.bitmap && !band.bitmap->isNull()) {
            painter.save();
            // The clip keeps the tiles inside this band; save and restore lift it again before the
            // gripper is drawn.
            painter.setClipRect(r);
            TilePixmap(painter, r, *band.bitmap);  // fixed to the rebar's origin
            painter.restore();
        } else if (band.background.isValid()) {
            painter.fillRect(r, band.background);
        }
        // The gripper: two raised lines.
        const int x = r.left() + 2;
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(x, r.top() + 3, x, r.bottom() - 3);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(x + 1, r.top() + 3, x + 1, r.bottom() - 3);
        if (!band.text.isEmpty()) {
            painter.setPen(band.foreground.isValid() ? band.foreground : palette().color(QPalette::ButtonText));
            painter.drawText(QRect(r.left() + kGripperWidth, r.top(), HeaderWidth(band) - kGripperWidth, r.height()),
                             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, band.text);
        }
    }
}

// Starts a drag if the press hits a gripper. Moving the gripper of band i resizes band i - 1, its
// left neighbour, so the search starts at 1 and skips bands that begin a row.
void CRebarCtrl::mousePressEvent(QMouseEvent* event)
{
    m_dragBand = -1;
    const QPoint p = event->position().toPoint();
    for (int i = 1; i < GetBandCount(); ++i) {
        const QRect r = GetBandRect(i);
        const QRect before = GetBandRect(i - 1);
        if (before.top() != r.top())  // the first band of its row has nothing to its left
            continue;
        if (p.y() >= r.top() && p.y() <= r.bottom() && p.x() >= r.left() && p.x() < r.left() + kGripperWidth) {
            m_dragBand = i;
            m_dragStartX = p.x();
            // Takes the width on screen, not the requested one, so the band does not jump when the
            // drag begins.
            m_dragStartWidth = before.width();
            return;
        }
    }
}

void CRebarCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragBand < 1)
        return;
    // Measured from the press position rather than step by step, so rounding cannot add up. A band
    // 200 wide, pressed at x 205 and dragged to 235, becomes 230; SetBandWidth stops negative
    // results at 0.
    SetBandWidth(m_dragBand - 1, m_dragStartWidth + static_cast<int>(event->position().x()) - m_dragStartX);
}

void CRebarCtrl::mouseReleaseEvent(QMouseEvent*)
{
    m_dragBand = -1;
}

// ---------------------------------------------------------------------------
// Rebar window and cool bar.

CTLXRebar::CTLXRebar(QWidget* parent) : CRebarCtrl(parent)
{
    connect(this, &CRebarCtrl::heightChanged, this, [this](const QRect& r) { OnHeightChange(r); });
}

// Parent and id are set before OnCreateBands, so band creation can rely on them. If it returns
// false, the bar is left parented and is not shown here.
bool CTLXRebar::Create(QWidget* parent, int controlId)
{
    setParent(parent);
    ui::SetControlId(this, controlId);
    if (!OnCreateBands())
        return false;
    show();
    return true;
}

void CTLXRebar::OnHeightChange(const QRect&)
{
    updateGeometry();
    // Posted rather than sent, so the parent lays itself out after the current relayout has
    // returned. The event queue takes ownership of the event.
    if (QWidget* parent = parentWidget())
        QCoreApplication::postEvent(parent, new QEvent(QEvent::LayoutRequest));
}

CTLXCoolBar::CTLXCoolBar(QWidget* parent) : QToolBar(parent), m_rebar(new CRebarCtrl)
{
    setMovable(false);
    setFloatable(false);
    setContentsMargins(0, 0, 0, 0);
    // addWidget hands the rebar to the tool bar, which then owns it.
    addWidget(m_rebar);
    connect(m_rebar, &CRebarCtrl::heightChanged, this, [this] { OnHeightChange(geometry()); });
}

// Attaches the bar to the frame first and creates the bands second, undoing the attachment if that
// fails. removeToolBar does not delete the bar, so it still exists after a false return.
bool CTLXCoolBar::Create(QMainWindow* parent, DWORD windowStyle, DWORD barStyle, int controlId)
{
    m_barStyle = barStyle | (controlId == kStandardToolBarId ? kHideInPlace : 0);
    // No resize grip of its own, no divider, and the frame (not the control) places it.
    m_windowStyle = (windowStyle & ~DWORD{0x4}) | 0x40 | 0x08;
    ui::SetControlId(this, controlId);
    if (parent)
        parent->addToolBar(Qt::TopToolBarArea, this);
    if (!OnCreateBands()) {
        if (parent)
            parent->removeToolBar(this);
        return false;
    }
    return true;
}

bool CTLXCoolBar::InsertBand(QWidget* child, int minChildWidth, int minChildHeight, int width, const QString& text,
                             int index, bool newRow)
{
    return m_rebar->InsertBand(child, minChildWidth, minChildHeight, width, text, index, newRow);
}

// Reaches only the bands present now; a band inserted later needs another call.
// SetBackgroundBitmap works the same way.
void CTLXCoolBar::SetColors(const QColor& foreground, const QColor& background)
{
    for (int i = 0; i < m_rebar->GetBandCount(); ++i)
        m_rebar->SetBandColors(i, foreground, background);
}

// All bands share the one pixmap by pointer, so it must stay alive while they refer to it.
void CTLXCoolBar::SetBackgroundBitmap(const QPixmap* bitmap)
{
    for (int i = 0; i < m_rebar->GetBandCount(); ++i)
        m_rebar->SetBandBackground(i, bitmap);
}

// Repainting the bar does not by itself repaint its children's own content, so the rebar's direct
// children are updated one by one. The flag is ignored.
void CTLXCoolBar::Invalidate(bool)
{
    for (QWidget* child : m_rebar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->update();
    m_rebar->update();
    update();
}

// Reports the current size, with 32767 in the stretched direction to mean as much as there is. A
// bar of 400 by 28 stretched horizontally gives 32767 by 28.
QSize CTLXCoolBar::CalcFixedLayout(bool stretch, bool horizontal) const
{
    QSize size(width(), height());
    if (stretch) {
        if (horizontal)
            size.setWidth(32767);
        else
            size.setHeight(32767);
    }
    return size;
}

QSize CTLXCoolBar::CalcDynamicLayout(int, DWORD mode) const
{
    return CalcFixedLayout((mode & orbi::host::LM_STRETCH) != 0, (mode & orbi::host::LM_HORZ) != 0);
}

void CTLXCoolBar::OnHeightChange(const QRect&)
{
    // The inner rebar's hint is invalidated before the bar's own, since the bar's size is built
    // from it.
    m_rebar->updateGeometry();
    updateGeometry();
    if (QWidget* parent = parentWidget())
        QCoreApplication::postEvent(parent, new QEvent(QEvent::LayoutRequest));
}

// ---------------------------------------------------------------------------
// Tool buttons.

KitToolButton::KitToolButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    // Without this, clicking a button could take the keyboard focus away from the view being
    // worked in.
    setFocusPolicy(Qt::NoFocus);
}

void KitToolButton::SetHot(bool hot)
{
    if (m_hot == hot)
        return;
    m_hot = hot;
    update();
}

// With a separate arrow, an empty menu is attached so that the style reserves and draws the arrow
// part. That menu is not the one the user sees: mousePressEvent turns the press into
// dropDownPressed, and the receiver opens the real one.
void KitToolButton::SetDropDown(bool dropDown, bool separateArrow)
{
    m_dropDown = dropDown;
    m_separateArrow = separateArrow;
    if (dropDown && separateArrow) {
        // Created once and reused, because this method may be called repeatedly; the button owns
        // it.
        if (!m_arrowMenu)
            m_arrowMenu = new QMenu(this);
        setMenu(m_arrowMenu);
        setPopupMode(QToolButton::MenuButtonPopup);
    } else {
        setMenu(nullptr);
        setPopupMode(QToolButton::DelayedPopup);
    }
    updateGeometry();
}

// Makes a hot button look hovered wherever the pointer is, by adding the state bits the style
// checks.
void KitToolButton::initStyleOption(QStyleOptionToolButton* option) const
{
    QToolButton::initStyleOption(option);
    if (m_hot)
        option->state |= QStyle::State_MouseOver | QStyle::State_Raised;
}

// Without a separate arrow the whole button counts as the arrow, so a left press never becomes a
// click. With one, only the style's menu area opens the drop-down and the rest acts as a normal
// button.
void KitToolButton::mousePressEvent(QMouseEvent* event)
{
    if (m_dropDown && event->button() == Qt::LeftButton) {
        bool onArrow = !m_separateArrow;
        if (m_separateArrow) {
            QStyleOptionToolButton option;
            initStyleOption(&option);
            const QRect arrow = style()->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButtonMenu, this);
            onArrow = arrow.contains(event->position().toPoint());
        }
        if (onArrow) {
            Q_EMIT dropDownPressed();
            // Returns before the base class, which would otherwise open the empty placeholder
            // menu.
            return;
        }
    }
    QToolButton::mousePressEvent(event);
}

// ---------------------------------------------------------------------------
// Tool bar with corrected sizing.

CFixMFCToolBar::CFixMFCToolBar(QWidget* parent) : QWidget(parent) {}

// Finds the window that receives commands: an explicit owner first, then the top-level window if
// the bar sits in a rebar, since the rebar is only a container, and otherwise the parent. May be
// null.
QWidget* CFixMFCToolBar::Owner() const
{
    if (m_owner)
        return m_owner;
    if (qobject_cast<CRebarCtrl*>(parentWidget()))
        return parentWidget()->window();
    return parentWidget();
}

void CFixMFCToolBar::RemoveAllButtons()
{
    // Separators have null entries here, which delete accepts.
    for (KitToolButton* b : m_buttons)
        delete b;
    m_buttons.clear();
    m_records.clear();
    updateGeometry();
}

// Appends one item to both lists and returns its index. A null widget marks a separator, which has
// a record but nothing to click.
int CFixMFCToolBar::AddButtonWidget(int command, BYTE style, KitToolButton* widget)
{
    m_records.push_back(ToolBarButton{command, style, orbi::host::TBSTATE_ENABLED, 0, 0});
    m_buttons.push_back(widget);
    if (widget) {
        widget->setParent(this);
        widget->show();
        if (m_router && m_buttonsFollowRouter) {
            QAction* action = m_router->Action(command);
            auto sync = [widget, action] {
                widget->setEnabled(action->isEnabled());
                widget->setCheckable(action->isCheckable());
                widget->setChecked(action->isChecked());
                if (!action->toolTip().isEmpty())
                    widget->setToolTip(action->toolTip());
            };
            // Run once by hand, because the changed signal reports only later changes.
            sync();
            // The widget is the connection's context, so deleting the button also ends the sync
            // and the captured pointer is not used afterwards.
            connect(action, &QAction::changed, widget, sync);
        }
        connect(widget, &QToolButton::clicked, this, [this, command] { OnButtonCommand(command); });
    }
    // Sizes must be refreshed before PlaceButtons, which positions the widgets from the records.
    RefreshReportedSizes();
    updateGeometry();
    PlaceButtons();
    return static_cast<int>(m_records.size()) - 1;
}

// Replaces all buttons from a resource. Both the template and the image are checked before the old
// buttons go, so a failure leaves the bar unchanged.
bool CFixMFCToolBar::LoadToolBar(UINT resourceId)
{
    const orbi::host::ToolBarTemplate* bar = orbi::host::FindToolBarResource(resourceId);
    const QImage images = LoadBitmapResource(resourceId);
    if (!bar || images.isNull())
        return false;
    RemoveAllButtons();
    m_imageSize = QSize(bar->imageWidth, bar->imageHeight);
    // Seven pixels around the image in each direction: a 16 by 15 image gives a 23 by 22 button.
    m_buttonSize = m_imageSize + QSize(7, 7);
    int image = 0;
    for (WORD command : bar->commands) {
        // A separator uses no image cell, so the image counter stays put. Commands 10, 0, 11 take
        // cells 0 and 1.
        if (command == 0) {
            AddButtonWidget(0, orbi::host::TBSTYLE_SEP, nullptr);
            continue;
        }
        QPixmap cell = QPixmap::fromImage(images.copy(image * bar->imageWidth, 0, bar->imageWidth, bar->imageHeight));
        cell.setMask(cell.createMaskFromColor(QColor(192, 192, 192)));  // the button face is transparent
        ++image;
        auto* button = new KitToolButton;
        button->setIcon(QIcon(cell));
        button->setIconSize(m_imageSize);
        button->setFixedSize(m_buttonSize);
        AddButtonWidget(command, orbi::host::TBSTYLE_BUTTON, button);
    }
    return true;
}

int CFixMFCToolBar::AddTextButton(int command, const QString& text)
{
    auto* button = new KitToolButton;
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setText(text);
    // Must follow setText, which installs the mnemonic as a shortcut.
    button->setShortcut(QKeySequence());  // the text's mnemonic is the bar's to handle
    return AddButtonWidget(command, orbi::host::TBSTYLE_AUTOSIZE, button);
}

// Separators are skipped, so looking up command 0 does not find one. Returns -1 if there is no
// match.
int CFixMFCToolBar::CommandToIndex(int command) const
{
    for (std::size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].command == command && !(m_records[i].style & orbi::host::TBSTYLE_SEP))
            return static_cast<int>(i);
    return -1;
}

// Null means either an index out of range or a separator; callers can pass the -1 from
// CommandToIndex directly.
KitToolButton* CFixMFCToolBar::GetButtonWidget(int index) const
{
    if (index < 0 || index >= GetButtonCount())
        return nullptr;
    return m_buttons[static_cast<std::size_t>(index)];
}

QRect CFixMFCToolBar::GetItemRect(int index) const
{
    KitToolButton* b = GetButtonWidget(index);
    return b ? b->geometry() : QRect();
}

void CFixMFCToolBar::RefreshReportedSizes()
{
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        QSize size(8, m_buttonSize.height());  // a separator
        // The hint is raised to the minimum and cut to the maximum. For a button with a fixed size
        // both are equal, so that size wins; text buttons keep their hint.
        if (KitToolButton* b = m_buttons[i])
            size = b->sizeHint().expandedTo(b->minimumSize()).boundedTo(b->maximumSize());
        m_records[i].width = size.width();
        m_records[i].height = size.height();
    }
}

// The index is not checked. The list is a parameter because sizeHint measures a copy rather than
// the bar's own records.
KitSize CFixMFCToolBar::GetButtonSize(const std::vector<ToolBarButton>& buttons, int index) const
{
    return orbi::host::CorrectedButtonSize(buttons[static_cast<std::size_t>(index)], GetComCtlVersion(),
                                           m_showArrowWhenVertical);
}

QSize CFixMFCToolBar::CalcFixedLayout(bool stretch, bool horizontal)
{
    const KitSize s = orbi::host::CalcToolBarFixedLayout(
        m_records, stretch, horizontal, m_layoutState,
        [this](const std::vector<ToolBarButton>& b, int i) { return GetButtonSize(b, i); });
    return QSize(s.cx, s.cy);
}

QSize CFixMFCToolBar::CalcDynamicLayout(int length, DWORD mode)
{
    const KitSize s = orbi::host::CalcToolBarDynamicLayout(
        m_records, length, mode, m_layoutState,
        [this](const std::vector<ToolBarButton>& b, int i) { return GetButtonSize(b, i); });
    // Only a committing call moves widgets; other modes just return a size.
    if (mode & orbi::host::LM_COMMIT)
        PlaceButtons();
    return QSize(s.cx, s.cy);
}

void CFixMFCToolBar::OnButtonCommand(int command)
{
    if (m_router)
        m_router->Execute(command);
    else
        ui::SendCommand(Owner(), command);
}

void CFixMFCToolBar::SetBarStyle(DWORD style)
{
    const DWORD old = m_barStyle;
    // Stored before the hook runs, because sizeHint reads the orientation from it.
    m_barStyle = style;
    if (old != style)
        OnBarStyleChange(old, style);
}

void CFixMFCToolBar::OnBarStyleChange(DWORD, DWORD newStyle)
{
    CalcDynamicLayout(-1, orbi::host::CommitModeForBarStyle(newStyle));
    updateGeometry();
}

void CFixMFCToolBar::SetButtonSize(const QSize& size)
{
    m_buttonSize = size;
    // Text buttons are left out, since their width depends on their caption.
    for (KitToolButton* b : m_buttons)
        if (b && b->toolButtonStyle() == Qt::ToolButtonIconOnly)
            b->setFixedSize(size);
    RefreshReportedSizes();
    updateGeometry();
    PlaceButtons();
}

// Walks the records from left to right, starting a new row after an item with the wrap bit. Hidden
// items take no space, and their wrap bit is not looked at.
void CFixMFCToolBar::PlaceButtons()
{
    int x = 0, y = 0, rowHeight = 0;
    for (int i = 0; i < GetButtonCount(); ++i) {
        const ToolBarButton& rec = m_records[static_cast<std::size_t>(i)];
        KitToolButton* b = m_buttons[static_cast<std::size_t>(i)];
        if (rec.state & orbi::host::TBSTATE_HIDDEN) {
            if (b)
                b->hide();
            continue;
        }
        const KitSize s = GetButtonSize(m_records, i);
        if (b) {
            b->setGeometry(x, y, std::max(s.cx, 1), s.cy);
            // An item corrected to zero width is hidden; the geometry above still gets one pixel
            // so that it stays valid.
            b->setVisible(s.cx > 0);
        }
        x += s.cx;
        rowHeight = std::max(rowHeight, s.cy);
        if (rec.state & orbi::host::TBSTATE_WRAP) {
            y += rowHeight;
            // A wrapping separator also adds its own height as a gap between rows: with a row
            // height of 22 and a separator height of 8, the next row starts 30 lower.
            if (rec.style & orbi::host::TBSTYLE_SEP)
                y += s.cy;
            x = 0;
            rowHeight = 0;
        }
    }
}

QSize CFixMFCToolBar::sizeHint() const
{
    // Works on copies of the records and the layout state, so asking for a hint cannot disturb the
    // arrangement in use.
    std::vector<ToolBarButton> records = m_records;
    orbi::host::ToolBarLayoutState state = m_layoutState;
    // Either of the two bits makes the bar vertical; resizeEvent applies the same test and the two
    // must agree.
    const bool horizontal = (m_barStyle & (0x1000 | 0x4000)) == 0;
    const KitSize s = orbi::host::CalcToolBarFixedLayout(
        records, false, horizontal, state,
        [this](const std::vector<ToolBarButton>& b, int i) { return GetButtonSize(b, i); });
    return QSize(s.cx, s.cy);
}

QSize CFixMFCToolBar::minimumSizeHint() const
{
    return sizeHint();
}

void CFixMFCToolBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool horizontal = (m_barStyle & (0x1000 | 0x4000)) == 0;
    if (horizontal)
        CalcDynamicLayout(32767, orbi::host::LM_HORZ | orbi::host::LM_HORZDOCK | orbi::host::LM_COMMIT);
    else
        CalcDynamicLayout(-1, orbi::host::LM_VERTDOCK | orbi::host::LM_COMMIT);
}

// ---------------------------------------------------------------------------
// Flat tool bar.

CTLXFlatToolBar::CTLXFlatToolBar(QWidget* parent) : CFixMFCToolBar(parent)
{
    m_showArrowWhenVertical = true;
}

bool CTLXFlatToolBar::LoadToolBar(UINT resourceId)
{
    // Buttons are flat and transparent (auto-raised) in this kit always.
    return CFixMFCToolBar::LoadToolBar(resourceId);
}

// Ties a menu to a command, replacing an earlier one. The mapping is stored even if the bar has no
// such button, but only an existing button is turned into a drop-down. Buttons created by a later
// LoadToolBar start plain and need this call again.
bool CTLXFlatToolBar::AddDropDownButton(int command, UINT menuId, bool drawArrow)
{
    auto it = std::find_if(m_dropDowns.begin(), m_dropDowns.end(), [command](const DropDown& d) { return d.command == command; });
    if (it != m_dropDowns.end())
        it->menuId = menuId;
    else
        m_dropDowns.insert(m_dropDowns.begin(), DropDown{command, menuId});
    const int index = CommandToIndex(command);
    if (KitToolButton* button = GetButtonWidget(index)) {
        m_records[static_cast<std::size_t>(index)].style |= orbi::host::TBSTYLE_DROPDOWN;
        const bool wasDropDown = button->IsDropDown();
        button->SetDropDown(true, drawArrow);
        // The arrow is added to the width, so the image part keeps its size: a 23 pixel button
        // with a 12 pixel indicator becomes 35.
        if (drawArrow)
            button->setFixedSize(m_buttonSize + QSize(button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button), 0));
        // Connecting again on a repeated call would open the menu twice for each press.
        if (!wasDropDown)
            connect(button, &KitToolButton::dropDownPressed, this, [this, command, button] {
                OnDropDownButton(command, QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
            });
        RefreshReportedSizes();
        updateGeometry();
        PlaceButtons();
    }
    return true;
}

UINT CTLXFlatToolBar::DropDownMenuOf(int command) const
{
    for (const DropDown& d : m_dropDowns)
        if (d.command == command)
            return d.menuId;
    return 0;
}

bool CTLXFlatToolBar::IsInRebar() const
{
    return qobject_cast<CRebarCtrl*>(parentWidget()) != nullptr;
}

// Opens the menu mapped to the command below the button, and does nothing if the mapping, the
// resource or its content is missing.
void CTLXFlatToolBar::OnDropDownButton(int command, const QRect& screenRect)
{
    const UINT menuId = DropDownMenuOf(command);
    if (menuId == 0)
        return;
    const orbi::host::MenuTemplate* resource = orbi::host::FindMenuResource(menuId);
    if (!resource || resource->items.empty())
        return;
    // The resource's first top-level entry is a wrapper; its items form the drop-down.
    const orbi::host::MenuTemplate first{resource->items.front().items};
    QWidget* owner = Owner() ? Owner() : this;
    QMenu* menu = ui::BuildMenu(first, m_router, owner);
    // Without a router the command id is read from the chosen action's data and sent to the owner.
    if (!m_router)
        connect(menu, &QMenu::triggered, this, [this](QAction* a) { ui::SendCommand(Owner(), a->data().toInt()); });
    // popup returns at once, so the menu must outlive this call; it deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_openDropDown = menu;
    // QRect's bottom is the last row inside it, so one more pixel lands just under the button: top
    // 100 and height 22 give 121, and the menu opens at 122.
    menu->popup(screenRect.bottomLeft() + QPoint(0, 1));
}

// Repaints the area the bar has left, in the parent and in each visible sibling that overlaps it.
void CTLXFlatToolBar::InvalidateOldPos(const QRect& screenRect)
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    const QRect inParent(parent->mapFromGlobal(screenRect.topLeft()), screenRect.size());
    parent->update(inParent);
    for (QWidget* sibling : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (sibling == this || !sibling->isVisible())
            continue;
        const QRect overlap = sibling->geometry().intersected(inParent);
        // Converts from parent to sibling coordinates: an overlap at (120, 5) in a sibling placed
        // at (100, 0) becomes (20, 5).
        if (!overlap.isEmpty())
            sibling->update(overlap.translated(-sibling->pos()));
    }
}

void CTLXFlatToolBar::moveEvent(QMoveEvent* event)
{
    CFixMFCToolBar::moveEvent(event);
    if (IsInRebar() || !parentWidget())
        return;
    // The old position is relative to the parent, while InvalidateOldPos expects screen
    // coordinates.
    const QPoint oldTopLeft = parentWidget()->mapToGlobal(event->oldPos());
    InvalidateOldPos(QRect(oldTopLeft, size()));
}
