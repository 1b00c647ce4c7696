// Instruments of an Orb file (CVoxInstrument): name, MIDI location, the instrument-wide
// engine parameters ("3kxg", tagGlobalParms) and the regions kept in order of their low
// keys; stored as LIST "ins ". Regions of plain DLS and SoundFont sources wait in the
// foreign list until they are converted into the system's own form. FlatInstrument is
// the packed header copy the editor keeps for its clipboard and undo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "instfile/dlsart.h"
#include "instfile/region.h"
#include "instfile/voxfile.h"
#include "platform/base/base.h"
#include "platform/riff/riff.h"
#include "shared/kx_record.h"

inline constexpr int kInstrumentNameChars = 64;

#pragma pack(push, 1)
struct FlatInstrument {
    std::uint32_t bank;          // +0 bit 31: drums
    std::uint32_t patch;         // +4
    std::int32_t attenuation;    // +8
    std::int16_t effectsSend;    // +12
    std::int16_t tuning;         // +14
    std::int16_t bendRange;      // +16
    std::uint8_t keyStart;       // +18 dimension key start
    std::uint8_t keyEnd;         // +19
    char name[kInstrumentNameChars + 1];  // +20 NUL-padded; byte 84 always NUL
    std::uint16_t pianoRelease;  // +85 0 or 1
    std::uint32_t regionCount;   // +87
};
#pragma pack(pop)
ORBI_KX_RECORD(FlatInstrument, 91);
ORBI_KX_AT(FlatInstrument, patch, 4);
ORBI_KX_AT(FlatInstrument, attenuation, 8);
ORBI_KX_AT(FlatInstrument, effectsSend, 12);
ORBI_KX_AT(FlatInstrument, tuning, 14);
ORBI_KX_AT(FlatInstrument, bendRange, 16);
ORBI_KX_AT(FlatInstrument, keyStart, 18);
ORBI_KX_AT(FlatInstrument, keyEnd, 19);
ORBI_KX_AT(FlatInstrument, name, 20);
ORBI_KX_AT(FlatInstrument, pianoRelease, 85);
ORBI_KX_AT(FlatInstrument, regionCount, 87);

class CVoxInstrument {
public:
    CVoxInstrument();
    CVoxInstrument(const CVoxInstrument& other);
    CVoxInstrument& operator=(const CVoxInstrument& other);
    ~CVoxInstrument();

    // --- Chunks ---------------------------------------------------------------------
    // Reads one LIST "ins "; 0 when it ends without any region.
    int Load(HMMIO h, const MMCKINFO* list, int* plainDls);
    int LoadRegions(HMMIO h, const MMCKINFO* list, int* plainDls);
    int LoadArticulation(HMMIO h, const MMCKINFO* list);
    // Writes LIST "ins " (regions through the remap table). 0 when a chunk fails.
    int Save(HMMIO h, const ULONG* remap, ULONG remapLength);
    int SaveArticulation(HMMIO h);
    // The 12-byte "3kxg" body.
    void GlobalsToBytes(BYTE out[12]) const;
    void GlobalsFromBytes(const BYTE in[12]);

    // The waves this instrument uses, from `file`, as a waveset (CVoxFile::WriteWaveset).
    int WriteWaveset(CVoxFile* file, int mode, const char* path, const CVoxFile* receiving, ProgressCallback callback,
                     void* user);

    void ToFlatStructure(FlatInstrument& flat) const;
    void FromFlatStructure(const FlatInstrument& flat);

    // --- Identity -------------------------------------------------------------------
    void SetBankPatch(ULONG bank, ULONG patch);
    void SetBankPatch(ULONG bank, ULONG patch, int drums);
    int IsDrums() const { return (m_bank & 0x80000000u) != 0; }
    ULONG GetBank() const { return m_bank; }
    ULONG GetPatch() const { return m_patch; }
    void SetName(const char* name) { m_name = name ? name : ""; }
    const char* GetName() const { return m_name.c_str(); }
    const GUID& GetGuid() const { return m_guid; }
    void SetGuid(const GUID& guid) { m_guid = guid; }

