// Search lines run through the manager over a database the tests fill through AddFile.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "host/database/settings_dialog.h"
#include "host/database/tests/database_fixture.h"
#include "host/database/tests/agreeing_monitor.h"
#include "platform/registry/registry.h"

namespace orbi::db::testing {
namespace {

using Report = std::vector<std::pair<std::string, std::int32_t>>;

class Search : public DatabaseFixture {
protected:
    // C/Lib holds f1.orb, f2.orb and w1.wav; C/Lib/Sub holds f3.orb, w2.wav and w3.wav.
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        Open();
        Add(PutOrb("Lib/f1.orb", {"Grand Piano", "Pipe Organ"}));
        Add(PutOrb("Lib/f2.orb", {"Piaf Voice"}, {{3, "Flute"}}));
        Add(Put("Lib/w1.wav", WaveBytes({{"INAM", "Piano Take"}})));
        Add(PutOrb("Lib/Sub/f3.orb", {"Organ Lead", "Flute Solo"}));
        Add(Put("Lib/Sub/w2.wav", WaveBytes({{"INAM", "Grand Piano Hall"}})));
        Add(Put("Lib/Sub/w3.wav", WaveBytes({{"INAM", "Organ Flute"}})));
        lib = db->FindFolderOfPath((c + "/Lib/f1.orb").c_str());
        sub = db->FindFolderOfPath((c + "/Lib/Sub/f3.orb").c_str());
        ASSERT_NE(lib, kNone);
        ASSERT_NE(sub, kNone);
        db->CollectScopeFolders(kRootNumber);
    }
    void Add(const std::string& path) { ASSERT_EQ(db->AddFile(path.c_str()), kStatusAdded) << path; }

    // One line as the browser runs it; the result as sorted "name" or "name[instrument,...]".
    std::string Run(CSoundseekSearch& search, const std::string& line, std::int32_t scope = kRootNumber)
    {
        search.ClearWords();
        CSoundseekDatabase::ParseQuery(line, search);
        if (!search.IsQuery())
            return "no query";
        search.SetScope(scope);
        return Names(db->RunSearch(search));
    }
    std::string Names(CResultSet* result)
    {
        if (!result)
            return "none";
        std::vector<std::string> names;
        if (result->GetMode() != CResultSet::kPerInstrument) {
            for (std::int32_t id = result->FirstId(); id != kNone; id = result->NextId())
                names.push_back(FileName(id));
        }
        for (ResultEntry* entry = result->FirstEntry(); entry; entry = result->NextEntry()) {
            std::vector<std::string> instruments;
            for (const std::int32_t id : entry->instruments)
                instruments.push_back(db->Store().LoadInstrument(id)->name);
            std::sort(instruments.begin(), instruments.end());
            std::string name = FileName(entry->fileId);
            for (std::size_t i = 0; i < instruments.size(); ++i)
                name += (i ? "," : "[") + instruments[i] + (i + 1 == instruments.size() ? "]" : "");
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& name : names)
            out += (out.empty() ? "" : " ") + name;
        return out;
    }
    std::string FileName(std::int32_t id)
    {
        auto record = db->LoadFileRecord(id);
        return record ? std::filesystem::path(record->path).stem().string() : "?";
    }
    static Report ReportOf(CSoundseekSearch& search, std::int32_t* total)
    {
        Report report;
        for (const auto& item : search.GetReport())
            report.emplace_back(item->text, item->value);
        EXPECT_FALSE(report.empty());
        if (report.empty())
            return report;
        EXPECT_EQ(report.front().first, kSummaryText);
        *total = report.front().second;
        report.erase(report.begin());
        return report;
    }
    // The entries of a Names() text (instrument names hold spaces too).
    static int Count(const std::string& names)
    {
        int count = names.empty() ? 0 : 1;
        int depth = 0;
        for (const char ch : names) {
            depth += ch == '[' ? 1 : ch == ']' ? -1 : 0;
            count += ch == ' ' && depth == 0 ? 1 : 0;
        }
        return count;
    }

