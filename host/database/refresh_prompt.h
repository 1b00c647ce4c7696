// The refresh prompt 366 without its window: whether it shows at all, its texts for a build or
// a refresh, and what its buttons and its check write.
#pragma once

#include <string>
#include <vector>

#include "shared/filespy_log.h"

namespace orbi::db {

enum RefreshPromptControl : int {
    kPromptOk = 1263,
    kPromptCancel = 2,
    kPromptAdvanced = 1296,
    kPromptOff = 1457,  // "Don't Display this Dialog in the future."
    kPromptMessage = 1000,
};

// Modes: 1 refresh, 4 the advanced settings at once, any other a build.
inline constexpr int kPromptRefresh = 1;
inline constexpr int kPromptAdvancedOnly = 4;

// What the database covers, as its settings (saved, or as a dialog's boxes stand) say.
struct WatchScope {
    orbi::filespy::DatabaseFolders folders;
    bool systemDrive = true;              // C ("/") is covered
    std::vector<std::string> otherDrives;  // the other covered drives, "D: (/mnt/disk)"
    std::vector<std::string> otherFolders;  // their folders
    std::vector<std::string> mountPoints;   // the mount table's, lettered or not

    void AddDrive(char letter, const std::string& folder);
};
// Whether `path` is `folder` or lies below it, by path component.
bool PathWithin(const std::string& path, const std::string& folder);

// The saved settings, the drive map and the mount table.
WatchScope ReadWatchScope();

// What the file monitor watches and what it leaves out, in words for the user (the build
// prompt, the advanced settings and the Soundseek settings page show it).
std::string WatchedFoldersText(const WatchScope& scope);
std::string WatchedFoldersText();
// The same in one short line, for a page with little room.
std::string WatchedFoldersLine(const WatchScope& scope);

// A notice the next build prompt shows before its own text (a damaged file being made anew);
// taken by that prompt.
void SetBuildPromptNotice(std::string notice);

class CSoundseekRefreshDlg {
public:
    enum class Start {
        kAdvancedThenOk,  // run the advanced settings, then answer OK without showing
        kSkip,            // answer 0 without showing
        kOkAtOnce,        // answer OK without showing
        kShow,
    };

    CSoundseekRefreshDlg(int mode, std::string text) : m_mode(mode), m_text(std::move(text)) {}

    // Reads DBCanRefresh and DBPromptOff and chooses the texts.
    Start OnInitDialog();

    // OK (1263) answers 1; Cancel writes DBCanRefresh = "no" and answers 0.
    int OnOk() const { return 1; }
    int OnCancel() const;
    // The check 1457 clicked: DBPromptOff written at once.
    void OnPromptOffClicked(bool checked);
    // The settings may have changed (its "Advanced ..." button): what is watched is read again.
    void WatchedChanged();

    int Mode() const { return m_mode; }
    const std::string& CallerText() const { return m_text; }
    const std::string& Caption() const { return m_caption; }
    const std::string& OkText() const { return m_okText; }
    const std::string& CancelText() const { return m_cancelText; }
    const std::string& Message() const { return m_message; }
    bool PromptOff() const { return m_promptOff; }

private:
    int m_mode;
    std::string m_text;
    std::string m_caption, m_okText, m_cancelText, m_message;
    std::string m_head;  // the message before what is watched
    bool m_promptOff = true;
};

}  // namespace orbi::db
