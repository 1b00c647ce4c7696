// The import without windows: a folder standing in for the disc in drive G, its records
// scanned as the component scans them, imported into a temporary folder through a recording
// port (message boxes answered by the test, progress and database announcements kept).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "platform/registry/registry.h"
#include "plugins/converters/kit/file_copy.h"
#include "plugins/converters/orbconv/native_import.h"
#include "plugins/converters/orbconv/tests/disc_folder.h"
#include "testing/folder_files.h"

namespace {

using namespace orbi::orbconv;
using orbi::orbconv::testing::ChildNamed;
using orbi::orbconv::testing::DiscFolder;
using orbi::testing::FileBytes;
using orbi::orbconv::testing::ScanDisc;
namespace fs = std::filesystem;

// Takes the place of the windows: it answers the import's questions through `answer` and keeps
// what the import reports, so a test can check the calls afterwards.
struct RecordingPort : ImportPort {
    std::vector<std::string> asked;
    // Yes to everything unless a test sets its own answer. An unexpected question therefore does
    // not stop an import, and a test that wants none must check `asked`.
    std::function<int(const std::string&)> answer = [](const std::string&) { return IDYES; };
    std::vector<std::string> announced;
    std::vector<int> allFiles;
    int opened = 0, closed = 0;
    int cancelAfterPumps = -1;  // the user presses Cancel after that many pumps
    int pumps = 0;
    std::string lastCount;

    int Ask(const std::string& text, const std::string&, UINT) override
    {
        // The text is kept before it is answered, so `asked` also holds messages whose answer
        // makes no difference.
        asked.push_back(text);
        return answer(text);
    }
    void OpenProgress() override { ++opened; }
    void CloseProgress() override { ++closed; }
    void ShowTexts(const std::string&, const std::string&, const std::string& count) override { lastCount = count; }
    void SetAllFiles(int percent) override { allFiles.push_back(percent); }
    void SetCurrentFile(int) override {}
    bool PumpAndCancelled() override
    {
        ++pumps;
        // With the starting value -1 the first condition is false and the import is not cancelled.
        // With 2, the first two pumps give false and the third gives true.
        return cancelAfterPumps >= 0 && pumps > cancelAfterPumps;
    }
    void DatabaseAdd(const std::string& path) override { announced.push_back(path); }
};

// Begins with every check on, without reading the registry. Tests then switch off single rows by
// their control number.
ImportSettings AllTicked(const std::string& folder)
{
    ImportSettings s;
    s.checks.fill(1);
    s.folder = folder;
    return s;
}

// The disc in drive G: Orb files, waves, help files, a DLS file, folders.
class NativeImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file must be longer than one copy chunk: the interrupted copy below is made to fail
        // only after kCopyChunkBytes have been copied.
        m_disc.File("Orbs/SONG.ORB", std::string(250000, 's'));
        m_disc.File("Orbs/xorb", "x-orb");
        m_disc.File("Orbs/Docs/readme.hlp", "help me");
        m_disc.File("Waves/kick.wav", "RIFFkick");
        // A file without bytes is copied without writing a chunk, so a copy fault does not touch
        // it. The error test below depends on that.
        m_disc.File("Waves/Empty.wav", "");
        m_disc.File("gm.dls", "DLS ");
        m_disc.File("notes.txt", "not listed");
        // The label holds a slash on purpose: the folder made for the disc must come out as
        // SOUNDS_1, not as two levels.
        orbi::SetDriveEntry('G', {m_disc.Root(), DRIVE_CDROM, "SOUNDS/1", ""});
        // The records show the disc as it is at this moment. A test that adds files afterwards has
        // to scan again.
        m_records = ScanDisc(m_disc.Root());
        m_target = m_out.Root();
    }
    void TearDown() override
    {
        // The drive entry and the fault hook belong to the process and not to the fixture, so they
        // would still be in force in the next test if they were not cleared.
        orbi::SetDriveEntry('G', {});
        orbi::conv::SetCopyFaultHook({});
    }
    // Exactly these files (relative to the disc) below `into`, byte for byte.
    void ExpectCopied(const std::string& into, const std::vector<std::string>& files)
    {
        std::vector<std::string> found;
        // Collects files and passes over folders, so a folder that was created but stayed empty
        // goes unnoticed here.
        for (auto& e : fs::recursive_directory_iterator(into))
            if (e.is_regular_file())
                found.push_back(fs::relative(e.path(), into).string());
        // Directory iteration has no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(found.begin(), found.end());
        std::vector<std::string> wanted = files;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(found, wanted);
        for (const std::string& f : files)
            EXPECT_TRUE(FileBytes(PathJoinAll(into, f)) == FileBytes(m_disc.Path(f))) << f;
    }
    static std::string PathJoinAll(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

    DiscFolder m_disc{"import_disc"};
    DiscFolder m_out{"import_out"};
    // Owns the whole tree. The tests hand plain pointers into it to the import, and a new scan
    // assigned here makes the earlier pointers invalid.
    std::unique_ptr<NativeFileRecord> m_records;
    std::string m_target;
    // Tests reset the port by assigning a new value to this same object, so an import made earlier
    // goes on reporting to it.
    RecordingPort m_port;
};

