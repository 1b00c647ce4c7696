/*
 * Keeps the state behind the database settings dialog: file types, folder mode, statistics
 * switches and one box per drive. OnInitDialog fills it from the registry and notes which folders
 * were covered so far. The user's changes then stay in memory until Save sends types and drives to
 * the file monitor, writes the registry and reloads the filters. Save finally compares the present
 * coverage with the one noted at the start and has newly covered folders indexed. OnInitDialog
 * must therefore run before Save, or there is nothing to compare with.
 */
#include "host/database/settings_dialog.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/core/settings/settings_logic.h"
#include "host/core/strings/host_strings.h"
#include "host/database/database.h"
#include "host/database/refresh_prompt.h"
#include "platform/filespy/filespy.h"
#include "platform/registry/registry.h"

namespace orbi::db {

namespace {

constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";
constexpr const char* kSettingsKey = "Software\\Corvane\\OrbiStudio\\Settings";

// The order the type lists are written in, as indexes of kFileTypes.
constexpr std::array<int, kTypeCount> kListOrder = {2, 1, 4, 5, 0, 3};  // ART ORB CRV PRF WAV ZRP

constexpr int kDriveLeft = 18;
constexpr int kDriveTop = 76;
constexpr int kDriveRowEnd = 377;

constexpr const char* kDefaultsText =
    "Be sure to 'Save Settings' to keep these default settings\nOr 'Cancel' to disregard all changes you have made.";
constexpr const char* kNoDrivesInclude =
    "You have no 'Included Drives' selected, so you can't include any folders";
constexpr const char* kNoDrivesExclude =
    "You have no 'Included Drives' selected, so you can't exclude any folders";
// What the last save covered (its roots and excluded folders, each followed by "|"): the folder
// list dialog writes its lists at once, so a cancelled dialog can leave them ahead of what was
// ever walked.
constexpr const char* kCoveredRoots = "DBCoveredRoots";
constexpr const char* kCoveredExcluded = "DBCoveredExcluded";
// Default for reading the two values above. It tells a value that was never written from a saved
// list with no folders in it, which is a valid state.
constexpr const char* kNotSaved = "\x01";

std::string JoinedFolders(const std::vector<std::string>& folders)
{
    std::string text;
    for (const std::string& folder : folders)
        text += folder + "|";
    return text;
}

// Reverses JoinedFolders. Each bar ends one folder; empty pieces are skipped, and text after the
// last bar is ignored.
std::vector<std::string> SplitFolders(const std::string& text)
{
    std::vector<std::string> folders;
    std::size_t at = 0;
    for (std::size_t bar; (bar = text.find('|', at)) != std::string::npos; at = bar + 1)
        if (bar > at)
            folders.push_back(text.substr(at, bar - at));
    return folders;
}

constexpr const char* kTypesFailed = "Couldn't set CorvaneType Filter";
constexpr const char* kDrivesFailed = "Couldn't set Drives to Monitor";

const std::string& Caption()
{
    return host::HostString(host::IDS_APP_CAPTION);
}

// Asks the monitor's version and says when it cannot be had or is not the expected one.
void CheckVersion(host::settings::CFileMonitorLink& link)
{
    std::uint32_t version = 0;
    // Both outcomes only warn. The caller carries on with its request in either case.
    if (!link.GetVersion(&version))
        UserPrompt(host::HostString(host::IDS_SETTINGS_SPY_NO_VERSION), Caption(), MB_OK | MB_ICONWARNING);
    else if (version != filespy::kFileSpyVersion)
        UserPrompt(host::FormatHostString(host::IDS_SETTINGS_SPY_WRONG_VERSION, version, filespy::kFileSpyVersion),
                   Caption(), MB_OK | MB_ICONWARNING);
}

}  // namespace

// Used when the constructor is given no reload function. It does nothing while there is no current
// database.
void ReloadDatabaseFilters()
{
    if (CSoundseekDatabase* database = CSoundseekDatabase::Current()) {
        database->FileTypes().LoadFilterTypes();
        database->LoadScanFilters();
    }
}

CSoundseekSettingsDlg::CSoundseekSettingsDlg(std::string text, std::function<void()> reloadFilters)
    : m_text(std::move(text)), m_reload(reloadFilters ? std::move(reloadFilters) : ReloadDatabaseFilters)
{
    types.fill(true);
}

void CSoundseekSettingsDlg::OnInitDialog()
{
    // The one parser of the type filter, as the scan and the monitor read it.
    const TypeFlags excluded = ReadFilterTypes();
    // The registry and ReadFilterTypes speak of excluded types, while the boxes in types mean
    // included, hence the inversion.
    for (int i = 0; i < kTypeCount; ++i)
        types[i] = !excluded[i];
    const std::string modeText = AsciiLower(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "All"));
    // Any text other than "include" or "exclude", compared without regard to case, counts as All.
    mode = modeText == "include" ? FolderMode::kInclude : modeText == "exclude" ? FolderMode::kExclude : FolderMode::kAll;
    statistics = AsciiLower(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", "Off")) == "on";
    spyStatistics = AsciiLower(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateSpyStats", "Off")) == "on";
    BuildDrives(reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", ""), false);
    // Needs mode and drives, so it has to come after both have been read. It serves as the
    // starting point when no save has recorded its coverage.
    Coverage(m_rootsAtStart, m_excludedAtStart);
    // What the last save covered, when there was one, rather than lists changed since without
    // a save.
    const std::string savedRoots = reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, kCoveredRoots, kNotSaved);
    const std::string savedExcluded = reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, kCoveredExcluded, kNotSaved);
    // Both values must be present, since roots from one moment and exclusions from another would
    // not describe one coverage.
    if (savedRoots != kNotSaved && savedExcluded != kNotSaved) {
        m_rootsAtStart = SplitFolders(savedRoots);
        m_excludedAtStart = SplitFolders(savedExcluded);
    }
}

void CSoundseekSettingsDlg::RestoreDefaults()
{
    types.fill(true);
    // With no exclusions and defaults set, the fixed drives end up checked and the network drives
    // unchecked. Only memory changes here, and the coverage noted at the start is kept, so a later
    // Save still compares against it.
    BuildDrives("", true);
    mode = FolderMode::kAll;
    statistics = false;
    spyStatistics = false;
    UserPrompt(kDefaultsText, Caption(), MB_OK);
}

void CSoundseekSettingsDlg::BuildDrives(const std::string& excludedText, bool defaults)
{
    std::string excluded;
    // Keeps only the capital letters, so separators between drive letters do not matter: "C:;D:"
    // gives "CD".
    for (char c : excludedText)
        if (std::isupper(static_cast<unsigned char>(c)))
            excluded += c;
    drives.clear();
    const DWORD existing = GetLogicalDrives();
    int x = kDriveLeft, y = kDriveTop;
    for (int i = 0; i < 26; ++i) {
        // Bit 0 stands for A:, bit 1 for B: and so on; letters without a drive get no box.
        if (!(existing & (1u << i)))
            continue;
        DriveBox box;
        box.letter = static_cast<char>('A' + i);
        const char root[] = {box.letter, ':', '\\', '\0'};
        box.kind = GetDriveType(root);
        box.folder = DriveFolder(box.letter);
        const bool kept = excluded.find(box.letter) == std::string::npos;
        // Only fixed and network drives can be switched. Other kinds still get a box but keep its
        // initial enabled and checked values.
        if (box.kind == DRIVE_FIXED) {
            box.enabled = true;
            box.checked = kept;
        } else if (box.kind == DRIVE_REMOTE) {
            box.enabled = true;
            box.checked = !defaults && kept;
        }
        box.x = x;
        box.y = y;
        x += DriveBox::kWidth;
        // Tests the position the next box would take: once it lies past kDriveRowEnd, that box
        // starts a new row at the left.
        if (x > kDriveRowEnd) {
            x = kDriveLeft;
            y += DriveBox::kHeight;
        }
        drives.push_back(box);
    }
}

// The pointer refers into drives and is valid only until BuildDrives fills the list again. A
// letter without a box gives null.
DriveBox* CSoundseekSettingsDlg::Drive(char letter)
{
    for (DriveBox& box : drives)
        if (box.letter == letter)
            return &box;
    return nullptr;
}

// Every name is followed by a semicolon, in kListOrder. With PRF and WAV switched off the result
// is "PRF;WAV;".
std::string CSoundseekSettingsDlg::ExcludedTypes() const
{
    std::string list;
    for (int i : kListOrder)
        if (!types[i])
            list += std::string(kFileTypes[i].name) + ";";
    return list;
}

// The monitor is told what to watch, so this is the complement of ExcludedTypes, with a dot before
// each name: ".ART;.ORB;" when only those two are on.
std::string CSoundseekSettingsDlg::IncludedExtensions() const
{
    std::string list;
    for (int i : kListOrder)
        if (types[i])
            list += std::string(".") + kFileTypes[i].name + ";";
    return list;
}

// Same bit order as GetLogicalDrives. C and D checked give 4 + 8 = 12.
std::uint32_t CSoundseekSettingsDlg::DriveMask() const
{
    std::uint32_t mask = 0;
    for (const DriveBox& box : drives)
        if (box.enabled && box.checked)
            mask |= 1u << (box.letter - 'A');
    return mask;
}

// Lists only drives the user could have checked; a box that is not enabled is not reported as
// excluded.
std::string CSoundseekSettingsDlg::ExcludedDrives() const
{
    std::string letters;
    for (const DriveBox& box : drives)
        if (box.enabled && !box.checked)
            letters += box.letter;
    return letters;
}

void CSoundseekSettingsDlg::Save(host::settings::CFileMonitorLink& link)
{
    const std::string excludedTypes = ExcludedTypes();
    char list[filespy::kFileTypesBytes] = {};
    const std::string extensions = IncludedExtensions();
    // Copies at most one byte less than the buffer, which starts zeroed, so the list is terminated
    // even when it has to be cut.
    std::memcpy(list, extensions.data(), std::min(extensions.size(), sizeof list - 1));

    // The requests are made even when no device opens: they fail and say so.
    link.Open();
    CheckVersion(link);
    // A refusal by the monitor is reported but does not stop the save; the registry is still
    // written below.
    if (!link.SetFileTypes(list))
        UserPrompt(kTypesFailed, Caption(), MB_OK | MB_ICONWARNING);
    link.Close();

    const char* modeText = mode == FolderMode::kInclude ? "Include" : mode == FolderMode::kExclude ? "Exclude" : "All";
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", excludedTypes);
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", modeText);
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", statistics ? "On" : "Off");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateSpyStats", spyStatistics ? "On" : "Off");

