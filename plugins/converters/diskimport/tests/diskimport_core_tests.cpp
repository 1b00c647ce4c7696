// The multi-disc importer's core over folders pinned as CD-ROM drive F: the descriptor's keys,
// defaults and refusals, the probe, the free-space rule, and joins with discs swapped at the
// insert prompts, cancelled, and failing.
#include "plugins/converters/diskimport/diskimport_core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "platform/base/base.h"
#include "testing/folder_files.h"

namespace {

namespace fs = std::filesystem;
using namespace orbi::diskimport;
using orbi::testing::FileBytes;
using orbi::testing::FolderNames;

// Replaces whatever the file held. The stream is a temporary, so the file is flushed and closed
// when the statement ends, and the core can read it straight afterwards.
void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A part of `bytes` bytes that differ from those of every other part.
std::string Part(int disc, std::size_t bytes)
{
    std::string s(bytes, '\0');
    // The shifted term changes with each block of 512 bytes. Since 512 * 7 is a multiple of 256,
    // neighbouring blocks would otherwise be identical and a repeated or swapped one would go
    // unnoticed: for disc 1, byte 0 is 41 and byte 512 is 42.
    for (std::size_t i = 0; i < bytes; ++i)
        s[i] = static_cast<char>(disc * 41 + i * 7 + (i >> 9));
    return s;
}

struct RecordingUi : ImportUi {
    std::vector<std::string> statuses;
    std::vector<int> progress;
    std::vector<std::string> inserts;
    std::vector<std::string> errors;
    // True means OK and false means Cancel. The default cancels, so a run that asks for a disc
    // unexpectedly ends instead of asking again and again.
    std::function<bool(int)> onInsert = [](int) { return false; };
    void Status(const std::string& text) override { statuses.push_back(text); }
    void Progress(int mb) override { progress.push_back(mb); }
    bool AskInsert(int disc, const std::string& name) override
    {
        inserts.push_back(std::to_string(disc) + ":" + name);
        return onInsert(disc);
    }
    void Error(const std::string& text) override { errors.push_back(text); }
};

class Diskimport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folders. What an earlier run with the same id left is deleted first.
        dir = fs::temp_directory_path() / ("diskimport_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        orbi::ReplaceDriveTable({{'C', orbi::DriveEntry{"/", DRIVE_FIXED, "", ""}}});
    }
    void TearDown() override
    {
        // The drive table outlives the fixture, so it is emptied before the folders its entries
        // point to are deleted.
        orbi::ReplaceDriveTable({});
        fs::remove_all(dir);
    }
    // Drive F holds the folder of disc n (0: no disc).
    void Insert(int n)
    {
        orbi::SetDriveEntry('F', orbi::DriveEntry{n ? (dir / ("disc" + std::to_string(n))).string() : "", DRIVE_CDROM, "", ""});
    }
    // Three discs: the descriptor and the help file on disc 1, one part on each.
    void MakeLibrary(const std::string& descriptor)
    {
        // The files carry the ;1 version suffix of ISO 9660 and differ in case from the names in
        // kThreeDiscs (PART1.OR!;1 for part1.or!, lib.hlp;1 for LIB.HLP), so a join succeeds only
        // if the lookup ignores both. The parts have 1300, 1600 and 1900 bytes.
        Write(dir / "disc1/zrimport.ini;1", descriptor);
        Write(dir / "disc1/lib.hlp;1", "help text");
        for (int n = 1; n <= 3; ++n)
            Write(dir / ("disc" + std::to_string(n)) / ("PART" + std::to_string(n) + ".OR!;1"), Part(n, 1000 + n * 300));
    }
    // Reads the descriptor through drive F, so disc 1 must be inserted first. The check is an
    // EXPECT because a fatal ASSERT can only be used in a function that returns void.
    ImportJob Job()
    {
        ImportJob job;
        job.root = "F:\\";
        job.folder = (dir / "out").string();
        const DescriptorRead r = ReadDescriptor(DescriptorPath(job.root));
        EXPECT_TRUE(r.usable) << r.problem;
        job.descriptor = r.descriptor;
        return job;
    }
    static constexpr const char* kThreeDiscs =
        "[ZRVersion1]\nnInputDiskCount=3\nnOutputFileSizeMB=1\nsOutputFileName=Strings.orb\n"
        "sOutputDisplayName=Grand Strings\nsHelpFile=LIB.HLP\nsDisk1=part1.or!\nsDisk2=part2.or!\nsDisk3=part3.or!\n";
    fs::path dir;
};

