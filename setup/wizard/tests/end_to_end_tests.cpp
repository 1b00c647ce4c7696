// Whole runs of the installer without windows: a generated payload packed by mkcabset and a
// test script, installed into a sandboxed home by the scripted page runner, shown by the
// status run, installed again from a newer script, cancelled, broken off and removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <functional>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/comp/component_registry.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "setup/engine/tests/components.h"
#include "setup/engine/tests/registry_dump.h"
#include "setup/engine/tests/sandbox.h"
#include "setup/engine/tests/test_files.h"
#include "setup/engine/tests/version_file.h"
#include "setup/wizard/setup_wizard.h"
#include "setup/wizard/tests/scripted_runner.h"
#include "testing/build_paths.h"
#include "testing/child.h"

namespace orbi::setup {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::Bytes;
using testing::DumpRegistry;
using testing::ProgramWithVersion;
using testing::RegistryDump;
using testing::ScriptedRunner;
using testing::Texts;
using testing::Sandbox;
using testing::TreeContents;
using testing::Write;

constexpr const char* kDrivers = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orbi";
constexpr const char* kUserKey = "Software\\Corvane\\User";
constexpr std::time_t kLogTime = 1700000000;
const char* const kTakenBackEarlier =
    "Setup found an installation that did not complete and took back what it had done.";

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// What a run leaves in the user's state folder and the temporary folder: journals and
// staging folders.
std::vector<std::string> Leftovers() {
  std::vector<std::string> found;
  for (const std::string& folder : {StateFolder("setup"), TempDirectory()})
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().string());
  return found;
}

class SetupEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::HoldComponentRuntime();
    media = sandbox / "media";
    home = sandbox / "home";
    // The payload: random files and the test component packed, a program with a version
    // block and an INI file beside the script.
    const std::string packed = sandbox / "packed";
    Write(packed + "/a.bin", RandomBytes(3000, 1));
    Write(packed + "/b.bin", RandomBytes(70000, 2));
    fs::create_directories(media);
    fs::copy_file(std::string(TEST_COMPONENT_DIR) + "/TestEffectEditor.so", packed + "/TestEffectEditor.so");
    const ProcessExit packing =
        RunProcess(MKCABSET_PATH,
                   {"--mszip", "--max-bytes", "32768", media + "/Setup", packed + "/TestEffectEditor.so",
                    packed + "/a.bin", packed + "/b.bin"},
                   120000);
    ASSERT_TRUE(packing.Succeeded()) << packing.kind << " " << packing.code;
    ASSERT_TRUE(fs::exists(media + "/Setup2.Cab")) << "b.bin goes on in the next cabinet";
    Write(media + "/Orbihost", ProgramWithVersion("1.0.0.1"), 0755);
    Write(media + "/orbi.ini", "[Main]\nVersion=1.0\n", 0640);
    componentSize = static_cast<std::int32_t>(fs::file_size(packed + "/TestEffectEditor.so"));
    // Before: a foreign MIDI driver and INI lines, the user's file.
    Write(home + "/system.ini", "[boot]\nshell=x\n[drivers]\nMIDI=A.DRV\n");
    Write(home + "/notes.txt", "the user's own");
    // The desktop's folder of application entries is there (the removal keeps it).
    fs::create_directories(home + "/.local/share/applications");
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, kDrivers, "midi", "a.drv"));
  }

  // The test script of version 1.0.0.<minor>.
  std::string ScriptText(int minor) const {
    const std::string h = ToScriptPath(home), m = ToScriptPath(media);
    return "// VOX Version: 1.0.0." + std::to_string(minor) + ";\n"
           "[Program, \"The program\", TCP];\n"
           "Source=\"" + m + "\\\";\n"
           "!TestEffectEditor.so, $InstallDir$\\plugins\\TestEffectEditor.so, " + std::to_string(componentSize) +
           ", Z;\n"
           "a.bin, $InstallDir$\\data\\a.bin, 3000, Z;\n"
           "b.bin, $InstallDir$\\data\\b.bin, 70000, Z;\n"
           "Orbihost, $InstallDir$\\bin\\Orbihost, " + std::to_string(ProgramWithVersion("1.0.0.1").size()) + ";\n"
           "orbi.ini, $InstallDir$\\orbi.ini, 19;\n"
           "samples, $InstallDir$\\samples, 0, X;\n"
           "obsolete.txt, $InstallDir$\\obsolete.txt, 0, D;\n"
           "[Menu, \"Shortcuts\", TCP];\n"
           "Source=\"\";\n"
           "*$InstallDir$\\bin\\Orbihost, $PROGSTART$\\Orbi\\Orbi Studio, 0;\n"
           "{Entries, TCP};\n"
           "\"$HKLM$\", \"" + kDrivers + "\", \"midi\", 0, \"orbimidi.dll\", 1, N;\n"
           "\"$HKLM$\", \"$InstallKeyRoot$\\$Title$\", \"UninstallString\", 0, "
           "\"$InstallDir$\\setup /REMOVE /VOX:$InstallDir$\\Orbi.VOX\", 1;\n"
           "\"$HKCU$\", \"Software\\Corvane\\OrbiStudio\\Settings\", \"InstallDirectory\", 0, \"$InstallDir$\", 1;\n"
           "\"" + h + "\\system.ini\", \"drivers\", \"MIDI\", 0, \"$InstallDir$\\orbimidi.so\", 1, E, N;\n"
           "[Settings];\n"
           "$Title$=\"Orbi\";\n"
           "$InstallDir$=\"" + h + "\\Orbi\";\n"
           "$InstallKeyRoot$=\"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\";\n"
           "$UserReg$=\"" + kUserKey + "\";\n"
           "$SettingsReg$=\"Software\\Corvane\\OrbiStudio\\Settings\";\n"
           "$VerificationType$=\"PROC\";\n";
  }

  // The pages of a personal installation up to the copy.
  static std::vector<Answer> UpToTheCopy() {
    return {{1, PR_AGREE}, {15, PR_NEXT}, {2, PR_NEXT}, {5, PR_FINISH}};
  }

  // The same, then the error report looked at and the notice that the run was taken back.
  static std::vector<Answer> UpToAFailedCopy() {
    std::vector<Answer> answers = UpToTheCopy();
    answers.insert(answers.end(), {{10, PR_YES}, {20, PR_OK}, {8, PR_OK}});
    return answers;
  }

  std::string ScriptPath(int minor) {
    const std::string path = media + "/Install.Vox";
    Write(path, ScriptText(minor));
    return path;
  }

  // The install log of the test script of version 1.0.0.<minor> as the install writes it.
  std::string LogText(int minor) const {
    const std::string h = ToScriptPath(home);
    return CInstallScript::DefaultBanner("Orbi.VOX", kLogTime) + "\r\n"
           "// VOX Version: 1.0.0." + std::to_string(minor) + ";\r\n"
           "\r\n\r\n"
           "[Program, \"The program\", TCP];\r\n"
           "!$PROGDIR$\\TestEffectEditor.so, $InstallDir$\\plugins\\TestEffectEditor.so, " +
           std::to_string(componentSize) + ", TCP, ZI;\r\n"
           "$PROGDIR$\\a.bin, $InstallDir$\\data\\a.bin, 3000, TCP, ZI;\r\n"
           "$PROGDIR$\\b.bin, $InstallDir$\\data\\b.bin, 70000, TCP, ZI;\r\n"
           "$PROGDIR$\\Orbihost, $InstallDir$\\bin\\Orbihost, " + std::to_string(ProgramWithVersion("1.0.0.1").size()) +
           ", TCP, I;\r\n"
           "$PROGDIR$\\orbi.ini, $InstallDir$\\orbi.ini, 19, TCP, I;\r\n"
           "$PROGDIR$\\samples, $InstallDir$\\samples, 0, TCP, XI;\r\n"
           "\r\n"
           "{Entries, TCP};\r\n"
           "\"$HKLM$\", \"Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32\", \"midi\", 0, "
           "\"orbimidi.dll\", 1, TCP, NI;\r\n"
           "\"$HKLM$\", \"$InstallKeyRoot$\\Orbi\", \"UninstallString\", 0, "
           "\"$InstallDir$\\setup /REMOVE /VOX:$InstallDir$\\Orbi.VOX\", 1, TCP, I;\r\n"
           "\"$HKCU$\", \"$SettingsReg$\", \"InstallDirectory\", 0, \"$InstallDir$\", 1, TCP, I;\r\n"
           "\"" + h + "\\system.ini\", \"drivers\", \"MIDI\", 0, \"$InstallDir$\\orbimidi.so\", 1, TCP, ENI;\r\n"
           "\r\n"
           "[Menu, \"Shortcuts\", TCP];\r\n"
           "*$InstallDir$\\bin\\Orbihost, $PROGSTART$\\Orbi\\Orbi Studio, 0, TCP, I;\r\n"
           "\r\n"
           "[Settings];\r\n"
           "$Title$=\"Orbi\";\r\n"
           "$InstallDir$=\"" + h + "\\Orbi\";\r\n"
           "$InstallKeyRoot$=\"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\";\r\n"
           "$UserReg$=\"Software\\Corvane\\User\";\r\n"
           "$SettingsReg$=\"Software\\Corvane\\OrbiStudio\\Settings\";\r\n"
           "$VerificationType$=\"PROC\";\r\n";
  }

  // The libraries of the program's plug-in folder that a registry value names, by file name.
  std::vector<std::string> RegisteredPlugins() const {
    const std::string folder = home + "/Orbi/plugins/";
    std::vector<std::string> names;
    for (const auto& [name, value] : DumpRegistry().values) {
      const std::size_t at = value.find(folder);
      if (at == std::string::npos) continue;
      const std::string rest = value.substr(at + folder.size());
      names.push_back(rest.substr(0, rest.find('\0')));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  bool Registered() const {
    const std::string plugin = home + "/Orbi/plugins/TestEffectEditor.so";
    for (const auto& [name, data] : Texts(HKEY_CURRENT_USER, orbi::comp::CategoryKey(kComponentEffects)))
      if (data == plugin) return true;
    return false;
  }

  // A run that must leave no trace: the home and the registry (its keys too) as before,
  // no log.
  void ExpectNothingChanged(const std::map<std::string, std::string>& treeBefore, const RegistryDump& registryBefore) {
    EXPECT_EQ(TreeContents(home), treeBefore);
    const RegistryDump registry = DumpRegistry();
    EXPECT_EQ(registry.keys, registryBefore.keys);
    EXPECT_EQ(registry.values, registryBefore.values);
    EXPECT_FALSE(Registered());
  }

  // A run killed in the child at the given item; then the next run (the status run)
  // takes it back.
  void KillThenRecover(const std::string& script, const std::string& at, int times) {
    EXPECT_EQ(orbi::testing::RunChild("setup_killed_install", {script, at, std::to_string(times)}), 128 + SIGKILL);
    EXPECT_FALSE(Leftovers().empty()) << "the killed run left no journal";
    // It says that it took the run back, then shows the state.
    ScriptedRunner next({{8, PR_OK}, {12, PR_OK}});
    CSetupWizard wizard(next);
    EXPECT_TRUE(wizard.RunStatus(script));
    EXPECT_EQ(next.shown, (std::vector<int>{8, 12}));
    EXPECT_EQ(next.Texts(8), std::vector<std::string>{kTakenBackEarlier});
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }

  Sandbox sandbox;
  std::string media, home;
  std::int32_t componentSize = 0;
};

// Every entry below `root`: its octal mode and, for a file, the digest of its bytes.
std::map<std::string, std::string> Digests(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode));
    out[e.path().string().substr(root.size())] =
        S_ISREG(st.st_mode) ? std::string(mode) + " " + testing::Digest(Bytes(e.path())) : std::string(mode);
  }
  return out;
}

