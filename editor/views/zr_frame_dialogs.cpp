/*
 * Builds and runs two modal-style forms over a document: one for the file's information strings,
 * one for a single instrument's settings. Both fill their controls from the document when
 * constructed and write back only once the entries pass their checks, so a refused entry leaves
 * the stored data as it was and the dialog open. In the instrument form, ReadFields gathers the
 * controls into an InstrumentFields, and Apply checks it, moves the instrument if its location
 * changed, stores the values and passes them to the engine. SetKey keeps each key's member, spin
 * button and text in step, whichever of them changed.
 */
#include "editor/views/zr_frame_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/document/zr_doc.h"
#include "editor/models/region_notify.h"
#include "editor/views/custom_controls.h"
#include "host/core/ui/kit.h"
#include "instfile/instrument.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/base/base.h"

using orbi::host::ui::MakeControl;
using orbi::host::ui::NotifyEvent;
using orbi::host::ui::SetControlId;

namespace orbiedit {
namespace {

void Prompt(const std::string& text) { FramePrompt(text); }

// The buffer is zeroed and its size passed along, so the text stays within 8 bytes. CommitKeyEdit
// reads such text back through StringToNotenum.
QString NoteName(int note)
{
    char text[8] = {};
    CVoxWave::NotenumToString(note, text, sizeof text);
    return QString::fromLatin1(text);
}

// The OK, Cancel and (when given) Apply buttons, with their ids.
QDialogButtonBox* Buttons(QDialog* dialog, QPushButton** apply)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    SetControlId(box->button(QDialogButtonBox::Ok), IDOK);
    SetControlId(box->button(QDialogButtonBox::Cancel), IDCANCEL);
    // QDialog::accept is virtual, so OK reaches the accept override of the dialog passed in, and
    // its checks run before the dialog can close.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // A button with the Apply role raises neither accepted nor rejected, so the caller has to
    // connect the returned button itself. Passing null leaves the button out.
    if (apply) {
        *apply = box->addButton(QStringLiteral("Apply"), QDialogButtonBox::ApplyRole);
        SetControlId(*apply, kIdApply);
    }
    return box;
}

}  // namespace

void FramePrompt(const std::string& text) { orbi::UserPrompt(text, "Orbiedit", MB_OK | MB_ICONEXCLAMATION); }

// ---------------------------------------------------------------------------------------------
// File information (120)

CFileInfoDlg::CFileInfoDlg(CZrDoc& doc, QWidget* parent) : QDialog(parent), m_doc(doc)
{
    SetControlId(this, 120);
    setWindowTitle(QStringLiteral("Info"));
    auto* grid = new QGridLayout(this);
    for (int i = 0; i < kInfoRowCount; ++i) {
        // The table row decides everything about the control: which string it shows, its id,
        // label, length limit, and whether it is multi-line or read-only. Row i of the table, of
        // m_edits and of the grid are the same row, and Text and accept rely on that.
        const InfoRow& row = kInfoRows[static_cast<std::size_t>(i)];
        const char* value = doc.File().GetInfoString(row.index);
        // A string the file doesn't have comes back null and is shown as empty; accept treats null
        // the same way, so leaving such a field empty doesn't count as a change.
        const QString text = QString::fromUtf8(value ? value : "");
        QWidget* edit;
        if (row.multiline) {
            // QPlainTextEdit has no length limit of its own, so row.longest is enforced for it
            // only when OK is pressed. Tab is made to leave the field, which keeps keyboard
            // movement through the dialog working.
            auto* lines = MakeControl<QPlainTextEdit>(this, row.editId);
            lines->setPlainText(text);
            lines->setTabChangesFocus(true);
            lines->setFixedHeight(lines->fontMetrics().lineSpacing() * 4 + 10);
            edit = lines;
        } else {
            auto* line = MakeControl<QLineEdit>(this, row.editId);
            line->setMaxLength(row.longest);
            line->setText(text);
            line->setReadOnly(row.readOnly);
            edit = line;
        }
        m_edits[static_cast<std::size_t>(i)] = edit;
        auto* label = new QLabel(QString::fromUtf8(row.label), this);
        label->setBuddy(edit);
        grid->addWidget(label, i, 0, row.multiline ? Qt::AlignTop : Qt::AlignVCenter);
        grid->addWidget(edit, i, 1);
    }
    grid->setColumnMinimumWidth(1, 320);
    grid->addWidget(Buttons(this, nullptr), kInfoRowCount, 0, 1, 2);
}

