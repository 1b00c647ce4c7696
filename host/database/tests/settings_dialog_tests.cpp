// The advanced configuration, search folder list and refresh prompt without windows: what they
// read, what they save and what they ask, over a drive map of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/core/settings/settings_logic.h"
#include "host/database/database.h"
#include "host/database/folder_list.h"
#include "host/database/keywords.h"
#include "host/database/refresh_prompt.h"
#include "host/database/settings_dialog.h"
#include "host/database/tests/dialog_fixture.h"

namespace orbi::db {
namespace {

using namespace orbi::db::testing;

// A is bit 0, so C gives 4 and D gives 8. The letter must be upper case, as a lower case one would
// shift by 32 or more.
constexpr std::uint32_t Bit(char letter)
{
    return 1u << (letter - 'A');
}

// Looks a type up by name so the tests don't depend on the table's order. Callers index with the
// result directly, so the name must be in kFileTypes; -1 is no valid index.
int TypeIndex(const char* name)
{
    for (int i = 0; i < kTypeCount; ++i)
        if (std::string(kFileTypes[i].name) == name)
            return i;
    return -1;
}

// The excluded drives live under another key than the database values, so deleting the tree does
// not reach them. That key is kept and just this value emptied.
void ClearSettings()
{
    RegDeleteTree(HKEY_CURRENT_USER, kDataBaseKey);
    reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", "");
}

TEST(SettingsDialog, DriveBoxesFollowTheDriveMap)
{
    // Created ahead of the dialog, because OnInitDialog builds the drive boxes from the map in
    // place at that moment.
    DialogDrives map;
    ClearSettings();
    CSoundseekSettingsDlg dlg;
    dlg.OnInitDialog();
    struct Box {
        char letter;
        bool enabled, checked;
        int x, y;
    };
    // Boxes stand 40 apart from x = 18, and a disabled drive takes up its place all the same: N is
    // at 138 behind the disabled E at 98.
    const Box expected[] = {
        {'C', true, true, 18, 76}, {'D', true, true, 58, 76},  {'E', false, false, 98, 76},
        {'N', true, true, 138, 76}, {'R', false, false, 178, 76},
    };
    // An assertion, since the loop below indexes `drives` by the expected table and would run past
    // the end of a shorter list.
    ASSERT_EQ(dlg.drives.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const DriveBox& box = dlg.drives[i];
        EXPECT_EQ(box.letter, expected[i].letter);
        EXPECT_EQ(box.enabled, expected[i].enabled) << box.letter;
        EXPECT_EQ(box.checked, expected[i].checked) << box.letter;
        EXPECT_EQ(box.x, expected[i].x) << box.letter;
        EXPECT_EQ(box.y, expected[i].y) << box.letter;
        // Control numbers follow the letter and not the position: C is 5 and N is 16, whichever
        // drives lie between them.
        EXPECT_EQ(box.Control(), 3 + (box.letter - 'A'));
        EXPECT_EQ(box.folder, box.letter == 'E' ? "" : map.Folder(box.letter));
    }
    for (bool type : dlg.types)
        EXPECT_TRUE(type);
    EXPECT_EQ(dlg.mode, FolderMode::kAll);
    EXPECT_FALSE(dlg.statistics);
    // The spy statistics box depends on the statistics box, which is off with cleared settings.
    EXPECT_FALSE(dlg.SpyStatisticsEnabled());
}

TEST(SettingsDialog, DriveBoxRowsWrapPast377)
{
    DialogDrives map;
    std::vector<std::pair<char, DriveEntry>> table;
    // C to M are eleven drives, two more than fit in a row.
    for (char letter = 'C'; letter <= 'M'; ++letter) {
        DriveEntry entry;
        entry.kind = DRIVE_FIXED;
        entry.folder = map.Folder('C');
        table.emplace_back(letter, entry);
    }
    // Replaces the table the fixture set up. The entries borrow C's folder, as only the number of
    // drives matters here.
    ReplaceDriveTable(table);
    CSoundseekSettingsDlg dlg;
    dlg.OnInitDialog();
    ASSERT_EQ(dlg.drives.size(), 11u);
    // The ninth box is at 18 + 8 * 40 = 338. The next would be at 378, past 377, so it returns to
    // x = 18 one row lower, at 76 + 16 = 92.
    EXPECT_EQ(dlg.drives[8].x, 338);  // K: the last box whose successor would pass 377
    EXPECT_EQ(dlg.drives[8].y, 76);
    EXPECT_EQ(dlg.drives[9].x, 18);
    EXPECT_EQ(dlg.drives[9].y, 92);
    EXPECT_EQ(dlg.drives[10].x, 58);
}

TEST(SettingsDialog, SaveWritesTheRegistryAndTheMonitorAndReopensTheSame)
{
    DialogDrives map;
    ClearSettings();
    int reloads = 0;
    // The second argument stands in for the reload after saving, so the test can count the calls
    // without a database.
    CSoundseekSettingsDlg dlg({}, [&] { ++reloads; });
    dlg.OnInitDialog();
    dlg.types[TypeIndex("ART")] = false;
    dlg.types[TypeIndex("ZRP")] = false;
    dlg.Drive('D')->checked = false;
    dlg.mode = FolderMode::kExclude;
    dlg.statistics = true;
    dlg.spyStatistics = true;
    RecordingMonitor monitor;
    {
        // The log collects messages while it lives; its own block limits it to this one save.
        PromptLog prompts;
        dlg.Save(monitor);
        EXPECT_TRUE(prompts.texts.empty());
    }
    EXPECT_EQ(reloads, 1);
    // Types and drives are sent in two separate sessions, each opened, checked for its version and
    // closed again.
    EXPECT_EQ(monitor.calls, (std::vector<std::string>{"open", "version", "types", "close", "open", "version",
                                                        "drives", "close"}));
    ASSERT_EQ(monitor.typeLists.size(), 1u);
    // The monitor gets the types still checked, which is why ART and ZRP are missing. The buffer
    // has a fixed size, and comparing strings of full length checks the zero padding as well.
    std::string expectedList = ".ORB;.CRV;.PRF;.WAV;";
    expectedList.resize(filespy::kFileTypesBytes, '\0');
    EXPECT_EQ(monitor.typeLists[0], expectedList);
    // D is unchecked, and E and R are disabled, so bits 2 and 13 remain: 4 + 8192 = 8196.
    const std::uint32_t mask = Bit('C') | Bit('N');
    EXPECT_EQ(monitor.masks, std::vector<std::uint32_t>{mask});
    // The registry holds the opposite of the monitor's list: the types left out, each followed by
    // a semicolon.
    EXPECT_EQ(ReadDataBase("DBFilterTypes"), "ART;ZRP;");
    EXPECT_EQ(ReadDataBase("DBFilterDirMode"), "Exclude");
    EXPECT_EQ(ReadDataBase("DBCreateStats"), "On");
    EXPECT_EQ(ReadDataBase("DBCreateSpyStats"), "On");
    // Just D is stored. E and R are unchecked too, but a drive that can't be selected is not
    // counted as excluded.
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", "<absent>"), "D");
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", 0), mask);
    // The scan reads the same types left out.
    const TypeFlags scan = ReadFilterTypes();
    // The senses are opposite: a set flag means left out in the scan and included in the dialog.
    for (int i = 0; i < kTypeCount; ++i)
        EXPECT_EQ(scan[i], !dlg.types[i]) << kFileTypes[i].name;

    // A new dialog shares nothing with the first but the registry, so equal values prove that what
    // was saved can be read back.
    CSoundseekSettingsDlg again;
    again.OnInitDialog();
    EXPECT_EQ(again.types, dlg.types);
    EXPECT_FALSE(again.Drive('D')->checked);
    EXPECT_TRUE(again.Drive('C')->checked);
    EXPECT_TRUE(again.Drive('N')->checked);
    EXPECT_EQ(again.mode, FolderMode::kExclude);
    EXPECT_TRUE(again.ExcludeListEnabled());
    EXPECT_FALSE(again.IncludeListEnabled());
    EXPECT_TRUE(again.statistics);
    EXPECT_TRUE(again.spyStatistics);
}

TEST(SettingsDialog, SaveReloadsTheCurrentDatabasesFilters)
{
    DialogDrives map;
    ClearSettings();
    CSoundseekDatabase database;
    // Constructing a database makes it the current one, which is how the dialog's own reload finds
    // it without being handed a reference.
    ASSERT_EQ(CSoundseekDatabase::Current(), &database);
    EXPECT_FALSE(database.FileTypes().IsExcluded(kTypeWave));
    // Without a callback the built-in reload runs. The wave type changes from included to excluded
    // in the living database, with no restart or new object.
    CSoundseekSettingsDlg dlg;  // the program's own reload
    dlg.OnInitDialog();
    dlg.types[TypeIndex("WAV")] = false;
    RecordingMonitor monitor;
    dlg.Save(monitor);
    EXPECT_TRUE(database.FileTypes().IsExcluded(kTypeWave));
    EXPECT_FALSE(database.FileTypes().IsExcluded(kTypeOrb));
}

TEST(SettingsDialog, TheTypeFilterIsReadByTheOneParser)
{
    DialogDrives map;
    struct Case {
        const char* stored;
        std::vector<const char*> excluded;
    };
    // Names are compared whole, without regard to case or surrounding blanks, and the last one
    // needs no semicolon. ORBX and WA exclude nothing, although one begins with a type's name and
    // the other is the beginning of one.
    const Case cases[] = {
        {"art;zrp", {"ART", "ZRP"}},  // the last part counts as the scan reads it
        {"ART;ZRP;", {"ART", "ZRP"}},
        {" .crv ; wav", {"CRV", "WAV"}},
        {"ORBX;WA;", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Each case overwrites the value of the one before, so the settings need no clearing in
        // between.
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", c.stored);
        CSoundseekSettingsDlg dlg;
        dlg.OnInitDialog();
        for (int i = 0; i < kTypeCount; ++i) {
            // Works out whether the case expects this type to be left out; the dialog's flag must
            // be the opposite.
            bool out = false;
            for (const char* name : c.excluded)
                out = out || std::string(name) == kFileTypes[i].name;
            EXPECT_EQ(dlg.types[i], !out) << c.stored << " " << kFileTypes[i].name;
        }
    }
}

TEST(SettingsDialog, ExcludedDrivesAndModesAreRead)
{
    DialogDrives map;
    ClearSettings();
    // Of these characters just N has an effect that shows: the lower case d leaves D checked, and
    // R is a disabled drive that would be unchecked anyway.
    reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", "dNR,");  // lower case and others ignored
    // The mode and the On values are read without regard to case, although saving writes them as
    // "Include" and "On".
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "include");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", "oN");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateSpyStats", "On");
    CSoundseekSettingsDlg dlg;
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.Drive('D')->checked);
    EXPECT_FALSE(dlg.Drive('N')->checked);
    EXPECT_FALSE(dlg.Drive('R')->checked);
    EXPECT_FALSE(dlg.Drive('R')->enabled);
    EXPECT_EQ(dlg.mode, FolderMode::kInclude);
    EXPECT_TRUE(dlg.IncludeListEnabled());
    EXPECT_TRUE(dlg.statistics);
    EXPECT_TRUE(dlg.SpyStatisticsEnabled());
    EXPECT_TRUE(dlg.spyStatistics);
    // Removable and CD-ROM drives never enter the mask or the excluded letters.
    EXPECT_EQ(dlg.DriveMask(), Bit('C') | Bit('D'));
    EXPECT_EQ(dlg.ExcludedDrives(), "N");
}

