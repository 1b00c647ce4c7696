// CVoxFile: one Orb instrument file held in memory: its wave pool and wave groups, and
// the process-wide part of the library (the naming of its temporary files and the chunk
// log). The statics are used from one thread at a time, like the rest of the library.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "platform/riff/riff.h"

class CVoxWave;
class CVoxInstrument;
class CVoxRegion;

// Progress of long operations: (percent, text, user value); only the waveset writers
// look at the result, where non-zero cancels.
using ProgressCallback = int (*)(int percent, const char* text, void* user);

inline constexpr int kInfoStringCount = 17;
// Waveset modes: the waves' chunks embedded; any other mode stores paths of WAV files.
inline constexpr int kWavesetEmbedded = 1;
inline constexpr int kWaveGroupNameChars = 64;
inline constexpr char kDefaultWaveGroupName[] = "Default Sample Group";
// The writer's version and mark ("vers").
inline constexpr DWORD kOrbVersionMost = 0x00020000;
inline constexpr DWORD kOrbWriterMark = 0x0130E154;

// SoundFont 2 version record ("ifil").
struct sfVersionTag {
    WORD wMajor = 0;
    WORD wMinor = 0;
};

class CVoxFile {
public:
    CVoxFile();
    ~CVoxFile();
    CVoxFile(const CVoxFile&) = delete;
    CVoxFile& operator=(const CVoxFile&) = delete;

    // --- Reading and writing -----------------------------------------------------------
    // Reads an Orb (or plain DLS, or ".sf2") file into this empty object. A damaged file
    // is never read in part silently: damage in the program data fails the load with a
    // message naming it; damage in the wave pool, after it, or a cut tail loads what is
    // whole, says what was lost and marks the object damaged.
    int Load(const char* path, ProgressCallback callback, void* user);
    // Writes the object to `path`: in place when only same-sized program data changed,
    // else through a new file in the target's folder that replaces the target. Either
    // way the target holds the whole old or the whole new file at every moment; a false
    // result leaves the old one. Saving over the file of a damaged object asks first.
    int Save(const char* path, ProgressCallback callback, void* user);
    // Appends a "3crc" chunk to a file written elsewhere (in place, through a journal).
    int AppendCrcChunk(const char* path);
    // The GUIDs of an Orb (or plain DLS) file's instruments in file order, read from their
    // headers alone (no region, articulation or wave is read; an instrument without a
    // "dlid" chunk gives the null GUID). 0 for anything but a regular file of form "DLS "
    // with an instrument list.
    static int ReadInstrumentGuids(const char* path, std::vector<GUID>& guids);

    // --- Articulation files (form "ART ": the instruments without their waves) ---------
    // Writes the instruments and the fingerprints of the stored waves; a new file
    // replaces `path` only once it is complete.
    int SaveArtFile(const char* path);
    // Replaces every instrument by those of the file, keeping this object's waves and
    // groups, and tells the user how far the pools agree. A file that cannot be read
    // leaves the object as it was.
    int LoadArtFile(const char* path);

    // --- Wavesets (the waves of chosen instruments, for the editor's clipboard) -------
    // Writes the waves the instruments at `indexes` use, with their groups: embedded
    // (mode kWavesetEmbedded) or as paths of temporary WAV files, none for a wave that
    // `receiving` already holds. The file replaces `path` only once it is complete; a
    // failure or a cancel (the callback returns non-zero) leaves no new file, neither
    // the waveset nor a temporary WAV file.
    int WriteWaveset(int count, const int* indexes, int mode, const char* path, const CVoxFile* receiving,
                     ProgressCallback callback, void* user);
    // The same for chosen pool waves (deleted ones left out), keyed by their position in
    // the list.
    int WriteWaveList(int count, const int* waveIndexes, int mode, const char* path, const CVoxFile* receiving,
                      ProgressCallback callback, void* user);

    // --- Merging ------------------------------------------------------------------------
    // Brings the file at `path` in: its groups by name, its waves (a matching wave is
    // reused, others are copied into temporary files), copies of its instruments at free
    // locations. False when the file cannot be read or a wave cannot be copied; this
    // object is then as it was.
    int Merge(const char* path, ProgressCallback callback, void* user);
    // The index of the group of that name (letter case counts), added when there is none.
    int MergeGroupName(const char* name);
    // The index here of a wave of another file: a placeholder for a deleted one, a
    // matching wave, or a new copy with its own temporary file and its group through
    // `groupTable`. -1 when the copy cannot be made.
    int MergeWave(const CVoxWave* wave, const int* groupTable, int tableLength);
    // A new instrument (the caller's) in which `controller` switches between the two:
    // where both have a region, the upper states of that dimension play `a`, the lower
    // ones `b`. Sets *outFlag to 1 when a pair of regions could not be merged (different
    // stereo layouts: `a` is kept); never clears it.
    CVoxInstrument* MergeInstruments(const CVoxInstrument* a, const CVoxInstrument* b, int controller, int* outFlag);
    // Gives two regions the same dimension layout, leaving a split bit free.
    static void ParallelizeRegions(CVoxRegion* p, CVoxRegion* q);
    // Makes `target` (keeping its key range) hold p and q along one more bit of
    // `controller`'s dimension: p in the upper states, q in the lower.
    static void MergeRegions(CVoxRegion* target, CVoxRegion* p, CVoxRegion* q, int controller);

