#pragma once
// What the dimension grid asks of the articulation sheet. The region view wires the sheet to it.

class CVoxWave;

namespace orbiedit {

class ICaseSheet {
 public:
  virtual ~ICaseSheet() = default;
  virtual bool IsSheetVisible() const = 0;
  // Enabled only while the grid shows a region.
  virtual void EnableSheet(bool enable) = 0;
  // The full case index and its pool wave (null when the case has none).
  virtual void LoadCase(int caseIndex, CVoxWave* wave) = 0;
  virtual void RefreshPages() = 0;
};

}  // namespace orbiedit
