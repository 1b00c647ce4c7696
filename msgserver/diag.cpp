// The server's registry routines and its lines in the diagnostic log.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "msgserver/msgpump.h"

namespace orbi::msgpump {

DWORD ReadRegistryDword(HKEY root, const char* key, const char* value, DWORD def)
{
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return def;
    DWORD type = 0, data = 0, size = sizeof data;
    const LONG rc = RegQueryValueEx(k, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(k);
    // A value of another type or size counts as unreadable, so a REG_SZ "1" yields `def` just as a
    // missing value does.
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof data ? data : def;
}

void WriteRegistryDword(HKEY root, const char* key, const char* value, DWORD data)
{
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, key, 0, KEY_WRITE, &k) != ERROR_SUCCESS)
        return;  // the key is never created here
    RegSetValueEx(k, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    RegCloseKey(k);
}

std::string DiagLogPath()
{
    const std::string folder = WindowsDirectory();
    return folder.empty() ? std::string() : PathJoin(folder, "crvdiag.log");
}

void DeleteDiagLog()
{
    const std::string path = DiagLogPath();
    // The path is empty when there is no state folder. The result of unlink is ignored, so a log
    // that does not exist yet is no error.
    if (!path.empty())
        unlink(path.c_str());
}

void WriteDiagLog(const char* format, ...)
{
    char text[1025];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const std::string path = DiagLogPath();
    // A formatting error or an empty text leaves before the open, so neither creates the file.
    if (n <= 0 || path.empty())
        return;
    // O_APPEND puts each write at the file's current end, so text the engine link library has
    // added meanwhile is not overwritten.
    const int fd = OpenStateFile(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
    if (fd < 0)
        return;
    // vsnprintf returns the length the whole text needed, not what fitted: for 3000 characters
    // this gives 1024, leaving out the terminator.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1);
    // A short write continues at `done`; an error other than EINTR drops the rest.
    for (std::size_t done = 0; done < length;) {
        const ssize_t w = write(fd, text + done, length - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
    close(fd);
}

}  // namespace orbi::msgpump
