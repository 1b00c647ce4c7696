// Wavesets: the waves that chosen instruments use, with the names of their groups, in one
// flat file the editor reads back when it pastes the instruments into another file.
//
//   u32 G; G x u32 group index; G x 64-byte group name; u32 W;
//   W x {u32 pool index, u32 fingerprint, u32 group, u32 offset of the embedded chunk};
//   W bodies: a chunk "wave" holding the wave's chunks (embedded mode), or a 261-byte
//   field with the path of a temporary WAV file, all zeros for a wave the receiving
//   file already holds.
#include <algorithm>
#include <cstring>
#include <map>
#include <unistd.h>

#include "instfile/fileops.h"
#include "instfile/instrument.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/riff/write_error.h"

using orbi::riff::PutU32;

namespace {

constexpr DWORD kEntryBytes = 16;
constexpr std::size_t kPathFieldBytes = 261;
constexpr FOURCC kWaveChunk = mmioFOURCC('w', 'a', 'v', 'e');
constexpr char kWriteError[] = "Error writing waveset to clipboard";

bool Put(HMMIO h, const void* bytes, std::size_t count)
{
    return mmioWrite(h, bytes, static_cast<LONG>(count)) == static_cast<LONG>(count);
}

bool PutU32At(HMMIO h, DWORD value)
{
    BYTE b[4];
    PutU32(b, value);
    return Put(h, b, sizeof b);
}

// `waves`: key -> wave, written in key order. `fileForm`: the file's writers report a
// failed "wave" chunk themselves; the instrument's goes through the chunk helpers, which
// report it.
int WriteWavesOf(const std::map<ULONG, CVoxWave*>& waves, CVoxFile* file, int mode, const char* path,
                 const CVoxFile* receiving, ProgressCallback callback, void* user, bool fileForm)
{
    // 1. The groups of the waves, by group index.
    std::map<int, std::string> groups;
    for (const auto& [key, wave] : waves) {
        const int group = wave->GetGroup();
        if (!groups.count(group)) {
            const char* name = file->GetWaveGroupName(group);
            groups[group] = name ? name : "";
        }
    }

    // 2. A new file beside the target, which takes its name once complete.
    const std::string target = path ? path : "";
    std::string scratch;
    orbi::riff::ClearLastWriteError();
    HMMIO h = vox::OpenReplacementFile(target, scratch);
    if (!h)
        return 0;
    std::vector<std::string> temporaries;
    // Nothing of a failed or cancelled write stays: the scratch file and the WAV files.
    auto fail = [&](bool streamOpen, const char* message) {
        if (streamOpen)
            mmioClose(h);
        if (message)
            MessageBoxNoOwner(message);
        ::unlink(scratch.c_str());
        for (const std::string& t : temporaries)
            ::unlink(t.c_str());
        return 0;
    };
    // A chunk helper or a wave's writer failed: it has closed the file and shown its other
    // failures; a failed write is named here, once.
    auto helperFailed = [&] {
        if (orbi::riff::LastWriteError() != 0)
            ShowWriteFailure(kWriteError, target);
        return fail(false, nullptr);
    };

    // 3-4. Groups, the wave count, room for the entries.
    bool ok = PutU32At(h, static_cast<DWORD>(groups.size()));
    for (const auto& [index, name] : groups)
        ok = ok && PutU32At(h, static_cast<DWORD>(index));
    for (const auto& [index, name] : groups) {
        BYTE field[kWaveGroupNameChars] = {};
        std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), sizeof field));
        ok = ok && Put(h, field, sizeof field);
    }
    const DWORD w = static_cast<DWORD>(waves.size());
    ok = ok && PutU32At(h, w);
    const std::int64_t table = mmioSeek(h, 0, SEEK_CUR);
    std::vector<BYTE> entries(kEntryBytes * w, 0);
    ok = ok && Put(h, entries.data(), entries.size());
    if (!ok)
        return fail(true, kWriteError);

    // 5. The waves.
    DWORD i = 0;
    for (const auto& [index, wave] : waves) {
        BYTE* entry = &entries[kEntryBytes * i];
        PutU32(entry, index);
        PutU32(entry + 4, wave->GetFingerprint());
        PutU32(entry + 8, static_cast<DWORD>(wave->GetGroup()));
        if (mode == kWavesetEmbedded) {
            const std::int64_t at = mmioSeek(h, 0, SEEK_CUR);
            PutU32(entry + 12, static_cast<DWORD>(at));
            MMCKINFO ck{};
            if (fileForm) {
                ck.ckid = kWaveChunk;
                if (mmioCreateChunk(h, &ck, 0) != MMSYSERR_NOERROR)
                    return fail(true, kWriteError);
            } else if (!RiffCreateChunk(h, &ck, kWaveChunk)) {
                return helperFailed();
            }
            if (!wave->SaveRiff(h, 0, 0, 0))
                return helperFailed();
            if (fileForm) {
                if (mmioAscend(h, &ck, 0) != MMSYSERR_NOERROR)
                    return fail(true, kWriteError);
            } else if (!RiffCloseChunk(h, &ck)) {
                return helperFailed();
            }
        } else {
            char field[kPathFieldBytes] = {};
            if (!receiving || receiving->GetMatchingWave(wave->GetFingerprint()) < 0) {
                std::string name;
                if (!CVoxFile::GetTempFilespec(name, wave->IsCompressed() ? "dxl" : "wav"))
                    return fail(true, "Unable to find a name for the temp file.");
                temporaries.push_back(name);
                // SaveWaveFile reports its own failures.
                if (!wave->SaveWaveFile(name.c_str(), 0, 0))
                    return fail(true, nullptr);
                if (!orbi::CopyPathToField(field, sizeof field, name))
                    return fail(true, kWriteError);
            }
            if (!Put(h, field, sizeof field))
                return fail(true, kWriteError);
        }
        if (callback && callback(static_cast<int>(static_cast<std::uint64_t>(i) * 100 / w), wave->GetName(), user))
            return fail(true, nullptr);
        ++i;
    }

    // 6. The entries, then the file takes the target's name.
    ok = mmioSeek(h, table, SEEK_SET) == table && Put(h, entries.data(), entries.size());
    ok = mmioClose(h) == MMSYSERR_NOERROR && ok;
    if (!ok)
        return fail(false, kWriteError);
    if (!orbi::riff::ReplaceFile(scratch, target)) {
        MessageBoxNoOwnerString("Error opening " + target);
        return helperFailed();
    }
    return 1;
}

