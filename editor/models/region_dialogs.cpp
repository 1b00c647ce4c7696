/*
 * Works out what a change to one dimension of a region would allow and cost, and keeps the
 * dimension dialog's working values until OK. DimensionDlgModel copies the slot's state when
 * built, then the Choose methods keep controller, bit count and visible buttons in step. Ok runs
 * the checks that can stop a stereo change, and Finish brings the results into their final form.
 * The model only reads the region; the caller applies the results. DroppedCases and FitStateNames
 * follow the same keep-lower or keep-higher rule, so the surviving names belong to the surviving
 * cases.
 */
#include "editor/models/region_dialogs.h"

#include <algorithm>
#include <cstdio>

#include "editor/document/editor_strings.h"
#include "instfile/instrument.h"
#include "instfile/region.h"

namespace orbiedit {

namespace {
constexpr int kLayer = DIMCTRL_LAYER;
}

// The slot's own bits are added back because editing it may reuse them. With bit counts 1, 2, 1,
// 0, 0 and slot 1, this gives 5 - 4 + 2 = 3.
int AvailableBits(const CVoxRegion& region, int slot) {
  int used = 0;
  for (int d = 0; d < kRegionDimensions; ++d) used += region.GetDimension(d).bitCount;
  return kMaxDimensionBits - used + region.GetDimension(slot).bitCount;
}

ResolutionButtons ResolutionButtonsFor(int available, int controller, bool stereoRegion, int fixed) {
  ResolutionButtons b;
  b.labels = {"None", "1 bit (2 splits)", "2 bits (4 splits)", "3 bits (8 splits)", "4 bits (16 splits)",
              "5 bits (32 splits)"};
  for (int bits = 0; bits <= kMaxDimensionBits; ++bits) {
    // Zero bits stays enabled whatever is free, so a dimension can always be removed.
    b.enabled[static_cast<std::size_t>(bits)] = bits == 0 || bits <= available;
    b.visible[static_cast<std::size_t>(bits)] = true;
  }
  // Layers stop at 3 bits (8 splits), or 2 bits (4 splits) in a stereo region.
  if (controller == kLayer) {
    b.visible[4] = b.visible[5] = false;
    if (stereoRegion) b.visible[3] = false;
  }
  if (fixed == DIMCTRL_VELOCITY) {
    b.heading = "Velocity Splits";
    b.stateNames = false;
  } else if (fixed == DIMCTRL_STEREO) {
    b.heading = "Stereo/Mono";
    b.stateNames = false;
    b.keepHigher = "Left articulation";
    b.keepLower = "Right articulation";
    b.labels[0] = "Mono";
    b.labels[1] = "Stereo";
    for (int bits = 2; bits <= kMaxDimensionBits; ++bits) b.visible[static_cast<std::size_t>(bits)] = false;
  }
  return b;
}

std::vector<int> DimensionControllerList(int available, const std::array<int, 4>& others) {
  std::vector<int> codes{0};
  if (available < 1) return codes;
  for (int code : NamedControllerCodes()) {
    if (code < 1 || code > 133 || code == 11 || code == DIMCTRL_STEREO || code == DIMCTRL_VELOCITY) continue;
    // Unused entries of others are -1 and match nothing, as codes below 1 are already skipped.
    if (std::find(others.begin(), others.end(), code) != others.end()) continue;
    codes.push_back(code);
  }
  return codes;
}

std::uint32_t DroppedCases(int startBit, int bits, int newBits, bool keepLower) {
  const int k = bits - newBits;
  if (k <= 0) return 0;
  // The bits given up are the lowest ones of the slot. Going from 2 bits to 1 at start bit 1 gives
  // k = 1 and a mask of 2: keeping lower drops cases 2, 3, 6, 7 and so on, keeping higher drops 0,
  // 1, 4, 5 and so on. The set covers all 32 possible cases, however many the region has.
  const std::uint32_t dropped = ((1u << k) - 1u) << startBit;
  std::uint32_t set = 0;
  for (std::uint32_t c = 0; c < 32; ++c) {
    const bool drop = keepLower ? (c & dropped) != 0 : (c & dropped) != dropped;
    if (drop) set |= 1u << c;
  }
  return set;
}

std::string InstrumentClassLine(const CVoxInstrument& instrument, int poolSize, const CVoxRegion* region, bool like,
                                std::uint32_t dropped) {
  const int count = instrument.GetSampleCount(poolSize, region, like ? 1 : 0, region ? dropped : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%d MB (%d discreet samples)", static_cast<int>(CVoxInstrument::GetMemRequired(count)),
                count);
  return text;
}

std::vector<std::string> FitStateNames(const std::vector<std::string>& names, int bits, bool keepLower) {
  const std::size_t n = std::size_t{1} << std::clamp(bits, 0, kMaxDimensionBits);
  const std::size_t m = names.size();
  if (n == 1) return {};
  if (m == 0) return std::vector<std::string>(n);
  std::vector<std::string> out = names;
  if (n < m) {
    const std::size_t r = m / n;
    // Takes one name from each group of r. Four names A, B, C, D cut to two give A, C when keeping
    // lower and B, D when keeping higher.
    for (std::size_t i = 0; i < n; ++i) out[i] = names[i * r + (keepLower ? 0 : r - 1)];
    out.resize(n);
  } else if (m < n) {
    out.resize(n);
    const std::size_t r = n / m;
    // Runs from the end so that a name is read before its place is overwritten: A, B spread over
    // four entries become A, A, B, B. Going upwards would replace B with A first.
    for (std::size_t i = n; i-- > 0;) out[i] = out[i / r];
  }
  return out;
}

std::vector<std::string> StateNamesFromFields(const std::vector<std::string>& fields, int bits) {
  const std::size_t n = bits <= 0 ? 1 : std::size_t{1} << std::min(bits, kMaxDimensionBits);
  std::vector<std::string> out(n);
  for (std::size_t i = 0; i < n && i < fields.size(); ++i) out[i] = fields[i].substr(0, kStateNameChars);
  return out;
}

DimensionDlgModel::DimensionDlgModel(const CVoxRegion& region, int slot, const std::array<int, 4>& others, int fixed)
    : m_region(region), m_slot(slot), m_fixed(fixed) {
  const orbi::kx::tagKXDimension d = region.GetDimension(slot);
  m_available = AvailableBits(region, slot);
  m_startBits = m_bits = d.bitCount;
  m_startBit = d.startBit;
  m_controller = d.controller;
  m_stereo = region.IsStereo() != 0;
  const char* name = region.GetDimensionName(slot);
  m_description = name ? name : "";
  for (int i = 0; i < std::min(region.GetStateNameCount(slot), kStateNameFieldCount); ++i) {
    const char* state = region.GetStateName(slot, i);
    m_names.push_back(state ? state : "");
  }
  // Needs the slot's original controller, so it comes before the reset below, which can set it to
  // 0.
  m_buttons = ResolutionButtonsFor(m_available, m_controller, m_stereo, fixed);
  m_controllers = DimensionControllerList(m_available, others);
  // For a fixed dimension the 0 is only a placeholder, which Ok replaces with the fixed code.
  if (fixed != 0 || m_available < 1 ||
      std::find(m_controllers.begin(), m_controllers.end(), m_controller) == m_controllers.end())
    m_controller = 0;
}

std::uint32_t DimensionDlgModel::Dropped() const { return DroppedCases(m_startBit, m_startBits, m_bits, m_keepLower); }

void DimensionDlgModel::ChooseController(int code) {
  m_controller = code;
  if (code != 0 && m_bits == 0) m_bits = 1;
  // The layer limit would show buttons 2 to 5 again, which the stereo dialog keeps hidden.
  if (m_fixed != 0) return;
  UpdateLayerLimit();
}

void DimensionDlgModel::UpdateLayerLimit() {
  // Undoes an earlier layer limit before a new one is applied, so leaving the layer controller
  // brings the buttons back.
  for (int bits = 2; bits <= kMaxDimensionBits; ++bits) m_buttons.visible[static_cast<std::size_t>(bits)] = true;
  if (m_controller != kLayer) return;
  m_buttons.visible[4] = m_buttons.visible[5] = false;
  m_bits = std::min(m_bits, 3);
  if (m_stereo) {
    m_buttons.visible[3] = false;
    m_bits = std::min(m_bits, 2);
  }
}

void DimensionDlgModel::ChooseResolution(int bits) {
  m_bits = std::clamp(bits, 0, kMaxDimensionBits);
  if (m_bits == 0) {
    if (m_fixed == 0) m_controller = 0;
    return;
  }
  // Bits without a controller would be discarded by Finish, so the first real entry after "(None)"
  // is taken.
  if (m_controller == 0 && m_controllers.size() > 1) m_controller = m_controllers[1];
}

DimensionDlgModel::OkResult DimensionDlgModel::Ok(std::string* word) {
  if (m_fixed != 0) m_controller = m_fixed;
  if (m_controller == DIMCTRL_STEREO) {
    if (m_bits > 0 && m_region.GetLayerCount() > 4) return OkResult::TooManyLayers;
    // Asks only when the region has mappings and would really switch between stereo and mono. The
    // word names the present kind, whose samples would be unmapped. Finish has not run at this
    // point, so the caller must call it after a Yes.
    if (m_region.HasAnyMappings() && (m_bits > 0) != m_stereo) {
      if (word) *word = m_stereo ? "stereo" : "mono";
      return OkResult::AskUnmap;
    }
  }
  Finish();
  return OkResult::Closed;
}

void DimensionDlgModel::Finish() {
  // Bits and controller end up both zero or both set. A fixed dimension reduced to nothing
  // therefore also reports controller 0. Calling this twice changes nothing more.
  if (m_bits == 0) m_controller = 0;
  if (m_controller == 0) m_bits = 0;
  m_names = FitStateNames(m_names, m_bits, m_keepLower);
  if (m_bits == 0) m_description.clear();
}

}  // namespace orbiedit