TEST(SettingsDialog, FolderListButtonsNeedAnIncludedDrive)
{
    DialogDrives map;
    ClearSettings();
    CSoundseekSettingsDlg dlg;
    dlg.OnInitDialog();
    // One request is used for both buttons; each successful call fills it again for its own list.
    FolderListRequest request;
    EXPECT_TRUE(dlg.FolderListButton(kSettingsExcludeList, request));
    EXPECT_EQ(request.caption, "Soundseek: Folders to Exclude in Search");
    EXPECT_EQ(request.heading, "Folders to Exclude in Soundseek Database");
    EXPECT_EQ(request.valueName, "DBFilterDirExcl");
    EXPECT_EQ(request.subKey, kDataBaseKey);
    // The letters are those checked at the moment of the click. E and R are missing here, and C
    // disappears below once it is unchecked.
    EXPECT_EQ(request.letters, "CDN");
    dlg.Drive('C')->checked = false;
    EXPECT_TRUE(dlg.FolderListButton(kSettingsIncludeList, request));
    EXPECT_EQ(request.caption, "Soundseek: Folders to Include in Search");
    EXPECT_EQ(request.valueName, "DBFilterDirIncl");
    EXPECT_EQ(request.letters, "DN");

    // With no drive checked there is no folder to offer, so both buttons refuse with a message of
    // their own and return false.
    for (DriveBox& box : dlg.drives)
        box.checked = false;
    PromptLog prompts;
    EXPECT_FALSE(dlg.FolderListButton(kSettingsIncludeList, request));
    EXPECT_FALSE(dlg.FolderListButton(kSettingsExcludeList, request));
    EXPECT_EQ(prompts.texts,
              (std::vector<std::string>{"You have no 'Included Drives' selected, so you can't include any folders",
                                        "You have no 'Included Drives' selected, so you can't exclude any folders"}));
}