    // Steps of reading and writing, shared with the articulation and merge operations.
    int ParseInfo(HMMIO h, const MMCKINFO* list, sfVersionTag* version);
    int ParseGroupInfo(HMMIO h, const MMCKINFO* list);
    int ParseGroupNames(HMMIO h, const MMCKINFO* list);
    int LoadInstPool(HMMIO h, const MMCKINFO* list);
    int LoadWavePool(HMMIO h, const MMCKINFO* list, int expectedCount);
    CVoxWave* LoadWave(HMMIO h, const MMCKINFO* list);
    int SaveInstPool(HMMIO h);
    int SaveInfoList(HMMIO h, const std::string* strings);
    int SaveGroupNames(HMMIO h);
    int SaveCrcPool(HMMIO h);
    static void MakeLocateMessage(std::string& message, HMMIO h, DWORD offset, DWORD expected);

    // --- Instruments ------------------------------------------------------------------
    int GetInstrumentCount() const { return static_cast<int>(m_instruments.size()); }
    CVoxInstrument* GetInstrument(int index) const;
    CVoxInstrument* GetInstrument(ULONG bank, ULONG patch) const;
    int AddInstrument(CVoxInstrument* instrument, int allowOccupied);
    void ReplaceInstrument(int index, CVoxInstrument* instrument, int quiet);
    int RemoveInstrument(CVoxInstrument* instrument);
    int MoveInstrument(CVoxInstrument* instrument, ULONG bank, ULONG patch);
    int DeleteInstrument(CVoxInstrument* instrument);
    void DeleteInstrument(int index);
    void DeleteBank(ULONG bank);
    int LocationOccupied(ULONG bank, ULONG patch, const CVoxInstrument* ignore) const;
    int GetFreeLocation(ULONG* bank, ULONG* patch) const;
    int GetFreeLocation(ULONG bank, ULONG* patch) const;
    int GetNextFreeLocation(ULONG* bank, ULONG* patch) const;
    int BankExists(ULONG bank) const;
    ULONG GetNextFreeBank(ULONG bank) const;
    int IsLoadVariationFile() const;

    // --- Wave pool --------------------------------------------------------------------
    // Entries of the pool, deleted ones included.
    int GetWaveCount() const { return static_cast<int>(m_waves.size()); }
    // Null when the index is out of range.
    CVoxWave* GetWave(int index) const;
    int GetMatchingWave(ULONG fingerprint) const;
    // Appends and takes ownership; returns the new index.
    int AddWave(CVoxWave* wave);
    void ReplaceWave(int index, CVoxWave* wave);
    void DeleteWave(int index);
    void PropagateWsmpChunk(int index, int flags);
    void PropagateWsmpChunk(const CVoxWave* wave, int flags);
    void ResyncAllExternalWaves();
    int FixBadWaveLinks();

    // --- Wave groups ------------------------------------------------------------------
    int AddWaveGroup(const char* name);
    int GetWaveGroupCount() const { return static_cast<int>(m_groupNames.size()); }
    // Null when out of range.
    const char* GetWaveGroupName(int index) const;
    void SetWaveGroupName(int index, const char* name);
    void DeleteWaveGroup(int index);
    int GetWaveGroupMemberCount(int index) const;

    // --- Information strings, identity and flags --------------------------------------
    void SetInfoString(int index, const char* text);
    const char* GetInfoString(int index) const;
    void GetVersion(DWORD* most, DWORD* least) const;
    const char* GetPath() const { return m_path.c_str(); }
    ULONG GetEstimatedSize() const;
    const GUID& GetFileId() const { return m_fileId; }
    void SetFileId(const GUID& id) { m_fileId = id; }
    DWORD GetPoolTableOffset() const { return m_poolTableOffset; }
    DWORD GetPoolEndOffset() const { return m_poolEndOffset; }
    void SetModified(int resized, int unsynced);
    void ClearModified();
    void ClearUnsynced() { m_bUnsynced = 0; }
    // Clears the modified flag alone: a resized file is still written whole by its next save.
    void ClearModifiedOnly() { m_bModified = 0; }
    int IsModified() const { return m_bModified; }
    int IsResized() const { return m_bResized; }
    int IsUnsynced() const { return m_bUnsynced; }
    int IsPlainDls() const { return m_bPlainDls; }
    // The file at this object's path was not read whole (damaged, cut, or refused after
    // reading began): a save over it asks the user first and is never made in place.
    // Cleared by a successful save.
    int IsDamaged() const { return m_bDamaged; }
    // The damage the last Load found lost nothing of what the file holds (a count or size
    // that disagrees with the file): a save writes it all, set right.
    int DamageLostNothing() const { return m_bDamaged && m_bNothingLost; }

