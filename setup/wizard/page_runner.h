// The seam between the installer's wizard controller and its pages. The controller and
// the page runner CWizardPages (the runner's state and the rules of which input each page
// gets and what is taken back from it) are plain C++; the pages themselves, dialogs in
// the installer program, implement IPageRunner. A page gets one PageRequest: its number,
// kind and mode, the texts to show and the inputs of its kind; it ends with a PageResult
// and may write the outputs of its kind back into the request. Pages that change a
// directory or run the progress worker do so through the runner's WorkerContext.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "setup/engine/installengine.h"
#include "setup/script/installscript.h"

namespace orbi::setup {

// Page results (PR_YES, PR_NONE, PR_YES_TO_ALL and PR_NO_TO_ALL come with the engine).
inline constexpr int PR_OK = 1;
inline constexpr int PR_BACK = 2;
inline constexpr int PR_NEXT = 10;
inline constexpr int PR_FINISH = 11;
inline constexpr int PR_EXIT = 12;
inline constexpr int PR_RETRY = 13;
inline constexpr int PR_CANCEL = 14;
inline constexpr int PR_NO = 16;
inline constexpr int PR_AGREE = 17;
inline constexpr int PR_DECLINE = 18;
inline constexpr int PR_BROWSE = 22;
inline constexpr int PR_SKIP = 23;
inline constexpr int PR_CLEAN = 24;
inline constexpr int PR_EXISTING = 25;

// Wizard page numbers.
inline constexpr int WP_LICENCE = 1;       // also 0
inline constexpr int WP_OPTIONS = 2;
inline constexpr int WP_ROUTING = 4;       // no page: PR_NONE
inline constexpr int WP_SUMMARY = 5;
inline constexpr int WP_PROGRESS = 7;
inline constexpr int WP_NOTICE = 8;
inline constexpr int WP_YES_NO = 10;
inline constexpr int WP_STATE = 12;
inline constexpr int WP_MEDIA = 13;
inline constexpr int WP_SETUP_TYPE = 15;
inline constexpr int WP_PROGRAM_DIR = 16;
inline constexpr int WP_BOTH_DIRS = 18;
inline constexpr int WP_ERRORS = 20;
inline constexpr int WP_SAME_VERSION = 21;
// The restart question has no page number: the controller runs it directly. Its mode is
// WP_RESTART, or RESTART_STOP_ONLY after a removal, when the server is only stopped.
inline constexpr int WP_RESTART = -1;
inline constexpr int RESTART_STOP_ONLY = -2;

// The stages of the step panel (ShowStage).
inline constexpr int STAGE_LICENCE = 0;
inline constexpr int STAGE_SETUP_TYPE = 2;
inline constexpr int STAGE_DIRECTORIES = 3;
inline constexpr int STAGE_VERIFICATION = 5;
inline constexpr int STAGE_HIDDEN = 6;

// The page kinds; one page object per kind, reused from page to page.
enum class PageKind {
  Text,       // licence (0, 1), summary (5), installation state (12), error list (20)
  Options,    // option tree (2)
  Progress,   // progress with the worker (7)
  Query,      // message box: 8 notice, 10 yes/no, 13 media change, 21 same version
  SetupType,  // installation type (15)
  Location,   // program directory (16), program and optional directory (18)
  Restart,    // the restart question
};

// The page kind that shows a page number; false for a number without page (4 among them).
bool PageKindOf(int page, PageKind& kind);

// The work a progress page runs, or a directory change a page asks for. Copied into the
// runner; a page changing a directory sets the token name and value (clearMarks false)
// and runs the routine through ChangeDirectory.
struct WorkerContext {
  std::function<int(WorkerContext&)> routine;
  CInstallEngine* engine = nullptr;
  CInstallScript* script = nullptr;
  std::string tokenName;   // set-directory routine: "InstallDir" or "OptionalDir"
  std::string tokenValue;  // the new directory (script form, references allowed)
  bool clearMarks = false;  // first clear the selected, installed, changed and failed marks
  bool entriesToo = false;  // the clearing covers the system entries too
  std::string oldValue;     // set by the set-directory routine: the token's value before
  std::string logPath;      // uninstall routine: the loaded log (script form)
  IInstallSink* sink = nullptr;       // the progress page's, while its worker runs
  CWorkerControl* control = nullptr;  // its hold and stop
};

// The routines the controller puts into the context. Each gives the engine's result.
// Set directory: clears the marks (when asked), collapses every text, sets the token,
// expands destinations and entry texts again and walks the installed state. Result 0.
int SetDirectoryRoutine(WorkerContext& context);
int InstallRoutine(WorkerContext& context);
int UninstallRoutine(WorkerContext& context);

// A page's directory change: runs the context's routine with `token` set to `value` (no
// clearing) on a thread of its own and waits for it. The routine's result.
int ChangeDirectory(const WorkerContext& context, const std::string& token, const std::string& value);

// One option as the options page lists it.
struct OptionEntry {
  std::size_t header = 0;  // index of the option header in the script's items
  std::uint64_t size = 0;  // the sizes of all its file items
};

// What a page gets, and (outputs) what it gives back.
struct PageRequest {
  int page = 0;  // WP_*
  PageKind kind = PageKind::Query;
  // Text pages and the query box: the mode (the page number), the body or message text.
  // The restart question: its message.
  int mode = 0;
  std::string text;
  // Location and options pages: the heading; the directories shown (script form). Output
  // of pages 2, 16 and 18: the directories chosen (an empty one leaves the runner's).
  std::string heading;
  std::string installDir;
  std::string optionalDir;  // page 2: empty unless the install uses an optional directory
  // Options page: the options in script order. The page changes the script's selection
  // (kSelected, kRemove on headers, MarkGroupSelection for the option) as ticks change.
  std::vector<OptionEntry> options;
  // Setup type page: the type shown; output: the type chosen.
  int setupType = 0;
  // Progress page: the bytes to go, the folder of the banner pictures (empty: none, the
  // text is shown) and how many of them to keep (0: all). Output: the error report the
  // worker's Failed carried.
  std::uint64_t totalBytes = 0;
  std::string bannerFolder;
  int keepBanners = 0;
  std::string errorReport;
};

class CWizardPages;

// The pages. Show runs one page modally on the caller's thread and gives its result:
// text pages PR_AGREE/PR_DECLINE (licence), PR_BACK/PR_FINISH/PR_EXIT (summary), PR_OK;
// the query box PR_OK (8), PR_YES/PR_NO (10), PR_BROWSE/PR_RETRY/PR_SKIP/PR_CANCEL (13),
// PR_EXISTING/PR_CLEAN (21); options, setup type and location pages PR_BACK, PR_NEXT,
// PR_FINISH, PR_EXIT (options PR_NONE when it has none); the restart question PR_YES or
// PR_NO; PR_NONE when the page cannot be made.
// The progress page starts the worker with runner.StartWorker and its sink: PR_OK after
// the sink's Done, PR_NONE after Failed (its report in request.errorReport), PR_EXIT after
// a confirmed Exit (the control's stop set). Once Show returns, the sink must answer at
// once without waiting for the page: the runner then joins the worker.
class IPageRunner {
 public:
  virtual ~IPageRunner() = default;
  virtual int Show(PageRequest& request, CWizardPages& runner) = 0;
  // The step panel's stage (STAGE_*), and the installation's title.
  virtual void ShowStage(int stage) = 0;
  virtual void SetTitle(const std::string& title) = 0;
};

// The page runner: the choices the pages make and the rules of ShowPage.
class CWizardPages {
 public:
  explicit CWizardPages(IPageRunner& pages) : pages_(pages) {}
  ~CWizardPages() { JoinWorker(); }
  CWizardPages(const CWizardPages&) = delete;
  CWizardPages& operator=(const CWizardPages&) = delete;