TEST_F(NativeImportTest, TheDiscRowMakesTheLabelFolderWithTheTickedKinds)
{
    // The second argument is the kind word of the selection: the bits of the kinds it contains,
    // and kFolderFlag because a folder is among the selected items.
    NativeImport import(m_port, {m_records.get()}, m_records->contentKinds | kFolderFlag);
    ImportSettings s = AllTicked(m_target);
    // With this row off gm.dls stays behind, and notes.txt has no record at all, which leaves five
    // of the seven files on the disc.
    s.SetChecked(1034, false);  // DownloadableSound Files
    ASSERT_TRUE(import.Ok(s));
    const std::string into = m_target + "/SOUNDS_1";
    ExpectCopied(into, {"Orbs/SONG.ORB", "Orbs/xorb", "Orbs/Docs/readme.hlp", "Waves/kick.wav", "Waves/Empty.wav"});
    EXPECT_EQ(import.Total(), 5);
    EXPECT_EQ(import.Done(), 5);
    // The message after << is evaluated only when the check fails, and then the list has a first
    // element.
    EXPECT_TRUE(m_port.asked.empty()) << m_port.asked.front();
    std::vector<std::string> announced = m_port.announced;
    std::sort(announced.begin(), announced.end());
    std::vector<std::string> copied = import.Copied();
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(announced, copied) << "each copied file announced once";
    EXPECT_EQ(announced.size(), 5u);
    EXPECT_EQ(m_port.opened, 1);
    EXPECT_EQ(m_port.closed, 1);
    // The texts and the percentage are shown before a file is copied, counting the files already
    // done. The last text therefore says 4 of 5, and the percentages run 0, 20, 40, 60, 80 without
    // reaching 100.
    EXPECT_EQ(m_port.lastCount, "4 of 5 file(s)");
    EXPECT_EQ(m_port.allFiles, (std::vector<int>{0, 20, 40, 60, 80}));
    // The twelve settings were written before anything else.
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kImportSettingsKey, "Orbconv_ImpDls", 7), 0u);
    // The folder is stored as it was entered, without the SOUNDS_1 that the import adds below it.
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kImportSettingsKey, "Orbconv_ImpTo", ""), m_target);
}

TEST_F(NativeImportTest, LongNamesAreCopiedWholeAndNeverCollide)
{
    // Both names begin with the same 70 letters. Cut to the 63 characters of the record's head
    // they would be one name, and the second file would meet the first at the destination.
    const std::string stem(70, 'n');
    m_disc.File("Long/" + stem + "-one.wav", "first");
    m_disc.File("Long/" + stem + "-two.wav", "second");
    // The scan replaces the tree made in SetUp, so the folder may be looked up only after it.
    m_records = ScanDisc(m_disc.Root());
    NativeFileRecord* folder = ChildNamed(*m_records, "Long");
    ASSERT_NE(folder, nullptr);
    NativeImport import(m_port, {folder}, folder->contentKinds | kFolderFlag);
    ASSERT_TRUE(import.Ok(AllTicked(m_target)));
    EXPECT_TRUE(m_port.asked.empty()) << "no overwrite question: the names differ past 63 characters";
    // A selected folder is made under its own name directly in the target; the label folder is
    // added for the disc row.
    ExpectCopied(m_target, {"Long/" + stem + "-one.wav", "Long/" + stem + "-two.wav"});
}

