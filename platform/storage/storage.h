// Compound files (structured storage): a root storage holding streams and storages by
// name, read and written through one current stream at a time, over libgsf.
//
// The whole tree lives in memory while a file is open: opening reads every stream that
// the file holds, and changes stay in memory until Commit (or CloseStorage), which writes
// a complete new file beside the old one and renames it over (the safe replacement of
// platform/riff). The file on disk therefore holds either all of its old content or all
// of its new content; an open that finds nothing changed writes nothing.
//
// A file that cannot be replaced (no write permission on it or its folder, or a file with
// no write permission bit at all, as a read-only file) opens read-only: reads work, every
// change is refused, and permissions are never changed.
//
// Damaged files: sizes in the file are trusted only up to the bytes present. A stream
// whose stored size runs past what its sectors hold is read up to there, as is one whose
// sectors another stream has already used up (their total never exceeds the file); an
// entry that libgsf cannot follow, with a name that is not valid or already taken, or
// nested too deep is left out. The file then reports IsDamaged and is open read-only, so
// that the part of it that was read never replaces it; it can be saved under another
// name. Allocations never exceed the bytes the file holds.
//
// Names are UTF-8, 1 to 31 UTF-16 units long, without '/', '\\', ':' or '!', and are
// compared without regard to the case of ASCII letters. A path names a stream or storage
// inside storages, its parts separated by '\\' (or '/'), with an optional leading one:
// "100", "\\sub\\100".
//
// An object is used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/base.h"

namespace orbi::storage {

// The longest name of a stream or storage, in UTF-16 units.
inline constexpr std::size_t kMaxNameUnits = 31;
// The largest stream, in bytes.
inline constexpr std::uint64_t kMaxStreamBytes = 0x7FFFFFFF;

// Stream open flags, as the class library's file flags: one of read, write, read-write,
// optionally with create (a new stream, or an existing one emptied).
inline constexpr UINT kModeRead = 0x0000;
inline constexpr UINT kModeWrite = 0x0001;
inline constexpr UINT kModeReadWrite = 0x0002;
inline constexpr UINT kModeCreate = 0x1000;

// One member of a storage.
struct StorageEntry {
    std::string name;
    bool isStorage = false;
    std::uint64_t size = 0;  // bytes of a stream; 0 for a storage
};

// Whether `name` may name a stream or storage.
bool IsValidName(const std::string& name);

class StorageFile {
public:
    StorageFile();
    // Discards what was not committed.
    ~StorageFile();
    StorageFile(const StorageFile&) = delete;
    StorageFile& operator=(const StorageFile&) = delete;

    // --- The file ------------------------------------------------------------------------

    // Closes what is open (without committing) and starts an empty compound file that
    // the next commit writes to `path`, replacing a file of that name. Nothing is
    // written before then. False (last error set) when `path` cannot be replaced: it is
    // a folder, it or its folder cannot be written, the folder does not exist.
    bool CreateStorage(const std::string& path);

    // Closes what is open (without committing) and reads the compound file at `path`.
    // With `readOnly`, when the file cannot be replaced, or when it is damaged, it is
    // open read-only. False
    // (last error set) when it is missing (ERROR_FILE_NOT_FOUND), cannot be read
    // (ERROR_ACCESS_DENIED), is not a regular file (ERROR_ACCESS_DENIED) or is no
    // compound file libgsf can read (ERROR_INVALID_DATA).
    bool OpenStorage(const std::string& path, bool readOnly = false);

    // Writes the tree to the file when it changed since it was read or last committed,
    // or when the file was created and never written. False (last error set) when the
    // file is read-only or the new file could not be written or put in place; the old
    // file is then untouched and the changes stay in memory.
    bool Commit();

    // Closes the current stream, commits and releases the file. False when no file was
    // open or the commit failed; the changes are lost either way.
    bool CloseStorage();

    // Releases the file without writing anything.
    void Discard();

    bool IsOpen() const;
    bool IsReadOnly() const;
    // Some part of the file could not be read whole (see above).
    bool IsDamaged() const;
    // Changes not yet committed.
    bool IsModified() const;
    const std::string& Path() const;

    // --- The tree ------------------------------------------------------------------------

    // The members of the storage at `path` ("" or "\\" for the root): those read from
    // the file in libgsf's order, then those created in the order they were created.
    // False (last error set) when there is no such storage.
    bool List(const std::string& path, std::vector<StorageEntry>& entries) const;

    // Creates a storage; its parents must exist. An existing storage of that name is
    // kept (true); a stream of that name refuses (ERROR_ALREADY_EXISTS).
    bool CreateSubStorage(const std::string& path);

    // Removes a stream, or a storage with everything in it. The current stream cannot be
    // removed, nor a storage that holds it (ERROR_ACCESS_DENIED).
    bool Remove(const std::string& path);

    // --- The current stream --------------------------------------------------------------

    // Closes the current stream and opens the stream at `path` at position 0. With
    // kModeCreate the stream is created in its storage, which must exist, or an existing
    // one is emptied; without, it must exist. Write modes and create refuse on a
    // read-only file (ERROR_ACCESS_DENIED). A failed open leaves no stream open.
    // With no compound file open, `path` names a plain file, which is the current stream:
    // read whole at the open (a regular file of at most kMaxStreamBytes), written back by
    // Flush or Close through a new file renamed over it, never in place; kModeCreate starts
    // it empty.
    bool Open(const std::string& path, UINT flags);
    bool IsStreamOpen() const;

    // Reads up to `count` bytes at the position; returns the bytes read (0 at the end,
    // or with no stream open).
    std::size_t Read(void* buffer, std::size_t count);

    // Writes `count` bytes at the position, filling any gap past the end with zeros.
    // False (nothing written, last error set) with no stream open, a stream opened for
    // reading, or a size past kMaxStreamBytes.
    bool Write(const void* buffer, std::size_t count);

    // Moves the position (SEEK_SET, SEEK_CUR, SEEK_END); returns it, or -1 (position
    // kept) when it would be negative or past kMaxStreamBytes, or no stream is open.
    std::int64_t Seek(std::int64_t offset, int origin);

    // Bytes in the current stream (0 with none).
    std::uint64_t Size() const;

    // The current stream holds fewer bytes than the file said it had.
    bool IsStreamCut() const;

    // The current stream's changes go to their file: a plain file's now (false, last error
    // set, when it could not be written; the old file is then untouched), a compound file's
    // stream at the commit. False with no stream open.
    bool Flush();

    // Closes the current stream (the changes stay in memory until the commit); a plain
    // file's changes are flushed first.
    void Close();

    // Only stores the text Path() gives.
    void SetFilePath(const std::string& path);

    struct Impl;

private:
    bool OpenPlain(const std::string& path, UINT flags);

    std::unique_ptr<Impl> m_impl;
};

}  // namespace orbi::storage
