/*
 * Splits, joins and translates path text, and finds, makes and checks the folders the program
 * keeps its files in. HomeDirectory chooses the state folder, creates it and accepts it only when
 * it is private to this user; StateFolder builds on that for subfolders. RuntimeDirectory checks
 * every folder on the way to its own. A refused folder goes through Refuse, which keeps the reason
 * for FolderRefusal and returns an empty path, so callers must test for "" before they join
 * anything to the result.
 */
#include "platform/base/base.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orbi {

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters pass through unchanged.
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

// Both cases are accepted: 'b' and 'B' give 11. Anything that is no hex digit gives -1.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool UnixSocketAddress(std::string_view path, sockaddr_un* address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The path must be shorter than sun_path to leave room for the terminator, which the zeroed
    // structure already supplies. A NUL inside would cut the name short.
    if (path.empty() || path.size() >= sizeof address->sun_path || path.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

// Fills the rest of the field with zeros, so nothing of an older, longer path stays behind. An
// 8-byte field takes at most 7 characters; a path that does not fit leaves the field untouched.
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

// A field filled to its last byte has no terminator, so the search is bounded by `fieldSize` and
// the whole field is taken when no NUL turns up.
std::string PathFromField(const char* field, std::size_t fieldSize)
{
    const void* end = std::memchr(field, 0, fieldSize);
    return std::string(field, end ? static_cast<const char*>(end) - field : fieldSize);
}

// With D on "/media/cdrom/", "D:\Akai\x" becomes "/media/cdrom/Akai/x". A letter without a folder
// contributes nothing, so "C:\Sounds" becomes "/Sounds".
std::string TranslateWindowsPath(std::string_view path)
{
    bool hasDrive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    // With neither drive nor backslash the text is taken as a POSIX path and returned unchanged.
    if (!hasDrive && path.find('\\') == std::string_view::npos)
        return std::string(path);
    std::string out;
    if (hasDrive) {
        out = DriveFolder(path[0]);
        path.remove_prefix(2);
        // The rest of the path normally brings its own slash, so the folder's is dropped to avoid
        // a double one.
        while (!out.empty() && out.back() == '/')
            out.pop_back();
        // "D:" and "D:x" have no slash after the colon, so one is added here.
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

// weakly_canonical resolves links in the part that exists and tidies the rest as text, so the file
// itself need not exist. If that fails, the path is only tidied as text and its links stay.
std::string CanonicalPath(std::string_view path)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
    if (ec)
        return fs::absolute(fs::path(path)).lexically_normal().string();
    return p.string();
}

// Case matters, and two routes through links to one file compare equal. Two hard links to one file
// do not.
bool SamePath(std::string_view a, std::string_view b) { return CanonicalPath(a) == CanonicalPath(b); }

// A file that cannot be examined counts as not read-only.
bool IsReadOnlyFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // The mode bit also for root, whom access() lets write anything.
    return (st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// Returns 0 or an errno value. Mode 0444 becomes 0644: only the owner's write bit is added, and
// the mask drops the file type bits that st_mode also carries.
int ClearReadOnlyFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return errno;
    if (::access(path.c_str(), W_OK) != 0 && errno == EROFS)
        return EROFS;
    return 0;
}

// The root's slash is kept, so "/z.wav" gives "/"; a bare name gives "".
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

// The folder is cut off first, so the dot in "/a.b/c" is not taken for an extension. A leading dot
// marks a hidden name, not an extension.
std::string PathExtension(std::string_view path)
{
    std::string name = PathName(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

// `newExt` comes without its dot, and an empty one removes the extension. In "/a.b/c" the last dot
// is at 2 and the name starts at 5, so nothing is cut and "log" gives "/a.b/c.log".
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

// An empty folder yields the bare name, because adding a slash would turn a relative path into one
// from the root.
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

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

// Guards the last refusal and the set of those already printed.
std::mutex g_refusalMutex;
// Not cleared by a later success, so it is meaningful only right after a call that returned "".
std::string g_lastRefusal;
std::set<std::string> g_refusalsSaid;

// Records why a folder was refused, says it on standard error once per process, and
// answers the empty path with last error ERROR_ACCESS_DENIED.
std::string Refuse(const std::string& message)
{
    {
        std::lock_guard lock(g_refusalMutex);
        g_lastRefusal = message;
        if (g_refusalsSaid.insert(message).second)
            std::fprintf(stderr, "orbi: %s\n", message.c_str());
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
}

// Gives "user nobody (uid 65534)", or "user (uid 65534)" when the lookup fails.
std::string UserText(uid_t uid)
{
    std::string text = "user";
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        text += std::string(" ") + found->pw_name;
    return text + " (uid " + std::to_string(uid) + ")";
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Stops at one character, so "/" survives.
void TrimSlashes(std::string& dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
}

// Why `dir` may not hold this user's private state ("" when it may): it must be a folder,
// no symbolic link, this user's own, and writable by nobody else.
std::string PrivateFolderFault(const std::string& dir)
{
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and the next test could never be true.
    if (::lstat(dir.c_str(), &st) != 0)
        return std::string("it cannot be examined (") + std::strerror(errno) + ")";
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != geteuid())
        return "it belongs to " + UserText(st.st_uid);
    // 022 is the write permission of group and others: 0755 passes, 0775 does not, and neither
    // does 01777, since the sticky bit is no excuse here.
    if (st.st_mode & 022)
        return "it is open to others for writing (mode " + ModeText(st.st_mode) + ")";
    return {};
}

// Makes `dir` and its missing parents, each 0700 whatever the umask.
void MakeFolders(const std::string& dir)
{
    struct stat st {};
    // Anything already there, even a file or a link, ends the work; the caller judges it with
    // PrivateFolderFault.
    if (dir.empty() || ::lstat(dir.c_str(), &st) == 0)
        return;
    // For "/a/b" this makes "/a", then the whole path once no slash is left. The search starts at
    // 1 to step over the root.
    for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        // Only a folder made by this call gets the chmod; one that existed keeps its mode.
        if (::mkdir(part.c_str(), 0700) == 0)
            ::chmod(part.c_str(), 0700);
        if (at == std::string::npos)
            return;
    }
}

// The home folder of this user from the user database, when it is a folder of theirs.
std::string AccountHome()
{
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    std::string home = found->pw_dir;
    TrimSlashes(home);
    struct stat st {};
    // The length test turns away "" and "/", neither of which is a home of the user's own.
    if (home.size() < 2 || home[0] != '/' || ::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
        return {};
    return home;
}

// ORBI_HOME is used exactly as given; the other sources get an "orbi" folder of their own below
// them.
std::string StateFolderPath()
{
    std::string dir = EnvOr("ORBI_HOME");
    if (!dir.empty())
        return dir;
    std::string data = EnvOr("XDG_DATA_HOME");
    if (data.empty()) {
        const std::string home = UserHomeFolder();
        // Without a home the folder is one that names this user, never one shared by all.
        if (home.empty())
            return PathJoin(TempDirectory(), "orbi-home-" + std::to_string(geteuid()));
        data = home + "/.local/share";
    }
    return data + "/orbi";
}

// A folder on the way to the runtime folder may belong to this user or to root, and be
// writable by others only when sticky (then they cannot move what is ours).
std::string RuntimeParentFault(const std::string& dir, const struct stat& st)
{
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return dir + " belongs to " + UserText(st.st_uid);
    // A folder like "/tmp" with mode 01777 passes, while plain 0777 fails.
    if ((st.st_mode & 022) && !(st.st_mode & S_ISVTX))
        return dir + " is open to others for writing (mode " + ModeText(st.st_mode) + ")";
    return {};
}

// Walks `dir` (absolute) from the root down, making missing folders 0700 and following
// links: every folder passed through, those that hold a link included, must pass
// RuntimeParentFault; the last name must be no link, and the folder reached this user's
// own and closed to others.
// Returns why not, "" when the folder may be used.
std::string RuntimePathFault(const std::string& dir)
{
    std::deque<std::string> todo;
    // Puts the names of a path at the front of the queue, in order and without empty parts. If
    // "up" links to "../open" and "run5" is still to come, the queue becomes "..", "open", "run5".
    auto push = [&todo](const std::string& path) {
        std::vector<std::string> parts;
        for (std::size_t at = 0; at < path.size();) {
            std::size_t end = path.find('/', at);
            if (end == std::string::npos)
                end = path.size();
            if (end > at)
                parts.push_back(path.substr(at, end - at));
            at = end + 1;
        }
        todo.insert(todo.begin(), parts.begin(), parts.end());
    };
    push(dir);
    // Holds a folder already checked and reached without links, since a link is replaced by its
    // target's names before anything is added here.
    std::string current = "/";
    struct stat st {};
    if (::lstat("/", &st) != 0)
        return std::string("/ cannot be examined (") + std::strerror(errno) + ")";
    if (std::string fault = RuntimeParentFault("/", st); !fault.empty())
        return fault;
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == ".")
            continue;
        // As `current` contains no link, cutting off its last name gives the real parent.
        if (name == "..") {
            current = PathFolder(current);
            if (current.empty())
                current = "/";
            continue;
        }
        const bool last = todo.empty();
        const std::string next = PathJoin(current, name);
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return next + " cannot be examined (" + std::strerror(errno) + ")";
            // EEXIST means that somebody made the name since the first look; the lstat that
            // follows examines whatever is there now.
            if (::mkdir(next.c_str(), 0700) == 0)
                ::chmod(next.c_str(), 0700);
            else if (errno != EEXIST)
                return next + " cannot be made (" + std::strerror(errno) + ")";
            if (::lstat(next.c_str(), &st) != 0)
                return next + " cannot be examined (" + std::strerror(errno) + ")";
        }
        if (S_ISLNK(st.st_mode)) {
            if (last)
                return next + " is a symbolic link";
            char target[PATH_MAX];
            const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
            // The limit of 40 links ends a loop of links that point at each other.
            if (n <= 0 || ++links > 40)
                return next + " is a link that cannot be followed";
            target[n] = '\0';
            // A relative target goes on from the folder that holds the link, which is still
            // `current`.
            if (target[0] == '/')
                current = "/";
            push(target);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return next + " is not a folder";
        if (std::string fault = RuntimeParentFault(next, st); !fault.empty())
            return fault;
        current = next;
    }
    // Examined afresh, because after a final "." or ".." `st` may describe another folder than
    // `current`.
    if (::lstat(current.c_str(), &st) != 0)
        return current + " cannot be examined (" + std::strerror(errno) + ")";
    if (st.st_uid != geteuid())
        return current + " belongs to " + UserText(st.st_uid);
    // Stricter than for the folders on the way: 077 also covers reading and searching, so 0755 is
    // refused here.
    if (st.st_mode & 077)
        return current + " is open to others (mode " + ModeText(st.st_mode) + ")";
    return {};
}

}  // namespace

// HOME is taken as it stands; only the fallback from the user database is tested for existence and
// owner.
std::string UserHomeFolder()
{
    const std::string home = EnvOr("HOME");
    return home.empty() ? AccountHome() : home;
}

std::string HomeDirectory()
{
    std::string dir = StateFolderPath();
    // Must come before the check: with a trailing slash lstat would follow a final link and hide
    // it.
    TrimSlashes(dir);
    MakeFolders(dir);
    if (std::string fault = PrivateFolderFault(dir); !fault.empty())
        return Refuse("the state folder " + dir + " is refused: " + fault);
    return dir;
}

std::string WindowsDirectory() { return HomeDirectory(); }

std::string StateFolder(std::string_view name)
{
    // The length of 2 is given so that the NUL counts among the characters searched for.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    // The parent is settled first, so nothing is created inside a refused folder.
    const std::string home = HomeDirectory();
    if (home.empty())
        return {};
    const std::string dir = PathJoin(home, name);
    if (::mkdir(dir.c_str(), 0700) == 0)
        ::chmod(dir.c_str(), 0700);
    if (std::string fault = PrivateFolderFault(dir); !fault.empty())
        return Refuse("the state folder " + dir + " is refused: " + fault);
    return dir;
}

// Returns a descriptor the caller must close, or -1 with the last error set. A link as the last
// name makes open fail, and a file is created only when `flags` holds O_CREAT.
int OpenStateFile(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return -1;
    }
    struct stat st {};
    // The tests run on the open descriptor, so they concern the very file that was opened. A file
    // of 0644 is narrowed to 0644 & 0700 = 0600; the owner is tested first, so another user's file
    // keeps its mode.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        ((st.st_mode & 077) && ::fchmod(fd, st.st_mode & 0700) != 0)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

std::string FolderRefusal()
{
    std::lock_guard lock(g_refusalMutex);
    return g_lastRefusal;
}

// Tries ORBI_RUNTIME, then an "orbi" folder in XDG_RUNTIME_DIR, then a folder in "/tmp" named
// after the user id. The path returned is the one asked for, not the one with its links resolved.
std::string RuntimeDirectory()
{
    std::string dir = EnvOr("ORBI_RUNTIME");
    if (dir.empty()) {
        std::string xdg = EnvOr("XDG_RUNTIME_DIR");
        dir = xdg.empty() ? "/tmp/orbi-" + std::to_string(geteuid()) : xdg + "/orbi";
    }
    TrimSlashes(dir);
    // RuntimePathFault walks from the root, so a relative path is first placed below the current
    // folder.
    if (dir[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return Refuse("the runtime folder " + dir + " is refused: the current folder is unknown");
        dir = PathJoin(cwd, dir);
    }
    // Whoever may move a folder on the way could swap the folder itself, and what others
    // could have placed in it would be trusted.
    if (std::string fault = RuntimePathFault(dir); !fault.empty())
        return Refuse("the runtime folder " + dir + " is refused: " + fault);
    return dir;
}

std::string TempDirectory()
{
    std::string dir = EnvOr("TMPDIR");
    return dir.empty() ? std::string("/tmp") : dir;
}

// Reads the link to the running program, so neither the current folder nor the way the program was
// started matters.
std::string ModuleDirectory()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    return PathFolder(buf);
}

// A bare name is looked for beside the program first, and falls back to the loader's usual search
// when it is absent there or fails to load. A name with a slash goes straight to dlopen.
void* LoadModuleBesideProgram(const char* library)
{
    if (!library)
        return nullptr;
    if (!std::strchr(library, '/')) {
        const std::string beside = PathJoin(ModuleDirectory(), library);
        if (::access(beside.c_str(), F_OK) == 0)
            if (void* module = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL))
                return module;
    }
    return ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace orbi
