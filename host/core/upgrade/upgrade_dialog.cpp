/*
 * Shows how far a file conversion has come in a frameless, non-modal window and passes the user's
 * Cancel back through a flag. CUpgradeProgressWindow makes the dialog on Open and forwards texts
 * and counts to it until Close destroys it. Range, position and engine notifications come another
 * way, as events that reach CUpgradeBar through its bridge. The button, Escape and closing the
 * window all end in OnCancel, which leaves the window up. Clicks and posted messages take effect
 * only when events are dispatched, as Pump does.
 */
#include "host/core/upgrade/upgrade_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "enginectl/kx_file.h"
#include "host/core/app/host_events.h"
#include "host/core/app/notify_bridge.h"
#include "host/core/engine_host.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "shared/kx_requests.h"

namespace orbi::host {

namespace {

// The template's size: 220 x 124 dialog units of the 8-point dialog font.
constexpr int kWidthPixels = 330;
// Font base units of 6 x 13 pixels give 220 * 6 / 4 = 330 and 124 * 13 / 8 = 201.5, rounded up to
// 202.
constexpr int kHeightPixels = 202;

QString Text(UINT id) { return QString::fromStdString(HostString(id)); }

QLabel* Static(QWidget* parent, int id, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAutoFillBackground(false);  // drawn on the window's tiles
    if (id)
        ui::SetControlId(label, id);
    return label;
}

// Takes the application's quit request while the pump runs, so it can be posted again.
class QuitCatcher : public QObject {
public:
    bool quit = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application sees other objects' events too, so both receiver and type
        // are tested. Returning true stops the Quit before the application acts on it inside the
        // nested dispatch.
        if (watched == qApp && event->type() == QEvent::Quit) {
            quit = true;
            return true;
        }
        return false;
    }
};

}  // namespace

// --- Bars -------------------------------------------------------------------------------------

CUpgradeBar::CUpgradeBar(int controlId, QWidget* parent)
    : QProgressBar(parent), m_bridge(new CNotifyBridge(this, true))
{
    ui::SetControlId(this, controlId);
    setTextVisible(false);
}

CUpgradeBar::~CUpgradeBar() = default;

HWND CUpgradeBar::Window() const { return m_bridge->Id(); }

bool CUpgradeBar::event(QEvent* event)
{
    if (event->type() == HostEventType(kxctl::WM_UPGRADE_SETRANGE)) {
        // Low word the lowest, high word the highest position.
        const auto range = static_cast<std::uint32_t>(static_cast<HostEvent*>(event)->LParam());
        // An LParam of 0x000C0000, for example, gives a bar from 0 to 12.
        setRange(static_cast<int>(range & 0xFFFF), static_cast<int>(range >> 16));
        repaint();
        return true;
    }
    if (event->type() == HostEventType(kxctl::WM_UPGRADE_SETPOS)) {
        setValue(static_cast<int>(static_cast<HostEvent*>(event)->LParam()));
        repaint();
        return true;
    }
    if (event->type() == kEventKxNotify) {
        // The registered id is a bar's, but the dialog decides what a notification changes. In a
        // window of another type the cast yields null and the event is consumed without effect.
        if (auto* dialog = qobject_cast<CUpgradeProgressDialog*>(window())) {
            const auto* e = static_cast<KxNotifyEvent*>(event);
            dialog->OnKxNotify(e->Code(), e->Value());
        }
        return true;
    }
    return QProgressBar::event(event);
}

// --- Dialog -----------------------------------------------------------------------------------

CUpgradeProgressDialog::CUpgradeProgressDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    ui::SetControlId(this, kResourceId);
    setModal(false);
    resize(kWidthPixels, kHeightPixels);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(this);
    const QImage strip = LoadBitmapResource(kTitleBitmap);
    if (!strip.isNull())
        title->setPixmap(QPixmap::fromImage(strip));
    else
        title->hide();
    layout->addWidget(title);
    layout->addWidget(Static(this, 0, Text(IDS_UPGRADE_INTRO)));
    layout->addWidget(Static(this, 0, Text(IDS_UPGRADE_WAIT)));
    m_status = Static(this, CUpgradeProgressSink::kTextStatus, QString());
    layout->addWidget(m_status);
    m_overall = new CUpgradeBar(CUpgradeProgressSink::kBarOverall, this);
    layout->addWidget(m_overall);
    m_path = Static(this, CUpgradeProgressSink::kTextPath, QString());
    m_path->setWordWrap(false);
    layout->addWidget(m_path);
    m_file = new CUpgradeBar(CUpgradeProgressSink::kBarFile, this);
    layout->addWidget(m_file);
    m_cancel = new QPushButton(Text(IDS_UPGRADE_CANCEL), this);
    ui::SetControlId(m_cancel, IDCANCEL);
    // Push buttons in a QDialog are auto-default unless told otherwise; without this line Enter
    // could press Cancel.
    m_cancel->setAutoDefault(false);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });

    // With both ends 0 Qt shows a busy indicator until SetOverallRange gives a count above 0.
    m_overall->setRange(0, 0);
    m_overall->setValue(0);
    m_file->setRange(0, 100);
    m_file->setValue(0);
    // m_registered records whether the destructor has anything to release; without a host or an id
    // the window still works, only without engine notifications.
    if (CEngineHost* host = GetEngineHost(); host && m_file->Window() != 0)
        m_registered = host->RegisterNotification(m_file->Window(), nullptr);
}

