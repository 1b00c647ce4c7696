#include "host/core/app/app_logic.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "host/core/app/host_globals.h"
#include "host/core/util/utilities.h"

namespace orbi::host {

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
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
        if (options.HasOption("-diag") || options.HasOption("-diagnostics"))
            result.flags = kStartupDiagnostic;
    }
    // The shell's command line: the first argument that is no option names a file to open.
    for (const auto& a : args)
        if (!a.empty() && a[0] != '-') {
            result.file = a;
            break;
        }
    return result;
}

std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& defaultValue, std::size_t maxChars)
{
    std::ifstream in(file);
    if (!in)
        return defaultValue;
    const std::string wantSection = Lower(section), wantKey = Lower(key);
    bool inSection = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t.front() == '[') {
            const auto close = t.find(']');
            inSection = close != std::string::npos && Lower(Trim(t.substr(1, close - 1))) == wantSection;
            continue;
        }
        if (!inSection)
            continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos || Lower(Trim(t.substr(0, eq))) != wantKey)
            continue;
        std::string value = Trim(t.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (maxChars > 0 && value.size() > maxChars - 1)
            value.resize(maxChars - 1);
        return value;
    }
    return defaultValue;
}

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

std::string DefaultPerformancePath(const std::string& installDirectory)
{
    std::string folder;
    AppendBackslash(installDirectory, folder);
    return folder + kDefaultPerformanceName;
}

}  // namespace orbi::host
