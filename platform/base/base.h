// Base services of the Linux build: Windows-style integral types and result codes,
// GUIDs, user prompts (message boxes), string tables by number, and path helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sockaddr_un;

// ---------------------------------------------------------------------------
// Integral types with the widths the system's records and interfaces use.
// LONG and ULONG are 32 bits, as on the system the records were laid out for.
using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using CHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = std::int32_t;
using NTSTATUS = std::int32_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using HANDLE = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(WORD) == 2 && sizeof(BOOL) == 4);

// Results of the multimedia services (RIFF files, MIDI devices) that more than one of them gives.
using MMRESULT = UINT;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

// ---------------------------------------------------------------------------
// Kernel status codes.
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009D);

constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

// ---------------------------------------------------------------------------
// User-mode error codes (thread-local last error).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_WAIT_TIMEOUT = 258;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

DWORD GetLastError();

// number * numerator / denominator as Win32 computes it: a 64-bit product, the quotient
// rounded half away from zero; -1 for a zero denominator or a result beyond 32 bits.
int MulDiv(int number, int numerator, int denominator);
void SetLastError(DWORD error);

// ---------------------------------------------------------------------------
// Handles: every kernel-object handle of the process (devices, events, mutexes,
// kernel registry keys) goes through one table, so one CloseHandle closes any of them.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t(0));

// Closes a handle from orbi::MakeHandle; FALSE (ERROR_INVALID_HANDLE) for any other value.
BOOL CloseHandle(HANDLE handle);

// ---------------------------------------------------------------------------
// GUID: 16 bytes, the layout stored in files and records.
#pragma pack(push, 1)
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
#pragma pack(pop)
static_assert(sizeof(GUID) == 16);
static_assert(offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 && offsetof(GUID, Data4) == 8);

inline constexpr GUID GUID_NULL{};

bool operator==(const GUID& a, const GUID& b);
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

namespace orbi {

// An object that handles refer to. It lives while a handle or a caller holds it.
class HandleObject {
public:
    virtual ~HandleObject() = default;
};

// Registers an object and returns a new handle to it. Handle values are never reused
// in a process, never null and never INVALID_HANDLE_VALUE.
HANDLE MakeHandle(std::shared_ptr<HandleObject> object);
// The object behind an open handle, or null.
std::shared_ptr<HandleObject> HandleTarget(HANDLE handle);
template <typename T>
std::shared_ptr<T> HandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(HandleTarget(handle));
}

// A fresh random (version 4) GUID.
GUID GuidCreate();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToString(const GUID& g);
// Accepts the text form with or without braces, either letter case.
std::optional<GUID> GuidFromString(std::string_view text);
// Bytes as stored little-endian in files.
void GuidToBytes(const GUID& g, std::uint8_t out[16]);
GUID GuidFromBytes(const std::uint8_t in[16]);

}  // namespace orbi

// ---------------------------------------------------------------------------
// Message-box styles and answers.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Drive kinds (GetDriveType).
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

// The drive letters that exist: bit n for drive 'A' + n, set when the letter has a folder
// that exists, or is a CD-ROM drive of the drive map (with or without a disc).
DWORD GetLogicalDrives();
// The kind of drive `rootPathName` ("C:\\", "C:") names: the kind the drive map gave it
// (DRIVE_CDROM for a CD-ROM drive without disc); for a letter given only a folder
// (orbi::SetDriveFolder), from /proc/self/mounts. DRIVE_NO_ROOT_DIR when the letter has no
// existing folder.
UINT GetDriveType(const char* rootPathName);
// Space of the file system that holds `directory` (a host path that exists): the bytes this
// user may still write, its size and its free bytes (each pointer may be null). FALSE
// (last error set) when the path cannot be queried.
BOOL GetDiskFreeSpaceEx(const char* directory, ULONGLONG* freeBytesAvailable, ULONGLONG* totalBytes,
                        ULONGLONG* totalFreeBytes);

