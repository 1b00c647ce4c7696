// The installer's pages offscreen: every mode row of the text page and the question box
// as shown, Enter and Esc, the step panel, the splash, the texts the runner puts in, the
// restart and setup type pages, and the location and options pages with their panels.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <filesystem>
#include <unistd.h>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <thread>

#include "setup/ui/tests/page_test_kit.h"
#include "testing/qt_modal.h"

namespace orbi::setup::ui {
namespace {

namespace fs = std::filesystem;
using testing::Click;
using testing::ClickOn;
using testing::Folder;
using testing::ModalDriver;
using testing::ScriptRig;
using testing::Write;

// One button of a row: the control id it is found by, its exact text with the & of the mnemonic,
// and the dialog result a click on it must leave. The same id can mean different things: 1009
// gives PR_AGREE in text mode 1 and PR_FINISH in mode 5.
struct ShownButton {
  int id;
  const char* label;
  int result;
};
// The buttons must be listed in the order of kNeutralButtons, because the shown ids are collected
// in that order and compared as a whole list. A null headingStart skips the heading check, and a
// defaultButton of 0 matches no id, so then no shown button may be the default.
struct ModeCase {
  int mode;
  const char* caption;
  const char* headingStart;  // the page's heading (text page) begins so
  std::vector<ShownButton> buttons;
  int defaultButton;
};

// The shown buttons left to right with their labels, the default, the caption; then each
// button's result.
void CheckModeRow(CModePage& page, const ModeCase& c, const std::function<void()>& reset) {
  SCOPED_TRACE(c.mode);
  // The reset runs ahead of every SetMode, so on the text page the text is always in place before
  // the mode is applied.
  reset();
  page.SetMode(c.mode);
  EXPECT_EQ(page.windowTitle().toStdString(), c.caption);
  if (c.headingStart) {
    auto* heading = qobject_cast<QLabel*>(FindControl(&page, ID_HEADING));
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(heading->text().startsWith(QString::fromUtf8(c.headingStart))) << heading->text().toStdString();
  }
  std::vector<int> shown;
  for (int id : kNeutralButtons) {
    auto* b = qobject_cast<QPushButton*>(FindControl(&page, id));
    ASSERT_NE(b, nullptr);
    // isVisible is true only when the page itself is on screen. Nothing here calls show, so the
    // check also requires that SetMode opens the page. A hidden button has to be disabled as well.
    if (!b->isVisible()) {
      EXPECT_FALSE(b->isEnabled()) << id;
      continue;
    }
    shown.push_back(id);
    EXPECT_EQ(b->isDefault(), id == c.defaultButton) << id;
  }
  std::vector<int> expected;
  for (const ShownButton& b : c.buttons) expected.push_back(b.id);
  EXPECT_EQ(shown, expected);
  for (const ShownButton& b : c.buttons) {
    // The click before this one ended the page, so each button gets the mode set afresh.
    reset();
    page.SetMode(c.mode);
    auto* button = qobject_cast<QPushButton*>(FindControl(&page, b.id));
    EXPECT_EQ(button->text().toStdString(), b.label);
    // Clears the result of the previous button, so that a click without effect cannot pass on an
    // old value.
    page.setResult(0);
    Click(&page, b.id);
    EXPECT_EQ(page.result(), b.result) << b.label;
    EXPECT_FALSE(page.isVisible()) << b.label << " ends the page";
  }
}

TEST(SetupPages, TextPageModes) {
  const std::vector<ModeCase> cases = {
      {0, "End User License Agreement", "Please read the following software agreement.",
       {{1009, "I Agree", PR_AGREE}, {1027, "&Exit", PR_DECLINE}}, 1009},
      {1, "End User License Agreement", "Please read the following software agreement.",
       {{1009, "I Agree", PR_AGREE}, {1027, "&Exit", PR_DECLINE}}, 1009},
      {5, "Settings Verification", "Please verify that you wish to install or remove",
       {{1026, "<  &Back", PR_BACK}, {1009, "Finish", PR_FINISH}, {1027, "&Exit", PR_EXIT}}, 1009},
      {12, "System Technical Information", "An error has occured in the installation", {{1027, "&Ok", PR_OK}}, 0},
      {20, "", "Here is a list of errors occurred during installation.", {{1027, "&Ok", PR_OK}}, 0},
      {3, "", "Here is a list of errors occurred during installation.", {{1027, "&Ok", PR_OK}}, 0},
  };
  // One page serves all rows in turn, so anything left over from the mode before would show. After
  // mode 5, with three buttons and 1009 as default, mode 12 must show 1027 alone and no default.
  CTextPage page(1);
  for (const ModeCase& c : cases) CheckModeRow(page, c, [&] { page.SetText("some text"); });
}

TEST(SetupPages, QueryBoxModes) {
  const std::vector<ModeCase> cases = {
      {10, "Installation Query", nullptr, {{1009, "&Yes", PR_YES}, {1027, "&No", PR_NO}}, 0},
      {13, "Installation Media Change", nullptr,
       {{1025, "Browse...", PR_BROWSE}, {1026, "&Retry", PR_RETRY}, {1009, "&Skip", PR_SKIP}, {1027, "Abort", PR_CANCEL}},
       1026},
      {21, "Installation Query", nullptr, {{1009, "Existing", PR_EXISTING}, {1027, "Clean", PR_CLEAN}}, 0},
      {8, "Installation Information", nullptr, {{1027, "&Ok", PR_OK}}, 0},
      {-1, "Installation Information", nullptr, {{1027, "&Ok", PR_OK}}, 0},
  };
  // Here the text is set once and the reset does nothing, so the same box has to go from mode to
  // mode without a new text. The headings are null in this table and are not compared.
  CQueryBox box;
  box.SetText("A question?");
  for (const ModeCase& c : cases) CheckModeRow(box, c, [] {});
  const std::pair<int, QueryIcon> icons[] = {
      {10, QueryIcon::Question}, {13, QueryIcon::Disc}, {21, QueryIcon::Question}, {8, QueryIcon::Information}};
  for (const auto& [mode, icon] : icons) {
    box.SetMode(mode);
    EXPECT_EQ(box.Icon(), icon) << mode;
  }
  // The icon is painted where control 1024 marks it.
  box.SetMode(13);
  const QImage shot = box.grab().toImage();
  // geometry() is relative to the parent, so it fits the coordinates of the grabbed picture only
  // while control 1024 is a direct child of the box. One pixel, 12 right and 18 down from the
  // corner, is compared with the same pixel of the disc bitmap.
  const QRect mark = FindControl(&box, 1024)->geometry();
  const QImage disc = QueryBitmap(QueryIcon::Disc).toImage();
  EXPECT_EQ(shot.pixelColor(mark.topLeft() + QPoint(12, 18)), disc.pixelColor(12, 18));
  box.hide();
}

// Enter and Esc end none of these pages: each stays open without a result.
TEST(SetupPages, EnterAndEscEndNoPageButTheSetupType) {
  // Returns true when the page survived all the keys. It uses open() and not exec(), because
  // open() returns at once and the keys can then be sent from here. They go to the page and also
  // to the button, since QDialog and QPushButton each handle Enter in their own way.
  const auto press = [](QDialog& page, QWidget* focus) {
    page.setResult(0);
    page.open();
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      QTest::keyClick(&page, static_cast<Qt::Key>(key));
      if (focus) QTest::keyClick(focus, static_cast<Qt::Key>(key));
    }
    // Both halves are needed: QDialog::reject, the usual way out by Esc, leaves the result 0, so
    // only the visibility would tell that the page closed. It is read before hide(), which would
    // make it false in any case.
    const bool open = page.isVisible() && page.result() == 0;
    page.hide();
    return open;
  };
  CTextPage text(1);
  text.SetText("licence");
  text.SetMode(1);
  EXPECT_TRUE(press(text, FindControl(&text, 1009))) << "the default button takes no Enter";
  CQueryBox box;
  box.SetMode(13);
  EXPECT_TRUE(press(box, FindControl(&box, 1026)));
  CRestartPage restart;
  EXPECT_TRUE(press(restart, FindControl(&restart, ID_FINISH)));
  CLocationPage location;
  // The directory is given in script form, with backslashes, and before Prepare. The second one,
  // for the optional directory, stays empty.
  location.SetDirectories("\\tmp", "");
  location.Prepare();
  EXPECT_TRUE(press(location, FindControl(&location, ID_NEXT)));
  COptionsPage options;
  options.Prepare();
  EXPECT_TRUE(press(options, FindControl(&options, ID_NEXT)));
  CFolderChooser chooser;
  chooser.path = "/";
  chooser.SetMode(CHOOSE_DESTINATION);
  EXPECT_TRUE(press(chooser, FindControl(&chooser, ID_BUTTON4)));