CUpgradeProgressDialog::~CUpgradeProgressDialog()
{
    // m_file is a child widget, deleted later by the base destructor, so its id can still be read
    // here.
    if (m_registered)
        if (CEngineHost* host = GetEngineHost())
            host->ReleaseNotification(m_file->Window());
}

void CUpgradeProgressDialog::SetStatusText(const QString& text)
{
    m_status->setText(text);
    repaint();
}

void CUpgradeProgressDialog::SetPathText(const QString& text)
{
    m_path->setText(text);
    repaint();
}

void CUpgradeProgressDialog::SetOverallRange(int count)
{
    m_overall->setRange(0, std::max(0, count));
    m_overall->setValue(0);
    repaint();
}

void CUpgradeProgressDialog::SetOverallPosition(int position)
{
    // QProgressBar ignores a value outside a range set earlier, and SetOverallRange puts the
    // position back to 0, so the range must come first.
    m_overall->setValue(position);
    repaint();
}

void CUpgradeProgressDialog::OnKxNotify(DWORD code, DWORD value)
{
    if (code != orbi::kx::KXN_PROGRESS)
        return;
    // Clamping before the cast keeps a huge DWORD from turning negative: 0xFFFFFFFF becomes 100,
    // not -1.
    m_file->setValue(static_cast<int>(std::min<DWORD>(value, 100)));
    repaint();
}

void CUpgradeProgressDialog::OnCancel()
{
    // The flag belongs to the caller of Open and is written through a plain pointer, so it must
    // stay alive until Close. Without one the button stays enabled and the status text unchanged.
    if (!m_cancelled)
        return;
    *m_cancelled = true;
    m_status->setText(Text(IDS_UPGRADE_CANCELLING));
    m_cancel->setEnabled(false);
    repaint();
}

void CUpgradeProgressDialog::reject() { OnCancel(); }

void CUpgradeProgressDialog::closeEvent(QCloseEvent* event)
{
    // The run ends the window; closing it asks for a cancel.
    event->ignore();
    OnCancel();
}

void CUpgradeProgressDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPixmap* tile = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(kBackgroundBitmap) : nullptr;
    if (tile && !tile->isNull())
        TilePixmap(painter, rect(), *tile);
    else
        painter.fillRect(rect(), palette().window());
}

// --- Pump -------------------------------------------------------------------------------------

bool PumpWindowMessages(QWidget* window)
{
    if (!window || !qApp)
        return true;
    QuitCatcher catcher;
    qApp->installEventFilter(&catcher);
    // Runs waiting handlers of the whole thread, not just those of `window`, so OnCancel may set
    // the flag before this returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(&catcher);
    if (!catcher.quit)
        return true;
    // Posted only once the filter is gone and the dispatch is over, or the catcher could swallow
    // the request a second time.
    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    return false;
}

// --- Sink -------------------------------------------------------------------------------------

CUpgradeProgressWindow::CUpgradeProgressWindow() = default;

CUpgradeProgressWindow::~CUpgradeProgressWindow() = default;

void CUpgradeProgressWindow::Open(bool* cancelled)
{
    if (!m_dialog)
        m_dialog = std::make_unique<CUpgradeProgressDialog>();
    m_dialog->AttachCancelFlag(cancelled);
    m_dialog->show();
    m_dialog->repaint();
}

void CUpgradeProgressWindow::Close()
{
    if (!m_dialog)
        return;
    m_dialog->hide();
    // reject() is overridden to ask for a cancel and would leave the window standing, so done()
    // ends it.
    m_dialog->done(QDialog::Accepted);
    m_dialog.reset();
}

void CUpgradeProgressWindow::SetText(int control, const std::string& text)
{
    if (!m_dialog)
        return;
    if (control == kTextStatus)
        m_dialog->SetStatusText(QString::fromStdString(text));
    else if (control == kTextPath)
        m_dialog->SetPathText(QString::fromStdString(text));
}

void CUpgradeProgressWindow::SetOverallRange(int count)
{
    if (m_dialog)
        m_dialog->SetOverallRange(count);
}

void CUpgradeProgressWindow::SetOverallPosition(int position)
{
    if (m_dialog)
        m_dialog->SetOverallPosition(position);
}

// Answers 0 for an unknown bar or when no dialog is open. An id is good only until Close destroys
// the dialog.
HWND CUpgradeProgressWindow::BarWindow(int bar)
{
    if (!m_dialog)
        return 0;
    if (bar == kBarOverall)
        return m_dialog->OverallBar()->Window();
    if (bar == kBarFile)
        return m_dialog->FileBar()->Window();
    return 0;
}

bool CUpgradeProgressWindow::Pump() { return PumpWindowMessages(m_dialog.get()); }

}  // namespace orbi::host
