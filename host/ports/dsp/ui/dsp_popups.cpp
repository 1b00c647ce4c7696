/*
 * Draws the mixer's popup windows and turns Qt's mouse, key and hide events into calls on their
 * logic objects, which decide what is applied. An Open call first shows the logic, then copies its
 * selection or values into the widgets, and last shows the window. For the list popups and the
 * send level popup, hiding the window by whatever route ends in the logic's FocusLost. The list
 * popups also work the other way: after passing an event on, they hide the window if the logic has
 * closed itself. The automation popup reports through OK and Cancel instead.
 */
#include "host/ports/dsp/ui/dsp_popups.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/small_controls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace orbi::dsp {

using host::FormatHostString;
using host::HostString;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// --- Common --------------------------------------------------------------------------------------

CMixerPopup::CMixerPopup(QWidget* page, int dialogId) : QWidget(page, Qt::Popup), m_dialog(dialogId)
{
    setProperty("controlId", dialogId);
    hide();
}

void CMixerPopup::ShowAt(const QPoint& global)
{
    // The position is global because a Qt::Popup is a window of its own, not placed in its
    // parent's coordinates. Moving before showing keeps it from appearing elsewhere first.
    move(global);
    show();
    raise();
    activateWindow();
}

void CMixerPopup::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPixmap* tile = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(7) : nullptr;
    if (tile)
        TilePixmap(p, rect(), *tile);
    else
        p.fillRect(rect(), QColor(102, 137, 143));
    // The title bar and its close box.
    p.fillRect(QRect(0, 0, width(), kTitleHeight), QColor(40, 60, 64));
    p.setPen(Qt::white);
    // The drawn box lies inside the area InCloseBox tests, which is fixed at x 270 to 289. A popup
    // using it therefore has to be 290 wide for the box to sit at its right end.
    p.drawRect(QRect(272, 2, 15, 10));
    p.drawLine(275, 4, 284, 10);
    p.drawLine(284, 4, 275, 10);
}

// --- List popups ---------------------------------------------------------------------------------

CListPopupDlg::CListPopupDlg(QWidget* page, int dialogId, int listId, const QSize& size) : CMixerPopup(page, dialogId)
{
    resize(size);
    m_list = new CSkinListBox(this);
    m_list->setProperty("controlId", listId);
    // The list starts below the title bar, so presses on the bar and its close box reach
    // mousePressEvent of the popup itself.
    m_list->setGeometry(0, kTitleHeight, size.width(), size.height() - kTitleHeight);
    // Both need the filter: keys arrive at the list, mouse presses at its viewport.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_filling && LogicVisible()) {
            SelectionChanged(row);
            Sync();
        }
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        Activate(m_list->currentRow());
        Sync();
    });
    // A click on the entry already highlighted changes no selection: it chooses that entry.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // With row 2 highlighted, a click on row 2 changes nothing and is applied here. A click on
        // row 1 has already gone through currentRowChanged, and since the row at the press was 2,
        // it is not applied a second time.
        const int row = m_list->row(item);
        if (row >= 0 && row == m_rowAtPress && LogicVisible()) {
            Activate(row);
            Sync();
        }
    });
}

void CListPopupDlg::Fill(const std::vector<std::string>& texts, int selection, const QPoint& global)
{
    // Clearing, adding and selecting can emit currentRowChanged while the logic already counts as
    // visible. Without the flag, filling the list could apply an item.
    m_filling = true;
    m_list->clear();
    for (const std::string& text : texts)
        m_list->addItem(Q(text));
    m_list->setCurrentRow(selection);
    m_filling = false;
    ShowAt(global);
    // The list needs the focus so that the arrow keys and Enter come through its event filter.
    m_list->setFocus();
}

void CListPopupDlg::Sync()
{
    // Called after events that may have made the logic close. Hiding runs hideEvent and so
    // FocusLost, which therefore also arrives after a choice has been applied.
    if (!LogicVisible() && isVisible())
        hide();
}

