// The wizard controller driven through the real pages by clicks: each modal page answered
// as it opens takes the same pages and ends as the scripted runner does, for the personal
// and the compact path. The copy runs under the real progress page.
#include <gtest/gtest.h>

#include <QRadioButton>
#include <filesystem>

#include "setup/ui/tests/page_test_kit.h"
#include "setup/wizard/setup_wizard.h"
#include "setup/wizard/tests/scripted_runner.h"

namespace orbi::setup::ui {
namespace {

namespace fs = std::filesystem;
using setup::testing::Answer;
using setup::testing::Bytes;
using setup::testing::ScriptedRunner;
using testing::ClickOn;
using testing::Folder;
using testing::ModalDriver;
using testing::Step;
using testing::Write;

// Notes each page the controller asks for, then lets the real pages show it.
class Recording final : public IPageRunner {
 public:
  // Keeps only a reference, so the wrapped runner has to live at least as long as this object.
  explicit Recording(IPageRunner& pages) : pages_(pages) {}
  int Show(PageRequest& request, CWizardPages& runner) override {
    // Noted before the call, as Show returns only after the page is answered and gets the request
    // by a reference it may write to. The list thus holds the pages in the order they were asked
    // for.
    shown.push_back(request.page);
    return pages_.Show(request, runner);
  }
  void ShowStage(int stage) override {
    stages.push_back(stage);
    pages_.ShowStage(stage);
  }
  void SetTitle(const std::string& title) override { pages_.SetTitle(title); }
  std::vector<int> shown, stages;

 private:
  IPageRunner& pages_;
};

std::string PathScript(const Folder& dir) {
  return "// VOX Version: 1.0.0.2;\n[Program, \"The program\", TCP];\nSource=\"" + dir.script("media") + "\\\";\n"
         "a.txt, $InstallDir$\\a.txt, 5, A;\n[Sounds, \"The sounds\", TP];\nb.txt, $InstallDir$\\b.txt, 5;\n"
         "[Settings];\n$Title$=\"Orbi\";\n$InstallDir$=\"" + dir.script("Orbi") + "\";\n"
         "$InstallKeyRoot$=\"Software\\Test\\Uninstall\";\n$CustomInstall$=\"R\";\n";
}

// What the two ways of running are compared by. An empty b means the sounds file was not
// installed.
struct Outcome {
  bool installed = false;
  bool reboot = false;
  std::vector<int> shown, stages;
  std::string a, b;
};

// The media folder with its two files and the script.
void WriteMedia(const Folder& dir) {
  // Five bytes each, the size the script gives for both files.
  Write(dir / "media/a.txt", "aaaaa");
  Write(dir / "media/b.txt", "bbbbb");
  Write(dir / "media/Install.Vox", PathScript(dir));
}

Outcome Scripted(const std::vector<Answer>& answers) {
  Folder dir;
  WriteMedia(dir);
  ScriptedRunner runner(answers);
  CSetupWizard wizard(runner);
  // A fixed processor, the same in both runs, so neither depends on the machine the test runs on.
  wizard.SetCpuProbe([] { return std::optional<CpuId>(CpuId{0x0633, 1u << 23}); });
  Outcome out;
  out.installed = wizard.RunInstall(dir / "media/Install.Vox");
  out.reboot = wizard.RebootRequested();
  out.shown = runner.shown;
  out.stages = runner.stages;
  // The files are read while dir is still in scope, since each run has a folder of its own.
  out.a = Bytes(dir / "Orbi/a.txt");
  out.b = Bytes(dir / "Orbi/b.txt");
  return out;
}

// The driver lives only inside this function, so its list of unexpected pages and its count of
// steps go out through the two references.
Outcome Clicked(const std::vector<Step>& steps, std::vector<std::string>& unexpected, std::size_t& done) {
  Folder dir;
  WriteMedia(dir);
  CProgressPage progress;
  CQtPageRunner pages(nullptr, &progress);
  Recording recording(pages);
  CSetupWizard wizard(recording);
  wizard.SetCpuProbe([] { return std::optional<CpuId>(CpuId{0x0633, 1u << 23}); });
  Outcome out;
  ModalDriver driver(steps);
  driver.Leave(108);  // ends when the copy is done
  driver.Run([&] { out.installed = wizard.RunInstall(dir / "media/Install.Vox"); });
  unexpected = driver.unexpected;
  done = driver.Done();
  out.reboot = wizard.RebootRequested();
  out.shown = recording.shown;
  out.stages = recording.stages;
  out.a = Bytes(dir / "Orbi/a.txt");
  out.b = Bytes(dir / "Orbi/b.txt");
  return out;
}

TEST(SetupPages, TheControllerThroughThePagesByClicks) {
  // The scripted counterpart of checking radio button 1018 on the setup type page, which gives
  // type 1.
  auto compact = [](PageRequest& r, CWizardPages&) { r.setupType = 1; };
  struct Path {
    const char* name;
    std::vector<Answer> answers;
    std::vector<Step> steps;
    const char* b;  // the sounds option's file
  };
  const Step chooseCompact{105, -1, [](QWidget* w) {
                             qobject_cast<QRadioButton*>(FindControl(w, 1018))->setChecked(true);
                             testing::Click(w, ID_NEXT);
                           }};
  // Each answer has its click in the same place of the list: page 15 is dialog 105, 2 is 103, 16
  // is 134, and pages 1 and 5 are both dialog 110. Personal goes on to the options page and
  // compact to the location page. The restart page is finished without touching a radio button,
  // and Yes must be its preset.
  const std::vector<Path> paths = {
      {"personal",
       {{1, PR_AGREE}, {15, PR_NEXT}, {2, PR_NEXT}, {5, PR_FINISH}, {8, PR_OK}, {WP_RESTART, PR_YES}},
       {ClickOn(110, 1, 1009), ClickOn(105, -1, ID_NEXT), ClickOn(103, -1, ID_NEXT), ClickOn(110, 5, 1009),
        ClickOn(109, 8, 1027), ClickOn(131, -1, ID_FINISH)},
       "bbbbb"},
      {"compact",
       {{1, PR_AGREE}, {15, PR_NEXT, compact}, {16, PR_NEXT}, {5, PR_FINISH}, {8, PR_OK}, {WP_RESTART, PR_YES}},
       {ClickOn(110, 1, 1009), chooseCompact, ClickOn(134, -1, ID_NEXT), ClickOn(110, 5, 1009), ClickOn(109, 8, 1027),
        ClickOn(131, -1, ID_FINISH)},
       ""},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    const Outcome scripted = Scripted(p.answers);
    std::vector<std::string> unexpected;
    std::size_t done = 0;
    const Outcome clicked = Clicked(p.steps, unexpected, done);
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    // Fewer steps done than listed would mean that a page of the path never opened.
    EXPECT_EQ(done, p.steps.size());
    EXPECT_TRUE(scripted.installed);
    EXPECT_EQ(clicked.installed, scripted.installed);
    EXPECT_EQ(clicked.reboot, scripted.reboot);
    EXPECT_TRUE(clicked.reboot);
    EXPECT_EQ(clicked.shown, scripted.shown);
    EXPECT_EQ(clicked.stages, scripted.stages);
    // Checked against fixed values as well as against the scripted run, as two runs that both
    // copied nothing would agree with each other.
    EXPECT_EQ(clicked.a, "aaaaa");
    EXPECT_EQ(clicked.a, scripted.a);
    EXPECT_EQ(clicked.b, p.b);
    EXPECT_EQ(clicked.b, scripted.b);
  }
}

}  // namespace
}  // namespace orbi::setup::ui
