/*
 * Builds and runs the converter's settings page: temp folder and its cleaning mode, two import
 * checkboxes, and the operation that a double click runs for each kind of row. Values travel from
 * the registry into members, from members into the controls, and on Apply from the controls back
 * into members, the registry and the live lists. The three operation indexes are kept per row
 * kind, while one group of radio buttons shows whichever kind the "apply to" choice selects. The
 * lists are held by guarded pointers and arrive through SetLists, so Apply reaches only lists set
 * before it and still alive.
 */
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include "host/core/ui/kit.h"
#include "platform/registry/registry.h"
#include "plugins/converters/smpconv/smpconv_ui.h"

namespace orbi::smpconv {

using orbi::host::ui::SetControlId;

namespace {

constexpr const char* kBrowseTitle = "Select a directory to import the library into....";

void Write(const char* name, DWORD value)
{
    reg::WriteDword(HKEY_CURRENT_USER, conv::kSettingsKey, name, value);
}

// Checks the button with this id, or clears the group when no button has it, as with index -1.
void Check(QButtonGroup* group, int index)
{
    if (QAbstractButton* b = group->button(index)) {
        b->setChecked(true);
        return;
    }
    // No button: every one unchecked.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons())
        b->setChecked(false);
    group->setExclusive(true);
}

}  // namespace

CConverterSettingsView::CConverterSettingsView(QWidget* parent)
{
    setObjectName(QStringLiteral("Smpconv"));
    setWindowTitle(QStringLiteral("Smpconv"));
    // The members are loaded first and shown last, because ShowValues needs both the loaded values
    // and the built controls.
    ReadSettings();
    Create(kSettingsTemplateId, parent);
    ShowValues();
}

void CConverterSettingsView::ReadSettings()
{
    m_cleanMode = ReadSetting(kAutoCleanSetting) ? 1 : 0;
    m_applyToIndex = static_cast<int>(ReadSetting(kApplySetting));
    // The value is used as a button id and selects the target in Apply, so anything outside 0 to 3
    // falls back to 0, "All".
    if (m_applyToIndex < 0 || m_applyToIndex > 3)
        m_applyToIndex = 0;
    // Only a stored 8 counts as on: a 1 would read as off. Apply writes 8 or 0 to match.
    m_filterOn = ReadSetting(kFilterSetting) == 8;
    m_mergeOn = ReadSetting(kMergeSetting) == 8;
    // The registry holds operation ids that differ by row kind, while the members hold button
    // indexes; Apply makes the opposite conversion with OperationFromIndex.
    for (RowKind k : {RowKind::Program, RowKind::Other, RowKind::Batch})
        m_indexes[static_cast<int>(k)] = IndexFromOperation(static_cast<int>(ReadSetting(OperationSetting(k))), k);
    m_tempPath = reg::ReadString(HKEY_CURRENT_USER, conv::kSettingsKey, kTmpDirSetting, "");
}

bool CConverterSettingsView::BuildTemplate()
{
    // Each radio button carries two numbers: the control id for looking it up in the window, and
    // the group index that the members store.
    auto radio = [this](QWidget* parent, int id, const char* text, QButtonGroup* group, int index, QRect r) {
        auto* b = new QRadioButton(QString::fromLatin1(text), parent);
        SetControlId(b, id);
        b->setGeometry(r);
        group->addButton(b, index);
        return b;
    };
    auto* folderBox = new QGroupBox(QStringLiteral("Temp Directory"), this);
    folderBox->setGeometry(10, 10, 460, 120);
    m_path = new QLineEdit(folderBox);
    SetControlId(m_path, 1017);
    m_path->setReadOnly(true);
    m_path->setGeometry(10, 22, 340, 22);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), folderBox);
    SetControlId(browse, 1018);
    browse->setGeometry(360, 22, 90, 24);
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    m_clean = new QButtonGroup(this);
    radio(folderBox, 1019, "Empty Temp Directory When Disk is Ejected or Program Exits", m_clean, 0, {10, 54, 440, 22});
    radio(folderBox, 1021, "Empty Temp Driectory Manually (using Smpconverter Context Menu)", m_clean, 1,
          {10, 80, 440, 22});
    // idClicked comes from clicks and not from setChecked, so filling the controls in ShowValues
    // does not enable Apply and Cancel.
    connect(m_clean, &QButtonGroup::idClicked, this, [this](int id) {
        if (id != m_cleanMode)
            Changed();
    });

    m_merge = new QCheckBox(QStringLiteral("Merge L/R Samples"), this);
    SetControlId(m_merge, 1010);
    m_merge->setGeometry(20, 140, 200, 22);
    m_filter = new QCheckBox(QStringLiteral("Use Akia Filter Info"), this);
    SetControlId(m_filter, 1033);
    m_filter->setGeometry(240, 140, 200, 22);
    for (QCheckBox* box : {m_merge, m_filter})
        connect(box, &QCheckBox::clicked, this, [this] { Changed(); });

    auto* applyBox = new QGroupBox(QStringLiteral("Apply Double Click To"), this);
    applyBox->setGeometry(10, 172, 460, 50);
    m_applyTo = new QButtonGroup(this);
    const char* applyTexts[4] = {"All", "NonPrograms", "Programs", "Batch Items"};
    for (int i = 0; i < 4; ++i)
        radio(applyBox, 1029 + i, applyTexts[i], m_applyTo, i, {10 + 110 * i, 20, 105, 22});
    // Choosing a target takes effect in the member at once and switches the operation shown,
    // without going through Changed.
    connect(m_applyTo, &QButtonGroup::idClicked, this, [this](int id) {
        m_applyToIndex = id;
        SelectOperationForApplyTo();
    });

    auto* opBox = new QGroupBox(QStringLiteral("Double Click Operation"), this);
    opBox->setGeometry(10, 232, 460, 170);
    m_operations = new QButtonGroup(this);
    // Buttons fill two columns row by row: i = 3 gives x = 10 + 225 = 235 and y = 20 + 28 = 48.
    for (int i = 0; i < kOperationButtons; ++i)
        radio(opBox, kOperationControls[i], kOperationTexts[i], m_operations, i,
              {10 + 225 * (i % 2), 20 + 28 * (i / 2), 220, 22});
    connect(m_operations, &QButtonGroup::idClicked, this, [this] { Changed(); });

    m_apply = new QPushButton(QStringLiteral("Apply"), this);
    SetControlId(m_apply, 1);
    m_apply->setGeometry(290, 412, 85, 26);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    SetControlId(m_cancel, 2);
    m_cancel->setGeometry(385, 412, 85, 26);
    connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { Cancel(); });
    // Text is made white to be read over the skin that paintEvent draws. The loop sees only
    // children that already exist, so controls added after it would keep their default colour.
    for (QWidget* w : findChildren<QWidget*>())
        if (qobject_cast<QLabel*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) ||
            qobject_cast<QGroupBox*>(w)) {
            QPalette p = w->palette();
            p.setColor(QPalette::WindowText, Qt::white);
            w->setPalette(p);
        }
    resize(480, 450);
    return true;
}

