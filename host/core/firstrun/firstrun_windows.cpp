/*
 * Puts Qt windows over the windowless first-run models: a checklist that shows startup progress, a
 * four-page wizard, and a two-tab sheet opened from the wizard's second page. RunStartupChecklist
 * at the end connects the window, database maker, engine host and wizard, then hands control to
 * the sequence, which drives the window through its interface. Controls are created under numeric
 * ids and looked up again by the same ids, so a page must be built before it is filled. On the
 * sheet, a user's change goes to the page's model and the controls are redrawn from it, with
 * m_showing keeping the redraw from being taken for input.
 */
#include "host/core/engine_host.h"
#include "host/core/firstrun/firstrun_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "host/core/app/host_globals.h"
#include "host/core/host_seams.h"
#include "host/core/settings/settings_logic.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"

namespace orbi::host::firstrun {

namespace {

QString Text(UINT id) { return QString::fromStdString(HostString(id)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The id given here is the one that Control() later looks up, so an id changed at the place of
// creation has to change in the lookups and row tables as well.
template <class T>
T* Ctl(QWidget* parent, int id)
{
    return ui::MakeControl<T>(parent, id);
}

template <class T>
T* Ctl(QWidget* parent, int id, const QString& text)
{
    T* control = ui::MakeControl<T>(parent, id);
    control->setText(text);
    return control;
}

// The skin's font `index`, else the page font.
QFont SkinFont(int index)
{
    // Two misses lead to the page font: no skin is loaded, or the loaded skin has no font at this
    // index.
    if (g_pSkinBitmaps)
        if (const QFont* f = g_pSkinBitmaps->GetFont(index))
            return *f;
    return PageFont();
}

// Dialog units of the checklist's template at its 8-point font.
constexpr int kStartupWidth = 293;   // 195 units
// Both sizes fit a base unit of 6 by 13 pixels: 195 * 6 / 4 = 292.5 and 115 * 13 / 8 = 186.9,
// rounded to 293 and 187.
constexpr int kStartupHeight = 187;  // 115 units
constexpr int kMarkerWidth = 20;     // the step text starts here

}  // namespace

// ---------------------------------------------------------------------------
// The checklist's owner-drawn list box: never interactive, drawn from the step list.
class CStepListBox : public QWidget {
public:
    CStepListBox(const StepList* steps, QWidget* parent) : QWidget(parent), m_steps(steps)
    {
        ui::SetControlId(this, 1177);
        // A disabled widget gets no mouse or keyboard input, which keeps the list a pure display.
        setEnabled(false);
        // paintEvent fills the whole rectangle itself, so Qt need not prepare a background.
        setAutoFillBackground(false);
    }
    int ItemHeight() const { return fontMetrics().height() + 2; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QPalette menu = QApplication::palette("QMenu");
        // The Active colour group is named explicitly because this widget is disabled; its own
        // current group would give greyed-out text.
        const QColor back = menu.color(QPalette::Active, QPalette::Window);
        const QColor text = menu.color(QPalette::Active, QPalette::WindowText);
        QPainter p(this);
        p.fillRect(rect(), back);
        p.setFont(SkinFont(1));
        p.setPen(text);
        const int h = ItemHeight();
        for (int i = 0; i < m_steps->Count(); ++i) {
            const QRect item(0, i * h, width(), h);
            p.fillRect(item, back);
            // The glyph cell is as wide as the row is high but no wider than the text offset. A
            // 16-pixel row gives a 16 by 16 cell, a 24-pixel row one of 20 by 24, so the cell does
            // not reach into the step text.
            const QRect cell(item.left(), item.top(), std::min(kMarkerWidth, h), h);
            switch (m_steps->MarkOf(i)) {
            case StepList::Mark::Selected: PaintSkinGlyph(p, cell, SkinGlyph::ArrowRight, text); break;
            case StepList::Mark::Done: PaintSkinGlyph(p, cell, SkinGlyph::Check, text); break;
            case StepList::Mark::None: break;
            }
            p.drawText(item.adjusted(kMarkerWidth, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                       Q(m_steps->Text(i)));
        }
    }

private:
    // Borrowed from the dialog that holds both the step list and this widget. The marks are read
    // afresh at each paint, so a changed mark needs only a repaint.
    const StepList* m_steps;
};

// The steps come from one string resource in which a line feed ends each step. "A\nB\n" gives two
// steps, while "A\nB" gives only "A", so the last step in the resource needs its line feed too.
StartupDialog::StartupDialog(QWidget* parent)
    : QDialog(parent), m_steps(SplitSteps(HostString(IDS_FIRSTRUN_STEPS)))
{
    setWindowTitle(Text(IDS_FIRSTRUN_STARTUP_TITLE));
    // Not modal, and shown without exec(): the startup sequence goes on running in the caller
    // while the window is up.
    setModal(false);
    QFont dialogFont(QStringLiteral("Liberation Sans"));
    dialogFont.setPointSize(8);
    setFont(dialogFont);
    setFixedSize(kStartupWidth, kStartupHeight);
    auto* icon = new QLabel(this);
    icon->setPixmap(ui::ApplicationIcon().pixmap(32, 32));
    icon->setGeometry(10, 10, 32, 32);
    auto* title = Ctl<QLabel>(this, 1179, Text(IDS_FIRSTRUN_STARTUP_TITLE));
    title->setFont(SkinFont(2));
    // The title starts at 52 = 10 margin + 32 icon + 10 gap, and its width of 293 - 62 = 231
    // leaves 10 pixels on the right.
    title->setGeometry(52, 10, kStartupWidth - 62, 32);
    m_list = new CStepListBox(&m_steps, this);
    // Uses the same 10-pixel margins: the list is 273 by 125 and starts just below the icon row.
    m_list->setGeometry(10, 52, kStartupWidth - 20, kStartupHeight - 62);
}

StartupDialog::~StartupDialog() = default;

int StartupDialog::ItemHeight() const { return m_list->ItemHeight(); }

// The caller goes on with the startup work instead of returning to an event loop, so the window is
// painted at once and the pending window events are handled here. User input is held back in the
// queue, so no click or key is acted on in the middle of the startup.
void StartupDialog::Show()
{
    move(35, 35);
    show();
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// repaint() draws before it returns; update() would only queue a paint that might not be handled
// until after the step's work is over.
void StartupDialog::MarkStep(int n)
{
    m_steps.MarkStep(n);
    m_list->repaint();
}

// Closes the window only. The dialog object is a local of RunStartupChecklist and lives until that
// function returns.
void StartupDialog::Close() { close(); }

// ---------------------------------------------------------------------------
CWizardPage::CWizardPage(UINT templateName, QString caption, CCustomConfigWizardPS* sheet)
    : m_caption(std::move(caption)), m_sheet(sheet)
{
    // Kept as a property so that the sheet can read the number back and pass it to Create once the
    // page exists.
    setProperty("templateName", templateName);
}

// Runs each time a page comes to the front. Only the button's text changes: it stays connected to
// reject(), so "Finish" closes the wizard without undoing anything, since the pages store their
// changes as they are made. Pages that override this call it first and then set the Back and Next
// buttons.
void CWizardPage::OnSetActive()
{
    if (QPushButton* cancel = m_sheet->Button(kIdCancel))
        cancel->setText(QStringLiteral("Finish"));
}

QWidget* CWizardPage::Control(int id) const { return ui::FindControl(const_cast<CWizardPage*>(this), id); }

// Page 1: welcome and the accept choice.
CFirstTimePage1::CFirstTimePage1(CCustomConfigWizardPS* sheet)
    : CWizardPage(160, QStringLiteral("Custom Configuration Wizard - Welcome"), sheet)
{
}

bool CFirstTimePage1::BuildTemplate()
{
    auto* grid = new QGridLayout(this);
    auto* picture = new QLabel(this);
    const QImage art = LoadBitmapResource(146);
    // Without the bitmap the label stays empty and the rest of the page is laid out as usual.
    if (!art.isNull())
        picture->setPixmap(QPixmap::fromImage(art));
    grid->addWidget(picture, 0, 0, 4, 1);
    auto* intro = new QLabel(QStringLiteral("This wizard will help you customize your OrbiStudio settings."), this);
    intro->setWordWrap(true);
    grid->addWidget(intro, 0, 1);
    auto* analysis = new QLabel(QStringLiteral("During the analysis process we have set your OrbiStudio to settings "
                                               "that are appropriate for your current hardware configuration."),
                                this);
    analysis->setWordWrap(true);
    grid->addWidget(analysis, 1, 1);
    auto* review = Ctl<QRadioButton>(this, 1182, QStringLiteral("&Review Configurations (Recommended)"));
    // Reviewing is the preset choice, so pressing Next straight away leads to the sampler page.
    review->setChecked(true);
    grid->addWidget(review, 2, 1);
    grid->addWidget(Ctl<QRadioButton>(this, 1185, QStringLiteral("&Accept Current Configuration")), 3, 1);
    return true;
}

// Gives 1 for accepting the current configuration and 0 for reviewing it; a missing control also
// counts as 0.
int CFirstTimePage1::Choice() const
{
    auto* accept = ControlAs<QRadioButton>(1185);
    return accept && accept->isChecked() ? 1 : 0;
}

// Accepting the configuration ends the whole wizard here. The false result then keeps the sheet's
// Next() from turning the page of a dialog that has just been closed.
bool CFirstTimePage1::OnWizardNext()
{
    if (Choice() != 1)
        return true;
    Sheet()->accept();
    return false;
}

// Page 2: the sampler's settings.
namespace {
// Ties a value label's id to its caption and to the SamplerSummary field it shows. BuildTemplate
// creates the labels from this table and Fill writes them from it, so one entry is enough for a
// new row.
struct SummaryRow {
    int id;
    const char* label;
    std::string SamplerSummary::*value;
};
const SummaryRow kSummaryRows[] = {
    {1118, "Audio Hardware:", &SamplerSummary::audioHardware},
    {1200, "Midi In Hardware:", &SamplerSummary::midiIn},
    {1189, "Polyphony:", &SamplerSummary::polyphony},
    {1191, "Transition Voices:", &SamplerSummary::transition},
    {1193, "Output Sample Rate:", &SamplerSummary::rate},
    {1301, "Master Attenuation:", &SamplerSummary::attenuation},
    {1194, "Dither Enabled:", &SamplerSummary::dither},
};
}  // namespace

CFirstTimePage2::CFirstTimePage2(CCustomConfigWizardPS* sheet, CEngineHost* host)
    : CWizardPage(164, QStringLiteral("Custom Configuration Wizard - Sampler Settings"), sheet), m_host(host)
{
    // The default way to open the configuration sheet, held in a member so that it can be
    // replaced. It runs modally and gives true only when the sheet was closed with OK.
    runConfigure = [](QWidget* parent, CEngineHost* h) {
        CConfigSheet configure(h, parent);
        return configure.exec() == QDialog::Accepted;
    };
}

bool CFirstTimePage2::BuildTemplate()
{
    auto* grid = new QGridLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Your sampler has been configured using the following hardware and software settings."), this);
    intro->setWordWrap(true);
    grid->addWidget(intro, 0, 0, 1, 2);
    int row = 1;
    for (const SummaryRow& r : kSummaryRows) {
        grid->addWidget(new QLabel(QString::fromLatin1(r.label), this), row, 0);
        grid->addWidget(Ctl<QLabel>(this, r.id), row++, 1);
    }
    grid->addWidget(new QLabel(QStringLiteral("Press the Configure button to alter any of these values."), this), row++,
                    0, 1, 2);
    auto* configure = Ctl<QPushButton>(this, 1187, QStringLiteral("&Configure..."));
    auto* defaults = Ctl<QPushButton>(this, 1265, QStringLiteral("Set &Defaults"));
    grid->addWidget(configure, row, 0);
    grid->addWidget(defaults, row, 1);
    connect(configure, &QPushButton::clicked, this, [this] { OnConfigure(); });
    connect(defaults, &QPushButton::clicked, this, [this] { OnSetDefaults(); });
    // Comes last because Fill writes into the labels created above.
    Fill();
    return true;
}

// Reads the whole summary from the engine host again instead of patching single values, so the
// labels also follow changes that one setting causes in another.
void CFirstTimePage2::Fill()
{
    m_summary = FillSummary(m_host);
    for (const SummaryRow& r : kSummaryRows)
        if (auto* label = ControlAs<QLabel>(r.id))
            label->setText(Q(m_summary.*r.value));
}

void CFirstTimePage2::OnSetActive()
{
    CWizardPage::OnSetActive();
    Sheet()->SetWizardButtons(true, true);
}

// The summary is read again only after OK. On Cancel the sheet has handed nothing to the engine
// host, so the labels still hold.
void CFirstTimePage2::OnConfigure()
{
    if (runConfigure && runConfigure(this, m_host))
        Fill();
}

// The defaults go to the engine host at once, without a question or an OK, and the page then shows
// what the host reports.
void CFirstTimePage2::OnSetDefaults()
{
    if (m_host)
        m_host->SetDefaultConfig();
    Fill();
}

// Page 4: the programs.
namespace {
struct ProgramRow {
    const char* label;
    int icon, path, browse;
};
// The order has to match kProgramValues, because one slot number indexes this table, the profile
// value names, m_paths and m_appIcon. Slot 1, for example, joins button 1007, path label 1137 and
// icon 1143 with the value "PatchEditor".
const ProgramRow kProgramRows[3] = {
    {"Sequencer:", 1141, 1135, 1006},
    {"PatchEditor:", 1143, 1137, 1007},
    {"Wave Editor:", 1145, 1139, 1009},
};
}  // namespace

CFirstTimePage4::CFirstTimePage4(CCustomConfigWizardPS* sheet)
    : CWizardPage(171, QStringLiteral("Custom Configuration Wizard - Preferences"), sheet)
{
}

bool CFirstTimePage4::BuildTemplate()
{
    auto* grid = new QGridLayout(this);
    auto* intro = new QLabel(QStringLiteral("The following applications are currently specified and can be launched "
                                            "within OrbiStudio."),
                             this);
    intro->setWordWrap(true);
    grid->addWidget(intro, 0, 0, 1, 4);
    for (int slot = 0; slot < 3; ++slot) {
        const ProgramRow& r = kProgramRows[slot];
        grid->addWidget(new QLabel(QString::fromLatin1(r.label), this), slot + 1, 0);
        auto* icon = Ctl<QLabel>(this, r.icon);
        // The fixed size matches the 32 by 32 pixmap set by ShowIcon, so the grid does not shift
        // when an icon changes.
        icon->setFixedSize(32, 32);
        grid->addWidget(icon, slot + 1, 1);
        grid->addWidget(Ctl<QLabel>(this, r.path), slot + 1, 2);
        auto* browse = Ctl<QPushButton>(this, r.browse, QStringLiteral("..."));
        grid->addWidget(browse, slot + 1, 3);
        // The slot is captured by value, since the loop variable is gone by the time the button is
        // clicked.
        connect(browse, &QPushButton::clicked, this, [this, slot] { Browse(slot); });
        // A program that was not set before reads as an empty path and leaves its label blank.
        m_paths[slot] = Q(GetProfileString(kProgramValues[slot], ""));
        ControlAs<QLabel>(r.path)->setText(m_paths[slot]);
        ShowIcon(slot);
    }
    return true;
}

// Works from m_paths[slot], so the path has to be stored before this is called, as both callers
// do.
void CFirstTimePage4::ShowIcon(int slot)
{
    auto* label = ControlAs<QLabel>(kProgramRows[slot].icon);
    label->setPixmap(ui::GetFileIcon(m_paths[slot], &m_appIcon[slot]).pixmap(32, 32));
}

// Picks a program for one slot. The picker opens in the current program's folder if that folder
// still exists, and selects the file only if the file exists too. With "/opt/ed/edit" stored and
// "edit" deleted, it opens in "/opt/ed" with nothing selected.
void CFirstTimePage4::Browse(int slot)
{
    const QFileInfo current(m_paths[slot]);
    QString folder, file;
    if (!m_paths[slot].isEmpty() && current.absoluteDir().exists()) {
        folder = current.absolutePath();
        if (current.exists())
            file = current.fileName();
    }
    // The working directory is put back after the choice, whether or not a file was picked, so
    // that browsing cannot change how the rest of the program resolves relative paths.
    const QString saved = QDir::currentPath();
    QString chosen;
    // A set chooseFile takes the dialog's place; an empty result from it means the same as a
    // cancelled dialog.
    if (chooseFile) {
        chosen = chooseFile(folder, file);
    } else {
        QFileDialog dialog(this, Text(IDS_FIRSTRUN_BROWSE_TITLE), folder);
        ui::MakeProgramPicker(dialog, Text(IDS_FIRSTRUN_BROWSE_FILTER));
        if (!file.isEmpty())
            dialog.selectFile(file);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    QDir::setCurrent(saved);
    // Cancelling leaves the path, the icon and the stored value as they were.
    if (chosen.isEmpty())
        return;
    m_paths[slot] = chosen;
    ControlAs<QLabel>(kProgramRows[slot].path)->setText(chosen);
    ShowIcon(slot);
    // Stored straight away, not when the wizard ends, so closing the wizard later does not take
    // the choice back.
    WriteProfileString(kProgramValues[slot], chosen.toStdString().c_str());
}

// The flag is read each time the page is shown. Unless FirstTimeFlag reads 1, Next stays disabled,
// the closing page cannot be reached, and the wizard ends here with Finish.
void CFirstTimePage4::OnSetActive()
{
    CWizardPage::OnSetActive();
    Sheet()->SetWizardButtons(true, PreferencesNextEnabled());
}

// Page 5.
CFirstTimePage5::CFirstTimePage5(CCustomConfigWizardPS* sheet)
    : CWizardPage(168, QStringLiteral("Congratulations!"), sheet)
{
}

bool CFirstTimePage5::BuildTemplate()
{
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Your OrbiStudio is now Installed and configured!\n\nPlease check the Corvane "
                                           "Website for the latest information on your OrbiStudio."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    return true;
}

// With Back and Next both off, the Finish button is the one way on from the last page.
void CFirstTimePage5::OnSetActive()
{
    CWizardPage::OnSetActive();
    Sheet()->SetWizardButtons(false, false);
}

// ---------------------------------------------------------------------------
CCustomConfigWizardPS::CCustomConfigWizardPS(CEngineHost* host, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Text(IDS_FIRSTRUN_WIZARD_TITLE));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_back = Ctl<QPushButton>(this, kIdWizBack, QStringLiteral("< &Back"));
    m_next = Ctl<QPushButton>(this, kIdWizNext, QStringLiteral("&Next >"));
    m_cancel = Ctl<QPushButton>(this, kIdCancel, QStringLiteral("Cancel"));
    // Enter presses Next unless another button has the focus.
    m_next->setDefault(true);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_back, &QPushButton::clicked, this, [this] { Back(); });
    connect(m_next, &QPushButton::clicked, this, [this] { Next(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] { Help(); });

    // The array order is the page order. The pages get a pointer to a sheet that is still being
    // built, which is why the stack and the three buttons are created before them: activating a
    // page already uses the buttons.
    CWizardPage* pages[] = {new CFirstTimePage1(this), new CFirstTimePage2(this, host), new CFirstTimePage4(this),
                            new CFirstTimePage5(this)};
    for (CWizardPage* page : pages) {
        page->Create(page->property("templateName").toUInt(), m_stack);
        // The stack takes over ownership of the page and will delete it.
        m_stack->addWidget(page);
    }
    // The first page has no page before it.
    SetWizardButtons(false, true);
    // Activation comes after the button states are set: the first page's OnSetActive changes only
    // the Finish text, so Back stays off and Next stays on.
    SetActivePage(0);
}

CCustomConfigWizardPS::~CCustomConfigWizardPS() = default;

int CCustomConfigWizardPS::PageCount() const { return m_stack->count(); }
int CCustomConfigWizardPS::ActiveIndex() const { return m_stack->currentIndex(); }
// Gives null for an index outside the stack, which SetActivePage and Next check for.
CWizardPage* CCustomConfigWizardPS::Page(int index) const { return qobject_cast<CWizardPage*>(m_stack->widget(index)); }
CWizardPage* CCustomConfigWizardPS::ActivePage() const { return Page(ActiveIndex()); }

void CCustomConfigWizardPS::SetActivePage(int index)
{
    CWizardPage* page = Page(index);
    if (!page)
        return;
    // The stack is switched before OnSetActive runs, so ActivePage() already names the new page
    // when that page sets the buttons.
    m_stack->setCurrentIndex(index);
    setWindowTitle(page->Caption());
    page->OnSetActive();
}

void CCustomConfigWizardPS::SetWizardButtons(bool back, bool next)
{
    m_back->setEnabled(back);
    m_next->setEnabled(next);
}

QPushButton* CCustomConfigWizardPS::Button(int id) const
{
    switch (id) {
    case kIdWizBack: return m_back;
    case kIdWizNext: return m_next;
    case kIdCancel: return m_cancel;
    default: return nullptr;
    }
}

// Opens the first of the help links, resolved against the program's folder. DesktopOpen is tried
// only when the document exists as a regular file; a missing file and a failed opening end in the
// same beep and message. The list of links must not be empty.
void CCustomConfigWizardPS::Help()
{
    const std::string document =
        settings::HelpTarget(settings::HelpLinks().front(), QCoreApplication::applicationDirPath().toStdString());
    if (!QFileInfo(QString::fromStdString(document)).isFile() || !ui::DesktopOpen(document)) {
        ui::Beep();
        orbi::UserPrompt(HostString(IDS_LINK_OPEN_FAILED), "OrbiStudio", MB_OK | MB_ICONSTOP);
    }
}

// The enabled state is checked here too, so a direct call obeys the same rule as a click, and the
// index check stops at the first page.
void CCustomConfigWizardPS::Back()
{
    if (m_back->isEnabled() && ActiveIndex() > 0)
        SetActivePage(ActiveIndex() - 1);
}

// The page is asked only when Next is enabled, and it can refuse by returning false, as the
// welcome page does after closing the sheet. On the last of the four pages 3 + 1 < 4 is false, so
// nothing happens.
void CCustomConfigWizardPS::Next()
{
    CWizardPage* page = ActivePage();
    if (!m_next->isEnabled() || !page || !page->OnWizardNext())
        return;
    if (ActiveIndex() + 1 < PageCount())
        SetActivePage(ActiveIndex() + 1);
}

void CCustomConfigWizardPS::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // A dialog can be shown more than once. Only the first showing places it, so a position chosen
    // by the user is kept afterwards.
    if (m_placed)
        return;
    m_placed = true;
    // The client area centred on the screen's work area; size unchanged.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Set after the base handler, which does placement of its own. In a work area of 1920 by
        // 1040 at the origin, a 600 by 400 client area goes to (660, 320).
        setGeometry(QRect(QPoint(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2),
                          size()));
    }
}

// Runs the wizard modally over the checklist window and returns the dialog code: Accepted when the
// welcome page's accept choice ended it, Rejected when the Finish button or Escape did.
int RunCustomConfigWizard(QWidget* window)
{
    if (!window)
        throw bad_ptr("RunCustomConfigWizard: no window");
    CCustomConfigWizardPS sheet(GetEngineHost(), window);
    return sheet.exec();
}

// ---------------------------------------------------------------------------
CConfigSettingsPage::CConfigSettingsPage(CEngineHost* host, QWidget* parent) : CDialogPageWnd(parent), m_host(host)
{
    setWindowTitle(QStringLiteral("Sampler Settings"));
}

QWidget* CConfigSettingsPage::Control(int id) const
{
    return ui::FindControl(const_cast<CConfigSettingsPage*>(this), id);
}

bool CConfigSettingsPage::BuildTemplate()
{
    auto* grid = new QGridLayout(this);
    int row = 0;
    auto* intro = new QLabel(QStringLiteral("Based on the analysis of your system these setting are optimal. You may "
                                            "also adjust them later on the Settings Screen of OrbiStudio."),
                             this);
    intro->setWordWrap(true);
    grid->addWidget(intro, row++, 0, 1, 3);

    // The captions' mnemonics move the focus to their sliders (Alt+P, Alt+T).
    auto* polyCaption = new QLabel(QStringLiteral("Alter the &Polyphony to change the number of simultaneous notes."), this);
    grid->addWidget(polyCaption, row, 0, 1, 2);
    grid->addWidget(Ctl<QLabel>(this, 1089), row++, 2);
    m_poly = Ctl<QSlider>(this, 1070);
    polyCaption->setBuddy(m_poly);
    m_poly->setOrientation(Qt::Horizontal);
    m_poly->setTickPosition(QSlider::TicksBothSides);
    m_poly->setTickInterval(4);
    m_poly->setRange(kMinPolyphonySlider, kPolyphonyLimit);
    grid->addWidget(Ctl<QLabel>(this, 1084), row, 0);
    grid->addWidget(m_poly, row, 1);
    grid->addWidget(Ctl<QLabel>(this, 1087), row++, 2);

    auto* transCaption = new QLabel(QStringLiteral("Alter &Transition Voices to steal notes for block chords."), this);
    grid->addWidget(transCaption, row, 0, 1, 2);
    grid->addWidget(Ctl<QLabel>(this, 1095), row++, 2);
    m_trans = Ctl<QSlider>(this, 1072);
    transCaption->setBuddy(m_trans);
    m_trans->setOrientation(Qt::Horizontal);
    m_trans->setTickPosition(QSlider::TicksBelow);
    m_trans->setTickInterval(2);
    // A single-point range until the values are known; ShowValues widens it to the model's current
    // maximum.
    m_trans->setRange(kMinTransition, kMinTransition);
    grid->addWidget(Ctl<QLabel>(this, 1091), row, 0);
    grid->addWidget(m_trans, row, 1);
    grid->addWidget(Ctl<QLabel>(this, 1093), row++, 2);

    auto* dither = Ctl<QGroupBox>(this, 1194);
    dither->setTitle(QStringLiteral("Dither Type:"));
    auto* ditherLayout = new QHBoxLayout(dither);
    auto* enabled = Ctl<QCheckBox>(dither, 1097, QStringLiteral("&Enabled"));
    auto* type = Ctl<QComboBox>(dither, 1217);
    // The list index itself is passed to the model as the dither type, so the order of the items
    // matters.
    type->addItems({QStringLiteral("0"), QStringLiteral("1")});
    ditherLayout->addWidget(enabled);
    ditherLayout->addWidget(type);
    grid->addWidget(dither, row, 0, 1, 2);

    auto* attenuationBox = new QGroupBox(QStringLiteral("Master Attenuation:"), this);
    auto* attenuationLayout = new QHBoxLayout(attenuationBox);
    auto* attenuation = Ctl<QComboBox>(attenuationBox, 1348);
    // Item n reads "-n dB" and the index goes to the model: index 3 is "-3 dB".
    for (const std::string& item : AttenuationItems())
        attenuation->addItem(Q(item));
    attenuationLayout->addWidget(attenuation);
    grid->addWidget(attenuationBox, row, 2);

    // The model decides what a move means, and everything is then shown again from it, because a
    // polyphony move can also change the transition slider's range. While ShowValues sets the
    // sliders they emit this same signal, which would start another move without the m_showing
    // check.
    connect(m_poly, &QSlider::valueChanged, this, [this](int v) {
        if (m_showing)
            return;
        m_model.MovePolyphony(v);
        ShowValues();
    });
    connect(m_trans, &QSlider::valueChanged, this, [this](int v) {
        if (m_showing)
            return;
        m_model.MoveTransition(v);
        ShowValues();
    });
    // The type list follows the check box in any case; only the write to the model is held back
    // while ShowValues runs.
    connect(enabled, &QCheckBox::toggled, this, [this, type](bool on) {
        type->setEnabled(on);
        if (!m_showing)
            m_model.SetDither(on);
    });
    connect(type, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!m_showing)
            m_model.SetDitherType(i);
    });
    connect(attenuation, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!m_showing)
            m_model.SetAttenuation(i);
    });
    return true;
}

