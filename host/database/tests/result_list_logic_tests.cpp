// The result list's rules over a vector of rows: comparison, sort, expanding, the menu's
// enabled states, activation, drops and the outside editors.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <array>
#include <thread>

#include "host/database/loader_logic.h"
#include "host/database/result_list_logic.h"
#include "host/database/tests/recording_host.h"
#include "host/database/tests/result_records.h"
#include "host/database/tests/vector_rows.h"
#include "testing/riff_bytes.h"

namespace orbi::db {
namespace {

using testing::RecordedLoad;
using testing::RecordedWave;
using testing::RecordingHost;
using testing::File;
using testing::VectorRows;

// Each test starts with fresh members. The model acts on the outside through Env's callbacks,
// which write into the vectors here, so a test drives the model and then compares what was
// recorded. The callbacks hold the fixture's address, so a model must not outlive its fixture; the
// tests keep theirs as locals.
class ResultList : public ::testing::Test {
protected:
    // audition, expandOnDisplay and settings are read when a callback runs, not when the
    // environment is built. A test can therefore change them after making its model, as the sort
    // and activation tests do.
    ResultListEnvironment Env()
    {
        ResultListEnvironment env;
        env.host = &host;
        env.audition = [this] { return audition; };
        env.expandOnDisplay = [this] { return expandOnDisplay; };
        env.openDocument = [this](const std::string& path) { opened.push_back(path); };
        env.loadPerformance = [this](const std::string& path, int channel) {
            performances.push_back(path + "@" + std::to_string(channel));
        };
        env.selectInTree = [this](SoundseekRecord* record) { treeSelected.push_back(record); };
        env.message = [this](const std::string& text) { messages.push_back(text); };
        // A name that was not set gets an empty string from the map's operator[], which is how the
        // editors test starts with no editor.
        env.setting = [this](const char* name) { return settings[name]; };
        return env;
    }
    RecordingHost host;
    VectorRows rows;
    bool audition = false;
    bool expandOnDisplay = false;
    std::vector<std::string> opened, performances, messages;
    std::vector<SoundseekRecord*> treeSelected;
    std::map<std::string, std::string> settings;
};

TEST_F(ResultList, ComparisonTableEachColumnBothWaysWithFoldersAndNulls)
{
    // The names differ in case, so plain byte order, with B before a, would give the wrong answer
    // for column 0. b and b2 share the time 50, which gives the one 0 in the table.
    auto a = File("apple.wav", kTypeWave, 5000, 100);
    auto b = File("Banana.orb", kTypeOrb, 9000, 50, 32);
    auto b2 = File("cherry.orb", kTypeOrb, 1, 50, 31);
    SoundseekFolderRecord folder;
    folder.SetName("Aardvark");
    struct Case {
        // Column 1 ascending puts the larger size first: 5000 against 9000 gives 1. Column 3
        // ascending puts the smaller time first: 100 against 50 also gives 1. In column 2,
        // sub-kind 31 comes after 32 when ascending.
        int column;
        bool ascending;
        const SoundseekRecord *x, *y;
        int expected;
    } cases[] = {
        {0, true, a.get(), b.get(), -1},   {0, false, a.get(), b.get(), 1},
        {1, true, a.get(), b.get(), 1},    {1, false, a.get(), b.get(), -1},
        {2, true, a.get(), b.get(), -1},   {2, false, a.get(), b.get(), 1},
        {2, true, b2.get(), b.get(), 1},   {2, false, b2.get(), b.get(), -1},
        {3, true, a.get(), b.get(), 1},    {3, false, a.get(), b.get(), -1},
        {3, true, b.get(), b2.get(), 0},
    };
    for (const Case& c : cases) {
        // Sort to reach the column and direction (an empty list).
        CResultListModel model(rows, Env());
        // Sorting again on the current column turns the direction round, so the outcome of this
        // call depends on where the model starts. The second call is made just when the direction
        // is not the wanted one.
        model.Sort(c.column, false);
        if (model.Ascending() != c.ascending)
            model.Sort(c.column, false);
        ASSERT_EQ(model.SortColumn(), c.column);
        ASSERT_EQ(model.Ascending(), c.ascending);
        EXPECT_EQ(model.Compare(c.x, c.y), c.expected) << c.column << " " << c.ascending;
        EXPECT_EQ(model.Compare(c.y, c.x), -c.expected) << c.column << " " << c.ascending;
        // Folders after everything else in every order; null records equal.
        EXPECT_EQ(model.Compare(&folder, c.x), 1);
        // The sign stays the same when the order is descending, so folders do not move to the top.
        EXPECT_EQ(model.Compare(c.x, &folder), -1);
        EXPECT_EQ(model.Compare(nullptr, c.x), 0);
        EXPECT_EQ(model.Compare(c.x, nullptr), 0);
    }
}

TEST_F(ResultList, SortsByNameSizeWithFoldersBelowAndSizesPast2GiB)
{
    CResultListModel list(rows, Env());
    SoundseekFolderRecord folder;
    folder.SetName("AAA");
    list.InsertRecord(&folder, false);
    list.InsertFile(File("zeta.wav", kTypeWave, 2000), false);
    // File stores the size as a signed 32-bit number, where 3000000000 becomes -1294967296. The
    // list must read it back as unsigned, or Alpha.wav would rank as the smallest file instead of
    // the largest.
    list.InsertFile(File("Alpha.wav", kTypeWave, 3000000000u), false);
    list.InsertFile(File("mid.orb", kTypeOrb, 5000, 0, 32, {"One", "Two"}), true);
    EXPECT_EQ(rows.Names(), "AAA,zeta.wav,Alpha.wav,mid.orb,>One,>Two");
    list.Sort(0, true);
    // expandOnDisplay is off, so the sort brings mid.orb back without the instrument rows it had.
    EXPECT_EQ(rows.Names(), "Alpha.wav,mid.orb,zeta.wav,AAA");
    list.Sort(0, false);  // the same column: descending
    EXPECT_EQ(rows.Names(), "zeta.wav,mid.orb,Alpha.wav,AAA");
    list.Sort(1, false);  // another column: ascending, the largest first
    EXPECT_EQ(rows.Names(), "Alpha.wav,mid.orb,zeta.wav,AAA");
    list.Sort(1, false);
    EXPECT_EQ(rows.Names(), "zeta.wav,mid.orb,Alpha.wav,AAA");
    expandOnDisplay = true;
    // With true the sort keeps the column's direction instead of turning it round, so the sizes
    // stay 2000, 5000, 3000000000. The instruments return under mid.orb because expandOnDisplay is
    // now on.
    list.Sort(1, true);
    EXPECT_EQ(rows.Names(), "zeta.wav,mid.orb,>One,>Two,Alpha.wav,AAA");
    // Path mode sorts by the paths.
    EXPECT_TRUE(list.SetFirstColumnMode(1));
    EXPECT_FALSE(list.SetFirstColumnMode(1));
}

TEST_F(ResultList, ExpandCollapseToggleAndClearOwnership)
{
    CResultListModel list(rows, Env());
    auto orb = File("a.orb", kTypeOrb, 0, 0, 32, {"I1", "I2"});
    // Taken before the move, which leaves orb null. The address stays good until Clear destroys
    // the record.
    SoundseekFileRecord* orbRecord = orb.get();
    list.InsertFile(std::move(orb), false);
    list.InsertFile(File("b.orb", kTypeOrb, 0, 0, 32, {"J1"}), false);
    list.InsertFile(File("c.wav", kTypeWave), false);
    list.InsertFile(File("d.orb", kTypeOrb, 0, 0, 32), false);
    EXPECT_EQ(rows.Names(), "a.orb,b.orb,c.wav,d.orb");
    list.ExpandAll();
    EXPECT_EQ(rows.Names(), "a.orb,>I1,>I2,b.orb,>J1,c.wav,d.orb");
    list.ExpandAll();  // already expanded: no second copy
    EXPECT_EQ(rows.Names(), "a.orb,>I1,>I2,b.orb,>J1,c.wav,d.orb");
    list.CollapseAll();
    EXPECT_EQ(rows.Names(), "a.orb,b.orb,c.wav,d.orb");
    // The record carries its own expanded flag, which collapsing must reset along with removing
    // the rows.
    EXPECT_EQ(orbRecord->expanded, 0);
    // Two icon clicks show and hide the instruments; no toggle for a file without any.
    EXPECT_TRUE(list.ToggleRow(0));
    EXPECT_EQ(rows.Names(), "a.orb,>I1,>I2,b.orb,c.wav,d.orb");
    EXPECT_TRUE(list.ToggleRow(0));
    EXPECT_EQ(rows.Names(), "a.orb,b.orb,c.wav,d.orb");
    EXPECT_FALSE(list.ToggleRow(2));
    EXPECT_FALSE(list.ToggleRow(3));
    // Clear destroys the file records it owns, never the tree's folders.
    SoundseekFolderRecord folder;
    folder.SetName("kept");
    list.InsertRecord(&folder, false);
    list.Clear();
    EXPECT_EQ(rows.Count(), 0);
    EXPECT_EQ(folder.Name(), "kept");
}

TEST_F(ResultList, MenuEnableTableWhole)
{
    auto orb = File("a.orb", kTypeOrb, 0, 0, 32, {"I"});
    auto orb2 = File("b.orb", kTypeOrb);
    auto wave = File("w.wav", kTypeWave);
    auto perf = File("p.zrp", kTypePerformance);
    SoundseekFolderRecord folder;
    SoundseekRecord drive;
    drive.kind = kKindCdDrive;
    SoundseekRecord* instrument = orb->children[0].get();
    // load, copyToPalette, edit, properties, details, sync, convert
    struct Case {
        std::vector<SoundseekRecord*> selection;
        bool details;
        // With more than one record selected the last three are 0 whatever details says. Convert
        // is 1 for a single orb or folder but 0 for an instrument inside an orb, and the details
        // command needs a single record with the flag on.
        std::array<bool, 7> expected;
    } cases[] = {
        {{orb.get()}, false, {1, 0, 1, 1, 0, 1, 1}},
        {{orb.get()}, true, {1, 0, 1, 1, 1, 1, 1}},
        {{orb.get(), orb2.get()}, true, {1, 0, 1, 1, 0, 0, 0}},
        {{instrument}, true, {1, 0, 1, 1, 1, 1, 0}},
        {{wave.get()}, false, {1, 1, 1, 1, 0, 1, 0}},
        {{perf.get()}, true, {1, 1, 1, 1, 1, 1, 0}},
        {{&folder}, true, {0, 0, 0, 0, 0, 0, 1}},
        {{&drive}, true, {0, 0, 0, 0, 0, 0, 0}},
        {{orb.get(), wave.get()}, false, {1, 1, 1, 1, 0, 0, 0}},
        {{orb.get(), wave.get()}, true, {1, 1, 1, 1, 0, 0, 0}},
        {{&folder, orb.get()}, true, {1, 1, 1, 1, 0, 0, 0}},
        {{}, true, {0, 0, 0, 0, 0, 0, 0}},
    };
    // Must stay in the order of the expected columns, since both are read with the same index c.
    const int commands[] = {kCmdLoad, kCmdCopyToPalette, kCmdEdit, kCmdProperties, kCmdDetails, kCmdSyncDirectory,
                            kCmdConvert};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ResultMenuState state = MenuStateFor(cases[i].selection, cases[i].details);
        for (std::size_t c = 0; c < 7; ++c)
            EXPECT_EQ(state.Enabled(commands[c]), cases[i].expected[c]) << "case " << i << " command " << commands[c];
        EXPECT_FALSE(state.Enabled(kCmdCopyLocally));
    }
}

TEST_F(ResultList, DetailsFileChmThenHlp)
{
    const std::string dir = orbi::testing::ScratchPath("details");
    std::filesystem::create_directories(dir);
    auto orb = File("x.orb", kTypeOrb);
    // The name without its extension links the file to its help: Piano.orb leads to Piano.hlp and
    // Piano.chm in the same folder. Piano.orb itself is not created.
    orb->path = dir + "/Piano.orb";
    auto wave = File("w.wav", kTypeWave);
    EXPECT_EQ(DetailsFileOf(orb.get()), "");
    std::ofstream(dir + "/Piano.hlp") << "h";
    EXPECT_EQ(DetailsFileOf(orb.get()), dir + "/Piano.hlp");
    std::ofstream(dir + "/Piano.chm") << "c";
    // Piano.hlp is still there, so this shows .chm winning over .hlp and not just being found.
    EXPECT_EQ(DetailsFileOf(orb.get()), dir + "/Piano.chm");
    EXPECT_EQ(DetailsFileOf(wave.get()), "");

    rows.rows.clear();
    CResultListModel list(rows, Env());
    list.InsertFile(std::move(orb), false);
    rows.Select({0});
    // Here the model works out the details flag from the selected row, where the table test passed
    // it in by hand.
    EXPECT_TRUE(list.MenuState().details);
}

TEST_F(ResultList, ActivationByKind)
{
    CResultListModel list(rows, Env());
    list.InsertFile(File("a.orb", kTypeOrb, 0, 0, 32, {"I0", "I1"}), true);
    list.InsertFile(File("w.wav", kTypeWave), false);
    list.InsertFile(File("p.zrp", kTypePerformance), false);
    SoundseekFolderRecord folder;
    list.InsertRecord(&folder, false);
    SoundseekRecord other;
    other.kind = kTypeCrv;
    list.InsertRecord(&other, false);
    // a.orb, I0, I1, w.wav, p.zrp, folder, other
    list.DoubleClick(0);
    list.DoubleClick(2);
    // In a recorded load the second value is the instrument's index in its file, or -1 for the
    // whole file. Row 2 is I1, hence 1. The third value is the channel, 255 for a plain double
    // click.
    EXPECT_EQ(host.loads, (std::vector<RecordedLoad>{{"/snd/a.orb", -1, 255, 255, true}, {"/snd/a.orb", 1, 255, 255, true}}));
    // Audition with one selected row: the current channel; not with two, not for a drop.
    audition = true;
    rows.Select({1});
    host.loads.clear();
    list.DoubleClick(1);
    // The second and third arguments change places in the record: 2 becomes its fourth value and 7
    // its channel. As a drop it keeps channel 7 in spite of audition and the single selection,
    // where the double click before it got 250.
    list.ActivateRecord(rows.At(1), 2, 7, true, true);
    rows.Select({0, 1});
    list.DoubleClick(0);
    EXPECT_EQ(host.loads, (std::vector<RecordedLoad>{{"/snd/a.orb", 0, 250, 255, true},
                                                     {"/snd/a.orb", 0, 7, 2, true},
                                                     {"/snd/a.orb", -1, 255, 255, true}}));
    // A double click whose click hit the icon loads nothing.
    host.loads.clear();
    list.SetClickOnIcon(true);
    list.DoubleClick(0);
    EXPECT_TRUE(host.loads.empty());
    list.SetClickOnIcon(false);
    // Wave, performance (opened; dropped: the channel or all), folder, other.
    list.DoubleClick(3);
    EXPECT_EQ(host.waves, (std::vector<RecordedWave>{{"/snd/w.wav", true}}));
    // False does not mean that nothing happened: the path still went to openDocument, as the check
    // of opened shows.
    EXPECT_FALSE(list.ActivateRecord(rows.At(4), 255, 255, true, false));
    list.ActivateRecord(rows.At(4), 0, 3, true, true);
    // Channel 3 is passed on as it is, while 250 reaches loadPerformance as -1.
    list.ActivateRecord(rows.At(4), 0, 250, true, true);
    EXPECT_EQ(opened, std::vector<std::string>{"/snd/p.zrp"});
    EXPECT_EQ(performances, (std::vector<std::string>{"/snd/p.zrp@3", "/snd/p.zrp@-1"}));
    EXPECT_TRUE(list.ActivateRecord(&folder, 255, 255, true, false));
    EXPECT_EQ(treeSelected, std::vector<SoundseekRecord*>{&folder});
    EXPECT_FALSE(list.ActivateRecord(&other, 255, 255, true, false));
    EXPECT_FALSE(list.ActivateRecord(nullptr, 255, 255, true, false));
    EXPECT_TRUE(list.Execute(kCmdLoad, 3));
    EXPECT_EQ(host.waves.size(), 2u);
}

TEST_F(ResultList, DropsWithShiftRaiseTheChannelAndOnlyTheLastNotifies)
{
    CResultListModel list(rows, Env());
    list.InsertFile(File("a.orb", kTypeOrb, 0, 0, 32, {"I0", "I1", "I2"}), true);
    list.InsertFile(File("p.zrp", kTypePerformance), false);
    list.InsertFile(File("w.wav", kTypeWave), false);
    // a.orb, I0, I1, I2, p.zrp, w.wav
    rows.Select({1, 2, 3, 4});
    // The drop loads the selected instruments, not just the dragged one. p.zrp is selected as well
    // but gives no load, so the notifying true belongs to I2, the last instrument, and not to the
    // last selected row.
    list.Drop(rows.At(1), 0, 4, true);
    EXPECT_EQ(host.loads, (std::vector<RecordedLoad>{{"/snd/a.orb", 0, 4, 0, false},
                                                     {"/snd/a.orb", 1, 5, 0, false},
                                                     {"/snd/a.orb", 2, 6, 0, true}}));
    // Without Shift: one channel for all.
    host.loads.clear();
    list.Drop(rows.At(1), 1, 4, false);
    EXPECT_EQ(host.loads.back().channel, 4);
    EXPECT_EQ(host.loads[0].channel, 4);
    // Past channel 15 instruments are left out; the last loaded notifies.
    host.loads.clear();
    list.Drop(rows.At(1), 0, 14, true);
    // Starting at 14, I0 gets 14 and I1 gets 15; I2 would need 16 and is skipped. The true must
    // then move to I1, or this drop would end without a notifying load.
    EXPECT_EQ(host.loads, (std::vector<RecordedLoad>{{"/snd/a.orb", 0, 14, 0, false}, {"/snd/a.orb", 1, 15, 0, true}}));
    // Only a performance selected: the dragged record, as dropped.
    rows.Select({4});
    list.Drop(rows.At(4), 0, 9, true);
    // performances was not cleared, so the single entry also shows that the three earlier drops,
    // with p.zrp in their selection, did not load it.
    EXPECT_EQ(performances, std::vector<std::string>{"/snd/p.zrp@9"});
    // Nothing selected: the dragged record, not dropped.
    rows.Select({});
    host.waves.clear();
    list.Drop(rows.At(5), 0, 3, false);
    EXPECT_EQ(host.waves, (std::vector<RecordedWave>{{"/snd/w.wav", true}}));
}

TEST_F(ResultList, DragFormats)
{
    SoundseekFolderRecord folder;
    // Several kinds share a format, such as 30 and 500. A kind without a drag format gives 0, as a
    // null record does.
    struct Case {
        std::int32_t kind;
        std::int32_t format;
    } cases[] = {{30, kResultDragInstrument}, {500, kResultDragInstrument}, {40, kResultDragWave}, {70, kResultDragWave},
                 {20, kResultDragArticulation}, {50, kResultDragPerformance}, {60, kResultDragPerformance}, {1000, 0},
                 {5001, 0}, {10000, 0}};
    for (const Case& c : cases) {
        SoundseekRecord record;
        record.kind = c.kind;
        EXPECT_EQ(DragFormatOf(&record), c.format) << c.kind;
    }
    EXPECT_EQ(DragFormatOf(nullptr), 0);
}

// A program that writes its working folder and arguments, one a line, then "end".
std::string RecordingProgram(const std::string& dir)
{
    const std::string program = dir + "/editor.sh";
    // The script writes to a .tmp file and renames it at the end, so the output appears with its
    // full contents and a waiting test cannot read half of it. The quoted "$@" keeps an argument
    // with spaces whole. The temporary stream closes with the statement, so the script is complete
    // before it is run.
    std::ofstream(program) << "#!/bin/sh\nout=\"$0.out\"\npwd > \"$out.tmp\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> "
                              "\"$out.tmp\"; done\nmv \"$out.tmp\" \"$out\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

std::vector<std::string> WaitLines(const std::string& path)
{
    // Waits up to 6000 times 5 ms, at least 30 seconds. If the file does not come, the stream
    // fails to open and the result is empty, so the caller's comparison fails instead of hanging.
    for (int i = 0; i < 6000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The runs share one output path, so a file left here would be taken for the answer of the
    // next run.
    std::filesystem::remove(path);
    return lines;
}

TEST_F(ResultList, EditStartsTheEditorsWithArgumentVectors)
{
    // canonical needs an existing path, so the folder is made first. It resolves links, so that
    // the expected folder can match the one pwd prints.
    const std::string dir = std::filesystem::canonical(
        [] { auto d = orbi::testing::ScratchPath("editors"); std::filesystem::create_directories(d); return d; }());
    const std::string install = dir + "/install";
    std::filesystem::create_directories(install);
    const std::string program = RecordingProgram(dir);
    CResultListModel list(rows, Env());
    auto orb = File("x.orb", kTypeOrb, 0, 0, 32, {"I0", "I1", "I2"});
    // Quotes, spaces and something that looks like an option are part of one file name. It has to
    // reach the editor as a single argument, which a command line split at spaces would break.
    orb->path = dir + "/My \"quoted\" -c9 file.orb";
    list.InsertFile(std::move(orb), true);
    list.InsertFile(File("w.wav", kTypeWave), false);
    // x.orb, I0, I1, I2, w.wav: nothing set gives the message, for waves too.
    list.Execute(kCmdEdit, 0);
    list.Execute(kCmdEdit, 4);
    EXPECT_EQ(messages, (std::vector<std::string>{kNoEditorText, kNoEditorText}));
    // The model was built before these were set, so Execute must look them up when it runs.
    settings["PatchEditor"] = program;
    settings["WaveEditor"] = program;
    settings["InstallDirectory"] = install;
    const std::string path = dir + "/My \"quoted\" -c9 file.orb";
    list.Execute(kCmdEdit, 0);
    EXPECT_EQ(WaitLines(program + ".out"), (std::vector<std::string>{install, path}));
    list.Execute(kCmdEdit, 3);
    // Row 3 is I2, whose index counted from 0 is 2, hence -i2. The row of the whole file gets
    // neither -i2 nor -d.
    EXPECT_EQ(WaitLines(program + ".out"), (std::vector<std::string>{install, path, "-i2", "-d"}));
    list.Execute(kCmdEdit, 4);
    EXPECT_EQ(WaitLines(program + ".out"), (std::vector<std::string>{install, "/snd/w.wav"}));
    EXPECT_EQ(messages.size(), 2u);
}

}  // namespace
}  // namespace orbi::db
