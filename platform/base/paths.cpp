#include "platform/base/base.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orbi {

std::string AsciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string AsciiUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool UnixSocketAddress(std::string_view path, sockaddr_un* address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path || path.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

bool CopyPathToField(char* field, std::size_t fieldSize, std::string_view path)
{
    if (!field || fieldSize == 0 || path.size() + 1 > fieldSize || path.find('\0') != std::string_view::npos) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::memcpy(field, path.data(), path.size());
    std::memset(field + path.size(), 0, fieldSize - path.size());
    return true;
}

std::string PathFromField(const char* field, std::size_t fieldSize)
{
    const void* end = std::memchr(field, 0, fieldSize);
    return std::string(field, end ? static_cast<const char*>(end) - field : fieldSize);
}

namespace {
std::mutex g_driveMutex;
std::array<std::string, 26> g_driveFolders;
}  // namespace

void SetDriveFolder(char driveLetter, std::string folder)
{
    int c = std::tolower(static_cast<unsigned char>(driveLetter));
    if (c < 'a' || c > 'z')
        return;
    std::lock_guard lock(g_driveMutex);
    g_driveFolders[c - 'a'] = std::move(folder);
}

std::string DriveFolder(char driveLetter)
{
    int c = std::tolower(static_cast<unsigned char>(driveLetter));
    if (c < 'a' || c > 'z')
        return {};
    std::lock_guard lock(g_driveMutex);
    return g_driveFolders[c - 'a'];
}

std::string TranslateWindowsPath(std::string_view path)
{
    bool hasDrive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    if (!hasDrive && path.find('\\') == std::string_view::npos)
        return std::string(path);
    std::string out;
    if (hasDrive) {
        int c = std::tolower(static_cast<unsigned char>(path[0]));
        {
            std::lock_guard lock(g_driveMutex);
            out = g_driveFolders[c - 'a'];
        }
        path.remove_prefix(2);
        while (!out.empty() && out.back() == '/')
            out.pop_back();
        if (path.empty() || (path[0] != '\\' && path[0] != '/'))
            out += '/';
    } else if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        path.remove_prefix(1);  // "\\server\share" -> "/server/share"
    }
    for (char c : path)
        out += c == '\\' ? '/' : c;
    if (out.empty())
        out = "/";
    return out;
}

std::string CanonicalPath(std::string_view path)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
    if (ec)
        return fs::absolute(fs::path(path)).lexically_normal().string();
    return p.string();
}

bool SamePath(std::string_view a, std::string_view b) { return CanonicalPath(a) == CanonicalPath(b); }

std::string PathFolder(std::string_view path)
{
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string PathName(std::string_view path)
{
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string PathExtension(std::string_view path)
{
    std::string name = PathName(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

std::string PathWithExtension(std::string_view path, std::string_view newExt)
{
    auto slash = path.rfind('/');
    std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    auto dot = path.rfind('.');
    std::string out(path);
    if (dot != std::string_view::npos && dot > nameStart)
        out.resize(dot);
    if (!newExt.empty()) {
        out += '.';
        out += newExt;
    }
    return out;
}

std::string PathJoin(std::string_view folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    std::string out(folder);
    if (out.back() != '/')
        out += '/';
    out += name;
    return out;
}

namespace {

std::string EnvOr(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

}  // namespace

std::string HomeDirectory()
{
    std::string dir = EnvOr("ORBI_HOME");
    if (dir.empty()) {
        std::string data = EnvOr("XDG_DATA_HOME");
        if (data.empty()) {
            std::string home = EnvOr("HOME");
            data = (home.empty() ? std::string("/tmp") : home) + "/.local/share";
        }
        dir = data + "/orbi";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

std::string WindowsDirectory() { return HomeDirectory(); }

std::string RuntimeDirectory()
{
    std::string dir = EnvOr("ORBI_RUNTIME");
    if (dir.empty()) {
        std::string xdg = EnvOr("XDG_RUNTIME_DIR");
        dir = xdg.empty() ? "/tmp/orbi-" + std::to_string(getuid()) : xdg + "/orbi";
    }
    // The folder itself is made 0700 here; one that already exists must be ours and closed
    // to others, since what others could have placed in it would be trusted.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::error_code ec;
    const fs::path parent = fs::path(dir).parent_path();
    if (!parent.empty())
        fs::create_directories(parent, ec);
    const bool made = ::mkdir(dir.c_str(), 0700) == 0;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    if ((st.st_mode & 077) != 0 && (!made || ::chmod(dir.c_str(), 0700) != 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return dir;
}

std::string TempDirectory()
{
    std::string dir = EnvOr("TMPDIR");
    return dir.empty() ? std::string("/tmp") : dir;
}

std::string ModuleDirectory()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    return PathFolder(buf);
}

}  // namespace orbi
