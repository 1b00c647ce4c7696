/*
 * Runs the modal dialogs of region editing: state names, transposition, a message that closes by
 * itself, and the dimension resource. The state name and transpose dialogs hand over their input
 * in accept, so Cancel changes nothing. The dimension dialog keeps its choices in a
 * DimensionDlgModel: a click on a resolution or controller changes the model, then ShowModel
 * writes the model back to the widgets. Its accept passes on the remaining fields and lets the
 * model's Ok decide whether the dialog may close.
 */
#include "editor/views/region_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "editor/models/region_dialogs.h"
#include "editor/views/custom_controls.h"
#include "editor/views/editor_dialogs.h"
#include "host/core/ui/kit.h"
#include "instfile/instrument.h"
#include "instfile/region.h"
#include "platform/base/base.h"

namespace orbiedit {

using orbi::host::ui::SetControlId;

CStateNamesDlg::CStateNamesDlg(std::vector<std::string>& names, int bits, QWidget* parent)
    : QDialog(parent), m_names(names), m_bits(bits) {
  SetControlId(this, 156);
  setWindowTitle(QStringLiteral("State names"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const int enabled = EnabledStateNameFields(bits);
  for (int i = 0; i < kStateNameFieldCount; ++i) {
    auto* field = new QLineEdit(this);
    SetControlId(field, kStateNameFieldFirst + i);
    field->setMaxLength(kStateNameChars);
    // A list shorter than the field count leaves the remaining fields empty.
    if (static_cast<std::size_t>(i) < names.size()) field->setText(QString::fromStdString(names[static_cast<std::size_t>(i)]));
    field->setEnabled(i < enabled);
    // The grid fills column by column with eight fields each: field 10 lands in row 2 of column 1.
    grid->addWidget(field, i % 8, i / 8);
    m_fields[static_cast<std::size_t>(i)] = field;
  }
  layout->addLayout(grid);
  layout->addWidget(OkCancelButtons(this));
}

// The text of all fields is collected, the disabled ones too; StateNamesFromFields makes the new
// list from them and the bit count.
void CStateNamesDlg::accept() {
  std::vector<std::string> fields;
  for (QLineEdit* field : m_fields) fields.push_back(field->text().toStdString());
  m_names = StateNamesFromFields(fields, m_bits);
  QDialog::accept();
}

CTransposeDlg::CTransposeDlg(QWidget* parent) : QDialog(parent) {
  SetControlId(this, 280);
  setWindowTitle(QStringLiteral("Transpose"));
  auto* layout = new QVBoxLayout(this);
  // `edit` and `spin` are references to the member pointers, so each call fills the pair of
  // members that accept and the spin setup use.
  const auto row = [&](const char* label, QLineEdit*& edit, CAccelSpinButton*& spin, int editId, int spinId, int limit,
                       int step) {
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QString::fromLatin1(label), this));
    edit = new QLineEdit(this);
    spin = new CAccelSpinButton(true, this);
    SetControlId(edit, editId);
    SetControlId(spin, spinId);
    spin->SetBuddy(edit, true);
    spin->SetRange(-limit, limit);
    spin->SetRightClickStep(step);
    spin->SetPosition(0);
    line->addWidget(edit);
    line->addWidget(spin);
    layout->addLayout(line);
  };
  row("Half steps:", m_halfEdit, m_halfSpin, 1800, 1802, kTransposeHalfStepLimit, kTransposeHalfStepRightStep);
  row("Cents:", m_centEdit, m_centSpin, 1801, 1803, kTransposeCentLimit, kTransposeCentRightStep);
  layout->addWidget(OkCancelButtons(this));
}

// Reads the edit fields, since typed text can be empty, not a number or out of range. With half
// steps 12 and cents 60 both conversions succeed, but 60 is out of range; halfBad is false, so the
// cents message appears and that field is selected. When both are wrong, the half steps are
// reported first. The members are set only after both values pass, so they hold valid numbers once
// the dialog was accepted.
void CTransposeDlg::accept() {
  bool halfOk = false, centOk = false;
  const int half = m_halfEdit->text().trimmed().toInt(&halfOk);
  const int cents = m_centEdit->text().trimmed().toInt(&centOk);
  if (!halfOk || !centOk || !TransposeValid(half, cents)) {
    const bool halfBad = !halfOk || half < -kTransposeHalfStepLimit || half > kTransposeHalfStepLimit;
    orbi::UserPrompt(halfBad ? "Please enter an integer between -127 and 127." : "Please enter an integer between -50 and 50.",
                     "Orbiedit", MB_OK | MB_ICONEXCLAMATION);
    QLineEdit* bad = halfBad ? m_halfEdit : m_centEdit;
    bad->setFocus();
    bad->selectAll();
    return;
  }
  m_halfSteps = half;
  m_cents = cents;
  QDialog::accept();
}

CTimedMessageDlg::CTimedMessageDlg(QWidget* parent, StartTimer timer)
    : QDialog(parent), m_timer(std::move(timer)), m_text(new QLabel(this)) {
  SetControlId(this, 273);
  SetControlId(m_text, 1791);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_text);
  // Without a timer from the caller a Qt single shot is used. The dialog is its context object, so
  // Qt drops the call when the dialog is deleted first.
  if (!m_timer)
    m_timer = [this](int ms, std::function<void()> fire) { QTimer::singleShot(ms, this, std::move(fire)); };
}