const char* const kOrbiSubmenu =
    "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
    "<Menu>\n"
    "  <Name>Applications</Name>\n"
    "  <Menu>\n"
    "    <Name>Orbi</Name>\n"
    "    <Directory>corvane-Orbi.directory</Directory>\n"
    "    <Include>\n"
    "      <Filename>Orbi-Orbi Studio.desktop</Filename>\n"
    "    </Include>\n"
    "  </Menu>\n"
    "</Menu>\n";

const char* const kCancelled = "The installation was cancelled.  Nothing was changed on your system.";
const char* const kTakenBack =
    "The installation did not complete, so Setup took back what it had done.  Nothing was changed on your system.";

// args: the script, the text of the item before which the run dies, the how-many-th time.
// A whole install run, killed at that point.
ORBI_TEST_CHILD(setup_killed_install) {
  testing::HoldComponentRuntime();
  ScriptedRunner runner({{1, PR_AGREE}, {15, PR_NEXT}, {2, PR_NEXT}, {5, PR_FINISH}});
  CSetupWizard wizard(runner);
  const std::string at = args.at(1);
  const int times = std::stoi(args.at(2));
  int calls = 0;
  wizard.Engine().SetFaultHook([&](const InstallItem& it) {
    if (it.text.find(at) != std::string::npos && ++calls == times) std::raise(SIGKILL);
  });
  wizard.RunInstall(args.at(0));
  return 3;  // not killed
}

