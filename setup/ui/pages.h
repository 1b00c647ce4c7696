// The installer's windows (Qt Widgets): the wizard pages, the step panel, the splash, the
// folder chooser with its folder tree, and the page runner behind the controller's seam.
// Control ids are the widget property "controlId"; each page ends with done(PageResult).
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QTreeView>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/ui/page_logic.h"
#include "setup/wizard/page_runner.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStandardItem;
class QStandardItemModel;
class QTreeWidget;
class QTreeWidgetItem;

namespace orbi::setup::ui {

// The 16-pixel images of bitmap 142 and the 32-pixel images of bitmap 136.
QPixmap StageBitmap(int image);
QPixmap QueryBitmap(QueryIcon icon);
// The child of `parent` with the control id, or none.
QWidget* FindControl(QWidget* parent, int id);

// What every page shares: Enter and Esc end nothing (unless the page keeps them), the
// buttons by id ending the page with their result.
class CSetupPage : public QDialog {
  Q_OBJECT
 public:
  explicit CSetupPage(int dialog, QWidget* parent = nullptr);
  int Dialog() const { return dialog_; }

 protected:
  QPushButton* AddButton(int id, const std::string& label, QWidget* parent);
  QPushButton* Button(int id) const;
  // The four navigation buttons in a row along the bottom.
  void AddNavigation(QWidget* parent, int top);
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  virtual void OnButton(int id) = 0;
  // Enter and Esc: nothing, unless the page keeps the standard actions.
  bool keepsDialogKeys_ = false;
  virtual void OnEnter() {}
  virtual void OnEscape() {}
  std::map<int, QPushButton*> buttons_;

 private:
  int dialog_;
};

// A page with the four neutral buttons relabelled per mode.
class CModePage : public CSetupPage {
  Q_OBJECT
 public:
  using CSetupPage::CSetupPage;
  int Mode() const { return mode_; }
  // -1 keeps the mode.
  void SetMode(int mode);

 protected:
  void BuildNeutralButtons(QWidget* parent, int top);
  virtual ModeRow RowFor(int mode) const = 0;
  virtual void AfterMode(const ModeRow&) {}
  void OnButton(int id) override;
  // Ends with `result` unless the button's check refuses.
  virtual bool Check(const ModeButton&) { return true; }
  virtual void Ended(const ModeButton&) {}
  int mode_ = -1;
  ModeRow row_;
  QLabel* heading_ = nullptr;
};

// Dialog 110: licence, summary, installation state, error list.
class CTextPage : public CModePage {
  Q_OBJECT
 public:
  explicit CTextPage(int mode, QWidget* parent = nullptr);
  void SetText(const std::string& text) { text_ = text; }
  QString Body() const;

 protected:
  ModeRow RowFor(int mode) const override { return TextPageMode(mode); }
  void AfterMode(const ModeRow& row) override;

 private:
  std::string text_;
  QPlainTextEdit* body_ = nullptr;
};

// Dialog 109: a question or notice with its icon.
class CQueryBox : public CModePage {
  Q_OBJECT
 public:
  explicit CQueryBox(QWidget* parent = nullptr);
  void SetText(const std::string& text) { text_ = text; }
  // Runs the box in `mode` with the information beep.
  int Ask(int mode);
  QueryIcon Icon() const { return row_.icon; }

 protected:
  ModeRow RowFor(int mode) const override { return QueryBoxMode(mode); }
  void AfterMode(const ModeRow& row) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string text_;
  QLabel* message_ = nullptr;
  QWidget* iconMark_ = nullptr;
};

// Dialog 131: restart the engine server now or later; after a removal, stop it.
class CRestartPage : public CSetupPage {
  Q_OBJECT
 public:
  explicit CRestartPage(QWidget* parent = nullptr);
  void SetText(const std::string& text);
  void SetStopOnly(bool stopOnly);
  int Run();
  int choice = 0;

 protected:
  void OnButton(int id) override;

 private:
  QLabel* message_ = nullptr;
  QRadioButton* yes_ = nullptr;
  QRadioButton* no_ = nullptr;
};

// Dialog 105: Typical (0) or Compact (1); keeps Enter (PR_OK) and Esc (PR_BACK).
class CSetupTypePage : public CSetupPage {
  Q_OBJECT
 public:
  explicit CSetupTypePage(QWidget* parent = nullptr);
  // Sets the radio buttons (none for another type).
  void SetType(int type);
  int Type() const { return type_; }