// Needs the controls from BuildTemplate. Without an engine host the model keeps its template
// values, and those are what gets shown.
bool CConfigSettingsPage::OnInitDialog()
{
    m_model.Init(m_host);
    ShowValues();
    return true;
}

// Copies the model into the controls, one way only. m_showing stays set for the whole pass, so
// none of the signals sent by the setters reaches the model as a user's change.
void CConfigSettingsPage::ShowValues()
{
    m_showing = true;
    const ConfigSettingsModel& m = m_model;
    m_poly->setValue(m.PolyphonyPosition());
    // The range has to be set before the value, since a slider clamps its value to the range: with
    // the initial range of 6 to 6, a position of 20 would be cut down to 6.
    m_trans->setRange(kMinTransition, m.TransitionMax());
    m_trans->setValue(m.TransitionPosition());
    const std::pair<int, std::string> texts[] = {
        {1089, m.PolyphonyText()},  {1084, m.PolyphonyMinText()},  {1087, m.PolyphonyMaxText()},
        {1095, m.TransitionText()}, {1091, m.TransitionMinText()}, {1093, m.TransitionMaxText()},
    };
    // The cast result is used unchecked, so every id in the table must belong to a QLabel made in
    // BuildTemplate.
    for (const auto& [id, text] : texts)
        qobject_cast<QLabel*>(Control(id))->setText(Q(text));
    auto* enabled = qobject_cast<QCheckBox*>(Control(1097));
    auto* type = qobject_cast<QComboBox*>(Control(1217));
    enabled->setChecked(m.Dither());
    type->setCurrentIndex(m.DitherType());
    type->setEnabled(m.Dither());
    const int attenuation = m.Attenuation();
    // An attenuation outside 0 to 15 selects nothing: 15 shows "-15 dB", while 16 and the model's
    // initial -1 leave the list blank.
    qobject_cast<QComboBox*>(Control(1348))->setCurrentIndex(attenuation >= 0 && attenuation < kAttenuationItems ? attenuation
                                                                                                           : -1);
    m_showing = false;
}

