#pragma once
// The articulation sheet without its windows: the working values of its eight pages, the
// load of a case into them, the target set of an Apply ("Entire region", "Similar regions",
// the region view's selections), the Apply of every page into the current case, the target
// cases and their engine copies, the mixed sets, and the sampler Apply that reaches every case
// of the same wave.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "editor/models/region_notify.h"
#include "instfile/vox.h"

class CZrDoc;

namespace orbiedit {

// Page indexes in tab order.
enum ArtPage : int {
  kArtPageEg1 = 0,
  kArtPageEg2 = 1,
  kArtPageEgMod = 2,
  kArtPageEg3 = 3,
  kArtPageFilter = 4,
  kArtPageResponse = 5,
  kArtPageMix = 6,
  kArtPageSampler = 7,
  kArtPageCount = 8,
};

// The word of ArtFieldMask a page fills; -1 for the Sampler page.
int ArtMaskWord(int page);

// Field bits of one page per word; what CVoxSubregion::CopySubregionArt (mask form) copies.
struct ArtFieldMask {
  std::array<std::uint32_t, kArtMaskWords> words{};
  static ArtFieldMask ForPage(int page, std::uint32_t bits);
  const ULONG* Data() const { return reinterpret_cast<const ULONG*>(words.data()); }
};
static_assert(sizeof(ArtFieldMask) == 32 && sizeof(ULONG) == 4);

// --- Working values of the pages ----------------------------------------------------------

// EG/LFO1 and EG/LFO2 (hold is EG1's only).
struct ArtEgLfoValues {
  double preAttack = 0, attack = 0, decay1 = 0, sustain = 0, decay2 = 0, release = 0;
  int hold = 0;
  bool infinite = false;  // decay 2 stored above 60 s; shown as 60
  double frequency = 3, internalDepth = 0, controlDepth = 0;
  int control = 0, flipPhase = 0, synch = 0;
};

struct ArtEgModValues {
  struct Ext {
    int on = 0;
    int source = 0;  // stored code
    int invert = 0;
    int attack = 0, decay = 0, release = 0;  // 0-3
  };
  Ext eg1, eg2;
};

struct ArtEg3Values {
  double attack = 0;
  int depth = 0;
  double frequency = 5, internalDepth = 0, controlDepth = 0;
  int control = 0, synch = 0;
};

struct ArtFilterValues {
  int on = 0, type = 0, cutoff = 0, minimumCutoff = 0, resonance = 0, breakpoint = 0;
  int cutoffControlled = 0, cutoffController = 0, cutoffInvert = 0;
  int resonanceControlled = 0, resonanceController = 0;
  int dynamic = 0, keyboardTracking = 0, turbo = 0;
  int velocityCurve = 0, velocityRange = 0;  // the stored byte is curve x 5 + range
};

struct ArtResponseValues {
  int velocityCurve = 0, velocityRange = 0, curveScaling = 0;
  int releaseCurve = 0, releaseRange = 0, releaseTriggerDecay = 0;
};

struct ArtMixValues {
  double attenuation = 0;
  bool plus6 = false;  // stored as -6 dB
  int attenThreshold = 0;
  int panByte = 0;  // 0-63 right or centre, 64-127 left (63 - pan)
  int crossfade[4] = {0, 0, 0, 0};
  int channelOffset = 0, startOffset = 0, fineStartOffset = 0;  // fine: 24 bits
  int pitchTrackingOff = 0, dimensionBypass = 0;
  int attenControlled = 0, attenController = 0, attenInvert = 0;
  int selfMask = 0, sustainDefeat = 0, msDecode = 0;
};

struct ArtSamplerValues {
  int unityNote = 0;
  int fineTune = 0;
  CVoxLoop loop;
  ULONG sampleCount = 0;
  bool compressed = false;
  std::string waveName;
};

struct ArtWorkingValues {
  ArtEgLfoValues eg1, eg2;
  ArtEgModValues egMod;
  ArtEg3Values eg3;
  ArtFilterValues filter;
  ArtResponseValues response;
  ArtMixValues mix;
  ArtSamplerValues sampler;
  ArtWorkingValues();
};

// Loads and writes back the values of one page (the conversions on the way in and out).
void LoadPageValues(int page, const CVoxSubregion& cell, const CVoxWave* wave, ArtWorkingValues& values);
void WritePageValues(int page, const ArtWorkingValues& values, CVoxSubregion& cell);

// The mixed bits of one page between two cells: each field compared on its own terms.
std::uint32_t MixedBits(int page, const CVoxSubregion& a, const CVoxSubregion& b);

// --- The sheet ------------------------------------------------------------------------------

class ArtSheetModel {
 public:
  // `sender` is what the region view receives as the 0x800C notice's sender and wParam.
  ArtSheetModel(CZrDoc& doc, IRegionNoticeSink* view, const void* sender);

