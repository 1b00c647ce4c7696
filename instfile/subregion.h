// Cells of a region (CVoxSubregion): the articulation with which one case plays its
// wave, kept in editor units (seconds, percent, hertz, cents, decibels), stored as one
// LIST "3kxl" ("wsmp" + the 140-byte "3kxa" record, shared/kx_articulation.h), and
// written straight into the engine's tagParameters while the cell is bound to a loaded
// instrument. ARTPARAM numbers the parameters the editor sets and gets. FlatSubregion is
// the packed copy the editor keeps for its clipboard and undo.
#pragma once

#include <string>
#include <cstddef>
#include <cstdint>

#include "instfile/wave.h"
#include "platform/base/base.h"
#include "platform/riff/riff.h"
#include "shared/kx_articulation.h"
#include "shared/kx_instrument.h"
#include "shared/kx_record.h"

// --- Unit conversions (stored 32-bit values <-> cell units) --------------------------
// Results that a 32-bit field cannot hold saturate at its limits.

// Time cents x 65536 to seconds (also LFO frequency to hertz); kTimeNotSet gives 0.
double TimecentsToSeconds(std::int32_t v);
// Seconds (or hertz) to time cents x 65536; below 0.000001 gives kTimeNotSet.
std::int32_t SecondsToTimecents(double seconds);
// Percent (or dB) units of 1/655,360 to the value, rounded to 0.001.
double PercentUnitsToValue(std::int32_t v);
std::int32_t ValueToPercentUnits(double x);
// 16.16 fixed point to the nearest integer (half away from zero) and back.
double Fixed16ToInt(std::int32_t v);
std::int32_t IntToFixed16(double x);
// Absolute pitch (cents x 65536, 6900 = 440 Hz) to hertz, rounded to 0.001.
double AbsolutePitchToHertz(std::int32_t v);

// --- Articulation parameters ----------------------------------------------------------

enum ARTPARAM : int {
    ARTPARAM_ATTENUATION = 0,
    ARTPARAM_EG1_PREATTACK = 1,
    ARTPARAM_EG1_ATTACK = 2,
    ARTPARAM_EG1_DECAY1 = 3,
    ARTPARAM_EG1_SUSTAIN = 4,
    ARTPARAM_EG1_DECAY2 = 5,
    ARTPARAM_EG1_RELEASE = 6,
    ARTPARAM_EG1_VEL_TO_ATTACK = 7,
    ARTPARAM_EG1_KEY_TO_DECAY = 8,
    ARTPARAM_EG2_PREATTACK = 9,
    ARTPARAM_EG2_ATTACK = 10,
    ARTPARAM_EG2_DECAY1 = 11,
    ARTPARAM_EG2_SUSTAIN = 12,
    ARTPARAM_EG2_DECAY2 = 13,
    ARTPARAM_EG2_RELEASE = 14,
    ARTPARAM_EG2_VEL_TO_ATTACK = 15,
    ARTPARAM_EG2_KEY_TO_DECAY = 16,
    ARTPARAM_EG2_TO_PITCH = 17,
    ARTPARAM_EG3_DEPTH = 18,
    ARTPARAM_EG3_ATTACK = 19,
    ARTPARAM_LFO1_FREQUENCY = 20,
    ARTPARAM_LFO1_INTERNAL_DEPTH = 21,
    ARTPARAM_LFO1_EXTERNAL_DEPTH = 22,
    ARTPARAM_LFO2_FREQUENCY = 23,
    ARTPARAM_LFO2_INTERNAL_DEPTH = 24,
    ARTPARAM_LFO2_EXTERNAL_DEPTH = 25,
    ARTPARAM_LFO3_FREQUENCY = 26,
    ARTPARAM_LFO3_INTERNAL_DEPTH = 27,
    ARTPARAM_LFO3_EXTERNAL_DEPTH = 28,
    ARTPARAM_RESERVED = 29,
    ARTPARAM_UPPER_VELOCITY = 30,
    ARTPARAM_FILTER_CUTOFF = 31,
    ARTPARAM_FILTER_MIN_CUTOFF = 32,
    ARTPARAM_FILTER_RESONANCE = 33,
    ARTPARAM_VELOCITY_CURVE_SCALING = 34,
    ARTPARAM_PAN = 35,
    ARTPARAM_ATTEN_CC_THRESHOLD = 36,
    ARTPARAM_UNITY_NOTE = 37,
    ARTPARAM_FINE_TUNE = 38,
    ARTPARAM_XFADE_IN_START = 39,
    ARTPARAM_XFADE_IN_FINISH = 40,
    ARTPARAM_XFADE_OUT_START = 41,
    ARTPARAM_XFADE_OUT_FINISH = 42,
    ARTPARAM_COUNT = 43
};

