/*
 * Builds the Filter, Response, Mix/layer and Sampler pages of the articulation sheet and moves
 * values between their controls, the sheet model's working values and the model's apply calls.
 * Build creates the controls and ties most of them to working values by address; Refresh shows the
 * working values, and Apply reads the controls back before calling the model. The first three
 * pages share the changed bits, target choice and mixed marks in m_state, while the Sampler page
 * reads its own edits. Build has to come first: the reload and refresh methods do nothing while
 * HasWindow is false.
 */
#include "editor/views/art_page_widgets.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "editor/document/editor_strings.h"
#include "editor/models/art_values.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_sheet_controls.h"
#include "editor/views/custom_controls.h"
#include "host/core/ui/kit.h"

namespace orbiedit {

namespace ui = orbi::host::ui;

namespace {

// What the unity spin sends the Sampler page while dragged and after a right click.
constexpr int kUnitySpinMoved = 0x8020;

// The focus is set after the prompt has closed, so the user lands in the refused field with its
// text selected, ready to be typed over.
void Refuse(const std::string& text, QLineEdit* edit) {
  orbi::UserPrompt(text, EditorString(IDS_EDITOR_TITLE), MB_OK | MB_ICONEXCLAMATION);
  edit->setFocus();
  edit->selectAll();
}

// Changes only the text colour in a copy of the label's palette, and returns the label so that the
// call can wrap its creation.
QLabel* Blue(QLabel* label) {
  QPalette blue = label->palette();
  blue.setColor(QPalette::WindowText, QColor(0, 0, 127));
  label->setPalette(blue);
  return label;
}

}  // namespace

// --- Filter -----------------------------------------------------------------------------------------

CFilterPage::CFilterPage(CArticulationSheet& sheet) : CArtEditsPage(sheet, kArtPageFilter, "Filter") {}

ArtFilterValues& CFilterPage::Values() { return m_sheet.Model().Values().filter; }

void CFilterPage::Build() {
  ArtFilterValues& v = Values();
  const std::span<const ArtControlSpec> t = FilterControls();
  // The result of FindControl is dereferenced untested, so each id used in this method must have
  // an entry in the FilterControls table.
  auto spec = [&](int id) -> const ArtControlSpec& { return *FindControl(t, id); };
  auto* page = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  int row = 0;
  auto label = [&](const char* text) { return new QLabel(text, this); };

  grid->addWidget(label("Type"), row, 0);
  grid->addWidget(MakeCombo(spec(kIdFilterType), FilterTypeItems(),
                            [this](int code) {
                              // The choice is made on the whole set of filter values, so the Turbo
                              // box is shown again from them, and enabling is worked out
                              // afterwards from the new state. The returned bits tell which values
                              // to mark as changed.
                              const std::uint32_t bits = ChooseFilterType(Values(), code);
                              static_cast<CMixedCheckButton*>(Control(kIdTurbo))->SetCheck(Values().turbo);
                              ApplyEnabling(false);
                              MarkChanged(bits);
                            }),
                  row, 1);
  CMixedCheckButton* turbo = MakeCheck(spec(kIdTurbo), &v.turbo);
  // Qt runs slots in the order they were connected, so whatever MakeCheck has tied to the click
  // runs before the enabling is worked out.
  connect(turbo, &QAbstractButton::clicked, this, [this] { ApplyEnabling(false); });
  grid->addWidget(turbo, row++, 2);

  grid->addWidget(label("Cutoff freq"), row, 0);
  grid->addWidget(MakeEdit(spec(kIdCutoff), &v.cutoff, nullptr, FilterSpins()), row++, 1);
  grid->addWidget(label("Fc MIDI ctrl"), row, 0);
  grid->addWidget(MakeCombo(spec(kIdCutoffController), CutoffControllerItems(),
                            [this](int code) {
                              ArtFilterValues& f = Values();
                              // The controller also decides what the minimum cutoff's label says,
                              // so the label, the number and the Invert box are all written again
                              // from the working values before the bits are marked.
                              const std::uint32_t bits = ChooseCutoffController(f, code);
                              m_minimumLabel->setText(MinimumCutoffLabel(f));
                              Edit(kIdMinimumCutoff)->setText(QString::number(f.minimumCutoff));
                              static_cast<CMixedCheckButton*>(Control(kIdCutoffInvert))->SetCheck(f.cutoffInvert);
                              ApplyEnabling(true);
                              MarkChanged(bits);
                            }),
                  row, 1);
  grid->addWidget(MakeCheck(spec(kIdCutoffInvert), &v.cutoffInvert), row++, 2);
  m_minimumLabel = label(MinimumCutoffLabel(v));
  Register(kIdMinimumCutoffLabel, m_minimumLabel);
  grid->addWidget(m_minimumLabel, row, 0);
  grid->addWidget(MakeEdit(spec(kIdMinimumCutoff), &v.minimumCutoff, nullptr, FilterSpins()), row++, 1);

  grid->addWidget(label("Resonance"), row, 0);
  grid->addWidget(MakeEdit(spec(kIdResonance), &v.resonance, nullptr, FilterSpins()), row, 1);
  grid->addWidget(MakeCheck(spec(kIdDynamic), &v.dynamic), row++, 2);
  grid->addWidget(label("Res MIDI ctrl"), row, 0);
  grid->addWidget(MakeCombo(spec(kIdResonanceController), ResonanceControllerItems(),
                            [this](int code) {
                              const std::uint32_t bits = ChooseResonanceController(Values(), code);
                              // Of the enabled states, only that of the Resonance edit is updated
                              // here: it is usable while the filter is on and no controller drives
                              // the resonance.
                              Control(kIdResonance)->setEnabled(Values().on && !Values().resonanceControlled);
                              MarkChanged(bits);
                            }),
                  row++, 1);

  grid->addWidget(MakeCheck(spec(kIdKeyboardTracking), &v.keyboardTracking), row, 0);
  grid->addWidget(label("Breakpoint"), row, 1, Qt::AlignRight);
  grid->addWidget(MakeEdit(spec(kIdBreakpoint), &v.breakpoint, nullptr, FilterSpins()), row++, 2);

  auto* velocity = new QGroupBox("Velocity", this);
  auto* vgrid = new QGridLayout(velocity);
  vgrid->addWidget(new QLabel("Vel curve", velocity), 0, 0);
  CMixedComboBox* curve = MakeCombo(spec(kIdFilterCurve), VelocityCurveItems(), [this](int code) {
    // A negative code, as for no selection, is stored as curve 0.
    Values().velocityCurve = std::max(code, 0);
    MarkChanged(kFilterVelocityCurve);
  });
  vgrid->addWidget(curve, 0, 1, 1, 3);
  vgrid->addWidget(new QLabel("Dynamic range", velocity), 1, 0);
  vgrid->addWidget(new QLabel("high", velocity), 1, 1);
  vgrid->addWidget(MakeSlider(spec(kIdFilterRange), &v.velocityRange), 1, 2);
  vgrid->addWidget(new QLabel("low", velocity), 1, 3);
  grid->addWidget(velocity, row++, 0, 1, 3);

  page->addLayout(grid);
  page->addWidget(MakeTargetRow(1234, 1235, 1237, "Apply filter"));
  page->addStretch();
  // The edits get their first texts here, once all of them exist.
  WriteEdits();
}

// Sets the enabled state of the filter controls from one calculation over the working values, so
// those must be up to date before the call. The Invert box is touched only on request: choosing a
// type or clicking Turbo leaves it as it is, while choosing a cutoff controller or refreshing the
// page updates it.
void CFilterPage::ApplyEnabling(bool withInvert) {
  const FilterEnabling e = FilterEnablingFor(Values());
  Control(kIdCutoff)->setEnabled(e.cutoff);
  Control(kIdTurbo)->setEnabled(e.turbo);
  Control(kIdMinimumCutoff)->setEnabled(e.minimumCutoff);
  Control(kIdResonance)->setEnabled(e.resonance);
  Control(kIdDynamic)->setEnabled(e.dynamic);
  Control(kIdKeyboardTracking)->setEnabled(e.keyboardTracking);
  Control(kIdBreakpoint)->setEnabled(e.breakpoint);
  Control(kIdCutoffController)->setEnabled(e.cutoffController);
  Control(kIdResonanceController)->setEnabled(e.resonanceController);
  Control(kIdFilterCurve)->setEnabled(e.velocityCurve);
  if (withInvert) Control(kIdCutoffInvert)->setEnabled(e.invert);
}

// Shows the working values from scratch, edit texts included. The Apply button is disabled last,
// after all the writes, so the page ends up with nothing to apply.
void CFilterPage::Reload() {
  if (!HasWindow()) return;
  WriteEdits();
  Refresh();
  m_apply->setEnabled(false);
}

// Updates everything but the edit texts, which only Reload writes, so that text typed but not yet
// applied is left alone here.
void CFilterPage::Refresh() {
  if (!HasWindow()) return;
  ArtFilterValues& v = Values();
  auto combo = [this](int id) { return static_cast<CMixedComboBox*>(Control(id)); };
  // A filter that is off is shown with code -1 in place of its stored type; the two controller
  // lists treat an unused controller in the same way.
  SelectCode(combo(kIdFilterType), v.on ? v.type : -1, v.on != 0);
  SelectCode(combo(kIdCutoffController), v.cutoffControlled ? v.cutoffController : -1, v.cutoffControlled != 0);
  SelectCode(combo(kIdResonanceController), v.resonanceControlled ? v.resonanceController : -1,
             v.resonanceControlled != 0);
  m_minimumLabel->setText(MinimumCutoffLabel(v));
  SelectCode(combo(kIdFilterCurve), v.velocityCurve, true);
  WriteOthers();
  ApplyEnabling(true);
  // Which values are mixed depends on the targets chosen, so it is asked again on each refresh
  // with the present choice, before the marks are drawn.
  m_state.mixed = m_sheet.Model().GetMixed(Index(), m_state.entire, m_state.similar);
  ShowMixedMarks();
}

bool CFilterPage::Apply() {
  // If a control cannot be read, nothing is applied and the model's targets stay as they were.
  if (!ReadControls()) return false;
  m_sheet.Model().ApplyFilter(m_state.changed, m_state.entire, m_state.similar);
  Applied();
  IArtSheetHost* host = m_sheet.Host();
  // The caution comes after the values have been applied, so it informs but does not hold them
  // back. Without a host the "do not warn" setting counts as off.
  if (ShowsResonanceCaution(Values().resonance, host && host->NoQWarning())) ShowCaution();
  return true;
}

void CFilterPage::ShowCaution() {
  ++m_cautions;
  CWarningOnceDlg dialog(this);
  dialog.SetText(kHighResonanceText);
  dialog.exec();
  // The answer is kept by the host, not by the page; with no host it is dropped and the caution
  // can appear again.
  if (dialog.DontTellAgain())
    if (IArtSheetHost* host = m_sheet.Host()) host->SetNoQWarning(true);
}

// --- Response ---------------------------------------------------------------------------------------

CResponsePage::CResponsePage(CArticulationSheet& sheet) : CArtEditsPage(sheet, kArtPageResponse, "Response") {}

void CResponsePage::Build() {
  ArtResponseValues& v = m_sheet.Model().Values().response;
  const std::span<const ArtControlSpec> t = ResponseControls();
  auto spec = [&](int id) -> const ArtControlSpec& { return *FindControl(t, id); };
  auto* page = new QVBoxLayout(this);
  // Builds one box with a curve list and a range slider, used for both velocity and release
  // velocity. It returns the grid along with the box, so that the caller can add rows below the
  // two made here.
  auto group = [&](const char* title, int curveId, int rangeId, int* curve, int* range, std::uint32_t curveBit) {
    auto* box = new QGroupBox(title, this);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel("Curve", box), 0, 0);
    // The handler outlives this call, so it captures the pointer and the bit by value. The pointer
    // leads into the sheet model's working values, which must therefore stay at the same address
    // as long as the page can be used.
    grid->addWidget(MakeCombo(spec(curveId), VelocityCurveItems(),
                              [this, curve, curveBit](int code) {
                                *curve = std::max(code, 0);
                                MarkChanged(curveBit);
                              }),
                    0, 1, 1, 3);
    grid->addWidget(new QLabel("Dynamic range", box), 1, 0);
    grid->addWidget(new QLabel("high", box), 1, 1);
    grid->addWidget(MakeSlider(spec(rangeId), range), 1, 2);
    grid->addWidget(new QLabel("low", box), 1, 3);
    return std::pair{box, grid};
  };
  // The velocity box alone has a third row, for the curve scaling, so its grid is kept; for the
  // release box below only the box itself is taken.
  auto [velocity, vgrid] = group("Velocity response", kIdVelocityCurve, kIdVelocityRange, &v.velocityCurve,
                                 &v.velocityRange, kResponseVelocityCurve);
  vgrid->addWidget(new QLabel("Curve scaling", velocity), 2, 0);
  vgrid->addWidget(MakeEdit(spec(kIdCurveScaling), &v.curveScaling, nullptr, ResponseSpins()), 2, 1, 1, 3);
  page->addWidget(velocity);
  page->addWidget(group("Release velocity response", kIdReleaseCurve, kIdReleaseRange, &v.releaseCurve,
                        &v.releaseRange, kResponseReleaseCurve)
                      .first);
  auto* decay = new QHBoxLayout;
  decay->addWidget(new QLabel("Release trigger decay", this));
  decay->addWidget(new QLabel("fast", this));
  decay->addWidget(MakeSlider(spec(kIdReleaseTriggerDecay), &v.releaseTriggerDecay));
  decay->addWidget(new QLabel("slow", this));
  page->addLayout(decay);
  page->addWidget(MakeTargetRow(1234, 1235, 1677, "Apply response"));
  page->addStretch();
  WriteEdits();
}

