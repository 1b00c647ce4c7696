/*
 * Works out from the arguments and the disk what a start needs: the flags, the file to open, the
 * General MIDI library's files, and where the default performance is read and written. The
 * functions keep no state between calls. A missing file or folder shows up in the returned fields,
 * as an empty path, a default or a false `present`, so the caller has to look at them.
 */
#include "host/core/app/app_logic.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <stdlib.h>
#include <unistd.h>

#include "host/core/app/host_globals.h"
#include "host/core/util/utilities.h"
#include "platform/profile/profile.h"

namespace orbi::host {

namespace {

bool FileExists(const std::string& path)
{
    std::error_code ec;
    // The error code keeps a missing or unreachable path from throwing; a folder of that name
    // gives false too.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Whether a file can be made in the folder (tried: the mode bits do not bind every user).
bool FolderWritable(const std::string& folder)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return false;
    // mkstemp replaces the X's in place, so it needs this writable string, which afterwards names
    // the file to unlink.
    std::string probe = orbi::PathJoin(folder, ".ZRDefault.XXXXXX");
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace

StartupCommandLine ParseStartupCommandLine(const std::vector<std::string>& args)
{
    StartupCommandLine result;
    std::vector<const char*> argv{"Orbihost"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    CCommandLineOptions options;
    if (options.Parse(static_cast<int>(argv.size()), argv.data()) > 0) {
        if (options.HasOption("-nodb"))
            result.flags |= kStartupNoDatabase;
        if (options.HasOption("-nohw"))
            result.flags |= kStartupNoEngine;
        if (options.HasOption("-nocomp"))
            result.flags |= kStartupNoComponents;
        // Assigned, not or-ed: 15 already holds the bits 1, 2 and 4 that the options above may
        // have set.
        if (options.HasOption("-diag") || options.HasOption("-diagnostics"))
            result.flags = kStartupDiagnostic;
    }
    // The shell's command line: the first argument that is no option names a file to open.
    for (const auto& a : args)
        if (!a.empty() && a[0] != '-') {
            // Named from where the user typed it: the start moves to the install folder.
            result.file = orbi::CanonicalPath(a);
            break;
        }
    return result;
}

std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& defaultValue, std::size_t maxChars)
{
    std::string value;
    if (file.empty() || !orbi::profile::ReadString(file.c_str(), section.c_str(), key.c_str(), value))
        return defaultValue;
    // Two characters at least, or a lone quote would count as both ends. Quotes go before the cut,
    // so they use up none of `maxChars`.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    // Zero means no limit; without that test, 0 - 1 would wrap to a huge unsigned number. The
    // default of 260 keeps 259 characters.
    if (maxChars > 0 && value.size() > maxChars - 1)
        value.resize(maxChars - 1);
    return value;
}

// An early return leaves what was found so far: with the INI file missing, `directory` and `ini`
// are set, the instrument paths are empty and `present` is false.
GMLibraryPaths FindGMLibraryIn(const std::string& directory)
{
    GMLibraryPaths paths;
    std::error_code ec;
    if (directory.empty() || !std::filesystem::exists(directory, ec))
        return paths;
    char longPath[kMaxPathChars];
    GetLongPath(directory.c_str(), longPath, sizeof longPath);
    AppendBackslash(longPath, paths.directory);
    paths.ini = paths.directory + kGMLibraryIni;
    if (!FileExists(paths.ini))
        return paths;
    const std::string gm = ReadIniString(paths.ini, "General", "GMOrb", "");
    const std::string drums = ReadIniString(paths.ini, "General", "DrumsOrb", "");
    paths.gmOrb = paths.directory + gm;
    paths.drumsOrb = paths.directory + drums;
    paths.present = !gm.empty() && !drums.empty() && FileExists(paths.gmOrb) && FileExists(paths.drumsOrb);
    return paths;
}

DefaultPerformanceFiles FindDefaultPerformance(const std::string& installDirectory, const std::string& stateFolder)
{
    // Stays empty without an install folder, which makes the FileExists test on it below fail.
    const std::string installed =
        installDirectory.empty() ? std::string() : orbi::PathJoin(installDirectory, kDefaultPerformanceName);
    const std::string inState = orbi::PathJoin(stateFolder, kDefaultPerformanceName);
    DefaultPerformanceFiles files;
    files.save = !installed.empty() && FolderWritable(installDirectory) ? installed : inState;
    if (FileExists(files.save))
        files.open = files.save;
    else if (FileExists(installed))
        files.open = installed;
    else if (FileExists(inState))
        files.open = inState;  // saved while the install folder was missing or not writable
    return files;
}

}  // namespace orbi::host
