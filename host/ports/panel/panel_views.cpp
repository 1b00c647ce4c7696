/*
 * Qt windows for one port, which turn Qt events into calls on plain logic objects and carry out
 * what those objects ask for. CPortPanel builds a channel window on top, folder tabs below and a
 * keyboard that it hands to the page factories, and it passes broadcasts to its own logic. The
 * channel window and the keyboard draw into a back buffer that resizeEvent creates before Layout,
 * and paintEvent copies from it. The info popup and its routing popup show and change one
 * channel's settings. The children share the panel's engine pointer, so they must be destroyed
 * before the engine.
 */
#include "host/ports/panel/panel_views.h"

#include <QFileDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "host/core/app/host_events.h"
#include "host/core/app/host_globals.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/small_controls.h"
#include "host/ports/panel/panel_codes.h"

namespace orbi::host::ports {

namespace {

// A window drawn from its back buffer: the logic draws what it marked into the buffer, and
// the part of the buffer the event asks for is shown.
template <class Logic>
void PaintFromBackBuffer(QWidget& window, QPixmap& back, Logic& logic, const QPaintEvent& event)
{
    // The buffer is created in resizeEvent, so nothing is shown before the first resize. A window
    // of 200 x 0 has a 200 x 1 buffer, which does not match either, and is skipped.
    if (back.size() != window.size())
        return;
    // Exposing part of an unchanged window costs just a copy. When the logic has marked something,
    // its painter ends with this block, before the buffer is read.
    if (logic.RedrawFlags()) {
        QPainter into(&back);
        CSkinPanelPainter painter(into, g_pSkinBitmaps);
        logic.Paint(painter);
    }
    QPainter(&window).drawPixmap(event.rect(), back, event.rect());
}

// A black back buffer of the window's size (one pixel at least).
QPixmap NewBackBuffer(const QSize& size)
{
    // A pixmap with a zero side is null in Qt and cannot be painted on.
    QPixmap back(size.expandedTo(QSize(1, 1)));
    back.fill(Qt::black);
    return back;
}

QRect ToQ(const PanelRect& r)
{
    // PanelRect ends just outside and QRect is built from a size, so {0, 2, 13, 60} becomes 13 x
    // 58 at (0, 2).
    return QRect(r.left, r.top, r.Width(), r.Height());
}

QColor ToColour(PanelColour c)
{
    return QColor(static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF));
}

const QPixmap* SkinPixmap(int index)
{
    return g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(index) : nullptr;
}

QString Text(UINT id)
{
    return QString::fromStdString(HostString(id));
}

OrbFileChooser g_chooser;
// Not owning: a panel enters itself in its constructor and removes itself in its destructor.
std::array<CPortPanel*, kPortCount> g_panelWindows{};
// Read by CPortPanel::Create, so a page registered later does not appear in a panel already built.
std::array<PortPageFactory, kPortPageSlots> g_pageFactories;

// Indexed by slot like kPageIds and g_pageFactories; the orders must stay the same, or a page gets
// another's title or id.
constexpr UINT kPageTitles[kPortPageSlots] = {IDS_PORTS_MIDI_MIXER, IDS_PORTS_LOADED_INSTRUMENTS,
                                              IDS_PORTS_CONTROL_SURFACE, IDS_PORTS_DISTRIBUTED_WAVE};
constexpr int kPageIds[kPortPageSlots] = {kMidiMixerId, kLoadedInstrumentsId, kControlSurfaceId, kDistributedWaveId};

// The info popup's skin: background bitmap 7, buttons from bitmap 31 in 54-pixel cells.
constexpr int kPopupBackground = 7;
constexpr int kPopupButtons = 31;
constexpr int kButtonCell = 54;
constexpr int kCloseBoxLeft = 270;
constexpr PanelColour kPopupText = Rgb(255, 255, 255);

// An arrow the user clicks, painted in place of its bitmap.
CClickStatic* MakeArrow(QWidget* parent, int command, const QRect& where)
{
    auto* arrow = new CClickStatic(parent);
    // The number is both the control id and the command that CChannelInfoPopup::event compares.
    ui::SetControlId(arrow, command);
    arrow->SetCommand(command);
    QPixmap glyph(where.size());
    glyph.fill(Qt::transparent);
    {
        // The painter has its own block because it must have finished before the pixmap is handed
        // to the arrow.
        QPainter p(&glyph);
        PaintSkinGlyph(p, QRect(QPoint(0, 0), where.size()), SkinGlyph::ArrowRight, QColor(148, 222, 132));
    }
    arrow->setPixmap(glyph);
    arrow->setGeometry(where);
    return arrow;
}

QLabel* MakeStatic(QWidget* parent, const QString& text, const QRect& where, int control = 0)
{
    auto* label = new QLabel(text, parent);
    // Captions pass 0 and get no id; value labels get one so that Field can find them again for
    // Refresh.
    if (control)
        ui::SetControlId(label, control);
    if (g_pSkinBitmaps && g_pSkinBitmaps->GetFont(1))
        label->setFont(*g_pSkinBitmaps->GetFont(1));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ToColour(kPopupText));
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setGeometry(where);
    return label;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Painter

CSkinPanelPainter::CSkinPanelPainter(QPainter& painter, const CSkinBitmaps* skin) : m_painter(painter), m_skin(skin)
{
}

int CSkinPanelPainter::BitmapWidth(int index) const
{
    // A missing skin, a missing bitmap and a null bitmap all give 0, so a channel window without a
    // skin is laid out with a row height of 0.
    const CSkinBitmap* b = m_skin ? m_skin->GetBitmap(index) : nullptr;
    return b && !b->IsNull() ? b->Width() : 0;
}

int CSkinPanelPainter::BitmapHeight(int index) const
{
    const CSkinBitmap* b = m_skin ? m_skin->GetBitmap(index) : nullptr;
    return b && !b->IsNull() ? b->Height() : 0;
}

void CSkinPanelPainter::Tile(int index, const PanelRect& area)
{
    const QPixmap* tile = m_skin ? m_skin->GetMemDC(index) : nullptr;
    // Besides leaving nothing to draw, a null tile has size 0, and the loops below would not
    // advance.
    if (!tile || tile->isNull())
        return;
    m_painter.save();
    // The clip cuts the last tiles at the area's edge: a 130-pixel area with 54-pixel tiles draws
    // at 0, 54 and 108, the last one shortened to 22. restore() takes the clip off again.
    m_painter.setClipRect(ToQ(area));
    for (int y = area.top; y < area.bottom; y += tile->height())
        for (int x = area.left; x < area.right; x += tile->width())
            m_painter.drawPixmap(x, y, *tile);
    m_painter.restore();
}

void CSkinPanelPainter::Sprite(int index, int srcX, int srcY, const PanelRect& d)
{
    const QPixmap* source = m_skin ? m_skin->GetMemDC(index) : nullptr;
    if (source && !source->isNull() && d.Width() > 0 && d.Height() > 0)
        m_painter.drawPixmap(QPoint(d.left, d.top), *source, QRect(srcX, srcY, d.Width(), d.Height()));
}

void CSkinPanelPainter::Fill(const PanelRect& area, PanelColour colour)
{
    m_painter.fillRect(ToQ(area), ToColour(colour));
}

void CSkinPanelPainter::HorizontalLine(int x1, int x2, int y, PanelColour colour)
{
    // x2 is excluded: from 5 to 8 the line covers 5, 6 and 7. A key too narrow for a line gets
    // none.
    if (x2 > x1)
        m_painter.fillRect(QRect(x1, y, x2 - x1, 1), ToColour(colour));
}

void CSkinPanelPainter::Frame(const PanelRect& a, PanelColour colour)
{
    const QColor c = ToColour(colour);
    // Four filled strips keep the frame inside the exclusive edges: for {0, 2, 13, 60} the bottom
    // strip is at y = 59 and the right one at x = 12.
    m_painter.fillRect(QRect(a.left, a.top, a.Width(), 1), c);
    m_painter.fillRect(QRect(a.left, a.bottom - 1, a.Width(), 1), c);
    m_painter.fillRect(QRect(a.left, a.top, 1, a.Height()), c);
    m_painter.fillRect(QRect(a.right - 1, a.top, 1, a.Height()), c);
}

void CSkinPanelPainter::Text(int font, const PanelRect& area, const std::string& text, PanelColour colour,
                             unsigned flags)
{
    const QRect r = ToQ(area);
    if (font == 0) {
        // The symbol font's glyphs, painted in a cell of the font's height.
        const int cell = m_skin && m_skin->GetFont(0) ? QFontMetrics(*m_skin->GetFont(0)).height() : 15;
        // QRect::bottom() is the last row inside, hence the + 1. With an area bottom of 50 and a
        // cell of 15 the glyph occupies rows 35 to 49.
        const int top = (flags & kTextBottom) ? r.bottom() + 1 - cell : r.top();
        const QRect box(r.left(), top, cell, cell);
        const QColor c = ToColour(colour);
        if (text == "4")
            PaintSkinGlyph(m_painter, box, SkinGlyph::ArrowRight, c);
        else if (text == "6")
            PaintSkinGlyph(m_painter, box, SkinGlyph::ArrowDown, c);
        else if (text == "i") {
            m_painter.save();
            m_painter.setRenderHint(QPainter::Antialiasing);
            m_painter.setPen(Qt::NoPen);
            m_painter.setBrush(c);
            m_painter.drawEllipse(QRectF(box).center(), cell / 6.0, cell / 6.0);
            m_painter.restore();
        }
        return;
    }
    const QFont* f = m_skin ? m_skin->GetFont(font) : nullptr;
    m_painter.save();
    // Without the font the text is drawn in the painter's present one. The font is set before
    // fontMetrics() is used, since elision has to measure the font that will be drawn.
    if (f)
        m_painter.setFont(*f);
    m_painter.setPen(ToColour(colour));
    QString s = QString::fromStdString(text);
    if (flags & kTextEllipsis)
        s = m_painter.fontMetrics().elidedText(s, Qt::ElideRight, std::max(r.width(), 0));
    const int align = Qt::AlignLeft | Qt::TextSingleLine | ((flags & kTextBottom) ? Qt::AlignBottom : Qt::AlignTop);
    m_painter.setClipRect(r);
    m_painter.drawText(r, align, s);
    m_painter.restore();
}

// ---------------------------------------------------------------------------------------------
// Process-wide

void SetOrbFileChooser(OrbFileChooser chooser)
{
    g_chooser = std::move(chooser);
}

CPortPanel* GetPortPanelWindow(int port)
{
    return port >= 0 && port < kPortCount ? g_panelWindows[static_cast<std::size_t>(port)] : nullptr;
}

void RegisterPortPage(int slot, PortPageFactory factory)
{
    // A second registration for a slot replaces the first; a slot out of range is dropped.
    if (slot >= 0 && slot < kPortPageSlots)
        g_pageFactories[static_cast<std::size_t>(slot)] = std::move(factory);
}

// ---------------------------------------------------------------------------------------------
// Routing popup

CRoutingPopup::CRoutingPopup(int port, IPortEngine* engine, IChannelPopupHost& host, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_logic(port, engine, host)
{
    resize(kWidth, kHeight);
    m_list = new CSkinListBox(this);
    ui::SetControlId(m_list, kCtlRoutingList);
    m_list->setGeometry(4, CChannelInfoPopup::kTitleHeight + 2, kWidth - 8, kHeight - CChannelInfoPopup::kTitleHeight - 6);
    // Lets eventFilter see the list lose focus, which closes the popup.
    m_list->installEventFilter(this);
    // Moving to another row applies it at once. m_filling holds this back while the code itself
    // fills, selects in or clears the list; clearing would otherwise choose row -1.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_filling)
            Choose(row);
    });
    // A click on the row already current changes no row, so a double click is the way to confirm
    // it.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { Choose(m_list->currentRow()); });
    hide();
}

