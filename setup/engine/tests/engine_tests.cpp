/*
 * Runs CInstallEngine against temporary folders: whether a file is copied, how it replaces the old
 * one, how a run is undone or made final, and how folders, deletions, discs and a stopped worker
 * are handled. The engine takes script paths, from dir.script(), while the checks look at host
 * paths, from dir / name. A Page set with SetSink answers questions and records reports; without
 * one nobody can be asked, and the answer is no. A CRunJournal must be set before the first change
 * it is to undo, and ends by Rollback, Commit or a later RecoverUnfinished.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <dlfcn.h>
#include <zlib.h>

#include "platform/cabinet/cabinet.h"
#include "platform/base/base.h"
#include "setup/engine/installengine.h"
#include "setup/engine/tests/test_files.h"
#include "testing/child.h"
#include "testing/file_faults.h"

namespace orbi::setup {
namespace {

namespace fs = std::filesystem;

using testing::Bytes;
using testing::Folder;
using testing::Page;
using testing::Tree;
using testing::Write;

TEST(InstallEngine, CopyDecision) {
  Folder dir;
  const std::time_t t0 = 1700000000;
  // ELF files whose version blocks the reader below gives.
  std::map<std::string, std::array<std::uint16_t, 4>> versions;
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  const std::string elf = std::string("\x7f" "ELF", 4);
  auto make = [&](const std::string& name, const std::string& bytes, std::time_t when,
                  std::optional<std::array<std::uint16_t, 4>> version = std::nullopt) {
    Write(dir / name, bytes, 0644, when);
    // Keyed by host path, since that is what the version reader is called with, while the engine
    // calls get the script path returned here.
    if (version) versions[dir / name] = *version;
    return dir.script(name);
  };
  CInstallEngine engine;
  engine.SetVersionReader([&](const std::string& host) -> std::optional<std::array<std::uint16_t, 4>> {
    auto it = versions.find(host);
    if (it == versions.end()) return std::nullopt;
    return it->second;
  });

  // Without the version check, a newer or a larger source is copied, except that equal times mean
  // no copy whatever the sizes; a newer destination of the same size needs a question. With the
  // check, dates do not decide: a file that is not ELF is copied, versions are compared number by
  // number (10 beats 9), a destination without a version gives way, and a source without one does
  // not replace a versioned file.
  const struct {
    const char* what;
    std::string source, destination;
    bool versionCheck;
    bool copy;
  } cases[] = {
      {"no source", dir.script("none"), make("d1", "x", t0), false, false},
      {"no destination", make("s2", "x", t0), dir.script("none"), false, true},
      {"destination older by date, larger", make("s3", "x", t0 + 10), make("d3", "longer", t0), false, true},
      {"equal times", make("s4", "longer", t0), make("d4", "x", t0), false, false},
      {"source larger, older", make("s5", "longer", t0), make("d5", "x", t0 + 10), false, true},
      {"not a program: always", make("s6", "text", t0), make("d6", "text", t0), true, true},
      {"1.0.0.9 against 1.0.0.10", make("s7", elf, t0 + 10, {{1, 0, 0, 9}}), make("d7", elf, t0, {{1, 0, 0, 10}}),
       true, false},
      {"1.0.0.10 against 1.0.0.9", make("s8", elf, t0, {{1, 0, 0, 10}}), make("d8", elf, t0 + 10, {{1, 0, 0, 9}}),
       true, true},
      {"equal versions", make("s9", elf, t0 + 10, {{2, 1, 0, 0}}), make("d9", elf, t0, {{2, 1, 0, 0}}), true, false},
      {"destination without version", make("s10", elf, t0, {{1, 0, 0, 0}}), make("d10", elf, t0), true, true},
      {"source without version", make("s11", elf, t0), make("d11", elf, t0, {{1, 0, 0, 0}}), true, false},
      {"newer destination, no page to ask", make("s12", "x", t0), make("d12", "x", t0 + 10), false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(engine.ShouldCopy(c.source, c.destination, c.versionCheck), c.copy) << c.what;

  // A newer destination asks; "to all" answers are remembered for the run.
  const std::string src = make("src", "x", t0), dst1 = make("dst1", "x", t0 + 10), dst2 = make("dst2", "x", t0 + 10);
  Page page;
  engine.SetSink(&page);
  page.overwriteAnswer = PR_YES;
  EXPECT_TRUE(engine.ShouldCopy(src, dst1, false));
  page.overwriteAnswer = 16;  // any other answer: no
  EXPECT_FALSE(engine.ShouldCopy(src, dst1, false));
  page.overwriteAnswer = PR_YES_TO_ALL;
  EXPECT_TRUE(engine.ShouldCopy(src, dst1, false));
  EXPECT_TRUE(engine.ShouldCopy(src, dst2, false));
  EXPECT_EQ(page.questions, (std::vector<std::string>{dst1, dst1, dst1}));
  // Without the reset the remembered yes would answer the next call and the page would not be
  // asked.
  engine.ResetAnswers();
  page.overwriteAnswer = PR_NO_TO_ALL;
  EXPECT_FALSE(engine.ShouldCopy(src, dst1, false));
  // The page would now say yes, so a no can only come from the remembered answer.
  page.overwriteAnswer = PR_YES;
  EXPECT_FALSE(engine.ShouldCopy(src, dst2, false));
  EXPECT_EQ(page.questions.size(), 4u);
}

TEST(InstallEngine, CopyReplacesByRename) {
  Folder dir;
  const std::string content(200000, 'n');
  Write(dir / "new.so", content, 0755, 1700000000);
  Write(dir / "lib/old.so", "old", 0644, 1600000000);
  CInstallEngine engine;
  Page page;
  engine.SetSink(&page);
  // Folders are made; bytes, time and mode are the source's; progress counts the bytes.
  EXPECT_EQ(engine.CopyItemFile(dir.script("new.so"), dir.script("a/b/new.so"), false), ST_DONE);
  EXPECT_TRUE(Bytes(dir / "a/b/new.so") == content);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a/b/new.so").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtime, 1700000000);
  EXPECT_EQ(page.progress, 200000);

  // A copy that fails half-way leaves the old destination whole and nothing beside it.
  {
    // The count from failed() confirms that the write fault struck, so ST_FAILED comes from the
    // broken copy and not from something earlier. The block ends the fault before the later
    // copies.
    orbi::testing::FaultAt fault(2, ENOSPC, false, static_cast<int>(riff::FileOp::kWrite));
    EXPECT_EQ(engine.CopyItemFile(dir.script("new.so"), dir.script("lib/old.so"), false), ST_FAILED);
    EXPECT_EQ(fault.failed(), 1);
  }
  EXPECT_EQ(Bytes(dir / "lib/old.so"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "lib"), fs::directory_iterator()), 1);
  // Declined: skipped, nothing written.
  const std::string newer(300000, 'w');  // newer and larger: only a question would copy
  Write(dir / "lib/newer.so", newer, 0644, 1800000000);
  engine.SetSink(nullptr);
  EXPECT_EQ(engine.CopyItemFile(dir.script("new.so"), dir.script("lib/newer.so"), false), ST_SKIPPED);
  EXPECT_TRUE(Bytes(dir / "lib/newer.so") == newer);
  EXPECT_EQ(engine.CopyItemFile(dir.script("missing"), dir.script("lib/x"), false), ST_FAILED);
}

// A child that loads the library at args[0], says so in args[1], and calls it until the
// file args[2] appears; its answers must not change meanwhile.
ORBI_TEST_CHILD(keeps_calling) {
  void* lib = ::dlopen(args.at(0).c_str(), RTLD_NOW | RTLD_LOCAL);
  CHECK_OR(lib, 2, "dlopen: %s", ::dlerror());
  using Crc = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
  // Looked up through the handle, so the calls run in the file under test and not in the zlib this
  // process already uses.
  auto crc = reinterpret_cast<Crc>(::dlsym(lib, "crc32"));
  CHECK_OR(crc, 3, "no crc32");
  const unsigned char text[] = "orbi";
  const unsigned long first = crc(0, text, 4);
  // Written only after the library is mapped and has answered once; the parent waits for it, so
  // the replacement falls among the calls.
  std::ofstream(args.at(1)) << "ready";
  // At least 1000 calls are made even if the stop file is there at once.
  for (long calls = 0; !fs::exists(args.at(2)) || calls < 1000; ++calls)
    CHECK_OR(crc(0, text, 4) == first, 4, "the library changed under the child");
  return 0;
}

TEST(InstallEngine, ALoadedLibraryIsReplacedUnderItsUser) {
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::crc32), &info), 0);
  Folder dir;
  const std::string installed = dir / "libcalc.so";
  fs::copy_file(info.dli_fname, installed);
  // The new version: other bytes throughout (another library), so that writing them into
  // the file the child has mapped would change the code it runs.
  Dl_info other{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&cabinet::SafeFileName), &other), 0);
  const std::string next = Bytes(other.dli_fname);
  ASSERT_NE(std::string(other.dli_fname), std::string(info.dli_fname));
  // The time lies a minute ahead so that the source is surely newer than the copy made just now;
  // with equal times the engine would not copy.
  Write(dir / "new/libcalc.so", next, 0755, std::time(nullptr) + 60);

  const pid_t child = orbi::testing::SpawnChild("keeps_calling", {installed, dir / "ready", dir / "stop"});
  ASSERT_GT(child, 0);
  // Waits (bounded) until the child has the library loaded.
  for (int i = 0; i < 6000 && !fs::exists(dir / "ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(dir / "ready"));

  CInstallEngine engine;
  // Renaming a new file into place leaves the old one to the process that has it mapped. Writing
  // into the old file would change the code the child runs, and its exit status below would no
  // longer be 0.
  EXPECT_EQ(engine.CopyItemFile(dir.script("new/libcalc.so"), dir.script("libcalc.so"), false), ST_DONE);
  EXPECT_TRUE(Bytes(installed) == next);
  std::ofstream(dir / "stop") << "stop";
  EXPECT_EQ(orbi::testing::WaitChild(child), 0);
}

TEST(InstallEngine, RollbackAndCommit) {
  Folder src, dst;
  Write(src / "a.so", "new a", 0755, 1800000000);
  Write(src / "b.so", "new b", 0644, 1800000000);
  Write(dst / "a.so", "old a", 0644, 1600000000);
  Write(dst / "keep.txt", "keep", 0644, 1600000000);
  Write(dst / "del.txt", "delete me", 0600, 1600000000);
  Write(dst / "real/target.so", "old target", 0644, 1600000000);
  fs::create_symlink(dst / "real/target.so", dst / "link.so");
  Write(src / "link.so", "new target", 0644, 1800000000);
  const std::string before = Tree(dst.path());

  // One run of each kind of change: replace, add with new folders, delete, make a folder, replace
  // through a link. The second use relies on a complete rollback of the first: with the new a.so
  // still in place the times would be equal and the copy would not be done.
  auto install = [&](CInstallEngine& engine) {
    EXPECT_EQ(engine.CopyItemFile(src.script("a.so"), dst.script("a.so"), false), ST_DONE);
    EXPECT_EQ(engine.CopyItemFile(src.script("b.so"), dst.script("sub/deeper/b.so"), false), ST_DONE);
    EXPECT_EQ(engine.RemoveFile(dst.script("del.txt")), ST_DONE);
    EXPECT_TRUE(engine.CreatePath(dst.script("made"), true));
    // Through a link: the file it names is replaced, and kept.
    EXPECT_EQ(engine.CopyItemFile(src.script("link.so"), dst.script("link.so"), false), ST_DONE);
    EXPECT_EQ(Bytes(dst / "real/target.so"), "new target");
  };
  {
    CRunJournal journal;
    CInstallEngine engine;
    engine.SetJournal(&journal);
    install(engine);
    EXPECT_EQ(Bytes(dst / "a.so"), "new a");
    EXPECT_FALSE(fs::exists(dst / "del.txt"));
    EXPECT_TRUE(journal.Rollback());
    EXPECT_EQ(Tree(dst.path()), before);
  }
  {
    CRunJournal journal;
    CInstallEngine engine;
    engine.SetJournal(&journal);
    install(engine);
    journal.Commit();
    const std::string after = Tree(dst.path());
    // Old versions are kept beside the files under this name part while the run is open; Commit
    // must remove them.
    EXPECT_EQ(after.find(".orbi-kept"), std::string::npos) << after;
    EXPECT_EQ(Bytes(dst / "a.so"), "new a");
    EXPECT_EQ(Bytes(dst / "sub/deeper/b.so"), "new b");
    EXPECT_FALSE(fs::exists(dst / "del.txt"));
    EXPECT_TRUE(journal.Empty());
  }
  const std::string committed = Tree(dst.path());

  // A run that dies leaves its journal file; the next run takes the changes back from it,
  // or, when the run died while committing, finishes the commit.
  const std::string journals = StateFolder("setup");
  for (const bool dyingInCommit : {false, true}) {
    SCOPED_TRACE(dyingInCommit);
    // Puts back the two files this run will change, so that each pass begins with old contents and
    // a finished commit ends in the same tree as above.
    Write(dst / "a.so", "old a", 0644, 1600000000);
    Write(dst / "del.txt", "delete me", 0600, 1600000000);
    const std::string start = Tree(dst.path());
    {
      CRunJournal journal;
      ASSERT_TRUE(journal.Open());
      CInstallEngine engine;
      engine.SetJournal(&journal);
      EXPECT_EQ(engine.CopyItemFile(src.script("a.so"), dst.script("a.so"), false), ST_DONE);
      EXPECT_EQ(engine.RemoveFile(dst.script("del.txt")), ST_DONE);
      ASSERT_EQ(std::distance(fs::directory_iterator(journals), fs::directory_iterator()), 1);
      // Appending a C line makes the journal look like that of a run which had begun to commit:
      // recovery then goes forward to the committed tree. Without the line it goes back to the
      // start.
      if (dyingInCommit) std::ofstream(fs::directory_iterator(journals)->path(), std::ios::app) << "C\n";
      // Gone without Commit or Rollback, as a killed run: its file stays, unlocked.
    }
    EXPECT_NE(Tree(dst.path()).find(".orbi-kept"), std::string::npos);
    EXPECT_TRUE(CRunJournal::RecoverUnfinished());
    EXPECT_EQ(Tree(dst.path()), dyingInCommit ? committed : start);
    EXPECT_EQ(std::distance(fs::directory_iterator(journals), fs::directory_iterator()), 0);
  }
}

TEST(InstallEngine, FoldersAndDeletions) {
  Folder dir;
  CInstallEngine engine;
  // The second argument says whether the last component is itself a folder to make; with false
  // only its parents are made.
  EXPECT_TRUE(engine.CreatePath(dir.script("a\\b\\c"), true));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(engine.CreatePath(dir.script("x\\y\\file.txt"), false));
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
  EXPECT_FALSE(fs::exists(dir / "x/y/file.txt"));
  // A file where a folder is wanted: refused, and the file stays.
  Write(dir / "plain", "keep", 0644, 1700000000);
  EXPECT_FALSE(engine.CreatePath(dir.script("plain\\sub"), true));
  EXPECT_EQ(Bytes(dir / "plain"), "keep");
  EXPECT_FALSE(engine.CreatePath("", true));

  // Deletion never follows a link.
  fs::create_symlink(dir / "plain", dir / "link");
  EXPECT_EQ(engine.RemoveFile(dir.script("link")), ST_DONE);
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(Bytes(dir / "plain"), "keep");
  EXPECT_EQ(engine.RemoveFile(dir.script("plain")), ST_DONE);
  EXPECT_FALSE(fs::exists(dir / "plain"));
  EXPECT_EQ(engine.RemoveFile(dir.script("never")), ST_DONE);
  EXPECT_EQ(engine.RemoveFile(dir.script("a")), ST_FAILED);  // a folder is no file
}

TEST(InstallEngine, MediaLocation) {
  Folder disc1, disc2, prog;
  Write(disc2 / "data.bin", "2", 0644, 1700000000);
  Write(disc2 / "more.bin", "2", 0644, 1700000000);
  Write(prog / "own.bin", "p", 0644, 1700000000);
  CInstallEngine engine;
  std::string path = "\\plain\\path";
  EXPECT_TRUE(engine.LocateMedia(path));
  EXPECT_EQ(path, "\\plain\\path");
  path = "MEDIA_CD2\\data.bin";
  EXPECT_FALSE(engine.LocateMedia(path));  // nobody to ask

  Page page;
  engine.SetSink(&page);
  // disc1 lacks data.bin, so the engine checks the answer and asks again: two questions for one
  // file. The answers are host folders, while the path comes back in script form.
  page.mediaAnswers = {disc1.path(), disc2.path()};  // the wrong disc first
  path = "MEDIA_CD2\\data.bin";
  ASSERT_TRUE(engine.LocateMedia(path));
  EXPECT_EQ(path, disc2.script("data.bin"));
  EXPECT_EQ(page.media.size(), 2u);
  EXPECT_EQ(page.media[0], "2 \\data.bin");
  // The folder that worked is remembered.
  path = "MEDIA_CD2\\more.bin";
  // The count of questions stays at 2: disc2 is tried before anybody is asked.
  ASSERT_TRUE(engine.LocateMedia(path));
  EXPECT_EQ(page.media.size(), 2u);
  // "PROGDIR" tries the installer's own folder; "&Skip" gives up.
  CInstallScript script;
  // The program folder is the one that holds the script file, so own.bin is found in prog.
  script.SetProgramDirFromScript(prog.script("Install.Vox"));
  engine.SetScript(&script);
  page.mediaAnswers = {"PROGDIR"};
  path = "MEDIA_CD1\\own.bin";
  ASSERT_TRUE(engine.LocateMedia(path));
  EXPECT_EQ(path, prog.script("own.bin"));
  path = "MEDIA_CD3\\gone.bin";
  EXPECT_FALSE(engine.LocateMedia(path));
}

TEST(InstallEngine, AStoppedWorkerSendsNothingMore) {
  Page page;
  CWorkerControl control;
  CInstallEngine engine;
  engine.SetSink(&page, &control);
  engine.ReportProgress(5);
  EXPECT_EQ(page.progress, 5);
  // The hold keeps the worker's report back until Stop, which must release it, or join would never
  // return. The held report is dropped, so progress stays 5 whether the thread reaches the hold
  // before Stop or after it.
  control.SetHold(true);
  std::thread worker([&] { engine.ReportProgress(7); });  // waits in the hold
  control.Stop();
  worker.join();
  EXPECT_TRUE(engine.Stopped());
  engine.ReportProgress(9);
  EXPECT_EQ(page.progress, 5);
  EXPECT_EQ(page.reports, 1);
}

}  // namespace
}  // namespace orbi::setup
