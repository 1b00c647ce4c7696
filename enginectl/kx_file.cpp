/*
 * Reads and edits the chunk structure of two RIFF files: DLS-form instrument collections through
 * CKXFile and WAVE files through CKXWaveFile. A lookup rewinds, descends into the form and leaves
 * the position at the data found, so a read has to follow its lookup directly. Edits close the
 * read handle, write by path and then open the file again. Collections are patched in place
 * through a journal, while a wave file is rebuilt beside itself and swapped in. Loading
 * requirements come from the link library or, outside the server, through its mailbox; the upgrade
 * stores them in the collection as one record for the whole file and one per instrument.
 */
#include "enginectl/kx_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "enginectl/kx_link.h"
#include "enginectl/kx_request.h"
#include "enginelink/rivlink_midi.h"
#include "instfile/chunkids.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_loadreq.h"
#include "shared/kx_requests.h"

using namespace orbi;
using namespace orbi::kxctl;
using namespace orbi::riff;
namespace ck = vox::chunk;

namespace {

constexpr FOURCC kDlsForm = mmioFOURCC('D', 'L', 'S', ' ');
constexpr FOURCC kWaveForm = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kJunk = mmioFOURCC('J', 'U', 'N', 'K');
constexpr FOURCC kCrve = mmioFOURCC('C', 'R', 'V', 'E');
constexpr DWORD kInfoTextBytes = 256;
// The progress range is 16 bits: more instruments than this make a file refused as damaged.
constexpr DWORD kMaxInstruments = 32766;
constexpr std::size_t kCopyBytes = 1 << 16;

// Bytes to put at a place of a file.
struct Patch {
    // Offset from the start of the file, chunk headers included.
    std::int64_t at;
    std::vector<std::uint8_t> bytes;
};

void Put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    const std::size_t at = v.size();
    v.resize(at + 4);
    PutU32(v.data() + at, x);
}

std::vector<std::uint8_t> U32Bytes(std::uint32_t x)
{
    std::vector<std::uint8_t> v;
    Put32(v, x);
    return v;
}

// Changes the file in place through the journal: the patches (written to a scratch file beside
// it first), the file's size then `newSize`. True when the file holds the new content.
bool PatchFile(const std::string& path, const std::vector<Patch>& patches, std::int64_t newSize)
{
    std::string scratch;
    HMMIO s = OpenReplacement(path, scratch);
    if (!s)
        return false;
    std::vector<RangeCopy> copies;
    std::int64_t from = 0;
    bool written = true;
    for (const Patch& p : patches) {
        const LONG n = static_cast<LONG>(p.bytes.size());
        written = written && mmioWrite(s, p.bytes.data(), n) == n;
        copies.push_back({p.at, from, n});
        from += n;
    }
    // The close comes first in the condition so that it runs even after a failed write, and so
    // that buffered bytes have reached the scratch file before UpdateInPlace reads it.
    const bool ok = mmioClose(s) == MMSYSERR_NOERROR && written &&
                    UpdateInPlace(path, scratch, copies, newSize) == UpdateResult::kDone;
    ::unlink(scratch.c_str());
    return ok;
}

// Lets the owner write a file the user marked read-only.
void ClearReadOnly(const std::string& path)
{
    // The mode is changed only when the owner's write bit is missing, and the bit is not taken
    // away again afterwards.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
        ::chmod(path.c_str(), st.st_mode | S_IWUSR);
}

void Progress(HWND window, UINT message, LPARAM value)
{
    // A zero window means that nobody follows the progress.
    if (window != 0)
        ipc::PostWindowMessage(window, message, 0, value);
}

// Copies [from, to) of `in` to `out` at its current end.
bool CopyRange(int in, int out, std::int64_t from, std::int64_t to)
{
    // Reads go by explicit offset and leave the position of `in` alone; writes continue at the
    // position of `out`. An empty or reversed range copies nothing and succeeds.
    std::vector<std::uint8_t> buffer(kCopyBytes);
    while (from < to) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(to - from, kCopyBytes));
        const ssize_t got = ::pread(in, buffer.data(), want, from);
        // Zero bytes here means the file ends before `to`, so a truncated source fails the copy
        // instead of giving a short result.
        if (got <= 0)
            return false;
        // A write may take fewer bytes than asked; the loop goes on from where it stopped.
        for (ssize_t done = 0; done < got;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (w <= 0)
                return false;
            done += w;
        }
        from += got;
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t w = ::write(fd, p, size);
        if (w <= 0)
            return false;
        p += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