// ---------------------------------------------------------------------------
CConfigOutputsPage::CConfigOutputsPage(CEngineHost* host, QWidget* parent) : CDialogPageWnd(parent), m_host(host)
{
    setWindowTitle(QStringLiteral("Routing"));
}

QWidget* CConfigOutputsPage::Control(int id) const
{
    return ui::FindControl(const_cast<CConfigOutputsPage*>(this), id);
}

bool CConfigOutputsPage::BuildTemplate()
{
    auto* grid = new QGridLayout(this);
    const std::pair<int, const char*> lists[] = {
        {1082, "&Hardware Adapter"}, {1305, "&Sample Rate:"}, {1307, "&Bit Depth"}, {1235, "&Midi In Device"}};
    int row = 0;
    for (const auto& [id, label] : lists) {
        auto* list = Ctl<QComboBox>(this, id);
        auto* caption = new QLabel(QString::fromLatin1(label), this);
        caption->setBuddy(list);
        grid->addWidget(caption, row, 0);
        grid->addWidget(list, row++, 1);
    }
    auto* port1 = new QLabel(QStringLiteral("Initially Port 1 of your OrbiStudio will be set to which ever MIDI In "
                                            "driver you select above. If you select <none> you will still be able to "
                                            "use OrbiStudio's on-screen keyboard to play sounds."),
                             this);
    port1->setWordWrap(true);
    port1->setTextFormat(Qt::PlainText);
    grid->addWidget(port1, row++, 0, 1, 2);
    auto* later = new QLabel(
        QStringLiteral("You may adjust this and set the other Ports on the Settings Screen of OrbiStudio."), this);
    later->setWordWrap(true);
    grid->addWidget(later, row++, 0, 1, 2);
    // Stays hidden unless OnInitDialog finds no hardware layer.
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->hide();
    grid->addWidget(m_message, row++, 0, 1, 2);

    // Connects one list to the model method that takes its index. Index -1, which a combo box
    // reports when it has no selection, is not a choice and is dropped. All four lists are filled
    // again after each choice, because a new adapter can bring other rates and depths.
    auto bind = [this](int id, auto select) {
        connect(qobject_cast<QComboBox*>(Control(id)), &QComboBox::currentIndexChanged, this, [this, select](int i) {
            if (m_showing || i < 0)
                return;
            (m_model.*select)(i);
            ShowLists();
        });
    };
    bind(1082, &ConfigOutputsModel::SelectAdapter);
    bind(1305, &ConfigOutputsModel::SelectRate);
    bind(1307, &ConfigOutputsModel::SelectDepth);
    bind(1235, &ConfigOutputsModel::SelectMidiIn);
    return true;
}