// The row must lie in 0 to kInfoRowCount - 1. The control is one of the two kinds the constructor
// makes, so when the first cast gives null the second one succeeds.
QString CFileInfoDlg::Text(int row) const
{
    QWidget* edit = m_edits[static_cast<std::size_t>(row)];
    if (auto* lines = qobject_cast<QPlainTextEdit*>(edit))
        return lines->toPlainText();
    return qobject_cast<QLineEdit*>(edit)->text();
}

// Works in two passes: every row's length is checked before the first string is written, so a
// refusal at the last row still leaves the file's strings untouched.
void CFileInfoDlg::accept()
{
    // The length check the one-line edits make as they are typed into.
    for (int i = 0; i < kInfoRowCount; ++i) {
        const InfoRow& row = kInfoRows[static_cast<std::size_t>(i)];
        // The size counts UTF-16 units, while the string is stored as UTF-8, so a text with
        // accented letters can pass at the limit and still take more bytes than row.longest.
        if (Text(i).size() > row.longest) {
            Prompt("Enter no more than " + std::to_string(row.longest) + " characters.");
            Edit(i)->setFocus();
            return;
        }
    }
    bool changed = false;
    for (int i = 0; i < kInfoRowCount; ++i) {
        const InfoRow& row = kInfoRows[static_cast<std::size_t>(i)];
        const std::string text = Text(i).toStdString();
        const char* before = m_doc.File().GetInfoString(row.index);
        // The old value is compared before SetInfoString replaces it. Once one row differs the
        // comparison is skipped, but the write below still runs for each row, read-only ones
        // included.
        changed = changed || text != (before ? before : "");
        m_doc.File().SetInfoString(row.index, text.c_str());
    }
    // The strings are kept only by a save: a change marks the document.
    if (changed)
        m_doc.SetModified(1, 0, 0);
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// Instrument properties (129)

CInstrumentPropertiesDlg::CInstrumentPropertiesDlg(CVoxInstrument& instrument, CZrDoc& doc, QWidget* parent)
    : QDialog(parent), m_instrument(instrument), m_doc(doc)
{
    SetControlId(this, 129);
    setWindowTitle(QStringLiteral("Instrument properties"));
    auto* grid = new QGridLayout;
    int row = 0;
    // The helpers capture row by reference and advance it, so the order of the calls below is the
    // order of the fields in the grid.
    const auto addEdit = [&](int id, const char* label) {
        auto* edit = MakeControl<QLineEdit>(this, id);
        auto* text = new QLabel(QString::fromUtf8(label), this);
        text->setBuddy(edit);
        grid->addWidget(text, row, 0);
        grid->addWidget(edit, row, 1);
        ++row;
        return edit;
    };
    const auto addCheck = [&](int id, const char* label) {
        auto* box = MakeControl<QCheckBox>(this, id);
        box->setText(QString::fromUtf8(label));
        grid->addWidget(box, row++, 1);
        return box;
    };
    m_name = addEdit(1090, "Name");
    m_name->setMaxLength(kMaxInstrumentName);
    m_bank = addEdit(1082, "Bank number");
    m_drum = addCheck(1743, "Drum");
    m_patch = addEdit(1083, "Patch number");
    m_effects = addEdit(1085, "Effects send");
    m_attenuation = addEdit(1086, "Attenuation (dB)");
    m_boost = addCheck(1710, "6 dB boost");
    m_tuning = addEdit(1087, "Tuning adjust (cents)");
    m_bend = addEdit(1088, "Pitch bend (semitones)");
    // The hint shows only while the field is empty, which is the state ReadFields takes as the
    // channel's own bend range.
    m_bend->setPlaceholderText(QString::fromUtf8(kBendOfChannelHint));
    m_piano = addCheck(1725, "Piano release mode");

    const auto addKey = [&](int editId, int spinId, const char* label, QLineEdit*& edit, CAccelSpinButton*& spin) {
        edit = MakeControl<QLineEdit>(this, editId);
        spin = new CAccelSpinButton(true, this);
        SetControlId(spin, spinId);
        spin->setFixedSize(spin->sizeHint().width(), edit->sizeHint().height());
        spin->SetBuddy(edit, false);
        spin->SetRange(0, 127);
        // Twelve semitones, so a right click moves the key by an octave: from 60 to 72 or 48.
        spin->SetRightClickStep(12);
        spin->SetNotifyMessage(kNoticeSpinValueChanged);
        // The filter lets the dialog see the edit lose focus, which is when typed note text is
        // turned into a key.
        edit->installEventFilter(this);
        auto* pair = new QHBoxLayout;
        pair->setSpacing(0);
        pair->addWidget(edit);
        pair->addWidget(spin);
        auto* text = new QLabel(QString::fromUtf8(label), this);
        text->setBuddy(edit);
        grid->addWidget(text, row, 0);
        grid->addLayout(pair, row, 1);
        ++row;
        // Which end the button belongs to is worked out now and stored by value, because spinId is
        // gone by the time the signal fires.
        connect(spin, &CAccelSpinButton::positionChanged, this,
                [this, end = spinId == kIdKeyEndSpin](int key) { SetKey(end, key); });
    };
    addKey(1726, kIdKeyStartSpin, "Dimension key start", m_keyStartEdit, m_keyStartSpin);
    addKey(1727, kIdKeyEndSpin, "Dimension key end", m_keyEndEdit, m_keyEndSpin);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    QDialogButtonBox* buttons = Buttons(this, &m_apply);
    connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
    layout->addWidget(buttons);
    // The clicked signal comes from the user's clicks and not from setChecked, so Fill can set the
    // box without OnBoost resetting the attenuation.
    connect(m_boost, &QCheckBox::clicked, this, [this] { OnBoost(); });
    // Has to come last: Fill writes to all the controls made above, the Apply button among them.
    Fill();
}

void CInstrumentPropertiesDlg::Fill()
{
    const ULONG bank = m_instrument.GetBank();
    // The top bit is masked off the number, since the drum state has its own check box; Apply
    // joins the two again with BankValue. A bank of 0x80000002 is shown as 2.
    m_bank->setText(QString::number(bank & 0x7FFFFFFFu));
    m_drum->setChecked(m_instrument.IsDrums() != 0);
    m_patch->setText(QString::number(m_instrument.GetPatch()));
    m_name->setText(QString::fromUtf8(m_instrument.GetName()));
    m_effects->setText(QString::number(m_instrument.m_effectsSend));
    // A negative stored attenuation stands for the boost. The box is then ticked and the number
    // shown as 0 and disabled, so the negative value itself never appears; Apply gets the stored
    // form back from StoredAttenuation.
    const bool boost = m_instrument.m_attenuation < 0;
    m_attenuation->setText(QString::number(boost ? 0 : m_instrument.m_attenuation));
    m_boost->setChecked(boost);
    m_attenuation->setEnabled(!boost);
    m_tuning->setText(QString::number(m_instrument.m_tuning));
    // The stored range goes through the same InstrumentFields form that ReadFields fills and
    // StoredBendRange turns back into a stored value.
    InstrumentFields bend;
    SetBendRangeField(bend, m_instrument.m_bendRange);
    m_bend->setText(QString::fromStdString(BendRangeText(bend)));
    m_piano->setChecked(m_instrument.m_pianoRelease != 0);
    SetKey(false, m_instrument.m_keyStart);
    SetKey(true, m_instrument.m_keyEnd);

    // Apply reaches the engine's copy: enabled only when the engine holds an instrument
    // where this one is found there (else at its own location).
    int engineBank = static_cast<int>(bank & 0x7FFFFFFFu), enginePatch = static_cast<int>(m_instrument.GetPatch());
    m_doc.FindEngineBankPatch(&m_instrument, engineBank, enginePatch);
    m_apply->setEnabled(m_doc.Engine().HoldsInstrumentAt(engineBank, enginePatch));
}

// The one place where a key changes: the member, the spin button and the note name are set
// together. Spin changes, typed text and Fill all come through here.
void CInstrumentPropertiesDlg::SetKey(bool end, int key)
{
    // A key outside 0 to 127 changes nothing, so the member keeps its last valid value.
    if (key < 0 || key > 127)
        return;
    (end ? m_keyEnd : m_keyStart) = key;
    CAccelSpinButton* spin = end ? m_keyEndSpin : m_keyStartSpin;
    // The position is set only when it differs, so a change that came from the spin button isn't
    // sent back to it.
    if (spin->Position() != key)
        spin->SetPosition(key);
    (end ? m_keyEndEdit : m_keyStartEdit)->setText(NoteName(key));
}

// A negative result means the text is no note; the last key is then set again, which replaces the
// bad text with that key's name.
void CInstrumentPropertiesDlg::CommitKeyEdit(bool end)
{
    QLineEdit* edit = end ? m_keyEndEdit : m_keyStartEdit;
    const int key = CVoxWave::StringToNotenum(edit->text().toLatin1().constData());
    SetKey(end, key >= 0 ? key : (end ? m_keyEnd : m_keyStart));
}

// The attenuation returns to 0 on ticking and on unticking alike: with 6 entered, ticking shows 0
// disabled, and unticking leaves 0 enabled rather than bringing back the 6.
void CInstrumentPropertiesDlg::OnBoost()
{
    m_attenuation->setText(QStringLiteral("0"));
    m_attenuation->setEnabled(!m_boost->isChecked());
}

bool CInstrumentPropertiesDlg::event(QEvent* event)
{
    // The type check is what makes the cast below valid; other events go on to QDialog.
    if (event->type() == NotifyEvent::EventType()) {
        const auto* notice = static_cast<NotifyEvent*>(event);
        if (notice->Code() == kNoticeSpinValueChanged &&
            (notice->ControlId() == kIdKeyStartSpin || notice->ControlId() == kIdKeyEndSpin)) {
            SetKey(notice->ControlId() == kIdKeyEndSpin, notice->Argument());
            return true;
        }
        // The release needs no work, as the key was already set by the value notices; it is only
        // marked as handled.
        if (notice->Code() == kNoticeSpinReleased)
            return true;
    }
    return QDialog::event(event);
}

bool CInstrumentPropertiesDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && (watched == m_keyStartEdit || watched == m_keyEndEdit))
        CommitKeyEdit(watched == m_keyEndEdit);
    // The key is committed but the event isn't consumed here, so the edit still does its own
    // focus-out handling.
    return QDialog::eventFilter(watched, event);
}