TEST(SettingsDialog, RestoreDefaultsChangesOnlyTheControls)
{
    DialogDrives map;
    ClearSettings();
    // The stored values are chosen to differ from the defaults, so that a restore which left one
    // of them alone would be noticed.
    reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", "CD");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "WAV;");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", "On");
    CSoundseekSettingsDlg dlg;
    dlg.OnInitDialog();
    EXPECT_FALSE(dlg.Drive('C')->checked);
    EXPECT_TRUE(dlg.Drive('N')->checked);
    PromptLog prompts;
    // Changes the controls and then tells the user that saving is still needed; the registry
    // checks at the end hold it to that.
    dlg.RestoreDefaults();
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Be sure to 'Save Settings' to keep these default settings\nOr "
                                                      "'Cancel' to disregard all changes you have made."});
    EXPECT_TRUE(dlg.Drive('C')->checked);
    EXPECT_TRUE(dlg.Drive('D')->checked);
    // The default choice is not the same as having no stored exclusions: with cleared settings N
    // is checked, but here it goes off. It stays enabled, so the user can still select it.
    EXPECT_FALSE(dlg.Drive('N')->checked);
    EXPECT_TRUE(dlg.Drive('N')->enabled);
    EXPECT_FALSE(dlg.Drive('E')->checked);
    for (bool type : dlg.types)
        EXPECT_TRUE(type);
    EXPECT_EQ(dlg.mode, FolderMode::kAll);
    EXPECT_FALSE(dlg.statistics);
    EXPECT_FALSE(dlg.spyStatistics);
    // The registry keeps the old values until Save, so cancelling after a restore loses nothing.
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", ""), "CD");
    EXPECT_EQ(ReadDataBase("DBFilterTypes"), "WAV;");
    EXPECT_EQ(ReadDataBase("DBFilterDirMode"), "Include");
}

