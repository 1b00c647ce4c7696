// The requirement checks: the processor, the earlier product with its migration and
// uninstall, and the settings verification that picks a directory.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "platform/base/base.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "setup/wizard/setup_wizard.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
// Defined as 1 or 0 rather than left undefined, because it is also tested in ordinary expressions
// such as !ORBI_SETUP_X86.
#define ORBI_SETUP_X86 1
#else
#define ORBI_SETUP_X86 0
#endif

namespace orbi::setup {
namespace {

constexpr const char* kOldProcessor =
    "This computer does not have an MMX, K6 III, or Pentium III processor.  This system not meet the minimum "
    "requirement to run the software.";
constexpr const char* kEarlierQuestion =
    "Setup has detected a previous copy of OrbiSampler.  Before installing this application you must uninstall "
    "OrbiSampler.  However, this setup program can migrate your settings and begin uninstallation.  Would you like "
    "to migrate settings and begin uninstall?";
constexpr const char* kUninstallFirst =
    "You must uninstall the previous copy of OrbiSampler before installation can continue.";
constexpr const char* kDebugKey = "Software\\Corvane\\OrbiSampler\\Debug";
// Feature bits in EDX of CPUID leaf 1.
constexpr std::uint32_t kMmxBit = 1u << 23, kFxsrBit = 1u << 24, kSseBit = 1u << 25;

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// A path without "/" is taken to be in script form already and returned unchanged.
std::string ScriptForm(const std::string& path) {
  return path.find('/') == std::string::npos ? path : ToScriptPath(path);
}

// A missing token gives an empty string, the same as an empty value.
std::string Expanded(CInstallScript& script, const char* name) {
  std::string value;
  if (!script.GetToken(name, value, false)) return {};
  script.ExpandTokens(value);
  return value;
}

// The regular-file test is needed because directories normally carry execute permission too. stat
// follows links, so a link to a program counts.
bool ExecutableFile(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(host.c_str(), X_OK) == 0;
}

// Runs the MMX state reset; an x86 processor with the MMX bit has the instruction.
void ResetMmxState() {
#if ORBI_SETUP_X86
  __asm__ volatile("emms");
#endif
}

}  // namespace

std::optional<CpuId> CRequirementCheck::ReadCpuId() {
#if ORBI_SETUP_X86
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid gives 0 when the processor doesn't offer leaf 1, which becomes an empty result
  // rather than zeroed registers.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return std::nullopt;
  return CpuId{eax, edx};
#else
  return std::nullopt;
#endif
}

std::uint32_t CRequirementCheck::CpuSignature(std::uint32_t& features) const {
  const std::optional<CpuId> id = probe_ ? probe_() : ReadCpuId();
  features = id ? id->features : 0;
  // Keeps the low 14 bits, which hold stepping, model, family and type, and drops the extended
  // fields: 0x306A9 becomes 0x06A9. When nothing can be read, both the signature and the features
  // are 0.
  return id ? (id->signature & 0x3fff) : 0;
}

bool CRequirementCheck::HasMmx() const {
  // The override is read first, so it beats even a probe that reports no MMX.
  if (reg::ReadDword(HKEY_CURRENT_USER, kDebugKey, "OverrideMMX", 0) != 0) return true;
  // On other processors CPUID can't be asked, so without a probe the requirement counts as met.
  if (!probe_ && !ORBI_SETUP_X86) return true;
  std::uint32_t features = 0;
  const std::optional<CpuId> id = probe_ ? probe_() : ReadCpuId();
  if (!id) return false;
  features = id->features;
  if (!(features & kMmxBit)) return false;
  // Skipped with a probe, whose bits needn't describe the processor running this code; emms faults
  // on one without MMX.
  if (!probe_) ResetMmxState();
  return true;
}

bool CRequirementCheck::HasSse() const {
  if (!probe_ && !ORBI_SETUP_X86) return true;
  const std::optional<CpuId> id = probe_ ? probe_() : ReadCpuId();
  if (!id || !(id->features & kMmxBit)) return false;
  if (!probe_) ResetMmxState();
  // Comparing with the whole mask demands both bits. Features of 0x2800000 (MMX and SSE, no FXSR)
  // leave 0x2000000, not 0x3000000, and give false.
  return (id->features & (kFxsrBit | kSseBit)) == (kFxsrBit | kSseBit);
}

bool CRequirementCheck::RunChecks(const std::string& words, WorkerContext& context) {
  // Cleared so that an earlier check's message can't remain. A false result with an empty message
  // is possible: it means the migration path was taken.
  message_.clear();
  if (Contains(words, "PROC") && !HasMmx() && !HasSse()) {
    message_ = kOldProcessor;
    return false;
  }
  if (Contains(words, "CLEAN")) return CheckEarlierProduct(context);
  return true;
}

bool CRequirementCheck::CheckEarlierProduct(WorkerContext& context) {
  if (!context.script) return true;
  CInstallScript& script = *context.script;
  const std::string verifyKey = Expanded(script, "VerifyReg");
  std::string folder;
  if (!verifyKey.empty()) folder = engine_.ReadString(RegistryRoot::CurrentUser, verifyKey, "InstallDirectory");
  const std::string command = engine_.ReadString(RegistryRoot::LocalMachine,
                                                 Expanded(script, "InstallKeyRoot") + "\\OrbiSampler",
                                                 "UninstallString");
  // All three signs are needed: the uninstall command, the recorded folder and the log file in it.
  // If one is missing, setup goes on as if there were no earlier product.
  if (command.empty() || folder.empty() || !CInstallEngine::FileExists(ScriptForm(folder) + "\\DeIsL1.Isu"))
    return true;
  const int answer = pages_.ShowPage(WP_YES_NO, kEarlierQuestion);
  if (answer == PR_NO || answer == PR_CANCEL) {
    message_ = kUninstallFirst;
    return false;
  }
  // An answer other than yes, no or cancel, such as PR_NONE when the page can't be made, lets
  // setup continue.
  if (answer != PR_YES) return true;
  // Setup stops here whatever the migration returns; message_ is set only when the uninstaller
  // could not be located.
  MigrateAndUninstall(context, command);
  return false;
}

std::string LogOfUninstallCommand(const std::string& command) {
  // Setup's "/VOX:" takes the rest of its command line. Unquoted (script form, or a
  // command written before paths were quoted) as it stands; quoted, as the shell reads it.
  const std::size_t vox = command.find("/VOX:");
  if (vox == std::string::npos) return {};
  // The 5 is the length of "/VOX:". From `setup /VOX:C:\My App\a.log` this gives `C:\My
  // App\a.log`, blanks included.
  if (vox == 0 || (command[vox - 1] != '"' && command[vox - 1] != '\'')) return command.substr(vox + 5);
  const std::vector<std::string> words = SplitShellWords(command);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].rfind("/VOX:", 0) != 0) continue;
    std::string log = words[i].substr(5);
    // Words after the quoted one still belong to the log path and are joined with single blanks,
    // whatever spacing the command had.
    for (std::size_t j = i + 1; j < words.size(); ++j) log += " " + words[j];
    return log;
  }
  return {};
}

