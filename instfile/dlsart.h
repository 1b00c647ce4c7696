// Plain DLS articulation as regions and instruments of DLS files carry it: the 49 values
// of the first "art1"/"art2" connection block of an articulation list, and the
// condition chunks ("cdl ") that decide whether a list applies.
#pragma once

#include <cstdint>

#include "platform/base/base.h"
#include "platform/riff/riff.h"

inline constexpr int kDlsArtValues = 49;

// Indexes of the values the conversion into cells uses (times in seconds, levels in
// percent, pitches in cents, the filter cutoff in hertz).
enum DlsArtIndex : int {
    kDlsLfoFrequency = 0,
    kDlsEg1Delay = 4,
    kDlsEg1Attack = 5,
    kDlsEg1Hold = 6,
    kDlsEg1Decay = 7,
    kDlsEg1Sustain = 8,
    kDlsEg1Release = 9,
    kDlsEg2Delay = 14,
    kDlsEg2Attack = 15,
    kDlsEg2Hold = 16,
    kDlsEg2Decay = 17,
    kDlsEg2Sustain = 18,
    kDlsEg2Release = 19,
    kDlsFilterCutoff = 23,
    kDlsFilterQ = 24,
    kDlsEg2ToCutoff = 28,
    kDlsKeyToCutoff = 30,
    kDlsLfoToPitch = 40,
    kDlsLfoToPitchModWheel = 41,
    kDlsLfoToPitchPressure = 42,
    kDlsEg2ToPitch = 43,
    kDlsPan = 44,
};

struct DlsArticulationBlock {
    double value[kDlsArtValues];
};

// Every value to its default.
void InitArticulationBlock(DlsArticulationBlock* block);
// Reads one "art1"/"art2" body (chunkSize bytes) at the stream's position into the
// block; a later connection for the same value replaces an earlier one. 0 for a header
// below 8 bytes or no connections, and, with "Error reading articulation chunk", for a
// header or record that the chunk does not hold. `level` (1 or 2) is not used.
int ReadConnectionBlock(DlsArticulationBlock* block, HMMIO h, DWORD chunkSize, int level);
// Evaluates the "cdl " body (chunkSize bytes) at the stream's position: 1 when the
// chunks it guards apply.
int EvaluateCdlChunk(HMMIO h, DWORD chunkSize);

// The "cdl " chunk that a list directly holds, evaluated: 1 when the list applies (also
// when it has none). The stream's position is left where it was.
int ListConditionHolds(HMMIO h, const MMCKINFO* list);
// An articulation list (LIST "lart"/"lar2"): null when its condition excludes it or it
// has no readable "art1"/"art2"; else the first such block, read over the defaults.
DlsArticulationBlock* ReadDlsArticulationList(HMMIO h, const MMCKINFO* list);
