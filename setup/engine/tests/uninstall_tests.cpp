// Uninstall from a real log after an install, folder removal, and the installed-state walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/comp/component_registry.h"
#include "platform/ipc/ipc.h"
#include "setup/engine/installengine.h"
#include "setup/engine/tests/components.h"
#include "setup/engine/tests/registry_dump.h"
#include "setup/engine/tests/test_files.h"
#include "setup/mkcabset/packer.h"
#include "testing/build_paths.h"

namespace orbi::setup {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::DumpRegistry;
using testing::Folder;
using testing::Page;
using testing::Texts;
using testing::TreeContents;
using testing::Write;

constexpr const char* kDrivers = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";

// Takes a snapshot of the target folder and the registry, installs, adds files of its own,
// uninstalls from the written log and compares with the snapshot. Whatever the target should keep
// has to be written before the snapshot, and whatever should vanish after it.
TEST(Uninstall, AnInstallFromItsLogLeavesFilesAndRegistryAsTheyWere) {
  testing::HoldComponentRuntime();
  Folder dir;
  const std::string src = dir / "media";
  // One time for the media and the files already in the target, so that the identical pairs agree
  // in time as well as in bytes and mode.
  const std::time_t when = 1700000000;
  Write(src + "/Orbihost", "program", 0755, when);
  Write(src + "/setup", "installer", 0755, when);
  Write(src + "/common.txt", "common", 0644, when);
  Write(src + "/user.cfg", "settings", 0600, when);
  Write(src + "/extra.txt", "extra", 0644, when);
  Write(dir / "packed/libshared.so", "shared library", 0644, when);
  fs::copy_file(std::string(TEST_COMPONENT_DIR) + "/TestEffectEditor.so", dir / "packed/TestEffectEditor.so");
  {
    // The component and the shared library come packed in a cabinet set beside the script.
    PackOptions o;
    o.base = src + "/Setup";
    o.files = {dir / "packed/TestEffectEditor.so", dir / "packed/libshared.so"};
    std::vector<std::string> cabinets;
    std::string error;
    ASSERT_TRUE(PackCabinetSet(o, cabinets, error)) << error;
  }

  // Before: files the installation finds (identical: left in place), a menu folder, INI
  // files, an outside file that a link will point at, and registry values.
  const std::string target = dir / "target";
  Write(target + "/lib/libshared.so", "shared library", 0644, when);
  Write(target + "/common.txt", "common", 0644, when);
  Write(target + "/data/user.cfg", "settings", 0600, when);
  // Differs from the "extra" on the media. Its group is not chosen, so if it were installed
  // anyway, the tree comparison at the end would show the new bytes.
  Write(target + "/extra.txt", "an older extra", 0644, when);
  Write(target + "/outside/precious.txt", "not the installation's", 0644, when);
  fs::create_directories(target + "/menu");
  Write(target + "/settings.ini", "; settings\n[General]\nLanguage=en\n");
  Write(target + "/system.ini", "[boot]\nshell=x\n[drivers]\nMIDI=A.DRV\n");
  HKEY software = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS, &software) == ERROR_SUCCESS) {
    RegDeleteTree(software, "Microsoft");  // no driver list but the one below
    RegCloseKey(software);
  }
  // The name "midi" is taken with other data before the install, which forces the script's own
  // "midi" entry to find another name.
  ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, kDrivers, "midi", "a.drv"));
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, "Software\\Other", "keep", "me"));
  // Kind, mode and contents are recorded but no times, so a file may be rewritten during the run
  // as long as its bytes and mode come back.
  const auto treeBefore = TreeContents(target);
  const auto registryBefore = DumpRegistry();

  const std::string t = ToScriptPath(target), m = ToScriptPath(src);
  const std::string text =
      "[Program, \"The program\", T];"
      "Source=\"" + m + "\\\";"
      // The packed items open their option: the reader moves that run to the front.
      "!TestEffectEditor.so, $InstallDir$\\plugins\\TestEffectEditor.so, 10, Z;"
      "libshared.so, " + t + "\\lib\\libshared.so, 14, V, Z;"
      "Orbihost, $InstallDir$\\bin\\Orbihost, 7;"
      "setup, $InstallDir$\\setup, 9;"
      "common.txt, " + t + "\\common.txt, 6, S;"
      "user.cfg, " + t + "\\data\\user.cfg, 8, M;"
      "cache, $InstallDir$\\cache, 0, X, R;"
      "[Extras, \"Not chosen\", C];"
      "extra.txt, " + t + "\\extra.txt, 5;"
      "[Menu, \"Shortcuts\", T];"
      "Source=\"\";"
      "*$InstallDir$\\bin\\Orbihost, $PROGSTART$\\Orbi\\Orbi Studio, 0;"
      "{Entries, T};"
      "\"$HKLM$\", \"" + kDrivers + "\", \"midi\", 0, \"orbimidi.dll\", 1, N;"
      "\"$HKCU$\", \"Software\\Corvane\\OrbiStudio\\Settings\", \"InstallDirectory\", 0, \"$InstallDir$\", 1, F;"
      "\"$HKCU$\", \"Software\\Corvane\\OrbiStudio\\Settings\", \"FirstTimeFlag\", 1, \"1\", 1;"
      "\"$HKCU$\", \"Software\\Corvane\\Cache\", \"Size\", 1, \"10\", 1, R;"
      "\"" + t + "\\settings.ini\", \"General\", \"Orbi\", 0, \"yes\", 1;"
      "\"" + t + "\\settings.ini\", \"Orbi\", \"Path\", 0, \"$InstallDir$\", 1;"
      "\"" + t + "\\system.ini\", \"drivers\", \"MIDI\", 0, \"$InstallDir$\\orbimidi.so\", 1, E, N, F;"
      "\"$InstallDir$\\orbi.ini\", \"Main\", \"Version\", 0, \"1.0\", 1;"
      "[Settings];"
      "$Title$=\"Orbi\";"
      "$InstallDir$=\"" + t + "\\Orbi\";"
      "$PROGSTART$=\"" + t + "\\menu\";"
      "$UninstallExe$=\"$InstallDir$\\setup\";";
  {
    // This block ends the life of the installing script and engine before the uninstall starts, so
    // nothing they hold in memory can help the second engine.
    CInstallScript script;
    ASSERT_TRUE(script.ParseText(text)) << script.Error();
    // The text was parsed from memory and has no path of its own. This places the script in the
    // media folder, where the cabinet set lies, although no Install.Vox is written there.
    script.SetProgramDirFromScript(m + "\\Install.Vox");
    script.ApplySetupType(SetupType::Full);
    script.MarkGroupSelection(-1, false);
    script.ExpandAll(false, false);
    CInstallEngine engine;
    engine.SetScript(&script);
    Page page;
    ASSERT_EQ(engine.Install(&page), static_cast<int>(ST_DONE)) << engine.ErrorReport();
    EXPECT_EQ(page.done, 1);
    // Page answers without waiting, with "&Skip" and PR_NONE, so an unexpected question would not
    // stop the run. It shows up only in these lists.
    EXPECT_TRUE(page.media.empty() && page.questions.empty());
    // The log is written after Install, because it has to tell installed items from those left
    // out.
    ASSERT_TRUE(script.WriteLog(target + "/Orbi/Orbi.VOX")) << script.Error();
    // These come after the log, so it cannot name them one by one. They still have to go with the
    // program folder, as the target had no Orbi folder in the snapshot.
    Write(target + "/Orbi/Install.Vox", "the script the install ran");
    Write(target + "/Orbi/cache/sub/cached.bin", "cache");
    // One link to a folder and one to a file, both leading out of the cache folder. Following
    // either while emptying the cache could delete precious.txt, which is checked at the end.
    fs::create_symlink(target + "/outside", target + "/Orbi/cache/outside-link");
    fs::create_symlink(target + "/outside/precious.txt", target + "/Orbi/cache/sub/precious-link");
  }
  // What the install did.
  EXPECT_EQ(Bytes(target + "/Orbi/bin/Orbihost"), "program");
  EXPECT_TRUE(fs::exists(target + "/menu/Orbi/Orbi Studio.desktop"));
  // The old value keeps its name and data, and the new one takes the next free name: "midi" is in
  // use, so "orbimidi.dll" goes in as "midi1".
  EXPECT_EQ(Texts(HKEY_LOCAL_MACHINE, kDrivers),
            (std::vector<std::pair<std::string, std::string>>{{"midi", "a.drv"}, {"midi1", "orbimidi.dll"}}));
  const std::string plugin = target + "/Orbi/plugins/TestEffectEditor.so";
  // Reads the registry anew at each call, so the same check serves before and after the uninstall.
  // A component counts as registered when a value of the effects category holds its host path.
  const auto registered = [&] {
    for (const auto& [name, data] : Texts(HKEY_CURRENT_USER, orbi::comp::CategoryKey(kComponentEffects)))
      if (data == plugin) return true;
    return false;
  };
  EXPECT_TRUE(registered());
  // The INI file follows the same numbering, with MIDI taken and MIDI1 added after it. The
  // script's $InstallDir$ path with a backslash arrives as a host path with slashes.
  EXPECT_EQ(Bytes(target + "/system.ini"), "[boot]\nshell=x\n[drivers]\nMIDI=A.DRV\nMIDI1=" + target + "/Orbi/orbimidi.so\n");
  const std::string logText = Bytes(target + "/Orbi/Orbi.VOX");
  // An item that was not chosen still gets its line in the log. Without the I, the remove run can
  // tell that the older extra.txt is not its own to delete.
  EXPECT_NE(logText.find("extra.txt, " + t + "\\extra.txt, 5, C;"), std::string::npos) << "not installed: no I";

  // The remove run reads the log alone.
  CInstallScript log;
  ASSERT_TRUE(log.ParseFile(target + "/Orbi/Orbi.VOX")) << log.Error();
  CInstallEngine engine;
  engine.SetScript(&log);
  EXPECT_EQ(engine.Uninstall(t + "\\Orbi\\Orbi.VOX"), 0x2000);
  EXPECT_FALSE(engine.NeedsRestart()) << "no message server runs";

  EXPECT_FALSE(registered()) << "unregistered before its file went";
  // Equality also covers the log itself, the shortcut's folder under menu and the INI edits:
  // settings.ini must lose its added key and section and keep its comment line, and system.ini
  // must lose MIDI1. The menu folder was there before and has to stay, though it is empty.
  EXPECT_EQ(TreeContents(target), treeBefore);
  const auto registryAfter = DumpRegistry();
  // Only the values are compared as a whole. An empty key left behind passes here unless the loop
  // below names it.
  EXPECT_EQ(registryAfter.values, registryBefore.values);
  for (const std::string key : {"HKCU\\Software\\Corvane\\OrbiStudio\\Settings", "HKCU\\Software\\Corvane\\OrbiStudio",
                                "HKCU\\Software\\Corvane\\Cache"})
    EXPECT_EQ(std::count(registryAfter.keys.begin(), registryAfter.keys.end(), key), 0) << key;
  EXPECT_EQ(Bytes(target + "/outside/precious.txt"), "not the installation's");
}

