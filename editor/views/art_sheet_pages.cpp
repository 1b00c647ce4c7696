/*
 * Builds the sheet's envelope, LFO and EG mod pages and carries values between their controls and
 * the model the pages share. A page makes its controls when first shown; from then on a user's
 * change sets a bit through MarkChanged and enables Apply. Apply brings the controls' values into
 * the model's Values, passes the changed bits and the two target choices to the model, and ends in
 * Applied, which clears the bits. Refresh works out enabling and mixed marks anew but leaves typed
 * text alone, whereas Reload on the EG/LFO pages also rewrites the edits. Those pages keep a list
 * of fields, each tying a control to its variable, while EG mod connects its controls by hand.
 */
#include "editor/views/art_sheet_pages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <tuple>

#include "editor/document/editor_strings.h"
#include "editor/models/art_values.h"
#include "editor/views/art_envelope_graph.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_sheet_controls.h"
#include "editor/views/custom_controls.h"
#include "host/core/ui/kit.h"

namespace orbiedit {

namespace ui = orbi::host::ui;

namespace {

// Fifteen significant digits hide binary noise: 0.1 shows as 0.1, where seventeen digits would
// show 0.10000000000000001. The decimal point is a dot whatever the locale, which is also what
// ReadEditValue parses.
QString FormatValue(double value) { return QString::number(value, 'g', 15); }

void ShowMessage(const std::string& text) {
  orbi::UserPrompt(text, EditorString(IDS_EDITOR_TITLE), MB_OK | MB_ICONEXCLAMATION);
}

QIcon BitmapIcon(unsigned id) { return QIcon(QPixmap::fromImage(ArtSheetBitmap(id))); }

}  // namespace

// Parses the trimmed text and stores it in value only if it passes every test. On a refusal the
// user gets a message, the edit takes the focus with its text selected, and value keeps what it
// held. Parsing uses the C locale, so "1,5" is refused.
bool ReadEditValue(const ArtControlSpec& spec, QLineEdit& edit, bool integer, double& value) {
  bool ok = false;
  const double read = edit.text().trimmed().toDouble(&ok);
  std::optional<std::string> message;
  // The conversion also accepts "inf" and "nan", so finiteness is tested apart from ok. In an
  // integer field "2.0" passes, because truncating changes nothing, but "2.5" is refused since 2
  // differs from 2.5. RangeMessage is reached only by a number that got this far.
  if (!ok || !std::isfinite(read))
    message = integer ? "Please enter an integer." : "Please enter a number.";
  else if (integer && read != std::trunc(read))
    message = "Please enter an integer.";
  else
    message = RangeMessage(spec, read);
  if (message) {
    ShowMessage(*message);
    edit.setFocus();
    edit.selectAll();
    return false;
  }
  value = read;
  return true;
}

// Tries the mixed-capable control types in turn. A null pointer or a widget of another type
// matches none of them and is left alone, so callers need not check first.
void SetMixedMark(QWidget* control, bool on) {
  if (auto* edit = qobject_cast<CMixedEdit*>(control))
    edit->SetMixed(on);
  else if (auto* check = qobject_cast<CMixedCheckButton*>(control))
    check->SetMixed(on);
  else if (auto* combo = qobject_cast<CMixedComboBox*>(control))
    combo->SetMixed(on);
  else if (auto* slider = qobject_cast<CMixedSlider*>(control))
    slider->SetMixed(on);
}

// --- The page model --------------------------------------------------------------------------------

CArtPage::CArtPage(CArticulationSheet& sheet, int index, const QString& caption)
    : QWidget(nullptr), m_sheet(sheet), m_index(index), m_caption(caption) {
  // Lets the page itself take the focus by click or Tab, so that Enter reaches keyPressEvent even
  // when no edit has the focus.
  setFocusPolicy(Qt::StrongFocus);
}

// Makes the controls once, at the first show; later calls return at once. The model is told that
// the page is open before Refresh asks it for the mixed state.
void CArtPage::MakeWindow() {
  if (m_made) return;
  m_made = true;
  Build();
  m_sheet.Model().SetPageOpen(m_index, true);
  if (m_apply) m_apply->setEnabled(false);
  Refresh();
  // Cleared last, so that a bit set while the controls were being built and filled does not count
  // as a change by the user.
  m_state.changed = 0;
}

// The controls have to exist before the base class handles the show, so building comes first.
void CArtPage::showEvent(QShowEvent* event) {
  MakeWindow();
  QWidget::showEvent(event);
}

void CArtPage::Activate() { m_sheet.RecordActivePage(m_index); }

// Records which fields the user touched. The null test on m_apply covers calls made before
// MakeTargetRow has run. The marks are shown again because the page state has just been updated.
void CArtPage::MarkChanged(std::uint32_t bits) {
  m_state.MarkChanged(bits);
  if (m_apply) m_apply->setEnabled(true);
  ShowMixedMarks();
}

// Called after the model has taken the values, never before, because the model call needs the
// changed bits that are cleared here. Refresh then fetches a new mixed state for the same targets.
void CArtPage::Applied() {
  m_state.changed = 0;
  if (m_apply) m_apply->setEnabled(false);
  Refresh();
}

// Gives the control its number and files it in this page's own map for Control to find. Two pages
// can therefore use the same number: EG/LFO3 and EG mod both have target boxes 1234 and 1235.
void CArtPage::Register(int id, QWidget* control) {
  ui::SetControlId(control, id);
  m_controls.insert(id, control);
}

QLabel* CArtPage::MakeTitle(int id, const QString& text) {
  auto* title = new QLabel(text, this);
  QFont font("Liberation Sans", 10);
  font.setBold(true);
  title->setFont(font);
  Register(id, title);
  return title;
}

// Makes the two target boxes and the Apply button; m_entire, m_similar and m_apply are unset until
// this has run. The boxes listen to clicked rather than toggled, so setting a box from code would
// not run OnTargetsChanged.
QWidget* CArtPage::MakeTargetRow(int entireId, int similarId, int applyId, const QString& applyText) {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  m_entire = new QCheckBox("Entire region", row);
  m_similar = new QCheckBox("Similar regions", row);
  m_apply = new QPushButton(applyText, row);
  Register(entireId, m_entire);
  Register(similarId, m_similar);
  Register(applyId, m_apply);
  for (QCheckBox* box : {m_entire, m_similar})
    connect(box, &QCheckBox::clicked, this, [this] {
      m_state.entire = m_entire->isChecked();
      m_state.similar = m_similar->isChecked();
      OnTargetsChanged();
    });
  connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
  layout->addWidget(m_entire);
  layout->addWidget(m_similar);
  layout->addStretch();
  layout->addWidget(m_apply);
  return row;
}

// Enter arrives here from a child that leaves the key unhandled. Accepting the event stops it from
// going on to the parent, where a dialog would press its default button.
void CArtPage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OnEnter();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// --- Pages of edits ----------------------------------------------------------------------------------

QWidget* CArtEditsPage::MakeField(const ArtControlSpec& spec, double* value, int* state, QWidget* parent) {
  QWidget* control = nullptr;
  const std::uint32_t bit = spec.bit;
  switch (spec.kind) {
    case ArtControlKind::Edit: {
      // textEdited comes from typing and not from setText, so WriteEdits can fill the edit without
      // marking a change. The typed text is not stored here; it waits for ReadControls.
      auto* edit = new CMixedEdit(parent ? parent : this);
      // Enter in an edit goes on to the page (the edit leaves the key to its parents).
      connect(edit, &QLineEdit::textEdited, this, [this, bit] { MarkChanged(bit); });
      control = edit;
      break;
    }
    case ArtControlKind::Check: {
      auto* check = new CMixedCheckButton(spec.label, this);
      connect(check, &QAbstractButton::clicked, this, [this, check, state, bit] {
        *state = check->GetCheck();
        MarkChanged(bit);
      });
      control = check;
      break;
    }
    case ArtControlKind::Combo: {
      auto* combo = new CMixedComboBox(this);
      // activated is sent for a user's choice only, so setCurrentIndex from code marks nothing.
      // The row number itself is the stored value, and no selection (-1) is stored as 0.
      connect(combo, &QComboBox::activated, this, [this, state, bit](int index) {
        *state = std::max(index, 0);
        MarkChanged(bit);
      });
      control = combo;
      break;
    }
    // No slider is made here: control stays null, nothing is registered and the caller gets null
    // back.
    case ArtControlKind::Slider:
      break;
  }
  if (control) {
    Register(spec.id, control);
    m_fields.push_back({&spec, value, state, control});
  }
  return control;
}

// Makes an edit together with the spin buttons the table assigns to it. The spec must be of kind
// Edit, since the result of MakeField is cast without a check. Pass number for a whole-number
// field or decimal for a fractional one, and null for the other.
QWidget* CArtEditsPage::MakeEdit(const ArtControlSpec& spec, int* number, double* decimal,
                                 std::span<const ArtSpinSpec> spins) {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* edit = static_cast<CMixedEdit*>(MakeField(spec, decimal, number, row));
  edit->setMaximumWidth(64);
  layout->addWidget(edit);
  for (const ArtSpinSpec& s : spins) {
    if (s.editId != spec.id) continue;
    auto* spin = new CAccelSpinButton(true, row);
    spin->SetRange(s.lower, s.upper);
    spin->SetRightClickStep(s.rightClickStep);
    spin->SetBuddy(edit, true);
    spin->SetOwner(this);
    Register(s.spinId, spin);
    const std::uint32_t bit = spec.bit;
    // A spin step changes the edit from code, which textEdited does not report, so the spin has to
    // mark the bit itself.
    connect(spin, &CAccelSpinButton::positionChanged, this, [this, bit] { MarkChanged(bit); });
    layout->addWidget(spin);
    // back() is still the field MakeField has just added, as nothing else is appended in between.
    // WriteEdits uses this link to keep the spin at the edit's value.
    m_fields.back().spin = spin;
  }
  layout->addStretch();
  return row;
}

// With inverse the stored number is the opposite of what the box shows: a checked box stores 0 and
// an unchecked one stores 1. WriteOthers and ReadControls turn it round in the same way through
// the field's inverse flag.
CMixedCheckButton* CArtEditsPage::MakeCheck(const ArtControlSpec& spec, int* number, bool inverse) {
  auto* check = new CMixedCheckButton(spec.label, this);
  Register(spec.id, check);
  const std::uint32_t bit = spec.bit;
  connect(check, &QAbstractButton::clicked, this, [this, check, number, inverse, bit] {
    *number = inverse ? 1 - check->GetCheck() : check->GetCheck();
    MarkChanged(bit);
  });
  m_fields.push_back({&spec, nullptr, number, check, nullptr, inverse});
  return check;
}

// Each item carries its code, and the callback gets that code rather than the row, or -1 when no
// row is chosen. The field has no state pointer, so WriteOthers and ReadControls pass over it; the
// callback has to store the choice, and SelectCode can show one.
CMixedComboBox* CArtEditsPage::MakeCombo(const ArtControlSpec& spec, std::span<const ArtItem> items,
                                         std::function<void(int code)> chosen) {
  auto* combo = new CMixedComboBox(this);
  for (const ArtItem& item : items) combo->addItem(QString::fromStdString(item.text), item.code);
  Register(spec.id, combo);
  connect(combo, &QComboBox::activated, this, [combo, chosen](int index) {
    chosen(index >= 0 ? combo->itemData(index).toInt() : -1);
  });
  m_fields.push_back({&spec, nullptr, nullptr, combo});
  return combo;
}

// The value is stored on every movement, but the bit is marked only by actionTriggered, which a
// user's action sends and setValue does not. The range is set before connecting, so raising the
// initial 0 to a higher minimum cannot overwrite the stored number.
CMixedSlider* CArtEditsPage::MakeSlider(const ArtControlSpec& spec, int* number) {
  auto* slider = new CMixedSlider(Qt::Horizontal, this);
  slider->setRange(static_cast<int>(spec.minimum), static_cast<int>(spec.maximum));
  slider->setSingleStep(1);
  slider->setPageStep(1);
  slider->setTickInterval(1);
  slider->setTickPosition(QSlider::TicksBelow);
  Register(spec.id, slider);
  connect(slider, &QSlider::valueChanged, this, [number](int value) { *number = value; });
  const std::uint32_t bit = spec.bit;
  connect(slider, &QSlider::actionTriggered, this, [this, bit] { MarkChanged(bit); });
  m_fields.push_back({&spec, nullptr, number, slider});
  return slider;
}

// Shows the row that carries the code. For a code that is not in the list, keep leaves the
// selection as it was; without keep the first row is chosen.
void CArtEditsPage::SelectCode(CMixedComboBox* combo, int code, bool keep) {
  const int index = combo->findData(code);
  if (index >= 0 || !keep) combo->setCurrentIndex(std::max(index, 0));
}

// Returns the first field with the number, or null. The pointer leads into m_fields, so do not
// hold it while more fields are being added.
const CArtEditsPage::Field* CArtEditsPage::FindField(int id) const {
  for (const Field& f : m_fields)
    if (f.spec->id == id) return &f;
  return nullptr;
}

CMixedEdit* CArtEditsPage::Edit(int id) const { return qobject_cast<CMixedEdit*>(Control(id)); }

void CArtEditsPage::WriteControls() {
  WriteEdits();
  WriteOthers();
}

// Fills the edits from their variables and leaves the changed bits to the user's own typing. A
// field with a state pointer is shown as a whole number, and the others go through rounding.
void CArtEditsPage::WriteEdits() {
  for (const Field& f : m_fields) {
    auto* edit = qobject_cast<CMixedEdit*>(f.control);
    if (!edit) continue;
    // The spin is moved first, so the text set below, taken from the stored value, has the last
    // word. A spin holds whole numbers, so 2.7 places it at 2 while the edit still shows 2.7.
    if (f.spin) f.spin->SetPosition(f.state ? *f.state : static_cast<int>(*f.value));
    if (f.state) {
      edit->setText(QString::number(*f.state));
      continue;
    }
    // Shown as Apply would keep it: rounded to the field's decimals.
    const int decimals = f.spec ? f.spec->decimals : -1;
    edit->setText(FormatValue(decimals >= 0 ? RoundToDecimals(*f.value, decimals) : *f.value));
  }
}

// Shows the stored states without marking them as changes, since none of these calls sends
// clicked, activated or actionTriggered.
void CArtEditsPage::WriteOthers() {
  for (const Field& f : m_fields) {
    if (!f.state) continue;
    if (auto* check = qobject_cast<CMixedCheckButton*>(f.control)) {
      check->SetCheck(f.inverse ? !*f.state : *f.state);
    } else if (auto* combo = qobject_cast<CMixedComboBox*>(f.control)) {
      combo->setCurrentIndex(*f.state);
    } else if (auto* slider = qobject_cast<CMixedSlider*>(f.control)) {
      // setValue limits the number to the slider's range. Unblocked, valueChanged would write that
      // limited number back over the stored one merely because it was shown.
      QSignalBlocker block(slider);
      slider->setValue(*f.state);
    }
  }
}

// Reads the edits first and stops at the first refused one. Edits before it have already been
// stored by then, while the check buttons and combo boxes have not been read, so a caller that
// gets false must not go on to apply.
bool CArtEditsPage::ReadControls() {
  for (const Field& f : m_fields) {
    auto* edit = qobject_cast<CMixedEdit*>(f.control);
    // Skips only edits that were hidden themselves. A child that has never been shown also reports
    // isHidden, hence the test for an explicit hide. Edits inside a hidden group are still read,
    // so in graph mode the EG/LFO pages read theirs too.
    if (!edit || (edit->testAttribute(Qt::WA_WState_ExplicitShowHide) && edit->isHidden())) continue;
    double value = 0;
    // A field must be whole when it has no decimal variable or when its table row gives negative
    // decimals. A whole number goes through the field's stored function if it has one, and is
    // otherwise cast to int.
    if (!ReadEditValue(*f.spec, *edit, f.value == nullptr || f.spec->decimals < 0, value)) return false;
    if (f.value)
      *f.value = value;
    else
      *f.state = f.stored ? f.stored(value) : static_cast<int>(value);
  }
  // Runs only once every edit has been accepted. Sliders are missing here because valueChanged has
  // already kept their numbers up to date.
  for (const Field& f : m_fields) {
    if (!f.state) continue;
    if (auto* check = qobject_cast<CMixedCheckButton*>(f.control))
      *f.state = f.inverse ? 1 - check->GetCheck() : check->GetCheck();
    else if (auto* combo = qobject_cast<CMixedComboBox*>(f.control))
      *f.state = std::max(combo->currentIndex(), 0);
  }
  return true;
}

// A field follows its own bit in the mixed state, unless the table gives it a separate nonzero
// mixedOnlyBit, which then takes its place.
void CArtEditsPage::ShowFieldMarks() {
  const std::uint32_t mixed = m_state.mixed;
  for (const Field& f : m_fields)
    SetMixedMark(f.control, (mixed & (f.spec->mixedOnlyBit ? f.spec->mixedOnlyBit : f.spec->bit)) != 0);
}

// --- EG/LFO1 and EG/LFO2 ---------------------------------------------------------------------------

CEgLfoPage::CEgLfoPage(CArticulationSheet& sheet, int lfo)
    : CArtEditsPage(sheet, lfo == 1 ? kArtPageEg1 : kArtPageEg2, lfo == 1 ? "EG/LFO1" : "EG/LFO2"),
      m_lfo(lfo),
      m_bits(lfo == 1 ? kEg1Bits : kEg2Bits) {}

// Turns an EG1 control number into this page's own: on the second page 1404 becomes 1504, while
// 1414 becomes 1513. Numbers 1406 and 1407 would both give 1506, which is why the hold button is
// compared with plain 1407 and not with Id(1407).
int CEgLfoPage::Id(int eg1Id) const {
  if (m_lfo == 1) return eg1Id;
  // The envelope block moves by 100, the LFO group and the rest by 99.
  return eg1Id <= 1406 ? eg1Id + 100 : eg1Id + 99;
}

// A reference into the shared model, not a copy: whatever the page stores here the model sees at
// once, even before Apply.
ArtEgLfoValues& CEgLfoPage::Values() { return m_lfo == 1 ? m_sheet.Model().Values().eg1 : m_sheet.Model().Values().eg2; }

// Makes both the edit and the graph view and leaves ShowMode to choose between them. The first and
// second page share this code and differ in table, control numbers and captions.
void CEgLfoPage::Build() {
  ArtEgLfoValues& v = Values();
  auto* page = new QVBoxLayout(this);
  page->addWidget(MakeTitle(m_lfo == 1 ? 1426 : 1525, m_lfo == 1 ? "Amplitude" : "Filter"));

  // Edit mode: the envelope edits and the LFO group.
  m_editGroup = new QWidget(this);
  auto* edits = new QGridLayout(m_editGroup);
  edits->setContentsMargins(0, 0, 0, 0);
  const std::span<const ArtControlSpec> table = m_lfo == 1 ? Eg1Controls() : Eg2Controls();
  // These stand in the order in which the table lists its edit rows, and edit++ below hands them
  // out one by one. Reordering either side alone would tie edits to the wrong values.
  double* values[] = {&v.preAttack, &v.attack, &v.decay1, &v.sustain, &v.decay2, &v.release,
                      &v.frequency, &v.internalDepth, &v.controlDepth};
  int row = 0, edit = 0;
  auto* lfoBox = new QGroupBox(m_lfo == 1 ? "LFO1" : "LFO2", m_editGroup);
  auto* lfo = new QGridLayout(lfoBox);
  int lfoRow = 0;
  for (const ArtControlSpec& spec : table) {
    // Rows from number 1414 on (1513 on the second page) go into the LFO box, which has its own
    // row counter.
    const bool inLfo = spec.id >= Id(1414);
    QGridLayout* grid = inLfo ? lfo : edits;
    int& r = inLfo ? lfoRow : row;
    QWidget* control = nullptr;
    switch (spec.kind) {
      case ArtControlKind::Edit:
        control = MakeField(spec, values[edit++], nullptr);
        grid->addWidget(new QLabel(spec.label, control->parentWidget()), r, 0);
        grid->addWidget(control, r++, 1);
        break;
      case ArtControlKind::Check: {
        // Infinite is a bool in the values, while fields store an int, so the button works on
        // m_infiniteState. That copy has to be moved into Values after every successful
        // ReadControls.
        int* state = spec.id == Id(1405) ? &m_infiniteState : spec.id == 1407 ? &v.hold
                     : spec.id == Id(1418)                     ? &v.flipPhase
                                                               : &v.synch;
        control = MakeField(spec, nullptr, state);
        if (spec.id == Id(1418)) {
          grid->addWidget(control, r, 1);  // flip phase and synch share a row under Ctrl
        } else {
          // An ordinary check button goes beside the edit just placed, hence r - 1, because that
          // edit has already advanced the row. Synch takes the row flip phase has used and then
          // advances it, so flip phase must come directly before it in the table.
          grid->addWidget(control, spec.id == Id(1419) ? r++ : r - 1, 2);
        }
        break;
      }
      case ArtControlKind::Combo: {
        control = MakeField(spec, nullptr, &v.control);
        auto* combo = static_cast<CMixedComboBox*>(control);
        for (const char* item : LfoSourceItems(m_lfo)) combo->addItem(item);
        // Slots run in the order they were connected, so MakeField's handler has stored the new
        // source by the time the depth rule reads it.
        connect(combo, &QComboBox::activated, this, [this] { ApplyDepthRule(); });
        grid->addWidget(new QLabel(spec.label, lfoBox), r, 0);
        grid->addWidget(control, r++, 1);
        break;
      }
      case ArtControlKind::Slider:
        break;
    }
  }
  // The check buttons share rows with the edits above them; flip phase and synch under Ctrl.
  edits->addWidget(lfoBox, row, 0, 1, 3);
  auto* inf = static_cast<CMixedCheckButton*>(Control(Id(1405)));
  // Adds to the handler from MakeField, which has already stored the int copy and marked the bit.
  // Decay 2 has no meaning while infinite is on, so its edit is disabled; once infinite is off
  // again, the edit takes the focus with its text selected, ready for a time.
  connect(inf, &QAbstractButton::clicked, this, [this, inf] {
    Values().infinite = inf->GetCheck() != 0;
    auto* decay2 = static_cast<CMixedEdit*>(Control(Id(1404)));
    decay2->setEnabled(!Values().infinite && (m_lfo == 1 || m_sheet.Model().IsFilterOnInTargets(m_state.entire, m_state.similar)));
    if (!Values().infinite) {
      decay2->setFocus();
      decay2->selectAll();
    }
  });
  // The filter lets this page see the Decay 2 edit lose the focus, which is when its text is
  // capped.
  Control(Id(1404))->installEventFilter(this);
  page->addWidget(m_editGroup);

  // Graph mode: the graph, the label and value columns, zoom and the range text.
  m_graphGroup = new QWidget(this);
  auto* graphLayout = new QGridLayout(m_graphGroup);
  graphLayout->setContentsMargins(0, 0, 0, 0);
  m_graph = new CEnvelopeGraph(this);
  m_graph->setParent(m_graphGroup);
  m_graph->setMinimumSize(240, 220);
  Register(m_lfo == 1 ? 1432 : 1531, m_graph);
  m_labelColumn = new QLabel(kValueColumnLabels, m_graphGroup);
  m_valueColumn = new QLabel(m_graphGroup);
  QPalette blue = m_valueColumn->palette();
  blue.setColor(QPalette::WindowText, QColor(0, 0, 127));
  m_valueColumn->setPalette(blue);
  Register(m_lfo == 1 ? 1433 : 1532, m_labelColumn);
  Register(m_lfo == 1 ? 1434 : 1533, m_valueColumn);
  m_zoomIn = new QToolButton(m_graphGroup);
  m_zoomOut = new QToolButton(m_graphGroup);
  m_zoomIn->setText("ZOOM");
  m_zoomOut->setText("UNZOOM");
  // Up and down pictures by the button's state.
  for (auto [button, up, down] : {std::tuple{m_zoomIn, kBitmapZoomUp, kBitmapZoomDown},
                                  std::tuple{m_zoomOut, kBitmapUnzoomUp, kBitmapUnzoomDown}}) {
    button->setIcon(BitmapIcon(up));
    connect(button, &QToolButton::pressed, button, [button, down] { button->setIcon(BitmapIcon(down)); });
    connect(button, &QToolButton::released, button, [button, up] { button->setIcon(BitmapIcon(up)); });
  }
  Register(m_lfo == 1 ? 1429 : 1528, m_zoomIn);
  Register(m_lfo == 1 ? 1430 : 1529, m_zoomOut);
  connect(m_zoomIn, &QToolButton::clicked, this, [this] { Zoom(true); });
  connect(m_zoomOut, &QToolButton::clicked, this, [this] { Zoom(false); });
  m_rangeText = new QLabel(m_graphGroup);
  Register(m_lfo == 1 ? 1435 : 1534, m_rangeText);
  graphLayout->addWidget(m_graph, 0, 0, 3, 1);
  graphLayout->addWidget(m_labelColumn, 0, 1);
  graphLayout->addWidget(m_valueColumn, 0, 2);
  graphLayout->addWidget(m_zoomIn, 1, 1);
  graphLayout->addWidget(m_zoomOut, 1, 2);
  graphLayout->addWidget(m_rangeText, 2, 1, 1, 2);
  graphLayout->setColumnStretch(0, 1);
  page->addWidget(m_graphGroup);
  connect(m_graph, &CEnvelopeGraph::graphChanged, this, [this] { TakeGraph(); });
  m_graph->SetTimeRange(ZoomRangesMs()[static_cast<std::size_t>(m_zoom)]);
  m_rangeText->setText(QString::fromStdString(ZoomRangeText(ZoomRangesMs()[static_cast<std::size_t>(m_zoom)])));

  m_mode = new QToolButton(this);
  Register(m_lfo == 1 ? 1431 : 1530, m_mode);
  m_mode->setToolTip("MODE");
  connect(m_mode, &QToolButton::clicked, this, [this] { SetGraphMode(!m_graphMode); });
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_mode);
  bottom->addWidget(MakeTargetRow(m_lfo == 1 ? 1427 : 1526, m_lfo == 1 ? 1428 : 1527, m_lfo == 1 ? 1425 : 1524,
                                  m_lfo == 1 ? "Apply EG/LFO1" : "Apply EG/LFO2"));
  page->addLayout(bottom);
  page->addStretch();

