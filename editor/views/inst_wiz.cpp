/*
 * Walks the user through four wizard pages and, once the sheet is accepted, builds the current
 * instrument from what they hold. RunInstrumentWizard is the way in: it checks that the wizard can
 * start, runs the sheet and hands its Plan to BuildWizInstrument. Each page keeps its answers in a
 * plain value (header fields, note range, dimension layout, group assignments); typed text is
 * checked or gathered in validatePage, and the rules about the values sit in the functions the
 * pages call. Page 4 reads the layout straight from page 3, so page 3 must be made first, and it
 * refills its table whenever the wizard enters it. Page 2 can end the wizard early, and Plan then
 * takes page 4's assignments as they stand.
 */
#include "editor/views/inst_wiz.h"

#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "editor/models/art_page_rules.h"
#include "editor/models/region_notify.h"
#include "editor/views/custom_controls.h"
#include "editor/views/editor_shell.h"
#include "editor/views/inst_tree_view.h"
#include "editor/views/region_dialogs.h"
#include "editor/views/zr_frame.h"
#include "editor/views/zr_frame_dialogs.h"
#include "host/core/ui/kit.h"
#include "instfile/instrument.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"

using orbi::host::ui::FindControl;
using orbi::host::ui::MakeControl;
using orbi::host::ui::SetControlId;

