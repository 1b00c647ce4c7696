// The setup type page, the directory panel, the location page and the options page.
#include <QApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>

#include "setup/ui/pages.h"

namespace orbi::setup::ui {
namespace {

// Builds the pages on which the user picks the setup type, the folders and the options. The
// location and options pages receive their folders through SetDirectories, and Prepare then makes
// fresh directory panels from them. A panel keeps its path in script form, shows it as a host path
// and reports a newly browsed folder through ChangeDirectory. Next and Finish first check the
// panels' folders, then take the paths back into the page and close it with a result code; Back
// and Exit close it without that.
QString Q(const std::string& text) { return QString::fromStdString(text); }

QLabel* AddLabel(QWidget* parent, int id, const std::string& text, const QRect& at, bool wrap = true) {
  auto* l = new QLabel(Q(text), parent);
  // An id of 0 leaves the label without a "controlId", as for the fixed captions in the space box.
  if (id) l->setProperty("controlId", id);
  l->setWordWrap(wrap);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setGeometry(at);
  return l;
}

QGroupBox* AddBox(QWidget* parent, int id, const std::string& title, const QRect& at) {
  auto* b = new QGroupBox(Q(title), parent);
  b->setProperty("controlId", id);
  b->setGeometry(at);
  return b;
}

void CentreOnDesktop(QWidget* w) {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    w->move(screen->availableGeometry().center() - QPoint(w->width() / 2, w->height() / 2));
}

// The panels of a page: with `withSound` the sound panel in the rectangle of `second`, else
// the rectangle of `first` moved `nudge` pixels right and down and half the way to `second`;
// then the program panel in the rectangle of `first`. Both refreshed and shown.
void MakePanels(QWidget* page, const WorkerContext& context, const std::string& install, const std::string& optional,
                bool withSound, QGroupBox* first, QGroupBox* second, int nudge, CDirectoryPanel*& program,
                CDirectoryPanel*& sound) {
  // A page can be prepared more than once, so the old panels go first. Both pointers must be null
  // or point to a living panel when this is called.
  delete program;
  delete sound;
  program = sound = nullptr;
  if (withSound) {
    sound = new CDirectoryPanel(page);
    sound->SetPath(optional);
    sound->SetCaption(Text(T_SOUND_DIRECTORY));
    sound->SetContext(context, "OptionalDir", false);
    sound->setGeometry(second->geometry());
  } else {
    // A single panel is placed midway between the two positions. On the options page, with tops at
    // 70 and 204 and a nudge of 2, the frame moves to 70 + 2 + 67 = 139. The move starts from the
    // current place, so Prepare has to reset the geometry before each call.
    first->move(first->x() + nudge, first->y() + nudge + (second->y() - first->y()) / 2);
  }
  program = new CDirectoryPanel(page);
  program->SetPath(install);
  program->SetCaption(Text(T_PROGRAM_DIRECTORY));
  program->SetContext(context, "InstallDir", true);
  program->setGeometry(first->geometry());
  // `sound` is null when the page has a single folder.
  for (CDirectoryPanel* p : {program, sound})
    if (p) {
      p->Refresh();
      p->show();
    }
}

// The script form shown as a host path.
QString Shown(const std::string& scriptPath, CInstallScript* script) {
  std::string expanded = scriptPath, host;
  if (script) script->ExpandTokens(expanded);
  // Text that ToHostPath refuses, such as "C:\app", is shown in its expanded script form instead.
  return Q(ToHostPath(expanded, host) ? host : expanded);
}

// Whether the panel's folder cannot take the installation; the page then says why.
bool RefuseDestination(QWidget* page, CDirectoryPanel* panel, CInstallScript* script) {
  // A missing panel or an empty path is not refused, so callers can pass the sound panel without
  // testing it.
  if (!panel || panel->Path().empty()) return false;
  const std::string why = DestinationRefusal(Shown(panel->Path(), script).toStdString());
  if (why.empty()) return false;
  CQueryBox box(page);
  box.SetText(why);
  box.Ask(WP_NOTICE);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
CSetupTypePage::CSetupTypePage(QWidget* parent) : CSetupPage(105, parent) {
  keepsDialogKeys_ = true;
  setFixedSize(480, 300);
  setWindowTitle(Q(Text(T_TYPE_CAPTION)));
  AddLabel(this, ID_HEADING, Text(T_TYPE_HEADING), QRect(12, 10, 456, 60));
  typical_ = new QRadioButton(Q(Text(T_TYPICAL)), this);
  typical_->setProperty("controlId", 1019);
  typical_->setGeometry(20, 84, 100, 22);
  AddLabel(this, 1024, Text(T_TYPICAL_TEXT), QRect(130, 84, 336, 50));
  compact_ = new QRadioButton(Q(Text(T_COMPACT)), this);
  compact_->setProperty("controlId", 1018);
  compact_->setGeometry(20, 144, 100, 22);
  AddLabel(this, 1022, Text(T_COMPACT_TEXT), QRect(130, 144, 336, 50));
  // "Full" stays in the template, hidden and outside the group.
  auto* full = new QRadioButton(Q(Text(T_FULL)), this);
  full->setProperty("controlId", 1017);
  full->setAutoExclusive(false);
  full->setGeometry(20, 204, 100, 22);
  full->hide();
  full->setEnabled(false);
  QLabel* fullText = AddLabel(this, 1016, Text(T_FULL_TEXT), QRect(130, 204, 336, 40));
  fullText->hide();
  fullText->setEnabled(false);
  AddNavigation(this, 262);
}

void CSetupTypePage::SetType(int type) {
  type_ = type;
  // Qt does not let the checked button of an exclusive group be unchecked directly. Exclusiveness
  // is lifted for the change, so a type such as -1 can leave both buttons clear.
  typical_->setAutoExclusive(false);
  compact_->setAutoExclusive(false);
  typical_->setChecked(type == 0);
  compact_->setChecked(type == 1);
  typical_->setAutoExclusive(true);
  compact_->setAutoExclusive(true);
}

void CSetupTypePage::Pull() { type_ = typical_->isChecked() ? 0 : compact_->isChecked() ? 1 : -1; }

void CSetupTypePage::OnButton(int id) {
  // The choice is read before any button is handled, so type_ is current even when the page closes
  // with Back or Exit.
  Pull();
  switch (id) {
    case ID_BACK: done(PR_BACK); break;
    case ID_FINISH: done(PR_FINISH); break;
    case ID_NEXT: done(PR_NEXT); break;
    case ID_EXIT: done(PR_EXIT); break;
    default: break;
  }
}

void CSetupTypePage::OnEnter() {
  Pull();
  done(PR_OK);
}

// ---------------------------------------------------------------------------
CDirectoryPanel::CDirectoryPanel(QWidget* parent) : QWidget(parent) {
  setProperty("dialogId", 135);
  resize(456, 124);
  directoryBox_ = AddBox(this, 1017, "Directory Name", QRect(0, 0, 456, 56));
  directory_ = new QLineEdit(directoryBox_);
  directory_->setProperty("controlId", 1013);
  directory_->setReadOnly(true);
  directory_->setGeometry(10, 22, 330, 24);
  auto* browse = new QPushButton(Q(Text(T_BROWSE)), directoryBox_);
  browse->setProperty("controlId", 1014);
  // In a dialog, an auto-default button would take the Enter key while it has the focus.
  browse->setAutoDefault(false);
  browse->setGeometry(350, 21, 96, 26);
  connect(browse, &QPushButton::clicked, this, &CDirectoryPanel::OnBrowse);
  spaceBox_ = AddBox(this, 1018, "Space Name", QRect(0, 60, 456, 64));
  const std::pair<TextId, int> rows[] = {{T_PREINSTALLED, 1009}, {T_SPACE_FREE, 1010}, {T_SPACE_REQUIRED, 1012}};
  // The pointers stand in the order of `rows`, so each value label lands in its member. The
  // columns start at 10, 158 and 306, and the last ends at 442, within the box's 456 pixels.
  QLabel** values[] = {&preinstalled_, &free_, &required_};
  for (int i = 0; i < 3; ++i) {
    const int x = 10 + i * 148;
    AddLabel(spaceBox_, 0, Text(rows[i].first), QRect(x, 24, 136, 18), false);
    QLabel* v = AddLabel(spaceBox_, rows[i].second, "", QRect(x + 40, 42, 96, 18), false);
    v->setAlignment(Qt::AlignRight | Qt::AlignTop);
    *values[i] = v;
  }
}

void CDirectoryPanel::SetCaption(const std::string& caption) {
  directoryBox_->setTitle(Q(caption));
  spaceBox_->setTitle(Q(caption + Text(T_SPACE_SUFFIX)));
}

void CDirectoryPanel::SetContext(const WorkerContext& context, const std::string& token, bool program) {
  context_ = context;
  token_ = token;
  hasContext_ = true;
  program_ = program;
}

void CDirectoryPanel::Refresh() {
  // Without a context there is no script: the figures are computed from a null one and the path is
  // shown without expansion. SetPath and SetContext therefore come before the first Refresh.
  CInstallScript* script = hasContext_ ? context_.script : nullptr;
  figures_ = ComputePanelFigures(script, path_, program_);
  directory_->setText(Shown(path_, script));
  preinstalled_->setText(Q(figures_.preinstalled));
  free_->setText(Q(figures_.free));
  required_->setText(Q(figures_.required));
}

void CDirectoryPanel::OnBrowse() {
  CFolderChooser chooser(window());
  CInstallScript* script = hasContext_ ? context_.script : nullptr;
  chooser.path = Shown(path_, script).toStdString();
  if (script && context_.engine) {
    // Finds the first option header, whose index the chooser gets with the engine. If there is no
    // header, the index equals the number of items.
    std::size_t first = 0;
    const auto& items = script->Items();
    while (first < items.size() && !(items[first].flags & flag::kHeader)) ++first;
    chooser.SetSpaceSource(context_.engine, first);
  }
  if (chooser.Run(CHOOSE_DESTINATION) == PR_OK) {
    // The chooser works with host paths, so its answer is converted back. A folder whose name
    // holds a character the script can't carry, such as ';', comes back empty and the old path
    // stays.
    const std::string chosen = ToScriptPath(chooser.path);
    if (!chosen.empty() && chosen != path_) {
      path_ = chosen;
      if (hasContext_) ChangeDirectory(context_, token_, chosen);
    }
  }
  // Runs after a cancelled choice too, so the figures are computed anew each time the chooser
  // closes.
  Refresh();
}

// ---------------------------------------------------------------------------
namespace {
constexpr QRect kPrimaryRect(12, 70, 456, 124);
constexpr QRect kSecondaryRect(12, 204, 456, 124);
}  // namespace

CLocationPage::CLocationPage(QWidget* parent) : CSetupPage(134, parent) {
  setFixedSize(480, 380);
  setWindowTitle(Q(Text(T_LOCATION_CAPTION)));
  heading_ = AddLabel(this, ID_HEADING, "", QRect(12, 10, 456, 54));
  primaryBox_ = AddBox(this, 1013, Text(T_PRIMARY_DIRECTORY), kPrimaryRect);
  soundBox_ = AddBox(this, 1014, Text(T_SOUND_DIRECTORY_BOX), kSecondaryRect);
  primaryBox_->hide();
  soundBox_->hide();
  AddNavigation(this, 342);
}

void CLocationPage::SetDirectories(const std::string& install, const std::string& optional) {
  installDir = install;
  optionalDir = optional;
  // The empty second folder decides that a single panel is built. Prepare reads this mode, so
  // SetDirectories has to be called before it.
  mode_ = optional.empty() ? WP_PROGRAM_DIR : WP_BOTH_DIRS;
}

void CLocationPage::SetHeading(const std::string& heading) { heading_->setText(Q(heading)); }

void CLocationPage::Prepare() {
  // MakePanels may have moved the box on an earlier call; without the reset, each single-panel
  // visit would push it 67 pixels further down.
  primaryBox_->setGeometry(kPrimaryRect);
  MakePanels(this, context_, installDir, optionalDir, mode_ == WP_BOTH_DIRS, primaryBox_, soundBox_, 0, program_,
             sound_);
  CentreOnDesktop(this);
}

void CLocationPage::OnButton(int id) {
  switch (id) {
    case ID_NEXT:
    case ID_FINISH:
      // The program folder is checked first and the second check is skipped if it fails, so one
      // press shows at most one notice. The page stays open for another choice.
      if (RefuseDestination(this, program_, context_.script) || RefuseDestination(this, sound_, context_.script))
        return;
      // The paths are taken back only here. After Back or Exit, installDir and optionalDir still
      // hold what SetDirectories gave them, or the last accepted values.
      if (program_) installDir = program_->Path();
      if (sound_) optionalDir = sound_->Path();
      done(id == ID_NEXT ? PR_NEXT : PR_FINISH);
      break;
    case ID_BACK: done(PR_BACK); break;
    case ID_EXIT: done(PR_EXIT); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
namespace {
constexpr QRect kOptionsPrimary(250, 70, 456, 124);
constexpr QRect kOptionsSecondary(250, 204, 456, 124);
}  // namespace

COptionsPage::COptionsPage(QWidget* parent) : CSetupPage(103, parent) {
  setFixedSize(720, 450);
  setWindowTitle(Q(Text(T_OPTIONS_CAPTION)));
  AddLabel(this, ID_HEADING, Text(T_OPTIONS_HEADING), QRect(12, 8, 696, 56));
  tree_ = new QTreeWidget(this);
  tree_->setProperty("controlId", 1019);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setItemsExpandable(false);
  tree_->setExpandsOnDoubleClick(false);
  tree_->setGeometry(12, 70, 226, 180);
  auto* group = AddBox(this, 0, Text(T_OPTION_INFORMATION), QRect(12, 256, 226, 150));
  info_ = AddLabel(group, 1007, "", QRect(8, 20, 210, 70));
  size_ = AddLabel(group, 1012, "", QRect(8, 96, 100, 18), false);
  size_->setAlignment(Qt::AlignRight | Qt::AlignTop);
  sizeLabel_ = AddLabel(group, 1015, "required", QRect(114, 96, 100, 18), false);
  applied_ = AddLabel(group, 1020, "Applied to Directory", QRect(8, 122, 210, 18), false);
  applied_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  primaryFrame_ = AddBox(this, 1013, Text(T_PRIMARY_FRAME), kOptionsPrimary);
  secondaryFrame_ = AddBox(this, 1021, Text(T_SECONDARY_FRAME), kOptionsSecondary);
  primaryFrame_->hide();
  secondaryFrame_->hide();
  AddNavigation(this, 414);
  // The tree reports a null item when nothing is current, for instance after it is cleared;
  // ShowRow ignores the -1 passed for it.
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { ShowRow(item ? tree_->indexOfTopLevelItem(item) : -1); });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { ToggleRow(tree_->indexOfTopLevelItem(item)); });
}

void COptionsPage::SetDirectories(const std::string& install, const std::string& optional) {
  install_ = install;
  optional_ = optional;
}

void COptionsPage::Prepare() {
  primaryFrame_->setGeometry(kOptionsPrimary);
  // FillTree hands pending_ to the model, so it has to run before pending_ is cleared. The next
  // Prepare starts without those values unless they are set again.
  FillTree();
  pending_.clear();
  MakePanels(this, context_, install_, optional_, !optional_.empty(), primaryFrame_, secondaryFrame_, 2, program_,
             sound_);
  CentreOnDesktop(this);
}

void COptionsPage::FillTree() {
  tree_->clear();
  closing_ = false;
  sizeLabel_->clear();
  if (context_.script) model_.Fill(*context_.script, pending_, install_, optional_);
  // A row has the same index in the tree and in the model. UpdateItem, ShowRow and ToggleRow rely
  // on this, so the tree must not be sorted or given rows of its own.
  for (std::size_t i = 0; i < model_.Rows().size(); ++i) {
    auto* item = new QTreeWidgetItem(tree_, QStringList(Q(model_.Header(i).name)));
    // Without the user-checkable flag a click on the box changes nothing. The tick follows the
    // model and changes through the double click that leads to ToggleRow.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    tree_->addTopLevelItem(item);
    UpdateItem(static_cast<int>(i));
  }
  // Making the first row current triggers ShowRow through the connection, which fills the
  // information box.
  if (tree_->topLevelItemCount() > 0) tree_->setCurrentItem(tree_->topLevelItem(0));
}

void COptionsPage::UpdateItem(int row) {
  // `row` is not checked here; callers pass an index that exists in both the tree and the model.
  QTreeWidgetItem* item = tree_->topLevelItem(row);
  item->setCheckState(0, model_.Rows()[row].ticked ? Qt::Checked : Qt::Unchecked);
  item->setIcon(0, QIcon(StageBitmap(model_.Image(row))));
}

void COptionsPage::ShowRow(int row) {
  if (row < 0 || row >= static_cast<int>(model_.Rows().size())) return;
  info_->setText(Q(model_.Header(row).text));
  size_->setText(Q(CInstallEngine::FormatByteCount(model_.Rows()[row].size)));
  applied_->setText(Q(model_.AppliedTo(row)));
}

QString COptionsPage::AppliedText() const { return applied_->text(); }

void COptionsPage::ToggleRow(int row) {
  if (row < 0 || row >= static_cast<int>(model_.Rows().size())) return;
  // The model decides whether the option may change. If it refuses, the user gets a notice and the
  // row is not redrawn.
  if (model_.DoubleClick(row) == OptionsModel::Toggle::Refused) {
    CQueryBox box(this);
    box.SetText(Text(T_REQUIRED_REFUSED));
    box.Ask(WP_NOTICE);
    return;
  }
  UpdateItem(row);
  // The panels compute their figures again after the change of selection. ShowRow is called
  // directly because the current row has not changed, so the tree sends no signal for it.
  for (CDirectoryPanel* p : {program_, sound_})
    if (p) p->Refresh();
  ShowRow(row);
}

void COptionsPage::OnButton(int id) {
  switch (id) {
    case ID_NEXT:
    case ID_FINISH:
      if (RefuseDestination(this, program_, context_.script) || RefuseDestination(this, sound_, context_.script))
        return;
      closing_ = true;
      // The selection is applied before the paths are stored. If that fails, the page closes with
      // PR_NONE, and install_ and optional_ keep their former values.
      if (!model_.ApplySelection(-1)) {
        done(PR_NONE);
        return;
      }
      if (program_) install_ = program_->Path();
      if (sound_) optional_ = sound_->Path();
      done(id == ID_NEXT ? PR_NEXT : PR_FINISH);
      break;
    case ID_BACK: done(PR_BACK); break;
    case ID_EXIT: done(PR_EXIT); break;
    default: break;
  }
}

}  // namespace orbi::setup::ui
