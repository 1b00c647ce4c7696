#pragma once
// The region view's children (keyboard graph, dimension grid, case grids, articulation sheet)
// never call each other: each tells its parent what changed with one of these notices, and the
// parent brings the others into step.

#include <cstdint>

namespace orbiedit {

enum RegionNoticeCode : std::uint32_t {
  kNoticeRegionChanged = 0x8001,          // sender / 0
  kNoticeCaseGridSelection = 0x8002,      // sender / the grid's current case
  kNoticeVelocityBounds = 0x8003,         // region index / sender; posted
  kNoticeLayoutChanged = 0x8004,          // sender / 0
  kNoticeDimGridSelection = 0x8005,       // full current case / full case mask
  kNoticeValuesDragged = 0x8006,          // 0 / sender
  kNoticeInstrumentChanged = 0x8007,      // 0 / 0
  kNoticeSpinValueChanged = 0x800A,       // accelerated spin button to its dialog
  kNoticeGraphChanged = 0x800B,           // envelope graph to its page
  kNoticeCaseChanged = 0x800C,            // sheet / 0
  kNoticeCaseMaskRequest = 0x800D,        // 0 / 0; answered with the dimension grid's case mask
  kNoticeVelocitySplits = 0x800E,         // region index / sender; posted
  kNoticeSliderMoved = 0x800F,            // to the editor's slider control
  kNoticeKeyboardArrow = 0x8011,          // virtual-key code / 0
  kNoticeDimGridArrow = 0x8012,           // virtual-key code / 0
  kNoticeCaseGridArrow = 0x8013,          // virtual-key code / the sending grid
  kNoticeZoomChanged = 0x8014,            // 0 / new display maximum
};

// 128 bits, one per region of the current instrument.
struct RegionSelection {
  std::uint32_t words[4] = {0, 0, 0, 0};

  bool Test(int region) const {
    return region >= 0 && region < 128 && ((words[region >> 5] >> (region & 31)) & 1u) != 0;
  }
  void Set(int region, bool on) {
    if (region < 0 || region >= 128) return;
    const std::uint32_t bit = 1u << (region & 31);
    words[region >> 5] = on ? (words[region >> 5] | bit) : (words[region >> 5] & ~bit);
  }
  void Clear() { words[0] = words[1] = words[2] = words[3] = 0; }
  bool operator==(const RegionSelection&) const = default;
};
static_assert(sizeof(RegionSelection) == 16);

// The parent of the region view's children. Send answers at once; Post is handled after the
// current event, in order (the velocity-boundary drag posts 0x8003 and 0x800E).
class IRegionNoticeSink {
 public:
  virtual ~IRegionNoticeSink() = default;
  virtual std::intptr_t Send(const void* sender, RegionNoticeCode code, std::intptr_t wparam,
                             std::intptr_t lparam) = 0;
  virtual void Post(const void* sender, RegionNoticeCode code, std::intptr_t wparam,
                    std::intptr_t lparam) = 0;
  // What the articulation sheet asks of the view: the keyboard graph's region selection and
  // the dimension grid's case mask.
  virtual RegionSelection GetRegionSelection() const = 0;
  virtual std::uint32_t GetCaseMask() const = 0;
};

}  // namespace orbiedit

namespace orbiedit {

// A child's command to its parent (the window command message): command id / 0. The case
// grids' captions send 1283 + position, the dimension grid's caption 1288.
inline constexpr RegionNoticeCode kNoticeCommand = static_cast<RegionNoticeCode>(0x0111);

}  // namespace orbiedit