void CRoutingPopup::OpenFor(int channel)
{
    int selected = -1;
    const auto items = m_logic.Open(channel, &selected);
    m_filling = true;
    m_list->clear();
    for (const auto& item : items)
        m_list->addItem(QString::fromStdString(item));
    if (selected >= 0 && selected < m_list->count())
        m_list->setCurrentRow(selected);
    m_filling = false;
    show();
    m_list->setFocus();
}

void CRoutingPopup::Choose(int row)
{
    m_logic.Apply(row);
    Close();
}

void CRoutingPopup::Close()
{
    hide();
    m_filling = true;
    m_list->clear();
    m_filling = false;
}

bool CRoutingPopup::eventFilter(QObject* watched, QEvent* event)
{
    // Hiding the popup can itself take the focus away, so a loss that arrives when it is already
    // hidden is ignored. The event still goes on to the list.
    if (watched == m_list && event->type() == QEvent::FocusOut && isVisible())
        Close();
    return QWidget::eventFilter(watched, event);
}

void CRoutingPopup::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    CSkinPanelPainter painter(p, g_pSkinBitmaps);
    painter.Tile(kPopupBackground, {0, 0, width(), height()});
    painter.Text(1, {4, 0, kCloseBoxLeft, CChannelInfoPopup::kTitleHeight}, HostString(IDS_PORTS_LABEL_MIXER_INPUTS),
                 kPopupText, kTextLeft);
    PaintSkinGlyph(p, QRect(kCloseBoxLeft + 3, 1, 12, 12), SkinGlyph::Close, ToColour(kPopupText));
}

