#include "host/database/refresh_prompt.h"

#include "platform/base/base.h"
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

std::string Joined(const std::vector<std::string>& folders)
{
    std::string out;
    for (const std::string& f : folders)
        out += (out.empty() ? "" : ", ") + f;
    return out;
}

}  // namespace

void SetBuildPromptNotice(std::string notice) { BuildPromptNotice() = std::move(notice); }

std::string WatchedFoldersText()
{
    using Mode = orbi::filespy::DatabaseFolders::Mode;
    const orbi::filespy::DatabaseFolders folders = orbi::filespy::ReadDatabaseFolders();
    if (folders.mode == Mode::Include)
        return "Changes to files are noticed in the included folders only: " + Joined(folders.folders) +
               ". Other folders are neither searched nor watched.";
    const std::string home = CanonicalPath(UserHomeFolder());
    std::string text = "Changes to files are noticed on the system drive (/) in your home folder " +
                       (home.empty() || home == "/" ? std::string("(none)") : home) +
                       " only (not in its hidden folders), and on the other drives the database covers";
    if (folders.mode == Mode::Exclude)
        text += ", except in the excluded folders (" + Joined(folders.folders) + ")";
    text += ". Files written elsewhere on the system drive are not noticed until the database is rebuilt: to "
            "have such a folder watched, choose 'Include' in the advanced settings and list it with your other "
            "sound folders.";
    return text;
}

CSoundseekRefreshDlg::Start CSoundseekRefreshDlg::OnInitDialog()
{
    // A notice is for the one build prompt that follows it, shown or not.
    std::string notice;
    if (m_mode != kPromptRefresh && m_mode != kPromptAdvancedOnly)
        notice.swap(BuildPromptNotice());
    if (m_mode == kPromptAdvancedOnly)
        return Start::kAdvancedThenOk;
    if (AsciiLower(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes")) != "yes")
        return Start::kSkip;
    m_promptOff = reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", 1) == 1;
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
    if (m_mode != kPromptRefresh)
        m_message += WatchedFoldersText() + "\n\n";
    return Start::kShow;
}

int CSoundseekRefreshDlg::OnCancel() const
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "no");
    return 0;
}

void CSoundseekRefreshDlg::OnPromptOffClicked(bool checked)
{
    m_promptOff = checked;
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", checked ? 1 : 0);
}

}  // namespace orbi::db