void CResponsePage::Reload() {
  if (!HasWindow()) return;
  WriteEdits();
  Refresh();
}

// Selects the curves and rewrites the other non-edit controls, then asks for the mixed marks. The
// curve scaling's text is not written here but in Reload.
void CResponsePage::Refresh() {
  if (!HasWindow()) return;
  const ArtResponseValues& v = m_sheet.Model().Values().response;
  SelectCode(static_cast<CMixedComboBox*>(Control(kIdVelocityCurve)), v.velocityCurve, true);
  SelectCode(static_cast<CMixedComboBox*>(Control(kIdReleaseCurve)), v.releaseCurve, true);
  WriteOthers();
  m_state.mixed = m_sheet.Model().GetMixed(Index(), m_state.entire, m_state.similar);
  ShowMixedMarks();
}

bool CResponsePage::Apply() {
  // A failed read leaves before the model is called, so the changes stay pending on the page.
  if (!ReadControls()) return false;
  m_sheet.Model().ApplyResponse(m_state.changed, m_state.entire, m_state.similar);
  Applied();
  return true;
}

// --- Mix/layer ----------------------------------------------------------------------------------------

CMiscPage::CMiscPage(CArticulationSheet& sheet) : CArtEditsPage(sheet, kArtPageMix, "Mix/layer") {}

