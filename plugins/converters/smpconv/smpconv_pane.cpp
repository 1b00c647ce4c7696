/*
 * Shows the discs, partitions, volumes and programs of a disc in four lists and converts what the
 * user picks into .orb or wave files. A double-click, menu command or drop ends in a method of the
 * browser pane, whose ConvertSelection gathers the rows, asks about overwriting and drives the
 * converter under a progress dialog. Program rows pass through a hidden scratch list in one run;
 * tree nodes are walked recursively into folders of their own. Loading, playing and editing wrap
 * that conversion and then read back the list of created files. The shared AkaiLibrary counts
 * running operations, which blocks new commands and holds back a release.
 */
#include <sys/stat.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <strings.h>

#include "host/core/ui/kit.h"
#include "host/core/ui/splitter.h"
#include "host/database/ui/loader_pane.h"
#include "platform/base/waits_end.h"
#include "platform/registry/registry.h"
#include "plugins/converters/kit/editor_start.h"
#include "plugins/converters/smpconv/smpconv_ui.h"

namespace orbi::smpconv {

using orbi::host::ui::SetControlId;

namespace {

constexpr int kImageSize = 16;
constexpr const char* kNoSamplesText = "none of its samples was found on the disc";
constexpr const char* kReleasedText = "The disc was released during the conversion: the conversion has stopped.";

// Counts an operation on the stack; the last one out runs a release that waited for it.
class RunGuard {
public:
    // Guards nest: ConvertAndLoad holds one and ConvertSelection takes another, so the count goes
    // 1, 2, 1, 0 and a waiting release runs only after the files have been handed to the host.
    RunGuard() { ++AkaiLibrary::Get().running; }
    ~RunGuard()
    {
        AkaiLibrary& library = AkaiLibrary::Get();
        if (--library.running > 0)
            return;
        // Cleared only once no operation is left, so that every nested level still sees the flag
        // and stops.
        library.cancelRun = false;
        if (auto after = std::move(library.afterRun)) {
            // A moved-from std::function has no defined content, so the member is emptied
            // explicitly. This comes before the call, so the callback can start a run of its own
            // without being run a second time.
            library.afterRun = nullptr;
            after();
        }
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
};

// The shell's folder browser over the kit's (destinations on fixed, removable or remote drives).
class KitFolderBrowser final : public FolderBrowser {
public:
    bool Browse(const std::string& title, const std::string& initial,
                const std::function<bool(const std::string&)>& acceptable, std::string& chosen) override
    {
        const auto folder = conv::BrowseForFolder(QApplication::activeWindow(), QString::fromStdString(title), initial,
                                                  acceptable);
        if (!folder)
            return false;
        chosen = *folder;
        return true;
    }
};

// lstat does not follow links, so a link whose target is gone still counts as existing. Any
// failure of the call reads as absent.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool HasExtension(const std::string& path, const char* ext)
{
    return ::strcasecmp(PathExtension(path).c_str(), ext) == 0;
}

std::string Counter(int i, int n)
{
    // The longest result takes 29 bytes: two ints of 11 characters, six fixed characters and the
    // terminator.
    char text[40];
    std::snprintf(text, sizeof text, "(%d of %d)", i, n);
    return text;
}

// The name a tree node converts under: the disc's record carries the drive's label, so the
// disc is told by its kind and named after the converter.
std::string NodeName(const AkaiNodeRecord& record)
{
    return record.Kind() == kKindDisc ? std::string(String(kStrName)) : record.Name();
}

CAkaiConverter& Converter()
{
    return AkaiLibrary::Get().Converter();
}

std::string Reason(const std::string& why)
{
    return why.empty() ? std::string("no reason given") : why;
}

std::string VolumeUnreadableText(const std::string& volume, const std::string& why)
{
    return "The volume " + volume + " could not be read (" + Reason(why) + "); its programs are not listed.";
}

// The closing message of a run that skipped something: what was converted, what was not.
std::string RunReport(const std::vector<std::string>& converted, const std::vector<std::string>& skipped)
{
    std::string text;
    if (converted.empty()) {
        text = "Nothing was converted.";
    } else {
        text = "Converted:";
        for (const std::string& c : converted)
            text += "\n    " + c;
    }
    // Written even for an empty list, so the caller must have at least one skipped entry, as
    // ConvertSelection does.
    text += "\n\nNot converted:";
    for (const std::string& s : skipped)
        text += "\n    " + s;
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
CConversionProgressDlg::CConversionProgressDlg(const QString& title)
{
    setObjectName(QStringLiteral("ConversionProgress"));
    SetControlId(this, kProgressDialogId);
    setWindowTitle(title);
    auto* grid = new QGridLayout(this);
    // The ids are how the rest of the code reaches these labels: ConvertSelection and
    // ConvertTreeNode write to 1008, 1009 and 1012 by number. A counter of 0 means that the row
    // has no counter label.
    struct Row {
        const char* label;
        int field;
        int counter;
    };
    static const Row rows[] = {{"Disk:", 1007, 1008},   {"Partition:", 1001, 1009}, {"Volume:", 1002, 1012},
                               {"Program:", 1005, 1015}, {"Wave:", 1003, 0},         {"OrbFile:", 1004, 0}};
    int r = 0;
    for (const Row& row : rows) {
        auto* label = new QLabel(QString::fromLatin1(row.label), this);
        // This caption alone gets an id, because ConvertSelection changes it to "Wave File:" when
        // waves are imported.
        if (row.field == 1004)
            SetControlId(label, 1006);
        grid->addWidget(label, r, 0);
        auto* field = new QLabel(this);
        field->setMinimumWidth(220);
        SetControlId(field, row.field);
        grid->addWidget(field, r, 1);
        if (row.counter) {
            auto* counter = new QLabel(this);
            SetControlId(counter, row.counter);
            grid->addWidget(counter, r, 2);
        }
        ++r;
    }
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    SetControlId(cancel, IDCANCEL);
    grid->addWidget(cancel, r + 1, 1, Qt::AlignHCenter);
    // Nothing is interrupted here. The run stops when it next asks Cancelled(), and the click
    // arrives only if events are pumped during the run.
    connect(cancel, &QPushButton::clicked, this, [this] { m_cancelled = true; });
    setModal(false);
}

QLabel* CConversionProgressDlg::Field(int control) const
{
    // Gives null for a control that is not a label; SetText then does nothing and Text returns an
    // empty string.
    return qobject_cast<QLabel*>(orbi::host::ui::FindControl(const_cast<CConversionProgressDlg*>(this), control));
}

void CConversionProgressDlg::SetText(int control, const std::string& text)
{
    if (QLabel* f = Field(control))
        f->setText(QString::fromStdString(text));
}

std::string CConversionProgressDlg::Text(int control) const
{
    QLabel* f = Field(control);
    return f ? f->text().toStdString() : std::string();
}

void CConversionProgressDlg::CreateBars()
{
    // The old pair goes first, so a second call replaces the bars instead of stacking new ones on
    // top.
    RemoveBars();
    for (int i = 0; i < 2; ++i) {
        m_bars[i] = new QProgressBar(this);
        m_bars[i]->setTextVisible(false);
        // The two bars fill the middle eight tenths of the width side by side: at 400 pixels they
        // start at 40 and 200 and are 160 wide each. They are placed by hand, outside the grid
        // layout.
        m_bars[i]->setGeometry(width() / 10 + i * width() * 4 / 10, height() - 90, width() * 4 / 10, 20);
        m_bars[i]->show();
    }
}

void CConversionProgressDlg::RemoveBars()
{
    for (QProgressBar*& bar : m_bars) {
        delete bar;
        // The null matters: SetRange, SetPos and Step test the pointer and do nothing while there
        // are no bars.
        bar = nullptr;
    }
}

void CConversionProgressDlg::SetRange(ProgressBar bar, int range)
{
    // The maximum is kept at 1 or more because QProgressBar shows an endless busy bar when both
    // ends of its range are 0.
    if (QProgressBar* b = m_bars[bar == ProgressBar::Sample ? 0 : 1])
        b->setRange(0, std::max(range, 1));
}

void CConversionProgressDlg::SetPos(ProgressBar bar, int pos)
{
    // QProgressBar ignores a value outside its range, so a position past the end is cut to the
    // maximum: 12 of 10 becomes 10 and the bar shows full.
    if (QProgressBar* b = m_bars[bar == ProgressBar::Sample ? 0 : 1])
        b->setValue(std::min(pos, b->maximum()));
}

void CConversionProgressDlg::Step(ProgressBar bar)
{
    if (QProgressBar* b = m_bars[bar == ProgressBar::Sample ? 0 : 1])
        b->setValue(std::min(b->value() + 1, b->maximum()));
}

bool CConversionProgressDlg::Cancelled()
{
    // A stop signal ends the run at its next step as Cancel does.
    return m_cancelled || AkaiLibrary::Get().cancelRun || orbi::StopRequested();
}

void CConversionProgressDlg::PumpEvents()
{
    conv::PumpEvents();
}

// Puts one bar in the strip that CreateBars divides between two: at 400 pixels it starts at 40 and
// is 320 wide. The dialog keeps ownership, and the returned pointer is dead after RemoveOwnBar or
// another AddOwnBar.
QProgressBar* CConversionProgressDlg::AddOwnBar()
{
    RemoveOwnBar();
    m_own = new QProgressBar(this);
    m_own->setObjectName(QStringLiteral("ImportBar"));
    m_own->setGeometry(width() / 10, height() - 90, width() * 8 / 10, 20);
    m_own->show();
    return m_own;
}

void CConversionProgressDlg::RemoveOwnBar()
{
    delete m_own;
    m_own = nullptr;
}

// ---------------------------------------------------------------------------
CAkaiListCtrl::CAkaiListCtrl(const QString& name, CAkaiBrowserPane* pane) : CDataListCtrl(nullptr, 3), m_pane(pane)
{
    setObjectName(name);
    setFrameShape(QFrame::StyledPanel);
    conv::SelectWholeRows(this);
    // A press on a selected row keeps the selection (the rows a drag takes); the drag itself
    // is the list's own.
    setDragEnabled(true);
    ImageList() = CutImages(TreeBitmap(), kImageSize, kImageSize);
    QStringList titles;
    for (const ListColumn& c : kListColumns)
        titles << QString::fromLatin1(c.title);
    SetColumnTitles(titles);
    for (int i = 0; i < 4; ++i)
        SetColumnFormat(i, kListColumns[i].width, kListColumns[i].right ? Qt::AlignRight : Qt::AlignLeft);
    header()->setSectionsClickable(true);
    // Each column keeps its width; the last one does not stretch to the window's edge.
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { SortBy(column); });
    m_skin.Apply(this);
    // A row's data key is the address of its AkaiNodeRecord, and the text is made from that record
    // whenever a cell is displayed. A record must therefore outlive its row.
    SetDisplayCallback([](DataDisplayInfo& info) {
        const auto* row = reinterpret_cast<const AkaiNodeRecord*>(info.data);
        if (!row)
            return;
        info.text = QString::fromStdString(ColumnText(*row, info.column));
        if (info.column == 0)
            info.image = ListImageOf(row->Kind());
    });
    // Each row kind has its own double-click operation, starting from the stored setting. A value
    // of 0 later means that the user is choosing a new one, see ShowOperationMenu.
    for (RowKind k : {RowKind::Program, RowKind::Other, RowKind::Batch})
        m_operation[static_cast<int>(k)] = static_cast<int>(ReadSetting(OperationSetting(k)));
    SortBy(0);
}

CAkaiListCtrl::~CAkaiListCtrl()
{
    // Only records in m_owned are freed. Rows filled from a disc or partition show records taken
    // from the tree, which this list does not own.
    for (AkaiNodeRecord* r : m_owned)
        delete r;
}

// The peers may be null: AddToBatch then does nothing, and OtherOperationLists falls back to the
// list itself.
void CAkaiListCtrl::SetPeers(CAkaiListCtrl* contents, CAkaiListCtrl* batch, CAkaiListCtrl* scratch,
                             CAkaiListCtrl* context)
{
    m_contents = contents;
    m_batch = batch;
    m_scratch = scratch;
    m_context = context;
}

AkaiNodeRecord* CAkaiListCtrl::RowRecord(int row) const
{
    return reinterpret_cast<AkaiNodeRecord*>(GetItemDataAt(row));
}

bool CAkaiListCtrl::RowSelected(int row) const
{
    return selectionModel() && selectionModel()->isRowSelected(row, QModelIndex());
}

int CAkaiListCtrl::SelectedCount() const
{
    return selectionModel() ? static_cast<int>(selectionModel()->selectedRows().size()) : 0;
}

void CAkaiListCtrl::SelectRow(int index)
{
    if (index < 0 || index >= GetItemCount())
        return;
    // Adds the row to the selection rather than replacing it. The current index is moved with
    // NoUpdate so that this second step leaves the selection alone.
    selectionModel()->select(model()->index(index, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selectionModel()->setCurrentIndex(model()->index(index, 0), QItemSelectionModel::NoUpdate);
    setFocus();
}

// With owned set, the list takes the record over, but only if the insertion succeeds; on false the
// caller still has to delete it. The record itself is renamed, not just the row's text, so a
// record shared with the tree changes there too.
bool CAkaiListCtrl::InsertNode(int index, const std::string& name, AkaiNodeRecord* record, bool owned)
{
    if (!record)
        return false;
    record->SetName(name);
    if (InsertDataItem(reinterpret_cast<DataKey>(record), index) < 0)
        return false;
    if (owned)
        m_owned.insert(record);
    return true;
}

void CAkaiListCtrl::ClearRows()
{
    // The rows go before their records, because a row still on display would read a freed record
    // through its data key.
    DeleteAllItems();
    for (AkaiNodeRecord* r : m_owned)
        delete r;
    m_owned.clear();
}

// Lists the children of a node. Those of a disc or partition come from the tree and stay unowned;
// those of a volume are read from the disc into new records that this list owns. Rows already
// present are not cleared here, and a volume gets no rows while the drive is not ready.
void CAkaiListCtrl::FillFromNode(AkaiNodeRecord* record)
{
    if (!record)
        return;
    setUpdatesEnabled(false);
    if (record->Kind() == kKindDisc || record->Kind() == kKindPartition) {
        if (m_tree && record->head.treeItem)
            for (HDATATREEITEM c = m_tree->GetChildItem(static_cast<HDATATREEITEM>(record->head.treeItem)); c;
                 c = m_tree->GetNextSiblingItem(c)) {
                auto* child = reinterpret_cast<AkaiNodeRecord*>(m_tree->GetItemData(c));
                if (child && (child->Kind() == kKindPartition || child->Kind() == kKindVolume))
                    InsertNode(GetItemCount(), child->Name(), child, false);
            }
    } else if (record->Kind() == kKindVolume) {
        AkaiLibrary& library = AkaiLibrary::Get();
        CAspiDevice& device = library.Device();
        if (device.CheckDriveReady()) {
            // Makes a release wait while the disc is read. The guard ends with this block, after
            // UnlockDoor.
            RunGuard guard;
            device.LockDoor();
            QApplication::setOverrideCursor(Qt::WaitCursor);
            CAkaiReader& reader = library.Reader();
            reader.SetError("", 0);
            const AkaiVolumeEntry* volume = reader.ReadVolumeList(record->partition)
                                                ? reader.GetVolInfo(record->partition, record->volume)
                                                : nullptr;
            if (!volume) {
                // An unreadable volume (or a directory outside its partition) is not an empty one.
                QApplication::restoreOverrideCursor();
                orbi::UserPrompt(VolumeUnreadableText(record->Name(), reader.ErrorText()), kConverterCaption,
                                 MB_OK | MB_ICONWARNING);
                // Set again to match the restore further down, since Qt keeps override cursors on
                // a stack.
                QApplication::setOverrideCursor(Qt::WaitCursor);
            }
            for (int p = 0; volume && volume->programs && p < volume->programCount; ++p) {
                // The copy inherits the partition and volume numbers, then becomes a program. Its
                // tree item is cleared so that it does not stand for the volume's item;
                // SelectTreeItem ignores such rows.
                auto* program = new AkaiNodeRecord(*record);
                program->head.kind = kKindProgram;
                program->head.treeItem = nullptr;
                program->program = static_cast<BYTE>(p);
                program->info = AkaiProgramInfo{};
                reader.GetProgInfo(record->partition, record->volume, volume->programs[p].firstBlock, program->info);
                if (!InsertNode(p, volume->programs[p].name, program, true))
                    delete program;
            }
            QApplication::restoreOverrideCursor();
            device.UnlockDoor();
        }
    }
    setUpdatesEnabled(true);
}

void CAkaiListCtrl::SortBy(int column)
{
    // The same column again turns the order round, another column starts unreversed: clicks on 1,
    // 2, 2 sort by 1, then by 2, then by 2 reversed.
    if (column == m_sortColumn) {
        m_sortReversed = !m_sortReversed;
    } else {
        m_sortColumn = column;
        m_sortReversed = false;
    }
    // The keys are saved first because DeleteAllItems drops the rows. The records and m_owned stay
    // as they are, so the same records return in the new order; ClearRows would free the owned
    // ones.
    std::vector<DataKey> rows;
    for (int i = 0; i < GetItemCount(); ++i)
        rows.push_back(GetItemDataAt(i));
    // A stable sort keeps rows that compare equal in their previous order, so sorting by one
    // column and then another leaves the first order inside the second.
    std::stable_sort(rows.begin(), rows.end(), [&](DataKey a, DataKey b) {
        return CompareRows(*reinterpret_cast<AkaiNodeRecord*>(a), *reinterpret_cast<AkaiNodeRecord*>(b), m_sortColumn,
                           m_sortReversed) < 0;
    });
    DeleteAllItems();
    for (DataKey row : rows)
        InsertDataItem(row, -1);
}

bool CAkaiListCtrl::Row(int row, AkaiProgramRow& out)
{
    // For a row without a record, or one that is not a program, the result is false and out is
    // left untouched.
    const AkaiNodeRecord* r = RowRecord(row);
    if (!r || r->Kind() != kKindProgram)
        return false;
    out.partition = r->partition;
    out.volume = r->volume;
    out.programIndex = r->program;
    out.info = r->info;
    return true;
}

void CAkaiListCtrl::SelectTreeItem(AkaiNodeRecord* record)
{
    if (m_tree && record && record->head.treeItem)
        m_tree->SelectDataItem(static_cast<HDATATREEITEM>(record->head.treeItem));
}

// The contents and context lists share one operation for rows of kind Other, so a change has to
// reach both. A list without these peers works for itself alone.
std::vector<CAkaiListCtrl*> CAkaiListCtrl::OtherOperationLists()
{
    std::vector<CAkaiListCtrl*> lists;
    for (CAkaiListCtrl* l : {m_contents, m_context})
        if (l)
            lists.push_back(l);
    if (lists.empty())
        lists.push_back(this);
    return lists;
}

void CAkaiListCtrl::OnDoubleClick(AkaiNodeRecord* record)
{
    if (!record)
        return;
    // These two lists start no conversion; a double-click only shows the node in the tree.
    if (IsContext() || IsScratch()) {
        SelectTreeItem(record);
        return;
    }
    if (m_pane && m_pane->Running())
        return;
    // In the batch list a row counts as Batch whatever its record is; elsewhere the record's kind
    // decides.
    RowKind kind = IsBatch() ? RowKind::Batch : record->Kind() == kKindProgram ? RowKind::Program : RowKind::Other;
    // Zero is left over when the choosing menu was closed without a pick, so the operation saved
    // before it comes back.
    if (Operation(kind) == 0) {
        if (kind == RowKind::Other)
            for (CAkaiListCtrl* l : OtherOperationLists())
                l->SetOperation(kind, l->SavedOperation(kind));
        else
            SetOperation(kind, SavedOperation(kind));
    }
    Action action{};
    switch (DoubleClickOf(Operation(kind), kind, action)) {
    case DoubleClick::SelectTreeItem: SelectTreeItem(record); break;
    case DoubleClick::Run: RunAction(action, Operation(kind)); break;
    case DoubleClick::Nothing: break;
    }
}

void CAkaiListCtrl::RunMenu(MenuId menuId, const MenuState& state, const QPoint& at, int relabel)
{
    m_lastMenu = state;
    m_lastMenuId = menuId;
    QMenu menu(this);
    menu.setObjectName(QString::fromLatin1(MenuName(menuId)));
    for (const CommandDef* c : MenuItems(menuId)) {
        // relabel is the id of the one command shown with the text for acting like a single click;
        // ShowContextMenu passes 0 to leave the texts as they are.
        QAction* a = menu.addAction(QString::fromLatin1(c->id == relabel ? kActLikeSingleClick : c->text));
        a->setData(c->id);
        a->setEnabled(state.enabled.count(c->id) != 0);
        if (state.checked.count(c->id)) {
            a->setCheckable(true);
            a->setChecked(true);
        }
    }
    // exec blocks until the menu closes and gives null when it is dismissed. OnCommand is not
    // called then, and an operation of 0 stays 0.
    QAction* chosen = menu.exec(at);
    if (chosen && chosen->isEnabled())
        OnCommand(chosen->data().toInt());
}

void CAkaiListCtrl::ShowContextMenu(AkaiNodeRecord* record, int x, int y)
{
    // Kept for ShowOperationMenu, which opens a second menu at the same place for the same row. A
    // null record is kept too and makes that method do nothing.
    m_menuAt = QPoint(x, y);
    m_menuRecord = record;
    if (!record)
        return;
    const bool merge = Converter().MergeLR();
    MenuState state;
    MenuId menu;
    if (IsBatch()) {
        // An unfinished choice ends here with the single-click default, not with the saved
        // operation that OnDoubleClick brings back.
        if (Operation(RowKind::Batch) == 0)
            SetOperation(RowKind::Batch, kOpBatchSingle);
        state = BatchMenuState(GetItemCount(), record->Kind(), merge, Operation(RowKind::Batch));
        menu = kMenuBatch;
    } else if (record->Kind() == kKindProgram) {
        if (Operation(RowKind::Program) == 0)
            SetOperation(RowKind::Program, kOpProgramSingle);
        state = ProgramMenuState(SelectedCount(), merge, Operation(RowKind::Program));
        menu = kMenuProgram;
    } else {
        if (Operation(RowKind::Other) == 0)
            for (CAkaiListCtrl* l : OtherOperationLists())
                l->SetOperation(RowKind::Other, kOpOtherSingle);
        state = OtherMenuState(SelectedCount(), record->Kind(), merge, Operation(RowKind::Other));
        menu = kMenuOther;
    }
    if (m_pane && m_pane->Running())
        state.enabled.clear();  // no command while a conversion runs
    RunMenu(menu, state, m_menuAt, 0);
}

// Lets the user choose what a double-click does. The current operation is saved and set to 0, then
// the menu opens again; OnCommand sees the 0 and stores the picked id as the new operation instead
// of running it. If the operation is already 0, the choice ends with the single-click default and
// no menu opens.
void CAkaiListCtrl::ShowOperationMenu()
{
    if (!m_menuRecord)
        return;
    RowKind kind = IsBatch() ? RowKind::Batch : m_menuRecord->Kind() == kKindProgram ? RowKind::Program : RowKind::Other;
    const MenuId menu = kind == RowKind::Batch ? kMenuBatch : kind == RowKind::Program ? kMenuProgram : kMenuOther;
    const int single = kind == RowKind::Batch ? kOpBatchSingle : kind == RowKind::Program ? kOpProgramSingle
                                                                                           : kOpOtherSingle;
    std::vector<CAkaiListCtrl*> lists = kind == RowKind::Other ? OtherOperationLists() : std::vector{this};
    if (Operation(kind) == 0) {
        for (CAkaiListCtrl* l : lists)
            l->SetOperation(kind, single);
        return;
    }
    const int saved = Operation(kind);
    for (CAkaiListCtrl* l : lists) {
        // Each list gets its own saved copy, because OnDoubleClick restores every list from its
        // own value.
        l->m_saved[static_cast<int>(kind)] = saved;
        l->SetOperation(kind, 0);
    }
    RunMenu(menu, OperationMenuState(menu, saved), m_menuAt, single);
}

void CAkaiListCtrl::OnCommand(int id)
{
    const CommandDef* c = FindCommand(id);
    // The test for a run is needed here as well, because the menu of ShowOperationMenu is not
    // disabled during one.
    if (!c || (m_pane && m_pane->Running()))
        return;
    switch (c->action) {
    // These act at once even while an operation is being chosen, so none of them can become the
    // double-click operation through this method.
    case Action::RemoveFromBatch:
    case Action::ClearBatch:
    case Action::MergeToggle:
    case Action::CleanTemp:
    case Action::OperationMenu: RunAction(c->action, id); return;
    default: break;
    }
    const RowKind kind = c->menu == kMenuBatch ? RowKind::Batch : c->menu == kMenuProgram ? RowKind::Program
                                                                                           : RowKind::Other;
    if (Operation(kind) == 0) {
        // Choosing a double-click operation: the command becomes it.
        if (kind == RowKind::Other)
            for (CAkaiListCtrl* l : OtherOperationLists())
                l->SetOperation(kind, id);
        else
            SetOperation(kind, id);
        return;
    }
    RunAction(c->action, id);
}

void CAkaiListCtrl::RunAction(Action action, int)
{
    if (!m_pane)
        return;
    // In the calls below, kind 0 combines programs into one file, 1 converts them one by one and 2
    // imports waves. The 2 after it is the created-files mode; ConvertAndLoad and HandOver use
    // mode 1 instead, because they read the files back.
    switch (action) {
    case Action::ImportWaves: m_pane->ConvertSelection(this, 2, 2, nullptr); break;
    case Action::Convert: m_pane->ConvertSelection(this, 1, 2, nullptr); break;
    case Action::Combine: m_pane->ConvertSelection(this, 0, 2, nullptr); break;
    case Action::ImportPlay: m_pane->ImportAndPlay(this, nullptr); break;
    // With -1 for both port and channel, ConvertAndLoad looks for a free channel itself.
    case Action::ConvertLoad: m_pane->ConvertAndLoad(this, 1, nullptr, -1, -1); break;
    case Action::CombineLoad: m_pane->ConvertAndLoad(this, 0, nullptr, -1, -1); break;
    case Action::ConvertEdit: m_pane->ConvertAndEdit(this, 1, nullptr); break;
    case Action::CombineEdit: m_pane->ConvertAndEdit(this, 0, nullptr); break;
    case Action::AddToBatch: AddToBatch(); break;
    case Action::RemoveFromBatch: RemoveRows(false); break;
    case Action::ClearBatch: RemoveRows(true); break;
    case Action::OperationMenu: ShowOperationMenu(); break;
    case Action::MergeToggle: Converter().SetMergeLR(!Converter().MergeLR()); break;
    case Action::CleanTemp: CleanTempDirectory(); break;
    }
}

// Takes every row of the context list but only the selected rows of others, and skips what the
// batch already holds. The batch owns copies, so its entries survive when this list is cleared.
void CAkaiListCtrl::AddToBatch()
{
    if (!m_batch)
        return;
    const int n = GetItemCount();
    for (int i = 0; i < n; ++i) {
        if (!IsContext() && !RowSelected(i))
            continue;
        const AkaiNodeRecord* r = RowRecord(i);
        if (!r) {
            orbi::UserPrompt("Couldn't select item", "Error", MB_OK);
            return;
        }
        bool present = false;
        for (int b = 0; b < m_batch->GetItemCount() && !present; ++b)
            present = m_batch->RowRecord(b) && SameBatchEntry(*m_batch->RowRecord(b), *r);
        if (present)
            continue;
        // Names in the batch are cut to 32 characters. InsertNode renames the copy, so the source
        // row keeps its full name.
        auto* copy = new AkaiNodeRecord(*r);
        if (!m_batch->InsertNode(m_batch->GetItemCount(), r->Name().substr(0, 32), copy, true))
            delete copy;
    }
}

void CAkaiListCtrl::RemoveRows(bool all)
{
    // Rows are collected first and removed afterwards, since each removal shifts the indexes: with
    // 1 and 2 selected, removing 1 would turn 2 into 1. A row without a record ends the call
    // before anything is removed.
    std::vector<AkaiNodeRecord*> rows;
    for (int i = 0; i < GetItemCount(); ++i) {
        if (!all && !RowSelected(i))
            continue;
        AkaiNodeRecord* r = RowRecord(i);
        if (!r) {
            orbi::UserPrompt("Couldn't select item", "", MB_OK);
            return;
        }
        rows.push_back(r);
    }
    for (AkaiNodeRecord* r : rows) {
        DeleteDataItem(reinterpret_cast<DataKey>(r));
        // erase tells whether this list owned the record; one that came from the tree loses its
        // row and nothing more.
        if (m_owned.erase(r))
            delete r;
    }
}

void CAkaiListCtrl::mousePressEvent(QMouseEvent* event)
{
    // The base class goes first, so the selection is up to date before a drag is prepared. A key
    // of 0 goes to the drag for other buttons and for the context and scratch lists, which offer
    // no rows to drag.
    CDataListCtrl::mousePressEvent(event);
    const bool drags = event->button() == Qt::LeftButton && !IsContext() && !IsScratch();
    m_drag.Press(drags ? GetDataAtPoint(event->position().toPoint()) : 0, event->position().toPoint());
}

void CAkaiListCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag.Move(this, event->position().toPoint(), (event->buttons() & Qt::LeftButton) != 0,
                     m_pane ? m_pane->Host() : nullptr, [this](DataKey row) { SelectRow(FindDataItem(row)); })) {
        CDataListCtrl::mouseMoveEvent(event);
        return;
    }
    event->accept();
}

void CAkaiListCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    // When the drag takes the release, it becomes a drop and the base class does not see it; an
    // ordinary click goes through as usual.
    if (!m_drag.Release(this)) {
        CDataListCtrl::mouseReleaseEvent(event);
        return;
    }
    DropAt(event->position().toPoint());
    event->accept();
}

// Asks the host for an instrument target first and for a wave target only if there is none, so one
// drop starts at most one conversion. The port and channel left in the instrument query are passed
// on to ConvertAndLoad.
void CAkaiListCtrl::DropAt(const QPoint& at)
{
    CComponentHost* host = m_pane ? m_pane->Host() : nullptr;
    if (!host || m_pane->Running())
        return;
    ComponentPoint p{at.x(), at.y()};
    ComponentDropQuery instrument{viewport(), &p, -1, -1, kDropInstrument};
    if (host->ResolveDropTarget(&instrument)) {
        if (m_pane->ConvertAndLoad(this, 1, nullptr, instrument.port, instrument.channel) == kConvNoFile)
            orbi::UserPrompt("No Orb File was generated, cannot drop", kConverterCaption, MB_OK);
        return;
    }
    // The second query gets a fresh point, because the first one gave the host a pointer to p.
    ComponentPoint p2{at.x(), at.y()};
    ComponentDropQuery wave{viewport(), &p2, -1, -1, kDropWave};
    if (host->ResolveDropTarget(&wave) && m_pane->ImportAndPlay(this, nullptr) == kConvNoFile)
        orbi::UserPrompt("No Wave File was generated, cannot drop", kConverterCaption, MB_OK);
}

void CAkaiListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The row double-clicked is among the rows the operation takes, as its first click made it.
    auto* record = reinterpret_cast<AkaiNodeRecord*>(GetDataAtPoint(event->position().toPoint()));
    if (const int row = FindDataItem(reinterpret_cast<DataKey>(record)); record && !RowSelected(row))
        SelectItem(row);
    OnDoubleClick(record);
    event->accept();
}

void CAkaiListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const QPoint at = viewport()->mapFromGlobal(event->globalPos());
    AkaiNodeRecord* record = reinterpret_cast<AkaiNodeRecord*>(GetDataAtPoint(at));
    // Accepted before the record is tested, so a right-click on empty space does not travel on to
    // a parent widget.
    event->accept();
    if (!record)
        return;
    conv::SelectForMenu(this, FindDataItem(reinterpret_cast<DataKey>(record)));
    ShowContextMenu(record, event->globalPos().x() + 5, event->globalPos().y());
}

