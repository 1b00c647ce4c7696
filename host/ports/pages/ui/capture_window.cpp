/*
 * Puts a tool bar, a progress bar and a status line in front of CAudioCaptureLogic, which holds
 * the capture state. Commands go through RunCommand to the logic, and RefreshReadout then copies
 * the logic's readout into the widgets; a timer repeats that copy while the window is visible. In
 * the other direction the logic calls the window through its private CCaptureSystem base to ask
 * for a file name or for disk details. Closing only hides the window, so the logic and its
 * settings live on until the window is destroyed.
 */
#include "host/ports/pages/ui/capture_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/ports/pages/ui/pages_dialogs.h"

namespace orbi::host::pages {

using namespace orbi::host::ui;

namespace {

QString Text(UINT id) { return QString::fromStdString(HostString(id)); }

}  // namespace

TextProgressBar::TextProgressBar(QWidget* parent) : QWidget(parent)
{
    SetControlId(this, CAudioCaptureWindow::kProgressId);
    setMinimumHeight(18);
}

// Values outside 0 to 100 are clamped, so 130 is stored as 100 and paintEvent cannot draw past the
// edge. Repainting only on a change spares a redraw on timer ticks that bring nothing new.
void TextProgressBar::SetValue(int value)
{
    value = std::clamp(value, 0, 100);
    if (value != m_value) {
        m_value = value;
        update();
    }
}

void TextProgressBar::SetText(const QString& text)
{
    if (text != m_text) {
        m_text = text;
        update();
    }
}

void TextProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    // Integer division rounds down: 33 percent of 250 pixels is 82. The second rectangle takes the
    // remaining 168 by subtraction, so the two parts meet without a gap at any width.
    const int used = r.width() * m_value / 100;
    p.fillRect(QRect(r.left(), r.top(), used, r.height()), QColor(128, 0, 0));
    p.fillRect(QRect(r.left() + used, r.top(), r.width() - used, r.height()), QColor(0, 128, 0));
    p.setPen(Qt::white);
    p.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    p.drawText(r.translated(0, 2), Qt::AlignCenter, m_text);
}

CAudioCaptureWindow::CAudioCaptureWindow(CCaptureDevice* capture, CPagesEngine* engine, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(Text(IDS_CAPTURE_CAPTION));
    setModal(false);
    // The cast to the private base is allowed only inside this class, so the logic has to be
    // created here. As a member it is destroyed before the base it calls back into.
    m_logic = std::make_unique<CAudioCaptureLogic>(capture, engine, static_cast<CCaptureSystem&>(*this));

    m_toolBar = new QToolBar(this);
    // The command number is stored three times over: in the action's data, in the click handler
    // and as the key in m_actions, through which UpdateButtons finds the action again.
    const auto add = [&](int command, const char* label, UINT tip) {
        QAction* a = m_toolBar->addAction(QString::fromLatin1(label));
        a->setToolTip(Text(tip));
        a->setData(command);
        connect(a, &QAction::triggered, this, [this, command] { RunCommand(command); });
        m_actions.insert(command, a);
        return a;
    };
    add(kCmdRecord, "Record", IDS_CAPTURE_TIP_RECORD);
    add(kCmdStop, "Stop", IDS_CAPTURE_TIP_STOP);
    add(kCmdReset, "Reset", IDS_CAPTURE_TIP_RESET);
    m_toolBar->addSeparator();
    add(kCmdAutoNumber, "#", IDS_CAPTURE_TIP_AUTONUMBER)->setCheckable(true);
    add(kCmdSyncMidi, "Sync", IDS_CAPTURE_TIP_SYNC)->setCheckable(true);
    m_toolBar->addSeparator();
    add(kCmdReadout, "View", IDS_CAPTURE_TIP_READOUT);
    m_toolBar->addSeparator();
    m_progress = new TextProgressBar(m_toolBar);
    m_progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_toolBar->addWidget(m_progress);

    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    for (int i = 0; i < 3; ++i)
        m_panes[i] = new QLabel(this);
    const QFontMetrics fm(font());
    // Sized for sample texts in the window's font, so the panes do not shift as shorter readouts
    // come and go.
    m_panes[1]->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("00.0 kHz")));
    m_panes[2]->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("00 bits")));
    status->addWidget(m_panes[0], 1);
    status->addPermanentWidget(m_panes[1]);
    status->addPermanentWidget(m_panes[2]);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_toolBar);
    layout->addStretch();
    layout->addWidget(status);
    // Wide enough that the bar holds the readout with the time lost ("Time Rec: 00:08  Lost: 00:06").
    resize(520, 80);

    // A stored position wins. Otherwise the window goes inside the top right corner of the
    // parent's frame: with a right edge at 1279 and a width of 520 it lands at x = 749. With
    // neither, placement is left to the system.
    int x = -1, y = -1;
    if (CAudioCaptureLogic::StoredPosition(x, y)) {
        move(x, y);
    } else if (parent && parent->window()) {
        const QRect main = parent->window()->frameGeometry();
        move(main.right() - width() - 10, main.top());
    }
    // Needs the logic, the actions and the panes, so it stays at the end of the constructor.
    RefreshReadout();
}