ArtMixValues& CMiscPage::Values() { return m_sheet.Model().Values().mix; }

void CMiscPage::Build() {
  ArtMixValues& v = Values();
  const std::span<const ArtControlSpec> t = MixControls();
  auto spec = [&](int id) -> const ArtControlSpec& { return *FindControl(t, id); };
  auto* page = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  auto label = [&](const char* text) { return new QLabel(text, this); };
  int row = 0;

  grid->addWidget(label("Attenuation"), row, 0);
  // The attenuation is passed as the third argument, the place for a value with decimals; the
  // whole-number edits of this page use the second.
  grid->addWidget(MakeEdit(spec(kIdAttenuation), nullptr, &v.attenuation, MixSpins()), row, 1);
  // The box works on m_plus6, a copy held by the page, and the click handler carries it into the
  // working values. Refresh has to set the copy before it writes the controls.
  CMixedCheckButton* plus6 = MakeCheck(spec(kIdPlus6), &m_plus6);
  connect(plus6, &QAbstractButton::clicked, this, [this] {
    ArtMixValues& m = Values();
    m.plus6 = m_plus6 != 0;
    // Each click on the box, whether it turns it on or off, sets the attenuation back to 0 in both
    // the working value and the edit.
    m.attenuation = 0;
    Edit(kIdAttenuation)->setText("0");
    ApplyAttenEnabling();
  });
  grid->addWidget(plus6, row++, 2);

  grid->addWidget(label("Attn control"), row, 0);
  m_attenControl = new CMixedComboBox(this);
  // Each item carries its code as item data, because the position in the list is not the code;
  // AttenControlChosen reads the code back from there.
  for (const ModulationSource& item : ModulationSourceList())
    m_attenControl->addItem(QString::fromStdString(item.text), item.code);
  Register(kIdAttenControl, m_attenControl);
  // The field is entered without value pointers, since the choice is stored by AttenControlChosen
  // and shown by Refresh.
  m_fields.push_back({&spec(kIdAttenControl), nullptr, nullptr, m_attenControl});
  // Qt sends activated only when the user chooses an item, so setting the index in Refresh does
  // not mark a change.
  connect(m_attenControl, &QComboBox::activated, this, [this](int position) { AttenControlChosen(position); });
  grid->addWidget(m_attenControl, row, 1);
  grid->addWidget(MakeCheck(spec(kIdAttenInvert), &v.attenInvert), row++, 2);
  grid->addWidget(label("Attn CC thresh"), row, 0);
  grid->addWidget(MakeEdit(spec(kIdAttenThreshold), &v.attenThreshold, nullptr, MixSpins()), row++, 1);

  // Pan: the edit holds the signed pan, the working value the byte; the label follows the text.
  grid->addWidget(label("Pan"), row, 0);
  auto* panRow = new QWidget(this);
  auto* panLayout = new QHBoxLayout(panRow);
  panLayout->setContentsMargins(0, 0, 0, 0);
  panLayout->addWidget(MakeEdit(spec(kIdPan), &m_pan, nullptr, MixSpins()));
  m_panLabel = new QLabel(panRow);
  m_panLabel->setMinimumWidth(12);
  Register(kIdPanLabel, m_panLabel);
  panLayout->addWidget(m_panLabel);
  panLayout->addStretch();
  // Qt sends textChanged for text set by the program as well as for typing. That is why writing
  // the edit in Refresh also updates the label and the byte.
  connect(Edit(kIdPan), &QLineEdit::textChanged, this, [this](const QString& text) { PanTextChanged(text); });
  grid->addWidget(panRow, row++, 1);

  grid->addWidget(label("Dim bypass"), row, 0);
  grid->addWidget(MakeCombo(spec(kIdDimBypass), DimensionBypassItems(),
                            [this](int code) {
                              Values().dimensionBypass = std::max(code, 0);
                              MarkChanged(kMixDimensionBypass);
                            }),
                  row++, 1, 1, 2);

  auto* crossfade = new QGroupBox("Crossfade", this);
  auto* xgrid = new QGridLayout(crossfade);
  xgrid->addWidget(new QLabel("in", crossfade), 0, 0);
  xgrid->addWidget(new QLabel("out", crossfade), 1, 0);
  // The four values fill two rows of two: 0 and 1 go to "in", 2 and 3 to "out". For i = 2 the cell
  // is row 1, column 1.
  for (int i = 0; i < 4; ++i) {
    QWidget* edit = MakeEdit(spec(kCrossfadeIds[i]), &v.crossfade[i], nullptr, MixSpins());
    xgrid->addWidget(edit, i / 2, 1 + i % 2);
    Edit(kCrossfadeIds[i])->installEventFilter(this);
    // The field read with back() is the one MakeEdit has just added, so no other field may be
    // created between the two calls.
    connect(m_fields.back().spin, &CAccelSpinButton::positionChanged, this, [this, i] { CrossfadeEdited(i); });
  }
  m_mode = new QToolButton(crossfade);
  m_mode->setIcon(QIcon(QPixmap::fromImage(ArtSheetBitmap(kBitmapCrossfadeMode))));
  m_mode->setIconSize(QSize(24, 16));
  m_mode->setToolTip("MODE");
  Register(kIdMixMode, m_mode);
  connect(m_mode, &QToolButton::clicked, this, [this] {
    if (IArtSheetHost* host = m_sheet.Host()) host->SendCommand(kCmdCrossfadeEditor);
  });
  xgrid->addWidget(m_mode, 0, 3, 2, 1);
  grid->addWidget(crossfade, row++, 0, 1, 3);

  auto* checks = new QGridLayout;
  checks->addWidget(MakeCheck(spec(kIdPitchTrack), &v.pitchTrackingOff, true), 0, 0);
  checks->addWidget(MakeCheck(spec(kIdMsDecode), &v.msDecode), 0, 1);
  checks->addWidget(MakeCheck(spec(kIdSelfMask), &v.selfMask), 1, 0);
  checks->addWidget(MakeCheck(spec(kIdSustainDefeat), &v.sustainDefeat), 1, 1);
  grid->addLayout(checks, row++, 0, 1, 3);

  grid->addWidget(label("Channel offset"), row, 0);
  grid->addWidget(MakeEdit(spec(kIdChannelOffset), &v.channelOffset, nullptr, MixSpins()), row++, 1);
  grid->addWidget(label("Sample start offset"), row, 0);
  grid->addWidget(MakeEdit(spec(kIdStartOffset), &v.startOffset, nullptr, {}), row, 1);
  QWidget* fine = MakeEdit(spec(kIdFineStartOffset), &v.fineStartOffset, nullptr, {});
  // Bits above the 24 kept are dropped.
  m_fields.back().stored = [](double value) {
    return FineStartOffsetBits(static_cast<long long>(std::fmod(value, 16777216.0)));
  };
  Edit(kIdFineStartOffset)->setMaximumWidth(96);
  // Decided once for the run of the editor.
  IArtSheetHost* host = m_sheet.Host();
  // The edit is created and registered even when it stays hidden, so code that looks it up by id
  // finds it either way. Without a host it is hidden.
  Edit(kIdFineStartOffset)->setVisible(host && host->FineStartOffset());
  grid->addWidget(fine, row++, 2);

  page->addLayout(grid);
  page->addWidget(MakeTargetRow(1234, 1235, 1688, "Apply mix/layer"));
  page->addStretch();
}