// On success `arguments` is empty or starts with a blank. On failure `program` is empty and
// `arguments` holds the whole command.
bool SplitUninstallCommand(const std::string& command, std::string& program, std::string& arguments) {
  if (!command.empty() && (command.front() == '"' || command.front() == '\'')) {
    // A quoted program: the words as a shell reads them, the arguments quoted again.
    const std::vector<std::string> words = SplitShellWords(command);
    arguments.clear();
    if (!words.empty() && ExecutableFile(words[0])) {
      program = words[0];
      for (std::size_t i = 1; i < words.size(); ++i) arguments += " " + QuoteShellWord(words[i]);
      return true;
    }
    program.clear();
    arguments = command;
    return false;
  }
  std::string rest = command;
  arguments.clear();
  while (!rest.empty()) {
    std::string host;
    const std::string candidate = ScriptForm(rest);
    if (ToHostPath(candidate, host) && !host.empty() && host.front() == '/' && ExecutableFile(host)) {
      program = host;
      return true;
    }
    const std::size_t blank = rest.find_last_of(' ');
    if (blank == std::string::npos) break;
    // Each cut piece goes in front with its blank, which keeps the arguments in their original
    // order.
    arguments.insert(0, rest, blank, std::string::npos);
    rest.erase(blank);
  }
  program.clear();
  arguments = command;
  return false;
}

