// Events from fanotify: one filesystem mark per filesystem (needs CAP_SYS_ADMIN), every
// watched folder known by its file handle; events on other folders of the filesystem are
// dropped. Roots also carry an inode mark so that their own deletion or move is seen.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/filespy/sources.h"

namespace orbi::filespy {

namespace {

// Turns the kernel's filesystem-wide notifications into SourceEvents for the nodes a caller has
// asked to watch. Watch makes sure the filesystem is marked, then files the node under a key built
// from the folder's handle. Read walks the raw events and Translate rebuilds the same key from
// each one to find its node. m_byKey and m_keyOf mirror each other, so an entry has to enter and
// leave both together.
constexpr std::uint64_t kFilesystemMask = FAN_CREATE | FAN_DELETE | FAN_CLOSE_WRITE | FAN_RENAME | FAN_ONDIR;
// Without FAN_ONDIR the kernel would not report these events for directories, and roots are
// directories.
constexpr std::uint64_t kRootMask = FAN_DELETE_SELF | FAN_MOVE_SELF | FAN_ONDIR;
constexpr std::size_t kReadBytes = 64 * 1024;
// Bounds one Read to 64 buffers, so a busy filesystem cannot hold the caller; what remains stays
// queued for the next call.
constexpr int kReadsPerCall = 64;
constexpr std::size_t kMaxHandleBytes = 128;
constexpr std::size_t kMaxKeyBytes = 8 + 4 + kMaxHandleBytes;

// Transparent hashing: events are looked up by a view of their bytes, without allocating.
struct KeyHash {
    using is_transparent = void;
    // The standard gives a string and a view of the same characters equal hashes, so stored
    // strings and looked-up views meet in the same bucket.
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
struct KeyEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// fsid, then handle type and handle bytes: the identity of a folder as events carry it.
std::size_t MakeKey(const void* fsid, std::int32_t handleType, const unsigned char* handle, std::uint32_t handleBytes,
                    char (&key)[kMaxKeyBytes])
{
    // The caller must have limited handleBytes to kMaxHandleBytes, as nothing is checked here. An
    // 8-byte handle gives a key of 12 + 8 = 20 bytes.
    std::memcpy(key, fsid, 8);
    std::memcpy(key + 8, &handleType, 4);
    std::memcpy(key + 12, handle, handleBytes);
    return 12 + handleBytes;
}

// Both views borrow: key points into the caller's keys array and name into the read buffer, so a
// Record must not outlive the event being translated.
struct Record {
    std::uint8_t type = 0;
    std::string_view key;
    std::string_view name;
};

class FanotifySource final : public Source {
public:
    // Takes over fd, which the destructor closes.
    explicit FanotifySource(int fd) : m_fd(fd), m_buffer(kReadBytes) {}
    ~FanotifySource() override { close(m_fd); }

    int Fd() const override { return m_fd; }

    // Not a mere query: on success the filesystem stays marked, and a later Watch on it reuses
    // that mark.
    bool Accepts(const std::string& path) override
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && Mark(st.st_dev, path);
    }

    WatchResult Watch(NodeId node, const std::string& path, bool root) override
    {
        struct stat st {};
        // lstat does not follow a link, so a symlink to a folder counts as Gone.
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return WatchResult::Gone;
        if (!Mark(st.st_dev, path))
            return WatchResult::Failed;
        // file_handle ends in an array without a size of its own; bytes gives it the room directly
        // behind head.
        struct {
            file_handle head;
            unsigned char bytes[kMaxHandleBytes];
        } fh{};
        // Goes in as the room available and comes back as the handle's real length, which MakeKey
        // uses below.
        fh.head.handle_bytes = kMaxHandleBytes;
        int mountId = 0;
        // The folder can vanish after the lstat above, so a missing path here is Gone and not a
        // failure.
        if (name_to_handle_at(AT_FDCWD, path.c_str(), &fh.head, &mountId, 0) != 0)
            return errno == ENOENT || errno == ENOTDIR ? WatchResult::Gone : WatchResult::Failed;
        char key[kMaxKeyBytes];
        // Needs the fsid that Mark stored for this device, so Mark has to succeed first.
        const std::size_t n = MakeKey(&m_fsid[st.st_dev], fh.head.handle_type, fh.head.f_handle,
                                      fh.head.handle_bytes, key);
        std::string k(key, n);
        // The same folder reached by another path, such as a bind mount, has the same key. The
        // first node keeps it, and since the second never enters m_keyOf, Unwatch on it does
        // nothing.
        if (!m_byKey.emplace(k, node).second)
            return WatchResult::Duplicate;
        // If the root's own mark fails, the key is taken back so that no event finds a node the
        // caller believes unwatched.
        if (root && fanotify_mark(m_fd, FAN_MARK_ADD, kRootMask, AT_FDCWD, path.c_str()) != 0) {
            m_byKey.erase(k);
            return WatchResult::Failed;
        }
        m_keyOf[node] = std::move(k);
        return WatchResult::Watched;
    }