bool CConfigOutputsPage::OnInitDialog()
{
    // Without a hardware layer the page shows why and takes nothing.
    if (!m_model.Init(m_host)) {
        // The disabled lists stay empty, since ShowLists is not reached on this path.
        for (int id : {1082, 1305, 1307, 1235})
            Control(id)->setEnabled(false);
        m_message->setText(Q(ConfigOutputsModel::DisabledMessage()));
        m_message->show();
        return true;
    }
    ShowLists();
    return true;
}

// Rebuilds the four lists from the model's items and selections. Clearing, adding and selecting
// all emit index changes, and without m_showing each of them would be handled as a choice and
// start another refill.
void CConfigOutputsPage::ShowLists()
{
    m_showing = true;
    auto fill = [this](int id, const QStringList& items, int selection) {
        auto* list = qobject_cast<QComboBox*>(Control(id));
        list->clear();
        list->addItems(items);
        // Adding items to an empty combo box selects the first one by itself, so the model's
        // selection is set last; -1 clears it.
        list->setCurrentIndex(selection);
    };
    QStringList adapters, rates, depths, midi;
    for (const std::string& a : m_model.Adapters())
        adapters << Q(a);
    for (const auto& r : m_model.Rates())
        rates << Q(r.text);
    for (const auto& d : m_model.Depths())
        depths << Q(d.text);
    for (const std::string& m : m_model.MidiIns())
        midi << Q(m);
    fill(1082, adapters, m_model.AdapterSelection());
    fill(1305, rates, m_model.RateSelection());
    fill(1307, depths, m_model.DepthSelection());
    fill(1235, midi, m_model.MidiInSelection());
    m_showing = false;
}