    // --- Regions --------------------------------------------------------------------
    int GetRegionCount() const { return static_cast<int>(m_regions.size()); }
    CVoxRegion* GetRegion(int index) const;
    int GetRegionByNote(int note) const;
    CVoxRegion* GetRegionPtrByNote(int note) const;
    int GetRegionIndex(const CVoxRegion* region) const;
    CVoxRegion* GetFirstRegion() const;
    CVoxRegion* GetLastRegion() const;
    CVoxRegion* GetNextRegion(const CVoxRegion* region, int* index = nullptr) const;
    CVoxRegion* GetPreviousRegion(const CVoxRegion* region, int* index = nullptr) const;
    // Takes ownership; inserts before the first region whose low key is not below its
    // own; returns the position.
    int AddRegion(CVoxRegion* region);
    void SetRegionCount(int count);
    // Puts the regions back in order of their low keys (equal keys keep their order), after
    // an edit moved some.
    void SortRegionsByLowKey();
    int DeleteRegion(CVoxRegion* region);
    void DeleteRegion(int index);
    void InflateRegions(int lowLimit, int highLimit);
    int HasRoomFor(const CVoxRegion* region) const;
    int HasRoomFor(int low, int high) const;
    int GetMinKeyRange(int note) const;
    int GetMaxKeyRange(int note) const;
    // Maps one wave of a group to `caseIndex` of every like region in low..high; returns
    // how many regions stayed unmapped. Mode 0 by pitch, 1 in name order.
    int MapGroupToRegions(const CVoxRegion* templ, int group, int caseIndex, const CVoxFile* file, int mode,
                          int low, int high);
    void GetAlphabeticWaveList(std::vector<ULONG>& list, const CVoxFile* file, int group) const;
    int FindBestWave(const CVoxRegion* region, int group, const CVoxFile* file) const;
    int GetSampleCount(int poolSize, const BYTE* controllerSet) const;
    int GetSampleCount(int poolSize, const CVoxRegion* region, int like, ULONG caseSet) const;
    static ULONG GetMemRequired(int sampleCount);
    void FixupWaveIndexes(const ULONG* table, ULONG length);
    int UpdateZrMemory();
    void ClearAllZrPointers();
    ULONG EstimateSizeOnDisk() const;
    int OwnedByEditor() const { return m_ownedByEditor; }
    void SetOwnedByEditor(int owned) { m_ownedByEditor = owned; }
    int GetSelectionMark() const { return m_selectionMark; }
    void SetSelectionMark(int mark) { m_selectionMark = mark; }

    // --- Foreign regions (plain DLS and SoundFont) -----------------------------------
    int GetForeignRegionCount() const { return static_cast<int>(m_foreign.size()); }
    CVoxRegion* GetForeignRegion(int index) const;
    int AddForeignRegion(CVoxRegion* region);
    // Gives a plain DLS region its cell 0 from its own DLS data and articulation (or the
    // instrument's), then frees the region's articulation block.
    void BuildForeignCell(CVoxRegion* region);
    // Rebuilds the regions from the foreign ones; 0 when the instrument ends without
    // any region.
    int ConvertForeignRegions();
    // Gives `region` (new, without cells) the cells of the foreign regions that cover
    // it: one cell, or layers of velocity-split cells. The region takes the sources' key
    // group when they all name the same one; when they differ it keeps none, and the
    // conflict is counted and written to the chunk log when one is open.
    void BuildNativeRegion(CVoxRegion* region, const std::vector<CVoxRegion*>& foreign);
    // Deals the sorted foreign regions out to the first of four layers holding no
    // region whose velocity range overlaps; a fifth overlap, and a third layer without
    // a fourth, are left out.
    static void DistributeRegionsMono(CVoxRegion* const* sorted, int count, std::vector<CVoxRegion*> layers[4]);
    // Repeats a layer's last entry until it holds n; an empty layer stays empty.
    static void FillLayer(std::vector<CVoxRegion*>& layer, int n);
    DlsArticulationBlock* GetDlsArticulation() const { return m_dlsArt.get(); }
    // Regions the conversions of this instrument left without a key group because their
    // sources named different ones.
    int GetKeyGroupConflicts() const { return m_keyGroupConflicts; }

    // --- Instrument-wide parameters ("3kxg") ----------------------------------------
    short m_effectsSend = 0;
    std::int32_t m_attenuation = 0;  // dB
    short m_tuning = 0;              // cents
    short m_bendRange = 0;           // semitones
    int m_pianoRelease = 0;
    BYTE m_keyStart = 28;            // dimension key start and end (MIDI notes)
    BYTE m_keyEnd = 35;

    // --- Flags ----------------------------------------------------------------------
    int IsModified() const { return m_modified; }
    int IsResized() const { return m_resized; }
    void SetModified(int modified) { m_modified = modified; }
    void SetResized(int resized) { m_resized = resized; }
    // A region of the last Load needed repair (see CVoxRegion::IsIrregular).
    int IsIrregular() const { return m_irregular; }
    // What the last Load found against its header ("insh"): whether the header was there with
    // its own size, the region count it gives, and the region lists read whole.
    bool HeaderRead() const { return m_headerRead; }
    DWORD DeclaredRegions() const { return m_declaredRegions; }
    int RegionListsRead() const { return m_regionListsRead; }
    // Regions the last Load left out because a chunk they need was missing or short, one
    // sentence each ("region 2: the chunk "rgnh" is missing").
    const std::vector<std::string>& RegionsLost() const { return m_regionsLost; }

private:
    void Touch(bool resized);

    std::string m_name = "Untitled";
    ULONG m_bank = 0;
    ULONG m_patch = 0;
    std::vector<std::unique_ptr<CVoxRegion>> m_regions;
    std::vector<std::unique_ptr<CVoxRegion>> m_foreign;
    int m_modified = 0;
    int m_resized = 0;
    int m_irregular = 0;
    bool m_headerRead = false;
    bool m_globalsRead = false;  // the last Load found a "3kxg" chunk
    DWORD m_declaredRegions = 0;
    int m_regionListsRead = 0;
    std::vector<std::string> m_regionsLost;
    int m_ownedByEditor = 0;
    int m_keyGroupConflicts = 0;
    GUID m_guid{};
    std::unique_ptr<DlsArticulationBlock> m_dlsArt;
    int m_selectionMark = 0;
};