// ---------------------------------------------------------------------------
CAkaiBrowserPane::CAkaiBrowserPane(QWidget* parent) : QWidget(parent), m_splitter(new CPaneSplitter(this))
{
    setObjectName(QStringLiteral("ProgramWindow"));
    struct ListDef {
        const char* name;
        unsigned caption;
    };
    // The names are more than labels: ConvertSelection and ImportWaves compare WindowText with
    // "Bot", "CmpntMgr" and "Scratch" to decide whether all rows count. The order matters too,
    // since SetPeers takes contents, batch, scratch and context from slots 0 to 3.
    static const ListDef defs[4] = {
        {"Top", kStrTopCaption}, {"Bot", kStrBatchCaption}, {"Scratch", kStrScratchCaption}, {"CmpntMgr", kStrContextCaption}};
    for (int i = 0; i < 4; ++i) {
        const QString name = QString::fromLatin1(defs[i].name);
        auto* titled = new conv::CTitledListWnd(name, QString::fromLatin1(String(defs[i].caption)), i < 2 ? nullptr : this);
        // The first two lists go into the splitter. The other two are hidden children of the pane,
        // which hold rows but take up no room.
        m_lists[i] = new CAkaiListCtrl(name, this);
        titled->SetList(m_lists[i]);
        if (i == 0)
            m_splitter->AddRowPane(200, 100, titled);
        else if (i == 1)
            m_splitter->AddRowPane(100, 100, titled);
        else
            titled->hide();
    }
    for (CAkaiListCtrl* l : m_lists)
        l->SetPeers(m_lists[0], m_lists[1], m_lists[2], m_lists[3]);
    if (parent)
        setGeometry(parent->rect());
    hide();
}

