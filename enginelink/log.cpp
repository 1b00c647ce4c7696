/*
 * Appends progress, error and free-form lines to one text log that several threads and processes
 * may write at once. Event ids are turned into text through a built-in string table, then both
 * entry points pass a finished line to Append. It opens the existing log, or has CreateHolding
 * publish a new one that already contains its first line. A registry value can silence the events
 * but not the formatted lines.
 */
#include "enginelink/rl_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "enginelink/rl_registry.h"
#include "platform/ipc/ipc.h"

namespace orbi::rl {
namespace {

constexpr const char* kRiverlinkKey = "SOFTWARE\\Halden\\Riverlink";

bool WriteAll(int fd, const std::string& text)
{
    // A short write resumes where it stopped: with 60 of 100 bytes written, the next call starts
    // at byte 60 and asks for 40.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates the log holding exactly `first`: written aside, then linked into place, so no other
// writer's line can come before it. False when the log exists already.
bool CreateHolding(const std::string& path, const std::string& first)
{
    // Process and thread ids keep concurrent creators on separate files; the same folder keeps
    // both names on one file system, which a hard link needs.
    const std::string aside = path + ".new" + std::to_string(getpid()) + "-" + std::to_string(GetCurrentThreadId());
    const int fd = OpenStateFile(aside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, first);
    close(fd);
    // link() fails when the target exists, where rename() would replace another writer's log.
    const bool linked = written && link(aside.c_str(), path.c_str()) == 0;
    unlink(aside.c_str());
    return linked;
}

// Appends one line; a log that does not exist yet is created, beginning with `header`.
void Append(const std::string& line, const char* header)
{
    const std::string path = RlLogPath();
    if (path.empty())
        return;  // no state folder of ours
    // Losing the creation race to another writer leads to another pass, which then finds the log
    // and appends.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Without O_CREAT, a missing log fails here and goes through CreateHolding, so the header
        // comes first.
        const int fd = OpenStateFile(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            WriteAll(fd, line);
            close(fd);
            return;
        }
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return;
        if (CreateHolding(path, std::string(header ? header : "") + line))
            return;
    }
}

}  // namespace

const StringTable& RlStrings()
{
    static const StringTable table{
        {IDS_ERROR_INITRIVLINK, "ERROR_INITRIVLINK:   \r\nrivlink32 failed to initialize the Riverlink module.\r\n"},
        {IDS_ERROR_KEDRIVERINIT, "ERROR_KEDRIVERINIT:  \r\nrivlink32 failed to initialize the kernel driver.\r\n"},
        {IDS_ERROR_ALLOCATEOBJ, "ERROR_ALLOCATEOBJ:   \r\nrivlink32 failed to allocate the global object.\r\n "},
        {IDS_PROGRESS_USERMODEINIT,
         "PROGRESS_USERMODEINIT:    \r\nrivlink32 Entering User-mode driver initialization code.\r\n"},
        {IDS_PROGRESS_ALLOCATEOBJ, "PROGRESS_ALLOCATEOBJ:     \r\nrivlink32 successfully allocated global object.\r\n"},
        {IDS_PROGRESS_KEDRIVERINIT,
         "PROGRESS_KEDRIVERINIT:    \r\nrivlink32 successfully initialized the kernel driver.\r\n"},
        {IDS_PROGRESS_INITRIVLINK,
         "PROGRESS_INITRIVLINK:     \r\nrivlink32 successfully initialized the Riverlink module.\r\n"},
        {IDS_CONFIGURATION_KEY, "Software\\Halden\\Riverlink\\Configuration"},
        {IDS_LIBRARY_PATH, "LibraryPath"},
        {IDS_WARNINGS, "Warnings"},
    };
    return table;
}

std::string RlLogPath()
{
    const std::string folder = WindowsDirectory();
    return folder.empty() ? std::string() : PathJoin(folder, kLogFileName);
}

void RlLogEvent(UINT id, int kind)
{
    // A missing value reads as 1, so events are logged unless it is explicitly 0.
    if (RlReadDword(HKEY_CURRENT_USER, kRiverlinkKey, "AlertUser", 1) == 0)
        return;
    char text[260];
    RlStrings().Load(id, text, sizeof text);
    char line[400];
    std::snprintf(line, sizeof line, kind == kLogError ? "Error    %ld - %s \r\n" : "Progress %ld - %s \r\n",
                  static_cast<long>(id), text);
    Append(line, kLogHeader);
}

void RlLogPrintf(const char* format, ...)
{
    char text[1025];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // With no header passed, a log first created here starts directly with this text.
    Append(text, nullptr);
}

}  // namespace orbi::rl
