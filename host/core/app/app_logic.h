// The application's decisions without windows: the command line, the General MIDI library
// lookup, and the single-instance lock's name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "platform/ipc/ipc.h"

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

// The default performance: in the install folder when it can be written, else in the state
// folder (a build-tree run has no install folder; an install may be another user's).
inline constexpr const char* kDefaultPerformanceName = "ZRDefault.zrp";
struct DefaultPerformanceFiles {
    std::string save;  // where a save writes it
    std::string open;  // the one a start opens: the save's file, else one left in the install
                       // folder, else one in the state folder; empty when there is none
};
DefaultPerformanceFiles FindDefaultPerformance(const std::string& installDirectory, const std::string& stateFolder);

// The single-instance rule (platform/ipc): the program's lock and socket are named
// kInstanceName; a later start sends "activate" and ends.
using orbi::ipc::CInstanceLock;
inline constexpr const char* kInstanceName = "OrbiStud";

}  // namespace orbi::host
