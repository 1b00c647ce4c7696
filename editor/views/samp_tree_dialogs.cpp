/*
 * Builds the sample tree's three modal dialogs and turns the user's input into results for the
 * caller. The first two share a row of buttons whose press closes the dialog with the button's id,
 * so the result code is the answer. The properties dialog copies the wave's values into its public
 * fields and widgets when it is made and reads the widgets back in accept(); it never writes to
 * the wave. The unity note and the update flags follow their controls at once, while the name,
 * fine tuning and loop fields change after the entries pass the check.
 */
#include "editor/views/samp_tree_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "editor/document/doc_seams.h"
#include "editor/models/region_notify.h"
#include "editor/views/custom_controls.h"
#include "editor/views/editor_shell.h"
#include "host/core/ui/kit.h"
#include "instfile/wave.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"

using orbi::host::ui::MakeControl;
using orbi::host::ui::SetControlId;

namespace orbiedit {
namespace {

// Also used as a dialog result, so it must differ from the other ids in its row and from 0, which
// QDialog uses for Rejected.
constexpr int kIdNoToAll = 1690;

// A row of buttons carrying their ids; a press ends the dialog with its id.
QDialogButtonBox* IdButtons(QDialog* dialog, std::initializer_list<std::pair<int, const char*>> buttons, int defaultId)
{
    auto* box = new QDialogButtonBox;
    for (const auto& [id, text] : buttons) {
        auto* b = MakeControl<QPushButton>(dialog, id);
        b->setText(QString::fromUtf8(text));
        b->setDefault(id == defaultId);
        // Buttons in a dialog are auto-default unless told otherwise, and a focused one would then
        // take the Enter key. Switching this off on the rest leaves Enter to defaultId.
        b->setAutoDefault(id == defaultId);
        // ActionRole makes the box emit neither accepted() nor rejected(), so the result of a
        // press is the id passed to done() below.
        box->addButton(b, QDialogButtonBox::ActionRole);
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, id = id] { dialog->done(id); });
    }
    return box;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File exists (255)

CFileExistsDlg::CFileExistsDlg(const std::string& path, QWidget* parent) : QDialog(parent)
{
    SetControlId(this, 255);
    setWindowTitle(QStringLiteral("File exists"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("This file already exists.  Do you want to overwrite it?")));
    auto* shown = MakeControl<QLabel>(this, 1691);
    shown->setText(QString::fromStdString(path));
    layout->addWidget(shown);
    layout->addWidget(
        IdButtons(this, {{IDYES, "Yes"}, {kIdYesToAll, "Yes to all"}, {IDNO, "No"}, {kIdNoToAll, "No to all"}}, IDYES));
}

// Translates the code that exec() leaves behind. Esc and the close box go through reject(), which
// gives 0; that matches none of the ids and so falls to Closed.
FileExistsAnswer CFileExistsDlg::Answer() const
{
    switch (result()) {
    case IDYES: return FileExistsAnswer::Yes;
    case kIdYesToAll: return FileExistsAnswer::YesToAll;
    case IDNO: return FileExistsAnswer::No;
    case kIdNoToAll: return FileExistsAnswer::NoToAll;
    default: return FileExistsAnswer::Closed;
    }
}

// ---------------------------------------------------------------------------------------------
// Deleting a mapped sample (139)

CMappedSampleDlg::CMappedSampleDlg(const std::string& text, QWidget* parent) : QDialog(parent)
{
    SetControlId(this, 139);
    setWindowTitle(QStringLiteral("Deleting a mapped sample"));
    auto* layout = new QVBoxLayout(this);
    auto* shown = MakeControl<QLabel>(this, 1146);
    shown->setText(QString::fromStdString(text));
    shown->setAlignment(Qt::AlignCenter);
    shown->setWordWrap(true);
    shown->setMinimumWidth(440);
    layout->addWidget(shown);
    layout->addWidget(IdButtons(
        this, {{IDOK, "Yes"}, {kIdYesToAll, "Yes to all"}, {IDCANCEL, "No"}, {kIdGoToRegion, "Go to region"}}, IDCANCEL));
}

// Esc and the close box both end here. QDialog's own reject() would give 0, so it is turned into
// the No answer and a caller need not test for a further value.
void CMappedSampleDlg::reject() { done(IDCANCEL); }

// ---------------------------------------------------------------------------------------------
// Sample properties (138)

CSamplePropertiesDlg::CSamplePropertiesDlg(const CVoxWave& wave, const std::string& location, QWidget* parent)
    : QDialog(parent)
{
    SetControlId(this, 138);
    setWindowTitle(QStringLiteral("Sample properties"));
    updateFlags = static_cast<int>(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "WsmpPropFlags", 0));
    m_length = wave.GetSampleCount();
    name = wave.GetName();
    // ShownPitch works from the stored note and cents and fills unityNote and fineTune. The clamp
    // after it keeps the note inside the up-down's range, so a result of -1 would show as note 0.
    ShownPitch(static_cast<int>(wave.GetUnityNote()), wave.GetFineTuningCents(), unityNote, fineTune);
    unityNote = std::clamp(unityNote, 0, 127);
    const bool compressed = wave.IsCompressed() != 0;
    if (const CVoxLoop* loop = wave.GetLoop(0)) {
        loopEnabled = true;
        loopStart = static_cast<long>(loop->startFrame);
        // The dialog shows the last frame inside the loop, not the one after it: start 100 with
        // length 50 gives end 149. A wave without a loop keeps the defaults, unchecked with 0 and
        // 0.
        loopEnd = static_cast<long>(loop->startFrame + loop->lengthFrames) - 1;
    }
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const auto field = [&](int id, const char* label, const QString& text, bool enabled) {
        auto* edit = MakeControl<QLineEdit>(this, id);
        edit->setText(text);
        edit->setEnabled(enabled);
        form->addRow(QString::fromUtf8(label), edit);
        return edit;
    };
    m_name = field(1046, "Name", QString::fromUtf8(name.c_str()), true);
    // Set after the text, so a longer name is cut here, and accept() then returns the cut name.
    m_name->setMaxLength(kSampleNameChars);
    field(1143, "Current location", QString::fromStdString(location), true)->setReadOnly(true);
    field(1041, "Size in bytes", QString::number(wave.GetDataSize()), false);
    field(1042, "Sample rate (Hz)", QString::number(wave.GetSampleRate()), false);
    field(1044, "Audio format",
          QString::asprintf("%d-bit %s", static_cast<int>(wave.GetWordSize()), wave.IsStereo() ? "stereo" : "mono") +
              (compressed ? QStringLiteral(" (accelerated)") : QString()),
          false);
    // An edit with its accelerating up-down beside it.
    const auto spinRow = [&](int editId, int spinId, const char* label, int lower, int upper, int step, bool number,
                             QLineEdit*& edit, CAccelSpinButton*& spin) {
        // edit and spin are references to the member pointers, so each call of spinRow fills in a
        // pair: m_note and m_noteSpin, then m_fine and m_fineSpin.
        edit = MakeControl<QLineEdit>(this, editId);
        spin = new CAccelSpinButton(true, this);
        SetControlId(spin, spinId);
        spin->setFixedSize(spin->sizeHint().width(), edit->sizeHint().height());
        spin->SetBuddy(edit, number);
        spin->SetRange(lower, upper);
        spin->SetRightClickStep(step);
        auto* pair = new QHBoxLayout;
        pair->setSpacing(0);
        pair->addWidget(edit);
        pair->addWidget(spin);
        form->addRow(QString::fromUtf8(label), pair);
    };
    spinRow(1141, 1796, "Unity note", 0, 127, 12, false, m_note, m_noteSpin);
    m_noteSpin->SetNotifyMessage(kNoticeSpinValueChanged);
    m_noteSpin->SetPosition(unityNote);
    ShowNote();
    spinRow(1142, 1797, "Fine tuning (cents)", -49, 50, 10, true, m_fine, m_fineSpin);
    m_fineSpin->SetPosition(fineTune);
    // Connected after the first SetPosition, so the setup above does not pass through this
    // handler. From here a step of the up-down sets unityNote and rewrites the name beside it.
    connect(m_noteSpin, &CAccelSpinButton::positionChanged, this, [this](int note) {
        unityNote = note;
        ShowNote();
    });
    connect(m_note, &QLineEdit::editingFinished, this, &CSamplePropertiesDlg::ReadNote);