namespace orbi {

struct PromptRequest {
    std::string text;
    std::string caption;
    UINT style = MB_OK;
};

// The answer a box gives when nobody can answer it: its default button.
int PromptDefaultAnswer(UINT style);
// The answer Escape gives a box: Cancel where it has one, else No, else Abort, else OK.
int PromptEscapeAnswer(UINT style);

// Who answers prompts in this process: a GUI dialog, a test recorder, or the
// default, which logs the prompt to standard error and takes the default button.
using PromptHandler = std::function<int(const PromptRequest&)>;

// Installs a handler; returns the previous one. An empty handler restores the default.
PromptHandler SetPromptHandler(PromptHandler handler);

// Shows a modal prompt (a message box without owner window) and returns the button.
int UserPrompt(std::string_view text, std::string_view caption, UINT style = MB_OK);

// ---------------------------------------------------------------------------
// String tables: the texts of a module by number.
class StringTable {
public:
    StringTable() = default;
    StringTable(std::initializer_list<std::pair<const UINT, std::string>> entries) : m_texts(entries) {}

    void Add(UINT id, std::string text) { m_texts[id] = std::move(text); }
    // The text of `id`, or an empty string when the table has none.
    const std::string& Get(UINT id) const;
    bool Has(UINT id) const { return m_texts.count(id) != 0; }
    // Copies the text into a fixed buffer like LoadString: at most size-1 bytes and a
    // terminator; returns the number of bytes copied (0 when absent).
    int Load(UINT id, char* buffer, int size) const;

private:
    std::map<UINT, std::string> m_texts;
};

// ---------------------------------------------------------------------------
// Text between UTF-16 (wide-character records) and UTF-8: a lone surrogate, a byte that
// starts no UTF-8 sequence or a sequence cut short by the end becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// ---------------------------------------------------------------------------
// Paths. UTF-8 POSIX paths; compared exactly after canonicalisation.

// ASCII letters lowered; for names the system compares without regard to case.
std::string AsciiLower(std::string_view text);
// ASCII letters raised.
std::string AsciiUpper(std::string_view text);
// The value of a hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);

// The address of a Unix socket at `path`; false when the path does not fit one.
bool UnixSocketAddress(std::string_view path, sockaddr_un* address);

// Copies `path` and a terminator into a fixed field of `fieldSize` bytes. A path that
// does not fit is refused (false, last error ERROR_FILENAME_EXCED_RANGE), never cut.
bool CopyPathToField(char* field, std::size_t fieldSize, std::string_view path);
// Reads a fixed field holding a terminated path (stops at the field's end).
std::string PathFromField(const char* field, std::size_t fieldSize);

// Translates a path from an old file ("C:\\Sounds\\a.wav", "\\\\server\\share\\x",
// "Sounds\\a.wav") to a POSIX path. A drive letter maps to its configured folder
// (SetDriveFolder), else to "/". A path without backslash or drive is returned as is.
std::string TranslateWindowsPath(std::string_view path);
// Maps a drive letter of old files to a folder; an empty folder removes the mapping.
void SetDriveFolder(char driveLetter, std::string folder);
// The folder a drive letter maps to; empty when it maps to none (or is not a letter).
std::string DriveFolder(char driveLetter);

// A drive of the drive table as the drive map (platform/drives) fills it.
struct DriveEntry {
    std::string folder;        // its mount point; empty for a CD-ROM drive without disc
    UINT kind = DRIVE_UNKNOWN; // DRIVE_*; DRIVE_UNKNOWN: a folder only, kind from the mount table
    std::string label;         // the volume label
    std::string device;        // the block device it sits on ("sr0", "sdb"); empty for none
};
// Sets a letter's entry; an entry without folder and kind removes the letter.
void SetDriveEntry(char driveLetter, DriveEntry entry);
// The letter's entry; empty when the letter has none (or is not a letter).
std::optional<DriveEntry> DriveEntryOf(char driveLetter);
// Replaces the whole table at once: the letters given, and no other.
void ReplaceDriveTable(const std::vector<std::pair<char, DriveEntry>>& entries);
// The letter of the drive whose folder is the longest prefix of `path` (an absolute
// canonical path), compared by path component ("/mnt/data2" is not on "/mnt/data"); 0 when
// no drive folder holds it.
char LetterOfPath(std::string_view path);
// The drive's volume label: its label, else its folder; empty for a letter without entry.
std::string DriveLabel(char driveLetter);
// The letter of the drive that sits on block device `name` ("sr0"); 0 when none does.
char DriveLetterOfDevice(std::string_view name);
// The kind of drive (DRIVE_*) that holds `folder` (an absolute canonical path), read from a
// mount table in the /proc/self/mounts format: the entry with the longest mount point that
// contains the folder decides. Remote file systems, CD-ROM file systems (iso9660, udf),
// RAM disks (tmpfs, ramfs), mounts under /media or /run/media (removable media), kernel
// pseudo file systems (unknown) and everything else (fixed).
UINT DriveTypeOfFolder(std::string_view folder, std::string_view mountTable);
// The kind of drive (DRIVE_*) that holds `path` (a file or folder, existing or not), from
// this process's mount table (/proc/self/mounts): an iso9660 or UDF mount is DRIVE_CDROM.
UINT DriveTypeOfPath(std::string_view path);
// The bytes an unprivileged user may still write on the file system that holds `folder`
// (statvfs: available blocks times fragment size); false when the folder cannot be asked.
bool FreeDiskBytes(const std::string& folder, std::uint64_t& bytes);
// A field of a mount table with its escapes ("\\040" for a space: three octal digits) undone.
std::string UnescapeMountField(std::string_view field);

// The read-only attribute of a file: set when the owner lacks write permission, or this
// process may not write it (a file system mounted read-only, another user's file). False
// for a file that does not exist.
bool IsReadOnlyFile(const std::string& path);
// Clears the attribute (gives the owner write permission): 0 on success, else the errno
// that stopped it (EROFS on a read-only file system).
int ClearReadOnlyFile(const std::string& path);

// Absolute, normalised path; resolves symbolic links of the parts that exist.
std::string CanonicalPath(std::string_view path);
bool SamePath(std::string_view a, std::string_view b);

// The folder part of a path ("" for a bare name), the name part, and the extension
// of the name part only (never a dot inside a folder name), without the dot.
std::string PathFolder(std::string_view path);
std::string PathName(std::string_view path);
std::string PathExtension(std::string_view path);
// The path with the extension of its name part replaced (newExt without dot; empty removes it).
std::string PathWithExtension(std::string_view path, std::string_view newExt);
std::string PathJoin(std::string_view folder, std::string_view name);

// State that lasts (registry databases, kx.dat, logs): $ORBI_HOME, else
// $XDG_DATA_HOME/orbi, else ~/.local/share/orbi (the home from the user database when
// $HOME is unset, else $TMPDIR/orbi-home-<uid>). Made 0700 with its missing parents.
// Refused (empty result, last error ERROR_ACCESS_DENIED, FolderRefusal says why) when
// it is a symbolic link, belongs to another user or is writable by group or others.
std::string HomeDirectory();
// The user's home folder: $HOME, else the account's home from the user database when it
// is a folder of theirs; empty when there is none.
std::string UserHomeFolder();
// The "Windows directory" of the system's files (kx.dat, the diagnostic log).
std::string WindowsDirectory();
// A folder of the state folder (`name` a plain name), made 0700 and checked as the state
// folder is; empty when refused.
std::string StateFolder(std::string_view name);
// Opens a state file as open(2) does with `flags` (O_CREAT makes it 0600), never through
// a symbolic link; it must be a regular file of this user, and is closed to others when
// it was not. -1 (last error set) otherwise.
int OpenStateFile(const std::string& path, int flags);
// Names shared between processes (sockets, memory, locks): $ORBI_RUNTIME, else
// $XDG_RUNTIME_DIR/orbi, else /tmp/orbi-<uid>. Made 0700 with its missing parents.
// Refused (empty result, as above) when it is a symbolic link, is not this user's own
// or is open to others, or when a folder on the way to it belongs to a user other than
// this one or root, or is writable by others without being sticky.
std::string RuntimeDirectory();
// Why HomeDirectory, StateFolder or RuntimeDirectory last refused a folder in this
// process: the folder and the reason; empty when none was refused.
std::string FolderRefusal();
// The system's temporary directory: $TMPDIR, else /tmp.
std::string TempDirectory();
// The folder of the running program.
std::string ModuleDirectory();
// dlopen of a library named without a folder: from the program's folder when it is there,
// else by the loader's search. Null when neither loads.
void* LoadModuleBesideProgram(const char* library);

}  // namespace orbi