// A progress page that counts what it is told.
struct CountingPage final : IInstallSink {
  void Progress(std::int64_t) override { ++progress; }
  void Done() override { ++done; }
  void Failed(const std::string&) override { ++failed; }
  // Media and Overwrite share one counter, since the test only needs to know that no question
  // came.
  void Media(int, std::string& path) override { path = "&Skip"; ++asked; }
  int Overwrite(const std::string&) override { ++asked; return PR_NONE; }
  int progress = 0, done = 0, failed = 0, asked = 0;
};

TEST(Uninstall, RemovingFilesWhileTheServerRunsRaisesTheRestartFlag) {
  Folder dir;
  Write(dir / "app/prog", "x");
  const std::string t = ToScriptPath(dir.path());
  CInstallScript log;
  ASSERT_TRUE(log.ParseText("[P, \"\", T];a, " + t + "\\app\\prog, 1, I;[Settings];$InstallDir$=\"" + t +
                            "\\app\";"));
  CInstallEngine engine;
  engine.SetScript(&log);
  CountingPage page;
  engine.SetSink(&page);
  // Holding a mutex of this name stands for a running message server. It must exist for the whole
  // Uninstall call.
  HANDLE server = CreateMutex(nullptr, TRUE, "KXMsgpump32");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(engine.Uninstall(), 0x2000);
  ReleaseMutex(server);
  CloseHandle(server);
  // The mutex is already closed here, so the answer has to come from what the engine noted during
  // the run.
  EXPECT_TRUE(engine.NeedsRestart());
  EXPECT_EQ(page.done, 1) << "told it is done, and nothing else";
  // The counters only ever go up, so a sum of zero means each one is zero.
  EXPECT_EQ(page.progress + page.failed + page.asked, 0);
  EXPECT_FALSE(fs::exists(dir / "app")) << "the program folder went once empty";
  EXPECT_TRUE(fs::exists(dir.path())) << "never above it";
}