  // The setup type page keeps both: Enter takes the choice and PR_OK, Esc PR_BACK.
  CSetupTypePage type;
  // The preset 0 differs from the radio button checked next, so the type 1 read after Enter can
  // only come from that choice.
  type.SetType(0);
  type.open();
  qobject_cast<QRadioButton*>(FindControl(&type, 1018))->setChecked(true);
  QTest::keyClick(&type, Qt::Key_Return);
  EXPECT_EQ(type.result(), PR_OK);
  EXPECT_EQ(type.Type(), 1);
  EXPECT_FALSE(type.isVisible());
  type.open();
  QTest::keyClick(&type, Qt::Key_Escape);
  EXPECT_EQ(type.result(), PR_BACK);
  EXPECT_FALSE(type.isVisible());
}

TEST(SetupPages, SetupTypeButtonsAndAPresetWithoutRadio) {
  CSetupTypePage page;
  EXPECT_EQ(page.windowTitle(), "Select Installation Type");
  EXPECT_FALSE(FindControl(&page, 1017)->isVisibleTo(&page)) << "Full is hidden";
  EXPECT_FALSE(FindControl(&page, 1017)->isEnabled());
  const std::pair<int, int> buttons[] = {
      {ID_BACK, PR_BACK}, {ID_NEXT, PR_NEXT}, {ID_FINISH, PR_FINISH}, {ID_EXIT, PR_EXIT}};
  for (const auto& [id, result] : buttons) {
    // The page is used again for every button, so the type is preset each time. Back and Exit must
    // hand the type 1 back just as Next and Finish do.
    page.SetType(1);
    page.open();
    Click(&page, id);
    EXPECT_EQ(page.result(), result) << id;
    EXPECT_EQ(page.Type(), 1);
  }
  // A preset of neither Typical nor Compact checks no radio button: -1 comes back.
  page.SetType(2);
  page.open();
  EXPECT_FALSE(qobject_cast<QRadioButton*>(FindControl(&page, 1019))->isChecked());
  EXPECT_FALSE(qobject_cast<QRadioButton*>(FindControl(&page, 1018))->isChecked());
  // The click makes the page read its radio buttons. With neither checked, the preset 2 is not
  // kept, and a caller must be ready for -1.
  Click(&page, ID_NEXT);
  EXPECT_EQ(page.Type(), -1);
}

TEST(SetupPages, RestartPageAsksForTheEngineServer) {
  CRestartPage page;
  EXPECT_EQ(page.windowTitle(), "Restart Engine Server");
  EXPECT_EQ(qobject_cast<QRadioButton*>(FindControl(&page, 1002))->text(),
            "&Yes, I want to restart the engine server now.");
  EXPECT_EQ(qobject_cast<QRadioButton*>(FindControl(&page, 1001))->text(), "&No, I will restart it later.");
  const std::pair<int, int> cases[] = {{1002, PR_YES}, {1001, PR_NO}};
  for (const auto& [radio, result] : cases) {
    // The same page runs twice, so the second round also shows that the earlier Yes does not
    // stick. Both rounds end by ID_FINISH, and the radio button alone decides between PR_YES and
    // PR_NO.
    int got = 0;
    // Run() blocks in its own event loop, so the answer has to come from the driver while the page
    // is open. The capture is written radio = radio because a structured binding cannot be
    // captured by its plain name in C++17.
    ModalDriver driver({{131, -1, [radio = radio](QWidget* w) {
                           qobject_cast<QRadioButton*>(FindControl(w, radio))->setChecked(true);
                           Click(w, ID_FINISH);
                         }}});
    driver.Run([&] { got = page.Run(); });
    EXPECT_EQ(got, result);
    EXPECT_TRUE(driver.unexpected.empty());
  }
}

TEST(SetupPages, StepPanelShowsAndHides) {
  QWidget frame;
  frame.resize(800, 600);
  // The frame is never shown, and a plain child of a hidden widget is never visible to Qt. The
  // visibility checks below therefore hold only as long as the panel is a window of its own.
  CStepPanel panel(&frame);
  panel.ShowStep(STAGE_VERIFICATION);
  EXPECT_TRUE(panel.isVisible());
  EXPECT_TRUE(panel.Shown());
  EXPECT_EQ(panel.States()[0], StageState::Done);
  EXPECT_EQ(panel.States()[3], StageState::Current);
  panel.ShowStep(STAGE_HIDDEN);
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(panel.Shown());
  // Going back to an earlier stage must set the states anew: stage 0 was Done a moment ago and is
  // Current again, and stage 1 after it is Pending.
  panel.ShowStep(STAGE_LICENCE);
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(panel.States()[0], StageState::Current);
  EXPECT_EQ(panel.States()[1], StageState::Pending);
  // Each stage's label and mark share the top of the layout.
  const std::vector<int> tops = panel.StageTops();
  const int h = FindControl(&panel, 1000)->height();
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(tops[2 * n], StageTop(0, h, panel.height(), n));
    EXPECT_EQ(tops[2 * n + 1], tops[2 * n]);
  }
}

