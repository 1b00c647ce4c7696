#pragma once
// The articulation sheet's fixture instrument and a scripted region view.
//
// Instrument 0 ("Sheet", bank 2, patch 3): regions 0-2 alike (a stereo dimension and one
// velocity bit: four cases, two stereo pairs, the stereo sine), region 3 unlike them (two
// velocity bits, mono, the mono sine). Instrument 1 ("Other", patch 4) plays the mono sine
// too, so a sampler Apply to every case of that wave reaches it.

#include <cstdint>
#include <vector>

#include "editor/document/tests/doc_test_util.h"
#include "editor/models/region_notify.h"
#include "testing/orb_fixture.h"

namespace orbiedit::arttest {

inline orbi::testing::OrbPlan SheetPlan() {
  namespace rt = orbi::testing;
  rt::OrbPlan plan;
  rt::OrbWave mono = rt::SineOrbWave(100);
  mono.name = "Mono sine";
  rt::OrbWave stereo = rt::SineOrbWave(100);
  stereo.name = "Stereo sine";
  stereo.channels = 2;
  const std::vector<std::uint8_t> bytes = rt::OrbWaveData(mono);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto s = static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8);
    stereo.samples.push_back(s);
    stereo.samples.push_back(s);
  }
  plan.waves = {mono, stereo};
  rt::OrbInstrument sheet;
  sheet.name = "Sheet";
  sheet.bank = 2;
  sheet.patch = 3;
  for (int r = 0; r < 3; ++r)
    sheet.regions.push_back({r * 32, r * 32 + 31, {{128, 1}, {130, 1}}, {1}});
  sheet.regions.push_back({96, 127, {{130, 2}}, {0}});
  rt::OrbInstrument other;
  other.name = "Other";
  other.bank = 2;
  other.patch = 4;
  other.regions.push_back({0, 127, {}, {0}});
  plan.instruments = {sheet, other};
  return plan;
}

// The region view as the sheet sees it: scripted selections, notices recorded.
class ScriptedRegionView : public IRegionNoticeSink {
 public:
  struct Notice {
    const void* sender;
    RegionNoticeCode code;
    std::intptr_t wparam, lparam;
  };
  std::intptr_t Send(const void* sender, RegionNoticeCode code, std::intptr_t w, std::intptr_t l) override {
    notices.push_back({sender, code, w, l});
    return 0;
  }
  void Post(const void* sender, RegionNoticeCode code, std::intptr_t w, std::intptr_t l) override {
    notices.push_back({sender, code, w, l});
  }
  RegionSelection GetRegionSelection() const override { return regions; }
  std::uint32_t GetCaseMask() const override { return cases; }

  RegionSelection regions;
  std::uint32_t cases = 0;
  std::vector<Notice> notices;
};

// A document of SheetPlan open, region 0 selected with cases 0 and 1.
class SheetDocTest : public doctest::DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    d = &OpenPlan(SheetPlan());
    inst = d->File().GetInstrument(0);
    view.regions.Set(0, true);
    view.cases = 0b0011;
  }
  CVoxSubregion* Cell(int r, int c) const { return inst->GetRegion(r)->GetSubregion(c); }
  CVoxWave* Wave(int r, int c) const { return d->GetWave(inst->GetRegion(r)->GetWaveIndex(c)); }

  CZrDoc* d = nullptr;
  CVoxInstrument* inst = nullptr;
  ScriptedRegionView view;
};

}  // namespace orbiedit::arttest
