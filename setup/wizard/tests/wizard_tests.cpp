// The wizard controller's step machine and script load, and the requirement checks, with
// the scripted page runner.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/registry/registry.h"
#include "setup/engine/tests/test_files.h"
#include "setup/wizard/setup_wizard.h"
#include "setup/wizard/tests/scripted_runner.h"
#include "testing/build_paths.h"

namespace orbi::setup {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::Bytes;
using testing::Folder;
using testing::ScriptedRunner;
using testing::Write;

// TwoOptions hands this key to the scripts as $InstallKeyRoot$, so tests that write an
// UninstallString below it find it again through the script, and they can clear the whole tree.
constexpr const char* kUninstallRoot = "Software\\Test\\Uninstall";
constexpr std::uint32_t kMmx = 1u << 23;

// The feature word is captured by value, so the probe may outlive this call. The signature is the
// same fixed number for each caller; tests that vary it build their own probe.
CpuProbe Processor(std::uint32_t features) {
  return [features] { return std::optional<CpuId>(CpuId{0x0633, features}); };
}

// Deletes a key and all below it, ignoring a key that isn't there. The root is opened at
// "Software", so the first 9 characters of the key ("Software" and its backslash) are cut off:
// "Software\Test\User" becomes "Test\User". Each key passed must therefore begin with that prefix.
// Registry values outlive a single test, which is why tests clear them before use as well as
// after.
void ClearKey(HKEY root, const char* key) {
  HKEY k = nullptr;
  if (RegOpenKeyEx(root, "Software", 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
    RegDeleteTree(k, std::string(key).substr(9).c_str());
    RegCloseKey(k);
  }
}

// A script of two options in a private folder; `settings` adds tokens.
std::string TwoOptions(const Folder& dir, const std::string& settings, std::int32_t size = 5, int copies = 1) {
  std::string text = "// VOX Version: 1.0.0.2;\n[Program, \"The program\", TCP];\nSource=\"" + dir.script("media") +
                     "\\\";\n";
  // Every copy names the same source but its own destination: two copies give a0.txt and a1.txt.
  // The size is only what the script declares, so a huge total needs no huge file, and since one
  // size is an int32 the total is raised through the number of copies.
  for (int i = 0; i < copies; ++i)
    text += "a.txt, $InstallDir$\\a" + std::to_string(i) + ".txt, " + std::to_string(size) + ", A;\n";
  // [Settings] comes last and stays open, so the tokens in `settings` simply continue it. A test
  // that needs a further option has to insert it before this heading, as the uninstall test does
  // with its migration option.
  text += "[Sounds, \"The sounds\", T];\nb.txt, $OptionalDir$\\b.txt, 5;\n[Settings];\n$Title$=\"Orbi\";\n"
          "$InstallDir$=\"" + dir.script("Orbi") + "\";\n$OptionalDir$=\"" + dir.script("Sounds") + "\";\n"
          "$InstallKeyRoot$=\"" + std::string(kUninstallRoot) + "\";\n" + settings;
  return text;
}

struct PathCase {
  const char* name;
  const char* settings;  // extra tokens
  bool big;              // files far beyond any free space
  // One answer per page in the order of showing. The runner throws when a page differs from its
  // answer or when none is left, so this list already fixes the route.
  std::vector<Answer> answers;
  std::vector<int> shown;
};

// The change is made while the page is being answered, before its result is returned, so the
// wizard sees the new type together with Next or Finish. The cases use 1 for compact and 2 for
// full; a request arrives with 0, the personal type.
auto SetType(int type) {
  return [type](PageRequest& r, CWizardPages&) { r.setupType = type; };
}

TEST(SetupWizard, StepMachinePaths) {
  const char* optDir = "$VerificationType$=\"OPTDIR\";\n";
  // Each row drives one route until page 10 (the Exit question) gets Yes or page 8 (a message)
  // ends the run. Back from the summary, page 5, depends on type and OPTDIR: personal returns to
  // 2, compact to 16, full with OPTDIR to 18, and full without it to 16. A lack of space shows
  // page 8 and then a directory page, 2 for personal and 16 for compact, even when Finish had
  // skipped that page.
  const std::vector<PathCase> cases = {
      {"personal, Back from the summary", "", false,
       {{1, PR_AGREE}, {15, PR_NEXT}, {2, PR_NEXT}, {5, PR_BACK}, {2, PR_NEXT}, {5, PR_EXIT}, {10, PR_YES}},
       {1, 15, 2, 5, 2, 5, 10}},
      {"compact with OPTDIR", optDir, false,
       {{1, PR_AGREE}, {15, PR_NEXT, SetType(1)}, {16, PR_NEXT}, {5, PR_BACK}, {16, PR_NEXT}, {5, PR_EXIT},
        {10, PR_YES}},
       {1, 15, 16, 5, 16, 5, 10}},
      {"full with OPTDIR", optDir, false,
       {{1, PR_AGREE}, {15, PR_NEXT, SetType(2)}, {16, PR_NEXT}, {5, PR_BACK}, {18, PR_NEXT}, {5, PR_EXIT},
        {10, PR_YES}},
       {1, 15, 16, 5, 18, 5, 10}},
      {"full without OPTDIR", "", false,
       {{1, PR_AGREE}, {15, PR_NEXT, SetType(2)}, {16, PR_NEXT}, {5, PR_BACK}, {16, PR_BACK}, {15, PR_EXIT},
        {10, PR_YES}},
       {1, 15, 16, 5, 16, 15, 10}},
      {"Finish on the type page", "", false,
       {{1, PR_AGREE}, {15, PR_FINISH}, {5, PR_EXIT}, {10, PR_YES}},
       {1, 15, 5, 10}},
      {"Exit then No shows the page again", "", false,
       {{1, PR_AGREE}, {15, PR_EXIT}, {10, PR_NO}, {15, PR_NEXT}, {2, PR_EXIT}, {10, PR_NO}, {2, PR_BACK},
        {15, PR_EXIT}, {10, PR_YES}},
       {1, 15, 10, 15, 2, 10, 2, 15, 10}},
      {"licence declined", "", false, {{1, PR_DECLINE}, {8, PR_OK}}, {1, 8}},
      {"too little space, personal", "", true,
       {{1, PR_AGREE}, {15, PR_NEXT}, {2, PR_NEXT}, {8, PR_OK}, {2, PR_EXIT}, {10, PR_YES}},
       {1, 15, 2, 8, 2, 10}},
      {"too little space, compact", "", true,
       {{1, PR_AGREE}, {15, PR_FINISH, SetType(1)}, {8, PR_OK}, {16, PR_EXIT}, {10, PR_YES}},
       {1, 15, 8, 16, 10}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so the check that no "Orbi" directory exists can't be upset by an
    // earlier row.
    Folder dir;
    // 400 items of 2,000,000,000 bytes: more than any disk here holds.
    Write(dir / "media/Install.Vox", TwoOptions(dir, c.settings, c.big ? 2000000000 : 5, c.big ? 400 : 1));
    ScriptedRunner runner(c.answers);
    CSetupWizard wizard(runner);
    wizard.SetCpuProbe(Processor(kMmx));
    // Starts as true so that a run cut short by an exception fails the next expectation too,
    // instead of passing on an untouched value.
    bool installed = true;
    // The runner reports a wrong page by throwing. Catching it here lets the remaining cases still
    // run, with the trace naming the one that failed.
    EXPECT_NO_THROW(installed = wizard.RunInstall(dir / "media/Install.Vox"));
    EXPECT_FALSE(installed);
    EXPECT_EQ(runner.shown, c.shown);
    // Catches a run that ended too early: the runner can't notice answers that were never asked
    // for.
    EXPECT_EQ(runner.next, c.answers.size());
    EXPECT_EQ(runner.title, "Orbi Installation");
    EXPECT_FALSE(fs::exists(dir / "Orbi")) << "nothing installed";
  }
}

TEST(SetupWizard, ThePagesGetTheirInputsAndGiveBackTheirChoices) {
  Folder dir;
  ClearKey(HKEY_CURRENT_USER, "Software\\Test\\User");
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, "Software\\Test\\User", "UserName", "Ada King Lovelace"));
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, "Software\\Test\\User", "CompanyName", "Engines"));
  Write(dir / "media/Install.Vox",
        TwoOptions(dir, "$VerificationType$=\"OPTDIR\";\n$EulaDoc$=\"the licence\";\n"
                        "$UserReg$=\"Software\\Test\\User\";\n$ProgramGroup$=\"Orbi Group\";\n"));
  const std::string elsewhere = dir.script("Elsewhere");
  ScriptedRunner runner({{1, PR_AGREE},
                         {15, PR_NEXT},
                         {2, PR_NEXT,
                          [&](PageRequest& r, CWizardPages& pages) {
                            // The program panel's Browse, and the second option's tick taken off.
                            ChangeDirectory(pages.Context(), "InstallDir", elsewhere);
                            // The request's directory is an output of the page, so it is set along
                            // with the context. Pages().installDir is expected to hold the new
                            // directory after the run.
                            r.installDir = elsewhere;
                            CInstallScript& script = *pages.Context().script;
                            // Unticking takes two steps: the flag on the option's header item,
                            // then the group that belongs to that header. The effect shows in the
                            // summary text below, which lists only the first option.
                            script.Items()[r.options[1].header].flags &= ~flag::kSelected;
                            script.MarkGroupSelection(static_cast<long>(r.options[1].header), false);
                          }},
                         {5, PR_EXIT},
                         {10, PR_YES}});
  CSetupWizard wizard(runner);
  wizard.SetCpuProbe(Processor(kMmx));
  EXPECT_FALSE(wizard.RunInstall(dir / "media/Install.Vox"));
  // An ASSERT, because the lines below index the requests by position: 0 is the licence, 1 the
  // type page, 2 the options and 3 the summary.
  ASSERT_EQ(runner.shown, (std::vector<int>{1, 15, 2, 5, 10}));
  // The stage list ends with the summary's stage: the Exit question on page 10 comes after it and
  // adds none.
  EXPECT_EQ(runner.stages, (std::vector<int>{STAGE_HIDDEN, STAGE_LICENCE, STAGE_SETUP_TYPE, STAGE_DIRECTORIES,
                                             STAGE_VERIFICATION}));
  const PageRequest& licence = runner.requests[0];
  EXPECT_EQ(licence.kind, PageKind::Text);
  EXPECT_EQ(licence.text, "the licence");
  EXPECT_EQ(runner.requests[1].kind, PageKind::SetupType);
  EXPECT_EQ(runner.requests[1].setupType, 0);
  const PageRequest& options = runner.requests[2];
  EXPECT_EQ(options.kind, PageKind::Options);
  // The runner copies a request before the answer's action runs, so this is the directory the page
  // was given, not the one chosen on it. The chosen one is checked through Pages() further down.
  EXPECT_EQ(options.installDir, dir.script("Orbi"));
  EXPECT_EQ(options.optionalDir, dir.script("Sounds")) << "OPTDIR shows the optional directory";
  ASSERT_EQ(options.options.size(), 2u);
  EXPECT_EQ(options.options[0].size, 5u);
  const auto& items = wizard.Script().Items();
  EXPECT_EQ(items[options.options[0].header].name, "Program");
  // The A stands on the item line that TwoOptions writes for a.txt; the second option has no such
  // item.
  EXPECT_TRUE(items[options.options[0].header].flags & flag::kRequired) << "it holds an A file";
  EXPECT_EQ(wizard.Pages().installDir, elsewhere);
  // The owner's name was split and written back.
  EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, "Software\\Test\\User", "UserFirstName", "-"), "Ada");
  // The name is cut at its first blank only, so of three words the first becomes the first name
  // and the other two stay together as the last name.
  EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, "Software\\Test\\User", "UserLastName", "-"), "King Lovelace");
  // The directory shown is the one chosen on page 2, now with forward slashes. The optional
  // directory is still listed although its option was unticked, and the last line under the user
  // heading is a lone tab.
  EXPECT_EQ(runner.requests[3].text,
            "\r\nUser install information:\r\n\tAda\r\n\tKing Lovelace\r\n\tEngines\r\n\t\r\n"
            "\r\nProgram destination directory:\r\n\t" + dir / "Elsewhere" + "\r\n"
            "\r\nOptional library destination directory:\r\n\t" + dir / "Sounds" + "\r\n"
            "\r\nProgram Group (from Start Menu):\r\n\tOrbi Group\r\n"
            "\r\nOptions to be installed:\r\n\tProgram\r\n");
  ClearKey(HKEY_CURRENT_USER, "Software\\Test\\User");
}

