// Compound files over libgsf: the file is read whole into a tree at open and written whole
// through a replacement file at commit.
#include "platform/storage/storage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <gsf/gsf.h>

#include "platform/riff/riff.h"

#if defined(ORBI_SANITIZE) || defined(ORBI_FUZZ)
#include <sanitizer/lsan_interface.h>
#endif

namespace orbi::storage {

namespace {

// Storages nested deeper than this are left out of a file that is read.
constexpr int kMaxDepth = 64;
// The most bytes read from a stream in one call.
constexpr std::size_t kReadChunk = 65536;
// The most bytes handed to the file layer in one write.
constexpr std::size_t kWriteChunk = 1 << 20;

using ClassId = std::array<std::uint8_t, 16>;

// Frees a GObject when it goes out of scope.
template <typename T>
struct GRef {
    T* p = nullptr;
    explicit GRef(T* q = nullptr) : p(q) {}
    ~GRef()
    {
        if (p)
            g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct GErrorHolder {
    GError* e = nullptr;
    ~GErrorHolder()
    {
        if (e)
            g_error_free(e);
    }
};

// UTF-16 units of a UTF-8 text; -1 when it is not well-formed UTF-8 or holds a NUL.
long Utf16Units(const std::string& s)
{
    long units = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c == 0)
            return -1;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return -1;
        }
        if (s.size() - i < len)
            return -1;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return -1;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point.
        static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        units += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    return units;
}

// libgsf says what it finds wrong in a file only in warnings of this log domain, and
// leaves such parts out (at times a whole branch of the tree). Its warnings are counted
// per thread, to mark the file being read as damaged, and not printed.
constexpr char kReaderLogDomain[] = "libgsf:msole";
thread_local unsigned t_readerComplaints = 0;
std::once_flag g_watchReader;

void WatchReader()
{
    std::call_once(g_watchReader, [] {
        g_log_set_handler(kReaderLogDomain,
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL |
                                                      G_LOG_FLAG_RECURSION),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++t_readerComplaints; }, nullptr);
    });
}

bool SameName(const std::string& a, const std::string& b) { return a.size() == b.size() && AsciiLower(a) == AsciiLower(b); }

void SetErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT:
        SetLastError(ERROR_FILE_NOT_FOUND);
        break;
    case ENOTDIR:
        SetLastError(ERROR_PATH_NOT_FOUND);
        break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        SetLastError(ERROR_ACCESS_DENIED);
        break;
    case ENAMETOOLONG:
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        break;
    default:
        SetLastError(ERROR_CANTOPEN);
        break;
    }
}