    std::int32_t lib = kNone;
    std::int32_t sub = kNone;
};

TEST_F(Search, LineTableFlatAndPerInstrument)
{
    const std::string longToken(65, 'X');
    struct Row {
        std::string line;
        bool inSub;        // scope C/Lib/Sub, else the whole database
        std::string flat;  // files
        std::string perInstrument;
        Report report;  // after the total
    };
    const Row rows[] = {
        {"piano", false, "f1 w1 w2", "f1[Grand Piano] w1 w2", {{"PIANO", 3}}},
        {"PIANO", false, "f1 w1 w2", "f1[Grand Piano] w1 w2", {{"PIANO", 3}}},
        {"PIA*", false, "f1 f2 w1 w2", "f1[Grand Piano] f2[Piaf Voice] w1 w2", {{"STARTS WITH", -1}, {"PIA", 4}}},
        {"*PIA", false, "f1 f2 w1 w2", "f1[Grand Piano] f2[Piaf Voice] w1 w2", {{"STARTS WITH", -1}, {"PIA", 4}}},
        {"CONTAINS PIA", false, "f1 f2 w1 w2", "f1[Grand Piano] f2[Piaf Voice] w1 w2",
            {{"STARTS WITH", -1}, {"PIA", 4}}},
        {"PIANO OR ORGAN", false, "f1 f3 w1 w2 w3", "f1[Grand Piano,Pipe Organ] f3[Organ Lead] w1 w2 w3",
            {{"PIANO", 3}, {"OR", -1}, {"ORGAN", 3}}},
        {"PIANO NOT GRAND", false, "w1", "w1", {{"PIANO", 3}, {"NOT", -1}, {"GRAND", 2}}},
        {"PIANO OR ORGAN NOT GRAND", false, "f3 w1 w3", "f1[Pipe Organ] f3[Organ Lead] w1 w3",
            {{"PIANO", 3}, {"OR", -1}, {"ORGAN", 3}, {"NOT", -1}, {"GRAND", 2}}},
        {"(PIANO OR ORGAN) GRAND", false, "f1 w2", "f1[Grand Piano] w2",
            {{"PIANO", 3}, {"OR", -1}, {"ORGAN", 3}, {"GRAND", 2}}},
        {"GRAND (PIANO OR ORGAN)", false, "f1 w2", "f1[Grand Piano] w2",
            {{"GRAND", 2}, {"PIANO", 3}, {"OR", -1}, {"ORGAN", 3}}},
        {"FLUTE OR ((PIANO) GRAND)", false, "f1 f2 f3 w2 w3", "f1[Grand Piano] f2 f3[Flute Solo] w2 w3",
            {{"FLUTE", 3}, {"OR", -1}, {"PIANO", 3}, {"GRAND", 2}}},
        {"PIANO OR ORGAN FLUTE", false, "f1 f2 f3 w1 w2 w3",
            "f1[Grand Piano,Pipe Organ] f2 f3[Flute Solo,Organ Lead] w1 w2 w3",
            {{"PIANO", 3}, {"OR", -1}, {"ORGAN", 3}, {"FLUTE", 3}}},
        {"PIANO NOT ORGAN FLUTE", false, "w1 w2", "f1[Grand Piano] w1 w2",
            {{"PIANO", 3}, {"NOT", -1}, {"ORGAN", 3}, {"FLUTE", 3}}},
        {"NOT ORGAN", false, "f1 f3 w3", "f1[Pipe Organ] f3[Organ Lead] w3", {{"NOT", -1}, {"ORGAN", 3}}},
        {".WAV", false, "w1 w2 w3", "w1 w2 w3", {{".WAV", 3}}},
        {"NOT .WAV", false, "f1 f2 f3", "f1 f2 f3", {{"NOT", -1}, {".WAV", 3}}},
        {"PIANO .WAV", true, "w1 w2", "w1 w2", {{"PIANO", 2}, {".WAV", 2}}},
        {".WAV PIANO", true, "w2", "w2", {{".WAV", 2}, {"PIANO", 2}}},
        {"PIANO .WAV .ORB", false, "w1 w2", "w1 w2", {{"PIANO", 2}, {".WAV", 3}}},
        {"THE PIANO", false, "f1 w1 w2", "f1[Grand Piano] w1 w2", {{"THE", kNone}, {"PIANO", 3}}},
        {"Q PIANO", false, "f1 w1 w2", "f1[Grand Piano] w1 w2", {{"Q", kNone}, {"PIANO", 3}}},
        {"PIANO " + longToken + " GRAND", false, "f1 w1 w2", "f1[Grand Piano] w1 w2", {{"PIANO", 3}}},
        {longToken + " PIANO", false, "no query", "no query", {}},
    };
    for (const Row& row : rows) {
        for (const bool showAll : {true, false}) {
            SCOPED_TRACE(row.line + (showAll ? " (flat)" : " (per instrument)"));
            CSoundseekSearch search;
            search.showAllInstruments = showAll;
            const std::string expected = showAll ? row.flat : row.perInstrument;
            EXPECT_EQ(Run(search, row.line, row.inSub ? sub : kRootNumber), expected);
            if (expected == "no query")
                continue;
            std::int32_t total = -2;
            EXPECT_EQ(ReportOf(search, &total), row.report);
            EXPECT_EQ(total, Count(expected));
        }
    }
}

TEST_F(Search, RecursiveAndFlatScopeOfOneFolder)
{
    CSoundseekSearch search;
    EXPECT_EQ(Run(search, "PIANO", lib), "f1 w1 w2");
    search.Reset();
    search.recursive = false;
    EXPECT_EQ(Run(search, "PIANO", lib), "f1 w1");
    search.Reset();
    EXPECT_EQ(Run(search, "PIANO", sub), "w2");
    search.Reset();
    search.recursive = true;
    EXPECT_EQ(Run(search, "ORGAN", sub), "f3 w3");
}

TEST_F(Search, ScopeSetIsReusedUntilScopeTypeOrDatabaseChange)
{
    CSoundseekSearch search;
    EXPECT_EQ(Run(search, "PIANO", lib), "f1 w1 w2");
    // A file added behind the search's back is outside the kept scope set.
    Add(Put("Lib/w4.wav", WaveBytes({{"INAM", "Piano Again"}})));
    EXPECT_EQ(Run(search, "PIANO", lib), "f1 w1 w2");
    EXPECT_EQ(Run(search, "PIANO", lib), "f1 w1 w2");
    // A spy scan marks the folder list stale: the next run rebuilds the scope.
    db->SetFolderListStale();
    EXPECT_EQ(Run(search, "PIANO", lib), "f1 w1 w2 w4");
    EXPECT_FALSE(db->FolderListStale());

    Add(Put("Lib/w5.wav", WaveBytes({{"INAM", "Piano Three"}})));
    EXPECT_EQ(Run(search, "PIANO", lib), "f1 w1 w2 w4");
    EXPECT_EQ(Run(search, "PIANO", sub), "w2");  // another folder
    EXPECT_EQ(Run(search, "PIANO", lib), "f1 w1 w2 w4 w5");

    Add(Put("Lib/w6.wav", WaveBytes({{"INAM", "Piano Four"}})));
    EXPECT_EQ(Run(search, ".WAV PIANO", lib), "w1 w2 w4 w5 w6");  // a file type
    Add(Put("Lib/w7.wav", WaveBytes({{"INAM", "Piano Five"}})));
    EXPECT_EQ(Run(search, ".WAV PIANO", lib), "w1 w2 w4 w5 w6");
    EXPECT_EQ(Run(search, "NOT .WAV", lib), "f1 f2 f3");  // its negation
    EXPECT_EQ(Run(search, ".WAV PIANO", lib), "w1 w2 w4 w5 w6 w7");
}

TEST_F(Search, ScopeWithoutFilesLooksNoWordUp)
{
    const std::string empty = c + "/Empty/x.wav";
    Add(Put("Empty/x.wav", WaveBytes({{"INAM", "Bell"}})));
    const std::int32_t folder = db->FindFolderOfPath(empty.c_str());
    CSoundseekSearch search;
    EXPECT_EQ(Run(search, ".ORB PIANO", folder), "none");
    std::int32_t total = -2;
    EXPECT_EQ(ReportOf(search, &total), (Report{{".ORB", 0}, {"PIANO", 0}}));
    EXPECT_EQ(total, 0);
}

TEST_F(Search, OneFileCountsOnceForEachWord)
{
    // TUBA in the file's own words (its INFO text) and in three of its instruments.
    Add(PutOrb("Other/g.orb", {"Tuba One", "Tuba Two", "Tuba Three"}, {{3, "Tuba Brass"}}));
    db->SetFolderListStale();  // as a spy scan would: the new folder joins the scope
    const std::string all = "g[Tuba One,Tuba Three,Tuba Two]";
    for (const bool showAll : {true, false}) {
        CSoundseekSearch search;
        search.showAllInstruments = showAll;
        EXPECT_EQ(Run(search, "TUBA"), showAll ? "g" : all);
        std::int32_t total = -2;
        EXPECT_EQ(ReportOf(search, &total), (Report{{"TUBA", 1}}));
        EXPECT_EQ(total, 1);
        EXPECT_EQ(Run(search, "TUBA OR BRASS"), showAll ? "g" : all);
        EXPECT_EQ(ReportOf(search, &total), (Report{{"TUBA", 1}, {"OR", -1}, {"BRASS", 1}}));
        EXPECT_EQ(total, 1);
    }
}

TEST_F(Search, PerInstrumentKeepsOnlyTheMatchingInstruments)
{
    CSoundseekSearch search;
    search.showAllInstruments = false;
    EXPECT_EQ(Run(search, "LEAD"), "f3[Organ Lead]");
    EXPECT_EQ(Run(search, "ORGAN NOT LEAD"), "f1[Pipe Organ] w3");
    EXPECT_EQ(Run(search, "ORGAN NOT FLUTE"), "f1[Pipe Organ] f3[Organ Lead]");
    EXPECT_EQ(Run(search, "ORGAN NOT PIPE LEAD"), "w3");
}

// Words whose letters lie outside ASCII, in names and INFO texts, typed in either case.
class WordsBeyondAscii : public Search {
protected:
    void AddFiles()
    {
        Add(Put("Uni/Flügel_Ära_1.wav", WaveBytes({{"INAM", "Straße Öl"}})));
        Add(Put("Uni/Flügel_Ära_2.wav", WaveBytes({{"INAM", "Été"}})));
        Add(Put("Uni/Хор_1.wav", WaveBytes({{"INAM", "Голос Éclair"}})));
        Add(Put("Uni/Fuß.wav", WaveBytes({{"ICMT", "Œuvre"}})));
        db->CollectScopeFolders(kRootNumber);
    }
    // Every line finds exactly its files (flat), and its report names the folded word.
    void ExpectFound()
    {
        const std::string ara = "Flügel_Ära_1 Flügel_Ära_2";
        const std::pair<std::vector<std::string>, std::string> rows[] = {
            {{"Ära", "ära", "ÄRA", "äRA"}, ara},
            {{"flügel", "FLÜGEL", "Flügel"}, ara},
            {{"flü*", "FLÜ*"}, ara},
            {{"öl", "ÖL"}, "Flügel_Ära_1"},
            {{"straße", "STRASSE", "strasse", "STRAẞE"}, "Flügel_Ära_1"},
            {{"été", "ÉTÉ", "Été"}, "Flügel_Ära_2"},
            {{"хор", "ХОР", "Хор"}, "Хор_1"},
            {{"голос", "ГОЛОС"}, "Хор_1"},
            {{"éclair", "ÉCLAIR"}, "Хор_1"},
            {{"fuß", "FUSS", "Fuss"}, "Fuß"},
            {{"œuvre", "ŒUVRE"}, "Fuß"},
            {{"ära NOT öl", "ÄRA NOT ÖL"}, "Flügel_Ära_2"},
        };
        ExpectLines(rows);
    }
    // Each row: every one of its lines finds exactly its files (flat).
    template <std::size_t N>
    void ExpectLines(const std::pair<std::vector<std::string>, std::string> (&rows)[N])
    {
        for (const auto& [lines, expected] : rows)
            for (const std::string& line : lines) {
                SCOPED_TRACE(line);
                CSoundseekSearch search;
                search.showAllInstruments = true;
                EXPECT_EQ(Run(search, line), expected);
            }
    }
};

TEST_F(WordsBeyondAscii, AreFoundInEitherCase)
{
    AddFiles();
    ExpectFound();
    // A path is found again by its name whatever its letters.
    EXPECT_NE(db->FindFileByPath((c + "/Uni/Fuß.wav").c_str()), kNone);
    EXPECT_NE(db->FindFileByPath((c + "/Uni/Хор_1.wav").c_str()), kNone);
}

// A file whose words and names were folded by ASCII alone is folded again when it opens:
// words that now fold alike become one, with the links of both.
TEST_F(WordsBeyondAscii, ADatabaseFoldedTheOldWayIsFoldedAgain)
{
    AddFiles();
    const std::int32_t first = db->FindFileByPath((c + "/Uni/Flügel_Ära_1.wav").c_str());
    const std::int32_t second = db->FindFileByPath((c + "/Uni/Flügel_Ära_2.wav").c_str());
    ASSERT_NE(first, kNone);
    ASSERT_NE(second, kNone);
    db.reset();
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(CSoundseekStore::DatabasePath().c_str(), &handle), SQLITE_OK);
        // The old folding: "Flügel" as "FLüGEL" for one file (a word of its own, not linked to
        // the other), "Été" as "éTé", "Хор" as it was written, and the old search names.
        const std::string sql =
            "UPDATE kwo SET Keyword = CAST('éTé' AS BLOB) WHERE Keyword = CAST('ÉTÉ' AS BLOB);"
            "UPDATE kwo SET Keyword = CAST('Хор' AS BLOB) WHERE Keyword = CAST('ХОР' AS BLOB);"
            "INSERT INTO kwo(KeywordID, Keyword) VALUES(900001, CAST('FLüGEL' AS BLOB));"
            "DELETE FROM kwtrn WHERE FilePathID = " + std::to_string(second) +
            " AND KeywordID = (SELECT KeywordID FROM kwo WHERE Keyword = CAST('FLÜGEL' AS BLOB));"
            "INSERT INTO kwtrn(KeywordID, FilePathID, InstrumentID) VALUES(900001, " + std::to_string(second) +
            ", " + std::to_string(kNone) + ");"
            "UPDATE fpo SET SearchName = CAST('FUß.WAV' AS BLOB) WHERE FileName = CAST('Fuß.wav' AS BLOB);"
            "PRAGMA user_version = 0;";
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(handle);
    }
    Open();
    db->CollectScopeFolders(kRootNumber);
    ExpectFound();
    EXPECT_NE(db->FindFileByPath((c + "/Uni/Fuß.wav").c_str()), kNone);
    EXPECT_EQ(Column("SELECT Keyword FROM kwo WHERE Keyword = CAST('FLüGEL' AS BLOB)").size(), 0u);
    EXPECT_EQ(Column("SELECT KeywordID FROM kwo WHERE Keyword = CAST('FLÜGEL' AS BLOB)").size(), 1u);
}