// Runs on each change of the text, so the side label and the working byte keep up with what is
// typed, before Apply is pressed.
void CMiscPage::PanTextChanged(const QString& text) {
  const PanReading r = ReadPanText(text.toStdString());
  m_panLabel->setText(r.label);
  Values().panByte = PanToByte(r.pan);
}

void CMiscPage::AttenControlChosen(int position) {
  ArtMixValues& m = Values();
  // No selection clears the controller but marks nothing as changed.
  if (position < 0) {
    m.attenControlled = 0;
    m.attenController = 0;
    ApplyAttenEnabling();
    return;
  }
  // A negative code is an item that stands for no controller. It is stored as "not controlled"
  // with controller 0, and unlike an empty selection it is marked as a change.
  const int code = m_attenControl->itemData(position).toInt();
  m.attenControlled = code >= 0 ? 1 : 0;
  m.attenController = code >= 0 ? code : 0;
  ApplyAttenEnabling();
  MarkChanged(kMixAttenController);
}

// A controller takes precedence over the two fixed settings: with one chosen, both the attenuation
// edit and the +6 box are disabled and only Invert is usable. Without one, the +6 box is usable
// and the edit is too unless that box is on.
void CMiscPage::ApplyAttenEnabling() {
  const ArtMixValues& m = Values();
  Control(kIdAttenuation)->setEnabled(!m.attenControlled && !m.plus6);
  Control(kIdPlus6)->setEnabled(!m.attenControlled);
  Control(kIdAttenInvert)->setEnabled(m.attenControlled != 0);
}