bool PatchU32(int fd, std::int64_t at, std::uint32_t value)
{
    std::uint8_t b[4];
    PutU32(b, value);
    // pwrite leaves the descriptor's position alone, so a size field can be corrected after the
    // body has been written.
    return ::pwrite(fd, b, 4, at) == 4;
}

std::string TextOf(const std::vector<char>& data)
{
    // Stops at the first zero byte or at the end of the data, so text without a terminator is not
    // read past its buffer.
    return std::string(data.data(), strnlen(data.data(), data.size()));
}

}  // namespace

// --- Link library and instrument file library ---------------------------------------------------

namespace orbi::kxctl {

// Tries the direct call first and goes through the mailbox only when that answers kKxNotAvailable.
// With a null `bitmap` no bitmap is asked for and its reference is 0. The payload is freed on each
// path after its allocation, and `record.bitmapRef` is then 0, since an address inside the freed
// payload must not stay with the caller.
WORD KxLinkLoadingRequirements(const std::string& path, tagFileInfo& record, std::uint8_t* bitmap,
                               std::uint32_t bitmapBytes, DWORD scope)
{
    // One payload in engine memory: the request as the message server reads it from another
    // process, the bitmap after it. Inside the server the link library answers directly and
    // writes the bitmap where the record names it.
    using kx::KxLoadReqCommand;
    const std::uint32_t wanted = bitmap ? bitmapBytes : 0;
    // A path as long as the field is refused because its terminator needs a byte too. The second
    // test keeps the payload size, command plus bitmap, within 32 bits.
    if (path.size() >= sizeof KxLoadReqCommand::path || wanted > 0xFFFF0000u - sizeof(KxLoadReqCommand))
        return kKxBadArgument;
    auto* payload = static_cast<std::uint8_t*>(KxAllocSharedPayload(sizeof(KxLoadReqCommand) + wanted));
    if (!payload)
        return kKxNotAvailable;
    std::memset(payload, 0, sizeof(KxLoadReqCommand) + wanted);
    std::uint8_t* shared = payload + sizeof(KxLoadReqCommand);
    const DWORD address = KxPayloadAddress(payload);
    // The bitmap is named by its engine address, right behind the command, because the side that
    // fills it may be another process.
    record.bitmapRef = wanted ? address + static_cast<DWORD>(sizeof(KxLoadReqCommand)) : 0;
    RlcLoadingRequirements direct{path.c_str(), &record, scope};
    WORD result = ::GetRiverlinkControl(RLC_GET_LOADING_REQUIREMENTS, 0, &direct);
    if (result == kKxNotAvailable) {  // not the server: through the mailbox
        const std::string sent = KxServerPath(path, sizeof KxLoadReqCommand::path);
        if (sent.empty()) {
            CKxRequest::FreePayload(payload);
            record.bitmapRef = 0;
            return kKxBadArgument;
        }
        // The command is built in a zeroed local and copied into the payload whole, so the unused
        // part of the path field is zero.
        KxLoadReqCommand request{};
        std::memcpy(request.path, sent.c_str(), sent.size());
        request.info = record;
        request.scope = scope;
        request.bitmapRef = record.bitmapRef;
        request.bitmapBytes = wanted;
        std::memcpy(payload, &request, sizeof request);
        result = CKxRequest(KxBindBlock()).Send(kx::KXCMD_LOADING_REQUIREMENTS, address, 0);
        // The answer replaces the caller's record only on success, and the caller's own recordSize
        // survives it.
        if (result == 0) {
            tagFileInfo answer;
            std::memcpy(&answer, payload + offsetof(KxLoadReqCommand, info), sizeof answer);
            answer.recordSize = record.recordSize;
            record = answer;
        }
    }
    // The bitmap has to be copied out before the payload is freed.
    if (result == 0 && wanted)
        std::memcpy(bitmap, shared, wanted);
    CKxRequest::FreePayload(payload);
    record.bitmapRef = 0;
    return result;
}

// Computes the checksum of each wave from its source, then has the loaded file append them to
// `path` as one chunk. A wave whose source cannot be opened is reported and passed over; the
// result depends on the load and the append.
bool KxAddAccelerationChunk(const char* path)
{
    CVoxFile file;
    if (!path || !file.Load(path, nullptr, nullptr))
        return false;
    for (int i = 0; i < file.GetWaveCount(); ++i) {
        CVoxWave* wave = file.GetWave(i);
        HMMIO source = wave ? mmioOpen(wave->GetVoxPath(), MMIO_READ) : nullptr;
        if (!source) {
            UserPrompt("Failed to Access Wave Data", "Upgrade", MB_OK);
            continue;
        }
        wave->CalculateCRC(source);
        mmioClose(source);
    }
    return file.AppendCrcChunk(path) != 0;
}

}  // namespace orbi::kxctl

