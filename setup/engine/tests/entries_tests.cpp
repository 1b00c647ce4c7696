// System entries on the real registry stand-in and INI files, component registration with
// the test component libraries, programs, and the run journal's entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "host/core/comp/component_registry.h"
#include "setup/engine/installengine.h"
#include "setup/engine/tests/components.h"
#include "setup/engine/tests/registry_dump.h"
#include "setup/engine/tests/test_files.h"
#include "testing/build_paths.h"

namespace orbi::setup {
namespace {

using testing::Bytes;
using testing::Component;
using testing::DumpRegistry;
using testing::Folder;
using testing::Texts;
using testing::Write;

// This key lies below Software\Microsoft, the tree that Replace deletes. A key outside that tree
// would keep its old values from one case to the next.
constexpr const char* kDrivers = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
using Values = std::vector<std::pair<std::string, std::string>>;

// Ties a script, an engine that works on it and a scratch folder for INI files together. Tests
// load entries as script text, run the engine, then read the registry or the file back. The
// fixture clears no registry key itself, so a test uses a key of its own or calls Replace first.
// Members are destroyed in reverse order, so the engine, which holds the script's address, goes
// before the script.
class SystemEntries : public ::testing::Test {
 protected:
  void SetUp() override { engine.SetScript(&script); }

  // Parses `text` (script syntax) and selects everything of the full setup type.
  void Load(const std::string& text) {
    // A failed ASSERT returns from Load alone; the calling test goes on with whatever was parsed.
    ASSERT_TRUE(script.ParseText(text)) << script.Error();
    script.ApplySetupType(SetupType::Full);
  }
  // Returns the whole flag word, so callers mask out the ST_ bits they mean. Entry 0 is the
  // group's header, such as {Midi, T}, which makes 1 the first real entry.
  std::uint64_t Status(std::size_t entry) const { return script.Entries().at(entry).flags; }
  // Deletes the whole Microsoft subtree whatever key is passed, then writes the values in the
  // order given. The order matters because the tests compare Texts with an ordered list.
  static void Replace(HKEY root, const std::string& key, const Values& values) {
    HKEY parent = nullptr;
    if (RegOpenKeyEx(root, "Software", 0, KEY_ALL_ACCESS, &parent) == ERROR_SUCCESS) {
      RegDeleteTree(parent, "Microsoft");
      RegCloseKey(parent);
    }
    for (const auto& [name, data] : values) ASSERT_TRUE(reg::WriteString(root, key, name, data));
  }