    // Only the maps change. The kernel marks stay, and later events for this folder are dropped
    // because Find no longer knows its key.
    void Unwatch(NodeId node) override
    {
        auto it = m_keyOf.find(node);
        if (it == m_keyOf.end())
            return;
        m_byKey.erase(it->second);
        m_keyOf.erase(it);
    }

    // Returns the number of kernel events consumed, including those dropped, so it can exceed what
    // was added to out.
    std::size_t Read(std::vector<SourceEvent>& out) override
    {
        std::size_t count = 0;
        for (int i = 0; i < kReadsPerCall; ++i) {
            // The descriptor is non-blocking, so an empty queue ends the loop with an error
            // instead of waiting.
            const ssize_t n = read(m_fd, m_buffer.data(), m_buffer.size());
            if (n <= 0)
                break;
            // Events lie back to back: with lengths 64 and 72 in n = 136 bytes, at goes 0, 64, 136
            // and stops.
            for (ssize_t at = 0; at + static_cast<ssize_t>(FAN_EVENT_METADATA_LEN) <= n;) {
                fanotify_event_metadata m;
                std::memcpy(&m, m_buffer.data() + at, sizeof m);
                // A length below the header size could keep at from advancing, and one past n
                // would read beyond the data received.
                if (m.event_len < FAN_EVENT_METADATA_LEN || at + static_cast<ssize_t>(m.event_len) > n)
                    break;
                if (m.fd >= 0)
                    close(m.fd);
                ++count;
                if (m.vers == FANOTIFY_METADATA_VERSION)
                    Translate(m, m_buffer.data() + at + m.metadata_len, m.event_len - m.metadata_len, out);
                at += m.event_len;
            }
        }
        return count;
    }

private:
    bool Mark(dev_t dev, const std::string& path)
    {
        // Entries are added only after marking succeeds, so a filesystem that failed is tried
        // again on the next call.
        if (m_fsid.count(dev))
            return true;
        struct statfs fs {};
        if (statfs(path.c_str(), &fs) != 0 ||
            fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kFilesystemMask, AT_FDCWD, path.c_str()) != 0)
            return false;
        // These are the same fsid bytes that events carry, which is what makes the two keys
        // comparable.
        std::memcpy(&m_fsid[dev], &fs.f_fsid, 8);
        return true;
    }

    NodeId Find(std::string_view key) const
    {
        auto it = m_byKey.find(key);
        return it == m_byKey.end() ? kNoNode : it->second;
    }

    // Splits an event's information records; false when one is malformed.
    static bool Records(const char* p, std::size_t length, Record (&records)[2], int& count, char (&keys)[2][kMaxKeyBytes])
    {
        count = 0;
        for (std::size_t at = 0; at + sizeof(fanotify_event_info_header) <= length;) {
            fanotify_event_info_header h;
            std::memcpy(&h, p + at, sizeof h);
            // h.len counts the header too; a zero length would loop here without end.
            if (h.len < sizeof h || at + h.len > length)
                return false;
            const bool named = h.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME ||
                               h.info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME ||
                               h.info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME;
            // 4 + 8 + 8 = 20 bytes come before the handle. A 36-byte record with an 8-byte handle
            // leaves room = 8 for the name, and "a.wav" in it ends at 5 because the rest is NUL
            // padding.
            const std::size_t fixed = sizeof h + 8 + sizeof(file_handle);
            if (named && count < 2 && h.len >= fixed) {
                const char* fid = p + at + sizeof h;
                file_handle fh;
                std::memcpy(&fh, fid + 8, sizeof fh);
                // Checked before MakeKey copies the handle into its fixed-size array.
                if (fh.handle_bytes > kMaxHandleBytes || fixed + fh.handle_bytes > h.len)
                    return false;
                const auto* handle = reinterpret_cast<const unsigned char*>(fid + 8 + sizeof fh);
                const std::size_t keyBytes = MakeKey(fid, fh.handle_type, handle, fh.handle_bytes, keys[count]);
                const char* name = reinterpret_cast<const char*>(handle) + fh.handle_bytes;
                const std::size_t room = h.len - fixed - fh.handle_bytes;
                records[count].type = h.info_type;
                records[count].key = std::string_view(keys[count], keyBytes);
                records[count].name = std::string_view(name, strnlen(name, room));
                ++count;
            }
            at += h.len;
        }
        return true;
    }

