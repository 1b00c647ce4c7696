/*
 * Keeps a back buffer in step with the state object and copies it to the window. Notifications and
 * left-button clicks go into the state, which gathers redraw bits; Update draws the parts whose
 * bits are set, clears the bits and asks Qt for a repaint. paintEvent does no drawing of its own
 * beyond copying from the buffer, so a change shows only after Update has run with drawing on. The
 * skin's pictures are looked up at each drawing and may be absent.
 */
#include "host/core/ui/status_pane.h"

#include <QMouseEvent>
#include <QPainter>

#include "host/core/ui/panes.h"
#include "host/core/ui/skin.h"

using orbi::host::KitRect;

CStatusPane* g_pStatusPane = nullptr;

namespace {

const QPixmap* SkinPixmap(int index)
{
    // Null both without a skin and where GetMemDC gives null, so each caller tests the pointer
    // before drawing.
    return g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(index) : nullptr;
}

QRect ToQRect(const KitRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

}  // namespace

// The delegated constructor first runs with no engine, which does the registration and sets the
// linkage callback. The state is then rebuilt around the pane's own engine. That assignment
// replaces the whole state object, callback included, so the callback is copied out before and put
// back after.
CStatusPane::CStatusPane(QWidget* parent) : CStatusPane(nullptr, parent)
{
    m_ownEngine = orbi::host::MakeEngineHostStatus();
    auto notify = m_state.onLinkageChanged;
    m_state = orbi::host::CStatusPaneState(m_ownEngine.get());
    m_state.onLinkageChanged = notify;
}

CStatusPane::CStatusPane(orbi::host::CStatusEngine* engine, QWidget* parent) : QWidget(parent), m_state(engine)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    g_pStatusPane = this;
    orbi::host::RegisterPanel(orbi::host::HostPanel::StatusPane, this);
    // A link changed here: the settings panel shows the linkage too.
    m_state.onLinkageChanged = [](int code, long argument) {
        if (orbi::host::CPanelNotify* settings = orbi::host::GetPanel(orbi::host::HostPanel::Settings))
            settings->BroadcastUpdate(code, static_cast<int>(argument));
    };
}

CStatusPane::~CStatusPane()
{
    orbi::host::UnregisterPanel(orbi::host::HostPanel::StatusPane, this);
    // Cleared only if it still names this pane; a pane created later has put itself there and
    // stays reachable.
    if (g_pStatusPane == this)
        g_pStatusPane = nullptr;
}

void CStatusPane::OnPanelNotify(int code, long argument)
{
    m_state.OnPanelNotify(code, argument);
    Update(nullptr, true);
}

void CStatusPane::Update(const QRect* rect, bool draw)
{
    // A hidden window hears of its size only when shown: the buffer follows the size here.
    if (m_back.size() != size() && width() > 0 && height() > 0) {
        m_back = QPixmap(size());
        m_state.Invalidate(orbi::host::kStatusRedrawAll);
        draw = true;
    }
    if (draw && !m_back.isNull()) {
        const DWORD bits = m_state.RedrawMask();
        QPainter p(&m_back);
        // The background comes first because it covers the whole buffer; the boxes and lights are
        // drawn over it.
        if (bits & orbi::host::kStatusRedrawBackground)
            DrawBackground(p);
        if (bits & orbi::host::kStatusRedrawLoad)
            DrawBox(p, orbi::host::kStatusLoadBox, m_state.Load(), true);
        if (bits & orbi::host::kStatusRedrawReading3)
            DrawBox(p, orbi::host::kStatusReading3Box, m_state.Reading3(), false);
        if (bits & orbi::host::kStatusRedrawMidiIn)
            DrawMidiIn(p);
        if (bits & orbi::host::kStatusRedrawPorts)
            DrawPortLights(p);
        if (bits & orbi::host::kStatusRedrawReading2)
            DrawBox(p, orbi::host::kStatusReading2Box, m_state.Reading2(), false);
        if (bits & orbi::host::kStatusRedrawReading1)
            DrawBox(p, orbi::host::kStatusReading1Box, m_state.Reading1(), true);
        m_state.ClearRedraw();
    }
    if (rect)
        update(*rect);
    else
        update();
}

void CStatusPane::DrawBackground(QPainter& p)
{
    // The tile fills the buffer, or the palette's window colour does without one; the picture then
    // goes on top at the origin.
    if (const QPixmap* tile = SkinPixmap(6))
        TilePixmap(p, m_back.rect(), *tile);
    else
        p.fillRect(m_back.rect(), palette().color(QPalette::Window));
    if (const QPixmap* picture = SkinPixmap(24))
        p.drawPixmap(0, 0, *picture);
}

void CStatusPane::DrawBox(QPainter& p, const KitRect& box, int value, bool percent)
{
    // One pixel is left free on each side, so the box's border in the background picture survives
    // a redraw of the value alone.
    const QRect inner = ToQRect(box).adjusted(1, 1, -1, -1);
    p.fillRect(inner, QColor(99, 99, 99));
    const std::string text = orbi::host::StatusBoxText(value, percent);
    if (text.empty())
        return;
    p.save();
    // The text starts two pixels above the inner box, and the clip keeps it from spilling over the
    // border.
    p.setClipRect(inner);
    p.setFont(PageFont());
    p.setPen(QColor(156, 206, 206));
    p.drawText(inner.translated(0, -2), Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(text));
    p.restore();
}

void CStatusPane::DrawPortLights(QPainter& p)
{
    const QPixmap* sheet = SkinPixmap(23);
    if (!sheet)
        return;
    const auto rows = m_state.LightRows();
    for (int i = 0; i < 4; ++i) {
        const auto at = orbi::host::StatusPortLightAt(i);
        // The sheet holds one column per port and one row per light state: port 2 is copied from x
        // = 2 * kStatusLightWidth, at the y that LightRows gives for it.
        p.drawPixmap(at.x, at.y, *sheet, orbi::host::kStatusLightWidth * i, rows[static_cast<std::size_t>(i)],
                     orbi::host::kStatusLightWidth, orbi::host::kStatusLightHeight);
    }
}

void CStatusPane::DrawMidiIn(QPainter& p)
{
    const QPixmap* light = SkinPixmap(35);
    if (!light)
        return;
    p.drawPixmap(orbi::host::kStatusMidiInAt.x, orbi::host::kStatusMidiInAt.y, *light, 0, m_state.MidiInRow(),
                 orbi::host::kStatusMidiInWidth, orbi::host::kStatusMidiInHeight);
}

void CStatusPane::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (width() <= 0 || height() <= 0)
        return;
    // Dropping the buffer makes Update see a size mismatch and build a new, fully drawn one.
    m_back = QPixmap();
    Update(nullptr, true);
}

void CStatusPane::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    if (!m_back.isNull())
        p.drawPixmap(e->rect(), m_back, e->rect());
}

void CStatusPane::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pos = e->position().toPoint();
    m_state.Press({pos.x(), pos.y()});
    m_capturing = true;  // the widget keeps the mouse until the button goes up
}

void CStatusPane::mouseReleaseEvent(QMouseEvent* e)
{
    // A release counts only after a left press that began in this pane.
    if (e->button() != Qt::LeftButton || !m_capturing)
        return;
    m_capturing = false;
    const QPoint pos = e->position().toPoint();
    m_state.Release({pos.x(), pos.y()});
    // Redraws at once only if the click changed something that shows.
    if (m_state.RedrawMask())
        Update(nullptr, true);
}
