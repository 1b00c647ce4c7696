// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"
#include "host/core/app/app_dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "host/core/app/host_events.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/notify_bridge.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/util/utilities.h"

using namespace orbi::host;

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    ui::SetControlId(this, kResourceId);
    setWindowTitle(QString::fromStdString(HostString(IDS_APP_ABOUT_TITLE)));
    // Wide enough for the title bar to show the whole title beside its buttons.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + kTitleBarRoom);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromStdString(FormatHostString(IDS_APP_ABOUT_TEXT, GetBuildVersion()))));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

// The label and check box are made without a parent; adding them to the layout hands them to the
// dialog, which then deletes them.
CDitherWarningDlg::CDitherWarningDlg(const QString& text, QWidget* parent)
    : QDialog(parent), m_text(new QLabel(text)),
      m_suppress(new QCheckBox(QString::fromStdString(HostString(IDS_APP_DITHER_SUPPRESS))))
{
    ui::SetControlId(this, kResourceId);
    ui::SetControlId(m_text, kTextId);
    ui::SetControlId(m_suppress, kSuppressId);
    setWindowTitle(QString::fromStdString(HostString(IDS_APP_DITHER_CAPTION)));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_suppress);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDitherWarningDlg::accept);
    layout->addWidget(buttons);
}

// Ends through done() so that the result itself carries the state of the check box. Escape goes
// through reject() instead and gives 0, whatever the box shows.
void CDitherWarningDlg::accept()
{
    done(m_suppress->isChecked() ? kSuppressId : IDOK);
}

// A depth of 16 returns 0 at once; 24 with dither on goes on to the stored setting, where any
// nonzero value also keeps the dialog away.
int ShowDitherWarning(int bitDepth, bool ditherOn, QWidget* parent)
{
    if (bitDepth <= 16 || !ditherOn || GetProfileInt("SupressDitherWarning", 0) != 0)
        return 0;
    CDitherWarningDlg dialog(QString::fromStdString(FormatHostString(IDS_APP_DITHER_WARNING, bitDepth)), parent);
    const int result = dialog.exec();
    // Stored only when the dialog ended by OK with the box checked; a box checked and then left by
    // Escape changes nothing. The key must be spelled exactly as in the read above, or the setting
    // would never take effect.
    if (result == CDitherWarningDlg::kSuppressId)
        WriteProfileInt("SupressDitherWarning", 1);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Performance file dialog

CPerformanceFileDialog::CPerformanceFileDialog(QWidget* parent, const QString& folder, const QString& filterTable)
    : QFileDialog(parent, QString(), folder)
{
    // Qt's own dialog: a desktop's dialog gives no notifications while it runs.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
    setOption(QFileDialog::ReadOnly, false);
    // A name typed without an extension gets this one: "song" becomes "song.zrp".
    setDefaultSuffix(QStringLiteral("zrp"));
    // The first filter ("*.zrp") lists what the initial name "*.zrp" would.
    setNameFilters(ui::FileDialogFilter(filterTable).split(QStringLiteral(";;")));
    // The lambdas call the virtual operations when a signal arrives, so an override in a derived
    // dialog runs once that object is built. Connecting last keeps signals caused by the setup
    // above from reaching them.
    connect(this, &QFileDialog::directoryEntered, this, [this](const QString& dir) { OnFolderChange(dir); });
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) { OnFileNameChange(path); });
}

void CPerformanceFileDialog::accept()
{
    // The values first: the operation sees the file chosen.
    const QStringList files = selectedFiles();
    const QString chosen = files.isEmpty() ? QString() : files.front();
    if (chosen.isEmpty() || !QFileInfo(chosen).isFile())
        return QFileDialog::accept();  // the dialog's own handling (a folder is entered)
    m_chosen = chosen;
    // An override can already read ChosenPath() here. A refusal empties it again, so a dialog left
    // open does not report the refused file.
    if (!OnFileNameOK(chosen)) {
        m_chosen.clear();
        return;
    }
    QFileDialog::accept();
}

// The defaults accept the file and ignore the other notifications, so the dialog also works
// without a derived class.
bool CPerformanceFileDialog::OnFileNameOK(const QString&) { return true; }
void CPerformanceFileDialog::OnFolderChange(const QString&) {}
void CPerformanceFileDialog::OnFileNameChange(const QString&) {}
void CPerformanceFileDialog::OnInitDone() {}