// A log that cannot be written is reported with its path (the install itself completes),
// and "R" asks for the engine server's restart.
TEST(SetupWizard, AnUnwritableLogTakesTheRunBackAndRAsksForARestart) {
  // Both runs below share this folder and script. The only thing that changes between them is the
  // file "blocker": while it is a plain file, no directory can be created under it, so the log has
  // no place, yet b.txt can be copied because it goes to "Sounds".
  Folder dir;
  ClearKey(HKEY_LOCAL_MACHINE, kUninstallRoot);
  Write(dir / "media/b.txt", "sound");
  Write(dir / "blocker", "a file where the program directory would be");
  Write(dir / "media/Install.Vox",
        "[Sounds, \"The sounds\", TCP];\nSource=\"" + dir.script("media") + "\\\";\nb.txt, $OptionalDir$\\b.txt, 5;\n"
        "[Settings];\n$Title$=\"Orbi\";\n$InstallDir$=\"" + dir.script("blocker") + "\\Orbi\";\n"
        "$OptionalDir$=\"" + dir.script("Sounds") + "\";\n$CustomInstall$=\"R\";\n"
        "$BlockOsVersion$=\"58M2X\";\n$ReadMeDoc$=\"$PROGDIR$\\readme.txt\";\n");
  {
    // The log cannot be written: the files go again, no completion text, no restart.
    ScriptedRunner runner({{1, PR_AGREE}, {15, PR_FINISH}, {5, PR_FINISH}, {8, PR_OK}, {8, PR_OK}});
    CSetupWizard wizard(runner);
    wizard.SetCpuProbe(Processor(kMmx));
    EXPECT_FALSE(wizard.RunInstall(dir / "media/Install.Vox"));
    // Page 7, the progress page, appears here but not among the answers, since the runner performs
    // the work itself and takes no answer for it. Two messages on page 8 follow: the log's path,
    // then the notice that the work was undone.
    EXPECT_EQ(runner.shown, (std::vector<int>{1, 15, 5, 7, 8, 8})) << "no version is blocked";
    // Index 3 is the progress page's request, and its total is the declared 5 bytes of the single
    // file.
    EXPECT_EQ(runner.requests[3].totalBytes, 5u);
    EXPECT_EQ(runner.Texts(8), (std::vector<std::string>{
                                   "Setup could not write the installation log " + dir.path() + "/blocker/Orbi/Orbi.VOX.",
                                   "The installation did not complete, so Setup took back what it had done.  Nothing "
                                   "was changed on your system."}));
    // The directory made for the file is gone as well, not just the file in it.
    EXPECT_FALSE(fs::exists(dir / "Sounds"));
    EXPECT_FALSE(wizard.RebootRequested());
  }
  // With room for the log: the readme question, then the restart.
  fs::remove(dir / "blocker");
  // The same script now gets through. The readme question on page 10 comes first and the restart
  // question last, and only the Yes to the latter sets RebootRequested.
  ScriptedRunner runner({{1, PR_AGREE}, {15, PR_FINISH}, {5, PR_FINISH}, {10, PR_NO}, {WP_RESTART, PR_YES}});
  CSetupWizard wizard(runner);
  wizard.SetCpuProbe(Processor(kMmx));
  EXPECT_TRUE(wizard.RunInstall(dir / "media/Install.Vox"));
  EXPECT_EQ(runner.shown, (std::vector<int>{1, 15, 5, 7, 10, WP_RESTART}));
  EXPECT_EQ(runner.Texts(10), std::vector<std::string>{"Thank you for your patience, installation has been "
                                                        "completed.  Would you like to view the readme information "
                                                        "file before exiting setup?"});
  EXPECT_EQ(Bytes(dir / "Sounds/b.txt"), "sound");
  EXPECT_TRUE(fs::exists(dir / "blocker/Orbi/Orbi.VOX"));
  EXPECT_TRUE(wizard.RebootRequested());
}

