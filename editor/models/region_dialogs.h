#pragma once
// The logic of the region editor's dialogs: the dimension dialog (resolution buttons,
// controller list, the case set a reduction drops, OK's checks and the fitting of the state
// names), the state-names fields and the transpose limits.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CVoxInstrument;
class CVoxRegion;

namespace orbiedit {

inline constexpr int kMaxDimensionBits = 5;
inline constexpr int kStateNameFieldFirst = 1320;  // .. 1351
inline constexpr int kStateNameFieldCount = 32;
inline constexpr int kTransposeHalfStepLimit = 127;
inline constexpr int kTransposeHalfStepRightStep = 12;
inline constexpr int kTransposeCentLimit = 50;
inline constexpr int kTransposeCentRightStep = 10;
inline constexpr int kTimedMessageMs = 1500;

inline constexpr char kStereoLayersText[] =
    "You must reduce the layer count to no more than 4 before making this a stereo region";
inline constexpr char kUnmapTextFormat[] = "This will require unmapping all %s samples.  Continue?";

// 5 minus the bits of all five slots plus the slot's own.
int AvailableBits(const CVoxRegion& region, int slot);

// The resolution radio buttons "None", "1 bit" .. "5 bits".
struct ResolutionButtons {
  std::array<bool, kMaxDimensionBits + 1> enabled{};
  std::array<bool, kMaxDimensionBits + 1> visible{};
  std::array<std::string, kMaxDimensionBits + 1> labels{};
  std::string heading;        // empty: hidden
  bool stateNames = true;     // "Edit state names" enabled
  std::string keepHigher = "Higher cases";
  std::string keepLower = "Lower cases";
};
// `fixed` is 0, 130 (velocity splits) or 128 (stereo/mono).
ResolutionButtons ResolutionButtonsFor(int available, int controller, bool stereoRegion, int fixed);

// The combo box's codes: 0 ("(None)"), then with a bit available every named controller but
// 11, 128, 130 and the other slots' codes.
std::vector<int> DimensionControllerList(int available, const std::array<int, 4>& others);

// Cases a reduction of the slot from `bits` to `newBits` leaves out (higher: keep the cases
// whose dropped bits are all set).
std::uint32_t DroppedCases(int startBit, int bits, int newBits, bool keepLower);

// "%d MB (%d discreet samples)" of the instrument with `dropped` cases of the region (and of
// every region like it with `like`) left out; a null region leaves nothing out.
std::string InstrumentClassLine(const CVoxInstrument& instrument, int poolSize, const CVoxRegion* region, bool like,
                                std::uint32_t dropped);

// State names fitted to 2^bits entries (none for 0 bits).
std::vector<std::string> FitStateNames(const std::vector<std::string>& names, int bits, bool keepLower);

// The state-names dialog's OK: 2^bits entries (1 for 0 bits) from the fields, each at most 12
// characters.
std::vector<std::string> StateNamesFromFields(const std::vector<std::string>& fields, int bits);
inline int EnabledStateNameFields(int bits) { return bits <= 0 ? 0 : (1 << std::min(bits, kMaxDimensionBits)); }

// The dimension dialog's working values.
class DimensionDlgModel {
 public:
  DimensionDlgModel(const CVoxRegion& region, int slot, const std::array<int, 4>& others, int fixed);

  const ResolutionButtons& Buttons() const { return m_buttons; }
  const std::vector<int>& Controllers() const { return m_controllers; }
  int Controller() const { return m_controller; }
  int Resolution() const { return m_bits; }
  int Available() const { return m_available; }
  const std::string& Description() const { return m_description; }
  void SetDescription(const std::string& text) { m_description = text.substr(0, 32); }
  std::vector<std::string>& StateNames() { return m_names; }
  bool KeepLower() const { return m_keepLower; }
  void SetKeepLower(bool lower) { m_keepLower = lower; }
  // The reduction buttons are enabled only while the resolution is below the starting one.
  bool ReductionEnabled() const { return m_bits < m_startBits; }
  std::uint32_t Dropped() const;

  void ChooseController(int code);
  void ChooseResolution(int bits);

  enum class OkResult { Closed, TooManyLayers, AskUnmap };
  // OK's checks; AskUnmap names "stereo" or "mono" in `word`. After Closed (or a Yes to the
  // unmap question, with Finish) the results are final.
  OkResult Ok(std::string* word);
  void Finish();

 private:
  void UpdateLayerLimit();

  const CVoxRegion& m_region;
  int m_slot;
  int m_fixed;
  int m_available;
  int m_startBits;
  int m_bits;
  int m_controller;
  int m_startBit;
  bool m_stereo;
  bool m_keepLower = false;
  std::string m_description;
  std::vector<std::string> m_names;
  std::vector<int> m_controllers;
  ResolutionButtons m_buttons;
};

// The transpose dialog's OK: both values in range.
inline bool TransposeValid(int halfSteps, int cents) {
  return halfSteps >= -kTransposeHalfStepLimit && halfSteps <= kTransposeHalfStepLimit &&
         cents >= -kTransposeCentLimit && cents <= kTransposeCentLimit;
}

}  // namespace orbiedit