    const std::uint32_t mask = DriveMask();
    link.Open();
    CheckVersion(link);
    if (!link.SetDrives(mask))
        UserPrompt(kDrivesFailed, Caption(), MB_OK | MB_ICONWARNING);
    link.Close();

    reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", ExcludedDrives());
    // The mask the engine link library gives the monitor at the next server start.
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", mask);

    // Runs after the registry writes, so a reload that reads the registry finds the new settings.
    if (m_reload)
        m_reload();
    // What was already there when a folder or drive is newly covered: the monitor only logs
    // what changes from now on.
    const std::vector<std::string> fresh = NewlyCovered();
    std::vector<std::string> roots, excluded;
    Coverage(roots, excluded);
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, kCoveredRoots, JoinedFolders(roots));
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, kCoveredExcluded, JoinedFolders(excluded));
    if (!fresh.empty()) {
        // A caller that sets indexFolders takes over the indexing; otherwise the current database
        // does it, if there is one.
        if (indexFolders)
            indexFolders(fresh);
        else if (CSoundseekDatabase* database = CSoundseekDatabase::Current())
            database->IndexFolders(fresh);
    }
}

void CSoundseekSettingsDlg::Coverage(std::vector<std::string>& roots, std::vector<std::string>& excluded) const
{
    // Works from the dialog's mode and boxes as they stand, saved or not. The branches below
    // follow the mode that comes back in folders, not the member.
    const filespy::DatabaseFolders folders =
        filespy::ReadDatabaseFolders(mode == FolderMode::kInclude   ? "Include"
                                     : mode == FolderMode::kExclude ? "Exclude"
                                                                    : "All");
    roots.clear();
    excluded.clear();
    // In include mode the listed folders are the whole coverage: the drive boxes play no part and
    // nothing is excluded.
    if (folders.mode == filespy::DatabaseFolders::Mode::Include) {
        roots = folders.folders;
        return;
    }
    for (const DriveBox& drive : drives)
        if (drive.enabled && drive.checked && !drive.folder.empty())
            roots.push_back(drive.folder);
    if (folders.mode == filespy::DatabaseFolders::Mode::Exclude)
        excluded = folders.folders;
}

