// The spy scan: one table of change-log lines applied to the database, a rebuild the log asks
// for, a stop in the middle of the log and the answer that goes on.
#include "host/database/tests/manager_fixture.h"

#include <sys/stat.h>

namespace orbi::db::testing {
namespace {

namespace fs = orbi::filespy;

// Stands in for the attached component and records what the database asks of it. RescanAndSearch
// folds both arguments into one string, so "/selected/" without a suffix shows that the path came
// back and that rescan was false.
struct ComponentDouble : ISoundseekComponent {
    std::string TakeSelectedFolderPath() override
    {
        ++taken;
        return "/selected/";
    }
    void RefreshTree() override { ++trees; }
    void RescanAndSearch(const std::string& path, bool rescan) override
    {
        handedBack.push_back(path + (rescan ? " rescan" : ""));
    }
    int taken = 0;
    int trees = 0;
    std::vector<std::string> handedBack;
};

class SpyScan : public ManagerFixture {
protected:
    // Opens the store with create and then loads the scan filters, so call it before adding files
    // or scanning. The open is checked with EXPECT because ASSERT needs a function that returns
    // void.
    CSoundseekDatabase& Open()
    {
        CSoundseekDatabase& m = Manager();
        EXPECT_EQ(m.Store().Open(true), 0);
        m.LoadScanFilters();
        return m;
    }
    // Held paths below `folder`, relative to it.
    PathSet HeldBelow(const std::string& folder)
    {
        // The slash after the folder is part of the match. Without it "/row1" would also take in
        // the files of "/row10", and the cut would leave a wrong relative path.
        PathSet out;
        for (const std::string& p : Held())
            if (p.rfind(folder + "/", 0) == 0)
                out.insert(p.substr(folder.size() + 1));
        return out;
    }
    // Runs a scan with a dialog of its own, which has to live until SpyScan returns because the
    // scan gets a bare pointer. The manager must already be open.
    void Scan(bool keepView = false)
    {
        std::unique_ptr<ISoundseekProgress> dialog = dialogs.CreateBuildDialog();
        db->SpyScan(keepView, dialog.get());
    }
    // Makes the target's parent folder first, since a rename does not create folders. The source's
    // parent stays behind: moving x/a.wav to y/b.wav leaves an empty x.
    static void Move(const std::string& from, const std::string& to)
    {
        std::filesystem::create_directories(std::filesystem::path(to).parent_path());
        std::filesystem::rename(from, to);
    }
};

// The rows share one database and one component. Each works in a numbered folder of its own and is
// judged by the files held below it, so files left by earlier rows do not count.
TEST_F(SpyScan, EachLineOfTheChangeLog)
{
    CSoundseekDatabase& m = Open();
    ComponentDouble component;
    m.AttachComponent(&component);
    const auto add = [&](const std::string& path) { EXPECT_EQ(m.AddFile(path.c_str()), kStatusAdded) << path; };
    // The arrange function prepares disk and store and returns the log's text. The walks flag says
    // whether the scan must report going through a folder.
    struct Row {
        const char* name;
        std::function<std::string(const std::string& f)> arrange;  // answers the log's text
        PathSet expected;
        bool walks;
    };
    const std::vector<Row> rows = {
        {"ORW", [&](const std::string& f) { return Line(fs::kOpChanged, Wave(f + "/a.wav")); }, {"a.wav"}, false},
        {"OWr", [&](const std::string& f) { return Line(fs::kOpWritten, Wave(f + "/a.wav")); }, {"a.wav"}, false},
        {"ORW of a file out of scope",
         [&](const std::string& f) { return Line(fs::kOpChanged, Text(f + "/a.txt")); }, {}, false},
        {"Del",
         [&](const std::string& f) {
             // Two files are held and one is deleted, so the row also shows that the neighbour in
             // the same folder is left alone.
             add(Wave(f + "/a.wav"));
             add(Wave(f + "/b.wav"));
             std::filesystem::remove(f + "/a.wav");
             return Line(fs::kOpDeleted, f + "/a.wav");
         },
         {"b.wav"}, false},
        {"Ren with a bare name",
         [&](const std::string& f) {
             add(Wave(f + "/a.wav"));
             // The rename happens on disk before the scan, as a log tells of things already done.
             // The second field has no folder, so the new file is looked for beside the old one.
             Move(f + "/a.wav", f + "/b.wav");
             return Line(fs::kOpRenamed, f + "/a.wav", "b.wav");
         },
         {"b.wav"}, false},
        {"Ren with a full path",
         [&](const std::string& f) {
             add(Wave(f + "/x/a.wav"));
             Move(f + "/x/a.wav", f + "/y/b.wav");
             return Line(fs::kOpRenamed, f + "/x/a.wav", f + "/y/b.wav");
         },
         {"y/b.wav"}, false},
        {"Dir renamed",
         [&](const std::string& f) {
             // One file sits directly in the folder and one a level deeper, so the new paths must
             // be right at both depths.
             add(Wave(f + "/old/s/a.wav"));
             add(Wave(f + "/old/b.wav"));
             Move(f + "/old", f + "/new");
             return Line(fs::kOpFolder, f + "/old", f + "/new");
         },
         {"new/s/a.wav", "new/b.wav"}, true},
        {"Dir with an empty second field",
         [&](const std::string& f) {
             add(Wave(f + "/gone/a.wav"));
             add(Wave(f + "/gone/in/b.wav"));
             add(Wave(f + "/kept.wav"));
             // This file is on disk but was not added. It must stay out of the result: a deleted
             // folder takes its records away and starts no search of what is left around it.
             Wave(f + "/unindexed.wav");
             std::filesystem::remove_all(f + "/gone");
             return Line(fs::kOpFolder, f + "/gone");
         },
         {"kept.wav"}, false},
        {"Dir with both fields equal",
         [&](const std::string& f) {
             // Nothing is added beforehand, so both files can only be held because the scan walked
             // the folder and the one inside it.
             Wave(f + "/fresh/a.wav");
             Wave(f + "/fresh/deep/b.wav");
             return Line(fs::kOpFolder, f + "/fresh", f + "/fresh");
         },
         {"fresh/a.wav", "fresh/deep/b.wav"}, true},
        {"Mov to a folder",
         [&](const std::string& f) {
             add(Wave(f + "/m1/a.wav"));
             Move(f + "/m1", f + "/m2");
             return Line(fs::kOpMoved, f + "/m1", f + "/m2");
         },
         {"m2/a.wav"}, true},
        {"Mov to an Orb file",
         [&](const std::string& f) {
             // The target is a single file, so unlike the move of a folder above it needs no walk.
             add(Orb(f + "/p/a.orb", {"Organ"}));
             Move(f + "/p/a.orb", f + "/q/b.orb");
             return Line(fs::kOpMoved, f + "/p/a.orb", f + "/q/b.orb");
         },
         {"q/b.orb"}, false},
        {"Mov to a text file",
         [&](const std::string& f) {
             // The target is out of scope and is not added. The record under the old path is
             // expected to stay, although that file is gone from disk.
             add(Wave(f + "/a.wav"));
             Move(f + "/a.wav", f + "/a.txt");
             return Line(fs::kOpMoved, f + "/a.wav", f + "/a.txt");
         },
         {"a.wav"}, false},
        {"a line longer than the limit, skipped whole",
         [&](const std::string& f) {
             // Cut into pieces, the line's end would read as a line of its own.
             const std::string tail = "ORW*" + Wave(f + "/evil.wav") + "*\n";
             // With a limit of L bytes, "Del*" and the filler make 4 + (L - 5) = L - 1 bytes, so
             // the tail starts where a reader filling an L-byte buffer, terminator included, would
             // begin its next piece. The file evil.wav exists, so its absence from the result
             // means the tail was not applied.
             const std::string line = "Del*" + std::string(fs::kMaxLineBytes - 5, 'x') + tail;
             EXPECT_GE(line.size(), 600u - 100u);
             return line + Line(fs::kOpChanged, Wave(f + "/ok.wav"));
         },
         {"ok.wav"}, false},
        {"a field that does not decode",
         [&](const std::string& f) {
             // The file is created under its literal name, so a scan that used the field undecoded
             // would find it. The good line after it shows that one bad field does not end the
             // scan.
             Wave(f + "/bad%zz.wav");
             return "ORW*" + f + "/bad%zz.wav*\n" + Line(fs::kOpChanged, Wave(f + "/good.wav"));
         },
         {"good.wav"}, false},
        {"an unknown op",
         [&](const std::string& f) { return "XYZ*" + Wave(f + "/u.wav") + "*\n" + "ORWX*" + f + "/u.wav*\n"; },
         {}, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string f = c + "/row" + std::to_string(n++);
        std::filesystem::create_directories(f);
        // The arrange function runs here, before the recorded calls are cleared, so what it does
        // while adding files is not counted as the scan's work.
        WriteLog(row.arrange(f));
        dialogs_script.calls.clear();
        component.handedBack.clear();
        // The view is kept in this test, which is why the selected folder is expected to be handed
        // back below.
        Scan(true);
        EXPECT_EQ(HeldBelow(f), row.expected);
        // Both names must be gone: the log itself and the ".tmp" name under which a scan holds the
        // lines it has taken over.
        EXPECT_FALSE(std::filesystem::exists(ChangeLog()));
        EXPECT_FALSE(std::filesystem::exists(ChangeLog() + ".tmp"));
        const auto& calls = dialogs_script.calls;
        const bool walked = std::any_of(calls.begin(), calls.end(),
                                        [](const std::string& s) { return s.rfind("ShowDirectory", 0) == 0; });
        // A folder walk shows itself by calls that begin with "ShowDirectory".
        EXPECT_EQ(walked, row.walks);
        // The closing report is the same for every row, also for those whose lines change nothing.
        EXPECT_EQ(calls.back(), "Change 9 ");
        EXPECT_EQ(component.handedBack, std::vector<std::string>{"/selected/"});
        EXPECT_TRUE(m.FolderListStale());
    }
}

// Runs once with ScopeOn set and once without. The rebuild must happen both times, while the
// monitor switch is called only in the first round.
TEST_F(SpyScan, LostChangesRebuildAndSwitchTheMonitorOn)
{
    const std::string stale = Wave(c + "/stale.wav");
    // This file is not added by hand and no log line names it, so in the first round the rebuild
    // alone can bring it in.
    const std::string present = Wave(c + "/present.wav");
    for (const DWORD scopeOn : {1u, 0u}) {
        SCOPED_TRACE(scopeOn);
        // Written before the manager is opened, so the value is in place for whatever reads it
        // from then on.
        reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", scopeOn);
        CSoundseekDatabase& m = Open();
        Wave(stale);
        // The file is held and then deleted with no log line to tell of it. Its record can go only
        // through the rebuild.
        EXPECT_EQ(m.AddFile(stale.c_str()), kStatusAdded);
        std::filesystem::remove(stale);
        int switched = 0;
        m.SetFileMonitorSwitch([&] { ++switched; });
        // A line after the rebuild is still applied; the rebuild's own open starts no second scan.
        const std::string later = Wave(c + "/later.wav");
        WriteLog(Line(fs::kOpRebuild) + Line(fs::kOpChanged, later));
        // Drops the calls and answers gathered while arranging, so the scan starts with an empty
        // script.
        dialogs_script = {};
        Scan();
        EXPECT_EQ(Held(), (PathSet{present, later}));
        EXPECT_EQ(switched, scopeOn ? 1 : 0);
        EXPECT_EQ(PromptsOfMode(2), 1u);
        EXPECT_EQ(PromptsOfMode(1), 0u);
        // Leaves the disk as the first round found it. The manager is let go after that, so the
        // second round starts with one that has seen the other ScopeOn value.
        std::filesystem::remove(later);
        db.reset();
    }
}

TEST_F(SpyScan, AStopLeavesTheRestForTheNextScanAndTheAnswerTwoGoesOn)
{
    CSoundseekDatabase& m = Open();
    std::vector<std::string> files;
    std::vector<std::string> lines;
    for (int i = 1; i <= 6; ++i) {
        // File names count from 1 and the vector from 0, so files[2] is f3.wav and belongs to the
        // third line.
        files.push_back(Wave(c + "/f" + std::to_string(i) + ".wav"));
        lines.push_back(Line(fs::kOpChanged, files.back()));
    }
    std::string text;
    for (const std::string& l : lines)
        text += l;
    WriteLog(text);
    // Stop at line 3: its file was added before the report; line 3 comes back with commas.
    dialogs_script.answer = [&](const std::string& call, const std::string& path) {
        return call == "Change 0" && path == files[2] ? 1 : 0;
    };
    Scan();
    EXPECT_EQ(Held(), (PathSet{files[0], files[1], files[2]}));
    // The line that was stopped at keeps its op and path with commas for separators, and the three
    // lines not reached follow byte for byte.
    EXPECT_EQ(ReadText(ChangeLog() + ".tmp"), "ORW," + files[2] + ",\n" + lines[3] + lines[4] + lines[5]);
    EXPECT_FALSE(std::filesystem::exists(ChangeLog() + ".rem"));

    // The next scan takes the rest up first; a new log waiting is taken in a second pass.
    const std::string seventh = Wave(c + "/f7.wav");
    // Now two sources wait: the ".tmp" rest with f3 to f6 and a new log with f7. One scan has to
    // empty both.
    WriteLog(Line(fs::kOpChanged, seventh));
    dialogs_script.answer = [&](const std::string& call, const std::string& path) {
        // This answer comes at f5 and does not stop the scan: f6 and the new log's f7 are still
        // expected to be held.
        return call == "Change 0" && path == files[4] ? kProgressContinue : 0;
    };
    Scan();
    PathSet all(files.begin(), files.end());
    all.insert(seventh);
    EXPECT_EQ(Held(), all);
    EXPECT_FALSE(std::filesystem::exists(ChangeLog() + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(ChangeLog()));
    (void)m;
}

// A ".tmp" that is a symbolic link is not read. Both logs name the same existing file, so an empty
// store after the first scan shows that neither was applied in it.
TEST_F(SpyScan, ATakenOverLogThatIsALinkIsRefusedAndRemoved)
{
    CSoundseekDatabase& m = Open();
    const std::string file = Wave(c + "/a.wav");
    const std::string real = Root() + "/elsewhere.log";
    rb::WriteBytes(real, [&] {
        const std::string l = Line(fs::kOpChanged, file);
        return rb::Bytes(l.begin(), l.end());
    }());
    std::filesystem::create_symlink(real, ChangeLog() + ".tmp");
    WriteLog(Line(fs::kOpChanged, file));
    Scan();
    EXPECT_TRUE(Held().empty());
    // Removing the link must leave its target alone. The next check asks is_symlink, which looks
    // at the link itself, where exists would follow it.
    EXPECT_TRUE(std::filesystem::exists(real));
    EXPECT_FALSE(std::filesystem::is_symlink(ChangeLog() + ".tmp"));
    // The monitor's own log is taken at the next scan.
    Scan();
    EXPECT_EQ(Held(), PathSet{file});
    (void)m;
}

// The files of ADD lines a scan applied, in order.
std::vector<std::string> Added(const std::vector<std::string>& calls)
{
    std::vector<std::string> out;
    // The space after the number is part of the prefix, so a longer number with the same digits
    // does not match. What follows the prefix is the path.
    const std::string add = "Change " + std::to_string(4096) + " ";
    for (const std::string& call : calls)
        if (call.rfind(add, 0) == 0)
            out.push_back(call.substr(add.size()));
    return out;
}

// Three logs run against one store: one that changes nothing, one with many repeated lines, and
// one where a rename stands between repeated lines.
TEST_F(SpyScan, EachFileIsAppliedOnceAndFilesAsTheStoreHoldsThemAskNothing)
{
    CSoundseekDatabase& m = Open();
    const std::string held = Wave(c + "/held.wav");
    const std::string changed = Wave(c + "/changed.wav");
    ASSERT_EQ(m.AddFile(held.c_str()), kStatusAdded);
    ASSERT_EQ(m.AddFile(changed.c_str()), kStatusAdded);
    // On disk but not in the store, while the next path is in neither.
    const std::string fresh = Wave(c + "/fresh.wav");
    const std::string neverHeld = c + "/never.wav";

    // Lines that change nothing: a file as the store holds it, a deleted file it never held.
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += Line(fs::kOpChanged, held) + Line(fs::kOpDeleted, neverHeld);
    WriteLog(text);
    // This call takes no dialog, so a dialog made here was made by the database. Scan would make
    // one itself and spoil the count of zero below.
    m.ApplyWaitingChanges(false);
    EXPECT_EQ(PromptsOfMode(1), 0u);
    EXPECT_EQ(dialogs_script.dialogsMade, 0);
    EXPECT_FALSE(std::filesystem::exists(ChangeLog()));
    EXPECT_FALSE(std::filesystem::exists(ChangeLog() + ".tmp"));

    // A changed file and a new one among many lines: one prompt, each file applied once, in
    // the order of its last line.
    PutAt(changed, WaveBytes({{"INAM", "Another longer take"}}));
    text.clear();
    // The last lines of the three files are numbers 298, 299 and 300, in the order fresh, held,
    // changed. The held file drops out because it has not changed, which leaves fresh and then
    // changed.
    for (int i = 0; i < 100; ++i)
        text += Line(fs::kOpChanged, fresh) + Line(fs::kOpChanged, held) + Line(fs::kOpChanged, changed);
    WriteLog(text);
    m.ApplyWaitingChanges(false);
    EXPECT_EQ(PromptsOfMode(1), 1u);
    EXPECT_EQ(Added(dialogs_script.calls), (std::vector<std::string>{fresh, changed}));
    // The program's dialog is told how many changes there are to apply, so it can show how far it is.
    EXPECT_EQ(dialogs_script.changeTotals, (std::vector<int>{2}));
    EXPECT_EQ(Held(), (PathSet{held, changed, fresh}));
    EXPECT_EQ(Rows(), 3u);
    EXPECT_FALSE(std::filesystem::exists(ChangeLog() + ".tmp"));

    // Lines of other kinds keep their place: a file written, renamed, then written again
    // under its new name ends held once, under the new name.
    const std::string before = Wave(c + "/before.wav");
    const std::string after = c + "/after.wav";
    // By the time of the scan the old name is gone from disk, so the first two lines name a
    // missing file and the rename and the later lines decide the result.
    std::filesystem::rename(before, after);
    WriteLog(Line(fs::kOpChanged, before) + Line(fs::kOpChanged, before) + Line(fs::kOpRenamed, before, after) +
             Line(fs::kOpChanged, after) + Line(fs::kOpChanged, after));
    dialogs_script.calls.clear();
    Scan();
    EXPECT_EQ(Held(), (PathSet{held, changed, fresh, after}));
}

}  // namespace
}  // namespace orbi::db::testing