void CConverterSettingsView::SetLists(CAkaiListCtrl* contents, CAkaiListCtrl* context, CAkaiListCtrl* batch)
{
    m_contents = contents;
    m_context = context;
    m_batch = batch;
}

// Takes the control ids set in BuildTemplate: 1 is Apply, 2 is Cancel, 1018 is Browse. The result
// is null when the control found is not a push button.
QPushButton* CConverterSettingsView::Button(int id) const
{
    return qobject_cast<QPushButton*>(orbi::host::ui::FindControl(const_cast<CConverterSettingsView*>(this), id));
}

int CConverterSettingsView::OperationIndex() const
{
    return m_operations ? m_operations->checkedId() : -1;
}

int CConverterSettingsView::ApplyTo() const
{
    return m_applyToIndex;
}

// "All" has an operation to show only when the three kinds agree: indexes 2, 2 and 5 give -1 and
// leave every button unchecked. The single targets do not follow RowKind by number, so each case
// names its kind.
void CConverterSettingsView::SelectOperationForApplyTo()
{
    const int* s = m_indexes;
    int index = -1;
    switch (m_applyToIndex) {
    case 0: index = s[0] == s[1] && s[1] == s[2] ? s[0] : -1; break;
    case 1: index = s[int(RowKind::Other)]; break;
    case 2: index = s[int(RowKind::Program)]; break;
    default: index = s[int(RowKind::Batch)]; break;
    }
    Check(m_operations, index);
}

void CConverterSettingsView::ShowValues()
{
    // Without built controls there is nothing to fill.
    if (!m_path)
        return;
    m_path->setText(QString::fromStdString(m_tempPath));
    Check(m_clean, m_cleanMode);
    Check(m_applyTo, m_applyToIndex);
    m_merge->setChecked(m_mergeOn);
    m_filter->setChecked(m_filterOn);
    SelectOperationForApplyTo();
    // Shown values count as unchanged, so both buttons stay disabled until Changed runs.
    m_apply->setEnabled(false);
    m_cancel->setEnabled(false);
}

