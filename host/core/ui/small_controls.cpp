/*
 * Implements small widgets that paint themselves or turn a left click into an action. The link
 * opens its target on the desktop, while the button strip and the click static post nothing
 * themselves and hand a command number to their parent widget through ui::SendCommand. The strip
 * draws in two stages: changes set bits in m_redraw, DrawIntoBackBuffer acts on those bits and
 * clears them, and painting copies the finished buffer to the screen. Button rectangles are filled
 * in during that drawing, and the mouse code later tests clicks against them.
 */
#include "host/core/ui/small_controls.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QWidgetAction>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/rules/kit_geometry.h"
#include "host/core/ui/skin.h"

namespace ui = orbi::host::ui;

// ---------------------------------------------------------------------------
// Static link.

CStaticLink::CStaticLink(const QString& link, QWidget* parent) : QLabel(parent), m_link(link)
{
    // The hand cursor is set once here, since the whole label is the click target and not just the
    // glyphs.
    setCursor(Qt::PointingHandCursor);
}

// Opens the link on a left press. The colour changes only after DesktopOpen has succeeded, so a
// failed attempt beeps, shows the message and leaves the link looking unvisited.
void CStaticLink::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // An explicit link wins over the visible text. With m_link empty and the text "a.txt", the
    // target is "a.txt"; with both empty the click does nothing.
    const QString target = m_link.isEmpty() ? text() : m_link;
    if (target.isEmpty())
        return;
    if (!ui::DesktopOpen(target.toStdString())) {
        ui::Beep();
        orbi::UserPrompt(orbi::host::HostString(orbi::host::IDS_LINK_OPEN_FAILED), "OrbiStudio", MB_OK | MB_ICONSTOP);
        return;
    }
    // Same value as kVisited. paintEvent reads m_colour, so the update below is what makes the
    // change visible; nothing here turns it back to blue.
    m_colour = QColor(128, 0, 128);
    update();
}

void CStaticLink::paintEvent(QPaintEvent* event)
{
    // Only text statics are drawn as links; pictures keep their own look.
    if (text().isEmpty() || !pixmap().isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QFont underline = font();
    underline.setUnderline(true);
    painter.setFont(underline);
    painter.setPen(m_colour);
    // The label's own alignment is honoured, but the text stays on one line and does not wrap.
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, text());
}

// ---------------------------------------------------------------------------
// Skinned list box.

namespace {

// Draws the rows of a CSkinListBox. The box is both the QObject parent and m_box, so the box
// destroys its delegate and the raw pointer is not used after it.
class SkinListDelegate : public QStyledItemDelegate {
public:
    SkinListDelegate(CSkinListBox* box) : QStyledItemDelegate(box), m_box(box) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The height is fixed whatever the font or style reports; only the width comes from the
        // base class.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), CSkinListBox::kItemHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const bool brush = m_box->HasSkinBrush();
        const QPalette& pal = option.palette;
        // Selection outranks the skin: a selected row is filled with the palette's highlight even
        // when the skin brush is on. Otherwise the brush colour is used, or the palette's base
        // without a brush.
        QColor fill = selected ? pal.color(QPalette::Highlight) : (brush ? QColor(CSkinListBox::kBrushColour) : pal.color(QPalette::Base));
        painter->fillRect(option.rect, fill);
        // Here the skin outranks selection, the reverse of the fill: with the brush on, text is
        // white on selected and unselected rows alike.
        QColor text = brush ? QColor(Qt::white) : (selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        painter->setPen(text);
        painter->setFont(option.font);
        painter->drawText(option.rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.rect = option.rect;
            focus.palette = pal;
            focus.backgroundColor = fill;
            QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter);
        }
    }

private:
    CSkinListBox* m_box;
};

}  // namespace