  // The source is used as a combo box row, so it is clamped before WriteControls shows it.
  v.control = ClampLfoSource(v.control);
  WriteControls();
  ShowMode();
}

void CEgLfoPage::ShowMode() {
  m_editGroup->setVisible(!m_graphMode);
  m_graphGroup->setVisible(m_graphMode);
  m_mode->setIcon(BitmapIcon(m_graphMode ? kBitmapGraphMode : kBitmapEditMode));
}

// Switches between the edits and the graph. The values go through Values on the way: typed text is
// read before the graph is drawn from it, and the edits are rewritten on the way back.
void CEgLfoPage::SetGraphMode(bool graph) {
  if (graph == m_graphMode) return;
  if (graph) {
    // Unread values stay in the controls; a refused one keeps edit mode.
    if (!ReadControls()) return;
    Values().infinite = m_infiniteState != 0;
    RewriteValueColumn();
    GiveGraphEnvelope();
  } else {
    WriteControls();
  }
  m_graphMode = graph;
  ShowMode();
}

// Moves one step through the table of time ranges and sets the graph and the range text from the
// same entry, so the two agree. m_zoom must stay a valid index into that table.
void CEgLfoPage::Zoom(bool in) {
  m_zoom = in ? ZoomIn(m_zoom) : ZoomOut(m_zoom);
  const int range = ZoomRangesMs()[static_cast<std::size_t>(m_zoom)];
  m_graph->SetTimeRange(range);
  m_rangeText->setText(QString::fromStdString(ZoomRangeText(range)));
}