// Counts the key presses that get through to a window of the program. The keys are sent to this
// widget and not to the splash, so a count of 0 means the splash took the key before its delivery.
struct KeyCounter : QWidget {
  int keys = 0;
  void keyPressEvent(QKeyEvent*) override { ++keys; }
};

TEST(SetupPages, SplashSwallowsAKeyAndClosesByItself) {
  Folder dir;
  // The size is an unusual one on purpose of the check below: the splash must take exactly the 64
  // by 48 of its picture.
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkBlue);
  ASSERT_TRUE(picture.save(QString::fromStdString(dir / "SPLASH.BMP"), "BMP"));
  // Not enabled: nothing.
  CSetupSplash::EnableSplash(false);
  CSetupSplash::ShowSplash(dir.path());
  EXPECT_EQ(CSetupSplash::Current(), nullptr);
  // No picture: nothing, and not shown.
  CSetupSplash::EnableSplash(true);
  CSetupSplash::ShowSplash(dir.path() + "/missing");
  EXPECT_EQ(CSetupSplash::Current(), nullptr);
  EXPECT_FALSE(CSetupSplash::SplashShown());

  KeyCounter target;
  target.show();
  CSetupSplash::ShowSplash(dir.path());
  ASSERT_NE(CSetupSplash::Current(), nullptr);
  EXPECT_TRUE(CSetupSplash::SplashShown());
  EXPECT_EQ(CSetupSplash::Current()->size(), QSize(64, 48));
  QTest::keyClick(&target, Qt::Key_A);
  EXPECT_EQ(target.keys, 0) << "the key press closing the splash does not reach the program";
  EXPECT_EQ(CSetupSplash::Current(), nullptr);
  // The second press arrives, so the splash stops taking keys once it is closed and swallows just
  // the one that closed it.
  QTest::keyClick(&target, Qt::Key_A);
  EXPECT_EQ(target.keys, 1);

  QElapsedTimer clock;
  // The clock starts before the splash opens, so the measured time is never shorter than the
  // splash's life, and 750 ms is a lower bound. The 60000 is only a limit for slow machines.
  // SplashShown is already true here, and that must not keep a second splash from opening.
  clock.start();
  CSetupSplash::ShowSplash(dir.path());
  ASSERT_NE(CSetupSplash::Current(), nullptr);
  EXPECT_TRUE(orbi::testing::PumpUntil([] { return CSetupSplash::Current() == nullptr; }, 60000));
  EXPECT_GE(clock.elapsed(), 750);
  CSetupSplash::EnableSplash(false);
}

