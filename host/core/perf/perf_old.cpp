// The old performance format (".prf", a class-library archive) and its conversion to ".zrp".
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/perf/perf_file.h"
#include "host/core/strings/host_strings.h"
#include "host/core/util/file_io.h"
#include "platform/storage/storage.h"

namespace orbi::host::perf {

namespace {

constexpr std::uint32_t kOldMinVersion = 5;

// The whole file when it is a regular file of at most kOldFileMaxBytes.
// The old file read whole as a plain file (no compound file is open); false when it cannot
// be read or is larger than an old file can be.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kOldFileMaxBytes)
        return false;
    storage::StorageFile file;
    if (!file.Open(path, storage::kModeRead) || file.Size() > kOldFileMaxBytes)
        return false;
    bytes.resize(static_cast<std::size_t>(file.Size()));
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    file.Close();
    return true;
}

// An archive string: a one-byte length, or 0xFF and a 16-bit length, or 0xFF, 0xFFFF and a
// 32-bit length, then the characters; never longer than the bytes left.
bool ReadArchiveString(ByteCursor& in, std::string& text)
{
    std::uint8_t len8 = 0;
    if (!in.U8(len8))
        return false;
    std::uint32_t length = len8;
    if (len8 == 0xFF) {
        std::uint16_t len16 = 0;
        if (!in.U16(len16))
            return false;
        length = len16;
        if (len16 == 0xFFFF && !in.U32(length))
            return false;
    }
    if (length > in.Remaining())
        return false;
    text.assign(reinterpret_cast<const char*>(in.Here()), length);
    in.Skip(length);
    // A character string ends at its first NUL.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return true;
}

bool SkipU32(ByteCursor& in, std::size_t count) { return in.Skip(count * 4); }

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool CPerformanceFile::ReadOldFile(const std::string& path)
{
    m_oldEntries.clear();
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        Ask(IDS_PERF_OPEN_FAILED, HostString(IDS_PERF_OPEN_FAILED), MB_OK | MB_ICONERROR);
        return false;
    }
    ByteCursor in(bytes.data(), bytes.size());
    std::uint32_t version = 0;
    if (in.U32(version) && version < kOldMinVersion) {
        Ask(IDS_PERF_OLD_INCOMPATIBLE, HostString(IDS_PERF_OLD_INCOMPATIBLE), MB_OK | MB_ICONINFORMATION);
        return false;
    }
    bool ok = in.Position() == 4;
    std::uint32_t flag = 0;
    ok = ok && in.U32(flag) && (flag == 0 || SkipU32(in, 25));
    ok = ok && in.U32(flag);
    if (ok && flag != 0) {
        ok = SkipU32(in, 4);
        if (ok && version > 5)
            ok = SkipU32(in, 16) && SkipU32(in, version >= 8 ? 16 : version == 7 ? 12 : 10);
    }
    // Entries up to the end marker; a file that ends before it is damaged.
    std::vector<PerfOldEntry> entries;
    bool ended = false;
    while (ok && !ended) {
        std::string first;
        ok = ReadArchiveString(in, first);
        if (!ok)
            break;
        if (first == kPerfEndMarker) {
            ended = true;
            break;
        }
        PerfOldEntry e;
        e.path = std::move(first);
        ok = ReadArchiveString(in, e.name) && in.U32(e.channelMask);
        if (ok && version >= 7)
            ok = in.U32(e.port);
        if (ok && version >= 8)
            ok = in.U32(e.bank);
        std::uint8_t guid[16];
        if (ok && in.Bytes(guid, sizeof guid))
            e.guid = GuidFromBytes(guid);
        else
            ok = false;
        if (ok)
            entries.push_back(std::move(e));
    }
    if (!ended) {
        Ask(IDS_PERF_OPEN_FAILED, HostString(IDS_PERF_OPEN_FAILED), MB_OK | MB_ICONERROR);
        return false;
    }
    for (PerfOldEntry& e : entries)
        AddOldEntry(std::move(e));
    return true;
}

void CPerformanceFile::AddOldEntry(PerfOldEntry entry)
{
    if (entry.port >= static_cast<std::uint32_t>(kPerfPorts))
        return;
    if (entry.channelMask == 0)
        for (const PerfOldEntry& e : m_oldEntries)
            if (e.guid == entry.guid)
                return;
    if (entry.path.empty() && m_providers.database)
        entry.path = m_providers.database->GetRecordPath(entry.guid);
    entry.path = TranslateWindowsPath(entry.path);
    if (m_engine.IsPresent()) {
        // A port linked to nothing but itself is linked to port 0, as old files meant.
        BYTE linkage[kPortsBytes] = {};
        const BYTE own = static_cast<BYTE>(1u << entry.port);
        if (m_engine.GetPortLinkage(linkage) && linkage[entry.port] == own) {
            linkage[entry.port] |= 1;
            linkage[0] |= own;
            m_engine.SetPortLinkage(linkage);
        }
    }
    m_oldEntries.push_back(std::move(entry));
}

bool CPerformanceFile::ConvertOldFile(const std::string& path, bool openAfter)
{
    bool saved = false;
    if (FileExists(path) && ReadOldFile(path)) {
        const std::string converted = path.substr(0, path.size() - 3) + "zrp";
        // An existing file of the new name is replaced only when the user says so.
        const bool go = !FileExists(converted) ||
                        Ask(IDS_PERF_REPLACE_CONVERTED, FormatHostString(IDS_PERF_REPLACE_CONVERTED, converted.c_str()),
                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
        if (go && Save(converted, true)) {
            saved = true;
            if (m_providers.database)
                m_providers.database->AddFile(converted);
            m_oldEntries.clear();
            if (openAfter)
                Load(converted);
        }
    }
    m_oldEntries.clear();
    return saved;
}

}  // namespace orbi::host::perf