// ---------------------------------------------------------------------------
CConfigSheet::CConfigSheet(CEngineHost* host, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Text(IDS_FIRSTRUN_CONFIG_TITLE));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    m_settings = new CConfigSettingsPage(host);
    m_settings->Create(0, QRect(), tabs, 104);
    m_outputs = new CConfigOutputsPage(host);
    m_outputs->Create(0, QRect(), tabs, 197);
    // The tab widget takes over ownership of both pages.
    tabs->addTab(m_settings, QStringLiteral("Sampler Settings"));
    tabs->addTab(m_outputs, QStringLiteral("Routing"));
    layout->addWidget(tabs);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = Ctl<QPushButton>(this, 1, QStringLiteral("OK"));
    m_cancel = Ctl<QPushButton>(this, 2, QStringLiteral("Cancel"));
    m_ok->setDefault(true);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    // Both pages hand over their values before the dialog closes, the sampler settings first.
    // accept() then makes exec() return Accepted, which tells the wizard's second page to read its
    // summary again.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_settings->OnOK();
        m_outputs->OnOK();
        accept();
    });
    // Neither page's OnOK is called, so the edited copies are simply dropped with the sheet.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// ---------------------------------------------------------------------------
bool RunStartupChecklist()
{
    // A local that outlives the whole sequence, which matters because the seams hold only a plain
    // pointer to it.
    StartupDialog window;
    ChecklistSeams seams;
    seams.window = &window;
    // May be empty while the program has no sound database; the sequence then passes over that
    // step.
    seams.makeDatabase = SoundDatabaseMaker();
    seams.engineHost = GetEngineHost();
    // Fixed to true, so a missing kx.dat does not reset the configuration.
    seams.ntFamily = true;
    // The sequence knows the window only by its interface, while the wizard needs a widget as
    // parent. A window of another type would turn into null here and make RunCustomConfigWizard
    // throw.
    seams.runWizard = [](CChecklistWindow* w) { return RunCustomConfigWizard(dynamic_cast<StartupDialog*>(w)); };
    return RunStartupChecklist(seams);
}

}  // namespace orbi::host::firstrun