// --- CKXFile ----------------------------------------------------------------------------------------

CKXFile::CKXFile(const char* path) : m_path(path ? path : "")
{
    m_file = path ? mmioOpen(path, MMIO_READ) : nullptr;
    std::uint8_t data[8];
    MMCKINFO chunk{};
    if (FindTop(ck::kVers, &chunk) && chunk.cksize >= 8 && mmioRead(m_file, data, 8) == 8) {
        m_versionMS = GetU32(data);
        m_versionLS = GetU32(data + 4);
        m_hasVersion = true;
    }
    if (FindTop(ck::kColh, &chunk) && chunk.cksize >= 4 && mmioRead(m_file, data, 4) == 4)
        m_instruments = GetU32(data);
}

CKXFile::~CKXFile() { mmioClose(m_file); }

// A caller that has already closed the handle must have set m_file to null, otherwise the same
// handle would be closed twice here. The cached version and instrument count are not read again.
void CKXFile::ReOpenReadOnly()
{
    mmioClose(m_file);
    m_file = mmioOpen(m_path.c_str(), MMIO_READ);
}

// Rewinds before descending, so a lookup does not depend on where the last one stopped.
bool CKXFile::SynchFile(MMCKINFO* form)
{
    if (!m_file || mmioSeek(m_file, 0, SEEK_SET) != 0)
        return false;
    *form = MMCKINFO{};
    form->fccType = kDlsForm;
    return mmioDescend(m_file, form, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
}

bool CKXFile::IsValid()
{
    MMCKINFO form;
    return SynchFile(&form);
}

// Finds a direct child of the form: a chunk by its id or, with `list`, a LIST by its type. On
// success the position is at the chunk's data, or just behind the list's type, ready for a read or
// a further descend.
bool CKXFile::FindTop(FOURCC id, MMCKINFO* chunk, bool list)
{
    MMCKINFO form;
    if (!SynchFile(&form))
        return false;
    *chunk = MMCKINFO{};
    if (list)
        chunk->fccType = id;
    else
        chunk->ckid = id;
    return mmioDescend(m_file, chunk, &form, list ? MMIO_FINDLIST : MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
}

DWORD CKXFile::GetSampleCount()
{
    MMCKINFO chunk;
    std::uint8_t data[8];
    if (!FindTop(ck::kPtbl, &chunk) || chunk.cksize < 8 || mmioRead(m_file, data, 8) != 8)
        return 0;
    // The count is the chunk's second dword.
    return GetU32(data + 4);
}

int CKXFile::GetLoadingRequirements(tagFileInfo* info, int instrument, DWORD scope, std::uint8_t* bitmap,
                                    std::uint32_t bitmapBytes)
{
    if (!info)
        return 0;
    // Only the index is filled in here; recordSize and the other fields go out as the caller set
    // them, apart from bitmapRef, which the link call sets itself.
    info->instrumentIndex = static_cast<std::uint32_t>(instrument);
    return KxLinkLoadingRequirements(m_path, *info, bitmap, bitmapBytes, scope) == 0 ? 1 : 0;
}

bool CKXFile::GetFileGUID(GUID& guid)
{
    // Cleared first, so a missing or short chunk leaves a zero GUID.
    guid = GUID{};
    MMCKINFO chunk;
    return FindTop(ck::kDlid, &chunk) && chunk.cksize >= sizeof guid && mmioRead(m_file, &guid, sizeof guid) == sizeof guid;
}

// Overwrites the start of a chunk's data without changing its size or the file's. `size` is cut to
// the chunk's length so that the next chunk cannot be damaged. The handle is closed during the
// patch and opened again whether or not the patch succeeded, so `chunk` has to be looked up
// beforehand.
bool CKXFile::RewriteData(const MMCKINFO& chunk, const void* data, DWORD size)
{
    const std::int64_t fileSize = mmioFileSize(m_file);
    Patch p{chunk.dwDataOffset, {}};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    p.bytes.assign(bytes, bytes + std::min(size, chunk.cksize));
    ClearReadOnly(m_path);
    mmioClose(m_file);
    m_file = nullptr;
    const bool ok = fileSize > 0 && PatchFile(m_path, {p}, fileSize);
    ReOpenReadOnly();
    return ok;
}

bool CKXFile::SetFileGUID(const GUID& guid)
{
    MMCKINFO chunk;
    return FindTop(ck::kDlid, &chunk) && chunk.cksize >= sizeof guid && RewriteData(chunk, &guid, sizeof guid);
}

// Must be called right after descending into `list`, because the search starts at the current
// position. At most 256 bytes are read: a 300-byte chunk gives its first 256, a 6-byte chunk its
// 6, and the extra zero byte ends the text.
bool CKXFile::ReadInfo(const MMCKINFO* list, FOURCC id, std::string& text)
{
    MMCKINFO sub{};
    sub.ckid = id;
    if (mmioDescend(m_file, &sub, list, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return false;
    std::vector<char> data(std::min(sub.cksize, kInfoTextBytes) + 1, '\0');
    const LONG n = static_cast<LONG>(data.size() - 1);
    if (mmioRead(m_file, data.data(), n) != n)
        return false;
    text = TextOf(data);
    return true;
}

bool CKXFile::GetFileInfo(FOURCC id, std::string& text)
{
    text.clear();
    MMCKINFO list;
    return FindTop(ck::kInfo, &list, true) && ReadInfo(&list, id, text);
}

// Replaces a text that already exists and never grows the file: without the list or the sub-chunk
// it returns false. A longer text is cut to fit, so 15 characters for a 10-byte chunk are stored
// as 9 and a terminator.
bool CKXFile::SetFileInfo(FOURCC id, const char* text, int length)
{
    MMCKINFO list, sub{};
    if (!text || length < 0 || !FindTop(ck::kInfo, &list, true))
        return false;
    sub.ckid = id;
    // An empty chunk has no room even for the terminator; it would also make `cksize - 1` below
    // wrap around.
    if (mmioDescend(m_file, &sub, &list, MMIO_FINDCHUNK) != MMSYSERR_NOERROR || sub.cksize == 0)
        return false;
    // At most size - 1 characters and the terminator; the rest of the chunk zero.
    std::vector<std::uint8_t> data(sub.cksize, 0);
    const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(length), strnlen(text, length), sub.cksize - 1u});
    std::memcpy(data.data(), text, n);
    return RewriteData(sub, data.data(), sub.cksize);
}

// Walks the instrument lists in file order, leaving each one that is not wanted with an ascend, so
// the cost grows with the index. On success the position is inside the found list, where callers
// descend further.
bool CKXFile::FindInstrument(int index, MMCKINFO* ins)
{
    MMCKINFO lins;
    if (index < 0 || !FindTop(ck::kLins, &lins, true))
        return false;
    for (int i = 0;; ++i) {
        *ins = MMCKINFO{};
        ins->fccType = ck::kIns;
        if (mmioDescend(m_file, ins, &lins, MMIO_FINDLIST) != MMSYSERR_NOERROR)
            return false;
        if (i == index)
            return true;
        if (mmioAscend(m_file, ins, 0) != MMSYSERR_NOERROR)
            return false;
    }
}

// Reads the first `size` bytes; a longer chunk is accepted and a shorter one refused.
bool CKXFile::ReadInstrumentChunk(int index, FOURCC id, void* buffer, DWORD size)
{
    MMCKINFO ins, chunk{};
    if (!FindInstrument(index, &ins))
        return false;
    chunk.ckid = id;
    return mmioDescend(m_file, &chunk, &ins, MMIO_FINDCHUNK) == MMSYSERR_NOERROR && chunk.cksize >= size &&
           mmioRead(m_file, buffer, static_cast<LONG>(size)) == static_cast<LONG>(size);
}

bool CKXFile::GetInstrumentGUID(int index, GUID& guid)
{
    guid = GUID{};
    return ReadInstrumentChunk(index, ck::kDlid, &guid, sizeof guid);
}

bool CKXFile::SetInstrumentGUID(int index, const GUID& guid)
{
    MMCKINFO ins, chunk{};
    if (!FindInstrument(index, &ins))
        return false;
    chunk.ckid = ck::kDlid;
    return mmioDescend(m_file, &chunk, &ins, MMIO_FINDCHUNK) == MMSYSERR_NOERROR && chunk.cksize >= sizeof guid &&
           RewriteData(chunk, &guid, sizeof guid);
}

bool CKXFile::GetInstrumentName(int index, std::string& name) { return GetInstrumentInfo(index, ck::kInam, name); }

bool CKXFile::GetInstrumentInfo(int index, FOURCC id, std::string& text)
{
    text.clear();
    MMCKINFO ins, list{};
    if (!FindInstrument(index, &ins))
        return false;
    list.fccType = ck::kInfo;
    return mmioDescend(m_file, &list, &ins, MMIO_FINDLIST) == MMSYSERR_NOERROR && ReadInfo(&list, id, text);
}

DWORD CKXFile::GetInstrumentBank(int index)
{
    // The 12 bytes are three dwords, with the bank in the second and the patch number in the
    // third. 0xFFFFFFFF stands for an instrument or header that could not be read.
    std::uint8_t insh[12];
    return ReadInstrumentChunk(index, ck::kInsh, insh, sizeof insh) ? GetU32(insh + 4) : 0xFFFFFFFFu;
}

DWORD CKXFile::GetInstrumentPatch(int index)
{
    std::uint8_t insh[12];
    return ReadInstrumentChunk(index, ck::kInsh, insh, sizeof insh) ? GetU32(insh + 8) : 0xFFFFFFFFu;
}

int CKXFile::UpgradeFile(int force, HWND progress)
{
    return UpgradeFile(force, progress, KxLinkLoadingRequirements);
}

// Computes the requirement records in memory first, then writes version, records and form size as
// one journaled patch, and finally adds wave checksums if the file had none. `source` supplies the
// requirements, so the caller can choose where they come from. Returns 1 when the file is at
// kOrbVersion2, 0 when it is newer or could not be upgraded; `force` rebuilds the records of a
// file already there.
int CKXFile::UpgradeFile(int force, HWND progress, const KxRequirementsSource& source)
{
    MMCKINFO form, vers, einf;
    if (!SynchFile(&form) || m_versionMS > kOrbVersion2)
        return 0;
    if (m_versionMS == kOrbVersion2 && !force)
        return 1;
    if (!m_hasVersion || !FindTop(ck::kVers, &vers) || vers.cksize < 8) {
        UserPrompt("The file holds no version information and cannot be upgraded.", "Upgrade", MB_OK);
        return 0;
    }
    const DWORD n = m_instruments;
    if (n > kMaxInstruments) {
        UserPrompt("The file's instrument count is damaged; it cannot be upgraded.", "Upgrade", MB_OK);
        return 0;
    }
    const DWORD waves = GetSampleCount();
    // One bit per wave, with one byte more than the whole bytes: 20 waves take 20 / 8 + 1 = 3
    // bytes, 8 waves take 2. The 48 bytes before the bitmap are the twelve dwords of `fields`.
    const std::uint32_t bitmapBytes = waves / 8 + 1;
    const std::uint32_t recordBytes = 48 + bitmapBytes;
    const bool hasEinf = FindTop(ck::kEinf, &einf);
    const bool hasCrc = [&] {
        MMCKINFO crc;
        return FindTop(ck::k3crc, &crc);
    }();
    const std::int64_t fileSize = mmioFileSize(m_file);

    // The maximum goes in the high word. With 32766 instruments it is 2 * 32766 + 2 = 65534, which
    // still fits 16 bits; one instrument more would give 65536.
    Progress(progress, WM_UPGRADE_SETRANGE, static_cast<LPARAM>((2 * n + 2) << 16));
    Progress(progress, WM_UPGRADE_SETPOS, 0);

    // The records first, all of them: a requirement that cannot be computed leaves the file as
    // it was.
    std::vector<std::uint8_t> chunk;
    Put32(chunk, ck::kEinf);
    Put32(chunk, (n + 1) * recordBytes);
    Progress(progress, WM_UPGRADE_SETPOS, 1);
    // Record 0 covers the whole file and record i covers instrument i - 1, so n instruments give n
    // + 1 records.
    for (DWORD i = 0; i <= n; ++i) {
        tagFileInfo record{};
        std::vector<std::uint8_t> bitmap(bitmapBytes, 0);
        record.recordSize = recordBytes;
        record.instrumentIndex = i == 0 ? 0 : i - 1;
        const DWORD scope = i == 0 ? kx::kLoadScopeFile : kx::kLoadScopeInstrument;
        if (source(m_path, record, bitmap.data(), bitmapBytes, scope) != 0) {
            UserPrompt("The loading requirements of the file could not be computed; it was not upgraded.", "Upgrade",
                       MB_OK);
            return 0;
        }
        // Set again because `source` may have changed them; the stored record must carry its own
        // size and index, and no memory address.
        record.recordSize = recordBytes;
        record.instrumentIndex = i == 0 ? 0 : i - 1;
        record.bitmapRef = 0;
        const std::uint32_t fields[12] = {record.recordSize, record.streamsNeeded, record.wavesUsed, record.instruments,
                                          record.regions, record.cells, record.loops, record.streamBufferBytes,
                                          record.engineMemoryBytes, record.instrumentIndex, record.poolEntries, 0};
        for (std::uint32_t f : fields)
            Put32(chunk, f);
        chunk.insert(chunk.end(), bitmap.begin(), bitmap.end());
        Progress(progress, WM_UPGRADE_SETPOS, static_cast<LPARAM>(i == 0 ? 1 + n : 1 + n + i));
    }
    // RIFF chunks start at even offsets. The pad byte is not counted in the chunk size: 2
    // instruments and 20 waves give 3 * 51 = 153 data bytes, followed by one zero.
    if (chunk.size() & 1)
        chunk.push_back(0);

    std::vector<std::uint8_t> version;
    Put32(version, kOrbVersion2);
    Put32(version, 0);
    std::vector<Patch> patches{{vers.dwDataOffset, version}};
    // The form's size leaves out its own 8-byte header.
    const std::int64_t formEnd = 8 + static_cast<std::int64_t>(form.cksize);
    std::int64_t newSize = std::max<std::int64_t>(fileSize, formEnd);
    const std::uint32_t einfBytes = (n + 1) * recordBytes;
    // A chunk of equal size is overwritten where it is, header included, so the form size needs no
    // change.
    if (hasEinf && einf.cksize == einfBytes) {
        patches.push_back({static_cast<std::int64_t>(einf.dwDataOffset) - 8, chunk});
    } else {
        // Only the id changes. The old size stays in place, so a reader steps over the filler to
        // the next chunk.
        if (hasEinf)  // another size: the old one becomes filler
            patches.push_back({static_cast<std::int64_t>(einf.dwDataOffset) - 8, U32Bytes(kJunk)});
        // The new chunk goes to the end of the form, on an even offset. If the form ends at 1009,
        // a zero is put there and the header starts at 1010; that zero counts towards the new form
        // size.
        const std::int64_t at = formEnd + (formEnd & 1);
        // The form size is a 32-bit field, so a file that would outgrow it is refused before
        // anything is written.
        if (at + static_cast<std::int64_t>(chunk.size()) - 8 > 0xFFFFFFFFll)
            return 0;
        if (at > formEnd)
            chunk.insert(chunk.begin(), 0);
        patches.push_back({formEnd, chunk});
        patches.push_back({4, U32Bytes(static_cast<std::uint32_t>(formEnd + chunk.size() - 8))});
        newSize = std::max<std::int64_t>(newSize, formEnd + static_cast<std::int64_t>(chunk.size()));
    }
    ClearReadOnly(m_path);
    mmioClose(m_file);
    m_file = nullptr;
    const bool written = PatchFile(m_path, patches, newSize);
    ReOpenReadOnly();
    if (!written) {
        UserPrompt("Error closing chunk", "Upgrade", MB_OK);
        return 0;
    }
    // The reopen does not read the version again, so the cached one is brought up to date here.
    m_versionMS = kOrbVersion2;
    m_versionLS = 0;
    Progress(progress, WM_UPGRADE_SETPOS, static_cast<LPARAM>(2 * n + 2));
    // A file that has its fingerprints keeps them: the upgrade changes no wave.
    if (!hasCrc) {
        // The handle is released while the file is changed by path. The upgrade itself is already
        // written by now, so the result of this step does not alter the return value.
        mmioClose(m_file);
        m_file = nullptr;
        KxAddAccelerationChunk(m_path.c_str());
        ReOpenReadOnly();
    }
    return 1;
}

// --- CKXWaveFile --------------------------------------------------------------------------------------

CKXWaveFile::CKXWaveFile(const char* path) : m_path(path ? path : "")
{
    m_file = path ? mmioOpen(path, MMIO_READ) : nullptr;
}

CKXWaveFile::~CKXWaveFile() { mmioClose(m_file); }

bool CKXWaveFile::Form(MMCKINFO* form)
{
    if (!m_file || mmioSeek(m_file, 0, SEEK_SET) != 0)
        return false;
    *form = MMCKINFO{};
    form->fccType = kWaveForm;
    return mmioDescend(m_file, form, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
}

// Accepts a format chunk of 16 bytes or more and uses at most 18. With a 16-byte chunk the last
// two bytes of the structure become zero. `format` is written only after the whole read succeeded.
bool CKXWaveFile::GetFormat(KXWAVEFORMATEX* format)
{
    MMCKINFO form, fmt{};
    if (!format || !Form(&form))
        return false;
    fmt.ckid = ck::kFmt;
    if (mmioDescend(m_file, &fmt, &form, MMIO_FINDCHUNK) != MMSYSERR_NOERROR || fmt.cksize < 16)
        return false;
    std::uint8_t data[18] = {};
    const LONG n = static_cast<LONG>(std::min<DWORD>(fmt.cksize, sizeof data));
    if (mmioRead(m_file, data, n) != n)
        return false;
    std::memcpy(format, data, sizeof data);
    return true;
}

bool CKXWaveFile::GetFileInfo(FOURCC id, std::string& text)
{
    text.clear();
    // A CRVE list takes precedence: INFO is tried only when there is no CRVE list, not when that
    // list lacks the text. Each round descends from the form again because the failed search has
    // moved the position.
    for (FOURCC type : {kCrve, ck::kInfo}) {
        MMCKINFO form, list{}, sub{};
        if (!Form(&form))
            return false;
        list.fccType = type;
        if (mmioDescend(m_file, &list, &form, MMIO_FINDLIST) != MMSYSERR_NOERROR)
            continue;
        sub.ckid = id;
        if (mmioDescend(m_file, &sub, &list, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
            return false;  // the file's list has no such text
        std::vector<char> data(std::min(sub.cksize, kInfoTextBytes) + 1, '\0');
        const LONG n = static_cast<LONG>(data.size() - 1);
        if (mmioRead(m_file, data.data(), n) != n)
            return false;
        text = TextOf(data);
        return true;
    }
    return false;
}

// Sets a text of the INFO list, adding the list or the sub-chunk where needed. Since that can move
// everything behind it, the file is written anew beside the old one and swapped in at the end; a
// failure before the swap leaves the old file in place.
int CKXWaveFile::SetFileInfo(FOURCC id, const char* text, int length)
{
    MMCKINFO form, list{}, sub{};
    if (!text || length < 0 || !Form(&form))
        return 0;
    const std::size_t characters = strnlen(text, static_cast<std::size_t>(length));
    // Text plus terminator, rounded up to an even size: "abc" takes 4 bytes, "abcd" takes 5 and so
    // 6.
    std::uint32_t stored = static_cast<std::uint32_t>(characters + 1);
    stored += stored & 1;
    const std::int64_t formEnd = 8 + static_cast<std::int64_t>(form.cksize);
    list.fccType = ck::kInfo;
    const bool hasList = mmioDescend(m_file, &list, &form, MMIO_FINDLIST) == MMSYSERR_NOERROR;
    bool hasSub = false;
    if (hasList) {
        sub.ckid = id;
        hasSub = mmioDescend(m_file, &sub, &list, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
    }
    // The new file: what comes before `cutFrom`, the new bytes, what follows `cutTo`; the sizes
    // of the form, the list and the sub-chunk grow by `growth`.
    std::int64_t cutFrom, cutTo;
    std::vector<std::uint8_t> insert;
    std::uint32_t growth;
    std::int64_t listSizeAt = -1;
    if (!hasList) {
        cutFrom = cutTo = formEnd;
        Put32(insert, FOURCC_LIST);
        // The list's size counts its type (4), the sub-chunk header (8) and the text. The form
        // also grows by the list's own 8-byte header, hence 20: "abcd" gives a list size of 18 and
        // a growth of 26.
        Put32(insert, stored + 12);
        Put32(insert, ck::kInfo);
        Put32(insert, id);
        Put32(insert, stored);
        growth = stored + 20;
    } else if (!hasSub) {
        // The new sub-chunk becomes the last one of the list. A list's data offset points at its
        // type, so offset plus size is its end and the size field lies 4 bytes before the offset.
        cutFrom = cutTo = static_cast<std::int64_t>(list.dwDataOffset) + list.cksize;
        Put32(insert, id);
        Put32(insert, stored);
        growth = stored + 8;
        listSizeAt = static_cast<std::int64_t>(list.dwDataOffset) - 4;
    } else {
        // The slot never shrinks, which keeps `growth` from going below zero. An old size of 5
        // occupies 6 bytes: a text needing 4 is stored in 6 with growth 0, one needing 10 gives
        // growth 4.
        stored = std::max(stored, sub.cksize + (sub.cksize & 1));
        cutFrom = static_cast<std::int64_t>(sub.dwDataOffset) - 8;
        cutTo = static_cast<std::int64_t>(sub.dwDataOffset) + sub.cksize + (sub.cksize & 1);
        Put32(insert, id);
        Put32(insert, stored);
        growth = stored - (sub.cksize + (sub.cksize & 1));
        listSizeAt = static_cast<std::int64_t>(list.dwDataOffset) - 4;
    }
    const std::size_t header = insert.size();
    // The bytes behind the text are zero, which supplies the terminator and the padding.
    insert.resize(header + stored, 0);
    std::memcpy(insert.data() + header, text, characters);
    if (formEnd + growth - 8 > 0xFFFFFFFFll)
        return 0;

    ClearReadOnly(m_path);
    const int in = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string temp;
    const int out = in >= 0 ? CreateReplacement(m_path, temp) : -1;
    struct stat st {};
    // The steps run in order and stop at the first failure. Both size fields lie before cutFrom,
    // so their offsets are the same in the new file and they can be corrected after the body is
    // written. If the file ends at or before cutTo, the second copy has nothing to do.
    bool ok = out >= 0 && ::fstat(in, &st) == 0 && CopyRange(in, out, 0, cutFrom) &&
              WriteAll(out, insert.data(), insert.size()) && CopyRange(in, out, cutTo, st.st_size) &&
              PatchU32(out, 4, static_cast<std::uint32_t>(form.cksize + growth)) &&
              (listSizeAt < 0 || PatchU32(out, listSizeAt, list.cksize + growth));
    if (in >= 0)
        ::close(in);
    // The close runs even after a failure and its result counts, since a write error may be
    // reported only then.
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    mmioClose(m_file);
    m_file = nullptr;
    if (ok)
        ok = ReplaceFile(temp, m_path);
    else if (!temp.empty())
        ::unlink(temp.c_str());
    // Opened again in either case, so later reads see whichever file now stands at the path.
    m_file = mmioOpen(m_path.c_str(), MMIO_READ);
    return ok ? 1 : 0;
}
