/*
 * Hands out the names of new, empty temporary files, kept in a folder only this user can enter.
 * GetTempFilespec asks GetTempDir for a base directory, gets that directory's folder from
 * PrivateFolder, then claims a numbered name by creating the file. The folder map and the file
 * number are shared by the whole process, so numbers keep rising across calls and directories.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "instfile/voxfile.h"

namespace {

constexpr int kLastTempFileNumber = 999999;

// The private folders made by this process, by the temporary directory they are in.
// Removed at exit when empty (every temporary file belongs to a wave, which deletes it).
struct PrivateFolders {
    std::map<std::string, std::string> byDirectory;
    ~PrivateFolders()
    {
        // rmdir refuses a folder that still holds files, so leftovers survive; its result is
        // ignored.
        for (const auto& [dir, folder] : byDirectory)
            ::rmdir(folder.c_str());
    }
};

PrivateFolders& Folders()
{
    static PrivateFolders folders;
    return folders;
}

bool IsOwnPrivateFolder(const std::string& folder)
{
    // lstat does not follow links, so a symbolic link under the folder's name fails the directory
    // test.
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0777) == 0700;
}

// "<directory>orbi-vox-XXXXXX/", made with mode 0700 on first use.
std::string PrivateFolder(const std::string& directory)
{
    auto& map = Folders().byDirectory;
    auto it = map.find(directory);
    if (it != map.end()) {
        // Checked on every call: a folder removed or changed since its creation is forgotten and
        // replaced.
        if (IsOwnPrivateFolder(it->second))
            return it->second;
        map.erase(it);
    }
    std::string pattern = directory + "orbi-vox-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place.
    if (!::mkdtemp(pattern.data()))
        return {};
    pattern += '/';
    map[directory] = pattern;
    return pattern;
}

}  // namespace

std::string CVoxFile::m_strTempDir;
int CVoxFile::m_nTempFileNumber = 0;

void CVoxFile::SetTempDir(const char* directory) { m_strTempDir = directory ? directory : ""; }

const char* CVoxFile::GetTempDir() { return m_strTempDir.c_str(); }

int CVoxFile::GetTempDir(std::string& directory)
{
    std::error_code ec;
    if (!m_strTempDir.empty() && std::filesystem::is_directory(m_strTempDir, ec)) {
        directory = m_strTempDir;
    } else {
        directory = orbi::TempDirectory();
        if (directory.empty())
            directory = orbi::ModuleDirectory();
    }
    // PrivateFolder appends its pattern directly, so the slash must be there.
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return 1;
}

int CVoxFile::GetTempFilespec(std::string& name, const char* extension)
{
    name.clear();
    std::string directory;
    GetTempDir(directory);
    const std::string folder = PrivateFolder(directory);
    if (folder.empty())
        return 0;
    if (m_nTempFileNumber < 0)
        m_nTempFileNumber = 0;
    while (m_nTempFileNumber <= kLastTempFileNumber) {
        char number[16];
        std::snprintf(number, sizeof number, "ZR%06d.", m_nTempFileNumber++);
        std::string candidate = folder + number + (extension ? extension : "");
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            name = candidate;
            return 1;
        }
        // Only a taken name is worth another number.
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}