void CRoutingPopup::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && at.x() >= kCloseBoxLeft && at.x() < kWidth && at.y() < CChannelInfoPopup::kTitleHeight)
        Close();
}

// ---------------------------------------------------------------------------------------------
// Info popup

CChannelInfoPopup::CChannelInfoPopup(int port, IPortEngine* engine, QWidget* channelWindow)
    : QWidget(channelWindow, Qt::Tool | Qt::FramelessWindowHint), m_logic(port, engine, *this),
      m_channelWindow(channelWindow)
{
    resize(kWidth, kHeight);
    const struct {
        UINT label;
        int control;
    } fields[] = {{IDS_PORTS_LABEL_PORT, kCtlPort},
                  {IDS_PORTS_LABEL_CHANNEL, kCtlChannel},
                  {IDS_PORTS_LABEL_BANK, kCtlBank},
                  {IDS_PORTS_LABEL_MIXER_INPUTS, kCtlMixerInputs},
                  {IDS_PORTS_LABEL_OUTPUT_MAPPING, kCtlOutputMapping}};
    // Five rows 17 pixels apart follow, so y ends 85 below its start, where the instrument caption
    // is placed.
    int y = kTitleHeight + 4;
    for (const auto& f : fields) {
        MakeStatic(this, Text(f.label), QRect(8, y, 100, 16));
        MakeStatic(this, QString(), QRect(108, y, 160, 16), f.control);
        y += 17;
    }
    // 3 * 17 puts the arrow on the fourth row, the mixer inputs; it must move if the order of
    // fields changes.
    m_routingArrow = MakeArrow(this, kCtlRoutingArrow, QRect(270, kTitleHeight + 4 + 3 * 17, 14, 14));
    MakeStatic(this, Text(IDS_PORTS_LABEL_LOADED_INSTRUMENT), QRect(8, y + 2, 200, 16));
    MakeStatic(this, QString(), QRect(16, y + 19, 250, 16), kCtlInstrument);
    m_instrumentArrow = MakeArrow(this, kCtlInstrumentArrow, QRect(270, y + 20, 14, 14));

    ButtonStripLayout layout;
    layout.buttonImages = SkinPixmap(kPopupButtons);
    layout.background = SkinPixmap(kPopupBackground);
    layout.buttonWidth = kButtonCell;
    // The bitmap holds two rows of cells, the on row above the off row, so a cell is half its
    // height. 20 and 10 stand in when there is no bitmap.
    layout.buttonHeight = layout.buttonImages ? layout.buttonImages->height() / 2 : 20;
    layout.imagesPerRow = layout.buttonImages ? layout.buttonImages->width() / kButtonCell : 10;
    layout.onRowY = 0;
    layout.offRowY = layout.buttonHeight;
    m_strip = new CSkinButtonStrip(layout, this);
    ui::SetControlId(m_strip, kCtlButtonStrip);
    m_strip->AddButton(6, kCmdDetachInstrument, 0);
    m_strip->AddButton(7, kCmdEditInstrument, 0);
    m_strip->AddButton(8, kCmdShowInstrumentHelp, 0);
    m_strip->setGeometry(QRect(QPoint(8, kHeight - layout.buttonHeight - 6), m_strip->sizeHint()));

    // A child of this popup, so Qt deletes the two together; it reports back through the same host
    // interface.
    m_routing = new CRoutingPopup(port, engine, *this, this);
    hide();
}

