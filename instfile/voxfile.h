// CVoxFile: one Orb instrument file held in memory. This header holds its process-wide
// part: the naming of the library's temporary files and the chunk log. The statics are
// used from one thread at a time, like the rest of the library.
#pragma once

#include <cstdio>
#include <string>

#include "platform/base/base.h"
#include "platform/riff/riff.h"

class CVoxFile {
public:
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