// Names on an ISO 9660 disc may end in the version ";1": it is listed, and copied without it.
TEST_F(NativeImportTest, ADiscNamesVersionEndingIsLeftOnTheDisc)
{
    m_disc.File("Iso/PIANO.ORB;1", "piano");
    m_disc.File("Iso/README.HLP;1", "read me");
    m_records = ScanDisc(m_disc.Root());
    NativeFileRecord* folder = ChildNamed(*m_records, "Iso");
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(ChildNamed(*folder, "PIANO.ORB;1"), nullptr) << "listed as found on the disc";
    NativeImport import(m_port, {folder}, folder->contentKinds | kFolderFlag);
    ASSERT_TRUE(import.Ok(AllTicked(m_target)));
    // Just the destination loses the ending. The files are still read under their full names on
    // the disc, and their kinds are still recognized.
    EXPECT_EQ(orbi::testing::FolderNames(m_target + "/Iso"), (std::vector<std::string>{"PIANO.ORB", "README.HLP"}));
    EXPECT_EQ(FileBytes(m_target + "/Iso/PIANO.ORB"), "piano");
    std::vector<std::string> announced = m_port.announced;
    std::sort(announced.begin(), announced.end());
    // The database is told the new path, so it must carry the shortened name as well.
    EXPECT_EQ(announced, (std::vector<std::string>{m_target + "/Iso/PIANO.ORB", m_target + "/Iso/README.HLP"}));
}

TEST_F(NativeImportTest, OrbHelpFilesDecideAloneWhetherHelpFilesAreCopied)
{
    NativeFileRecord* docs = ChildNamed(*ChildNamed(*m_records, "Orbs"), "Docs");
    ASSERT_NE(docs, nullptr);
    for (const bool orbHelp : {true, false}) {
        // The target is emptied in each round. Otherwise the help file copied in the first round
        // would still be there when the second expects none.
        fs::remove_all(m_target);
        fs::create_directories(m_target);
        NativeImport import(m_port, {docs}, docs->contentKinds | kFolderFlag);
        ImportSettings s = AllTicked(m_target);
        // Off in both rounds, so any difference between them comes from row 1030 alone.
        s.SetChecked(1037, false);  // Other Help Files
        s.SetChecked(1030, orbHelp);
        ASSERT_TRUE(import.Ok(s));
        EXPECT_EQ(fs::exists(m_target + "/Docs/readme.hlp"), orbHelp);
    }
}

TEST_F(NativeImportTest, RecursionUncheckedGivesOnlyTheFilesDirectlyInTheFolder)
{
    NativeFileRecord* orbs = ChildNamed(*m_records, "Orbs");
    NativeImport import(m_port, {orbs}, orbs->contentKinds | kFolderFlag);
    ImportSettings s = AllTicked(m_target);
    // The help file in Orbs/Docs is left out although its kind is ticked, because it lies one
    // folder further down.
    s.SetChecked(1039, false);
    ASSERT_TRUE(import.Ok(s));
    ExpectCopied(m_target, {"Orbs/SONG.ORB", "Orbs/xorb"});
}