void CEgLfoPage::RewriteValueColumn() {
  const ArtEgLfoValues& v = Values();
  m_valueColumn->setText(QString::fromStdString(
      ValueColumnText(v.preAttack, v.attack, v.decay1, v.sustain, v.decay2, v.infinite, v.release)));
}

void CEgLfoPage::GiveGraphEnvelope() {
  m_graph->SetEnvelope(EnvelopeOf(Values()), Values().infinite);
}

// Enables the two depth edits as the chosen source allows. On the second page they also need the
// filter to be on in the targets, whereas the first page does not depend on the filter.
void CEgLfoPage::ApplyDepthRule() {
  const bool filter = m_lfo == 1 || m_sheet.Model().IsFilterOnInTargets(m_state.entire, m_state.similar);
  const LfoDepthEnabling e = DepthEnablingForSource(Values().control);
  Control(Id(1415))->setEnabled(e.internal && filter);
  Control(Id(1416))->setEnabled(e.control && filter);
}

// Takes the envelope the user has drawn. The int copy of infinite is set before WriteControls,
// which shows the button from it, and the hidden edits must be rewritten because Apply reads them
// even in graph mode. Every bit is marked, so the whole page counts as changed.
void CEgLfoPage::TakeGraph() {
  TakeGraphEnvelope(m_graph->Model(), Values());
  m_infiniteState = Values().infinite ? 1 : 0;
  WriteControls();
  RewriteValueColumn();
  MarkChanged(0xFFFFFFFFu);
}

