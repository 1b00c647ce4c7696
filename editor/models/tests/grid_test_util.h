// What the grids' tests share: a sink that records the notices, a scripted articulation sheet,
// and a document holding one region with the dimensions a test asks for.
#pragma once

#include <string>
#include <vector>

#include "editor/document/tests/doc_test_util.h"
#include "editor/models/grid_case_sheet.h"
#include "editor/models/region_notify.h"
#include "instfile/instrument.h"
#include "instfile/region.h"

namespace gridtest {

struct Notice {
  bool posted;
  orbiedit::RegionNoticeCode code;
  std::intptr_t wparam;
  std::intptr_t lparam;
  bool operator==(const Notice&) const = default;
};

// Once this operator exists, a failed comparison of notices prints them readably. Only the code is
// in hex; std::dec restores the stream before wparam and lparam, which would otherwise print in
// hex too.
inline std::ostream& operator<<(std::ostream& os, const Notice& n) {
  return os << (n.posted ? "post " : "send ") << std::hex << "0x" << n.code << std::dec << " (" << n.wparam << ", "
            << n.lparam << ")";
}

// Stands in for the region window and keeps both kinds of notice in one list, so their relative
// order can be checked. Send answers 0, and the selection and case mask are fixed at empty and 0.
class RecordingSink : public orbiedit::IRegionNoticeSink {
 public:
  std::intptr_t Send(const void*, orbiedit::RegionNoticeCode code, std::intptr_t w, std::intptr_t l) override {
    notices.push_back({false, code, w, l});
    return 0;
  }
  void Post(const void*, orbiedit::RegionNoticeCode code, std::intptr_t w, std::intptr_t l) override {
    notices.push_back({true, code, w, l});
  }
  orbiedit::RegionSelection GetRegionSelection() const override { return {}; }
  std::uint32_t GetCaseMask() const override { return 0; }

  // Swapping leaves the record empty, so each call returns just the notices since the last one.
  // Call it once after setup to drop the setup's own notices.
  std::vector<Notice> Take() {
    std::vector<Notice> out;
    out.swap(notices);
    return out;
  }
  std::vector<Notice> notices;
};

class ScriptedSheet : public orbiedit::ICaseSheet {
 public:
  bool IsSheetVisible() const override { return visible; }
  void EnableSheet(bool on) override { enabled = on; }
  void LoadCase(int caseIndex, CVoxWave* wave) override { loads.push_back({caseIndex, wave}); }
  void RefreshPages() override { ++refreshes; }

  bool visible = true;
  bool enabled = false;
  std::vector<std::pair<int, CVoxWave*>> loads;
  int refreshes = 0;
};

// One instrument with one or more regions over the keyboard, each case its own wave.
class GridDocTest : public doctest::DocTest {
 protected:
  // Case c plays wave c, and the case count is 2 to the sum of the bits: dimensions of 2 and 1
  // bits give 8 cases on waves 0 to 7. Several regions repeat the same numbering, so they share
  // waves. Region 0 becomes the current one and is returned.
  CVoxRegion& OpenRegion(std::vector<orbi::testing::OrbDimension> dims, int regions = 1) {
    orbi::testing::OrbPlan plan = orbi::testing::BasicOrbPlan(1, regions, 32);
    for (auto& region : plan.instruments[0].regions) {
      region.dimensions = dims;
      region.caseWaves.clear();
      int bits = 0;
      for (const auto& d : dims) bits += d.bits;
      for (int c = 0; c < (1 << bits); ++c) region.caseWaves.push_back(c);
    }
    CZrDoc& d = OpenPlan(plan);
    CVoxInstrument* inst = d.File().GetInstrument(0);
    d.SetCurrent(inst, inst->GetRegion(0));
    return *inst->GetRegion(0);
  }
  // A slot with no bits is skipped even if its controller matches; -1 means the region has no such
  // dimension.
  static int SlotOf(const CVoxRegion& region, int controller) {
    for (int d = 0; d < kRegionDimensions; ++d)
      if (region.GetDimension(d).controller == controller && region.GetDimension(d).bitCount > 0) return d;
    return -1;
  }
  RecordingSink sink;
};

}  // namespace gridtest