QLabel* CChannelInfoPopup::Field(int control) const
{
    // Null when the control is not a label, and Refresh then skips that text. The const_cast is
    // there because FindControl is given a non-const widget.
    return qobject_cast<QLabel*>(ui::FindControl(const_cast<CChannelInfoPopup*>(this), control));
}

void CChannelInfoPopup::Refresh(int channel)
{
    const ChannelInfo& info = m_logic.Refresh(channel);
    const std::pair<int, const std::string*> texts[] = {
        {kCtlPort, &info.port},           {kCtlChannel, &info.channel},
        {kCtlBank, &info.bank},           {kCtlMixerInputs, &info.mixerInputs},
        {kCtlOutputMapping, &info.outputMapping}, {kCtlInstrument, &info.instrument}};
    for (const auto& [control, text] : texts)
        if (QLabel* field = Field(control))
            field->setText(QString::fromStdString(*text));
    m_strip->SetButtonState(kCmdDetachInstrument, info.canDetach ? 1 : 0);
    m_strip->SetButtonState(kCmdEditInstrument, info.canEdit ? 1 : 0);
    m_strip->SetButtonState(kCmdShowInstrumentHelp, info.canHelp ? 1 : 0);
}

// A given choose function answers in place of the menu. Its result is used as an index into the
// logic's items, and a cancelled menu gives -1, which is passed on to ChooseInstrument as well.
void CChannelInfoPopup::OpenInstrumentMenu(std::function<int(const std::vector<std::string>&)> choose)
{
    const auto items = m_logic.InstrumentMenu();
    int chosen = -1;
    if (choose) {
        chosen = choose(items);
    } else {
        CTitledMenu menu(this);
        menu.SetTitle(Text(IDS_PORTS_INSTRUMENTS_MENU));
        // The disabled heading is kept out of actions, so positions there equal positions in
        // items.
        menu.addAction(Text(IDS_PORTS_SELECT_INSTRUMENT))->setEnabled(false);
        std::vector<QAction*> actions;
        for (const auto& item : items)
            actions.push_back(menu.addAction(QString::fromStdString(item)));
        const QPoint at = m_instrumentArrow->mapToGlobal(QPoint(m_instrumentArrow->width(), 0));
        if (QAction* picked = menu.exec(at))
            for (std::size_t i = 0; i < actions.size(); ++i)
                if (actions[i] == picked)
                    chosen = static_cast<int>(i);
    }
    m_logic.ChooseInstrument(chosen);
}

