#include "platform/filespy/monitor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/filespy/filespy.h"
#include "platform/filespy/folder_tree.h"
#include "platform/filespy/log_writer.h"
#include "platform/filespy/sources.h"
#include "shared/filespy_log.h"

namespace orbi::filespy {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPairWait = std::chrono::milliseconds(20);     // for the second half of a rename
constexpr auto kReadPause = std::chrono::milliseconds(5);     // between reads in a burst...
constexpr std::size_t kBurstEvents = 4;                        // ...of at least this many events a read
constexpr auto kRetryWrite = std::chrono::milliseconds(1000);  // after the log could not be written
constexpr std::size_t kMaxPendingBytes = 8u << 20;             // unwritten lines kept at most
constexpr int kDrives = 26;

std::vector<std::string> ParseTypes(const std::string& list)
{
    std::vector<std::string> types;
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t end = list.find(';', at);
        if (end == std::string::npos)
            end = list.size();
        std::string_view part(list.data() + at, end - at);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        if (!part.empty() && part.front() == '.')
            part.remove_prefix(1);
        if (!part.empty()) {
            std::string type = AsciiUpper(part);
            if (std::find(types.begin(), types.end(), type) == types.end())
                types.push_back(std::move(type));
        }
        at = end + 1;
    }
    return types;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRealFolder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// `path` is `folder` or lies below it, by whole names.
bool AtOrBelow(std::string_view path, std::string_view folder)
{
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// The user's home folder (canonical); empty when there is none.
std::string UserHome()
{
    const std::string home = UserHomeFolder();
    if (home.empty() || home[0] != '/')
        return {};
    const std::string path = CanonicalPath(home);
    return path == "/" ? std::string() : path;
}

UINT KindOfDrive(char letter)
{
    const char root[] = {letter, ':', '\\', '\0'};
    return GetDriveType(root);
}

struct DriveSeen {
    int index;         // 0 for A:
    std::string path;  // its folder, canonical
    UINT kind;
};

// Every drive letter whose folder exists.
std::vector<DriveSeen> ExistingDrives()
{
    std::vector<DriveSeen> drives;
    for (int d = 0; d < kDrives; ++d) {
        const char letter = static_cast<char>('A' + d);
        const std::string folder = DriveFolder(letter);
        if (!folder.empty() && IsFolder(folder))
            drives.push_back(DriveSeen{d, CanonicalPath(folder), KindOfDrive(letter)});
    }
    return drives;
}

// The folder a path names now: another one once a file system is mounted at it or unmounted.
struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FolderId& o) const { return dev == o.dev && ino == o.ino; }
};

FolderId IdOf(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return {st.st_dev, st.st_ino};
}

std::string Join(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

}  // namespace

const char* BackendName(Backend backend)
{
    switch (backend) {
    case Backend::Automatic:
        return "automatic";
    case Backend::Inotify:
        return "inotify";
    case Backend::Fanotify:
        return "fanotify";
    case Backend::None:
        break;
    }
    return "none";
}

// ---------------------------------------------------------------------------------------
// The worker: owns every watch, the folder tree and the unwritten lines; callers reach it
// through Call, which runs a job on the worker thread and waits for it.
class Monitor::Worker {
public:
    explicit Worker(MonitorOptions options) : m_options(std::move(options))
    {
        m_types = ParseTypes(kFileSpyDefaultTypes);
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!m_options.mountTable.empty())
            m_mounts = open(m_options.mountTable.c_str(), O_RDONLY | O_CLOEXEC);
        m_thread = std::thread([this] { Loop(); });
    }

    ~Worker()
    {
        Post([this] {
            Flush(true);
            m_stop = true;
        });
        m_thread.join();
        close(m_wake);
        if (m_mounts >= 0)
            close(m_mounts);
    }

    template <typename F>
    auto Call(F job) -> decltype(job())
    {
        using R = decltype(job());
        std::promise<R> done;
        auto result = done.get_future();
        Post([&] {
            if constexpr (std::is_void_v<R>) {
                job();
                Publish();
                done.set_value();
            } else {
                R r = job();
                Publish();
                done.set_value(std::move(r));
            }
        });
        return result.get();
    }

    std::uint32_t SetDrives(std::uint32_t mask)
    {
        m_driveMask = mask;
        if (m_source)
            ApplyDrives();
        return m_source ? WatchedMask() : WantedMask();
    }

    void SetFolders(const DatabaseFolders& folders)
    {
        m_folders.mode = folders.mode;
        m_folders.folders.clear();
        for (const std::string& f : folders.folders)
            m_folders.folders.push_back(CanonicalPath(f));
        if (m_source)
            ApplyDrives();
    }

    std::size_t SetTypes(const std::string& list)
    {
        m_types = ParseTypes(list);
        return m_types.size();
    }

    bool Enable(const std::string& logPath, std::uint32_t* watched)
    {
        SetLogPath(logPath);
        if (m_logPath.empty()) {
            Diagnostic("no change log is named (the DataBase value ScopeName is empty); nothing is watched");
            StopWatching();
            if (watched)
                *watched = 0;
            return true;
        }
        if (!m_source && !StartWatching()) {
            if (watched)
                *watched = 0;
            return false;
        }
        ApplyDrives();
        if (watched)
            *watched = WatchedMask();
        return true;
    }

    void Disable()
    {
        Flush(true);
        StopWatching();
    }

    // The figures as the worker last published them (after every job and every round).
    MonitorStats Stats()
    {
        std::lock_guard lock(m_publishedLock);
        return m_published;
    }

    void Hold(bool hold) { m_hold = hold; }

    std::uint64_t CpuNs() const
    {
        clockid_t clock;
        timespec ts{};
        if (pthread_getcpuclockid(const_cast<std::thread&>(m_thread).native_handle(), &clock) != 0 ||
            clock_gettime(clock, &ts) != 0)
            return 0;
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
    }

