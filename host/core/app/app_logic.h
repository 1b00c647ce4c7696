// The application's decisions without windows: the command line, the General MIDI library
// lookup, and the single-instance rule (a lock the kernel drops when its holder dies, and a
// socket on which the running instance takes "activate" from a later start).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/base.h"

namespace orbi::host {

// What the command line asks for.
struct StartupCommandLine {
    DWORD flags = 0;   // start-up flags (host_globals.h): -nohw 1, -nodb 2, -nocomp 4, -diag 15
    std::string file;  // a file to open in place of the default performance (the first argument
                       // that is no option)
    bool showSplash = true;
};
StartupCommandLine ParseStartupCommandLine(const std::vector<std::string>& args);

// A value of an INI file ("[section]" lines, "key=value" lines; names compared without regard
// to case). The default when the file, section or key is missing; at most `maxChars` - 1
// characters of the value.
std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& defaultValue, std::size_t maxChars = 260);

// The General MIDI library: folder, its "GMLibrary.ini", and the instrument and drum files it
// names ("General" section, keys "GMOrb" and "DrumsOrb", each relative to the folder).
struct GMLibraryPaths {
    std::string directory;  // with a trailing '/'
    std::string ini;
    std::string gmOrb;
    std::string drumsOrb;
    bool present = false;  // both files exist
};
// Looks the library up in `directory` (the value "GMLibrary" under "Software\Corvane\Libraries").
GMLibraryPaths FindGMLibraryIn(const std::string& directory);
inline constexpr const char* kLibrariesKey = "Software\\Corvane\\Libraries";
inline constexpr const char* kGMLibraryIni = "GMLibrary.ini";

// The default performance file in the install folder.
inline constexpr const char* kDefaultPerformanceName = "ZRDefault.zrp";
std::string DefaultPerformancePath(const std::string& installDirectory);

// The single-instance rule. The first start holds an exclusive lock on a file in the runtime
// folder for its whole life (the kernel drops it however the process ends) and listens on a
// socket beside it; a later start finds the lock held, sends "activate" on the socket and ends.
class CInstanceLock {
public:
    enum class Outcome {
        First,      // this process holds the lock and listens
        Activated,  // another instance runs and was told to come forward
        Busy,       // another instance holds the lock but did not take the request
        Failed,     // no runtime folder or lock file
    };

    // `name` names the lock and socket in the runtime folder.
    static std::unique_ptr<CInstanceLock> Acquire(const std::string& name, Outcome* outcome);
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Readable when a later start connects.
    int ListenFd() const { return m_listen; }
    // Takes the requests waiting (never blocks); how many said "activate".
    int TakeActivateRequests();

private:
    CInstanceLock() = default;
    int m_lock = -1;
    int m_listen = -1;
    std::string m_socketPath;
};
inline constexpr const char* kInstanceName = "OrbiStud";

}  // namespace orbi::host