  CZrDoc& Document() const { return m_doc; }
  IRegionNoticeSink* View() const { return m_view; }

  // Makes the case and wave current and, with a case, loads every page's values.
  void LoadCase(CVoxSubregion* cell, CVoxWave* wave);
  CVoxSubregion* CurrentCase() const { return m_case; }
  CVoxWave* CurrentWave() const { return m_wave; }
  ArtWorkingValues& Values() { return m_values; }
  const ArtWorkingValues& Values() const { return m_values; }

  // Whether a page has a window; an Apply of a page without one does nothing.
  void SetPageOpen(int page, bool open) { m_open[page] = open; }
  bool IsPageOpen(int page) const { return m_open[page]; }

  // The Apply of a page but Sampler: writes the page's values into the current case and
  // copies the changed fields into the target set.
  void ApplyPage(int page, std::uint32_t changed, bool entire, bool similar);
  void ApplyEg1(std::uint32_t changed, bool entire, bool similar) { ApplyPage(kArtPageEg1, changed, entire, similar); }
  void ApplyEg2(std::uint32_t changed, bool entire, bool similar) { ApplyPage(kArtPageEg2, changed, entire, similar); }
  void ApplyEgMod(std::uint32_t changed, bool entire, bool similar) { ApplyPage(kArtPageEgMod, changed, entire, similar); }
  void ApplyEg3(std::uint32_t changed, bool entire, bool similar) { ApplyPage(kArtPageEg3, changed, entire, similar); }
  void ApplyFilter(std::uint32_t changed, bool entire, bool similar) { ApplyPage(kArtPageFilter, changed, entire, similar); }
  void ApplyResponse(std::uint32_t changed, bool entire, bool similar) { ApplyPage(kArtPageResponse, changed, entire, similar); }
  void ApplyMix(std::uint32_t changed, bool entire, bool similar) { ApplyPage(kArtPageMix, changed, entire, similar); }
  // Unity note, fine tuning and loop of the Sampler page; with `allSameWave` into every case
  // of the file that plays the current wave, and into the wave itself.
  void ApplySampler(bool allSameWave);

  void CopyToTargets(const ArtFieldMask& mask, bool entire, bool similar);

  std::uint32_t GetMixed(int page, bool entire, bool similar) const;
  bool IsFilterOnInTargets(bool entire, bool similar) const;
  bool AreTargetsStereo(bool similar) const;

  // Calls `visit` for every case of the target set in index order; `regionDone` after each
  // region of it. A visit returning false stops the walk.
  void WalkTargets(bool entire, bool similar, const std::function<bool(CVoxRegion&, int, CVoxSubregion&)>& visit,
                   const std::function<void(CVoxRegion&)>& regionDone = {}) const;

 private:
  void MarkFailure(int updated);

  CZrDoc& m_doc;
  IRegionNoticeSink* m_view;
  const void* m_sender;
  CVoxSubregion* m_case = nullptr;
  CVoxWave* m_wave = nullptr;
  ArtWorkingValues m_values;
  std::array<bool, kArtPageCount> m_open{};
};

}  // namespace orbiedit
