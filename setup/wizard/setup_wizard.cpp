// The wizard controller: the install, remove and status runs, the script load with its
// check of an installed version, the step machine and the owner information.
#include "setup/wizard/setup_wizard.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/process/process.h"
#include "platform/registry/registry.h"

namespace orbi::setup {
namespace {

constexpr const char* kUnreadable =
    "Setup detected a previously installed version but could not read the settings file.  Setup will now attempt "
    "to use default settings from your original installation disc.";
constexpr const char* kNewerInstalled =
    "Setup has detected a newer version of this package already installed.  Do you wish to install this older "
    "package version over your current system?";
constexpr const char* kDeclined =
    "You must agree to the end user licensing agreement before installation will continue.";
constexpr const char* kNoRoom =
    "Setup has detected that there may not be enough room to install your selected options in the specified "
    "directory.  Please reduce required space by selecting another directory or choosing a custom installation and "
    "removing unnecessary options.";
constexpr const char* kExitQuestion =
    "You have interrupted the installation process.  If you quit here, the install status of the product may be "
    "unstable.  Are you sure you wish to exit?";
constexpr const char* kCancelled = "The installation was cancelled.  Nothing was changed on your system.";
constexpr const char* kLogFailed = "Setup could not write the installation log %s.";
// Takes two values in this order: the log's path, then the reason the script gives. RunInstall
// fills them one after the other.
constexpr const char* kLogRefused =
    "Setup could not write the installation log %s: the installation script holds an item that the log "
    "cannot record (%s).";
constexpr const char* kFailed =
    "The installation did not complete, so Setup took back what it had done.  Nothing was changed on your system.";
constexpr const char* kNotTakenBack =
    "The installation did not complete and Setup could not take back all it had done.  Run Setup again to finish "
    "taking it back.";
// A std::string, unlike most texts here, because the list of what failed is appended to it with
// "+".
const std::string kRecoveryFailed =
    "Setup found an installation that did not complete and could not take all of it back.  Its record stays for "
    "the next run:\r\n";
const std::string kNoJournal = "Setup cannot keep the record it needs to take an unfinished installation back: ";
constexpr const char* kReadmeQuestion =
    "Thank you for your patience, installation has been completed.  Would you like to view the readme information "
    "file before exiting setup?";
constexpr const char* kThanks =
    "Thank you for your patience, installation has been completed.  If you have not done so already, please "
    "complete your registration information for this product.";
constexpr const char* kRestartInstall =
    "Your installation has been completed, but for all of the new components to function properly you need to "
    "restart the engine server.  Would you like to restart it now?";
constexpr const char* kRemoveQuestion =
    "You are about to remove all components of this installation.  All non-user files and settings will be lost.  "
    "Are you sure you wish to continue?";
constexpr const char* kRemoving =
    "Now removing this application from your system.  Please be patient while system settings are corrected.";
constexpr const char* kRemoveIncomplete =
    "Uninstall was not complete due to an unknown reason.  Please reboot your computer and try to uninstall again.";
constexpr const char* kRestartRemove =
    "Uninstall was successfull, but the engine server still runs the programs that were removed.  Do you wish to "
    "stop it now?";
constexpr const char* kRemoved =
    "Uninstall was successful, all directories and non-user files were removed from your computer.";
constexpr const char* kNoLog = "Setup found no installation log at %s.  Nothing was removed.";
constexpr const char* kNoLogBeside = "Setup found no installation log to remove.  Nothing was removed.";
constexpr const char* kNotALog = "%s lists nothing as installed: it is no installation log.  Nothing was removed.";
constexpr const char* kTakenBackEarlier =
    "Setup found an installation that did not complete and took back what it had done.";
constexpr const char* kRemovalFinished = "Setup found a removal that did not complete and finished it.";
constexpr const char* kNothingToShow = "Setup found no installation log and no install script to show.";

// The folders installs made, under the install key: an uninstall removes them when empty.
constexpr const char* kMadeFolders = "MadeFolders";

// A plain substring search: "OPTDIR" is found wherever it stands in the text, whatever separates
// the words.
bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// The text must hold a "%s": without one, find gives npos and replace throws. One "%s" is filled,
// so a text with two needs a second replace.
std::string Filled(const char* text, const std::string& value) {
  std::string message = text;
  message.replace(message.find("%s"), 2, value);
  return message;
}

// A log marks what the install put in place; a script never does.
bool IsInstallLog(const CInstallScript& script) {
  // Headers are passed over even when they carry the installed mark. One marked item or system
  // entry is enough, so a file that marks nothing counts as a script and RunRemove refuses it.
  for (const InstallItem& it : script.Items())
    if (!(it.flags & flag::kHeader) && (it.flags & flag::kInstalled)) return true;
  for (const SystemEntry& e : script.Entries())
    if (!(e.flags & flag::kHeader) && (e.flags & flag::kInstalled)) return true;
  return false;
}

bool ReadFileText(const std::string& host, std::string& text) {
  // Binary mode keeps the line ends as they are on disk, since RunRemove hands this text to the
  // journal as the copy a later run would parse. An empty file reads successfully as an empty
  // text.
  std::ifstream in(host, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Host paths ("/") become script paths; script paths stay.
std::string ScriptForm(const std::string& path) {
  if (path.find('/') == std::string::npos) return path;
  return ToScriptPath(path);
}

// A title names the log file and the uninstall key: one path component, nothing that
// would end a script text or start a reference.
bool TitleAllowed(const std::string& title) {
  if (title.empty() || title == "." || title == "..") return false;
  // The unsigned type matters: where char is signed, a byte such as 0xC3 would compare as -61,
  // fall below 0x20 and rule out titles with non-ASCII letters.
  for (unsigned char c : title)
    if (c < 0x20 || c == 0x7f || c == '"' || c == ';' || c == '$' || c == '\\' || c == '/') return false;
  return true;
}

}  // namespace

CSetupWizard::CSetupWizard(IPageRunner& pages) : pages_(pages) {
  // The context, the engine and the page runner keep pointers to members of this object, so it
  // must stay where it was built; the header deletes copying for that reason.
  context_.engine = &engine_;
  context_.script = &script_;
  engine_.SetScript(&script_);
  pages_.SetScript(&script_, &engine_);
}

// The worker is joined before the engine and the script go.
CSetupWizard::~CSetupWizard() { pages_.JoinWorker(); }

std::string CSetupWizard::Token(const char* name, bool expand) {
  std::string value;
  // A missing token and an empty one both come back as an empty string. Where the difference
  // matters, as with "VerificationType", the caller asks script_.GetToken itself.
  if (!script_.GetToken(name, value, false)) return {};
  if (expand) script_.ExpandTokens(value);
  return value;
}

// The path the application was started for wins over the path given to the run, so PROGDIR stays
// the folder of the packed files even while an installed log from another folder is loaded.
std::string CSetupWizard::ProgramPathFor(const std::string& path) const {
  return ScriptForm(programPath_.empty() ? path : programPath_);
}

// Parses the script into script_, replacing what was there, then with `check` follows the
// uninstall command in the registry to the log of an installed version and compares the two. On a
// true return script_ may hold that log instead of the script asked for.
bool CSetupWizard::LoadScript(const std::string& path, bool check) {
  engine_.SetScript(&script_);
  pages_.SetScript(&script_, &engine_);
  std::string file = ScriptForm(path);
  const std::string program = ProgramPathFor(path);
  bool readable = !program.empty() || !file.empty();
  if (readable) {
    // PROGDIR has to be set before the next line reads it. With an empty path the file becomes
    // PROGDIR plus "\Install.Vox": a PROGDIR of "D:\Setup" gives "D:\Setup\Install.Vox".
    script_.SetProgramDirFromScript(program.empty() ? file : program);
    if (file.empty()) readable = script_.GetToken("PROGDIR", file) && !file.empty();
    if (readable && path.empty()) file += "\\Install.Vox";
  }
  std::string host;
  // The order counts: the title can be judged once the file is parsed. It is read unexpanded, so a
  // "$" in it is seen and refused before the title goes into a key or a file name.
  if (!readable || !ToHostPath(file, host) || !script_.ParseFile(host) || !TitleAllowed(Token("Title", false))) {
    pages_.ShowPage(WP_NOTICE, kUnreadable);
    return false;
  }
  if (!check) return true;

  const std::string key = Token("InstallKeyRoot") + "\\" + Token("Title");
  const std::string command = engine_.ReadString(RegistryRoot::LocalMachine, key, "UninstallString");
  const std::string logPath = ScriptForm(LogOfUninstallCommand(command));
  // No uninstall command, or one that names no log, means there is no earlier version to compare.
  // A log that cannot be opened further down is treated the same way, and the script is used as it
  // stands.
  if (logPath.empty()) return true;
  std::uint64_t installed = 0;
  {
    CInstallScript log;
    std::string logHost;
    if (!ToHostPath(logPath, logHost) || !log.OpenScript(logHost, false)) return true;
    installed = log.ReadVersion();
    log.CloseScript();
  }
  // With 5 installed, a script of version 6 goes straight on, version 5 brings up the same-version
  // page, and version 4 asks whether to put the older package over the newer one.
  const std::uint64_t ours = script_.Version();
  if (installed < ours) return true;
  if (installed == ours) {
    // PR_CLEAN keeps the script just parsed. Otherwise the installed log takes its place; it is
    // loaded without the check, so this call goes one level deep and cannot find the same version
    // again.
    if (pages_.ShowPage(WP_SAME_VERSION, std::string()) == PR_CLEAN) return true;
    earlier_ = true;
    return LoadScript(logPath, false);
  }
  if (pages_.ShowPage(WP_YES_NO, kNewerInstalled) == PR_NO) {
    earlier_ = true;
    return false;
  }
  return true;
}

// Title becomes a file name here, which is why TitleAllowed refuses separators. The upper-case
// ".VOX" is what InstalledLogBeside looks for, and its match is case-sensitive.
std::string CSetupWizard::LogPath() { return Token("InstallDir") + "\\" + Token("Title") + ".VOX"; }

bool CSetupWizard::SetProgramDirectory() {
  // Works on a copy, so the token and the flags set here do not stay in context_, which the pages
  // and the worker use later.
  WorkerContext c = context_;
  c.routine = SetDirectoryRoutine;
  c.tokenName = "InstallDir";
  c.tokenValue = pages_.installDir;
  script_.ExpandTokens(c.tokenValue);
  c.clearMarks = true;
  c.entriesToo = true;
  return SetDirectoryRoutine(c) == 0;
}

// Walks the pages until the summary is confirmed (true) or the user declines or leaves (false).
// Steps are page numbers, apart from the first, and WP_ROUTING, which shows nothing and picks the
// next page. At the top of a round `next` equals `step`, so a result that no branch handles shows
// the same page again.
bool CSetupWizard::StepMachine(bool optionalDirSwitch) {
  IPageRunner& panel = pages_.Pages();
  int step = 1, previous = 0, next = 1;
  context_.routine = SetDirectoryRoutine;
  context_.clearMarks = false;
  context_.entriesToo = false;
  for (;;) {
    int result = PR_NONE;
    bool shown = true;
    // Read before the page of this round is shown. The setup type page can change the value, so
    // its own case reads pages_.setupType afresh.
    const int type = pages_.setupType;
    switch (step) {
      case 1:
        panel.ShowStage(STAGE_LICENCE);
        result = pages_.ShowPage(WP_LICENCE, std::string());
        if (result == PR_DECLINE) {
          pages_.ShowPage(WP_NOTICE, kDeclined);
          return false;
        }
        if (result != PR_EXIT) next = WP_SETUP_TYPE;
        break;
      case WP_SETUP_TYPE:
        panel.ShowStage(STAGE_SETUP_TYPE);
        result = pages_.ShowPage(WP_SETUP_TYPE, std::string());
        if (result == PR_BACK) {
          next = 1;
          break;
        }
        // Passes the directory on to the script before the setup type is applied and before the
        // summary expands the tokens. Going back to the licence skips it.
        SetProgramDirectory();
        if (result == PR_FINISH) {
          script_.ApplySetupType(static_cast<SetupType>(pages_.setupType));
          next = WP_SUMMARY;
        } else if (result == PR_NEXT) {
          script_.ApplySetupType(static_cast<SetupType>(pages_.setupType));
          next = pages_.setupType == static_cast<int>(SetupType::Personal) ? WP_OPTIONS : WP_PROGRAM_DIR;
        }
        break;
      case WP_OPTIONS:
      case WP_PROGRAM_DIR:
      case WP_BOTH_DIRS:
        panel.ShowStage(STAGE_DIRECTORIES);
        context_.routine = SetDirectoryRoutine;
        context_.clearMarks = false;
        pages_.SetContext(context_);
        result = pages_.ShowPage(step, std::string());
        if (result == PR_FINISH) next = WP_SUMMARY;
        else if (result == PR_BACK) next = WP_SETUP_TYPE;
        else if (result == PR_NEXT) next = WP_ROUTING;
        break;
      case WP_ROUTING:
        shown = false;
        // `previous` tells the direction. Coming from a directory page, the way leads on to the
        // summary; coming back from the summary, it leads to the directory page that fits the
        // setup type. A Personal setup returns to the options, a Compact one to the program
        // directory even with "OPTDIR".
        if (previous != WP_SUMMARY) next = WP_SUMMARY;
        else if (type == static_cast<int>(SetupType::Personal)) next = WP_OPTIONS;
        else if (optionalDirSwitch && type != static_cast<int>(SetupType::Compact)) next = WP_BOTH_DIRS;
        else next = WP_PROGRAM_DIR;
        break;
      case WP_SUMMARY: {
        panel.ShowStage(STAGE_VERIFICATION);
        script_.ExpandAll(false, false);
        // Local copies are expanded for the space check, so the pages keep the text as the user
        // entered it, references included.
        std::string install = pages_.installDir, optional = pages_.optionalDir;
        script_.ExpandTokens(install);
        script_.ExpandTokens(optional);
        // Both directories must pass. Otherwise the user returns to a page where the choice can be
        // changed, and the summary, the one way to a true result, is not shown.
        if (!engine_.CheckDiskSpace(0, true, install, nullptr) || !engine_.CheckDiskSpace(0, true, optional, nullptr)) {
          result = pages_.ShowPage(WP_NOTICE, kNoRoom);
          next = type == static_cast<int>(SetupType::Personal) ? WP_OPTIONS : WP_PROGRAM_DIR;
          break;
        }
        result = pages_.ShowPage(WP_SUMMARY, std::string());
        if (result == PR_FINISH) return true;
        if (result == PR_BACK) next = WP_ROUTING;
        break;
      }
      default: return false;
    }
    // Leaving needs a second confirmation. After any other answer the loop goes on with `next`,
    // which for an interrupted page is that same page. The routing step is left out because it
    // showed nothing.
    if (shown && result == PR_EXIT && pages_.ShowPage(WP_YES_NO, kExitQuestion) == PR_YES) return false;
    previous = step;
    step = next;
  }
}

// Must come before a run loads its own script: finishing a removal parses the journaled log into
// script_ and overwrites what it held. The three runs therefore call it first, and RunRemove and
// RunStatus use the result to explain a log that is gone.
CRunJournal::Recovery CSetupWizard::RecoverUnfinishedRuns() {
  std::string failed;
  CRunJournal::Recovery done;
  const auto finish = [this](const std::string& log, const std::string& text) { return FinishRemoval(log, text); };
  if (!CRunJournal::RecoverUnfinished(&failed, finish, &done)) pages_.ShowPage(WP_NOTICE, kRecoveryFailed + failed);
  if (done.takenBack > 0) pages_.ShowPage(WP_NOTICE, kTakenBackEarlier);
  if (!done.removals.empty()) pages_.ShowPage(WP_NOTICE, kRemovalFinished);
  RemoveStaleRunFolders();
  return done;
}

bool CSetupWizard::FinishRemoval(const std::string& log, const std::string& text) {
  // Parsed from the journaled text, not from the file at `log`, which the interrupted removal may
  // already have deleted.
  if (!script_.ParseText(text)) return false;
  script_.ExpandAll(false, false);
  // The same preparation as in RunRemove, expansion first and then the selection cleared, so that
  // a finished removal starts from the same script state as a fresh one. Change both together.
  script_.ClearFlags(flag::kSelected, true);
  return RemoveInstallation(log, text, false);
}

bool CSetupWizard::RemoveInstallation(const std::string& log, const std::string& text, bool withPage) {
  // Journaled before anything changes: a removal cut off is finished by the next run.
  CRunJournal journal;
  if (!journal.Open() || !journal.NoteRemoval(log, text)) {
    if (withPage) pages_.ShowPage(WP_NOTICE, kNoJournal + journal.Reason());
    return false;
  }
  // Read before the uninstall starts, so the folder cleanup below does not depend on the record
  // still being in the registry afterwards.
  const std::vector<std::string> made = MadeFoldersRecorded();
  if (withPage) {
    context_.routine = UninstallRoutine;
    context_.logPath = ScriptForm(log);
    pages_.SetContext(context_);
    if (pages_.ShowPage(WP_PROGRESS, kRemoving) == PR_EXIT) {
      pages_.ShowPage(WP_NOTICE, kRemoveIncomplete);
      return false;  // its journal stays: the next run finishes it
    }
  } else {
    // No progress page is shown on this path, so the engine gets no sink to report to and works in
    // the calling thread's own call.
    engine_.SetSink(nullptr);
    engine_.Uninstall(ScriptForm(log));
  }
  RefreshDesktopCaches();
  RemoveMadeFolders(made);
  StoreOwnerInformation(false);
  // Comes after the folders and the owner values: if the run dies during that cleanup, the journal
  // is still uncommitted and the next run can finish it.
  journal.Commit();
  return true;
}

// Recovers, loads and checks, lets the user choose, then copies under a journal. Up to the journal
// a false return needs no rollback; after it, either the log is written and the journal committed,
// or the journal is rolled back.
bool CSetupWizard::RunInstall(const std::string& scriptPath) {
  RecoverUnfinishedRuns();
  // The packed files lie beside the script, also when an installed log replaces it.
  if (programPath_.empty()) programPath_ = scriptPath;
  if (!LoadScript(scriptPath, true)) return false;
  // "BlockOsVersion" never matches: this system counts as the NT family without a
  // version, which no letter of the value names.
  pages_.Pages().SetTitle(Token("Title") + " Installation");
  pages_.Pages().ShowStage(STAGE_HIDDEN);

  std::string words;
  const bool verification = script_.GetToken("VerificationType", words, false);
  const bool optionalDirSwitch = verification && Contains(words, "OPTDIR");
  const bool noInfo = verification && Contains(words, "NOINFO");
  pages_.usesOptionalDir = optionalDirSwitch;
  // Fills the owner fields and the directory of an earlier installation before the pages appear.
  // ApplySettingsVerification comes later, so a directory it chooses can replace the stored one.
  ReadOwnerInformation();
  pages_.SetContext(context_);

  if (verification) ApplySettingsVerification(words);
  CRequirementCheck checker(pages_, engine_);
  if (cpuProbe_) checker.SetCpuProbe(cpuProbe_);
  // A script without "VerificationType" still asks for the processor check, through the default
  // word "PROC".
  if (!checker.RunChecks(verification ? words : std::string("PROC"), context_)) {
    if (!checker.Message().empty()) pages_.ShowPage(WP_NOTICE, checker.Message());
    return false;
  }

  if (!StepMachine(optionalDirSwitch)) return false;

  pages_.Pages().ShowStage(STAGE_HIDDEN);
  context_.routine = InstallRoutine;
  pages_.SetContext(context_);
  CRunJournal journal;
  if (!journal.Open()) {
    pages_.ShowPage(WP_NOTICE, kNoJournal + journal.Reason());
    return false;
  }
  // The journal is a local object, so the engine must let go of it before this function returns.
  // Every way out from here passes the SetJournal(nullptr) below, which also comes before the
  // rollback.
  engine_.SetJournal(&journal);
  const int result = pages_.ShowPage(WP_PROGRESS, std::string());
  // Only a whole install stays: a run cancelled, broken off or with failed files is
  // taken back, log and entries included.
  bool whole = result != PR_EXIT && result != PR_NONE && !engine_.BrokenOff() && engine_.ErrorReport().empty();
  const std::string log = LogPath();
  if (whole) {
    if (!noInfo) StoreOwnerInformation(true);
    std::string host;
    // The log, the mark of a whole install, comes last.
    whole = ToHostPath(log, host) && engine_.CreatePath(Token("InstallDir"), true) && RecordMadeFolders(journal) &&
            journal.NoteWrite(host) && script_.WriteLog(log);
    if (!whole) {
      // A script whose layout a log cannot record says so: no other folder or disk helps.
      const bool refused = script_.LogRefusedRecord();
      std::string message = refused ? kLogRefused : kLogFailed;
      // `host` is empty when the log's path could not be turned into a host path; the message then
      // shows the script form.
      message.replace(message.find("%s"), 2, host.empty() ? log : host);
      if (refused) message.replace(message.find("%s"), 2, script_.Error());
      pages_.ShowPage(WP_NOTICE, message);
    }
  }
  engine_.SetJournal(nullptr);
  if (!whole) {
    const bool back = journal.Rollback();
    // A failed rollback outweighs the reason for it, since the user then has to run Setup again.
    // If the log could not be written, the notice above comes first and kFailed follows.
    pages_.ShowPage(WP_NOTICE, !back ? kNotTakenBack : result == PR_EXIT ? kCancelled : kFailed);
    return false;
  }
  journal.Commit();
  RefreshDesktopCaches();

  std::string readme;
  // A script that names a readme gets the readme question in place of the thanks page, not both.
  if (script_.GetToken("ReadMeDoc", readme, false) && !readme.empty()) {
    if (pages_.ShowPage(WP_YES_NO, kReadmeQuestion) == PR_YES) {
      std::string host;
      script_.ExpandTokens(readme);
      if (ToHostPath(readme, host)) ShellOpen(host);
    }
  } else {
    pages_.ShowPage(WP_NOTICE, kThanks);
  }

  const std::string custom = Token("CustomInstall", false);
  // A server left running by a removal, or started from another folder, runs other programs
  // than these.
  const bool restart = Contains(custom, "N") || Contains(custom, "R") || engine_.NeedsRestart() ||
                       engine_.ServerRunsOtherThan(Token("InstallDir") + "\\" + kServerProgram);
  if (restart && pages_.ShowRestart(kRestartInstall) == PR_YES) reboot_ = true;
  return true;
}

std::string CSetupWizard::InstallKey() {
  const std::string root = Token("InstallKeyRoot"), title = Token("Title");
  // The key LoadScript reads "UninstallString" from. If either part is missing the result is
  // empty, so callers do not work on a key made of half a path.
  return root.empty() || title.empty() ? std::string() : root + "\\" + title;
}

std::vector<std::string> CSetupWizard::MadeFoldersRecorded() {
  const std::string key = InstallKey();
  return key.empty() ? std::vector<std::string>() : reg::ReadMultiString(HKEY_LOCAL_MACHINE, key, kMadeFolders);
}

bool CSetupWizard::RecordMadeFolders(CRunJournal& journal) {
  // With those an earlier install made; only folders that are there count.
  std::vector<std::string> folders = MadeFoldersRecorded();
  // The value is written as a whole, so the earlier folders are merged in. With A and B recorded,
  // B and C made now and B since deleted, A and C are kept.
  for (const std::string& folder : journal.MadeFolders())
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  std::erase_if(folders, [](const std::string& f) {
    std::error_code ec;
    return !std::filesystem::is_directory(f, ec);
  });
  // Having nothing to record is a success; returning false here would make RunInstall take back a
  // good installation.
  if (folders.empty() || InstallKey().empty()) return true;  // no key to keep them under
  // Through the journal, the install key too when this run makes it.
  return engine_.WriteStrings(RegistryRoot::LocalMachine, InstallKey(), kMadeFolders, folders);
}

void CSetupWizard::RemoveMadeFolders(const std::vector<std::string>& folders) {
  if (folders.empty()) return;
  // Deepest first; a folder that holds anything stays.
  std::vector<std::string> order = folders;
  // A folder's path is longer than its parent's, so sorting by length puts children first:
  // "/opt/orbi/lib" (13) goes before "/opt/orbi" (9). rmdir refuses a folder that is not empty,
  // and that refusal is ignored on purpose here.
  std::sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : order) ::rmdir(folder.c_str());
  // The value goes first, since a key that still holds it would not count as empty. The key is
  // built from script_, which must therefore still hold the removed log.
  engine_.DeleteValue(RegistryRoot::LocalMachine, InstallKey(), kMadeFolders);
  engine_.RemoveEmptyKeys(RegistryRoot::LocalMachine, InstallKey());
}

std::string CSetupWizard::InstalledLogBeside() const {
  std::string folder;
  const std::string program = ScriptForm(programPath_);
  const std::size_t cut = program.find_last_of('\\');
  // Also covers a program path that was not set: without a backslash there is no folder to search.
  if (cut == std::string::npos || !ToHostPath(program.substr(0, cut), folder)) return {};
  std::error_code ec;
  if (std::filesystem::exists(folder + "/Install.Vox", ec)) return {};
  // The program folder of an installation holds its log and no other.
  std::string found;
  // A folder that cannot be opened gives an empty range and sets `ec`, so the result is empty
  // rather than an exception.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() <= 4 || !name.ends_with(".VOX") || !e.is_regular_file(ec)) continue;
    // Two logs leave no way to tell which one is meant, so neither is chosen.
    if (!found.empty()) return {};
    found = e.path().string();
  }
  return found;
}

bool CSetupWizard::RunRemove(const std::string& logPath) {
  const CRunJournal::Recovery recovered = RecoverUnfinishedRuns();
  // Only an install log is removed: a script, or no file, changes nothing.
  const std::string log = logPath.empty() ? InstalledLogBeside() : logPath;
  std::string host, text;
  if (log.empty() || !ToHostPath(ScriptForm(log), host)) {
    pages_.ShowPage(WP_NOTICE, log.empty() ? std::string(kNoLogBeside) : Filled(kNoLog, log));
    return false;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(host, ec)) {
    // The removal of this log that an earlier run began was finished above.
    if (std::find(recovered.removals.begin(), recovered.removals.end(), host) != recovered.removals.end()) return true;
    pages_.ShowPage(WP_NOTICE, Filled(kNoLog, host));
    return false;
  }
  // The text is kept next to the parsed script because the journal needs it to repeat the removal
  // once the file itself is gone.
  if (!ReadFileText(host, text) || !LoadScript(log, false)) return false;
  if (!IsInstallLog(script_)) {
    pages_.ShowPage(WP_NOTICE, Filled(kNotALog, host));
    return false;
  }
  if (pages_.ShowPage(WP_YES_NO, kRemoveQuestion) != PR_YES) return false;
  script_.ExpandAll(false, false);
  script_.ClearFlags(flag::kSelected, true);
  if (!RemoveInstallation(host, text, true)) return false;
  if (engine_.NeedsRestart()) {
    if (pages_.ShowRestart(kRestartRemove, true) == PR_YES) reboot_ = true;
  } else {
    pages_.ShowPage(WP_NOTICE, kRemoved);
  }
  return true;
}

bool CSetupWizard::RunStatus(const std::string& path) {
  const CRunJournal::Recovery recovered = RecoverUnfinishedRuns();
  // Started from an installation's own folder: its log, shown as it is.
  const std::string log = path.empty() ? InstalledLogBeside() : std::string();
  // Without this, LoadScript would look for an "Install.Vox" that is not there and report
  // unreadable settings, although the recovery did just what it should.
  if (log.empty() && path.empty() && (recovered.takenBack > 0 || !recovered.removals.empty())) {
    // What was taken back or removed was all there was here.
    std::string host;
    std::error_code ec;
    const std::string program = ScriptForm(programPath_);
    const std::size_t cut = program.find_last_of('\\');
    if (cut == std::string::npos || !ToHostPath(program.substr(0, cut) + "\\Install.Vox", host) ||
        !std::filesystem::exists(host, ec)) {
      pages_.ShowPage(WP_NOTICE, kNothingToShow);
      return true;
    }
  }
  // A log found beside the program is loaded without the version check, which could otherwise find
  // that same log through the registry and ask about it.
  if (!LoadScript(log.empty() ? path : log, log.empty())) return false;
  script_.ExpandAll(false, false);
  engine_.RefreshInstalledState();
  pages_.ShowPage(WP_STATE, std::string());
  return true;
}

void CSetupWizard::ReadOwnerInformation() {
  const std::string userKey = Token("UserReg");
  if (!userKey.empty()) {
    std::string name = engine_.ReadString(RegistryRoot::CurrentUser, userKey, "UserName");
    std::string first = engine_.ReadString(RegistryRoot::CurrentUser, userKey, "UserFirstName");
    std::string last = engine_.ReadString(RegistryRoot::CurrentUser, userKey, "UserLastName");
    // The name split into its parts, written back beside it ("UserName" itself unchanged).
    if (first.empty() && last.empty() && !name.empty()) {
      // Cut at the first blank: "First Middle Last" gives "First" and "Middle Last". A name
      // without a blank becomes the first name whole, because substr up to npos takes everything,
      // and the last name stays empty.
      const std::size_t blank = name.find(' ');
      first = name.substr(0, blank);
      last = blank == std::string::npos ? std::string() : name.substr(blank + 1);
      engine_.WriteString(RegistryRoot::CurrentUser, userKey, "UserFirstName", first, false);
      engine_.WriteString(RegistryRoot::CurrentUser, userKey, "UserLastName", last, false);
    }
    pages_.firstName = first;
    pages_.lastName = last;
    pages_.company = engine_.ReadString(RegistryRoot::CurrentUser, userKey, "CompanyName");
    pages_.email = engine_.ReadString(RegistryRoot::CurrentUser, userKey, "Email");
  }
  const std::string settingsKey = Token("SettingsReg");
  if (settingsKey.empty()) return;
  const std::string folder = engine_.ReadString(RegistryRoot::CurrentUser, settingsKey, "InstallDirectory");
  if (folder.empty()) return;
  // The page field and the script token are set together, so the directory page and the paths
  // expanded from "InstallDir" start from the same folder.
  pages_.installDir = GetLongPath(ScriptForm(folder));
  script_.SetToken("InstallDir", &pages_.installDir);
}

void CSetupWizard::StoreOwnerInformation(bool install) {
  const std::string userKey = Token("UserReg");
  if (userKey.empty()) return;
  // Removal empties the values where the install wrote them.
  const auto put = [&](const char* name, const std::string& text) {
    engine_.WriteString(RegistryRoot::CurrentUser, userKey, name, install ? text : std::string(), false);
  };
  put("UserFirstName", pages_.firstName);
  put("UserLastName", pages_.lastName);
  put("CompanyName", pages_.company);
  put("Email", pages_.email);
  // Runs after the values are emptied. "UserName" is not among those written here, so it is left
  // as it was.
  if (!install) engine_.RemoveEmptyKeys(RegistryRoot::CurrentUser, userKey);
}

}  // namespace orbi::setup