TEST_F(SetupEndToEnd, InstallStatusNewerInstallAndRemoval) {
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, kUserKey, "UserName", "Ada Lovelace"));
  const auto treeBefore = TreeContents(home);
  const auto registryBefore = DumpRegistry();
  const std::string h = ToScriptPath(home);
  const std::string orbi = home + "/Orbi";

  // --- The install run ---
  {
    std::vector<Answer> answers = UpToTheCopy();
    answers.push_back({8, PR_OK});
    answers.push_back({WP_RESTART, PR_NO});
    ScriptedRunner runner(answers);
    CSetupWizard wizard(runner);
    wizard.Script().SetClock([] { return kLogTime; });
    ASSERT_TRUE(wizard.RunInstall(ScriptPath(1)));
    EXPECT_EQ(runner.shown, (std::vector<int>{1, 15, 2, 5, 7, 8, WP_RESTART}));
    EXPECT_GT(runner.reports, 3);
    EXPECT_EQ(runner.Texts(8), std::vector<std::string>{
                                   "Thank you for your patience, installation has been completed.  If you have not "
                                   "done so already, please complete your registration information for this "
                                   "product."});
    EXPECT_EQ(runner.Texts(WP_RESTART),
              std::vector<std::string>{"Your installation has been completed, but for all of the new components to "
                                       "function properly you need to restart the engine server.  Would you like to "
                                       "restart it now?"})
        << "the INI file changed";
    EXPECT_FALSE(wizard.RebootRequested());
    EXPECT_EQ(wizard.Engine().ErrorReport(), "");
  }
  const std::string component = Bytes(std::string(TEST_COMPONENT_DIR) + "/TestEffectEditor.so");
  const std::string log = Bytes(orbi + "/Orbi.VOX");
  EXPECT_EQ(Digests(orbi), (std::map<std::string, std::string>{
                               {"/Orbi.VOX", "100644 " + testing::Digest(log)},
                               {"/bin", "40755"},
                               {"/bin/Orbihost", "100755 " + testing::Digest(ProgramWithVersion("1.0.0.1"))},
                               {"/data", "40755"},
                               {"/data/a.bin", "100644 " + testing::Digest(RandomBytes(3000, 1))},
                               {"/data/b.bin", "100644 " + testing::Digest(RandomBytes(70000, 2))},
                               {"/orbi.ini", "100640 " + testing::Digest("[Main]\nVersion=1.0\n")},
                               {"/plugins", "40755"},
                               {"/plugins/TestEffectEditor.so", "100755 " + testing::Digest(component)},
                               {"/samples", "40755"},
                           }));
  const std::string entry = home + "/.local/share/applications/Orbi/Orbi Studio.desktop";
  EXPECT_EQ(Bytes(entry), DesktopEntryText(orbi + "/bin/Orbihost", home + "/.local/share/applications/Orbi/Orbi Studio") +
                              "Categories=AudioVideo;Audio;Midi;\n");
  // The program group "Orbi" is a submenu of the applications menu: its merge file names
  // the entry by its desktop file id, its directory entry gives its name.
  EXPECT_EQ(Bytes(home + "/.config/menus/applications-merged/corvane-Orbi.menu"), kOrbiSubmenu);
  EXPECT_EQ(Bytes(home + "/.local/share/desktop-directories/corvane-Orbi.directory"),
            "[Desktop Entry]\nType=Directory\nName=Orbi\n");
  EXPECT_EQ(Texts(HKEY_LOCAL_MACHINE, kDrivers),
            (std::vector<std::pair<std::string, std::string>>{{"midi", "a.drv"}, {"midi1", "orbimidi.dll"}}));
  EXPECT_EQ(Texts(HKEY_LOCAL_MACHINE, kUninstallKey),
            (std::vector<std::pair<std::string, std::string>>{
                {"UninstallString", h + "\\Orbi\\setup /REMOVE /VOX:" + h + "\\Orbi\\Orbi.VOX"},
                {"MadeFolders", home + "/Orbi"}}));  // the first of the folders it made
  EXPECT_EQ(Texts(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Settings"),
            (std::vector<std::pair<std::string, std::string>>{{"InstallDirectory", h + "\\Orbi"}}));
  EXPECT_EQ(Texts(HKEY_CURRENT_USER, kUserKey),
            (std::vector<std::pair<std::string, std::string>>{
                {"UserName", "Ada Lovelace"}, {"UserFirstName", "Ada"}, {"UserLastName", "Lovelace"}}));
  EXPECT_TRUE(Registered());
  EXPECT_EQ(Bytes(home + "/system.ini"), "[boot]\nshell=x\n[drivers]\nMIDI=A.DRV\nMIDI1=" + h + "\\Orbi\\orbimidi.so\n");
  EXPECT_EQ(log, LogText(1));

  // --- The status run: everything installed carries I; then one file changes ---
  // Each item's name (a header's) or destination, with its flags.
  const auto status = [&] {
    std::vector<std::pair<std::string, std::uint64_t>> items;
    ScriptedRunner runner({{21, PR_CLEAN}, {12, PR_OK}});
    CSetupWizard wizard(runner);
    EXPECT_TRUE(wizard.RunStatus(orbi + "/Orbi.VOX"));
    EXPECT_EQ(runner.shown, (std::vector<int>{21, 12}));
    for (const InstallItem& it : wizard.Script().Items())
      items.emplace_back((it.flags & flag::kHeader) ? it.name : it.text, it.flags);
    EXPECT_NE(runner.requests.back().text.find("\r\nProgram destination directory:\r\n\t" + home + "/Orbi\r\n"),
              std::string::npos);
    return items;
  };
  const auto before = status();
  ASSERT_EQ(before.size(), 9u);
  for (const auto& [name, flags] : before) {
    if (flags & flag::kHeader) {
      EXPECT_FALSE(flags & ST_CHANGED) << name;
    } else {
      EXPECT_TRUE(flags & flag::kInstalled) << name;
    }
  }
  // Changed with a time of its own: the staged copy's time (kept in two-second steps)
  // could otherwise fall on the same second, and equal times keep the file.
  Write(orbi + "/data/a.bin", "changed", 0644, kLogTime - 86400);
  for (const auto& [name, flags] : status()) {
    const bool changed = name == "Program" || name == h + "\\Orbi\\data\\a.bin";
    EXPECT_EQ((flags & ST_CHANGED) != 0, changed) << name;
    if (!(flags & flag::kHeader)) {
      EXPECT_EQ((flags & flag::kInstalled) != 0, !changed) << name;
    }
  }

  // --- A newer script installed over it: the log replaced, one MIDI entry ---
  Write(orbi + "/obsolete.txt", "from the old version");
  {
    std::vector<Answer> answers = UpToTheCopy();
    answers.push_back({8, PR_OK});
    answers.push_back({WP_RESTART, PR_NO});
    ScriptedRunner runner(answers);
    CSetupWizard wizard(runner);
    ASSERT_TRUE(wizard.RunInstall(ScriptPath(2)));
    EXPECT_EQ(runner.shown, (std::vector<int>{1, 15, 2, 5, 7, 8, WP_RESTART}));
  }
  EXPECT_NE(Bytes(orbi + "/Orbi.VOX").find("// VOX Version: 1.0.0.2;"), std::string::npos);
  EXPECT_EQ(Bytes(orbi + "/data/a.bin"), RandomBytes(3000, 1));
  EXPECT_FALSE(fs::exists(orbi + "/obsolete.txt"));
  EXPECT_EQ(Texts(HKEY_LOCAL_MACHINE, kDrivers),
            (std::vector<std::pair<std::string, std::string>>{{"midi", "a.drv"}, {"midi1", "orbimidi.dll"}}));
  EXPECT_EQ(Bytes(home + "/system.ini"), "[boot]\nshell=x\n[drivers]\nMIDI=A.DRV\nMIDI1=" + h + "\\Orbi\\orbimidi.so\n");

  // --- The remove run: the home and the registry as before, the user's files kept ---
  Write(orbi + "/data/mine.txt", "the user's own too");
  {
    ScriptedRunner runner({{10, PR_YES}, {8, PR_OK}});
    CSetupWizard wizard(runner);
    ASSERT_TRUE(wizard.RunRemove(orbi + "/Orbi.VOX"));
    EXPECT_EQ(runner.shown, (std::vector<int>{10, 7, 8}));
    EXPECT_EQ(runner.Texts(8), std::vector<std::string>{"Uninstall was successful, all directories and non-user "
                                                         "files were removed from your computer."});
  }
  auto expected = treeBefore;
  expected["/Orbi"] = "16877:";
  expected["/Orbi/data"] = "16877:";
  expected["/Orbi/data/mine.txt"] = "33188:the user's own too";
  EXPECT_EQ(TreeContents(home), expected);
  EXPECT_EQ(DumpRegistry().values, registryBefore.values);
  EXPECT_FALSE(Registered());
}