    void Translate(const fanotify_event_metadata& m, const char* info, std::size_t length,
                   std::vector<SourceEvent>& out)
    {
        SourceEvent ev;
        // An overflow concerns the whole queue and not one folder, so it is handled before any
        // folder record is required.
        if (m.mask & FAN_Q_OVERFLOW) {
            ev.what = SourceEvent::Overflow;
            out.push_back(std::move(ev));
            return;
        }
        Record records[2];
        char keys[2][kMaxKeyBytes];
        int count = 0;
        if (!Records(info, length, records, count, keys) || count == 0)
            return;
        ev.isDir = (m.mask & FAN_ONDIR) != 0;
        // One rename event carries both the old and the new folder, so no pairing of separate
        // events is needed. Records are told apart by type, not position, and either side may lie
        // outside the watched folders.
        if (m.mask & FAN_RENAME) {
            NodeId from = kNoNode, to = kNoNode;
            std::string_view fromName, toName;
            for (int i = 0; i < count; ++i) {
                if (records[i].type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME) {
                    from = Find(records[i].key);
                    fromName = records[i].name;
                } else if (records[i].type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) {
                    to = Find(records[i].key);
                    toName = records[i].name;
                }
            }
            if (from != kNoNode && to != kNoNode) {
                ev.what = SourceEvent::Renamed;
                ev.dir = from;
                ev.name = fromName;
                ev.toDir = to;
                ev.toName = toName;
            } else if (from != kNoNode) {
                ev.what = SourceEvent::MovedFrom;  // out of the watched folders: nothing to pair
                ev.dir = from;
                ev.name = fromName;
            } else if (to != kNoNode) {
                ev.what = SourceEvent::MovedTo;
                ev.dir = to;
                ev.name = toName;
            } else {
                return;
            }
            out.push_back(std::move(ev));
            return;
        }
        ev.dir = Find(records[0].key);
        if (ev.dir == kNoNode)
            return;  // another folder of the filesystem
        // The name "." means the event is about the folder itself and not an entry in it. Only its
        // deletion or move matters, and those are requested by kRootMask alone.
        if (records[0].name == ".") {
            if (!(m.mask & (FAN_DELETE_SELF | FAN_MOVE_SELF)))
                return;
            ev.what = SourceEvent::Lost;
        } else {
            // The kernel may merge events on one name, so each bit is tested separately: a file
            // created and then closed after writing can arrive as Created and Written together.
            if (m.mask & FAN_CREATE)
                ev.what |= SourceEvent::Created;
            if (m.mask & FAN_CLOSE_WRITE)
                ev.what |= SourceEvent::Written;
            if (m.mask & FAN_DELETE)
                ev.what |= SourceEvent::Deleted;
            if (!ev.what)
                return;
            ev.name = records[0].name;
        }
        out.push_back(std::move(ev));
    }

    int m_fd;
    std::vector<char> m_buffer;
    std::unordered_map<dev_t, std::uint64_t> m_fsid;  // marked filesystems
    std::unordered_map<std::string, NodeId, KeyHash, KeyEqual> m_byKey;
    std::unordered_map<NodeId, std::string> m_keyOf;
};

}  // namespace

// Returns null when the kernel refuses, for instance without the needed privilege, and puts the
// reason in error if the caller passed one.
std::unique_ptr<Source> MakeFanotifySource(std::string* error)
{
    // FAN_REPORT_DFID_NAME makes events carry the parent folder's handle and the entry's name,
    // which Records depends on.
    const int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_UNLIMITED_QUEUE | FAN_CLOEXEC | FAN_NONBLOCK,
                                 O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FanotifySource>(fd);
}

}  // namespace orbi::filespy
