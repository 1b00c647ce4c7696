/*
 * Builds the configuration window in code and moves values between its controls and m_logic, which
 * loads, resets and saves them. OnInitDialog fills the logic, ShowValues copies it into the
 * controls, and TakeValues reads the controls back before a save or before a folder list opens.
 * Between those points the controls are ahead of the logic. ShowEnables greys what the chosen mode
 * or the statistics box rules out, and ShowWatched rewrites the text on watched folders from the
 * boxes as they stand, without saving them.
 */
#include "host/database/ui/settings_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "host/core/ui/kit.h"
#include "host/database/refresh_prompt.h"
#include "host/database/ui/folder_list_dialog.h"

namespace orbi::db::ui {

namespace {

// Each id in kTypeControls needs an entry in the table below, since ShowValues and TakeValues use
// the check box they look up without a null check. The order may differ, as the lookup goes by id.
struct TypeBox {
    int control;
    const char* text;
};
// The type checks in their row, left to right.
constexpr TypeBox kTypeBoxes[] = {{kSettingsOrb, ".Orb"}, {kSettingsWav, ".Wav"}, {kSettingsArt, ".Art"},
                                  {kSettingsZrp, ".Zrp"}, {kSettingsCrv, ".Crv"}, {kSettingsPrf, ".Prf"}};

}  // namespace

CSettingsWindow::CSettingsWindow(const std::string& text, QWidget* parent, std::function<void()> reloadFilters)
    : QDialog(parent), m_logic(text, std::move(reloadFilters))
{
    setWindowTitle(QStringLiteral("Soundseek Advanced Configuration"));
    setProperty("templateName", 367u);
    setFixedSize(500, 380);
    monitorLink = [] { return std::make_unique<host::settings::FileSpyLink>(); };
    openFolderList = [this](const FolderListRequest& request) {
        CFolderListWindow window(request, this);
        window.exec();
    };

    auto* types = new QLabel(QStringLiteral("File Types to include in the Soundseek Database:"), this);
    types->setGeometry(18, 8, 460, 18);
    int x = 18;
    for (const TypeBox& box : kTypeBoxes) {
        auto* check = host::ui::MakeControl<QCheckBox>(this, box.control);
        check->setText(QString::fromLatin1(box.text));
        check->setGeometry(x, 30, 58, 18);
        // The sixth box starts at 18 + 5 * 60 = 318 and ends at 376, inside the window's 500.
        x += 60;
    }
    auto* drives = new QLabel(QStringLiteral("Drives to include in the Soundseek Database:"), this);
    drives->setGeometry(18, 56, 460, 18);

    auto radio = [this](int id, const char* label, int y) {
        auto* r = host::ui::MakeControl<QRadioButton>(this, id);
        r->setText(QString::fromLatin1(label));
        r->setGeometry(18, y, 280, 20);
        // A change of mode toggles two radio buttons, the old and the new, so ShowEnables runs
        // twice and the second run has the final state.
        connect(r, &QRadioButton::toggled, this, [this] { ShowEnables(); });
        return r;
    };
    auto button = [this](int id, const char* label, int x, int y, int w) {
        auto* b = host::ui::MakeControl<QPushButton>(this, id);
        b->setText(QString::fromLatin1(label));
        b->setGeometry(x, y, w, 24);
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
        // one, perhaps saving by accident.
        b->setAutoDefault(false);
        return b;
    };
    m_all = radio(kSettingsModeAll, "Include all Folders of the selected drives", 136);
    m_include = radio(kSettingsModeInclude, "Only  Include the specified Folders", 160);
    m_exclude = radio(kSettingsModeExclude, "Only Exclude the specified Folders", 184);
    auto* group = new QButtonGroup(this);
    for (QRadioButton* r : {m_all, m_include, m_exclude})
        group->addButton(r);
    // Set two pixels higher than their radio buttons to share a centre line: 158 + 24 / 2 and 160
    // + 20 / 2 are both 170.
    auto* includeList = button(kSettingsIncludeList, "Only  Include these folders", 302, 158, 180);
    auto* excludeList = button(kSettingsExcludeList, "Only Exclude these folders", 302, 182, 180);
    connect(includeList, &QPushButton::clicked, this, [this] { FolderList(kSettingsIncludeList); });
    connect(excludeList, &QPushButton::clicked, this, [this] { FolderList(kSettingsExcludeList); });

    m_stats = host::ui::MakeControl<QCheckBox>(this, kSettingsStats);
    m_stats->setText(QStringLiteral("Display File Statistics as Database is being built"));
    m_stats->setGeometry(18, 220, 320, 20);
    m_spyStats = host::ui::MakeControl<QCheckBox>(this, kSettingsSpyStats);
    m_spyStats->setText(QStringLiteral("+"));
    m_spyStats->setGeometry(350, 220, 40, 20);
    connect(m_stats, &QCheckBox::toggled, this, [this] { ShowEnables(); });

    // What the file monitor watches of what the database covers, so a folder left out can be
    // included.
    m_watched = new QLabel(this);
    m_watched->setObjectName(QStringLiteral("watchedFolders"));
    m_watched->setWordWrap(true);
    m_watched->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_watched->setGeometry(18, 248, 464, 76);

    auto* save = button(kSettingsSave, "Save Settings", 18, 340, 110);
    auto* cancel = button(kSettingsCancel, "Cancel", 144, 340, 110);
    auto* defaults = button(kSettingsDefaults, "Restore Defaults", 270, 340, 120);
    connect(save, &QPushButton::clicked, this, [this] {
        TakeValues();
        std::unique_ptr<host::settings::CFileMonitorLink> link = monitorLink ? monitorLink() : nullptr;
        // Covers both an empty monitorLink and one that returns null, as Save takes a reference.
        // The link lives only until this handler ends.
        if (!link)
            link = std::make_unique<host::settings::FileSpyLink>();
        m_logic.Save(*link);
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(defaults, &QPushButton::clicked, this, [this] {
        m_logic.RestoreDefaults();
        ShowValues();
    });

    // Comes last because ShowValues and the handlers it sets off use the controls made above.
    m_logic.OnInitDialog();
    ShowValues();
}

QWidget* CSettingsWindow::Control(int id) const
{
    return host::ui::FindControl(const_cast<CSettingsWindow*>(this), id);
}

QCheckBox* CSettingsWindow::DriveBox(char letter) const
{
    return m_drives.value(letter);
}

// Hides the drive boxes first, so that a drive no longer in the logic's list stays out of sight
// while its box is kept for reuse. The signal is connected only when a box is made; connecting at
// each rebuild would run ShowWatched several times per click.
void CSettingsWindow::ShowValues()
{
    for (int i = 0; i < kTypeCount; ++i)
        qobject_cast<QCheckBox*>(Control(kTypeControls[i]))->setChecked(m_logic.types[i]);
    // A box is made once; later rebuilds reuse it.
    for (QCheckBox* box : m_drives)
        box->hide();
    for (const db::DriveBox& drive : m_logic.drives) {
        QCheckBox* box = m_drives.value(drive.letter);
        if (!box) {
            box = host::ui::MakeControl<QCheckBox>(this, drive.Control());
            box->setText(QString(QChar(drive.letter)));
            m_drives.insert(drive.letter, box);
            connect(box, &QCheckBox::toggled, this, [this] { ShowWatched(); });
        }
        box->setGeometry(drive.x, drive.y, db::DriveBox::kWidth, db::DriveBox::kHeight);
        box->setToolTip(QString::fromStdString(drive.folder));
        box->setChecked(drive.checked);
        box->setEnabled(drive.enabled);
        box->show();
    }
    (m_logic.mode == FolderMode::kInclude ? m_include : m_logic.mode == FolderMode::kExclude ? m_exclude : m_all)
        ->setChecked(true);
    m_stats->setChecked(m_logic.statistics);
    m_spyStats->setChecked(m_logic.spyStatistics);
    // Needed although the toggles call it too: a box already in the wanted state sends no signal.
    // With statistics off from the start, m_spyStats would otherwise stay enabled. It also
    // rewrites the watched text, which toggles during the loop worked out from half-updated boxes.
    ShowEnables();
}

void CSettingsWindow::TakeValues()
{
    for (int i = 0; i < kTypeCount; ++i)
        m_logic.types[i] = qobject_cast<QCheckBox*>(Control(kTypeControls[i]))->isChecked();
    for (db::DriveBox& drive : m_logic.drives)
        if (QCheckBox* box = m_drives.value(drive.letter))
            drive.checked = box->isChecked();
    m_logic.mode = m_include->isChecked() ? FolderMode::kInclude
                   : m_exclude->isChecked() ? FolderMode::kExclude
                                            : FolderMode::kAll;
    m_logic.statistics = m_stats->isChecked();
    // Read even while the box is greyed, so its tick is kept when statistics are switched off.
    m_logic.spyStatistics = m_spyStats->isChecked();
}

void CSettingsWindow::ShowEnables()
{
    Control(kSettingsIncludeList)->setEnabled(m_include->isChecked());
    Control(kSettingsExcludeList)->setEnabled(m_exclude->isChecked());
    m_spyStats->setEnabled(m_stats->isChecked());
    ShowWatched();
}

void CSettingsWindow::ShowWatched()
{
    if (!m_watched)
        return;
    // As the boxes stand, not as saved: the folder lists are saved by their own dialog.
    WatchScope scope = ReadWatchScope();
    const char* mode = m_include->isChecked() ? "Include" : m_exclude->isChecked() ? "Exclude" : "All";
    // Replaces the drive and folder parts of the scope just read, so only the boxes count. With C
    // and D ticked and E ticked but disabled, systemDrive becomes true, D goes through AddDrive
    // and E is skipped.
    scope.folders = orbi::filespy::ReadDatabaseFolders(mode);
    scope.systemDrive = false;
    scope.otherDrives.clear();
    scope.otherFolders.clear();
    for (const db::DriveBox& drive : m_logic.drives) {
        const QCheckBox* box = m_drives.value(drive.letter);
        if (!box || !box->isEnabled() || !box->isChecked())
            continue;
        if (drive.letter == 'C')
            scope.systemDrive = true;
        else
            scope.AddDrive(drive.letter, drive.folder);
    }
    m_watched->setText(QString::fromStdString(WatchedFoldersText(scope)));
}

void CSettingsWindow::FolderList(int control)
{
    // The logic must know the mode now chosen before it decides on the request. An empty
    // openFolderList is skipped, since calling it would throw.
    TakeValues();
    FolderListRequest request;
    if (m_logic.FolderListButton(control, request) && openFolderList)
        openFolderList(request);
    // The list dialog may have changed the saved folders, which no toggle reports.
    ShowWatched();
    m_all->setFocus();
}

}  // namespace orbi::db::ui