void CPerformanceFileDialog::showEvent(QShowEvent* event)
{
    QFileDialog::showEvent(event);
    // A dialog hidden and shown again gets another show event; the flag limits OnInitDone to the
    // first. It is set before the call, so a show event caused by the override does not run it
    // twice.
    if (!m_initDone) {
        m_initDone = true;
        OnInitDone();
    }
}

// ---------------------------------------------------------------------------------------------
// Load progress

namespace {

constexpr int kProgressWidth = 340;
constexpr int kBandHeight = 34;
// The band's keyboard picture: its left and top edge, a white key's width, its height.
constexpr int kKeysLeft = 38, kKeysTop = 10, kWhiteKey = 7, kKeysHeight = 16;

}  // namespace

// Places the controls from top to bottom with y as the running edge, so the height follows from
// the rows made. For one instrument y goes 42, 64, 88, giving 340 by 88 pixels; a batch adds two
// rows above and the button below, giving 340 by 164.
CLoadProgressDialog::CLoadProgressDialog(int dialog, std::function<void()> cancel)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_dialog(dialog)
{
    ui::SetControlId(this, dialog);
    // Keeps the keyboard focus in the window the user is working in when the progress appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    const bool batch = dialog == CLoadProgressSink::kBatchDialog;
    const auto label = [this](int id) {
        auto* text = new QLabel(this);
        ui::SetControlId(text, id);
        // Names in the text are shown as written, even if they contain characters that look like
        // markup.
        text->setTextFormat(Qt::PlainText);
        return text;
    };
    const auto bar = [this](int id) {
        auto* progress = new QProgressBar(this);
        ui::SetControlId(progress, id);
        progress->setTextVisible(false);
        return progress;
    };
    int y = kBandHeight + 8;
    const int inner = kProgressWidth - 24;
    if (batch) {
        m_title = label(CLoadProgressSink::kTextTitle);
        m_title->setGeometry(12, y, inner, 18);
        y += 22;
        m_overall = bar(CLoadProgressSink::kBarOverall);
        m_overall->setGeometry(12, y, inner, 14);
        y += 22;
    }
    m_current = label(CLoadProgressSink::kTextCurrent);
    m_current->setGeometry(12, y, inner, 18);
    y += 22;
    m_bar = bar(CLoadProgressSink::kBarCurrent);
    // The starting range for the current bar, where a position of 50 is a quarter; SetRange can
    // replace it. The overall bar keeps Qt's default of 0 to 100 until then.
    m_bar->setRange(0, 200);
    m_bar->setGeometry(12, y, inner, 14);
    y += 24;
    if (batch) {
        m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
        ui::SetControlId(m_cancel, IDCANCEL);
        m_cancel->setDefault(true);
        m_cancel->setGeometry(kProgressWidth - 12 - 80, y, 80, 24);
        // The callback is captured by copy, so it does not depend on the constructor's argument.
        // The click neither hides nor disables anything here.
        connect(m_cancel, &QPushButton::clicked, this, [cancel] {
            if (cancel)
                cancel();
        });
        y += 32;
    }
    setFixedSize(kProgressWidth, y);
}

// Gives null for an unknown control and also for the title in the single dialog, where it was not
// made; callers must test the result.
QLabel* CLoadProgressDialog::Text(int control) const
{
    return control == CLoadProgressSink::kTextTitle ? m_title : control == CLoadProgressSink::kTextCurrent ? m_current : nullptr;
}

QProgressBar* CLoadProgressDialog::Bar(int control) const
{
    return control == CLoadProgressSink::kBarOverall ? m_overall : control == CLoadProgressSink::kBarCurrent ? m_bar : nullptr;
}

