// The progress page offscreen under a scripted worker: the time text, the banners spread
// over the bytes, the worker's questions and the Exit with its hold and stop; the banner
// window's backdrop and title.
#include <gtest/gtest.h>

#include <QLabel>

#include <QImage>
#include <atomic>
#include <thread>

#include "setup/ui/tests/page_test_kit.h"
#include "testing/qt_modal.h"

namespace orbi::setup::ui {
namespace {

using testing::Click;
using testing::ClickOn;
using testing::Folder;
using testing::ModalDriver;
using testing::Step;
using testing::Write;

constexpr std::uint64_t kMB = 1024 * 1024;

// The expected seconds are the time left rounded down to a multiple of five, plus five. In the
// first row, half the bytes took 3,661 s, so 3,661 s are left, and 3,660 + 5 = 3,665 s reads as 1
// hour, 1 minute, 05 seconds. Without a total or without progress there is no ratio to work from,
// so a dash is expected.
TEST(SetupProgress, TimeTextTable) {
  const struct {
    std::uint64_t total, done;
    std::int64_t elapsed;
    const char* shown;
  } rows[] = {
      {1000, 500, 3661, "Time Remaining: 1 hour, 1 minute, 05 seconds"},  // 3,661 s left
      {1000, 500, 60, "Time Remaining: 1 minute, 05 seconds"},
      {1000, 1000, 500, "Time Remaining: 05 seconds"},  // nothing left: 0 s
      {0, 0, 100, "Time Remaining: -"},
      {1000, 0, 100, "Time Remaining: -"},
      {3, 2, 100, "Time Remaining: 55 seconds"},  // a ratio of 1.5: 50 s left
      {1000, 500, 2 * 86400 + 2 * 3600 + 2 * 60, "Time Remaining: 2 days, 02 hours, 02 minutes, 05 seconds"},
      {1000, 2000, 100, "Time Remaining: 05 seconds"},  // more done than planned
  };
  for (const auto& r : rows) EXPECT_EQ(TimeRemainingText(r.total, r.done, r.elapsed), r.shown) << r.total << " " << r.done;
}

// A scripted worker: `routine` gets the context with the page's sink and control.
struct Rig {
  explicit Rig(std::function<void(WorkerContext&)> body) : runner(page) {
    WorkerContext c;
    // The body is captured by value, because the routine is stored in the context and called after
    // this constructor has returned.
    c.routine = [body](WorkerContext& context) {
      body(context);
      return 0;
    };
    runner.SetContext(c);
  }
  int Run(PageRequest& request, std::vector<Step> steps = {}) {
    ModalDriver driver(std::move(steps));
    // Without this the driver would take the progress page itself for an unexpected window and end
    // it with PR_NONE.
    driver.Leave(108);
    int result = PR_NONE;
    driver.Run([&] { result = page.Show(request, runner); });
    // The tests read plain locals that the worker's body wrote, so the worker must be joined
    // before Run returns.
    runner.JoinWorker();
    unexpected = driver.unexpected;
    return result;
  }
  CProgressPage page;
  // Declared after `page` because its constructor takes the page: members are built in declaration
  // order and destroyed in reverse.
  CWizardPages runner;
  std::vector<std::string> unexpected;
};

PageRequest ProgressRequest(std::uint64_t total) {
  PageRequest r;
  r.page = WP_PROGRESS;
  r.kind = PageKind::Progress;
  r.totalBytes = total;
  return r;
}

// The ASSERT leaves only this helper; the calling test records the failure and goes on.
void WriteBanner(const std::string& path) {
  QImage image(32, 16, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
}

TEST(SetupProgress, BannersSpreadOverTheBytesAndCompactKeepsOne) {
  Folder dir;
  // The mixed case checks both the name match and the order: upper case sorts before lower case,
  // so C comes first, then a, then b.
  for (const char* name : {"banner_b.BMP", "Banner_a.bmp", "BANNER_C.BMP"}) WriteBanner(dir / name);
  // Neither of these two may be listed: the first lacks the banner prefix, the second the bmp
  // extension.
  Write(dir / "other.bmp", "x");
  Write(dir / "BANNER.txt", "x");
  for (int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    std::vector<int> shown;  // the banners shown after 0, 100, 200 and 300 MB
    // The body needs the rig that is still being constructed, so it goes through this pointer,
    // which must be set before Run starts the routine.
    Rig* self = nullptr;
    Rig rig([&](WorkerContext& c) {
      for (int i = 0; i < 3; ++i) {
        c.sink->Progress(static_cast<std::int64_t>(100 * kMB));
        // Read straight after Progress, so the expected values hold only if the page has taken the
        // report by the time that call returns.
        shown.push_back(self->page.BannerIndex());
      }
      c.sink->Done();
    });
    self = &rig;
    PageRequest request = ProgressRequest(300 * kMB);
    request.bannerFolder = ToScriptPath(dir.path());
    request.keepBanners = keep;
    EXPECT_EQ(rig.Run(request), PR_OK);
    const std::vector<std::string> all = {"BANNER_C.BMP", "Banner_a.bmp", "banner_b.BMP"};
    EXPECT_EQ(rig.page.BannerNames(), keep ? std::vector<std::string>{all[0]} : all);
    // Indexes count from 1 and Progress adds up its amounts. Three banners over 300 MB get 100 MB
    // each: after 100 MB the second shows, after 200 MB the third, and at 300 MB the index stays
    // at 3 instead of passing the last one.
    EXPECT_EQ(shown, (keep ? std::vector<int>{1, 1, 1} : std::vector<int>{2, 3, 3}));
    EXPECT_FALSE(rig.page.InformationShown());
    EXPECT_EQ(rig.page.Position(), 100);
  }
}

TEST(SetupProgress, WithoutBannersTheFillerShowsAndANilTotalFillsTheBar) {
  std::vector<std::string> times;
  Rig* self = nullptr;
  Rig rig([&](WorkerContext& c) {
    c.sink->Progress(0);
    // Taken before Done, while the run is still open: a total of zero gives no estimate.
    times.push_back(self->page.TimeText().toStdString());
    c.sink->Done();
  });
  self = &rig;
  PageRequest request = ProgressRequest(0);
  EXPECT_EQ(rig.Run(request), PR_OK);
  EXPECT_TRUE(rig.page.InformationShown());
  EXPECT_EQ(rig.page.Position(), 100);
  EXPECT_EQ(times, std::vector<std::string>{"Time Remaining: -"});
}

TEST(SetupProgress, OverwriteAnswersHoldForTheWholeRunAndQuestionTimeDoesNotCount) {
  for (const auto& [button, answer] : {std::pair{ID_BUTTON3, PR_YES_TO_ALL}, std::pair{ID_BUTTON4, PR_NO_TO_ALL}}) {
    int got = 0;
    Rig rig([&](WorkerContext& c) {
      got = c.sink->Overwrite("\\opt\\orbi\\kx.so");
      c.sink->Done();
    });
    std::int64_t clock = 1000;
    // The page reads this variable as its time in seconds, so the test moves time forward by hand
    // and needs no real waiting.
    rig.page.SetClock([&clock] { return clock; });
    PageRequest request = ProgressRequest(10);
    // A plain copy, since a lambda cannot capture a structured binding before C++20.
    const int id = button;
    QString question;
    const int result = rig.Run(request, {{109, WP_YES_NO, [&clock, &question, id](QWidget* w) {
                                            clock += 40;  // the question stays up 40 s
                                            // The text is collected before the click, which ends
                                            // the question box.
                                            for (QLabel* l : w->findChildren<QLabel*>()) question += l->text();
                                            Click(w, id);
                                          }}});
    EXPECT_TRUE(rig.unexpected.empty());
    // The worker passes a script path with backslashes; the question must show it with forward
    // slashes, after a tab.
    EXPECT_NE(question.indexOf(QStringLiteral("\t/opt/orbi/kx.so")), -1) << question.toStdString();
    EXPECT_EQ(result, PR_OK);
    EXPECT_EQ(got, answer);
    // The start moves from 1000 to 1040 by the 40 s the question was up, so elapsed time measured
    // from it leaves the wait out.
    EXPECT_EQ(rig.page.StartTime(), 1040);
  }
}

TEST(SetupProgress, DiscQuestionRetryBrowseSkipAndAbort) {
  Folder dir;
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::string path;
    int result;
  };
  // A button id means something different in each mode: on the disc question 1 is browse, 2 retry,
  // 3 skip and 4 abort, while on the yes/no box 3 is yes and 4 is no.
  const std::vector<Row> rows = {
      {"retry", {ClickOn(109, WP_MEDIA, ID_BUTTON2)}, "PROGDIR", PR_OK},
      {"skip", {ClickOn(109, WP_MEDIA, ID_BUTTON3)}, "&Skip", PR_OK},
      {"browse",
       {ClickOn(109, WP_MEDIA, ID_BUTTON1), {111, CHOOSE_MEDIA, [&dir](QWidget* w) {
                                              auto* chooser = static_cast<CFolderChooser*>(w);
                                              // A failed ASSERT leaves only this step with the
                                              // chooser still open; the driver's next poll then
                                              // notes it as unexpected and ends it, so the run
                                              // does not hang.
                                              ASSERT_TRUE(chooser->Tree()->SelectPath(dir.path(), true));
                                              Click(w, ID_BUTTON3);
                                            }}},
       dir.path(),
       PR_OK},
      {"browse cancelled", {ClickOn(109, WP_MEDIA, ID_BUTTON1), ClickOn(111, CHOOSE_MEDIA, ID_BUTTON4)}, "PROGDIR",
       PR_OK},
      // Abort asks to cancel; No lets the worker go on with a retry.
      {"abort, no", {ClickOn(109, WP_MEDIA, ID_BUTTON4), ClickOn(109, WP_YES_NO, ID_BUTTON4)}, "PROGDIR", PR_OK},
      {"abort, yes", {ClickOn(109, WP_MEDIA, ID_BUTTON4), ClickOn(109, WP_YES_NO, ID_BUTTON3)}, "PROGDIR", PR_EXIT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path;
    bool finished = false;
    Rig rig([&](WorkerContext& c) {
      path = "\\\\media\\disc2\\DATA2.CAB";
      if (!c.control->Pass()) return;
      // Media takes the path by reference and replaces it with the answer: a folder, PROGDIR for a
      // retry or &Skip.
      c.sink->Media(2, path);
      // After a confirmed abort Pass returns false, so the body leaves without Done and `finished`
      // stays false.
      if (!c.control->Pass()) return;
      finished = true;
      c.sink->Done();
    });
    PageRequest request = ProgressRequest(10);
    EXPECT_EQ(rig.Run(request, row.steps), row.result);
    EXPECT_TRUE(rig.unexpected.empty()) << (rig.unexpected.empty() ? "" : rig.unexpected.front());
    EXPECT_EQ(path, row.path);
    EXPECT_EQ(finished, row.result == PR_OK);
  }
}

TEST(SetupProgress, ExitHoldsTheWorkerAndYesStopsItBeforeItsNextMessage) {
  std::atomic<int> sent{0};
  std::atomic<bool> waiting{false};
  std::atomic<bool> endedByStop{false};
  Rig rig([&](WorkerContext& c) {
    // The loop has no end of its own and never sends Done; only a false Pass gets the worker out.
    for (;;) {
      // Set just around Pass, so it stays true for as long as the hold keeps the worker inside
      // that call.
      waiting = true;
      const bool go = c.control->Pass();
      waiting = false;
      if (!go) break;
      c.sink->Progress(1);
      ++sent;
    }
    endedByStop = c.control->Stopped();
  });
  PageRequest request = ProgressRequest(1000000);
  // Stays -1 if the question is never answered, which the final comparison with `sent` cannot
  // match.
  int atYes = -1;
  // Exit once the worker has sent a few messages; Yes once it waits on the hold.
  QTimer exitSoon;
  QObject::connect(&exitSoon, &QTimer::timeout, [&] {
    // Exit is clicked only while the progress page is the top modal window, not while a question
    // covers it.
    if (sent >= 3 && rig.page.isVisible() && QApplication::activeModalWidget() == &rig.page) {
      exitSoon.stop();
      Click(&rig.page, ID_EXIT);
    }
  });
  exitSoon.start(5);
  const int result = rig.Run(request, {{109, WP_YES_NO, [&](QWidget* w) {
                                          // Answered even when the wait fails, so the run ends.
                                          EXPECT_TRUE(orbi::testing::PumpUntil([&] { return waiting.load(); }, 60000));
                                          atYes = sent;
                                          Click(w, ID_BUTTON3);
                                        }}});
  EXPECT_TRUE(rig.unexpected.empty());
  EXPECT_EQ(result, PR_EXIT);
  EXPECT_TRUE(endedByStop);
  // The count has not moved since Yes was clicked, so the held worker was stopped without sending
  // one more message.
  EXPECT_EQ(sent.load(), atYes);
}

TEST(SetupProgress, AFailedRunEndsWithoutResultAndGivesItsReport) {
  Rig rig([](WorkerContext& c) { c.sink->Failed("a.txt: cannot be written"); });
  PageRequest request = ProgressRequest(10);
  // PR_NONE is also the value Run starts with, so the report below is what shows that the failure
  // reached the request.
  EXPECT_EQ(rig.Run(request), PR_NONE);
  EXPECT_EQ(request.errorReport, "a.txt: cannot be written");
}

// Stands in for the font measurement: a character is half as wide as the font is high, rounded
// down.
int HalfHeight(int height, void*) { return height / 2; }

TEST(SetupBanner, BandsTitleAndFontFit) {
  EXPECT_EQ(BannerBandColour(0), (Rgb{0, 0, 255}));
  // Red and green are twice the band number and blue stays at 255, so band 64 gives 128.
  EXPECT_EQ(BannerBandColour(64), (Rgb{128, 128, 255}));
  EXPECT_EQ(BannerBandColour(126), (Rgb{252, 252, 255}));
  EXPECT_EQ(BannerTitle("OrbiStudio Installation"), "OrbiStudio");
  EXPECT_EQ(BannerTitle("OrbiStudio Setup"), "");
  // 20 characters of half the height each take at most 600 of 1,000 pixels from 60 down.
  EXPECT_EQ(FitTitleHeight(100, 20, 1000, HalfHeight, nullptr), 60);
  // The height falls in steps of two: 63 gives 20 * 31 = 620, too wide, and 61 gives 20 * 30 =
  // 600, which fits. An even start passes over 61, which is why 100 ends at 60.
  EXPECT_EQ(FitTitleHeight(63, 20, 1000, HalfHeight, nullptr), 61);
  EXPECT_EQ(FitTitleHeight(40, 20, 1000, HalfHeight, nullptr), 40);
  EXPECT_EQ(FitTitleHeight(40, 20, 0, HalfHeight, nullptr), 2);  // no room: ends all the same
}

TEST(SetupBanner, TheWindowPaintsTheBandsAndDrawsOnlyAnInstallationTitle) {
  CBannerWindow window;
  window.resize(800, 600);
  window.SetTitle(QStringLiteral("OrbiStudio Setup"));
  EXPECT_TRUE(window.DrawnTitle().isEmpty());
  EXPECT_EQ(window.TitleHeight(), 0);
  // The window is never shown; grab renders a hidden widget too, at the size set above.
  const QImage plain = window.grab().toImage();
  EXPECT_EQ(plain.pixelColor(400, 0), QColor(0, 0, 255));
  const QColor bottom = plain.pixelColor(400, 599);
  EXPECT_GE(bottom.red(), 250);
  EXPECT_GE(bottom.green(), 250);
  EXPECT_EQ(bottom.blue(), 255);

  window.SetTitle(QStringLiteral("OrbiStudio Installation"));
  EXPECT_EQ(window.DrawnTitle(), QStringLiteral("OrbiStudio"));
  EXPECT_GT(window.TitleHeight(), 0);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("OrbiStudio Installation"));
  const QImage titled = window.grab().toImage();
  // The title must change the top left area and leave the lowest 200 rows exactly as they were.
  EXPECT_NE(titled.copy(0, 0, 400, 200), plain.copy(0, 0, 400, 200));
  EXPECT_EQ(titled.copy(0, 400, 800, 200), plain.copy(0, 400, 800, 200));
}

}  // namespace
}  // namespace orbi::setup::ui