// CopySubregionArt group bits.
inline constexpr ULONG kArtGroupEg1Lfo1 = 0x01;
inline constexpr ULONG kArtGroupEg2Lfo2 = 0x02;
inline constexpr ULONG kArtGroupEg3Lfo3 = 0x04;
inline constexpr ULONG kArtGroupResponse = 0x08;
inline constexpr ULONG kArtGroupMix = 0x10;
inline constexpr ULONG kArtGroupFilter = 0x20;
inline constexpr ULONG kArtGroupSampler = 0x40;
inline constexpr ULONG kArtGroupEgModulation = 0x80;
inline constexpr int kArtMaskWords = 8;  // one per editor page; word 6 unused

// Size of a cell on disk (LIST "3kxl" with "wsmp" and "3kxa").
inline constexpr ULONG kCellSizeOnDisk = 192;

// --- Packed copy ------------------------------------------------------------------------

#pragma pack(push, 1)
// One cell as the editor keeps it on its clipboard and in its undo store (346 bytes,
// little-endian, doubles as the cell holds them).
struct FlatSubregion {
    double eg1Attack, eg1Decay1, eg1Sustain, eg1Release, eg1Decay2, eg1PreAttack;  // +0
    std::int32_t eg1Hold, eg1Invert, eg1On;                                        // +48
    std::uint8_t eg1Source, eg1AttackInfluence, eg1DecayInfluence, eg1ReleaseInfluence;  // +60
    double eg2Attack, eg2Decay1, eg2Sustain, eg2Release, eg2Decay2, eg2PreAttack;  // +64
    std::int32_t eg2Reserved, eg2On, eg2Invert;                                    // +112
    std::uint8_t eg2Source, eg2AttackInfluence, eg2DecayInfluence, eg2ReleaseInfluence;  // +124
    double eg3Attack;                                                              // +128
    std::int32_t eg3Depth;                                                         // +136
    double lfo1Frequency, lfo1InternalDepth, lfo1ControlDepth;                     // +140
    std::int32_t lfo1Control, lfo1FlipPhase, lfo1Synch;                            // +164
    double lfo2Frequency, lfo2InternalDepth, lfo2ControlDepth;                     // +176
    std::int32_t lfo2Control, lfo2FlipPhase, lfo2Synch;                            // +200
    double lfo3Frequency, lfo3InternalDepth, lfo3ControlDepth;                     // +212
    std::int32_t lfo3Control, lfo3Reserved, lfo3Synch;                             // +236
    std::int32_t filterOn, filterCutoffControlled, filterCutoffControllerInvert,   // +248
        filterResonanceControlled, filterDynamic, filterKeyboardTracking, filterTurboLowpass;
    std::uint8_t filterType, filterVelocityCurve, filterCutoff, filterCutoffController,  // +276
        filterResonanceController, filterMinimumCutoff, filterResonance, filterBreakpoint;
    std::int32_t releaseTriggerDecay;        // +284
    std::uint32_t sampleStartOffset;         // +288
    double attenuation;                      // +292
    std::uint32_t loopStart, loopLength, loopType;  // +300
    std::int32_t engineModel;                // +312
    std::int32_t upperVelocity;              // +316
    std::uint16_t startOffsetExtHigh;        // +320
    std::uint16_t unityNote;                 // +322
    std::int16_t fineTune;                   // +324
    std::uint8_t velocityResponse;           // +326
    std::int32_t velocityCurveScaling;       // +327 (unaligned)
    std::uint8_t releaseVelocityResponse;    // +331
    std::uint8_t pan;                        // +332
    std::uint8_t reserved2;                  // +333
    std::uint8_t channelOffset;              // +334
    std::uint8_t startOffsetExtLow;          // +335
    std::uint8_t pitchTrackingOff;           // +336
    std::uint8_t dimensionBypass;            // +337
    std::uint8_t attenController;            // +338
    std::uint8_t attenThreshold;             // +339
    std::uint8_t crossfade[4];               // +340 in start, in finish, out start, out finish
    std::uint16_t flags;                     // +344 kFlatSub*
};
#pragma pack(pop)
ORBI_KX_RECORD(FlatSubregion, 346);
ORBI_KX_AT(FlatSubregion, eg1Hold, 48);
ORBI_KX_AT(FlatSubregion, eg1Source, 60);
ORBI_KX_AT(FlatSubregion, eg2Attack, 64);
ORBI_KX_AT(FlatSubregion, eg2Reserved, 112);
ORBI_KX_AT(FlatSubregion, eg2Source, 124);
ORBI_KX_AT(FlatSubregion, eg3Attack, 128);
ORBI_KX_AT(FlatSubregion, eg3Depth, 136);
ORBI_KX_AT(FlatSubregion, lfo1Frequency, 140);
ORBI_KX_AT(FlatSubregion, lfo2Frequency, 176);
ORBI_KX_AT(FlatSubregion, lfo3Frequency, 212);
ORBI_KX_AT(FlatSubregion, filterOn, 248);
ORBI_KX_AT(FlatSubregion, filterType, 276);
ORBI_KX_AT(FlatSubregion, releaseTriggerDecay, 284);
ORBI_KX_AT(FlatSubregion, sampleStartOffset, 288);
ORBI_KX_AT(FlatSubregion, attenuation, 292);
ORBI_KX_AT(FlatSubregion, loopStart, 300);
ORBI_KX_AT(FlatSubregion, engineModel, 312);
ORBI_KX_AT(FlatSubregion, upperVelocity, 316);
ORBI_KX_AT(FlatSubregion, startOffsetExtHigh, 320);
ORBI_KX_AT(FlatSubregion, unityNote, 322);
ORBI_KX_AT(FlatSubregion, fineTune, 324);
ORBI_KX_AT(FlatSubregion, velocityResponse, 326);
ORBI_KX_AT(FlatSubregion, velocityCurveScaling, 327);
ORBI_KX_AT(FlatSubregion, releaseVelocityResponse, 331);
ORBI_KX_AT(FlatSubregion, pan, 332);
ORBI_KX_AT(FlatSubregion, attenThreshold, 339);
ORBI_KX_AT(FlatSubregion, crossfade, 340);
ORBI_KX_AT(FlatSubregion, flags, 344);

