// The instrument writer for converted Akai programs: one Orb instrument file (RIFF form
// "DLS ", version 1.0, upgraded to 2.0 afterwards by the engine control library) from the
// programs of a conversion run and the wave files made for their samples. Keygroups become
// regions, velocity zones dimension cells (stereo, layer, modulation wheel, velocity), the
// Akai envelopes, filter, LFO, pan and velocity the cells' "3kxa" records.
//
// Every record is serialised field by field; sizes below are the chunks' data sizes.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/riff/riff.h"
#include "plugins/converters/smpconv/akai_reader.h"

namespace orbi::smpconv {

class CAkaiConverter;
class ConversionProgress;

inline constexpr DWORD kRgnhBytes = 12;
inline constexpr DWORD kWsmpBytes = 20;
inline constexpr DWORD kWsmpLoopBytes = 16;
inline constexpr DWORD kLinkBytes = 172;
inline constexpr DWORD kInshBytes = 12;
inline constexpr DWORD k3kxgBytes = 12;
inline constexpr unsigned kMaxCells = 32;
inline constexpr unsigned kMaxDimensionBits = 5;
inline constexpr unsigned kLinkDimensions = 5;
inline constexpr BYTE kDimStereo = 128, kDimLayer = 129, kDimModWheel = 1, kDimVelocity = 130;
inline constexpr const char* kProductText = "Corvane Smp-Converter";
inline constexpr const char* kVersionText = "1.60.004";
static_assert(kWsmpBytes + kWsmpLoopBytes == 36 && kLinkBytes == 4 + kLinkDimensions * 8 + kMaxCells * 4);

struct RegionCell {
    BYTE lowVelocity = 0;
    BYTE highVelocity = 127;
    DWORD used = 0;
    BYTE zone = 0;
    BYTE keygroup = 0;
    BYTE program = 0;  // ordinal in the chain
    BYTE controller = 0;
    BYTE layer = 0;
    BYTE velocity = 0;
    DWORD renumbered = 0;
    DWORD sample = 0;  // index in the converted-sample table (and wave pool)
    const BYTE* programData = nullptr;
    DWORD keygroupSize = 0;
};

struct RegionCellSet {
    RegionCell cells[kMaxCells];
    unsigned count = 0;
    int highVelocity = 0;
    int highController = 0;
    int highLayer = 0;
    unsigned velocityBits = 0;
    unsigned controllerBits = 0;
    unsigned layerBits = 0;
    bool stereo = false;
};

// The region key span under construction.
struct RegionSpan {
    BYTE low = 0;
    BYTE high = 0;
};

class CDlsInstrumentWriter {
public:
    using Clock = std::function<std::tm()>;

    explicit CDlsInstrumentWriter(CAkaiConverter& converter);

    // Everything from the file INFO to LIST "3gri". Kind 1 takes the first program of the chain only.
    bool WriteHeader(HMMIO h, AkaiProgramNode* chain, int kind);
    // "ptbl", LIST "wvpl", "ptbl" rewritten; the wave files are deleted once copied.
    bool WriteSamplePool(HMMIO h, ConversionProgress* progress);
    // Region count and a new file GUID into the closed file.
    bool FinishFile(const std::string& path);
    // Closes and deletes the file and the converted wave files.
    void AbortFile(HMMIO h, const std::string& path);
    unsigned GetRegionCount() const { return m_regions; }

    void SetClock(Clock clock) { m_clock = std::move(clock); }
    // The "SmpconvCfg_FilterOn" setting, read at every header.
    bool FilterOn() const { return m_filterOn; }

    // Region building over the programs taking part (exposed for tests).
    void BeginRegions(AkaiProgramNode* chain, int kind);
    bool FindRegionSpan(int key, RegionSpan& span);
    void BuildCells(RegionCellSet& set);
    static bool UpdateDimensionBits(RegionCellSet& set, int velocity, int controller, int layer, bool stereo);
    static void SortVelocityIndexes(RegionCellSet& set);
    static const RegionCell* FindCell(const RegionCellSet& set, int v, int c, int l);
    // 1 written, 0 failed, -1 left out (no key stays inside the unity-note limit).
    int WriteRegion(HMMIO h, const RegionSpan& span, RegionCellSet& set);
    // The chunk bytes of a cell's or region's "wsmp" and of the region's "3lnk".
    std::vector<BYTE> WsmpBytes(DWORD sample) const;
    std::vector<BYTE> LinkBytes(const RegionCellSet& set) const;

    // Chunk operations (messages and closing on failure as the instrument file library's).
    bool CreateChunk(HMMIO h, MMCKINFO* ck, FOURCC id);
    bool CreateList(HMMIO h, MMCKINFO* ck, FOURCC type);
    bool CloseChunk(HMMIO h, MMCKINFO* ck);
    bool WriteChunk(HMMIO h, FOURCC id, const void* data, DWORD size);
    // The text (cut to 255 characters) followed by NUL and `fill` up to `size` bytes.
    bool WriteInfoText(HMMIO h, FOURCC id, const std::string& text, DWORD size, BYTE fill);
    // Reads min(buffer size, chunk size) and zero-fills the rest.
    static DWORD ReadChunkData(HMMIO h, void* buffer, DWORD bufferSize, DWORD chunkSize);

private:
    struct Part {
        AkaiProgramNode* node = nullptr;
        AkaiProgramInfo work;  // key ranges and use as the regions consume them
        DWORD flags[kAkaiMaxKeygroups] = {};
    };
    bool Fail(const std::string& text);
    bool WriteFileInfo(HMMIO h, const std::string& name);
    bool WriteInstrument(HMMIO h, const BYTE* program, const std::string& name);
    int FindSample(const std::string& zoneName) const;
    const BYTE* KeygroupOf(const Part& part, unsigned keygroup) const;

    CAkaiConverter& m_conv;
    Clock m_clock;
    bool m_filterOn = false;
    unsigned m_regions = 0;
    std::vector<Part> m_parts;
};

}  // namespace orbi::smpconv