// Rounds the model's values in place and then shows them, so the edits and the stored numbers
// agree: 1.23456 becomes 1.235 as an attack but 1.23 as a sustain. Does nothing until the page has
// been built.
void CEgLfoPage::Reload() {
  if (!HasWindow()) return;
  ArtEgLfoValues& v = Values();
  for (double* x : {&v.preAttack, &v.sustain}) *x = RoundToDecimals(*x, 2);
  for (double* x : {&v.attack, &v.decay1, &v.decay2, &v.release}) *x = RoundToDecimals(*x, 3);
  v.frequency = RoundToDecimals(v.frequency, 2);
  v.internalDepth = RoundToDecimals(v.internalDepth, 0);
  v.controlDepth = RoundToDecimals(v.controlDepth, 0);
  m_infiniteState = v.infinite ? 1 : 0;
  WriteControls();
  Refresh();
}

// Brings everything but the edits' text into line with the model, so typing that has not been read
// yet survives.
void CEgLfoPage::Refresh() {
  if (!HasWindow()) return;
  ArtSheetModel& model = m_sheet.Model();
  ArtEgLfoValues& v = Values();
  m_infiniteState = v.infinite ? 1 : 0;
  bool filter = true;
  // Only the second page depends on the filter. Numbers 1524 and 1530, the Apply and MODE buttons,
  // are left out: Apply follows the changed bits, and MODE stays usable. The loop enables controls
  // wholesale, so the finer rules for the depths and Decay 2 have to come after it.
  if (m_lfo == 2) {
    filter = model.IsFilterOnInTargets(m_state.entire, m_state.similar);
    for (int id = 1500; id <= 1534; ++id)
      if (QWidget* control = Control(id); control && id != 1524 && id != 1530) control->setEnabled(filter);
    m_editGroup->setEnabled(filter);
    m_graphGroup->setEnabled(filter);
    m_graph->setEnabled(filter);
  }
  static_cast<CMixedComboBox*>(Control(Id(1417)))->setCurrentIndex(ClampLfoSource(v.control));
  ApplyDepthRule();
  GiveGraphEnvelope();
  RewriteValueColumn();
  if (m_lfo == 1) static_cast<CMixedCheckButton*>(Control(1407))->SetCheck(v.hold);
  static_cast<CMixedCheckButton*>(Control(Id(1405)))->SetCheck(m_infiniteState);
  static_cast<CMixedCheckButton*>(Control(Id(1418)))->SetCheck(v.flipPhase);
  static_cast<CMixedCheckButton*>(Control(Id(1419)))->SetCheck(v.synch);
  Control(Id(1404))->setEnabled(!v.infinite && filter);
  m_state.mixed = model.GetMixed(Index(), m_state.entire, m_state.similar);
  ShowMixedMarks();
}