namespace orbiedit {
namespace {

constexpr int kMaxNote = 127;
constexpr int kOctave = 12;

// The text of `id` with the focus on it, its text selected.
void Refuse(QWidget* page, const WizRefusal& refusal)
{
    FramePrompt(refusal.text);
    // When the page has no control of that id, the prompt is all the user gets. Only a line edit
    // has its text selected; another kind of control just takes the focus.
    if (QWidget* control = FindControl(page, refusal.controlId)) {
        control->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->selectAll();
    }
}

// An integer edit's value; "Please enter an integer." and false when it holds none.
bool ReadInteger(QWidget* page, QLineEdit* edit, long& out)
{
    // Spaces around the number are dropped, so " 12 " gives 12, while an empty text or "12.5"
    // fails. A failed toLong returns 0, so `out` is overwritten even then and callers must not use
    // it after false.
    bool ok = false;
    out = edit->text().trimmed().toLong(&ok);
    if (!ok)
        Refuse(page, {orbi::host::ui::ControlId(edit), "Please enter an integer."});
    return ok;
}

QLabel* Caption(const char* text, QWidget* parent) { return new QLabel(QString::fromUtf8(text), parent); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Note fields

CWizNoteField::CWizNoteField(QWidget* page, int editId, int spinId) : QObject(page)
{
    // The row widget owns the edit and the spin button, so a page can lay out the pair as one
    // field through Row(). This object is a child of the page and lives as long as the page does.
    m_row = new QWidget(page);
    m_edit = MakeControl<QLineEdit>(page, editId);
    m_edit->setParent(m_row);
    m_spin = new CAccelSpinButton(true, m_row);
    SetControlId(m_spin, spinId);
    m_spin->setFixedSize(m_spin->sizeHint().width(), m_edit->sizeHint().height());
    m_spin->SetBuddy(m_edit, false);
    m_spin->SetRange(0, kMaxNote);
    m_spin->SetRightClickStep(kOctave);
    m_spin->SetNotifyMessage(kNoticeSpinValueChanged);
    m_spin->SetOwner(this);
    auto* layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    layout->addWidget(m_spin);
    m_edit->installEventFilter(this);
    // The spin button deals in note numbers and the edit shows note names, so its moves go through
    // SetNote, which writes the text.
    connect(m_spin, &CAccelSpinButton::positionChanged, this, [this](int note) { SetNote(note); });
}

void CWizNoteField::SetNote(int note)
{
    // A number outside 0 to 127 changes nothing: note, spin button and text all stay as they were.
    if (note < 0 || note > kMaxNote)
        return;
    m_note = note;
    // Only a differing position is passed on. This way a change that came from the spin button is
    // not sent back to it, and the two do not keep calling each other.
    if (m_spin->Position() != note)
        m_spin->SetPosition(note);
    m_edit->setText(QString::fromStdString(NoteName(note)));
}

void CWizNoteField::Commit()
{
    // A negative answer from the parser means the text is no note. The last accepted note is then
    // set again, which puts its name back in the edit; a valid note is rewritten in the form
    // NoteName gives it.
    const int note = CVoxWave::StringToNotenum(m_edit->text().toLatin1().constData());
    SetNote(note >= 0 ? note : m_note);
}

bool CWizNoteField::eventFilter(QObject* watched, QEvent* event)
{
    // Typing is turned into a note only when the edit loses the focus, so half-typed names are
    // left alone. The event is still passed on, because the edit needs it for its own focus
    // handling.
    if (watched == m_edit && event->type() == QEvent::FocusOut)
        Commit();
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Page 1

CInstWizPage1::CInstWizPage1(CZrDoc& doc, CVoxInstrument& instrument, QWidget* parent)
    : QWizardPage(parent), m_doc(doc), m_instrument(instrument)
{
    SetControlId(this, 134);
    setTitle(QStringLiteral("Instrument Wizard - Step 1"));
    setSubTitle(QStringLiteral("Step 1 - Define parameters for the instrument."));
    auto* grid = new QGridLayout(this);
    int row = 0;
    // The helpers share `row` by reference and each moves it on by one. After the last field it
    // names the first free row, which takes the stretch and so keeps the fields at the top.
    const auto add = [&](const char* label, QWidget* field) {
        auto* text = Caption(label, this);
        text->setBuddy(field);
        grid->addWidget(text, row, 0);
        grid->addWidget(field, row++, 1);
    };
    const auto edit = [&](int id, const char* label) {
        auto* e = MakeControl<QLineEdit>(this, id);
        add(label, e);
        return e;
    };
    const auto check = [&](int id, const char* label) {
        auto* box = MakeControl<QCheckBox>(this, id);
        box->setText(QString::fromUtf8(label));
        grid->addWidget(box, row++, 1);
        return box;
    };
    m_name = edit(1090, "Name");
    m_name->setMaxLength(kMaxInstrumentName);
    m_bank = edit(1082, "Bank number");
    m_patch = edit(1083, "Patch number");
    m_effects = edit(1085, "Effects send");
    m_attenuation = edit(1086, "Attenuation (dB)");
    m_boost = check(1710, "6 dB boost");
    m_tuning = edit(1087, "Tuning adjust (cents)");
    m_bend = edit(1088, "Pitch bend (semitones)");
    m_piano = check(1725, "Piano release mode");
    m_keyStart = new CWizNoteField(this, 1726, 1763);
    add("Dimension key start", m_keyStart->Row());
    m_keyEnd = new CWizNoteField(this, 1727, 1764);
    add("Dimension key end", m_keyEnd->Row());
    grid->setRowStretch(row, 1);

    // The fields start as the instrument has them and Read works on a copy of them, so a member
    // without a control on this page keeps the value it was given here.
    m_fields = WizHeaderFrom(instrument);
    m_name->setText(QString::fromStdString(m_fields.name));
    m_bank->setText(QString::number(m_fields.bank));
    m_patch->setText(QString::number(m_fields.patch));
    m_effects->setText(QString::number(m_fields.effectsSend));
    m_attenuation->setText(QString::number(m_fields.attenuation));
    m_boost->setChecked(m_fields.boost);
    m_attenuation->setEnabled(!m_fields.boost);
    m_tuning->setText(QString::number(m_fields.tuning));
    m_bend->setText(QString::fromStdString(BendRangeText(m_fields)));
    m_bend->setPlaceholderText(QString::fromUtf8(kBendOfChannelHint));
    m_piano->setChecked(m_fields.pianoRelease);
    m_keyStart->SetNote(m_fields.keyStart);
    m_keyEnd->SetNote(m_fields.keyEnd);
    // A click in either direction sets the attenuation to 0, so a value typed before is not
    // brought back when the boost is unticked. The disabled edit then still holds a number that
    // Read can parse.
    connect(m_boost, &QCheckBox::clicked, this, [this] {
        m_attenuation->setText(QStringLiteral("0"));
        m_attenuation->setEnabled(!m_boost->isChecked());
    });
}

bool CInstWizPage1::Read()
{
    // The note fields are committed by hand because pressing Enter can leave the page without the
    // focus leaving the edit, and the typed note would then be missed.
    m_keyStart->Commit();
    m_keyEnd->Commit();
    InstrumentFields f = m_fields;
    f.name = m_name->text().toStdString();
    f.boost = m_boost->isChecked();
    f.pianoRelease = m_piano->isChecked();
    f.keyStart = m_keyStart->Note();
    f.keyEnd = m_keyEnd->Note();
    // An empty bend field keeps the channel's range.
    f.bendOfChannel = m_bend->text().trimmed().isEmpty();
    // The conditions stop at the first edit without an integer, so the user sees one prompt at a
    // time. The bend edit is parsed only when it holds text; otherwise bendRange keeps its former
    // value. m_fields is replaced only after all of them succeed, so a failed read leaves no
    // half-changed header.
    if (!ReadInteger(this, m_bank, f.bank) || !ReadInteger(this, m_patch, f.patch) ||
        !ReadInteger(this, m_effects, f.effectsSend) || !ReadInteger(this, m_attenuation, f.attenuation) ||
        !ReadInteger(this, m_tuning, f.tuning) || (!f.bendOfChannel && !ReadInteger(this, m_bend, f.bendRange)))
        return false;
    m_fields = f;
    return true;
}

bool CInstWizPage1::validatePage()
{
    if (!Read())
        return false;
    // The header is checked against the instrument and the file after m_fields has already taken
    // the new values. A refusal therefore leaves them in place, but the wizard cannot go on until
    // a later pass succeeds.
    if (const auto refusal = CheckWizHeader(m_fields, m_instrument, m_doc.File())) {
        Refuse(this, *refusal);
        return false;
    }
    // Reached only once the header is accepted. Going back to this page and forward again runs it
    // once more with the same instrument.
    if (auto* sheet = qobject_cast<CInstWizSheet*>(wizard()))
        sheet->Record(&m_instrument);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Page 2

CInstWizPage2::CInstWizPage2(CVoxInstrument& instrument, QWidget* parent) : QWizardPage(parent), m_instrument(instrument)
{
    SetControlId(this, 135);
    setTitle(QStringLiteral("Instrument Wizard - Step 2"));
    setSubTitle(QStringLiteral("Step 2 - Define a range of notes to operate on."));
    auto* grid = new QGridLayout(this);
    m_start = new CWizNoteField(this, 1133, 1765);
    m_end = new CWizNoteField(this, 1134, 1766);
    grid->addWidget(Caption("Start at note", this), 0, 0);
    grid->addWidget(m_start->Row(), 0, 1);
    grid->addWidget(Caption("End at note", this), 1, 0);
    grid->addWidget(m_end->Row(), 1, 1);
    m_automatic = MakeControl<QRadioButton>(this, 1833);
    m_automatic->setText(QStringLiteral("Automatic region sizes (requires unity notes)"));
    grid->addWidget(m_automatic, 2, 0, 1, 3);
    m_fixed = MakeControl<QRadioButton>(this, 1834);
    m_fixed->setText(QStringLiteral("Create regions every"));
    grid->addWidget(m_fixed, 3, 0);
    m_width = MakeControl<QLineEdit>(this, 1132);
    grid->addWidget(m_width, 3, 1);
    grid->addWidget(Caption("half steps", this), 3, 2);
    m_ignoreUnity = MakeControl<QCheckBox>(this, 1607);
    m_ignoreUnity->setText(QStringLiteral("Ignore unity notes"));
    grid->addWidget(m_ignoreUnity, 4, 1, 1, 2);
    m_finishHere = MakeControl<QCheckBox>(this, 1135);
    m_finishHere->setText(QStringLiteral("Finish with this step"));
    grid->addWidget(m_finishHere, 5, 1, 1, 2);
    grid->setRowStretch(6, 1);

    const auto setting = [](const char* name, DWORD fallback) {
        // The destructor stores these numbers as DWORDs, and the cast back to int restores
        // negative ones: a width of -1 is stored as 4294967295 and read here as -1.
        // WizRangeFromSettings gets the raw numbers.
        return static_cast<int>(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, name, fallback));
    };
    const WizRange defaults;
    m_range = WizRangeFromSettings(setting(kWizRegStart, defaults.start), setting(kWizRegEnd, defaults.end),
                                   setting(kWizRegFixed, defaults.fixed ? 1 : 0), setting(kWizRegSize, defaults.width));
    m_start->SetNote(m_range.start);
    m_end->SetNote(m_range.end);
    m_width->setText(QString::number(m_range.width));
    (m_range.fixed ? m_fixed : m_automatic)->setChecked(true);
    // The first display happens before the signals are connected, so filling the controls from
    // m_range runs none of the handlers below.
    ShowMode();

    // The two radio buttons share a parent and so exclude each other, which lets m_fixed alone
    // tell the mode for both. ShowMode follows because the mode change may alter the other members
    // of m_range.
    for (QRadioButton* radio : {m_automatic, m_fixed})
        connect(radio, &QRadioButton::clicked, this, [this] {
            SetWizRangeMode(m_range, m_fixed->isChecked());
            ShowMode();
        });
    // This also runs when ShowMode sets the box, but then it only stores the value that m_range
    // already holds.
    connect(m_finishHere, &QCheckBox::toggled, this, [this](bool on) {
        m_range.finishHere = on;
        // The sheet shows Finish or Next again.
        setFinalPage(m_range.fixed && m_range.finishHere);
    });
    connect(m_ignoreUnity, &QCheckBox::toggled, this, [this](bool on) { m_range.ignoreUnity = on; });
}

CInstWizPage2::~CInstWizPage2()
{
    // The settings are written when the page is destroyed, whether the wizard was finished or
    // cancelled. Start, end and width are those of the last Read, or the loaded ones if there was
    // none, while the mode follows each click at once. The two check boxes are not stored.
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, kWizRegStart, static_cast<DWORD>(m_range.start));
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, kWizRegEnd, static_cast<DWORD>(m_range.end));
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, kWizRegFixed, m_range.fixed ? 1 : 0);
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, kWizRegSize, static_cast<DWORD>(m_range.width));
}