// A band across the top (the program's load picture: a disk feeding a keyboard) and a frame.
void CLoadProgressDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    QLinearGradient band(0, 0, width(), 0);
    band.setColorAt(0, QColor(40, 60, 70));
    band.setColorAt(1, QColor(102, 137, 143));
    p.fillRect(0, 0, width(), kBandHeight, band);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(QColor(200, 210, 215));
    p.drawEllipse(QRectF(10, 7, 20, 20));
    p.setBrush(QColor(40, 60, 70));
    p.drawEllipse(QRectF(17, 14, 6, 6));
    // Smoothing served the two circles; the keys lie on whole pixels and stay sharp without it.
    p.setRenderHint(QPainter::Antialiasing, false);
    // The keyboard: seven white keys side by side, the black keys over their upper part.
    p.fillRect(kKeysLeft, kKeysTop, 7 * kWhiteKey, kKeysHeight, Qt::white);
    p.setPen(QColor(40, 60, 70));
    for (int k = 1; k < 7; ++k)
        p.drawLine(kKeysLeft + k * kWhiteKey, kKeysTop, kKeysLeft + k * kWhiteKey, kKeysTop + kKeysHeight - 1);
    // A black key straddles each border between white keys except the third, as between E and F in
    // an octave from C to B. For k = 1 it starts at 38 + 7 - 2 = 43, is 4 wide and 16 * 3 / 5 = 9
    // high.
    for (int k : {1, 2, 4, 5, 6})
        p.fillRect(kKeysLeft + k * kWhiteKey - 2, kKeysTop, 4, kKeysHeight * 3 / 5, QColor(20, 24, 28));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(92, 0, width() - 100, kBandHeight), Qt::AlignVCenter | Qt::AlignLeft,
               m_dialog == CLoadProgressSink::kBatchDialog ? QStringLiteral("Loading instruments...")
                                                           : QStringLiteral("Loading instrument..."));
    p.setPen(palette().color(QPalette::Dark));
    p.setBrush(Qt::NoBrush);
    // An outline drawn with a one-pixel pen reaches one pixel past its rectangle's size, so the
    // rectangle is reduced to keep the right and bottom edges inside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

namespace {

// The receiving end of the load's notifications.
class CLoadNotifyReceiver : public QObject {
public:
    explicit CLoadNotifyReceiver(std::function<void(DWORD, DWORD)> notify) : m_notify(std::move(notify)) {}

    // The type check is what makes the cast below valid. A notification counts as handled even
    // when no callback was given; other events go to QObject.
    bool event(QEvent* event) override
    {
        if (event->type() != orbi::host::kEventKxNotify)
            return QObject::event(event);
        const auto* e = static_cast<orbi::host::KxNotifyEvent*>(event);
        if (m_notify)
            m_notify(e->Code(), e->Value());
        return true;
    }

private:
    std::function<void(DWORD, DWORD)> m_notify;
};

}  // namespace

CLoadProgressWindows::CLoadProgressWindows(std::function<void()> cancel, std::function<void(DWORD, DWORD)> notify)
    : m_cancel(std::move(cancel)), m_notify(std::move(notify))
{
}

// Stopping comes first because it still delivers waiting notifications: whatever the notify
// callback reaches must outlive this object. The dialogs have no parent, so they are deleted here;
// a QPointer is null if its dialog was never made or is already gone.
CLoadProgressWindows::~CLoadProgressWindows()
{
    Listen(false);
    delete m_single;
    delete m_batch;
}

// Repeated calls with the same value do nothing more. The receiver and its bridge are made at the
// first start and kept for later loads.
void CLoadProgressWindows::Listen(bool on)
{
    using orbi::host::CEngineHost;
    CEngineHost* host = orbi::host::GetEngineHost();
    if (on) {
        if (m_listening || !host)
            return;
        if (!m_receiver) {
            m_receiver = std::make_unique<CLoadNotifyReceiver>(m_notify);
            m_bridge = new orbi::host::CNotifyBridge(m_receiver.get());
        }
        // Without a bridge id nothing is registered and the flag stays false, so a later call
        // tries again with the same bridge.
        m_listening = m_bridge->Id() != 0 && host->RegisterNotification(m_bridge->Id(), nullptr);
        return;
    }
    if (!m_listening)
        return;
    // Must run before the flag is cleared, since TakeNotifications returns at once when not
    // listening.
    TakeNotifications();
    m_listening = false;
    if (host)
        host->ReleaseNotification(m_bridge->Id());
}