// Pages without a page: 4, an error list without errors, a progress page without work.
TEST(SetupWizard, RequestsThatShowNothing) {
  // Without answers, any ordinary page that did reach the runner would throw.
  ScriptedRunner runner;
  CWizardPages pages(runner);
  EXPECT_EQ(pages.ShowPage(WP_ROUTING, "text"), PR_NONE);
  EXPECT_EQ(pages.ShowPage(3, "text"), PR_NONE);
  EXPECT_EQ(pages.ShowPage(WP_ERRORS, ""), PR_NONE);
  EXPECT_EQ(pages.ShowPage(WP_PROGRESS, ""), PR_NONE);
  // With no work set there is nothing to start. The runner's progress page turns this false into
  // PR_NONE, so the empty `shown` list is what proves that ShowPage stopped before calling the
  // runner at all.
  EXPECT_FALSE(pages.StartWorker(nullptr, nullptr));
  EXPECT_TRUE(runner.shown.empty());
}

// The installed log named by the uninstall command, against a script of version 1.0.0.2.
struct LoadCase {
  const char* name;
  const char* command;   // "%s": the log's path
  const char* logVersion;  // none: no log file
  std::vector<Answer> answers;
  // What LoadScript must return: whether setup may continue.
  bool goesOn;
  // True when the installed log replaces the media's script as the one the wizard works with.
  bool logBecomesScript;
  bool earlier;
};

