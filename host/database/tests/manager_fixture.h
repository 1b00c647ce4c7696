// The manager's tests: scripted dialogs (refresh prompt answers, a build dialog that records
// its calls and can answer a stop), scripted message boxes, drives C and D as fixed drives on
// sibling folders, and the set of paths the database holds.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/database/progress.h"
#include "host/database/tests/database_fixture.h"
#include "shared/filespy_log.h"

namespace orbi::db::testing {

using PathSet = std::set<std::string>;

// Every path below `root` a walk may index: regular files of the six types, never through a
// link.
inline PathSet TypedFiles(const std::string& root)
{
    PathSet out;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
        // The link test comes first because is_regular_file() follows links: a link alias.wav to
        // kick.wav would otherwise count as a second file.
        if (it->is_symlink()) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        // Only the comparison uses the upper-cased extension: snare.WAV matches as .WAV, while the
        // set keeps the path as the disk spells it.
        const std::string ext = AsciiUpper(it->path().extension().string());
        if (ext == ".ORB" || ext == ".WAV" || ext == ".ART" || ext == ".ZRP" || ext == ".CRV" || ext == ".PRF")
            out.insert(it->path().string());
    }
    return out;
}

// The file paths a database file holds, in row order, read through a connection of its own.
inline std::vector<std::string> FilePathsIn(const std::string& databaseFile)
{
    std::vector<std::string> out;
    sqlite3* handle = nullptr;
    // Read-only mode never creates a file, so a missing database is a test failure and not an
    // empty list. EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(sqlite3_open_v2(databaseFile.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT Filepath FROM fpo", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    else
        ADD_FAILURE() << sqlite3_errmsg(handle);
    // Finalized before the close, since sqlite3_close refuses a connection that still has a
    // statement. After a failed prepare `st` is null, which sqlite3_finalize accepts.
    sqlite3_finalize(st);
    sqlite3_close(handle);
    return out;
}

// Shared by a test and its dialogs, which hold references to it, so records outlive each dialog.
// Assigning {} resets it in place and keeps those references valid, but do so only when no dialog
// lives: a dialog destroyed afterwards would take dialogsAlive to -1.
struct DialogScript {
    std::vector<std::pair<int, std::string>> prompts;  // refresh prompts asked: mode, text
    std::map<int, int> promptAnswer;                   // by mode; 1 when not given
    // Runs once the prompt is recorded but before its answer is looked up, so it may still set
    // promptAnswer for that prompt.
    std::function<void(int mode)> onPrompt;
    std::vector<std::string> calls;                    // the build dialogs' calls, in order
    std::vector<int> changeTotals;                     // the change counts the dialogs were given
    // Counts dialogs made through CreateBuildDialog; a RecordingProgress a test builds itself
    // changes dialogsAlive alone.
    int dialogsMade = 0;
    int dialogsAlive = 0;
    // The answer of one report: (call name, path, index among ReportChange calls) -> answer.
    std::function<int(const std::string& call, const std::string& path)> answer;
};

class RecordingProgress final : public ISoundseekProgress {
public:
    explicit RecordingProgress(DialogScript& script) : m_s(script) { ++m_s.dialogsAlive; }
    ~RecordingProgress() override { --m_s.dialogsAlive; }
    void ShowNow() override { m_s.calls.push_back("ShowNow"); }
    void AddIncludedDrive(const std::string& p) override { m_s.calls.push_back("Included " + p); }
    void AddExcludedDrive(const std::string& p) override { m_s.calls.push_back("Excluded " + p); }
    int ShowDirectory(const std::string& p) override { return Record("ShowDirectory", p); }
    int ShowCommand(const std::string& t) override { return Record("ShowCommand", t); }
    int ReportFile(const std::string& p) override { return Record("ReportFile", p); }
    // The message becomes part of the call name, so an `answer` that looks for errors must match
    // the start "ReportError " and not the whole name.
    int ReportError(const std::string& p, const std::string& m) override { return Record("ReportError " + m, p); }
    void StartTiming() override {}
    void StopTiming() override {}
    void SetChangeTotal(int total) override { m_s.changeTotals.push_back(total); }
    int ReportChange(int kind, const std::string& p) override { return Record("Change " + std::to_string(kind), p); }

private:
    // Gives the script its say in every report that returns a value. Kind 0 on /a.wav is stored as
    // "Change 0 /a.wav", and `answer` gets "Change 0" and "/a.wav" apart. The entry is stored
    // first, so it is there even when `answer` calls back into the manager; without an `answer`
    // the result is 0.
    int Record(const std::string& call, const std::string& path)
    {
        m_s.calls.push_back(call + " " + path);
        return m_s.answer ? m_s.answer(call, path) : 0;
    }
    DialogScript& m_s;
};