// Whether a save may put a new file at `path`: the folder it lies in (after following a
// link) must exist and be writable, and an existing file must be a regular file with a
// write permission bit that this user may write. False with the last error set.
bool CanReplace(const std::string& path)
{
    struct stat st {};
    std::string target = path;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        target = CanonicalPath(path);
    std::string folder = PathFolder(target);
    if (folder.empty())
        folder.push_back('.');
    struct stat fst {};
    if (::stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        SetErrorFromErrno(errno);
        return false;
    }
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        SetErrorFromErrno(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Writes `bytes` to a new file beside `path` and renames it over `path` once whole; false
// (last error set, the old file untouched) when that failed.
bool WriteReplacement(const std::string& path, const std::vector<BYTE>& bytes)
{
    std::string temp;
    HMMIO h = riff::OpenReplacement(path, temp);
    if (!h)
        return false;
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size(); at += kWriteChunk) {
        const LONG n = static_cast<LONG>(std::min(kWriteChunk, bytes.size() - at));
        ok = mmioWrite(h, bytes.data() + at, n) == n;
    }
    if (mmioClose(h) != MMSYSERR_NOERROR || !ok) {
        ::unlink(temp.c_str());
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return riff::ReplaceFile(temp, path);
}

}  // namespace

bool IsValidName(const std::string& name)
{
    const long units = Utf16Units(name);
    return units >= 1 && static_cast<std::size_t>(units) <= kMaxNameUnits &&
           name.find_first_of("/\\:!") == std::string::npos;
}

// One stream or storage of the tree.
struct Node {
    std::string name;
    bool isStorage = false;
    std::vector<std::unique_ptr<Node>> children;  // storages
    ClassId classId{};                             // storages; all zero when none
    std::vector<BYTE> data;                        // streams
    bool cut = false;                              // streams: fewer bytes than the file said

    Node* Find(const std::string& childName) const
    {
        for (const auto& c : children)
            if (SameName(c->name, childName))
                return c.get();
        return nullptr;
    }
    bool Holds(const Node* n) const
    {
        if (n == this)
            return true;
        for (const auto& c : children)
            if (c->Holds(n))
                return true;
        return false;
    }
};

struct StorageFile::Impl {
    bool open = false;
    bool readOnly = false;
    bool damaged = false;
    bool modified = false;
    bool written = false;  // the file at `path` holds this tree (or an earlier commit of it)
    std::string path;
    std::unique_ptr<Node> root;

    Node* stream = nullptr;  // the current stream
    bool streamWritable = false;
    std::uint64_t position = 0;

    // Reading: the bytes the file can still give, shared by all its streams.
    std::uint64_t budget = 0;

    // With no compound file open: the plain file at `plainPath` is the current stream, its
    // bytes held here; a writable one goes back by Flush (and Close).
    Node plain;
    std::string plainPath;
    bool plainDirty = false;

    void Reset()
    {
        open = readOnly = damaged = modified = written = false;
        path.clear();
        root.reset();
        plain = Node{};
        plainPath.clear();
        plainDirty = false;
        stream = nullptr;
        streamWritable = false;
        position = 0;
    }

    // Splits a path into names; false (ERROR_INVALID_NAME) when a part is not a name.
    static bool Split(const std::string& text, std::vector<std::string>& parts, bool allowRoot)
    {
        parts.clear();
        std::size_t i = 0;
        if (!text.empty() && (text[0] == '\\' || text[0] == '/'))
            i = 1;
        if (i == text.size()) {
            if (allowRoot)
                return true;
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        while (true) {
            const std::size_t end = text.find_first_of("\\/", i);
            std::string part = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
            if (!IsValidName(part)) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
            parts.push_back(std::move(part));
            if (end == std::string::npos)
                return true;
            i = end + 1;
        }
    }

    // The storage that the first `count` names lead to; null (ERROR_PATH_NOT_FOUND) when
    // one is missing or is a stream.
    Node* Walk(const std::vector<std::string>& parts, std::size_t count) const
    {
        Node* n = root.get();
        for (std::size_t k = 0; k < count; ++k) {
            n = n->Find(parts[k]);
            if (!n || !n->isStorage) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return nullptr;
            }
        }
        return n;
    }

    // For a change at `path`: the storage it lies in, with the path's names in `parts`;
    // null (last error set) on a read-only file, a path that is no name or a missing storage.
    Node* ParentForChange(const std::string& path, std::vector<std::string>& parts)
    {
        if (!RequireWritable() || !Split(path, parts, false))
            return nullptr;
        return Walk(parts, parts.size() - 1);
    }

    bool RequireOpen() const
    {
        if (!open)
            SetLastError(ERROR_INVALID_HANDLE);
        return open;
    }
    bool RequireWritable() const
    {
        if (!RequireOpen())
            return false;
        if (readOnly)
            SetLastError(ERROR_ACCESS_DENIED);
        return !readOnly;
    }

    // --- Reading a file --------------------------------------------------------------------

    // Reads what the stream holds, up to its stated size and the file's remaining bytes.
    void ReadStream(GsfInput* in, Node& node)
    {
        const gsf_off_t stated = gsf_input_size(in);
        std::uint64_t want = std::min<std::uint64_t>(stated > 0 ? static_cast<std::uint64_t>(stated) : 0, kMaxStreamBytes);
        bool shared = false;
        if (want > budget) {
            // More than the file still holds for streams not read yet: the sectors are
            // shared with another stream or the size is wrong.
            want = budget;
            shared = true;
        }
        std::size_t chunk = kReadChunk;
        std::uint64_t got = 0;
        while (got < want) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, want - got));
            const std::size_t at = node.data.size();
            node.data.resize(at + n);
            if (gsf_input_seek(in, static_cast<gsf_off_t>(got), G_SEEK_SET) == 0 &&
                gsf_input_read(in, n, node.data.data() + at) != nullptr) {
                got += n;
                continue;
            }
            node.data.resize(at);
            if (n == 1)
                break;
            chunk = n / 2;  // find where the readable part ends
        }
        budget -= got;
        if (got < static_cast<std::uint64_t>(std::max<gsf_off_t>(stated, 0)) || shared) {
            node.cut = true;
            damaged = true;
        }
    }

    void ReadStorage(GsfInfile* in, Node& node, int depth)
    {
        const int count = gsf_infile_num_children(in);
        for (int i = 0; i < count; ++i) {
            const char* rawName = gsf_infile_name_by_index(in, i);
            const std::string name = rawName ? rawName : "";
            GRef<GsfInput> child(gsf_infile_child_by_index(in, i));
            if (!child || !IsValidName(name) || node.Find(name)) {
                damaged = true;
                continue;
            }
            auto n = std::make_unique<Node>();
            n->name = name;
            const int grandchildren = GSF_IS_INFILE(child.get()) ? gsf_infile_num_children(GSF_INFILE(child.get())) : -1;
            if (grandchildren >= 0) {
                if (depth >= kMaxDepth) {
                    damaged = true;
                    continue;
                }
                n->isStorage = true;
                if (GSF_IS_INFILE_MSOLE(child.get()))
                    gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(child.get()), n->classId.data());
                ReadStorage(GSF_INFILE(child.get()), *n, depth + 1);
            } else {
                ReadStream(child.get(), *n);
            }
            node.children.push_back(std::move(n));
        }
    }

    // --- Writing a file --------------------------------------------------------------------

    static bool WriteNode(GsfOutfile* parent, const Node& node)
    {
        GRef<GsfOutput> out(gsf_outfile_new_child(parent, node.name.c_str(), node.isStorage));
        if (!out)
            return false;
        bool ok = true;
        if (node.isStorage) {
            if (node.classId != ClassId{} && GSF_IS_OUTFILE_MSOLE(out.get()))
                gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out.get()), node.classId.data());
            for (const auto& c : node.children)
                ok = ok && WriteNode(GSF_OUTFILE(out.get()), *c);
        } else {
            for (std::size_t at = 0; ok && at < node.data.size(); at += kWriteChunk)
                ok = gsf_output_write(out.get(), std::min(kWriteChunk, node.data.size() - at), node.data.data() + at);
        }
        return gsf_output_close(out.get()) && ok;
    }

    // The tree as the bytes of a compound file.
    bool Serialise(std::vector<BYTE>& bytes) const
    {
        GRef<GsfOutput> sink(gsf_output_memory_new());
        if (!sink)
            return false;
        bool ok;
        {
            GRef<GsfOutfile> ole(gsf_outfile_msole_new(sink.get()));
            if (!ole)
                return false;
            if (root->classId != ClassId{})
                gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole.get()), root->classId.data());
            ok = true;
            for (const auto& c : root->children)
                ok = ok && WriteNode(ole.get(), *c);
            ok = gsf_output_close(GSF_OUTPUT(ole.get())) && ok;  // closes the sink too
        }
        if (!ok)
            return false;
        const gsf_off_t size = gsf_output_size(sink.get());
        const guint8* data = gsf_output_memory_get_bytes(reinterpret_cast<GsfOutputMemory*>(sink.get()));
        if (size < 0 || (size > 0 && !data))
            return false;
        bytes.assign(data, data + size);
        return true;
    }
};

