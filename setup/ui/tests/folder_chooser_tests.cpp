// The folder chooser and its tree over a temporary folder: the mode rows, a missing
// folder answered Yes and No, the media mode's Cancel, refused names, Rename and Refresh.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <filesystem>

#include "setup/ui/tests/page_test_kit.h"
#include "testing/qt_modal.h"

namespace orbi::setup::ui {
namespace {

namespace fs = std::filesystem;
using testing::Click;
using testing::ClickOn;
using testing::Folder;
using testing::ModalDriver;
using testing::Step;

// Types key by key, as a user would, so a read-only field would refuse the text. The field is
// cleared first because it already holds the start path.
void Type(QWidget* chooser, const std::string& text) {
  auto* field = qobject_cast<QLineEdit*>(FindControl(chooser, 1020));
  field->clear();
  QTest::keyClicks(field, QString::fromStdString(text));
}

// What one modal run left behind: the chooser's result, the windows that matched no step, and how
// many steps were carried out.
struct ChooserRun {
  int result = 0;
  std::vector<std::string> unexpected;
  std::size_t steps = 0;
};
// Chooser.Run blocks until the window closes, so the steps are handed to the driver beforehand and
// played while it waits. A step names the page, its mode and what to do there.
ChooserRun RunChooser(CFolderChooser& chooser, int mode, std::vector<Step> steps) {
  ModalDriver driver(std::move(steps));
  ChooserRun out;
  driver.Run([&] { out.result = chooser.Run(mode); });
  out.unexpected = driver.unexpected;
  out.steps = driver.Done();
  return out;
}

// The two modes use the same button ids with the captions exchanged: 1009 is Cancel in mode 17 and
// Ok in mode 19. The default button follows Ok, and the media mode's path can only be picked, not
// typed.
TEST(FolderChooser, ModeRows) {
  struct Case {
    int mode;
    const char* caption;
    const char* heading;
    const char* label1009;
    const char* label1027;
    int defaultButton;
    bool readOnly;
  };
  const Case cases[] = {
      {17, "Choose Destination Directory",
       "Please specify the destination directory where you would like to install your selected program options.",
       "&Cancel", "&Ok", 1027, false},
      {19, "Media File Resources", "Please specify the location of the next media disc's files.", "&Ok", "&Cancel",
       1009, true},
  };
  Folder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CFolderChooser chooser;
    chooser.path = dir.path();
    chooser.SetMode(c.mode);
    EXPECT_EQ(chooser.windowTitle().toStdString(), c.caption);
    EXPECT_EQ(qobject_cast<QLabel*>(FindControl(&chooser, ID_HEADING))->text().toStdString(), c.heading);
    for (int id : {ID_BUTTON1, ID_BUTTON2}) EXPECT_FALSE(FindControl(&chooser, id)->isVisible()) << id;
    EXPECT_EQ(testing::ButtonOf(&chooser, 1009)->text().toStdString(), c.label1009);
    EXPECT_EQ(testing::ButtonOf(&chooser, 1027)->text().toStdString(), c.label1027);
    EXPECT_TRUE(qobject_cast<QPushButton*>(FindControl(&chooser, c.defaultButton))->isDefault());
    EXPECT_EQ(chooser.PathField()->isReadOnly(), c.readOnly);
    EXPECT_EQ(chooser.Tree()->SelectedPath(), dir.path()) << "the start path is selected";
    chooser.hide();
  }
  // Each button's result on an existing folder; Cancel of the media mode gives PROGDIR.
  struct Press {
    int mode;
    int button;
    int result;
    const char* path;  // nullptr: the folder itself
  };
  // Ok gives PR_OK for a destination but PR_FINISH for media, while Cancel gives PR_BACK in both.
  // Callers that need to tell a cancelled media choice can look at the path, which becomes
  // PROGDIR.
  const Press presses[] = {{17, 1009, PR_BACK, nullptr},
                           {17, 1027, PR_OK, nullptr},
                           {19, 1009, PR_FINISH, nullptr},
                           {19, 1027, PR_BACK, "PROGDIR"}};
  for (const Press& p : presses) {
    CFolderChooser chooser;
    // The slash at the end is there to be removed; all the rows but the PROGDIR one expect the
    // folder without it.
    chooser.path = dir.path() + "/";
    const ChooserRun run = RunChooser(chooser, p.mode, {ClickOn(111, p.mode, p.button)});
    EXPECT_EQ(run.result, p.result) << p.mode << " " << p.button;
    EXPECT_EQ(chooser.path, p.path ? p.path : dir.path()) << "trailing / removed";
  }
  CFolderChooser other;
  // Run is called without a driver here, so a window opened by mistake would have nothing to close
  // it and the test would hang.
  EXPECT_EQ(other.Run(18), PR_BACK) << "another mode ends at once";
  EXPECT_FALSE(other.isVisible());
}

// A folder typed with its trailing "/" comes back without it; the root stays "/".
TEST(FolderChooser, TrailingSlashesAreRemoved) {
  Folder dir;
  // Two slashes prove that the removal repeats, and "/" alone that it stops before the path is
  // empty.
  const std::pair<std::string, std::string> cases[] = {{dir.path() + "//", dir.path()}, {"/", "/"}};
  for (const auto& [typed, expected] : cases) {
    CFolderChooser chooser;
    // The start differs from both expected results, so a pass cannot come from the start path
    // being handed back.
    chooser.path = "/tmp";
    // The name is captured through an initializer because lambdas could not capture structured
    // bindings directly before C++20.
    const ChooserRun run = RunChooser(chooser, CHOOSE_DESTINATION, {{111, 17, [typed = typed](QWidget* w) {
                                                                      Type(w, typed);
                                                                      Click(w, 1027);
                                                                    }}});
    EXPECT_TRUE(run.unexpected.empty());
    EXPECT_EQ(run.result, PR_OK);
    EXPECT_EQ(chooser.path, expected);
  }
}

// SetMode alone fills in the root, without Run: the path, the tree and the field must agree on it.
TEST(FolderChooser, EmptyStartSelectsTheRoot) {
  CFolderChooser chooser;
  chooser.SetMode(CHOOSE_DESTINATION);
  EXPECT_EQ(chooser.path, "/");
  EXPECT_EQ(chooser.Tree()->SelectedPath(), "/");
  EXPECT_EQ(chooser.PathField()->text(), "/");
  chooser.hide();
}

TEST(FolderChooser, AMissingFolderIsAskedFor) {
  Folder dir;
  fs::create_directories(dir / "have");
  CFolderChooser chooser;
  chooser.path = dir / "have";
  // Two levels are missing, so the question has to cover a whole chain of folders and not just the
  // last one.
  const std::string missing = dir / "have/new/deeper";
  std::string question;
  // No: the page stays with the path as it was; then Yes: the typed path without its "/".
  const ChooserRun run =
      RunChooser(chooser, CHOOSE_DESTINATION,
                 {{111, 17,
                   [&](QWidget* w) {
                     Type(w, missing + "/");
                     Click(w, 1027);
                   }},
                  {109, 10,
                   [&](QWidget* w) {
                     question = qobject_cast<QLabel*>(FindControl(w, ID_HEADING))->text().toStdString();
                     // In this box 1027 is No and 1009 is Yes, the reverse of what the ids mean in
                     // the destination chooser.
                     Click(w, 1027);
                   }},
                  {111, 17,
                   [&](QWidget* w) {
                     EXPECT_EQ(static_cast<CFolderChooser*>(w)->path, dir / "have") << "No restores the path";
                     EXPECT_TRUE(w->isVisible());
                     // Pressing Ok again without typing brings the question back: No restored the
                     // chooser's path but left the typed text in the field.
                     Click(w, 1027);
                   }},
                  ClickOn(109, 10, 1009)});
  EXPECT_TRUE(run.unexpected.empty());
  // Chooser, question, chooser, question: a lower count would mean that the run ended before the
  // second answer.
  EXPECT_EQ(run.steps, 4u);
  EXPECT_EQ(run.result, PR_OK);
  EXPECT_EQ(chooser.path, missing);
  EXPECT_EQ(question, "The folder you entered does not exist. Would you like to create it?");
  // Yes merely accepts the name; the chooser creates nothing on disk.
  EXPECT_FALSE(fs::exists(missing)) << "whoever installs makes it";

  // The media mode refuses a missing folder without a question.
  CFolderChooser media;
  media.path = dir / "have";
  const ChooserRun refused = RunChooser(media, CHOOSE_MEDIA,
                                        {{111, 19,
                                          [&](QWidget* w) {
                                            // The key has no effect in a read-only field. setText
                                            // goes round that limit, which is the way to get a
                                            // missing folder into the field here.
                                            QTest::keyClicks(FindControl(w, 1020), "x");  // read-only
                                            static_cast<CFolderChooser*>(w)->PathField()->setText(
                                                QString::fromStdString(missing));
                                            // In media mode 1009 is Ok. The window must stay open
                                            // after it, and since no step for a question is
                                            // listed, one would turn up in unexpected. The click
                                            // on 1027, here Cancel, then ends the run.
                                            Click(w, 1009);
                                            EXPECT_TRUE(w->isVisible());
                                            Click(w, 1027);
                                          }}});
  EXPECT_TRUE(refused.unexpected.empty());
  EXPECT_EQ(refused.result, PR_BACK);
}

// A folder name the install log could not hold is refused with a notice.
TEST(FolderChooser, NamesTheLogCannotHoldAreRefused) {
  Folder dir;
  // One name for each kind the notice lists; the fourth holds a single backslash and the last a
  // real tab.
  for (const char* bad : {"a\"b", "a;b", "a$b", "a\\b", "a\tb"}) {
    SCOPED_TRACE(bad);
    CFolderChooser chooser;
    chooser.path = dir.path();
    std::string notice;
    const ChooserRun run = RunChooser(chooser, CHOOSE_DESTINATION,
                                      {{111, 17,
                                        [&](QWidget* w) {
                                          // Set directly and not typed, because a tab sent as a
                                          // key would not end up in the field.
                                          static_cast<CFolderChooser*>(w)->PathField()->setText(
                                              QString::fromStdString(dir / bad));
                                          Click(w, 1027);
                                        }},
                                       {109, 8,
                                        [&](QWidget* w) {
                                          notice = qobject_cast<QLabel*>(FindControl(w, ID_HEADING))->text().toStdString();
                                          // Closes the notice. The chooser is then still open, and
                                          // the next step leaves it by Cancel, which in this mode
                                          // is 1009.
                                          Click(w, 1027);
                                        }},
                                       ClickOn(111, 17, 1009)});
    EXPECT_TRUE(run.unexpected.empty());
    EXPECT_EQ(run.result, PR_BACK) << "the page stayed open until Cancel";
    EXPECT_EQ(chooser.path, dir.path());
    EXPECT_EQ(notice, "A folder name may not hold a double quote, a semicolon, a dollar sign, a backslash or a "
                      "control character.");
  }
}

TEST(FolderChooser, SelectionShowsTheSpaceSummary) {
  Folder dir;
  fs::create_directories(dir / "a/b");
  // A script with one program and one file of 2048 bytes, so the required space is 2048 / 1024 =
  // 2.00 KB. Its install folder is the one the chooser starts in.
  testing::ScriptRig rig("[Program, \"P\", TCP];\nx.txt, $InstallDir$\\x.txt, 2048;\n[Settings];\n$InstallDir$=\"" +
                         dir.script("a") + "\";\n");
  ASSERT_TRUE(rig.parsed);
  rig.script.ApplySetupType(SetupType::Personal);
  CFolderChooser chooser;
  // The source is given before SetMode, whose start selection already writes the summary checked
  // below.
  chooser.SetSpaceSource(&rig.engine, 0);
  chooser.path = dir / "a";
  chooser.SetMode(CHOOSE_DESTINATION);
  EXPECT_TRUE(chooser.SpaceText().startsWith(QString::fromStdString("Destination Drive: '" + dir.path() + "/a'")));
  EXPECT_TRUE(chooser.SpaceText().contains("Required space: 2.00 KB"));
  ASSERT_TRUE(chooser.Tree()->SelectPath(dir / "a/b", false));
  EXPECT_EQ(chooser.PathField()->text().toStdString(), dir / "a/b");
  // A selection in the tree changes the field but not the path, which keeps its start value here.
  EXPECT_EQ(chooser.path, dir / "a") << "the path before the selection";
  EXPECT_TRUE(chooser.SpaceText().contains("Required space: 2.00 KB")) << "the last required size reused";
  chooser.hide();
}

// The label editor open now (a closed one waits hidden for its deletion).
QLineEdit* OpenEditor(const CFolderTree& tree) {
  for (QLineEdit* e : tree.viewport()->findChildren<QLineEdit*>())
    if (e->isVisible()) return e;
  return nullptr;
}

TEST(FolderChooser, TreeRenameRefreshAndRedraw) {
  Folder dir;
  fs::create_directories(dir / "one/inner");
  fs::create_directories(dir / "two");
  CFolderTree tree;
  tree.resize(400, 300);
  // The tree has to be on screen: OpenEditor looks for a visible editor, and the menu part needs
  // real row positions.
  tree.show();
  ASSERT_TRUE(tree.Populate());
  // Two top rows, the root and the home folder.
  ASSERT_EQ(tree.Model()->rowCount(), 2);
  EXPECT_EQ(tree.GetItemPath(tree.Model()->index(0, 0)), "/");
  EXPECT_EQ(tree.GetItemPath(tree.Model()->index(1, 0)), QDir::homePath().toStdString());
  ASSERT_TRUE(tree.SelectPath(dir / "one/inner", false));
  EXPECT_EQ(tree.SelectedPath(), dir / "one/inner");
  // A folder that does not exist is answered with false.
  EXPECT_FALSE(tree.SelectPath(dir / "three", false));
  // Only folders are listed.
  testing::Write(dir / "two/a.b.wav", "x");
  // An invalid index refreshes the whole tree. Rows may be rebuilt by it, so the test looks its
  // indexes up again by path and does not keep old ones.
  tree.RefreshItem(QModelIndex());
  EXPECT_EQ(tree.SelectedPath(), dir / "one/inner") << "the selection comes back after a refresh";
  EXPECT_FALSE(tree.IndexOf(dir / "two/a.b.wav").isValid());

  // A folder made on disk shows after Refresh on its parent.
  fs::create_directories(dir / "two/made");
  const QModelIndex two = tree.IndexOf(dir / "two");
  tree.expand(two);
  tree.RefreshItem(two);
  EXPECT_TRUE(tree.IndexOf(dir / "two/made").isValid());

  // Rename through the label editor renames the folder on disk.
  const QModelIndex one = tree.IndexOf(dir / "one");
  tree.StartRename(one);
  auto* editor = OpenEditor(tree);
  ASSERT_NE(editor, nullptr);
  // Selecting all makes the typed name replace the old one instead of adding to it.
  editor->selectAll();
  QTest::keyClicks(editor, "renamed");
  QTest::keyClick(editor, Qt::Key_Return);
  // The editor commits from the event loop.
  EXPECT_TRUE(orbi::testing::PumpUntil([&] { return !tree.Editing(); }, 30000));
  // The inner folder is still there, so the folder was moved with its contents and not made anew.
  EXPECT_TRUE(fs::is_directory(dir / "renamed/inner"));
  EXPECT_FALSE(fs::exists(dir / "one"));
  EXPECT_EQ(tree.GetItemPath(tree.IndexOf(dir / "renamed")), dir / "renamed");
  EXPECT_TRUE(tree.SelectPath(dir / "renamed/inner", false));
  // A name taken already is refused and the label comes back.
  tree.StartRename(tree.IndexOf(dir / "two"));
  editor = OpenEditor(tree);
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  // "renamed" was taken by the rename above, so the disk must refuse it; both the folder and its
  // label have to stay "two".
  QTest::keyClicks(editor, "renamed");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(orbi::testing::PumpUntil([&] { return !tree.Editing(); }, 30000));
  EXPECT_TRUE(fs::is_directory(dir / "two/made"));
  EXPECT_EQ(tree.Model()->itemFromIndex(tree.IndexOf(dir / "two"))->text(), "two");

  // The right-click menu: none on empty space, Rename and Refresh on an item.
  bool menuShown = false;
  QStringList entries;
  // Closing all the rows leaves free space at the bottom of the view, where the first click lands,
  // 3 pixels above the edge.
  tree.collapseAll();
  orbi::testing::WhileModal([&] { Q_EMIT tree.customContextMenuRequested(QPoint(5, tree.viewport()->height() - 3)); },
                            [&] {
                              // Here no menu is the right outcome, so the check ends at its first
                              // look. A menu that did appear is closed, or it would block the
                              // test.
                              if (QWidget* popup = QApplication::activePopupWidget()) {
                                menuShown = true;
                                popup->close();
                              }
                              return true;
                            });
  EXPECT_FALSE(menuShown);
  // The row was hidden by collapseAll, and visualRect is empty for a row under a closed parent;
  // selecting the folder brings it back into view.
  tree.SelectPath(dir / "two", false);
  const QPoint at = tree.visualRect(tree.IndexOf(dir / "two")).center();
  orbi::testing::WhileModal([&] { Q_EMIT tree.customContextMenuRequested(at); },
                            [&] {
                              auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                              // The menu may not be up yet at this look, so the check asks to be
                              // called again.
                              if (!menu) return false;
                              for (QAction* a : menu->actions()) entries << a->text();
                              menu->close();
                              return true;
                            });
  EXPECT_EQ(entries, (QStringList{"Rename", "Refresh"}));

  // Redraw suspension nests.
  tree.SuspendRedraw();
  // Two suspensions need two resumes: after the first the tree still does not redraw, and the
  // second turns updates on.
  tree.SuspendRedraw();
  tree.ResumeRedraw();
  EXPECT_FALSE(tree.updatesEnabled());
  tree.ResumeRedraw();
  EXPECT_TRUE(tree.updatesEnabled());

  // Files with the filter when files are shown.
  tree.showFiles = true;
  // The filter lists extensions without dots, separated by "|". The refresh below is needed for
  // files to enter the tree, which so far held only folders.
  tree.SetFilter("wav|aif");
  testing::Write(dir / "two/c.wav", "x");
  tree.RefreshItem(QModelIndex());
  EXPECT_TRUE(tree.IndexOf(dir / "two/c.wav").isValid());
  // The extension runs from the first dot: "c.wav" gives "wav", which is in the filter, but
  // "a.b.wav" gives "b.wav", which is not.
  EXPECT_FALSE(tree.IndexOf(dir / "two/a.b.wav").isValid()) << "its extension is b.wav";
}

}  // namespace
}  // namespace orbi::setup::ui