void CTimedMessageDlg::SetText(const QString& text) { m_text->setText(text); }

void CTimedMessageDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A show event comes again whenever the dialog is shown again; the flag keeps the countdown from
  // starting twice.
  if (m_started) return;
  m_started = true;
  if (!m_caption.isEmpty()) setWindowTitle(m_caption);
  // A timer supplied by the caller may fire after the dialog is gone; the QPointer is null by then
  // and the call does nothing.
  QPointer<CTimedMessageDlg> self(this);
  m_timer(kTimedMessageMs, [self] {
    if (self) self->accept();
  });
}


// --- Dimension dialog --------------------------------------------------------------------------

CDimensionDlg::CDimensionDlg(CZrDoc& doc, CVoxInstrument& instrument, CVoxRegion& region, int slot,
                             const std::array<int, 4>& others, bool applyToAll, int fixed, QWidget* parent)
    : QDialog(parent), m_doc(doc), m_instrument(instrument), m_region(region), m_model(region, slot, others, fixed) {
  SetControlId(this, 128);
  setWindowTitle(QStringLiteral("Dimension resource"));
  auto* layout = new QVBoxLayout(this);
  const ResolutionButtons& b = m_model.Buttons();
  m_heading = new QLabel(QString::fromStdString(b.heading), this);
  SetControlId(m_heading, 1289);
  m_heading->setFont(QFont(QStringLiteral("Arial"), 15));
  m_heading->setVisible(!b.heading.empty());
  layout->addWidget(m_heading);
  m_comboLabel = new QLabel(QStringLiteral("Control source"), this);
  SetControlId(m_comboLabel, 1291);
  m_combo = new QComboBox(this);
  SetControlId(m_combo, 1080);
  for (int code : m_model.Controllers())
    m_combo->addItem(code == 0 ? QStringLiteral("(None)") : QString::fromStdString(DimensionName(code, false)), code);
  m_descLabel = new QLabel(QStringLiteral("Description"), this);
  SetControlId(m_descLabel, 1292);
  m_desc = new QLineEdit(QString::fromStdString(m_model.Description()), this);
  SetControlId(m_desc, 1290);
  m_desc->setMaxLength(32);
  // A nonzero `fixed` hides these four widgets, but they are still made because ShowModel and
  // accept use the combo and the description regardless.
  for (QWidget* w : {static_cast<QWidget*>(m_comboLabel), static_cast<QWidget*>(m_combo),
                     static_cast<QWidget*>(m_descLabel), static_cast<QWidget*>(m_desc)}) {
    w->setVisible(fixed == 0);
    layout->addWidget(w);
  }
  // Indexed by the bit count, and the first id is out of sequence: 0 bits gives 1081, 3 bits gives
  // 1073. The six entries cover 0 to 5 bits, so a larger kMaxDimensionBits needs more ids here.
  const int ids[6] = {1081, 1071, 1072, 1073, 1074, 1075};
  for (int bits = 0; bits <= kMaxDimensionBits; ++bits) {
    auto* radio = new QRadioButton(QString::fromStdString(b.labels[static_cast<std::size_t>(bits)]), this);
    SetControlId(radio, ids[bits]);
    layout->addWidget(radio);
    m_bits[static_cast<std::size_t>(bits)] = radio;
    // `clicked` comes from the user and not from setChecked, so ShowModel can check a button
    // without calling this handler again.
    connect(radio, &QRadioButton::clicked, this, [this, bits] {
      m_model.ChooseResolution(bits);
      ShowModel();
    });
  }
  m_names = new QPushButton(QStringLiteral("Edit state names"), this);
  SetControlId(m_names, 1315);
  m_names->setEnabled(b.stateNames);
  layout->addWidget(m_names);
  connect(m_names, &QPushButton::clicked, this, [this] {
    // The dialog gets the model's own name list by reference, which is why nothing is read back
    // after exec.
    CStateNamesDlg names(m_model.StateNames(), m_model.Resolution(), this);
    names.exec();
  });
  m_higher = new QRadioButton(QString::fromStdString(b.keepHigher), this);
  m_lower = new QRadioButton(QString::fromStdString(b.keepLower), this);
  SetControlId(m_higher, 1211);
  SetControlId(m_lower, 1212);
  m_higher->setChecked(true);
  m_applyAll = new QCheckBox(QStringLiteral("Apply to all selected regions"), this);
  SetControlId(m_applyAll, 1206);
  m_applyAll->setChecked(applyToAll);
  m_originalClass = new QLabel(this);
  m_newClass = new QLabel(this);
  SetControlId(m_originalClass, 1213);
  SetControlId(m_newClass, 1214);
  for (QWidget* w : {static_cast<QWidget*>(m_higher), static_cast<QWidget*>(m_lower), static_cast<QWidget*>(m_applyAll),
                     static_cast<QWidget*>(new QLabel(QStringLiteral("Original instrument class:"), this)),
                     static_cast<QWidget*>(m_originalClass),
                     static_cast<QWidget*>(new QLabel(QStringLiteral("New instrument class:"), this)),
                     static_cast<QWidget*>(m_newClass)})
    layout->addWidget(w);
  layout->addWidget(OkCancelButtons(this));
  // The original class is worked out once, with no region and nothing dropped; UpdateClass later
  // changes only the new class beside it.
  m_originalClass->setText(QString::fromStdString(
      InstrumentClassLine(m_instrument, m_doc.File().GetWaveCount(), nullptr, false, 0)));

  connect(m_combo, &QComboBox::activated, this, [this](int index) {
    m_model.ChooseController(m_combo->itemData(index).toInt());
    ShowModel();
  });
  for (QWidget* w : {static_cast<QWidget*>(m_higher), static_cast<QWidget*>(m_lower), static_cast<QWidget*>(m_applyAll)})
    connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, this, [this] {
      m_model.SetKeepLower(m_lower->isChecked());
      UpdateClass();
    });
  // Must come after all widgets are made, since it reaches the radio buttons, the combo and the
  // class labels.
  ShowModel();
}

