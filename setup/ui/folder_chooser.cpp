// The folder chooser and its folder tree.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <filesystem>

#include "platform/base/base.h"
#include "setup/ui/pages.h"

namespace orbi::setup::ui {
namespace {

// Lets the user pick a folder by clicking in a tree or typing a path, and leaves the result in the
// chooser's path. Run sets the mode, and SetMode ends in AfterMode, which rebuilds the tree and
// selects the start path. A change of the current row returns through PathSelected to OnSelected,
// which updates selected_, the field and the space text. A validating button reaches Validate
// through Check, and there the text in the field counts, not the tree. OnSelected moves the old
// selected_ into path, so code that moves the selection must set path again afterwards.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The full path of a row; its label holds just a name, so look-ups, renames and selection all read
// this role.
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kReadRole = Qt::UserRole + 2;  // its folders were read

QFileIconProvider& Icons() {
  static QFileIconProvider provider;
  return provider;
}

// `path` lies in `folder` by whole components.
bool Inside(const std::string& path, const std::string& folder) {
  // The root ends in its own slash, so the test below would fail for it: with "/usr" it would look
  // for a slash at index 1 and find "u". For other folders that test keeps "/home/me2" out of
  // "/home/me", because index 8 holds "2".
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

CFolderTree::CFolderTree(QWidget* parent) : QTreeView(parent) {
  model_ = new QStandardItemModel(this);
  setModel(model_);
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // With no edit triggers, a double click or key cannot open the editor; editing begins through
  // StartRename calling edit().
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QTreeView::expanded, this, &CFolderTree::OnExpanded);
  connect(this, &QWidget::customContextMenuRequested, this, &CFolderTree::ShowMenu);
  connect(model_, &QStandardItemModel::itemChanged, this, &CFolderTree::OnRenamed);
  // This must follow setModel, which gives the view a new selection model; a connection made
  // earlier would listen to the old one.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) { Q_EMIT PathSelected(Q(GetItemPath(index))); });
}

// Builds only the top-level rows, the root and the home folder. A folder under home can therefore
// be reached from two rows, and IndexOf decides which of them is used.
bool CFolderTree::Populate() {
  clearSelection();
  model_->clear();
  const std::string home = QDir::homePath().toStdString();
  for (const std::string& top : {std::string("/"), home}) {
    if (top != "/" && (top.empty() || top == "/")) continue;
    auto* item = new QStandardItem(Icons().icon(QFileInfo(Q(top))), top == "/" ? Q(top) : QDir(Q(top)).dirName());
    item->setData(Q(top), kPathRole);
    item->setData(false, kReadRole);
    item->setEditable(false);
    // An expand button until it is read.
    item->appendRow(new QStandardItem());
    model_->appendRow(item);
  }
  return true;
}

// Reads one level from disk, once per item until kReadRole is cleared again. The existing rows go
// first, be they the placeholder or the result of an earlier read. The role is set before reading,
// so an empty folder also counts as read.
void CFolderTree::AddChildren(QStandardItem* parent) {
  if (parent->data(kReadRole).toBool()) return;
  parent->removeRows(0, parent->rowCount());
  parent->setData(true, kReadRole);
  const QString path = parent->data(kPathRole).toString();
  QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;
  if (showFiles) filters |= QDir::Files;
  const QFileInfoList entries =
      QDir(path).entryInfoList(filters, QDir::Name | QDir::DirsFirst | QDir::IgnoreCase);
  for (const QFileInfo& info : entries) {
    if (!info.isDir() && !IncludeFile(info.fileName().toStdString())) continue;
    auto* item = new QStandardItem(Icons().icon(info), info.fileName());
    item->setData(info.absoluteFilePath(), kPathRole);
    item->setData(false, kReadRole);
    item->setEditable(true);
    // The blank child makes the view offer an expand button without reading the subfolder;
    // AddChildren removes it on the first expansion.
    if (info.isDir()) item->appendRow(new QStandardItem());
    parent->appendRow(item);
  }
}

void CFolderTree::OnExpanded(const QModelIndex& index) {
  if (QStandardItem* item = model_->itemFromIndex(index)) AddChildren(item);
}

std::string CFolderTree::GetItemPath(const QModelIndex& index) const {
  return index.isValid() ? index.data(kPathRole).toString().toStdString() : std::string();
}

std::string CFolderTree::SelectedPath() const { return GetItemPath(currentIndex()); }

// Walks from a top-level row down to path, reading folders on the way, so this const look-up can
// add rows to the model. It returns an invalid index when a component has no row, for instance
// because the folder was read before that entry existed.
QModelIndex CFolderTree::IndexOf(const std::string& path) const {
  // The top-level item holding the path most closely.
  QStandardItem* item = nullptr;
  std::size_t best = 0;
  for (int r = 0; r < model_->rowCount(); ++r) {
    QStandardItem* top = model_->item(r);
    const std::string p = top->data(kPathRole).toString().toStdString();
    // The longest match wins. With home at "/home/me", the path "/home/me/docs" lies in both "/"
    // (size 1) and "/home/me" (size 8), so the walk starts at the home row.
    if (Inside(path, p) && p.size() >= best) {
      best = p.size();
      item = top;
    }
  }
  if (!item) return {};
  std::string at = item->data(kPathRole).toString().toStdString();
  while (at != path) {
    // The next component starts after the separator, which the root already contains. From "/"
    // towards "/usr/lib", from is 1 and slash is 4, giving "usr"; from "/usr", from is 5 and no
    // slash follows, so the rest, "lib", is the name.
    const std::size_t from = at == "/" ? 1 : at.size() + 1;
    const std::size_t slash = path.find('/', from);
    const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    const_cast<CFolderTree*>(this)->AddChildren(item);
    QStandardItem* next = nullptr;
    for (int r = 0; r < item->rowCount() && !next; ++r)
      if (item->child(r)->text().toStdString() == name) next = item->child(r);
    if (!next) return {};
    item = next;
    at = item->data(kPathRole).toString().toStdString();
  }
  return item->index();
}

// An empty path counts as success and leaves the selection alone; a path without a row returns
// false, also without moving it.
bool CFolderTree::SelectPath(const std::string& path, bool expandLast) {
  if (path.empty()) return true;
  const QModelIndex index = IndexOf(path);
  if (!index.isValid()) return false;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) expand(up);
  // This runs OnSelected at once through PathSelected. SelectCurrent passes the chooser's own path
  // member by reference and OnSelected overwrites it, so path must not be read after this line.
  setCurrentIndex(index);
  if (expandLast) expand(index);
  scrollTo(index);
  return true;
}

void CFolderTree::RefreshItem(const QModelIndex& index) {
  // Taken before the rows are rebuilt, since the current index does not survive the removal of its
  // row.
  const std::string selected = SelectedPath();
  clearSelection();
  QStandardItem* item = index.isValid() ? model_->itemFromIndex(index) : nullptr;
  // A collapsed folder needs no rebuilding now: with the role cleared, AddChildren replaces its
  // rows at the next expansion.
  if (item && !isExpanded(index)) {
    item->setData(false, kReadRole);
    return;
  }
  // Every expanded item below the start, by path.
  std::vector<std::string> open;
  // Parents are recorded before their children, so the loop that reopens them works from the top
  // down. Paths are kept rather than indexes because the old rows are about to be removed.
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int r = 0; r < model_->rowCount(parent); ++r) {
      const QModelIndex child = model_->index(r, 0, parent);
      if (!isExpanded(child)) continue;
      const std::string p = GetItemPath(child);
      if (!p.empty()) open.push_back(p);
      walk(child);
    }
  };
  walk(index);
  SuspendRedraw();
  if (!item) {
    Populate();
  } else {
    collapse(index);
    item->removeRows(0, item->rowCount());
    item->setData(false, kReadRole);
    item->appendRow(new QStandardItem());
    // Expanding raises the signal that leads to AddChildren, which reads the disk only because
    // kReadRole was cleared above.
    expand(index);
  }
  for (const std::string& p : open) SelectPath(p, true);
  SelectPath(selected, false);
  ResumeRedraw();
}