    // What the last Load found of the waves' fingerprints: none stored in the file (no
    // wave had one), and some computed because the file did not store them (the editor
    // offers to append them as an "acceleration tag"). A read resets both.
    int HasNoStoredCrcs() const { return m_bNoStoredCrcs; }
    int CrcsWereComputed() const { return m_bCrcsComputed; }
    void ClearCrcsComputed() { m_bCrcsComputed = 0; }

    // Set by the region reader when it meets a dimension name chunk of one byte (the
    // old writer's fault); the file reader turns it into the irregular flag.
    static int m_bHas3dnlChunkBug;

    // --- Temporary files -----------------------------------------------------------
    // Every temporary file of the process lives in a private folder (mode 0700) made
    // under the temporary directory, and is created exclusively (mode 0600) when it is
    // named, so no other user can place or swap a file under one of its names.

    static std::string m_strTempDir;  // the configured temporary directory ("" = the system's)
    static int m_nTempFileNumber;     // next temporary file number, 0 .. 999,999

    static void SetTempDir(const char* directory);
    // The configured directory ("" when none).
    static const char* GetTempDir();
    // The directory in use, with a trailing '/': the configured one when it exists as a
    // directory, else the system's. Always 1.
    static int GetTempDir(std::string& directory);
    // Names and creates a new empty temporary file "<private folder>/ZR%06d.<extension>".
    // 0 with an empty name when the million names are used up or the private folder or
    // the file cannot be created.
    static int GetTempFilespec(std::string& name, const char* extension);

    // --- Chunk log -------------------------------------------------------------------
    static int m_bLogRequested;   // set by the editor to ask readers for a log
    static FILE* m_pLogFile;      // the open log, null when none
    static int m_nLogIndent;      // nesting depth of the chunk being logged

    // One line for a chunk a reader has just entered: header offset, indent, id and
    // size (and type for RIFF and LIST), padding, end offset.
    static void LogChunk(const MMCKINFO* ck);
    // Sets the indent to 0 and, when a log is requested, opens it for writing at `path`
    // with the extension of its name part replaced by "log". When it cannot be opened:
    // "The log file could not be opened.", the request is cleared, 0. 1 otherwise.
    static int OpenChunkLog(const char* path);
    static void CloseChunkLog();

private:
    struct WrittenWave;
    int LoadFromFile(const std::string& path);
    int FailDamaged(HMMIO h, const std::vector<std::string>& sentences);
    void Discard();
    int LoadSoundFont2(const char* path);
    void Report(int percent, const char* text) const;
    int ReduceWideWaves();
    int SaveInPlace(HMMIO h, const std::string& scratch, const std::string& target, std::int64_t programEnd);
    int SaveWavePool(HMMIO h, const std::string& target, std::vector<WrittenWave>& written);
    int SaveWaves(HMMIO h, const std::string& target, std::vector<WrittenWave>& written);
    int SaveLoadingRequirements(HMMIO h, const std::string& name);
    std::vector<ULONG> StoredIndexTable(ULONG* storedCount) const;

    std::vector<std::unique_ptr<CVoxInstrument>> m_instruments;  // by bank word, then patch
    std::vector<std::unique_ptr<CVoxWave>> m_waves;
    std::string m_info[kInfoStringCount];
    std::vector<std::string> m_groupNames;
    std::string m_path;
    DWORD m_poolTableOffset = 0;  // "ptbl" chunk header in the file at m_path
    DWORD m_poolEndOffset = 0;    // just past the wave pool list's data
    GUID m_fileId{};
    DWORD m_version[2] = {0, 0};
    int m_bModified = 0;
    int m_bResized = 0;
    int m_bUnsynced = 0;
    int m_bPlainDls = 0;
    int m_bIrregular = 0;
    int m_bDamaged = 0;
    int m_bNothingLost = 0;
    int m_bNoStoredCrcs = 0;
    int m_bCrcsComputed = 0;
    // What the read in progress found (reset when a read starts).
    struct ReadNotes {
        int lostWaves = 0;            // waves left out as damaged; placeholders keep their places
        bool poolEndedEarly = false;  // a damaged chunk ended the wave pool's walk
        bool waveDamaged = false;     // the last LoadWave met damage
        int instrumentLists = 0;      // LIST "ins " chunks met in the instrument list
        std::vector<std::string> instrumentDamage;  // instruments not read as their headers say
        std::vector<std::string> waveDamage;        // waves left out for a chunk they lack
        std::vector<std::string> strayLists;        // lists of a type that does not belong where they stand
    } m_read;
    ProgressCallback m_callback = nullptr;
    void* m_callbackUser = nullptr;
};

// Marks a sub-chunk a reader has entered: one level deeper in the chunk log while it
// lives, and logged when a log is requested.
class ChunkLogScope {
public:
    explicit ChunkLogScope(const MMCKINFO& ck);
    ~ChunkLogScope();
    ChunkLogScope(const ChunkLogScope&) = delete;
    ChunkLogScope& operator=(const ChunkLogScope&) = delete;
};