// Takes up an edit of one crossfade value. All four texts are read, as the others may hold typed
// text too, then PushCrossfade adjusts the set around the edited index and reports as bits which
// values moved.
void CMiscPage::CrossfadeEdited(int index) {
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = Edit(kCrossfadeIds[i])->text().trimmed().toInt(&ok);
    // Text that is not a number falls back to the working value, so a blank field does not pull
    // its neighbours to 0.
    if (!ok) values[i] = Values().crossfade[i];
  }
  const std::uint32_t moved = PushCrossfade(values, index);
  for (int i = 0; i < 4; ++i) {
    Values().crossfade[i] = values[i];
    // The four change bits lie side by side in the order of the values, so value 2 is tested with
    // kMixCrossfadeInStart shifted by 2. Only the spins of moved values are set again.
    if (moved & (kMixCrossfadeInStart << i)) {
      const Field* f = FindField(kCrossfadeIds[i]);
      f->spin->SetPosition(values[i]);
    }
  }
  if (moved) MarkChanged(moved);
}

bool CMiscPage::eventFilter(QObject* watched, QEvent* event) {
  for (int i = 0; i < 4; ++i) {
    if (watched != Control(kCrossfadeIds[i])) continue;
    // Typed crossfade text takes effect when the focus leaves the edit, not with each key, so
    // half-typed numbers do not push the neighbours.
    if (event->type() == QEvent::FocusOut) CrossfadeEdited(i);
    if (event->type() == QEvent::FocusIn) {
      auto* edit = Edit(kCrossfadeIds[i]);
      // The selection waits for the event loop, because the mouse press that gave the focus would
      // otherwise place the cursor afterwards and clear it. Naming the edit as context cancels the
      // call if the edit is destroyed first.
      QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
    }
  }
  return CArtEditsPage::eventFilter(watched, event);
}