// Calls may nest: after two suspends the first resume only lowers the count to 1, and the second
// turns painting on again. A resume without a suspend is ignored.
void CFolderTree::SuspendRedraw() {
  if (redrawLock_++ == 0) setUpdatesEnabled(false);
}

void CFolderTree::ResumeRedraw() {
  if (redrawLock_ > 0 && --redrawLock_ == 0) setUpdatesEnabled(true);
}

void CFolderTree::StartRename(const QModelIndex& index) {
  QStandardItem* item = model_->itemFromIndex(index);
  if (!item || !item->isEditable()) return;
  renaming_ = true;
  setCurrentIndex(index);
  edit(index);

}

void CFolderTree::OnRenamed(QStandardItem* item) {
  // itemChanged also fires when AddChildren or RefreshItem sets a role; while renaming_ is false
  // those changes end here.
  if (!renaming_) return;
  renaming_ = false;
  const QString oldPath = item->data(kPathRole).toString();
  const QString name = item->text();
  const QString oldName = QFileInfo(oldPath).fileName();
  if (name == oldName) return;
  const QString newPath = QFileInfo(oldPath).dir().filePath(name);
  std::error_code ec;
  // The label already shows the new name, so a refusal has to restore the old text. An empty name,
  // one with a slash or one already present is refused before the disk is touched, since a POSIX
  // rename can silently replace an existing file.
  if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !QFileInfo::exists(newPath))
    std::filesystem::rename(oldPath.toStdString(), newPath.toStdString(), ec);
  else
    ec = std::make_error_code(std::errc::invalid_argument);
  QSignalBlocker block(model_);
  if (ec) {
    item->setText(oldName);
    return;
  }
  item->setData(newPath, kPathRole);
  // Its folders are read again under the new path.
  item->removeRows(0, item->rowCount());
  item->setData(false, kReadRole);
  item->appendRow(new QStandardItem());
  collapse(item->index());
}