// The runner with the real pages, answering each page as it opens.
struct QtRun {
  // Has to stand before runner: members are initialised in the order of their declaration, and
  // runner is built from pages.
  CQtPageRunner pages;
  CWizardPages runner{pages};
  // Runs one page and gives back its result, with the steps as the user. It does not compare how
  // many steps ran, so the tests start their variables with values that a page would not give,
  // such as "-" for a body, and notice a step that was left out.
  int Show(int page, const std::string& text, std::vector<testing::Step> steps) {
    ModalDriver driver(std::move(steps));
    // Stands for no answer at all, apart from the results the tests expect.
    int result = -100;
    driver.Run([&] { result = runner.ShowPage(page, text); });
    // front() is evaluated only when the check fails, which is when the list has an entry. On an
    // empty list it is not called.
    EXPECT_TRUE(driver.unexpected.empty()) << driver.unexpected.front();
    return result;
  }
};

// For the text page only: the cast gives null where control 1000 is no QPlainTextEdit, and the
// call would then crash.
QString BodyOf(QWidget* page) { return qobject_cast<QPlainTextEdit*>(FindControl(page, 1000))->toPlainText(); }

TEST(SetupPages, RunnerTexts) {
  Folder dir;
  ScriptRig rig("[Program, \"The program\", TCP];\na.txt, $InstallDir$\\a.txt, 5;\n"
                "[Old, \"Old sounds\", TCP];\nb.txt, $InstallDir$\\b.txt, 5;\n"
                "[Settings];\n$InstallDir$=\"" + dir.script("Orbi") + "\";\n");
  ASSERT_TRUE(rig.parsed) << rig.script.Error();
  QtRun run;
  // The runner works on the rig's own script through these pointers. That is why flags changed
  // further down show on the next summary page without another SetScript, and why the rig is
  // declared before the runner and outlives it.
  run.runner.SetScript(&rig.script, &rig.engine);

  // Page 4 has no page: nothing shows.
  EXPECT_EQ(run.Show(WP_ROUTING, "", {}), PR_NONE);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();

  // A licence without EulaDoc: empty, and "I Agree" still offered.
  QString body = "-";
  EXPECT_EQ(run.Show(WP_LICENCE, "", {{110, 1, [&](QWidget* w) {
                                        body = BodyOf(w);
                                        EXPECT_TRUE(testing::ButtonOf(w, 1009)->isEnabled());
                                        Click(w, 1009);
                                      }}}),
            PR_AGREE);
  EXPECT_EQ(body, "");

  // Nothing selected: the no-options text, Finish disabled, Back leaves.
  bool finishEnabled = true;
  EXPECT_EQ(run.Show(WP_SUMMARY, "", {{110, 5, [&](QWidget* w) {
                                         body = BodyOf(w);
                                         finishEnabled = testing::ButtonOf(w, 1009)->isEnabled();
                                         Click(w, 1009);  // disabled: nothing
                                         Click(w, 1026);
                                       }}}),
            PR_BACK);
  EXPECT_FALSE(finishEnabled);
  EXPECT_TRUE(body.startsWith("There are currently no options selected for install or uninstall."));

  // Only options to remove: no directory summary and no install list.
  const std::size_t old = rig.Header("Old");
  // Old carries both flags and so is listed for removal, while Program is not selected yet and
  // does not appear. Later Program gets kSelected without kRemove, which puts it in the install
  // list.
  rig.script.Items()[old].flags |= flag::kSelected | flag::kRemove;
  EXPECT_EQ(run.Show(WP_SUMMARY, "", {{110, 5, [&](QWidget* w) {
                                         body = BodyOf(w);
                                         Click(w, 1009);
                                       }}}),
            PR_FINISH);
  EXPECT_EQ(body.toStdString(), "\nOptions to be removed:\n\tOld\n");
  // With one to install too: the settings come first.
  rig.script.Items()[rig.Header("Program")].flags |= flag::kSelected;
  EXPECT_EQ(run.Show(WP_SUMMARY, "", {{110, 5, [&](QWidget* w) {
                                         body = BodyOf(w);
                                         Click(w, 1027);
                                       }}}),
            PR_EXIT);
  // The / binds tighter than the +, so the path is joined first. The page shows the directory as a
  // native path, although the script holds it with backslashes.
  EXPECT_EQ(body.toStdString(), "\nProgram destination directory:\n\t" + dir / "Orbi" +
                                    "\n\nOptions to be installed:\n\tProgram\n\nOptions to be removed:\n\tOld\n");

  // The error list: its caption is empty; without errors nothing shows.
  QString caption = "-";
  EXPECT_EQ(run.Show(WP_ERRORS, "one error", {{110, 20, [&](QWidget* w) {
                                                caption = w->windowTitle();
                                                body = BodyOf(w);
                                                Click(w, 1027);
                                              }}}),
            PR_OK);
  EXPECT_EQ(caption, "");
  EXPECT_EQ(body, "one error");
  EXPECT_EQ(run.Show(WP_ERRORS, "", {}), PR_NONE);

  // The same-version question and a notice.
  QString message;
  // The question comes up in the query box in mode 21, where 1027 is "Clean" and not the "&No" of
  // mode 10, hence PR_CLEAN.
  EXPECT_EQ(run.Show(WP_SAME_VERSION, "", {{109, 21, [&](QWidget* w) {
                                              message = qobject_cast<QLabel*>(FindControl(w, ID_HEADING))->text();
                                              Click(w, 1027);
                                            }}}),
            PR_CLEAN);
  EXPECT_TRUE(message.startsWith("Setup has detected a previous installation"));
  EXPECT_EQ(run.Show(WP_NOTICE, "Done.", {ClickOn(109, 8, 1027)}), PR_OK);
}