TEST_F(Diskimport, TheDescriptorsKeysDefaultsAndRefusals)
{
    // Section and key names come in mixed case because the reader must ignore case. sDisk3 lies
    // beyond the count of 2, so it must be dropped.
    MakeLibrary("[zrversion1]\nNINPUTDISKCOUNT=2\nnOutputFileSizeMB=700\nsOutputFileName=Big.orb\n"
                "sOutputDisplayName=Big Library\nsHelpFile=Big.html\nsDisk1=a.or!\nsdisk2=b.or!\nsDisk3=c.or!\n");
    Insert(1);
    EXPECT_EQ(DescriptorPath("F:\\"), (dir / "disc1/zrimport.ini;1").string());
    DescriptorRead r = ReadDescriptor(DescriptorPath("F:\\"));
    ASSERT_TRUE(r.usable) << r.problem;
    EXPECT_EQ(r.descriptor.discCount, 2);
    EXPECT_EQ(r.descriptor.sizeMb, 700);
    EXPECT_EQ(r.descriptor.outputName, "Big.orb");
    EXPECT_EQ(r.descriptor.displayName, "Big Library");
    EXPECT_EQ(r.descriptor.helpFile, "Big.html");
    EXPECT_EQ(r.descriptor.discNames, (std::vector<std::string>{"a.or!", "b.or!"})) << "as many as the count";

    // Defaults: only the output's name.
    Write(dir / "disc1/zrimport.ini;1", "[ZRVersion1]\nsOutputFileName=Only.orb\n");
    r = ReadDescriptor(DescriptorPath("F:\\"));
    ASSERT_TRUE(r.usable) << r.problem;
    // -1 marks a number that the descriptor doesn't give, which keeps it apart from a given 0.
    EXPECT_EQ(r.descriptor.discCount, -1);
    EXPECT_EQ(r.descriptor.sizeMb, -1);
    EXPECT_EQ(r.descriptor.displayName, "");
    EXPECT_EQ(r.descriptor.helpFile, "");
    EXPECT_TRUE(r.descriptor.discNames.empty());

    // Each body breaks one rule, and the second field is a piece of the text that the problem must
    // contain. File names must be bare: the rows try slashes, a backslash, a lone .. and an empty
    // name.
    const struct {
        const char* body;
        const char* why;
    } refused[] = {
        {"sOutputFileName=../x.orb\n", "library file name"},
        {"sOutputFileName=/etc/x.orb\n", "library file name"},
        {"sOutputFileName=\n", "library file name"},
        {"sOutputFileName=..\n", "library file name"},
        {"sOutputFileName=x.orb\nsHelpFile=..\\h.html\n", "help file name"},
        {"sOutputFileName=x.orb\nnInputDiskCount=31\n", "31 discs"},
        {"sOutputFileName=x.orb\nnInputDiskCount=-1\n", "-1 discs"},
        {"sOutputFileName=x.orb\nnInputDiskCount=2\nsDisk1=a.or!\n", "disc 2"},
        {"sOutputFileName=x.orb\nnInputDiskCount=1\nsDisk1=../../a.or!\n", "disc 1"},
        {"sOutputFileName=x.orb\nnInputDiskCount=1\nsDisk1=sub/a.or!\n", "disc 1"},
    };
    for (const auto& c : refused) {
        Write(dir / "disc1/zrimport.ini;1", std::string("[ZRVersion1]\n") + c.body);
        r = ReadDescriptor(DescriptorPath("F:\\"));
        // A refused descriptor still counts as found, unlike the absent file below, so a caller
        // can tell the two apart.
        EXPECT_TRUE(r.found);
        EXPECT_FALSE(r.usable) << c.body;
        EXPECT_NE(r.problem.find(c.why), std::string::npos) << c.body << " -> " << r.problem;
    }
    EXPECT_FALSE(ReadDescriptor((dir / "none.ini").string()).found);
}