CAudioCaptureWindow::~CAudioCaptureWindow() = default;

QString CAudioCaptureWindow::StatusText(int pane) const
{
    return pane >= 0 && pane < 3 ? m_panes[pane]->text() : QString();
}

// `chosen` is written only when the user picked a file; on cancel the caller's string is
// unchanged.
bool CAudioCaptureWindow::AskSaveFile(const std::string& title, const std::string& filter, const std::string& folder,
                                      const std::string& proposed, std::string& chosen)
{
    FileDialogRequest r;
    r.parent = this;
    r.title = QString::fromStdString(title);
    r.filter = QString::fromStdString(filter);
    r.folder = QString::fromStdString(folder);
    r.proposed = QString::fromStdString(proposed);
    r.save = true;
    r.overwritePrompt = true;
    r.defaultSuffix = QStringLiteral("wav");
    QString answer;
    if (!AskFile(r, answer))
        return false;
    chosen = answer.toStdString();
    return true;
}

// Record, Stop and Reset ask the logic again whether they are allowed, because the buttons may be
// up to one timer period out of date and RunCommand can also be called directly. An unknown
// command returns before the caption and readout are touched.
void CAudioCaptureWindow::RunCommand(int command)
{
    switch (command) {
    case kCmdRecord:
        if (m_logic->Enabled(kCmdRecord))
            m_logic->Record();
        break;
    case kCmdStop:
        if (m_logic->Enabled(kCmdStop))
            m_logic->Stop();
        break;
    case kCmdReset:
        if (m_logic->Enabled(kCmdReset))
            m_logic->Reset();
        break;
    case kCmdAutoNumber:
        m_logic->ToggleAutoNumber();
        break;
    case kCmdSyncMidi:
        m_logic->ToggleSyncToMidi();
        break;
    case kCmdReadout:
        m_logic->NextReadoutMode();
        break;
    default:
        return;
    }
    setWindowTitle(QString::fromStdString(m_logic->Caption()));
    RefreshReadout();
}

void CAudioCaptureWindow::UpdateButtons()
{
    for (int command : {kCmdRecord, kCmdStop, kCmdReset})
        m_actions.value(command)->setEnabled(m_logic->Enabled(command));
    // A checkable action flips its own mark when clicked, so the mark is set again from the logic,
    // which has the final say.
    m_actions.value(kCmdAutoNumber)->setChecked(m_logic->Checked(kCmdAutoNumber));
    m_actions.value(kCmdSyncMidi)->setChecked(m_logic->Checked(kCmdSyncMidi));
}

void CAudioCaptureWindow::RefreshReadout()
{
    const CaptureReadout& r = m_logic->Refresh();
    m_panes[0]->setText(QString::fromStdString(r.state));
    m_panes[1]->setText(QString::fromStdString(r.rate));
    m_panes[2]->setText(QString::fromStdString(r.depth));
    m_progress->SetValue(r.percent);
    m_progress->SetText(QString::fromStdString(r.text));
    UpdateButtons();
}

// A window can receive further show events while already visible; without the check a second timer
// would start and the first one's id would be lost.
void CAudioCaptureWindow::showEvent(QShowEvent*)
{
    if (!m_timer)
        m_timer = startTimer(kTimerMs);
}

void CAudioCaptureWindow::hideEvent(QHideEvent*)
{
    if (m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void CAudioCaptureWindow::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer)
        RefreshReadout();
}

// The timer is stopped first, so no tick refreshes the readout while the logic closes, and the
// position is read while the window is still shown. Ignoring the event stops Qt from carrying out
// its own close; hide() does that part, and the hideEvent it causes finds m_timer already 0.
void CAudioCaptureWindow::closeEvent(QCloseEvent* event)
{
    if (m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
    m_logic->Close(x(), y());
    event->ignore();
    hide();
}

}  // namespace orbi::host::pages