private:
    struct Root {
        std::string path;     // canonical
        std::uint32_t bits;   // the drives this folder serves
        NodeId node = kNoNode;
        bool wholeDrive = true;  // a drive's folder, not a folder within it
        bool home = false;       // the home folder in place of the root file system
        FolderId id;             // the folder watched, while watched
    };

    // --- Thread and jobs ------------------------------------------------------------------
    void Post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_jobsLock);
            m_jobs.push_back(std::move(job));
        }
        const std::uint64_t one = 1;
        if (write(m_wake, &one, sizeof one) < 0) {
            // The counter cannot overflow here; the job waits for the next wake-up otherwise.
        }
    }

    void RunJobs()
    {
        std::uint64_t count;
        if (read(m_wake, &count, sizeof count) < 0) {
            // Nothing to take: another wake-up already did.
        }
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(m_jobsLock);
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    // `now` and `armed` as the round decided them: a source resting when the round began is
    // waited for until its pause ends, however long the round took to get here.
    int TimeoutMs(Clock::time_point now, bool armed) const
    {
        Clock::time_point due = Clock::time_point::max();
        if (m_pairing)
            due = m_pairDeadline;
        if (!m_pending.empty() && m_writeFailing)
            due = std::min(due, m_retryAt);
        if (m_source && !m_hold && !armed)
            due = std::min(due, m_readAgainAt);
        if (due == Clock::time_point::max())
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
        return left < 0 ? 0 : static_cast<int>(left);
    }

    void Loop()
    {
        std::vector<SourceEvent> fresh;
        while (!m_stop) {
            // A wake-up costs far more than an event: in a burst the source rests a little
            // after each read, so that the burst is read, handled and written in few rounds.
            const Clock::time_point now = Clock::now();
            const bool armed = m_source && !m_hold && now >= m_readAgainAt;
            // The mount table reports a change as a priority event.
            pollfd fds[3] = {{m_wake, POLLIN, 0}, {armed ? m_source->Fd() : -1, POLLIN, 0}, {m_mounts, POLLPRI, 0}};
            if (poll(fds, 3, TimeoutMs(now, armed)) < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
                RunJobs();
            if (m_stop)
                break;
            if (fds[2].revents & (POLLPRI | POLLERR))
                MountsChanged();
            // The source may have changed while jobs ran: read only the one now in place.
            if (m_source && !m_hold && (fds[1].revents & POLLIN) && fds[1].fd == m_source->Fd()) {
                fresh.clear();
                const std::size_t read = m_source->Read(fresh);
                m_stats.events += read;
                if (read >= kBurstEvents)
                    m_readAgainAt = Clock::now() + kReadPause;
                for (auto& e : fresh)
                    m_queue.push_back(std::move(e));
            }
            Process();
            Publish();  // before the lines can be seen in the log
            Flush(false);
            Publish();
        }
    }

    // A drive came or went: the map is loaded again and the folders chosen again.
    void MountsChanged()
    {
        if (m_options.mountsChanged)
            m_options.mountsChanged();
        if (m_source)
            ApplyDrives();
        Publish();
    }

    void Publish()
    {
        MonitorStats s = m_stats;
        s.backend = m_source ? m_backend : Backend::None;
        s.enabled = m_source != nullptr;
        s.drivesWatched = m_source ? WatchedMask() : 0;
        s.folders = m_tree.Size();
        std::lock_guard lock(m_publishedLock);
        m_published = s;
    }

    void Diagnostic(const std::string& text)
    {
        if (m_options.diagnostic)
            m_options.diagnostic("file monitor: " + text);
    }

    // --- Settings -----------------------------------------------------------------------------
    void SetLogPath(const std::string& path)
    {
        if (path.empty()) {
            m_logPath.clear();
        } else {
            m_logPath = PathJoin(CanonicalPath(PathFolder(path).empty() ? "." : PathFolder(path)), PathName(path));
        }
        m_logTaken = m_logPath + std::string(kTakenOverSuffix);
        m_logRest = m_logPath + std::string(kRemainderSuffix);
    }

    // The drives of the mask whose folder exists, each with its canonical folder.
    std::vector<Root> DriveRoots() const
    {
        std::vector<Root> roots;
        for (DriveSeen& drive : ExistingDrives()) {
            const std::uint32_t bit = 1u << drive.index;
            if (!(m_driveMask & bit) || drive.kind == DRIVE_REMOVABLE || drive.kind == DRIVE_CDROM)
                continue;
            auto same = std::find_if(roots.begin(), roots.end(), [&](const Root& r) { return r.path == drive.path; });
            if (same != roots.end())
                same->bits |= bit;
            else
                roots.push_back(Root{std::move(drive.path), bit});
        }
        return roots;
    }

    // A folder inside another root on the same mount is watched as part of that one, for its
    // drives as well; one on a mount of its own stays a root, as walks stop at mounts.
    std::vector<Root> Outermost(std::vector<Root> roots) const
    {
        std::sort(roots.begin(), roots.end(), [](const Root& a, const Root& b) { return a.path < b.path; });
        std::vector<Root> outer;
        for (Root& r : roots) {
            auto holder = std::find_if(outer.begin(), outer.end(), [&](const Root& o) {
                return AtOrBelow(r.path, o.path) && !MountBetween(o.path, r.path);
            });
            if (holder != outer.end())
                holder->bits |= r.bits;
            else
                outer.push_back(std::move(r));
        }
        return outer;
    }

    // The folders of the drives the database's scan walks (fixed and network drives), chosen
    // or not, that lie inside `folder`.
    static std::vector<std::string> DrivesInside(const std::string& folder)
    {
        std::vector<std::string> inside;
        for (DriveSeen& drive : ExistingDrives())
            if ((drive.kind == DRIVE_FIXED || drive.kind == DRIVE_REMOTE) && drive.path != folder &&
                AtOrBelow(drive.path, folder))
                inside.push_back(std::move(drive.path));
        return inside;
    }

    // What the database covers of the chosen drives: the included folders on them, or each
    // drive's folder (the home folder in place of the root file system, never all of it).
    std::vector<Root> WantedRoots() const
    {
        std::vector<Root> drives = DriveRoots();
        std::vector<Root> roots;
        if (m_folders.mode == DatabaseFolders::Mode::Include) {
            for (const std::string& folder : m_folders.folders) {
                // The drive whose folder is the longest that holds it.
                const Root* drive = nullptr;
                for (const Root& d : drives)
                    if (AtOrBelow(folder, d.path) && (!drive || d.path.size() > drive->path.size()))
                        drive = &d;
                // Whatever file system is mounted at the folder, unless the scan leaves its drive
                // out (a removable or CD-ROM drive).
                const char letter = LetterOfPath(folder);
                const UINT kind = letter ? KindOfDrive(letter) : DRIVE_FIXED;
                if (!drive || !IsRealFolder(folder) || kind == DRIVE_REMOVABLE || kind == DRIVE_CDROM)
                    continue;
                roots.push_back(Root{folder, drive->bits, kNoNode, false});
                // The drives mounted inside it, which the scan walks from their own folders; a
                // mount without a letter stays out, as it does of the scan.
                for (const std::string& inside : DrivesInside(folder))
                    roots.push_back(Root{inside, drive->bits, kNoNode, false});
            }
            return Outermost(std::move(roots));
        }
        for (Root& d : drives) {
            if (d.path == "/") {
                d.path = UserHome();
                d.wholeDrive = false;
                d.home = true;
                if (d.path.empty() || !IsRealFolder(d.path))
                    continue;
            }
            if (!Excluded(d.path))
                roots.push_back(std::move(d));
        }
        return Outermost(std::move(roots));
    }

    // A folder left out: an excluded folder or below one, or a hidden folder (".cache") in or
    // below a home folder watched in place of the root file system, where programs keep
    // their busy files.
    bool Excluded(const std::string& path) const
    {
        for (const std::string& home : m_homeRoots)
            if (AtOrBelow(path, home) && path.find("/.", home.size()) != std::string::npos)
                return true;
        if (m_folders.mode != DatabaseFolders::Mode::Exclude)
            return false;
        return std::any_of(m_folders.folders.begin(), m_folders.folders.end(),
                           [&](const std::string& f) { return AtOrBelow(path, f); });
    }

    // Names once what the database covers and the monitor does not watch: an included folder
    // that is missing or on no chosen drive, the root file system beyond the home folder.
    void NameGaps(const std::vector<Root>& wanted)
    {
        std::vector<std::string> gaps;
        if (m_folders.mode == DatabaseFolders::Mode::Include) {
            for (const std::string& folder : m_folders.folders)
                if (std::none_of(wanted.begin(), wanted.end(), [&](const Root& r) { return AtOrBelow(folder, r.path); }))
                    gaps.push_back("the included folder " + folder +
                                   " is missing or on no chosen drive; changes in it are not logged");
        } else {
            for (const Root& d : DriveRoots())
                if (d.path == "/")
                    gaps.push_back("the root file system is watched in the home folder " +
                                   (UserHome().empty() ? std::string("(none)") : UserHome()) +
                                   " only, without its hidden folders; changes elsewhere on it are not logged");
        }
        for (const std::string& gap : gaps)
            if (std::find(m_namedGaps.begin(), m_namedGaps.end(), gap) == m_namedGaps.end()) {
                m_namedGaps.push_back(gap);
                Diagnostic(gap);
            }
    }

    std::uint32_t WantedMask() const
    {
        std::uint32_t mask = 0;
        for (const Root& r : DriveRoots())
            mask |= r.bits;
        return mask;
    }

    std::uint32_t WatchedMask() const
    {
        std::uint32_t mask = 0;
        for (const Root& r : m_roots)
            if (r.node != kNoNode)
                mask |= r.bits;
        return mask;
    }

    bool HasType(std::string_view name) const
    {
        const std::string ext = PathExtension(name);
        if (ext.empty())
            return false;
        const std::string upper = AsciiUpper(ext);
        return std::find(m_types.begin(), m_types.end(), upper) != m_types.end();
    }

    bool IsOwnLog(const std::string& path) const
    {
        return path == m_logPath || path == m_logTaken || path == m_logRest;
    }

    // --- Mounts -------------------------------------------------------------------------------
    std::vector<std::string> ReadMountPoints() const
    {
        if (m_options.mountTable.empty())
            return {};
        drives::Sources sources;
        sources.mountinfo = m_options.mountTable;
        std::vector<std::string> points = drives::MountPoints(sources);
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        return points;
    }

    bool IsMountPoint(const std::string& path) const
    {
        return std::binary_search(m_mountPoints.begin(), m_mountPoints.end(), path);
    }

    // A mount lies between `outer` and the folder `inner` within it.
    bool MountBetween(const std::string& outer, const std::string& inner) const
    {
        return std::any_of(m_mountPoints.begin(), m_mountPoints.end(), [&](const std::string& point) {
            return point != outer && AtOrBelow(point, outer) && AtOrBelow(inner, point);
        });
    }

    // The watched folder at `path`, found from the innermost root that holds it.
    NodeId NodeAt(const std::string& path) const
    {
        const Root* holder = nullptr;
        for (const Root& r : m_roots)
            if (r.node != kNoNode && AtOrBelow(path, r.path) && (!holder || r.path.size() > holder->path.size()))
                holder = &r;
        if (!holder)
            return kNoNode;
        NodeId node = holder->node;
        std::string_view rest = std::string_view(path).substr(holder->path.size());
        while (node != kNoNode && !rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view name = rest.substr(0, slash);
            if (!name.empty())
                node = m_tree.Find(node, name);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        return node;
    }

    // Mounts that came or went inside the watched folders: a folder a file system now covers is
    // watched no longer (walks stop at mounts; a drive mounted there is a root of its own), one
    // uncovered again is watched as part of the folder that holds it.
    void FollowMounts(const std::vector<std::string>& before)
    {
        for (const std::string& point : m_mountPoints)
            if (!std::binary_search(before.begin(), before.end(), point))
                if (const NodeId node = NodeAt(point); node != kNoNode && !m_tree.IsRoot(node))
                    RemoveFolder(node);
        for (const std::string& point : before) {
            if (IsMountPoint(point) || point == "/")
                continue;
            const std::string name(PathName(point));
            const NodeId parent = NodeAt(PathFolder(point));
            if (parent != kNoNode && m_tree.Find(parent, name) == kNoNode && IsRealFolder(point))
                AddFolder(parent, name, point);
        }
    }

    // --- Watching ---------------------------------------------------------------------------------
    std::unique_ptr<Source> MakeSource(Backend backend, std::string* error) const
    {
        if (backend == Backend::Fanotify)
            return MakeFanotifySource(error);
        return MakeInotifySource(m_options.maxWatches, error);
    }

    bool StartWatching()
    {
        std::string error;
        Backend backend = m_options.backend;
        if (backend == Backend::Automatic) {
            // fanotify when this process may mark every drive's filesystem, else inotify.
            backend = Backend::Inotify;
            if (auto fan = MakeFanotifySource(nullptr)) {
                // A filesystem mark reports every change of the filesystem: only for whole drives.
                const auto roots = WantedRoots();
                if (std::all_of(roots.begin(), roots.end(), [&](const Root& r) { return r.wholeDrive && fan->Accepts(r.path); })) {
                    m_source = std::move(fan);
                    backend = Backend::Fanotify;
                }
            }
        }
        if (!m_source)
            m_source = MakeSource(backend, &error);
        if (!m_source) {
            Diagnostic(std::string("cannot watch with ") + BackendName(backend) + ": " + error);
            return false;
        }
        m_backend = backend;
        m_limitReported = false;
        m_unwatchedNamed = 0;
        m_tooLongReported = false;
        return true;
    }

    void StopWatching()
    {
        m_source.reset();
        m_tree.Clear();
        m_roots.clear();
        m_queue.clear();
        m_pairing = false;
    }

    // Adds and removes roots to match the chosen drives and the mounts; a dropped drive, and a
    // folder a mount covers or uncovers, write no line.
    void ApplyDrives()
    {
        std::vector<std::string> mountsBefore = std::move(m_mountPoints);
        m_mountPoints = ReadMountPoints();
        std::vector<Root> wanted = WantedRoots();
        NameGaps(wanted);
        m_homeRoots.clear();
        for (const Root& w : wanted)
            if (w.home)
                m_homeRoots.push_back(w.path);
        if (m_options.backend == Backend::Automatic && m_backend == Backend::Fanotify &&
            !std::all_of(wanted.begin(), wanted.end(), [&](const Root& w) { return w.wholeDrive && m_source->Accepts(w.path); })) {
            Diagnostic("a watched folder is not a whole drive or lies where fanotify cannot watch; inotify watches every folder");
            StopWatching();
            std::string error;
            m_source = MakeSource(Backend::Inotify, &error);
            m_backend = Backend::Inotify;
            if (!m_source) {
                Diagnostic(std::string("cannot watch with inotify: ") + error);
                return;
            }
        }
        // A root whose path now names another folder (a file system mounted at it or over it,
        // or unmounted from it) is watched anew.
        for (Root& r : m_roots) {
            auto keep = std::find_if(wanted.begin(), wanted.end(), [&](const Root& w) { return w.path == r.path; });
            if (r.node != kNoNode && (keep == wanted.end() || !(IdOf(r.path) == r.id))) {
                RemoveFolder(r.node);
                r.node = kNoNode;
            }
        }
        FollowMounts(mountsBefore);
        std::vector<Root> roots;
        for (Root& w : wanted) {
            auto have = std::find_if(m_roots.begin(), m_roots.end(),
                                     [&](const Root& r) { return r.path == w.path && r.node != kNoNode; });
            if (have != m_roots.end()) {
                w.node = have->node;
                w.id = have->id;
            } else {
                w.id = IdOf(w.path);  // before the watch: a mount in between is caught next time
                w.node = AddFolder(kNoNode, w.path, w.path);
            }
            roots.push_back(std::move(w));
        }
        m_roots = std::move(roots);
    }

    // After an overflow: every watch anew, since folders made meanwhile were missed.
    void RestartWatching()
    {
        std::vector<Root> roots = std::move(m_roots);
        m_source.reset();
        m_tree.Clear();
        m_queue.clear();
        m_pairing = false;
        std::string error;
        m_source = MakeSource(m_backend, &error);
        if (!m_source) {
            Diagnostic(std::string("cannot watch again with ") + BackendName(m_backend) + ": " + error);
            return;
        }
        m_roots.clear();
        for (Root& r : roots)
            if (r.node != kNoNode) {
                r.id = IdOf(r.path);
                r.node = AddFolder(kNoNode, r.path, r.path);
                m_roots.push_back(std::move(r));
            }
    }

    // A folder that cannot be watched is a gap in coverage, not a lost change: it is named in
    // the diagnostic log (the limit once per enable, other refusals up to kUnwatchedNamed
    // folders), and nothing asks the database to rebuild.
    void WatchIncomplete(const std::string& path, WatchResult why)
    {
        ++m_stats.unwatched;
        if (why == WatchResult::Limit) {
            if (m_limitReported)
                return;
            m_limitReported = true;
            Diagnostic("the folder watch limit is reached at " + std::to_string(m_tree.Size()) + " folders: " + path +
                       " and the folders after it are not watched; changes in them are not logged");
            return;
        }
        if (m_unwatchedNamed > kUnwatchedNamed)
            return;
        if (m_unwatchedNamed++ == kUnwatchedNamed) {
            Diagnostic("further folders cannot be watched either");
            return;
        }
        Diagnostic("the folder " + path + " cannot be watched; changes in it are not logged");
    }

    // Watches `path` (a root when parent is kNoNode) and every folder below it.
    NodeId AddFolder(NodeId parent, const std::string& name, const std::string& path)
    {
        const bool root = parent == kNoNode;
        if (Excluded(path) || (!root && IsMountPoint(path)))
            return kNoNode;
        const NodeId node = root ? m_tree.AddRoot(path) : m_tree.AddChild(parent, name);
        const WatchResult r = m_source->Watch(node, path, root);
        if (r != WatchResult::Watched) {
            m_tree.Remove(node, nullptr);
            if (r == WatchResult::Limit || r == WatchResult::Failed)
                WatchIncomplete(path, r);
            return kNoNode;
        }
        WatchBelow(node, path);
        return node;
    }

    // Watch first, then list: a folder made after the listing is reported by its parent.
    void WatchBelow(NodeId top, const std::string& topPath)
    {
        std::vector<std::pair<NodeId, std::string>> stack{{top, topPath}};
        while (!stack.empty()) {
            auto [node, path] = std::move(stack.back());
            stack.pop_back();
            const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            DIR* dir = fdopendir(fd);
            if (!dir) {
                close(fd);
                continue;
            }
            std::vector<std::string> folders;
            while (dirent* e = readdir(dir)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                    continue;
                bool folder = e->d_type == DT_DIR;
                if (e->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    folder = fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (folder)
                    folders.emplace_back(e->d_name);
            }
            closedir(dir);
            for (const std::string& name : folders) {
                if (m_tree.Find(node, name) != kNoNode)
                    continue;
                const std::string childPath = Join(path, name);
                // Another mount is watched from its own folder, if at all.
                if (Excluded(childPath) || IsMountPoint(childPath))
                    continue;
                const NodeId child = m_tree.AddChild(node, name);
                const WatchResult r = m_source->Watch(child, childPath, false);
                if (r == WatchResult::Watched) {
                    stack.emplace_back(child, childPath);
                    continue;
                }
                m_tree.Remove(child, nullptr);
                if (r == WatchResult::Limit) {
                    WatchIncomplete(childPath, r);
                    return;  // every further watch would fail as well
                }
                if (r == WatchResult::Failed)
                    WatchIncomplete(childPath, r);
            }
        }
    }

    void RemoveFolder(NodeId node)
    {
        m_tree.Remove(node, [this](NodeId id) { m_source->Unwatch(id); });
    }

    // --- Events ----------------------------------------------------------------------------------
    void Process()
    {
        while (!m_queue.empty()) {
            SourceEvent& first = m_queue.front();
            if ((first.what & SourceEvent::MovedFrom) && first.cookie != 0) {
                auto partner = std::find_if(m_queue.begin() + 1, m_queue.end(), [&](const SourceEvent& e) {
                    return (e.what & SourceEvent::MovedTo) && e.cookie == first.cookie;
                });
                if (partner != m_queue.end()) {
                    first.what = SourceEvent::Renamed;
                    first.toDir = partner->dir;
                    first.toName = std::move(partner->name);
                    m_queue.erase(partner);
                } else if (!m_pairing) {
                    m_pairing = true;  // the second half may still be on its way
                    m_pairDeadline = Clock::now() + kPairWait;
                    return;
                } else if (Clock::now() < m_pairDeadline) {
                    return;
                }
                m_pairing = false;
            }
            SourceEvent e = std::move(m_queue.front());
            m_queue.pop_front();
            Handle(e);
        }
        if (m_unmounted) {
            m_unmounted = false;
            MountsChanged();
        }
    }

    void Handle(const SourceEvent& e)
    {
        if (e.what & SourceEvent::Overflow) {
            ++m_stats.overflows;
            Diagnostic("events were lost (the system's event queue overflowed); the sound database is told to rebuild");
            QueueRebuild();
            RestartWatching();
            return;
        }
        if ((e.what & SourceEvent::Ignored) || !m_tree.Alive(e.dir))
            return;
        if (e.what & SourceEvent::Unmounted) {
            m_unmounted = true;  // the folders are chosen again once the events read are handled
            return;
        }
        if (e.what & SourceEvent::Lost) {
            if (m_tree.IsRoot(e.dir))
                RootLost(e.dir);
            return;  // a folder below: its parent reports it
        }
        const std::string path = Join(m_tree.Path(e.dir), e.name);
        if (e.what & SourceEvent::Renamed) {
            if (!m_tree.Alive(e.toDir))
                return;
            const std::string toPath = Join(m_tree.Path(e.toDir), e.toName);
            if (e.isDir)
                FolderRenamed(e, path, toPath);
            else if (!IsOwnLog(path) && !IsOwnLog(toPath) && (HasType(e.name) || HasType(e.toName)))
                Line(kOpRenamed, path, toPath);
            return;
        }
        if (e.isDir) {
            if (!Excluded(path))
                FolderChanged(e, path);
            return;
        }
        if (IsOwnLog(path) || !HasType(e.name))
            return;
        if (e.what & SourceEvent::MovedFrom) {
            Line(kOpDeleted, path);
        } else if (e.what & SourceEvent::MovedTo) {
            Line(kOpChanged, path);
        } else if (e.what & SourceEvent::Deleted) {
            // fanotify may fold a delete and a new file of the same name into one event.
            const bool back = (e.what & (SourceEvent::Created | SourceEvent::Written)) && Exists(path);
            Line(back ? kOpChanged : kOpDeleted, path);
        } else if (e.what & SourceEvent::Written) {
            Line(kOpChanged, path);
        } else if (e.what & SourceEvent::Created) {
            // A file being written is reported when its writer closes it; one that appears
            // by a link or a symbolic link has no writer.
            struct stat st {};
            if (lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)))
                Line(kOpChanged, path);
        }
    }

    void FolderRenamed(const SourceEvent& e, const std::string& from, const std::string& to)
    {
        if (NodeId replaced = m_tree.Find(e.toDir, e.toName); replaced != kNoNode)
            RemoveFolder(replaced);  // an empty folder the rename replaced
        if (NodeId node = m_tree.Find(e.dir, e.name); node != kNoNode)
            m_tree.Move(node, e.toDir, e.toName);
        else
            AddFolder(e.toDir, e.toName, to);
        Line(kOpFolder, from, to);
    }

    void FolderChanged(const SourceEvent& e, const std::string& path)
    {
        const NodeId known = m_tree.Find(e.dir, e.name);
        bool appeared = (e.what & (SourceEvent::Created | SourceEvent::MovedTo)) != 0;
        bool gone = (e.what & (SourceEvent::Deleted | SourceEvent::MovedFrom)) != 0;
        if (appeared && gone) {  // folded by fanotify: what is there now decides
            appeared = IsRealFolder(path);
            gone = !appeared;
        }
        if (known != kNoNode && (gone || appeared))
            RemoveFolder(known);  // a folder appearing under a known name replaces the old one
        if (appeared) {
            AddFolder(e.dir, e.name, path);
            Line(kOpFolder, path, path);
        } else if (gone) {
            Line(kOpFolder, path);
        }
    }

    void RootLost(NodeId node)
    {
        const std::string path = m_tree.Path(node);
        Diagnostic("the watched folder " + path + " was deleted or moved; it is no longer watched");
        Line(kOpFolder, path);
        RemoveFolder(node);
        for (Root& r : m_roots)
            if (r.node == node)
                r.node = kNoNode;
    }

    // --- Lines --------------------------------------------------------------------------------------
    void Append(const std::string& line)
    {
        m_pending += line;
        ++m_pendingLines;
    }

    void Line(std::string_view op, const std::string& path1, const std::string& path2 = {})
    {
        if (auto line = FormatLine(op, path1, path2)) {
            Append(*line);
            return;
        }
        ++m_stats.tooLong;
        if (!m_tooLongReported) {
            m_tooLongReported = true;
            Diagnostic("a path too long for the change log's lines is left out (" +
                       std::to_string(path1.size() + path2.size()) + " bytes: " + path1.substr(0, 120) + "...)");
        }
        // A rename is a removal and an addition: whichever half fits is still written.
        if (op == kOpRenamed) {
            if (auto line = FormatLine(kOpDeleted, path1))
                Append(*line);
            if (auto line = FormatLine(kOpChanged, path2))
                Append(*line);
        } else if (op == kOpFolder && !path2.empty() && path2 != path1) {
            if (auto line = FormatLine(kOpFolder, path1))
                Append(*line);
            if (auto line = FormatLine(kOpFolder, path2, path2))
                Append(*line);
        }
    }

    void QueueRebuild()
    {
        static const std::string kLine = *FormatLine(kOpRebuild);
        if (m_pending.size() >= kLine.size() && m_pending.compare(m_pending.size() - kLine.size(), kLine.size(), kLine) == 0)
            return;  // the last line already asks for it
        Append(kLine);
        ++m_stats.rebuilds;
    }

    void Flush(bool final)
    {
        if (m_pending.empty())
            return;
        if (m_logPath.empty()) {
            m_pending.clear();
            m_pendingLines = 0;
            return;
        }
        if (m_writeFailing && !final && Clock::now() < m_retryAt) {
            DropIfTooMany();
            return;
        }
        int error = 0;
        const AppendResult r = AppendWholeLines(m_logPath, m_pending, final ? 100 : 1000, &error);
        if (r == AppendResult::Written) {
            m_stats.linesWritten += m_pendingLines;
            m_pending.clear();
            m_pendingLines = 0;
            if (m_writeFailing)
                Diagnostic("the change log " + m_logPath + " is written again");
            m_writeFailing = false;
            return;
        }
        ++m_stats.writeFailures;
        if (!m_writeFailing)
            Diagnostic("the change log " + m_logPath + " cannot be written (" +
                       (r == AppendResult::Busy ? std::string("its lock stays taken") : std::strerror(error)) +
                       "); its lines wait");
        m_writeFailing = true;
        m_retryAt = Clock::now() + kRetryWrite;
        DropIfTooMany();
    }

    void DropIfTooMany()
    {
        if (m_pending.size() <= kMaxPendingBytes)
            return;
        Diagnostic("too many lines wait for the change log; they are dropped and the sound database is told to rebuild");
        m_pending.clear();
        m_pendingLines = 0;
        QueueRebuild();
    }

    MonitorOptions m_options;
    std::thread m_thread;
    int m_wake = -1;
    int m_mounts = -1;  // the mount table, -1 when not watched
    std::mutex m_jobsLock;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    bool m_hold = false;

    std::uint32_t m_driveMask = 0;
    DatabaseFolders m_folders;
    std::vector<std::string> m_homeRoots;
    std::vector<std::string> m_namedGaps;
    std::vector<std::string> m_types;
    std::string m_logPath, m_logTaken, m_logRest;

    Backend m_backend = Backend::None;
    std::unique_ptr<Source> m_source;
    FolderTree m_tree;
    std::vector<Root> m_roots;
    std::deque<SourceEvent> m_queue;
    std::vector<std::string> m_mountPoints;  // the mount table's, sorted, as last read
    bool m_unmounted = false;
    bool m_pairing = false;
    Clock::time_point m_pairDeadline;
    Clock::time_point m_readAgainAt;

    std::string m_pending;
    std::size_t m_pendingLines = 0;
    bool m_writeFailing = false;
    Clock::time_point m_retryAt;
    static constexpr int kUnwatchedNamed = 10;
    bool m_limitReported = false;
    int m_unwatchedNamed = 0;
    bool m_tooLongReported = false;
    MonitorStats m_stats;
    std::mutex m_publishedLock;
    MonitorStats m_published;
};

// ---------------------------------------------------------------------------------------
Monitor::Monitor(MonitorOptions options) : m_worker(std::make_unique<Worker>(std::move(options))) {}

Monitor::~Monitor() = default;

std::uint32_t Monitor::SetDrives(std::uint32_t mask)
{
    return m_worker->Call([&] { return m_worker->SetDrives(mask); });
}

void Monitor::SetFolders(const DatabaseFolders& folders)
{
    m_worker->Call([&] { m_worker->SetFolders(folders); });
}

std::size_t Monitor::SetTypes(const std::string& list)
{
    return m_worker->Call([&] { return m_worker->SetTypes(list); });
}

bool Monitor::Enable(const std::string& logPath, std::uint32_t* watched)
{
    return m_worker->Call([&] { return m_worker->Enable(logPath, watched); });
}

void Monitor::Disable()
{
    m_worker->Call([&] { m_worker->Disable(); });
}

MonitorStats Monitor::Stats()
{
    MonitorStats s = m_worker->Stats();
    s.workerCpuNs = m_worker->CpuNs();
    return s;
}

void Monitor::HoldEvents(bool hold)
{
    m_worker->Call([&] { m_worker->Hold(hold); });
}

}  // namespace orbi::filespy