TEST_F(Diskimport, TheProbeTakesDisc1OrALaterDiscOfACdRomDriveAndTheSpaceRuleIsUnsigned)
{
    MakeLibrary(kThreeDiscs);
    Write(dir / "data/readme.txt", "x");
    // Disc 2 has no descriptor, only its part, and is still accepted. The last row holds a good
    // disc 1 and is refused for its drive kind alone.
    const struct {
        std::string folder;
        UINT kind;
        bool probe;
    } drives[] = {
        {(dir / "disc1").string(), DRIVE_CDROM, true},
        {(dir / "disc2").string(), DRIVE_CDROM, true},
        {(dir / "data").string(), DRIVE_CDROM, false},
        {"", DRIVE_CDROM, false},
        {(dir / "disc1").string(), DRIVE_FIXED, false},
    };
    for (const auto& d : drives) {
        orbi::SetDriveEntry('F', orbi::DriveEntry{d.folder, d.kind, "", ""});
        EXPECT_EQ(ProbeDisc("F:\\"), d.probe) << d.folder << " " << d.kind;
    }
    const std::uint64_t mb = 1u << 20;
    // There is room when the free megabytes, rounded down, exceed the size: 101 * mb - 1 bytes
    // round down to 100, which is not more than 100. A size of 0 therefore still needs one free
    // megabyte.
    const struct {
        std::uint64_t freeBytes;
        int sizeMb;
        bool room;
    } space[] = {
        {100 * mb, 100, false},       // equal is refused
        {101 * mb, 100, true},        // one more is accepted
        {101 * mb - 1, 100, false},   // the megabytes are whole ones
        {~std::uint64_t{0}, -1, false},  // -1 is the largest size
        {0, 0, false},
        {mb, 0, true},
    };
    for (const auto& s : space)
        EXPECT_EQ(HasRoomFor(s.freeBytes, s.sizeMb), s.room) << s.freeBytes << " " << s.sizeMb;
}

TEST_F(Diskimport, ThePartsAreJoinedInOrderAsTheDiscsAreSwappedAndTheHelpFileGoesBeside)
{
    MakeLibrary(kThreeDiscs);
    Insert(1);
    RecordingUi ui;
    ui.onInsert = [&](int disc) {
        // The disc must be in the drive before the prompt returns, because the core looks for the
        // part again after an OK.
        Insert(disc);
        return true;
    };
    std::atomic<bool> cancel{false};
    ASSERT_EQ(RunImport(Job(), ui, cancel, 512), ImportEnd::kDone);
    EXPECT_EQ(ui.inserts, (std::vector<std::string>{"2:Grand Strings", "3:Grand Strings"}));
    EXPECT_EQ(FileBytes(dir / "out/Strings.orb"), Part(1, 1300) + Part(2, 1600) + Part(3, 1900));
    EXPECT_EQ(FileBytes(dir / "out/LIB.HLP"), "help text") << "named as the descriptor names it";
    EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"LIB.HLP", "Strings.orb"}));
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(ui.statuses.front(), "Copying CD-ROM Disk 1 (part1.or!)...");
    EXPECT_EQ(ui.statuses.back(), "Copying CD-ROM Disk 3 (part3.or!)...");
    // 4 per block of 512 bytes: 3 + 4 + 4 blocks.
    ASSERT_EQ(ui.progress.size(), 11u);
    // A short last block counts as a full one: the 1300 bytes of part 1 are read as 512, 512 and
    // 276, which makes 3 steps of 4.
    EXPECT_EQ(ui.progress.back(), 44);
}

