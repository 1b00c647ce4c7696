// The installer program's command line, script path and local copy (with an injected
// file-system kind and starter), and the copy's failure message.
#include <gtest/gtest.h>

#include <QLabel>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ipc/ipc.h"
#include "setup/app/setup_app.h"
#include "setup/ui/tests/page_test_kit.h"
#include "testing/child.h"

namespace orbi::setup::app {
namespace {

using ui::testing::Folder;
using ui::testing::Write;

// Each row gives the words after the program's path, the mode they must select and the exact text
// kept for the script. The rows without "/VOX:" expect an empty text.
TEST(SetupApp, CommandLineTable) {
  const struct {
    std::vector<std::string> words;
    SetupMode mode;
    const char* vox;
  } rows[] = {
      {{}, SetupMode::Install, ""},
      {{"/REMOVE"}, SetupMode::Remove, ""},
      {{"/STATUS"}, SetupMode::Status, ""},
      {{"/STATUS", "/REMOVE"}, SetupMode::Remove, ""},  // remove wins
      {{"/remove"}, SetupMode::Install, ""},            // switches are case-sensitive
      {{"/REMOVE", "/VOX:/home/u/Orbi/OrbiStudio.VOX"}, SetupMode::Remove, "/home/u/Orbi/OrbiStudio.VOX"},
      // After "/VOX:" every word is the path's, switches included.
      {{"/VOX:/media/cd/Install.Vox", "/REMOVE"}, SetupMode::Install, "/media/cd/Install.Vox /REMOVE"},
      {{"/VOX:/home/u/my", "media/Install.Vox"}, SetupMode::Install, "/home/u/my media/Install.Vox"},
      // A path holding a switch's text changes no mode.
      {{"/VOX:/srv/STATUS/REMOVE/Install.Vox"}, SetupMode::Install, "/srv/STATUS/REMOVE/Install.Vox"},
      {{"/VOX:/tmp/a/STATUS", "/STATUS/Install.Vox"}, SetupMode::Install, "/tmp/a/STATUS /STATUS/Install.Vox"},
      {{"x/STATUS"}, SetupMode::Install, ""},
  };
  for (const auto& r : rows) {
    const CommandLine line = ParseCommandLine(r.words);
    EXPECT_EQ(line.mode, r.mode) << r.vox;
    EXPECT_EQ(line.vox, r.vox);
  }
}

TEST(SetupApp, ScriptPathRule) {
  EXPECT_EQ(ScriptPathFor("/media/cd/setup", ""), "/media/cd/Install.Vox");
  EXPECT_EQ(ScriptPathFor("/media/cd/setup", "/home/u/Orbi/OrbiStudio.VOX"), "/home/u/Orbi/OrbiStudio.VOX");
  EXPECT_EQ(ScriptPathFor("/media/cd/setup", "/media/cd/other.vox"), "/media/cd/Install.Vox");  // ".VOX" only
  // The backslash counts as a separator too, so a DOS-style path keeps its folder and loses only
  // its file name.
  EXPECT_EQ(ScriptPathFor("/x/setup", "C:\\Orbi\\log.txt"), "C:\\Orbi\\Install.Vox");
}

// The sample text has one line for each case: the program itself, a library mapped twice, one from
// another folder, one in a subfolder, one with a blank in its name, a "[heap]" entry and a mapping
// with no name. Only two paths may remain, in the order they appear.
TEST(SetupApp, LoadedLibrariesOfTheProgramsFolder) {
  const std::string maps =
      "7f00-7f01 r-xp 00000000 08:01 11 /media/cd/setup\n"
      "7f01-7f02 r-xp 00000000 08:01 12 /media/cd/libsetup_core.so\n"
      "7f02-7f03 r--p 00001000 08:01 12 /media/cd/libsetup_core.so\n"
      "7f03-7f04 r-xp 00000000 08:01 13 /usr/lib/x86_64-linux-gnu/libQt6Core.so.6\n"
      "7f04-7f05 r-xp 00000000 08:01 14 /media/cd/sub/libdeep.so\n"
      "7f05-7f06 r-xp 00000000 08:01 15 /media/cd/lib orbi.so.1\n"
      "7f06-7f07 rw-p 00000000 00:00 0 [heap]\n"
      "7f07-7f08 rw-p 00000000 00:00 0\n";
  EXPECT_EQ(LoadedLibrariesIn("/media/cd", maps),
            (std::vector<std::string>{"/media/cd/libsetup_core.so", "/media/cd/lib orbi.so.1"}));
}

// A made-up medium with a program, a loaded library and one that is not loaded, plus a separate
// folder for the copies. The hooks write what they were asked into the members, so a test can
// check both the files and the calls.
struct Medium {
  Medium() {
    Write(media / "setup", "#!/bin/sh\nprogram\n", 0755);
    // CopyFile's buffer holds 65534 bytes, so 100000 bytes need at least two reads.
    Write(media / "liborbi_base.so", std::string(100000, 'L'));  // more than one block
    // This one is left out of `maps`, so it must not turn up in the copy.
    Write(media / "libunused.so", "U");
    // Only the position of the fields matters to the parser: five short ones, then the path.
    maps = "1-2 r-xp 0 0:0 1 " + (media / "setup") + "\n1-2 r-xp 0 0:0 2 " + (media / "liborbi_base.so") + "\n";
  }
  LocalCopyHooks Hooks(UINT kind, bool starts) {
    LocalCopyHooks h;
    // The hooks hold `this`, so they may be used only while this Medium lives and stays in place.
    h.driveType = [this, kind](const std::string& folder) {
      asked = folder;
      return kind;
    };
    h.maps = [this] { return maps; };
    h.start = [this, starts](const std::string& program, const std::vector<std::string>& args) {
      started = program;
      startArgs = args;
      // The call is recorded before the preset answer is returned, so a refused start can be told
      // from one that was not tried.
      return starts;
    };
    // Copies go into a folder of the test's own, where leftovers are easy to see.
    h.tempFolder = temp.path();
    return h;
  }
  Folder media, temp;
  std::string maps, asked, started;
  std::vector<std::string> startArgs;
};

TEST(SetupApp, TheLocalCopyRunsFromAPrivateFolderOnlyFromMediaOrTheNetwork) {
  const struct {
    UINT kind;
    LocalCopy outcome;
  } kinds[] = {{DRIVE_FIXED, LocalCopy::RunHere},   {DRIVE_RAMDISK, LocalCopy::RunHere},
               {DRIVE_CDROM, LocalCopy::Started},   {DRIVE_REMOVABLE, LocalCopy::Started},
               {DRIVE_REMOTE, LocalCopy::Started}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    // A new medium for each kind keeps the records of one case out of the next.
    Medium m;
    std::string copy;
    const std::string script = m.media / "Install.Vox";
    EXPECT_EQ(RunFromLocalCopy(m.media / "setup", script, m.Hooks(k.kind, true), &copy), k.outcome);
    EXPECT_EQ(m.asked, m.media.path());
    // Running in place must have no side effects: nothing started and no folder made.
    if (k.outcome == LocalCopy::RunHere) {
      EXPECT_TRUE(m.started.empty());
      EXPECT_TRUE(std::filesystem::is_empty(m.temp.path()));
      continue;
    }
    // The folder made by mkdtemp lies directly in the given temporary folder. The test stops here
    // if it does not, because the checks below build their paths from it.
    ASSERT_EQ(PathFolder(copy), m.temp.path());
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The lower nine bits are the permissions: full access for the owner and none for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(m.started, copy + "/setup");
    // The switch and the path must arrive as one argument, so that a path with blanks is not split
    // on the way.
    EXPECT_EQ(m.startArgs, std::vector<std::string>{"/VOX:" + script});
    EXPECT_EQ(setup::testing::Bytes(copy + "/setup"), setup::testing::Bytes(m.media / "setup"));
    EXPECT_EQ(setup::testing::Bytes(copy + "/liborbi_base.so"), std::string(100000, 'L'));
    EXPECT_FALSE(std::filesystem::exists(copy + "/libunused.so"));
    EXPECT_EQ(::access((copy + "/setup").c_str(), X_OK), 0);
  }
}

TEST(SetupApp, AFailedLocalCopyLeavesNothingAndShowsItsMessage) {
  Medium m;
  // Here every file is copied and only the start is refused, so the finished folder has to be
  // removed again.
  EXPECT_EQ(RunFromLocalCopy(m.media / "setup", m.media / "Install.Vox", m.Hooks(DRIVE_CDROM, false)),
            LocalCopy::Failed);
  EXPECT_TRUE(std::filesystem::is_empty(m.temp.path()));
  // A library that cannot be read fails the copy before anything starts.
  Medium unreadable;
  // The library is named in the maps but was not written, so opening it fails. It comes last in
  // the list, after the program and the first library have been copied, so the cleanup has a
  // half-filled folder to remove.
  unreadable.maps += "1-2 r-xp 0 0:0 3 " + (unreadable.media / "libgone.so") + "\n";
  EXPECT_EQ(RunFromLocalCopy(unreadable.media / "setup", "", unreadable.Hooks(DRIVE_REMOTE, true)), LocalCopy::Failed);
  EXPECT_TRUE(unreadable.started.empty());
  EXPECT_TRUE(std::filesystem::is_empty(unreadable.temp.path()));

  QString shown;
  // The box is modal and blocks its caller, so the step that reads the text and clicks the button
  // is set up before the call.
  ui::testing::ModalDriver driver({{109, WP_NOTICE, [&shown](QWidget* w) {
                                      shown = qobject_cast<QLabel*>(ui::FindControl(w, ui::ID_HEADING))->text();
                                      ui::testing::Click(w, ui::ID_BUTTON4);
                                    }}});
  int result = 0;
  driver.Run([&] { result = ReportCopyFailure(); });
  EXPECT_EQ(result, PR_OK);
  EXPECT_EQ(shown.toStdString(), kCopyFailed);
}

// args: "ends" or "stays". Holds the engine server's mutex, as the server does, until
// SIGTERM ends it ("ends") or for good ("stays": SIGTERM is ignored).
ORBI_TEST_CHILD(server_stand_in) {
  // The signal is ignored before the mutex is taken. The test waits for the mutex before it asks
  // for the stop, so SIGTERM cannot arrive too early.
  if (args.at(0) == "stays") std::signal(SIGTERM, SIG_IGN);
  CHECK_OR(CreateMutex(nullptr, TRUE, "KXMsgpump32"), 2, "the mutex is not ours");
  // pause returns after a handled signal, so the loop keeps the process and its mutex alive until
  // a signal kills it.
  for (;;) ::pause();
}

// Yes on the restart page: the running server (a stand-in holding its mutex) is stopped;
// after an install the program directory's server is started, after a removal nothing. A
// server that does not end, or none to start, is said in the information box.
TEST(SetupApp, TheRestartStopsTheServerAndStartsTheInstalledOneOnlyAfterAnInstall) {
  // The bound also fixes the wording: (1000 + 999) / 1000 is 1, hence "within 1 s" in the rows.
  constexpr int kBoundMs = 1000;  // the stand-in that stays never ends, whatever the bound
  const struct {
    const char* name;
    const char* server;  // the stand-in's kind; nullptr: none runs
    ServerRestart what;
    bool program;        // an installed Msgpump32 is there
    bool ok;
    const char* said;    // the box's text begins so; nullptr: no box
  } rows[] = {
      {"after an install", "ends", ServerRestart::StopAndStartInstalled, true, true, nullptr},
      {"after a removal", "ends", ServerRestart::StopOnly, true, true, nullptr},
      {"after a removal, nothing runs", nullptr, ServerRestart::StopOnly, false, true, nullptr},
      {"a server that does not end", "stays", ServerRestart::StopOnly, true, false,
       "Setup could not stop the engine server (process %d): it did not end within 1 s.  It still runs the programs "
       "that were removed until that process ends."},
      {"a server that does not end, after an install", "stays", ServerRestart::StopAndStartInstalled, true, false,
       "Setup could not restart the engine server (process %d): it did not end within 1 s."},
      {"no installed server to start", nullptr, ServerRestart::StopAndStartInstalled, false, false,
       "Setup could not start the installed engine server, %s/Msgpump32."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Folder dir;
    const std::string calls = dir / "calls";
    if (r.program) Write(dir / "Msgpump32", "#!/bin/sh\necho \"start $PWD $*\" >> '" + calls + "'\n", 0755);
    pid_t server = 0;
    if (r.server) {
      server = orbi::testing::SpawnChild("server_stand_in", {r.server});
      // The child needs time to take the mutex. Without this wait, of up to 6000 x 10 ms or 60 s,
      // the call could find no owner and pass without stopping anything.
      for (int i = 0; i < 6000 && ipc::MutexOwner("KXMsgpump32") != server; ++i) ::usleep(10000);
      ASSERT_EQ(ipc::MutexOwner("KXMsgpump32"), server);
    }
    QString said;
    std::vector<ui::testing::Step> steps;
    // A row without a text gets no step, so a box that appears anyway has nothing to answer it and
    // is caught by the check on `unexpected`.
    if (r.said)
      steps.push_back({109, WP_NOTICE, [&said](QWidget* w) {
                         said = qobject_cast<QLabel*>(ui::FindControl(w, ui::ID_HEADING))->text();
                         ui::testing::Click(w, ui::ID_BUTTON4);
                       }});
    ui::testing::ModalDriver driver(steps);
    // It starts as the wrong answer, so the test also fails if the call does not run.
    bool ok = !r.ok;
    driver.Run([&] { ok = RestartEngineServer(dir.path(), r.what, kBoundMs); });
    EXPECT_EQ(ok, r.ok);
    EXPECT_TRUE(driver.unexpected.empty()) << (driver.unexpected.empty() ? "" : driver.unexpected.front());
    // The count shows that an expected box really appeared.
    EXPECT_EQ(driver.Done(), steps.size());
    if (r.said) {
      std::string expected = r.said;
      const std::size_t field = expected.find('%');
      if (field != std::string::npos)
        expected.replace(field, 2, expected[field + 1] == 'd' ? std::to_string(server) : dir.path());
      // Only the beginning is compared, so a row may leave out the sentences that follow.
      EXPECT_EQ(said.toStdString().rfind(expected, 0), 0u) << said.toStdString();
    }
    if (server > 0) {
      if (r.ok) {
        // A child ended by a signal is reported as 128 plus its number, which is 143 for SIGTERM.
        // This shows that the stop ended it and that it did not exit by itself.
        EXPECT_EQ(orbi::testing::WaitChild(server), 128 + SIGTERM);
      } else {
        EXPECT_EQ(ipc::MutexOwner("KXMsgpump32"), server) << "it still runs";
        ::kill(server, SIGKILL);
        // SIGKILL cannot be ignored, so the wait for the stubborn child is sure to end.
        orbi::testing::WaitChild(server);
      }
    }
    // Only a whole stop after an install starts the installed server, in its own folder.
    const bool starts = r.ok && r.what == ServerRestart::StopAndStartInstalled;
    // The blank before the line end comes from the script's echo, where the empty argument list
    // follows a space.
    const std::string expected = starts ? "start " + dir.path() + " \n" : "";
    // The server is started detached and may write its line after the call has returned, so the
    // file is polled for up to 60 s. When no start is expected, it is read once without waiting.
    for (int i = 0; starts && i < 6000 && setup::testing::Bytes(calls) != expected; ++i) ::usleep(10000);
    EXPECT_EQ(setup::testing::Bytes(calls), expected);
  }
}

}  // namespace
}  // namespace orbi::setup::app