bool CRequirementCheck::MigrateAndUninstall(WorkerContext& context, const std::string& command) {
  std::string program, arguments;
  // Nothing is migrated for an uninstaller that cannot be started.
  if (!SplitUninstallCommand(command, program, arguments) || !context.script) {
    message_ = kUninstallFirst;
    return false;
  }
  CInstallScript& script = *context.script;
  script.ApplySetupType(SetupType::Migration);
  engine_.SetScript(&script);
  script.ExpandAll(false, false);
  // Runs without a page, so there is no sink or control. If it fails, the uninstaller isn't
  // started and the earlier product stays in place.
  if (engine_.Install(nullptr, nullptr) == PR_NONE) return true;
  script.ExpandAll(false, true);
  engine_.RunProgram(ToScriptPath(program), "-y " + arguments, false);
  return true;
}

void CSetupWizard::ApplySettingsVerification(const std::string& words) {
  const bool programDir = Contains(words, "IWORK"), optionalDir = Contains(words, "OWORK");
  if (!programDir && !optionalDir) return;
  const char* token = optionalDir ? "OptionalDir" : "InstallDir";
  const std::string path = Token(token);
  const std::uint64_t needed = engine_.SumItemSizes(0, path, false);

  std::string folder;
  const std::string verifyKey = Token("VerifyReg");
  if (!verifyKey.empty())
    folder = ScriptForm(engine_.ReadString(RegistryRoot::CurrentUser, verifyKey + "\\OrbiSampler", "ZRWrkSpcDefault"));
  if (folder.empty()) {
    // The local fixed file systems the user may write, the last mounted first; the
    // directory goes to the same place below the candidate's mount as below its own.
    std::ifstream in(mountTable_);
    std::stringstream text;
    text << in.rdbuf();
    // Kept as one string because it is used twice: split into mounts here and passed to
    // DriveTypeOfFolder for each candidate.
    const std::string table = text.str();
    std::vector<std::string> mounts;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string device, mount;
      // Mount tables write a blank in a path as \040, so the field is unescaped before it is
      // compared or opened. Lines with fewer than two fields are skipped.
      if (fields >> device >> mount) mounts.push_back(UnescapeMountField(mount));
    }
    std::string host, below;
    if (ToHostPath(path, host) && !host.empty() && host.front() == '/') {
      std::size_t own = 0;
      for (const std::string& m : mounts) {
        // The "/" after the prefix is required so that /home doesn't claim /homework/x. The
        // longest match is the mount that really holds the path.
        const bool holds = m == "/" || host == m || (host.size() > m.size() && host.compare(0, m.size(), m) == 0 &&
                                                     host[m.size()] == '/');
        if (holds && m.size() > own) own = m.size();
      }
      // For the root mount the whole path is kept, leading "/" included. With /home (own is 5),
      // /home/u/orbs leaves /u/orbs.
      below = own == 1 ? host : host.substr(own);
    }
    for (auto m = mounts.rbegin(); m != mounts.rend() && folder.empty(); ++m) {
      struct statvfs vfs {};
      std::uint64_t free = 0;
      // A candidate must pass every test; free space equal to the need is enough. The loop ends at
      // the first one accepted.
      if (DriveTypeOfFolder(*m, table) != DRIVE_FIXED || ::statvfs(m->c_str(), &vfs) != 0 ||
          (vfs.f_flag & ST_RDONLY) || ::access(m->c_str(), W_OK) != 0 || !FreeDiskBytes(*m, free) || free < needed)
        continue;
      // The root becomes an empty prefix to avoid a double "/". For /data and /u/orbs the result
      // is /data/u/orbs.
      const std::string root = *m == "/" ? std::string() : *m;
      folder = ToScriptPath(root + below);
    }
  }
  // Reached when neither the registry nor a mount gave a folder; an unset or empty HOME falls back
  // to "/".
  if (folder.empty()) {
    const char* home = std::getenv("HOME");
    folder = ToScriptPath(std::string(home && *home ? home : "/")) + "\\Orbs";
  }
  while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
  if (programDir) {
    // The runner's field and the script's token are set together: the location pages show the
    // field, while DescribeSettings reads the token back over it.
    pages_.installDir = GetLongPath(folder);
    script_.SetToken("InstallDir", &pages_.installDir);
  } else {
    pages_.optionalDir = folder;
    script_.SetToken("OptionalDir", &pages_.optionalDir);
  }
}

}  // namespace orbi::setup
