// Helpers of the installer pages' tests: a script and engine over a temporary folder,
// clicks on controls by id, and a driver that answers each modal page as it opens.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "setup/engine/tests/test_files.h"
#include "setup/ui/pages.h"

namespace orbi::setup::ui::testing {

using setup::testing::Folder;
using setup::testing::Write;

// A parsed script with its destinations expanded, its engine, and the context a page
// gets (the set-directory routine).
struct ScriptRig {
  explicit ScriptRig(const std::string& text) {
    parsed = script.ParseText(text);
    script.ExpandAll(true, false);
    engine.SetScript(&script);
    context.routine = SetDirectoryRoutine;
    context.script = &script;
    context.engine = &engine;
  }
  std::size_t Header(const std::string& name) const {
    const auto& items = script.Items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if ((items[i].flags & flag::kHeader) && items[i].name == name) return i;
    return items.size();
  }
  bool parsed = false;
  CInstallScript script;
  CInstallEngine engine;
  WorkerContext context;
};

inline QAbstractButton* ButtonOf(QWidget* page, int id) { return qobject_cast<QAbstractButton*>(FindControl(page, id)); }

inline void Click(QWidget* page, int id) {
  QAbstractButton* b = ButtonOf(page, id);
  if (b) QTest::mouseClick(b, Qt::LeftButton);
}

// One modal window expected: its dialog number, the mode of a multi-purpose page (-1:
// any), and what to do with it.
struct Step {
  int dialog;
  int mode;
  std::function<void(QWidget*)> act;
};

// Runs `open` (which shows modal pages) and answers each page that opens with the next
// step. A page that does not match, or one past the steps, is ended with PR_NONE and
// noted in `unexpected`.
class ModalDriver {
 public:
  explicit ModalDriver(std::vector<Step> steps) : steps_(std::move(steps)) {}
  std::vector<std::string> unexpected;
  std::size_t Done() const { return next_; }
  // A page the test's own code ends (the progress page): left alone.
  void Leave(int dialog) { left_.push_back(dialog); }

  void Run(const std::function<void()>& open) {
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [this] { Poll(); });
    poll.start();
    open();
    poll.stop();
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (busy_ || !modal || !modal->isVisible() || Acting(modal)) return;
    const int dialog = modal->property("dialogId").toInt();
    auto* modePage = dynamic_cast<CModePage*>(modal);
    const int mode = modePage ? modePage->Mode() : -1;
    busy_ = true;
    // Acted on after this timer's slot returns: a click may open a nested modal page that
    // this timer must answer too. A page that closed or lost its place meanwhile is looked
    // at again by the next poll.
    QTimer::singleShot(0, &guard_, [this, page = QPointer<QWidget>(modal), dialog, mode] {
      busy_ = false;
      if (!page || !page->isVisible() || QApplication::activeModalWidget() != page || Acting(page)) return;
      QWidget* modal = page;
      if (std::find(left_.begin(), left_.end(), dialog) != left_.end()) return;
      if (next_ < steps_.size() && steps_[next_].dialog == dialog &&
          (steps_[next_].mode < 0 || steps_[next_].mode == mode)) {
        const Step& step = steps_[next_++];
        // A step that runs the event loop while it waits keeps its page open: the polls leave
        // that page alone until the step returns (a page the step opens is answered as usual).
        acting_.push_back(modal);
        step.act(modal);
        acting_.pop_back();
        return;
      }
      unexpected.push_back("dialog " + std::to_string(dialog) + " mode " + std::to_string(mode) + " at step " +
                           std::to_string(next_));
      if (auto* d = qobject_cast<QDialog*>(modal)) d->done(PR_NONE);
    });
  }

  bool Acting(QWidget* page) const { return std::find(acting_.begin(), acting_.end(), page) != acting_.end(); }

  QObject guard_;  // the pending act goes with the driver
  std::vector<QWidget*> acting_;  // pages whose step is running (nested steps on top)
  std::vector<Step> steps_;
  std::vector<int> left_;
  std::size_t next_ = 0;
  bool busy_ = false;
};

inline Step ClickOn(int dialog, int mode, int id) {
  return {dialog, mode, [id](QWidget* w) { Click(w, id); }};
}

}  // namespace orbi::setup::ui::testing
