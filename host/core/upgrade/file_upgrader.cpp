/*
 * Converts .orb files, either a single one or those found in a folder or drive. Upgrade checks the
 * path and hands over to Run, which walks a tree twice: first to count the files for the progress
 * bar, then to convert them one by one. Both passes go through Walk, which takes each folder's
 * listing from ReadFolder and stops between entries once m_cancelled is set. ConvertOne calls the
 * replaceable convert function and keeps the counts from which Run builds its closing messages.
 */
#include "host/core/upgrade/file_upgrader.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "enginectl/kx_file.h"
#include "host/core/strings/host_strings.h"

namespace orbi::host {

// A folder's entries with their kinds, read whole before any is visited: a conversion
// replaces its file by renaming a new one over it, which must not move the walk.
struct UpgradeEntry {
    std::string name;
    bool folder = false;
    bool file = false;  // a regular file (never a link, device or pipe)
    // Device and inode together identify the entry itself, whatever its name points to later.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

namespace {

// The folder's entries; none when it cannot be read, or when it is no longer the folder the
// walk found (`expected`, from its parent's listing: swapped for a link meanwhile).
std::vector<UpgradeEntry> ReadFolder(const std::string& folder, const UpgradeEntry* expected)
{
    std::vector<UpgradeEntry> entries;
    // The folder is opened once, and both the check and the listing use this descriptor, so the
    // folder that was checked is the one that is read.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return entries;  // unreadable or gone: skipped
    struct stat self;
    if (expected && (::fstat(fd, &self) != 0 || static_cast<std::uint64_t>(self.st_dev) != expected->device ||
                     static_cast<std::uint64_t>(self.st_ino) != expected->inode)) {
        ::close(fd);
        return entries;
    }
    // On success the stream owns the descriptor and closedir closes it; only the failure path
    // closes it by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // The entry itself is examined, not the target of a link. A link is then neither folder
        // nor regular file and is dropped below, so the walk cannot loop through one.
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        UpgradeEntry e;
        e.name = name;
        e.folder = S_ISDIR(st.st_mode);
        e.file = S_ISREG(st.st_mode);
        e.device = static_cast<std::uint64_t>(st.st_dev);
        e.inode = static_cast<std::uint64_t>(st.st_ino);
        if (e.folder || e.file)
            entries.push_back(std::move(e));
    }
    ::closedir(dir);
    // readdir promises no order; sorting lets both passes visit the names in the same sequence.
    std::sort(entries.begin(), entries.end(),
              [](const UpgradeEntry& a, const UpgradeEntry& b) { return a.name < b.name; });
    return entries;
}

// A drive or folder path ends with its separator, so that its entries are walked and not
// the parent's entries whose names begin with it.
std::string AsFolder(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

}  // namespace

int UpgradeOrbFile(const std::string& path, HWND progress)
{
    CKXFile file(path.c_str());
    return file.UpgradeFile(0, progress);
}

bool IsOrbFileName(const std::string& name)
{
    static constexpr char kExtension[] = ".orb";
    // sizeof counts the closing zero, so n is 4. "Song.ORB" matches, and so does a name that is
    // just ".orb".
    constexpr std::size_t n = sizeof kExtension - 1;
    if (name.size() < n)
        return false;
    // The cast is needed because tolower is undefined for negative char values, which bytes of
    // UTF-8 names can be.
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != kExtension[i])
            return false;
    return true;
}

CFileUpgrader::CFileUpgrader(const UpgradeSeams& seams) : m_seams(seams)
{
    if (!m_seams.convert)
        m_seams.convert = UpgradeOrbFile;
}

// True means that the path existed and the run took place, not that a file was converted; failures
// appear only in the counts and messages.
bool CFileUpgrader::Upgrade(const char* path, int mode, bool recurse)
{
    struct stat st;
    if (!path || !*path || ::stat(path, &st) != 0) {
        m_mode = kUpgradeMissing;
        return false;
    }
    m_path = path;
    m_mode = mode;
    Run(recurse);
    return true;
}

void CFileUpgrader::Pump()
{
    if (m_window)
        m_window->Pump();
}

void CFileUpgrader::Run(bool recurse)
{
    CUpgradeProgressSink* window = m_seams.progress;
    if (!m_window && window) {
        // The window gets the address of this flag, so an old cancel is cleared before it opens.
        m_cancelled = false;
        window->Open(&m_cancelled);
        m_window = window;
    }
    m_found = 0;
    m_converted = 0;
    m_failed = 0;

    if (m_mode == kUpgradeDrive || m_mode == kUpgradeFolder) {
        const std::string folder = AsFolder(m_path);
        if (m_window)
            m_window->SetText(CUpgradeProgressSink::kTextStatus, HostString(IDS_UPGRADE_SCANNING));
        // A cancel during the count stays set, so the second pass ends at its first entry.
        UpgradeTree(folder, true, recurse);
        if (m_window)
            m_window->SetOverallRange(m_found);
        UpgradeTree(folder, false, recurse);
    } else if (m_mode == kUpgradeFile) {
        if (m_window) {
            m_window->SetOverallRange(1);
            m_window->SetText(CUpgradeProgressSink::kTextStatus, HostString(IDS_UPGRADE_ONE_FILE));
            m_window->SetText(CUpgradeProgressSink::kTextPath, m_path);
        }
        // A file named directly is converted whatever its extension; the name test applies only to
        // files found by the walk.
        const HWND bar = m_window ? m_window->BarWindow(CUpgradeProgressSink::kBarOverall) : 0;
        if (m_seams.convert(m_path, bar))
            ++m_converted;
        else
            ++m_failed;
        Pump();
    }

    // The progress window is closed before the messages appear. Both can follow one run, failures
    // first, and after a cancel they cover the files handled up to then.
    if (m_window) {
        m_window->Close();
        m_window = nullptr;
    }
    if (m_failed > 0)
        AskUser(m_seams.prompt, MakePrompt(IDS_UPGRADE_FAILED, FormatHostString(IDS_UPGRADE_FAILED, m_failed),
                                           MB_OK | MB_ICONWARNING, IDS_UPGRADE_FAILED));
    if (m_converted > 0)
        AskUser(m_seams.prompt, MakePrompt(IDS_UPGRADE_DONE, FormatHostString(IDS_UPGRADE_DONE, m_converted),
                                           MB_OK | MB_ICONINFORMATION, IDS_UPGRADE_DONE));
}

void CFileUpgrader::UpgradeTree(const std::string& folder, bool countOnly, bool recurse)
{
    // Here a link is followed, so the starting folder may be one. Its device becomes the limit for
    // the whole walk.
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    Walk(AsFolder(folder), nullptr, countOnly, recurse, static_cast<std::uint64_t>(st.st_dev));
}

void CFileUpgrader::Walk(const std::string& folder, const UpgradeEntry* listed, bool countOnly, bool recurse,
                         std::uint64_t device)
{
    // Counting a large tree takes a while too: the window stays live, and Cancel stops it.
    if (countOnly)
        Pump();
    for (const UpgradeEntry& e : ReadFolder(folder, listed)) {
        // Every level tests the flag before its next entry, so a cancel deep in the tree unwinds
        // all the callers too.
        if (m_cancelled)
            return;
        const std::string path = folder + e.name;
        if (e.folder) {
            // A subfolder on another device is a mounted file system and is not entered. The entry
            // is passed along so that ReadFolder can check that the path still leads to the same
            // folder.
            if (recurse && e.device == device)
                Walk(path + '/', &e, countOnly, recurse, device);
            continue;
        }
        if (!e.file || !IsOrbFileName(e.name))
            continue;
        if (countOnly)
            ++m_found;
        else
            ConvertOne(path);
    }
}

void CFileUpgrader::ConvertOne(const std::string& path)
{
    if (m_window) {
        // The count is of files already finished: the first of 8 shows 0 and 8.
        m_window->SetText(CUpgradeProgressSink::kTextStatus,
                          FormatHostString(IDS_UPGRADE_PROGRESS, m_converted + m_failed, m_found));
        m_window->SetText(CUpgradeProgressSink::kTextPath, path);
    }
    const HWND bar = m_window ? m_window->BarWindow(CUpgradeProgressSink::kBarFile) : 0;
    if (m_seams.convert(path, bar))
        ++m_converted;
    else
        ++m_failed;
    if (m_window)
        m_window->SetOverallPosition(m_converted + m_failed);
    // Events are handled after each file, so a cancel made meanwhile is seen by Walk before the
    // next one starts.
    Pump();
}

}  // namespace orbi::host