  void SetScript(CInstallScript* script, CInstallEngine* engine) {
    script_ = script;
    engine_ = engine;
  }
  // Shows `page` with `text` (the page's body or message, where it takes one) and gives
  // its result.
  int ShowPage(int page, const std::string& text);
  // The restart question; `stopOnly` after a removal.
  int ShowRestart(const std::string& text, bool stopOnly = false);
  IPageRunner& Pages() { return pages_; }

  // The worker of the progress page: the context's routine on a thread of its own with
  // `sink` and `control`. False when one runs already or there is no routine.
  bool StartWorker(IInstallSink* sink, CWorkerControl* control);
  void JoinWorker();

  // The runner's state.
  int setupType = 0;
  std::string installDir, optionalDir, programGroup;
  std::string firstName, lastName, company, email;
  bool usesOptionalDir = false;  // "OPTDIR": page 2 shows the optional directory too
  void SetContext(const WorkerContext& context) { context_ = context; }
  WorkerContext& Context() { return context_; }
  // The settings part of the summary and state pages (directories taken from the script).
  std::string DescribeSettings();

 private:
  void LoadDefaults();
  std::string SummaryText();

  IPageRunner& pages_;
  CInstallScript* script_ = nullptr;
  CInstallEngine* engine_ = nullptr;
  WorkerContext context_;
  bool defaultsLoaded_ = false;
  bool setupTypeApplied_ = false;
  std::thread worker_;
};

}  // namespace orbi::setup
