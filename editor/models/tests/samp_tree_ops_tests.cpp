// The sample tree's decisions: the escape table and the names that would point elsewhere,
// the order of groups and samples, which paths are imported, a folder's "*.wa?" files, the
// File exists answers of one command, the compressed check and the Sample properties checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "editor/models/samp_tree_ops.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "testing/private_folders.h"

namespace {

using namespace orbiedit;

// Checks the decisions behind the sample tree's commands without a window: how names are written
// to disk, how samples are grouped and sorted, what gets imported, when an export may overwrite,
// and which sample properties are accepted. The functions take plain values, a CVoxFile or a real
// folder, and the overwrite prompt is a callback, so a test can script the answers. ExportAnswers
// is the one with memory: an answer for all files lasts as long as the object, so each command
// needs its own.
TEST(SampTreeEscape, TheWholeTableAndTheNamesThatWouldPointElsewhere)
{
    // A forbidden character becomes "^" and a letter, and "^" itself becomes "^h", so a name that
    // already holds "^h" is written "^hh" and cannot be mistaken for an escaped one. Dots are
    // escaped just when they are the whole name, "." or "..", which would name a folder; "...x"
    // stays as it is. An empty name still needs a file name and gets "^e".
    const struct {
        const char* name;
        const char* written;
    } cases[] = {
        {"a/b:c", "a^fb^cc"},
        {"\"*/:<>?\\^|", "^q^x^f^c^a^z^y^b^h^i"},
        {"plain name.1", "plain name.1"},
        {"^h", "^hh"},
        {"", "^e"},
        {".", "^d"},
        {"..", "^d^d"},
        {"...x", "...x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeSampleFileName(c.name), c.written) << c.name;
}

TEST(SampTreeRows, GroupsByNameSamplesByPitchThenNameDeletedAbsentStrayGroupsToZero)
{
    CVoxFile file;
    file.AddWaveGroup("Strings");  // 0
    file.AddWaveGroup("Brass");    // 1
    const auto add = [&file](const char* name, int group, ULONG note, short cents) {
        auto* wave = new CVoxWave;
        wave->SetName(name);
        wave->SetPitch(note, cents);
        const int index = file.AddWave(wave);
        file.GetWave(index)->SetGroup(group);
        return index;
    };
    const int b = add("b", 0, 60, 0);
    const int a = add("A", 0, 60, 0);
    const int low = add("z low", 0, 48, 10);
    const int brass = add("horn", 1, 50, 0);
    // Group 7 does not exist, so this sample has no group to be listed under.
    const int stray = add("stray", 7, 70, 0);
    const int gone = add("gone", 1, 40, 0);
    file.GetWave(gone)->SetDeleted(1);

    const std::vector<SampleGroupRows> rows = BuildSampleRows(file);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Brass");
    EXPECT_EQ(rows[0].waves, (std::vector<int>{brass}));
    EXPECT_EQ(rows[1].name, "Strings");
    // Pitch decides first: 48, then the two at 60 by name, then the stray at 70, which is listed
    // in group 0.
    EXPECT_EQ(rows[1].waves, (std::vector<int>{low, a, b, stray}));
    // Building the rows also changes the file: the stray sample's own group number is set to 0.
    EXPECT_EQ(file.GetWave(stray)->GetGroup(), 0);
}

TEST(SampTreeImport, PathsAndAFoldersOwnWaFilesWithoutRegardToCase)
{
    // Only the ending counts, without regard to case, so "/d/.dxl" passes though nothing precedes
    // its dot.
    for (const char* yes : {"x.wav", "/a/b.WAV", "c.Dxl", "/d/.dxl"})
        EXPECT_TRUE(IsSampleFilePath(yes)) << yes;
    for (const char* no : {"x.wa", "wav", "x.wave", "/a/b.orb", ""})
        EXPECT_FALSE(IsSampleFilePath(no)) << no;

    orbi::testing::PrivateFolders folders;
    ASSERT_TRUE(folders.made());
    const std::string dir = std::string(std::getenv("ORBI_HOME")) + "/My Samples";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/sub.wav").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/deeper").c_str(), 0700), 0);
    for (const char* name : {"b.WAV", "a.wav", "c.wAx", "d.dxl", "e.wa", "deeper/f.wav"})
        std::ofstream(dir + "/" + name) << "x";
    // The folder "sub.wav" is skipped, "deeper" is not entered, "e.wa" lacks a character for the
    // "?", and "d.dxl" does not fit the pattern. "c.wAx" does fit, although IsSampleFilePath asks
    // for a full "wav" or "dxl".
    EXPECT_EQ(FolderSampleFiles(dir), (std::vector<std::string>{dir + "/a.wav", dir + "/b.WAV", dir + "/c.wAx"}));
    EXPECT_EQ(FolderSampleFiles(dir + "/"), FolderSampleFiles(dir));
    EXPECT_TRUE(FolderSampleFiles(dir + "/missing").empty());
    EXPECT_EQ(GroupNameFromFolder(dir + "/"), "My Samples");
    EXPECT_EQ(SampleNameFromPath(dir + "/b.WAV"), "b");
    EXPECT_EQ(SampleNameFromPath("/x.y/noext"), "noext");
}

