// Akai program conversion: a chain of programs becomes wave files (one per sample a zone
// uses, left/right pairs merged into stereo files), and then one Orb instrument file per
// program or one for the whole chain (the instrument writer, dls_writer.h). Plain C++: the
// progress dialog, the host's event pumping, the folder browser and the host services are
// seams the pane fills.
//
// Names from the disc become file and folder names only through SafeFileName; nothing is
// written outside the chosen folder. Paths are joined with "/".
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "plugins/converters/smpconv/akai_reader.h"

namespace orbi::smpconv {

// Results of the conversion operations.
using ConversionResult = std::int32_t;
inline constexpr ConversionResult kConvOk = 0;
inline constexpr ConversionResult kConvCancelled = static_cast<std::int32_t>(0x80000300u);
inline constexpr ConversionResult kConvFailed = static_cast<std::int32_t>(0x80000F01u);
inline constexpr ConversionResult kConvNothing = static_cast<std::int32_t>(0x80000F02u);
inline constexpr ConversionResult kConvBadKind = static_cast<std::int32_t>(0x80000F04u);
inline constexpr ConversionResult kConvNoMemory = 0x08000101;
inline constexpr ConversionResult kConvCloseFailed = 0x08000200;
inline constexpr ConversionResult kConvCreateFailed = 0x08000201;
inline constexpr ConversionResult kConvFolderFailed = 0x08000203;
inline constexpr ConversionResult kConvWriteFailed = 0x08000204;

inline constexpr unsigned kMaxConvertedSamples = 256;
inline constexpr unsigned kMaxGroups = 64;
inline constexpr unsigned kGroupNameBytes = 64;
inline constexpr const char* kMergeSetting = "SmpconvCfg_MergeLR";
inline constexpr const char* kFilterSetting = "SmpconvCfg_FilterOn";
inline constexpr const char* kConverterCaption = "Corvane Smp-Converter";

// Dialog 137's fields.
inline constexpr int kWaveField = 1003;
inline constexpr int kFileField = 1004;
inline constexpr int kProgramField = 1005;
inline constexpr int kCounterField = 1015;

enum class ProgressBar { Sample, WavePool };

// The conversion progress dialog: its text fields, the two bars this conversion adds (20
// pixels high, 90 above the bottom, at 10 % and 50 % of the width, each 40 % wide), its
// Cancel button, and the host's event pumping between blocks.
class ConversionProgress {
public:
    virtual ~ConversionProgress() = default;
    virtual void SetText(int control, const std::string& text) = 0;
    virtual void CreateBars() = 0;
    virtual void RemoveBars() = 0;
    virtual void SetRange(ProgressBar bar, int range) = 0;
    virtual void SetPos(ProgressBar bar, int pos) = 0;
    virtual void Step(ProgressBar bar) = 0;
    virtual bool Cancelled() = 0;
    virtual void PumpEvents() = 0;
};

// The host services the conversion announces files through (CComponentHost's slots).
class ConversionHost {
public:
    virtual ~ConversionHost() = default;
    virtual bool DatabaseAddFile(const char* path) = 0;
    virtual bool DatabaseRemoveFile(const char* path) = 0;
};

// The shell's folder browser: shows `initial` selected, keeps OK disabled while `acceptable`
// answers false for the selection; true with the chosen folder, false on Cancel.
class FolderBrowser {
public:
    virtual ~FolderBrowser() = default;
    virtual bool Browse(const std::string& title, const std::string& initial,
                        const std::function<bool(const std::string&)>& acceptable, std::string& chosen) = 0;
};

// A name from the disc as a file or folder name: one that is empty, begins with a dot or
// holds only dots and blanks gets a leading "_".
std::string SafeFileName(const std::string& name);

class COutputFolder {
public:
    const std::string& Base() const { return m_base; }
    const std::string& Current() const { return m_current; }
    bool SubfolderMode() const { return m_subfolders; }
    const std::string& LastChosen() const { return m_lastChosen; }
    // A trailing "/" is dropped; the current folder becomes the base.
    void SetBase(const std::string& base);
    void SetLastChosen(const std::string& folder) { m_lastChosen = folder; }
    void SetSubfolderMode(bool on);
    // Back to the base folder, subfolders off.
    void Reset();
    // The program's folder: in subfolder mode <base>/<name>, created when missing; else the base.
    bool CreateSubfolder(const std::string& name);

private:
    std::string m_base;
    std::string m_current;
    std::string m_lastChosen;
    bool m_subfolders = false;
};

// A drive that may hold the output: removable, fixed or remote.
bool IsOutputDrive(const std::string& folder);
// With `given`, no browser opens and a non-empty path becomes the base folder; otherwise the
// browser opens on the last chosen folder. False on Cancel (or without a browser).
bool BrowseForOutputFolder(COutputFolder& folder, const std::string& title, std::string& result, const char* given,
                           FolderBrowser* browser);

// The loop record of a converted sample (and of its "smpl" chunk); frames from the first
// written frame, end inclusive.
struct SampleLoopRecord {
    std::int32_t identifier = -1;  // -1: no loop
    std::uint32_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t fraction = 0;
    std::uint32_t playCount = 0;
};

struct ConvertedSample {
    std::string name;  // the wave file is SafeFileName(name).wav in the current output folder
    WORD unityNote = 60;
    std::int16_t negatedFineTune = 0;
    std::int16_t fineTune = 0;
    WORD reserved = 0;
    SampleLoopRecord loop;
    BYTE constantPitch = 0;
    DWORD stereo = 0;
};

struct SampleTuning {
    int unityNote = 60;
    int fineTune = 0;  // cents
};
// Unity note and fine tune of a zone's sample: the four tunes (positive: sharper), and the
// constant-pitch zone moved to note 60.
SampleTuning ComputeTuning(const BYTE* program, const BYTE* keygroup, unsigned zone, const BYTE* sample);

// The words a sample file writes, and its loop. `held`: the words the file holds.
struct SampleExtent {
    bool ok = false;  // false: start past end (or nothing held)
    DWORD start = 0;
    DWORD end = 0;  // inclusive
    bool loops = false;
    DWORD loopStart = 0;  // absolute word indexes
    DWORD loopEnd = 0;
};
SampleExtent ComputeExtent(const BYTE* sample, DWORD held, bool loops);
// Zone playback mode 1, 2 loop; 3, 4 do not; otherwise the sample's hold time and play type.
bool SampleLoops(const BYTE* zone, const BYTE* sample);

bool IsStereoPair(const std::string& a, const std::string& b);
std::string MakeStereoName(const std::string& a);

// The sample to convert (ConvertSample's argument).
struct SampleConversionJob {
    std::string name;
    WORD partition = 0;
    bool notify = false;
    WORD firstBlock = 0;
    DWORD fileBytes = 0;  // from the directory (header and words)
    unsigned headerSize = kS1000HeaderBytes;
    const BYTE* program = nullptr;
    const BYTE* keygroup = nullptr;
    unsigned zone = 0;
    int group = 0;
    unsigned keygroupOrdinal = 0;
    unsigned keygroupCount = 1;
};

class CDlsInstrumentWriter;

class CAkaiConverter {
public:
    // Reads "SmpconvCfg_MergeLR" (on unless 0). `device` locks the tray during a run.
    explicit CAkaiConverter(CAkaiReader& reader, CAspiDevice* device = nullptr);
    ~CAkaiConverter();
    CAkaiConverter(const CAkaiConverter&) = delete;
    CAkaiConverter& operator=(const CAkaiConverter&) = delete;