void CConverterSettingsView::Changed()
{
    m_apply->setEnabled(true);
    m_cancel->setEnabled(true);
}

void CConverterSettingsView::Apply()
{
    m_cleanMode = m_clean->checkedId() == 0 ? 0 : 1;
    m_mergeOn = m_merge->isChecked();
    m_filterOn = m_filter->isChecked();
    // The reader's live merge flag follows the page, as the menus show it.
    AkaiLibrary::Get().Converter().SetMergeLR(m_mergeOn);
    // One button index yields a separate operation id for each row kind. With no button checked
    // the index is -1, and the index remembered for the page becomes kSingleClickIndex.
    const int index = OperationIndex();
    const int program = OperationFromIndex(index, RowKind::Program);
    const int other = OperationFromIndex(index, RowKind::Other);
    const int batch = OperationFromIndex(index, RowKind::Batch);
    const int stored = index < 0 ? kSingleClickIndex : index;
    // The context list receives only the operation for other rows; the contents and batch lists
    // receive all three kinds. Lists already destroyed read as null and are skipped.
    std::vector<CAkaiListCtrl*> programLists, otherLists, batchLists;
    for (CAkaiListCtrl* l : {m_contents.data(), m_batch.data()})
        if (l) {
            programLists.push_back(l);
            batchLists.push_back(l);
        }
    for (CAkaiListCtrl* l : {m_contents.data(), m_batch.data(), m_context.data()})
        if (l)
            otherLists.push_back(l);
    // Only the kinds covered by the target change. With target 2, the program operation is written
    // and handed to the lists, while the other two keep their registry values, indexes and list
    // operations.
    const bool all = m_applyToIndex == 0;
    if (all || m_applyToIndex == 2) {
        Write(kProgramOpSetting, static_cast<DWORD>(program));
        m_indexes[int(RowKind::Program)] = stored;
        for (CAkaiListCtrl* l : programLists)
            l->SetOperation(RowKind::Program, program);
    }
    if (all || m_applyToIndex == 1) {
        Write(kOtherOpSetting, static_cast<DWORD>(other));
        m_indexes[int(RowKind::Other)] = stored;
        for (CAkaiListCtrl* l : otherLists)
            l->SetOperation(RowKind::Other, other);
    }
    if (all || m_applyToIndex == 3) {
        Write(kBatchOpSetting, static_cast<DWORD>(batch));
        m_indexes[int(RowKind::Batch)] = stored;
        for (CAkaiListCtrl* l : batchLists)
            l->SetOperation(RowKind::Batch, batch);
    }
    // These settings do not depend on the target and are written on every Apply.
    Write(kAutoCleanSetting, static_cast<DWORD>(m_cleanMode));
    Write(kApplySetting, static_cast<DWORD>(m_applyToIndex));
    Write(kMergeSetting, m_mergeOn ? 8 : 0);
    Write(kFilterSetting, m_filterOn ? 8 : 0);
    reg::WriteString(HKEY_CURRENT_USER, conv::kSettingsKey, kTmpDirSetting, m_tempPath);
    m_apply->setEnabled(false);
    m_cancel->setEnabled(false);
}

void CConverterSettingsView::Cancel()
{
    ShowValues();
}

void CConverterSettingsView::Browse()
{
    std::string start = m_tempPath;
    // On Windows a bare "C:" means the current directory of that drive, so it becomes "C:\" to
    // start at the root.
    if (start.size() == 2 && start[1] == ':')
        start += '\\';
    start = TranslateWindowsPath(start);
    // A cancelled browse keeps the folder there was: an empty one would be stored by Apply.
    const auto chosen = conv::BrowseForFolder(this, QString::fromLatin1(kBrowseTitle), start, conv::IsOnFixedDrive);
    if (!chosen)
        return;
    // The choice is held in the member and shown in the read-only field; the registry gets it when
    // Apply runs.
    m_tempPath = *chosen;
    m_path->setText(QString::fromStdString(m_tempPath));
    Changed();
}

void CConverterSettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The full page rectangle is passed, not the exposed part, so the art is laid out the same for
    // partial repaints.
    conv::CSkinArt::Get().PaintBackground(painter, rect());
}

}  // namespace orbi::smpconv