TEST_F(NativeImportTest, OverwriteQuestionsNoSkipsCancelStopsAndReadOnlyIsSaid)
{
    const std::string waves = m_target + "/Waves";
    fs::create_directories(waves);
    std::ofstream(waves + "/Empty.wav") << "old empty";
    std::ofstream(waves + "/kick.wav") << "old kick";
    ::chmod((waves + "/kick.wav").c_str(), 0444);
    NativeFileRecord* folder = ChildNamed(*m_records, "Waves");
    std::map<std::string, int> answers = {{"Empty.wav", IDNO}, {"kick.wav", IDYES}};
    // The question puts the destination path on a line of its own, so "/name" followed by a line
    // break finds the file meant. Any other message is answered with OK.
    m_port.answer = [&](const std::string& text) {
        for (auto& [name, answer] : answers)
            if (text.find("/" + name + "\n") != std::string::npos)
                return answer;
        return IDOK;
    };
    NativeImport import(m_port, {folder}, folder->contentKinds | kFolderFlag);
    // Ok tells whether the import was begun, not whether each file was copied: it is true here
    // with one file skipped.
    ASSERT_TRUE(import.Ok(AllTicked(m_target)));
    ASSERT_EQ(m_port.asked.size(), 2u);
    const std::string readOnly = "The Destination File:\n   " + waves + "/kick.wav\nAlready Exists (and is READ ONLY).\n\n"
                                 "Would you like to overwrite this file?";
    const std::string plain =
        "The Destination File:\n   " + waves + "/Empty.wav\nAlready Exists.\n\nWould you like to overwrite this file?";
    // The questions are searched for and not taken by position, since the order of the two files
    // follows the scan.
    EXPECT_NE(std::find(m_port.asked.begin(), m_port.asked.end(), readOnly), m_port.asked.end());
    EXPECT_NE(std::find(m_port.asked.begin(), m_port.asked.end(), plain), m_port.asked.end());
    EXPECT_EQ(FileBytes(waves + "/Empty.wav"), "old empty") << "No skips the file";
    EXPECT_EQ(FileBytes(waves + "/kick.wav"), "RIFFkick") << "Yes replaces a read-only file";
    EXPECT_EQ(m_port.announced, (std::vector<std::string>{waves + "/kick.wav"}));

    // Cancel stops the import; the file copied before it stays, the one asked about is kept.
    fs::remove_all(m_target);
    fs::create_directories(waves);
    // Files are copied in the order of the folder's children. Only the second one exists at the
    // destination, so the first is already copied when the question comes.
    const NativeFileRecord* first = folder->children.at(0).get();
    const NativeFileRecord* second = folder->children.at(1).get();
    std::ofstream(waves + "/" + second->name) << "keep me";
    m_port = RecordingPort{};
    // rfind with position 0 tests whether the text begins with these words, so only the overwrite
    // question is answered with Cancel.
    m_port.answer = [](const std::string& text) { return text.rfind("The Destination", 0) == 0 ? IDCANCEL : IDOK; };
    NativeImport again(m_port, {folder}, kBitWave | kFolderFlag);
    // Cancelling in the middle still gives true; Stopped() is what tells that the import ended
    // early.
    ASSERT_TRUE(again.Ok(AllTicked(m_target)));
    EXPECT_TRUE(again.Stopped());
    EXPECT_EQ(m_port.asked.size(), 1u);
    EXPECT_EQ(m_port.announced, (std::vector<std::string>{waves + "/" + first->name}));
    EXPECT_EQ(FileBytes(waves + "/" + first->name), FileBytes(first->path));
    EXPECT_EQ(FileBytes(waves + "/" + second->name), "keep me");
}

TEST_F(NativeImportTest, AnInterruptedCopyLeavesTheOldDestinationUntouched)
{
    const std::string orbs = m_target + "/Orbs";
    fs::create_directories(orbs);
    std::ofstream(orbs + "/SONG.ORB") << "the old song";
    // The hook receives the number of bytes copied so far and returns an error number, or 0 to go
    // on. Here the first chunk passes and the copy breaks in the middle of the file.
    orbi::conv::SetCopyFaultHook([](std::uint64_t copied) { return copied >= orbi::conv::kCopyChunkBytes ? EIO : 0; });
    NativeFileRecord* song = ChildNamed(*ChildNamed(*m_records, "Orbs"), "SONG.ORB");
    // A single file is selected, so there is no folder flag, and the file lands directly in the
    // folder given.
    NativeImport import(m_port, {song}, kBitOrb);
    ASSERT_TRUE(import.Ok(AllTicked(orbs)));
    EXPECT_EQ(FileBytes(orbs + "/SONG.ORB"), "the old song");
    // The first text is the overwrite question, answered Yes by default, and the second is the
    // error.
    ASSERT_EQ(m_port.asked.size(), 2u);
    EXPECT_EQ(m_port.asked[1], "Ex:5: Unable to Import\nFrom: " + song->path + "\nTo:  " + orbs + "/SONG.ORB");
    EXPECT_TRUE(m_port.announced.empty());
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(orbs))
        left.push_back(e.path().filename().string());
    // The old song survives only if the new bytes are first written under another name. That file
    // has to be removed when the copy fails.
    EXPECT_EQ(left, (std::vector<std::string>{"SONG.ORB"})) << "no temporary file is left";
}

