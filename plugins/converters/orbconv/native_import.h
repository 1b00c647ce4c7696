// The import of a selection of disc files and folders to a folder on a hard disk, without
// windows: the import dialog's twelve settings, its checks when OK is pressed (the folder
// walk that asks to create each missing level), the count pass and the copy pass over the
// work list, the overwrite question, and the "Ex:" message of each copy failure. Every copied
// file is announced to the sound database once. The dialogs and the progress window come in
// through ImportPort. User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "plugins/converters/orbconv/native_files.h"

namespace orbi::orbconv {

inline constexpr const char* kImportSettingsKey = "Software\\Corvane\\OrbiStudio\\Settings";

// The dialog's rows (template 147) in the order the dialog lists them.
struct ImportRow {
    int control;
    const char* text;
    const char* setting;  // a DWORD, default 1
    std::uint32_t bit;    // 0: the row takes no part in the kind word
};
const std::array<ImportRow, 11>& ImportRows();
inline constexpr int kImportOtherHelpControl = 1037;
inline constexpr int kImportRecurseControl = 1039;
inline constexpr int kImportFolderControl = 1040;
inline constexpr int kImportBrowseControl = 1028;
inline constexpr const char* kImportFolderSetting = "Orbconv_ImpTo";
inline constexpr const char* kImportFolderDefaultTail = "MyImportedFiles";

struct ImportSettings {
    std::array<DWORD, 11> checks{};  // in the order of ImportRows
    std::string folder;
    // Missing values give their defaults (1; the install folder + "/MyImportedFiles").
    static ImportSettings Read();
    void Write() const;
    bool Checked(int control) const;
    void SetChecked(int control, bool on);
};

// What the import needs of the windows around it.
class ImportPort {
public:
    virtual ~ImportPort() = default;
    // A message box; the button pressed (IDYES, IDNO, IDCANCEL, IDOK).
    virtual int Ask(const std::string& text, const std::string& caption, UINT style) = 0;
    // The progress window: created for the passes and closed after them.
    virtual void OpenProgress() = 0;
    virtual void CloseProgress() = 0;
    virtual void ShowTexts(const std::string& source, const std::string& destination, const std::string& count) = 0;
    virtual void SetAllFiles(int percent) = 0;
    virtual void SetCurrentFile(int percent) = 0;
    // Lets pending window messages run; true once the user has pressed Cancel.
    virtual bool PumpAndCancelled() = 0;
    virtual void DatabaseAdd(const std::string& path) = 0;
};

// One import: the work list's records, the kind word of the selection.
class NativeImport {
public:
    NativeImport(ImportPort& port, std::vector<NativeFileRecord*> work, std::uint32_t kinds);

    // The dialog's OK: saves the settings, checks them, makes the folder and runs both
    // passes. False when the dialog stays open.
    bool Ok(const ImportSettings& settings);

    // The kinds whose boxes may be ticked (the rest are disabled).
    bool RowEnabled(int control) const;

    // What the last run did.
    int Total() const { return m_total; }
    int Done() const { return m_done; }
    bool Stopped() const { return m_stop; }
    const std::vector<std::string>& Copied() const { return m_copied; }

    // The folder a disc record is imported as (its volume label made a plain name).
    static std::string DiscFolderName(const NativeFileRecord& disc);

private:
    bool MakeFolder(const std::string& folder);
    void Walk(NativeFileRecord& item, const std::string& destination, bool count, bool top);
    void CopyOne(NativeFileRecord& file, const std::string& folder);
    std::string CountText(int k) const;

    ImportPort& m_port;
    std::vector<NativeFileRecord*> m_work;
    std::uint32_t m_kinds;
    std::uint32_t m_wanted = 0;
    bool m_recurse = true;
    int m_total = 0;
    int m_done = 0;
    bool m_stop = false;
    std::vector<std::string> m_copied;
};

}  // namespace orbi::orbconv
