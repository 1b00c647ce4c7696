#pragma once
// For the sheet's tests over the message server (the editor's side: doctest::Editor): the
// cells of a file whose engine copy is out of step.

#include <cstring>
#include <string>

#include "editor/document/tests/live_editor.h"
#include "instfile/vox.h"

namespace orbiedit::arttest {

template <typename Visit>
inline void ForEachCell(const CVoxFile& file, Visit visit) {
  for (int i = 0; i < file.GetInstrumentCount(); ++i)
    for (int r = 0; r < file.GetInstrument(i)->GetRegionCount(); ++r) {
      CVoxRegion* region = file.GetInstrument(i)->GetRegion(r);
      for (int c = 0; c < region->GetSubregionCount(); ++c) visit(i, r, c, *region->GetSubregion(c));
    }
}

// Cells whose engine copy is not what UpdateZrMemory writes for them (or that have none).
inline std::string CellsOutOfStep(const CVoxFile& file) {
  std::string out;
  ForEachCell(file, [&](int i, int r, int c, CVoxSubregion& cell) {
    orbi::kx::tagParameters* engine = cell.GetZrParameters();
    if (!engine) {
      out += " unbound " + std::to_string(i) + "/" + std::to_string(r) + "/" + std::to_string(c);
      return;
    }
    orbi::kx::tagParameters before;
    std::memcpy(&before, engine, sizeof before);
    cell.UpdateZrMemory();
    if (std::memcmp(&before, engine, sizeof before) != 0)
      out += " " + std::to_string(i) + "/" + std::to_string(r) + "/" + std::to_string(c);
  });
  return out;
}

}  // namespace orbiedit::arttest