TEST_F(NativeImportTest, EachCopyErrorGivesItsMessage)
{
    struct Row {
        int error;
        std::string message;  // "%s": the destination
        // True when the error ends the whole import, false when it goes on with the next file.
        bool stops;
    };
    // Errors without a text of their own show their number in hexadecimal: EIO is 5, and EROFS,
    // 30, becomes 1E. "%f" stands for the source path.
    const std::vector<Row> rows = {
        {ENOENT, "Ex:Invalid Path: Please Browse for a valid folder", true},
        {ENOTDIR, "Ex:Invalid Path: Please Browse for a valid folder", true},
        {EACCES, "Ex:%s already exists", false},
        {EPERM, "Ex:%s already exists", false},
        {ENOSPC, "Ex:Not enough space to copy the file to the specified path", false},
        {EDQUOT, "Ex:Not enough space to copy the file to the specified path", false},
        {ECANCELED, "Ex:Copy Cancelled by User", true},
        {EIO, "Ex:5: Unable to Import\nFrom: %f\nTo:  %s", false},
        {EROFS, "Ex:1E: Unable to Import\nFrom: %f\nTo:  %s", false},
    };
    NativeFileRecord* waves = ChildNamed(*m_records, "Waves");
    ASSERT_EQ(waves->children.size(), 2u);
    for (const Row& row : rows) {
        // An empty target keeps the overwrite question away, so the first text asked is the error
        // message.
        fs::remove_all(m_target);
        fs::create_directories(m_target);
        m_port = RecordingPort{};
        // Fails at the first call whatever the count. The hook refers to `row`, so it is replaced
        // in each round and cleared in TearDown.
        orbi::conv::SetCopyFaultHook([&](std::uint64_t) { return row.error; });
        NativeImport import(m_port, {waves}, kBitWave | kFolderFlag);
        ASSERT_TRUE(import.Ok(AllTicked(m_target)));
        ASSERT_FALSE(m_port.asked.empty()) << row.error;
        // The first file of the folder failed (empty files write nothing, so only a file with
        // bytes meets the fault).
        const NativeFileRecord* failed = nullptr;
        // Finds kick.wav, the one child with bytes, wherever the scan has put it.
        for (auto& c : waves->children)
            if (c->size > 0)
                failed = c.get();
        std::string expected = row.message;
        const std::string destination = m_target + "/Waves/" + failed->name;
        if (auto at = expected.find("%f"); at != std::string::npos)
            expected.replace(at, 2, failed->path);
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, destination);
        EXPECT_EQ(m_port.asked[0], expected) << row.error;
        const bool emptyFirst = waves->children[0]->size == 0;
        // Empty.wav copies (no chunk to fail); kick.wav meets the error.
        EXPECT_EQ(import.Stopped(), row.stops) << row.error;
        // If Empty.wav comes first it is copied in any case, giving 1. If kick.wav comes first,
        // ENOENT stops the import before Empty.wav, giving 0, while EACCES lets it go on, giving
        // 1.
        EXPECT_EQ(m_port.announced.size(), emptyFirst || !row.stops ? 1u : 0u) << row.error;
    }
}

TEST_F(NativeImportTest, TheFolderIsAskedForLevelByLevelAndTheChecksKeepTheDialogOpen)
{
    // Two levels are missing, so two questions are expected, the outer folder first.
    const std::string missing = m_target + "/new/deeper";
    NativeImport import(m_port, {m_records.get()}, m_records->contentKinds | kFolderFlag);
    // Yes to creating "new" and No to "deeper". The closing message also names "/deeper", but its
    // answer changes nothing.
    m_port.answer = [](const std::string& text) { return text.find("/deeper\n") != std::string::npos ? IDNO : IDYES; };
    EXPECT_FALSE(import.Ok(AllTicked(missing)));
    ASSERT_EQ(m_port.asked.size(), 3u);
    EXPECT_EQ(m_port.asked[0], "Directory,\n   " + m_target + "/new\nDoes not Exist.\nWould you like to create it?");
    EXPECT_EQ(m_port.asked[1], "Directory,\n   " + missing + "\nDoes not Exist.\nWould you like to create it?");
    EXPECT_EQ(m_port.asked[2], "Can't import to a non-Existant directory:\n   " + missing + "\n\nAborting...");
    // The outer folder was created as soon as it was agreed to, and it stays after the refusal
    // further down.
    EXPECT_TRUE(fs::is_directory(m_target + "/new"));
    EXPECT_EQ(m_port.opened, 0);

    m_port = RecordingPort{};
    EXPECT_FALSE(import.Ok(AllTicked("")));
    EXPECT_EQ(m_port.asked, (std::vector<std::string>{"You must specify a Directory to Import To.\nUse the [...] button"}));
    m_port = RecordingPort{};
    // The folder is valid here, so the refusal can only come from the empty selection.
    NativeImport none(m_port, {}, 0);
    EXPECT_FALSE(none.Ok(AllTicked(m_target)));
    EXPECT_EQ(m_port.asked, (std::vector<std::string>{"You must select item(s) to import"}));

    m_port = RecordingPort{};
    // The same import object can be tried again after a refusal. With "new" in place and Yes as
    // the answer, the missing level is created and the copy runs.
    EXPECT_TRUE(import.Ok(AllTicked(missing)));
    EXPECT_TRUE(fs::exists(missing + "/SOUNDS_1/gm.dls"));
}