std::vector<std::string> CSoundseekSettingsDlg::NewlyCovered() const
{
    std::vector<std::string> roots, excluded;
    Coverage(roots, excluded);
    const auto withinAny = [](const std::string& path, const std::vector<std::string>& tops) {
        return std::any_of(tops.begin(), tops.end(), [&](const std::string& top) { return PathWithin(path, top); });
    };
    std::vector<std::string> fresh;
    for (const std::string& root : roots)
        if (!withinAny(root, m_rootsAtStart))
            fresh.push_back(root);
    // A folder that is no longer excluded matters only if a present root contains it; otherwise it
    // is still not covered.
    for (const std::string& folder : m_excludedAtStart)
        if (!withinAny(folder, excluded) && withinAny(folder, roots))
            fresh.push_back(folder);
    std::vector<std::string> outermost;
    for (const std::string& folder : fresh) {
        std::vector<std::string> others;
        for (const std::string& other : fresh)
            if (other != folder)
                others.push_back(other);
        if (!withinAny(folder, others) && std::find(outermost.begin(), outermost.end(), folder) == outermost.end())
            outermost.push_back(folder);
    }
    return outermost;
}

bool CSoundseekSettingsDlg::FolderListButton(int control, FolderListRequest& request) const
{
    // Any control other than the include button is handled as the exclude button.
    const bool include = control == kSettingsIncludeList;
    std::string letters;
    for (const DriveBox& box : drives)
        if (box.enabled && box.checked)
            letters += box.letter;
    // With no drive checked there is nowhere to pick folders from. The user is told, request stays
    // untouched, and false tells the caller not to open the list.
    if (letters.empty()) {
        UserPrompt(include ? kNoDrivesInclude : kNoDrivesExclude, Caption(), MB_OK);
        return false;
    }
    request.caption = include ? "Soundseek: Folders to Include in Search" : "Soundseek: Folders to Exclude in Search";
    request.heading = include ? "Folders to Include in Soundseek Database" : "Folders to Exclude in Soundseek Database";
    request.subKey = kDataBaseKey;
    request.valueName = include ? "DBFilterDirIncl" : "DBFilterDirExcl";
    // The checked drives as plain letters, such as "CD". This method only fills in the request;
    // showing the list is left to the caller.
    request.letters = letters;
    return true;
}

}  // namespace orbi::db
