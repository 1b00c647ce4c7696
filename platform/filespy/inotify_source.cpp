// Events from inotify: one watch per folder, found again by its watch descriptor.
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/filespy/sources.h"

namespace orbi::filespy {

namespace {

// A file is reported when its writer closes it, not at each write. IN_ONLYDIR makes the kernel
// refuse anything but a folder, and IN_EXCL_UNLINK ends the events of files that are deleted but
// still open.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr std::size_t kReadBytes = 64 * 1024;
// Bounds one Read to 64 buffers of 64 KiB, 4 MiB in all, so a steady stream of events cannot hold
// the worker here; the rest waits in the kernel's queue.
constexpr int kReadsPerCall = 64;

// Keeps two maps in step: descriptor to folder for incoming events, folder to descriptor for
// Unwatch. It owns the inotify descriptor, and closing that drops its watches as well.
class InotifySource final : public Source {
public:
    InotifySource(int fd, std::size_t maxWatches) : m_fd(fd), m_max(maxWatches), m_buffer(kReadBytes) {}
    ~InotifySource() override { close(m_fd); }

    int Fd() const override { return m_fd; }
    bool Accepts(const std::string&) override { return true; }

    WatchResult Watch(NodeId node, const std::string& path, bool) override
    {
        // A maximum of 0 sets no limit here; the kernel's own then shows as ENOSPC, with the same
        // result.
        if (m_max && m_byWd.size() >= m_max)
            return WatchResult::Limit;
        const int wd = inotify_add_watch(m_fd, path.c_str(), kMask);
        if (wd < 0) {
            switch (errno) {
            case ENOSPC:
                return WatchResult::Limit;
            case ENOENT:
            case ENOTDIR:
            case ELOOP:
                // The folder vanished or became something else before the watch was set, which the
                // monitor does not report as a gap.
                return WatchResult::Gone;
            default:
                return WatchResult::Failed;
            }
        }
        // The kernel returns the descriptor it already has for a folder watched before. The second
        // node gets no entry in m_wdOf, so unwatching it cannot end the first one's watch.
        if (!m_byWd.emplace(wd, node).second)
            return WatchResult::Duplicate;  // the same folder reached twice; its watch stays the first one's
        m_wdOf[node] = wd;
        return WatchResult::Watched;
    }

    void Unwatch(NodeId node) override
    {
        auto it = m_wdOf.find(node);
        if (it == m_wdOf.end())
            return;
        const int wd = it->second;
        // With the entries gone first, events still queued for this descriptor, the closing
        // IN_IGNORED among them, are dropped by Translate.
        m_wdOf.erase(it);
        m_byWd.erase(wd);
        inotify_rm_watch(m_fd, wd);  // fails harmlessly for a folder already gone
    }

    std::size_t Read(std::vector<SourceEvent>& out) override
    {
        std::size_t count = 0;
        for (int i = 0; i < kReadsPerCall; ++i) {
            const ssize_t n = read(m_fd, m_buffer.data(), m_buffer.size());
            if (n <= 0)
                break;  // EAGAIN: nothing more now
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                inotify_event head;
                std::memcpy(&head, m_buffer.data() + at, sizeof head);
                const char* name = m_buffer.data() + at + sizeof head;
                // Events vary in length: a 16-byte header with head.len 16 puts the next one 32
                // bytes further on.
                const ssize_t next = at + static_cast<ssize_t>(sizeof head + head.len);
                if (next > n)
                    break;
                // Counts events that Translate drops too, so the caller's burst check sees the
                // real load.
                ++count;
                // The name is padded with NULs, hence strnlen; a length of 0 means the event
                // concerns the watched folder itself.
                Translate(head, head.len ? std::string(name, strnlen(name, head.len)) : std::string(), out);
                at = next;
            }
        }
        return count;
    }

private:
    void Translate(const inotify_event& e, std::string name, std::vector<SourceEvent>& out)
    {
        SourceEvent ev;
        // Tested before the lookup, because an overflow event carries descriptor -1 and would be
        // dropped as unknown.
        if (e.mask & IN_Q_OVERFLOW) {
            ev.what = SourceEvent::Overflow;
            out.push_back(std::move(ev));
            return;
        }
        auto it = m_byWd.find(e.wd);
        if (it == m_byWd.end())
            return;  // a watch already given up
        ev.dir = it->second;
        // The kernel has already removed this watch, so only the maps need clearing.
        if (e.mask & IN_IGNORED) {
            m_wdOf.erase(ev.dir);
            m_byWd.erase(it);
            ev.what = SourceEvent::Ignored;
        } else if (e.mask & IN_UNMOUNT) {
            ev.what = SourceEvent::Unmounted;
        } else if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            ev.what = SourceEvent::Lost;
        } else if (e.mask & IN_CREATE) {
            ev.what = SourceEvent::Created;
        } else if (e.mask & IN_CLOSE_WRITE) {
            ev.what = SourceEvent::Written;
        } else if (e.mask & IN_DELETE) {
            ev.what = SourceEvent::Deleted;
        } else if (e.mask & IN_MOVED_FROM) {
            ev.what = SourceEvent::MovedFrom;
        } else if (e.mask & IN_MOVED_TO) {
            ev.what = SourceEvent::MovedTo;
        } else {
            return;
        }
        ev.isDir = (e.mask & IN_ISDIR) != 0;
        ev.name = std::move(name);
        // Both halves of a rename carry the same cookie, by which the monitor pairs them.
        ev.cookie = e.cookie;
        out.push_back(std::move(ev));
    }

    int m_fd;
    std::size_t m_max;
    std::vector<char> m_buffer;
    std::unordered_map<int, NodeId> m_byWd;
    std::unordered_map<NodeId, int> m_wdOf;
};

}  // namespace

std::unique_ptr<Source> MakeInotifySource(std::size_t maxWatches, std::string* error)
{
    // Without IN_NONBLOCK the loop in Read would block once the queue is empty, instead of ending
    // on EAGAIN.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<InotifySource>(fd, maxWatches);
}

}  // namespace orbi::filespy
