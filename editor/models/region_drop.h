#pragma once
// Samples and sample groups dropped from the sample tree onto the region view's dimension
// grid, without windows: what is accepted while dragging, the cases a drop reaches, and the
// two mappings (one wave onto those cases, a group onto those cases of every like region).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editor/document/clipboard_formats.h"
#include "editor/models/region_dim_cmds.h"

namespace orbiedit {

inline constexpr char kDropOtherFileText[] = "Dragging samples between files is not supported.";

// What a drag carries, read from its data with the bounded readers.
struct DropData {
  std::optional<clip::IndexPayload> wave;   // "Corvane wave index"
  std::optional<clip::IndexPayload> group;  // "Corvane wavegroup index"
  bool waveFromThisDocument = false;        // the writer's token and the document's serial
  bool groupFromThisDocument = false;
};

// While dragging over the view: nothing outside the grid's client area; a group anywhere on
// it; a wave only from this document, of a pool wave that exists, with a current region of
// the same stereo-ness.
bool AcceptDragOver(const CZrDoc& doc, const DropData& data, bool overGridClient);

// The cases a drop at a grid point reaches (client pixels): none off the cases; every
// selected case when the case under the point is selected; else the cases with that case's
// velocity and stereo bits whose other bits are a selected combination of the case grids.
std::vector<int> DropTargetCases(const DimGridModel& dim, int x, int y);

// One wave onto the target cases of the current region (with its stereo mate), pitch
// tracking 1 for a right-button drag; relinks the region. The caller took the undo.
void MapSample(RegionEditParts& parts, int wave, int x, int y, bool rightButton);
// A group onto the target cases of every region like the current one, by nearest pitch or
// (right button) in name order; relinks the instrument and tells how many regions stayed
// unmapped (string 3004). Returns that count.
int MapSampleGroup(RegionEditParts& parts, int group, int x, int y, bool sequential);

enum class DropResult { Refused, Accepted };
// The drop: a wave is preferred to a group; another document's record is refused with its
// message; a drop outside the grid's window changes nothing; else one undo step (neither
// flag) and the mapping.
DropResult Drop(RegionEditParts& parts, const DropData& data, bool onGrid, int x, int y);

}  // namespace orbiedit
