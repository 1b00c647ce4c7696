/*
 * Decides whether the build or refresh prompt appears, composes its texts, and describes in words
 * which folders are searched and watched. ReadWatchScope gathers the saved folders, the checked
 * drives and the mount points into a WatchScope, from which the long text and the one-line form
 * are both made. OnInitDialog must run first: it reads the registry flags and stores the fixed
 * head of the message, to which WatchedChanged adds the watch text. The pending build notice is
 * shared by the whole process and is emptied by the next build prompt.
 */
#include "host/database/refresh_prompt.h"

#include <algorithm>

#include "host/database/settings_dialog.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "shared/filespy_log.h"

namespace orbi::db {

namespace {

constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";
// The button it names is the prompt's own Cancel button.
std::string MessageTail(const std::string& cancelText)
{
    return "This process may take several minutes.\n\nSelect the '" + cancelText +
           "' button to skip this and run Orbihost without a Soundseek Database (not recommended). \n\n";
}

std::string& BuildPromptNotice()
{
    static std::string notice;
    return notice;
}

}  // namespace

bool PathWithin(const std::string& path, const std::string& folder)
{
    // "/" needs its own case: the general test looks for a '/' just after the folder's name, and
    // for "/" that place already holds the first letter of the next component.
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    // The character after the prefix must end a component: "/mnt/a/x" is within "/mnt/a", but
    // "/mnt/ab" is not. `folder` must therefore come without a trailing slash. A path shorter than
    // the folder fails the compare, so the index is not reached.
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

namespace {

std::string Joined(const std::vector<std::string>& folders)
{
    std::string out;
    for (const std::string& f : folders)
        out += (out.empty() ? "" : ", ") + f;
    return out;
}

}  // namespace

void SetBuildPromptNotice(std::string notice) { BuildPromptNotice() = std::move(notice); }

WatchScope ReadWatchScope()
{
    WatchScope scope;
    scope.folders = orbi::filespy::ReadDatabaseFolders();
    CSoundseekSettingsDlg settings;
    settings.OnInitDialog();
    // The field starts out true, so it is cleared here and set again only by an enabled and
    // checked C box.
    scope.systemDrive = false;
    for (const DriveBox& drive : settings.drives) {
        if (!drive.enabled || !drive.checked)
            continue;
        if (drive.letter == 'C')
            scope.systemDrive = true;
        else
            scope.AddDrive(drive.letter, drive.folder);
    }
    scope.mountPoints = orbi::drives::MountPoints();
    return scope;
}

void WatchScope::AddDrive(char letter, const std::string& folder)
{
    otherDrives.push_back(std::string(1, letter) + ": (" + folder + ")");
    otherFolders.push_back(folder);
}

std::string WatchedFoldersText(const WatchScope& scope)
{
    using Mode = orbi::filespy::DatabaseFolders::Mode;
    const orbi::filespy::DatabaseFolders& folders = scope.folders;
    // Other file systems mounted inside the watched folders: the walk and the monitor stay out,
    // but for a covered drive's, which is searched and watched from its own folder.
    const auto mountsInside = [&](const std::vector<std::string>& tops) {
        std::vector<std::string> inside;
        for (const std::string& point : scope.mountPoints) {
            // A covered drive is matched by its exact folder, so otherFolders and mountPoints must
            // spell the same place alike.
            const bool covered = std::find(scope.otherFolders.begin(), scope.otherFolders.end(), point) !=
                                 scope.otherFolders.end();
            // With the top "/home/u", a mount at "/home/u/nas" is listed, while one at "/home/u"
            // itself is not. The search in `inside` keeps a mount from being named twice when the
            // tops overlap.
            for (const std::string& top : tops)
                if (point != top && PathWithin(point, top) && !covered &&
                    std::find(inside.begin(), inside.end(), point) == inside.end())
                    inside.push_back(point);
        }
        if (inside.empty())
            return std::string();
        return " Other file systems mounted inside them are neither searched nor watched: " + Joined(inside) + ".";
    };
    if (folders.mode == Mode::Include)
        return "Changes to files are noticed in the included folders only: " + Joined(folders.folders) +
               ". Other folders are neither searched nor watched." + mountsInside(folders.folders);
    const std::string home = CanonicalPath(UserHomeFolder());
    // One sentence is built up in pieces, so the full stop comes only after the drives and the
    // exclusions. With C unchecked, D on /mnt/disk and Include off, it begins "The system drive
    // (/) is neither searched nor watched, and on the other drives the database covers: D:
    // (/mnt/disk)".
    std::string text;
    if (scope.systemDrive)
        text = "Changes to files are noticed on the system drive (/) in your home folder " +
               (home.empty() || home == "/" ? std::string("(none)") : home) + " only (not in its hidden folders)";
    else
        text = "The system drive (/) is neither searched nor watched";
    text += scope.otherDrives.empty() ? std::string(", and on no other drive")
                                      : ", and on the other drives the database covers: " + Joined(scope.otherDrives);
    if (folders.mode == Mode::Exclude)
        text += "; except in the excluded folders (" + Joined(folders.folders) + ")";
    text += ".";
    if (scope.systemDrive) {
        text += mountsInside({home});
        text += " Files written elsewhere on the system drive are not noticed until the database is rebuilt: to "
                "have such a folder watched, choose 'Include' in the advanced settings and list it with your other "
                "sound folders.";
    }
    return text;
}

std::string WatchedFoldersText() { return WatchedFoldersText(ReadWatchScope()); }

std::string WatchedFoldersLine(const WatchScope& scope)
{
    using Mode = orbi::filespy::DatabaseFolders::Mode;
    if (scope.folders.mode == Mode::Include)
        return "Watched for changes: " + Joined(scope.folders.folders) + ".";
    // For a home of /home/u and a drive D on /mnt/disk the list reads "/home/u, D: (/mnt/disk)".
    // With no drive covered it stays empty and the line says "nothing".
    std::vector<std::string> watched;
    if (scope.systemDrive) {
        const std::string home = CanonicalPath(UserHomeFolder());
        watched.push_back(home.empty() || home == "/" ? std::string("no home folder") : home);
    }
    watched.insert(watched.end(), scope.otherDrives.begin(), scope.otherDrives.end());
    std::string line = "Watched for changes: " + (watched.empty() ? std::string("nothing") : Joined(watched));
    if (scope.folders.mode == Mode::Exclude)
        line += ", less the excluded folders";
    line += ".";
    if (scope.systemDrive)
        line += " Elsewhere on / only a rebuild finds new files.";
    return line;
}

CSoundseekRefreshDlg::Start CSoundseekRefreshDlg::OnInitDialog()
{
    // A notice is for the one build prompt that follows it, shown or not.
    std::string notice;
    // Swapping with the empty local string takes the notice and clears the store in one step. The
    // other two modes leave it waiting for a build prompt.
    if (m_mode != kPromptRefresh && m_mode != kPromptAdvancedOnly)
        notice.swap(BuildPromptNotice());
    // This comes before the registry is read, so a DBCanRefresh of "no" does not hold back the
    // advanced settings. The texts stay empty on this path.
    if (m_mode == kPromptAdvancedOnly)
        return Start::kAdvancedThenOk;
    // A missing value counts as "yes" and case is ignored; whatever else is stored skips the
    // prompt.
    if (AsciiLower(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes")) != "yes")
        return Start::kSkip;
    m_promptOff = reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", 1) == 1;
    // Only a refresh obeys the prompt-off flag, and as the flag defaults to 1, a refresh goes
    // ahead unasked until 0 has been stored. A build just records the flag and still shows.
    if (m_mode == kPromptRefresh) {
        if (m_promptOff)
            return Start::kOkAtOnce;
        m_caption = "Refresh Soundseek Database";
        m_message = "Soundseek is about to refresh itself with recent file changes, additions, and deletions.";
        m_okText = "Refresh SK Database";
        m_cancelText = "Cancel";
    } else {
        m_caption = "Update Soundseek Database";
        m_okText = m_caption;
        m_cancelText = "Cancel Operation";
        m_message = notice;
        if (!m_message.empty())
            m_message += "\n\n";
        m_message += "Soundseek is about to search your hard drives for OrbiStudio File Types. ";
    }
    m_message += MessageTail(m_cancelText);
    // The head has to be stored before WatchedChanged runs, since that call rebuilds m_message
    // from it.
    m_head = m_message;
    WatchedChanged();
    return Start::kShow;
}

void CSoundseekRefreshDlg::WatchedChanged()
{
    // Starting again from the head replaces the old watch text, so repeated calls do not pile up
    // copies.
    m_message = m_head;
    if (m_mode != kPromptRefresh)
        m_message += WatchedFoldersText() + "\n\n";
}

int CSoundseekRefreshDlg::OnCancel() const
{
    // The stored "no" outlasts this prompt: OnInitDialog then answers kSkip for refreshes and
    // builds alike until the value is "yes" again.
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "no");
    return 0;
}

void CSoundseekRefreshDlg::OnPromptOffClicked(bool checked)
{
    m_promptOff = checked;
    // The value is written on the click, so it stays even if the prompt is then cancelled.
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", checked ? 1 : 0);
}

}  // namespace orbi::db