bool CMiscPage::event(QEvent* event) {
  if (event->type() == ui::NotifyEvent::EventType()) {
    const auto* notice = static_cast<ui::NotifyEvent*>(event);
    // When a spin is released, the crossfade it belongs to is found by the spin's control id and
    // pushed like a typed value. Notices of this event type end here whether or not one matched.
    if (notice->Code() == kNoticeSpinReleased)
      for (int i = 0; i < 4; ++i)
        if (const Field* f = FindField(kCrossfadeIds[i]); f && ui::ControlId(f->spin) == notice->ControlId())
          CrossfadeEdited(i);
    return true;
  }
  return CArtEditsPage::event(event);
}

// Enter can arrive while an edit still has the focus, so no FocusOut has taken up its text yet.
// The four crossfades are therefore pushed first, in the order of kCrossfadeEnterOrder, and only
// then applied.
void CMiscPage::OnEnter() {
  for (const int index : kCrossfadeEnterOrder) CrossfadeEdited(index);
  Apply();
}

// Refresh rewrites the edits from the working values, so the controls are read first to keep what
// was typed. If that fails, the page is left as it stands.
void CMiscPage::OnTargetsChanged() {
  if (ReadControls()) Refresh();
}

void CMiscPage::Reload() {
  if (!HasWindow()) return;
  Values().attenuation = RoundToDecimals(Values().attenuation, 2);
  Refresh();
  m_apply->setEnabled(false);
}

void CMiscPage::Refresh() {
  if (!HasWindow()) return;
  ArtMixValues& m = Values();
  ArtSheetModel& model = m_sheet.Model();
  // The index is clamped to the three positions 0 to 2, so an odd stored value still selects an
  // item.
  static_cast<CMixedComboBox*>(Control(kIdDimBypass))->setCurrentIndex(std::clamp(m.dimensionBypass, 0, 2));
  m_attenControl->setCurrentIndex(ModulationSourcePosition(m.attenControlled != 0, m.attenController));
  ApplyAttenEnabling();
  // Depends on the targets, not on the working values, so it has to be worked out again whenever
  // the target choice changes.
  Control(kIdMsDecode)->setEnabled(!model.AreTargetsStereo(m_state.similar));
  // The copy behind the +6 box is set before WriteOthers, which shows it.
  m_plus6 = m.plus6 ? 1 : 0;
  WriteOthers();
  // The pan's text change labels it and keeps the byte.
  m_pan = PanFromByte(m.panByte);
  WriteEdits();
  m_state.mixed = model.GetMixed(Index(), m_state.entire, m_state.similar);
  ShowMixedMarks();
}

bool CMiscPage::Apply() {
  if (!ReadControls()) return false;
  ArtMixValues& m = Values();
  // The pan is taken from the number ReadControls has just stored in m_pan. Both it and the
  // rounded attenuation are settled before WriteEdits, so the edits show what is handed to the
  // model.
  m.panByte = PanToByte(m_pan);
  m.attenuation = RoundToDecimals(m.attenuation, 2);
  WriteEdits();
  m_sheet.Model().ApplyMix(m_state.changed, m_state.entire, m_state.similar);
  Applied();
  return true;
}

// --- Sampler ---------------------------------------------------------------------------------------------

CWsmpPage::CWsmpPage(CArticulationSheet& sheet) : CArtPage(sheet, kArtPageSampler, "Sampler") {}

ArtSamplerValues& CWsmpPage::Values() { return m_sheet.Model().Values().sampler; }

// Gives null for a control that is not a line edit. The callers use the result untested, so they
// may pass only ids registered for edits.
QLineEdit* CWsmpPage::LineEdit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }

void CWsmpPage::Build() {
  auto* page = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Sample:", this), 0, 0);
  m_waveName = Blue(new QLabel(this));
  Register(kIdWaveName, m_waveName);
  grid->addWidget(m_waveName, 0, 1, 1, 3);
  m_compressed = new QLabel("(compressed - loop not editable)", this);
  Register(kIdCompressedNote, m_compressed);
  grid->addWidget(m_compressed, 1, 1, 1, 3);

  // Makes an edit with its spin in a row of their own. The row is returned for the grid and the
  // spin through the last parameter, because the page needs it later to set positions.
  auto spinRow = [&](int editId, const ArtSpinSpec& s, bool dragZone, bool integer, CAccelSpinButton*& spin) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* edit = new QLineEdit(row);
    edit->setMaximumWidth(64);
    Register(editId, edit);
    spin = new CAccelSpinButton(dragZone, row);
    spin->SetRange(s.lower, s.upper);
    spin->SetRightClickStep(s.rightClickStep);
    spin->SetBuddy(edit, integer);
    spin->SetOwner(this);
    Register(s.spinId, spin);
    layout->addWidget(edit);
    layout->addWidget(spin);
    layout->addStretch();
    return row;
  };
  grid->addWidget(new QLabel("Unity note", this), 2, 0);
  // The integer flag is false here, since this edit shows a note's name; the tuning row below
  // passes true for a plain number.
  grid->addWidget(spinRow(kIdUnityNote, SamplerSpins()[0], true, false, m_unitySpin), 2, 1);
  m_unitySpin->SetNotifyMessage(kUnitySpinMoved);
  connect(m_unitySpin, &CAccelSpinButton::positionChanged, this, [this](int note) {
    // Positions outside the 128 MIDI notes are ignored, leaving the last note in place.
    if (note < 0 || note > 127) return;
    Values().unityNote = note;
    LineEdit(kIdUnityNote)->setText(QString::fromStdString(NoteName(note)));
  });
  LineEdit(kIdUnityNote)->installEventFilter(this);
  grid->addWidget(new QLabel("Tuning adjust (cents)", this), 3, 0);
  grid->addWidget(spinRow(kIdTuning, SamplerSpins()[1], true, true, m_tuningSpin), 3, 1);

  auto* loop = new QGroupBox("Loop", this);
  auto* lgrid = new QGridLayout(loop);
  m_loopOn = new QCheckBox("Enable", loop);
  Register(kIdLoopEnable, m_loopOn);
  connect(m_loopOn, &QCheckBox::clicked, this, [this] { EnableLoopEdits(); });
  lgrid->addWidget(m_loopOn, 0, 0);
  const std::pair<int, const char*> edits[] = {{kIdLoopStart, "Start"}, {kIdLoopEnd, "End"}, {kIdLoopLength, "Length"}};
  int r = 1;
  for (const auto& [id, text] : edits) {
    auto* edit = new QLineEdit(loop);
    edit->setMaximumWidth(120);
    Register(id, edit);
    lgrid->addWidget(new QLabel(text, loop), r, 0);
    lgrid->addWidget(edit, r++, 1);
    if (id == kIdLoopLength) {
      edit->setReadOnly(true);
    } else {
      // While Start or End is being typed, the length shown is out of date and reads 0 until the
      // focus leaves the edit and ShowLength works it out. Qt sends textEdited only for the user's
      // typing, so Refresh does not trigger this.
      connect(edit, &QLineEdit::textEdited, this, [this] { LineEdit(kIdLoopLength)->setText("0"); });
      edit->installEventFilter(this);
    }
  }
  lgrid->setColumnStretch(2, 1);
  grid->addWidget(loop, 4, 0, 1, 4);
  m_allSameWave = new QCheckBox("To all cases derived from same sample", this);
  Register(kIdAllSameWave, m_allSameWave);
  grid->addWidget(m_allSameWave, 5, 0, 1, 3);
  m_applySampler = new QPushButton("Apply sampler info", this);
  Register(kIdApplySampler, m_applySampler);
  connect(m_applySampler, &QPushButton::clicked, this, [this] { Apply(); });
  grid->addWidget(m_applySampler, 5, 3);
  page->addLayout(grid);
  page->addStretch();
}

// Shows the sampler values, with a length of 0 meaning no loop. The Enable box is set before
// EnableLoopEdits, which reads it, and the texts are written after the spins, so the unity edit
// ends up with the note's name.
void CWsmpPage::Refresh() {
  if (!HasWindow()) return;
  const ArtSamplerValues& s = Values();
  m_waveName->setText(QString::fromStdString(s.waveName));
  m_compressed->setVisible(s.compressed);
  const bool looped = s.loop.lengthFrames != 0;
  m_loopOn->setChecked(looped);
  const unsigned long long start = looped ? s.loop.startFrame : 0;
  const unsigned long long length = looped ? s.loop.lengthFrames : 0;
  LineEdit(kIdLoopStart)->setText(QString::number(start));
  // End is the last frame inside the loop: start 100 and length 50 give 149. Without a loop it is
  // 0, as 0 + 0 - 1 would wrap round in unsigned arithmetic.
  LineEdit(kIdLoopEnd)->setText(QString::number(looped ? start + length - 1 : 0));
  LineEdit(kIdLoopLength)->setText(QString::number(length));
  m_loopOn->setEnabled(!s.compressed);
  EnableLoopEdits();
  m_unitySpin->SetPosition(s.unityNote);
  m_tuningSpin->SetPosition(s.fineTune);
  LineEdit(kIdUnityNote)->setText(QString::fromStdString(NoteName(s.unityNote)));
  LineEdit(kIdTuning)->setText(QString::number(s.fineTune));
}

