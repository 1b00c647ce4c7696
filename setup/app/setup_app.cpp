// The installer's start-up: the frame with the banner, the mode's run and the restart.
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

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

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int ReportCopyFailure(QWidget* owner) {
  ui::CQueryBox box(owner);
  box.SetText(kCopyFailed);
  return box.Ask(WP_NOTICE);
}

bool RestartEngineServer(const std::string& programDirectory) {
  const std::string server = PathJoin(programDirectory, "Msgpump32");
  if (::access(server.c_str(), X_OK) != 0) return false;
  // The server waits at most 30 s for the running one to end.
  RunProcess(server, {"--stop"}, 40000);
  return StartDetached(server, {}, programDirectory);
}

int RunSetup(const std::string& programPath, const std::vector<std::string>& words, const LocalCopyHooks& hooks) {
  // The installer works for the user who runs it: another user's home or state folder
  // (as after "sudo -E") ends it.
  if (HomeDirectory().empty() || RuntimeDirectory().empty()) {
    std::fprintf(stderr, "setup: %s\n", FolderRefusal().c_str());
    return 1;
  }
  const CommandLine line = ParseCommandLine(words);
  const std::string scriptPath = ScriptPathFor(programPath, line.vox);
  switch (RunFromLocalCopy(programPath, scriptPath, hooks)) {
    case LocalCopy::RunHere: break;
    case LocalCopy::Started: return 0;
    case LocalCopy::Failed: ReportCopyFailure(); return 1;
  }

  ui::CProgressPage progress;
  std::unique_ptr<CMainFrame> frame;
  if (line.mode == SetupMode::Install) frame = std::make_unique<CMainFrame>();
  ui::CQtPageRunner pages(frame.get(), &progress);
  FrameRunner runner(pages, frame.get());
  CSetupWizard wizard(runner);
  wizard.SetProgramPath(scriptPath);
  bool ok = false;
  switch (line.mode) {
    case SetupMode::Install: {
      ui::CSetupSplash::EnableSplash(true);
      ui::CSetupSplash::ShowSplash(PathFolder(scriptPath), frame.get());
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
    std::string dir;
    std::string host;
    if (wizard.Script().GetToken("InstallDir", dir, false)) {
      wizard.Script().ExpandTokens(dir);
      if (ToHostPath(dir, host)) RestartEngineServer(host);
    }
  }
  return ok ? 0 : 1;
}

}  // namespace orbi::setup::app