CAkaiBrowserPane::~CAkaiBrowserPane() = default;

void CAkaiBrowserPane::SetTree(CDataTreeCtrl* tree)
{
    for (CAkaiListCtrl* l : m_lists)
        l->SetTree(tree);
}

void CAkaiBrowserPane::resizeEvent(QResizeEvent*)
{
    m_splitter->setGeometry(rect());
}

bool CAkaiBrowserPane::Running() const
{
    return AkaiLibrary::Get().running > 0;
}

// Converts programs first, together in one run, then discs, partitions and volumes one at a time.
// A bad kind or a drive that is not ready returns before anything is locked. After LockDoor there
// is no early return: each outcome travels in result to the common end, where the cursor and the
// door are put back.
ConversionResult CAkaiBrowserPane::ConvertSelection(CAkaiListCtrl* list, int kind, int listMode,
                                                    const std::string* folder)
{
    if (!list || kind < 0 || kind > 2)
        return kConvBadKind;
    RunGuard guard;
    AkaiLibrary& library = AkaiLibrary::Get();
    CAspiDevice& device = library.Device();
    if (!device.CheckDriveReady())
        return kConvNotReady;
    device.LockDoor();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CAkaiConverter& converter = library.Converter();
    converter.SetCreatedFilesMode(listMode);
    ConversionResult result = kConvOk;
    m_converted.clear();
    m_skipped.clear();
    std::string chosen;
    KitFolderBrowser browser;
    std::vector<AkaiNodeRecord*> work;
    if (!BrowseForOutputFolder(converter.OutputFolder(), "Please Select the Output Directory", chosen,
                               folder ? folder->c_str() : nullptr, &browser)) {
        result = kConvCancelled;
    } else {
        // Read back from the converter, so the overwrite test looks in the folder the converter
        // will use.
        chosen = converter.OutputFolder().Base();
        static const char* const titles[3] = {"                  Combining To Orb", "                  Converting To Orb",
                                              "                  Importing Waves"};
        m_progress = new CConversionProgressDlg(QString::fromLatin1(titles[kind]));
        if (kind == 2)
            if (QWidget* label = orbi::host::ui::FindControl(m_progress, 1006))
                static_cast<QLabel*>(label)->setText(QStringLiteral("Wave File:"));
        m_progress->show();
        m_progress->repaint();

        // The work list: every row of the batch and context lists, the selected rows of the others.
        const std::string text = list->WindowText();
        const bool all = text == "Bot" || text == "CmpntMgr";
        for (int i = 0; i < list->GetItemCount(); ++i) {
            if (!all && !list->RowSelected(i))
                continue;
            AkaiNodeRecord* r = list->RowRecord(i);
            if (!r) {
                orbi::UserPrompt("Couldn't select HtiList Item", "", MB_OK);
                break;
            }
            work.push_back(r);
        }

        // Files and folders the run would overwrite.
        bool overwriteAll = false;
        for (const AkaiNodeRecord* r : work) {
            // Works out what the run would write for this row. A program PIANO gives the file
            // PIANO.orb, or the folder PIANO when waves are imported; other nodes give a folder.
            // Only this top name is tested, not what lies inside an existing folder.
            std::string name, word = "subdirectory";
            if (r->Kind() != kKindProgram) {
                name = NodeName(*r);
            } else {
                name = r->Name().substr(0, 64);
                if (kind != 2) {
                    name += ".orb";
                    word = "file";
                }
            }
            if (overwriteAll || !Exists(PathJoin(chosen, SafeFileName(name))))
                continue;
            const std::string question = "You are about to overwrite the " + word + ":  \n    " + name +
                                         "\nin the Smpconverter Conversion Base Directory:\n    " + chosen + "\n\n" +
                                         "Contine and Overwrite?                      (Press 'Yes')   \n" +
                                         "Contine and Overwrite to All?             (Press 'No')    \n" +
                                         "Do Not Overwrite - Cancel Operation (Press 'Cancel')\n";
            const int answer =
                orbi::UserPrompt(question, "Preexisting File Warning:", MB_YESNOCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING);
            // No means overwrite everything, is the default button and ends the questions. Yes
            // covers this one item, so the next may ask again. Any other answer cancels before the
            // conversion has begun.
            if (answer == IDNO)
                overwriteAll = true;
            else if (answer != IDYES) {
                result = kConvCancelled;
                break;
            }
        }

        // Program rows in one run.
        CAkaiListCtrl* scratch = Scratch();
        if (result == kConvOk) {
            for (AkaiNodeRecord* r : work) {
                if (r->Kind() != kKindProgram)
                    continue;
                // A program listed twice is converted once. The scratch list owns the copies, so
                // the records of the source list are left alone.
                bool present = false;
                for (int s = 0; s < scratch->GetItemCount() && !present; ++s)
                    present = SameBatchEntry(*scratch->RowRecord(s), *r);
                if (!present)
                    scratch->InsertNode(scratch->GetItemCount(), r->Name(), new AkaiNodeRecord(*r), true);
            }
            if (scratch->GetItemCount() > 0) {
                // The converter's list also holds entries of earlier runs, so only those added
                // after this mark count: with 3 before and 5 after, entries 3 and 4 belong to this
                // run.
                const std::size_t nothingBefore = converter.ProducedNothing().size();
                result = kind == 2 ? ImportWaves(scratch, m_progress, true)
                                   : converter.RunConversion(*scratch, kind, m_progress, true);
                // A program none of whose samples is on the disc gave nothing: it is said among
                // the programs not converted (combined, every program shares the one file).
                const std::vector<CAkaiConverter::ProgramKey> nothing(
                    converter.ProducedNothing().begin() + static_cast<std::ptrdiff_t>(nothingBefore),
                    converter.ProducedNothing().end());
                for (int i = 0; result == kConvOk && i < scratch->GetItemCount(); ++i) {
                    const AkaiNodeRecord* r = scratch->RowRecord(i);
                    if (!r)
                        continue;
                    const CAkaiConverter::ProgramKey key{r->partition, r->volume, r->program};
                    // When combining, one entry means that the shared file came to nothing, so all
                    // programs land on the same side. Otherwise each program is looked up by its
                    // own key.
                    if (kind == 0 ? nothing.empty() : std::find(nothing.begin(), nothing.end(), key) == nothing.end())
                        m_converted.push_back(r->Name());
                    else
                        m_skipped.push_back(r->Name() + ": " + kNoSamplesText);
                }
                // The next program run adds to whatever this list holds, so no copies may remain.
                scratch->ClearRows();
            }
        }

        // Tree nodes: discs, then partitions, then volumes.
        const char kinds[3] = {kKindDisc, kKindPartition, kKindVolume};
        const int fields[3] = {1008, 1009, 1012};
        // Each pass counts only its own kind: two volumes among five rows show (1 of 2) and (2 of
        // 2). A result other than kConvOk ends the remaining passes too.
        for (int k = 0; k < 3 && result == kConvOk; ++k) {
            const int total = static_cast<int>(
                std::count_if(work.begin(), work.end(), [&](const AkaiNodeRecord* r) { return r->Kind() == kinds[k]; }));
            int n = 0;
            for (AkaiNodeRecord* r : work) {
                if (r->Kind() != kinds[k] || result != kConvOk)
                    continue;
                // Counters of the levels above are blanked, since they could still show numbers
                // from an earlier pass.
                for (int e = 0; e < k; ++e)
                    m_progress->SetText(fields[e], "");
                m_progress->SetText(fields[k], Counter(++n, total));
                result = ConvertTreeNode(r, kind, m_progress, chosen, false);
            }
        }
        delete m_progress.data();
    }
    QApplication::restoreOverrideCursor();
    device.UnlockDoor();
    // Read while this method's guard still counts, because the last guard to go clears the flag. A
    // release takes precedence over the report of skipped items.
    if (library.cancelRun)
        orbi::UserPrompt(kReleasedText, kConverterCaption, MB_OK | MB_ICONEXCLAMATION);
    else if (!m_skipped.empty())
        orbi::UserPrompt(RunReport(m_converted, m_skipped), kConverterCaption, MB_OK | MB_ICONEXCLAMATION);
    m_converted.clear();
    m_skipped.clear();
    return result;
}

