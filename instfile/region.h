// Regions of an instrument (CVoxRegion): one key range divided by up to five dimensions
// into at most 32 cells, each addressed by its case index (the OR of every dimension's
// state shifted to its start bit) and naming one pool wave. Stored as LIST "rgn " with
// "rgnh", "wsmp", "wlnk", "3lnk" (the link block, shared/kx_instrument.h), LIST "3prg"
// (the cells), LIST "3dnl" (dimension and state names) and "3ddp" (display positions).
// FlatRegion is the packed copy the editor keeps for its clipboard and undo.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "instfile/dlsart.h"
#include "instfile/subregion.h"
#include "instfile/wave.h"
#include "platform/base/base.h"
#include "platform/riff/riff.h"
#include "shared/kx_instrument.h"
#include "shared/kx_record.h"

class CVoxFile;

inline constexpr int kRegionDimensions = 5;
inline constexpr int kRegionMaxCells = 32;
inline constexpr int kRegionMaxBits = 5;
inline constexpr int kDimensionNameChars = 32;
inline constexpr int kStateNameChars = 12;
inline constexpr int kFlatStateNames = 32;

// DimensionController codes (the controller byte of a dimension); 1-127: that MIDI
// controller; 0: the dimension is not in use.
enum DimensionController : int {
    DIMCTRL_NONE = 0,
    DIMCTRL_STEREO = 128,
    DIMCTRL_LAYER = 129,
    DIMCTRL_VELOCITY = 130,
    DIMCTRL_AFTERTOUCH = 131,
    DIMCTRL_RELEASE_TRIGGER = 132,
    DIMCTRL_KEYBOARD = 133,
    DIMCTRL_FIRST_INVALID = 134
};

#pragma pack(push, 1)
// A region as the editor keeps it on its clipboard and in its undo store (2,487 bytes).
struct FlatRegion {
    std::int16_t keyLow, keyHigh, velocityLow, velocityHigh, keyGroup, unityNote, fineTune, phaseGroup;  // +0
    double attenuation;                                   // +16 the 8 bytes as held
    std::uint32_t loopStart, loopLength, loopType;        // +24
    std::uint32_t channel;                                // +36
    std::uint32_t tableIndex;                             // +40
    std::int32_t displayPosition[kRegionDimensions];      // +44
    char dimensionName[kRegionDimensions][kDimensionNameChars + 1];                     // +64
    char stateName[kRegionDimensions][kFlatStateNames][kStateNameChars + 1];            // +229
    std::uint16_t flags;                                  // +2309 kFlatRegion*
    std::uint32_t cellCount;                              // +2311
    orbi::kx::tagKXLinkBlock link;                        // +2315
};
#pragma pack(pop)
ORBI_KX_RECORD(FlatRegion, 2487);
ORBI_KX_AT(FlatRegion, keyLow, 0);
ORBI_KX_AT(FlatRegion, phaseGroup, 14);
ORBI_KX_AT(FlatRegion, attenuation, 16);
ORBI_KX_AT(FlatRegion, loopStart, 24);
ORBI_KX_AT(FlatRegion, loopLength, 28);
ORBI_KX_AT(FlatRegion, loopType, 32);
ORBI_KX_AT(FlatRegion, channel, 36);
ORBI_KX_AT(FlatRegion, tableIndex, 40);
ORBI_KX_AT(FlatRegion, displayPosition, 44);
ORBI_KX_AT(FlatRegion, dimensionName, 64);
ORBI_KX_AT(FlatRegion, stateName, 229);
ORBI_KX_AT(FlatRegion, flags, 2309);
ORBI_KX_AT(FlatRegion, cellCount, 2311);
ORBI_KX_AT(FlatRegion, link, 2315);

inline constexpr std::uint16_t kFlatRegionSelfExclusive = 0x1;
inline constexpr std::uint16_t kFlatRegionNoTruncation = 0x2;
inline constexpr std::uint16_t kFlatRegionNoCompression = 0x4;
inline constexpr std::uint16_t kFlatRegionPhaseMaster = 0x8;

// The 172-byte "3lnk" body, little-endian.
void LinkBlockToBytes(const orbi::kx::tagKXLinkBlock& link, BYTE out[sizeof(orbi::kx::tagKXLinkBlock)]);
orbi::kx::tagKXLinkBlock LinkBlockFromBytes(const BYTE in[sizeof(orbi::kx::tagKXLinkBlock)]);

class CVoxRegion {
public:
    CVoxRegion();
    CVoxRegion(const CVoxRegion& other);
    CVoxRegion& operator=(const CVoxRegion& other);
    ~CVoxRegion();