    // kind 0: one file for all chosen programs; kind 1: one per program.
    ConversionResult RunConversion(AkaiProgramRows& list, int kind, ConversionProgress* progress, bool keepEmpty);
    ConversionResult ConvertPrograms(AkaiProgramNode* chain, int kind, ConversionProgress* progress, bool keepEmpty);
    // With an extension text the program's samples stay as wave files (the import run).
    ConversionResult ConvertProgram(WORD partition, WORD volume, WORD programIndex, int group, bool notify,
                                    bool keepEmpty, ConversionProgress* progress, const char* extension);
    bool ConvertSample(const SampleConversionJob& job);
    enum class MergeResult { Merged, NotMergeable, Failed };
    MergeResult MergeStereoSamples(const std::string& first, const std::string& second, bool notify);
    bool IsSampleConverted(const std::string& name) const;
    ConversionResult WriteInstrumentFile(AkaiProgramNode* chain, const std::string& path, const std::string& name,
                                         int kind, bool keepEmpty, ConversionProgress* progress);

    void SetHostServices(ConversionHost* host) { m_host = host; }
    // 0 clear and off, 1 clear and on, 2 off, 3 on.
    void SetCreatedFilesMode(int mode);
    const std::vector<std::string>& GetCreatedFiles() const { return m_created; }
    void AddCreatedFile(const std::string& path);
    void RemoveCreatedFile(const std::string& path);
    const std::string& GetErrorText() const { return m_reader.ErrorText(); }
    int GetErrorCode() const { return m_reader.ErrorCode(); }
    void ClearError() { m_reader.SetError("", 0); }
    // Quiet: RunConversion leaves a failure in the error text for its caller to report.
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    // The programs that have produced nothing so far (none of their samples was on the disc),
    // in order: an instrument file without a region is not kept, an import leaves no folder.
    // Unless the run keeps them quiet (keep-empty), each is named in its folder's list file.
    struct ProgramKey {
        WORD partition = 0, volume = 0, program = 0;
        bool operator==(const ProgramKey&) const = default;
    };
    const std::vector<ProgramKey>& ProducedNothing() const { return m_producedNothing; }

    COutputFolder& OutputFolder() { return m_folder; }
    bool MergeLR() const { return m_mergeLR; }
    void SetMergeLR(bool on) { m_mergeLR = on; }
    const std::vector<ConvertedSample>& Samples() const { return m_samples; }
    const std::vector<std::string>& GroupNames() const { return m_groups; }
    CDlsInstrumentWriter& Writer() { return *m_writer; }
    CAkaiReader& Reader() { return m_reader; }

    // The wave file of a table name, and the list file of a folder.
    std::string WavePath(const std::string& name) const;
    static std::string ListFilePath(const std::string& folder);
    // Deletes the wave files of the converted-sample table.
    void DeleteWaveFiles();

private:
    bool Fail(const std::string& text);
    ConversionResult FailWith(ConversionResult result, const std::string& text);
    void Announce(const std::string& path, bool add);
    bool AppendToListFile(const std::string& folder, const std::string& name);
    ConversionProgress& Progress() const;

    CAkaiReader& m_reader;
    CAspiDevice* m_device;
    COutputFolder m_folder;
    bool m_mergeLR = true;
    bool m_quiet = false;
    std::vector<ProgramKey> m_producedNothing;
    std::vector<ConvertedSample> m_samples;
    std::vector<std::string> m_groups;
    std::vector<std::string> m_created;
    bool m_listMode = false;
    ConversionHost* m_host = nullptr;
    ConversionProgress* m_progress = nullptr;
    CDlsInstrumentWriter* m_writer;
    // The sample bar across a program's keygroups.
    int m_sampleBarPos = 0;
    int m_sampleBarRange = 0;

    friend class CDlsInstrumentWriter;
};

}  // namespace orbi::smpconv
