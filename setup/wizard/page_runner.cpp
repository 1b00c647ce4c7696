// The page runner: the defaults, the inputs each page kind gets from the script and the
// runner's state, what is taken back, the error-report question after the progress page,
// and the worker thread; the context's routines.
#include "setup/wizard/page_runner.h"

namespace orbi::setup {
namespace {

constexpr const char* kErrorQuestion =
    "At least one error occured during installation would you like to view the error report?";
constexpr const char* kSameVersion =
    "Setup has detected a previous installation of this package that is the same version as that which you are "
    "attempting to install.  Would you like to add components to your existing installation or start a clean "
    "install?";
constexpr const char* kLocationHeading =
    "Please specify the destination directory where you would like to install your selected program options.";

// The run-time marks a directory change clears: selected, installed, changed, failed.
constexpr std::uint64_t kRunMarks = flag::kSelected | flag::kInstalled | flag::kChanged | flag::kFailed;

// True when at least one of the given bits is set, not when all are, so a combined mask such as
// kHidden | kRemove asks for either.
bool Has(std::uint64_t flags, std::uint64_t bits) { return (flags & bits) != 0; }

}  // namespace

// On false, `kind` is left as it was. ShowPage uses that result to refuse numbers such as 4.
bool PageKindOf(int page, PageKind& kind) {
  switch (page) {
    case 0:
    case 1:
    case 5:
    case 12:
    case 20: kind = PageKind::Text; return true;
    case 2: kind = PageKind::Options; return true;
    case 7: kind = PageKind::Progress; return true;
    case 8:
    case 9:
    case 10:
    case 11:
    case 13:
    case 21: kind = PageKind::Query; return true;
    case 15: kind = PageKind::SetupType; return true;
    case 16:
    case 18: kind = PageKind::Location; return true;
    case WP_RESTART: kind = PageKind::Restart; return true;
    default: return false;
  }
}

// The order matters: the texts are collapsed while the token still holds its old value and
// expanded again only after the new one is set, so they pick up the new directory. The installed
// state comes last because it depends on the expanded destinations. The script is required, the
// engine optional.
int SetDirectoryRoutine(WorkerContext& c) {
  if (!c.script) return 0;
  if (c.clearMarks) c.script->ClearFlags(kRunMarks, c.entriesToo);
  c.script->ExpandAll(false, true);
  c.oldValue.clear();
  c.script->GetToken(c.tokenName, c.oldValue, false);
  c.script->SetToken(c.tokenName, &c.tokenValue);
  c.script->ExpandAll(true, false);
  if (c.engine) c.engine->RefreshInstalledState();
  return 0;
}

int InstallRoutine(WorkerContext& c) {
  if (!c.engine) return PR_NONE;
  return c.engine->Install(c.sink, c.control);
}

// Uninstall takes only the log path, so the sink and control have to be handed to the engine
// beforehand; Install takes them as arguments.
int UninstallRoutine(WorkerContext& c) {
  if (!c.engine) return PR_NONE;
  c.engine->SetSink(c.sink, c.control);
  return c.engine->Uninstall(c.logPath);
}

int ChangeDirectory(const WorkerContext& context, const std::string& token, const std::string& value) {
  // Works on a copy, so the runner's context keeps its own token fields, and the old value the
  // routine stores ends with the copy. Clearing is switched off so that a directory change keeps
  // the selected options.
  WorkerContext c = context;
  c.tokenName = token;
  c.tokenValue = value;
  c.clearMarks = false;
  int result = PR_NONE;
  if (!c.routine) return result;
  // The lambda may refer to the locals because the join ends the thread before they go out of
  // scope. The caller is blocked until the routine returns.
  std::thread([&] { result = c.routine(c); }).join();
  return result;
}

bool CWizardPages::StartWorker(IInstallSink* sink, CWorkerControl* control) {
  // A finished routine still leaves the thread joinable, so a second start is refused until
  // JoinWorker has run.
  if (worker_.joinable() || !context_.routine) return false;
  WorkerContext c = context_;
  c.sink = sink;
  c.control = control;
  // The closure owns its context, so later changes to context_ don't reach a running worker. The
  // routine's return value is dropped here; the page learns the outcome through the sink.
  worker_ = std::thread([c]() mutable { c.routine(c); });
  return true;
}

void CWizardPages::JoinWorker() {
  // The check makes repeated calls harmless, which the destructor relies on. A std::thread
  // destroyed while joinable would end the program.
  if (worker_.joinable()) worker_.join();
}

void CWizardPages::LoadDefaults() {
  // Without a script the flag stays false, so a later page can still load the defaults once
  // SetScript has supplied one.
  if (defaultsLoaded_ || !script_) return;
  defaultsLoaded_ = true;
  std::string value;
  // Only empty fields are filled; a value set before the first page wins over the script's.
  if (installDir.empty() && script_->GetToken("InstallDir", value, false)) installDir = value;
  if (optionalDir.empty() && script_->GetToken("OptionalDir", value, false)) optionalDir = value;
  if (programGroup.empty() && script_->GetToken("ProgramGroup", value, false)) programGroup = value;
}

// Besides building the text, this refreshes the runner's fields from the script. A missing
// InstallDir token keeps the present directory, while a missing OptionalDir or ProgramGroup clears
// its field and so drops that section.
std::string CWizardPages::DescribeSettings() {
  std::string value;
  if (script_) {
    if (script_->GetToken("InstallDir", value, false)) installDir = value;
    optionalDir = script_->GetToken("OptionalDir", value, false) ? value : std::string();
    programGroup = script_->GetToken("ProgramGroup", value, false) ? value : std::string();
  }
  const auto line = [](const std::string& text) { return "\t" + text + "\r\n"; };
  // A folder shown with its references resolved and "/" separators.
  const auto folder = [this, &line](std::string text) {
    if (script_) script_->ExpandTokens(text);
    return line(ShownText(text));
  };
  std::string out;
  if (!firstName.empty())
    out += "\r\nUser install information:\r\n" + line(firstName) + line(lastName) + line(company) + line(email);
  out += "\r\nProgram destination directory:\r\n" + folder(installDir);
  if (!optionalDir.empty()) out += "\r\nOptional library destination directory:\r\n" + folder(optionalDir);
  if (!programGroup.empty()) out += "\r\nProgram Group (from Start Menu):\r\n" + line(programGroup);
  return out;
}

std::string CWizardPages::SummaryText() {
  std::string install, remove;
  if (script_)
    for (const InstallItem& it : script_->Items()) {
      if (!Has(it.flags, flag::kHeader) || Has(it.flags, flag::kHidden) || !Has(it.flags, flag::kSelected)) continue;
      (Has(it.flags, flag::kRemove) ? remove : install) += "\t" + it.name + "\r\n";
    }
  // The settings appear only when something is to be installed. A pure removal shows just its
  // list, and with nothing selected the body is empty.
  std::string body;
  if (!install.empty()) body += DescribeSettings() + "\r\nOptions to be installed:\r\n" + install;
  if (!remove.empty()) body += "\r\nOptions to be removed:\r\n" + remove;
  return body;
}

int CWizardPages::ShowRestart(const std::string& text, bool stopOnly) {
  PageRequest request;
  request.page = WP_RESTART;
  request.kind = PageKind::Restart;
  request.mode = stopOnly ? RESTART_STOP_ONLY : WP_RESTART;
  request.text = text;
  return pages_.Show(request, *this);
}

int CWizardPages::ShowPage(int page, const std::string& text) {
  LoadDefaults();
  PageRequest request;
  request.page = page;
  request.mode = page;
  // The restart number is refused first because PageKindOf would accept it; that question goes
  // through ShowRestart, which sets its own mode.
  if (page == WP_RESTART || !PageKindOf(page, request.kind)) return PR_NONE;
  switch (page) {
    case 0:
    case 1:
      request.text = text;
      if (request.text.empty() && script_ && !script_->GetToken("EulaDoc", request.text)) request.text.clear();
      break;
    case WP_SUMMARY: request.text = SummaryText(); break;
    case WP_STATE: request.text = DescribeSettings() + (script_ ? script_->DescribeScript() : std::string()); break;
    case WP_ERRORS:
      if (text.empty()) return PR_NONE;
      request.text = text;
      break;
    case WP_SAME_VERSION: request.text = kSameVersion; break;
    case WP_OPTIONS: {
      if (!script_ || !engine_) return PR_NONE;
      // Applied only before the first options page, so coming back to it later doesn't reset the
      // user's ticks.
      if (!setupTypeApplied_) {
        setupTypeApplied_ = true;
        script_->ApplySetupType(static_cast<SetupType>(setupType));
      }
      auto& items = script_->Items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!Has(items[i].flags, flag::kHeader) || Has(items[i].flags, flag::kHidden | flag::kRemove)) continue;
        const std::uint64_t size = engine_->SumItemSizes(i, std::string(), false);
        // The item's field is a signed 32-bit number, so larger sums are capped: 3221225472 bytes
        // are stored as 2147483647. The request carries the full 64-bit size.
        items[i].size = static_cast<std::int32_t>(std::min<std::uint64_t>(size, INT32_MAX));
        script_->MarkOptionRequired(i);
        request.options.push_back({i, size});
      }
      request.installDir = installDir;
      if (usesOptionalDir) request.optionalDir = optionalDir;
      break;
    }
    case WP_PROGRAM_DIR:
    case WP_BOTH_DIRS: {
      std::string value;
      if (installDir.empty() && script_ && script_->GetToken("InstallDir", value, false)) installDir = value;
      if (page == WP_BOTH_DIRS && optionalDir.empty() && script_ && script_->GetToken("OptionalDir", value, false))
        optionalDir = value;
      request.installDir = installDir;
      if (page == WP_BOTH_DIRS) request.optionalDir = optionalDir;
      request.heading = kLocationHeading;
      break;
    }
    case WP_SETUP_TYPE: request.setupType = setupType; break;
    case WP_PROGRESS: {
      if (!context_.routine || !engine_ || !script_) return PR_NONE;
      // Expanded copies are used for the sums; the runner's own directories keep their script
      // form.
      std::string install = installDir, optional = optionalDir;
      script_->ExpandTokens(install);
      script_->ExpandTokens(optional);
      request.totalBytes = engine_->SumItemSizes(0, install, true) + engine_->SumItemSizes(0, optional, true) +
                           engine_->SumInstalledSizes(0, optional, true) + engine_->SumInstalledSizes(0, install, true);
      request.text = text;
      // The banner folder is looked up only when the caller gives no text; otherwise it stays
      // empty and the page shows the text.
      if (text.empty()) script_->GetToken("PROGDIR", request.bannerFolder);
      if (setupType == static_cast<int>(SetupType::Compact)) request.keepBanners = 1;
      break;
    }
    default: request.text = text; break;  // the query box
  }

  const int result = pages_.Show(request, *this);

  switch (page) {
    case WP_PROGRESS:
      // Show can return while the worker is still finishing, so it is joined before anything else
      // happens. The error question and report are nested ShowPage calls whose results don't
      // change the PR_NONE returned for this page.
      JoinWorker();
      if (result == PR_NONE && ShowPage(WP_YES_NO, kErrorQuestion) == PR_YES) ShowPage(WP_ERRORS, request.errorReport);
      break;
    case WP_OPTIONS:
      // Back and Exit leave the runner's directories alone. Ticks are different: the page has
      // already written them to the script.
      if (result == PR_NEXT || result == PR_FINISH) {
        script_->MarkGroupSelection(-1, false);
        if (!request.installDir.empty()) installDir = request.installDir;
        if (usesOptionalDir && !request.optionalDir.empty()) optionalDir = request.optionalDir;
      }
      break;
    case WP_PROGRAM_DIR:
    case WP_BOTH_DIRS:
      // Only the runner's fields are updated here. The script's token is changed by the page
      // itself, through ChangeDirectory.
      if (result == PR_OK || result == PR_NEXT || result == PR_FINISH) {
        if (!request.installDir.empty()) installDir = request.installDir;
        if (page == WP_BOTH_DIRS && !request.optionalDir.empty()) optionalDir = request.optionalDir;
      }
      break;
    case WP_SETUP_TYPE:
      if (result == PR_NEXT || result == PR_FINISH) {
        setupType = request.setupType;
        if (script_) script_->ApplySetupType(static_cast<SetupType>(setupType));
      }
      break;
    default: break;
  }
  return result;
}

}  // namespace orbi::setup