    // --- Chunks ---------------------------------------------------------------------
    // Reads one LIST "rgn "/"rgn2". Clears *plainDls (when given) when the region
    // carries the system's own chunks. 0 only when its DLS condition excludes it.
    int Load(HMMIO h, const MMCKINFO* list, int* plainDls);
    // After Load: a chunk the region cannot be read rightly without (its header, the link
    // of an own-form region, or a cell's tuning or articulation) that was missing or short, as the user is told it ("the chunk
    // "rgnh" is missing"); empty when there was none.
    const std::string& LostChunk() const { return m_lostChunk; }
    // Writes LIST "rgn ". Wave indexes go through the remap table when one is given
    // (an index not below its length is written as -1). 0 when a chunk fails; the
    // stream has then been closed by the chunk helper.
    int Save(HMMIO h, const ULONG* remap, ULONG remapLength);

    void ToFlatStructure(FlatRegion& flat) const;
    void FromFlatStructure(const FlatRegion& flat);

    // --- Ranges and options ---------------------------------------------------------
    void SetKeyRange(WORD low, WORD high);
    WORD GetMinKey() const { return m_keyLow; }
    WORD GetMaxKey() const { return m_keyHigh; }
    WORD GetMinVelocity() const { return m_velocityLow; }
    WORD GetMaxVelocity() const { return m_velocityHigh; }
    void SetVelocityRange(WORD low, WORD high);
    WORD GetKeyGroup() const { return m_keyGroup; }
    void SetKeyGroup(WORD group);
    void SetSelfExclusive(int selfExclusive);
    int IsSelfExclusive() const { return m_selfExclusive; }
    int OverlapsKey(const CVoxRegion* other) const;
    int OverlapsVelocity(const CVoxRegion* other) const;

    // --- Names and display positions -------------------------------------------------
    void SetDimensionName(int dimension, const char* name);
    const char* GetDimensionName(int dimension) const;
    void SetStateName(int dimension, int state, const char* name);
    // Null when the state is not below the list's length.
    const char* GetStateName(int dimension, int state) const;
    int GetStateNameCount(int dimension) const;
    void SetDimDisplayPos(int dimension, int position);
    int GetDimDisplayPos(int dimension) const;
    void RationalizeDisplayPositions();

    // --- Cells and wave links ---------------------------------------------------------
    // Null for a case that is negative or not below the cell count.
    CVoxSubregion* GetSubregion(int caseIndex) const;
    int GetSubregionCount() const { return static_cast<int>(m_cells.size()); }
    void SetSubregionCount(int count);
    // Appends and takes ownership; 0 (nothing taken) when 32 cells exist.
    int AddSubregion(CVoxSubregion* cell);
    void SetWaveIndex(int caseIndex, ULONG index);
    // -1 for a case not below the cell count.
    int GetWaveIndex(int caseIndex) const;
    int HasAnyMappings() const;
    void FixupWaveIndexes(const ULONG* table, ULONG length);
    void GetLoop(CVoxLoop* loop) const;
    void SetLoop(const CVoxLoop* loop);
    void CopyWaveLoop(const CVoxWave* wave);
    int GetLayerCount() const;
    void BuildWaveMap(std::map<ULONG, CVoxWave*>& map, const CVoxFile* file) const;
    void BuildGroupMap(std::map<int, std::string>& map, const CVoxFile* file) const;
    // UpdateZrMemory of every cell; 1 when all succeeded.
    int UpdateZrMemory();
    ULONG EstimateSizeOnDisk() const;

    // --- Dimensions -----------------------------------------------------------------
    const orbi::kx::tagKXLinkBlock& GetLinkBlock() const { return m_link; }
    // The dimension record d as held (tests and the instrument's queries).
    orbi::kx::tagKXDimension GetDimension(int dimension) const;
    // Sum of the bit counts of all dimensions.
    int GetTotalBits() const;
    // The canonical order of two dimensions: negative when `a` comes first, 0 when
    // neither does (both unused, or the same controller and bit count).
    static int CompareDimensions(const orbi::kx::tagKXDimension& a, const orbi::kx::tagKXDimension& b);
    int FixupDimensionMask(int dimension);
    void FixupDimensionOrder();
    void AddDimensionBit(int dimension);
    void DeleteDimensionBit(int dimension, int keepUpper);
    void SetDimensionInfo(int dimension, int bits, int controller, int keepUpper, int position, int stereoLimit);
    void MakeRoomForDimension(BYTE bitsNeeded);
    void ValidateVelocitySplits(int velocityDimension, int caseIndex);
    void ValidateVelocitySplits(int caseIndex);
    void ValidateAllVelocitySplits();
    void ClearVelocitySplits();
    void CopyVelocitySplits(const CVoxRegion* other);
    ULONG GetVelocityCases(int caseIndex, ULONG caseSet) const;
    int IsStereo() const;
    int GetStereoDimension() const;
    int GetStereoMate(int caseIndex) const;
    CVoxSubregion* GetStereoMate(const CVoxSubregion* cell) const;
    int IsLike(const CVoxRegion* other) const;
    // The cell the current controller values (byQueryCtrl) pick; null when it has none.
    CVoxSubregion* GetSubregion() const;
    CVoxSubregion* SetQueryController(BYTE controller, BYTE value);
    CVoxSubregion* ClearQueryControllers();
    int MapWaveToSubregion(int wave, int caseIndex, const CVoxFile* file);
    void SetPitchTracking(int caseIndex, BYTE value);
    void ShiftUnityNote(int offset);

