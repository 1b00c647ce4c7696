// The installer's wizard controller: one mode of the installer from start to end. The
// install run (the step machine over the pages, the copy, the install log and the restart
// question), the remove run and the status run, over the install script, the install
// engine and the page runner; the owner information; the requirement checks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "setup/engine/installengine.h"
#include "setup/script/installscript.h"
#include "setup/wizard/page_runner.h"

namespace orbi::setup {

// The processor's identification leaf 1: the signature (EAX) and the feature bits (EDX);
// none when it cannot be read.
struct CpuId {
  std::uint32_t signature = 0;
  std::uint32_t features = 0;
};
using CpuProbe = std::function<std::optional<CpuId>()>;

// The requirement checks a script's "VerificationType" words ask for.
class CRequirementCheck {
 public:
  CRequirementCheck(CWizardPages& pages, CInstallEngine& engine) : pages_(pages), engine_(engine) {}
  // "PROC": the processor check; "CLEAN": the earlier product's check. False when the run
  // may not go on; Message() then says why (empty: end without a message).
  bool RunChecks(const std::string& words, WorkerContext& context);
  const std::string& Message() const { return message_; }

  // This machine's identification (none on another processor); tests set their own.
  void SetCpuProbe(CpuProbe probe) { probe_ = std::move(probe); }
  static std::optional<CpuId> ReadCpuId();
  // The low 14 bits of the signature (0 when it cannot be read) and the feature bits.
  std::uint32_t CpuSignature(std::uint32_t& features) const;
  // MMX (or the "OverrideMMX" debug value); SSE with FXSR. A processor that is not of the
  // x86 family passes both: the engine's reference kernels need neither.
  bool HasMmx() const;
  bool HasSse() const;

  // An installation of the earlier product "OrbiSampler" found through its uninstall
  // command and log: asks to migrate and uninstall. False when the run may not go on.
  bool CheckEarlierProduct(WorkerContext& context);
  // Installs the migration items (setup type 3) and starts the earlier uninstaller with
  // "-y " before its arguments, not waiting for it. False (with the message) when no
  // leading part of the command is an executable regular file.
  bool MigrateAndUninstall(WorkerContext& context, const std::string& command);

 private:
  CWizardPages& pages_;
  CInstallEngine& engine_;
  CpuProbe probe_;
  std::string message_;
};

// The program (the longest leading part of `command`, cut at blanks, that is an
// executable regular file) and the argument text after it, the blank before it kept.
// False when no part is one.
bool SplitUninstallCommand(const std::string& command, std::string& program, std::string& arguments);
// The log an uninstall command names: what follows its "/VOX:" (its words as a shell
// splits them, joined by one blank); empty without one.
std::string LogOfUninstallCommand(const std::string& command);

class CSetupWizard {
 public:
  explicit CSetupWizard(IPageRunner& pages);
  ~CSetupWizard();
  CSetupWizard(const CSetupWizard&) = delete;
  CSetupWizard& operator=(const CSetupWizard&) = delete;

  // The path the application was started for (host or script form): its folder is
  // PROGDIR. Without it, the folder of the path a run is given.
  void SetProgramPath(const std::string& path) { programPath_ = path; }

  // The runs. Paths in host or script form; an empty script path is PROGDIR's
  // "Install.Vox".
  bool RunInstall(const std::string& scriptPath);
  bool RunRemove(const std::string& logPath);
  bool RunStatus(const std::string& path);
  // Loads the script (with `check`, an installed log of the same title compared by
  // version). False when the run ends.
  bool LoadScript(const std::string& path, bool check);

  void ReadOwnerInformation();
  // Install: the runner's owner texts written under the "UserReg" key; removal: emptied.
  void StoreOwnerInformation(bool install);
  // "IWORK", "OWORK": the program or optional directory chosen from the earlier product's
  // workspace or the local fixed file systems the user may write.
  void ApplySettingsVerification(const std::string& words);

  bool RebootRequested() const { return reboot_; }
  bool EarlierInstallation() const { return earlier_; }
  CInstallScript& Script() { return script_; }
  CInstallEngine& Engine() { return engine_; }
  CWizardPages& Pages() { return pages_; }

  // Tests: the processor probe, and the mount table the settings verification reads.
  void SetCpuProbe(CpuProbe probe) { cpuProbe_ = std::move(probe); }
  void SetMountTable(const std::string& path) { mountTable_ = path; }

 private:
  bool StepMachine(bool optionalDirSwitch);
  // Takes back what runs that died left unfinished (a removal: finishes it), says so, and
  // removes their run folders.
  CRunJournal::Recovery RecoverUnfinishedRuns();
  // The removal a dead run began, from the log's text it journaled, without pages.
  bool FinishRemoval(const std::string& log, const std::string& text);
  // Removes the installation of the loaded log (host form, with its text), journaled;
  // with `withPage` through the progress page. False when it did not end.
  bool RemoveInstallation(const std::string& log, const std::string& text, bool withPage);
  // The install log in the program's folder when no "Install.Vox" lies there and one
  // ".VOX" file does (host form); empty otherwise.
  std::string InstalledLogBeside() const;
  // The uninstall key of the script's title; empty without "InstallKeyRoot" or "Title".
  std::string InstallKey();
  // The folders installs made, as kept under that key.
  std::vector<std::string> MadeFoldersRecorded();
  // After a whole install: the folders this run and earlier ones made, kept under the
  // install key. False when they cannot be.
  bool RecordMadeFolders(CRunJournal& journal);
  // After an uninstall: those folders that are empty, deepest first, and the record.
  void RemoveMadeFolders(const std::vector<std::string>& folders);
  bool SetProgramDirectory();
  std::string Token(const char* name, bool expand = true);
  std::string LogPath();
  std::string ProgramPathFor(const std::string& path) const;

  CInstallScript script_;
  CInstallEngine engine_;
  CWizardPages pages_;
  WorkerContext context_;
  CpuProbe cpuProbe_;
  std::string programPath_;
  std::string mountTable_ = "/proc/self/mounts";
  bool reboot_ = false;
  bool earlier_ = false;
};

}  // namespace orbi::setup