TEST(Uninstall, FoldersWithContentsGoOnlyInsideTheInstallationAndLinksAreNeverFollowed) {
  Folder dir;
  const std::string t = ToScriptPath(dir.path());
  CInstallScript script;
  // No items at all, just the two folders that bound what may be removed. The opt folder lies
  // outside app and is allowed only through $OptionalDir$.
  ASSERT_TRUE(script.ParseText("[Settings];$InstallDir$=\"" + t + "\\app\";$OptionalDir$=\"" + t + "\\opt\";"));
  CInstallEngine engine;
  engine.SetScript(&script);
  Write(dir / "elsewhere/file", "x");
  Write(dir / "app/f", "x");
  Write(dir / "app/data/a/b", "x");
  Write(dir / "opt/lib/x.so", "x");
  Write(dir / "app/notes", "x");
  fs::create_symlink(dir / "elsewhere", dir / "app/data/link-to-folder");
  fs::create_symlink(dir / "elsewhere/file", dir / "app/data/link-to-file");
  fs::create_symlink(dir / "elsewhere", dir / "app/folder-link");

  EXPECT_EQ(engine.RemoveFolder(t + "\\elsewhere", true, true), ST_FAILED) << "outside the installation";
  EXPECT_EQ(engine.RemoveFolder(t + "\\app", true, true), ST_FAILED) << "the program folder itself";
  EXPECT_EQ(engine.RemoveFolder(t + "\\app\\folder-link", true, true), ST_FAILED) << "a link is no folder";
  EXPECT_EQ(engine.RemoveFolder(t + "\\app\\notes", false, false), ST_FAILED) << "a file";
  // A folder that is not there counts as removed, so repeating a removal is no failure.
  EXPECT_EQ(engine.RemoveFolder(t + "\\app\\missing", true, true), ST_DONE);
  // With the last argument false the call removes the link to a file but does not enter the
  // subfolder a, so the folder cannot go and the result is ST_FAILED. Part of the work is done all
  // the same.
  EXPECT_EQ(engine.RemoveFolder(t + "\\app\\data", true, false), ST_FAILED) << "a subfolder stays";
  EXPECT_TRUE(fs::exists(dir / "app/data/a/b"));
  // symlink_status looks at the link itself. A plain exists would follow it and call a link with a
  // lost target missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "app/data/link-to-file")));
  EXPECT_EQ(engine.RemoveFolder(t + "\\app\\data", true, true), ST_DONE);
  EXPECT_FALSE(fs::exists(dir / "app/data"));
  EXPECT_EQ(engine.RemoveFolder(t + "\\opt\\lib", true, true), ST_DONE);
  EXPECT_EQ(Bytes(dir / "elsewhere/file"), "x") << "what the links named is untouched";
  EXPECT_TRUE(fs::exists(dir / "app/f"));
}

