// Turning the articulation of plain DLS regions and SoundFont zones into cell values:
// the steps both conversions share (not exported).
#pragma once

#include "instfile/subregion.h"
#include "platform/base/base.h"

namespace vox {

// A pan in percent (negative to the left, -50..50 the full range) as a cell's pan byte.
BYTE PanPercentToByte(double percent);
// Sets the cell's pan byte.
void SetPanByte(CVoxSubregion& cell, BYTE pan);

// EG1 from an amplitude envelope: attack, decay 1 and release in seconds, the sustain
// level as a linear percentage. A sustain below 0.1 % becomes 25 % with a decay 2 of
// 3.5 x decay 1 (at most 60 s) and a shorter decay 1; one below 100 % shortens decay 1
// to 0.4 of it. The release is halved.
void SetEg1FromEnvelope(CVoxSubregion& cell, double attack, double decay1, double sustainPercent, double release);

// EG2 pre-attack and sustain levels and the filter from a cutoff in hertz, the EG2
// swing of the cutoff in cents and the EG2 sustain level in percent. True when the
// filter was switched on (lowpass, cutoff 1..127 with 127 at 10 kHz and 32 steps an
// octave); the caller then sets its resonance.
bool SetFilterFromEnvelope(CVoxSubregion& cell, double cutoffHz, double eg2ToCutoffCents, double eg2Sustain);

}  // namespace vox