void CLoadProgressWindows::TakeNotifications()
{
    if (!m_listening)
        return;
    m_bridge->Drain();
    // Delivers the waiting notifications now instead of at the next turn of the event loop. Naming
    // the receiver and the type keeps other queued events, such as clicks, from running in the
    // middle of a load.
    QCoreApplication::sendPostedEvents(m_receiver.get(), orbi::host::kEventKxNotify);
}

CLoadProgressDialog* CLoadProgressWindows::Window(int dialog) const
{
    return dialog == kSingleDialog ? m_single.data() : dialog == kBatchDialog ? m_batch.data() : nullptr;
}

CLoadProgressDialog* CLoadProgressWindows::Shown() const
{
    CLoadProgressDialog* window = Window(m_open);
    return window && window->isVisible() ? window : nullptr;
}

// Reuses a dialog made earlier. Its texts, its ranges and the overall bar's position remain from
// the last use until the caller sets them.
void CLoadProgressWindows::Open(int dialog)
{
    QPointer<CLoadProgressDialog>& slot = dialog == kSingleDialog ? m_single : m_batch;
    if (dialog != kSingleDialog && dialog != kBatchDialog)
        return;
    if (!slot)
        slot = new CLoadProgressDialog(dialog, m_cancel);
    if (CLoadProgressDialog* other = Window(m_open); other && other != slot)
        other->hide();
    m_open = dialog;
    // Forgets boxes counted for an earlier dialog, so their late BringForward calls have no effect
    // on this one.
    m_aside = 0;
    slot->Bar(kBarCurrent)->setValue(0);
    if (QPushButton* cancel = slot->CancelButton())
        cancel->setEnabled(true);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = slot->rect();
        area.moveCenter(screen->availableGeometry().center());
        slot->move(area.topLeft());
    }
    slot->show();
    slot->raise();
}

void CLoadProgressWindows::Close()
{
    // With the count at zero, a BringForward that comes after the close cannot show the dialog
    // again. m_open is kept, so setters still reach the hidden window.
    m_aside = 0;
    // The bar shows how far the engine got before the dialog goes.
    TakeNotifications();
    if (CLoadProgressDialog* window = Window(m_open))
        window->hide();
}

void CLoadProgressWindows::SetText(int control, const std::string& text)
{
    // Goes by the open dialog, not the visible one, so updates continue while it is hidden behind
    // a message box. A control the dialog lacks is ignored.
    if (CLoadProgressDialog* window = Window(m_open))
        if (QLabel* label = window->Text(control))
            label->setText(QString::fromStdString(text));
}

void CLoadProgressWindows::SetRange(int bar, int low, int high)
{
    if (CLoadProgressDialog* window = Window(m_open))
        if (QProgressBar* progress = window->Bar(bar))
            progress->setRange(low, high);
}

void CLoadProgressWindows::SetPosition(int bar, int position)
{
    // QProgressBar ignores a value outside its range, so a new range has to be set before
    // positions that need it.
    if (CLoadProgressDialog* window = Window(m_open))
        if (QProgressBar* progress = window->Bar(bar))
            progress->setValue(position);
}

void CLoadProgressWindows::EnableCancel(bool enable)
{
    if (CLoadProgressDialog* window = Window(m_open))
        if (QPushButton* cancel = window->CancelButton())
            cancel->setEnabled(enable);
}

// The first box hides the dialog and makes the count 1; a second box nested in it finds the dialog
// hidden and makes it 2. With no dialog visible and a count of 0 nothing is counted, so a box
// outside a load leaves no trace.
void CLoadProgressWindows::SendToBack()
{
    // Lowering a window that stays on top leaves it above every box: it hides instead, until
    // the last box shown over it (boxes may nest) was answered.
    if (CLoadProgressDialog* window = Shown())
        window->hide();
    else if (m_aside == 0)
        return;
    ++m_aside;
}

void CLoadProgressWindows::BringForward()
{
    // With two nested boxes the first answer takes the count from 2 to 1 and returns; the second
    // reaches 0 and shows the dialog. Testing for zero first keeps an unmatched call from making
    // the count negative.
    if (m_aside == 0 || --m_aside != 0)
        return;
    if (CLoadProgressDialog* window = Window(m_open)) {
        window->show();
        window->raise();
    }
}
