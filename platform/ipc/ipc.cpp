#include "platform/ipc/ipc.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/base/shared_lock.h"

namespace orbi::ipc {
namespace {

// --- Names -------------------------------------------------------------------------------

// "Global\Name" and "Name" are one object; anything but letters, digits, '_', '-', '.'
// is escaped, so a name can never leave the runtime folder.
std::string Escape(std::string_view name)
{
    for (std::string_view prefix : {"Global\\", "Local\\"})
        if (name.size() >= prefix.size() && strncasecmp(name.data(), prefix.data(), prefix.size()) == 0)
            name.remove_prefix(prefix.size());
    std::string out;
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || (c == '.' && !out.empty());
        if (plain) {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    return out;
}

std::string RuntimePath(const char* kind, std::string_view name)
{
    std::string dir = RuntimeDirectory();
    if (dir.empty() || name.empty() || name.size() > 200)
        return {};
    return dir + "/" + kind + "-" + Escape(name);
}

// --- Message queues --------------------------------------------------------------------
// A queue is a ring of records in a file only this user can open, filled by any poster
// under a shared lock and emptied by its one receiver; a datagram socket beside it is
// the doorbell the receiver waits on (its content is never read). A poster that holds
// the lock and stops keeps the others out only for kRingLockMs: their posts then fail.

constexpr std::uint32_t kQueueMagic = 0x5145514F;  // "OQEQ"
constexpr std::uint32_t kQueueCapacity = 4096;     // messages
constexpr long kRingLockMs = 20;                   // longest wait for the ring's lock

#pragma pack(push, 1)
struct Record {
    std::uint32_t window;
    std::uint32_t message;
    std::uint64_t wParam;
    std::uint64_t lParam;
    std::uint32_t time;
    std::uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(Record) == 32 && offsetof(Record, wParam) == 8 && offsetof(Record, time) == 24);

// Shared between processes of one build; the receiver trusts none of it beyond bounds.
struct alignas(64) QueueHeader {
    std::uint32_t magic;
    std::uint32_t capacity;
    std::atomic<std::uint32_t> lock;  // posters; a shared-lock word
    std::atomic<std::uint32_t> head;  // written by the receiver
    std::atomic<std::uint32_t> tail;  // written by posters under the lock
};
constexpr std::size_t kRecordsOffset = 128;
static_assert(offsetof(QueueHeader, lock) == 8 && offsetof(QueueHeader, head) == 12 &&
              offsetof(QueueHeader, tail) == 16);
static_assert(sizeof(QueueHeader) <= kRecordsOffset);
constexpr std::size_t kQueueBytes = kRecordsOffset + kQueueCapacity * sizeof(Record);

Record* Records(QueueHeader* h) { return reinterpret_cast<Record*>(reinterpret_cast<std::byte*>(h) + kRecordsOffset); }

DWORD NowMs()
{
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
}

bool FillAddress(sockaddr_un& addr, const std::string& path) { return UnixSocketAddress(path, &addr); }

// The queues this process posts to, kept open and mapped: opening a queue finds and checks
// the runtime folder (a dozen system calls) and a mapping made and dropped for every post
// costs a TLB flush on every processor the process runs on. An entry is found by the
// receiver's kind and id and the runtime setting it was opened under, and holds while its
// file is still linked: a receiver that ends removes its files, and a new receiver with the
// same id renames a fresh ring over the name. The least recently used of kPostMaps goes
// when another is needed.
class PostMapCache {
public:
    std::mutex lock;

    struct Entry {
        QueueHeader* header = nullptr;
        int fd = -1;
        char kind = 0;
        DWORD id = 0;
        std::string setting;
        sockaddr_un bell{};
        std::uint64_t used = 0;
    };

    // The open queue of (kind, id) under `setting`, under `lock`; null when none is open
    // or its file is no longer linked.
    Entry* Find(char kind, DWORD id, const std::string& setting)
    {
        ++m_clock;
        for (Entry& e : m_entries) {
            if (!e.header || e.kind != kind || e.id != id || e.setting != setting)
                continue;
            struct stat st {};
            if (fstat(e.fd, &st) != 0 || st.st_nlink == 0) {
                Drop(e);
                return nullptr;
            }
            e.used = m_clock;
            return &e;
        }
        return nullptr;
    }

    // Opens and maps the queue at `base` for (kind, id), under `lock`; null when there is
    // no queue there.
    Entry* Open(char kind, DWORD id, const std::string& setting, const std::string& base)
    {
        sockaddr_un bell;
        if (!FillAddress(bell, base + ".sock"))
            return nullptr;
        const int fd = open((base + ".q").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat st {};
        void* p = MAP_FAILED;
        if (fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(kQueueBytes))
            p = mmap(nullptr, kQueueBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        Entry* slot = &m_entries[0];
        for (Entry& e : m_entries)
            if (!e.header || (slot->header && e.used < slot->used))
                slot = &e;
        Drop(*slot);
        slot->header = static_cast<QueueHeader*>(p);
        slot->fd = fd;
        slot->kind = kind;
        slot->id = id;
        slot->setting = setting;
        slot->bell = bell;
        slot->used = ++m_clock;
        return slot;
    }

private:
    static constexpr unsigned kPostMaps = 8;

    static void Drop(Entry& e)
    {
        if (e.header)
            munmap(e.header, kQueueBytes);
        if (e.fd >= 0)
            close(e.fd);
        e = Entry{};
    }

    Entry m_entries[kPostMaps];
    std::uint64_t m_clock = 0;
};

// Never destroyed: a thread may still post while the process exits.
PostMapCache& PostMaps()
{
    static PostMapCache& cache = *new PostMapCache;
    return cache;
}

// What the runtime folder is found by (rules in RuntimeDirectory): a queue opened under one
// setting is not posted to under another.
std::string RuntimeSetting()
{
    const char* own = std::getenv("ORBI_RUNTIME");
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    return std::string(own ? own : "") + '\n' + (xdg ? xdg : "");
}

class Queue {
public:
    // The receiving side at `base` (".q" ring, ".sock" doorbell); null when the
    // doorbell name is taken by a live receiver.
    static std::unique_ptr<Queue> Create(const std::string& base)
    {
        auto q = std::unique_ptr<Queue>(new Queue);
        q->m_base = base;
        sockaddr_un addr;
        if (!FillAddress(addr, base + ".sock"))
            return nullptr;
        q->m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (q->m_fd < 0)
            return nullptr;
        if (bind(q->m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno != EADDRINUSE || Alive(base))
                return nullptr;
            unlink(addr.sun_path);  // left by a receiver that ended
            if (bind(q->m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                return nullptr;
        }
        q->m_bound = true;
        chmod(addr.sun_path, 0600);  // made as the umask allows; the owner's alone, as every name here
        // A fresh ring under a temporary name, then renamed into place in one step.
        std::string tmp = base + ".q.tmp" + std::to_string(getpid());
        int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        bool ok = ftruncate(fd, kQueueBytes) == 0;
        void* p = ok ? mmap(nullptr, kQueueBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        close(fd);
        if (p == MAP_FAILED) {
            unlink(tmp.c_str());
            return nullptr;
        }
        q->m_header = static_cast<QueueHeader*>(p);
        q->m_header->capacity = kQueueCapacity;
        q->m_header->magic = kQueueMagic;
        if (rename(tmp.c_str(), (base + ".q").c_str()) != 0) {
            unlink(tmp.c_str());
            return nullptr;
        }
        return q;
    }

    ~Queue()
    {
        if (m_bound) {
            unlink((m_base + ".q").c_str());
            unlink((m_base + ".sock").c_str());
        }
        if (m_header)
            munmap(m_header, kQueueBytes);
        if (m_fd >= 0)
            close(m_fd);
    }

    int fd() const { return m_fd; }

    // The next message, removed (or left, when peeking); false when none waits.
    bool Pop(Record& out, bool remove = true)
    {
        std::uint32_t tail = m_header->tail.load(std::memory_order_acquire);
        if (tail - m_head > kQueueCapacity) {  // posters' bookkeeping is not to be trusted
            if (TakeLock(m_header->lock)) {
                m_header->tail.store(m_head, std::memory_order_release);
                SharedUnlock(m_header->lock);
            }
            return false;
        }
        if (tail == m_head)
            return false;
        std::memcpy(&out, &Records(m_header)[m_head % kQueueCapacity], sizeof out);
        if (remove)
            m_header->head.store(++m_head, std::memory_order_release);
        return true;
    }

    // Sleeps until a doorbell rings (or `ms` passed; negative: no limit); empties the bells.
    void Wait(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        poll(&p, 1, ms);
        char bell[16];
        while (recv(m_fd, bell, sizeof bell, MSG_DONTWAIT) >= 0) {
        }
    }

    // Posts to the queue of receiver (kind, id) from any process; `baseOf` names its files
    // when the queue is not open here yet.
    static DWORD Post(char kind, DWORD id, std::string (*baseOf)(DWORD), const Record& r)
    {
        const std::string setting = RuntimeSetting();
        const std::lock_guard hold(PostMaps().lock);
        PostMapCache::Entry* q = PostMaps().Find(kind, id, setting);
        if (!q) {
            const std::string base = baseOf(id);
            if (base.empty())
                return ERROR_FILE_NOT_FOUND;  // no runtime folder
            q = PostMaps().Open(kind, id, setting, base);
        }
        if (!q)
            return ERROR_FILE_NOT_FOUND;
        QueueHeader* h = q->header;
        DWORD error = ERROR_SUCCESS;
        if (h->magic != kQueueMagic) {
            error = ERROR_FILE_NOT_FOUND;
        } else if (!TakeLock(h->lock)) {
            error = ERROR_WAIT_TIMEOUT;
        } else {
            std::uint32_t tail = h->tail.load(std::memory_order_relaxed);
            std::uint32_t head = h->head.load(std::memory_order_acquire);
            if (tail - head >= kQueueCapacity) {
                error = ERROR_NOT_ENOUGH_QUOTA;
            } else {
                std::memcpy(&Records(h)[tail % kQueueCapacity], &r, sizeof r);
                h->tail.store(tail + 1, std::memory_order_release);
            }
            SharedUnlock(h->lock);
        }
        if (error != ERROR_SUCCESS)
            return error;
        // A doorbell refused by a socket nobody holds: the receiver died (its files stay).
        // A socket that is gone means the receiver took the message (a WM_QUIT) and
        // closed its queue in between: the post did arrive.
        static thread_local int bell = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        char one = 1;
        if (sendto(bell, &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&q->bell),
                   sizeof q->bell) < 0 &&
            errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOENT)
            return ERROR_FILE_NOT_FOUND;  // nobody receives any more
        return ERROR_SUCCESS;
    }

private:
    Queue() = default;

    // The ring's lock, waited for at most kRingLockMs. A lock left by a poster that ended
    // is taken over: a record is published by its tail store, so the ring is still whole.
    static bool TakeLock(std::atomic<std::uint32_t>& lock)
    {
        const SharedLockResult r = SharedLockFor(lock, kRingLockMs);
        return r == SharedLockResult::Locked || r == SharedLockResult::Recovered;
    }

    static bool Alive(const std::string& base)
    {
        sockaddr_un addr;
        FillAddress(addr, base + ".sock");
        int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bool alive = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(probe);
        return alive;
    }

    std::string m_base;
    int m_fd = -1;
    bool m_bound = false;
    QueueHeader* m_header = nullptr;
    std::uint32_t m_head = 0;
};

MSG ToMsg(const Record& r)
{
    return MSG{r.window, r.message, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam), r.time};
}

Record ToRecord(DWORD window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Record{window, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(lParam), NowMs(), 0};
}

std::string ThreadQueueBase(DWORD threadId)
{
    std::string dir = RuntimeDirectory();
    return dir.empty() ? std::string() : dir + "/thread-" + std::to_string(threadId);
}

thread_local std::unique_ptr<Queue> t_queue;

Queue* ThreadQueue()
{
    if (!t_queue) {
        std::string base = ThreadQueueBase(GetCurrentThreadId());
        if (!base.empty())
            t_queue = Queue::Create(base);
    }
    return t_queue.get();
}

// --- Named objects: a shared lock on the file marks a holder ------------------------------

// Opens (creating) the file of a named object. `fresh` tells whether no process held it,
// in which case the caller initialises it before anyone else gets a shared hold.
// True when the file open as `fd` is no longer the one its name holds (a stopping server
// removed it between the open and the lock).
bool Unnamed(int fd)
{
    struct stat st {};
    return fstat(fd, &st) != 0 || st.st_nlink == 0;
}

constexpr int kNamedTries = 8;

int OpenNamed(const std::string& path, bool& fresh)
{
    for (int tries = 0; tries < kNamedTries; ++tries) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!fresh)
            flock(fd, LOCK_SH);  // waits while a creator is still at it
        if (!Unnamed(fd))
            return fd;
        close(fd);
    }
    return -1;
}

// A fresh object's creator turns its exclusive hold into a shared one once the object
// is ready; anyone else waits here while a creator is still at it.
void HoldShared(int fd) { flock(fd, LOCK_SH); }

// --- Events ---------------------------------------------------------------------------------

constexpr std::uint32_t kEventMagic = 0x5645454F;  // "OEEV"

struct alignas(64) EventState {
    std::uint32_t magic;
    std::uint32_t manualReset;
    std::atomic<std::uint32_t> signalled;
};

struct Event : HandleObject {
    EventState* state = nullptr;
    int fd = -1;
    ~Event() override
    {
        if (state)
            munmap(state, sizeof(EventState));
        if (fd >= 0)
            close(fd);
    }
};

std::shared_ptr<Event> MapEvent(int fd)
{
    auto e = std::make_shared<Event>();
    e->fd = fd;
    void* p = mmap(nullptr, sizeof(EventState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    e->state = static_cast<EventState*>(p);
    return e;
}

// The owner of a named mutex writes its pid into the file and then holds a record lock on
// it: others ask for the owner with F_OFD_GETLK, which takes nothing and scans nothing.
void MarkOwner(int fd)
{
    const std::int32_t pid = getpid();
    struct flock owner {};
    owner.l_type = F_WRLCK;
    owner.l_whence = SEEK_SET;
    if (pwrite(fd, &pid, sizeof pid, 0) == static_cast<ssize_t>(sizeof pid))
        fcntl(fd, F_OFD_SETLK, &owner);
}

struct Mutex : HandleObject {
    int fd = -1;
    bool owned = false;
    ~Mutex() override
    {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

// --- Window endpoints ------------------------------------------------------------------------

namespace {
std::string WindowBase(DWORD id)
{
    std::string dir = RuntimeDirectory();
    return dir.empty() ? std::string() : dir + "/window-" + std::to_string(id);
}

std::mutex g_endpointLock;
std::map<const WindowEndpoint*, std::unique_ptr<Queue>> g_endpoints;
}  // namespace

std::unique_ptr<WindowEndpoint> WindowEndpoint::Create()
{
    static std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 16; ++attempt) {
        DWORD id;
        {
            std::lock_guard lock(g_endpointLock);
            id = static_cast<DWORD>(rng());
        }
        if (id == 0)
            continue;
        std::string base = WindowBase(id);
        if (base.empty())
            return nullptr;
        auto queue = Queue::Create(base);
        if (!queue)
            continue;  // the id is in use
        auto endpoint = std::unique_ptr<WindowEndpoint>(new WindowEndpoint);
        endpoint->m_id = id;
        endpoint->m_fd = queue->fd();
        std::lock_guard lock(g_endpointLock);
        g_endpoints[endpoint.get()] = std::move(queue);
        return endpoint;
    }
    return nullptr;
}

WindowEndpoint::~WindowEndpoint()
{
    std::lock_guard lock(g_endpointLock);
    g_endpoints.erase(this);
}

bool WindowEndpoint::Receive(MSG* msg)
{
    Queue* q;
    {
        std::lock_guard lock(g_endpointLock);
        auto it = g_endpoints.find(this);
        if (it == g_endpoints.end())
            return false;
        q = it->second.get();
    }
    Record r;
    if (!q->Pop(r)) {
        q->Wait(0);  // clears bells that rang for messages already taken
        if (!q->Pop(r))
            return false;
    }
    if (msg)
        *msg = ToMsg(r);
    return true;
}

BOOL PostWindowMessage(DWORD window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD error = window ? Queue::Post('w', window, WindowBase, ToRecord(window, message, wParam, lParam))
                         : ERROR_FILE_NOT_FOUND;
    if (error == ERROR_FILE_NOT_FOUND)
        error = ERROR_INVALID_WINDOW_HANDLE;
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

// --- Data sections --------------------------------------------------------------------------

namespace {
// Sections stay mapped, and their files open (the shared hold), for the process's life.
void* MapSection(int fd, std::size_t size)
{
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return p;
}
}  // namespace

void* OpenDataSection(std::string_view name, std::size_t size)
{
    std::string path = RuntimePath("section", name);
    if (path.empty() || size == 0)
        return nullptr;
    bool fresh = false;
    int fd = OpenNamed(path, fresh);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fresh) {
        // Nobody holds it: whatever the file holds is left from processes that ended.
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            return nullptr;
        }
    } else {
        HoldShared(fd);
        if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != size) {
            close(fd);
            return nullptr;
        }
    }
    if (fresh)
        HoldShared(fd);
    return MapSection(fd, size);
}

bool ReadDataSection(std::string_view name, std::size_t size, std::size_t offset, void* out, std::size_t n)
{
    const std::string path = RuntimePath("section", name);
    if (path.empty() || offset > size || n > size - offset)
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                      static_cast<std::size_t>(st.st_size) == size &&
                      pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    close(fd);
    return read;
}

void* RecreateDataSection(std::string_view name, std::size_t size)
{
    std::string path = RuntimePath("section", name);
    if (path.empty() || size == 0)
        return nullptr;
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || flock(fd, LOCK_SH) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        close(fd);
        unlink(tmp.c_str());
        return nullptr;
    }
    return MapSection(fd, size);
}

namespace {

constexpr int kLockReadings = 3;

// One reading of /proc/locks: the processes holding a flock on each file (device and inode).
std::multimap<std::pair<dev_t, ino_t>, pid_t> ReadFileLocks()
{
    std::multimap<std::pair<dev_t, ino_t>, pid_t> locks;
    FILE* file = std::fopen("/proc/locks", "re");
    if (!file)
        return locks;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:2a:5678 0 EOF"; waiters are marked "->".
        char kind[16] = {}, mode[16] = {}, access[16] = {};
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        const char* at = std::strchr(line, ':');
        if (!at || std::strstr(line, "->") ||
            std::sscanf(at + 1, "%15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major, &minor, &inode) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") != 0)
            continue;
        locks.emplace(std::make_pair(makedev(major, minor), static_cast<ino_t>(inode)), static_cast<pid_t>(pid));
    }
    std::fclose(file);
    return locks;
}

// The table is read a page at a time and can skip an entry while other processes lock and
// unlock between two pages: a hold seen in any of several readings counts.
std::multimap<std::pair<dev_t, ino_t>, pid_t> FileLocks()
{
    auto locks = ReadFileLocks();
    for (int reading = 1; reading < kLockReadings; ++reading)
        locks.merge(ReadFileLocks());
    return locks;
}

}  // namespace

pid_t MutexOwner(const char* name)
{
    // Asked of the owner's record lock, not of /proc/locks: reading that takes the kernel's
    // lock table for writing, which on a busy machine waits long and holds up every locker.
    const std::string path = name ? RuntimePath("mutex", name) : std::string();
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    struct stat st {};
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    std::int32_t owner = 0;
    const bool owned = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                       fcntl(fd, F_OFD_GETLK, &held) == 0 && held.l_type != F_UNLCK &&
                       pread(fd, &owner, sizeof owner, 0) == static_cast<ssize_t>(sizeof owner);
    close(fd);
    return owned && owner > 0 ? static_cast<pid_t>(owner) : 0;
}

OwnerStop StopMutexOwner(const char* name, int boundMs)
{
    OwnerStop stop;
    stop.pid = MutexOwner(name);
    if (stop.pid <= 0)
        return stop;
    // Through a pidfd: a pid reused after the owner ended is never signalled.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, stop.pid, 0));
    if (pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) != 0) {
        stop.error = errno;
        if (pidfd >= 0)
            close(pidfd);
        stop.outcome = stop.error == ESRCH ? OwnerStop::Stopped : OwnerStop::NotSignalled;
        return stop;
    }
    pollfd ended{pidfd, POLLIN, 0};
    int ready;
    do
        ready = poll(&ended, 1, boundMs);
    while (ready < 0 && errno == EINTR);
    close(pidfd);
    stop.outcome = ready == 1 ? OwnerStop::Stopped : OwnerStop::StillRunning;
    return stop;
}

unsigned RemoveUnheldNamedObjects(bool andOurs)
{
    const std::string dir = orbi::RuntimeDirectory();
    DIR* folder = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!folder)
        return 0;
    const auto locks = FileLocks();
    const pid_t self = getpid();
    unsigned removed = 0;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind("event-", 0) != 0 && name.rfind("mutex-", 0) != 0 && name.rfind("section-", 0) != 0)
            continue;
        struct stat st {};
        if (fstatat(dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        const auto [first, last] = locks.equal_range({st.st_dev, st.st_ino});
        bool held = false;
        for (auto it = first; it != last; ++it)
            held = held || !andOurs || it->second != self;
        if (held)
            continue;
        if (first == last) {
            // A file with no holder seen goes only if no process holds it now.
            const int fd = openat(dirfd(folder), name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            const bool alone = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (alone && unlinkat(dirfd(folder), name.c_str(), 0) == 0)
                ++removed;
            if (fd >= 0)
                close(fd);
            continue;
        }
        if (unlinkat(dirfd(folder), name.c_str(), 0) == 0)
            ++removed;
    }
    closedir(folder);
    return removed;
}

}  // namespace orbi::ipc

using namespace orbi::ipc;

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

// --- Thread messages ----------------------------------------------------------------------------

BOOL PeekMessage(MSG* msg, DWORD window, UINT filterMin, UINT filterMax, UINT removeMessage)
{
    Queue* q = window || filterMin || filterMax ? nullptr : ThreadQueue();
    if (!q) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Record r;
    if (!q->Pop(r, removeMessage & PM_REMOVE))
        return FALSE;
    if (msg)
        *msg = ToMsg(r);
    return TRUE;
}

BOOL GetMessage(MSG* msg, DWORD window, UINT filterMin, UINT filterMax)
{
    Queue* q = window || filterMin || filterMax ? nullptr : ThreadQueue();
    if (!q || !msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Record r;
    while (!q->Pop(r))
        q->Wait(-1);
    *msg = ToMsg(r);
    return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD error = threadId == 0 ? ERROR_INVALID_THREAD_ID
                                : Queue::Post('t', threadId, ThreadQueueBase, ToRecord(0, message, wParam, lParam));
    if (error == ERROR_FILE_NOT_FOUND)
        error = ERROR_INVALID_THREAD_ID;
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

unsigned RemoveDeadThreadQueues()
{
    const std::string dir = orbi::RuntimeDirectory();
    DIR* folder = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!folder)
        return 0;
    unsigned removed = 0;
    while (const dirent* entry = readdir(folder)) {
        // "thread-<id>.q", "thread-<id>.sock" or a ring made under "thread-<id>.q.tmp<pid>".
        const std::string name = entry->d_name;
        if (name.rfind("thread-", 0) != 0)
            continue;
        char* end = nullptr;
        const unsigned long id = std::strtoul(name.c_str() + 7, &end, 10);
        const std::string rest = end ? end : "";
        if (end == name.c_str() + 7 || id == 0 || id > 0x3FFFFFFF ||
            (rest != ".q" && rest != ".sock" && rest.rfind(".q.tmp", 0) != 0))
            continue;
        if (kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH)
            continue;  // that thread (or one with its number) still runs
        if (unlinkat(dirfd(folder), name.c_str(), 0) == 0)
            ++removed;
    }
    closedir(folder);
    return removed;
}

void PostQuitMessage(int exitCode)
{
    if (ThreadQueue())
        PostThreadMessage(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

// --- Events ---------------------------------------------------------------------------------------

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char* name)
{
    std::shared_ptr<Event> event;
    bool existed = false;
    if (!name) {
        int fd = memfd_create("orbi-event", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, sizeof(EventState)) != 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        event = MapEvent(fd);
        if (event) {
            event->state->manualReset = manualReset ? 1 : 0;
            event->state->signalled = initialState ? 1 : 0;
            event->state->magic = kEventMagic;
        }
    } else {
        std::string path = RuntimePath("event", name);
        bool fresh = false;
        int fd = path.empty() ? -1 : OpenNamed(path, fresh);
        if (fd < 0 || (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(EventState)) != 0))) {
            if (fd >= 0)
                close(fd);
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        if (!fresh)
            HoldShared(fd);
        event = MapEvent(fd);
        if (event && fresh) {
            event->state->manualReset = manualReset ? 1 : 0;
            event->state->signalled = initialState ? 1 : 0;
            event->state->magic = kEventMagic;
            HoldShared(fd);
        }
        existed = !fresh;
        if (event && event->state->magic != kEventMagic)
            event.reset();
    }
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE h = orbi::MakeHandle(event);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenEvent(DWORD, BOOL, const char* name)
{
    std::string path = name ? RuntimePath("event", name) : std::string();
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // nobody holds it: it does not exist any more
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    HoldShared(fd);
    auto event = MapEvent(fd);
    if (!event || event->state->magic != kEventMagic) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return orbi::MakeHandle(event);
}

BOOL SetEvent(HANDLE handle)
{
    auto e = orbi::HandleAs<Event>(handle);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->state->signalled.store(1, std::memory_order_release);
    orbi::FutexWake(&e->state->signalled, e->state->manualReset ? INT32_MAX : 1);
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    auto e = orbi::HandleAs<Event>(handle);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->state->signalled.store(0, std::memory_order_release);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    auto e = orbi::HandleAs<Event>(handle);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    auto& word = e->state->signalled;
    for (;;) {
        std::uint32_t s = word.load(std::memory_order_acquire);
        if (s != 0) {
            if (e->state->manualReset)
                return WAIT_OBJECT_0;
            std::uint32_t expected = s;
            if (word.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
                return WAIT_OBJECT_0;  // an auto-reset event lets one waiter through
            continue;
        }
        long timeout = -1;
        if (milliseconds != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return WAIT_TIMEOUT;
            timeout = static_cast<long>(left.count());
        }
        orbi::FutexWait(&word, 0, timeout);
    }
}

// --- The single-instance mutex -----------------------------------------------------------------------

HANDLE CreateMutex(void*, BOOL initialOwner, const char* name)
{
    std::string path = name ? RuntimePath("mutex", name) : std::string();
    int fd = -1;
    bool first = false;
    for (int tries = 0; !path.empty() && tries < kNamedTries; ++tries) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            break;
        // Held exclusively by its owner, shared by holders that do not own it.
        first = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!first || !Unnamed(fd))
            break;
        close(fd);  // taken from an owner that removed it as it stopped: the name holds a new one
        fd = -1;
    }
    if (fd < 0) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto m = std::make_shared<Mutex>();
    m->fd = fd;
    if (first && initialOwner) {
        m->owned = true;
        MarkOwner(fd);
    } else
        flock(fd, LOCK_SH | LOCK_NB);  // fails harmlessly while the owner holds it
    HANDLE h = orbi::MakeHandle(m);
    SetLastError(first ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return h;
}

BOOL ReleaseMutex(HANDLE handle)
{
    auto m = orbi::HandleAs<Mutex>(handle);
    if (!m || !m->owned) {
        SetLastError(m ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    m->owned = false;
    struct flock owner {};
    owner.l_type = F_UNLCK;
    owner.l_whence = SEEK_SET;
    fcntl(m->fd, F_OFD_SETLK, &owner);
    flock(m->fd, LOCK_SH);
    return TRUE;
}