    auto* loopBox = new QGroupBox(QStringLiteral("Loop"), this);
    auto* loopForm = new QFormLayout(loopBox);
    m_enable = MakeControl<QCheckBox>(this, 1716);
    m_enable->setText(QStringLiteral("Enable"));
    m_enable->setChecked(loopEnabled);
    // For a compressed wave the box and the loop edits are locked but still show the loop, so
    // accept() reads back the same points.
    m_enable->setEnabled(!compressed);
    loopForm->addRow(m_enable);
    m_start = MakeControl<QLineEdit>(this, 1717);
    m_end = MakeControl<QLineEdit>(this, 1718);
    m_loopLength = MakeControl<QLineEdit>(this, 1719);
    m_loopLength->setReadOnly(true);
    m_start->setText(QString::number(loopEnabled ? loopStart : 0));
    m_end->setText(QString::number(loopEnabled ? loopEnd : 0));
    m_loopLength->setText(QString::number(loopEnabled ? loopEnd - loopStart + 1 : 0));
    for (QLineEdit* e : {m_start, m_end, m_loopLength})
        e->setEnabled(loopEnabled && !compressed);
    loopForm->addRow(QStringLiteral("Start"), m_start);
    loopForm->addRow(QStringLiteral("End"), m_end);
    loopForm->addRow(QStringLiteral("Length"), m_loopLength);
    layout->addWidget(loopBox);
    connect(m_enable, &QCheckBox::toggled, this, [this](bool on) {
        for (QLineEdit* e : {m_start, m_end, m_loopLength})
            e->setEnabled(on);
    });
    for (QLineEdit* e : {m_start, m_end}) {
        // textEdited fires for typing and not for setText. The length shows 0 while a point is
        // being typed and is worked out when the edit is finished: 100 to 149 gives 50, and an end
        // before the start gives 0.
        connect(e, &QLineEdit::textEdited, this, [this] { m_loopLength->setText(QStringLiteral("0")); });
        connect(e, &QLineEdit::editingFinished, this, [this] {
            const long n = m_end->text().toLong() - m_start->text().toLong() + 1;
            m_loopLength->setText(QString::number(std::max(n, 0L)));
        });
    }