void CChannelInfoPopup::OpenRoutingPopup()
{
    // Placed only while hidden; an open popup stays where it is and is just refilled.
    if (!m_routing->isVisible()) {
        QPoint at = m_routingArrow->mapToGlobal(QPoint(0, 0));
        const QRect window(m_channelWindow->mapToGlobal(QPoint(0, 0)), m_channelWindow->size());
        // QRect::right() is the last column inside, hence the + 1. For a window ending at 800 and
        // a popup 200 wide opened at 700, 900 > 800 gives x = 800 - 200 - 10 = 590.
        if (at.x() + m_routing->width() > window.right() + 1)
            at.setX(window.right() + 1 - m_routing->width() - 10);
        // Moved up to stay above the window's bottom, but never over the frame's bars above the
        // window: a popup taller than the window hangs below it instead.
        if (at.y() + m_routing->height() > window.bottom() + 1)
            at.setY(std::max(window.top(), window.bottom() + 1 - m_routing->height() - 14));
        m_routing->move(at);
    }
    m_routing->OpenFor(m_logic.Channel());
}

void CChannelInfoPopup::EditInstrument(const std::string& path, int port, int channel)
{
    if (CFrameServices* frame = GetFrameServices())
        frame->EditInstrument(path, port, channel);
}

void CChannelInfoPopup::OpenDocument(const std::string& path)
{
    ui::DesktopOpen(path);
}

void CChannelInfoPopup::NotifyPortPanel(int port, int code, int argument)
{
    if (CPanelNotify* panel = GetPortPanel(port))
        panel->BroadcastUpdate(code, argument);
}

void CChannelInfoPopup::NotifyDspStation(int code, int argument)
{
    if (CPanelNotify* station = GetPanel(HostPanel::DspStation))
        station->BroadcastUpdate(code, argument);
}

bool CChannelInfoPopup::event(QEvent* event)
{
    if (event->type() == ui::CommandEvent::EventType()) {
        const int command = static_cast<ui::CommandEvent*>(event)->Command();
        // The two arrows are handled here because they open windows; other commands go to the
        // logic, and one it refuses falls through to QWidget.
        if (command == kCtlInstrumentArrow)
            OpenInstrumentMenu();
        else if (command == kCtlRoutingArrow)
            OpenRoutingPopup();
        else if (!m_logic.Command(command))
            return QWidget::event(event);
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void CChannelInfoPopup::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    CSkinPanelPainter painter(p, g_pSkinBitmaps);
    painter.Tile(kPopupBackground, {0, 0, width(), height()});
    painter.Text(1, {4, 0, kCloseBoxLeft, kTitleHeight}, HostString(IDS_PORTS_CHANNEL_WINDOW), kPopupText, kTextLeft);
    PaintSkinGlyph(p, QRect(kCloseBoxLeft + 3, 1, 12, 12), SkinGlyph::Close, ToColour(kPopupText));
}

void CChannelInfoPopup::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() != Qt::LeftButton || at.y() < 0 || at.y() >= kTitleHeight || at.x() < 0 || at.x() >= kWidth)
        return;
    // The close box is part of the title strip, so it is tested before a drag can begin.
    if (at.x() >= kCloseBoxLeft) {
        hide();
        return;
    }
    // Offset of the pointer from the popup's corner, in global coordinates because local ones
    // shift as the popup moves. Pressed at (510, 305) with the popup at (500, 300) it is (10, 5);
    // at (530, 315) the popup goes to (520, 310).
    m_moveFrom = event->globalPosition().toPoint() - pos();
}