inline constexpr std::uint16_t kFlatSubAttenOn = 0x1;
inline constexpr std::uint16_t kFlatSubAttenInvert = 0x2;
inline constexpr std::uint16_t kFlatSubSelfMask = 0x4;
inline constexpr std::uint16_t kFlatSubSustainDefeat = 0x8;
inline constexpr std::uint16_t kFlatSubMsDecode = 0x10;

// --- The engine seam -------------------------------------------------------------------

// What a bound cell asks of the engine control library (CKXRegion): the loop record of
// its engine region. The control library installs its implementation; with none
// installed every handle behaves as unbound: nothing is sent and the record is left as
// it was.
class IVoxEngineRegions {
public:
    virtual ~IVoxEngineRegions() = default;
    // Copies the region's 16-byte loop record into `loop` (size 0 when it has none).
    virtual void GetLoopPoints(const orbi::kx::tagRegion* region, orbi::kx::tagKXLoop* loop) = 0;
    // Copies `loop` over the region's loop record when it has one.
    virtual void SetLoopPoints(const orbi::kx::tagRegion* region, const orbi::kx::tagKXLoop* loop) = 0;
};
// Installs the implementation (null removes it); returns the previous one.
IVoxEngineRegions* SetVoxEngineRegions(IVoxEngineRegions* regions);
IVoxEngineRegions* GetVoxEngineRegions();

// --- CVoxSubregion ---------------------------------------------------------------------