StorageFile::StorageFile() : m_impl(std::make_unique<Impl>()) {}
StorageFile::~StorageFile() = default;

bool StorageFile::CreateStorage(const std::string& path)
{
    Discard();
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (!CanReplace(path))
        return false;
    Impl& s = *m_impl;
    s.root = std::make_unique<Node>();
    s.root->isStorage = true;
    s.path = path;
    s.open = true;
    s.modified = true;
    return true;
}

bool StorageFile::OpenStorage(const std::string& path, bool readOnly)
{
    Discard();
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // Not blocking on a pipe: only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetErrorFromErrno(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    GRef<GsfInput> input(gsf_input_stdio_new_FILE(path.c_str(), file, FALSE));
    if (!input) {
        std::fclose(file);
        SetLastError(ERROR_CANTOPEN);
        return false;
    }
    WatchReader();
    const unsigned complaints = t_readerComplaints;
    GErrorHolder err;
#if defined(ORBI_SANITIZE) || defined(ORBI_FUZZ)
    // libgsf loses a directory entry it refuses part way through; not ours to report.
    __lsan_disable();
#endif
    GRef<GsfInfile> ole(gsf_infile_msole_new(input.get(), &err.e));
#if defined(ORBI_SANITIZE) || defined(ORBI_FUZZ)
    __lsan_enable();
#endif
    if (!ole) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }

    Impl& s = *m_impl;
    try {
        s.root = std::make_unique<Node>();
        s.root->isStorage = true;
        gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole.get()), s.root->classId.data());
        s.budget = static_cast<std::uint64_t>(st.st_size);
        s.ReadStorage(ole.get(), *s.root, 1);
    } catch (const std::bad_alloc&) {
        s.Reset();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (t_readerComplaints != complaints)
        s.damaged = true;
    s.path = path;
    s.open = true;
    s.written = true;
    // What could not be read stays in the file: a damaged file is never replaced by
    // the part of it that was read.
    s.readOnly = readOnly || s.damaged || !CanReplace(path);
    return true;
}