// INFO texts written in the Windows code page (Latin-1 and its 0x80-0x9F) are read as such; a
// UTF-8 text beside them stays as it is.
TEST_F(WordsBeyondAscii, InfoTextsInTheWindowsCodePageAreFound)
{
    Add(Put("Uni/latin.wav", WaveBytes({{"INAM", "Fl\xFCgel K\xFChl"}, {"ICMT", "\x8Cuvre caf\xE9"}})));
    Add(Put("Uni/utf8.wav", WaveBytes({{"INAM", "Kühl Straße"}})));
    db->CollectScopeFolders(kRootNumber);
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"flügel", "FLÜGEL", "Flügel"}, "latin"},
        {{"kühl", "KÜHL"}, "latin utf8"},
        {{"œuvre", "ŒUVRE"}, "latin"},
        {{"café", "CAFÉ"}, "latin"},
        {{"straße"}, "utf8"},
    };
    ExpectLines(rows);
}

// A folder newly included already holds files: saving the settings walks it, so they are found
// without a rebuild; a save that covers nothing new walks nothing.
class NewlyCovered : public DatabaseFixture {};

TEST_F(NewlyCovered, ASavedSettingThatIncludesAFolderIndexesWhatItHolds)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old");
    Open();
    db->LoadScanFilters();
    const std::string before = Put("old/a.wav", WaveBytes({{"INAM", "Lute"}}));
    const std::string there = Put("new/b.wav", WaveBytes({{"INAM", "Harp"}}));
    ASSERT_EQ(db->AddFolderTree((c + "/old").c_str(), false, nullptr), 0);
    ASSERT_NE(db->FindFileByPath(before.c_str()), kNone);
    ASSERT_EQ(db->FindFileByPath(there.c_str()), kNone);

    std::vector<std::vector<std::string>> walked;
    const auto save = [&](bool record) {
        CSoundseekSettingsDlg settings;
        settings.OnInitDialog();
        if (record)
            settings.indexFolders = [&](const std::vector<std::string>& folders) { walked.push_back(folders); };
        return settings;
    };
    AgreeingMonitor monitor;
    {
        CSoundseekSettingsDlg settings = save(false);
        // The folder list dialog saves its list at once, before the settings are saved.
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old|" + c + "/new");
        settings.Save(monitor);
    }
    EXPECT_NE(db->FindFileByPath(there.c_str()), kNone);
    CSoundseekSearch search;
    CSoundseekDatabase::ParseQuery("harp", search);
    search.SetScope(kRootNumber);
    db->CollectScopeFolders(kRootNumber);
    const CResultSet* found = db->RunSearch(search);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Size(), 1);

    CSoundseekSettingsDlg again = save(true);
    again.Save(monitor);
    EXPECT_TRUE(walked.empty());
    // Back to every folder of the drive: the drive is new, the old folders lie inside it.
    CSoundseekSettingsDlg all = save(true);
    all.mode = FolderMode::kAll;
    all.Save(monitor);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0], std::vector<std::string>{c});
}

