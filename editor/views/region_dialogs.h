// The region editor's small dialogs: State names (156), Transpose (280) and the timed message
// (273). Their rules are in editor/models/region_dialogs.h.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "editor/models/region_dialogs.h"

class CVoxInstrument;
class CVoxRegion;
class CZrDoc;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace orbiedit {

class CAccelSpinButton;

// Dimension resource (128): controller, resolution, description, state names and reduction
// rule of one slot. After OK the caller reads Model() and ApplyToAll().
class CDimensionDlg final : public QDialog {
  Q_OBJECT
 public:
  CDimensionDlg(CZrDoc& doc, CVoxInstrument& instrument, CVoxRegion& region, int slot, const std::array<int, 4>& others,
                bool applyToAll, int fixed, QWidget* parent = nullptr);
  DimensionDlgModel& Model() { return m_model; }
  bool ApplyToAll() const;
  QComboBox* Controllers() const { return m_combo; }
  QRadioButton* Resolution(int bits) const { return m_bits[static_cast<std::size_t>(bits)]; }
  QLabel* NewClass() const { return m_newClass; }
  QLabel* OriginalClass() const { return m_originalClass; }
  void accept() override;

 private:
  void ShowModel();
  void UpdateClass();

  CZrDoc& m_doc;
  CVoxInstrument& m_instrument;
  CVoxRegion& m_region;
  DimensionDlgModel m_model;
  QLabel* m_heading;
  QLabel* m_comboLabel;
  QComboBox* m_combo;
  QLabel* m_descLabel;
  QLineEdit* m_desc;
  std::array<QRadioButton*, 6> m_bits{};
  QPushButton* m_names;
  QRadioButton* m_higher;
  QRadioButton* m_lower;
  QCheckBox* m_applyAll;
  QLabel* m_originalClass;
  QLabel* m_newClass;
  bool m_showing = false;
};

// State names: 32 fields (1320-1351) in four columns of eight, the first 2^bits enabled.
class CStateNamesDlg final : public QDialog {
  Q_OBJECT
 public:
  CStateNamesDlg(std::vector<std::string>& names, int bits, QWidget* parent = nullptr);
  QLineEdit* Field(int i) const { return m_fields[static_cast<std::size_t>(i)]; }
  void accept() override;

 private:
  std::vector<std::string>& m_names;
  int m_bits;
  std::array<QLineEdit*, 32> m_fields{};
};

// Transpose: half steps (1800, spin 1802: -127..127, right click 12) and cents (1801, spin
// 1803: -50..50, right click 10). OK keeps out-of-range values out.
class CTransposeDlg final : public QDialog {
  Q_OBJECT
 public:
  explicit CTransposeDlg(QWidget* parent = nullptr);
  int HalfSteps() const { return m_halfSteps; }
  int Cents() const { return m_cents; }
  CAccelSpinButton* HalfStepSpin() const { return m_halfSpin; }
  CAccelSpinButton* CentSpin() const { return m_centSpin; }
  void accept() override;

 private:
  QLineEdit* m_halfEdit;
  QLineEdit* m_centEdit;
  CAccelSpinButton* m_halfSpin;
  CAccelSpinButton* m_centSpin;
  int m_halfSteps = 0;
  int m_cents = 0;
};

// A message that ends itself with OK 1500 ms after it opens. The timer can be given (tests).
class CTimedMessageDlg final : public QDialog {
  Q_OBJECT
 public:
  using StartTimer = std::function<void(int ms, std::function<void()> fire)>;
  explicit CTimedMessageDlg(QWidget* parent = nullptr, StartTimer timer = {});
  void SetCaption(const QString& caption) { m_caption = caption; }
  void SetText(const QString& text);
  QLabel* Text() const { return m_text; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  StartTimer m_timer;
  QString m_caption;
  QLabel* m_text;
  bool m_started = false;
};

}  // namespace orbiedit