// The location page for page 18 with an empty optional directory; a program directory
// not made yet; each panel's figures as the model sums them.
TEST(SetupPages, LocationPagePanels) {
  Folder dir;
  // The two sizes differ so that a sum tells which files went into it: 1000 is the program alone,
  // 4000 is both.
  ScriptRig rig("[Program, \"The program\", TCP];\na.txt, $InstallDir$\\a.txt, 1000;\n"
                "[Sounds, \"The sounds\", TCP];\nb.wav, $OptionalDir$\\b.wav, 3000;\n"
                "[Settings];\n$InstallDir$=\"" + dir.script("not/made/Orbi") + "\";\n$OptionalDir$=\"\";\n");
  ASSERT_TRUE(rig.parsed) << rig.script.Error();
  // Selects the options. Only selected items count in the required figures, so this has to come
  // before the page is shown.
  rig.script.ApplySetupType(SetupType::Personal);
  QtRun run;
  run.runner.SetScript(&rig.script, &rig.engine);
  run.runner.SetContext(rig.context);
  PanelFigures program, sound;
  QRect programRect, soundRect;
  QString heading;
  EXPECT_EQ(run.Show(WP_BOTH_DIRS, "", {{134, -1, [&](QWidget* w) {
                                          // The cast is unchecked and relies on the driver running
                                          // this step for dialog 134 alone. Figures and positions
                                          // are copied out here, while the page is open.
                                          auto* page = static_cast<CLocationPage*>(w);
                                          ASSERT_NE(page->SoundPanel(), nullptr);
                                          program = page->ProgramPanel()->Figures();
                                          sound = page->SoundPanel()->Figures();
                                          programRect = page->ProgramPanel()->geometry();
                                          soundRect = page->SoundPanel()->geometry();
                                          heading = qobject_cast<QLabel*>(FindControl(w, ID_HEADING))->text();
                                          Click(w, ID_NEXT);
                                        }}}),
            PR_NEXT);
  EXPECT_EQ(heading, "Please specify the destination directory where you would like to install your selected "
                     "program options.");
  EXPECT_NE(programRect.top(), soundRect.top());
  // The empty sound directory: free "-", nothing pre-installed, every selected item.
  EXPECT_EQ(sound.free, "-");
  EXPECT_EQ(sound.preinstalled, CInstallEngine::FormatByteCount(0));
  EXPECT_EQ(sound.required, CInstallEngine::FormatByteCount(4000));
  // The program directory does not exist yet: its nearest existing parent's free space.
  EXPECT_NE(program.free, "-");
  // The sum is limited to the files under the program directory, so the 3000 of the sounds stays
  // out. The next check pins the same figure to a fixed number, in case the page and the engine
  // are wrong in the same way.
  EXPECT_EQ(program.required,
            CInstallEngine::FormatByteCount(rig.engine.SumItemSizes(0, dir.script("not/made/Orbi"), true)));
  EXPECT_EQ(program.required, CInstallEngine::FormatByteCount(1000));

  // Page 16: one panel, moved to the middle.
  QRect single;
  bool soundShown = true;
  EXPECT_EQ(run.Show(WP_PROGRAM_DIR, "", {{134, -1, [&](QWidget* w) {
                                            auto* page = static_cast<CLocationPage*>(w);
                                            soundShown = page->SoundPanel() != nullptr;
                                            single = page->ProgramPanel()->geometry();
                                            Click(w, ID_BACK);
                                          }}}),
            PR_BACK);
  EXPECT_FALSE(soundShown);
  // Half way between the two places of the page before: with tops of 100 and 300 the single panel
  // stands at 200.
  EXPECT_EQ(single.top(), programRect.top() + (soundRect.top() - programRect.top()) / 2);
}