// Converts one node into a folder named after it and recurses, from disc to partitions to volumes.
// Only the outermost call, with nested false, empties the scratch list at the start and freezes
// its display. A volume returns either kConvOk or kConvCancelled; its failures go to m_skipped, so
// one bad volume does not end the walk.
ConversionResult CAkaiBrowserPane::ConvertTreeNode(AkaiNodeRecord* record, int kind, CConversionProgressDlg* dialog,
                                                   const std::string& folder, bool nested)
{
    CAkaiListCtrl* scratch = Scratch();
    if (!record || !dialog)
        return kConvOk;
    if (!nested) {
        scratch->setUpdatesEnabled(false);
        scratch->ClearRows();
    }
    AkaiLibrary& library = AkaiLibrary::Get();
    CAkaiConverter& converter = library.Converter();
    // The volume case points the converter at its own folder. The old base is put back before
    // returning, so the change does not outlast the node.
    const std::string previous = converter.OutputFolder().Base();
    const std::string name = NodeName(*record);
    const std::string sub = PathJoin(folder, SafeFileName(name));
    ConversionResult result = kConvOk;
    const std::size_t skippedBefore = m_skipped.size();
    // A folder this node made and left empty because something in it was skipped goes again.
    const auto removeIfSkipped = [&](bool made) {
        // m_skipped only grows during a run, so a longer list than at entry means that something
        // below was skipped. rmdir refuses a folder that still has content, so converted files
        // stay.
        if (made && m_skipped.size() > skippedBefore)
            ::rmdir(sub.c_str());
    };
    const auto descend = [&](int field) {
        // True only if the folder was created just now; one that existed before is left in place
        // by removeIfSkipped.
        const bool made = ::mkdir(sub.c_str(), 0755) == 0;
        // children is a callback that supplies the child records; while it is unset, a disc or
        // partition is treated as having none.
        const std::vector<AkaiNodeRecord*> kids = children ? children(record) : std::vector<AkaiNodeRecord*>{};
        int i = 0;
        for (AkaiNodeRecord* child : kids) {
            dialog->SetText(field, Counter(++i, static_cast<int>(kids.size())));
            result = ConvertTreeNode(child, kind, dialog, sub, true);
            if (result != kConvOk)
                break;
        }
        removeIfSkipped(made);
    };
    switch (record->Kind()) {
    case kKindDisc:
        dialog->SetText(1007, name);
        dialog->SetText(1008, "(1 of 1)");
        descend(1009);
        break;
    case kKindPartition:
        dialog->SetText(1001, name);
        descend(1012);
        break;
    case kKindVolume: {
        dialog->SetText(1002, name);
        dialog->SetText(1005, "<Reading New Volume Info>");
        dialog->SetText(kCounterField, "");
        CAkaiReader& reader = library.Reader();
        const AkaiVolumeEntry* volume =
            reader.ReadVolumeList(record->partition) ? reader.GetVolInfo(record->partition, record->volume) : nullptr;
        if (!volume) {
            // Said in the run's closing message; the run goes on with the next volume.
            m_skipped.push_back("the volume " + name + ": " + Reason(reader.ErrorText()));
            break;
        }
        const bool made = ::mkdir(sub.c_str(), 0755) == 0;
        converter.OutputFolder().SetBase(sub);
        // Holds all program records, with their names, before the first run starts. Ownership
        // passes to the scratch list as run inserts them and sets the pointer to null; what is not
        // null at the end is deleted there, also after a cancel.
        std::vector<std::pair<std::string, AkaiNodeRecord*>> programs;
        for (int p = 0; volume->programs && p < volume->programCount; ++p) {
            auto* program = new AkaiNodeRecord(*record);
            program->head.kind = kKindProgram;
            program->head.treeItem = nullptr;
            program->program = static_cast<BYTE>(p);
            reader.GetProgInfo(record->partition, record->volume, volume->programs[p].firstBlock, program->info);
            programs.emplace_back(volume->programs[p].name, program);
            if (dialog->Cancelled()) {
                result = kConvCancelled;
                break;
            }
        }
        // Each program on its own (all in one file when combining): a broken one is skipped
        // and said, the others are converted.
        converter.SetQuiet(true);
        // Converts the programs from the first index up to, but not including, the second and
        // books the outcome. Clearing the scratch list first also frees the records of the
        // previous call.
        const auto run = [&](std::size_t from, std::size_t to) {
            scratch->ClearRows();
            for (std::size_t i = from; i < to; ++i) {
                if (scratch->InsertNode(scratch->GetItemCount(), programs[i].first, programs[i].second, true))
                    programs[i].second = nullptr;  // the list owns it now
            }
            // Without this, the reason given for a program could be the error text of an earlier
            // one.
            converter.ClearError();
            const std::size_t nothingBefore = converter.ProducedNothing().size();
            const ConversionResult r = kind == 2 ? ImportWaves(scratch, dialog, false, true)
                                                 : converter.RunConversion(*scratch, kind, dialog, false);
            // A run that wrote no file (none of the samples found) converted nothing either.
            const bool wroteNothing = r == kConvOk && converter.ProducedNothing().size() != nothingBefore;
            const std::string why = wroteNothing ? kNoSamplesText : Reason(converter.GetErrorText());
            // A cancelled run is booked on neither side. When combining, a failure concerns the
            // whole file, so the volume is named once below instead of each program here.
            for (std::size_t i = from; i < to; ++i) {
                const std::string what = programs[i].first + " (" + name + ")";
                if (r == kConvOk && !wroteNothing)
                    m_converted.push_back(what);
                else if (r != kConvCancelled && kind != 0)
                    m_skipped.push_back(what + ": " + why);
            }
            if ((wroteNothing || (r != kConvOk && r != kConvCancelled)) && kind == 0)
                m_skipped.push_back("the volume " + name + ": " + why);
            return r;
        };
        if (result == kConvOk && !programs.empty()) {
            // With three programs, converting calls run(0, 1), run(1, 2) and run(2, 3); if the
            // second fails, it goes to m_skipped and the third is still tried. Combining makes the
            // single call run(0, 3).
            if (kind == 0) {
                result = run(0, programs.size());
            } else {
                for (std::size_t i = 0; i < programs.size() && result != kConvCancelled; ++i)
                    result = run(i, i + 1);
            }
            // Failures are already in m_skipped, so they become kConvOk and the caller goes on;
            // only a cancel travels up.
            if (result != kConvCancelled)
                result = kConvOk;
        }
        // No path returns between SetQuiet(true) and here, so the converter does not stay quiet
        // for later runs.
        converter.SetQuiet(false);
        for (auto& [programName, left] : programs)
            delete left;
        scratch->ClearRows();
        removeIfSkipped(made);
        break;
    }
    default: break;
    }
    converter.OutputFolder().SetBase(previous);
    if (!nested)
        scratch->setUpdatesEnabled(true);
    return result;
}