void CFolderTree::ShowMenu(const QPoint& at) {
  const QModelIndex index = indexAt(at);
  if (!index.isValid()) return;
  QMenu menu(this);
  QAction* rename = menu.addAction(Q(Text(T_RENAME)));
  rename->setEnabled(model_->itemFromIndex(index)->isEditable());
  QAction* refresh = menu.addAction(Q(Text(T_REFRESH)));
  // exec returns null when the menu is dismissed, which matches neither action.
  QAction* chosen = menu.exec(viewport()->mapToGlobal(at));
  if (chosen == rename) StartRename(index);
  else if (chosen == refresh) RefreshItem(index);
}

// ---------------------------------------------------------------------------
CFolderChooser::CFolderChooser(QWidget* parent) : CModePage(111, parent) {
  setFixedSize(470, 460);
  setWindowTitle(Q(Text(T_CHOOSER_CAPTION)));
  heading_ = new QLabel(this);
  heading_->setProperty("controlId", ID_HEADING);
  heading_->setWordWrap(true);
  heading_->setGeometry(12, 10, 446, 40);
  field_ = new QLineEdit(this);
  field_->setProperty("controlId", 1020);
  field_->setGeometry(12, 56, 446, 24);
  tree_ = new CFolderTree(this);
  tree_->setProperty("controlId", 1018);
  tree_->setGeometry(12, 86, 446, 260);
  space_ = new QLabel(this);
  space_->setProperty("controlId", 1010);
  space_->setGeometry(12, 352, 446, 56);
  space_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The buttons are placed from the window's width, so the fixed size must be set first. With 470
  // the first one starts at 470 - 4 * 108 = 38.
  BuildNeutralButtons(this, 420);
  connect(tree_, &CFolderTree::PathSelected, this, &CFolderChooser::OnSelected);
}

