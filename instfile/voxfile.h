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

class CVoxFile {
public:
    CVoxFile();
    ~CVoxFile();
    CVoxFile(const CVoxFile&) = delete;
    CVoxFile& operator=(const CVoxFile&) = delete;

    // --- Wave pool --------------------------------------------------------------------
    // Entries of the pool, deleted ones included.
    int GetWaveCount() const { return static_cast<int>(m_waves.size()); }
    // Null when the index is out of range.
    CVoxWave* GetWave(int index) const;
    // Appends and takes ownership; returns the new index.
    int AddWave(CVoxWave* wave);

    // --- Wave groups ------------------------------------------------------------------
    int AddWaveGroup(const char* name);
    int GetWaveGroupCount() const { return static_cast<int>(m_groupNames.size()); }
    // Null when out of range.
    const char* GetWaveGroupName(int index) const;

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
    std::vector<std::unique_ptr<CVoxWave>> m_waves;
    std::vector<std::string> m_groupNames;
    int m_bModified = 0;
    int m_bResized = 0;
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