void CWsmpPage::EnableLoopEdits() {
  // A compressed sample keeps the loop edits disabled even when the box is checked to show an
  // existing loop.
  const bool on = m_loopOn->isChecked() && !Values().compressed;
  Control(kIdLoopStart)->setEnabled(on);
  Control(kIdLoopEnd)->setEnabled(on);
  Control(kIdLoopLength)->setEnabled(on);
}

// Text that is not a number reads as 0 here, so a half-filled pair still gives a length to show.
void CWsmpPage::ShowLength() {
  const long long start = LineEdit(kIdLoopStart)->text().trimmed().toLongLong();
  const long long end = LineEdit(kIdLoopEnd)->text().trimmed().toLongLong();
  LineEdit(kIdLoopLength)->setText(QString::number(LoopLengthShown(start, end)));
}

void CWsmpPage::UnityEdited() {
  QLineEdit* edit = LineEdit(kIdUnityNote);
  // A readable note goes to the working value and the spin. In either case the edit is rewritten
  // from the working value, which gives a valid entry its standard spelling and replaces a bad one
  // with the last good note.
  const int note = CVoxWave::StringToNotenum(edit->text().trimmed().toStdString().c_str());
  if (note >= 0 && note <= 127) {
    Values().unityNote = note;
    m_unitySpin->SetPosition(note);
  }
  edit->setText(QString::fromStdString(NoteName(Values().unityNote)));
}

bool CWsmpPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // The filter only looks on: the event is still handed to the base class, so the edits handle
    // their focus as usual.
    if (watched == Control(kIdUnityNote)) UnityEdited();
    if (watched == Control(kIdLoopStart) || watched == Control(kIdLoopEnd)) ShowLength();
  }
  return CArtPage::eventFilter(watched, event);
}

bool CWsmpPage::event(QEvent* event) {
  if (event->type() == ui::NotifyEvent::EventType()) {
    const auto* notice = static_cast<ui::NotifyEvent*>(event);
    // Takes the note from the spin's own notice, with the same 0-127 limit as the position handler
    // in Build. Other notices of this event type are consumed without effect.
    if (notice->Code() == kUnitySpinMoved && notice->Argument() >= 0 && notice->Argument() <= 127) {
      Values().unityNote = notice->Argument();
      LineEdit(kIdUnityNote)->setText(QString::fromStdString(NoteName(Values().unityNote)));
    }
    return true;
  }
  return CArtPage::event(event);
}

// Apply does not read the unity edit but sends the working note, so UnityEdited has to run before
// it or a name typed just before Enter would be lost.
void CWsmpPage::OnEnter() {
  ShowLength();
  UnityEdited();
  Apply();
}

bool CWsmpPage::Apply() {
  if (!HasWindow()) return false;
  bool ok = false;
  const long long tuning = LineEdit(kIdTuning)->text().trimmed().toLongLong(&ok);
  // 8401 lies just outside the permitted range. Unreadable text and numbers that are too large
  // both become this value, so they reach the check as out of range and not as a valid 0.
  const int tuningValue = ok && tuning >= -8400 && tuning <= 8400 ? static_cast<int>(tuning) : 8401;
  // Start and End are unsigned: text that is no such number reads as 0.
  auto unsignedOf = [this](int id) {
    bool good = false;
    const qulonglong value = LineEdit(id)->text().trimmed().toULongLong(&good);
    // A number beyond 32 bits also becomes 0 instead of being cut: 4294967296 gives 0, and so does
    // 4294967301, not 5.
    return good && value <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(value) : 0u;
  };
  const std::uint32_t start = unsignedOf(kIdLoopStart), end = unsignedOf(kIdLoopEnd);
  ArtSamplerValues& s = Values();
  // Tuning and loop are checked together before either is stored, so a refusal leaves both working
  // values unchanged and puts the user in the field at fault.
  const SamplerCheck check = CheckSamplerApply(tuningValue, start, end, m_loopOn->isChecked(), s.sampleCount);
  switch (check.refused) {
    case SamplerField::Tuning: Refuse(check.message, LineEdit(kIdTuning)); return false;
    case SamplerField::LoopStart: Refuse(check.message, LineEdit(kIdLoopStart)); return false;
    case SamplerField::LoopEnd: Refuse(check.message, LineEdit(kIdLoopEnd)); return false;
    case SamplerField::None: break;
  }
  s.fineTune = tuningValue;
  // The loop is stored as the check worked it out, not as typed; the Refresh below then shows
  // these stored values in the edits.
  s.loop = check.loop;
  m_sheet.Model().ApplySampler(m_allSameWave->isChecked());
  Refresh();
  return true;
}

}  // namespace orbiedit
