#pragma once
// For the sheet's tests over the message server (the editor's side: doctest::Editor): the
// cells of a file whose engine copy is out of step, and a note played into the WAV card.

#include <cstring>
#include <string>

#include "editor/document/tests/live_editor.h"
#include "instfile/vox.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "testing/msgpump_fixture.h"

namespace orbiedit::arttest {

inline constexpr int kWaitMs = 60000;
inline constexpr long long kCardStep = 64 * 1024;

// Plays key 60 on channel 0, held over two card steps, and waits for its end.
inline bool PlayNote(CKx& kx, CMPort& port, const std::string& wav) {
  namespace rt = orbi::testing;
  return rt::WaitWavCardWrote(wav, kCardStep, kWaitMs) && port.SendShortMidiCommand(0x90, 60, 110) &&
         rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs) && port.SendShortMidiCommand(0x80, 60, 0) &&
         rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs) && rt::WaitWavCardWrote(wav, kCardStep, kWaitMs);
}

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