class ScriptedDialogs final : public ISoundseekDialogs {
public:
    explicit ScriptedDialogs(DialogScript& script) : m_s(script) {}
    std::unique_ptr<ISoundseekProgress> CreateBuildDialog() override
    {
        ++m_s.dialogsMade;
        return std::make_unique<RecordingProgress>(m_s);
    }
    int RunRefreshPrompt(int mode, const std::string& text) override
    {
        m_s.prompts.emplace_back(mode, text);
        if (m_s.onPrompt)
            m_s.onPrompt(mode);
        // find() leaves the map untouched, where operator[] would insert a 0 for an unlisted mode.
        // With promptAnswer[2] = 0, mode 2 gets 0 and mode 1 still gets 1.
        const auto it = m_s.promptAnswer.find(mode);
        return it == m_s.promptAnswer.end() ? 1 : it->second;
    }

private:
    DialogScript& m_s;
};

class ManagerFixture : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        c = MapDrive('C', "c", DRIVE_FIXED);
        d = MapDrive('D', "d", DRIVE_FIXED);
        // The handler captures this fixture, so TearDown must put the previous one back. Each box
        // is recorded before onBox runs, and boxAnswer is read after it, so onBox can choose the
        // answer to the box being shown.
        m_previous = SetPromptHandler([this](const PromptRequest& r) {
            boxes.push_back(r.text);
            if (onBox)
                onBox(r.text);
            return boxAnswer ? boxAnswer : PromptDefaultAnswer(r.style);
        });
        // Yes unless a test says otherwise; 0 would give each box the default answer of its style.
        boxAnswer = IDYES;
        ::unlink(ChangeLog().c_str());
        ::unlink((ChangeLog() + ".tmp").c_str());
    }
    void TearDown() override
    {
        // The manager goes first: `db` belongs to the base class and would otherwise outlive
        // `dialogs`, a member of this class that it points to.
        db.reset();
        SetPromptHandler(m_previous);
        DatabaseFixture::TearDown();
    }
    std::string MapDrive(char letter, const std::string& relative, UINT kind)
    {
        const std::string folder = Map(letter, relative);
        DriveEntry entry;
        entry.folder = folder;
        entry.kind = kind;
        SetDriveEntry(letter, entry);
        return folder;
    }
    // A manager (store closed) reaching the scripted dialogs.
    CSoundseekDatabase& Manager()
    {
        // The new manager is constructed before the old one is destroyed, so a test that needs the
        // old one gone first calls db.reset(). References returned earlier dangle after this.
        db = std::make_unique<CSoundseekDatabase>();
        db->SetDialogs(&dialogs);
        return *db;
    }
    static std::string ChangeLog() { return orbi::filespy::ChangeLogPath(orbi::filespy::ReadScopeName()); }
    // A file of `bytes` at an absolute path (its folders made).
    static std::string PutAt(const std::string& path, const rb::Bytes& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        rb::WriteBytes(path, bytes);
        return path;
    }
    static std::string Wave(const std::string& path) { return PutAt(path, WaveBytes({{"INAM", "Tone"}})); }
    static std::string Orb(const std::string& path, const std::vector<std::string>& names)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(WriteOrb(path, names)) << path;
        return path;
    }
    // Writes a small file; ReadText is the one that reads.
    static std::string Text(const std::string& path) { return PutAt(path, rb::Bytes{'h', 'i'}); }
    // The file paths the database holds, and how many rows hold each.
    PathSet Held() { return ToSet(Column("SELECT Filepath FROM fpo")); }
    // Counts duplicates, which Held() merges: one path in two rows gives 2 here and one entry
    // there.
    std::size_t Rows() { return Column("SELECT Filepath FROM fpo").size(); }
    static PathSet ToSet(const std::vector<std::string>& v) { return PathSet(v.begin(), v.end()); }
    static void WriteLog(const std::string& text)
    {
        const rb::Bytes bytes(text.begin(), text.end());
        rb::WriteBytes(ChangeLog(), bytes);
    }
    static std::string Line(std::string_view op, std::string_view a = {}, std::string_view b = {})
    {
        // When FormatLine gives no line the result is empty and adds nothing to a log. A new
        // folder's line leaves `a` empty and passes the path as `b`.
        return orbi::filespy::FormatLine(op, a, b).value_or("");
    }
    static std::string ReadText(const std::string& path)
    {
        const rb::Bytes bytes = rb::ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
    // Removes the value, so that readers fall back to their default, which a written 0 or empty
    // string would not do. A missing key is ignored.
    static void DeleteSetting(const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, orbi::host::kSettingsKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValue(key, name);
            RegCloseKey(key);
        }
    }
    std::size_t PromptsOfMode(int mode) const
    {
        std::size_t n = 0;
        for (const auto& p : dialogs_script.prompts)
            n += p.first == mode;
        return n;
    }

    std::string d;
    DialogScript dialogs_script;
    // Declared after dialogs_script, which it refers to, so that it is built later and destroyed
    // earlier.
    ScriptedDialogs dialogs{dialogs_script};
    std::vector<std::string> boxes;
    std::function<void(const std::string&)> onBox;
    int boxAnswer = 0;

private:
    PromptHandler m_previous;
};

}  // namespace orbi::db::testing