  Folder dir;
  CInstallScript script;
  CInstallEngine engine;
};

TEST_F(SystemEntries, TheMidiDriverKeepsOneEntryNumberedNoHigherThanSix) {
  // The module by its installed name and by the name earlier scripts wrote: either stands
  // for the driver, so one replaces the other in its place.
  for (const std::string ours : {"orbimidi.so", "orbimidi.dll"}) {
    SCOPED_TRACE(ours);
    const std::string other = ours == "orbimidi.so" ? "ORBIMIDI.DLL" : "OrbiMidi.so";
    // The fields are root, key, value name, kind (0 text, 1 number), data, then 1 to write or 0 to
    // remove. The N flag asks for a numbered name.
    const std::string line = std::string("{Midi, T};\"$HKLM$\", \"") + kDrivers + "\", \"midi\", 0, \"" + ours +
                             "\", 1, N;";
    struct Case {
      const char* what;
      Values before, after;
    };
    // With midi to midi6 taken, the next free number would be 7, above the limit; so a.drv moves
    // from midi to midi7 and the driver takes the plain name. A driver found at midi9 is over the
    // limit too, so it is removed and written again as midi. An empty midi3 is dropped, and midi1
    // is then the first free name.
    const Case cases[] = {
        {"no midi value: written as midi", {{"wave", "w.drv"}}, {{"wave", "w.drv"}, {"midi", ours}}},
        {"another driver at midi, ours at midi1: rewritten there",
         {{"midi", "a.drv"}, {"midi1", other}},
         {{"midi", "a.drv"}, {"midi1", ours}}},
        {"midi to midi6 taken: the first moves to midi7",
         {{"midi", "a.drv"}, {"midi1", "b.drv"}, {"midi2", "c.drv"}, {"midi3", "d.drv"}, {"midi4", "e.drv"},
          {"midi5", "f.drv"}, {"midi6", "g.drv"}},
         {{"midi1", "b.drv"}, {"midi2", "c.drv"}, {"midi3", "d.drv"}, {"midi4", "e.drv"}, {"midi5", "f.drv"},
          {"midi6", "g.drv"}, {"midi7", "a.drv"}, {"midi", ours}}},
        {"ours at midi9 goes first", {{"midi9", other}}, {{"midi", ours}}},
        {"an empty midi3 goes", {{"midi", "a.drv"}, {"midi3", ""}}, {{"midi", "a.drv"}, {"midi1", ours}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Replace(HKEY_LOCAL_MACHINE, kDrivers, c.before);
      Load(line);
      engine.WriteEntries();
      EXPECT_EQ(Status(1) & (ST_DONE | ST_FAILED), ST_DONE);
      // Compares order as well as content: a value rewritten in place keeps its position, while
      // midi, removed and written again in the third case, comes last.
      EXPECT_EQ(Texts(HKEY_LOCAL_MACHINE, kDrivers), c.after);
    }
    // The uninstaller finds the name the driver got.
    SystemEntry logged = script.Entries().at(1);
    // Works on a copy, whose text[2] starts as the script's plain midi. The registry still holds
    // the last case, where the driver ended at midi1, and the lookup puts that name into the copy.
    engine.FindNumberedValueName(logged);
    EXPECT_EQ(logged.text[2], "midi1");
  }
}

TEST_F(SystemEntries, NumberedNamesTakeTheMatchingValueOrTheFirstFreeNumber) {
  const std::string key = "Software\\Corvane\\Numbered";
  // Names and data longer than any fixed buffer are read whole.
  const std::string longName(300, 'L'), longData(400, 'd');
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, key, longName, longData));
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, key, "Plugin", "other.so"));
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, key, "Plugin1", "x.so"));
  // The first entry matches neither other.so nor x.so, and Plugin and Plugin1 are taken, so it
  // becomes Plugin2. The second finds its data under the long name that begins with LLL and adds
  // nothing. The third matches Plugin by the beginning plug, and other.so by OTHER without
  // extension or case, so that value is rewritten where it stands.
  Load("{N, T};\"$HKCU$\", \"" + key + "\", \"Plugin\", 0, \"new.so\", 1, N;" +
       "\"$HKCU$\", \"" + key + "\", \"LLL\", 0, \"" + longData + "\", 1, N;" +
       "\"$HKCU$\", \"" + key + "\", \"plug\", 0, \"OTHER\", 1, N;");
  engine.WriteEntries();
  EXPECT_EQ(Texts(HKEY_CURRENT_USER, key),
            (Values{{longName, longData}, {"Plugin", "OTHER"}, {"Plugin1", "x.so"}, {"Plugin2", "new.so"}}));
}

TEST_F(SystemEntries, IniLinesAreRenumberedAndNeverCut) {
  const std::string ini = dir / "system.ini";
  const std::string file = dir.script("system.ini");
  Write(ini, "[boot]\nshell=x\n[drivers]\nMIDI=A.DRV\nmidi1=ORBIMIDI.DLL\nMIDI2=B.DRV\n[mci]\ncd=c.drv\n");
  // With kRemove the line holding this data goes and the later ones close the gap: MIDI2=B.DRV
  // becomes MIDI1. Section and data match in any letter case, and the numbered names take the
  // spelling passed in.
  ASSERT_TRUE(engine.WriteIniValue(file, "Drivers", "MIDI", "ORBIMIDI.DLL",
                                   flag::kEditLine | flag::kNumbered | flag::kRemove));
  EXPECT_EQ(Bytes(ini), "[boot]\nshell=x\n[drivers]\nMIDI=A.DRV\nMIDI1=B.DRV\n[mci]\ncd=c.drv\n");
  // Written as given: a path keeps its letter case.
  ASSERT_TRUE(engine.WriteIniValue(file, "drivers", "Midi", "\\opt\\Orbi\\OrbiMidi.so",
                                   flag::kEditLine | flag::kNumbered | flag::kShortPath));
  // Both older lines are respelled as Midi, and the new one gets number 2 at the end of its
  // section, before [mci]. The backslashes of the script path become slashes.
  EXPECT_EQ(Bytes(ini), "[boot]\nshell=x\n[drivers]\nMidi=A.DRV\nMidi1=B.DRV\nMidi2=/opt/Orbi/OrbiMidi.so\n[mci]\ncd=c.drv\n");
  EXPECT_FALSE(engine.WriteIniValue(file, "drivers", "Midi", "", flag::kEditLine)) << "an empty value edits nothing";

  // A section far over 1,024 bytes and a value over 128 and 260 bytes stay whole.
  std::string big = "[big]\n";
  // The 200 lines come to 4,780 bytes, well past 1,024, before the long value is added.
  for (int i = 0; i < 200; ++i) big += "Line" + std::to_string(i) + "=value number " + std::to_string(i) + "\n";
  const std::string longValue(600, 'x');
  big += "Long=" + longValue + "\n";
  Write(ini, big);
  EXPECT_EQ(engine.ReadIniValue(file, "BIG", "long"), longValue);
  ASSERT_TRUE(engine.WriteIniValue(file, "big", "Added", "a.drv", flag::kEditLine));
  EXPECT_EQ(Bytes(ini), big + "Added=a.drv\n");
  ASSERT_TRUE(engine.WriteIniValue(file, "big", "Long", "", 0));
  EXPECT_EQ(engine.ReadIniValue(file, "big", "Long"), "");
  // Emptying Long must leave its neighbours whole; Line199 stands right before it.
  EXPECT_EQ(engine.ReadIniValue(file, "big", "Line199"), "value number 199");
}