class CVoxSubregion {
public:
    struct Envelope {
        double attack = 0;        // s
        double decay1 = 0.005;    // s, never below 0.005
        double sustain = 100;     // %
        double release = 0.3;     // s
        double decay2 = 61;       // s during sustain; above 60 = infinite
        double preAttack = 0;     // %
        int hold = 0;             // EG1 only
        int invert = 0;           // modulation source inverted
        int on = 0;               // a modulation source is chosen
        BYTE source = 0;          // 7-bit source code (127 velocity)
        BYTE attackInfluence = 0; // 0..3 each
        BYTE decayInfluence = 0;
        BYTE releaseInfluence = 0;
    };
    struct Lfo {
        double frequency = 3.0;   // Hz
        double internalDepth = 0;
        double controlDepth = 0;
        int control = 0;          // 4 bits
        int flipPhase = 0;        // not used by LFO3
        int synch = 0;
    };
    struct Filter {
        int on = 0;
        int cutoffControlled = 0;
        int cutoffControllerInvert = 0;
        int resonanceControlled = 0;
        int dynamic = 0;          // stored inverted
        int keyboardTracking = 0;
        int turboLowpass = 0;
        BYTE type = 0;            // 0 lowpass, 1 bandpass, 2 highpass, 3 bandreject
        BYTE velocityCurve = 3;   // curve x 5 + dynamic range
        BYTE cutoff = 127;
        BYTE cutoffController = 1;  // MIDI controller; 0 = channel aftertouch
        BYTE resonanceController = 0;  // 0..3: controllers 18, 19, 80, 81
        BYTE minimumCutoff = 20;
        BYTE resonance = 0;
        BYTE breakpoint = 60;
    };

    CVoxSubregion();
    CVoxSubregion(const CVoxSubregion& other);
    CVoxSubregion& operator=(const CVoxSubregion& other);
    ~CVoxSubregion() = default;

    // Articulation parameters by ARTPARAM id; SetParam also writes the bound engine copy.
    void SetParam(int id, double value);
    double GetParam(int id) const;
    void SetVelocityBound(int bound);
    int GetVelocityBound() const { return m_upperVelocity; }

    void SetLoop(const CVoxLoop* loop);
    void SetLoop(ULONG start, ULONG length, ULONG type);
    void GetLoop(CVoxLoop* loop) const;
    void GetLoop(ULONG* start, ULONG* length, ULONG* type) const;
    void CopyLoop(const CVoxSubregion& other) { m_loop = other.m_loop; }

    // Reads the chunks of a LIST "3kxl" ("wsmp", "3kxa"; others skipped). Always 1.
    int Load(HMMIO h, const MMCKINFO* list);
    // After Load: the chunk the cell lacked ("wsmp" with its tuning, level and loop, or
    // "3kxa" with its articulation), as the user is told it; empty when it had both.
    const std::string& LostChunk() const { return m_lostChunk; }
    // Writes one LIST "3kxl". 0 when a chunk helper failed (the stream is then closed).
    int Save(HMMIO h);

    void ToFlatStructure(FlatSubregion& flat) const;
    void FromFlatStructure(const FlatSubregion& flat);

    // The cell's "3kxa" record and "wsmp" body as they are saved.
    orbi::kx::tagKXArticulation ToArticulation() const;
    void FromArticulation(const orbi::kx::tagKXArticulation& art);
    static void ArticulationToBytes(const orbi::kx::tagKXArticulation& art, BYTE out[orbi::kx::kArticulationBytes]);
    static orbi::kx::tagKXArticulation ArticulationFromBytes(const BYTE in[orbi::kx::kArticulationBytes]);
    void WsmpToBytes(BYTE out[36]) const;

    // Engine binding: the loaded instrument's region record and articulation of this cell.
    void SetZrPointers(orbi::kx::tagRegion* region, orbi::kx::tagParameters* parameters);
    orbi::kx::tagRegion* GetZrRegion() const { return m_engineRegion; }
    orbi::kx::tagParameters* GetZrParameters() const { return m_engineArt; }
    int IsLoaded() const { return m_engineArt != nullptr; }
    // Rewrites the whole engine copy. 0 when unbound, or when the loop's presence
    // differs between cell and engine region (every other field is written then too).
    int UpdateZrMemory();
    // Copies parameter groups (kArtGroup*) or single fields (eight mask words) from
    // another cell; returns UpdateZrMemory's result (0 for an unbound cell).
    int CopySubregionArt(const CVoxSubregion* from, ULONG groups);
    int CopySubregionArt(const CVoxSubregion* from, const ULONG* masks);