void CInstWizPage2::ShowMode()
{
    // The boxes are set from m_range and not the other way round, so m_range must be up to date
    // before this is called. In automatic mode the width and both boxes are greyed.
    m_ignoreUnity->setChecked(m_range.ignoreUnity);
    m_finishHere->setChecked(m_range.finishHere);
    for (QWidget* w : std::initializer_list<QWidget*>{m_width, m_ignoreUnity, m_finishHere})
        w->setEnabled(m_range.fixed);
    setFinalPage(m_range.fixed && m_range.finishHere);
}

void CInstWizPage2::initializePage() { ShowMode(); }

// -1 tells QWizard that no page follows. The finish box counts only together with fixed widths,
// because the automatic mode always goes on to page 3. This test must stay the same as the one
// given to setFinalPage, or the buttons and the page order would disagree.
int CInstWizPage2::nextId() const { return m_range.fixed && m_range.finishHere ? -1 : CInstWizSheet::Page3; }

bool CInstWizPage2::Read()
{
    m_start->Commit();
    m_end->Commit();
    m_range.start = m_start->Note();
    m_range.end = m_end->Note();
    long width = 0;
    if (!ReadInteger(this, m_width, width))
        return false;
    // The clamp makes any long fit an int while keeping it outside 0 to 127 if it was outside
    // before: 5000 becomes 128, -40 becomes -1 and 12 stays 12. Judging the width is left to
    // CheckWizRange.
    m_range.width = static_cast<int>(std::clamp<long>(width, -1, kMaxNote + 1));
    return true;
}