// Writes the waves program by program and stops at the first failure. With quiet set, the failure
// is only returned and ConvertTreeNode reports it; otherwise it is shown here. The bar and the
// subfolder mode set at the start are undone at the single exit after the loop. A list with no
// rows to take gives kConvOk.
ConversionResult CAkaiBrowserPane::ImportWaves(CAkaiListCtrl* list, CConversionProgressDlg* dialog, bool keepEmpty,
                                               bool quiet)
{
    if (!list || !dialog)
        return kConvOk;
    dialog->AddOwnBar();
    CAkaiConverter& converter = Converter();
    converter.OutputFolder().SetSubfolderMode(true);
    const std::string text = list->WindowText();
    // The scratch list counts in full, because its callers fill it with exactly the programs to
    // convert.
    const bool all = text == "Bot" || text == "Scratch";
    std::vector<int> rows;
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (all || list->RowSelected(i))
            rows.push_back(i);
    ConversionResult result = kConvOk;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        dialog->SetText(kCounterField, Counter(static_cast<int>(i + 1), static_cast<int>(rows.size())));
        const AkaiNodeRecord* r = list->RowRecord(rows[i]);
        if (!r) {
            orbi::UserPrompt("Couldn't select ImportWaveItem", "Error", MB_OK);
            result = kConvRowUnreadable;
            break;
        }
        converter.ClearError();
        result = converter.ConvertProgram(r->partition, r->volume, r->program, 0, true, keepEmpty, dialog, "Wav");
        if (result == kConvCancelled)
            break;
        if (result != kConvOk) {
            if (quiet)
                break;
            // The converter's error code serves as the button and icon flags of the prompt.
            orbi::UserPrompt(converter.GetErrorText().empty() ? "The waves could not be written"
                                                              : converter.GetErrorText(),
                             kConverterCaption, static_cast<UINT>(converter.GetErrorCode()));
            break;
        }
    }
    converter.OutputFolder().SetSubfolderMode(false);
    dialog->RemoveOwnBar();
    return result;
}