TEST(SettingsDialog, MonitorFailuresAreToldAndTheRegistryIsWrittenAllTheSame)
{
    DialogDrives map;
    struct Case {
        const char* name;
        bool opens, versionOk;
        std::uint32_t version;
        bool requestsOk;
        std::vector<std::string> prompts;
    };
    // The numbers in the message are hexadecimal: the driver reports 251, which is FB, where 250,
    // or FA, is expected.
    const std::string noVersion = "Cannot access FileSpy version\n";
    const std::string wrong = "OrbiStudio located a driver with the wrong version: FB != FA\n";
    // A save talks to the monitor twice, so each failure is told twice. A wrong version is told by
    // itself, a device that can't be opened by the version message plus the failed request, and a
    // refused request by its own message alone.
    const Case cases[] = {
        {"wrong version", true, true, 251, true, {wrong, wrong}},
        {"no device", false, true, 250, true,
         {noVersion, "Couldn't set CorvaneType Filter", noVersion, "Couldn't set Drives to Monitor"}},
        {"requests refused", true, true, 250, false, {"Couldn't set CorvaneType Filter", "Couldn't set Drives to Monitor"}},
    };
    for (const Case& c : cases) {
        ClearSettings();
        // The empty callback keeps the built-in reload out of a test that is about the monitor.
        CSoundseekSettingsDlg dlg({}, [] {});
        dlg.OnInitDialog();
        dlg.types[TypeIndex("WAV")] = false;
        RecordingMonitor monitor;
        monitor.opens = c.opens;
        monitor.versionOk = c.versionOk;
        monitor.version = c.version;
        monitor.requestsOk = c.requestsOk;
        PromptLog prompts;
        dlg.Save(monitor);
        EXPECT_EQ(prompts.texts, c.prompts) << c.name;
        EXPECT_EQ(monitor.typeLists.size(), 1u) << c.name;  // attempted in every case
        // The drive request goes out even though the type request before it has failed.
        EXPECT_EQ(monitor.masks.size(), 1u) << c.name;
        EXPECT_EQ(ReadDataBase("DBFilterTypes"), "WAV;") << c.name;
        EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", 0), Bit('C') | Bit('D') | Bit('N'))
            << c.name;
    }
    // The real device link with no monitor running: the same messages.
    ClearSettings();
    // This needs a machine without the monitor: with one running, the link would open and the
    // messages would differ.
    CSoundseekSettingsDlg dlg({}, [] {});
    dlg.OnInitDialog();
    host::settings::FileSpyLink link;
    PromptLog prompts;
    dlg.Save(link);
    EXPECT_EQ(prompts.texts, (std::vector<std::string>{noVersion, "Couldn't set CorvaneType Filter", noVersion,
                                                       "Couldn't set Drives to Monitor"}));
    // Empty because the settings were cleared and no type was unchecked in this dialog, unlike the
    // "WAV;" of the cases above.
    EXPECT_EQ(ReadDataBase("DBFilterTypes"), "");
}

