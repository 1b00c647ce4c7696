// The clipboard's two wave set files, in a private per-user folder shared by the editors
// of one user: "CorvaneClipboard.tmp" (file 1, waves embedded) and
// "CorvaneClipboard2.tmp" (file 2, paths of temporary wave files beside it).
//
//   u32 G; G x u32 group id (ascending); G x 64-byte name (zero-padded, no terminator
//   at 64 characters); u32 W; W x {u32 key, u32 fingerprint, u32 group id, u32 offset};
//   file 1: at each offset a chunk "wave"; file 2: W x 261-byte path (zeros: none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instfile/vox.h"

namespace orbiedit::clip {

inline constexpr std::size_t kWaveEntryBytes = 16;
inline constexpr std::size_t kWavePathBytes = 261;
inline constexpr std::size_t kGroupNameBytes = 64;
// Group ids and keys a reader accepts lie below this.
inline constexpr std::uint32_t kMaxWaveSetId = 1u << 20;

// "$ORBI_RUNTIME/orbiedit", made 0700; empty when it cannot be made or is not this
// user's own private folder.
std::string ClipboardFolder();
// File 1 or 2 in that folder; empty when the folder is refused.
std::string ClipboardFilePath(int which);
// Clears the way for a writer of `path`: whatever stands at the name and is not a
// regular file of this user (a planted link) is removed, so that a writer that follows
// links never writes outside the folder. False when it cannot be removed.
bool PrepareClipboardFile(const std::string& path);
// Deletes both files (never through a link planted there: the link itself goes).
void DeleteClipboardFiles();

// Sets the library's temporary folder to the clipboard folder for its lifetime, so the
// temporary wave files of file 2 land beside it where another editor may read them.
class ClipboardTempScope {
public:
    ClipboardTempScope();
    ~ClipboardTempScope();
    ClipboardTempScope(const ClipboardTempScope&) = delete;
    ClipboardTempScope& operator=(const ClipboardTempScope&) = delete;

private:
    std::string m_previous;
};

// --- Wave set reader ------------------------------------------------------------------
struct WaveSetEntry {
    std::uint32_t key = 0;
    std::uint32_t fingerprint = 0;
    std::uint32_t group = 0;
    std::uint32_t offset = 0;
    std::string path;  // file 2; empty for a zero record
};
struct WaveSet {
    std::vector<std::uint32_t> groupIds;
    std::vector<std::string> groupNames;
    std::vector<WaveSetEntry> entries;
};

// Random access to the bytes of a wave set.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    virtual bool ReadAt(std::uint64_t offset, void* out, std::size_t count) const = 0;
};
class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, std::size_t size) : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}
    std::uint64_t Size() const override { return m_size; }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t count) const override;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// Reads the head of a wave set (file 2 also its paths). False when it is unreadable: a
// count larger than the bytes hold, an id or key not below 2^20, a file-1 offset outside
// the file, a file-2 path without terminator.
bool ReadWaveSet(const ByteSource& in, bool file2, WaveSet& out);
// Group id -> group index here: sized largest id + 1, zeros, then the listed ids' entries.
std::vector<int> GroupTable(const WaveSet& set, const std::vector<int>& groupIndexes);
// A file-2 path this process may read and then delete: a regular file of this user whose
// real path lies in a temporary folder of the clipboard folder, named as the library
// names its temporary wave files.
bool IsAcceptableWavePath(const std::string& path);

// --- Wave set writer for chosen waves --------------------------------------------------
// Writes the chosen pool waves (keys: their positions in the choice) to `path`, embedded
// or as temporary wave files (none for a wave `pasteTarget` holds). Replaces `path` only
// when complete; a failure or a cancel (callback non-zero) deletes `path` and every
// temporary wave file written, and answers false.
bool WriteWaveGroupIndex(CVoxFile& file, const int* indexes, int count, bool embed, const std::string& path,
                         const CVoxFile* pasteTarget, ProgressCallback callback, void* user);
// Ends a write of a clipboard file by the library's wave set writers: a written file
// becomes 0600; a failed one is deleted, so no older wave set stays beside newer data.
// Answers `written` (false also when the mode cannot be set).
bool FinishClipboardWrite(const std::string& path, bool written);

}  // namespace orbiedit::clip