// Shows the text, then puts the focus on the control at fault. With select set, an edit's content
// is selected so that typing replaces it; a blank name has nothing to select and passes false.
void CInstrumentPropertiesDlg::Refuse(int controlId, const std::string& text, bool select)
{
    Prompt(text);
    if (QWidget* control = orbi::host::ui::FindControl(this, controlId)) {
        control->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(control); edit && select)
            edit->selectAll();
    }
}

// Returns false once a field has been refused and the user told. The fields may be partly filled
// by then, so the caller must not use them.
bool CInstrumentPropertiesDlg::ReadFields(InstrumentFields& fields)
{
    // The key edits as a focus change would leave them.
    CommitKeyEdit(false);
    CommitKeyEdit(true);
    // Surrounding blanks are allowed, but an empty field, 2.5 or 12a fails the conversion and is
    // refused.
    const auto number = [this](QLineEdit* edit, long& out) {
        bool ok = false;
        out = edit->text().trimmed().toLong(&ok);
        if (!ok)
            Refuse(orbi::host::ui::ControlId(edit), "Please enter an integer.", true);
        return ok;
    };
    fields.name = m_name->text().toStdString();
    fields.drum = m_drum->isChecked();
    fields.boost = m_boost->isChecked();
    fields.pianoRelease = m_piano->isChecked();
    fields.keyStart = m_keyStart;
    fields.keyEnd = m_keyEnd;
    // An empty bend field keeps the channel's range.
    fields.bendOfChannel = m_bend->text().trimmed().isEmpty();
    // The chain stops at the first bad number, so the user gets one prompt at a time. An empty
    // bend field is not parsed and leaves bendRange at its initial value.
    if (!number(m_bank, fields.bank) || !number(m_patch, fields.patch) || !number(m_effects, fields.effectsSend) ||
        !number(m_attenuation, fields.attenuation) || !number(m_tuning, fields.tuning) ||
        (!fields.bendOfChannel && !number(m_bend, fields.bendRange)))
        return false;
    // The ranges are checked while the values are still long, before Apply narrows them to short
    // and BYTE.
    if (const auto refusal = CheckFieldRanges(fields)) {
        Refuse(refusal->controlId, refusal->text, true);
        return false;
    }
    return true;
}