TEST(Uninstall, TheInstalledStateWalkMarksWhatIsInPlace) {
  Folder dir;
  const std::string t = ToScriptPath(dir.path());
  Write(dir / "loose", "12345");
  Write(dir / "a", "abc");
  // The walk compares sizes: 12 bytes here against 3 in the script. Likewise "loose" has 5 against
  // 4 and "d" has 2 against 1, while "a" and "c" match.
  Write(dir / "b", "changed size");
  Write(dir / "c", "c");
  Write(dir / "d", "dd");
  const std::string key = "Software\\Corvane\\State";
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, key, "Same", "Value"));
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, key, "Case", "VALUE"));
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, key, "Removed", "other"));
  ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, key, "Number", 42));
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, key, "Loose", "now"));
  Write(dir / "s.ini", "[S]\nK=v\n");
  const std::string reg = "\"$HKCU$\", \"" + key + "\", ";
  CInstallScript script;
  ASSERT_TRUE(script.ParseText(
      "[First, \"\", T];"  // replaced below by a loose item before any group
      "loose, " + t + "\\loose, 4, I;"
      "[Opt, \"\", T, I];"
      "a, " + t + "\\a, 3;"
      "b, " + t + "\\b, 3, I;"
      "!c, " + t + "\\c, 1;"
      "d, " + t + "\\d, 1, I;" +
      "{G0, T};" + reg + "\"Loose\", 0, \"then\", 1, I;" +
      "{G, T};" + reg + "\"Same\", 0, \"Value\", 1;" + reg + "\"Case\", 0, \"value\", 1, I;" +
      reg + "\"Removed\", 0, \"mine\", 0, I;" + reg + "\"Number\", 1, \"42\", 1;" +
      "\"" + t + "\\s.ini\", \"s\", \"k\", 0, \"v\", 1;"));
  auto& items = script.Items();
  // Erasing shifts the indexes used below: 0 is loose, 1 the group Opt, then a, b, c and d. In the
  // entries 0 is Loose, 1 the group G, then Same, Case, Removed, Number and the INI key.
  items.erase(items.begin());  // the first item is a loose one: no group before it
  auto& entries = script.Entries();
  entries.erase(entries.begin());
  CInstallEngine engine;
  engine.SetScript(&script);
  engine.RefreshInstalledState();

  // Only these two bits are compared, so other flags from the script text do not matter.
  const std::uint64_t marks = flag::kInstalled | ST_CHANGED;
  EXPECT_EQ(items[0].flags & marks, ST_CHANGED) << "loose: changed, no group to mark";
  EXPECT_EQ(items[1].flags & marks, ST_CHANGED) << "the option: a file of it changed";
  EXPECT_EQ(items[2].flags & marks, flag::kInstalled);
  EXPECT_EQ(items[3].flags & marks, ST_CHANGED);
  EXPECT_EQ(items[4].flags & marks, flag::kInstalled) << "a registration item is a file, not a group";
  EXPECT_EQ(items[5].flags & marks, ST_CHANGED);

  // Unlike a changed file, which loses its I, a changed entry keeps it and gains ST_CHANGED beside
  // it.
  EXPECT_EQ(entries[0].flags & marks, flag::kInstalled | ST_CHANGED) << "loose entry: changed, I stays";
  EXPECT_EQ(entries[1].flags & marks, ST_CHANGED) << "the group";
  EXPECT_EQ(entries[2].flags & marks, flag::kInstalled) << "equal";
  EXPECT_EQ(entries[3].flags & marks, flag::kInstalled | ST_CHANGED) << "compared with case";
  // The registry holds "other" and the script says "mine", yet no change is marked, because the 0
  // after the data makes this an entry that removes.
  EXPECT_EQ(entries[4].flags & marks, flag::kInstalled) << "a removal entry is not changed";
  EXPECT_EQ(entries[5].flags & marks, flag::kInstalled) << "a number as decimal text";
  EXPECT_EQ(entries[6].flags & marks, flag::kInstalled) << "INI names compared without case";
}

}  // namespace
}  // namespace orbi::setup
