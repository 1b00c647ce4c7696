/*
 * Guards the files through which editors of one user exchange waves. Every path starts from
 * ClipboardFolder, which answers empty unless the folder is private to this user, and the callers
 * pass that refusal on. A write goes through PrepareClipboardFile, then the library's writer under
 * a ClipboardTempScope, then FinishClipboardWrite, which keeps the result or deletes it. On the
 * reading side ReadWaveSet checks each count, id and offset before using it, GroupTable maps the
 * ids it found to local groups, and IsAcceptableWavePath decides whether a path from file 2 may be
 * touched.
 */
#include "editor/document/clipboard_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "instfile/riffchunks.h"
#include "platform/riff/riff.h"

namespace orbiedit::clip {

namespace {

constexpr char kFolderName[] = "orbiedit";
constexpr char kFile1[] = "CorvaneClipboard.tmp";
constexpr char kFile2[] = "CorvaneClipboard2.tmp";

// lstat does not follow a link, so a link to a folder fails the directory test. Any group or other
// permission bit also refuses: 0700 passes, 0750 does not.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "ZR" six digits "." "wav" or "dxl", as CVoxFile::GetTempFilespec names them.
bool IsTempWaveName(const std::string& name)
{
    // 2 + 6 + 1 + 3 characters make 12, as in "ZR000123.wav". The fixed length keeps the indexes
    // below in range.
    if (name.size() != 12 || name.compare(0, 2, "ZR") != 0 || name[8] != '.')
        return false;
    for (int i = 2; i < 8; ++i)
        if (!IsDigit(name[static_cast<std::size_t>(i)]))
            return false;
    const std::string ext = name.substr(9);
    return ext == "wav" || ext == "dxl";
}

}  // namespace

std::string ClipboardFolder()
{
    const std::string runtime = orbi::RuntimeDirectory();
    if (runtime.empty())
        return {};
    std::string folder = runtime + (runtime.back() == '/' ? "" : "/") + kFolderName;
    // A folder left from earlier is fine here, but mkdir says nothing about its owner or mode, so
    // the check below applies to old and new alike.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(folder) ? folder : std::string();
}

std::string ClipboardFilePath(int which)
{
    const std::string folder = ClipboardFolder();
    if (folder.empty())
        return {};
    return folder + "/" + (which == 1 ? kFile1 : kFile2);
}

bool PrepareClipboardFile(const std::string& path)
{
    struct stat st {};
    if (path.empty())
        return false;
    // A name that does not exist is already clear; any other lstat error is a refusal.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        return true;
    // unlink does not remove a directory, so one standing at this name makes the answer false.
    return ::unlink(path.c_str()) == 0;
}

void DeleteClipboardFiles()
{
    for (int which : {1, 2}) {
        const std::string path = ClipboardFilePath(which);
        if (!path.empty())
            ::unlink(path.c_str());
    }
}

// The old folder is saved before it is replaced. With no usable clipboard folder the setting stays
// as it was, and the destructor then just sets the same value again.
ClipboardTempScope::ClipboardTempScope() : m_previous(CVoxFile::GetTempDir())
{
    const std::string folder = ClipboardFolder();
    if (!folder.empty())
        CVoxFile::SetTempDir(folder.c_str());
}

ClipboardTempScope::~ClipboardTempScope() { CVoxFile::SetTempDir(m_previous.c_str()); }

bool MemorySource::ReadAt(std::uint64_t offset, void* out, std::size_t count) const
{
    // Written as a subtraction because offset + count could wrap. With size 100 and offset 90, a
    // count of 20 exceeds the 10 left and is refused.
    if (offset > m_size || count > m_size - offset)
        return false;
    std::memcpy(out, m_data + offset, count);
    return true;
}

bool ReadWaveSet(const ByteSource& in, bool file2, WaveSet& out)
{
    out = {};
    const std::uint64_t size = in.Size();
    std::uint64_t at = 0;
    // Reads the next little-endian word and moves `at` on only when the read succeeds.
    auto word = [&](std::uint32_t& value) {
        BYTE b[4];
        if (!in.ReadAt(at, b, sizeof b))
            return false;
        at += 4;
        value = orbi::riff::GetU32(b);
        return true;
    };
    std::uint32_t groups = 0;
    // Each group takes 4 + 64 = 68 bytes, so the count is checked against the bytes left before
    // anything is allocated: 136 bytes allow at most 2 groups. On a false return `out` may be
    // partly filled.
    if (!word(groups) || groups > (size - at) / (4 + kGroupNameBytes))
        return false;
    out.groupIds.resize(groups);
    // The limit on ids also bounds the table GroupTable later sizes by the largest one.
    for (std::uint32_t& id : out.groupIds)
        if (!word(id) || id >= kMaxWaveSetId)
            return false;
    for (std::uint32_t g = 0; g < groups; ++g) {
        char name[kGroupNameBytes];
        if (!in.ReadAt(at, name, sizeof name))
            return false;
        at += sizeof name;
        out.groupNames.emplace_back(name, ::strnlen(name, sizeof name));
    }
    std::uint32_t waves = 0;
    // A wave takes 16 bytes in file 1 and 16 + 261 = 277 in file 2.
    const std::uint64_t perWave = kWaveEntryBytes + (file2 ? kWavePathBytes : 0);
    if (!word(waves) || waves > (size - at) / perWave)
        return false;
    out.entries.resize(waves);
    const std::uint64_t indexEnd = at + waves * kWaveEntryBytes;
    for (WaveSetEntry& e : out.entries) {
        if (!word(e.key) || !word(e.fingerprint) || !word(e.group) || !word(e.offset))
            return false;
        if (e.key >= kMaxWaveSetId || e.group >= kMaxWaveSetId)
            return false;
        // A file-1 chunk lies after the index and holds at least its header.
        if (!file2 && (e.offset < indexEnd || e.offset > size || size - e.offset < 8))
            return false;
    }
    // The paths follow the whole index, not each entry, so they need a second pass in the same
    // order.
    if (file2)
        for (WaveSetEntry& e : out.entries) {
            char field[kWavePathBytes];
            if (!in.ReadAt(at, field, sizeof field))
                return false;
            at += sizeof field;
            const std::size_t length = ::strnlen(field, sizeof field);
            if (length == sizeof field)
                return false;
            e.path.assign(field, length);
        }
    return true;
}

std::vector<int> GroupTable(const WaveSet& set, const std::vector<int>& groupIndexes)
{
    std::uint32_t largest = 0;
    for (std::uint32_t id : set.groupIds)
        largest = std::max(largest, id);
    // Ids {2, 5} with indexes {7, 8} give {0, 0, 7, 0, 0, 8}. An unlisted id reads as 0, just like
    // a group whose index is 0. Ids without a matching index also stay 0.
    std::vector<int> table(set.groupIds.empty() ? 0 : largest + 1, 0);
    for (std::size_t g = 0; g < set.groupIds.size() && g < groupIndexes.size(); ++g)
        table[set.groupIds[g]] = groupIndexes[g];
    return table;
}

bool IsAcceptableWavePath(const std::string& path)
{
    const std::string folder = ClipboardFolder();
    if (folder.empty() || path.empty())
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Both sides are resolved, so a link in the runtime path does not cause a mismatch. The slash
    // ending `base` keeps a sibling such as "orbiedit2" from matching, and a folder that fails to
    // resolve leaves only "/", caught by the size test.
    const std::string real = RealPath(path);
    const std::string base = RealPath(folder) + "/";
    if (real.empty() || base.size() < 2 || real.compare(0, base.size(), base) != 0)
        return false;
    // <folder>/orbi-vox-XXXXXX/ZRnnnnnn.wav
    const std::string rest = real.substr(base.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos)
        return false;
    const std::string sub = rest.substr(0, slash);
    // 9 characters of prefix and 6 more make 15. The subfolder must itself be private.
    if (sub.size() != 15 || sub.compare(0, 9, "orbi-vox-") != 0 || !IsPrivateFolder(base + sub))
        return false;
    return IsTempWaveName(rest.substr(slash + 1));
}

bool WriteWaveGroupIndex(CVoxFile& file, const int* indexes, int count, bool embed, const std::string& path,
                         const CVoxFile* pasteTarget, ProgressCallback callback, void* user)
{
    // The lambda runs only if the path could be prepared, and its scope restores the temporary
    // folder before FinishClipboardWrite begins.
    return FinishClipboardWrite(path, PrepareClipboardFile(path) && [&] {
        ClipboardTempScope temps;
        return file.WriteWaveList(count, indexes, embed ? kWavesetEmbedded : 0, path.c_str(), pasteTarget, callback,
                                  user) != 0;
    }());
}

bool FinishClipboardWrite(const std::string& path, bool written)
{
    if (!written) {
        ::unlink(path.c_str());
        return false;
    }
    // O_NOFOLLOW refuses a link at this name, and fchmod acts on the file actually opened, so the
    // mode cannot land on another file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

}  // namespace orbiedit::clip
