// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "enginectl/kx_connection.h"
#include "enginectl/kx_settings.h"
#include "enginectl/mport.h"

#include "editor/views/editor_dialogs.h"
#include "editor/views/samp_tree_dialogs.h"
#include "editor/views/inst_tree_dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

#include "host/core/ui/kit.h"
#include "platform/base/base.h"

using orbi::host::ui::FindControl;
using orbi::host::ui::MakeControl;
using orbi::host::ui::SetControlId;

namespace orbiedit {
namespace {

// Builds the editor's modal dialogs and file pickers and turns what the user enters into plain
// values. The document's questions pass through EditorDocDialogs, which makes a dialog on the
// stack, runs it and copies its answers out. The progress dialog works the other way round: the
// running work drives it with Start, then Step, then End, and each step lets the application's
// events run. Controls carry numeric ids, and Preferences depends on them, since it finds its
// controls by id both when filling them and when reading them back.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The size is settled first, because the move takes half the width and height off the centre
// point. With nothing to centre over, the free area of the dialog's screen is used, or a fixed 800
// by 600 area when it has no screen.
void CentreOver(QWidget* dialog, QWidget* over)
{
    dialog->adjustSize();
    const QRect area = over ? over->frameGeometry()
                            : (dialog->screen() ? dialog->screen()->availableGeometry() : QRect(0, 0, 800, 600));
    dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

QPushButton* Button(QWidget* parent, int id, const char* text)
{
    auto* button = MakeControl<QPushButton>(parent, id);
    button->setText(QString::fromUtf8(text));
    return button;
}

// The state is set before the caller can connect to the box, so the initial value reaches no
// handler connected afterwards.
QCheckBox* Check(QWidget* parent, int id, const char* text, bool on)
{
    auto* box = MakeControl<QCheckBox>(parent, id);
    box->setText(QString::fromUtf8(text));
    box->setChecked(on);
    return box;
}

// Two separate numbers: `id` is the control id used for lookups, `value` is the button's id inside
// its group. The group also makes the buttons exclude each other.
QRadioButton* Radio(QWidget* parent, QButtonGroup* group, int id, const char* text, int value)
{
    auto* radio = MakeControl<QRadioButton>(parent, id);
    radio->setText(QString::fromUtf8(text));
    group->addButton(radio, value);
    return radio;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Progress (142)

CProgressDlg::CProgressDlg(QWidget* parent) : QDialog(parent)
{
    SetControlId(this, 142);
    setWindowTitle(QStringLiteral("Progress"));
    setWindowModality(Qt::ApplicationModal);
    // A message box from the work hides it until the next step.
    setProperty(orbi::host::ui::kStepsAsideForBoxes, true);
    auto* layout = new QVBoxLayout(this);
    m_bar = MakeControl<QProgressBar>(this, kIdProgressBar);
    m_bar->setTextVisible(false);
    m_text = MakeControl<QLabel>(this, kIdProgressText);
    m_text->setMinimumWidth(280);
    m_cancel = Button(this, kIdProgressCancel, "Cancel");
    layout->addWidget(m_bar);
    layout->addWidget(m_text);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    // Tests of a whole process show every progress dialog at once with ORBI_PROGRESS_SHOW_AFTER_MS=0.
    if (const char* ms = std::getenv("ORBI_PROGRESS_SHOW_AFTER_MS"); ms && *ms)
        m_showAfterMs = std::max(0, std::atoi(ms));
}

// Passing no window makes the longer overload centre the dialog over its parent.
void CProgressDlg::Start(int range, const std::string& caption, bool cancellable)
{
    Start(range, caption, cancellable, nullptr);
}

// Prepares a run without showing the dialog itself: RunEvents does that once the run has lasted
// m_showAfterMs, so short work shows no dialog. It also clears a cancel left from the run before.
// A range of 0 gives Qt's busy indicator instead of a proportion.
void CProgressDlg::Start(int range, const std::string& caption, bool cancellable, QWidget* over)
{
    m_bar->setRange(0, range);
    m_bar->setValue(0);
    setWindowTitle(Q(caption));
    m_cancellable = cancellable;
    m_cancelled = false;
    m_cancel->setVisible(cancellable);
    m_over = over ? over : parentWidget();
    // The clock has to run before the events do, since RunEvents shows the dialog only while the
    // clock is valid. With a delay of 0 the dialog appears within this call.
    m_started.start();
    RunEvents();
}

// Returns true once the user has cancelled, and keeps doing so on later steps until the next
// Start. The work itself has to look at the result and stop; nothing here interrupts it. Text and
// position are set before the events run, so that those events can paint them.
bool CProgressDlg::Step(const std::string& text, int position)
{
    m_text->setText(Q(text));
    m_bar->setValue(position);
    RunEvents();
    return m_cancelled;
}

// Called from Start and Step on the thread doing the work, which is how the window repaints and
// Cancel gets through while that work is still going on.
void CProgressDlg::RunEvents()
{
    // A count and not a flag, because a handler run from here could call Step again. The guard
    // lowers it on every way out, an exception included.
    ++m_runningEvents;
    const auto done = qScopeGuard([this] { --m_runningEvents; });
    if (!isVisible() && m_started.isValid() && m_started.elapsed() >= m_showAfterMs) {
        CentreOver(this, m_over);
        show();
        // It hides only once the window manager has mapped it: under X a dialog unmapped
        // before its manager handled the map is mapped and given the focus afterwards, and
        // the application stays active on the hidden dialog (the window below then takes no
        // keys). Mapped in time, its hiding gives the focus back to the window below.
        bool late = false;
        // WaitForMoreEvents sleeps until something arrives, so without this timer the loop below
        // could wait for good on a window that is never exposed. The timer is declared after
        // `late` and so destroyed before it, which keeps the captured reference valid for as long
        // as the timer can fire.
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, this, [&late] { late = true; });
        bound.start(kProgressMapWaitMs);
        // Ends when the window is exposed or the time is up, whichever comes first. User input is
        // left queued meanwhile and is delivered by a later pass that allows it.
        while (!(windowHandle() && windowHandle()->isExposed()) && !late)
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
    // The dialog is application-modal: input reaches only it while the events run. Before
    // it shows, input waits.
    QApplication::processEvents(isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

// Invalidating the clock keeps a later RunEvents from showing the dialog again before the next
// Start. The cancelled state stays readable.
void CProgressDlg::End()
{
    m_started.invalidate();
    hide();
}

// Only records the wish; the work learns of it from the result of Step. The check is needed
// although the button is hidden in a run that cannot be cancelled, because Escape arrives here too
// through reject.
void CProgressDlg::OnCancel()
{
    if (m_cancellable)
        m_cancelled = true;
}

// Escape and the window's close button end up here. The base class is deliberately not called: it
// would hide the dialog while the work goes on.
void CProgressDlg::reject() { OnCancel(); }


// ---------------------------------------------------------------------------------------------
// Save Limited (150)

QDialogButtonBox* OkCancelButtons(QDialog* dialog)
{
    // The dialog is the parent and so owns the button box.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    SetControlId(buttons->button(QDialogButtonBox::Ok), IDOK);
    SetControlId(buttons->button(QDialogButtonBox::Cancel), IDCANCEL);
    // accept is virtual, so a dialog's own override runs first and can keep the dialog open by not
    // calling QDialog::accept, as Preferences does for a bad entry.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog] { dialog->accept(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

CSaveLimitedDlg::CSaveLimitedDlg(QWidget* parent) : QDialog(parent)
{
    SetControlId(this, 150);
    setWindowTitle(QStringLiteral("Save Limited"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Minimize the size of this file by omitting:"), this));
    m_over64 = Check(this, kIdLimit64, "Instruments requiring more than 64 MB", false);
    m_over32 = Check(this, kIdLimit32, "Instruments requiring more than 32 MB", false);
    m_unreferencedBox = Check(this, kIdUnreferenced, "Unreferenced samples", false);
    for (QWidget* w : {static_cast<QWidget*>(m_over64), static_cast<QWidget*>(m_over32), static_cast<QWidget*>(m_unreferencedBox)})
        layout->addWidget(w);
    layout->addWidget(OkCancelButtons(this));
    // Omitting what needs more than 32 MB already covers what needs more than 64 MB, so the larger
    // choice is greyed out. Its tick remains, which is why accept looks at the 32 MB box first.
    connect(m_over32, &QCheckBox::toggled, this, [this](bool on) { m_over64->setEnabled(!on); });
}

// Copies the boxes into the values that SaveLimited reads after exec. The limit is in MB: 32 if
// that box is ticked, even with the 64 box ticked as well, 64 for the 64 box alone, and 128 for
// neither.
void CSaveLimitedDlg::accept()
{
    m_unreferenced = m_unreferencedBox->isChecked();
    m_limit = m_over32->isChecked() ? 32 : m_over64->isChecked() ? 64 : 128;
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// File modified (251)

CFileModifiedDlg::CFileModifiedDlg(bool fullSave, QWidget* parent) : QDialog(parent)
{
    SetControlId(this, 251);
    setWindowTitle(QStringLiteral("File modified"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        QStringLiteral("The file has been modified and must be saved to disk before loading.  Continue?"), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* type = MakeControl<QLabel>(this, kIdTextLine);
    type->setText(fullSave ? QStringLiteral("Save type: full") : QStringLiteral("Save type: partial"));
    layout->addWidget(type);
    auto* dontAsk = Check(this, kIdDontAsk, "Don't ask again", false);
    layout->addWidget(dontAsk);
    auto* row = new QHBoxLayout;
    QPushButton* save = Button(this, IDOK, "Save");
    QPushButton* saveAs = Button(this, kIdSaveAs, "Save As");
    QPushButton* cancel = Button(this, IDCANCEL, "Cancel");
    save->setDefault(true);
    row->addWidget(save);
    row->addWidget(saveAs);
    row->addWidget(cancel);
    layout->addLayout(row);
    // Kept up to date on each click, so the answer is there whichever button closes the dialog,
    // Cancel included.
    connect(dontAsk, &QCheckBox::clicked, this, [this, dontAsk] { m_dontAsk = dontAsk->isChecked(); });
    // Each button ends the dialog with its own control id as the result, which lets FileModified
    // tell Save from Save As.
    connect(save, &QPushButton::clicked, this, [this] { done(IDOK); });
    connect(saveAs, &QPushButton::clicked, this, [this] { done(kIdSaveAs); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
}

// ---------------------------------------------------------------------------------------------
// Unable to save (168)

CUnableToSaveDlg::CUnableToSaveDlg(const std::string& title, const std::string& reason, QWidget* parent)
    : CUnableToSaveDlg(title + " cannot be saved because " + reason + ".  How do you want to handle this?", parent)
{
}

// Takes the finished sentence; the constructor with a title and a reason only composes one and
// passes it on here.
CUnableToSaveDlg::CUnableToSaveDlg(const std::string& text, QWidget* parent) : QDialog(parent)
{
    SetControlId(this, 168);
    setWindowTitle(QStringLiteral("Unable to save"));
    auto* layout = new QVBoxLayout(this);
    auto* line = MakeControl<QLabel>(this, kIdTextLine);
    line->setText(Q(text));
    line->setWordWrap(true);
    layout->addWidget(line);
    auto* group = new QButtonGroup(this);
    m_keep = Radio(this, group, kIdKeepOpen, "Keep the file open and continue to edit it", 0);
    m_close = Radio(this, group, kIdCloseWithoutSaving, "Close the file without saving any of your work", 1);
    // Keeping the file open is the preset, so a dialog dismissed without touching the buttons does
    // not choose to discard work.
    m_keep->setChecked(true);
    layout->addWidget(m_keep);
    layout->addWidget(m_close);
    QPushButton* go = Button(this, IDOK, "Continue");
    go->setDefault(true);
    layout->addWidget(go, 0, Qt::AlignRight);
    connect(go, &QPushButton::clicked, this, &QDialog::accept);
}

// Reads the radio button itself, so it works after exec has returned for as long as the dialog
// object exists. 0 keeps the file open, 1 closes it unsaved.
int CUnableToSaveDlg::Choice() const { return m_close->isChecked() ? 1 : 0; }

// ---------------------------------------------------------------------------------------------
// About (100)

CAboutDlg::CAboutDlg(const AboutEngineTexts& engine, QWidget* parent) : QDialog(parent)
{
    SetControlId(this, 100);
    setWindowTitle(QStringLiteral("About Orbiedit"));
    auto* layout = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(orbi::host::ui::EditorIcon().pixmap(32, 32));
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(new QLabel(QStringLiteral("OrbiStudio(tm) Instrument Editor"), this), 0, 1);
    auto* version = MakeControl<QLabel>(this, 1001);
    version->setText(QString::asprintf("Version %d.%d", 2, 0));
    layout->addWidget(version, 1, 1);
    auto* group = new QGroupBox(QStringLiteral("OrbiStudio status"), this);
    auto* lines = new QGridLayout(group);
    lines->addWidget(new QLabel(QStringLiteral("Midi loop:"), group), 0, 0);
    auto* loop = MakeControl<QLabel>(group, 1213);
    loop->setText(engine.loopRunning ? QStringLiteral("ON") : QStringLiteral("OFF"));
    lines->addWidget(loop, 0, 1);
    // The two arrays run in parallel: the label with ids[i] shows texts[i]. Keep their order and
    // length in step with each other and with the loop's 4.
    const int ids[] = {1214, 1215, 1216, 1217};
    const std::string* texts[] = {&engine.version, &engine.status, &engine.memory, &engine.active};
    for (int i = 0; i < 4; ++i) {
        auto* label = MakeControl<QLabel>(group, ids[i]);
        // Without a connection the four labels are still created, but stay empty. The Midi loop
        // line above does not depend on the connection.
        if (engine.connected)
            label->setText(Q(*texts[i]));
        lines->addWidget(label, i + 1, 0, 1, 2);
    }
    layout->addWidget(group, 2, 0, 1, 2);
    QPushButton* ok = Button(this, IDOK, "OK");
    ok->setDefault(true);
    layout->addWidget(ok, 3, 1, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// ---------------------------------------------------------------------------------------------
// Channel status (256)

CChannelStatusDlg::CChannelStatusDlg(CKx* kx, QWidget* parent) : QDialog(parent), m_kx(kx)
{
    SetControlId(this, 256);
    setWindowTitle(QStringLiteral("Channel status"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Port"), this), 0, 0);
    m_ports = MakeControl<QComboBox>(this, kIdChannelPort);
    layout->addWidget(m_ports, 0, 1, 1, 3);
    for (int c = 0; c < 16; ++c) {
        // Two blocks of eight, each a number column followed by a name column. Channel 10 on
        // screen is c = 9, which gives column 2 and row 1 + 9 % 8 = 2, with its name in column 3.
        // Rows 1 to 8 are used, so the Close button takes row 9.
        const int column = c < 8 ? 0 : 2;
        const int row = 1 + c % 8;
        layout->addWidget(new QLabel(QString::number(c + 1), this), row, column);
        m_names[c] = MakeControl<QLabel>(this, kIdFirstChannelName + c);
        m_names[c]->setMinimumWidth(160);
        layout->addWidget(m_names[c], row, column + 1);
    }
    QPushButton* close = Button(this, kIdChannelClose, "Close");
    layout->addWidget(close, 9, 3, Qt::AlignRight);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    tagMIDIPortConfig config;
    // With no engine object or no settings the port list stays empty, and the dialog still opens
    // with blank names.
    CKXSettings* settings = m_kx ? m_kx->GetSettings() : nullptr;
    if (settings && settings->GetMidiPorts(&config)) {
        // The count comes from the engine, so it is held between 0 and 4 before it indexes the
        // names.
        const int count = std::clamp(static_cast<int>(config.outputDrivers), 0, 4);
        // The port number travels as the item's data, and the handler below reads that instead of
        // relying on the row.
        for (int i = 0; i < count; ++i)
            m_ports->addItem(Q(config.outputNames[i].str()), i);
    }
    // Connected after the list is filled, so adding items does not query the engine. Qt reports
    // row -1 when nothing is selected, and that is ignored.
    connect(m_ports, &QComboBox::currentIndexChanged, this, [this](int row) {
        if (row >= 0)
            ShowPort(m_ports->itemData(row).toInt());
    });
    if (m_ports->count() > 0)
        m_ports->setCurrentIndex(0);
    // Needed explicitly: Qt selects the first item as it is added, so setting index 0 again
    // changes nothing and sends no signal.
    ShowPort(0);
}

// Rewrites all 16 labels on each call, so a port that cannot be reached blanks the names of the
// port shown before.
void CChannelStatusDlg::ShowPort(int port)
{
    CMPort* p = m_kx ? m_kx->GetPort(port) : nullptr;
    for (int c = 0; c < 16; ++c) {
        // A channel without an instrument shows nothing (the engine names it "empty").
        std::string name;
        // Only the success of the bank and patch query matters here: it tells whether the channel
        // holds an instrument. The value itself is not used.
        WORD bankPatch = 0;
        if (!p || !p->GetInstrumentBankPatch(&bankPatch, c) || !p->GetInstrumentName(name, c))
            name.clear();
        m_names[c]->setText(Q(name));
    }
}

// Channels count from 0 here, while the dialog numbers them from 1. Anything outside 0 to 15 gives
// an empty string.
QString CChannelStatusDlg::ChannelText(int channel) const
{
    return channel >= 0 && channel < 16 ? m_names[channel]->text() : QString();
}

// ---------------------------------------------------------------------------------------------
// Preferences (131)

namespace {
// Index i stands for 2 to the power i splits, so index 3 is 8 splits. The ids skip 1743, so they
// have to be looked up here and cannot be computed from the first one.
constexpr int kSplitIds[6] = {1740, 1741, 1742, 1744, 1745, 1746};
}

// Edits a copy of the settings. accept writes into that copy only, so cancelling leaves it as it
// was passed in, and settings without a control here keep their values.
CPreferencesDlg::CPreferencesDlg(const EditorSettings& values, QWidget* parent) : QDialog(parent), m_values(values)
{
    SetControlId(this, 131);
    setWindowTitle(QStringLiteral("Preferences"));
    auto* layout = new QGridLayout(this);

    auto* middle = new QGroupBox(QStringLiteral("Middle C is"), this);
    auto* middleLayout = new QHBoxLayout(middle);
    auto* middleGroup = new QButtonGroup(this);
    middleGroup->setObjectName(QStringLiteral("middleC"));
    // These three ids must stay consecutive, as must 1693 to 1695 below: Fill and accept compute
    // them as the first id plus an offset.
    middleLayout->addWidget(Radio(middle, middleGroup, 1150, "C3", 0));
    middleLayout->addWidget(Radio(middle, middleGroup, 1151, "C4", 1));
    middleLayout->addWidget(Radio(middle, middleGroup, 1152, "C5", 2));
    layout->addWidget(middle, 0, 0);

    auto* unity = new QGroupBox(QStringLiteral("Unity note for imported .wav files"), this);
    auto* unityLayout = new QVBoxLayout(unity);
    auto* unityGroup = new QButtonGroup(this);
    unityGroup->setObjectName(QStringLiteral("unity"));
    unityLayout->addWidget(Radio(unity, unityGroup, 1693, "Default to middle C", 0));
    unityLayout->addWidget(Radio(unity, unityGroup, 1694, "Guess from filename (e.g. *61.wav)", 1));
    unityLayout->addWidget(Radio(unity, unityGroup, 1695, "Guess from filename (e.g. *C#4.wav)", 2));
    unityLayout->addWidget(Check(unity, 1735, "Filename overrides internal setting", false));
    auto* adjustRow = new QHBoxLayout;
    adjustRow->addWidget(new QLabel(QStringLiteral("Adjust unity note by"), unity));
    adjustRow->addWidget(MakeControl<QLineEdit>(unity, 1242));
    adjustRow->addWidget(new QLabel(QStringLiteral("half steps"), unity));
    unityLayout->addLayout(adjustRow);
    layout->addWidget(unity, 1, 0);

    auto* splits = new QGroupBox(QStringLiteral("Velocity splits for manually created regions"), this);
    auto* splitLayout = new QHBoxLayout(splits);
    auto* splitGroup = new QButtonGroup(this);
    splitGroup->setObjectName(QStringLiteral("splits"));
    const char* splitTexts[6] = {"1", "2", "4", "8", "16", "32"};
    for (int i = 0; i < 6; ++i)
        splitLayout->addWidget(Radio(splits, splitGroup, kSplitIds[i], splitTexts[i], i));
    splitLayout->addWidget(Check(splits, 1747, "Stereo", false));
    layout->addWidget(splits, 2, 0);

    auto* files = new QFormLayout;
    auto* tempRow = new QHBoxLayout;
    tempRow->addWidget(MakeControl<QLineEdit>(this, 1200));
    tempRow->addWidget(Button(this, 1097, "..."));
    files->addRow(QStringLiteral("Temp directory"), tempRow);
    auto* editorRow = new QHBoxLayout;
    editorRow->addWidget(MakeControl<QLineEdit>(this, 1096));
    editorRow->addWidget(Button(this, 1201, "..."));
    files->addRow(QStringLiteral("Audio editor"), editorRow);
    layout->addLayout(files, 3, 0);

    auto* checks = new QVBoxLayout;
    checks->addWidget(Check(this, 1678, "Warn if reload requires save", false));
    checks->addWidget(Check(this, 1679, "Warn if reload requires FULL save", false));
    checks->addWidget(Check(this, 1711, "Use internal names on WAV import", false));
    checks->addWidget(Check(this, 1721, "Retune regions when dragging", false));
    checks->addWidget(Check(this, 1896, "Update region properties after wave edit", false));
    checks->addWidget(Check(this, 1897, "Update region properties after sample replace", false));
    QCheckBox* riff = Check(this, 1095, "RIFF logs (debug build only)", false);
    riff->setVisible(false);
    checks->addWidget(riff);
    layout->addLayout(checks, 0, 1, 3, 1);

    layout->addWidget(OkCancelButtons(this), 3, 1, Qt::AlignBottom);

    auto* warn = static_cast<QCheckBox*>(FindControl(this, 1678));
    auto* warnFull = static_cast<QCheckBox*>(FindControl(this, 1679));
    // Warning on any reload includes warning on a full save, so the second box is ticked and
    // locked while the first is on. Switching the first off unlocks the second but leaves it
    // ticked.
    connect(warn, &QCheckBox::toggled, this, [warnFull](bool on) {
        if (on)
            warnFull->setChecked(true);
        warnFull->setEnabled(!on);
    });
    auto* stereo = static_cast<QCheckBox*>(FindControl(this, 1747));
    // 32 splits are not available in stereo. If they were selected, the choice moves to 16 before
    // the button is disabled, so that no disabled button stays selected. Switching stereo off does
    // not bring 32 back.
    connect(stereo, &QCheckBox::toggled, this, [this](bool on) {
        auto* thirtyTwo = static_cast<QRadioButton*>(FindControl(this, kSplitIds[5]));
        if (on && thirtyTwo->isChecked())
            static_cast<QRadioButton*>(FindControl(this, kSplitIds[4]))->setChecked(true);
        thirtyTwo->setEnabled(!on);
    });
    connect(static_cast<QPushButton*>(FindControl(this, 1201)), &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Locate audio editor"), QString(),
                                                          QStringLiteral("Program files (*.exe);;All files (*)"));
        if (!path.isEmpty())
            static_cast<QLineEdit*>(FindControl(this, 1096))->setText(path);
    });
    connect(static_cast<QPushButton*>(FindControl(this, 1097)), &QPushButton::clicked, this, [this] {
        QString path = QFileDialog::getExistingDirectory(this, QStringLiteral("Locate temp directory"));
        // Drops trailing slashes but keeps a lone one: "/tmp/work//" becomes "/tmp/work", and "/"
        // stays "/". An empty path means the picker was cancelled, and the field is then left
        // alone.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (!path.isEmpty())
            static_cast<QLineEdit*>(FindControl(this, 1200))->setText(path);
    });
    // Comes last, because it needs the controls to exist and relies on the handlers connected
    // above.
    Fill();
}

void CPreferencesDlg::Fill()
{
    const EditorSettings& v = m_values;
    // The casts are unchecked, so an id has to name an existing control of the expected kind.
    // Changing an id means changing it in the constructor, here and in accept.
    const auto check = [this](int id, bool on) { static_cast<QCheckBox*>(FindControl(this, id))->setChecked(on); };
    const auto radio = [this](int id) { static_cast<QRadioButton*>(FindControl(this, id))->setChecked(true); };
    // Octaves 3 to 5 map to ids 1150 to 1152, so 4 selects 1151. A stored value out of range goes
    // to the nearest choice: 7 selects 1152.
    radio(1150 + std::clamp(v.middleCOctave - 3, 0, 2));
    radio(1693 + std::clamp(v.unityGuessMethod, 0, 2));
    check(1735, v.fileNameOverrides);
    static_cast<QLineEdit*>(FindControl(this, 1242))->setText(QString::number(v.unityNoteAdjust));
    // The setting is an index into kSplitIds, not a number of splits.
    int split = std::clamp(v.defaultSplits, 0, 5);
    if (v.defaultStereo && split == 5)
        split = 4;  // 32 splits are not offered in stereo
    radio(kSplitIds[split]);
    check(1747, v.defaultStereo);
    static_cast<QLineEdit*>(FindControl(this, 1200))->setText(Q(v.tempDir));
    static_cast<QLineEdit*>(FindControl(this, 1096))->setText(Q(v.audioEditor));
    // Set before 1678 on purpose: ticking 1678 fires its handler, which ticks this box too. In the
    // opposite order a stored false would untick it again while it is locked.
    check(1679, v.warnOnFullSave);
    check(1678, v.warnOnReload);
    // States the locking directly, since toggled is sent only when a box really changes. The same
    // goes for the 32 splits button on the next line.
    FindControl(this, 1679)->setEnabled(!v.warnOnReload);
    FindControl(this, kSplitIds[5])->setEnabled(!v.defaultStereo);
    check(1711, v.intWaveNames);
    check(1721, v.retuneOnDrag);
    check(1896, v.updateAfterEdit);
    check(1897, v.updateAfterReplace);
}

// Checks both entries that can be wrong before changing any value. On a bad one it tells the user,
// puts the focus on that field and returns with the dialog open and m_values untouched.
void CPreferencesDlg::accept()
{
    const auto checked = [this](int id) { return static_cast<QAbstractButton*>(FindControl(this, id))->isChecked(); };
    const auto text = [this](int id) { return static_cast<QLineEdit*>(FindControl(this, id))->text(); };
    bool number = false;
    // An empty field or text that is not a whole number leaves `number` false and is refused like
    // a value out of range.
    const int adjust = text(1242).trimmed().toInt(&number);
    if (!number || adjust < -36 || adjust > 36) {
        orbi::UserPrompt("Please enter an integer between -36 and 36.", "Orbiedit", MB_OK | MB_ICONEXCLAMATION);
        FindControl(this, 1242)->setFocus();
        return;
    }
    const std::string temp = text(1200).trimmed().toStdString();
    // An empty temp directory is allowed and skips the check; ApplySettings then leaves the temp
    // directory alone.
    if (!temp.empty() && !IsUsableTempDirectory(temp)) {
        orbi::UserPrompt("The temp directory must be an existing directory (other than a root directory such as C:\\)",
                         "Orbiedit", MB_OK | MB_ICONEXCLAMATION);
        FindControl(this, 1200)->setFocus();
        return;
    }
    EditorSettings& v = m_values;
    // The inverse of Fill: id 1151 is offset 1 and gives octave 4. The buttons exclude each other,
    // so at most one matches, and with none checked the old value stays.
    for (int i = 0; i < 3; ++i)
        if (checked(1150 + i))
            v.middleCOctave = 3 + i;
    for (int i = 0; i < 3; ++i)
        if (checked(1693 + i))
            v.unityGuessMethod = i;
    for (int i = 0; i < 6; ++i)
        if (checked(kSplitIds[i]))
            v.defaultSplits = i;
    v.fileNameOverrides = checked(1735);
    v.unityNoteAdjust = adjust;
    v.defaultStereo = checked(1747);
    v.tempDir = temp;
    v.audioEditor = text(1096).toStdString();
    v.warnOnReload = checked(1678);
    // Reads true whenever the reload warning is on, because that box forces this one on even
    // though it is greyed out.
    v.warnOnFullSave = checked(1679);
    v.intWaveNames = checked(1711);
    v.retuneOnDrag = checked(1721);
    v.updateAfterEdit = checked(1896);
    v.updateAfterReplace = checked(1897);
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// The document's dialogs

bool EditorDocDialogs::SelectInstruments(const std::vector<InstrumentRow>& rows, std::vector<bool>& chosen)
{
    CSelectInstrumentsDlg dialog(rows, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    chosen = dialog.Chosen();
    return true;
}

int EditorDocDialogs::MappedSample(const std::string& text)
{
    CMappedSampleDlg dialog(text, m_parent);
    return dialog.exec();
}

// Both outputs are set only when this returns true.
bool EditorDocDialogs::SaveLimited(int& limitMB, bool& unreferenced)
{
    CSaveLimitedDlg dialog(m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    limitMB = dialog.Limit();
    unreferenced = dialog.Unreferenced();
    return true;
}

// The result of exec is not needed, since Choice has an answer however the dialog was closed.
int EditorDocDialogs::UnableToSave(const std::string& text)
{
    CUnableToSaveDlg dialog(text, m_parent);
    dialog.exec();
    return dialog.Choice();
}

// dontAskAgain is written for every answer, a cancelled one too.
int EditorDocDialogs::FileModified(bool fullSave, bool& dontAskAgain)
{
    CFileModifiedDlg dialog(fullSave, m_parent);
    const int answer = dialog.exec();
    dontAskAgain = dialog.DontAskAgain();
    // Escape ends the dialog with QDialog::Rejected, which is 0 and none of the button ids. It is
    // turned into IDCANCEL, so the caller sees just three answers.
    return answer == IDOK || answer == kIdSaveAs ? answer : IDCANCEL;
}

// ---------------------------------------------------------------------------------------------
// File pickers

namespace {

QString Filter(const std::string& filter)
{
    // "Name (*.a;*.b)" as Qt writes it: patterns separated by blanks; filters by ";;".
    if (filter.empty())
        return QStringLiteral("All files (*)");
    // The split on ";;" has to come before single semicolons are replaced, or the separators would
    // be lost as well. "Sound (*.wav;*.aif);;All (*)" becomes "Sound (*.wav *.aif);;All (*)".
    QStringList filters = Q(filter).split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    for (QString& f : filters) {
        // Only the part from the first bracket on is changed, so a semicolon in the name stays. A
        // filter without a bracket passes through as it is.
        const int open = f.indexOf(QLatin1Char('('));
        if (open >= 0)
            f = f.left(open) + f.mid(open).replace(QLatin1Char(';'), QLatin1Char(' '));
    }
    return filters.join(QStringLiteral(";;"));
}

// An absolute name wins over the folder, a relative one is placed inside it, and with no name the
// dialog starts in the folder itself.
QString StartPath(const std::string& folder, const std::string& name)
{
    if (name.empty())
        return Q(folder);
    if (!name.empty() && name[0] == '/')
        return Q(name);
    return folder.empty() ? Q(name) : Q(orbi::PathJoin(folder, name));
}

}  // namespace

// No value means that the user cancelled.
std::optional<std::string> EditorFilePicker::Open(const FileDialogRequest& request)
{
    const QString path = QFileDialog::getOpenFileName(m_parent, Q(request.title), StartPath(m_folder, request.defaultName),
                                                      Filter(request.filter));
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

// Starts in the folder and ignores the request's default name. Cancelling gives an empty list.
std::vector<std::string> EditorFilePicker::OpenSeveral(const FileDialogRequest& request)
{
    std::vector<std::string> paths;
    for (const QString& p : QFileDialog::getOpenFileNames(m_parent, Q(request.title), StartPath(m_folder, ""),
                                                          Filter(request.filter)))
        paths.push_back(p.toStdString());
    return paths;
}

std::optional<std::string> EditorFilePicker::Save(const FileDialogRequest& request)
{
    // A dialog object is used here instead of Qt's one-call function, because the default suffix
    // has to be set on it.
    QFileDialog dialog(m_parent, Q(request.title), StartPath(m_folder, request.defaultName), Filter(request.filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!request.defaultExtension.empty())
        dialog.setDefaultSuffix(Q(request.defaultExtension));
    // Qt's option is the negative of the request: it switches the overwrite question off.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.promptOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> EditorFilePicker::Folder(const std::string& title)
{
    const QString path = QFileDialog::getExistingDirectory(m_parent, Q(title), Q(m_folder));
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

}  // namespace orbiedit