 protected:
  void OnButton(int id) override;
  void OnEnter() override;
  void OnEscape() override { done(PR_BACK); }

 private:
  void Pull();
  int type_ = 0;
  QRadioButton* typical_ = nullptr;
  QRadioButton* compact_ = nullptr;
};

// Dialog 135: one directory with its space figures and Browse.
class CDirectoryPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CDirectoryPanel(QWidget* parent = nullptr);
  // Script form (references allowed).
  void SetPath(const std::string& path) { path_ = path; }
  const std::string& Path() const { return path_; }
  void SetCaption(const std::string& caption);
  void SetContext(const WorkerContext& context, const std::string& token, bool program);
  void Refresh();
  void OnBrowse();
  const PanelFigures& Figures() const { return figures_; }

 private:
  std::string path_;
  WorkerContext context_;
  std::string token_;
  bool hasContext_ = false;
  bool program_ = false;
  PanelFigures figures_;
  QLineEdit* directory_ = nullptr;
  QGroupBox* directoryBox_ = nullptr;
  QGroupBox* spaceBox_ = nullptr;
  QLabel* preinstalled_ = nullptr;
  QLabel* free_ = nullptr;
  QLabel* required_ = nullptr;
};

// Dialog 134: the program directory (16), and the optional one (18).
class CLocationPage : public CSetupPage {
  Q_OBJECT
 public:
  explicit CLocationPage(QWidget* parent = nullptr);
  void SetDirectories(const std::string& install, const std::string& optional);
  void SetMode(int mode) { mode_ = mode; }
  void SetContext(const WorkerContext& context) { context_ = context; }
  void SetHeading(const std::string& heading);
  // Lays out the panels; run before each showing.
  void Prepare();
  std::string installDir, optionalDir;
  CDirectoryPanel* ProgramPanel() const { return program_; }
  CDirectoryPanel* SoundPanel() const { return sound_; }

 protected:
  void OnButton(int id) override;

 private:
  int mode_ = 16;
  WorkerContext context_;
  QLabel* heading_ = nullptr;
  QGroupBox* primaryBox_ = nullptr;
  QGroupBox* soundBox_ = nullptr;
  CDirectoryPanel* program_ = nullptr;
  CDirectoryPanel* sound_ = nullptr;
};

// Dialog 103: the option tree with ticks, its information, and the directory panels.
class COptionsPage : public CSetupPage {
  Q_OBJECT
 public:
  explicit COptionsPage(QWidget* parent = nullptr);
  void SetDirectories(const std::string& install, const std::string& optional);
  void SetContext(const WorkerContext& context) { context_ = context; }
  void AddOption(const OptionEntry& entry) { pending_.push_back(entry); }
  void Prepare();
  QTreeWidget* Tree() const { return tree_; }
  const OptionsModel& Model() const { return model_; }
  CDirectoryPanel* ProgramPanel() const { return program_; }
  CDirectoryPanel* SoundPanel() const { return sound_; }
  QString AppliedText() const;
  // The panels' directories after Next or Finish.
  const std::string& InstallDir() const { return install_; }
  const std::string& OptionalDir() const { return optional_; }
  // The double click on a row (as the tree's signal does).
  void ToggleRow(int row);

 protected:
  void OnButton(int id) override;

 private:
  void FillTree();
  void ShowRow(int row);
  void UpdateItem(int row);
  WorkerContext context_;
  std::vector<OptionEntry> pending_;
  OptionsModel model_;
  std::string install_, optional_;
  bool closing_ = false;
  QTreeWidget* tree_ = nullptr;
  QLabel* info_ = nullptr;
  QLabel* size_ = nullptr;
  QLabel* sizeLabel_ = nullptr;
  QLabel* applied_ = nullptr;
  QGroupBox* primaryFrame_ = nullptr;
  QGroupBox* secondaryFrame_ = nullptr;
  CDirectoryPanel* program_ = nullptr;
  CDirectoryPanel* sound_ = nullptr;
};