// The frame as the window manager sizes it, after its title came: the banner fills it with
// the title fitted to the new width, the step panel keeps to its bottom-left corner, and a
// page opens over its middle.
TEST(SetupPages, TheFrameLaysOutItsBannerAndStepPanelOnEveryResize) {
  CMainFrame frame;
  CStepPanel panel(&frame);
  // The title comes while the frame is still small, so its first fit is for a width of 300. If the
  // banner fitted its title only when it is set, the height would stay at this value and the
  // comparison with small would fail.
  frame.resize(300, 200);
  frame.show();
  frame.SetTitle(QStringLiteral("OrbiStudio Installation"));
  panel.ShowStep(STAGE_SETUP_TYPE);
  const int small = frame.Banner()->TitleHeight();
  for (const QSize size : {QSize(1280, 960), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    frame.resize(size);
    // Lets the pending resize and move events run before any geometry is read.
    QApplication::processEvents();
    EXPECT_EQ(frame.Banner()->geometry(), frame.rect());
    // A second banner that gets its size first and its title afterwards gives the height to
    // expect, so no number depending on the font has to be written here.
    CBannerWindow fitted;
    fitted.resize(size);
    fitted.SetTitle(QStringLiteral("OrbiStudio Installation"));
    EXPECT_EQ(frame.Banner()->TitleHeight(), fitted.TitleHeight());
    EXPECT_GT(frame.Banner()->TitleHeight(), small);
    // The panel is placed in screen coordinates, so the corner is mapped to the screen first. With
    // the frame at 0,0 and 960 high, a panel 200 high stands at x 15 and y 960 - 15 - 200 = 745.
    const QPoint corner = frame.mapToGlobal(QPoint(0, frame.height()));
    EXPECT_EQ(panel.pos(), QPoint(corner.x() + 15, corner.y() - 15 - panel.height()));
    CQueryBox box(&frame);
    box.SetText("Centred.");
    QPoint centre;
    // Has to be set before Ask, which returns only when the box is done. The timer fires once the
    // event loop of the box runs, when the box has its final place, and then closes it.
    QTimer::singleShot(0, &box, [&] {
      centre = box.geometry().center();
      box.done(PR_OK);
    });
    box.Ask(WP_NOTICE);
    // The distance adds x and y, so one pixel of rounding in each direction, from halving odd
    // sizes, is still accepted.
    EXPECT_LE((centre - frame.geometry().center()).manhattanLength(), 2);
  }
}

// Next on the location page with a folder that cannot take the installation: the reason,
// and the page stays.
TEST(SetupPages, LocationPageRefusesARelativeOrUnwritableFolder) {
  Folder dir;
  // Root may write anywhere but where the kernel refuses everyone.
  std::string locked = "/proc/sys/orbi";
  // Permission bits do not stop root, so the read-only folder serves every other user. Its
  // subfolder Orbi is not made, so the page has to judge by the parent that exists.
  if (::geteuid() != 0) {
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms(0555));
    locked = dir / "locked/Orbi";
  }
  const struct {
    std::string installDir;  // script form
    std::string reason;      // a part of the notice
  } cases[] = {{"Orbi\\Studio", "is not a full path"}, {ToScriptPath(locked), "You cannot write to the folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installDir);
    ScriptRig rig("[Program, \"The program\", TCP];\na.txt, $InstallDir$\\a.txt, 1000;\n[Settings];\n$InstallDir$=\"" +
                  c.installDir + "\";\n");
    ASSERT_TRUE(rig.parsed) << rig.script.Error();
    QtRun run;
    run.runner.SetScript(&rig.script, &rig.engine);
    run.runner.SetContext(rig.context);
    QString notice;
    // Next, the notice, then Exit on the same page. Had the page closed on Next, the result would
    // be PR_NEXT and the last step would find no page.
    EXPECT_EQ(run.Show(WP_PROGRAM_DIR, "",
                       {ClickOn(134, -1, ID_NEXT),
                        {109, WP_NOTICE,
                         [&](QWidget* w) {
                           // Joins the texts of all labels, so the check does not depend on which
                           // of them holds the reason.
                           for (QLabel* l : w->findChildren<QLabel*>()) notice += l->text();
                           Click(w, ID_BUTTON4);
                         }},
                        ClickOn(134, -1, ID_EXIT)}),
              PR_EXIT);
    EXPECT_NE(notice.indexOf(QString::fromStdString(c.reason)), -1) << notice.toStdString();
  }
}

// Browse on a panel: the chooser, then the directory changed through the context's routine
// on a thread of its own, and the figures of the new directory.
TEST(SetupPages, BrowseChangesTheDirectoryThroughTheContext) {
  Folder dir;
  ScriptRig rig("[Program, \"The program\", TCP];\na.txt, $InstallDir$\\a.txt, 1000;\n"
                "[Settings];\n$InstallDir$=\"" + dir.script("Orbi") + "\";\n");
  ASSERT_TRUE(rig.parsed) << rig.script.Error();
  rig.script.ApplySetupType(SetupType::Personal);
  std::thread::id ranOn;
  WorkerContext context = rig.context;
  // Wraps the real routine to note the thread it runs on. An id that is still the default one
  // afterwards means the routine never ran.
  context.routine = [&](WorkerContext& c) {
    ranOn = std::this_thread::get_id();
    return SetDirectoryRoutine(c);
  };
  CLocationPage page;
  // The page is driven here without the runner, so the test itself supplies the directories and
  // the context, and then calls Prepare.
  page.SetDirectories(dir.script("Orbi"), "");
  page.SetContext(context);
  page.Prepare();
  const std::string other = dir / "Other";
  // Browse opens the chooser, where the new path is typed in and accepted. The query box in mode
  // 10 is then answered with 1009, its "&Yes", and Next ends the page. Done() must count all four
  // steps.
  ModalDriver driver({{134, -1, [](QWidget* w) { Click(static_cast<CLocationPage*>(w)->ProgramPanel(), 1014); }},
                      {111, 17,
                       [&](QWidget* w) {
                         static_cast<CFolderChooser*>(w)->PathField()->setText(QString::fromStdString(other));
                         Click(w, 1027);
                       }},
                      ClickOn(109, 10, 1009),
                      ClickOn(134, -1, ID_NEXT)});
  int result = 0;
  driver.Run([&] { result = page.exec(); });
  EXPECT_TRUE(driver.unexpected.empty());
  EXPECT_EQ(driver.Done(), 4u);
  EXPECT_EQ(result, PR_NEXT);
  EXPECT_EQ(page.installDir, dir.script("Other"));
  std::string token;
  ASSERT_TRUE(rig.script.GetToken("InstallDir", token, false));
  EXPECT_EQ(token, dir.script("Other"));
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  // Item 0 is the option's header and item 1 its file. The stored path of the file must follow the
  // new directory too, not just the token and the page.
  EXPECT_EQ(rig.script.Items()[1].text, dir.script("Other") + "\\a.txt");
  EXPECT_EQ(page.ProgramPanel()->Figures().required, CInstallEngine::FormatByteCount(1000));
  EXPECT_EQ(qobject_cast<QLineEdit*>(FindControl(page.ProgramPanel(), 1013))->text().toStdString(), other);
}

// The options page: ticks, the required option's message, "Applied to", and the panels
// after two double clicks.
TEST(SetupPages, OptionsPageTicksAndPanels) {
  Folder dir;
  ScriptRig rig("[Program, \"The program itself\", TCP];\na.txt, $InstallDir$\\a.txt, 1000, A;\n"
                "[Sounds, \"The sounds\", TP];\nb.wav, $InstallDir$\\b.wav, 3000;\n"
                "[Settings];\n$InstallDir$=\"" + dir.script("Orbi") + "\";\n");
  ASSERT_TRUE(rig.parsed) << rig.script.Error();
  QtRun run;
  run.runner.SetScript(&rig.script, &rig.engine);
  run.runner.SetContext(rig.context);
  // No location page runs before this one, so the directory is handed to the runner directly.
  run.runner.installDir = dir.script("Orbi");
  const auto before = rig.script.Items();
  std::string notice;
  PanelFigures first, twice;
  QString applied, info;
  bool ticked = false;
  const std::vector<testing::Step> steps = {
      {103, -1,
       [&](QWidget* w) {
         auto* page = static_cast<COptionsPage*>(w);
         EXPECT_EQ(page->windowTitle(), "Select Installation Options");
         EXPECT_EQ(page->SoundPanel(), nullptr) << "no optional directory: the program panel only";
         QTreeWidget* tree = page->Tree();
         ASSERT_EQ(tree->topLevelItemCount(), 2);
         applied = page->AppliedText();
         info = qobject_cast<QLabel*>(FindControl(w, 1007))->text();
         first = page->ProgramPanel()->Figures();
         // Two double clicks on Sounds leave it and the figures as before.
         for (int i = 0; i < 2; ++i) page->ToggleRow(1);
         ticked = tree->topLevelItem(1)->checkState(0) == Qt::Checked;
         twice = page->ProgramPanel()->Figures();
         // The required option: its message, and it stays ticked.
         page->ToggleRow(0);
         // Keeps the result of the other row, so the one flag reports both.
         ticked = ticked && tree->topLevelItem(0)->checkState(0) == Qt::Checked;
         Click(w, ID_NEXT);
       }},
      {109, 8,
       [&](QWidget* w) {
         notice = qobject_cast<QLabel*>(FindControl(w, ID_HEADING))->text().toStdString();
         Click(w, 1027);
       }},
  };
  // The notice opens while the options page waits; the driver answers it there.
  ModalDriver driver(steps);
  int result = 0;
  // Called without QtRun::Show, because the count of steps done is needed afterwards: 2 means that
  // the notice came up as well as the page.
  driver.Run([&] { result = run.runner.ShowPage(WP_OPTIONS, ""); });
  EXPECT_TRUE(driver.unexpected.empty());
  EXPECT_EQ(driver.Done(), 2u);
  EXPECT_EQ(result, PR_NEXT);
  EXPECT_EQ(applied, "Applied to Program Directory");
  EXPECT_EQ(info, "The program itself");
  EXPECT_TRUE(ticked);
  EXPECT_EQ(first.required, twice.required);
  EXPECT_EQ(first.preinstalled, twice.preinstalled);
  // No setup type is applied in this test, yet both options must count as the page opens: 1000 +
  // 3000.
  EXPECT_EQ(first.required, CInstallEngine::FormatByteCount(4000));
  EXPECT_EQ(notice, "You can not install without some files within this option.  You can not uncheck this item "
                    "because there are critical components in this group that must always be installed.");
  EXPECT_TRUE(rig.script.Items()[rig.Header("Sounds")].flags & flag::kSelected);
}

}  // namespace
}  // namespace orbi::setup::ui