// The waves the instruments use, each once, keyed by pool index.
std::map<ULONG, CVoxWave*> WavesOf(const std::vector<const CVoxInstrument*>& instruments, const CVoxFile* file)
{
    std::map<ULONG, CVoxWave*> waves;
    for (const CVoxInstrument* inst : instruments)
        for (int r = 0; inst && r < inst->GetRegionCount(); ++r)
            inst->GetRegion(r)->BuildWaveMap(waves, file);
    return waves;
}

}  // namespace

int CVoxFile::WriteWaveset(int count, const int* indexes, int mode, const char* path, const CVoxFile* receiving,
                           ProgressCallback callback, void* user)
{
    std::vector<const CVoxInstrument*> chosen;
    for (int k = 0; indexes && k < count; ++k)
        if (const CVoxInstrument* inst = GetInstrument(indexes[k]))
            chosen.push_back(inst);
    return WriteWavesOf(WavesOf(chosen, this), this, mode, path, receiving, callback, user, true);
}

int CVoxFile::WriteWaveList(int count, const int* waveIndexes, int mode, const char* path, const CVoxFile* receiving,
                            ProgressCallback callback, void* user)
{
    std::map<ULONG, CVoxWave*> waves;
    ULONG key = 0;
    for (int k = 0; waveIndexes && k < count; ++k) {
        CVoxWave* wave = GetWave(waveIndexes[k]);
        if (wave && !wave->IsDeleted())
            waves[key++] = wave;
    }
    return WriteWavesOf(waves, this, mode, path, receiving, callback, user, true);
}

int CVoxInstrument::WriteWaveset(CVoxFile* file, int mode, const char* path, const CVoxFile* receiving,
                                 ProgressCallback callback, void* user)
{
    return WriteWavesOf(WavesOf({this}, file), file, mode, path, receiving, callback, user, false);
}