TEST_F(Diskimport, AMissingPartIsAskedForUntilCancelAndNothingIsLeft)
{
    MakeLibrary(kThreeDiscs);
    Insert(1);
    RecordingUi ui;
    int asked = 0;
    // Drive F keeps disc 1 throughout, so each OK leads to the same prompt again.
    ui.onInsert = [&](int) { return ++asked < 3; };  // OK, OK, then Cancel
    std::atomic<bool> cancel{false};
    EXPECT_EQ(RunImport(Job(), ui, cancel, 512), ImportEnd::kCancelled);
    EXPECT_EQ(ui.inserts, (std::vector<std::string>(3, "2:Grand Strings")));
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no partial output, no help file, no temporary file";

    // The Cancel button: the worker stops after the block it reads.
    Insert(1);
    // Raises the flag inside the second progress call, after recording it. Part 1 has three
    // blocks, so the absence of a 12 shows that the run stopped before finishing even that part.
    struct CancelAfter : RecordingUi {
        std::atomic<bool>* flag = nullptr;
        void Progress(int mb) override
        {
            RecordingUi::Progress(mb);
            if (mb == 8)
                flag->store(true);
        }
    } ui2;
    ui2.flag = &cancel;
    cancel = false;
    EXPECT_EQ(RunImport(Job(), ui2, cancel, 512), ImportEnd::kCancelled);
    EXPECT_EQ(ui2.progress, (std::vector<int>{4, 8}));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(Diskimport, WithoutADiscCountTheOutputIsEmptyAndTheHelpIsCopiedAndFailuresAreTold)
{
    // The absent count is read as -1 and leaves no part to join, yet the run still creates the
    // output and ends as done.
    MakeLibrary("[ZRVersion1]\nsOutputFileName=Empty.orb\nsHelpFile=lib.hlp\n");
    Insert(1);
    RecordingUi ui;
    std::atomic<bool> cancel{false};
    ASSERT_EQ(RunImport(Job(), ui, cancel), ImportEnd::kDone);
    EXPECT_EQ(FileBytes(dir / "out/Empty.orb"), "");
    EXPECT_EQ(FileBytes(dir / "out/lib.hlp"), "help text");
    EXPECT_TRUE(ui.inserts.empty());

    // The destination cannot be written: told, nothing left.
    ImportJob job = Job();
    job.folder = (dir / "gone").string();
    RecordingUi failing;
    // This failure ends with the same value as a cancel, so the recorded error is what tells them
    // apart.
    EXPECT_EQ(RunImport(job, failing, cancel), ImportEnd::kCancelled);
    ASSERT_EQ(failing.errors.size(), 1u);
    EXPECT_NE(failing.errors[0].find("could not be created"), std::string::npos) << failing.errors[0];
    EXPECT_FALSE(fs::exists(dir / "gone"));

    // The help file cannot be put in place (a folder holds its name): told, the output stays.
    fs::remove(dir / "out/lib.hlp");
    // The folder has contents, so a file can't be renamed over it and a plain remove can't clear
    // it away.
    fs::create_directories(dir / "out/lib.hlp/inside");
    RecordingUi helpless;
    // A failed help copy doesn't undo the import. Empty.orb is still there from the first run, so
    // this also shows that an existing output doesn't stop the core.
    EXPECT_EQ(RunImport(Job(), helpless, cancel), ImportEnd::kDone);
    EXPECT_EQ(helpless.errors, std::vector<std::string>{kHelpFailedText});
    EXPECT_TRUE(fs::exists(dir / "out/Empty.orb"));
    EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"Empty.orb", "lib.hlp"})) << "no temporary file left";
}

}  // namespace