TEST(SetupWizard, LoadScriptComparesTheInstalledVersion) {
  const std::vector<LoadCase> cases = {
      {"installed older", "setup /REMOVE /VOX:%s", "1.0.0.1", {}, true, false, false},
      {"equal, clean", "setup /REMOVE /VOX:%s", "1.0.0.2", {{21, PR_CLEAN}}, true, false, false},
      {"equal, existing", "setup /REMOVE /VOX:%s", "1.0.0.2", {{21, PR_EXISTING}}, true, true, true},
      {"newer, No", "setup /REMOVE /VOX:%s", "1.0.1.0", {{10, PR_NO}}, false, false, true},
      {"newer, Yes", "setup /REMOVE /VOX:%s", "2.0.0.0", {{10, PR_YES}}, true, false, false},
      {"newer in the high part: compared unsigned", "setup /REMOVE /VOX:%s", "65535.0.0.0", {{10, PR_NO}}, false,
       false, true},
      {"no value", nullptr, "1.0.0.2", {}, true, false, false},
      {"no /VOX:", "setup /REMOVE %s", "1.0.0.2", {}, true, false, false},
      {"unreadable log", "setup /REMOVE /VOX:%s", nullptr, {}, true, false, false},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    // Needed for each row, not just once: the "no value" row writes no UninstallString and would
    // otherwise find the one left by the row before it.
    ClearKey(HKEY_LOCAL_MACHINE, kUninstallRoot);
    Write(dir / "media/Install.Vox", TwoOptions(dir, ""));
    const std::string log = dir / "Orbi/Orbi.VOX";
    if (c.logVersion)
      Write(log, std::string("// VOX Version: ") + c.logVersion + ";\n[Logged, \"From the log\", T];\n"
                 "a.txt, " + dir.script("Orbi") + "\\a0.txt, 5, I;\n[Settings];\n$Title$=\"Orbi\";\n");
    if (c.command) {
      std::string command = c.command;
      // Each command that isn't null must contain "%s"; without it find gives npos and replace
      // throws. The log's path is put in with the script's separators.
      command.replace(command.find("%s"), 2, ToScriptPath(log));
      // The subkey is the script's title, which is how the wizard gets from the media's script to
      // the installed log.
      ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, std::string(kUninstallRoot) + "\\Orbi", "UninstallString",
                                   command));
    }
    ScriptedRunner runner(c.answers);
    CSetupWizard wizard(runner);
    EXPECT_EQ(wizard.LoadScript(dir / "media/Install.Vox", true), c.goesOn);
    EXPECT_EQ(runner.next, c.answers.size());
    // Together with the check on `next` this shows that no page appeared beyond those answered.
    EXPECT_EQ(runner.shown.size(), c.answers.size());
    EXPECT_EQ(wizard.EarlierInstallation(), c.earlier);
    // The first option's name tells the two scripts apart: "Logged" occurs only in the log and
    // "Program" only in the media's script. When loading stops, nothing is claimed about the
    // script.
    if (c.goesOn) {
      EXPECT_EQ(wizard.Script().Items().front().name, c.logBecomesScript ? "Logged" : "Program");
    }
  }
  ClearKey(HKEY_LOCAL_MACHINE, kUninstallRoot);

  // An unreadable script, and a title that is no single path component.
  Folder dir;
  std::string badTitle = TwoOptions(dir, "");
  // Swaps the six characters of the quoted title, the first place where that quoted text occurs,
  // for a\b in quotes. The separator would make the title two path components.
  badTitle.replace(badTitle.find("\"Orbi\""), 6, "\"a\\b\"");
  // Both texts must end in the same message on page 8 and a false result, with no comparison of
  // versions.
  for (const std::string& text : {std::string("[Broken"), badTitle}) {
    Write(dir / "media/Install.Vox", text);
    ScriptedRunner runner({{8, PR_OK}});
    CSetupWizard wizard(runner);
    EXPECT_FALSE(wizard.LoadScript(dir / "media/Install.Vox", true));
    EXPECT_EQ(runner.Texts(8),
              (std::vector<std::string>{"Setup detected a previously installed version but could not read the "
                                        "settings file.  Setup will now attempt to use default settings from your "
                                        "original installation disc."}));
  }
}