// Steps that can refuse come first and the instrument's values are set after them, so false means
// none of those values were written. The live flag is cleared at the start so that it tells only
// of this call.
bool CInstrumentPropertiesDlg::Apply()
{
    m_wroteLive = false;
    InstrumentFields fields;
    if (!ReadFields(fields))
        return false;
    if (fields.name.empty()) {
        Refuse(1090, kBlankNameText, false);
        return false;
    }
    // Equal keys are allowed and give a range of one note: 60 to 60 passes, 60 to 59 is refused.
    if (fields.keyEnd < fields.keyStart) {
        Refuse(1727, kKeyOrderText, true);
        return false;
    }
    const std::uint32_t bank = BankValue(fields.bank, fields.drum);
    const ULONG patch = static_cast<ULONG>(fields.patch);
    // The move is tried only when the bank, with its drum state, or the patch differs. It is the
    // last step that can fail, so it stands before the setters below.
    if (bank != m_instrument.GetBank() || patch != m_instrument.GetPatch()) {
        // Through the document: a move of the undo's instrument clears the undo.
        if (m_doc.File().LocationOccupied(bank, patch, &m_instrument) || !m_doc.MoveInstrument(&m_instrument, bank, patch)) {
            Refuse(1083, kLocationInUseText, true);
            return false;
        }
    }
    m_instrument.SetName(fields.name.c_str());
    m_instrument.m_effectsSend = static_cast<short>(fields.effectsSend);
    m_instrument.m_tuning = static_cast<short>(fields.tuning);
    m_instrument.m_bendRange = StoredBendRange(fields);
    m_instrument.m_pianoRelease = fields.pianoRelease ? 1 : 0;
    m_instrument.m_keyStart = static_cast<BYTE>(fields.keyStart);
    m_instrument.m_keyEnd = static_cast<BYTE>(fields.keyEnd);
    m_instrument.m_attenuation = static_cast<std::int32_t>(StoredAttenuation(fields));
    // The document is marked on every successful Apply, even when no value differs. Without a path
    // there is no file to find the engine's copy by, so the live write is left out and m_wroteLive
    // stays false.
    m_doc.SetModified(1, 0, 0);
    // The engine's copy found by GUID and file takes the instrument-wide values at once.
    if (!m_doc.GetPathName().empty())
        m_wroteLive = m_doc.Engine().WriteGlobalParameters(m_instrument.GetGuid(), m_doc.GetPathName(),
                                                           EncodeGlobalParms(fields));
    // The result tells that the document's instrument was updated; a failed or omitted live write
    // shows only in m_wroteLive.
    return true;
}

// OK does what the Apply button does and then closes; after a refusal the dialog stays open with
// the entries as typed.
void CInstrumentPropertiesDlg::accept()
{
    if (Apply())
        QDialog::accept();
}

}  // namespace orbiedit
