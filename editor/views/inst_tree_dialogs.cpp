/*
 * Runs the modal dialogs in which the user settles bank and patch number conflicts, combines
 * instruments into one, or picks the instruments to keep in a file that holds too many. The
 * constructors build the controls, give them numeric ids and take opening values from helper
 * functions that hold the numbering and sorting rules. InstTreeDialogs runs the conflict and
 * combine dialogs and copies their answers out only on OK, so Cancel leaves the caller's variables
 * untouched. The selection dialog answers through Chosen, in file order however its list is
 * sorted.
 */
#include "editor/views/inst_tree_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/document/editor_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"

namespace orbiedit {

using orbi::host::ui::SetControlId;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The range is set before the value because a spin box starts with 0 to 99 and clamps: setting 127
// first would leave 99. A value above `max` is likewise cut to `max`.
QSpinBox* NumberBox(QWidget* parent, int id, int max, int value)
{
    auto* box = new QSpinBox(parent);
    SetControlId(box, id);
    box->setRange(0, max);
    box->setValue(value);
    return box;
}

// The connection to accept goes through the virtual call, so a dialog that overrides accept, as
// CCombineInstrumentsDlg does, gets to check its entries before it closes.
QDialogButtonBox* OkCancel(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    SetControlId(buttons->button(QDialogButtonBox::Ok), IDOK);
    SetControlId(buttons->button(QDialogButtonBox::Cancel), IDCANCEL);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// The move buttons' pictures (bitmaps 287 and 288): an arrow on the button face.
QIcon ArrowIcon(bool up)
{
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents; clearing it to transparent lets the button face show
    // around the arrow.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    PaintSkinGlyph(p, QRect(0, 0, 16, 16), up ? SkinGlyph::ArrowUp
                                                               : SkinGlyph::ArrowDown,
                                   Qt::black);
    return QIcon(pixmap);
}

}  // namespace

// --- 277 -----------------------------------------------------------------------------------

CBankConflictDlg::CBankConflictDlg(ULONG occupiedKey, ULONG proposedKey, QWidget* parent) : QDialog(parent)
{
    SetControlId(this, 277);
    setWindowTitle(QStringLiteral("Numbering conflict"));
    const BankConflictOpening opening = OpenBankConflict(occupiedKey, proposedKey);
    // The box edits the bare bank number, so the drum flag is kept aside and ProposedKey joins the
    // two again.
    m_drumFlag = opening.drumFlag;
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(Q(opening.text), this);
    SetControlId(text, kIdConflictText);
    layout->addWidget(text);
    m_bank = NumberBox(this, kIdBankConflictEdit, kMaxBankNumber, opening.proposedNumber);
    // Stepping up from kMaxBankNumber goes on to 0, and down from 0 to the maximum.
    m_bank->setWrapping(true);
    layout->addWidget(m_bank);
    layout->addWidget(OkCancel(this));
}

ULONG CBankConflictDlg::ProposedKey() const { return BankConflictResult(m_bank->value(), m_drumFlag); }

// --- 282 -----------------------------------------------------------------------------------