// The folder list saves its list at once: folders added there, with the settings then cancelled,
// are covered by the next save of the settings, which walks them then.
TEST_F(NewlyCovered, FoldersListedInCancelledSettingsAreWalkedAtTheNextSave)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old");
    Open();
    db->LoadScanFilters();
    Put("old/a.wav", WaveBytes({{"INAM", "Lute"}}));
    ASSERT_EQ(db->AddFolderTree((c + "/old").c_str(), false, nullptr), 0);
    AgreeingMonitor monitor;
    std::vector<std::vector<std::string>> walked;
    const auto record = [&](const std::vector<std::string>& folders) { walked.push_back(folders); };
    {
        CSoundseekSettingsDlg first;
        first.OnInitDialog();
        first.indexFolders = record;
        first.Save(monitor);  // saved once as it stands
    }
    ASSERT_TRUE(walked.empty());
    {
        CSoundseekSettingsDlg cancelled;
        cancelled.OnInitDialog();
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old|" + c + "/new");
    }
    CSoundseekSettingsDlg next;
    next.OnInitDialog();
    next.indexFolders = record;
    next.Save(monitor);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0], std::vector<std::string>{c + "/new"});
}

// "Rebuild Entire Soundseek Database" numbers every folder anew: a search set up before it (the
// program's, its scope the whole database) finds every file of the new build, not those of the
// folders that happen to carry the old numbers.
TEST_F(NewlyCovered, ASearchMadeBeforeARebuildSearchesTheNewBuild)
{
    Open();
    for (const char* folder : {"a", "b", "c"})
        Put(std::string(folder) + "/harp.wav", WaveBytes({{"INAM", "Harp"}}));
    ASSERT_EQ(db->RebuildDatabase(false), 0);
    CSoundseekSearch search;
    search.SetScope(kRootNumber);
    db->CollectScopeFolders(kRootNumber);
    const auto hits = [&] {
        search.ClearWords();
        CSoundseekDatabase::ParseQuery("harp", search);
        const CResultSet* found = db->RunSearch(search);
        return found ? found->Size() : 0;
    };
    ASSERT_EQ(hits(), 3);
    for (const char* folder : {"0", "1", "2"})
        Put(std::string(folder) + "/harp.wav", WaveBytes({{"INAM", "Harp"}}));
    ASSERT_EQ(db->RebuildDatabase(false), 0);
    db->Refresh(false);
    EXPECT_EQ(hits(), 6);
}

