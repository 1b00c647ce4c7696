// A page runner for tests: each page is answered from a list (and may change the runner's
// state or the request's outputs); the progress page runs the context's routine on a
// worker thread with a recording sink, and can confirm an Exit at a given progress report
// or when the worker's code (a fault hook) presses it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/wizard/page_runner.h"

namespace orbi::setup::testing {

struct Answer {
  int page;    // the page expected
  int result;  // its result
  std::function<void(PageRequest&, CWizardPages&)> act = nullptr;  // before it ends
};

class ScriptedRunner final : public IPageRunner {
 public:
  explicit ScriptedRunner(std::vector<Answer> list = {}) : answers(std::move(list)) {}

  // Every page shown, the progress page included, with its request as it came.
  std::vector<int> shown;
  std::vector<PageRequest> requests;
  std::vector<int> stages;
  std::string title;
  std::vector<Answer> answers;  // the progress page takes none
  std::size_t next = 0;

  // The progress page: at report `exitAtReport` (0: never) the Exit question is answered
  // with `exitAnswer`; the overwrite question with `overwriteAnswer`.
  int exitAtReport = 0;
  int exitAnswer = PR_YES;
  int overwriteAnswer = PR_NONE;
  int reports = 0;
  // Called once the progress page has ended and its worker with it.
  std::function<void()> afterProgress;

  // From the worker's thread while the progress page runs: Exit pressed and answered with
  // `exitAnswer`, as at a report; returns once the page has done so.
  void PressExit() {
    if (sink_) sink_->AskExit();
  }

  int Show(PageRequest& request, CWizardPages& runner) override {
    shown.push_back(request.page);
    requests.push_back(request);
    if (request.kind == PageKind::Progress) return RunProgress(request, runner);
    if (next >= answers.size()) throw std::runtime_error("no answer left for page " + std::to_string(request.page));
    const Answer& a = answers[next++];
    if (a.page != request.page)
      throw std::runtime_error("page " + std::to_string(request.page) + " shown where " + std::to_string(a.page) +
                               " was expected");
    if (a.act) a.act(request, runner);
    return a.result;
  }
  void ShowStage(int stage) override { stages.push_back(stage); }
  void SetTitle(const std::string& text) override { title = text; }

  // The pages shown with the given kind's requests, texts of the query box by page.
  std::vector<std::string> Texts(int page) const {
    std::vector<std::string> out;
    for (const PageRequest& r : requests)
      if (r.page == page) out.push_back(r.text);
    return out;
  }

 private:
  class Sink final : public IInstallSink {
   public:
    explicit Sink(ScriptedRunner& owner) : owner_(owner) {}
    void Progress(std::int64_t) override {
      if (++owner_.reports == owner_.exitAtReport) AskExit();
    }
    void AskExit() {
      std::unique_lock lock(mutex);
      exitAsked = true;
      changed.notify_all();
      changed.wait(lock, [&] { return exitHandled; });
    }
    void Done() override { End(false, {}); }
    void Failed(const std::string& text) override { End(true, text); }
    void Media(int, std::string& path) override { path = "&Skip"; }
    int Overwrite(const std::string&) override { return owner_.overwriteAnswer; }

    std::mutex mutex;
    std::condition_variable changed;
    bool exitAsked = false, exitHandled = false, ended = false, failed = false;
    std::string report;

   private:
    void End(bool failure, const std::string& text) {
      std::lock_guard lock(mutex);
      ended = true;
      failed = failure;
      report = text;
      changed.notify_all();
    }
    ScriptedRunner& owner_;
  };

  int RunProgress(PageRequest& request, CWizardPages& runner) {
    Sink sink(*this);
    CWorkerControl control;
    reports = 0;
    sink_ = &sink;
    if (!runner.StartWorker(&sink, &control)) {
      sink_ = nullptr;
      return PR_NONE;
    }
    int result = PR_OK;
    {
      std::unique_lock lock(sink.mutex);
      sink.changed.wait(lock, [&] { return sink.ended || sink.exitAsked; });
      if (sink.exitAsked && !sink.ended) {
        // The Exit button: hold, ask, stop on Yes.
        control.SetHold(true);
        if (exitAnswer == PR_YES) {
          control.Stop();
          result = PR_EXIT;
        }
        control.SetHold(false);
        sink.exitHandled = true;
        sink.changed.notify_all();
        if (result != PR_EXIT) sink.changed.wait(lock, [&] { return sink.ended; });
      }
      if (result != PR_EXIT && sink.failed) {
        request.errorReport = sink.report;
        result = PR_NONE;
      }
    }
    // The sink lives on this stack: the worker ends before it goes.
    runner.JoinWorker();
    sink_ = nullptr;
    if (afterProgress) afterProgress();
    return result;
  }

  Sink* sink_ = nullptr;
};

}  // namespace orbi::setup::testing