namespace {
// Call this after a run with created-files mode 1 and before the mode goes back to 0, as
// ConvertAndLoad and HandOver do. Upper and lower case in the extension make no difference.
std::vector<std::string> CreatedWith(const char* ext)
{
    std::vector<std::string> files;
    for (const std::string& f : Converter().GetCreatedFiles())
        if (HasExtension(f, ext))
            files.push_back(f);
    return files;
}
}  // namespace

// Converts into a temporary folder, then loads each .orb file into the channel planned for it.
// counter may be null; otherwise it grows by one for each file loaded. Every exit after the
// conversion sets the created-files mode back to 0.
ConversionResult CAkaiBrowserPane::ConvertAndLoad(CAkaiListCtrl* list, int kind, int* counter, int port, int channel)
{
    RunGuard guard;
    const std::string temp = TempFolder(TempRoot());
    if (temp.empty())
        return kConvFolderFailed;
    ConversionResult result = ConvertSelection(list, kind, 1, &temp);
    const std::vector<std::string> files = CreatedWith("orb");
    // A run that went well but left no .orb file becomes kConvNoFile, which DropAt tells the user;
    // a failed run keeps its own result. Files that exist in spite of a failure are still loaded.
    if (files.empty()) {
        Converter().SetCreatedFilesMode(0);
        return result == kConvOk ? kConvNoFile : result;
    }
    if (!m_host) {
        Converter().SetCreatedFilesMode(0);
        return kConvRefused;
    }
    // All 64 channels are asked before the first load, and the whole plan is made from this
    // picture; it is not refreshed between loads.
    bool free[4][16];
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 16; ++c) {
            ComponentLoadRequest q{nullptr, 0, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(p)};
            free[p][c] = m_host->IsChannelFree(&q);
        }
    ChannelPosition start{-1, 0};  // no free channel: the current port's channel 0
    // Without a given place the host is asked for a free channel, and the answer is used only if
    // it lies inside the 4 by 16 table. A given place goes through WalkStartFrom. If either fails,
    // the port stays -1, which turns into kPortCurrent at loading.
    if (port == -1 && channel == -1) {
        ComponentLoadRequest q{nullptr, kSearchNextPort | kSearchWrapChannels | kSearchWrapPorts, kChannelHostChoice,
                               kPortCurrent};
        if (m_host->FindFreeChannel(&q) && q.port < 4 && q.channel < 16)
            start = {q.port, q.channel};
    } else if (!WalkStartFrom(port, channel, start)) {
        start = {-1, 0};
    }
    const std::vector<ChannelPosition> plan = PlanChannelWalk(free, start, files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ChannelPosition at = plan[i];
        ComponentLoadRequest q{files[i].c_str(), -1, static_cast<std::uint8_t>(at.channel),
                               at.port < 0 ? kPortCurrent : static_cast<std::uint8_t>(at.port)};
        // The flag marks the last file. With three files and the second refused, counter grows by
        // 1, the third is not tried and the result is kConvRefused.
        if (!m_host->LoadInstrument(&q, i + 1 == files.size())) {
            result = kConvRefused;
            break;
        }
        if (counter)
            ++*counter;
    }
    Converter().SetCreatedFilesMode(0);
    return result;
}