// Typed values are read first because Refresh redraws the graph and the value column from Values.
// The refresh also runs after a refused value, since the mixed state depends on the new targets.
void CEgLfoPage::OnTargetsChanged() {
  if (ReadControls()) Values().infinite = m_infiniteState != 0;
  Refresh();
}

// The second page asks again whether the filter is on, because that state lives in the model the
// pages share and may have changed since the last visit.
void CEgLfoPage::Activate() {
  CArtPage::Activate();
  if (m_lfo == 2) Refresh();
}

// The graph stands for several fields at once, so it is marked when at least one bit of its group
// is mixed.
void CEgLfoPage::ShowMixedMarks() {
  ShowFieldMarks();
  m_graph->SetMixed((m_state.mixed & (m_lfo == 1 ? kEg1GraphMixed : kEg2GraphMixed)) != 0);
}

// Returns false, with nothing applied, if an edit is refused. The values are prepared and written
// back before the model call, so the controls show what is applied. Applied comes last because it
// clears the bits the model call uses.
bool CEgLfoPage::Apply() {
  if (!ReadControls()) return false;
  ArtEgLfoValues& v = Values();
  v.infinite = m_infiniteState != 0;
  PrepareEgLfoApply(v);
  WriteControls();
  ArtSheetModel& model = m_sheet.Model();
  if (m_lfo == 1)
    model.ApplyEg1(m_state.changed, m_state.entire, m_state.similar);
  else
    model.ApplyEg2(m_state.changed, m_state.entire, m_state.similar);
  Applied();
  return true;
}

