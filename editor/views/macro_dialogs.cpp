/*
 * Three modal dialogs over a list of articulation macros, plus the field in which they capture a
 * key chord. The save dialog collects a name, a chord and a page mask, and stores them as its
 * result once the shared checks accept them; the edit dialog just hands its name and chord back
 * through getters. The list dialog shows a sortable view of the macros, opens the edit dialog on
 * the current row and applies renames and deletions to the list at once. Its rows are plain
 * pointers into that list, so every change to the list has to be followed by an update of the rows
 * and a rebuild of the view.
 */
#include "editor/views/macro_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "host/core/ui/kit.h"
#include "host/core/ui/virtual_keys.h"
#include "platform/base/base.h"

using orbi::host::ui::MakeControl;

namespace orbiedit {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Tell(const std::string& text) { orbi::UserPrompt(text, "Orbiedit", MB_OK | MB_ICONEXCLAMATION); }
// Handed with Tell to the macro rules as callbacks, so that they can put a question in the middle
// of a check. Any answer but Yes counts as no.
bool AskYesNo(const std::string& text)
{
    return orbi::UserPrompt(text, "Orbiedit", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

QPushButton* Button(QWidget* parent, int id, const char* text)
{
    auto* button = MakeControl<QPushButton>(parent, id);
    button->setText(QString::fromUtf8(text));
    // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would then
    // take Enter. With this off, Enter goes to the button the dialog marks with setDefault.
    button->setAutoDefault(false);
    return button;
}

// Folds Qt's modifier flags into the stored bits; Ctrl+Shift gives kHotCtrl | kHotShift. Other
// flags, such as the keypad one, are dropped here.
std::uint16_t ChordOf(Qt::KeyboardModifiers mods)
{
    std::uint16_t chord = 0;
    if (mods & Qt::ShiftModifier)
        chord |= kHotShift;
    if (mods & Qt::ControlModifier)
        chord |= kHotCtrl;
    if (mods & Qt::AltModifier)
        chord |= kHotAlt;
    return chord;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CHotKeyEdit

CHotKeyEdit::CHotKeyEdit(QWidget* parent) : QLineEdit(parent)
{
    // The text is just a rendering of m_key and m_modifiers, so it must not be editable by typing
    // or pasting.
    setReadOnly(true);
    ShowChord();
}

void CHotKeyEdit::SetHotKey(std::uint16_t key, std::uint16_t modifiers)
{
    m_key = key;
    // Key 0 means no hot key, and its modifiers are cleared with it so that this state has a
    // single form, 0/0.
    m_modifiers = key ? modifiers : 0;
    ShowChord();
}

void CHotKeyEdit::ShowChord() { setText(m_key ? Q(HotKeyText(m_key, m_modifiers)) : QStringLiteral("None")); }

bool CHotKeyEdit::event(QEvent* event)
{
    // Tab with a modifier is a chord like any other; the dialog's shortcuts do not take it.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which is how it
        // reaches keyPressEvent instead of firing a shortcut.
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void CHotKeyEdit::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool plain = (mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
    // Unmodified Tab still moves the focus, or the keyboard user would be stuck in the field. The
    // qualified call runs QWidget's own version whatever this class does with that virtual.
    if (plain && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab);
        return;
    }
    // Unmodified Backspace or Delete clears the hot key, so neither can be assigned alone;
    // Shift+Delete is not plain and goes on to be stored as a chord.
    if (plain && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        SetHotKey(0, 0);
        return;
    }
    const auto press = orbi::host::ui::VirtualKeyFromQt(event->key(), (mods & Qt::KeypadModifier) != 0);
    if (press.key == 0) {
        event->accept();  // a bare modifier or a key without a code
        return;
    }
    std::uint16_t modifiers = ChordOf(mods);
    // The extended flag travels in the same word as Shift, Ctrl and Alt, so it has to be added
    // before the filter sees the modifiers.
    if (press.extended)
        modifiers |= kHotExtended;
    SetHotKey(press.key, FilterHotKeyModifiers(modifiers, m_refuse));
}

// ---------------------------------------------------------------------------------------------
// CSaveMacroDlg

CSaveMacroDlg::CSaveMacroDlg(const MacroList& list, const std::string& name, std::uint32_t includeMask, QWidget* parent)
    : QDialog(parent), m_list(list)
{
    orbi::host::ui::SetControlId(this, 272);
    setWindowTitle(QStringLiteral("Save articulation macro"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Save as"), this), 0, 0);
    m_name = MakeControl<QComboBox>(this, kIdMacroName);
    m_name->setEditable(true);
    m_name->setInsertPolicy(QComboBox::NoInsert);
    // This limit counts UTF-16 units while the constant counts bytes, so a name with accented
    // letters can still be too long in UTF-8; Read() cuts it to size.
    m_name->lineEdit()->setMaxLength(static_cast<int>(kMacroNameBytes));
    // Sorted by name, each with its macro's place in the list.
    std::vector<int> order(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        order[i] = static_cast<int>(i);
    // Sorts indices rather than the list itself, and equal names keep their list order. For a list
    // of "b", "A" the order becomes 1, 0, so the first combo row carries 1 as its item data.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return QString::compare(Q(list[static_cast<std::size_t>(a)]->name), Q(list[static_cast<std::size_t>(b)]->name),
                                Qt::CaseInsensitive) < 0;
    });
    for (int i : order)
        m_name->addItem(Q(list[static_cast<std::size_t>(i)]->name), i);
    // A combo box selects the first item added to it. Dropping that selection before setting the
    // text keeps the dialog from opening with some existing macro picked.
    m_name->setCurrentIndex(-1);
    m_name->setEditText(Q(name));
    layout->addWidget(m_name, 0, 1, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("Hot key"), this), 1, 0);
    m_hotKey = MakeControl<CHotKeyEdit>(this, kIdMacroHotKey);
    m_hotKey->SetRefuseCtrlOrAltAlone(true);
    layout->addWidget(m_hotKey, 1, 1, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("Type hot key or combination (e.g. Shift + M)"), this), 2, 1, 1, 2);

    auto* group = new QGroupBox(QStringLiteral("Include these pages"), this);
    auto* boxes = new QGridLayout(group);
    int n = 0;
    for (const IncludeBox& box : IncludeBoxes()) {
        auto* check = MakeControl<QCheckBox>(group, box.id);
        check->setText(QString::fromUtf8(box.label));
        // Fills downwards, three boxes to a column: the fifth box (n = 4) lands in row 1, column
        // 1. Column 2 holds the two buttons, so the layout has room for six boxes.
        boxes->addWidget(check, n % 3, n / 3);
        // m_boxes must stay in the order of IncludeBoxes(), because ShowMask() and Read() pair the
        // two by index.
        m_boxes.push_back(check);
        ++n;
    }
    QPushButton* setAll = Button(group, kIdMacroSetAll, "Set all");
    QPushButton* clearAll = Button(group, kIdMacroClearAll, "Clear all");
    boxes->addWidget(setAll, 0, 2);
    boxes->addWidget(clearAll, 1, 2);
    layout->addWidget(group, 3, 0, 1, 3);
    QPushButton* save = Button(this, IDOK, "Save");
    save->setDefault(true);
    QPushButton* cancel = Button(this, IDCANCEL, "Cancel");
    layout->addWidget(save, 4, 1);
    layout->addWidget(cancel, 4, 2);

    ShowMask(includeMask);
    connect(setAll, &QPushButton::clicked, this, [this] { ShowMask(kMacroAllPages); });
    connect(clearAll, &QPushButton::clicked, this, [this] { ShowMask(0); });
    connect(save, &QPushButton::clicked, this, &CSaveMacroDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // activated is sent for the user's choice and not for changes made in code, so setting up the
    // combo does not overwrite the mask or the hot key.
    connect(m_name, qOverload<int>(&QComboBox::activated), this, &CSaveMacroDlg::OnPicked);
}

// Bits of the mask that have no box are not shown, and Read() will not return them either.
void CSaveMacroDlg::ShowMask(std::uint32_t mask)
{
    for (std::size_t i = 0; i < m_boxes.size(); ++i)
        m_boxes[i]->setChecked((mask & IncludeBoxes()[i].bit) != 0);
}

void CSaveMacroDlg::OnPicked(int index)
{
    // The combo row is not the list index, since the rows are sorted; the index comes from the
    // item data.
    const int at = m_name->itemData(index).toInt();
    if (at < 0 || at >= static_cast<int>(m_list.size()))
        return;
    const CArtMacro& macro = *m_list[static_cast<std::size_t>(at)];
    ShowMask(macro.includeMask);
    m_hotKey->SetHotKey(macro.hotKey, macro.modifiers);
}

SaveMacroInput CSaveMacroDlg::Read() const
{
    SaveMacroInput input;
    input.name = CutUtf8(m_name->currentText().toStdString(), kMacroNameBytes);
    for (std::size_t i = 0; i < m_boxes.size(); ++i)
        if (m_boxes[i]->isChecked())
            input.includeMask |= IncludeBoxes()[i].bit;
    input.hotKey = m_hotKey->HotKey();
    input.modifiers = m_hotKey->Modifiers();
    return input;
}

// Closes the dialog only if CheckSaveMacro accepts the input. A refusal without a message leaves
// the dialog open silently, and m_input is written on success alone, so it holds no rejected
// values.
void CSaveMacroDlg::accept()
{
    const SaveMacroInput input = Read();
    const SaveMacroVerdict verdict = CheckSaveMacro(m_list, input, AskYesNo);
    if (!verdict.accepted) {
        if (!verdict.message.empty())
            Tell(verdict.message);
        if (verdict.focus == SaveFocus::Name)
            m_name->setFocus();
        else if (verdict.focus == SaveFocus::FirstBox)
            m_boxes[0]->setFocus();
        return;
    }
    m_input = input;
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// CEditMacroDlg

CEditMacroDlg::CEditMacroDlg(const std::string& name, std::uint16_t key, std::uint16_t modifiers, QWidget* parent)
    : QDialog(parent)
{
    orbi::host::ui::SetControlId(this, 274);
    setWindowTitle(QStringLiteral("Edit articulation macro"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Name"), this), 0, 0);
    m_name = MakeControl<QLineEdit>(this, kIdMacroName);
    m_name->setMaxLength(static_cast<int>(kMacroNameBytes));
    m_name->setText(Q(name));
    layout->addWidget(m_name, 0, 1, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("Hot key"), this), 1, 0);
    m_hotKey = MakeControl<CHotKeyEdit>(this, kIdMacroHotKey);
    m_hotKey->SetHotKey(key, modifiers);
    layout->addWidget(m_hotKey, 1, 1, 1, 2);
    QPushButton* ok = Button(this, IDOK, "OK");
    ok->setDefault(true);
    QPushButton* cancel = Button(this, IDCANCEL, "Cancel");
    layout->addWidget(ok, 2, 1);
    layout->addWidget(cancel, 2, 2);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::string CEditMacroDlg::Name() const { return CutUtf8(m_name->text().toStdString(), kMacroNameBytes); }
std::uint16_t CEditMacroDlg::HotKey() const { return m_hotKey->HotKey(); }
std::uint16_t CEditMacroDlg::Modifiers() const { return m_hotKey->Modifiers(); }

// ---------------------------------------------------------------------------------------------
// CMacroListDlg

CMacroListDlg::CMacroListDlg(MacroList& working, QWidget* parent) : QDialog(parent), m_list(working)
{
    orbi::host::ui::SetControlId(this, 271);
    setWindowTitle(QStringLiteral("Articulation macros"));
    resize(560, 260);
    auto* layout = new QGridLayout(this);
    m_view = MakeControl<QTreeWidget>(this, kIdMacroList);
    m_view->setRootIsDecorated(false);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setHeaderLabels({QStringLiteral("Macro name"), QStringLiteral("Hotkey"), QStringLiteral("Includes")});
    m_view->setColumnWidth(0, 150);
    m_view->setColumnWidth(1, 110);
    m_view->header()->setStretchLastSection(true);
    m_view->header()->setSectionsClickable(true);
    layout->addWidget(m_view, 0, 0, 4, 1);
    QPushButton* properties = Button(this, kIdMacroProperties, "Properties");
    QPushButton* remove = Button(this, kIdMacroDelete, "Delete");
    QPushButton* ok = Button(this, IDOK, "OK");
    ok->setDefault(true);
    QPushButton* cancel = Button(this, IDCANCEL, "Cancel");
    layout->addWidget(ok, 0, 1);
    layout->addWidget(cancel, 1, 1);
    layout->addWidget(properties, 2, 1, Qt::AlignBottom);
    layout->addWidget(remove, 3, 1, Qt::AlignTop);
    // OK and Cancel differ here only in the result code. Renames and deletions have already
    // reached m_list by then, and Cancel does not undo them.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(properties, &QPushButton::clicked, this, &CMacroListDlg::OnProperties);
    connect(remove, &QPushButton::clicked, this, &CMacroListDlg::OnDelete);
    // The column number is cast straight to MacroColumn, so the enumerators must follow the order
    // of the header labels.
    connect(m_view->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortBy(static_cast<MacroColumn>(column)); });
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // OnProperties() works on the current item, so the clicked one is made current first.
        m_view->setCurrentItem(item);
        OnProperties();
    });
    for (const auto& macro : m_list)
        m_rows.push_back(macro.get());
    Rebuild(-1);
}

// Item i of the view always stands for m_rows[i]; the handlers rely on this to turn a view row
// into a macro. A select value outside the rows, such as -1, makes no row current.
void CMacroListDlg::Rebuild(int select)
{
    m_view->clear();
    for (const CArtMacro* macro : m_rows) {
        auto* item = new QTreeWidgetItem(m_view);
        item->setText(0, Q(macro->name));
        item->setText(1, Q(HotKeyText(macro->hotKey, macro->modifiers)));
        item->setText(2, Q(IncludesText(macro->includeMask)));
    }
    if (select >= 0 && select < m_view->topLevelItemCount())
        m_view->setCurrentItem(m_view->topLevelItem(select));
}

void CMacroListDlg::SortBy(MacroColumn column)
{
    const int current = m_view->indexOfTopLevelItem(m_view->currentItem());
    // The current macro is remembered by pointer because its row number changes. With rows B, A
    // and B current, sorting by name moves B to row 1, and that row is selected again.
    const CArtMacro* keep = current >= 0 ? m_rows[static_cast<std::size_t>(current)] : nullptr;
    SortMacroRows(m_rows, column);
    const auto at = std::find(m_rows.begin(), m_rows.end(), keep);
    Rebuild(keep && at != m_rows.end() ? static_cast<int>(at - m_rows.begin()) : -1);
}

void CMacroListDlg::OnProperties()
{
    const int row = m_view->indexOfTopLevelItem(m_view->currentItem());
    if (row < 0)
        return;
    const CArtMacro* shown = m_rows[static_cast<std::size_t>(row)];
    int index = -1;
    // Sorting reorders m_rows but not m_list, so the row number cannot serve as the list index and
    // the macro is looked up by address.
    for (std::size_t i = 0; i < m_list.size(); ++i)
        if (m_list[i].get() == shown)
            index = static_cast<int>(i);
    if (index < 0)
        return;
    CEditMacroDlg dialog(shown->name, shown->hotKey, shown->modifiers, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!RenameMacro(m_list, index, dialog.Name(), dialog.HotKey(), dialog.Modifiers(), AskYesNo, Tell))
        return;
    // A macro the rename overwrote leaves the rows too.
    std::vector<const CArtMacro*> rows;
    // Keeps the rows whose macro is still in the list, in their present order. Only addresses are
    // compared, so a row left pointing at a removed macro is not dereferenced. If A in rows C, A,
    // B is renamed over B, the rows become C, A and row 1 is selected.
    for (const CArtMacro* r : m_rows)
        for (const auto& m : m_list)
            if (m.get() == r)
                rows.push_back(r);
    m_rows = rows;
    const auto at = std::find(m_rows.begin(), m_rows.end(), shown);
    // If the macro is no longer among the rows, this index equals the row count and Rebuild()
    // selects nothing.
    Rebuild(static_cast<int>(at - m_rows.begin()));
}

void CMacroListDlg::OnDelete()
{
    const int row = m_view->indexOfTopLevelItem(m_view->currentItem());
    if (row < 0)
        return;
    // Takes both the list and the rows so that they stay in step, and returns the row to select
    // afterwards.
    const int next = DeleteMacroRow(m_list, m_rows, row);
    Rebuild(next);
}

}  // namespace orbiedit
