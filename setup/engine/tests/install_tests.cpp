// The install worker over a generated script and cabinet set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "setup/engine/installengine.h"
#include "setup/engine/tests/registry_dump.h"
#include "setup/engine/tests/test_files.h"
#include "setup/engine/tests/version_file.h"
#include "setup/mkcabset/packer.h"
#include "testing/child.h"
#include "platform/riff/riff.h"
#include "platform/version/version.h"

namespace orbi::setup {
namespace {

namespace fs = std::filesystem;

using testing::Bytes;
using testing::Digest;
using testing::Folder;
using testing::Page;
using testing::ProgramWithVersion;
using testing::Tree;
using testing::Write;

// Makes repeatable bytes that differ by seed. Since i * 7 alone repeats every 256 bytes, i / 251
// is added to shift later blocks: byte 256 is seed + 1, not seed. A chunk copied twice or out of
// place therefore changes the content.
std::string Noise(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
  return s;
}

// Uses lstat, so a link reports its own time and not its target's. A missing file gives 0.
std::time_t MTime(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

constexpr std::time_t kT0 = 1700000000;  // even: DOS times keep it

// The program the script registers: a shell script that, run at registration, lists the
// menu folder beside it (the shortcuts are made by then) and stops before its padding,
// which makes it longer than one copy chunk.
std::string Program() {
  // The exit line keeps the shell from reading the padding as commands. The padding is cut to the
  // head's length, so the whole is exactly 70001 bytes, the size the script lists for Orbihost.
  const std::string head = "#!/bin/sh\nls \"$(dirname \"$0\")/menu\" > \"$(dirname \"$0\")/registered.txt\"\nexit 0\n";
  return head + Noise(70001 - head.size(), 'h');
}

// An installer's medium (script folder with plain sources and a two-cabinet set, and a
// second disc) and a program folder to install into.
class GeneratedInstall : public ::testing::Test {
 protected:
  // Gives each file its own time, and several their own mode, so that the tree comparison can tell
  // whether both were carried over and from which source.
  void SetUp() override {
    ::umask(022);
    Write(media / "doc/readme.txt", "read me\n", 0644, kT0);
    Write(media / "bin/Orbihost", Program(), 0755, kT0 + 2);
    Write(media / "bin/orbi.ini", "[Main]\nVersion=2.0\n", 0644, kT0 + 3);
    Write(media / "bin/frozen.cfg", "frozen", 0444, kT0 + 4);
    Write(media / "bin/after.txt", "after the shortcut", 0640, kT0 + 6);
    Write(disc2 / "extra.txt", "from disc 2", 0600, kT0 + 8);
    // Files that go into the cabinets get even offsets from kT0, because DOS times count in steps
    // of two seconds. A plain file such as orbi.ini can have an odd one.
    Write(packed / "libvox.so", Noise(50000, 'v'), 0755, kT0 + 10);
    Write(packed / "Shared.DAT", Noise(9000, 's'), 0644, kT0 + 12);
    Write(packed / "bank.orb", Noise(30000, 'b'), 0644, kT0 + 14);
    PackOptions o;
    o.base = media / "Setup";
    o.files = {packed / "libvox.so", packed / "Shared.DAT", packed / "bank.orb"};
    // The three files hold 89,000 bytes together, and this limit makes the packer start a second
    // cabinet, Setup2.Cab, which a later test removes.
    o.maxBytes = 60000;
    std::vector<std::string> cabinets;
    std::string error;
    ASSERT_TRUE(PackCabinetSet(o, cabinets, error)) << error;
    ASSERT_EQ(cabinets.size(), 2u);
    // Left from an earlier version: the D items remove them.
    Write(prog / "old.txt", "old", 0644, kT0);
    Write(prog / "menu/Old.desktop", "[Desktop Entry]\n", 0644, kT0);
  }

  // The script: plain, packed (two items of one staged name, one name in another case),
  // folder, D, shortcut and MEDIA_CD items, and failures. The reader moves the run from
  // the first shortcut to the last to the end of the list: the files between the two
  // shortcuts still follow the first.
  std::string ScriptText() const {
    // Both folders are put into script form, as the script's paths use backslashes.
    const std::string m = ToScriptPath(media.path()), p = ToScriptPath(prog.path());
    // A leading ! registers the file after copying and a leading * makes a shortcut. Z takes the
    // file from the cabinets, X makes a folder, D removes, and H keeps a failure out of the
    // report. Core carries P and is chosen by the Personal type; Extras carries C and is not. The
    // U entries show the order of the passes: one reads the INI file that must already be
    // installed, the other a desktop file that must not exist yet.
    return "[Tokens]; $InstallDir$=\"" + p + "\";\n"
           "[Core, \"Core files\", P];\n"
           "Source=\"" + m + "\\\"; Dest=\"$InstallDir$\\\";\n"
           "doc\\readme.txt, doc\\readme.txt, 8;\n"
           "!bin\\Orbihost, Orbihost, 70001;\n"
           "bin\\frozen.cfg, etc\\frozen.cfg, 6;\n"
           "bin\\orbi.ini, orbi.ini, 20;\n"
           "!doc\\readme.txt, lib\\broken.so, 8;\n"
           "!doc\\readme.txt, lib\\quiet.so, 8, H;\n"
           "libvox.so, lib\\libvox.so, 50000, Z;\n"
           "shared.dat, data\\one.dat, 9000, Z;\n"
           "SHARED.dat, data\\two.dat, 9000, Z;\n"
           "BANK.ORB, \"sounds\\Bank 1.orb\", 30000, Z;\n"
           "samples, samples, 0, X;\n"
           "old.txt, old.txt, 0, D;\n"
           "Source=\"\";\n"
           "*$InstallDir$\\Orbihost, \"menu\\Orbi Studio 2.0\", 0;\n"
           "Source=\"" + m + "\\\";\n"
           "bin\\after.txt, after.txt, 18;\n"
           "missing.txt, missing.txt, 12;\n"
           "Source=\"\";\n"
           "*$InstallDir$\\after.txt, menu\\After, 0;\n"
           "*$InstallDir$\\gone, menu\\Old, 0, D;\n"
           "Source=\"" + m + "\\\";\n"
           "missing.txt, hidden.txt, 4, H;\n"
           "notpacked.so, lib\\notpacked.so, 10, Z;\n"
           "!missing.so, lib\\missing.so, 2;\n"
           "Source=\"\";\n"
           "MEDIA_CD2\\extra.txt, extra.txt, 11;\n"
           "{Entries, P};\n"  // INI files, like items, lie below Dest
           "\"$HKCR$\", \"Orbi\", \"Path\", 0, \"x\", 1;\n"
           "\"$HKCR$\", \"Orbi\", \"Quiet\", 0, \"x\", 1, H;\n"
           "\"orbi.ini\", \"Main\", \"Version\", 0, \"\", 1, U;\n"
           "\"$HKCU$\", \"Software\\Corvane\\Test\", \"Version\", 0, \"none\", 1;\n"
           "\"menu\\After.desktop\", \"Desktop Entry\", \"Name\", 0, \"\", 1, U;\n"
           "\"$HKCU$\", \"Software\\Corvane\\Test\", \"Shortcut\", 0, \"not yet\", 1;\n"
           "[Extras, \"Not chosen\", C];\n"
           "bin\\after.txt, unchosen.txt, 18;\n";
  }

  // The order counts: the text is parsed, the paths are expanded, and the setup type then sets
  // kSelected, which the sum below depends on.
  void Prepare(CInstallScript& script) {
    ASSERT_TRUE(script.ParseText(ScriptText())) << script.Error();
    script.SetProgramDirFromScript(ToScriptPath(media.path()) + "\\Install.Vox");
    script.ExpandAll(false, false);
    script.ApplySetupType(SetupType::Personal);
    // Adds the sizes the script lists, not bytes on disk: missing.txt counts with its 12, and the
    // packed Shared.DAT counts twice, once for each item that uses it.
    std::int64_t total = 0;
    for (const auto& it : script.Items())
      if ((it.flags & flag::kSelected) && !(it.flags & flag::kHeader)) total += it.size;
    selectedBytes = total;
  }

  // Finds the first item whose destination ends in the given text, letter case included, so After
  // means the shortcut and after.txt the file. The length is tested first because the subtraction
  // would wrap round on a shorter text. Flags other than the five status bits are masked out, so
  // an item nobody touched gives 0.
  std::uint64_t Status(const CInstallScript& script, const std::string& destinationEnd) const {
    for (const auto& it : script.Items())
      if (it.text.size() >= destinationEnd.size() &&
          it.text.compare(it.text.size() - destinationEnd.size(), destinationEnd.size(), destinationEnd) == 0)
        return it.flags & (ST_SKIPPED | ST_PENDING | ST_DONE | ST_FAILED | ST_HANDLED);
    ADD_FAILURE() << "no item " << destinationEnd;
    return 0;
  }

  Folder media, disc2, packed, prog;
  std::int64_t selectedBytes = 0;
};

TEST_F(GeneratedInstall, InstallsTheTreeAndReportsWhatFailed) {
  CInstallScript script;
  Prepare(script);
  CInstallEngine engine;
  engine.SetScript(&script);
  Page page;
  // The folder the page names when it is asked for disc 2.
  page.mediaAnswers = {disc2.path()};

  // Failed items make the result PR_NONE although the run went through to its end; BrokenOff tells
  // the two apart below.
  EXPECT_EQ(engine.Install(&page), PR_NONE);
  const std::string p = prog.path();
  // A library without a registration entry fails (unless H), and so does an entry on a
  // root the registry lacks (unless H). Packed items come first: the reader puts them so.
  // The paths are shown in their host form.
  const std::string report =
      "Failed to install the following file(s):\r\n"
      "\t" + p + "/lib/notpacked.so\r\n"
      "\t" + p + "/lib/broken.so\r\n"
      "\t" + p + "/lib/missing.so\r\n"
      "\t" + p + "/missing.txt\r\n"
      "Failed to install the following reg entries:\r\n"
      "\tHKCR, Orbi, Path, x\r\n";
  // One message carries the whole report. The failures flagged H (hidden.txt, quiet.so and the
  // Quiet entry) are missing from it.
  EXPECT_EQ(page.failed, std::vector<std::string>{report});
  EXPECT_EQ(engine.ErrorReport(), report);
  EXPECT_FALSE(engine.BrokenOff());
  // Done is not sent when something has failed.
  EXPECT_EQ(page.done, 0);
  // The request holds the disc number and the path wanted on it, and the disc is asked for once.
  EXPECT_EQ(page.media, std::vector<std::string>{"2 \\extra.txt"});
  EXPECT_TRUE(page.questions.empty());
  // The entry pass ran after the files (it read the installed INI file) and before the
  // shortcuts (the desktop entry it read was not there yet); the program registered
  // (run) after the shortcuts.
  EXPECT_EQ(testing::Texts(HKEY_CURRENT_USER, "Software\\Corvane\\Test"),
            (std::vector<std::pair<std::string, std::string>>{{"Version", "2.0"}, {"Shortcut", "not yet"}}));
  // The listing was made by the registered program itself. Both shortcuts are in it and
  // Old.desktop is not, so registration came after the shortcuts were made and the old one
  // removed.
  EXPECT_EQ(Bytes(prog / "registered.txt"), "After.desktop\nOrbi Studio 2.0.desktop\n");
  // Every selected item's bytes, failed ones too.
  EXPECT_EQ(page.progress, selectedBytes);

  const std::string entry = "[Desktop Entry]\nType=Application\nName=Orbi Studio 2.0\nExec=" + prog.path() +
                            "/Orbihost\nPath=" + prog.path() + "\n";
  // Builds one line as Tree prints it: name, octal mode with the file type, time and digest.
  auto file = [](const std::string& name, const char* mode, std::time_t when, const std::string& bytes) {
    return name + " " + mode + " " + std::to_string(when) + " " + Digest(bytes) + "\n";
  };
  // The lines follow byte order, capitals first. Files made during the run have no time known
  // beforehand, so theirs is read from disk. broken.so is present with its bytes: a failed
  // registration doesn't take the copied file away.
  const std::string expected = file("Orbihost", "100755", kT0 + 2, Program()) +
                               file("after.txt", "100640", kT0 + 6, "after the shortcut") +
                               "data 40755\n" +
                               file("data/one.dat", "100644", kT0 + 12, Noise(9000, 's')) +
                               file("data/two.dat", "100644", kT0 + 12, Noise(9000, 's')) +
                               "doc 40755\n" +
                               file("doc/readme.txt", "100644", kT0, "read me\n") +
                               "etc 40755\n" +
                               file("etc/frozen.cfg", "100444", kT0 + 4, "frozen") +
                               file("extra.txt", "100600", kT0 + 8, "from disc 2") +
                               "lib 40755\n" +
                               file("lib/broken.so", "100644", kT0, "read me\n") +
                               file("lib/libvox.so", "100755", kT0 + 10, Noise(50000, 'v')) +
                               file("lib/quiet.so", "100644", kT0, "read me\n") +
                               "menu 40755\n" +
                               file("menu/After.desktop", "100644", MTime(prog / "menu/After.desktop"),
                                    "[Desktop Entry]\nType=Application\nName=After\nExec=" + prog.path() +
                                        "/after.txt\nPath=" + prog.path() + "\n") +
                               file("menu/Orbi Studio 2.0.desktop", "100644", MTime(prog / "menu/Orbi Studio 2.0.desktop"), entry) +
                               file("orbi.ini", "100644", kT0 + 3, "[Main]\nVersion=2.0\n") +
                               file("registered.txt", "100644", MTime(prog / "registered.txt"),
                                    "After.desktop\nOrbi Studio 2.0.desktop\n") +
                               "samples 40755\n"
                               "sounds 40755\n" +
                               file("sounds/Bank 1.orb", "100644", kT0 + 14, Noise(30000, 'b'));
  // Comparing the whole tree also catches files that should not be there, such as old.txt or
  // unchosen.txt.
  EXPECT_EQ(Tree(prog.path()), expected);

  // Removed items end as handled, not done. broken.so and quiet.so carry both bits, as they were
  // copied and then failed to register; H changes the report, not the status. An item that wasn't
  // chosen keeps 0.
  const std::map<std::string, std::uint64_t> statuses = {
      {"readme.txt", ST_DONE},    {"\\Orbihost", ST_DONE},          {"frozen.cfg", ST_DONE},
      {"libvox.so", ST_DONE},     {"one.dat", ST_DONE},               {"two.dat", ST_DONE},
      {"Bank 1.orb", ST_DONE},    {"samples", ST_DONE},               {"old.txt", ST_HANDLED},
      {"Studio 2.0", ST_DONE},    {"after.txt", ST_DONE},             {"After", ST_DONE},  {"Old", ST_HANDLED},             {"missing.txt", ST_FAILED},
      {"hidden.txt", ST_FAILED},  {"notpacked.so", ST_FAILED},        {"missing.so", ST_FAILED},
      {"extra.txt", ST_DONE},     {"unchosen.txt", 0},                {"orbi.ini", ST_DONE},
      {"broken.so", ST_DONE | ST_FAILED},  {"quiet.so", ST_DONE | ST_FAILED},
  };
  for (const auto& [name, status] : statuses) EXPECT_EQ(Status(script, name), status) << name;
  // The install log marks what is in place (I) and leaves out what was dealt with (D).
  ASSERT_TRUE(script.WriteLog(prog / "Install.Vox")) << script.Error();
  CInstallScript log;
  // Read back into a second script object, so the flags come from the written file and not from
  // the run.
  ASSERT_TRUE(log.ParseFile(prog / "Install.Vox")) << log.Error();
  log.ExpandAll(false, false);
  std::map<std::string, bool> installed;
  // Keys the map by the last part of the path. For a text without a backslash, npos + 1 wraps to 0
  // and the text is kept whole.
  for (const auto& it : log.Items())
    if (!(it.flags & flag::kHeader)) installed[it.text.substr(it.text.find_last_of('\\') + 1)] = it.flags & flag::kInstalled;
  // broken.so counts as installed because its file is in place, which an uninstall has to know.
  // old.txt and Old were dealt with and have no row.
  const std::map<std::string, bool> expectedLog = {
      {"readme.txt", true},    {"Orbihost", true},      {"frozen.cfg", true},    {"libvox.so", true},
      {"one.dat", true},       {"two.dat", true},       {"Bank 1.orb", true},    {"samples", true},
      {"Orbi Studio 2.0", true}, {"after.txt", true},   {"After", true},   {"missing.txt", false},  {"hidden.txt", false},
      {"notpacked.so", false}, {"missing.so", false},   {"extra.txt", true},     {"unchosen.txt", false},
      {"orbi.ini", true},      {"broken.so", true},     {"quiet.so", true},
  };
  EXPECT_EQ(installed, expectedLog);
  fs::remove(prog / "Install.Vox");

  // The staging folder is gone with what it held: the run folder keeps only its lock.
  std::string temp, tempHost;
  // The token holds a script path, which must be converted before the file system can use it.
  ASSERT_TRUE(script.GetToken("TEMPDIR", temp));
  ASSERT_TRUE(ToHostPath(temp, tempHost));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tempHost)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{".lock"});
}

TEST_F(GeneratedInstall, ACopyFailingHalfwayIsReportedAndRollbackRestoresTheTree) {
  // These older files must be there before the snapshot, so that the run replaces something and
  // the rollback has something to bring back.
  Write(prog / "Orbihost", "old host", 0755, kT0 - 100);
  Write(prog / "doc/readme.txt", "old readme", 0644, kT0 - 100);
  const std::string before = Tree(prog.path());
  CInstallScript script;
  Prepare(script);
  CRunJournal journal;
  CInstallEngine engine;
  engine.SetScript(&script);
  engine.SetJournal(&journal);
  Page page;
  page.mediaAnswers = {disc2.path()};
  {
    // The second write into the program folder itself (the program's second chunk) fails.
    int writes = 0, failed = 0;
    // Counts writes to files directly in the program folder; those into subfolders such as lib or
    // doc fail the parent test first and never reach ++writes. The first counted write is
    // Orbihost's first chunk, the second its next one, which gets ENOSPC.
    riff::SetFaultHook([&](riff::FileOp op, const std::string& path) {
      if (op != riff::FileOp::kWrite || fs::path(path).parent_path() != fs::path(prog.path()) || ++writes != 2)
        return 0;
      ++failed;
      return ENOSPC;
    });
    EXPECT_EQ(engine.Install(&page), PR_NONE);
    // The hook refers to the two local counters, so it must be taken away before they go out of
    // scope.
    riff::SetFaultHook({});
    EXPECT_EQ(failed, 1);
  }
  // A copy that breaks off in its second chunk leaves the old file whole under its name.
  EXPECT_TRUE(Bytes(prog / "Orbihost") == "old host");
  // The failure stays with its own item; the rest of the list is still installed.
  EXPECT_TRUE(Bytes(prog / "doc/readme.txt") == "read me\n");
  EXPECT_EQ(Status(script, "\\Orbihost"), ST_FAILED);
  ASSERT_EQ(page.failed.size(), 1u);
  EXPECT_NE(page.failed[0].find("\t" + prog.path() + "/Orbihost\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(prog / "registered.txt")) << "a failed file is not registered";
  EXPECT_FALSE(fs::exists(prog / "old.txt"));

  EXPECT_TRUE(journal.Rollback());
  EXPECT_EQ(Tree(prog.path()), before);
}

TEST_F(GeneratedInstall, AStoppedRunRollsBackAndACommittedOneKeepsNothing) {
  Write(prog / "doc/readme.txt", "old readme", 0644, kT0 - 100);
  // The script's samples item names this folder, which already holds a file the script doesn't
  // know.
  Write(prog / "samples/mine.wav", "user's own", 0644, kT0);
  const std::string before = Tree(prog.path());
  // The stopped run comes first and its rollback has to restore the tree, since the second pass
  // starts from it.
  for (const bool stop : {true, false}) {
    CInstallScript script;
    Prepare(script);
    CRunJournal journal;
    CWorkerControl control;
    CInstallEngine engine;
    engine.SetScript(&script);
    engine.SetJournal(&journal);
    Page page;
    page.mediaAnswers = {disc2.path()};
    // Stopped once half the bytes are in.
    if (stop)
      page.onProgress = [&](std::int64_t done) {
        // Stop is called from inside the progress callback, thus in the middle of the file work,
        // when some files are in place and others are not.
        if (done >= selectedBytes / 2) control.Stop();
      };
    EXPECT_EQ(engine.Install(&page, &control), PR_NONE);  // stopped, or failing items
    if (stop) {
      EXPECT_TRUE(engine.Stopped());
      EXPECT_TRUE(engine.BrokenOff());
      EXPECT_TRUE(page.failed.empty()) << "a stopped worker sends nothing more";
      EXPECT_LT(page.progress, selectedBytes);
      // Shows that the stopped run had changed something, or the rollback check below would prove
      // nothing.
      EXPECT_NE(Tree(prog.path()), before);
      EXPECT_TRUE(journal.Rollback());
      EXPECT_EQ(Tree(prog.path()), before);
    } else {
      EXPECT_EQ(page.failed.size(), 1u);
      journal.Commit();
      EXPECT_TRUE(journal.Empty());
      const std::string tree = Tree(prog.path());
      // The journal's kept copies of replaced files bear this mark in their names; after Commit
      // none may be left.
      EXPECT_EQ(tree.find(".orbi-kept"), std::string::npos) << tree;
      EXPECT_EQ(Bytes(prog / "doc/readme.txt"), "read me\n");
      // Installing into an existing folder leaves what it held alone.
      EXPECT_EQ(Bytes(prog / "samples/mine.wav"), "user's own");
    }
  }
}

TEST_F(GeneratedInstall, AFailedUnpackingFailsEveryPackedItem) {
  // The second cabinet is on no disc the page can name.
  fs::remove(media / "Setup2.Cab");
  CInstallScript script;
  Prepare(script);
  CInstallEngine engine;
  engine.SetScript(&script);
  Page page;
  // The answers are used in order: the first skips the missing cabinet, the second serves
  // extra.txt, which is asked for later.
  page.mediaAnswers = {"&Skip", disc2.path()};
  EXPECT_EQ(engine.Install(&page), PR_NONE);
  ASSERT_EQ(page.media.size(), 2u);
  EXPECT_EQ(page.media[0], "2 \\Setup2.Cab");
  // One missing cabinet fails the whole set, whichever cabinet an item's bytes were in.
  for (const char* name : {"libvox.so", "one.dat", "two.dat", "Bank 1.orb", "notpacked.so"})
    EXPECT_EQ(Status(script, name), ST_FAILED) << name;
  EXPECT_EQ(Status(script, "readme.txt"), ST_DONE);
  const std::string p = prog.path();
  ASSERT_EQ(page.failed.size(), 1u);
  EXPECT_EQ(page.failed[0], "Failed to install the following file(s):\r\n"
                            "\t" + p + "/lib/libvox.so\r\n"
                            "\t" + p + "/data/one.dat\r\n"
                            "\t" + p + "/data/two.dat\r\n"
                            "\t" + p + "/sounds/Bank 1.orb\r\n"
                            "\t" + p + "/lib/notpacked.so\r\n"
                            "\t" + p + "/lib/broken.so\r\n"
                            "\t" + p + "/lib/missing.so\r\n"
                            "\t" + p + "/missing.txt\r\n"
                            "Failed to install the following reg entries:\r\n"
                            "\tHKCR, Orbi, Path, x\r\n");
  EXPECT_FALSE(fs::exists(prog / "lib/libvox.so"));
  // Failed items still count with their listed size, so the progress reaches its full total.
  EXPECT_EQ(page.progress, selectedBytes);
}

// Runs one engine and one page three times: without a script, with an exception thrown in the
// middle, and with a failure that is hidden. The page collects across runs, so its failed list is
// cleared before each later run.
TEST(InstallWorker, AFailureThatStopsTheRunEndsInFailed) {
  Page page;
  CInstallEngine engine;
  EXPECT_EQ(engine.Install(&page), PR_NONE);
  EXPECT_EQ(page.failed, std::vector<std::string>{"The installation was broken off: there is no install script.\r\n"});

  Folder dir;
  CInstallScript script;
  ASSERT_TRUE(script.ParseText("[Core, \"c\", P]; x, " + dir.script("y") + ", 1;")) << script.Error();
  script.ApplySetupType(SetupType::Personal);
  engine.SetScript(&script);
  // The exception starts in the page's callback and must not leave Install, which turns it into a
  // line of the report.
  page.onProgress = [](std::int64_t) { throw std::bad_alloc(); };
  page.failed.clear();
  EXPECT_EQ(engine.Install(&page), PR_NONE);
  EXPECT_TRUE(engine.BrokenOff());
  // The item's own failure was noted before the exception, so both lines appear, the item first.
  EXPECT_EQ(page.failed, std::vector<std::string>{"Failed to install the following file(s):\r\n\t" + dir / "y" +
                                                  "\r\nThe installation was broken off: out of memory.\r\n"});
  // Nothing failed: Done.
  page.onProgress = nullptr;
  // Item 0 is the header, so 1 is the file. Its old failure is cleared, and kHidden then keeps a
  // new one out of the result, so the run counts as done.
  script.Items()[1].flags &= ~ST_FAILED;
  script.Items()[1].flags |= flag::kHidden;
  page.failed.clear();
  EXPECT_EQ(engine.Install(&page), static_cast<int>(ST_DONE)) << engine.ErrorReport();
  EXPECT_EQ(page.done, 1);
  EXPECT_TRUE(page.failed.empty());
  // BrokenOff was true after the run before, so a new run has to reset it.
  EXPECT_FALSE(engine.BrokenOff());
}

TEST(InstallWorker, TheRestartFlagRisesOnlyWhileTheServerRuns) {
  Folder dir;
  Write(dir / "new.so", "new", 0755, kT0 + 10);
  Write(dir / "a.so", "a", 0755, kT0);
  Write(dir / "b.so", "b", 0755, kT0);
  {
    // This block must run before the mutex exists: replacing and removing files then asks for no
    // restart.
    CInstallEngine engine;
    EXPECT_EQ(engine.CopyItemFile(dir.script("new.so"), dir.script("a.so"), false), ST_DONE);
    EXPECT_EQ(engine.RemoveFile(dir.script("b.so")), ST_DONE);
    EXPECT_FALSE(engine.NeedsRestart());
  }
  HANDLE server = CreateMutex(nullptr, TRUE, "KXMsgpump32");
  ASSERT_NE(server, nullptr);
  // CreateMutex also succeeds when it opens an existing mutex and reports that through
  // GetLastError. Success here means that no one else held the name.
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  {
    // A new file changes nothing the server holds.
    CInstallEngine engine;
    EXPECT_EQ(engine.CopyItemFile(dir.script("new.so"), dir.script("c.so"), false), ST_DONE);
    EXPECT_FALSE(engine.NeedsRestart());
    // The first block replaced a.so, so the older file is put back to make the next copy a
    // replacement again.
    Write(dir / "a.so", "a", 0755, kT0);
    EXPECT_EQ(engine.CopyItemFile(dir.script("new.so"), dir.script("a.so"), false), ST_DONE);
    EXPECT_TRUE(engine.NeedsRestart());
  }
  {
    // A fresh engine, since the flag raised in the block before would hide whether the removal
    // raises it. The c.so removed here is the one copied there.
    CInstallEngine engine;
    EXPECT_EQ(engine.RemoveFile(dir.script("c.so")), ST_DONE);
    EXPECT_TRUE(engine.NeedsRestart());
  }
  CloseHandle(server);
}

// No args: holds the engine server's mutex, as the server does, until it is killed.
ORBI_TEST_CHILD(engine_server_stand_in) {
  // Being given a handle isn't enough: without the second test the child could run on with a mutex
  // that another process had created.
  CHECK_OR(CreateMutex(nullptr, TRUE, kServerMutex) && GetLastError() == ERROR_SUCCESS, 2, "the mutex is not ours");
  // pause returns after a handled signal, so it is called in a loop.
  for (;;) ::pause();
}

// The file the running server was started from, as the system tells it: the installed
// program itself needs no restart; a copy in another folder does, and so does a file removed
// since, the program now installed in its place. No server, or no installed program: none.
TEST(InstallWorker, AServerRunningAnotherFileThanTheInstalledProgramWantsARestart) {
  Folder dir, other;
  // Both files have the same name and differ in their folder alone, so a comparison by name would
  // not tell them apart.
  const std::string installed = dir / kServerProgram, elsewhere = other / kServerProgram;
  const auto copyOfThisProgram = [](const std::string& to) {
    fs::copy_file("/proc/self/exe", to, fs::copy_options::overwrite_existing);
  };
  copyOfThisProgram(installed);
  copyOfThisProgram(elsewhere);
  // In the row "removed since" the path the server was started from equals the installed one, yet
  // a restart is wanted, as the file now at that path is a new one.
  const struct {
    const char* name;
    std::string runs;  // the file the stand-in is started from; empty: none runs
    bool reinstalled;  // that file removed once the stand-in runs, the program installed again
    std::string program;
    bool wants;
  } rows[] = {
      {"no server", "", false, installed, false},
      {"the installed program", installed, false, installed, false},
      {"another folder's", elsewhere, false, installed, true},
      {"no installed program", elsewhere, false, dir / (std::string("none/") + kServerProgram), false},
      {"removed since", installed, true, installed, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Process server;
    if (!r.runs.empty()) {
      ASSERT_TRUE(server.Start(r.runs, {"--orbi-child=engine_server_stand_in"}));
      // Waits up to 60 seconds (6000 times 10 ms) until the child owns the mutex. Asking the
      // engine sooner would look like the case without a server.
      for (int i = 0; i < 6000 && ipc::MutexOwner(kServerMutex) != server.Pid(); ++i) ::usleep(10000);
      ASSERT_EQ(ipc::MutexOwner(kServerMutex), server.Pid());
    }
    if (r.reinstalled) {
      // The file is removed before the copy because Linux refuses to write to a program that is
      // running. The server keeps the deleted file, and the copy is a new file under the old path.
      fs::remove(r.runs);
      copyOfThisProgram(r.runs);
    }
    CInstallEngine engine;
    EXPECT_EQ(engine.ServerRunsOtherThan(ToScriptPath(r.program)), r.wants);
    server.Kill();
  }
}

TEST(InstallWorker, RemoveFolderNeverFollowsALink) {
  Folder dir, outside;
  Write(outside / "keep.txt", "outside", 0644, kT0);
  Write(dir / "f/a.txt", "a", 0644, kT0);
  Write(dir / "f/sub/b.txt", "b", 0644, kT0);
  // Links are tried in three places: to a folder deep inside the tree, to a file at its top, and
  // as the very folder to be removed.
  fs::create_directory_symlink(outside.path(), dir / "f/sub/link");
  fs::create_symlink(outside / "keep.txt", dir / "f/file-link");
  Write(dir / "plain", "p", 0644, kT0);
  fs::create_directory_symlink(dir / "f", dir / "dirlink");
  // A folder goes with its contents only inside the installation.
  CInstallScript script;
  ASSERT_TRUE(script.ParseText("[Settings];$InstallDir$=\"" + ToScriptPath(dir.path()) + "\";")) << script.Error();
  CRunJournal journal;
  CInstallEngine engine;
  engine.SetScript(&script);
  engine.SetJournal(&journal);
  const std::string before = Tree(dir.path());

  // A folder that isn't there counts as removed.
  EXPECT_EQ(engine.RemoveFolder(dir.script("never"), true, true), ST_DONE);
  EXPECT_EQ(engine.RemoveFolder(dir.script("plain"), true, true), ST_FAILED);
  EXPECT_EQ(engine.RemoveFolder(dir.script("dirlink"), true, true), ST_FAILED) << "a link is no folder";
  // Without recursion the subfolder stays, and so does the folder.
  EXPECT_EQ(engine.RemoveFolder(dir.script("f"), true, false), ST_FAILED);
  // The failed call has still removed the files directly in the folder, so a failure here doesn't
  // mean that nothing changed.
  EXPECT_FALSE(fs::exists(dir / "f/a.txt"));
  EXPECT_TRUE(fs::exists(dir / "f/sub/b.txt"));
  EXPECT_EQ(engine.RemoveFolder(dir.script("f"), true, true), ST_DONE);
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_EQ(Bytes(outside / "keep.txt"), "outside");
  // Undoes both calls on f, the one that failed halfway as well as the one that finished.
  EXPECT_TRUE(journal.Rollback());
  EXPECT_EQ(Tree(dir.path()), before);
  // Without a journal; an empty folder without its contents.
  CInstallEngine plain;
  plain.SetScript(&script);
  fs::create_directory(dir / "empty");
  // With both switches off an empty folder goes and a filled one stays; the rollback above has
  // brought f back for this.
  EXPECT_EQ(plain.RemoveFolder(dir.script("empty"), false, false), ST_DONE);
  EXPECT_EQ(plain.RemoveFolder(dir.script("f"), false, false), ST_FAILED);
  EXPECT_EQ(plain.RemoveFolder(dir.script("f"), true, true), ST_DONE);
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_EQ(Bytes(outside / "keep.txt"), "outside");
}


TEST(InstallWorker, TheVersionRuleReadsTheVersionBlock) {
  Folder dir;
  // The dates go against the versions: the lower version has the later time. The last parts, 9 and
  // 10, must be compared as numbers, for as text 10 would sort before 9.
  Write(dir / "old.so", ProgramWithVersion("1.0.0.9"), 0755, kT0 + 10);
  Write(dir / "new.so", ProgramWithVersion("1.0.0.10"), 0755, kT0);
  // The literal is split because a \x escape takes every hex digit that follows, and the E of ELF
  // is one.
  Write(dir / "none.so", std::string("\x7f" "ELF no block"), 0755, kT0);
  CInstallEngine engine;  // this build's reader
  // The answer is 1 if the first file is newer, 0 if it is older and -1 if both are equal. A file
  // without a version block ranks below one that has it.
  EXPECT_EQ(engine.CompareFileVersions(dir.script("new.so"), dir.script("old.so")), 1);
  EXPECT_EQ(engine.CompareFileVersions(dir.script("old.so"), dir.script("new.so")), 0);
  EXPECT_EQ(engine.CompareFileVersions(dir.script("old.so"), dir.script("old.so")), -1);
  EXPECT_EQ(engine.CompareFileVersions(dir.script("none.so"), dir.script("old.so")), 0);
  EXPECT_EQ(engine.CompareFileVersions(dir.script("old.so"), dir.script("none.so")), 1);
  // The older library never replaces the newer one, whatever the dates say.
  Write(dir / "lib/x.so", ProgramWithVersion("1.0.0.10"), 0755, kT0);
  // old.so is ten seconds younger than the installed library, so a rule that went by date would
  // have copied it.
  EXPECT_EQ(engine.CopyItemFile(dir.script("old.so"), dir.script("lib\\x.so"), true), ST_SKIPPED);
  EXPECT_TRUE(Bytes(dir / "lib/x.so") == ProgramWithVersion("1.0.0.10"));
}

}  // namespace
}  // namespace orbi::setup