CInstrumentConflictDlg::CInstrumentConflictDlg(const InstrumentConflictRequest& request, QWidget* parent)
    : QDialog(parent)
{
    SetControlId(this, 282);
    setWindowTitle(QStringLiteral("Numbering conflict"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(Q(InstrumentConflictText(request.wantedPatch, request.name, request.wantedBankNumber)), this);
    text->setWordWrap(true);
    SetControlId(text, kIdConflictText);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    // These start at the proposed location, while the text above names the wanted one that is
    // taken.
    m_bank = NumberBox(this, kIdConflictBank, kMaxBankNumber, static_cast<int>(request.proposedBankNumber));
    m_patch = NumberBox(this, kIdConflictPatch, kMaxPatchNumber, static_cast<int>(request.proposedPatch));
    form->addRow(QStringLiteral("Bank:"), m_bank);
    form->addRow(QStringLiteral("Patch:"), m_patch);
    layout->addLayout(form);
    m_resolveAll = new QCheckBox(QStringLiteral("Automatically resolve all conflicts"), this);
    SetControlId(m_resolveAll, kIdResolveAll);
    m_resolveAll->setChecked(false);
    // Hidden when the request does not offer it; ResolveAll tests for exactly this.
    m_resolveAll->setVisible(request.showResolveAll);
    layout->addWidget(m_resolveAll);
    layout->addWidget(OkCancel(this));
}

ULONG CInstrumentConflictDlg::BankNumber() const { return static_cast<ULONG>(m_bank->value()); }
ULONG CInstrumentConflictDlg::Patch() const { return static_cast<ULONG>(m_patch->value()); }
// Tests isHidden, not isVisible: the answer is read after exec has closed the dialog, when
// isVisible would be false for every control. isHidden stays true only for a box that was itself
// hidden.
bool CInstrumentConflictDlg::ResolveAll() const { return !m_resolveAll->isHidden() && m_resolveAll->isChecked(); }

// --- 283 -----------------------------------------------------------------------------------

CCombineInstrumentsDlg::CCombineInstrumentsDlg(std::vector<CVoxInstrument*> instruments, const CVoxFile& file,
                                               QWidget* parent)
    : QDialog(parent), m_rows(std::move(instruments)), m_file(file)
{
    SetControlId(this, 283);
    setWindowTitle(QStringLiteral("Combine instruments"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Combine these instruments..."), this), 0, 0, 1, 3);
    // The list spans both grid rows, with these labels at its upper and lower end: the first
    // instrument stands at the 127 end, the last at the 0 end.
    auto* top = new QLabel(QStringLiteral("127"), this);
    auto* bottom = new QLabel(QStringLiteral("0"), this);
    m_list = new QListWidget(this);
    SetControlId(m_list, kIdCombineList);
    layout->addWidget(top, 1, 0, Qt::AlignTop);
    layout->addWidget(m_list, 1, 1, 2, 1);
    layout->addWidget(bottom, 2, 0, Qt::AlignBottom);
    auto* up = new QPushButton(this);
    auto* down = new QPushButton(this);
    up->setIcon(ArrowIcon(true));
    down->setIcon(ArrowIcon(false));
    up->setToolTip(QStringLiteral("Move up"));
    down->setToolTip(QStringLiteral("Move down"));
    SetControlId(up, kIdCombineUp);
    SetControlId(down, kIdCombineDown);
    layout->addWidget(up, 1, 2, Qt::AlignBottom);
    layout->addWidget(down, 2, 2, Qt::AlignTop);
    // Up is -1 because row 0 is at the top.
    connect(up, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { MoveSelected(+1); });

    auto* form = new QFormLayout;
    m_controller = new QComboBox(this);
    SetControlId(m_controller, kIdCombineController);
    // Each entry carries its controller code as data, since its position in the box need not equal
    // the code; accept reads the data.
    for (int code : CombineControllerCodes())
        m_controller->addItem(Q(EditorString(IDS_CONTROLLER_BASE + static_cast<UINT>(code))), code);
    m_controller->setCurrentIndex(0);
    form->addRow(QStringLiteral("Using this controller..."), m_controller);
    m_name = new QLineEdit(QStringLiteral("New combined instrument"), this);
    m_name->setMaxLength(kInstrumentNameChars);
    SetControlId(m_name, kIdCombineName);
    form->addRow(QStringLiteral("Name:"), m_name);
    // Without instruments there is nothing to base a proposal on, and both boxes open at 0.
    ULONG bank = 0, patch = 0;
    if (!m_rows.empty())
        CombineProposal(file, *m_rows.front(), bank, patch);
    // The drum flag is masked off so that the box shows the bare bank number.
    m_bank = NumberBox(this, kIdConflictBank, kMaxBankNumber, static_cast<int>(bank & ~kDrumFlag));
    m_patch = NumberBox(this, kIdConflictPatch, kMaxPatchNumber, static_cast<int>(patch));
    form->addRow(QStringLiteral("Bank:"), m_bank);
    form->addRow(QStringLiteral("Patch:"), m_patch);
    m_source = new QComboBox(this);
    SetControlId(m_source, kIdCombineSource);
    form->addRow(QStringLiteral("Copy other instrument parameters from"), m_source);
    layout->addLayout(form, 3, 0, 1, 3);
    layout->addWidget(OkCancel(this), 4, 0, 1, 3);

    // The source box stores the instrument's pointer, not its row: MoveSelected reorders m_rows
    // and m_list but leaves this box alone, so a row number would soon name another instrument.
    // The pointers are borrowed, so the instruments must outlive the dialog and its result.
    for (CVoxInstrument* inst : m_rows) {
        m_list->addItem(QString::fromUtf8(inst->GetName()));
        m_source->addItem(QString::fromUtf8(inst->GetName()), QVariant::fromValue(static_cast<void*>(inst)));
    }
    // Gives the move buttons a row to work on from the start.
    m_list->setCurrentRow(0);
    m_source->setCurrentIndex(0);
}

// Keeps m_rows and the visible list in the same order, which accept relies on when it hands m_rows
// over as the result.
void CCombineInstrumentsDlg::MoveSelected(int delta)
{
    int row = m_list->currentRow();
    const int from = row;
    // Passes `row` by reference and gets the new position back; an unchanged row means nothing
    // moved, and the list is left as it is.
    MoveListRow(m_rows, row, delta);
    if (row == from)
        return;
    // `row` counts positions after the item is taken out. Moving B down in A, B, C has from 1 and
    // row 2: taking B leaves A, C, and inserting at 2 gives A, C, B. The taken item belongs to
    // this method until insertItem hands it back to the list.
    QListWidgetItem* item = m_list->takeItem(from);
    m_list->insertItem(row, item);
    // Removing the item moved the current row elsewhere; setting it again lets repeated clicks
    // carry the same instrument on.
    m_list->setCurrentRow(row);
}

// Replaces the plain closing on OK. A refused location shows its reason and returns without
// calling QDialog::accept, so the dialog stays open with the entries as typed.
void CCombineInstrumentsDlg::accept()
{
    const ULONG bank = static_cast<ULONG>(m_bank->value());
    const ULONG patch = static_cast<ULONG>(m_patch->value());
    const std::string refusal = CombineLocationRefusal(m_file, bank, patch);
    if (!refusal.empty()) {
        TreePrompt(refusal, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Filled only after the location has passed, in the order the user arranged.
    m_result.instruments = m_rows;
    // Falls back to the first controller when the box has no current entry.
    m_result.controller = m_controller->currentIndex() >= 0 ? m_controller->currentData().toInt()
                                                            : m_controller->itemData(0).toInt();
    m_result.name = m_name->text().toStdString();
    m_result.bank = bank;
    m_result.patch = patch;
    // Falls back to the first instrument in the same way; with no instruments at all the stored
    // pointer reads as null.
    const int source = m_source->currentIndex() >= 0 ? m_source->currentIndex() : 0;
    m_result.parameterSource = static_cast<CVoxInstrument*>(m_source->itemData(source).value<void*>());
    QDialog::accept();
}

// --- 269 -----------------------------------------------------------------------------------

CSelectInstrumentsDlg::CSelectInstrumentsDlg(std::vector<InstrumentRow> rows, QWidget* parent)
    : QDialog(parent), m_rows(std::move(rows)), m_fileCount(m_rows.size())
{
    // m_fileCount is taken from m_rows because `rows` has already been moved from. Members are
    // initialised in declaration order, so m_rows must stay declared ahead of m_fileCount.
    SetControlId(this, 269);
    setWindowTitle(QStringLiteral("Select Instruments"));
    auto* layout = new QVBoxLayout(this);
    auto* warning = new QLabel(QStringLiteral("This file cannot be saved as is, because it contains too many "
                                              "instruments.  You can select up to 128 instruments to save."),
                               this);
    warning->setWordWrap(true);
    layout->addWidget(warning);
    m_list = new QTreeWidget(this);
    SetControlId(m_list, kIdSelectList);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Prog"), QStringLiteral("Bank"),
                             QStringLiteral("Drum")});
    // The names take what the three 40-pixel columns leave, at any size of the list.
    m_list->setMinimumSize(360, 240);
    for (int c = 1; c < 4; ++c) {
        m_list->setColumnWidth(c, 40);
        m_list->header()->setSectionResizeMode(c, QHeaderView::Fixed);
    }
    // A tree view stretches its last column by default, which would widen "Drum" beyond its 40
    // pixels.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionsClickable(true);
    // The clicked column number is cast straight to SelectColumn, so the enum's values must follow
    // the order of the header labels, starting with 0 for "Name".
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortBy(static_cast<SelectColumn>(column)); });
    layout->addWidget(m_list);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("Currently selected:"), this));
    m_count = new QLabel(this);
    SetControlId(m_count, kIdSelectCount);
    countRow->addWidget(m_count);
    countRow->addStretch();
    layout->addLayout(countRow);
    auto* hint = new QLabel(
        QStringLiteral("Click OK to save the reduced instrument set, or Cancel to return to the editor."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* buttons = OkCancel(this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);

    // Sorting and filling come before the selection below, which takes rows from the top: the
    // instruments chosen at the start are the first ones in bank order.
    SortSelectRows(m_rows, SelectColumn::Bank);
    Fill();
    const int initial = SelectInitialCount(static_cast<int>(m_rows.size()));
    {
        // Selecting up to `initial` rows would send a change for each. They are held back, and the
        // one call to SelectionChanged further down sets the count and the OK button.
        const QSignalBlocker quiet(m_list->selectionModel());
        for (int i = 0; i < initial; ++i)
            m_list->topLevelItem(i)->setSelected(true);
    }
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CSelectInstrumentsDlg::SelectionChanged);
    SelectionChanged();
    m_list->setFocus();
}

// Rebuilds the list from m_rows. Clearing deletes the items and the selection with them, so a
// caller that wants to keep the selection must save it first.
void CSelectInstrumentsDlg::Fill()
{
    m_list->clear();
    for (const InstrumentRow& r : m_rows) {
        auto* item = new QTreeWidgetItem(m_list, {QString::fromStdString(r.name), QString::number(r.patch),
                                                  QString::number(r.bank),
                                                  r.drums ? QStringLiteral("Yes") : QString()});
        // The file index travels with the item, because after a sort the row number no longer
        // tells which instrument it is.
        item->setData(0, Qt::UserRole, r.index);
    }
}

void CSelectInstrumentsDlg::SortBy(SelectColumn column)
{
    // Taken before Fill destroys the items. The flags go by file index, so they survive the sort:
    // if instrument 5 was chosen in row 0 and now lands in row 3, selected[5] marks row 3.
    std::vector<bool> selected = Chosen();
    SortSelectRows(m_rows, column);
    // Keeps clearing and reselecting from running SelectionChanged with half-restored selections;
    // it is called once at the end instead.
    const QSignalBlocker quiet(m_list);
    Fill();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        const auto index = static_cast<std::size_t>(item->data(0, Qt::UserRole).toInt());
        item->setSelected(index < selected.size() && selected[index]);
    }
    SelectionChanged();
}

