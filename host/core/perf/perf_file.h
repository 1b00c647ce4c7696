// CPerformanceFile: saves the sampler's whole set-up as a performance file (".zrp", a
// compound file with one stream per section) and loads one back, optionally onto the channel
// a performance was dropped onto; an old ".prf" file is converted to ".zrp" first.
//
// Saving writes a complete new file and puts it in place of the old one only when all of it
// was written: the old file stays whole when anything fails (an engine that does not answer
// included: its instruments are never left out for it), and the save answers false. A
// file that cannot be written opens read-only: it is loaded but never rewritten (the read
// times of its sections are then not updated) and its permissions are never changed.
//
// Everything read from a file is bounded by the bytes it holds: counts and sizes are checked
// against them, allocations never exceed them, texts are terminated within their fields.
//
// Used for one save or load on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/host_seams.h"
#include "host/core/perf/perf_engine.h"
#include "host/core/perf/perf_records.h"
#include "host/core/perf/perf_sections.h"

namespace orbi::storage {
class StorageFile;
}

namespace orbi::host::perf {

inline constexpr UINT kPerfWrite = 0x1000;
inline constexpr UINT kPerfRead = 0x2000;
inline constexpr char kPerfEndMarker[] = "1234567890TheEnd0987654321";
// An old file larger than this is not read.
inline constexpr std::size_t kOldFileMaxBytes = 16 * 1024 * 1024;

// Told as a save or load goes through the sections.
class CPerfProgress {
public:
    virtual ~CPerfProgress() = default;
    // Section `index` of `count` (table order) is being written or read.
    virtual void OnSection(UINT operation, std::uint32_t id, int index, int count) = 0;
};

// An entry of an old ".prf" file.
struct PerfOldEntry {
    std::string path;
    std::string name;
    std::uint32_t channelMask = 0;
    std::uint32_t bank = 0;
    std::uint32_t port = 0;
    GUID guid{};
};

// A section's payload during a save or load.
struct PerfSectionBuffer {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> payload;
};

class CPerformanceFile {
public:
    CPerformanceFile(CPerfEngine& engine, const PerfProviders& providers, CPromptSeam* prompt = nullptr,
                     CPerfProgress* progress = nullptr);

    // Writes the performance to `path`; `converting`: the instruments come from the old
    // entries read before. True when the whole file was written and put in place.
    bool Save(const std::string& path, bool converting = false);
    // Reads a performance (a name ending in "prf" is converted first and 0 answered); the
    // last section's result, 0 when the file could not be opened.
    int Load(const std::string& path);

    // Calls the section's handler (kPerfWrite fills `buffer`, kPerfRead reads it); 1 when
    // it succeeded, 0 when it failed or did not run.
    int DispatchSection(std::uint32_t id, UINT operation, PerfSectionBuffer& buffer, bool converting);

    // Reads `path` as an old file and saves it as ".zrp" beside it (asking before an existing
    // one is replaced), opening that afterwards when asked. True when the new file was written.
    bool ConvertOldFile(const std::string& path, bool openAfter);
    // Reads the entries of an old file; false (nothing kept) when it is not one.
    bool ReadOldFile(const std::string& path);
    const std::vector<PerfOldEntry>& OldEntries() const { return m_oldEntries; }

    // The instrument's index in its file: the database's, else searched in the file.
    int FindInstrumentIndex(const PerfInstrumentRecord& record);

    const PerformanceFileHeader& Header() const { return m_header; }
    const std::string& Path() const { return m_path; }

private:
    bool WriteHeaderStream(storage::StorageFile& file, bool create);
    bool InstrumentsAvailable();
    int WriteInstruments(PerfSectionBuffer& b, bool converting);
    int ReadInstruments(const PerfSectionBuffer& b);
    int WritePorts(PerfSectionBuffer& b);
    int ReadPorts(const PerfSectionBuffer& b);
    int WriteMidi(PerfSectionBuffer& b);
    int ReadMidi(const PerfSectionBuffer& b);
    int WriteDsp(PerfSectionBuffer& b);
    int ReadDsp(const PerfSectionBuffer& b);
    int WriteMidiCtrlSur(PerfSectionBuffer& b);
    int ReadMidiCtrlSur(const PerfSectionBuffer& b);
    int WriteFaderCtrlSu(PerfSectionBuffer& b);
    int ReadFaderCtrlSu(const PerfSectionBuffer& b);
    int WriteDspLabels(PerfSectionBuffer& b);
    int ReadDspLabels(const PerfSectionBuffer& b);
    int WriteFaderLabels(PerfSectionBuffer& b);
    int ReadFaderLabels(const PerfSectionBuffer& b);
    void AddOldEntry(PerfOldEntry entry);
    std::string ResolveInstrumentPath(const std::string& stored, const GUID& guid);
    int Ask(UINT stringId, std::string text, UINT style);

    CPerfEngine& m_engine;
    PerfProviders m_providers;
    CPromptSeam* m_prompt;
    CPerfProgress* m_progress;
    std::string m_path;
    PerformanceFileHeader m_header{};
    int m_targetChannel = -1;
    bool m_noDatabaseShown = false;
    bool m_sectionFailed = false;
    std::vector<PerfOldEntry> m_oldEntries;
};

}  // namespace orbi::host::perf