// With the same version installed and Existing chosen, the option tree lists the log's
// options and marks what is there.
TEST(SetupWizard, AnExistingInstallationShowsWhatIsInstalled) {
  Folder dir;
  ClearKey(HKEY_LOCAL_MACHINE, kUninstallRoot);
  Write(dir / "media/Install.Vox", TwoOptions(dir, ""));
  // Of the two files the log lists, only this one is put on disk, with the 5 bytes the log
  // declares.
  Write(dir / "Orbi/a0.txt", "12345");
  const std::string log = dir / "Orbi/Orbi.VOX";
  Write(log, "// VOX Version: 1.0.0.2;\n[Logged, \"From the log\", TP];\na.txt, $InstallDir$\\a0.txt, 5, I;\n"
             "[Missing, \"Gone\", TP];\nc.txt, $InstallDir$\\c.txt, 5, I;\n[Settings];\n$Title$=\"Orbi\";\n"
             "$InstallDir$=\"" + dir.script("Orbi") + "\";\n$InstallKeyRoot$=\"" + kUninstallRoot + "\";\n");
  ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, std::string(kUninstallRoot) + "\\Orbi", "UninstallString",
                               "setup /REMOVE /VOX:" + ToScriptPath(log)));
  std::vector<std::pair<std::string, std::uint64_t>> tree;
  ScriptedRunner runner({{21, PR_EXISTING},
                         {1, PR_AGREE},
                         {15, PR_NEXT},
                         {2, PR_EXIT,
                          [&](PageRequest& r, CWizardPages& pages) {
                            for (const OptionEntry& o : r.options) {
                              // The header carries the option's name, while the installed mark is
                              // read from the item right after it, the option's first file. The
                              // tree must be collected here, while the page is open, as the test
                              // wants the state the page shows.
                              const auto& items = pages.Context().script->Items();
                              tree.emplace_back(items[o.header].name, items[o.header + 1].flags);
                            }
                          }},
                         {10, PR_YES}});
  CSetupWizard wizard(runner);
  wizard.SetCpuProbe(Processor(kMmx));
  EXPECT_FALSE(wizard.RunInstall(dir / "media/Install.Vox"));
  EXPECT_TRUE(wizard.EarlierInstallation());
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].first, "Logged");
  EXPECT_TRUE(tree[0].second & flag::kInstalled);
  EXPECT_EQ(tree[1].first, "Missing");
  EXPECT_FALSE(tree[1].second & flag::kInstalled);
  ClearKey(HKEY_LOCAL_MACHINE, kUninstallRoot);
}