// ---------------------------------------------------------------------------------------------
// Search folder list.

class FolderListTest : public ::testing::Test {
protected:
    // Empties just the list these tests use. A folder list left by an earlier test would otherwise
    // be loaded by Open.
    void SetUp() override { reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", ""); }
    // OnInitDialog loads the stored list here, so a test that wants folders in it must write the
    // registry before calling Open.
    CSearchFolderListDlg Open(const std::string& letters = "CD")
    {
        CSearchFolderListDlg dlg("Soundseek: Folders to Include in Search", "Folders to Include in Soundseek Database",
                                 kDataBaseKey, "DBFilterDirIncl", letters);
        dlg.OnInitDialog();
        return dlg;
    }
    // A browser that answers `folder` and counts its calls and start folders.
    CSearchFolderListDlg::Browser Choose(std::optional<std::string> folder)
    {
        // Captures the fixture to record the start folder, so the browser must not outlive the
        // test. An empty optional plays the user cancelling.
        return [this, folder](const std::string& start) {
            starts.push_back(start);
            return folder;
        };
    }
    DialogDrives map;
    std::vector<std::string> starts;
};

TEST_F(FolderListTest, AFullListRefusesBeforeTheBrowserOpens)
{
    const std::string d = map.Folder('D');
    std::string stored;
    // 99 folders, one below the limit, each closed by a bar as the list is stored. The numbers 100
    // to 198 keep the names distinct and equally long.
    for (int i = 0; i < 99; ++i)
        stored += d + "/f" + std::to_string(100 + i) + "|";
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", stored);
    CSearchFolderListDlg dlg = Open();
    ASSERT_EQ(dlg.Folders().size(), 99u);
    {
        PromptLog prompts;
        // The hundredth folder is still accepted without a message; the limit refuses the one
        // after it.
        dlg.AddFolder(Choose(d + "/g"));  // the 100th
        EXPECT_TRUE(prompts.texts.empty());
    }
    ASSERT_EQ(dlg.Folders().size(), 100u);
    // Rows count from 0, so the folder just added, the hundredth, is row 99 and becomes the
    // selected one.
    EXPECT_EQ(dlg.SelectedRow(), 99);
    PromptLog prompts;
    dlg.AddFolder(Choose(d + "/h"));
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Maximum List size has been acheived\nYou cannot add another folder"});
    // The check comes before browsing, so the user does not pick a folder just to have it refused.
    EXPECT_EQ(starts.size(), 1u);  // the 101st never reached the browser
    EXPECT_EQ(dlg.Folders().size(), 100u);
}

TEST_F(FolderListTest, BrowsingStartsAtTheLastFolderAndCancelKeepsIt)
{
    const std::string d = map.Folder('D');
    CSearchFolderListDlg dlg = Open();
    dlg.AddFolder(Choose(d + "/One"));
    dlg.AddFolder(Choose(std::nullopt));
    dlg.AddFolder(Choose(d + "/Two"));
    // The first call has no folder to start from. The second starts at One, and so does the third,
    // because the cancelled call between them did not change the start.
    EXPECT_EQ(starts, (std::vector<std::string>{"", d + "/One", d + "/One"}));
    EXPECT_EQ(dlg.Folders(), (std::vector<std::string>{d + "/One", d + "/Two"}));
    EXPECT_TRUE(dlg.FolderAllowed(d + "/x"));
    // The dialog was opened for C and D, so a folder on R is refused although the map knows that
    // drive.
    EXPECT_FALSE(dlg.FolderAllowed(map.Folder('R') + "/x"));
    // Adding "2" gives a path with the drive's folder as a plain text prefix. The match must
    // therefore end at a path separator.
    EXPECT_FALSE(dlg.FolderAllowed(map.Folder('D') + "2"));  // another folder beside the drive's
}

TEST_F(FolderListTest, RemoveSelectedAndRemoveAll)
{
    const std::string d = map.Folder('D');
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", d + "/a|" + d + "/b|" + d + "/c|");
    CSearchFolderListDlg dlg = Open();
    EXPECT_TRUE(dlg.RemoveButtonsEnabled());
    {
        PromptLog prompts;
        // An empty selection is answered with a message and leaves the list as it is.
        dlg.RemoveSelected({});
        EXPECT_EQ(prompts.texts, std::vector<std::string>{"Please select one or more items to delete"});
    }
    // Both rows refer to the list as it was before the call, so removing 2 and 0 leaves b whatever
    // their order. Removing row 0 first and then row 2 of the shortened list would miss c.
    dlg.RemoveSelected({2, 0});
    EXPECT_EQ(dlg.Folders(), std::vector<std::string>{d + "/b"});
    EXPECT_TRUE(dlg.RemoveButtonsEnabled());
    // The remaining folder b has moved up to row 0. Once it is gone, the remove buttons have
    // nothing to act on and go off.
    dlg.RemoveSelected({0});
    EXPECT_FALSE(dlg.RemoveButtonsEnabled());
    {
        PromptLog prompts;
        dlg.RemoveAll();
        EXPECT_EQ(prompts.texts, std::vector<std::string>{"There are no items to delete"});
    }
    dlg.Save();
    EXPECT_EQ(ReadDataBase("DBFilterDirIncl"), "");  // an empty list saves an empty string
}

TEST(RegistryKey, ReadStringDefaults)
{
    const CRegistryKey key(HKEY_CURRENT_USER);
    // The default comes back when the key itself is missing, and below also when the key exists
    // without the value.
    EXPECT_EQ(key.ReadString("Software\\Nowhere\\AtAll", "X", "dflt"), "dflt");
    reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\RegKeyTest", "Empty", "");
    reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\RegKeyTest", "Text", "C:\\x|");
    EXPECT_EQ(key.ReadString("Software\\Corvane\\RegKeyTest", "Missing", "dflt"), "dflt");
    // The text is returned unchanged, including the bar that separates folders in a stored list.
    EXPECT_EQ(key.ReadString("Software\\Corvane\\RegKeyTest", "Text", "dflt"), "C:\\x|");
}

// ---------------------------------------------------------------------------------------------
// Refresh prompt.

// File systems mounted inside the watched folders are named as left out, never as watched: the
// walk and the monitor do not enter another mount. A covered drive inside the home folder or an
// included folder is searched and watched as a drive of its own.
TEST(RefreshPrompt, WhatIsWatchedLeavesOutMountsInsideTheFolders)
{
    using Mode = orbi::filespy::DatabaseFolders::Mode;
    WatchScope scope;
    // Two included folders, with drive E lying inside the first one.
    scope.folders = {Mode::Include, {"/srv/snd", "/data"}};
    scope.AddDrive('E', "/srv/snd/disk");
    // One mount of each kind: parents of the folder, the folder itself, one inside it, the covered
    // drive E, a neighbour whose name merely begins alike, one inside the second folder, and one
    // elsewhere. Just /srv/snd/ram and /data/net/share are inside a folder without being a drive
    // of their own.
    scope.mountPoints = {"/", "/srv", "/srv/snd", "/srv/snd/ram", "/srv/snd/disk", "/srv/sndx", "/data/net/share",
                         "/proc"};
    std::string text = WatchedFoldersText(scope);
    EXPECT_NE(text.find("included folders only: /srv/snd, /data."), std::string::npos) << text;
    EXPECT_NE(text.find("neither searched nor watched: /srv/snd/ram, /data/net/share."), std::string::npos) << text;
    // The name /srv/sndx starts with /srv/snd as text but is not inside it, so the comparison has
    // to respect path separators.
    EXPECT_EQ(text.find("/srv/sndx"), std::string::npos) << text;
    EXPECT_EQ(text.find("/srv/snd/disk"), std::string::npos) << text;

    // Put in canonical form so that it compares equal to the paths the text is built from, even
    // where the home folder is reached through a link.
    const std::string home = CanonicalPath(UserHomeFolder());
    // Starts over with an empty scope, so neither drive E nor the old mounts reach the second
    // half.
    scope = WatchScope{};
    scope.folders = {Mode::All, {}};
    scope.AddDrive('D', home + "/disk");
    scope.mountPoints = {"/", home + "/disk", home + "/ram"};
    text = WatchedFoldersText(scope);
    EXPECT_NE(text.find("other drives the database covers: D: (" + home + "/disk)"), std::string::npos) << text;
    EXPECT_NE(text.find("neither searched nor watched: " + home + "/ram."), std::string::npos) << text;
    // Without the system drive the home folder is not watched either, so the text must stop naming
    // it and say so instead.
    scope.systemDrive = false;
    text = WatchedFoldersText(scope);
    EXPECT_EQ(text.find("home folder"), std::string::npos) << text;
    EXPECT_NE(text.find("The system drive (/) is neither searched nor watched"), std::string::npos) << text;
}

TEST(RefreshPrompt, WhetherItShowsAndItsTexts)
{
    struct Case {
        int mode;
        const char* canRefresh;  // null: absent
        int promptOff;           // -1: absent
        CSoundseekRefreshDlg::Start start;
        const char* caption;
    };
    using S = CSoundseekRefreshDlg::Start;
    // Mode 4 goes ahead even when refreshing is forbidden. Otherwise a missing DBCanRefresh counts
    // as yes, and a value other than yes, in any case, skips. DBPromptOff silences mode 1 alone:
    // with it set to 1, mode 0 still shows. The caption stays empty unless the prompt is shown.
    const Case cases[] = {
        {4, "no", 0, S::kAdvancedThenOk, ""},
        {1, nullptr, -1, S::kOkAtOnce, ""},  // DBPromptOff defaults to 1
        {1, "YES", 1, S::kOkAtOnce, ""},
        {1, "yes", 0, S::kShow, "Refresh Soundseek Database"},
        {0, "yes", 1, S::kShow, "Update Soundseek Database"},
        {2, nullptr, 0, S::kShow, "Update Soundseek Database"},
        {0, "no", 0, S::kSkip, ""},
        {1, "never", 0, S::kSkip, ""},
        {0, "FirstTimeWizCancel", 0, S::kSkip, ""},
    };
    for (const Case& c : cases) {
        // Clears the key for each case, so that a null or -1 really means absent and not the value
        // of the case before.
        RegDeleteTree(HKEY_CURRENT_USER, kDataBaseKey);
        if (c.canRefresh)
            reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", c.canRefresh);
        if (c.promptOff >= 0)
            reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", c.promptOff);
        CSoundseekRefreshDlg dlg(c.mode, "");
        EXPECT_EQ(dlg.OnInitDialog(), c.start) << c.mode << " " << (c.canRefresh ? c.canRefresh : "-");
        EXPECT_EQ(dlg.Caption(), c.caption) << c.mode;
    }
    // The last case left a value that skips the prompt, so both values are set again before the
    // texts are read.
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes");
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", 0);
    CSoundseekRefreshDlg refresh(1, "");
    refresh.OnInitDialog();
    EXPECT_EQ(refresh.OkText(), "Refresh SK Database");
    EXPECT_EQ(refresh.CancelText(), "Cancel");
    EXPECT_EQ(refresh.Message(),
              "Soundseek is about to refresh itself with recent file changes, additions, and deletions.This process may "
              "take several minutes.\n\nSelect the 'Cancel' button to skip this and run Orbihost without a "
              "Soundseek Database (not recommended). \n\n");
    EXPECT_FALSE(refresh.PromptOff());
    CSoundseekRefreshDlg build(0, "");
    build.OnInitDialog();
    EXPECT_EQ(build.OkText(), "Update Soundseek Database");
    EXPECT_EQ(build.CancelText(), "Cancel Operation");
    // Searching backwards from position 0 can match at the very start alone, so this tests how the
    // message begins.
    EXPECT_EQ(build.Message().rfind("Soundseek is about to search your hard drives for OrbiStudio File Types. This", 0),
              0u);
    // The button the text names is there: the prompt's Cancel.
    EXPECT_NE(build.Message().find("Select the 'Cancel Operation' button to skip this"), std::string::npos);
}

TEST(RefreshPrompt, CancelAndTheCheckWriteAtOnce)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes");
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", 0);
    CSoundseekRefreshDlg dlg(0, "");
    ASSERT_EQ(dlg.OnInitDialog(), CSoundseekRefreshDlg::Start::kShow);
    dlg.OnPromptOffClicked(true);
    // The fallback 7 is neither of the values written, so a missing value can't pass for 1 or 0.
    // The click is stored at once, before OK or Cancel.
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", 7), 1u);
    dlg.OnPromptOffClicked(false);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", 7), 0u);
    // OK returns 1 and leaves the permission alone. Cancel returns 0 and stores "no", which makes
    // a later prompt in mode 0 or 1 skip.
    EXPECT_EQ(dlg.OnOk(), 1);
    EXPECT_EQ(ReadDataBase("DBCanRefresh"), "yes");
    EXPECT_EQ(dlg.OnCancel(), 0);
    EXPECT_EQ(ReadDataBase("DBCanRefresh"), "no");
}

}  // namespace
}  // namespace orbi::db
