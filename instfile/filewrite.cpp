// Writing a CVoxFile as an Orb file.
//
// The program data (everything before the pool table) is always written first, into a
// new file beside the target. When the target is this object's own file, nothing but
// program data changed and the new program data has exactly the size of the stored
// one, the loading requirements and fingerprints follow it there, and the target is
// changed in place through a rollback journal: the new program data over the stored
// one, the stored pool kept, the new tail after it (in place). Otherwise the pool
// follows in the new file, which then replaces the target. Either way the target holds
// the whole old file or the whole new one at every moment, also after a crash.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>

#include "instfile/chunkids.h"
#include "instfile/fileops.h"
#include "instfile/instrument.h"
#include "instfile/orbformat.h"
#include "instfile/reformat.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "shared/kx_loadreq.h"
#include "platform/riff/write_error.h"

using orbi::riff::GetU32;
using orbi::riff::PutU32;
namespace kx = orbi::kx;

using namespace vox::chunk;

namespace {

constexpr ULONG kNoWave = 0xFFFFFFFF;
constexpr DWORD kFormHeaderBytes = 12;
constexpr std::int64_t kJournalOverheadBytes = 4096;

// Free bytes of the file system that holds `path`'s folder; -1 when it cannot be asked.
std::int64_t FreeBytes(const std::string& path)
{
    std::string folder = orbi::PathFolder(orbi::CanonicalPath(path));
    struct statvfs st {};
    if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

// Asks before a write that may not fit: `needed` bytes against the free space of the
// target's file system (nothing is asked when that cannot be told). False: not to write.
bool RoomForWrite(const std::string& target, std::int64_t needed)
{
    const std::int64_t free = FreeBytes(target);
    return free < 0 || free >= needed ||
           MessageBoxNoOwner("There may not be enough room on the disk you have chosen to write this file.  "
                             "Continue anyway?",
                             "Warning", MB_YESNO) == IDYES;
}

// A file that was not read whole replaces the original only when the user agrees.
// `nothingLost`: the damage was a count or size the file's contents disagree with, and
// nothing that it holds is missing from what is saved.
bool AgreeToReplaceDamaged(bool nothingLost)
{
    const char* what = nothingLost ? "This file was damaged when it was opened, but nothing that it holds was lost: "
                                     "what you are about to save holds all of it, with its counts and sizes written "
                                     "right."
                                   : "This file was damaged when it was opened, and what could not be read is "
                                     "missing from what you are about to save.";
    return MessageBoxNoOwnerString(std::string(what) +
                                       "  Replace the original file with it?\n\nChoose No to keep the original; you "
                                       "can save under a new name instead.",
                                   "Warning", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

// After a chunk helper failed (it has closed the stream): a failed write, which the helper
// left to its caller, is named with the file and its reason.
void ReportWriteFailure(const std::string& target)
{
    if (orbi::riff::LastWriteError() != 0)
        ShowWriteFailure("File write error", target);
}

}  // namespace

struct CVoxFile::WrittenWave {
    CVoxWave* wave;
    DWORD orbAddress;
    DWORD dataAddress;
    DWORD poolOffset;
};

std::vector<ULONG> CVoxFile::StoredIndexTable(ULONG* storedCount) const
{
    std::vector<ULONG> table(m_waves.size(), kNoWave);
    ULONG next = 0;
    for (std::size_t i = 0; i < m_waves.size(); ++i)
        if (!m_waves[i]->IsDeleted())
            table[i] = next++;
    if (storedCount)
        *storedCount = next;
    return table;
}

// --- Steps --------------------------------------------------------------------------------

int CVoxFile::SaveInfoList(HMMIO h, const std::string* strings)
{
    MMCKINFO list{};
    if (!RiffCreateListChunk(h, &list, kInfo))
        return 0;
    for (int i = 0; i < kInfoStringCount; ++i)
        if (!RiffWriteInfoString(h, vox::kInfoIds[i], strings[i], vox::kInfoLengths[i]))
            return 0;
    return RiffCloseChunk(h, &list);
}

int CVoxFile::SaveGroupNames(HMMIO h)
{
    MMCKINFO list{};
    if (!RiffCreateListChunk(h, &list, k3gnl))
        return 0;
    for (const std::string& name : m_groupNames)
        if (!RiffWriteInfoString(h, k3gnm, name, kWaveGroupNameChars))
            return 0;
    return RiffCloseChunk(h, &list);
}

int CVoxFile::SaveInstPool(HMMIO h)
{
    if (!SaveInfoList(h, m_info))
        return 0;
    BYTE vers[8];
    PutU32(vers, kOrbVersionMost);
    PutU32(vers + 4, kOrbWriterMark);
    if (!RiffWriteDataChunk(h, kVers, vers, sizeof vers))
        return 0;
    BYTE colh[4];
    PutU32(colh, static_cast<DWORD>(GetInstrumentCount()));
    if (!RiffWriteDataChunk(h, kColh, colh, sizeof colh))
        return 0;
    BYTE dlid[16];
    orbi::GuidToBytes(m_fileId, dlid);
    if (!RiffWriteDataChunk(h, kDlid, dlid, sizeof dlid))
        return 0;
    const std::vector<ULONG> table = StoredIndexTable(nullptr);
    MMCKINFO lins{};
    if (!RiffCreateListChunk(h, &lins, kLins))
        return 0;
    for (auto& inst : m_instruments) {
        if (inst->GetGuid() == GUID{})
            inst->SetGuid(orbi::GuidCreate());
        if (!inst->Save(h, table.data(), static_cast<ULONG>(table.size())))
            return 0;
    }
    if (!RiffCloseChunk(h, &lins))
        return 0;
    MMCKINFO gri{};
    if (!RiffCreateListChunk(h, &gri, k3gri))
        return 0;
    if (!SaveGroupNames(h))
        return 0;
    return RiffCloseChunk(h, &gri);
}

int CVoxFile::SaveCrcPool(HMMIO h)
{
    std::vector<BYTE> entries;
    for (auto& w : m_waves) {
        if (w->IsDeleted())
            continue;
        BYTE e[8];
        PutU32(e, w->FingerprintValid() ? 1 : 0);
        PutU32(e + 4, w->GetFingerprint());
        entries.insert(entries.end(), e, e + 8);
    }
    // A short write makes the chunk's close fail, which reports it.
    if (!entries.empty())
        mmioWrite(h, entries.data(), static_cast<LONG>(entries.size()));
    return 1;
}

int CVoxFile::SaveWaves(HMMIO h, const std::string& target, std::vector<WrittenWave>& written)
{
    const std::int64_t start = mmioSeek(h, 0, SEEK_CUR);
    const int pool = GetWaveCount();
    for (int i = 0; i < pool; ++i) {
        CVoxWave* w = m_waves[static_cast<std::size_t>(i)].get();
        if (w->IsDeleted())
            continue;
        Report(vox::Percent(i, pool), w->GetName());
        const std::int64_t at = mmioSeek(h, 0, SEEK_CUR);
        const DWORD oldData = w->GetDataAddress();
        const int wasModified = w->IsModified();
        MMCKINFO list{};
        if (!RiffCreateListChunk(h, &list, kWave))
            return 0;
        if (!w->SaveRiff(h, 1, 0, 0))
            return 0;
        // The wave takes its new place only once the whole file is in place.
        const DWORD newData = w->GetDataAddress();
        w->SetDataAddress(oldData);
        w->SetModified(wasModified);
        if (!RiffCloseChunk(h, &list))
            return 0;
        written.push_back({w, static_cast<DWORD>(at), newData, static_cast<DWORD>(at - start)});
    }
    static_cast<void>(target);
    return 1;
}

int CVoxFile::SaveWavePool(HMMIO h, const std::string& target, std::vector<WrittenWave>& written)
{
    ULONG stored = 0;
    StoredIndexTable(&stored);
    MMCKINFO ptbl{};
    if (!RiffCreateChunk(h, &ptbl, kPtbl))
        return 0;
    const std::int64_t ptblBody = mmioSeek(h, 0, SEEK_CUR);
    std::vector<BYTE> body(8 + 4 * static_cast<std::size_t>(stored), 0);
    PutU32(body.data(), 8);
    mmioWrite(h, body.data(), static_cast<LONG>(body.size()));
    if (!RiffCloseChunk(h, &ptbl))
        return 0;  // also after a short write above
    MMCKINFO wvpl{};
    if (!RiffCreateListChunk(h, &wvpl, kWvpl))
        return 0;
    const std::size_t firstWritten = written.size();
    if (!SaveWaves(h, target, written))
        return 0;
    if (!RiffCloseChunk(h, &wvpl))
        return 0;
    const std::int64_t end = mmioSeek(h, 0, SEEK_CUR);
    if (mmioSeek(h, ptblBody, SEEK_SET) != ptblBody) {
        mmioClose(h);
        MessageBoxNoOwner("Seek error before writing wave pool.");
        return 0;
    }
    PutU32(body.data() + 4, stored);
    for (std::size_t i = firstWritten; i < written.size(); ++i)
        PutU32(body.data() + 8 + 4 * (i - firstWritten), written[i].poolOffset);
    if (mmioWrite(h, body.data(), static_cast<LONG>(body.size())) != static_cast<LONG>(body.size())) {
        mmioClose(h);  // the caller names the failed write
        return 0;
    }
    if (mmioSeek(h, end, SEEK_SET) != end) {
        mmioClose(h);
        MessageBoxNoOwner("Seek error after writing wave pool.");
        return 0;
    }
    m_poolEndOffset = static_cast<DWORD>(end);
    return 1;
}

int CVoxFile::SaveLoadingRequirements(HMMIO h, const std::string& name)
{
    // Computed from what this object has just written, never from the file being written.
    ULONG storedCount = 0;
    const std::vector<ULONG> table = StoredIndexTable(&storedCount);
    kx::LoadReqFile content;
    for (auto& w : m_waves) {
        if (w->IsDeleted())
            continue;
        kx::LoadReqWave wave;
        PcmFormatChunk f{};
        w->GetPcmFormat(&f, 16);
        wave.channels = f.nChannels;
        wave.dataSize = w->GetDataSize();
        wave.compressed = w->IsCompressed() != 0;
        if (wave.compressed && w->GetKxavSize() >= 16) {
            wave.samplesPerPacket = GetU32(w->GetKxavChunk() + 8);
            wave.packetCount = GetU32(w->GetKxavChunk() + 12);
        }
        content.pool.push_back(wave);
    }
    for (auto& inst : m_instruments) {
        kx::LoadReqInstrument record;
        for (int r = 0; r < inst->GetRegionCount(); ++r) {
            const CVoxRegion* region = inst->GetRegion(r);
            kx::LoadReqRegion stored;
            stored.cellCount = std::min<std::uint32_t>(region->GetLinkBlock().caseCount, kx::kMaxCases);
            for (std::uint32_t c = 0; c < kx::kMaxCases; ++c) {
                const ULONG w = region->GetLinkBlock().caseWave[c];
                stored.caseWave[c] = w < table.size() ? table[w] : kNoWave;
            }
            for (std::uint32_t c = 0; c < stored.cellCount; ++c)
                if (const CVoxSubregion* cell = region->GetSubregion(static_cast<int>(c)); cell && cell->Loop().lengthFrames)
                    ++stored.loops;
            record.regions.push_back(stored);
        }
        content.instruments.push_back(std::move(record));
    }

    MMCKINFO ck{};
    ck.ckid = kEinf;
    if (mmioCreateChunk(h, &ck, 0) != MMSYSERR_NOERROR) {
        mmioClose(h);
        MessageBoxNoOwnerString("Error adding version 2 info to " + name);
        return 0;
    }
    const std::uint32_t bitmapBytes = kx::LoadReqBitmapBytes(storedCount);
    std::vector<BYTE> bytes(sizeof(kx::tagFileInfo) + bitmapBytes);
    auto writeRecord = [&](std::uint32_t scope, std::uint32_t index) {
        kx::tagFileInfo info{};
        info.recordSize = static_cast<std::uint32_t>(bytes.size());
        kx::ComputeLoadingRequirements(content, scope, index, info, bytes.data() + sizeof info);
        const std::uint32_t fields[] = {info.recordSize,      info.streamsNeeded, info.wavesUsed, info.instruments,
                                        info.regions,         info.cells,         info.loops,     info.streamBufferBytes,
                                        info.engineMemoryBytes, info.instrumentIndex, info.poolEntries, 0};
        for (std::size_t f = 0; f < std::size(fields); ++f)
            PutU32(bytes.data() + 4 * f, fields[f]);
        return mmioWrite(h, bytes.data(), static_cast<LONG>(bytes.size())) == static_cast<LONG>(bytes.size());
    };
    writeRecord(kx::kLoadScopeFile, 0);
    for (std::uint32_t k = 0; k < content.instruments.size(); ++k)
        writeRecord(kx::kLoadScopeInstrument, k);
    return RiffCloseChunk(h, &ck);  // a short write above makes the close fail
}

void CVoxFile::MakeLocateMessage(std::string& message, HMMIO h, DWORD offset, DWORD expected)
{
    message += "  This file may be corrupt; you should save your work now to a different file name.";
    BYTE bytes[12] = {};
    LONG got = 0;
    if (mmioSeek(h, offset, SEEK_SET) == offset)
        got = std::max<LONG>(mmioRead(h, bytes, sizeof bytes), 0);
    char text[96];
    std::snprintf(text, sizeof text, "\n\nDebug info: %08x, expected %08x", static_cast<unsigned>(offset),
                  static_cast<unsigned>(expected));
    message += text;
    message += "\n\nFile bytes: ";
    for (LONG i = 0; i < got; ++i) {
        std::snprintf(text, sizeof text, "%02x ", bytes[i]);
        message += text;
    }
}

int CVoxFile::ReduceWideWaves()
{
    std::vector<CVoxWave*> candidates;
    for (auto& w : m_waves) {
        PcmFormatChunk f{};
        w->GetPcmFormat(&f, 16);
        if (!w->IsDeleted() && !w->IsCompressed() && f.wFormatTag == 1 && f.wBitsPerSample > 16 &&
            (f.nBlockAlign == 3 || f.nBlockAlign == 6))
            candidates.push_back(w.get());
    }
    if (candidates.empty())
        return 0;
    Report(0, "Converting 24 bit samples");
    const int m = static_cast<int>(candidates.size());
    for (int j = 1; j <= m; ++j) {
        CVoxWave* w = candidates[static_cast<std::size_t>(j - 1)];
        if (w->SaveAsTempFile()) {
            const std::string linked = w->GetWavPath();
            std::string dither = "1", token1 = kW2416Token1, token2 = kW2416Token2;
            if (CSampleReformatter().W2416(linked.c_str(), dither.data(), token1.data(), token2.data()) == 0) {
                const std::string reduced = orbi::PathWithExtension(linked, "").append("!.wav");
                w->SetWavPath(reduced.c_str(), 1);
                int changed = 0;
                w->ResyncWithExternal(&changed);
                SetModified(1, 0);
            }
        }
        Report(vox::Percent(j, m), "Converting 24 bit samples");
    }
    return m;
}

// --- Save ---------------------------------------------------------------------------------

int CVoxFile::Save(const char* path, ProgressCallback callback, void* user)
{
    const std::string target = path ? path : "";
    if (target.empty())
        return 0;
    orbi::riff::ClearLastWriteError();
    // A save of this file that never finished is undone first.
    if (!vox::RecoverInterruptedSave(target))
        return 0;

    // 1-2. Groups, outside waves.
    if (m_groupNames.empty())
        AddWaveGroup(kDefaultWaveGroupName);
    for (auto& w : m_waves)
        if (w->GetGroup() < 0 || w->GetGroup() >= GetWaveGroupCount())
            w->SetGroup(0);
    ResyncAllExternalWaves();
    // A wave whose linked file its resync could not read was announced as omitted: it is
    // left out, and no other.
    auto omitUnreadable = [&] {
        for (auto& w : m_waves)
            if (!w->IsDeleted() && w->ResyncFailed()) {
                w->SetDeleted(1);
                SetModified(1, 0);
            }
    };
    omitUnreadable();

    m_callback = callback;
    m_callbackUser = user;
    auto finish = [&](int result) {
        m_callback = nullptr;
        m_callbackUser = nullptr;
        return result;
    };

    // 4. 24-bit waves are reduced to 16 bits; a reduced file that cannot be read is
    // announced and omitted as above.
    const bool reduced = ReduceWideWaves() > 0;
    omitUnreadable();
    // A deleted wave is modified too: the stored pool no longer matches.
    bool waveChanged = reduced || m_bResized != 0;
    for (auto& w : m_waves)
        waveChanged = waveChanged || w->IsModified();

    // 5-6. The mode: in place needs this object's own file, read whole, an unchanged
    // layout and no changed wave; the program data's size is compared once it has been
    // written. A file that was not read whole is replaced only when the user agrees.
    const bool sameFile = !m_path.empty() && orbi::SamePath(m_path, target);
    if (sameFile && m_bDamaged && !AgreeToReplaceDamaged(DamageLostNothing() != 0))
        return finish(0);
    const bool inPlaceCandidate =
        sameFile && !m_bResized && !m_bDamaged && !waveChanged && m_poolTableOffset > kFormHeaderBytes;
    if (sameFile && ::access(target.c_str(), W_OK) != 0 && errno != ENOENT) {
        MessageBoxNoOwnerString("Unable to open " + target + " for output.");
        return finish(0);
    }

    // 7. Disk space: the whole new file, which stands beside the old one until it takes
    // its place (an in-place write is checked once its size is known).
    if (!inPlaceCandidate && !RoomForWrite(target, GetEstimatedSize()))
        return finish(0);

    // 8. The new file, beside the target.
    std::string scratch;
    HMMIO h = orbi::riff::OpenReplacement(target, scratch);
    if (!h) {
        const int error = orbi::riff::LastWriteError();
        if (error != 0 && error != EEXIST)
            MessageBoxNoOwnerString("Error opening " + target + ": " + std::strerror(error));
        else
            MessageBoxNoOwnerString(sameFile ? std::string("Write failed: unable to find a name for the temp file.")
                                             : "Error opening " + target);
        return finish(0);
    }
    // A copy's instruments get new GUIDs; a failed write gives them their old ones back, so
    // that they still match what the engine holds of this file.
    std::vector<GUID> heldGuids;
    auto fail = [&](bool streamOpen) {
        if (streamOpen)
            mmioClose(h);
        ::unlink(scratch.c_str());
        for (std::size_t i = 0; i < heldGuids.size() && i < m_instruments.size(); ++i)
            m_instruments[i]->SetGuid(heldGuids[i]);
        return finish(0);
    };

    // 9. File information.
    vox::StampWriterInfo(m_info);
    if (!sameFile)
        for (auto& inst : m_instruments) {
            heldGuids.push_back(inst->GetGuid());
            inst->SetGuid(orbi::GuidCreate());
        }

    // 10-11. The form and the program data.
    MMCKINFO form{};
    form.fccType = kDls;
    if (mmioCreateChunk(h, &form, MMIO_CREATERIFF) != MMSYSERR_NOERROR) {
        ShowWriteFailure("Error creating chunk", target);
        return fail(true);
    }
    Report(10, "Writing program data");
    // A failed write is named here; the writers have told every other failure.
    if (!SaveInstPool(h)) {
        ReportWriteFailure(target);
        return fail(false);
    }
    const std::int64_t programEnd = mmioSeek(h, 0, SEEK_CUR);
    if (inPlaceCandidate && programEnd == m_poolTableOffset)
        return finish(SaveInPlace(h, scratch, target, programEnd));

    // 12, whole file: the pool follows in the new file.
    std::vector<WrittenWave> written;
    const DWORD storedPoolTable = m_poolTableOffset, storedPoolEnd = m_poolEndOffset;
    auto failWhole = [&](bool streamOpen) {
        m_poolTableOffset = storedPoolTable;
        m_poolEndOffset = storedPoolEnd;
        return fail(streamOpen);
    };
    m_poolTableOffset = static_cast<DWORD>(programEnd);
    if (!SaveWavePool(h, target, written)) {
        ReportWriteFailure(target);
        return failWhole(false);
    }
    // 13-15. Loading requirements, fingerprints, the form's size.
    Report(100, "Adding version 2 info");
    if (!SaveLoadingRequirements(h, target)) {
        ReportWriteFailure(target);
        return failWhole(false);
    }
    MMCKINFO crc{};
    if (!RiffCreateChunk(h, &crc, k3crc) || !SaveCrcPool(h) || !RiffCloseChunk(h, &crc)) {
        ReportWriteFailure(target);
        return failWhole(false);
    }
    if (mmioAscend(h, &form, 0) != MMSYSERR_NOERROR) {
        MessageBoxNoOwner("Error closing main RIFF chunk");
        return failWhole(true);
    }
    if (mmioClose(h) != MMSYSERR_NOERROR) {
        MessageBoxNoOwner("Error closing file");
        return failWhole(false);
    }

    // 16-17. The new file replaces the target; only then do the waves take their new
    // places. A replacement that fails leaves the object with the file it had.
    if (!orbi::riff::ReplaceFile(scratch, target)) {
        MessageBoxNoOwnerString("The new file could not take the place of " + target +
                                ".  The file there is unchanged.");
        return failWhole(false);
    }
    for (auto& w : m_waves)
        if (!w->HasAttachedFile() && orbi::SamePath(w->GetVoxPath(), target))
            w->SetVoxPath(target.c_str());
    for (const WrittenWave& ww : written) {
        ww.wave->SetWavPath("", 0);
        ww.wave->SetVoxPath(target.c_str());
        ww.wave->SetOrbAddress(ww.orbAddress);
        ww.wave->SetDataAddress(ww.dataAddress);
        ww.wave->SetPoolOffset(ww.poolOffset);
        ww.wave->SetModified(0);
    }
    m_path = target;
    m_bDamaged = 0;
    return finish(1);
}

int CVoxFile::SaveInPlace(HMMIO h, const std::string& scratch, const std::string& target, std::int64_t programEnd)
{
    auto discard = [&] {
        ::unlink(scratch.c_str());
        return 0;
    };
    // 13-14. The new tail (loading requirements, fingerprints) follows the program data
    // in the new file; in the target it will follow the stored pool.
    Report(100, "Adding version 2 info");
    if (!SaveLoadingRequirements(h, target)) {
        ReportWriteFailure(target);
        return discard();
    }
    MMCKINFO crc{};
    if (!RiffCreateChunk(h, &crc, k3crc) || !SaveCrcPool(h) || !RiffCloseChunk(h, &crc)) {
        ReportWriteFailure(target);
        return discard();
    }
    const std::int64_t scratchEnd = mmioSeek(h, 0, SEEK_CUR);
    if (mmioClose(h) != MMSYSERR_NOERROR) {
        ShowWriteFailure("File write error", target);
        return discard();
    }

    // 12. The stored pool: from the end of the program data, the next "ptbl" and the next
    // LIST "wvpl" after it. Nothing of the target has changed yet.
    HMMIO t = mmioOpen(target.c_str(), MMIO_READ);
    if (!t) {
        MessageBoxNoOwnerString("Error opening " + target);
        return discard();
    }
    MMCKINFO stored{};
    stored.fccType = kDls;
    std::int64_t poolEnd = -1;
    auto locate = [&](const char* text, FOURCC id, FOURCC type, DWORD expected) {
        const std::int64_t from = mmioSeek(t, 0, SEEK_CUR);
        MMCKINFO ck{};
        ck.ckid = id;
        ck.fccType = type;
        if (mmioDescend(t, &ck, &stored, type ? MMIO_FINDLIST : MMIO_FINDCHUNK) == MMSYSERR_NOERROR &&
            mmioAscend(t, &ck, 0) == MMSYSERR_NOERROR)
            return true;
        std::string message = text;
        MakeLocateMessage(message, t, static_cast<DWORD>(from), expected);
        MessageBoxNoOwnerString(message);
        return false;
    };
    const bool found = mmioDescend(t, &stored, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR &&
                       mmioSeek(t, programEnd, SEEK_SET) == programEnd &&
                       locate("Error locating ptbl start.", kPtbl, 0, m_poolTableOffset) &&
                       locate("Error locating wvpl start.", FOURCC_LIST, kWvpl, 0);
    if (found)
        poolEnd = mmioSeek(t, 0, SEEK_CUR);
    const std::int64_t oldSize = mmioFileSize(t);
    mmioClose(t);
    if (!found)
        return discard();

    // 15. The form's size, then the change itself: the program data over the stored one,
    // the new tail after the pool, the file cut (or grown) to its new end.
    const std::int64_t tail = scratchEnd - programEnd;
    const std::int64_t newSize = poolEnd + tail;
    if (newSize - 8 > 0xFFFFFFFFll) {
        MessageBoxNoOwner("Error closing main RIFF chunk");
        return discard();
    }
    HMMIO fix = mmioOpen(scratch.c_str(), MMIO_READWRITE);
    BYTE formSize[4];
    PutU32(formSize, static_cast<DWORD>(newSize - 8));
    const bool fixed = fix && mmioSeek(fix, 4, SEEK_SET) == 4 && mmioWrite(fix, formSize, 4) == 4;
    if (mmioClose(fix) != MMSYSERR_NOERROR || !fixed) {
        MessageBoxNoOwner("Error closing main RIFF chunk");
        return discard();
    }
    // The journal holds every byte that changes; the file may grow by the tail.
    const std::int64_t journal = programEnd + std::max<std::int64_t>(oldSize - poolEnd, 0) + kJournalOverheadBytes;
    if (!RoomForWrite(target, journal + std::max<std::int64_t>(newSize - oldSize, 0)))
        return discard();
    const std::vector<orbi::riff::RangeCopy> copies = {
        {4, 4, 4}, {kFormHeaderBytes, kFormHeaderBytes, programEnd - kFormHeaderBytes}, {poolEnd, programEnd, tail}};
    const orbi::riff::UpdateResult result = orbi::riff::UpdateInPlace(target, scratch, copies, newSize);
    discard();
    if (result == orbi::riff::UpdateResult::kPending) {
        MessageBoxNoOwnerString("File write error.  " + target +
                                " could not be put back as it was at once; it will be when it is next opened.");
        return 0;
    }
    if (result != orbi::riff::UpdateResult::kDone) {
        MessageBoxNoOwnerString("File write error.  " + target + " is unchanged.");
        return 0;
    }
    m_path = target;
    m_bDamaged = 0;
    return 1;
}

int CVoxFile::AppendCrcChunk(const char* path)
{
    const std::string file = path ? path : "";
    if (!vox::RecoverInterruptedSave(file))
        return 0;
    HMMIO h = mmioOpen(file.c_str(), MMIO_READ);
    if (!h) {
        MessageBoxNoOwnerString("Error opening " + file);
        return 0;
    }
    auto refuse = [&](const char* message) {
        mmioClose(h);
        MessageBoxNoOwner(message);
        return 0;
    };
    MMCKINFO form{};
    form.fccType = kDls;
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
        return refuse("Location error: CRCs will not be added to file.");
    if (form.cksize < 4)
        return refuse("File parsing error: CRCs will not be added to file.");
    const std::int64_t end = static_cast<std::int64_t>(form.cksize) + 8;
    if (mmioSeek(h, static_cast<std::int64_t>(form.cksize) - 4, SEEK_CUR) != end)
        return refuse("Seek error: CRCs will not be added to file.");
    const std::int64_t oldSize = mmioFileSize(h);
    mmioClose(h);

    // The chunk and the form's new size are written into a file of their own first; the
    // file then changes in place through a journal, so it is never left half changed.
    std::string scratch;
    HMMIO s = vox::OpenReplacementFile(file, scratch);
    if (!s)
        return 0;
    MMCKINFO crc{};
    if (!RiffCreateChunk(s, &crc, k3crc) || !SaveCrcPool(s) || !RiffCloseChunk(s, &crc)) {
        ::unlink(scratch.c_str());
        ReportWriteFailure(file);
        return 0;
    }
    const std::int64_t chunkBytes = mmioSeek(s, 0, SEEK_CUR);
    BYTE formSize[4];
    PutU32(formSize, static_cast<DWORD>(end + chunkBytes - 8));
    const bool written = end + chunkBytes - 8 <= 0xFFFFFFFFll && mmioWrite(s, formSize, 4) == 4;
    if (mmioClose(s) != MMSYSERR_NOERROR || !written ||
        orbi::riff::UpdateInPlace(file, scratch, {{end, 0, chunkBytes}, {4, chunkBytes, 4}},
                                  std::max(oldSize, end + chunkBytes)) != orbi::riff::UpdateResult::kDone) {
        ::unlink(scratch.c_str());
        MessageBoxNoOwner("Location error after adding CRCs.");
        return 0;
    }
    ::unlink(scratch.c_str());
    return 1;
}