// Installed into a folder of the user's choice: every path written names it, and the
// uninstall command the install registered takes all of it away, the folders it made too.
TEST_F(SetupEndToEnd, AnotherFolderIsRemovedByTheRegisteredUninstallCommand) {
  // Without the desktop's folders: the install makes them on the way, and the removal
  // takes them away again.
  fs::remove_all(home + "/.local");
  const auto keyThere = [] {
    reg::Key key;
    return RegOpenKeyEx(HKEY_CURRENT_USER, orbi::comp::CategoryKey(kComponentEffects), 0, KEY_READ, key.Out()) ==
           ERROR_SUCCESS;
  };
  ASSERT_FALSE(keyThere());
  const auto treeBefore = TreeContents(home);
  const auto registryBefore = DumpRegistry();
  const std::string elsewhere = home + "/Elsewhere";
  std::vector<Answer> answers = UpToTheCopy();
  answers[2].act = [&](PageRequest& r, CWizardPages& pages) {
    // The program panel's Browse.
    ChangeDirectory(pages.Context(), "InstallDir", ToScriptPath(elsewhere));
    r.installDir = ToScriptPath(elsewhere);
  };
  answers.push_back({8, PR_OK});
  answers.push_back({WP_RESTART, PR_NO});
  {
    ScriptedRunner runner(answers);
    CSetupWizard wizard(runner);
    ASSERT_TRUE(wizard.RunInstall(ScriptPath(1)));
  }
  EXPECT_FALSE(fs::exists(home + "/Orbi"));
  EXPECT_EQ(Bytes(elsewhere + "/data/a.bin"), RandomBytes(3000, 1));
  EXPECT_TRUE(keyThere());
  const std::string e = ToScriptPath(elsewhere);
  const auto command = Texts(HKEY_LOCAL_MACHINE, kUninstallKey);
  ASSERT_EQ(command, (std::vector<std::pair<std::string, std::string>>{
                         {"UninstallString", e + "\\setup /REMOVE /VOX:" + e + "\\Orbi.VOX"},
                         {"MadeFolders", elsewhere}}));
  const std::string log = Bytes(elsewhere + "/Orbi.VOX");
  EXPECT_EQ(log.find(ToScriptPath(home) + "\\Orbi\\"), std::string::npos) << log;

  // The command's "/VOX:" path, as setup's command line gives it to the remove run.
  const std::string& uninstall = command[0].second;
  ScriptedRunner runner({{10, PR_YES}, {8, PR_OK}});
  CSetupWizard wizard(runner);
  ASSERT_TRUE(wizard.RunRemove(uninstall.substr(uninstall.find("/VOX:") + 5)));
  EXPECT_EQ(runner.shown, (std::vector<int>{10, 7, 8}));
  ExpectNothingChanged(treeBefore, registryBefore);
  EXPECT_FALSE(keyThere()) << "the effects' key the registration made";
}

TEST_F(SetupEndToEnd, ExitAtTheThirdReportRollsTheRunBack) {
  const auto treeBefore = TreeContents(home);
  const auto registryBefore = DumpRegistry();
  std::vector<Answer> answers = UpToTheCopy();
  answers.push_back({8, PR_OK});
  ScriptedRunner runner(answers);
  runner.exitAtReport = 3;
  CSetupWizard wizard(runner);
  EXPECT_FALSE(wizard.RunInstall(ScriptPath(1)));
  EXPECT_EQ(runner.shown, (std::vector<int>{1, 15, 2, 5, 7, 8}));
  EXPECT_EQ(runner.Texts(8), std::vector<std::string>{kCancelled});
  EXPECT_EQ(runner.reports, 3);
  ExpectNothingChanged(treeBefore, registryBefore);
}

TEST_F(SetupEndToEnd, AWorkerBrokenOffHalfWayRollsTheRunBack) {
  const auto treeBefore = TreeContents(home);
  const auto registryBefore = DumpRegistry();
  // The files, the entries and the shortcut are done; the registration breaks off.
  ScriptedRunner runner(UpToAFailedCopy());
  CSetupWizard wizard(runner);
  int calls = 0;
  bool submenuMade = false;
  wizard.Engine().SetFaultHook([&](const InstallItem& it) {
    if (it.text.find("TestEffectEditor") == std::string::npos || ++calls != 2) return;
    submenuMade = Bytes(home + "/.config/menus/applications-merged/corvane-Orbi.menu") == kOrbiSubmenu;
    throw std::runtime_error("injected");
  });
  EXPECT_FALSE(wizard.RunInstall(ScriptPath(1)));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(submenuMade) << "before the registration";
  EXPECT_EQ(runner.shown, (std::vector<int>{1, 15, 2, 5, 7, 10, 20, 8}));
  EXPECT_EQ(runner.Texts(20), std::vector<std::string>{"The installation was broken off: injected.\r\n"});
  EXPECT_EQ(runner.Texts(8), std::vector<std::string>{kTakenBack});
  ExpectNothingChanged(treeBefore, registryBefore);
}

