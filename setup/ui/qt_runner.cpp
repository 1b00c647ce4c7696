// The page runner over the Qt pages: each kind's page made on first use and reused, its
// inputs set from the request, run modally, its outputs written back.
#include <QApplication>

#include "setup/ui/pages.h"

namespace orbi::setup::ui {

// The step panel is made at once, unlike the pages, because ShowStage and SetTitle use it without
// a check. The progress runner is borrowed and may be null.
CQtPageRunner::CQtPageRunner(QWidget* owner, IPageRunner* progress)
    : owner_(owner), progress_(progress), steps_(std::make_unique<CStepPanel>(owner)) {
  steps_->hide();
}

CQtPageRunner::~CQtPageRunner() = default;

int CQtPageRunner::Show(PageRequest& request, CWizardPages& runner) {
  switch (request.kind) {
    case PageKind::Text:
      if (!text_) text_ = std::make_unique<CTextPage>(request.mode, owner_);
      text_->SetText(request.text);
      // The constructor's mode counts for the first request alone; a reused page needs it set each
      // time.
      text_->SetMode(request.mode);
      return text_->exec();
    case PageKind::Query:
      if (!query_) query_ = std::make_unique<CQueryBox>(owner_);
      query_->SetText(request.text);
      return query_->Ask(request.mode);
    case PageKind::Restart:
      if (!restart_) restart_ = std::make_unique<CRestartPage>(owner_);
      restart_->SetText(request.text);
      restart_->SetStopOnly(request.mode == RESTART_STOP_ONLY);
      return restart_->Run();
    case PageKind::SetupType: {
      if (!type_) type_ = std::make_unique<CSetupTypePage>(owner_);
      type_->SetType(request.setupType);
      const int result = type_->exec();
      // Written back whatever the result, so a caller sees the choice even when the page was left
      // by another button; the folders below are treated alike.
      request.setupType = type_->Type();
      return result;
    }
    case PageKind::Location: {
      if (!location_) location_ = std::make_unique<CLocationPage>(owner_);
      location_->SetDirectories(request.installDir, request.optionalDir);
      location_->SetMode(request.page);
      location_->SetContext(runner.Context());
      location_->SetHeading(request.heading);
      // Prepare comes after all the setters and right before exec, so that it works from this
      // request's folders, mode and context and not from those of the last one.
      location_->Prepare();
      const int result = location_->exec();
      request.installDir = location_->installDir;
      request.optionalDir = location_->optionalDir;
      return result;
    }
    case PageKind::Options: {
      if (!options_) options_ = std::make_unique<COptionsPage>(owner_);
      options_->SetDirectories(request.installDir, request.optionalDir);
      options_->SetContext(runner.Context());
      for (const OptionEntry& e : request.options) options_->AddOption(e);
      options_->Prepare();
      const int result = options_->exec();
      request.installDir = options_->InstallDir();
      request.optionalDir = options_->OptionalDir();
      return result;
    }
    // The progress page gets the whole request and the runner, since it starts the worker itself
    // and writes its error report back. Without a progress runner the answer is PR_NONE, as for an
    // unknown kind.
    case PageKind::Progress: return progress_ ? progress_->Show(request, runner) : PR_NONE;
  }
  return PR_NONE;
}

void CQtPageRunner::ShowStage(int stage) { steps_->ShowStep(stage); }

void CQtPageRunner::SetTitle(const std::string& title) { steps_->setWindowTitle(QString::fromStdString(title)); }

}  // namespace orbi::setup::ui