// Replaces a number above 60 with 60, so 75 becomes 60. Text that is not a number stays as it is,
// and ReadEditValue reports it later.
void CEgLfoPage::CapDecay2Edit() {
  auto* edit = static_cast<CMixedEdit*>(Control(Id(1404)));
  bool ok = false;
  if (edit->text().trimmed().toDouble(&ok) > 60.0 && ok) edit->setText("60");
}

// Pressing Enter does not take the focus from the edit, so the cap at loss of focus has not run
// yet and is applied here first.
void CEgLfoPage::OnEnter() {
  CapDecay2Edit();
  Apply();
}

// The event is only observed and still goes to the base class, so the edit handles its loss of
// focus as usual.
bool CEgLfoPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && watched == Control(Id(1404))) CapDecay2Edit();
  return CArtEditsPage::eventFilter(watched, event);
}

// --- EG/LFO3 -------------------------------------------------------------------------------------------

CEg3Page::CEg3Page(CArticulationSheet& sheet) : CArtEditsPage(sheet, kArtPageEg3, "EG/LFO3") {}

// Ties each table row to its value by control number, and a number not listed falls to synch.
// Check buttons carry their own text, so they get no label in the first column.
void CEg3Page::Build() {
  ArtEg3Values& v = m_sheet.Model().Values().eg3;
  auto* page = new QVBoxLayout(this);
  page->addWidget(MakeTitle(1050, "Pitch"));
  auto* grid = new QGridLayout;
  int row = 0;
  for (const ArtControlSpec& spec : Eg3Controls()) {
    QWidget* control = nullptr;
    switch (spec.id) {
      case 1045: control = MakeField(spec, &v.attack, nullptr); break;
      // The depth is an int in the model, but this field works on a double, so m_depth stands
      // between them. It is filled from the model before each WriteControls and cast back after
      // each successful ReadControls.
      case 1051: control = MakeField(spec, &m_depth, nullptr); break;
      case 1043: control = MakeField(spec, &v.frequency, nullptr); break;
      case 1047: control = MakeField(spec, &v.internalDepth, nullptr); break;
      case 1049: control = MakeField(spec, &v.controlDepth, nullptr); break;
      case 1679: {
        control = MakeField(spec, nullptr, &v.control);
        auto* combo = static_cast<CMixedComboBox*>(control);
        for (const char* item : LfoSourceItems(3)) combo->addItem(item);
        connect(combo, &QComboBox::activated, this, [this] { ApplyDepthRule(); });
        break;
      }
      default: control = MakeField(spec, nullptr, &v.synch); break;
    }
    if (spec.kind != ArtControlKind::Check) grid->addWidget(new QLabel(spec.label, this), row, 0);
    grid->addWidget(control, row++, 1);
  }
  page->addLayout(grid);
  page->addWidget(MakeTargetRow(1234, 1235, 1236, "Apply EG/LFO3"));
  page->addStretch();
  v.control = ClampLfoSource(v.control);
  m_depth = v.depth;
  WriteControls();
}