// Exit confirmed while the first of three components registers: that registration ends,
// no later one begins, and the run is taken back.
TEST_F(SetupEndToEnd, ExitDuringTheRegistrationRegistersNoLaterComponent) {
  std::string script = ScriptText(1);
  std::string lines;
  for (const std::string name : {"TestEffectEditor257", "TestConverter"}) {
    const std::string file = std::string(TEST_COMPONENT_DIR) + "/" + name + ".so";
    fs::copy_file(file, media + "/" + name + ".so");
    lines += "!" + name + ".so, $InstallDir$\\plugins\\" + name + ".so, " + std::to_string(fs::file_size(file)) + ";\n";
  }
  script.insert(script.find('\n', script.find("!TestEffectEditor.so")) + 1, lines);
  Write(media + "/Install.Vox", script);
  const auto treeBefore = TreeContents(home);
  const auto registryBefore = DumpRegistry();
  std::vector<Answer> answers = UpToTheCopy();
  answers.push_back({8, PR_OK});
  ScriptedRunner runner(answers);
  std::vector<std::string> registeredByTheWorker;
  runner.afterProgress = [&] { registeredByTheWorker = RegisteredPlugins(); };
  CSetupWizard wizard(runner);
  int calls = 0;
  wizard.Engine().SetFaultHook([&](const InstallItem& it) {
    // The first component's second call is its registration (the first, its copy).
    if (it.text.find("TestEffectEditor.so") != std::string::npos && ++calls == 2) runner.PressExit();
  });
  EXPECT_FALSE(wizard.RunInstall(media + "/Install.Vox"));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(registeredByTheWorker, std::vector<std::string>{"TestEffectEditor.so"});
  EXPECT_EQ(runner.shown, (std::vector<int>{1, 15, 2, 5, 7, 8}));
  EXPECT_EQ(runner.Texts(8), std::vector<std::string>{kCancelled});
  ExpectNothingChanged(treeBefore, registryBefore);
  EXPECT_EQ(RegisteredPlugins(), std::vector<std::string>{});
}