    // --- Flags ----------------------------------------------------------------------
    int IsModified() const { return m_modified; }
    int IsResized() const { return m_resized; }
    void SetModified(int modified) { m_modified = modified; }
    void SetResized(int resized) { m_resized = resized; }
    // Set by Load when the stored dimensions could not be taken as they were (out of
    // range or overlapping bits) or cells had to be added: a full save is needed.
    int IsIrregular() const { return m_irregular; }

    // --- Plain DLS data (until the region is converted into cells) -------------------
    short GetUnityNote() const { return m_unityNote; }
    short GetFineTune() const { return m_fineTune; }
    double GetAttenuation() const { return m_attenuation; }
    int GetNoTruncation() const { return m_noTruncation; }
    int GetNoCompression() const { return m_noCompression; }
    int IsPhaseMaster() const { return m_phaseMaster; }
    short GetPhaseGroup() const { return m_phaseGroup; }
    ULONG GetChannel() const { return m_channel; }
    ULONG GetTableIndex() const { return m_tableIndex; }
    DlsArticulationBlock* GetDlsArticulation() const { return m_dlsArt.get(); }
    void SetDlsArticulation(DlsArticulationBlock* block) { m_dlsArt.reset(block); }
    // What the SoundFont importer gives a foreign region.
    void SetTableIndex(ULONG index) { m_tableIndex = index; }
    void SetAttenuation(double dB) { m_attenuation = dB; }
    void SetPhaseMaster(int master) { m_phaseMaster = master ? 1 : 0; }
    void SetPhaseGroup(short group) { m_phaseGroup = group; }

    // --- Building a region from foreign ones ------------------------------------------
    // The link block's case count word, and one dimension record as given (its mask is
    // computed by FixupDimensionMask).
    void SetCaseCount(ULONG count);
    void SetDimensionRecord(int dimension, BYTE controller, BYTE bits, BYTE startBit);

protected:
    void ChangeDimensionShift(int dimension, int newStart);
    // One value per DimensionController code: the current controller values the
    // editor's audition picks cells by, the note-on velocity in entry 130.
    static BYTE byQueryCtrl[DIMCTRL_FIRST_INVALID];

private:
    int ReadNameChunk(HMMIO h, const MMCKINFO& ck, int dimension);
    int WriteNameChunk(HMMIO h, int dimension) const;
    void ValidateLoadedDimensions();
    int FirstDimensionWithController(int controller, bool needBits, bool last) const;
    void Touch(bool resized);

    std::vector<std::unique_ptr<CVoxSubregion>> m_cells;  // entry i: the cell of case i
    int m_selfExclusive = 0;
    int m_modified = 0;
    int m_resized = 0;
    int m_irregular = 0;
    std::string m_lostChunk;
    WORD m_keyLow = 0, m_keyHigh = 127;
    WORD m_velocityLow = 0, m_velocityHigh = 127;
    WORD m_keyGroup = 0;
    short m_unityNote = 60;
    short m_fineTune = 0;
    double m_attenuation = 0;  // dB
    int m_noTruncation = 0;
    int m_noCompression = 0;   // 0 or 2, as read
    CVoxLoop m_loop;
    int m_phaseMaster = 0;
    short m_phaseGroup = 0;
    ULONG m_channel = 0;
    ULONG m_tableIndex = 0xFFFFFFFF;
    std::unique_ptr<DlsArticulationBlock> m_dlsArt;
    orbi::kx::tagKXLinkBlock m_link{};
    std::vector<std::string> m_stateNames[kRegionDimensions];
    std::string m_dimensionNames[kRegionDimensions];
    short m_displayPos[kRegionDimensions] = {-1, -1, -1, -1, -1};
};
