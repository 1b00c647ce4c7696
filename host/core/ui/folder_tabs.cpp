/*
 * Draws a strip of sheet-style tabs and drives a container that shows one page at a time above
 * that strip. A click on a tab changes the strip's own selection first, then reaches the container
 * as a synchronous notification, which swaps the page windows and saves the index. Pages and tabs
 * are matched by index alone, so both lists have to grow together. Rectangles and outlines are
 * cached by the strip's layout step and used for painting and hit testing, so that step must run
 * again after tabs are added or the selection moves. Scroll bar actions and commands travel the
 * other way, from the container to the current page.
 */
#include "host/core/ui/folder_tabs.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/rules/kit_geometry.h"
#include "host/core/ui/skin.h"
#include "host/core/util/settings.h"

namespace ui = orbi::host::ui;
using orbi::host::KitRect;

namespace {

// The right and bottom edges of a KitRect lie one past the last pixel, whereas QRect::right() is
// the last pixel itself. The edges are therefore built from width and height: a QRect at 10,0 of
// size 50 by 17 becomes 10, 0, 60, 17.
KitRect ToKit(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect ToQt(const KitRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

// ---------------------------------------------------------------------------
// Folder tab control.

CTLXFolderTabCtrl::CTLXFolderTabCtrl(const QPixmap* background, QWidget* parent)
    : QWidget(parent), m_background(background)
{
    // Qt does not erase the widget before painting, which holds because paintEvent covers the
    // whole area with its buffer.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
}

bool CTLXFolderTabCtrl::Create(QWidget* parent, const QRect& rect, int controlId, DWORD styleFlags)
{
    setParent(parent);
    setGeometry(rect);
    ui::SetControlId(this, controlId);
    m_styleFlags = styleFlags;
    const int height = ui::HorizontalScrollBarHeight() - 1;
    m_normalFont = MakeSkinFont("Liberation Sans", height, 400, false);
    m_boldFont = MakeSkinFont("Liberation Sans", height, 700, false);
    // Changing the parent hides a widget, so it has to be shown again.
    show();
    return true;
}

int CTLXFolderTabCtrl::AddTab(const QString& text)
{
    // The rectangle and outline stay empty until RecalcLayout, so a tab that was just added cannot
    // be hit by a click yet.
    m_tabs.push_back(CFolderTab{text, {}, {}, 0});
    return static_cast<int>(m_tabs.size()) - 1;
}

bool CTLXFolderTabCtrl::LoadTabs(UINT stringId, const orbi::StringTable* table)
{
    const orbi::StringTable& texts = table ? *table : orbi::host::HostStrings();
    if (!texts.Has(stringId))
        return false;
    // A final line break adds no tab: "A\nB\n" splits into "A", "B" and an empty part, which is
    // dropped. Blank lines further up still become tabs without text. Tabs already present are
    // kept.
    QStringList lines = QString::fromStdString(texts.Get(stringId)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    for (const QString& line : lines)
        AddTab(line);
    RecalcLayout();
    return true;
}

// The pointer goes into the tab vector, so it must not be kept across AddTab, which may move the
// elements.
const CFolderTab* CTLXFolderTabCtrl::GetTab(int index) const
{
    if (index < 0 || index >= GetTabCount())
        return nullptr;
    return &m_tabs[static_cast<std::size_t>(index)];
}

// Changes only the index and requests repaints of the two cached rectangles. The tabs' kinds
// depend on the selection and stay as they were until the caller runs RecalcLayout.
int CTLXFolderTabCtrl::SelectTab(int index)
{
    if (index < 0 || index >= GetTabCount())
        return -1;
    if (index == m_selected)
        return index;
    if (const CFolderTab* old = GetTab(m_selected))
        update(old->rect);
    m_selected = index;
    update(m_tabs[static_cast<std::size_t>(index)].rect);
    return index;
}

void CTLXFolderTabCtrl::RecalcLayout()
{
    // Widths are measured in the bold font for all tabs, so a tab keeps its width when it is
    // selected and drawn bold.
    const QFontMetrics metrics(m_boldFont);
    std::vector<int> widths;
    for (const CFolderTab& tab : m_tabs)
        widths.push_back(metrics.horizontalAdvance(tab.text));
    const orbi::host::FolderTabLayout layout = orbi::host::LayOutFolderTabs(widths, ui::HorizontalScrollBarHeight());
    for (std::size_t i = 0; i < m_tabs.size(); ++i) {
        CFolderTab& tab = m_tabs[i];
        tab.rect = ToQt(layout.rects[i]);
        tab.kind = orbi::host::FolderTabKind(static_cast<int>(i), m_selected);
        tab.polygon.clear();
        for (const orbi::host::KitPoint& p : orbi::host::FolderTabPolygon(layout.rects[i], tab.kind))
            tab.polygon << QPoint(p.x, p.y);
    }
    // No repaint is requested here; callers that change a visible strip call update() themselves.
    m_totalWidth = layout.totalWidth;
}

void CTLXFolderTabCtrl::DrawTab(QPainter& painter, const CFolderTab& tab, const QFont& font, bool selected,
                                int kind) const
{
    const QColor background = selected ? QColor(148, 148, 148) : palette().color(QPalette::Button);
    const QColor text = selected ? palette().color(QPalette::WindowText) : palette().color(QPalette::ButtonText);
    QPolygon outline;
    for (const orbi::host::KitPoint& p : orbi::host::FolderTabPolygon(ToKit(tab.rect), kind))
        outline << QPoint(p.x, p.y);
    // The selected tab gets no fill, so whatever the buffer already holds shows through it.
    if (!selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawPolygon(outline, Qt::WindingFill);
        painter.setBrush(Qt::NoBrush);
    }
    QPolygon lines = outline;
    // The edge lines run one pixel above the filled shape at points 1 to 3, while points 0 and 4
    // stay in place. The outline therefore needs at least four points, and a fifth for kinds 1 and
    // 2.
    for (int i = 1; i <= 3; ++i)
        lines[i].ry() -= 1;
    painter.setPen(Qt::black);
    painter.drawLine(lines[0], lines[1]);
    painter.drawLine(lines[1], lines[2]);
    painter.drawLine(lines[2], lines[3]);
    if (kind == 1 || kind == 2)
        painter.drawLine(lines[3], lines[4]);
    if (!selected) {
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(lines[2] - QPoint(1, 0), lines[3] - QPoint(1, 0));
    }
    painter.setPen(text);
    painter.setFont(font);
    // The inset keeps the text off the side edges: a tab of 80 by 17 leaves 60 by 15 for it.
    painter.drawText(tab.rect.adjusted(10, 1, -10, -1), Qt::AlignCenter | Qt::TextSingleLine, tab.text);
}

void CTLXFolderTabCtrl::paintEvent(QPaintEvent*)
{
    QPixmap buffer(size());
    buffer.fill(palette().color(QPalette::Button));
    {
        // The inner scope ends this painter before the buffer is copied to the widget.
        QPainter painter(&buffer);
        if (m_background)
            TilePixmap(painter, rect(), *m_background);
        std::vector<orbi::host::KitRect> rects;
        for (const CFolderTab& tab : m_tabs)
            rects.push_back(ToKit(tab.rect));
        // Plain tabs are drawn first and the selected one last, so it covers its neighbours where
        // they overlap.
        const orbi::host::FolderTabPaintOrder order = orbi::host::FolderTabsToPaint(rects, m_selected, width());
        for (int i : order.plain)
            DrawTab(painter, m_tabs[static_cast<std::size_t>(i)], m_normalFont, false, m_tabs[static_cast<std::size_t>(i)].kind);
        const CFolderTab* selected = GetTab(m_selected);
        if (selected && order.selectedDrawn)
            DrawTab(painter, *selected, m_boldFont, true, 0);
        // The top line, open under the selected tab.
        painter.setPen(Qt::black);
        // With a width of 300 and a selected tab at 40 that is 60 wide, the line runs from 99 to
        // 299 and from 0 to 40, leaving the tab's top open. Without a selected tab both ends are
        // 0, and the first piece alone spans the full width.
        const int right = width() - 1, bottom = height() - 1;
        const int selLeft = selected ? selected->rect.left() : 0;
        const int selRight = selected ? selected->rect.left() + selected->rect.width() - 1 : 0;
        painter.drawLine(selRight, 0, right, 0);
        if (m_styleFlags & 1) {
            painter.drawLine(right, 0, right, bottom);
            painter.drawLine(right, bottom, 0, bottom);
            painter.drawLine(0, bottom, 0, 0);
        }
        if (selLeft > 0)
            painter.drawLine(0, 0, selLeft, 0);
    }
    QPainter(this).drawPixmap(0, 0, buffer);
}

void CTLXFolderTabCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    if (!rect().contains(point))
        return;
    int hit = -1;
    // The first outline containing the point wins, so where two overlap the lower index is taken.
    for (int i = 0; i < GetTabCount(); ++i)
        if (m_tabs[static_cast<std::size_t>(i)].polygon.containsPoint(point, Qt::WindingFill)) {
            hit = i;
            break;
        }
    if (hit < 0 || hit == m_selected)
        return;
    // The selection changes before anyone is told, so handlers already read the new index. When
    // the parent is a CFolderTabMorph, its own SelectTab call then finds the tab selected and
    // returns at once.
    SelectTab(hit);
    if (QWidget* parent = parentWidget()) {
        ui::NotifyEvent notify(ui::ControlId(this), kTabChanged, hit);
        QCoreApplication::sendEvent(parent, &notify);
    }
    Q_EMIT tabChanged(hit);
    // Repeated here for parents that do not lay out the strip in their handler; the kinds must
    // follow the new selection before the repaint.
    RecalcLayout();
    update();
}

// ---------------------------------------------------------------------------
// Folder tab morph.

CFolderTabMorph::CFolderTabMorph(const QPixmap* background, QWidget* parent)
    : QWidget(parent), m_tabs(new CTLXFolderTabCtrl(background, this))
{
    // Without this the strip would appear with its parent before Create has given it fonts and a
    // place.
    m_tabs->hide();
}

bool CFolderTabMorph::Create(QWidget* parent, const QRect& rect, int helpId)
{
    setParent(parent);
    setGeometry(rect);
    ui::SetControlId(this, kMorphId);
    m_horizontal = new QScrollBar(Qt::Horizontal, this);
    ui::SetControlId(m_horizontal, kHorizontalScrollId);
    m_vertical = new QScrollBar(Qt::Vertical, this);
    ui::SetControlId(m_vertical, kVerticalScrollId);
    m_vertical->hide();
    m_sizeBox = new QWidget(this);
    m_sizeBox->setAutoFillBackground(true);
    m_sizeBox->setBackgroundRole(QPalette::Button);
    ui::SetControlId(m_sizeBox, -1);
    m_tabs->Create(this, QRect(), kTabControlId, 0);
    m_tabs->SetHelpId(helpId);
    // Qt emits actionTriggered after moving the slider position but before the bar's value
    // changes, so ForwardScroll reads sliderPosition() and not value().
    connect(m_horizontal, &QScrollBar::actionTriggered, this,
            [this](int action) { ForwardScroll(m_horizontal, Qt::Horizontal, action); });
    connect(m_vertical, &QScrollBar::actionTriggered, this,
            [this](int action) { ForwardScroll(m_vertical, Qt::Vertical, action); });
    // Runs after all children exist, because it shows or hides them; a width requested before
    // Create takes effect here.
    SetTabAreaWidth(m_tabAreaWidth);
    show();
    return true;
}

bool CFolderTabMorph::AddPage(QWidget* page, bool relayout)
{
    if (!page)
        return false;
    m_pages.append(page);
    if (page != m_currentWindow)
        page->hide();  // shown when selected
    // The title is read once, so a later change of the window title does not reach the tab. The
    // page and its tab are appended together, which keeps their indexes equal.
    m_tabs->AddTab(page->windowTitle().left(260));
    if (relayout)
        m_tabs->RecalcLayout();
    return true;
}

bool CFolderTabMorph::SelectPage(int index, bool save)
{
    // The current index starts at -1, so the first SelectPage(0) passes this test although the
    // strip already counts tab 0 as selected.
    if (index == m_current || index < 0 || index >= m_pages.size())
        return false;
    if (m_currentWindow)
        m_currentWindow->hide();
    m_current = index;
    m_currentWindow = m_pages[index];
    // The pointer is null if the page was deleted meanwhile; the index and tab still move, but no
    // window is shown.
    if (m_currentWindow) {
        m_currentWindow->show();
        m_currentWindow->setFocus();
    }
    m_tabs->SelectTab(index);
    m_tabs->RecalcLayout();
    m_tabs->update();
    if (save)
        orbi::host::WriteSettingInt("CurrentTab", static_cast<DWORD>(index));
    return true;
}

void CFolderTabMorph::SetTabAreaWidth(int width)
{
    if (width == orbi::host::kTabAreaTabsWidth)
        width = m_tabs->GetTotalWidth();
    ClampTabAreaWidth(width);
    // Tests the stored width after clamping, not the argument.
    const bool shown = m_tabAreaWidth > 0;
    if (m_horizontal) {
        m_horizontal->setVisible(shown);
        m_sizeBox->setVisible(shown);
        m_tabs->setVisible(shown);
    }
    // Visibility is an input of the layout, so it is computed again after the children were shown,
    // even if clamping has just done it.
    if (shown)
        RecalcLayout();
}

void CFolderTabMorph::ClampTabAreaWidth(int width)
{
    // A window not sized yet keeps the request: clamping against a width of 0 would hide
    // the strip for good.
    if (this->width() > 0)
        width = orbi::host::ClampTabAreaWidth(width, this->width(), orbi::host::ScrollBarReserve(ui::VerticalScrollBarWidth()));
    if (width == m_tabAreaWidth)
        return;
    m_tabAreaWidth = width;
    RecalcLayout();
}

void CFolderTabMorph::RecalcLayout()
{
    LayOut(width(), height());
}

QScrollBar* CFolderTabMorph::GetScrollBar(int which) const
{
    if (which == 0)
        return m_horizontal;
    if (which == 1)
        return m_vertical;
    return nullptr;
}

void CFolderTabMorph::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    RecalcLayout();
}

void CFolderTabMorph::LayOut(int cx, int cy)
{
    orbi::host::MorphLayoutInput in;
    in.cx = cx;
    in.cy = cy;
    in.tabAreaWidth = m_tabAreaWidth;
    in.reserve = orbi::host::ScrollBarReserve(ui::VerticalScrollBarWidth());
    // isHidden() reports the bar's own state. isVisible() would be false while the morph or a
    // window above it is not shown yet, and the bars would be left out of the layout.
    in.horizontalVisible = m_horizontal && !m_horizontal->isHidden();
    in.verticalVisible = m_vertical && !m_vertical->isHidden();
    in.horizontalHeight = ui::HorizontalScrollBarHeight();
    in.verticalWidth = ui::VerticalScrollBarWidth();
    const orbi::host::MorphLayout out = orbi::host::LayOutMorph(in);
    // Hidden pages are sized too, so a page already has its place when it is selected.
    for (const QPointer<QWidget>& page : m_pages)
        if (page)
            page->setGeometry(ToQt(out.page));
    // The horizontal bar stands for all the children: before Create it is null, and so are the
    // vertical bar and size box used below.
    if (!out.placeBars || !m_horizontal)
        return;
    m_vertical->setGeometry(ToQt(out.vertical));
    m_horizontal->setGeometry(ToQt(out.horizontal));
    m_tabs->setGeometry(ToQt(out.tabs));
    m_sizeBox->setGeometry(ToQt(out.sizeBox));
    m_tabs->update();
    if (!m_sizeBox->isHidden()) {
        m_horizontal->update();
        m_sizeBox->update();
    }
}

void CFolderTabMorph::ForwardScroll(QScrollBar* bar, Qt::Orientation orientation, int action)
{
    if (!m_currentWindow)
        return;
    ui::ScrollEvent scroll(orientation, action, bar->sliderPosition(), bar);
    QCoreApplication::sendEvent(m_currentWindow, &scroll);
}

bool CFolderTabMorph::event(QEvent* event)
{
    if (event->type() == ui::NotifyEvent::EventType()) {
        auto* notify = static_cast<ui::NotifyEvent*>(event);
        if (notify->ControlId() == kTabControlId && notify->Code() == CTLXFolderTabCtrl::kTabChanged) {
            SelectPage(notify->Argument(), true);
            event->accept();
            return true;
        }
    } else if (event->type() == ui::CommandEvent::EventType()) {
        // The current page sees a command first.
        if (m_currentWindow) {
            // The same event object is passed on, so the page's accept flag decides: accepted ends
            // the handling here, otherwise false tells the sender that nobody took the command.
            QCoreApplication::sendEvent(m_currentWindow, event);
            if (event->isAccepted())
                return true;
        }
        return false;
    }
    return QWidget::event(event);
}