void CChannelInfoPopup::mouseMoveEvent(QMouseEvent* event)
{
    if (m_moveFrom)
        move(event->globalPosition().toPoint() - *m_moveFrom);
}

void CChannelInfoPopup::mouseReleaseEvent(QMouseEvent*)
{
    m_moveFrom.reset();
}

// ---------------------------------------------------------------------------------------------
// Channel window

CChannelWindow::CChannelWindow(int port, int selectedChannel, CPortPanel* panel, IPortEngine* engine, QWidget* parent)
    : QWidget(parent), m_panel(panel)
{
    ui::SetControlId(this, kChannelWindowId);
    setWindowTitle(Text(IDS_PORTS_CHANNEL_WINDOW));
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent covers the exposed area from the back buffer, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_logic = std::make_unique<CChannelWindowLogic>(port, selectedChannel, engine, *this);
    m_popup = new CChannelInfoPopup(port, engine, this);
}

CChannelWindow::~CChannelWindow() = default;

int CChannelWindow::ChannelFromPoint(const QPoint& point) const
{
    return m_logic->ChannelFromPoint(point.x(), point.y());
}

int CChannelWindow::OnPanelNotify(int code, int argument)
{
    return m_logic->Notify(code, argument);
}

void CChannelWindow::Invalidate(const PanelRect& area)
{
    update(ToQ(area));
}

void CChannelWindow::TakeFocus()
{
    setFocus(Qt::MouseFocusReason);
}

void CChannelWindow::BeginDrag()
{
    // This flag is handed back to the logic with later moves and the release, which tells it that
    // a drag is on.
    m_captured = true;
    setCursor(Qt::SizeVerCursor);
}

void CChannelWindow::EndDrag()
{
    m_captured = false;
    unsetCursor();
}

void CChannelWindow::NotifyPanel(int code, int argument)
{
    if (m_panel)
        m_panel->BroadcastUpdate(code, argument);
}

bool CChannelWindow::IsPopupVisible()
{
    return m_popup->isVisible();
}

void CChannelWindow::OpenPopup(int row)
{
    // An open popup keeps its place, including one the user dragged; only its contents change with
    // the row.
    if (!m_popup->isVisible()) {
        // Beside the row's right and bottom edge, kept inside the port panel.
        QWidget* frame = m_panel ? static_cast<QWidget*>(m_panel) : this;
        // The row's rectangle is relative to this window, which CPortPanel::Create puts at the
        // panel's top-left corner, so the panel's origin serves for both.
        const QRect panel(frame->mapToGlobal(QPoint(0, 0)), frame->size());
        const PanelRect& r = m_logic->Row(row).rect;
        QPoint at(panel.left() + r.right, panel.top() + r.bottom);
        if (at.x() + m_popup->width() > panel.right() + 1)
            at.setX(panel.right() + 1 - m_popup->width() - 10);
        if (at.y() + m_popup->height() > panel.bottom() + 1)
            at.setY(panel.bottom() + 1 - m_popup->height() - 14);
        m_popup->move(at);
        m_popup->show();
    }
    m_popup->Refresh(row);
}

void CChannelWindow::RefreshPopup(int channel)
{
    m_popup->Refresh(channel);
}

void CChannelWindow::ShowPopup()
{
    m_popup->show();
}

void CChannelWindow::HidePopup()
{
    m_popup->hide();
}

std::optional<std::string> CChannelWindow::ChooseFile(const std::string& title, const std::string& filter,
                                                      const std::string& folder)
{
    if (g_chooser)
        return g_chooser(title, filter, folder);
    const QString qtFilter = orbi::host::ui::FileDialogFilter(QString::fromStdString(filter));
    const QString chosen = QFileDialog::getOpenFileName(this, QString::fromStdString(title),
                                                        QString::fromStdString(folder), qtFilter);
    // Qt reports a cancelled dialog as an empty string.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.toStdString();
}

void CChannelWindow::paintEvent(QPaintEvent* event) { PaintFromBackBuffer(*this, m_back, *m_logic, *event); }

void CChannelWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_back = NewBackBuffer(size());
    // BitmapHeight does not draw, but CSkinPanelPainter needs some painter to be built. It ends
    // before Layout, so that the buffer is free when it is next painted.
    QPainter none(&m_back);
    const int rowHeight = CSkinPanelPainter(none, g_pSkinBitmaps).BitmapHeight(CChannelWindowLogic::kRowBitmap);
    none.end();
    m_logic->Layout(width(), height(), rowHeight);
}

void CChannelWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_logic->MouseDown(event->position().toPoint().x(), event->position().toPoint().y());
}

void CChannelWindow::mouseMoveEvent(QMouseEvent* event)
{
    m_logic->MouseMove(event->position().toPoint().x(), event->position().toPoint().y(), m_captured);
}

void CChannelWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_logic->MouseUp(m_captured);
}

void CChannelWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_logic->DoubleClick(event->position().toPoint().x(), event->position().toPoint().y());
}

void CChannelWindow::focusInEvent(QFocusEvent* event)
{
    m_logic->SetFocus(true);
    QWidget::focusInEvent(event);
}

void CChannelWindow::focusOutEvent(QFocusEvent* event)
{
    m_logic->SetFocus(false);
    QWidget::focusOutEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Keyboard

CKeyboardTab::CKeyboardTab(int port, IPortEngine* engine, QWidget* parent) : QWidget(parent)
{
    ui::SetControlId(this, kKeyboardId);
    setWindowTitle(Text(IDS_PORTS_KEYBOARD));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The logic keeps this window as its host and the engine pointer as given, so both must
    // outlive it.
    m_logic = std::make_unique<CKeyboardLogic>(port, engine, *this);
}

void CKeyboardTab::Invalidate(const PanelRect& area)
{
    // Counts requests rather than paints, since Qt may merge several updates into one paint event.
    ++m_requests;
    update(ToQ(area));
}

void CKeyboardTab::paintEvent(QPaintEvent* event) { PaintFromBackBuffer(*this, m_back, *m_logic, *event); }

void CKeyboardTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Replaced before Layout, whose redraw marks make the next paint fill this new black buffer.
    m_back = NewBackBuffer(size());
    m_logic->Layout(width(), height());
}

void CKeyboardTab::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        m_logic->MouseDown(at.x(), at.y());
    else if (event->button() == Qt::RightButton)
        m_logic->RightDown(at.x(), at.y());
}

void CKeyboardTab::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    m_logic->MouseMove(at.x(), at.y(), m_captured);
}

void CKeyboardTab::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing the right button during a slide must not end the note.
    if (event->button() == Qt::LeftButton)
        m_logic->MouseUp(m_captured);
}

// ---------------------------------------------------------------------------------------------
// Port panel

CPortPanel::CPortPanel(int port, IPortEngine* engine) : m_logic(port)
{
    hide();
    // A passed engine stays the caller's; without one the panel makes and owns its own. Either way
    // m_engine is the pointer the children receive.
    if (engine) {
        m_engine = engine;
    } else {
        m_ownEngine = MakeProgramPortEngine();
        m_engine = m_ownEngine.get();
    }
    // A panel with a port out of range is not registered and cannot be looked up. The cast relies
    // on the HostPanel values of the ports being equal to the port numbers.
    if (port >= 0 && port < kPortCount) {
        RegisterPanel(static_cast<HostPanel>(port), &m_entry);
        g_panelWindows[static_cast<std::size_t>(port)] = this;
    }
}

CPortPanel::~CPortPanel()
{
    const int port = m_logic.Port();
    if (port >= 0 && port < kPortCount) {
        UnregisterPanel(static_cast<HostPanel>(port), &m_entry);
        // If another panel for the same port has since taken the entry, it stays.
        if (g_panelWindows[static_cast<std::size_t>(port)] == this)
            g_panelWindows[static_cast<std::size_t>(port)] = nullptr;
    }
    // The children go before the engine interface they use.
    const QObjectList kids = children();
    // Works on a copy of the list, since a child removes itself from children() as it goes.
    // m_ownEngine, being a member, is destroyed after this body.
    qDeleteAll(kids);
}

