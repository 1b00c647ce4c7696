/*
 * Builds the text lines that show one case's engine parameters as raw hexadecimal words beside the
 * values the case object reports. RawCaseWords fixes where each line's word lies in tagParameters,
 * RawCaseWordOf copies that word out of a record, and Hex turns it into text. RawCaseLines walks
 * the table and the case together, so the two are tied only by position: the order of the table
 * entries must match the order in which the lines are pushed. Nothing here changes the case or its
 * engine copy.
 */
#include "editor/models/region_cmds_raw.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "instfile/vox.h"
#include "shared/kx_instrument.h"

namespace orbiedit {

namespace {

using orbi::kx::tagKXArticulation;
using orbi::kx::tagParameters;

// Offsets taken inside tagKXArticulation count from the start of that record, so the position of
// art within tagParameters is added to make them usable from the start of the whole engine record.
constexpr int Art(std::size_t offset) { return static_cast<int>(offsetof(tagParameters, art) + offset); }

// Reads four bytes from the field's offset whatever the field's own width, so a narrow field
// brings its neighbours along; velocityResponse relies on this to show all four response bytes as
// one word.
#define ORBI_ART_WORD(field) RawCaseWord{Art(offsetof(tagKXArticulation, field)), 4}
// Holds the place of a line that has no word, so that the entries after it keep their positions.
constexpr RawCaseWord kNone{std::nullopt, 4};

// Two-byte words arrive here already widened without sign, so a stored 16-bit -5 shows as
// 0000fffb, not fffffffb. A missing word gives a dash, which keeps it distinct from a real zero,
// shown as 00000000.
std::string Hex(const std::optional<std::uint32_t>& word) {
  if (!word) return "\u2014";
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(*word));
  return text;
}

// snprintf into a string.
template <typename... Args>
std::string Line(const char* format, Args... args) {
  // Longer text is cut at 159 characters rather than overrunning the buffer. The arguments pass
  // through C variadics, so strings must come as c_str() and each number must already have the
  // type its format names.
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

const std::vector<RawCaseWord>& RawCaseWords() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. Adding, removing or moving an entry needs the same change in RawCaseLines.
  static const std::vector<RawCaseWord> words = {
      {static_cast<int>(offsetof(tagParameters, unityNote)), 2},
      {static_cast<int>(offsetof(tagParameters, fineTune)), 2},
      {static_cast<int>(offsetof(tagParameters, attenuation)), 4},
      ORBI_ART_WORD(eg1PreAttackLevel),
      ORBI_ART_WORD(eg1AttackTime),
      ORBI_ART_WORD(eg1Decay1Time),
      ORBI_ART_WORD(eg1SustainLevel),
      ORBI_ART_WORD(eg1Decay2Time),
      ORBI_ART_WORD(eg1ReleaseTime),
      ORBI_ART_WORD(envModulation),  // "EG1 vel to attack ... (envelope mod control)"
      kNone,                         // EG1 key to decay
      ORBI_ART_WORD(eg2PreAttackLevel),
      ORBI_ART_WORD(eg2AttackTime),
      ORBI_ART_WORD(eg2Decay1Time),
      ORBI_ART_WORD(eg2SustainLevel),
      ORBI_ART_WORD(eg2Decay2Time),
      ORBI_ART_WORD(eg2ReleaseTime),
      kNone,  // EG2 vel to attack (its bits share the envelope modulation word above)
      kNone,  // EG2 key to decay
      kNone,  // EG2 to pitch
      ORBI_ART_WORD(eg3Depth),
      ORBI_ART_WORD(eg3AttackTime),
      ORBI_ART_WORD(lfo3Frequency),
      ORBI_ART_WORD(lfo3InternalDepth),
      ORBI_ART_WORD(lfo3ControlDepth),
      ORBI_ART_WORD(lfoControlWord),
      ORBI_ART_WORD(engineModel),
      ORBI_ART_WORD(velocityResponse),  // the word of the four response bytes
      ORBI_ART_WORD(sampleStartOffset),
      ORBI_ART_WORD(keyboardWord),
      ORBI_ART_WORD(outputWord),
      ORBI_ART_WORD(upperVelocity),
      ORBI_ART_WORD(releaseHoldWord),
      ORBI_ART_WORD(filterWordA),
      ORBI_ART_WORD(filterWordB),
  };
  return words;
}

std::optional<std::uint32_t> RawCaseWordOf(const tagParameters& engine, const RawCaseWord& word) {
  // The whole word must fit inside the record, not just its first byte. A width other than 2 is
  // read as four bytes below, so entries should use only 2 or 4.
  if (!word.offset || *word.offset < 0 || *word.offset + word.bytes > static_cast<int>(sizeof engine))
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&engine) + *word.offset;
  if (word.bytes == 2) {
    std::uint16_t v = 0;
    // Copied bytewise because the offset is only a number: this needs no alignment and no typed
    // pointer into the record.
    std::memcpy(&v, bytes, 2);
    return v;
  }
  std::uint32_t v = 0;
  std::memcpy(&v, bytes, 4);
  return v;
}

