#include "editor/views/region_dialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/models/region_dialogs.h"
#include "editor/views/custom_controls.h"
#include "editor/views/editor_dialogs.h"
#include "host/core/ui/kit.h"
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
    if (static_cast<std::size_t>(i) < names.size()) field->setText(QString::fromStdString(names[static_cast<std::size_t>(i)]));
    field->setEnabled(i < enabled);
    grid->addWidget(field, i % 8, i / 8);
    m_fields[static_cast<std::size_t>(i)] = field;
  }
  layout->addLayout(grid);
  layout->addWidget(OkCancelButtons(this));
}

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
  const auto row = [&](const char* label, QLineEdit*& edit, CAccelSpinButton*& spin, int editId, int spinId, int limit,
                       int step) {
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QString::fromLatin1(label), this));
    edit = new QLineEdit(this);
    spin = new CAccelSpinButton(false, this);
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
  if (!m_timer)
    m_timer = [this](int ms, std::function<void()> fire) { QTimer::singleShot(ms, this, std::move(fire)); };
}

void CTimedMessageDlg::SetText(const QString& text) { m_text->setText(text); }

void CTimedMessageDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_started) return;
  m_started = true;
  if (!m_caption.isEmpty()) setWindowTitle(m_caption);
  QPointer<CTimedMessageDlg> self(this);
  m_timer(kTimedMessageMs, [self] {
    if (self) self->accept();
  });
}

}  // namespace orbiedit