TEST_F(SystemEntries, UseEntriesCopyValuesAcrossKindsAndAnEmptyReadLeavesNothingPending) {
  const std::string key = "Software\\Corvane\\Copy";
  const std::string ini = dir / "app.ini";
  const std::string file = dir.script("app.ini");
  Write(ini, "[Paths]\nLibrary=/srv/lib\n");
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, key, "Source", "from registry"));
  // Above 2,147,483,647, so passing the number through a signed 32-bit type on its way to the INI
  // text and back would show.
  ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, key, "Count", 4000000000u));
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, key, "Empty", ""));
  // This local hides the namespace reg for plain use, but a name before :: is looked up among
  // namespaces and types only, so the reg:: calls below still work.
  const std::string reg = "\"$HKCU$\", \"" + key + "\", ";
  const std::string in = "\"" + file + "\", \"Paths\", ";
  // An entry flagged U reads a value and leaves it for the next entry, which writes it in place of
  // its own data; hence "unused" and "7" must not turn up. In the last group the empty read clears
  // what Source left behind, so Own is written with its own data.
  Load("{Copy, T};" +
       in + "\"Library\", 0, \"\", 1, U;" + reg + "\"Library\", 0, \"unused\", 1;" +  // INI -> registry
       reg + "\"Source\", 0, \"\", 1, U;" + in + "\"FromRegistry\", 0, \"unused\", 1;" +  // registry -> INI
       reg + "\"Count\", 1, \"\", 1, U;" + in + "\"Count\", 0, \"unused\", 1;" +        // number -> INI
       in + "\"Count\", 0, \"\", 1, U;" + reg + "\"Count2\", 1, \"7\", 1;" +            // INI -> number
       reg + "\"Source\", 0, \"\", 1, U;" + reg + "\"Empty\", 0, \"\", 1, U;" +         // read, then an empty read
       reg + "\"Own\", 0, \"own data\", 1;");
  engine.WriteEntries();
  EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, key, "Library", "?"), "/srv/lib");
  EXPECT_EQ(engine.ReadIniValue(file, "Paths", "FromRegistry"), "from registry");
  EXPECT_EQ(engine.ReadIniValue(file, "Paths", "Count"), "4000000000");
  EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, key, "Count2", 0), 4000000000u);
  EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, key, "Own", "?"), "own data");
  for (std::size_t i = 1; i < script.Entries().size(); ++i) {
    // Reading entries end both done and handled, writing entries just done.
    const bool use = script.Entries()[i].flags & flag::kUse;
    EXPECT_EQ(Status(i) & (ST_DONE | ST_FAILED | ST_HANDLED), use ? ST_DONE | ST_HANDLED : ST_DONE) << i;
  }
  EXPECT_TRUE(engine.NeedsRestart()) << "INI files were written";
}

