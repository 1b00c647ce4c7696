// The "Soundseek Advanced Configuration" dialog 367 without its window: the indexed file
// types, the drive boxes from the drive map, the folder filter mode and the statistics
// switches; reading them, restoring the defaults, and saving them to the registry and to the
// file monitor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/database/keywords.h"
#include "platform/base/base.h"

namespace orbi::host::settings {
class CFileMonitorLink;
}

namespace orbi::db {

enum SettingsDialogControl : int {
    kSettingsOrb = 1406,
    kSettingsWav = 1407,
    kSettingsArt = 1408,
    kSettingsZrp = 1409,
    kSettingsCrv = 1410,
    kSettingsPrf = 1411,
    kSettingsFirstDrive = 3,  // 3 + letter index
    kSettingsModeAll = 1440,
    kSettingsModeInclude = 1437,
    kSettingsIncludeList = 1442,
    kSettingsModeExclude = 1438,
    kSettingsExcludeList = 1444,
    kSettingsStats = 1413,
    kSettingsSpyStats = 1455,
    kSettingsSave = 1263,
    kSettingsCancel = 1296,
    kSettingsDefaults = 1450,
};

// The check box of each type, in the type table's order (kFileTypes).
inline constexpr std::array<int, kTypeCount> kTypeControls = {kSettingsWav, kSettingsOrb, kSettingsArt,
                                                             kSettingsZrp, kSettingsCrv, kSettingsPrf};

enum class FolderMode { kAll, kInclude, kExclude };

struct DriveBox {
    char letter = 0;
    UINT kind = DRIVE_UNKNOWN;
    std::string folder;  // its tool tip
    bool enabled = false;
    bool checked = false;
    int x = 0, y = 0;  // its place in the dialog's client area
    static constexpr int kWidth = 40;
    static constexpr int kHeight = 16;
    int Control() const { return kSettingsFirstDrive + (letter - 'A'); }
};

// What a folder-list button opens: dialog 368 with these.
struct FolderListRequest {
    std::string caption;
    std::string heading;
    std::string subKey;
    std::string valueName;
    std::string letters;  // the included drive letters
};

class CSoundseekSettingsDlg {
public:
    // `reloadFilters` runs after a save (the current database's scan filters); empty: the
    // program's own (ReloadDatabaseFilters).
    explicit CSoundseekSettingsDlg(std::string text = {}, std::function<void()> reloadFilters = {});

    // Reads the settings into the controls.
    void OnInitDialog();
    // The defaults into the controls (and the message saying they still need saving).
    void RestoreDefaults();
    // Writes the settings and sends the types and drives to the file monitor, then reloads
    // the database's filters.
    void Save(orbi::host::settings::CFileMonitorLink& link);
    // A folder-list button (1442 or 1444): what to open, or nothing (after the refusal
    // message) when no drive is included.
    bool FolderListButton(int control, FolderListRequest& request) const;

    // Control states; the window writes them back as the user clicks.
    std::array<bool, kTypeCount> types{};  // checked, in kFileTypes order
    std::vector<DriveBox> drives;          // in letter order
    FolderMode mode = FolderMode::kAll;
    bool statistics = false;
    bool spyStatistics = false;

    DriveBox* Drive(char letter);
    bool IncludeListEnabled() const { return mode == FolderMode::kInclude; }
    bool ExcludeListEnabled() const { return mode == FolderMode::kExclude; }
    bool SpyStatisticsEnabled() const { return statistics; }
    const std::string& CallerText() const { return m_text; }

    // The excluded types ("ART;ZRP;") and the included extension list (".ORB;.WAV;"), in the
    // order ART, ORB, CRV, PRF, WAV, ZRP.
    std::string ExcludedTypes() const;
    std::string IncludedExtensions() const;
    // Of the enabled boxes: the checked ones' mask (bit 0 = A) and the unchecked letters.
    std::uint32_t DriveMask() const;
    std::string ExcludedDrives() const;

    // The folders this save newly covers (an included folder or drive, a folder no longer
    // excluded), outermost only, against what was saved when the dialog opened.
    std::vector<std::string> NewlyCovered() const;
    // Runs after a save with the newly covered folders; empty: the current database walks them.
    std::function<void(const std::vector<std::string>&)> indexFolders;

private:
    // Builds the boxes from the drive map; `defaults`: no exclusions, network drives off.
    void BuildDrives(const std::string& excluded, bool defaults);

    std::string m_text;
    std::function<void()> m_reload;
    // The covered folders and the excluded ones, as saved when the dialog opened.
    std::vector<std::string> m_rootsAtStart, m_excludedAtStart;
    void Coverage(std::vector<std::string>& roots, std::vector<std::string>& excluded) const;
};

// Reloads the current database's type and scan filters; nothing without a database.
void ReloadDatabaseFilters();

}  // namespace orbi::db