TEST(SampTreeExport, YesToAllAndNoToAllHoldForTheRestOfTheCommand)
{
    int asked = 0;
    // Makes a prompt that gives a fixed answer and counts its calls, so asked shows whether the
    // user would have seen a question.
    const auto answer = [&asked](FileExistsAnswer a) {
        return [&asked, a] {
            ++asked;
            return a;
        };
    };
    ExportAnswers yes;
    EXPECT_TRUE(yes.Write(false, answer(FileExistsAnswer::No)));
    EXPECT_EQ(asked, 0);
    // Closing the prompt skips this file alone, so the next existing file asks again. YesToAll
    // then settles the rest: the scripted No in the following call is never asked for, and asked
    // stays at 2.
    EXPECT_FALSE(yes.Write(true, answer(FileExistsAnswer::Closed)));
    EXPECT_TRUE(yes.Write(true, answer(FileExistsAnswer::YesToAll)));
    EXPECT_TRUE(yes.Write(true, answer(FileExistsAnswer::No)));
    EXPECT_EQ(asked, 2);

    ExportAnswers no;
    asked = 0;
    EXPECT_TRUE(no.Write(true, answer(FileExistsAnswer::Yes)));
    EXPECT_FALSE(no.Write(true, answer(FileExistsAnswer::NoToAll)));
    EXPECT_FALSE(no.Write(true, answer(FileExistsAnswer::Yes)));
    // NoToAll protects existing files only; a file that is not there yet is still written, without
    // a question.
    EXPECT_TRUE(no.Write(false, answer(FileExistsAnswer::Yes)));
    EXPECT_EQ(asked, 2);

    // The arguments are the number of samples and how many of them are compressed: none goes
    // ahead, some asks, all stops.
    EXPECT_EQ(CheckCompressed(3, 0), CompressedCheck::Go);
    EXPECT_EQ(CheckCompressed(3, 1), CompressedCheck::Ask);
    EXPECT_EQ(CheckCompressed(3, 3), CompressedCheck::Stop);
}

TEST(SampTreeProperties, TheChecksOnOkInOrder)
{
    // The order shows in the first row, where the fine tune and the loop are both wrong and the
    // fine tune is reported. Its range applies with the loop off too, but the loop checks do not.
    // An end equal to the length is allowed, and 0 to 0 passes even with the loop on.
    const struct {
        int fine;
        bool enabled;
        long start, end;
        unsigned long length;
        bool ok;
        SampleField focus;
        const char* text;
    } cases[] = {
        {51, true, 5, 2, 10, false, SampleField::FineTune, "Please enter a value between -49 and 50"},
        {-50, false, 0, 0, 10, false, SampleField::FineTune, "Please enter a value between -49 and 50"},
        {50, true, 5, 5, 10, false, SampleField::LoopStart, "The loop start must precede the loop end."},
        {0, true, 3, 0, 10, false, SampleField::LoopStart, "The loop start must precede the loop end."},
        {0, true, 2, 11, 10, false, SampleField::LoopEnd, "The loop end cannot exceed the sample length, which is 10"},
        {-49, true, 2, 10, 10, true, SampleField::None, ""},
        {0, true, 0, 0, 10, true, SampleField::None, ""},
        {0, false, 3, 0, 10, true, SampleField::None, ""},
    };
    for (const auto& c : cases) {
        const SampleCheck check = CheckSampleProperties(c.fine, c.enabled, c.start, c.end, c.length);
        EXPECT_EQ(check.ok, c.ok) << c.fine << " " << c.start << " " << c.end;
        EXPECT_EQ(check.focus, c.focus) << c.fine << " " << c.start << " " << c.end;
        EXPECT_EQ(check.message, c.text);
    }
    int note = 0, cents = 0;
    // More than 50 cents is shown as the next note less 100: 60 with 70 becomes 61 with -30. Note
    // 127 has no next note, so it keeps its 70, and exactly 50 stays as it is.
    ShownPitch(60, 70, note, cents);
    EXPECT_EQ(note, 61);
    EXPECT_EQ(cents, -30);
    ShownPitch(127, 70, note, cents);
    EXPECT_EQ(note, 127);
    EXPECT_EQ(cents, 70);
    ShownPitch(60, 50, note, cents);
    EXPECT_EQ(cents, 50);
}

}  // namespace