// Stores what has been typed, the depth included, before refreshing for the new targets. A refused
// edit leaves the model's depth alone, but the refresh still runs.
void CEg3Page::OnTargetsChanged() {
  if (ReadControls()) m_sheet.Model().Values().eg3.depth = static_cast<int>(m_depth);
  Refresh();
}

void CEg3Page::ApplyDepthRule() {
  const LfoDepthEnabling e = DepthEnablingForSource(m_sheet.Model().Values().eg3.control);
  Control(1047)->setEnabled(e.internal);
  Control(1049)->setEnabled(e.control);
}

void CEg3Page::Reload() {
  if (!HasWindow()) return;
  ArtEg3Values& v = m_sheet.Model().Values().eg3;
  PrepareEg3Apply(v);  // the same rounding before showing
  m_depth = v.depth;
  WriteControls();
  Refresh();
}

// Sets the source, the depth enabling, synch and the mixed marks from the model. The edits are not
// rewritten, so typed text stays.
void CEg3Page::Refresh() {
  if (!HasWindow()) return;
  ArtEg3Values& v = m_sheet.Model().Values().eg3;
  static_cast<CMixedComboBox*>(Control(1679))->setCurrentIndex(ClampLfoSource(v.control));
  ApplyDepthRule();
  static_cast<CMixedCheckButton*>(Control(1860))->SetCheck(v.synch);
  m_state.mixed = m_sheet.Model().GetMixed(Index(), m_state.entire, m_state.similar);
  ShowMixedMarks();
}

// A refused edit stops here before the model is asked to apply. The depth is copied back ahead of
// PrepareEg3Apply, so that the preparation works on the number just typed.
bool CEg3Page::Apply() {
  if (!ReadControls()) return false;
  ArtEg3Values& v = m_sheet.Model().Values().eg3;
  v.depth = static_cast<int>(m_depth);
  PrepareEg3Apply(v);
  WriteControls();
  m_sheet.Model().ApplyEg3(m_state.changed, m_state.entire, m_state.similar);
  Applied();
  return true;
}

// --- EG mod ----------------------------------------------------------------------------------------------

CEgmodPage::CEgmodPage(CArticulationSheet& sheet) : CArtPage(sheet, kArtPageEgMod, "EG mod") {}

ArtEgModValues::Ext& CEgmodPage::Ext(int eg) {
  return eg == 0 ? m_sheet.Model().Values().egMod.eg1 : m_sheet.Model().Values().egMod.eg2;
}