ConversionResult CAkaiBrowserPane::ImportAndPlay(CAkaiListCtrl* list, int* counter)
{
    RunGuard guard;
    return HandOver(list, 2, TempFolder(TempRoot()), "wav", counter, [this](const std::string& file, bool last) {
        ComponentWaveRequest q{file.c_str(), -1};
        // A missing host counts as a refusal, but it shows only here, after the conversion has run
        // and produced a file.
        return m_host && m_host->AddWave(&q, last) ? kConvOk : kConvRefused;
    });
}

ConversionResult CAkaiBrowserPane::ConvertAndEdit(CAkaiListCtrl* list, int kind, int* counter)
{
    RunGuard guard;
    // The folder is derived from the install directory here, not from TempRoot as for loading and
    // playing.
    return HandOver(list, kind, TempFolder(conv::InstallDirectory()), "orb", counter, [](const std::string& file, bool) {
        const conv::EditorStart start = conv::StartEditor(file);
        if (!start.error)
            return kConvOk;
        orbi::UserPrompt(conv::EditorStartFailureText(start), kConverterCaption, MB_OK);
        return kConvFailed;
    });
}

// The common path of ImportAndPlay and ConvertAndEdit: convert, pick the files with the given
// extension and pass each to give, with a flag for the last one. It takes no guard of its own, so
// the caller must hold one to make a release wait until the files are handed over.
ConversionResult CAkaiBrowserPane::HandOver(CAkaiListCtrl* list, int kind, const std::string& folder, const char* ext,
                                            int* counter,
                                            const std::function<ConversionResult(const std::string&, bool)>& give)
{
    if (folder.empty())
        return kConvFolderFailed;
    ConversionResult result = ConvertSelection(list, kind, 1, &folder);
    const std::vector<std::string> files = CreatedWith(ext);
    if (files.empty())
        result = result == kConvOk ? kConvNoFile : result;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (const ConversionResult r = give(files[i], i + 1 == files.size()); r != kConvOk) {
            // Only a refusal replaces the conversion's result. Any other failure just ends the
            // loop; the editor callback has already shown its own message by then.
            result = r == kConvRefused ? r : result;
            break;
        }
        if (counter)
            ++*counter;
    }
    Converter().SetCreatedFilesMode(0);
    return result;
}

}  // namespace orbi::smpconv
