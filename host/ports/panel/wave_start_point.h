// The wave start point: the key where the Distributed Wave page places the next wave added to
// its palette instrument. One value for every running copy of the program, in the program's
// shared section "OrbiStud" (its second dword), kept between runs in the Settings value
// WaveStartPoint. No lock: the last writer wins.
#pragma once

namespace orbi::host::ports {

inline constexpr int kDefaultWaveStartPoint = 24;

int GetWaveStartPoint();
void SetWaveStartPoint(int note);
// Settings -> shared section (every keyboard's constructor), and back (its destructor).
void LoadWaveStartPoint();
void StoreWaveStartPoint();

}  // namespace orbi::host::ports