// The folder tree: folders read when expanded, under the top-level items "/" and the home
// folder; Rename and Refresh on a right click. Each item's path goes with its item.
class CFolderTree : public QTreeView {
  Q_OBJECT
 public:
  explicit CFolderTree(QWidget* parent = nullptr);
  // Rebuilds the top-level items.
  bool Populate();
  // Selects the item of `path` (host form), expanding the items on its way.
  bool SelectPath(const std::string& path, bool expand);
  std::string GetItemPath(const QModelIndex& index) const;
  std::string SelectedPath() const;
  // Reads an item's folders again (an invalid index: the whole tree), keeping what was
  // expanded and selected.
  void RefreshItem(const QModelIndex& index);
  void SuspendRedraw();
  void ResumeRedraw();
  void SetFilter(const std::string& filter) { filter_ = SplitFilter(filter); }
  bool IncludeFile(const std::string& name) const { return ui::IncludeFile(filter_, name); }
  bool showFiles = false;
  // The right-click menu's Rename on an item.
  void StartRename(const QModelIndex& index);
  bool Editing() const { return state() == EditingState; }
  QModelIndex IndexOf(const std::string& path) const;
  QStandardItemModel* Model() const { return model_; }

 Q_SIGNALS:
  void PathSelected(const QString& path);

 private:
  void AddChildren(QStandardItem* parent);
  void OnExpanded(const QModelIndex& index);
  void OnRenamed(QStandardItem* item);
  void ShowMenu(const QPoint& at);
  QStandardItemModel* model_ = nullptr;
  std::vector<std::string> filter_;
  int redrawLock_ = 0;
  bool renaming_ = false;
};

// Dialog 111: a destination folder (17) or the next disc's files (19).
class CFolderChooser : public CModePage {
  Q_OBJECT
 public:
  explicit CFolderChooser(QWidget* parent = nullptr);
  // The path (host form) given and chosen; the engine and first option the required
  // space is summed from (none: no summary).
  std::string path;
  void SetSpaceSource(CInstallEngine* engine, std::size_t firstItem);
  // Runs it in `mode`; another mode ends at once with PR_BACK.
  int Run(int mode);
  bool SelectCurrent();
  bool Validate();
  CFolderTree* Tree() const { return tree_; }
  QLineEdit* PathField() const { return field_; }
  QString SpaceText() const;

 protected:
  ModeRow RowFor(int mode) const override;
  void AfterMode(const ModeRow& row) override;
  bool Check(const ModeButton& button) override;
  void Ended(const ModeButton& button) override;

 private:
  void OnSelected(const QString& selected);
  std::string SpaceSummary(bool recompute);
  std::string selected_;
  CInstallEngine* engine_ = nullptr;
  std::size_t firstItem_ = 0;
  CFolderTree* tree_ = nullptr;
  QLineEdit* field_ = nullptr;
  QLabel* space_ = nullptr;
};

// Dialog 137: which stage of the installation the user is in.
class CStepPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CStepPanel(QWidget* owner = nullptr);
  void ShowStep(int stage);
  bool Shown() const { return shown_; }
  const std::array<StageState, 4>& States() const { return states_; }
  // Each stage's label and mark tops after the layout.
  std::vector<int> StageTops() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The owner's moves and resizes place the panel again.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Layout();
  // The bottom-left corner of the owner's client area, 15 pixels in from both edges.
  void Place();
  std::array<StageState, 4> states_{};
  bool shown_ = false;
  std::array<QLabel*, 4> labels_{};
  std::array<QWidget*, 4> marks_{};
};

// The splash: "SPLASH.BMP" of the given folder, topmost and centred, closed after 750 ms
// or by the first key or mouse press, which it swallows.
class CSetupSplash : public QWidget {
  Q_OBJECT
 public:
  static void EnableSplash(bool on);
  // Does nothing unless enabled and none is up; no window when the picture cannot be read.
  static void ShowSplash(const std::string& folder, QWidget* parent = nullptr);
  static bool SplashShown();
  static CSetupSplash* Current();
  // Closes the splash on a key or mouse press; true when the event was taken.
  static bool FilterInput(QEvent* event);
  ~CSetupSplash() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CSetupSplash(const QPixmap& picture, QWidget* parent);
  void CloseSplash();
  QPixmap picture_;
};

// Dialog 108: the progress of the install or uninstall worker, with the bar, the item,
// the time left, the banners spread over the bytes to copy, and the worker's questions.
// It is the progress page's runner: Show prepares the page from the request, starts the
// worker and runs the page until the worker's Done or Failed or a confirmed Exit. The
// worker's calls reach the page through a blocking queued call; once the page has ended
// they are answered at once.
class CProgressPage : public CSetupPage, public IPageRunner {
  Q_OBJECT
 public:
  explicit CProgressPage(QWidget* parent = nullptr);
  ~CProgressPage() override;
  int Show(PageRequest& request, CWizardPages& runner) override;
  void ShowStage(int) override {}
  void SetTitle(const std::string&) override {}