bool CListPopupDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the list handles the press, so this is still the old row. By the time
    // itemClicked comes, the current row may have moved.
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress)
        m_rowAtPress = m_list->currentRow();
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Announces the key before the list moves its row, so the SelectionChanged that
            // follows is taken as a step and not as a choice. The event then goes on to the list,
            // which does the moving.
            KeyStep();
        } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Activate(m_list->currentRow());
            Sync();
            // Enter is consumed here so that the list does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CListPopupDlg::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // A Qt::Popup also receives presses made outside it, with positions beyond its rectangle. What
    // closing means is up to the derived class: the effect choice has its own call for it, while
    // the output choice activates the highlighted row.
    if (!rect().contains(p) || InCloseBox(p)) {
        CloseOrOutside();
        Sync();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CListPopupDlg::hideEvent(QHideEvent* event)
{
    FocusLost();
    QWidget::hideEvent(event);
}

// --- Effect choice and output choice ---------------------------------------------------------------

void CEffectChoiceDlg::Open(std::vector<EffectChoiceItem> items, int strip, int slot, const QPoint& global)
{
    // The items are moved into the logic, so the texts have to be read back from there; the
    // parameter no longer holds them reliably. Show also settles the selection that Fill uses.
    m_logic.Show(std::move(items), strip, slot);
    std::vector<std::string> texts;
    for (const EffectChoiceItem& item : m_logic.items())
        texts.push_back(item.text);
    Fill(texts, m_logic.selection, global);
}

COutputSelectDlg::COutputSelectDlg(QWidget* page) : CListPopupDlg(page, 188, kListId, QSize(290, 140))
{
    setWindowTitle(Q(HostString(host::IDS_DSP_OUTPUT_CAPTION)));
}

void COutputSelectDlg::Open(std::vector<OutputChoiceItem> items, int strip, DWORD current, bool hasBlock,
                            const QPoint& global)
{
    // As in the effect choice, the list is read back after the move. The selection may be -1,
    // which leaves no row highlighted.
    m_logic.Show(std::move(items), strip, current, hasBlock);
    std::vector<std::string> texts;
    for (const OutputChoiceItem& item : m_logic.items())
        texts.push_back(item.text);
    Fill(texts, m_logic.selection, global);
}

// --- Aux send level ------------------------------------------------------------------------------

CAuxSendLevelDlg::CAuxSendLevelDlg(QWidget* page) : CMixerPopup(page, 149)
{
    resize(SkinW(26), SkinH(26));
    // Lets the logic ask for a redraw when the level or the Pre state changes.
    m_logic.repaint = [this] { update(); };
}

int CAuxSendLevelDlg::Travel() const { return SendLevelTravel(height(), SkinH(2)); }

void CAuxSendLevelDlg::Open(kx::tagVChannel* shown, kx::tagVChannel* left, kx::tagVChannel* right, int k, bool link,
                            const QPoint& global)
{
    m_logic.Show(shown, left, right, k, link);
    ShowAt(global);
    // Without the focus, keyPressEvent would not get the level keys.
    setFocus();
}

void CAuxSendLevelDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPixmap* background = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(26) : nullptr;
    if (background)
        p.drawPixmap(0, 0, *background);
    else
        p.fillRect(rect(), QColor(60, 80, 84));
    const int travel = Travel();
    const QPixmap* knob = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(2) : nullptr;
    // Level 127 puts the knob at the top and 0 at the full travel. With a travel of 138, level 64
    // gives 138 * 64 / 127 = 69, so y is 69. The pointer position for that level is 77, 8 pixels
    // below the knob's top edge.
    const int y = travel - travel * m_logic.Level() / 127;
    const int half = SkinW(2) / 2;
    // Just the right half of the knob bitmap is copied.
    if (knob)
        p.drawPixmap(QPoint(width() / 2 - 6, y), *knob, QRect(half, 0, half, SkinH(2)));
    QStyleOptionButton box;
    // The Pre box is painted, not a widget. Its clicks are found by position in mousePressEvent,
    // where the whole bottom strip of 20 pixels counts, not merely the 13 pixel box.
    box.rect = QRect(0, height() - 16, 13, 13);
    box.state = QStyle::State_Enabled | (m_logic.PreTicked() ? QStyle::State_On : QStyle::State_Off);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p, this);
}

void CAuxSendLevelDlg::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (!rect().contains(p)) {
        hide();
        return;
    }
    // Set for a press on the Pre strip too, so the release closes the popup after a toggle as it
    // does after a drag. The press itself leaves the level alone; the first move sets it.
    m_captured = true;
    if (p.y() >= height() - 20)
        m_logic.TogglePre();
}

void CAuxSendLevelDlg::mouseMoveEvent(QMouseEvent* event)
{
    // Moves over the Pre strip are ignored, so the level keeps its last value there.
    if (m_captured && event->position().toPoint().y() < height() - 20)
        m_logic.SetLevel(SendLevelFromY(event->position().toPoint().y(), Travel()));
}