std::vector<std::string> RawCaseLines(const CVoxSubregion& cell) {
  const tagParameters* engine = cell.GetZrParameters();
  // Without an engine copy there is no list at all, unlike a single line without a word, which
  // still appears with a dash.
  if (!engine) return {};
  const std::vector<RawCaseWord>& words = RawCaseWords();
  std::size_t n = 0;
  // Takes the next table entry on each call, so every line must call it exactly once, even one
  // that can only show a dash. Skipping a call would pair all later labels with the wrong words,
  // and an extra call would run past the table, as the index is not checked. With one call per
  // Line, the order in which arguments are evaluated does not matter.
  const auto w = [&] { return Hex(RawCaseWordOf(*engine, words[n++])); };
  const CVoxSubregion::Envelope& eg1 = cell.Eg1();
  const CVoxSubregion::Envelope& eg2 = cell.Eg2();
  const CVoxSubregion::Lfo& lfo = cell.Lfo3();
  std::vector<std::string> lines;
  lines.push_back(Line("Unity note %s %d", w().c_str(), cell.GetUnityNote()));
  lines.push_back(Line("Fine tune %s %d", w().c_str(), cell.GetFineTune()));
  lines.push_back(Line("Attenuation %s %f dB", w().c_str(), cell.GetAttenuation()));
  // The addresses tell the two envelopes apart. EG1 uses eight table entries (3 to 10) and EG2
  // nine (11 to 19), since only EG2 has a pitch line.
  for (const auto* eg : {&eg1, &eg2}) {
    const char* name = eg == &eg1 ? "EG1" : "EG2";
    lines.push_back(Line("%s pre attack level %s %f dB", name, w().c_str(), eg->preAttack));
    lines.push_back(Line("%s attack time %s %f sec", name, w().c_str(), eg->attack));
    lines.push_back(Line("%s decay time %s %f sec", name, w().c_str(), eg->decay1));
    lines.push_back(Line("%s sustain level %s %f%%", name, w().c_str(), eg->sustain));
    lines.push_back(Line("%s sustain time %s %f sec", name, w().c_str(), eg->decay2));
    lines.push_back(Line("%s release time %s %f sec", name, w().c_str(), eg->release));
    if (eg == &eg1) {
      lines.push_back(Line("EG1 vel to attack %s (envelope mod control)", w().c_str()));
      lines.push_back(Line("EG1 key to decay %s", w().c_str()));
    } else {
      lines.push_back(Line("EG2 vel to attack %s", w().c_str()));
      lines.push_back(Line("EG2 key to decay %s", w().c_str()));
      lines.push_back(Line("EG2 to pitch %s", w().c_str()));
    }
  }
  lines.push_back(Line("LFO assignment mode %s (EG3 depth) %d", w().c_str(), cell.m_eg3Depth));
  lines.push_back(Line("LFO start delay %s (EG3 time) %f sec", w().c_str(), cell.m_eg3Attack));
  lines.push_back(Line("LFO freq %s %f Hz", w().c_str(), lfo.frequency));
  lines.push_back(Line("LFO to pitch %s %f cents", w().c_str(), lfo.internalDepth));
  lines.push_back(Line("LFO modw pitch %s %f cents", w().c_str(), lfo.controlDepth));
  lines.push_back(Line("LFO control source %s (src %d, CC pol %d, CC enab %d, CC# %d)", w().c_str(), lfo.control,
                       cell.m_attenControllerInvert, cell.m_attenControllerOn, cell.m_attenController));
  lines.push_back(Line("Engine model %s %d", w().c_str(), cell.GetEngineModel()));
  lines.push_back(Line("Velocity curve %s (curve %d scale %d release %d)", w().c_str(), cell.m_velocityResponse,
                       static_cast<int>(cell.GetParam(ARTPARAM_VELOCITY_CURVE_SCALING)),
                       cell.m_releaseVelocityResponse));
  lines.push_back(Line("Begin offset %s %d", w().c_str(), static_cast<int>(cell.m_sampleStartOffset)));
  lines.push_back(Line("Keyboard tracking %s (trk %d, dim bypass %d, pan %d, perc key %d", w().c_str(),
                       cell.GetPitchTrackingOff(), cell.m_dimensionBypass, cell.GetPanByte(), cell.m_selfMask));
  lines.push_back(Line("Pitch bend depth %s (r1 %d, outchan %d, sdef %d, ms %d, r2 %d, r3 %d)", w().c_str(),
                       cell.m_reserved2, cell.m_channelOffset, cell.m_sustainDefeat, cell.m_msDecode,
                       cell.m_startOffsetExtLow, cell.m_startOffsetExtHigh));
  lines.push_back(Line("Exp0 (velocity switch) %s %d", w().c_str(), cell.GetVelocityBound()));
  lines.push_back(Line("Exp1 (EG1 hold) %s %s", w().c_str(), eg1.hold ? "hold" : "no hold"));
  lines.push_back(Line("Exp2 %s", w().c_str()));
  lines.push_back(Line("Exp3 %s", w().c_str()));
  return lines;
}

}  // namespace orbiedit
