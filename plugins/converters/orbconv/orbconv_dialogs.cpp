/*
 * Builds the two import windows and joins them to the import logic: the settings dialog is itself
 * the ImportPort that its NativeImport member calls back. accept reads the boxes and the folder
 * field into an ImportSettings and calls Ok, which opens, feeds and closes the progress window
 * through this dialog. The import runs inside that one call; PumpAndCancelled handles events in
 * between, so clicks on either window can arrive while accept is still active.
 */
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/core/ui/kit.h"
#include "plugins/converters/orbconv/orbconv_ui.h"

namespace orbi::orbconv {

using orbi::host::ui::SetControlId;

CImportProgressDlg::CImportProgressDlg(QWidget* parent)
    : QDialog(parent), m_all(new QProgressBar(this)), m_current(new QProgressBar(this)), m_source(new QLabel(this)),
      m_destination(new QLabel(this)), m_count(new QLabel(this))
{
    setWindowTitle(QStringLiteral("File Import Progress"));
    SetControlId(this, kProgressDialogId);
    // The import runs on after show(), so the window must not block; its Cancel button takes
    // effect when PumpAndCancelled next polls Cancelled().
    setModal(false);
    SetControlId(m_all, 1041);
    SetControlId(m_current, 1042);
    SetControlId(m_source, 1043);
    SetControlId(m_count, 1044);
    SetControlId(m_destination, 1045);
    m_all->setRange(0, 100);
    m_current->setRange(0, 100);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("All Files:"), this), 0, 0);
    layout->addWidget(m_all, 0, 1);
    layout->addWidget(m_count, 1, 1);
    layout->addWidget(new QLabel(QStringLiteral("Current File:"), this), 2, 0);
    layout->addWidget(m_source, 2, 1);
    layout->addWidget(new QLabel(QStringLiteral("Destination:"), this), 3, 0);
    layout->addWidget(m_destination, 3, 1);
    layout->addWidget(m_current, 4, 1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    SetControlId(cancel, 2);
    layout->addWidget(cancel, 5, 1, Qt::AlignRight);
    connect(cancel, &QPushButton::clicked, this, &CImportProgressDlg::Cancel);
    setMinimumWidth(420);
}

void CImportProgressDlg::ShowTexts(const std::string& source, const std::string& destination, const std::string& count)
{
    m_source->setText(QString::fromStdString(source));
    m_destination->setText(QString::fromStdString(destination));
    m_count->setText(QString::fromStdString(count));
}

// ---------------------------------------------------------------------------
CNativeImportDlg::CNativeImportDlg(std::vector<NativeFileRecord*> work, std::uint32_t kinds, CComponentHost* host,
                                   QWidget* parent)
    : QDialog(parent), m_import(*this, std::move(work), kinds), m_host(host), m_folder(new QLineEdit(this))
{
    setWindowTitle(QString::fromLatin1(kCaption));
    SetControlId(this, kImportDialogId);
    const ImportSettings settings = ImportSettings::Read();
    auto* layout = new QVBoxLayout(this);
    for (const ImportRow& row : ImportRows()) {
        auto* box = new QCheckBox(QString::fromLatin1(row.text), this);
        SetControlId(box, row.control);
        // The tick comes from the saved settings, while the selection's kinds decide only whether
        // the box is enabled. A disabled box keeps its saved tick, and accept hands it back
        // unchanged.
        box->setChecked(settings.Checked(row.control));
        box->setEnabled(m_import.RowEnabled(row.control));
        layout->addWidget(box);
        m_boxes.emplace_back(row.control, box);
    }
    layout->addWidget(new QLabel(QStringLiteral("Import File(s) to this Folder:"), this));
    auto* folderRow = new QHBoxLayout;
    SetControlId(m_folder, kImportFolderControl);
    m_folder->setText(QString::fromStdString(settings.folder));
    folderRow->addWidget(m_folder);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    SetControlId(browse, kImportBrowseControl);
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetControlId(buttons->button(QDialogButtonBox::Ok), 1);
    SetControlId(buttons->button(QDialogButtonBox::Cancel), 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &CNativeImportDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CNativeImportDlg::reject);
    layout->addWidget(buttons);
}

// Null for a control that has no box.
QCheckBox* CNativeImportDlg::Box(int control) const
{
    for (const auto& [id, box] : m_boxes)
        if (id == control)
            return box;
    return nullptr;
}

void CNativeImportDlg::Browse()
{
    std::string start = m_folder->text().toStdString();
    // A bare "D:" gets a backslash, so that it names the root of the drive before the path is
    // translated.
    if (start.size() == 2 && start[1] == ':')
        start += '\\';
    start = TranslateWindowsPath(start);
    // Without a chosen folder the field keeps its text.
    if (const auto chosen = conv::BrowseForFolder(this, QStringLiteral("Select a directory to import the library into...."),
                                                  start, conv::IsOnFixedDrive))
        m_folder->setText(QString::fromStdString(*chosen));
}

void CNativeImportDlg::accept()
{
    // The events pumped during Ok can bring a second click on OK. Without this test it would start
    // another run and reset the counters of the one in progress.
    if (m_running)
        return;
    ImportSettings settings;
    for (const auto& [id, box] : m_boxes)
        settings.SetChecked(id, box->isChecked());
    settings.folder = m_folder->text().toStdString();
    m_running = true;
    const bool done = m_import.Ok(settings);
    m_running = false;
    // False means that a setting was missing or the folder could not be made, so the dialog stays
    // open for a correction.
    if (done)
        QDialog::accept();
}

void CNativeImportDlg::reject()
{
    // Closing during a run only asks the progress window to cancel, because Ok is still using this
    // dialog as its port. The import stops at a later PumpAndCancelled, and accept then closes the
    // dialog.
    if (!m_running) {
        QDialog::reject();
        return;
    }
    if (m_progress)
        m_progress->Cancel();
}

int CNativeImportDlg::Ask(const std::string& text, const std::string& caption, UINT style)
{
    return orbi::UserPrompt(text, caption, style);
}

void CNativeImportDlg::OpenProgress()
{
    // Made anew for each run, so a cancel of an earlier run does not carry over.
    m_progress = new CImportProgressDlg(this);
    m_progress->show();
}

void CNativeImportDlg::CloseProgress()
{
    // Deleted directly, not through deleteLater, so the window is gone before accept closes its
    // parent.
    delete m_progress.data();
}

void CNativeImportDlg::ShowTexts(const std::string& source, const std::string& destination, const std::string& count)
{
    if (m_progress)
        m_progress->ShowTexts(source, destination, count);
}

void CNativeImportDlg::SetAllFiles(int percent)
{
    if (m_progress)
        m_progress->AllFiles()->setValue(percent);
}

void CNativeImportDlg::SetCurrentFile(int percent)
{
    if (m_progress)
        m_progress->CurrentFile()->setValue(percent);
}

bool CNativeImportDlg::PumpAndCancelled()
{
    // Events come first, so a click on Cancel handled in this very call is already reported.
    // Without a progress window the answer is false.
    conv::PumpEvents();
    return m_progress && m_progress->Cancelled();
}

void CNativeImportDlg::DatabaseAdd(const std::string& path)
{
    // Without a host the file is still imported, just not announced.
    if (m_host)
        m_host->DatabaseAddFile(path.c_str());
}

}  // namespace orbi::orbconv
