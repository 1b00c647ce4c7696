// The program's three modes in a sandboxed home, clicked through as a user does: the
// install from a medium (files, menu entry and registry values checked), "/STATUS" listing
// what is installed, and "/REMOVE" taking it away again.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <filesystem>
#include <unistd.h>

#include "platform/registry/registry.h"
#include "setup/app/setup_app.h"
#include "setup/app/tests/run_program.h"
#include "setup/engine/tests/registry_dump.h"
#include "setup/engine/tests/sandbox.h"
#include "setup/ui/tests/page_test_kit.h"

namespace orbi::setup::app {
namespace {

namespace fs = std::filesystem;
using setup::testing::Bytes;
using setup::testing::DumpRegistry;
using setup::testing::Texts;
using setup::testing::TreeContents;
using testing::RunProgram;
using ui::ID_BUTTON3;
using ui::ID_BUTTON4;
using ui::ID_NEXT;
using ui::testing::ClickOn;
using ui::testing::Step;
using ui::testing::Write;

// Each test builds a medium and a home in its own sandbox, writes the install script there, and
// runs the program in this process with a list of steps that answer its pages in order. RunProgram
// hands back the exit code, the pages no step answered and the number of steps taken. The tests
// then compare files, menu entry and registry values with what the script asked for. Script and
// the two key names below belong together: the expected keys are what the script's variables
// expand to.
const char* const kSettings = "Software\\Corvane\\OrbiStudio\\Settings";
const char* const kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orbi";

// The variables are set in the last section although the lines above already use them. With
// $Title$ as "Orbi", "$InstallKeyRoot$\$Title$" becomes the key in kUninstall, so changing either
// one alone breaks the registry checks.
std::string Script(const std::string& media, const std::string& home) {
  // The script is written with backslash paths, so both host paths are converted before they are
  // pasted in.
  const std::string m = ToScriptPath(media), h = ToScriptPath(home);
  return "// VOX Version: 1.0.0.3;\n"
         "[Program, \"The program\", TCP];\n"
         "Source=\"" + m + "\\\";\n"
         "Orbihost, $InstallDir$\\Orbihost, 8;\n"
         "data.bin, $InstallDir$\\data\\data.bin, 5;\n"
         "[Menu, \"Shortcuts\", TCP];\n"
         "Source=\"\";\n"
         "*$InstallDir$\\Orbihost, $PROGSTART$\\OrbiStudio\\Orbihost, 0;\n"
         "{Entries, TCP};\n"
         "\"$HKLM$\", \"$InstallKeyRoot$\\$Title$\", \"UninstallString\", 0, "
         "\"$InstallDir$\\setup /REMOVE /VOX:$InstallDir$\\Orbi.VOX\", 1;\n"
         "\"$HKCU$\", \"$SettingsReg$\", \"InstallDirectory\", 0, \"$InstallDir$\", 1;\n"
         "[Settings];\n"
         "$Title$=\"Orbi\";\n"
         "$InstallDir$=\"" + h + "\\Orbi\";\n"
         "$InstallKeyRoot$=\"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\";\n"
         "$SettingsReg$=\"" + kSettings + "\";\n";
}

// The four runs share one sandbox and depend on their order: the status runs read the log that the
// install left, and the removal takes away what the install made.
TEST(SetupApp, InstallStatusAndRemovalThroughTheProgramByClicks) {
  setup::testing::Sandbox sandbox;
  const std::string media = sandbox / "media", home = sandbox / "home", orbi = home + "/Orbi";
  // No "setup" file is written to the medium. RunSetup is called in this process, and the program
  // path only tells it where it was started from.
  Write(media + "/Orbihost", "#!/bin/sh", 0755);
  Write(media + "/data.bin", "DATA!");
  Write(media + "/Install.Vox", Script(media, home));
  const std::string h = ToScriptPath(home);
  std::vector<std::string> unexpected;
  std::size_t done = 0;

  // A bare setup on the medium reads the Install.Vox beside it.
  const std::vector<Step> install = {ClickOn(110, 1, 1009), ClickOn(105, -1, ID_NEXT), ClickOn(103, -1, ID_NEXT),
                                     ClickOn(110, 5, 1009), ClickOn(109, WP_NOTICE, ID_BUTTON4)};
  EXPECT_EQ(RunProgram(media + "/setup", {}, install, unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  // An empty `unexpected` shows that no page came up without an answer; the count shows the
  // reverse, that each planned page did come up. Both are needed, since a run that ended early
  // would pass the first check.
  EXPECT_EQ(done, install.size());
  EXPECT_EQ(Bytes(orbi + "/Orbihost"), "#!/bin/sh");
  EXPECT_EQ(Bytes(orbi + "/data/data.bin"), "DATA!");
  EXPECT_TRUE(fs::exists(orbi + "/Orbi.VOX"));
  // $PROGSTART$ lands in the user's applications folder, and the menu entry gets the ending
  // ".desktop" that the script does not write.
  EXPECT_TRUE(fs::exists(home + "/.local/share/applications/OrbiStudio/Orbihost.desktop"));
  // The whole list of values is compared, so an extra value under the key fails the test as much
  // as a missing one.
  EXPECT_EQ(Texts(HKEY_CURRENT_USER, kSettings),
            (std::vector<std::pair<std::string, std::string>>{{"InstallDirectory", h + "\\Orbi"}}));
  const std::string uninstall = h + "\\Orbi\\setup /REMOVE /VOX:" + h + "\\Orbi\\Orbi.VOX";
  // MadeFolders is not in the script; the install adds it. It holds the host form of the path,
  // unlike the command beside it, and names only the top folder although "data" below it was made
  // too.
  EXPECT_EQ(Texts(HKEY_LOCAL_MACHINE, kUninstall),
            (std::vector<std::pair<std::string, std::string>>{{"UninstallString", uninstall}, {"MadeFolders", orbi}}));

  // "/STATUS" lists the option installed.
  QString state;
  const std::vector<Step> status = {ClickOn(109, WP_SAME_VERSION, ID_BUTTON4),
                                    {110, WP_STATE, [&state](QWidget* w) {
                                       // The text is taken before the click, because the click
                                       // answers the page and lets the program go on.
                                       state = qobject_cast<QPlainTextEdit*>(ui::FindControl(w, 1000))->toPlainText();
                                       ui::testing::Click(w, ID_BUTTON4);
                                     }}};
  EXPECT_EQ(RunProgram(media + "/setup", {"/STATUS", "/VOX:" + orbi + "/Orbi.VOX"}, status, unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_EQ(done, status.size());
  EXPECT_NE(state.indexOf(QStringLiteral("The program")), -1) << state.toStdString();

  // "/STATUS" alone from the installed folder, as the README gives it: the installation's
  // own log, and no question.
  state.clear();
  // Only the second step is reused. Its lambda refers to the same `state`, so the new text arrives
  // there, and a version question here would show up in `unexpected`.
  EXPECT_EQ(RunProgram(orbi + "/setup", {"/STATUS"}, {status[1]}, unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_EQ(done, 1u);
  EXPECT_NE(state.indexOf(QStringLiteral("The program")), -1) << state.toStdString();

  // "/REMOVE" as the uninstall entry words it (from the installed folder).
  Write(orbi + "/data/mine.txt", "the user's");
  const std::vector<Step> remove = {ClickOn(109, WP_YES_NO, ID_BUTTON3), ClickOn(109, WP_NOTICE, ID_BUTTON4)};
  EXPECT_EQ(RunProgram(orbi + "/setup", {"/REMOVE", "/VOX:" + orbi + "/Orbi.VOX"}, remove, unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_EQ(done, remove.size());
  EXPECT_FALSE(fs::exists(orbi + "/Orbihost"));
  EXPECT_FALSE(fs::exists(orbi + "/Orbi.VOX"));
  EXPECT_FALSE(fs::exists(home + "/.local/share/applications/OrbiStudio/Orbihost.desktop"));
  // The user's file keeps "data" and the program folder alive, which is why the checks above look
  // at single files and not at the folder.
  EXPECT_EQ(Bytes(orbi + "/data/mine.txt"), "the user's");
  EXPECT_TRUE(Texts(HKEY_CURRENT_USER, kSettings).empty());
  EXPECT_TRUE(Texts(HKEY_LOCAL_MACHINE, kUninstall).empty());
}

// A file that cannot be installed (here missing from the medium): the program shows the
// error report, says that it took everything back, and ends with 1, leaving nothing.
TEST(SetupApp, AnInstallWithAFailedFileEndsWithOneAndLeavesNothing) {
  setup::testing::Sandbox sandbox;
  const std::string media = sandbox / "media", home = sandbox / "home";
  Write(media + "/Orbihost", "#!/bin/sh", 0755);
  Write(media + "/Install.Vox", Script(media, home));  // data.bin is not there
  // Taken after the medium is prepared and before the run, so a difference later can only come
  // from the program.
  const auto homeBefore = TreeContents(home);
  const auto registryBefore = DumpRegistry();
  QString report, notice;
  // The first four clicks are those of the successful install; the runs part only after the files
  // are copied. Orbihost is on the medium, so data.bin is the file that fails.
  const std::vector<Step> install = {
      ClickOn(110, 1, 1009), ClickOn(105, -1, ID_NEXT), ClickOn(103, -1, ID_NEXT), ClickOn(110, 5, 1009),
      ClickOn(109, WP_YES_NO, ID_BUTTON3),  // view the error report? Yes
      {110, WP_ERRORS,
       [&report](QWidget* w) {
         report = qobject_cast<QPlainTextEdit*>(ui::FindControl(w, 1000))->toPlainText();
         ui::testing::Click(w, ID_BUTTON4);
       }},
      {109, WP_NOTICE, [&notice](QWidget* w) {
         // The texts of all labels are joined, so the check does not depend on which label carries
         // the sentence.
         for (QLabel* l : w->findChildren<QLabel*>()) notice += l->text();
         ui::testing::Click(w, ID_BUTTON4);
       }}};
  std::vector<std::string> unexpected;
  std::size_t done = 0;
  EXPECT_EQ(RunProgram(media + "/setup", {}, install, unexpected, done), 1);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_EQ(done, install.size());
  // The report names the file by its destination in host form, not by its place on the medium.
  EXPECT_NE(report.indexOf(QString::fromStdString(home + "/Orbi/data/data.bin")), -1) << report.toStdString();
  EXPECT_NE(notice.indexOf(QStringLiteral("took back what it had done")), -1) << notice.toStdString();
  // The whole home and registry are compared with the earlier state, so a leftover folder, menu
  // entry or empty key is found too.
  EXPECT_EQ(TreeContents(home), homeBefore);
  const auto registry = DumpRegistry();
  EXPECT_EQ(registry.keys, registryBefore.keys);
  EXPECT_EQ(registry.values, registryBefore.values);
}

// As after "sudo -E": the state folder is another user's. The program ends before any page.
TEST(SetupApp, AnotherUsersStateFolderEndsTheProgram) {
  setup::testing::Sandbox sandbox;
  const std::string state = sandbox / "orbi";
  // Giving a folder away needs privileges, so an ordinary user's run skips the test instead of
  // failing it.
  if (::chown(state.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  // A script is in place, so the exit code cannot come from a missing Install.Vox.
  Write(sandbox / "media/Install.Vox", Script(sandbox / "media", sandbox / "home"));
  std::vector<std::string> unexpected;
  std::size_t done = 0;
  // With no steps given, a page that did appear would be listed in `unexpected`.
  EXPECT_EQ(RunProgram(sandbox / "media/setup", {}, {}, unexpected, done), 1);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_NE(FolderRefusal().find(state), std::string::npos) << FolderRefusal();
  EXPECT_FALSE(fs::exists(sandbox / "home/Orbi"));
}

}  // namespace
}  // namespace orbi::setup::app