TEST_F(SystemEntries, RootsTheStandInLacksAndPathsNamingARootFail) {
  // After the C++ escapes, the fifth path has two backslashes in a row, an empty part in its
  // middle, and the sixth ends in one. The fourth has no key at all. The last entry is well formed
  // and shows that the failures before it don't end the pass.
  Load("{Bad, T};"
       "\"$HKCR$\", \"Orbi.File\", \"\", 0, \"x\", 1;"
       "\"$HKU$\", \"S-1\\Software\", \"v\", 0, \"x\", 1;"
       "\"$HKCC$\", \"Software\", \"v\", 1, \"1\", 1;"
       "\"$HKCU$\", \"\", \"AtTheRoot\", 0, \"x\", 1;"
       "\"$HKCU$\", \"Software\\\\Corvane\", \"Gap\", 0, \"x\", 1;"
       "\"$HKCU$\", \"Software\\Corvane\\\", \"Trailing\", 0, \"x\", 1;"
       "\"$HKCU$\", \"Software\\Corvane\\Good\", \"v\", 0, \"x\", 1;");
  const auto before = DumpRegistry();
  engine.WriteEntries();
  // Skips the header at 0 and stops before the last entry, the good one, which is checked on its
  // own.
  for (std::size_t i = 1; i + 1 < script.Entries().size(); ++i)
    EXPECT_EQ(Status(i) & (ST_DONE | ST_FAILED), ST_FAILED) << script.Entries()[i].text[1];
  EXPECT_EQ(Status(script.Entries().size() - 1) & (ST_DONE | ST_FAILED), ST_DONE);
  auto after = DumpRegistry();
  EXPECT_EQ(after.values.size(), before.values.size() + 1) << "only the good entry was written";
  EXPECT_FALSE(engine.DeleteKey(RegistryRoot::CurrentUser, "")) << "never a root";
  // Deleting a key that isn't there counts as success, since the wanted state is already reached.
  EXPECT_TRUE(engine.DeleteKey(RegistryRoot::CurrentUser, "Software\\No\\Such\\Key"));
  EXPECT_TRUE(engine.DeleteKey(RegistryRoot::CurrentUser, "Software\\Corvane\\Good"));
  EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, "Software\\Corvane\\Good", "v", "gone"), "gone");
  EXPECT_EQ(engine.ReadDword(RegistryRoot::CurrentUser, "Software\\No", "v"), -1);
}

TEST_F(SystemEntries, RollbackPutsBackEveryValueKeyAndIniFile) {
  const std::string ini = dir / "mixed.ini";
  const std::string file = dir.script("mixed.ini");
  Write(ini, "; kept\n[Section]\nKey=old\n[drivers]\nMIDI=A.DRV\n");
  Replace(HKEY_LOCAL_MACHINE, kDrivers,
          {{"midi", "a.drv"}, {"midi1", "b.drv"}, {"midi2", "c.drv"}, {"midi3", "d.drv"}, {"midi4", "e.drv"},
           {"midi5", "f.drv"}, {"midi6", "g.drv"}});
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\Tree\\A\\B", "deep", "1"));
  ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\Tree", "n", 3));
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\Old", "gone", "soon"));
  ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\Old", "n", 1));
  const std::string newIni = dir / "new.ini";
  // Both snapshots must be taken after the setup above and before the engine runs, as the rollback
  // is measured against them.
  const auto before = DumpRegistry();
  const std::string iniBefore = Bytes(ini);

  // Covers one kind of change per entry: a numbered value that pushes another aside, a whole key
  // tree, a removed value, an overwritten number, a key made with its parent, an INI value, a
  // numbered INI line, and a new INI file.
  Load(std::string("{All, T};") + "\"$HKLM$\", \"" + kDrivers + "\", \"midi\", 0, \"orbimidi.dll\", 1, N;" +
       "\"$HKCU$\", \"Software\\Corvane\\Tree\", \"\", 0, \"\", 0, R;" +
       "\"$HKCU$\", \"Software\\Corvane\\Old\", \"gone\", 0, \"\", 0;" +
       "\"$HKCU$\", \"Software\\Corvane\\Old\", \"n\", 1, \"9\", 1;" +
       "\"$HKCU$\", \"Software\\Corvane\\Brand\\New\", \"v\", 0, \"x\", 1;" +
       "\"" + file + "\", \"Section\", \"Key\", 0, \"new\", 1;" +
       "\"" + file + "\", \"drivers\", \"MIDI\", 0, \"ORBIMIDI.DLL\", 1, E, N;" +
       "\"" + dir.script("new.ini") + "\", \"S\", \"K\", 0, \"v\", 1;");
  CRunJournal journal;
  // Must precede WriteEntries, so that each change is recorded as it is made.
  engine.SetJournal(&journal);
  engine.WriteEntries();
  for (std::size_t i = 1; i < script.Entries().size(); ++i)
    if (!(script.Entries()[i].flags & flag::kRemove)) {
      EXPECT_EQ(Status(i) & (ST_DONE | ST_FAILED), ST_DONE) << i;
    }
  // Without this check a run that changed nothing would pass the rollback test.
  ASSERT_NE(DumpRegistry(), before);
  // a.drv was moved to midi7 first and midi written after it, so midi is last in the listing.
  EXPECT_EQ(Texts(HKEY_LOCAL_MACHINE, kDrivers).back(), (std::pair<std::string, std::string>{"midi", "orbimidi.dll"}));
  EXPECT_EQ(Bytes(ini), "; kept\n[Section]\nKey=new\n[drivers]\nMIDI=A.DRV\nMIDI1=ORBIMIDI.DLL\n");
  EXPECT_TRUE(std::filesystem::exists(newIni));

  EXPECT_TRUE(journal.Rollback());
  auto after = DumpRegistry(), expected = before;
  // A key made again comes later in its parent's listing: the set of keys is what counts.
  std::sort(after.keys.begin(), after.keys.end());
  std::sort(expected.keys.begin(), expected.keys.end());
  EXPECT_EQ(after.keys, expected.keys);
  EXPECT_EQ(after.values, before.values);
  EXPECT_EQ(Bytes(ini), iniBefore);
  EXPECT_FALSE(std::filesystem::exists(newIni));
  EXPECT_TRUE(journal.Empty());
}