// The choice between skin and system colours is read once, at construction, and kept in
// m_skinBrush. A later change of UseSystemColors does not reach a list box that already exists.
CSkinListBox::CSkinListBox(QWidget* parent) : QListWidget(parent), m_skinBrush(!UseSystemColors())
{
    setItemDelegate(new SkinListDelegate(this));
    // Holds because the delegate gives every row the height kItemHeight; the view may then measure
    // one row instead of all of them.
    setUniformItemSizes(true);
    // The font is the one whose line fits a row.
    setFont(MakeSkinFont("Liberation Sans", kItemHeight, 400, false));
    if (m_skinBrush) {
        QPalette pal = palette();
        // The delegate paints rows only. The base colour covers the area below the last row, which
        // would otherwise keep the system colour. QColor ignores the alpha byte of a QRgb, so the
        // constant gives an opaque colour.
        pal.setColor(QPalette::Base, QColor(kBrushColour));
        setPalette(pal);
    }
}

// ---------------------------------------------------------------------------
// Button strip.

CSkinButtonStrip::CSkinButtonStrip(const ButtonStripLayout& layout, QWidget* parent) : QWidget(parent), m_layout(layout)
{
    // Qt then does not erase the widget before painting, so paintEvent must cover all of it. It
    // can, because the back buffer has the widget's size and starts out filled.
    setAttribute(Qt::WA_OpaquePaintEvent);
    NewBackBuffer();
}

// Starts the button with an empty rectangle, which tells DrawIntoBackBuffer to compute its place
// from its index.
int CSkinButtonStrip::AddButton(int image, int command, int state)
{
    StripButton button{image, command, state, QRect()};
    return AddButton(&button);
}

// Stores a copy and returns its index, so the caller keeps ownership of the button passed in. A
// rectangle already set in it is kept and not laid out again.
int CSkinButtonStrip::AddButton(const StripButton* button)
{
    if (!button)
        return -1;
    m_buttons.push_back(*button);
    // Only the button bit is needed, since a new button adds pixels and removes none. Drawing
    // waits for the next paint event.
    m_redraw |= 2;
    update();
    return static_cast<int>(m_buttons.size()) - 1;
}

bool CSkinButtonStrip::SetButtonState(int command, int state)
{
    bool changed = false;
    for (StripButton& b : m_buttons)
        if (b.command == command && b.state != state) {
            b.state = state;
            changed = true;
        }
    if (changed) {
        // The background too, so that a button that is no longer drawn leaves nothing.
        m_redraw |= 3;
        // Drawing first clears m_redraw, so the immediate repaint that follows only copies the
        // buffer.
        DrawIntoBackBuffer();
        repaint();
    }
    return changed;
}

QSize CSkinButtonStrip::sizeHint() const
{
    if (m_buttons.empty())
        return QSize(0, m_layout.buttonHeight);
    const orbi::host::KitRect last =
        orbi::host::StripButtonRect(GetButtonCount() - 1, m_layout.buttonWidth, m_layout.buttonHeight);
    // The strip is as wide as the right edge of its last button, counting buttons whose state
    // keeps them from being drawn.
    return QSize(last.right, m_layout.buttonHeight);
}

// Returns null for an index out of range. The pointer goes into the vector, so a later AddButton
// may invalidate it.
const StripButton* CSkinButtonStrip::GetButton(int index) const
{
    if (index < 0 || index >= GetButtonCount())
        return nullptr;
    return &m_buttons[static_cast<std::size_t>(index)];
}

void CSkinButtonStrip::NewBackBuffer()
{
    // At least one pixel each way, because a QPainter cannot draw on a null pixmap.
    m_back = QPixmap(size().expandedTo(QSize(1, 1)));
    m_back.fill(Qt::black);
    // The new buffer is plain black, so both background and buttons have to be drawn again.
    m_redraw = 3;
}