void CAuxSendLevelDlg::mouseReleaseEvent(QMouseEvent*)
{
    // A release with no press in this popup before it, such as the end of a click that opened it,
    // leaves the popup open.
    if (m_captured) {
        m_captured = false;
        hide();
    }
}

void CAuxSendLevelDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_End: m_logic.Key(Key::End); break;
    case Qt::Key_Home: m_logic.Key(Key::Home); break;
    case Qt::Key_Left: m_logic.Key(Key::Left); break;
    case Qt::Key_Up: m_logic.Key(Key::Up); break;
    // Other keys go to QWidget, which closes a popup on the cancel key, normally Escape.
    default: QWidget::keyPressEvent(event); break;
    }
}

void CAuxSendLevelDlg::hideEvent(QHideEvent* event)
{
    m_logic.FocusLost();
    QWidget::hideEvent(event);
}

// --- MIDI automation -----------------------------------------------------------------------------

CMidiAutomationDlg::CMidiAutomationDlg(QWidget* page) : CMixerPopup(page, 153)
{
    resize(290, 330);
    auto* text = new QLabel(Q(HostString(host::IDS_DSP_AUTOMATION_TEXT)), this);
    text->setWordWrap(true);
    text->setGeometry(8, kTitleHeight + 4, 274, 70);
    auto* portLabel = new QLabel(Q(HostString(host::IDS_DSP_MIDI_PORT)), this);
    portLabel->setGeometry(8, 92, 100, 18);
    m_port = new QComboBox(this);
    m_port->setProperty("controlId", kPortCombo);
    m_port->setGeometry(110, 90, 170, 22);
    // The texts count from 1 and the combo indexes from 0. The logic works with the index, so
    // "port 3" is passed as 2; the channels below follow the same rule.
    for (int p = 1; p <= 4; ++p)
        m_port->addItem(Q(FormatHostString(host::IDS_DSP_PORT_ITEM, p)));
    auto* channelLabel = new QLabel(Q(HostString(host::IDS_DSP_MIDI_CHANNEL)), this);
    channelLabel->setGeometry(8, 118, 100, 18);
    m_channel = new QComboBox(this);
    m_channel->setProperty("controlId", kChannelCombo);
    m_channel->setGeometry(110, 116, 170, 22);
    for (int c = 1; c <= 16; ++c)
        m_channel->addItem(Q(FormatHostString(host::IDS_DSP_CHANNEL_ITEM, c)));
    auto* controllerLabel = new QLabel(Q(HostString(host::IDS_DSP_MIDI_CONTROLLER)), this);
    controllerLabel->setGeometry(8, 144, 200, 18);
    m_controllers = new CSkinListBox(this);
    m_controllers->setProperty("controlId", kControllerList);
    m_controllers->setGeometry(8, 164, 274, 126);
    // The names are read once, when the dialog is built. A controller name source set later does
    // not change this list.
    for (const std::string& name : CMidiAutomationPopup::ControllerItems())
        m_controllers->addItem(Q(name));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(120, 298, 75, 24);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(205, 298, 75, 24);
    connect(ok, &QPushButton::clicked, this, &CMidiAutomationDlg::PressOk);
    connect(cancel, &QPushButton::clicked, this, &CMidiAutomationDlg::PressCancel);
}

void CMidiAutomationDlg::Open(CDspEngine* engine, AutomationTarget first, AutomationTarget second, const QPoint& global)
{
    m_logic.Show(engine, first, second);
    // Show has just loaded the register's present binding, or zeros if it has none. The limits
    // keep the row and both indexes within what the widgets hold.
    m_controllers->setCurrentRow(std::min(m_logic.controller, m_controllers->count() - 1));
    m_port->setCurrentIndex(std::clamp(m_logic.port, 0, 3));
    m_channel->setCurrentIndex(std::clamp(m_logic.channel, 0, 15));
    ShowAt(global);
}

void CMidiAutomationDlg::PressOk()
{
    // Ok returns false when the binding would stay the same, and the window then remains open.
    // With no row highlighted, currentRow is -1 and is passed as 0, the "None" entry.
    if (m_logic.Ok(std::max(0, m_controllers->currentRow()), m_port->currentIndex(), m_channel->currentIndex()))
        hide();
}

void CMidiAutomationDlg::PressCancel()
{
    // This class has no hideEvent of its own, so the logic is told here, before the window goes.
    m_logic.Cancel();
    hide();
}

void CMidiAutomationDlg::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (!rect().contains(p) || InCloseBox(p)) {
        // Handled ahead of QWidget, whose own handler would close the popup on an outside press
        // without telling the logic.
        PressCancel();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace orbi::dsp