// --- Requirement checks ---

TEST(RequirementCheck, TheProcessorCheck) {
  ClearKey(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiSampler\\Debug");
  ScriptedRunner runner;
  CWizardPages pages(runner);
  CInstallEngine engine;
  WorkerContext context;
  // Built straight on the pages and an engine, without a wizard or a loaded script: the context
  // stays at its defaults, which the processor check can do with.
  CRequirementCheck check(pages, engine);
  const std::string tooOld =
      "This computer does not have an MMX, K6 III, or Pentium III processor.  This system not meet the minimum "
      "requirement to run the software.";
  struct Row {
    // Empty stands for a probe that yields nothing.
    std::optional<CpuId> cpu;
    bool overrideMmx;
    bool passes;
  };
  const std::uint32_t sse = kMmx | (1u << 24) | (1u << 25);
  // Bit 23 decides: it passes alone, while bits 24 and 25 without it do not. A missing probe
  // result counts as a failure. The override lets both kinds of failure through.
  for (const Row& row : std::vector<Row>{{CpuId{0x0633, kMmx}, false, true},
                                         {CpuId{0x0673, sse}, false, true},
                                         {CpuId{0x0543, 0}, false, false},
                                         {CpuId{0x0543, (1u << 24) | (1u << 25)}, false, false},
                                         {std::nullopt, false, false},
                                         {CpuId{0x0543, 0}, true, true},
                                         {std::nullopt, true, true}}) {
    if (row.overrideMmx) ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiSampler\\Debug",
                                                     "OverrideMMX", 1));
    else ClearKey(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiSampler\\Debug");
    // The probe refers to the current row rather than copying it, so it is good for this pass
    // only. The next pass, or the call after the loop, installs another before the check runs
    // again.
    check.SetCpuProbe([&] { return row.cpu; });
    EXPECT_EQ(check.RunChecks("PROC", context), row.passes);
    EXPECT_EQ(check.Message(), row.passes ? "" : tooOld);
    EXPECT_TRUE(check.RunChecks("NOINFO", context)) << "no PROC, no processor check";
  }
  std::uint32_t features = 0;
  check.SetCpuProbe([] { return std::optional<CpuId>(CpuId{0xABCDE, 0x1234}); });
  // Only the low 14 bits of the signature are kept: 0xABCDE becomes 0x3CDE. The feature word comes
  // back whole through the argument.
  EXPECT_EQ(check.CpuSignature(features), 0xABCDEu & 0x3fff);
  EXPECT_EQ(features, 0x1234u);
  check.SetCpuProbe([] { return std::optional<CpuId>(); });
  EXPECT_EQ(check.CpuSignature(features), 0u);
  ClearKey(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiSampler\\Debug");
  // A failed check only leaves its text in Message(); showing it is up to the caller.
  EXPECT_TRUE(runner.shown.empty());
}

TEST(RequirementCheck, WithoutVerificationTypeOnlyTheProcessorIsChecked) {
  Folder dir;
  // A leftover override value would let the old processor below pass.
  ClearKey(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiSampler\\Debug");
  // An earlier product that "CLEAN" would find.
  Write(dir / "Old/DeIsL1.Isu", "log");
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, "Software\\Test\\Verify", "InstallDirectory", dir / "Old"));
  ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, std::string(kUninstallRoot) + "\\OrbiSampler", "UninstallString",
                               dir / "Old/uninst"));
  // The script names $VerifyReg$ but sets no $VerificationType$, so all that "CLEAN" needs is in
  // place and only the request for it is absent.
  Write(dir / "media/Install.Vox", TwoOptions(dir, "$VerifyReg$=\"Software\\Test\\Verify\";\n"));
  {
    // An old processor: its message ends the run.
    ScriptedRunner runner({{8, PR_OK}});
    CSetupWizard wizard(runner);
    wizard.SetCpuProbe(Processor(0));
    EXPECT_FALSE(wizard.RunInstall(dir / "media/Install.Vox"));
    EXPECT_EQ(runner.shown, std::vector<int>{8});
    EXPECT_EQ(wizard.Pages().installDir, dir.script("Orbi")) << "no directory change";
  }
  {
    // A good one: no question about the earlier product; the licence comes next.
    ScriptedRunner runner({{1, PR_DECLINE}, {8, PR_OK}});
    CSetupWizard wizard(runner);
    wizard.SetCpuProbe(Processor(kMmx));
    EXPECT_FALSE(wizard.RunInstall(dir / "media/Install.Vox"));
    // Had the earlier product been looked for, page 10 would have come before the licence and the
    // runner would have thrown.
    EXPECT_EQ(runner.shown, (std::vector<int>{1, 8}));
  }
  ClearKey(HKEY_CURRENT_USER, "Software\\Test\\Verify");
  ClearKey(HKEY_LOCAL_MACHINE, kUninstallRoot);
}

