// Articulation files: the instruments of a file without its waves, with the fingerprints
// of the pool they were built against.
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "instfile/chunkids.h"
#include "instfile/damage.h"
#include "instfile/fileops.h"
#include "instfile/instrument.h"
#include "instfile/orbformat.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/riff/write_error.h"

using orbi::riff::GetU32;
using orbi::riff::PutU32;

using namespace vox::chunk;

namespace {

constexpr DWORD kMaxXrefBytes = 65535;
constexpr DWORD kXrefEntryBytes = 4;

}  // namespace

int CVoxFile::SaveArtFile(const char* path)
{
    // 1. A new file beside the target, which takes the target's name once complete.
    const std::string target = path ? path : "";
    std::string scratch;
    orbi::riff::ClearLastWriteError();
    HMMIO h = vox::OpenReplacementFile(target, scratch);
    if (!h)
        return 0;
    auto discard = [&] {
        ::unlink(scratch.c_str());
        return 0;
    };
    // A failed write is named with the file and the reason it met, once; another failure
    // keeps its own text (none: a chunk helper has shown it).
    auto fail = [&](const char* what) {
        if (orbi::riff::LastWriteError() != 0)
            ShowWriteFailure("File write error", target);
        else if (what)
            MessageBoxNoOwner(what);
        return discard();
    };

    // 2. File information.
    vox::StampWriterInfo(m_info);

    // 3-5. The form, the instruments and the fingerprints of the stored waves.
    MMCKINFO form{};
    form.fccType = kArtForm;
    if (mmioCreateChunk(h, &form, MMIO_CREATERIFF) != MMSYSERR_NOERROR) {
        mmioClose(h);
        return fail("Error creating chunk");
    }
    std::vector<BYTE> xref;
    for (const auto& w : m_waves) {
        if (w->IsDeleted())
            continue;
        BYTE entry[kXrefEntryBytes];
        PutU32(entry, w->GetFingerprint());
        xref.insert(xref.end(), entry, entry + kXrefEntryBytes);
    }
    // The chunk helpers close the stream when they fail.
    if (!SaveInstPool(h) || !RiffWriteDataChunk(h, kXref, xref.data(), static_cast<DWORD>(xref.size())))
        return fail(nullptr);

    // 6. Close the form and the file; the new file takes the target's name.
    if (mmioAscend(h, &form, 0) != MMSYSERR_NOERROR) {
        mmioClose(h);
        return fail("Error closing main RIFF chunk");
    }
    if (mmioClose(h) != MMSYSERR_NOERROR || !orbi::riff::ReplaceFile(scratch, target))
        return fail("Error closing file");
    return 1;
}

int CVoxFile::LoadArtFile(const char* path)
{
    // 1-3. The file and its form. Nothing of this object changes until the file has
    // been read whole: its instruments, strings and identifier go into a scratch object.
    const std::string file = path ? path : "";
    HMMIO h = mmioOpen(file.c_str(), MMIO_READ);
    if (!h) {
        MessageBoxNoOwnerString("Error opening " + file);
        return 0;
    }
    MMCKINFO form{};
    form.fccType = kArtForm;
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
        MessageBoxNoOwner("Not a Corvane articulation file.");
        mmioClose(h);
        return 0;
    }

    // A damaged file is refused whole: importing part of it would drop instruments.
    if (const std::vector<MMFAULT> faults = mmioCheckTree(h, &form); !faults.empty()) {
        mmioClose(h);
        MessageBoxNoOwnerString(vox::DamageMessage({vox::DescribeFault(faults.front()), "Nothing was imported"}));
        return 0;
    }

    // 4. The chunk log.
    OpenChunkLog(file.c_str());
    if (m_bLogRequested)
        LogChunk(&form);

    // 5. The top-level chunks.
    CVoxFile read;
    std::copy(std::begin(m_info), std::end(m_info), std::begin(read.m_info));
    read.m_fileId = m_fileId;
    std::copy(std::begin(m_version), std::end(m_version), std::begin(read.m_version));
    std::vector<DWORD> xref;
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, &form, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == FOURCC_LIST && ck.fccType == kInfo) {
            read.ParseInfo(h, &ck, nullptr);
        } else if (ck.ckid == FOURCC_LIST && ck.fccType == kLins) {
            m_bHas3dnlChunkBug = 0;
            read.LoadInstPool(h, &ck);
            m_bHas3dnlChunkBug = 0;
        } else if (ck.ckid == kDlid) {
            BYTE b[16];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            read.m_fileId = orbi::GuidFromBytes(b);
        } else if (ck.ckid == kXref) {
            if (ck.cksize <= kMaxXrefBytes && ck.cksize % kXrefEntryBytes == 0) {
                std::vector<BYTE> bytes(ck.cksize);
                RiffReadChunkData(h, bytes.data(), ck.cksize, ck.cksize);
                xref.resize(ck.cksize / kXrefEntryBytes);
                for (std::size_t i = 0; i < xref.size(); ++i)
                    xref[i] = GetU32(&bytes[i * kXrefEntryBytes]);
            }
        } else if (ck.ckid == kVers) {
            BYTE b[8];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            read.m_version[0] = GetU32(b);
            read.m_version[1] = GetU32(b + 4);
            if (read.m_version[0] > vox::kMaxReadableVersion) {
                MessageBoxNoOwnerString(vox::NewerVersionMessage(read.m_version[0]));
                mmioClose(h);
                CloseChunkLog();
                return 0;
            }
        }
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }

    // 6-7. The file read, the object takes the instruments, strings and identifier.
    mmioClose(h);
    CloseChunkLog();
    m_instruments = std::move(read.m_instruments);
    std::copy(std::begin(read.m_info), std::end(read.m_info), std::begin(m_info));
    m_fileId = read.m_fileId;
    std::copy(std::begin(read.m_version), std::end(read.m_version), std::begin(m_version));
    SetModified(1, 0);

    // 8-11. How far the pools agree.
    const std::size_t e = xref.size();
    const std::size_t p = m_waves.size();
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < std::min(e, p); ++i)
        if (m_waves[i]->GetFingerprint() != xref[i])
            ++mismatches;
    const std::size_t extra = e > p ? e - p : 0;
    const std::size_t total = mismatches + extra;
    std::string message;
    if (total > 0) {
        const int match = 100 - static_cast<int>(total * 100 / e);
        message = "Note: the instruments you are importing were saved from a file "
                  "whose wave pool does not exactly match the current wave pool.  "
                  "(About " + std::to_string(match) + "% of the waves in the two pools match.)  ";
    }
    if (FixBadWaveLinks() > 0)
        message += "\n\nThe imported instruments were built against a wave pool "
                   "that contained " + std::to_string(extra) + " more waves than the current pool.  "
                   "This means that some regions will need to be remapped, "
                   "with unpredictable results.";
    if (!message.empty())
        MessageBoxNoOwnerString(message);
    return 1;
}
