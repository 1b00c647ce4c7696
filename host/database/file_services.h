// The sound database's file-system services: path splitting, file tests, folder listing,
// drive enumeration, file times and sizes, the database's error log, and the CRC of path texts.
//
// Paths are UTF-8 POSIX paths with "/" between names; folder paths end with "/". Drives are
// the letters platform/base maps to folders (DriveFolder): a drive's root is its folder, and a
// path belongs to the drive whose folder is its longest prefix by whole names. Drive ids
// "A:\" to "Z:\" are handles, resolved through the same map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "host/database/records.h"

namespace orbi::db {

using OptString = std::optional<std::string>;

// The interface: every operation abstract; holds the CRC table.
class CFileServicesBase {
public:
    CFileServicesBase();

    // The CRC update over `length` bytes from `start` (reflected CRC-32 table, no complement).
    std::uint32_t Crc(std::size_t length, std::uint32_t start, const void* bytes) const;
    // The path key of a file record: the update over the path's bytes from 0.
    std::uint32_t PathKey(std::string_view path) const { return Crc(path.size(), 0, path.data()); }

    virtual void WriteLog(const char* text) = 0;                    // 0
    virtual void WriteLogString(const std::string* text) = 0;       // 1
    virtual bool FileExistsString(const std::string* path) = 0;     // 2
    virtual bool FileExists(const char* path) = 0;                  // 3
    virtual bool MakeWritable(const char* path, mode_t* oldMode) = 0;  // 4
    virtual OptString LongPath(const std::string* path) = 0;        // 5
    virtual bool DeleteFile(const std::string* path) = 0;           // 6
    virtual bool GetTimeAndSize(const std::string* path, FILETIME* time, std::uint32_t* size) = 0;  // 7
    virtual OptString FolderNameOf(const char* path) = 0;           // 8
    virtual OptString FileNameOf(const char* path) = 0;             // 9
    virtual OptString BaseNameOf(const char* path) = 0;             // 10
    virtual std::vector<std::string> ListSubfolders(const char* path) = 0;  // 11
    virtual std::vector<std::string> ListFiles(const char* path) = 0;       // 12
    virtual void ListFolder(const char* folder, std::vector<std::string>* files,
                            std::vector<std::string>* subfolders) = 0;  // 13
    virtual bool HasMoreDrives() = 0;                               // 14
    virtual OptString NextDrive() = 0;                              // 15
    virtual std::string FirstDrive() = 0;                           // 16
    virtual bool IsFixedDrive(const char* driveOrFolder) = 0;       // 17
    virtual bool IsRemoteDrive(const char* driveOrFolder) = 0;      // 18
    virtual std::vector<std::string> FolderChainOf(const char* path) = 0;  // 19
    virtual OptString ParentOf(const char* folderPath) = 0;         // 20
    virtual OptString ParentOfAndFree(std::string folderPath) = 0;  // 21
    virtual FILETIME CurrentFileTime() = 0;                         // 22
    virtual OptString FolderOf(const char* path) = 0;               // 23
    virtual int Reserved24(const void*) = 0;                        // 24
    virtual int Reserved25(const void*) = 0;                        // 25
    virtual void Reserved26() = 0;                                  // 26
    virtual ~CFileServicesBase() = default;                         // 27

protected:
    std::uint32_t m_crcTable[256];
};

class CSoundseekFileServices : public CFileServicesBase {
public:
    CSoundseekFileServices() = default;

    // Appends to $ORBI_HOME/db/error.log, each newline stored as CR LF; failures are silent.
    void WriteLog(const char* text) override;
    void WriteLogString(const std::string* text) override;
    bool FileExistsString(const std::string* path) override;
    // A regular file that can be opened for reading.
    bool FileExists(const char* path) override;
    // Gives the user write permission on a regular file the user owns, never through a link;
    // `oldMode` (may be null) receives its mode before, for the caller to restore. False when
    // the file is none of these or cannot be changed.
    bool MakeWritable(const char* path, mode_t* oldMode) override;
    // The canonical form, no longer than the path itself nor 259 bytes; null when empty.
    OptString LongPath(const std::string* path) override;
    bool DeleteFile(const std::string* path) override;
    // The last-write time (from st_mtim) and the low 32 bits of the size of a file that opens.
    bool GetTimeAndSize(const std::string* path, FILETIME* time, std::uint32_t* size) override;
    // The name of the path's folder; "(X:)" when that folder is the root of drive X.
    OptString FolderNameOf(const char* path) override;
    // The text after the last "/"; null without "/" or when the path ends with one.
    OptString FileNameOf(const char* path) override;
    // FileNameOf up to its last ".".
    OptString BaseNameOf(const char* path) override;
    std::vector<std::string> ListSubfolders(const char* path) override;
    std::vector<std::string> ListFiles(const char* path) override;
    // Regular files as full paths and subfolders as full paths ending with "/", in the order
    // the file system gives them. Symbolic links are neither listed nor followed (nor the
    // folder itself when it is one); folders of another mount are not listed; other kinds of
    // file (devices, pipes, sockets) neither. An unreadable folder adds nothing.
    void ListFolder(const char* folder, std::vector<std::string>* files,
                    std::vector<std::string>* subfolders) override;
    // The drive ids "A:\" to "Z:\", then null; not tested for existence.
    bool HasMoreDrives() override;
    OptString NextDrive() override;
    std::string FirstDrive() override;
    // The kind of the drive a drive id names, or of the drive holding a folder.
    bool IsFixedDrive(const char* driveOrFolder) override;
    bool IsRemoteDrive(const char* driveOrFolder) override;
    // The path's folder and every parent above it, from its drive's root down.
    std::vector<std::string> FolderChainOf(const char* path) override;
    // The folder above a folder path (a file path: above its folder); null for a drive's
    // root, for "/", and where the path holds "//" at its end.
    OptString ParentOf(const char* folderPath) override;
    OptString ParentOfAndFree(std::string folderPath) override;
    FILETIME CurrentFileTime() override;
    // A folder path whole; else the path up to its last "/" ("" without one); null when empty.
    OptString FolderOf(const char* path) override;
    int Reserved24(const void*) override { return 0; }
    int Reserved25(const void*) override { return 0; }
    void Reserved26() override {}

    // The drive letter whose folder holds `path` (longest folder by whole names), 0 for none.
    static char DriveOfPath(std::string_view path);
    // The root folder path of a drive ("/" or "/mnt/data/"); empty when it has no folder.
    static std::string DriveRoot(char letter);

private:
    UINT KindOf(const char* driveOrFolder) const;

    char m_drive = 'A';
};

// A time in seconds and nanoseconds since 1970 as a file time.
FILETIME FileTimeFromUnix(std::int64_t seconds, long nanoseconds);

}  // namespace orbi::db