// --- Registration and programs ---

TEST_F(SystemEntries, RegistrationAnswersDecideTheStatus) {
  testing::HoldComponentRuntime();
  const std::string effects = orbi::comp::CategoryKey(kComponentEffects);
  const std::string editor = std::string(TEST_COMPONENT_DIR) + "/TestEffectEditor.so";
  CRunJournal journal;
  engine.SetJournal(&journal);
  EXPECT_EQ(engine.SelfRegister(Component("TestEffectEditor")), ST_DONE);
  bool found = false;
  for (const auto& [name, data] : Texts(HKEY_CURRENT_USER, effects)) found = found || data == editor;
  EXPECT_TRUE(found) << "the component wrote its value";

  EXPECT_EQ(engine.SelfRegister(Component("TestRegisterFails")), ST_FAILED) << "answered zero";
  EXPECT_EQ(engine.SelfRegister(Component("TestNoEntries")), ST_FAILED) << "no registration entry";
  EXPECT_EQ(engine.SelfRegister(dir.script("missing.so")), ST_FAILED);
  // Neither executable nor a library, so there is nothing to register and the answer is done,
  // whereas the missing file above is a failure.
  Write(dir / "notes.txt", "text", 0644);
  EXPECT_EQ(engine.SelfRegister(dir.script("notes.txt")), ST_DONE) << "neither library nor program";

  // Rollback takes the registration back through the component's own entry.
  EXPECT_TRUE(journal.Rollback());
  // The failed registrations in between must not keep the rollback from undoing the one that
  // worked.
  for (const auto& [name, data] : Texts(HKEY_CURRENT_USER, effects)) EXPECT_NE(data, editor);
}

// A program that writes its argument vector, one a line, beside itself.
std::string ArgvRecorder(const Folder& dir) {
  // The space in the name shows that the path is passed whole and not split.
  const std::string program = dir / "record args";
  // The list is written under a temporary name and then renamed, so once the .out file exists it
  // is complete. The detached run below relies on that when it polls for the file.
  Write(program, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out.tmp\"\n"
                 "mv \"$0.out.tmp\" \"$0.out\"\n",
        0755);
  return program;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(Bytes(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(SystemEntries, ProgramsRunWithAnArgumentVectorNeverAShell) {
  const std::string program = ArgvRecorder(dir);
  // Hides the fixture's script member; here it is the program's path in script form.
  const std::string script = ToScriptPath(program);
  EXPECT_EQ(engine.SelfRegister(script), ST_DONE);
  EXPECT_EQ(Lines(program + ".out"), std::vector<std::string>{program}) << "waited for, no arguments";

  std::filesystem::remove(program + ".out");
  // Double quotes group words and runs of spaces separate them once. A shell would have expanded
  // $HOME, split at the semicolon and stripped the single quotes; here they arrive as typed.
  ASSERT_TRUE(engine.RunProgram(script, "one \"two words\"  $HOME;rm  '*'", true));
  EXPECT_EQ(Lines(program + ".out"), (std::vector<std::string>{program, "one", "two words", "$HOME;rm", "'*'"}));

  // The old output must go first, or the poll below would find it at once.
  std::filesystem::remove(program + ".out");
  ASSERT_TRUE(engine.RunProgram(script, "detached", false));
  // The program isn't waited for, so its output is polled for. After 60 seconds the loop gives up
  // and the comparison fails instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(program + ".out") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Lines(program + ".out"), (std::vector<std::string>{program, "detached"}));
  EXPECT_FALSE(engine.RunProgram(dir.script("no such program"), "", true));
  EXPECT_EQ(InstallDspStationDevice(), 0);
}

}  // namespace
}  // namespace orbi::setup