bool CDimensionDlg::ApplyToAll() const { return m_applyAll->isChecked(); }

void CDimensionDlg::ShowModel() {
  const ResolutionButtons& b = m_model.Buttons();
  for (int bits = 0; bits <= kMaxDimensionBits; ++bits) {
    QRadioButton* radio = m_bits[static_cast<std::size_t>(bits)];
    radio->setEnabled(b.enabled[static_cast<std::size_t>(bits)]);
    radio->setVisible(b.visible[static_cast<std::size_t>(bits)]);
  }
  m_bits[static_cast<std::size_t>(m_model.Resolution())]->setChecked(true);
  // A controller that is not in the list gives -1 and falls back to the first entry.
  const int index = m_combo->findData(m_model.Controller());
  m_combo->setCurrentIndex(index < 0 ? 0 : index);
  UpdateClass();
}

void CDimensionDlg::UpdateClass() {
  m_higher->setEnabled(m_model.ReductionEnabled());
  m_lower->setEnabled(m_model.ReductionEnabled());
  m_newClass->setText(QString::fromStdString(InstrumentClassLine(
      m_instrument, m_doc.File().GetWaveCount(), &m_region, m_applyAll->isChecked(), m_model.Dropped())));
}

// The description and the keep choice must be in the model before Ok judges it. Too many layers,
// or a No to the unmap question, returns early and leaves the dialog open for another choice.
// After a Yes, Finish completes what Ok held back; Closed needs no further step.
void CDimensionDlg::accept() {
  m_doc.VerifyLiveLink();
  m_model.SetDescription(m_desc->text().toStdString());
  m_model.SetKeepLower(m_lower->isChecked());
  std::string word;
  switch (m_model.Ok(&word)) {
    case DimensionDlgModel::OkResult::TooManyLayers:
      orbi::UserPrompt(kStereoLayersText, "Orbiedit", MB_OK | MB_ICONEXCLAMATION);
      return;
    case DimensionDlgModel::OkResult::AskUnmap: {
      char text[128];
      // The format must take exactly one string; a text longer than the buffer is cut off, not
      // written past its end.
      std::snprintf(text, sizeof text, kUnmapTextFormat, word.c_str());
      if (orbi::UserPrompt(text, "Orbiedit", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
      m_model.Finish();
      break;
    }
    case DimensionDlgModel::OkResult::Closed:
      break;
  }
  QDialog::accept();
}

}  // namespace orbiedit