TEST(RequirementCheck, SettingsVerificationPicksTheDirectory) {
  Folder dir;
  ClearKey(HKEY_CURRENT_USER, "Software\\Test\\Verify");
  // Falls back to "/" because building a std::string from a null pointer is undefined.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  const std::string disk = dir / "disk";
  fs::create_directories(disk);
  // Mount tables: none fixed; a fixed one the directory can go to, listed before a CD-ROM.
  Write(dir / "none", "proc /proc proc rw 0 0\ntmpfs /run tmpfs rw 0 0\n");
  // The second entry's mount point lies inside the test's folder, so it really exists and can take
  // a directory.
  Write(dir / "fixed", "/dev/vdz1 / ext4 rw 0 0\n/dev/sdz1 " + disk + " ext4 rw 0 0\n/dev/sr0 " + dir.path() +
                           "/cd iso9660 ro 0 0\n");
  struct Row {
    const char* words;
    const char* table;
    const char* workspace;
    std::string install, optional;
  };
  const std::string orbs = ToScriptPath(home) + "\\Orbs";
  // With no fixed disk the directory becomes "Orbs" under the home directory. With one, the old
  // path is hung below the mount point: for a folder /tmp/x, /tmp/x/Orbi moves to
  // /tmp/x/disk/tmp/x/Orbi. With both words the install directory alone changes and takes its last
  // part from the optional one. A workspace in the registry wins over the disk and loses its
  // trailing slash. Words other than IWORK and OWORK move nothing.
  const std::vector<Row> rows = {
      {"IWORK", "none", nullptr, orbs, dir.script("Sounds")},
      {"OWORK", "none", nullptr, dir.script("Orbi"), orbs},
      {"IWORK", "fixed", nullptr, ToScriptPath(disk + dir.path()) + "\\Orbi", dir.script("Sounds")},
      {"IWORK OWORK", "fixed", nullptr, ToScriptPath(disk + dir.path()) + "\\Sounds", dir.script("Sounds")},
      {"IWORK", "fixed", "/work/space/", "\\work\\space", dir.script("Sounds")},
      {"PROC OPTDIR", "fixed", nullptr, dir.script("Orbi"), dir.script("Sounds")},
  };
  Write(dir / "media/Install.Vox", TwoOptions(dir, "$VerifyReg$=\"Software\\Test\\Verify\";\n"));
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.words) + " " + row.table);
    if (row.workspace)
      ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, "Software\\Test\\Verify\\OrbiSampler", "ZRWrkSpcDefault",
                                   row.workspace));
    else ClearKey(HKEY_CURRENT_USER, "Software\\Test\\Verify");
    ScriptedRunner runner;
    CSetupWizard wizard(runner);
    wizard.SetMountTable(dir / row.table);
    ASSERT_TRUE(wizard.LoadScript(dir / "media/Install.Vox", false));
    // RunInstall isn't used here, so the pages' directories are set by hand to the same values as
    // the script's tokens.
    wizard.Pages().installDir = dir.script("Orbi");
    wizard.Pages().optionalDir = dir.script("Sounds");
    wizard.ApplySettingsVerification(row.words);
    std::string install, optional;
    wizard.Script().GetToken("InstallDir", install, false);
    wizard.Script().GetToken("OptionalDir", optional, false);
    EXPECT_EQ(install, row.install);
    EXPECT_EQ(optional, row.optional);
    // The choice has to reach both places, the script's tokens and the pages' fields, or the pages
    // would show one directory and the script name another.
    EXPECT_EQ(wizard.Pages().installDir, row.install);
    EXPECT_EQ(wizard.Pages().optionalDir, row.optional);
  }
  ClearKey(HKEY_CURRENT_USER, "Software\\Test\\Verify");
}