// The file indexes from top to bottom as shown: if the sort puts instrument 2 above 0 and 1, the
// result is {2, 0, 1}.
std::vector<int> CSelectInstrumentsDlg::RowOrder() const
{
    std::vector<int> out;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        out.push_back(m_list->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    return out;
}

int CSelectInstrumentsDlg::SelectedCount() const { return static_cast<int>(m_list->selectedItems().size()); }
QString CSelectInstrumentsDlg::CountText() const { return m_count->text(); }
bool CSelectInstrumentsDlg::OkEnabled() const { return m_ok->isEnabled(); }

// The one place that sets the count text and the OK button. Code that blocks the list's signals
// must call it afterwards, or both go stale.
void CSelectInstrumentsDlg::SelectionChanged()
{
    const int count = SelectedCount();
    m_count->setText(QString::number(count));
    m_ok->setEnabled(SelectOkEnabled(count));
}

// One flag for each instrument of the file, by file index and not by row. With four instruments
// and the rows of 0 and 2 selected, the result is {true, false, true, false} under any sort order.
std::vector<bool> CSelectInstrumentsDlg::Chosen() const
{
    std::vector<bool> chosen(m_fileCount, false);
    for (const QTreeWidgetItem* item : m_list->selectedItems()) {
        const int index = item->data(0, Qt::UserRole).toInt();
        // An index outside the file's range is dropped, since it has no flag to set.
        if (index >= 0 && static_cast<std::size_t>(index) < chosen.size())
            chosen[static_cast<std::size_t>(index)] = true;
    }
    return chosen;
}

// --- The tree's dialogs ----------------------------------------------------------------------

bool InstTreeDialogs::InstrumentConflict(const InstrumentConflictRequest& request, ULONG& bankNumber, ULONG& patch,
                                         bool& resolveAll)
{
    // The dialog is a local object, so its controls still exist when the answers are read after
    // exec returns.
    CInstrumentConflictDlg dialog(request, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    bankNumber = dialog.BankNumber();
    patch = dialog.Patch();
    resolveAll = dialog.ResolveAll();
    return true;
}

bool InstTreeDialogs::BankConflict(ULONG occupiedKey, ULONG proposedKey, ULONG& enteredKey)
{
    CBankConflictDlg dialog(occupiedKey, proposedKey, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // A whole bank key, with the drum flag joined to the number the user entered.
    enteredKey = dialog.ProposedKey();
    return true;
}

bool InstTreeDialogs::Combine(const std::vector<CVoxInstrument*>& instruments, const CVoxFile& file,
                              CombineRequest& out)
{
    // The dialog works on its own copy of the list, so moving rows does not reorder the caller's
    // vector.
    CCombineInstrumentsDlg dialog(instruments, file, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Copied out before the dialog is destroyed; the instrument pointers inside still refer to the
    // caller's instruments.
    out = dialog.Result();
    return true;
}

}  // namespace orbiedit
