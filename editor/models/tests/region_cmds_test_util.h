// Seams of the region commands' tests: the keyboard graph's parent and the view around the
// commands.
#pragma once

#include "editor/models/region_cmds.h"
#include "editor/models/region_notify.h"

namespace orbiedit::cmdtest {

// Answers the case-mask request with case 0 and keeps nothing.
class QuietSink : public IRegionNoticeSink {
 public:
  std::intptr_t Send(const void*, RegionNoticeCode code, std::intptr_t, std::intptr_t) override {
    return code == kNoticeCaseMaskRequest ? 1 : 0;
  }
  void Post(const void*, RegionNoticeCode, std::intptr_t, std::intptr_t) override {}
  RegionSelection GetRegionSelection() const override { return {}; }
  std::uint32_t GetCaseMask() const override { return 1; }
};

class CountingHost : public IRegionCmdHost {
 public:
  int CurrentSample() const override { return sample; }
  int CurrentCase() const override { return currentCase; }
  void Repaint() override { ++repaints; }
  void UpdateOtherViews() override { ++otherViews; }
  int sample = -1;
  int currentCase = 0;
  int repaints = 0;
  int otherViews = 0;
};

}  // namespace orbiedit::cmdtest