// A run with failed files: the error report, everything taken back, the run fails.
struct FailureCase {
  const char* name;
  std::function<void(const std::string& media, const std::string& home, CInstallEngine& engine)> arrange;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SetupFailures : public SetupEndToEnd, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SetupFailures, FailedFilesAreReportedAndTheRunIsTakenBack) {
  const std::string script = ScriptPath(1);
  ScriptedRunner runner(UpToAFailedCopy());
  std::map<std::string, std::string> treeBefore;
  RegistryDump registryBefore;
  {
    CSetupWizard wizard(runner);
    rlimit size{};
    ::getrlimit(RLIMIT_FSIZE, &size);
    GetParam().arrange(media, home, wizard.Engine());
    treeBefore = TreeContents(home);
    registryBefore = DumpRegistry();
    EXPECT_FALSE(wizard.RunInstall(script));
    ::setrlimit(RLIMIT_FSIZE, &size);
  }
  EXPECT_EQ(runner.shown, (std::vector<int>{1, 15, 2, 5, 7, 10, 20, 8}));
  ASSERT_EQ(runner.Texts(20).size(), 1u);
  EXPECT_EQ(runner.Texts(20)[0].rfind("Failed to install the following file(s):\r\n", 0), 0u) << runner.Texts(20)[0];
  EXPECT_EQ(runner.Texts(8), std::vector<std::string>{kTakenBack});
  ExpectNothingChanged(treeBefore, registryBefore);
  // Once the run is over: no journal, no run folder.
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupFailures,
    ::testing::Values(
        FailureCase{"DamagedCabinet",
                    [](const std::string& media, const std::string&, CInstallEngine&) {
                      // The second cabinet cut short, as by a copy that ended early.
                      const std::string cab = Bytes(media + "/Setup2.Cab");
                      Write(media + "/Setup2.Cab", cab.substr(0, cab.size() / 2));
                    }},
        FailureCase{"DiskFills",
                    [](const std::string&, const std::string&, CInstallEngine& engine) {
                      // While b.bin (70,000 bytes) is copied, the disk takes 60,000 bytes a
                      // file and no more.
                      std::signal(SIGXFSZ, SIG_IGN);
                      rlimit whole{};
                      ::getrlimit(RLIMIT_FSIZE, &whole);
                      engine.SetFaultHook([whole](const InstallItem& it) {
                        rlimit size = whole;
                        if (it.text.find("b.bin") != std::string::npos) size.rlim_cur = 60000;
                        ::setrlimit(RLIMIT_FSIZE, &size);
                      });
                    }},
        FailureCase{"FolderNotWritable",
                    [](const std::string&, const std::string& home, CInstallEngine&) {
                      // The data folder is there but cannot take files (for root, which may
                      // write anywhere, a file stands in its place).
                      if (::geteuid() == 0) {
                        Write(home + "/Orbi/data", "not a folder");
                      } else {
                        fs::create_directories(home + "/Orbi/data");
                        fs::permissions(home + "/Orbi/data", fs::perms(0555));
                      }
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A fresh install whose log cannot be written, after every file, entry and registration
// and the record of the folders it made: taken back, with the keys it made. Without an
// entry under the install key, the folders' record is the one value that makes it.
TEST_F(SetupEndToEnd, AFreshInstallTakenBackAtItsLogLeavesNoKeyItMade) {
  for (const bool uninstallEntry : {true, false}) {
    SCOPED_TRACE(uninstallEntry ? "with the uninstall entry" : "without the uninstall entry");
    fs::remove_all(home + "/Orbi");
    fs::create_directories(home + "/Orbi/Orbi.VOX");  // a folder where the log goes
    std::string script = ScriptText(1);
    if (!uninstallEntry) {
      const std::size_t line = script.find("\"$HKLM$\", \"$InstallKeyRoot$");
      ASSERT_NE(line, std::string::npos);
      script.erase(line, script.find('\n', line) + 1 - line);
    }
    Write(media + "/Install.Vox", script);
    const auto treeBefore = TreeContents(home);
    const auto registryBefore = DumpRegistry();
    std::vector<Answer> answers = UpToTheCopy();
    answers.insert(answers.end(), {{8, PR_OK}, {8, PR_OK}});
    ScriptedRunner runner(answers);
    {
      CSetupWizard wizard(runner);
      EXPECT_FALSE(wizard.RunInstall(media + "/Install.Vox"));
      EXPECT_EQ(wizard.Engine().ErrorReport(), "");
    }
    ASSERT_EQ(runner.Texts(8).size(), 2u);
    EXPECT_NE(runner.Texts(8)[0].find(home + "/Orbi/Orbi.VOX"), std::string::npos) << runner.Texts(8)[0];
    EXPECT_EQ(runner.Texts(8)[1], kTakenBack);
    ExpectNothingChanged(treeBefore, registryBefore);
  }
}

// A script that installs but whose layout no log can record: a file line before any option,
// and the packed files under an option header that carries Z. The reordering puts that first
// line under the packed header, where a log would read it back packed. The run is taken back,
// and the message says that the script, not the disk, is the cause.
TEST_F(SetupEndToEnd, AScriptWhoseLayoutALogCannotRecordIsTakenBackAndSaysWhy) {
  std::string script = ScriptText(1);
  const auto cut = [&script](const std::string& from) {
    const std::size_t at = script.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    script.erase(at, script.find('\n', at) + 1 - at);
  };
  for (const char* line : {"Orbihost, ", "orbi.ini, ", "samples, ", "obsolete.txt, "}) cut(line);
  const std::string header = "[Program, \"The program\", TCP];\n";
  const std::size_t program = script.find(header);
  ASSERT_NE(program, std::string::npos);
  script.replace(program, header.size(), "[Program, \"The program\", TCPZ];\n");
  script.insert(program, ToScriptPath(media) + "\\orbi.ini, $InstallDir$\\orbi.ini, 19;\n"
                         "[Docs, \"Documents\", TCP];\n"
                         "Source=\"" + ToScriptPath(media) + "\\\";\n"
                         "Orbihost, $InstallDir$\\bin\\Orbihost, " +
                             std::to_string(ProgramWithVersion("1.0.0.1").size()) + ";\n");
  Write(media + "/Install.Vox", script);
  const auto treeBefore = TreeContents(home);
  const auto registryBefore = DumpRegistry();
  std::vector<Answer> answers = UpToTheCopy();
  answers.insert(answers.end(), {{8, PR_OK}, {8, PR_OK}});
  ScriptedRunner runner(answers);
  {
    CSetupWizard wizard(runner);
    EXPECT_FALSE(wizard.RunInstall(media + "/Install.Vox"));
    EXPECT_EQ(wizard.Engine().ErrorReport(), "");
  }
  ASSERT_EQ(runner.Texts(8).size(), 2u);
  const std::string told = runner.Texts(8)[0];
  EXPECT_EQ(told.rfind("Setup could not write the installation log " + home + "/Orbi/Orbi.VOX: the installation "
                       "script holds an item that the log cannot record (a file line that a log cannot hold: ",
                       0),
            0u)
      << told;
  EXPECT_NE(told.find("orbi.ini"), std::string::npos) << told;
  EXPECT_EQ(runner.Texts(8)[1], kTakenBack);
  ExpectNothingChanged(treeBefore, registryBefore);
}

// Killed during the copy of a fresh install: the next run leaves nothing of it.
TEST_F(SetupEndToEnd, AFreshInstallKilledDuringTheCopyIsTakenBackByTheNextRun) {
  const auto treeBefore = TreeContents(home);
  const auto registryBefore = DumpRegistry();
  // During the copy, and while registering (files, entries and shortcuts done).
  for (const auto& [at, times] : std::vector<std::pair<std::string, int>>{{"data\\b.bin", 1}, {"TestEffectEditor", 2}}) {
    SCOPED_TRACE(at);
    KillThenRecover(ScriptPath(1), at, times);
    ExpectNothingChanged(treeBefore, registryBefore);
  }
}

// Run folders in the temporary folder: a dead run's (its lock free) goes with its unpacked
// files at the next run; a live run's (its lock held) and a folder without a lock stay.
TEST_F(SetupEndToEnd, TheNextRunRemovesTheRunFoldersOfDeadRuns) {
  const std::string temp = TempDirectory();
  Write(temp + "/orbi-setup-dead/.lock", "");
  Write(temp + "/orbi-setup-dead/staging-1/b.bin", RandomBytes(70000, 2));
  Write(temp + "/orbi-setup-live/.lock", "");
  Write(temp + "/orbi-setup-copy/setup", "a local copy of the program");
  const int held = ::open((temp + "/orbi-setup-live/.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  ScriptedRunner runner({{12, PR_OK}});
  CSetupWizard wizard(runner);
  EXPECT_TRUE(wizard.RunStatus(ScriptPath(1)));
  ::close(held);
  EXPECT_FALSE(fs::exists(temp + "/orbi-setup-dead"));
  EXPECT_TRUE(fs::exists(temp + "/orbi-setup-live/.lock"));
  EXPECT_EQ(Bytes(temp + "/orbi-setup-copy/setup"), "a local copy of the program");
}

// Killed during the copy, then "/STATUS" from the program folder the run was filling (as
// the installed setup runs it): it says it took the run back and that nothing is left to
// show, instead of failing to read a settings file.
TEST_F(SetupEndToEnd, TheStatusFromAKilledInstallsFolderSaysItTookTheRunBack) {
  const auto treeBefore = TreeContents(home);
  const auto registryBefore = DumpRegistry();
  EXPECT_EQ(orbi::testing::RunChild("setup_killed_install", {ScriptPath(1), "data\\b.bin", "1"}), 128 + SIGKILL);
  ScriptedRunner next({{8, PR_OK}, {8, PR_OK}});
  CSetupWizard wizard(next);
  wizard.SetProgramPath(home + "/Orbi/setup");
  EXPECT_TRUE(wizard.RunStatus(std::string()));
  EXPECT_EQ(next.Texts(8), (std::vector<std::string>{kTakenBackEarlier,
                                                     "Setup found no installation log and no install script to show."}));
  ExpectNothingChanged(treeBefore, registryBefore);
}

// Killed inside a registration, after the library wrote its value (it kills its own
// process there): the next run takes that registration back with the rest of the run.
TEST_F(SetupEndToEnd, AFreshInstallKilledInsideARegistrationLeavesNoEntry) {
  const std::string dies = std::string(TEST_COMPONENT_DIR) + "/TestRegisterDies.so";
  fs::copy_file(dies, media + "/TestRegisterDies.so");
  std::string script = ScriptText(1);
  const std::size_t after = script.find('\n', script.find("!TestEffectEditor.so")) + 1;
  script.insert(after, "!TestRegisterDies.so, $InstallDir$\\plugins\\TestRegisterDies.so, " +
                           std::to_string(fs::file_size(dies)) + ";\n");
  Write(media + "/Install.Vox", script);
  const auto treeBefore = TreeContents(home);
  const auto registryBefore = DumpRegistry();
  KillThenRecover(media + "/Install.Vox", "no item has this text", 1);
  ExpectNothingChanged(treeBefore, registryBefore);
  EXPECT_TRUE(Texts(HKEY_CURRENT_USER, orbi::comp::CategoryKey(kComponentSampleConverters)).empty());
}

// Killed during the copy, and while registering, of a newer version over an installed
// one: the next run gives back the installed version byte for byte.
TEST_F(SetupEndToEnd, AReinstallKilledIsTakenBackToTheOldVersionByTheNextRun) {
  {
    ScriptedRunner runner(UpToTheCopy());
    runner.answers.push_back({8, PR_OK});
    runner.answers.push_back({WP_RESTART, PR_NO});  // the INI file changed
    CSetupWizard wizard(runner);
    ASSERT_TRUE(wizard.RunInstall(ScriptPath(1)));
  }
  // Version 2 brings other data files, of other sizes.
  const std::string packed = sandbox / "packed2";
  Write(packed + "/a.bin", RandomBytes(3100, 7));
  Write(packed + "/b.bin", RandomBytes(70100, 8));
  fs::copy_file(std::string(TEST_COMPONENT_DIR) + "/TestEffectEditor.so", packed + "/TestEffectEditor.so");
  for (const char* cab : {"/Setup1.Cab", "/Setup2.Cab", "/Setup3.Cab"}) fs::remove(media + cab);
  const ProcessExit packing = RunProcess(MKCABSET_PATH,
                                         {"--mszip", "--max-bytes", "32768", media + "/Setup", packed + "/TestEffectEditor.so",
                                          packed + "/a.bin", packed + "/b.bin"},
                                         120000);
  ASSERT_TRUE(packing.Succeeded());
  Write(media + "/Orbihost", ProgramWithVersion("1.0.0.2"), 0755);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const auto& e : fs::recursive_directory_iterator(home + "/Orbi"))
    if (e.is_regular_file()) fs::last_write_time(e.path(), old);
  const auto installed = Digests(home);
  const auto registryInstalled = DumpRegistry();
  ASSERT_TRUE(Registered());

  std::string script2 = ScriptText(2);
  script2.replace(script2.find("a.bin, 3000"), 11, "a.bin, 3100");
  script2.replace(script2.find("b.bin, 70000"), 12, "b.bin, 70100");
  Write(media + "/Install.Vox", script2);
  // With a.bin replaced; with both replaced and the program folder's INI file next.
  for (const auto& [at, times] : std::vector<std::pair<std::string, int>>{{"data\\b.bin", 1}, {"orbi.ini", 1}}) {
    SCOPED_TRACE(at);
    KillThenRecover(media + "/Install.Vox", at, times);
    EXPECT_EQ(Digests(home), installed);
    EXPECT_EQ(DumpRegistry().values, registryInstalled.values);
    EXPECT_TRUE(Registered());
  }
}

}  // namespace
}  // namespace orbi::setup
