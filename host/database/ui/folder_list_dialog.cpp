/*
 * Lets the user edit a list of folders and pick new ones in a browser that refuses folders a
 * caller's test rejects. CFolderListWindow passes each button press to m_logic and then redraws
 * everything from it with ShowList. Its Add button goes through BrowseForFolder, which runs a
 * CFolderBrowser with m_logic's FolderAllowed as the test. The browser applies the test twice: to
 * enable or disable its accept button as the choice changes, and again in accept.
 */
#include "host/database/ui/folder_list_dialog.h"

#include <filesystem>

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "host/core/ui/kit.h"
#include "platform/base/base.h"

namespace orbi::db::ui {

CFolderBrowser::CFolderBrowser(QWidget* owner, const QString& title, const std::string& start,
                               std::function<bool(const std::string&)> allowed)
    : QFileDialog(owner, title), m_allowed(std::move(allowed))
{
    // The button box, line edits and file system model looked up below are children of Qt's own
    // dialog; a native one would not offer them.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, true);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    setDirectory(start.empty() ? QDir::homePath() : QString::fromStdString(start));
    if (QPushButton* button = AcceptButton())
        button->installEventFilter(this);
    // Checked at once and again once the dialog has finished its own update.
    auto update = [this] {
        UpdateAccept();
        // The queued call has the dialog as its context, so it is dropped if the dialog is
        // destroyed first.
        QMetaObject::invokeMethod(this, [this] { UpdateAccept(); }, Qt::QueuedConnection);
    };
    connect(this, &QFileDialog::currentChanged, this, update);
    connect(this, &QFileDialog::directoryEntered, this, update);
    if (auto* model = findChild<QFileSystemModel*>())
        connect(model, &QFileSystemModel::rootPathChanged, this, update);
    // A path typed by hand raises no directory signal until it is entered, so the text itself is
    // watched too.
    for (auto* edit : findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textChanged, this, update);
    update();
}

// The button is found by role, as its text varies with the dialog's mode and language. It is
// looked up afresh each time and may be null.
QPushButton* CFolderBrowser::AcceptButton() const
{
    const auto* box = findChild<QDialogButtonBox*>();
    if (!box)
        return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

std::string CFolderBrowser::Candidate() const
{
    const QStringList chosen = selectedFiles();
    // With nothing selected the folder being shown is the choice: standing in /home/music without
    // a selection gives /home/music, put through CanonicalPath.
    const QString folder = chosen.isEmpty() ? directory().absolutePath() : chosen.first();
    return folder.isEmpty() ? std::string() : CanonicalPath(folder.toStdString());
}

// m_heldBack records that the button was disabled here and not by the dialog, so only that state
// is ever undone. m_updating keeps the EnabledChange event raised by setEnabled from starting
// another round.
void CFolderBrowser::UpdateAccept()
{
    QPushButton* button = AcceptButton();
    if (!button || m_updating)
        return;
    const std::string folder = Candidate();
    // An empty folder counts as allowed so that the dialog's own button state stands; accept
    // refuses it later. Without a test function every folder is allowed.
    const bool allowed = folder.empty() || !m_allowed || m_allowed(folder);
    m_updating = true;
    if (!allowed && button->isEnabled()) {
        button->setEnabled(false);
        m_heldBack = true;
    } else if (allowed && m_heldBack) {
        // Back to the state the dialog gave it.
        button->setEnabled(true);
        m_heldBack = false;
    }
    m_updating = false;
}

// EnabledChange arrives after the state has changed, so isEnabled tells what the dialog has just
// decided. If it disabled the button itself, the mark is dropped and UpdateAccept will not enable
// it again.
bool CFolderBrowser::eventFilter(QObject* watched, QEvent* event)
{
    // The dialog enables its button as it sees fit; a folder not allowed disables it again.
    if (event->type() == QEvent::EnabledChange && watched == AcceptButton() && !m_updating) {
        if (!AcceptButton()->isEnabled())
            m_heldBack = false;  // the dialog's own choice
        UpdateAccept();
    }
    return QFileDialog::eventFilter(watched, event);
}

// Confirming can come by ways other than the button, such as a double click, so the folder is
// tested again. Returning early leaves the dialog open.
void CFolderBrowser::accept()
{
    const std::string folder = Candidate();
    if (folder.empty() || (m_allowed && !m_allowed(folder)))
        return;
    QFileDialog::accept();
}

// Cancelling and choosing something that is not an existing folder both give nullopt, so callers
// cannot tell them apart.
std::optional<std::string> BrowseForFolder(QWidget* owner, const QString& title, const std::string& start,
                                           std::function<bool(const std::string&)> allowed)
{
    CFolderBrowser browser(owner, title, start, std::move(allowed));
    if (browser.exec() != QDialog::Accepted)
        return std::nullopt;
    std::string folder = browser.Candidate();
    std::error_code ec;
    // The error_code form does not throw: a path that cannot be examined counts as no folder.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return std::nullopt;
    return folder;
}

// ---------------------------------------------------------------------------------------------

CFolderListWindow::CFolderListWindow(const FolderListRequest& request, QWidget* parent)
    : QDialog(parent),
      m_logic(request.caption, request.heading, request.subKey, request.valueName, request.letters)
{
    setProperty("templateName", 368u);
    setWindowTitle(QString::fromStdString(m_logic.Title()));
    setFixedSize(432, 290);
    auto* label = host::ui::MakeControl<QLabel>(this, kFolderListLabel);
    label->setGeometry(10, 8, 280, 18);
    label->setText(QString::fromStdString(m_logic.Label()));
    m_list = host::ui::MakeControl<QListWidget>(this, kFolderList);
    m_list->setGeometry(10, 28, 280, 250);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto button = [this](int id, const char* text, int y) {
        auto* b = host::ui::MakeControl<QPushButton>(this, id);
        b->setText(QString::fromLatin1(text));
        b->setGeometry(300, y, 122, 36);
        // Push buttons in a QDialog are auto-default, so Enter would press whichever has the
        // focus. With that off, Enter goes to Save, the one default button.
        b->setAutoDefault(false);
        return b;
    };
    auto* save = button(kFolderListSave, "Save Changes", 28);
    save->setDefault(true);
    auto* discard = button(kFolderListDiscard, "Discard Changes", 70);
    // Buttons are 36 high and 6 apart within a group: 28 + 36 + 6 = 70. The wider gap from 106 to
    // 130 sets the list commands apart from Save and Discard.
    auto* add = button(kFolderListAdd, "Add a Folder", 130);
    m_removeSelected = button(kFolderListRemoveSelected, "Remove Selected\nFolders From List", 172);
    m_removeAll = button(kFolderListRemoveAll, "Remove All\nFolders From List", 214);

    // Kept in a member and read at each click, so a function assigned later takes the place of the
    // real browser.
    browse = [this](const std::string& start) {
        return BrowseForFolder(this, QString::fromStdString(m_logic.Title()), start,
                               [this](const std::string& folder) { return m_logic.FolderAllowed(folder); });
    };
    connect(add, &QPushButton::clicked, this, [this] {
        m_logic.AddFolder(browse);
        ShowList();
    });
    connect(m_removeSelected, &QPushButton::clicked, this, [this] {
        std::vector<int> rows;
        // selectedIndexes gives the rows in no promised order, so the list passed on may be
        // unsorted. It is empty when nothing is selected.
        for (const QModelIndex& index : m_list->selectionModel()->selectedIndexes())
            rows.push_back(index.row());
        m_logic.RemoveSelected(rows);
        ShowList();
    });
    connect(m_removeAll, &QPushButton::clicked, this, [this] {
        m_logic.RemoveAll();
        ShowList();
    });
    // This is the window's one call to Save; Discard and Escape end in reject without it.
    connect(save, &QPushButton::clicked, this, [this] {
        m_logic.Save();
        accept();
    });
    connect(discard, &QPushButton::clicked, this, &QDialog::reject);

    // ShowList touches the list and both remove buttons, so the first fill waits until all of them
    // exist.
    m_logic.OnInitDialog();
    ShowList();
}

QWidget* CFolderListWindow::Control(int id) const
{
    // FindControl is given a non-const widget; the cast lets this const lookup use it.
    return host::ui::FindControl(const_cast<CFolderListWindow*>(this), id);
}

void CFolderListWindow::ShowList()
{
    m_list->clear();
    for (const std::string& folder : m_logic.Folders())
        m_list->addItem(QString::fromStdString(folder));
    // Clearing the list loses its current row, so the row is taken from m_logic. With 3 folders, 0
    // to 2 are selected and -1 or 3 is ignored, which also covers an empty list.
    if (m_logic.SelectedRow() >= 0 && m_logic.SelectedRow() < m_list->count())
        m_list->setCurrentRow(m_logic.SelectedRow());
    m_removeSelected->setEnabled(m_logic.RemoveButtonsEnabled());
    m_removeAll->setEnabled(m_logic.RemoveButtonsEnabled());
}

}  // namespace orbi::db::ui