    auto* updateBox = new QGroupBox(QStringLiteral("Update all derived cases"), this);
    auto* updateRow = new QHBoxLayout(updateBox);
    const char* boxes[] = {"Unity note", "Fine tuning", "Loop points"};
    const int ids[] = {1243, 1899, 1900};
    for (int bit = 0; bit < 3; ++bit) {
        m_update[bit] = MakeControl<QCheckBox>(this, ids[bit]);
        m_update[bit]->setText(QString::fromUtf8(boxes[bit]));
        // Bits follow the order of the boxes: flags of 5 check the unity note and the loop points.
        m_update[bit]->setChecked((updateFlags >> bit) & 1);
        connect(m_update[bit], &QCheckBox::toggled, this, [this, bit](bool on) {
            updateFlags = on ? (updateFlags | (1 << bit)) : (updateFlags & ~(1 << bit));
        });
        updateRow->addWidget(m_update[bit]);
    }
    layout->addWidget(updateBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSamplePropertiesDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

CSamplePropertiesDlg::~CSamplePropertiesDlg()
{
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "WsmpPropFlags", static_cast<DWORD>(updateFlags));
}

void CSamplePropertiesDlg::ShowNote()
{
    char text[16] = {};
    CVoxWave::NotenumToString(unityNote, text, sizeof text);
    m_note->setText(QString::fromLatin1(text));
}

// Takes over a typed note name when it parses to 0 to 127; other text leaves unityNote alone.
// ShowNote then rewrites the edit either way, so bad text is replaced with the last good note.
void CSamplePropertiesDlg::ReadNote()
{
    const int note = CVoxWave::StringToNotenum(m_note->text().toLatin1().constData());
    if (note >= 0 && note <= 127) {
        unityNote = note;
        m_noteSpin->SetPosition(note);
    }
    ShowNote();
}

void CSamplePropertiesDlg::accept()
{
    // The note edit may still hold text it has not reported, so it is read here first.
    ReadNote();
    const int fine = m_fine->text().toInt();
    const bool enabled = m_enable->isChecked();
    const long start = m_start->text().toLong(), end = m_end->text().toLong();
    const SampleCheck check = CheckSampleProperties(fine, enabled, start, end, m_length);
    // A failed check leaves the dialog open with the user's entries in place, since
    // QDialog::accept() is not reached, and puts the focus on the field at fault. Text that is not
    // a number was read as 0 by toInt and toLong.
    if (!check.ok) {
        orbi::UserPrompt(check.message, "Orbiedit", MB_OK | MB_ICONEXCLAMATION);
        QLineEdit* focus = check.focus == SampleField::FineTune    ? m_fine
                           : check.focus == SampleField::LoopStart ? m_start
                                                                   : m_end;
        focus->setFocus();
        if (check.focus == SampleField::FineTune)
            m_fine->selectAll();
        return;
    }
    name = m_name->text().toStdString();
    fineTune = fine;
    loopEnabled = enabled;
    loopStart = start;
    loopEnd = end;
    QDialog::accept();
}

}  // namespace orbiedit