void CFolderChooser::SetSpaceSource(CInstallEngine* engine, std::size_t firstItem) {
  engine_ = engine;
  firstItem_ = firstItem;
}

ModeRow CFolderChooser::RowFor(int mode) const {
  ModeRow row;
  ChooserMode(mode, row);
  return row;
}

// An unknown mode returns PR_BACK without showing the window. SetMode has to come before exec,
// because it fills in the buttons and, through AfterMode, the tree and the field.
int CFolderChooser::Run(int mode) {
  ModeRow row;
  if (!ChooserMode(mode, row)) return PR_BACK;
  SetMode(mode);
  return exec();
}

void CFolderChooser::AfterMode(const ModeRow&) {
  // SetMode has just shown the buttons of the row; these two stay hidden in this window even if
  // the row lists them.
  for (int id : {ID_BUTTON1, ID_BUTTON2}) Button(id)->hide();
  path = StartPath(path);
  selected_ = path;
  field_->setReadOnly(mode_ == CHOOSE_MEDIA);
  tree_->Populate();
  SelectCurrent();
  field_->setText(Q(selected_));
  if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
  show();
}

// Works on selected_, not on path, and gives an empty text when no engine was set.
std::string CFolderChooser::SpaceSummary(bool recompute) {
  std::string text;
  if (engine_) engine_->CheckDiskSpace(firstItem_, recompute, ToScriptPath(selected_), &text);
  return text;
}

bool CFolderChooser::SelectCurrent() {
  space_->setText(Q(SpaceSummary(true)));
  setUpdatesEnabled(false);
  const bool found = tree_->SelectPath(path, false);
  setUpdatesEnabled(true);
  return found;
}

void CFolderChooser::OnSelected(const QString& selected) {
  path = selected_;
  // An empty string means that no row is current; the last chosen folder is kept then.
  if (!selected.isEmpty()) selected_ = selected.toStdString();
  space_->setText(Q(SpaceSummary(false)));
  field_->setText(Q(selected_));
}

QString CFolderChooser::SpaceText() const { return space_->text(); }

// Accepts or refuses the text in the field. On refusal path returns to its value on entry, while
// the field keeps what was typed unless the tree selection moved. An empty field is refused
// without a message.
bool CFolderChooser::Validate() {
  selected_ = field_->text().toStdString();
  if (selected_.empty()) return false;
  const std::string before = path;
  path = selected_;
  // A name the install log could not hold is refused here.
  if (!HostPathAllowed(path)) {
    CQueryBox box(this);
    box.SetText(Text(T_BAD_FOLDER_NAME));
    box.Ask(WP_NOTICE);
    path = before;
    return false;
  }
  // A destination must be a full path into a folder this user can write.
  const std::string why = mode_ == CHOOSE_DESTINATION ? DestinationRefusal(path) : std::string();
  if (!why.empty()) {
    CQueryBox box(this);
    box.SetText(why);
    box.Ask(WP_NOTICE);
    path = before;
    return false;
  }
  const std::string wanted = WithoutTrailingSlash(path);
  path = wanted;
  bool ok = SelectCurrent();
  // Only a destination may be missing from the tree, and then the user must agree to it. No folder
  // is made here; in other modes a missing folder is simply refused.
  if (!ok && mode_ == CHOOSE_DESTINATION) {
    CQueryBox box(this);
    box.SetText(Text(T_CREATE_FOLDER));
    ok = box.Ask(WP_YES_NO) == PR_YES;
  }
  // The selection change may have put the typed text back.
  if (ok) {
    path = wanted;
    return true;
  }
  path = before;
  return false;
}

bool CFolderChooser::Check(const ModeButton&) { return Validate(); }

// Runs after Check has passed and before the dialog closes, so this value replaces whatever folder
// was selected.
void CFolderChooser::Ended(const ModeButton& button) {
  if (mode_ == CHOOSE_MEDIA && button.id == ID_BUTTON4) path = "PROGDIR";
}

}  // namespace orbi::setup::ui