// Builds the controls of one envelope, 0 for EG1 and 1 for EG2. The table holds five rows for
// each, in the order source, invert, attack, decay, release, so EG2 starts at row 5.
QWidget* CEgmodPage::MakeGroup(const QString& title, int eg) {
  Group& g = m_groups[eg];
  const std::span<const ArtControlSpec> table = EgModControls();
  const ArtControlSpec* specs = &table[static_cast<std::size_t>(eg * 5)];
  const int shift = eg * kEgModEg2Shift;
  auto* box = new QGroupBox(title, this);
  g.box = box;
  auto* grid = new QGridLayout(box);
  g.source = new CMixedComboBox(box);
  for (const ModulationSource& item : ModulationSourceList()) g.source->addItem(QString::fromStdString(item.text));
  Register(specs[0].id, g.source);
  connect(g.source, &QComboBox::activated, this, [this, eg](int position) { SourceChosen(eg, position); });
  g.invert = new CMixedCheckButton("Invert", box);
  Register(specs[1].id, g.invert);
  // The bit constants are those of EG1, and EG2 uses the same ones moved up by kEgModEg2Shift. The
  // sliders below take their bits straight from the table without a shift, so EG2's rows there
  // must hold the final bits.
  connect(g.invert, &QAbstractButton::clicked, this, [this, eg, shift] {
    Ext(eg).invert = m_groups[eg].invert->GetCheck();
    MarkChanged(kEgModInvert << shift);
  });
  grid->addWidget(new QLabel("Modulation source", box), 0, 0);
  grid->addWidget(g.source, 0, 1, 1, 2);
  grid->addWidget(g.invert, 0, 3);
  const char* names[3] = {"Attack", "Decay", "Release"};
  for (int i = 0; i < 3; ++i) {
    auto* slider = new CMixedSlider(Qt::Horizontal, box);
    slider->setRange(0, 3);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setTickInterval(1);
    slider->setTickPosition(QSlider::TicksBelow);
    g.sliders[i] = slider;
    Register(specs[2 + i].id, slider);
    const std::uint32_t bit = specs[2 + i].bit;
    // Storing and marking are kept apart: valueChanged stores each new position, while only a
    // user's action sets the bit.
    connect(slider, &QSlider::valueChanged, this, [this, eg, i, bit](int value) {
      ArtEgModValues::Ext& x = Ext(eg);
      (i == 0 ? x.attack : i == 1 ? x.decay : x.release) = value;
    });
    connect(slider, &QSlider::actionTriggered, this, [this, bit] { MarkChanged(bit); });
    grid->addWidget(new QLabel(names[i], box), 1 + i, 0);
    grid->addWidget(new QLabel("off", box), 1 + i, 1);
    grid->addWidget(slider, 1 + i, 2);
    grid->addWidget(new QLabel("max", box), 1 + i, 3);
  }
  return box;
}

void CEgmodPage::Build() {
  auto* page = new QVBoxLayout(this);
  page->addWidget(MakeGroup("EG1 (amplitude) ext control", 0));
  page->addWidget(MakeGroup("EG2 (filter) ext control", 1));
  page->addWidget(MakeTargetRow(1234, 1235, 1894, "Apply EG mod"));
  page->addStretch();
}

// Row 0 turns external control off, clears invert and locks its button. A higher row turns control
// on and takes its code from the list at the same position, so the combo box must stay in the
// list's order. Without a selection (-1) the source is switched off and nothing is marked.
void CEgmodPage::SourceChosen(int eg, int position) {
  ArtEgModValues::Ext& x = Ext(eg);
  Group& g = m_groups[eg];
  const auto list = ModulationSourceList();
  if (position < 0) {
    x.on = 0;
    x.source = 0;
    return;
  }
  if (position == 0) {
    x.on = 0;
    x.source = 0;
    x.invert = 0;
    g.invert->SetCheck(0);
    g.invert->setEnabled(false);
  } else {
    x.on = 1;
    x.source = list[static_cast<std::size_t>(position)].code;
    g.invert->setEnabled(true);
    g.invert->SetCheck(x.invert);
  }
  MarkChanged(kEgModSource << (eg * kEgModEg2Shift));
}

void CEgmodPage::Reload() {
  if (!HasWindow()) return;
  Refresh();
  m_apply->setEnabled(false);
}

// Shows both envelopes from the model. EG2's whole box follows the filter in the chosen targets.
// Invert shows as unchecked while a source is off, but the stored number is not altered.
void CEgmodPage::Refresh() {
  if (!HasWindow()) return;
  const bool filter = m_sheet.Model().IsFilterOnInTargets(m_state.entire, m_state.similar);
  m_groups[1].box->setEnabled(filter);
  for (int eg = 0; eg < 2; ++eg) {
    Group& g = m_groups[eg];
    const ArtEgModValues::Ext& x = Ext(eg);
    g.source->setCurrentIndex(ModulationSourcePosition(x.on != 0, x.source));
    g.invert->setEnabled(x.on && (eg == 0 || filter));
    g.invert->SetCheck(x.on ? x.invert : 0);
    const int amounts[3] = {x.attack, x.decay, x.release};
    for (int i = 0; i < 3; ++i) {
      // The sliders run from 0 to 3, and setValue limits what it is given. Blocking the signal
      // keeps a limited number from being written back into the model just by showing it.
      QSignalBlocker block(g.sliders[i]);
      g.sliders[i]->setValue(amounts[i]);
    }
  }
  m_state.mixed = m_sheet.Model().GetMixed(Index(), m_state.entire, m_state.similar);
  ShowMixedMarks();
}

// Shifting the mixed bits right brings EG2's onto EG1's positions, so one set of constants serves
// both groups; for EG1 the shift is 0.
void CEgmodPage::ShowMixedMarks() {
  for (int eg = 0; eg < 2; ++eg) {
    const std::uint32_t m = m_state.mixed >> (eg * kEgModEg2Shift);
    Group& g = m_groups[eg];
    g.source->SetMixed(m & kEgModSource);
    g.invert->SetMixed(m & kEgModInvert);
    const std::uint32_t bits[3] = {kEgModAttack, kEgModDecay, kEgModRelease};
    for (int i = 0; i < 3; ++i) g.sliders[i]->SetMixed(m & bits[i]);
  }
}

// EG2's box depends on the filter state in the shared model, so it is looked up again on each
// activation.
void CEgmodPage::Activate() {
  CArtPage::Activate();
  Refresh();
}

// There is no text to check, so this always succeeds. Source and invert were stored when they were
// clicked; the amounts are taken from the sliders and so lie within 0 to 3.
bool CEgmodPage::Apply() {
  for (int eg = 0; eg < 2; ++eg) {
    ArtEgModValues::Ext& x = Ext(eg);
    x.attack = m_groups[eg].sliders[0]->value();
    x.decay = m_groups[eg].sliders[1]->value();
    x.release = m_groups[eg].sliders[2]->value();
  }
  m_sheet.Model().ApplyEgMod(m_state.changed, m_state.entire, m_state.similar);
  Applied();
  return true;
}

}  // namespace orbiedit