void CSkinButtonStrip::DrawIntoBackBuffer()
{
    QPainter painter(&m_back);
    if ((m_redraw & 1) && m_layout.background)
        TilePixmap(painter, QRect(QPoint(0, 0), size()), *m_layout.background);
    if (m_redraw & 2) {
        for (std::size_t k = 0; k < m_buttons.size(); ++k) {
            StripButton& b = m_buttons[k];
            // Laid out once and then kept. The place depends on the index and button size, not on
            // the widget's size, so it survives a resize. This comes before the test below, so
            // undrawn buttons get a rectangle too.
            if (b.rect.isNull()) {
                const orbi::host::KitRect r =
                    orbi::host::StripButtonRect(static_cast<int>(k), m_layout.buttonWidth, m_layout.buttonHeight);
                b.rect = QRect(r.left, r.top, r.Width(), r.Height());
            }
            if (!orbi::host::StripButtonDrawn(b.state) || !m_layout.buttonImages)
                continue;
            // The state picks the source row and the image number the column: with buttons 24
            // wide, image 2 is copied from x = 48.
            const int sourceY = orbi::host::StripButtonClickable(b.state) ? m_layout.onRowY : m_layout.offRowY;
            painter.drawPixmap(b.rect.topLeft(), *m_layout.buttonImages,
                               QRect(b.image * m_layout.buttonWidth, sourceY, m_layout.buttonWidth, m_layout.buttonHeight));
        }
    }
    m_redraw = 0;
}

void CSkinButtonStrip::paintEvent(QPaintEvent*)
{
    if (m_redraw)
        DrawIntoBackBuffer();
    QPainter(this).drawPixmap(0, 0, m_back);
}

void CSkinButtonStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    NewBackBuffer();
    update();
}

// Only notes that a left press began in the strip; the command is sent on release.
void CSkinButtonStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_capturing = true;
}

// Sends the command of the button under the release point. Without an earlier press in the strip
// nothing happens, and a release outside every rectangle sends nothing.
void CSkinButtonStrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_capturing)
        return;
    m_capturing = false;
    const QPoint point = event->position().toPoint();
    for (const StripButton& b : m_buttons) {
        if (!b.rect.contains(point))
            continue;
        if (parentWidget() && orbi::host::StripButtonClickable(b.state))
            ui::SendCommand(parentWidget(), b.command);
        // The first button containing the point ends the search, even when its state is not
        // clickable.
        break;
    }
}

// ---------------------------------------------------------------------------
// Titled menu.

namespace {

class MenuTitle : public QWidget {
public:
    MenuTitle(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
    {
        m_font = QApplication::font();
        m_font.setBold(true);
        const QFontMetrics metrics(m_font);
        // Room for the check mark column, the text and 10 spare pixels: a 20-pixel mark and 60
        // pixels of text give a width of 90. The bold font measured here is kept for painting so
        // that the text fits.
        setFixedSize(ui::MenuCheckMarkWidth() + metrics.horizontalAdvance(m_text) + 10, metrics.height() + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Highlight));
        // The bottom pixel row takes the window colour, setting the title apart from the first
        // item.
        painter.fillRect(0, height() - 1, width(), 1, palette().color(QPalette::Window));
        painter.setFont(m_font);
        painter.setPen(palette().color(QPalette::HighlightedText));
        painter.drawText(rect().adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
    }

private:
    QString m_text;
    QFont m_font;
};

}  // namespace

CTitledMenu::CTitledMenu(QWidget* parent) : QMenu(parent) {}

void CTitledMenu::SetTitle(const QString& text)
{
    m_title = text;
    auto* action = new QWidgetAction(this);
    // The action takes ownership of the title widget, and the menu owns the action.
    action->setDefaultWidget(new MenuTitle(text, this));
    action->setEnabled(false);
    action->setData(0);
    // Items may be added before the title. With none yet, the null pointer makes insertAction
    // append.
    QAction* first = actions().isEmpty() ? nullptr : actions().first();
    insertAction(first, action);
    m_titleAction = action;
}

// ---------------------------------------------------------------------------
// Click static.

CClickStatic::CClickStatic(QWidget* parent) : QLabel(parent) {}

// Acts on the press itself, unlike the button strip. Without a parent there is no receiver and the
// click is dropped.
void CClickStatic::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && parentWidget())
        ui::SendCommand(parentWidget(), m_command);
}
