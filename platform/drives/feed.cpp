// The change feed: libudev's monitor for optical media, an epoll set holding it and the mount
// table (which reports a change as a priority event), and the comparison of the CD-ROM drives'
// state before and after.
#include <libudev.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/drives/drives.h"

namespace orbi::drives {
namespace {

// Tells which drives gained or lost a medium or mount, each measured against the state last
// remembered. The constructor takes its baseline from the process's drive table. A caller then
// waits on Fd and calls Read, which combines udev's media events with a freshly loaded drive map
// and updates the remembered state as it reports. ScriptedChangeFeed answers the same calls from a
// queue that Push fills, with an eventfd as its descriptor.
class SystemChangeFeed final : public ChangeFeed {
public:
    explicit SystemChangeFeed(Sources sources) : m_sources(std::move(sources))
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            return;
        m_mountinfo = ::open(m_sources.mountinfo.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_mountinfo >= 0) {
            epoll_event e{};
            // The mount table is readable at all times, so EPOLLIN would keep the set ready
            // without any change. The result of the add is ignored: epoll refuses a regular file,
            // and Read compares the mounts regardless.
            e.events = EPOLLPRI | EPOLLERR;
            e.data.fd = m_mountinfo;
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_mountinfo, &e);
        }
        StartMonitor();
        // A drive missing from the drive table but mounted at the first Read is told as an
        // arrival.
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const auto entry = DriveEntryOf(letter);
            if (entry && entry->kind == DRIVE_CDROM)
                m_mounted[Index(letter)] = m_media[Index(letter)] = !entry->folder.empty();
            else if (entry)
                m_drives[Index(letter)] = !entry->folder.empty();
        }
    }
    ~SystemChangeFeed() override
    {
        // The monitor's descriptor belongs to the monitor, so it is not closed separately.
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
        if (m_mountinfo >= 0)
            ::close(m_mountinfo);
        if (m_epoll >= 0)
            ::close(m_epoll);
    }

    int Fd() const override { return m_epoll; }
    bool MonitorStarted() const override { return m_monitor != nullptr; }

    std::vector<MediaChange> Read() override
    {
        std::vector<MediaChange> changes;
        if (m_epoll < 0)
            return changes;
        // Drain the ready list (the mount table's event is taken by this poll).
        std::array<epoll_event, 4> events{};
        while (::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 0) > 0) {
        }
        ReadMonitor(changes);
        // Whatever woke us, compare the mounts: a changed table is cheap to read.
        const Map map = LoadDriveMap(m_sources);
        // Starts all false, so a drive whose mount line is gone counts as unmounted: a stick that
        // left H gives drives[7] false against m_drives[7] true, and {'H', false, true} is told.
        std::array<bool, 26> drives{};
        // A drive past Z has letter 0, which Index would turn into -65; the range test keeps it
        // out of the arrays.
        for (const Drive& d : map.drives)
            if (d.kind != DRIVE_CDROM && d.letter >= 'A' && d.letter <= 'Z')
                drives[Index(d.letter)] = !d.folder.empty();
        for (int i = 0; i < 26; ++i)
            if (drives[i] != m_drives[i]) {
                m_drives[i] = drives[i];
                changes.push_back({static_cast<char>('A' + i), drives[i], true});
            }
        // An optical drive stays in the map without its disc, so here an empty folder, not
        // absence, means unmounted.
        for (const Drive& d : map.drives) {
            if (d.kind != DRIVE_CDROM || d.letter < 'A' || d.letter > 'Z')
                continue;
            const int i = Index(d.letter);
            const bool mounted = !d.folder.empty();
            if (mounted != m_mounted[i]) {
                m_mounted[i] = mounted;
                // m_mounted is already updated, so a mount that udev's event covered in this Read
                // is not told by the next one either.
                if (!Said(changes, d.letter, mounted))
                    changes.push_back({d.letter, mounted});
            }
        }
        return changes;
    }

private:
    static int Index(char letter) { return letter - 'A'; }
    static bool Said(const std::vector<MediaChange>& changes, char letter, bool arrived)
    {
        for (const MediaChange& c : changes)
            if (c.letter == letter && c.arrived == arrived)
                return true;
        return false;
    }

    void StartMonitor()
    {
        m_udev = udev_new();
        if (!m_udev)
            return;
        // The "udev" source delivers events after udev's rules have run, so ID_CDROM_MEDIA is
        // filled in.
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor)
            return;
        // The filter has to be in place before receiving starts. On failure m_monitor goes back to
        // null and the feed relies on the mount table alone.
        if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", "disk") < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0) {
            udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
            return;
        }
        const int fd = udev_monitor_get_fd(m_monitor);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e);
    }

    void ReadMonitor(std::vector<MediaChange>& changes)
    {
        if (!m_monitor)
            return;
        // Each device received is our reference, and name, action and media point into it, so the
        // unref comes last.
        while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
            const char* name = udev_device_get_sysname(device);
            const char* action = udev_device_get_action(device);
            const char* media = udev_device_get_property_value(device, "ID_CDROM_MEDIA");
            if (name && std::strncmp(name, "sr", 2) == 0 && action && std::strcmp(action, "change") == 0) {
                const char letter = DriveLetterOfDevice(name);
                const bool present = media && std::strcmp(media, "1") == 0;
                // Further change events with the same media state are dropped.
                if (letter >= 'A' && letter <= 'Z' && present != m_media[Index(letter)]) {
                    m_media[Index(letter)] = present;
                    changes.push_back({letter, present});
                }
            }
            udev_device_unref(device);
        }
    }

    Sources m_sources;
    int m_epoll = -1;
    int m_mountinfo = -1;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::array<bool, 26> m_mounted{};
    // Kept apart from m_mounted because a disc, such as an audio CD, can be present without a
    // mount.
    std::array<bool, 26> m_media{};
    std::array<bool, 26> m_drives{};  // other drives: mounted
};

}  // namespace

std::unique_ptr<ChangeFeed> OpenChangeFeed(const Sources& sources)
{
    return std::make_unique<SystemChangeFeed>(sources);
}

ScriptedChangeFeed::ScriptedChangeFeed() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ScriptedChangeFeed::~ScriptedChangeFeed()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ScriptedChangeFeed::Push(MediaChange change)
{
    m_pending.push_back(change);
    const std::uint64_t one = 1;
    if (m_fd >= 0)
        (void)!::write(m_fd, &one, sizeof one);
}

std::vector<MediaChange> ScriptedChangeFeed::Read()
{
    std::uint64_t count = 0;
    // One read takes the whole counter: after two Pushes it yields 2 and resets to 0, so the
    // descriptor is quiet again.
    if (m_fd >= 0)
        (void)!::read(m_fd, &count, sizeof count);
    std::vector<MediaChange> out;
    out.swap(m_pending);
    return out;
}

}  // namespace orbi::drives
