#include "host/database/refresh_prompt.h"

#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace orbi::db {

namespace {

constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";
// The button it names is the prompt's own Cancel button.
std::string MessageTail(const std::string& cancelText)
{
    return "This process may take several minutes.\n\nSelect the '" + cancelText +
           "' button to skip this and run Orbihost without a Soundseek Database (not recommended). \n\n";
}

}  // namespace

CSoundseekRefreshDlg::Start CSoundseekRefreshDlg::OnInitDialog()
{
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
        m_message = "Soundseek is about to search your hard drives for OrbiStudio File Types. ";
    }
    m_message += MessageTail(m_cancelText);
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