bool CInstWizPage2::validatePage()
{
    if (!Read())
        return false;
    if (const auto refusal = CheckWizRange(m_range)) {
        Refuse(this, *refusal);
        return false;
    }
    const std::pair<int, int> range{m_range.start, m_range.end};
    // The question is asked once for each pair of start and end. After a yes for 36 to 48, going
    // back and forward again does not ask, but changing the end to 60 does. A new width alone does
    // not bring the question back.
    if (WizRangeOverlaps(m_range, m_instrument) && m_overlapAccepted != range) {
        if (orbi::UserPrompt(EditorString(3010), EditorString(IDS_EDITOR_TITLE), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return false;
        m_overlapAccepted = range;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Page 3

CWizControllerCombo::CWizControllerCombo(Choices choices, QWidget* parent)
    : QComboBox(parent), m_choices(std::move(choices))
{
    // The choices function is called already here, so whatever it reads must be ready before the
    // combo is made.
    Fill(0);
}

void CWizControllerCombo::Fill(int code)
{
    // Clearing and refilling would otherwise signal index changes that no user made. If `code` is
    // not among the choices, the first item stays current, as QComboBox selects the first item
    // added to an empty list.
    const QSignalBlocker quiet(this);
    clear();
    for (int c : m_choices()) {
        addItem(QString::fromStdString(c == 0 ? std::string("None") : DimensionName(c, false)), c);
        if (c == code)
            setCurrentIndex(count() - 1);
    }
}

void CWizControllerCombo::showPopup()
{
    // The list is made afresh at the moment it opens, so it offers what the choices function
    // allows now, and the code shown before is selected again if it is still allowed.
    Fill(currentData().toInt());
    QComboBox::showPopup();
}

CInstWizPage3::CInstWizPage3(QWidget* parent) : QWizardPage(parent)
{
    SetControlId(this, 136);
    setTitle(QStringLiteral("Instrument Wizard - Step 3"));
    setSubTitle(QStringLiteral("Step 3 - Specify the dimension layout.  This will be applied to all new regions."));
    auto* grid = new QGridLayout(this);
    grid->addWidget(Caption("Description", this), 0, 0);
    grid->addWidget(Caption("Controller source", this), 0, 1);
    grid->addWidget(Caption("Splits", this), 0, 2);
    for (int r = 0; r < kWizRows; ++r) {
        // Control ids are a base plus the row: for r = 2 the controller is 1112, the spin button
        // 1122 and the names button 1652. The lambdas below take r by value because they outlive
        // the loop.
        RowControls& c = m_rows[static_cast<std::size_t>(r)];
        c.description = MakeControl<QLineEdit>(this, 1640 + r);
        c.description->setMaxLength(kWizDescriptionChars);
        c.controller = new CWizControllerCombo([this, r] { return m_layout.ControllerChoices(r); }, this);
        SetControlId(c.controller, 1110 + r);
        c.controller->setMinimumContentsLength(16);
        c.splits = MakeControl<QLineEdit>(this, 1100 + r);
        c.splits->setReadOnly(true);
        c.splits->setMaximumWidth(48);
        c.spin = new CAccelSpinButton(true, this);
        SetControlId(c.spin, 1120 + r);
        c.spin->setFixedSize(c.spin->sizeHint().width(), c.splits->sizeHint().height());
        c.spin->SetBuddy(c.splits, false);
        // The spin button counts bits, while the read-only edit beside it shows the number of
        // splits that the layout works out from them. Show writes that text.
        c.spin->SetRange(0, kWizMaxBits);
        c.names = MakeControl<QPushButton>(this, 1650 + r);
        c.names->setText(QStringLiteral("..."));
        c.names->setToolTip(QStringLiteral("State names"));
        c.names->setFixedWidth(32);
        auto* splits = new QHBoxLayout;
        splits->setSpacing(0);
        splits->addWidget(c.splits);
        splits->addWidget(c.spin);
        grid->addWidget(c.description, r + 1, 0);
        grid->addWidget(c.controller, r + 1, 1);
        grid->addLayout(splits, r + 1, 2);
        grid->addWidget(c.names, r + 1, 3);
        // QComboBox sends activated only for a choice by the user, so refilling the combos in Show
        // does not lead back to OnController.
        connect(c.controller, qOverload<int>(&QComboBox::activated), this, [this, r] { OnController(r); });
        connect(c.spin, &CAccelSpinButton::positionChanged, this, [this, r](int bits) { OnSpin(r, bits); });
        connect(c.names, &QPushButton::clicked, this, [this, r] { OnNames(r); });
        // textEdited reports typing but not setText, so Show can write descriptions without coming
        // back here. The text goes into the layout without a call to Show, since no other control
        // has to follow it.
        connect(c.description, &QLineEdit::textEdited, this,
                [this, r](const QString& text) { m_layout.SetDescription(r, text.toStdString()); });
    }
    m_stereo = MakeControl<QCheckBox>(this, 1605);
    m_stereo->setText(QStringLiteral("Stereo"));
    grid->addWidget(m_stereo, kWizRows + 1, 1);
    grid->setRowStretch(kWizRows + 2, 1);
    connect(m_stereo, &QCheckBox::clicked, this, [this] { OnStereo(); });
    // Held in a member so that the dialog can be replaced by another function. The dialog works on
    // the caller's vector, and its exec result is not passed on.
    m_runNames = [](std::vector<std::string>& names, int bits, QWidget* parent) {
        CStateNamesDlg dialog(names, bits, parent);
        dialog.exec();
    };
    Show();
}

void CInstWizPage3::Show()
{
    // All rows are written, because a change in one may alter what the others allow or hold. The
    // flag marks the spin positions set below as not coming from the user.
    m_showing = true;
    for (int r = 0; r < kWizRows; ++r) {
        RowControls& c = m_rows[static_cast<std::size_t>(r)];
        const WizRow& row = m_layout.Row(r);
        c.controller->Fill(row.code);
        c.controller->setEnabled(m_layout.RowEnabled(r));
        c.spin->setEnabled(m_layout.RowEnabled(r));
        c.spin->SetPosition(row.bits);
        c.splits->setText(QString::number(m_layout.Splits(r)));
        c.splits->setEnabled(m_layout.SplitsEnabled(r));
        c.description->setEnabled(m_layout.DescriptionEnabled(r));
        c.names->setEnabled(m_layout.DescriptionEnabled(r));
        // An equal text is not written again, since setText would move the cursor to the end while
        // the user is typing.
        if (c.description->text().toStdString() != row.description)
            c.description->setText(QString::fromStdString(row.description));
    }
    m_stereo->setChecked(m_layout.Stereo());
    m_stereo->setEnabled(m_layout.StereoEnabled());
    m_showing = false;
}

void CInstWizPage3::OnController(int r)
{
    m_layout.ChooseController(r, m_rows[static_cast<std::size_t>(r)].controller->currentData().toInt());
    Show();
}

void CInstWizPage3::OnSpin(int r, int bits)
{
    // Without this test, a position set by Show would be taken as a user's step and change the
    // layout while only some rows have been shown.
    if (m_showing)
        return;
    m_layout.SpinTo(r, bits);
    Show();
}

void CInstWizPage3::OnNames(int r)
{
    // The dialog edits a copy, which is then moved into the layout. The row's bits go along so
    // that the dialog knows how many states there are to name.
    std::vector<std::string> names = m_layout.Row(r).stateNames;
    m_runNames(names, m_layout.Row(r).bits, this);
    m_layout.SetStateNames(r, std::move(names));
}

void CInstWizPage3::OnStereo()
{
    m_layout.SetStereo(m_stereo->isChecked());
    Show();
}

bool CInstWizPage3::validatePage()
{
    for (int r = 0; r < kWizRows; ++r)
        m_layout.SetDescription(r, m_rows[static_cast<std::size_t>(r)].description->text().toStdString());
    // Leave may change the layout, so it comes after the descriptions are stored, and Show follows
    // so that the controls match if the user comes back. This page refuses nothing.
    m_layout.Leave();
    Show();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Page 4

CInstWizPage4::CInstWizPage4(CZrDoc& doc, const CInstWizPage3& layout, QWidget* parent)
    : QWizardPage(parent), m_doc(doc), m_layoutPage(layout)
{
    SetControlId(this, 137);
    setTitle(QStringLiteral("Instrument Wizard - Step 4"));
    setSubTitle(QStringLiteral("Step 4 - Assign a sample group to each case (click on a group, then on a case)."));
    auto* row = new QHBoxLayout(this);
    m_groups = MakeControl<QListWidget>(this, 1130);
    m_groups->setMaximumWidth(180);
    m_cases = MakeControl<QTreeWidget>(this, 1131);
    m_cases->setRootIsDecorated(false);
    m_cases->setSelectionMode(QAbstractItemView::NoSelection);
    m_cases->setAllColumnsShowFocus(true);
    m_cases->header()->setSectionsClickable(true);
    m_cases->header()->setStretchLastSection(false);
    // An item view receives its mouse events on the viewport, so the filter has to sit there and
    // not on the tree itself.
    m_cases->viewport()->installEventFilter(this);
    row->addWidget(m_groups);
    row->addWidget(m_cases, 1);
    for (const WizGroup& g : WizGroups(doc.File())) {
        auto* item = new QListWidgetItem(QString::fromStdString(g.name), m_groups);
        // The item carries the group's index in the file, so a click assigns that index whatever
        // row the group has in this list.
        item->setData(Qt::UserRole, g.index);
    }
    // With a group chosen from the start, the first click on a case already assigns something. In
    // a file without groups there is no current item and such clicks assign nothing.
    if (m_groups->count() > 0)
        m_groups->setCurrentRow(0);
    connect(m_cases->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        // The columns past the entries, where the assigned group is shown, have nothing to sort
        // by, so a click on their header is ignored.
        if (section < static_cast<int>(m_assign.Entries().size()))
            FillRows(m_assign.SortedBy(section));
    });
}

void CInstWizPage4::initializePage()
{
    // Activate must come first, as titles, widths and rows are all asked from m_assign and have to
    // fit the layout page 3 holds now. The -1 below names no column, so the rows start without a
    // sort by any entry.
    m_assign.Activate(m_layoutPage.Layout());
    const std::vector<std::string> titles = m_assign.ColumnTitles();
    m_cases->clear();
    m_cases->setColumnCount(static_cast<int>(titles.size()));
    QStringList labels;
    for (const std::string& t : titles)
        labels << QString::fromStdString(t);
    m_cases->setHeaderLabels(labels);
    ApplyWidths();
    FillRows(m_assign.SortedBy(-1));
}

void CInstWizPage4::ApplyWidths()
{
    const std::vector<int> widths = m_assign.ColumnWidths(m_cases->viewport()->width());
    for (int c = 0; c < static_cast<int>(widths.size()) && c < m_cases->columnCount(); ++c)
        m_cases->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
}

void CInstWizPage4::showEvent(QShowEvent* event)
{
    QWizardPage::showEvent(event);
    // The list has its size only now that the page shows.
    ApplyWidths();
}

void CInstWizPage4::FillRows(const std::vector<int>& order)
{
    m_cases->clear();
    const int entries = static_cast<int>(m_assign.Entries().size());
    for (int i : order) {
        auto* item = new QTreeWidgetItem(m_cases);
        // The case number is kept in the item because sorting separates it from the row position.
        // With the order 2, 0, 1 the top row stands for case 2, and clicks and group names must go
        // to that case.
        item->setData(0, Qt::UserRole, i);
        for (int k = 0; k < entries; ++k)
            item->setText(k, QString::fromStdString(m_assign.CellText(i, k)));
    }
    ShowAssigned();
}

void CInstWizPage4::ShowAssigned()
{
    // Only the last column is rewritten, so an assignment keeps the row order and scroll position.
    // A negative group or one without a name shows as empty.
    const int column = m_cases->columnCount() - 1;
    for (int row = 0; row < m_cases->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = m_cases->topLevelItem(row);
        const int group = m_assign.Assigned(item->data(0, Qt::UserRole).toInt());
        const char* name = group >= 0 ? m_doc.File().GetWaveGroupName(group) : nullptr;
        item->setText(column, name ? QString::fromUtf8(name) : QString());
    }
}

int CInstWizPage4::CaseAt(const QPoint& pos) const
{
    // A point right of the columns counts as the row at the same height.
    QTreeWidgetItem* item = m_cases->itemAt(QPoint(2, pos.y()));
    // The answer is a case number, not a row; -1 means that no row lies at that height, as below
    // the last one.
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

bool CInstWizPage4::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_cases->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const int c = CaseAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && c >= 0) {
            // Qt sends a press before the double click, so a double click first assigns the
            // current group and then clears the case, which ends up empty. Other mouse buttons and
            // empty space change nothing, and the event goes on to the tree in each case.
            if (event->type() == QEvent::MouseButtonDblClick) {
                m_assign.Clear(c);
            } else if (QListWidgetItem* group = m_groups->currentItem()) {
                m_assign.Assign(c, group->data(Qt::UserRole).toInt());
            }
            ShowAssigned();
        }
    }
    return QWizardPage::eventFilter(watched, event);
}

bool CInstWizPage4::validatePage()
{
    // The stereo choice is read from page 3 only now, on leaving the last page, and goes into the
    // assignments before Plan reads them.
    m_assign.Finish(m_layoutPage.Layout().Stereo());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sheet

CInstWizSheet::CInstWizSheet(CZrDoc& doc, CVoxInstrument& instrument, QWidget* parent) : QWizard(parent)
{
    setWindowTitle(QStringLiteral("Instrument Wizard"));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::HaveHelpButton, false);
    m_page1 = new CInstWizPage1(doc, instrument, this);
    m_page2 = new CInstWizPage2(instrument, this);
    m_page3 = new CInstWizPage3(this);
    // Page 4 keeps a reference to page 3, so this order matters. The pages are children of the
    // sheet and go when it goes, which is also when page 2 stores its settings.
    m_page4 = new CInstWizPage4(doc, *m_page3, this);
    setPage(Page1, m_page1);
    setPage(Page2, m_page2);
    setPage(Page3, m_page3);
    setPage(Page4, m_page4);
    setStartId(Page1);
}

WizPlan CInstWizSheet::Plan() const
{
    // Reads the pages' current values, so it is meant for after the sheet was accepted and while
    // it still exists.
    return MakeWizPlan(m_page1->Fields(), m_page2->Range(), m_page4->Assignments());
}

// ---------------------------------------------------------------------------------------------
// The command

bool RunInstrumentWizard(CZrFrame& frame)
{
    CZrDoc& doc = frame.Doc();
    if (const auto refusal = WizardStartRefusal(doc.File())) {
        FramePrompt(*refusal);
        return false;
    }
    // Tested before the tree is touched, so without a current instrument the selection stays as it
    // is.
    if (!doc.GetCurrentInstrument())
        return false;
    if (CInstTreeView* tree = frame.InstrumentTree())
        tree->SelectOnly();
    // Asked for again instead of reusing the first answer, because SelectOnly works on the tree's
    // selection in between and the wizard must edit the instrument that is current afterwards.
    CVoxInstrument* instrument = doc.GetCurrentInstrument();
    if (!instrument)
        return false;
    CInstWizSheet sheet(doc, *instrument, &frame);
    if (sheet.exec() != QDialog::Accepted)
        return false;
    // Builds into the same instrument that the pages checked their input against. The plan is made
    // while the sheet is still alive; a cancelled sheet returns above and builds nothing.
    BuildWizInstrument(doc, *instrument, sheet.Plan());
    return true;
}

}  // namespace orbiedit