  // The preparation before a run.
  void SetTotals(std::uint64_t total);
  // "BANNER*.BMP" of `folder` (host form), found without regard to case and sorted by
  // name; each read into memory at once.
  void LoadBanners(const std::string& folder);
  void KeepBanners(int count);
  void MarkStart();
  void SetInformation(const std::string& text) { information_ = text; }
  // The clock in whole seconds (tests give their own).
  void SetClock(std::function<std::int64_t()> now) { now_ = std::move(now); }

  // One step: the item text (empty keeps the caption) and the bytes done since the last.
  void ProgressStep(std::uint64_t bytes, const std::string& text);
  QString TimeText() const;
  QString Caption() const;
  int Position() const;
  // The banners found, those shown so far, and whether the information text shows.
  const std::vector<std::string>& BannerNames() const { return bannerNames_; }
  int BannerIndex() const { return bannerIndex_; }
  bool InformationShown() const;
  std::int64_t StartTime() const { return start_; }

 protected:
  void OnButton(int id) override;

 private:
  class Sink;
  void ShowNextBanner();
  void UpdateTime();
  void Push();
  bool ExitAction();
  void OnDone();
  void OnFailed(const std::string& report);
  void OnMedia(int disc, std::string& path);
  int OnOverwrite(const std::string& destination);
  int Ask(int mode, const std::string& text);

  std::function<std::int64_t()> now_;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<CWorkerControl> control_;
  std::unique_ptr<CQueryBox> query_;
  std::unique_ptr<CFolderChooser> chooser_;
  std::atomic<bool> open_{false};
  bool running_ = false;
  std::uint64_t total_ = 0, done_ = 0, perBanner_ = 0;
  std::int64_t start_ = 0, lastUpdate_ = 0;
  std::string information_, caption_, timeText_, errorReport_;
  std::vector<std::string> bannerNames_;
  std::vector<QByteArray> bannerData_;
  std::size_t nextBanner_ = 0;
  int bannerIndex_ = 0;
  QGroupBox* itemBox_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* time_ = nullptr;
  QLabel* info_ = nullptr;
  QLabel* banner_ = nullptr;
};

// The backdrop of the installer's frame: 127 bands from blue towards white, painted once
// into a kept picture, and the installation's title before " Installation" drawn over it
// in a heavy italic face with its shadow.
class CBannerWindow : public QWidget {
  Q_OBJECT
 public:
  explicit CBannerWindow(QWidget* parent = nullptr);
  // The frame's title; only the text before " Installation" is drawn.
  void SetTitle(const QString& title);
  const QString& DrawnTitle() const { return drawn_; }
  // The font height the title was fitted to (0: no title).
  int TitleHeight() const { return titleHeight_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The title is fitted again to every new width.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitTitle();
  QPixmap backdrop_;
  QString drawn_;
  int titleHeight_ = 0;
};

// The installer's frame: full screen, without caption or border; its one child is the
// banner, which draws every title the frame gets and follows its size.
class CMainFrame : public QWidget {
  Q_OBJECT
 public:
  CMainFrame();
  void SetTitle(const QString& title);
  CBannerWindow* Banner() const { return banner_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  CBannerWindow* banner_;
};

// The area a window owned by `owner` is placed in, in screen coordinates: the owner's
// client area where it will be once maximised or full screen (the window manager may size
// it later), else where it is; the screen's available area without a visible owner.
QRect OwnerArea(const QWidget* owner);

// The pages behind the controller's seam: one page per kind, made on first use. The
// progress page is another runner's (none: PR_NONE).
class CQtPageRunner final : public IPageRunner {
 public:
  explicit CQtPageRunner(QWidget* owner = nullptr, IPageRunner* progress = nullptr);
  ~CQtPageRunner() override;
  int Show(PageRequest& request, CWizardPages& runner) override;
  void ShowStage(int stage) override;
  void SetTitle(const std::string& title) override;
  CStepPanel* StepPanel() { return steps_.get(); }

 private:
  QWidget* owner_;
  IPageRunner* progress_;
  std::unique_ptr<CTextPage> text_;
  std::unique_ptr<CQueryBox> query_;
  std::unique_ptr<CRestartPage> restart_;
  std::unique_ptr<CSetupTypePage> type_;
  std::unique_ptr<CLocationPage> location_;
  std::unique_ptr<COptionsPage> options_;
  std::unique_ptr<CStepPanel> steps_;
};

}  // namespace orbi::setup::ui