// The earlier product's uninstaller, in a folder whose name holds blanks, records the
// arguments it was started with.
TEST(RequirementCheck, TheEarlierProductIsUninstalledFromItsCommand) {
  Folder dir;
  // Blanks in both the folder's and the file's name, so the command can't be cut at its first
  // blank: "Old" and "Old Product/un" are shorter candidates that have to be passed over.
  const std::string program = dir / "Old Product/un install";
  fs::create_directories(dir / "Old Product");
  fs::copy_file(ARGV_RECORDER, program);
  Write(dir / "Old Product/DeIsL1.Isu", "the earlier log");
  Write(dir / "Old Product/un", "not a program", 0644);  // a shorter part that is no executable
  const std::string record = dir / "argv.txt";
  ::setenv("ORBI_ARGV_RECORD", record.c_str(), 1);
  ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, "Software\\Test\\Verify", "InstallDirectory", dir / "Old Product"));
  // The settings the migration carries over: an M item.
  std::string script = TwoOptions(dir, "$VerifyReg$=\"Software\\Test\\Verify\";\n");
  // The option has to go in before [Settings], since whatever follows that heading is read as
  // tokens. The declared 8 bytes match the content "settings" written next.
  script.insert(script.find("[Settings]"), "[Migration, \"Settings\", T];\nm.txt, $InstallDir$\\m.txt, 8, M;\n");
  Write(dir / "media/m.txt", "settings");
  Write(dir / "media/Install.Vox", script);
  const std::string question =
      "Setup has detected a previous copy of OrbiSampler.  Before installing this application you must uninstall "
      "OrbiSampler.  However, this setup program can migrate your settings and begin uninstallation.  Would you "
      "like to migrate settings and begin uninstall?";
  const std::string uninstallFirst =
      "You must uninstall the previous copy of OrbiSampler before installation can continue.";
  struct Row {
    std::string command;
    int answer;
    std::string message;
    bool started;
  };
  // One row starts the uninstaller, one declines, and one accepts but names a program that doesn't
  // exist. The last two must give the same message.
  for (const Row& row : std::vector<Row>{
           {program + " /a  b \"c d\"", PR_YES, "", true},
           {program + " /a", PR_NO, uninstallFirst, false},
           {dir / "Old Product/missing /a", PR_YES, uninstallFirst, false},
       }) {
    SCOPED_TRACE(row.command);
    // The rows share one folder, so the record and the migrated file of the first row must go
    // before the later rows check that neither exists.
    fs::remove(record);
    fs::remove(dir / "Orbi/m.txt");
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, std::string(kUninstallRoot) + "\\OrbiSampler",
                                 "UninstallString", row.command));
    ScriptedRunner runner({{10, row.answer}});
    CSetupWizard wizard(runner);
    ASSERT_TRUE(wizard.LoadScript(dir / "media/Install.Vox", false));
    CRequirementCheck check(wizard.Pages(), wizard.Engine());
    WorkerContext context;
    // The script and engine are borrowed from the wizard, which must stay alive as long as the
    // context is used.
    context.script = &wizard.Script();
    context.engine = &wizard.Engine();
    // False in every row, even when the uninstaller was started: setup doesn't go on beside it.
    // The empty message is what sets that case apart from a refusal.
    EXPECT_FALSE(check.RunChecks("CLEAN", context));
    EXPECT_EQ(check.Message(), row.message);
    EXPECT_EQ(runner.Texts(10), std::vector<std::string>{question});
    if (row.started) {
      // The detached program writes its record: wait for it with a generous bound.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!fs::exists(record) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // "-y" is put in front of the command's own arguments. The double blank yields no empty
      // argument, and the quotes keep "c d" as one.
      EXPECT_EQ(Bytes(record), "-y\n/a\nb\nc d\n");
    } else {
      EXPECT_FALSE(fs::exists(record));
    }
    EXPECT_EQ(fs::exists(dir / "Orbi/m.txt"), row.started) << "migrated only with the uninstaller started";
  }
  std::string prog, args;
  EXPECT_TRUE(SplitUninstallCommand(program + " /x  y", prog, args));
  EXPECT_EQ(prog, program);
  // The rest is handed back untouched, with its leading and double blanks; splitting it into words
  // happens later, when the program is started.
  EXPECT_EQ(args, " /x  y");
  EXPECT_FALSE(SplitUninstallCommand(dir / "Old Product/un /x", prog, args)) << "not executable";
  ::unsetenv("ORBI_ARGV_RECORD");
  ClearKey(HKEY_CURRENT_USER, "Software\\Test\\Verify");
  ClearKey(HKEY_LOCAL_MACHINE, kUninstallRoot);
}

}  // namespace
}  // namespace orbi::setup
