/*
 * Moves articulation settings between stored subregions and the editable values of the sheet's
 * pages, then spreads edits to other cases. LoadCase fills the working values; ApplyPage or
 * ApplySampler saves undo, writes one page into the current case, copies fields from that case to
 * the targets and notifies the view. Targets are thus fed from the current case, not from the
 * working values. WalkTargets is the shared filter behind copying, mixed-state checks and the
 * filter query. MixedBits uses the same field bits that ArtFieldMask carries into a copy.
 */
#include "editor/models/art_sheet_model.h"

#include <algorithm>

#include "editor/document/zr_doc.h"
#include "editor/models/art_page_tables.h"

namespace orbiedit {

namespace {

constexpr double kDecay2Shown = 60.0;
// Sits just above the 60 shown, so the `> kDecay2Shown` test on the next load recognises it as
// infinite. A stored 75 also loads as infinite and is written back as 61.
constexpr double kDecay2Infinite = 61.0;
// WriteEgLfo raises a first decay of zero, or anything else below this floor, to 0.005.
constexpr double kMinimumDecay1 = 0.005;

void LoadEgLfo(const CVoxSubregion::Envelope& eg, const CVoxSubregion::Lfo& lfo, ArtEgLfoValues& v) {
  v.preAttack = eg.preAttack;
  v.attack = eg.attack;
  v.decay1 = eg.decay1;
  v.sustain = eg.sustain;
  // The clamp and the flag split one stored number in two: 61 becomes 60 with infinite set, while
  // exactly 60 stays finite.
  v.decay2 = std::min(eg.decay2, kDecay2Shown);
  v.infinite = eg.decay2 > kDecay2Shown;
  v.release = eg.release;
  v.hold = eg.hold;
  v.frequency = lfo.frequency;
  v.internalDepth = lfo.internalDepth;
  v.controlDepth = lfo.controlDepth;
  v.control = lfo.control;
  v.flipPhase = lfo.flipPhase;
  v.synch = lfo.synch;
}

// Reverses LoadEgLfo. The infinite flag wins over the decay2 number, so whatever the working
// decay2 holds is ignored while the flag is set.
void WriteEgLfo(const ArtEgLfoValues& v, bool withHold, CVoxSubregion::Envelope& eg, CVoxSubregion::Lfo& lfo) {
  eg.preAttack = v.preAttack;
  eg.attack = v.attack;
  eg.decay1 = v.decay1 <= kMinimumDecay1 ? kMinimumDecay1 : v.decay1;
  eg.sustain = v.sustain;
  eg.decay2 = v.infinite ? kDecay2Infinite : v.decay2;
  eg.release = v.release;
  // EG2 passes false here, so its stored hold survives an Apply although its working hold is
  // forced to 0 on load.
  if (withHold) eg.hold = v.hold;
  lfo.frequency = v.frequency;
  lfo.internalDepth = v.internalDepth;
  lfo.controlDepth = v.controlDepth;
  lfo.control = v.control;
  lfo.flipPhase = v.flipPhase;
  lfo.synch = v.synch;
}

void LoadExt(const CVoxSubregion::Envelope& eg, ArtEgModValues::Ext& e) {
  e.on = eg.on;
  e.source = eg.source;
  e.invert = eg.invert;
  e.attack = eg.attackInfluence;
  e.decay = eg.decayInfluence;
  e.release = eg.releaseInfluence;
}

void WriteExt(const ArtEgModValues::Ext& e, CVoxSubregion::Envelope& eg) {
  eg.on = e.on;
  eg.source = static_cast<BYTE>(e.source);
  eg.invert = e.invert;
  // The influences are limited to 0-3 before narrowing to a byte: 5 is stored as 3 and -1 as 0.
  // The source code above is narrowed without such a limit.
  eg.attackInfluence = static_cast<BYTE>(std::clamp(e.attack, 0, 3));
  eg.decayInfluence = static_cast<BYTE>(std::clamp(e.decay, 0, 3));
  eg.releaseInfluence = static_cast<BYTE>(std::clamp(e.release, 0, 3));
}

// Bits of a comparison: `bit` when a and b differ.
template <typename T>
std::uint32_t Differs(const T& a, const T& b, std::uint32_t bit) {
  // Needs only operator<, which lets one template serve integers, bools and doubles. Being an
  // exact comparison, it reports even a tiny difference between two doubles.
  return (a < b || b < a) ? bit : 0;
}

// Builds the mixed set for EG1 or EG2; `bits` supplies the page's own bit for each field, so one
// routine serves two layouts.
std::uint32_t EgLfoMixed(const CVoxSubregion::Envelope& a, const CVoxSubregion::Lfo& la,
                         const CVoxSubregion::Envelope& b, const CVoxSubregion::Lfo& lb, const EgLfoBits& bits) {
  std::uint32_t m = 0;
  m |= Differs(a.preAttack, b.preAttack, bits.preAttack);
  m |= Differs(a.sustain, b.sustain, bits.sustain);
  m |= Differs(a.attack, b.attack, bits.attack);
  m |= Differs(a.decay1, b.decay1, bits.decay1);
  // A zero hold bit in the table leaves hold out of the comparison, for an envelope that does not
  // offer the field.
  if (bits.hold) m |= Differs(a.hold, b.hold, bits.hold);
  // Decay 2 is compared as it is shown, with the infinite state apart. Stored 61 and 75 give no
  // bit, 60 and 61 give only infiniteMixed, and 30 and 61 give both bits.
  m |= Differs(std::min(a.decay2, kDecay2Shown), std::min(b.decay2, kDecay2Shown), bits.decay2);
  m |= Differs(a.decay2 > kDecay2Shown, b.decay2 > kDecay2Shown, bits.infiniteMixed);
  m |= Differs(a.release, b.release, bits.release);
  m |= Differs(la.frequency, lb.frequency, bits.frequency);
  m |= Differs(la.internalDepth, lb.internalDepth, bits.internalDepth);
  m |= Differs(la.controlDepth, lb.controlDepth, bits.controlDepth);
  m |= Differs(la.control, lb.control, bits.control);
  m |= Differs(la.flipPhase, lb.flipPhase, bits.flipPhase);
  m |= Differs(la.synch, lb.synch, bits.synch);
  return m;
}

// Compares one envelope's modulation block; `shift` moves the same bit layout up so that EG1 and
// EG2 share one word without overlapping.
std::uint32_t ExtMixed(const CVoxSubregion::Envelope& a, const CVoxSubregion::Envelope& b, int shift) {
  std::uint32_t m = 0;
  // The source counts only when both sides are on. Two blocks that are off match even if stale
  // source codes differ, since that code has no effect on what is selected.
  if (a.on != b.on || (a.on && a.source != b.source)) m |= kEgModSource << shift;
  m |= Differs(a.invert, b.invert, kEgModInvert << shift);
  m |= Differs(a.attackInfluence, b.attackInfluence, kEgModAttack << shift);
  m |= Differs(a.decayInfluence, b.decayInfluence, kEgModDecay << shift);
  m |= Differs(a.releaseInfluence, b.releaseInfluence, kEgModRelease << shift);
  return m;
}

// A velocity byte: curve = v / 5, range = v mod 5, each with its own bit.
std::uint32_t VelocityByteMixed(int a, int b, std::uint32_t curveBit, std::uint32_t rangeBit) {
  // Splitting first keeps the halves independent: 7 and 12 are curves 1 and 2 with the same range
  // 2, so only the curve bit is set.
  return Differs(a / 5, b / 5, curveBit) | Differs(a % 5, b % 5, rangeBit);
}

// Joins the low byte and the high word into one number: low 0x34 and high 0x12 give 52 + 256 * 18
// = 4660, or 0x1234. WritePageValues splits it again.
int FineStartOffset(const CVoxSubregion& c) { return c.m_startOffsetExtLow + 256 * int(c.m_startOffsetExtHigh); }

}  // namespace

int ArtMaskWord(int page) {
  // Indexed by page in tab order, but the words follow a different order: Filter is page 4 and
  // fills word 5. Word 6 belongs to no page. CopyToTargets relies on Response being word 3 and Mix
  // word 4, so a change here must be matched there.
  static constexpr int kWords[kArtPageCount] = {0, 1, 7, 2, 5, 3, 4, -1};
  return page >= 0 && page < kArtPageCount ? kWords[page] : -1;
}

// The other words stay zero, so a copy with this mask is confined to one page. An invalid page or
// the Sampler page yields an all-zero mask.
ArtFieldMask ArtFieldMask::ForPage(int page, std::uint32_t bits) {
  ArtFieldMask mask;
  const int word = ArtMaskWord(page);
  if (word >= 0) mask.words[static_cast<std::size_t>(word)] = bits;
  return mask;
}

// Repeats the member defaults for the LFO frequencies; they hold until LoadCase first receives a
// case.
ArtWorkingValues::ArtWorkingValues() {
  eg1.frequency = 3;
  eg2.frequency = 3;
  eg3.frequency = 5;
}

// Overwrites only the part of `v` that belongs to `page`; an unknown page changes nothing. `wave`
// matters to the Sampler page alone and may be null.
void LoadPageValues(int page, const CVoxSubregion& c, const CVoxWave* wave, ArtWorkingValues& v) {
  switch (page) {
    case kArtPageEg1:
      LoadEgLfo(c.Eg1(), c.Lfo1(), v.eg1);
      break;
    case kArtPageEg2:
      LoadEgLfo(c.Eg2(), c.Lfo2(), v.eg2);
      // LoadEgLfo copied the stored hold as well; clearing it keeps a value the EG2 page does not
      // use out of the working set.
      v.eg2.hold = 0;
      break;
    case kArtPageEgMod:
      LoadExt(c.Eg1(), v.egMod.eg1);
      LoadExt(c.Eg2(), v.egMod.eg2);
      break;
    case kArtPageEg3:
      v.eg3.depth = c.m_eg3Depth;
      v.eg3.attack = c.m_eg3Attack;
      v.eg3.frequency = c.Lfo3().frequency;
      v.eg3.internalDepth = c.Lfo3().internalDepth;
      v.eg3.controlDepth = c.Lfo3().controlDepth;
      v.eg3.control = c.Lfo3().control;
      v.eg3.synch = c.Lfo3().synch;
      break;
    case kArtPageFilter: {
      const CVoxSubregion::Filter& f = c.FilterFields();
      ArtFilterValues& p = v.filter;
      p.on = f.on;
      p.type = f.type;
      p.cutoff = f.cutoff;
      p.minimumCutoff = f.minimumCutoff;
      p.resonance = f.resonance;
      p.breakpoint = f.breakpoint;
      p.cutoffControlled = f.cutoffControlled;
      p.cutoffController = f.cutoffController;
      p.cutoffInvert = f.cutoffControllerInvert;
      p.resonanceControlled = f.resonanceControlled;
      p.resonanceController = f.resonanceController;
      p.dynamic = f.dynamic;
      p.keyboardTracking = f.keyboardTracking;
      p.turbo = f.turboLowpass;
      // One byte holds both settings: 13 loads as curve 2 and range 3, and is rebuilt on write as
      // 2 * 5 + 3.
      p.velocityCurve = f.velocityCurve / 5;
      p.velocityRange = f.velocityCurve % 5;
      break;
    }
    case kArtPageResponse:
      v.response.velocityCurve = c.m_velocityResponse / 5;
      v.response.velocityRange = c.m_velocityResponse % 5;
      v.response.curveScaling = static_cast<int>(c.GetParam(ARTPARAM_VELOCITY_CURVE_SCALING));
      v.response.releaseCurve = c.m_releaseVelocityResponse / 5;
      v.response.releaseRange = c.m_releaseVelocityResponse % 5;
      v.response.releaseTriggerDecay = c.m_releaseTriggerDecay;
      break;
    case kArtPageMix: {
      ArtMixValues& m = v.mix;
      const double a = c.GetAttenuation();
      // A negative attenuation is shown as the plus6 switch with the number at 0, so the field
      // itself never goes below zero. Writing the switch back stores -6.
      m.attenuation = a >= 0 ? a : 0;
      m.plus6 = a < 0;
      m.panByte = c.GetPanByte();
      m.attenThreshold = static_cast<int>(c.GetParam(ARTPARAM_ATTEN_CC_THRESHOLD));
      // Relies on the four crossfade parameters having consecutive ids from
      // ARTPARAM_XFADE_IN_START; the write and the mixed check count the same way.
      for (int i = 0; i < 4; ++i) m.crossfade[i] = static_cast<int>(c.GetParam(ARTPARAM_XFADE_IN_START + i));
      m.channelOffset = c.m_channelOffset;
      m.startOffset = static_cast<int>(c.m_sampleStartOffset);
      m.fineStartOffset = FineStartOffset(c);
      m.pitchTrackingOff = c.GetPitchTrackingOff();
      m.dimensionBypass = c.m_dimensionBypass;
      m.attenControlled = c.m_attenControllerOn;
      m.attenController = c.m_attenController;
      m.attenInvert = c.m_attenControllerInvert;
      m.selfMask = c.m_selfMask;
      m.sustainDefeat = c.m_sustainDefeat;
      m.msDecode = c.m_msDecode;
      break;
    }
    case kArtPageSampler: {
      ArtSamplerValues& s = v.sampler;
      s.unityNote = c.GetUnityNote();
      s.fineTune = c.GetFineTune();
      c.GetLoop(&s.loop);
      // Sample count, compression and name are for display: WritePageValues does not store them.
      // Without a wave they become 0, false and "Not mapped".
      s.sampleCount = wave ? wave->GetSampleCount() : 0;
      s.compressed = wave && wave->IsCompressed();
      s.waveName = wave ? wave->GetName() : "Not mapped";
      break;
    }
    default:
      break;
  }
}

// Writes every field of the page, changed or not; the changed-bits mask matters only later, when
// fields are copied to targets. Values are therefore expected to come from a load of this same
// case plus the user's edits.
void WritePageValues(int page, const ArtWorkingValues& v, CVoxSubregion& c) {
  switch (page) {
    case kArtPageEg1:
      WriteEgLfo(v.eg1, true, c.Eg1(), c.Lfo1());
      break;
    case kArtPageEg2:
      WriteEgLfo(v.eg2, false, c.Eg2(), c.Lfo2());
      break;
    case kArtPageEgMod:
      WriteExt(v.egMod.eg1, c.Eg1());
      WriteExt(v.egMod.eg2, c.Eg2());
      break;
    case kArtPageEg3:
      c.m_eg3Depth = v.eg3.depth;
      c.m_eg3Attack = v.eg3.attack;
      c.Lfo3().frequency = v.eg3.frequency;
      c.Lfo3().internalDepth = v.eg3.internalDepth;
      c.Lfo3().controlDepth = v.eg3.controlDepth;
      c.Lfo3().control = v.eg3.control;
      c.Lfo3().synch = v.eg3.synch;
      break;
    case kArtPageFilter: {
      CVoxSubregion::Filter& f = c.FilterFields();
      const ArtFilterValues& p = v.filter;
      f.on = p.on;
      f.type = static_cast<BYTE>(p.type);
      f.cutoff = static_cast<BYTE>(p.cutoff);
      f.minimumCutoff = static_cast<BYTE>(p.minimumCutoff);
      f.resonance = static_cast<BYTE>(p.resonance);
      f.breakpoint = static_cast<BYTE>(p.breakpoint);
      f.cutoffControlled = p.cutoffControlled;
      f.cutoffController = static_cast<BYTE>(p.cutoffController);
      f.cutoffControllerInvert = p.cutoffInvert;
      f.resonanceControlled = p.resonanceControlled;
      f.resonanceController = static_cast<BYTE>(p.resonanceController);
      f.dynamic = p.dynamic;
      f.keyboardTracking = p.keyboardTracking;
      f.turboLowpass = p.turbo;
      // The range must stay within 0-4, or it spills into the curve: curve 2 with range 5 would be
      // stored as 15 and load as curve 3, range 0.
      f.velocityCurve = static_cast<BYTE>(p.velocityCurve * 5 + p.velocityRange);
      break;
    }
    case kArtPageResponse:
      c.m_velocityResponse = static_cast<BYTE>(v.response.velocityCurve * 5 + v.response.velocityRange);
      c.SetParam(ARTPARAM_VELOCITY_CURVE_SCALING, v.response.curveScaling);
      c.m_releaseVelocityResponse = static_cast<BYTE>(v.response.releaseCurve * 5 + v.response.releaseRange);
      c.m_releaseTriggerDecay = v.response.releaseTriggerDecay;
      break;
    case kArtPageMix: {
      const ArtMixValues& m = v.mix;
      c.SetParam(ARTPARAM_ATTENUATION, m.plus6 ? -6.0 : m.attenuation);
      // Turns the byte form into the signed pan that SetParam takes: 64 becomes -1 and 127 becomes
      // -64, while 0-63 pass unchanged.
      const int pan = m.panByte >= 64 ? 63 - m.panByte : m.panByte;
      c.SetParam(ARTPARAM_PAN, pan);
      c.SetParam(ARTPARAM_ATTEN_CC_THRESHOLD, m.attenThreshold);
      // In order, so that a valid order is taken as it is.
      for (int i = 0; i < 4; ++i) c.SetParam(ARTPARAM_XFADE_IN_START + i, m.crossfade[i]);
      c.m_channelOffset = static_cast<BYTE>(m.channelOffset);
      c.m_sampleStartOffset = static_cast<ULONG>(m.startOffset);
      // Splits the 24-bit offset for FineStartOffset to rejoin: 0x012345 is stored as low 0x45 and
      // high 0x0123.
      c.m_startOffsetExtLow = static_cast<BYTE>(m.fineStartOffset & 0xFF);
      c.m_startOffsetExtHigh = static_cast<WORD>((m.fineStartOffset >> 8) & 0xFFFF);
      c.SetPitchTrackingOff(static_cast<BYTE>(m.pitchTrackingOff));
      c.m_dimensionBypass = static_cast<BYTE>(m.dimensionBypass);
      c.m_attenControllerOn = m.attenControlled;
      c.m_attenController = static_cast<BYTE>(m.attenController);
      c.m_attenControllerInvert = m.attenInvert;
      c.m_selfMask = m.selfMask;
      c.m_sustainDefeat = m.sustainDefeat;
      c.m_msDecode = m.msDecode;
      break;
    }
    case kArtPageSampler:
      c.SetParam(ARTPARAM_UNITY_NOTE, v.sampler.unityNote);
      c.SetParam(ARTPARAM_FINE_TUNE, v.sampler.fineTune);
      c.SetLoop(&v.sampler.loop);
      break;
    default:
      break;
  }
  // Runs after the switch for whichever page was written, so each write flags the case as changed
  // even when the values are equal.
  c.SetChanged(1);
}

// Compares stored values, not the working ones, so edits not yet applied have no influence. The
// bits have meaning only together with `page`, because pages reuse the same 32-bit range. Sampler
// and unknown pages give 0.
std::uint32_t MixedBits(int page, const CVoxSubregion& a, const CVoxSubregion& b) {
  switch (page) {
    case kArtPageEg1:
      return EgLfoMixed(a.Eg1(), a.Lfo1(), b.Eg1(), b.Lfo1(), kEg1Bits);
    case kArtPageEg2:
      return EgLfoMixed(a.Eg2(), a.Lfo2(), b.Eg2(), b.Lfo2(), kEg2Bits);
    case kArtPageEgMod:
      return ExtMixed(a.Eg1(), b.Eg1(), 0) | ExtMixed(a.Eg2(), b.Eg2(), kEgModEg2Shift);
    case kArtPageEg3: {
      std::uint32_t m = Differs(a.m_eg3Attack, b.m_eg3Attack, kEg3Attack);
      m |= Differs(a.m_eg3Depth, b.m_eg3Depth, kEg3Depth);
      m |= Differs(a.Lfo3().frequency, b.Lfo3().frequency, kEg3Frequency);
      m |= Differs(a.Lfo3().internalDepth, b.Lfo3().internalDepth, kEg3InternalDepth);
      m |= Differs(a.Lfo3().controlDepth, b.Lfo3().controlDepth, kEg3ControlDepth);
      m |= Differs(a.Lfo3().control, b.Lfo3().control, kEg3Control);
      m |= Differs(a.Lfo3().synch, b.Lfo3().synch, kEg3Synch);
      return m;
    }
    case kArtPageFilter: {
      const CVoxSubregion::Filter& x = a.FilterFields();
      const CVoxSubregion::Filter& y = b.FilterFields();
      std::uint32_t m = 0;
      // Type, like the cutoff and resonance controllers below, is compared only when both sides
      // have it enabled; a difference in the switch itself sets the same bit.
      if (x.on != y.on || (x.on && x.type != y.type)) m |= kFilterType;
      if (x.cutoffControlled != y.cutoffControlled || (x.cutoffControlled && x.cutoffController != y.cutoffController))
        m |= kFilterCutoffController;
      m |= VelocityByteMixed(x.velocityCurve, y.velocityCurve, kFilterVelocityCurve, kFilterVelocityRange);
      m |= Differs(x.cutoff, y.cutoff, kFilterCutoff);
      m |= Differs(x.minimumCutoff, y.minimumCutoff, kFilterMinimumCutoff);
      m |= Differs(x.resonance, y.resonance, kFilterResonance);
      m |= Differs(x.dynamic, y.dynamic, kFilterDynamic);
      m |= Differs(x.keyboardTracking, y.keyboardTracking, kFilterKeyboardTracking);
      m |= Differs(x.breakpoint, y.breakpoint, kFilterBreakpoint);
      m |= Differs(x.turboLowpass, y.turboLowpass, kFilterTurbo);
      if (x.resonanceControlled != y.resonanceControlled ||
          (x.resonanceControlled && x.resonanceController != y.resonanceController))
        m |= kFilterResonanceController;
      m |= Differs(x.cutoffControllerInvert, y.cutoffControllerInvert, kFilterInvert);
      return m;
    }
    case kArtPageResponse: {
      std::uint32_t m =
          VelocityByteMixed(a.m_velocityResponse, b.m_velocityResponse, kResponseVelocityCurve, kResponseVelocityRange);
      m |= Differs(a.GetParam(ARTPARAM_VELOCITY_CURVE_SCALING), b.GetParam(ARTPARAM_VELOCITY_CURVE_SCALING),
                   kResponseCurveScaling);
      m |= VelocityByteMixed(a.m_releaseVelocityResponse, b.m_releaseVelocityResponse, kResponseReleaseCurve,
                             kResponseReleaseRange);
      m |= Differs(a.m_releaseTriggerDecay, b.m_releaseTriggerDecay, kResponseReleaseTriggerDecay);
      return m;
    }
    case kArtPageMix: {
      std::uint32_t m = Differs(a.GetPanByte(), b.GetPanByte(), kMixPan);
      m |= Differs(a.m_channelOffset, b.m_channelOffset, kMixChannelOffset);
      m |= Differs(a.m_sampleStartOffset, b.m_sampleStartOffset, kMixStartOffset);
      m |= Differs(a.GetPitchTrackingOff(), b.GetPitchTrackingOff(), kMixPitchTrack);
      m |= Differs(a.m_dimensionBypass, b.m_dimensionBypass, kMixDimensionBypass);
      if (a.m_attenControllerOn != b.m_attenControllerOn ||
          (a.m_attenControllerOn && a.m_attenController != b.m_attenController))
        m |= kMixAttenController;
      m |= Differs(a.m_attenControllerInvert, b.m_attenControllerInvert, kMixAttenInvert);
      m |= Differs(a.GetParam(ARTPARAM_ATTEN_CC_THRESHOLD), b.GetParam(ARTPARAM_ATTEN_CC_THRESHOLD),
                   kMixAttenThreshold);
      m |= Differs(a.m_selfMask, b.m_selfMask, kMixSelfMask);
      m |= Differs(a.m_sustainDefeat, b.m_sustainDefeat, kMixSustainDefeat);
      m |= Differs(a.m_msDecode, b.m_msDecode, kMixMsDecode);
      m |= Differs(a.GetAttenuation(), b.GetAttenuation(), kMixAttenuation);
      // Goes with the attenuation bit above: 2 and 3 dB set only that one, while -6 and 3 also
      // differ in sign and set both.
      m |= Differs(a.GetAttenuation() >= 0, b.GetAttenuation() >= 0, kMixPlus6);
      m |= Differs(FineStartOffset(a), FineStartOffset(b), kMixFineStartOffset);
      for (int i = 0; i < 4; ++i)
        m |= Differs(a.GetParam(ARTPARAM_XFADE_IN_START + i), b.GetParam(ARTPARAM_XFADE_IN_START + i),
                     kMixCrossfadeInStart << i);
      return m;
    }
    default:
      return 0;
  }
}

// --- The sheet ---------------------------------------------------------------------------------

ArtSheetModel::ArtSheetModel(CZrDoc& doc, IRegionNoticeSink* view, const void* sender)
    : m_doc(doc), m_view(view), m_sender(sender) {}

// Every page is loaded, open or not, so a page opened later already has its values. A null case
// still replaces the pointers but leaves the previous working values in place; the Apply methods
// then refuse to run.
void ArtSheetModel::LoadCase(CVoxSubregion* cell, CVoxWave* wave) {
  m_case = cell;
  m_wave = wave;
  if (!cell) return;
  for (int page = 0; page < kArtPageCount; ++page) LoadPageValues(page, *cell, wave, m_values);
}

// A region qualifies if it is selected, or `similar` is set, and IsLike accepts it against the
// current region. Within it, `entire` takes all cases, otherwise the view's case mask decides.
// Without a view the selection and mask are empty, so nothing is visited unless both flags widen
// the set.
void ArtSheetModel::WalkTargets(bool entire, bool similar,
                                const std::function<bool(CVoxRegion&, int, CVoxSubregion&)>& visit,
                                const std::function<void(CVoxRegion&)>& regionDone) const {
  CVoxInstrument* inst = m_doc.GetCurrentInstrument();
  const CVoxRegion* current = m_doc.GetCurrentRegion();
  if (!inst || !current) return;
  const RegionSelection regions = m_view ? m_view->GetRegionSelection() : RegionSelection{};
  const std::uint32_t cases = m_view ? m_view->GetCaseMask() : 0;
  for (int r = 0; r < inst->GetRegionCount(); ++r) {
    CVoxRegion* region = inst->GetRegion(r);
    // Test() answers false for index 128 and above.
    if (!region || !(similar || regions.Test(r)) || !region->IsLike(current)) continue;
    // The case mask has 32 bits, so the limit also keeps the shift below within the width of the
    // type.
    for (int c = 0; c < region->GetSubregionCount() && c < 32; ++c) {
      if (!entire && ((cases >> c) & 1u) == 0) continue;
      if (CVoxSubregion* cell = region->GetSubregion(c))
        if (!visit(*region, c, *cell)) return;
    }
    // Also runs for a qualifying region in which no case was visited. It is skipped for the region
    // where a visit returned false, since that leaves the whole function.
    if (regionDone) regionDone(*region);
  }
}

// Takes the result of a copy or engine update. Zero means it did not go through, and sets the last
// SetModified argument, which ordinary edits leave at 0.
void ArtSheetModel::MarkFailure(int updated) {
  if (!updated) m_doc.SetModified(1, 0, 1);
}

// Expects the current case to hold the new values already, as it is the source of each copy.
void ArtSheetModel::CopyToTargets(const ArtFieldMask& mask, bool entire, bool similar) {
  if (!m_doc.GetCurrentInstrument()) return;
  m_doc.VerifyLiveLink();
  ArtFieldMask mateMask;
  // Only the Response and Mix words reach a target's stereo mate; envelope and filter edits stay
  // on the target itself.
  mateMask.words[3] = mask.words[3];
  mateMask.words[4] = mask.words[4];
  const bool mates = mask.words[3] != 0 || mask.words[4] != 0;
  bool reachedCurrent = false;
  WalkTargets(
      entire, similar,
      [&](CVoxRegion& region, int c, CVoxSubregion& target) {
        // Set when the current case is met as a target or as a mate. Its copy onto itself then
        // stands in for the separate engine update at the end.
        reachedCurrent = reachedCurrent || &target == m_case;
        MarkFailure(target.CopySubregionArt(m_case, mask.Data()));
        if (mates)
          if (CVoxSubregion* mate = region.GetSubregion(region.GetStereoMate(c))) {
            reachedCurrent = reachedCurrent || mate == m_case;
            MarkFailure(mate->CopySubregionArt(m_case, mateMask.Data()));
          }
        return true;
      },
      [&](CVoxRegion&) { m_doc.SetModified(1, 0, 0); });
  // A current case outside the target set was still written: its engine copy follows it.
  if (m_case && !reachedCurrent) MarkFailure(m_case->UpdateZrMemory());
}

// Undo must be saved before the write, or it would capture the new values. The page range is
// tested first because it guards the m_open index. With `changed` at 0 the current case is still
// written, but the targets receive an empty mask.
void ArtSheetModel::ApplyPage(int page, std::uint32_t changed, bool entire, bool similar) {
  if (page < 0 || page >= kArtPageSampler || !m_open[page] || !m_case) return;
  m_doc.SaveInstrumentUndo(0, 0);
  WritePageValues(page, m_values, *m_case);
  // The case changed in the file, whatever its engine copy answers below.
  m_doc.SetModified(1, 0, 0);
  CopyToTargets(ArtFieldMask::ForPage(page, changed), entire, similar);
  // Sent last, so the view redraws from cases that already hold the copied values.
  if (m_view) m_view->Send(m_sender, kNoticeCaseChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
}

// Unlike ApplyPage, this ignores the view's selection: it reaches either the current case alone or
// every case in the file with the same wave, across all instruments.
void ArtSheetModel::ApplySampler(bool allSameWave) {
  if (!m_open[kArtPageSampler] || !m_case) return;
  m_doc.SaveInstrumentUndo(0, 0);
  WritePageValues(kArtPageSampler, m_values, *m_case);
  m_doc.SetModified(1, 0, 0);
  m_doc.VerifyLiveLink();
  if (allSameWave) {
    bool reachedCurrent = false;
    const CVoxFile& file = m_doc.File();
    for (int i = 0; i < file.GetInstrumentCount(); ++i) {
      CVoxInstrument* inst = file.GetInstrument(i);
      for (int r = 0; r < inst->GetRegionCount(); ++r) {
        CVoxRegion* region = inst->GetRegion(r);
        for (int c = 0; c < region->GetSubregionCount(); ++c) {
          const int index = region->GetWaveIndex(c);
          // Matches by wave object, not by index. With no current wave nothing matches, and the
          // update after the walk serves the current case.
          if (index < 0 || !m_wave || m_doc.GetWave(index) != m_wave) continue;
          CVoxSubregion* cell = region->GetSubregion(c);
          reachedCurrent = reachedCurrent || cell == m_case;
          MarkFailure(cell->CopySubregionArt(m_case, kArtGroupSampler));
          m_doc.SetModified(1, 0, 0);
        }
      }
    }
    // An unmapped current case plays no wave of the walk: its engine copy follows it alone.
    if (!reachedCurrent) MarkFailure(m_case->UpdateZrMemory());
    if (m_wave) {
      const ArtSamplerValues& s = m_values.sampler;
      // The wave takes the fine tuning with its sign reversed: a working value of 10 is passed as
      // -10.
      m_wave->SetPitch(static_cast<ULONG>(s.unityNote), static_cast<short>(-s.fineTune));
      CVoxLoop loop;
      // The loop is read back from the case rather than taken from the working values, so the wave
      // gets what the case actually holds after SetLoop.
      m_case->GetLoop(&loop);
      if (loop.lengthFrames != 0) {
        // Creates a first loop only if the wave has none, so that the assignment to loop 0 has a
        // target. A zero-length loop means no loop and empties the wave's list instead.
        if (m_wave->GetLoopCount() == 0) m_wave->AddLoop(new CVoxLoop);
        *m_wave->GetLoop(0) = loop;
      } else {
        m_wave->SetLoopCount(0);
      }
      m_doc.SetModified(1, 0, 1);
    }
  } else {
    MarkFailure(m_case->UpdateZrMemory());
  }
  if (m_view) m_view->Send(m_sender, kNoticeCaseChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  if (CVoxRegion* region = m_doc.GetCurrentRegion())
    if (CVoxSubregion* mate = region->GetStereoMate(m_case)) {
      // The mate takes the sampler fields whatever `allSameWave` says, even when it plays a
      // different wave.
      MarkFailure(mate->CopySubregionArt(m_case, kArtGroupSampler));
      m_doc.SetModified(1, 0, 0);
    }
}

// Gathers differences between the current case and each target. Comparing the current case with
// itself adds nothing, so a set holding it alone gives 0.
std::uint32_t ArtSheetModel::GetMixed(int page, bool entire, bool similar) const {
  if (!m_case || !m_doc.GetCurrentInstrument() || page < 0 || page >= kArtPageSampler) return 0;
  std::uint32_t mixed = 0;
  WalkTargets(entire, similar, [&](CVoxRegion&, int, CVoxSubregion& target) {
    mixed |= MixedBits(page, *m_case, target);
    return true;
  });
  return mixed;
}

bool ArtSheetModel::IsFilterOnInTargets(bool entire, bool similar) const {
  if (!m_doc.GetCurrentInstrument() || !m_doc.GetCurrentRegion()) return true;
  bool on = false;
  WalkTargets(entire, similar, [&](CVoxRegion&, int, CVoxSubregion& target) {
    // The walk ends at the first target with its filter on, so `on` holds the last case visited.
    // An empty target set gives false, whereas a missing instrument or region gives true.
    on = target.FilterFields().on != 0;
    return !on;
  });
  return on;
}

// Looks at whole regions, so the case mask plays no part. One non-stereo region settles it as
// false; if no region qualifies the answer is true.
bool ArtSheetModel::AreTargetsStereo(bool similar) const {
  CVoxInstrument* inst = m_doc.GetCurrentInstrument();
  const CVoxRegion* current = m_doc.GetCurrentRegion();
  if (!inst || !current) return false;
  const RegionSelection regions = m_view ? m_view->GetRegionSelection() : RegionSelection{};
  for (int r = 0; r < inst->GetRegionCount(); ++r) {
    const CVoxRegion* region = inst->GetRegion(r);
    if (!region || !(similar || regions.Test(r)) || !region->IsLike(current)) continue;
    if (!region->IsStereo()) return false;
  }
  return true;
}

}  // namespace orbiedit