bool CPortPanel::Create(QWidget* parent, const QRect& rect)
{
    setParent(parent);
    setGeometry(rect);
    const int port = m_logic.Port();
    m_channels = new CChannelWindow(port, m_logic.SelectedChannel(), this, m_engine, this);
    m_channels->setGeometry(0, 0, rect.width(), CChannelWindowLogic::kHeight);
    m_morph = new CFolderTabMorph(SkinPixmap(CChannelWindowLogic::kBackgroundBitmap), this);
    ui::SetControlId(m_morph, kFolderTabMorphId);
    m_morph->setWindowTitle(Text(IDS_PORTS_FOLDER_TAB_MORPH));
    m_morph->Create(this, QRect(0, CChannelWindowLogic::kHeight, rect.width(),
                                std::max(rect.height() - CChannelWindowLogic::kHeight, 0)),
                    kFolderTabMorphId);
    // Made before the pages because the factories receive it.
    m_keyboard = new CKeyboardTab(port, m_engine, this);
    m_keyboard->hide();

    int added = 0, last = -1;
    // AddPage has to be told which page is last, so the highest slot in use is found first: with
    // slots 0, 1 and 3 registered, last is 3.
    for (int slot = 0; slot < kPortPageSlots; ++slot)
        if (g_pageFactories[static_cast<std::size_t>(slot)])
            last = slot;
    for (int slot = 0; slot < kPortPageSlots; ++slot) {
        const auto& factory = g_pageFactories[static_cast<std::size_t>(slot)];
        QWidget* page = factory ? factory(port, m_keyboard, m_morph) : nullptr;
        // An empty slot or a factory that returns null leaves a gap in m_pages but no tab, so the
        // numbers can differ: with slots 0, 1 and 3 filled, slot 3 is the third tab.
        if (!page)
            continue;
        // Title and id are defaults, given only to a page that set none itself.
        if (page->windowTitle().isEmpty())
            page->setWindowTitle(Text(kPageTitles[slot]));
        if (ui::ControlId(page) == 0)
            ui::SetControlId(page, kPageIds[slot]);
        page->hide();
        m_pages[static_cast<std::size_t>(slot)] = page;
        // A page that is not an IPanelWindow is passed to the logic as null but still gets its
        // tab.
        m_logic.SetPage(slot, dynamic_cast<IPanelWindow*>(page));
        m_morph->AddPage(page, slot == last);
        ++added;
    }
    m_morph->SetTabAreaWidth(-1);
    if (added > 0)
        m_morph->SelectPage(0, false);

    m_logic.SetChannelWindow(m_channels);
    m_logic.SetKeyboard(m_keyboard);
    m_logic.SetMorph(this);
    return true;
}

QWidget* CPortPanel::Page(int slot) const
{
    return slot >= 0 && slot < kPortPageSlots ? m_pages[static_cast<std::size_t>(slot)].data() : nullptr;
}

int CPortPanel::BroadcastUpdate(int code, int argument)
{
    return m_logic.BroadcastUpdate(code, argument);
}

int CPortPanel::ChannelFromPoint(const QPoint& point) const
{
    return m_channels ? m_channels->ChannelFromPoint(point) : -1;
}

bool CPortPanel::event(QEvent* event)
{
    // The two tab events work like messages with a return value: a HostEvent carries the result
    // back to its sender, while another event of the same type just does the work.
    if (event->type() == kEventRestoreTab || event->type() == kEventNextTab) {
        const int result = event->type() == kEventRestoreTab ? RestoreTab() : NextTab();
        if (auto* host = dynamic_cast<HostEvent*>(event))
            host->SetResult(result);
        event->accept();
        return true;
    }
    return CPaneWnd::event(event);
}

void CPortPanel::resizeEvent(QResizeEvent* event)
{
    CPaneWnd::resizeEvent(event);
    const int cx = width(), cy = height();
    // Both children are null until Create, and a resize can come earlier.
    if (m_channels)
        m_channels->setGeometry(0, 0, cx, CChannelWindowLogic::kHeight);
    // A panel shorter than the channel window gives the tabs height 0 rather than a negative one.
    if (m_morph)
        m_morph->setGeometry(0, CChannelWindowLogic::kHeight, cx, std::max(cy - CChannelWindowLogic::kHeight, 0));
}

void CPortPanel::showEvent(QShowEvent* event)
{
    CPaneWnd::showEvent(event);
    m_logic.OnShow(true);
}

void CPortPanel::hideEvent(QHideEvent* event)
{
    CPaneWnd::hideEvent(event);
    m_logic.OnShow(false);
}

int CPortPanel::PageCount() const
{
    return m_morph ? m_morph->GetPageCount() : 0;
}

int CPortPanel::CurrentPage() const
{
    // Also 0 before Create, so PageCount has to be asked whether there is a page at all.
    return m_morph ? m_morph->GetCurrentPage() : 0;
}

void CPortPanel::SelectPage(int index, bool save)
{
    if (m_morph)
        m_morph->SelectPage(index, save);
}

}  // namespace orbi::host::ports