    void PackFilter(ULONG& a, ULONG& b) const;
    void UnpackFilter(ULONG a, ULONG b);
    // truncate(x * 10^n) / 10^n, the truncation through a 32-bit integer.
    static double RoundFloat(double x, int n);
    ULONG EstimateSizeOnDisk() const { return kCellSizeOnDisk; }

    // Direct fields the editor and the importers use.
    Envelope& Eg1() { return m_eg1; }
    Envelope& Eg2() { return m_eg2; }
    Lfo& Lfo1() { return m_lfo1; }
    Lfo& Lfo2() { return m_lfo2; }
    Lfo& Lfo3() { return m_lfo3; }
    Filter& FilterFields() { return m_filter; }
    const Envelope& Eg1() const { return m_eg1; }
    const Envelope& Eg2() const { return m_eg2; }
    const Lfo& Lfo1() const { return m_lfo1; }
    const Lfo& Lfo2() const { return m_lfo2; }
    const Lfo& Lfo3() const { return m_lfo3; }
    const Filter& FilterFields() const { return m_filter; }
    BYTE GetPitchTrackingOff() const { return m_pitchTrackingOff; }
    // Sets the 4-bit pitch tracking value and mirrors it into the bound engine copy.
    void SetPitchTrackingOff(BYTE value);
    // Unity note without touching the engine copy or the changed flag.
    void SetUnityNoteRaw(WORD note) { m_unityNote = note; }
    WORD GetUnityNote() const { return m_unityNote; }
    short GetFineTune() const { return m_fineTune; }
    double GetAttenuation() const { return m_attenuation; }
    BYTE GetPanByte() const { return m_pan; }
    const CVoxLoop& Loop() const { return m_loop; }
    int GetEngineModel() const { return m_engineModel; }
    void SetEngineModel(int model) { m_engineModel = model; }
    int GetLoopMode() const { return m_loopMode; }
    void SetLoopMode(int mode) { m_loopMode = mode; }
    int IsChanged() const { return m_changed; }
    void SetChanged(int changed) { m_changed = changed; }

    // Mix and response fields without an ARTPARAM id.
    BYTE m_velocityResponse = 0;
    BYTE m_releaseVelocityResponse = 0;
    int m_releaseTriggerDecay = 3;  // 4 bits
    BYTE m_reserved2 = 0;           // 2 bits, kept unchanged
    BYTE m_channelOffset = 0;       // 6 bits
    BYTE m_startOffsetExtLow = 0;
    WORD m_startOffsetExtHigh = 0;
    ULONG m_sampleStartOffset = 0;
    BYTE m_dimensionBypass = 0;     // 4 bits
    BYTE m_attenController = 0;     // 7 bits
    int m_attenControllerOn = 0;
    int m_attenControllerInvert = 0;
    int m_selfMask = 0;
    int m_sustainDefeat = 0;
    int m_msDecode = 0;
    int m_eg3Depth = 0;             // cents, 12-bit signed in storage
    double m_eg3Attack = 0;         // s, at most 10 after reading

private:
    void CopyAll(const CVoxSubregion& other);
    void SetCrossfade(int point, int value);
    void WriteEngineFilter();
    void WriteEngineArticulation();

    Envelope m_eg1;
    Envelope m_eg2;
    Lfo m_lfo1;
    Lfo m_lfo2;
    Lfo m_lfo3;
    Filter m_filter;
    int m_velocityCurveScaling = 20;
    BYTE m_pan = 0;
    BYTE m_pitchTrackingOff = 0;
    BYTE m_attenThreshold = 0;
    BYTE m_crossfade[4] = {0, 0, 0, 0};
    WORD m_unityNote = 60;
    short m_fineTune = 0;
    double m_attenuation = 0;  // dB; negative values are gain
    CVoxLoop m_loop;
    orbi::kx::tagRegion* m_engineRegion = nullptr;
    orbi::kx::tagParameters* m_engineArt = nullptr;
    int m_engineModel = 10;
    int m_loopMode = 0;
    int m_upperVelocity = 0;
    int m_changed = 0;
    std::string m_lostChunk;
};