bool StorageFile::Commit()
{
    Impl& s = *m_impl;
    if (!s.RequireWritable())
        return false;
    if (!s.modified && s.written)
        return true;
    if (!CanReplace(s.path))  // made read-only, or its folder gone, since it was opened
        return false;
    std::vector<BYTE> bytes;
    try {
        if (!s.Serialise(bytes)) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (!WriteReplacement(s.path, bytes))
        return false;
    s.modified = false;
    s.written = true;
    return true;
}

bool StorageFile::CloseStorage()
{
    if (!m_impl->open) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    Close();
    const bool ok = m_impl->readOnly || Commit();
    Discard();
    return ok;
}

void StorageFile::Discard() { m_impl->Reset(); }

bool StorageFile::IsOpen() const { return m_impl->open; }
bool StorageFile::IsReadOnly() const { return m_impl->readOnly; }
bool StorageFile::IsDamaged() const { return m_impl->damaged; }
bool StorageFile::IsModified() const { return m_impl->open && m_impl->modified; }
const std::string& StorageFile::Path() const { return m_impl->path; }

bool StorageFile::List(const std::string& path, std::vector<StorageEntry>& entries) const
{
    entries.clear();
    const Impl& s = *m_impl;
    std::vector<std::string> parts;
    if (!s.RequireOpen() || !Impl::Split(path, parts, true))
        return false;
    const Node* n = s.Walk(parts, parts.size());
    if (!n)
        return false;
    for (const auto& c : n->children)
        entries.push_back({c->name, c->isStorage, c->isStorage ? 0 : c->data.size()});
    return true;
}

bool StorageFile::CreateSubStorage(const std::string& path)
{
    Impl& s = *m_impl;
    std::vector<std::string> parts;
    Node* parent = s.ParentForChange(path, parts);
    if (!parent)
        return false;
    if (Node* existing = parent->Find(parts.back())) {
        if (existing->isStorage)
            return true;
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    auto n = std::make_unique<Node>();
    n->name = parts.back();
    n->isStorage = true;
    parent->children.push_back(std::move(n));
    s.modified = true;
    return true;
}

bool StorageFile::Remove(const std::string& path)
{
    Impl& s = *m_impl;
    std::vector<std::string> parts;
    Node* parent = s.ParentForChange(path, parts);
    if (!parent)
        return false;
    Node* n = parent->Find(parts.back());
    if (!n) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (s.stream && n->Holds(s.stream)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    auto& c = parent->children;
    c.erase(std::find_if(c.begin(), c.end(), [n](const auto& p) { return p.get() == n; }));
    s.modified = true;
    return true;
}

bool StorageFile::Open(const std::string& path, UINT flags)
{
    Close();
    Impl& s = *m_impl;
    if (!s.open)
        return OpenPlain(path, flags);
    const UINT access = flags & 3;
    const bool create = (flags & kModeCreate) != 0;
    if (access == 3 || (flags & ~(3u | kModeCreate)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const bool writable = access != kModeRead;
    if ((writable || create) && !s.RequireWritable())
        return false;
    std::vector<std::string> parts;
    if (!Impl::Split(path, parts, false))
        return false;
    Node* parent = s.Walk(parts, parts.size() - 1);
    if (!parent)
        return false;
    Node* n = parent->Find(parts.back());
    if (n && n->isStorage) {
        SetLastError(create ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
        return false;
    }
    if (!n && !create) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (create) {
        if (n) {
            n->data.clear();
            n->data.shrink_to_fit();
            n->cut = false;
        } else {
            auto fresh = std::make_unique<Node>();
            fresh->name = parts.back();
            n = fresh.get();
            parent->children.push_back(std::move(fresh));
        }
        s.modified = true;
    }
    s.stream = n;
    s.streamWritable = writable;
    s.position = 0;
    return true;
}

bool StorageFile::IsStreamOpen() const { return m_impl->stream != nullptr; }

std::size_t StorageFile::Read(void* buffer, std::size_t count)
{
    Impl& s = *m_impl;
    if (!s.stream) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const std::vector<BYTE>& d = s.stream->data;
    if (count == 0 || s.position >= d.size())
        return 0;  // an empty read may come with a null buffer
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, d.size() - s.position));
    std::memcpy(buffer, d.data() + s.position, n);
    s.position += n;
    return n;
}

bool StorageFile::Write(const void* buffer, std::size_t count)
{
    Impl& s = *m_impl;
    if (!s.stream) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!s.streamWritable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (count > kMaxStreamBytes || s.position > kMaxStreamBytes - count) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    if (count == 0)
        return true;
    std::vector<BYTE>& d = s.stream->data;
    const std::size_t end = static_cast<std::size_t>(s.position + count);
    try {
        if (end > d.size())
            d.resize(end);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::memcpy(d.data() + s.position, buffer, count);
    s.position = end;
    if (s.stream == &s.plain)
        s.plainDirty = true;
    else
        s.modified = true;
    return true;
}

std::int64_t StorageFile::Seek(std::int64_t offset, int origin)
{
    Impl& s = *m_impl;
    if (!s.stream) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    std::int64_t base;
    switch (origin) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = static_cast<std::int64_t>(s.position);
        break;
    case SEEK_END:
        base = static_cast<std::int64_t>(s.stream->data.size());
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Both are at most kMaxStreamBytes away from zero here, so the sum cannot overflow.
    const std::int64_t limit = static_cast<std::int64_t>(kMaxStreamBytes);
    if (offset < -limit - 1 || offset > limit || base + offset < 0 || base + offset > limit) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    s.position = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

std::uint64_t StorageFile::Size() const { return m_impl->stream ? m_impl->stream->data.size() : 0; }

bool StorageFile::IsStreamCut() const { return m_impl->stream && m_impl->stream->cut; }

bool StorageFile::OpenPlain(const std::string& path, UINT flags)
{
    Impl& s = *m_impl;
    const UINT access = flags & 3;
    const bool create = (flags & kModeCreate) != 0;
    if (path.empty() || access == 3 || (flags & ~(3u | kModeCreate)) != 0) {
        SetLastError(path.empty() ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return false;
    }
    const bool writable = access != kModeRead;
    if ((writable || create) && !CanReplace(path))
        return false;
    s.plain = Node{};
    if (!create) {
        // Not blocking on a pipe: only a regular file is read, and no more than a stream holds.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            SetErrorFromErrno(errno);
            return false;
        }
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (!ok)
            SetLastError(ERROR_ACCESS_DENIED);
        else if (static_cast<std::uint64_t>(st.st_size) > kMaxStreamBytes) {
            ok = false;
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        }
        try {
            if (ok)
                s.plain.data.resize(static_cast<std::size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            ok = false;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        }
        std::size_t got = 0;
        while (ok && got < s.plain.data.size()) {
            const ssize_t n = ::pread(fd, s.plain.data.data() + got, s.plain.data.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        s.plain.data.resize(got);  // a file that shrank meanwhile gives what it has
        ::close(fd);
        if (!ok) {
            s.plain = Node{};
            return false;
        }
    }
    s.plainPath = path;
    s.path = path;
    s.plainDirty = create;  // a created file is written even when nothing is
    s.stream = &s.plain;
    s.streamWritable = writable || create;
    s.position = 0;
    return true;
}

bool StorageFile::Flush()
{
    Impl& s = *m_impl;
    if (!s.stream) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // A compound file's stream is written by the commit.
    if (s.stream != &s.plain || !s.plainDirty)
        return true;
    if (!WriteReplacement(s.plainPath, s.plain.data))
        return false;
    s.plainDirty = false;
    return true;
}

void StorageFile::SetFilePath(const std::string& path) { m_impl->path = path; }

void StorageFile::Close()
{
    Impl& s = *m_impl;
    if (s.stream == &s.plain) {
        Flush();  // a caller that must know calls Flush first
        s.plain = Node{};
        s.plainPath.clear();
        s.plainDirty = false;
    }
    s.stream = nullptr;
    s.streamWritable = false;
    s.position = 0;
}

}  // namespace orbi::storage
