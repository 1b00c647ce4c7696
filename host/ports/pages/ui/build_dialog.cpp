/*
 * Collects the settings for an Orb file in a modal form and runs the build from the OK handler.
 * The constructor creates the controls and fills in the default options; after that the widgets
 * hold the only copy of the settings, written by SetOptions and read back by Options. Build takes
 * a snapshot of them, checks it and passes it with the dialog's own copy of the wave list to
 * BuildDWaveOrb, which reports back through a callback that moves the progress bar and its label.
 * The outcome stays in the dialog for the caller to fetch once it has closed.
 */
#include "host/ports/pages/ui/build_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/ports/pages/ui/pages_dialogs.h"

namespace orbi::host::pages {

using namespace orbi::host::ui;

namespace {

QString Text(UINT id) { return QString::fromStdString(HostString(id)); }

// Returns the widget with its own type, so creation, numbering and assignment to a typed member
// fit in one expression.
template <typename T>
T* WithId(T* widget, int id)
{
    SetControlId(widget, id);
    return widget;
}

}  // namespace

CBuildOrbDialog::CBuildOrbDialog(const std::vector<LoadedWave>& waves, CPagesEngine* engine,
                                 CPagesDatabase* database, QWidget* parent)
    : QDialog(parent), m_waves(waves), m_engine(engine), m_database(database)
{
    setWindowTitle(Text(IDS_BUILD_TITLE));
    setModal(true);
    auto* group = new QGroupBox(QStringLiteral("Orb File Information"), this);
    auto* grid = new QGridLayout(group);
    m_location = WithId(new QLineEdit(group), kLocation);
    auto* browse = WithId(new QPushButton(QStringLiteral("Browse ..."), group), kBrowse);
    m_name = WithId(new QLineEdit(group), kName);
    m_bank = WithId(new QSpinBox(group), kBank);
    m_patch = WithId(new QSpinBox(group), kPatch);
    // The spin boxes clamp whatever is typed or set, so SetOptions with a bank of 200 shows 127,
    // and Options then returns 127.
    m_bank->setRange(0, 127);
    m_patch->setRange(0, 127);
    m_boost = WithId(new QCheckBox(QStringLiteral("6 dB boost"), group), kBoost);
    m_preset = WithId(new QCheckBox(Text(IDS_DWAVE_MENU_SYNTH_FILTERS), group), kPreset);
    m_download = WithId(new QCheckBox(QStringLiteral("Download orb file on completion"), group), kDownload);
    grid->addWidget(new QLabel(QStringLiteral("Location"), group), 0, 0);
    grid->addWidget(m_location, 0, 1, 1, 3);
    grid->addWidget(browse, 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("Instrument Name"), group), 1, 0);
    grid->addWidget(m_name, 1, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Bank"), group), 2, 0);
    grid->addWidget(m_bank, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Patch "), group), 2, 2);
    grid->addWidget(m_patch, 2, 3);
    grid->addWidget(m_boost, 3, 0, 1, 2);
    grid->addWidget(m_preset, 3, 2, 1, 2);
    grid->addWidget(m_download, 4, 0, 1, 4);
    m_progressText = WithId(new QLabel(Text(IDS_BUILD_PROGRESS), this), kProgressText);
    m_progress = WithId(new QProgressBar(this), kProgress);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel"), this), kCancel);
    auto* ok = WithId(new QPushButton(QStringLiteral("OK"), this), kOk);
    // Push buttons inside a QDialog are auto-default unless told otherwise, which lets Enter press
    // them. Turning it off for both keeps Enter from starting or cancelling a build.
    cancel->setAutoDefault(false);
    ok->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(m_progressText);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);
    connect(browse, &QPushButton::clicked, this, &CBuildOrbDialog::Browse);
    connect(ok, &QPushButton::clicked, this, &CBuildOrbDialog::Build);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Has to come last, since it writes to controls created above.
    SetOptions(DefaultBuildOptions());
}

BuildOptions CBuildOrbDialog::Options() const
{
    BuildOptions o;
    o.location = m_location->text().toStdString();
    o.name = m_name->text().toStdString();
    o.bank = m_bank->value();
    o.patch = m_patch->value();
    o.boost = m_boost->isChecked();
    o.articulation = m_preset->isChecked();
    o.download = m_download->isChecked();
    return o;
}

void CBuildOrbDialog::SetOptions(const BuildOptions& o)
{
    m_location->setText(QString::fromStdString(o.location));
    m_name->setText(QString::fromStdString(o.name));
    m_bank->setValue(o.bank);
    m_patch->setValue(o.patch);
    m_boost->setChecked(o.boost);
    m_preset->setChecked(o.articulation);
    m_download->setChecked(o.download);
}

void CBuildOrbDialog::Browse()
{
    FileDialogRequest r;
    r.parent = this;
    // The title is formatted with the instrument name as it stands in the edit field at this
    // moment.
    r.title = QString::fromStdString(FormatHostString(IDS_BUILD_BROWSE_TITLE, m_name->text().toStdString().c_str()));
    r.filter = Text(IDS_BUILD_FILTER);
    r.proposed = m_location->text();
    r.save = true;
    r.overwritePrompt = true;
    r.defaultSuffix = QStringLiteral("orb");
    QString chosen;
    // A cancelled file dialog leaves the location as it was.
    if (AskFile(r, chosen))
        m_location->setText(chosen);
}

void CBuildOrbDialog::Build()
{
    const BuildOptions o = Options();
    // On refusal the dialog stays open with its fields unchanged and m_result untouched.
    if (!ValidBuildOptions(o))
        return;  // the spin boxes keep bank and patch in range
    // Runs to completion inside the click handler, so the callback can use the widgets directly.
    // The port is read now, not when the dialog was opened.
    m_result = BuildDWaveOrb(o, m_waves, m_engine, m_database, nullptr, GetCurrentPortIndex(),
                             [this](int percent, const std::string& text) {
                                 m_progress->setValue(percent);
                                 m_progressText->setText(QString::fromStdString(text));
                             });
    // Closes with Accepted whatever the build returned, so callers must look at Result() to learn
    // how it went.
    accept();
}

// QDialog would answer Enter by clicking a default button, so both Enter keys are consumed here.
// Other keys go on to the base class, which keeps Escape closing the dialog.
void CBuildOrbDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace orbi::host::pages
