// The installer's start-up: the frame with the banner, the mode's run and the restart.
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "setup/app/setup_app.h"
#include "setup/ui/pages.h"
#include "setup/wizard/setup_wizard.h"

namespace orbi::setup::app {
namespace {

using ui::CMainFrame;

// The pages, with the title going to the frame too.
class FrameRunner final : public IPageRunner {
 public:
  // Both objects are borrowed and must outlive the runner. The frame is null for a removal or a
  // status run, where the title goes to the pages alone.
  FrameRunner(IPageRunner& pages, CMainFrame* frame) : pages_(pages), frame_(frame) {}
  int Show(PageRequest& request, CWizardPages& runner) override { return pages_.Show(request, runner); }
  void ShowStage(int stage) override { pages_.ShowStage(stage); }
  void SetTitle(const std::string& title) override {
    pages_.SetTitle(title);
    if (frame_) frame_->SetTitle(QString::fromStdString(title));
  }

 private:
  IPageRunner& pages_;
  CMainFrame* frame_;
};

// Why the server of the runtime folder did not stop; empty when it stopped or none ran.
std::string StopFailure(int stopBoundMs) {
  // The server is found as the owner of its mutex. No owner counts as success, since the callers
  // only need that no server is left running.
  const ipc::OwnerStop stop = ipc::StopMutexOwner(kServerMutex, stopBoundMs);
  const std::string process = "(process " + std::to_string(stop.pid) + "): it";
  switch (stop.outcome) {
    case ipc::OwnerStop::NoOwner:
    case ipc::OwnerStop::Stopped: return {};
    case ipc::OwnerStop::NotSignalled:
      return process + " cannot be told to stop: " + std::strerror(stop.error);
    case ipc::OwnerStop::StillRunning:
      // The bound is rounded up to whole seconds: 1000 ms reads "1 s" and 1500 ms reads "2 s".
      return process + " did not end within " + std::to_string((stopBoundMs + 999) / 1000) + " s";
  }
  return {};
}

// The information box with `text`: its answer.
int Notice(const std::string& text, QWidget* owner) {
  ui::CQueryBox box(owner);
  box.SetText(text);
  return box.Ask(WP_NOTICE);
}

bool SayFailure(const std::string& text, QWidget* owner) {
  Notice(text, owner);
  // The constant false lets a caller report and fail in one return statement.
  return false;
}

// A nested event loop keeps the windows painting during the pause, which a plain sleep would not.
void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int ReportCopyFailure(QWidget* owner) { return Notice(kCopyFailed, owner); }

bool RestartEngineServer(const std::string& programDirectory, ServerRestart what, int stopBoundMs, QWidget* owner) {
  const bool start = what == ServerRestart::StopAndStartInstalled;
  // The old server is stopped first in both cases. If that fails the function returns here, so no
  // second server is started beside it.
  const std::string why = StopFailure(stopBoundMs);
  if (!why.empty()) {
    if (start)
      return SayFailure("Setup could not restart the engine server " + why +
                            ".  The programs just installed are used once it has ended and the installed engine "
                            "server is started.",
                        owner);
    return SayFailure("Setup could not stop the engine server " + why +
                          ".  It still runs the programs that were removed until that process ends.",
                      owner);
  }
  if (!start) return true;
  const std::string server = PathJoin(programDirectory, kServerProgram);
  // The file is tested for execution before the start, and the server gets the program directory
  // as its working directory. A failure of either step gives the same message.
  if (::access(server.c_str(), X_OK) == 0 && StartDetached(server, {}, programDirectory)) return true;
  return SayFailure("Setup could not start the installed engine server, " + server + ".", owner);
}

int RunSetup(const std::string& programPath, const std::vector<std::string>& words, const LocalCopyHooks& hooks) {
  // The installer works for the user who runs it: another user's home or state folder
  // (as after "sudo -E") ends it.
  if (HomeDirectory().empty() || RuntimeDirectory().empty()) {
    // This goes to stderr because no window has been made yet.
    std::fprintf(stderr, "setup: %s\n", FolderRefusal().c_str());
    return 1;
  }
  const CommandLine line = ParseCommandLine(words);
  const std::string scriptPath = ScriptPathFor(programPath, line.vox);
  // This comes before any page or frame exists. After Started this process ends with 0 and the
  // copy carries on; the copy parses its own command line, which holds only "/VOX:".
  switch (RunFromLocalCopy(programPath, scriptPath, hooks)) {
    case LocalCopy::RunHere: break;
    case LocalCopy::Started: return 0;
    case LocalCopy::Failed: ReportCopyFailure(); return 1;
  }

  ui::CProgressPage progress;
  std::unique_ptr<CMainFrame> frame;
  // Only an install has a frame. The other modes leave it null, and the page runner and the splash
  // code are handed that pointer as it is.
  if (line.mode == SetupMode::Install) frame = std::make_unique<CMainFrame>();
  ui::CQtPageRunner pages(frame.get(), &progress);
  FrameRunner runner(pages, frame.get());
  CSetupWizard wizard(runner);
  // The wizard gets the resolved script path here, while the runs below get the raw "/VOX:" text,
  // which is empty without the switch.
  wizard.SetProgramPath(scriptPath);
  bool ok = false;
  switch (line.mode) {
    case SetupMode::Install: {
      ui::CSetupSplash::EnableSplash(true);
      ui::CSetupSplash::ShowSplash(PathFolder(scriptPath), frame.get());
      // The pause is taken only when a splash is really up, so a medium without one causes no
      // delay.
      if (ui::CSetupSplash::SplashShown()) Wait(1500);
      frame->showMaximized();
      ok = wizard.RunInstall(line.vox);
      frame->hide();
      break;
    }
    case SetupMode::Remove: ok = wizard.RunRemove(line.vox); break;
    case SetupMode::Status: ok = wizard.RunStatus(line.vox); break;
  }
  if (wizard.RebootRequested()) {
    // After a removal the server runs the removed programs: it is stopped, nothing started.
    std::string dir;
    std::string host;
    // Without the token `host` stays empty. A removal is not affected, since StopOnly returns
    // before the directory is used.
    if (wizard.Script().GetToken("InstallDir", dir, false)) {
      wizard.Script().ExpandTokens(dir);
      ToHostPath(dir, host);
    }
    const ServerRestart what =
        line.mode == SetupMode::Remove ? ServerRestart::StopOnly : ServerRestart::StopAndStartInstalled;
    // A failed restart makes the exit code 1 even if the run itself succeeded.
    if (!RestartEngineServer(host, what)) ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace orbi::setup::app