// The program's search was set up before the save (its scope folders collected at start): the
// folders the save walked are searched by it without the scope being chosen again.
TEST_F(NewlyCovered, TheWalkedFoldersAreInTheScopeOfASearchMadeBefore)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old");
    Open();
    db->LoadScanFilters();
    Put("old/a.wav", WaveBytes({{"INAM", "Lute Harp"}}));
    const std::string there = Put("new/b.wav", WaveBytes({{"INAM", "Harp"}}));
    ASSERT_EQ(db->AddFolderTree((c + "/old").c_str(), false, nullptr), 0);
    CSoundseekSearch search;
    search.SetScope(kRootNumber);
    db->CollectScopeFolders(kRootNumber);
    const auto hits = [&] {
        search.ClearWords();
        CSoundseekDatabase::ParseQuery("harp", search);
        const CResultSet* found = db->RunSearch(search);
        return found ? found->Size() : 0;
    };
    ASSERT_EQ(hits(), 1);

    CSoundseekSettingsDlg settings;
    settings.OnInitDialog();
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old|" + c + "/new");
    AgreeingMonitor monitor;
    settings.Save(monitor);
    ASSERT_NE(db->FindFileByPath(there.c_str()), kNone);
    EXPECT_EQ(hits(), 2);
}

}  // namespace
}  // namespace orbi::db::testing