TEST(NativeImportDialog, TwelveSettingsRowsAndDefaults)
{
    // Eleven check rows, which with the target folder make twelve settings. The last two have bit
    // 0 because no single kind enables them. The rows follow the order of the bits and not of the
    // control numbers: 1041 stands before 1033.
    const std::vector<std::tuple<int, std::string, std::string, std::uint32_t>> expected = {
        {1029, "Orb Files", "Orbconv_ImpOrb", 1},
        {1030, "Orb Help Files", "Orbconv_ImpHlpOrb", 2},
        {1031, "Wav Files", "Orbconv_ImpWav", 4},
        {1032, "Performance Files (.zrp, v2.0)", "Orbconv_ImpZrp", 8},
        {1041, "Distributed Wave Files", "Orbconv_ImpDwc", 16},
        {1033, "Articulation Files", "Orbconv_ImpArt", 32},
        {1036, "Performance Files (.prf, v1.0)", "Orbconv_ImpPrf", 64},
        {1034, "DownloadableSound Files", "Orbconv_ImpDls", 128},
        {1035, "SoundFont2 Files", "Orbconv_ImpSf2", 256},
        {1037, "Other Help Files", "Orbconv_ImpHlpOth", 0},
        {1039, "Import Files from Selected Folders Recursively", "Orbconv_ImpRecurse", 0},
    };
    ASSERT_EQ(ImportRows().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ImportRows()[i].control, std::get<0>(expected[i]));
        EXPECT_EQ(ImportRows()[i].text, std::get<1>(expected[i]));
        EXPECT_EQ(ImportRows()[i].setting, std::get<2>(expected[i]));
        EXPECT_EQ(ImportRows()[i].bit, std::get<3>(expected[i]));
    }
    // Earlier tests store settings under this key, so it is removed first; otherwise Read would
    // give their values and not the defaults.
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
    ImportSettings s = ImportSettings::Read();
    for (DWORD c : s.checks)
        EXPECT_EQ(c, 1u);
    EXPECT_EQ(s.folder, orbi::PathJoin(orbi::ModuleDirectory(), "MyImportedFiles"))
        << "the install folder defaults to the program's own folder";
    // The install folder is read from the same key, and it replaces the program's own folder as
    // the base of the default.
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, kImportSettingsKey, "InstallDirectory", "/opt/orbi"));
    EXPECT_EQ(ImportSettings::Read().folder, "/opt/orbi/MyImportedFiles");
    s.SetChecked(1039, false);
    s.folder = "/x";
    s.Write();
    const ImportSettings back = ImportSettings::Read();
    EXPECT_FALSE(back.Checked(1039));
    EXPECT_TRUE(back.Checked(1029));
    // A stored target folder wins over the default, although InstallDirectory is still set.
    EXPECT_EQ(back.folder, "/x");

    // Rows enabled by the kind word: their bit; 1037 with help files, 1039 with folders.
    RecordingPort port;
    // Which rows are enabled depends on the kind word alone, so no records are needed.
    NativeImport files(port, {}, kBitOrb | kBitHelp);
    EXPECT_TRUE(files.RowEnabled(1029));
    EXPECT_TRUE(files.RowEnabled(1030));
    EXPECT_TRUE(files.RowEnabled(1037));
    EXPECT_FALSE(files.RowEnabled(1031));
    EXPECT_FALSE(files.RowEnabled(1039));
    NativeImport folders(port, {}, kBitWave | kFolderFlag);
    EXPECT_TRUE(folders.RowEnabled(1039));
    EXPECT_FALSE(folders.RowEnabled(1037));
}

}  // namespace
