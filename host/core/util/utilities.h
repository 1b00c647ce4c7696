// Small services the main program's windows and subsystems share: command-line options,
// the performance document's modified flag, path helpers, operating-system and version
// information. Called on the user-interface thread unless a function says otherwise.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/base.h"
#include "platform/version/version.h"

// ---------------------------------------------------------------------------
// Command-line options: "-name" arguments (lower-cased) with the values that follow them.
class CCommandLineOptions {
public:
    // Parses argv[1..argc-1]; returns the number of distinct options. An argument is an
    // option when it is longer than one character, starts with '-' and its second
    // character is not a digit ("-5" is a value). Values before the first option are
    // ignored; an option given again keeps its first entry and its new values are ignored.
    int Parse(int argc, const char* const* argv);
    // Exact match; callers pass lower case.
    bool HasOption(std::string_view name) const;
    // The values that followed an option (an option without values has one empty value);
    // null when the option was not given.
    const std::vector<std::string>* GetValues(std::string_view name) const;
    int GetCount() const { return static_cast<int>(m_options.size()); }

private:
    std::map<std::string, std::vector<std::string>, std::less<>> m_options;
};

// ---------------------------------------------------------------------------
// The performance document's modified flag.

// What SetDocumentModified needs of the performance document.
class CModifiableDocument {
public:
    virtual ~CModifiableDocument() = default;
    virtual bool IsModified() const = 0;
    virtual void SetModifiedFlag(bool modified) = 0;
};

// The performance document registers itself when it is created and clears the pointer
// (null) when it goes; a new document starts unmodified.
void SetPerformanceDocument(CModifiableDocument* document);
CModifiableDocument* GetPerformanceDocument();

// Sets the document's modified flag when the document exists and its flag differs from
// `modified`; otherwise does nothing. The document's own flag decides, not the last value set
// here: a New, an Open or a save clears it without this function, and the next change after
// them marks the document again.
void SetDocumentModified(bool modified);

// ---------------------------------------------------------------------------
// Paths.

inline constexpr std::size_t kMaxPathChars = 260;  // fixed path buffers, terminator included

// `path` with a '/' appended unless it already ends with one.
void AppendBackslash(std::string_view path, std::string& result);

// Writes the long (canonical: absolute, links resolved) form of `source` into `dest`, a
// buffer of `size` bytes; source and destination may be the same buffer. When the path does
// not exist or its long form does not fit, `dest` receives the source path and the result is
// false; when the source does not fit either, `dest` receives an empty string. Never writes
// beyond `size` bytes.
bool GetLongPath(const char* source, char* dest, std::size_t size);

// ---------------------------------------------------------------------------
// Operating-system information, filled once per process (from uname).
struct OsVersionInfo {
    DWORD majorVersion = 0;  // kernel release "major.minor.patch..."
    DWORD minorVersion = 0;
    DWORD buildNumber = 0;   // the patch level
    std::string systemName;  // "Linux"
    std::string release;     // the whole kernel release text
    std::string version;     // the kernel's build text
    std::string machine;     // "x86_64", ...
};

struct OsFlags {
    OsVersionInfo version;
    // This build takes the NT-family paths (the hardware layer's own ASPI entry points, the
    // file monitor); no Windows version applies, so the version flags below stay false.
    bool isNtFamily = true;
    bool isWindows95 = false;
    bool isWindows98 = false;
    bool isWindowsMe = false;
    bool isNt4OrOlder = false;
    bool isWindows2000 = false;
    bool isWindowsXp = false;
};

// The process's record; any thread may call it.
const OsFlags& GetOsFlags();

// Splits a kernel release ("6.1.0-18-amd64") into its three leading numbers.
void ParseKernelRelease(std::string_view release, OsVersionInfo& info);

// ---------------------------------------------------------------------------
// Version information.

// The build's own version ("1.0.0").
const char* GetBuildVersion();

// The version record a library's "DllGetVersion" entry fills.
#pragma pack(push, 1)
struct DLLVERSIONINFO {
    DWORD cbSize;  // 20
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
};
#pragma pack(pop)
static_assert(sizeof(DLLVERSIONINFO) == 20);
static_assert(offsetof(DLLVERSIONINFO, dwMinorVersion) == 8 && offsetof(DLLVERSIONINFO, dwPlatformID) == 16);

// Loads the library, calls its "DllGetVersion" with the record zeroed and its size set,
// unloads it. True when the entry exists and answers success (0).
bool GetDllVersion(const char* library, DLLVERSIONINFO* info);
