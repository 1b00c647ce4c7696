// Reading an Orb file into a CVoxFile.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "instfile/chunkids.h"
#include "instfile/damage.h"
#include "instfile/fileops.h"
#include "instfile/instrument.h"
#include "instfile/orbformat.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"

using orbi::riff::GetU32;

using namespace vox::chunk;

namespace {

constexpr DWORD kInfoListSize = 3340;
constexpr int kMaxInfoRead = 1024;
// Files with either of these version numbers are given the writer mark at the end of LoadFromFile,
// so the test of the mark does not set them modified.
constexpr DWORD kOldVersionA = 0x5E;
constexpr DWORD kOldVersionB = 0x00010000;
// Used for the progress display until a "ptbl" chunk gives the real count.
constexpr int kDefaultExpectedWaves = 100;
// An entry is a flag followed by the fingerprint, 4 bytes each.
constexpr DWORD kCrcEntryBytes = 8;
constexpr char kSoftwareStudio[] = "OrbiStudio Instrument Editor";
constexpr char kSoftwareSampler[] = "OrbiSampler Instrument Editor";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The suffix must be passed in lower case, since only the path's tail is lowered: "Piano.SF2"
// matches ".sf2".
bool EndsWithNoCase(const std::string& path, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (path.size() <= 3 || path.size() < n)
        return false;
    std::string tail = path.substr(path.size() - n);
    LowerCaseString(tail.data());
    return tail == suffix;
}

// Rewrites a zero form size as the file length - 8. False when anything fails.
bool RepairFormSize(const std::string& path)
{
    HMMIO h = mmioOpen(path.c_str(), MMIO_READWRITE);
    if (!h)
        return false;
    const std::int64_t length = mmioFileSize(h);
    // The new size has to fit the 32-bit field at offset 4, and the file must at least hold a form
    // header. A file of 1000 bytes gets 992.
    bool ok = length >= 12 && length - 8 <= 0xFFFFFFFFll && mmioSeek(h, 4, SEEK_SET) == 4;
    if (ok) {
        BYTE size[4];
        orbi::riff::PutU32(size, static_cast<DWORD>(length - 8));
        ok = mmioWrite(h, size, 4) == 4;
    }
    // The stream is closed whether or not the write worked, and a failing close makes the repair
    // fail as well.
    return mmioClose(h) == MMSYSERR_NOERROR && ok;
}

// The form header as stored: id, size and type of the first 12 bytes.
bool ReadFormHeader(HMMIO h, FOURCC& id, DWORD& size, FOURCC& type)
{
    BYTE b[12];
    if (mmioSeek(h, 0, SEEK_SET) != 0 || mmioRead(h, b, sizeof b) != static_cast<LONG>(sizeof b))
        return false;
    id = GetU32(b);
    size = GetU32(b + 4);
    type = GetU32(b + 8);
    // Back to the start, so that the caller's descent finds the form itself and not its first
    // chunk.
    mmioSeek(h, 0, SEEK_SET);
    return true;
}

// A placeholder that keeps the pool index of a wave that could not be read.
void AddLostWave(CVoxFile& file, const std::string& path)
{
    // AddWave returns the number that goes into the name, so the wave joins the pool before it is
    // named. The modified mark is cleared last, after the setters, so that a placeholder does not
    // count as a change.
    auto* placeholder = new CVoxWave;
    placeholder->SetDeleted(1);
    placeholder->SetVoxPath(path.c_str());
    placeholder->SetName(("Wave " + std::to_string(file.AddWave(placeholder))).c_str());
    placeholder->SetModified(0);
}

bool IsList(const MMCKINFO& ck, FOURCC type) { return ck.ckid == FOURCC_LIST && ck.fccType == type; }

// Whether LIST "lins" stands at the top level of the form before `offset`.
bool InstrumentListBefore(HMMIO h, const MMCKINFO& form, std::int64_t offset)
{
    // FirstFatal calls this between other uses of the stream, so the position is put back at the
    // end.
    const std::int64_t pos = mmioSeek(h, 0, SEEK_CUR);
    mmioSeek(h, static_cast<std::int64_t>(form.dwDataOffset) + 4, SEEK_SET);
    bool found = false;
    MMCKINFO ck{};
    // dwDataOffset - 8 is where the chunk's header begins. The walk ends at the first chunk that
    // starts at or after `offset`, so a list standing later does not count.
    while (!found && mmioDescend(h, &ck, &form, 0) == MMSYSERR_NOERROR && ck.dwDataOffset - 8 < offset) {
        found = IsList(ck, vox::chunk::kLins);
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    mmioSeek(h, pos, SEEK_SET);
    return found;
}

// The first damaged place that loses program data: anything inside the instrument list,
// the file information or the wave groups, one of those (or "vers", "colh", "dlid")
// itself, and any damage at the top level before the instrument list.
const MMFAULT* FirstFatal(HMMIO h, const MMCKINFO& form, const std::vector<MMFAULT>& faults)
{
    using namespace vox::chunk;
    auto program = [](FOURCC id, FOURCC type) {
        return (id == FOURCC_LIST && (type == kLins || type == kInfo || type == k3gri)) || id == kVers ||
               id == kColh || id == kDlid;
    };
    for (const MMFAULT& f : faults) {
        if (f.within.size() >= 2) {
            // Here within[0] is the form and within[1] the top-level chunk around the damage.
            // Damage inside another chunk, such as the wave pool, is not fatal: LoadWavePool puts
            // placeholders where waves were lost.
            if (program(f.within[1].ck.ckid, f.within[1].ck.fccType))
                return &f;
        } else if (program(f.ckid, f.fccType) || !InstrumentListBefore(h, form, f.offset)) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace

// --- Steps --------------------------------------------------------------------------------

int CVoxFile::ParseInfo(HMMIO h, const MMCKINFO* list, sfVersionTag* version)
{
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        // The version is optional: LoadFromFile passes null, and "ifil" is then passed over.
        if (ck.ckid == kIfil && version) {
            BYTE b[4];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            version->wMajor = orbi::riff::GetU16(b);
            version->wMinor = orbi::riff::GetU16(b + 2);
        }
        for (int i = 0; i < kInfoStringCount; ++i)
            if (ck.ckid == vox::kInfoIds[i])
                RiffReadStringChunk(h, m_info[i], kMaxInfoRead, ck.cksize);
        // Ascending skips whatever was left unread, so the next descent starts at the next chunk
        // of the list even when this one was not recognised.
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    return 1;
}

int CVoxFile::ParseGroupInfo(HMMIO h, const MMCKINFO* list)
{
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == FOURCC_LIST && ck.fccType == k3gnl)
            ParseGroupNames(h, &ck);
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    return 1;
}

// Groups are numbered by the order of their name chunks. The index moves on only for "3gnm", so a
// chunk of another kind leaves no gap in the numbers.
int CVoxFile::ParseGroupNames(HMMIO h, const MMCKINFO* list)
{
    int index = 0;
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == k3gnm) {
            std::string name;
            RiffReadStringChunk(h, name, kWaveGroupNameChars, ck.cksize);
            SetWaveGroupName(index++, name.c_str());
        }
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    return 1;
}

int CVoxFile::LoadInstPool(HMMIO h, const MMCKINFO* list)
{
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == FOURCC_LIST && ck.fccType == kIns) {
            // Counted before loading, so an instrument that cannot be read still counts as present
            // when LoadFromFile compares the lists with "colh"; its failure is told separately.
            const int number = ++m_read.instrumentLists;
            auto instrument = std::make_unique<CVoxInstrument>();
            // The flag goes in by address, so an instrument can change the 1 that LoadFromFile
            // set. LoadWave and the end of the load read it afterwards.
            const int loaded = instrument->Load(h, &ck, &m_bPlainDls);
            // What its header says it holds against what was read: any difference is damage.
            const std::string named = "Instrument " + std::to_string(number) + " (\"" + instrument->GetName() + "\")";
            for (const std::string& lost : instrument->RegionsLost())
                m_read.instrumentDamage.push_back(named + ", " + lost + "; the region was left out");
            // At most one of these sentences is added. A difference in the region count is told
            // only when no lost region already explains it: a header that gives 5 regions with 4
            // read, and none reported lost, yields the count sentence.
            if (!loaded)
                m_read.instrumentDamage.push_back(named + " could not be read");
            else if (!instrument->HeaderRead())
                m_read.instrumentDamage.push_back(named + " has no whole header");
            else if (instrument->RegionsLost().empty() &&
                     instrument->DeclaredRegions() != static_cast<DWORD>(instrument->RegionListsRead()))
                m_read.instrumentDamage.push_back(named + ": its header gives " +
                                                  std::to_string(instrument->DeclaredRegions()) + " regions, " +
                                                  std::to_string(instrument->RegionListsRead()) + " were read");
            // An instrument that failed to load is destroyed with its unique_ptr; a loaded one is
            // handed to AddInstrument.
            if (loaded) {
                m_bIrregular |= instrument->IsIrregular();
                AddInstrument(instrument.release(), 1);
            }
        }
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    return 1;
}

// Regions name waves by their place in the pool, so a list found here takes up one place whether
// or not it can be read. expectedCount serves the progress display only; it does not limit the
// walk.
int CVoxFile::LoadWavePool(HMMIO h, const MMCKINFO* list, int expectedCount)
{
    MMCKINFO ck{};
    MMRESULT walk;
    while ((walk = mmioDescend(h, &ck, list, 0)) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == FOURCC_LIST && ck.fccType == kWave) {
            // LoadWave only ever sets this mark, so it is cleared first; otherwise damage in an
            // earlier wave would be counted against this one.
            m_read.waveDamaged = false;
            CVoxWave* wave = LoadWave(h, &ck);
            if (!wave) {
                // A wave without format or data, or a damaged one, keeps its place, so
                // later pool indexes still name their waves; it is not stored again.
                wave = new CVoxWave;
                wave->SetDeleted(1);
                if (m_read.waveDamaged)
                    ++m_read.lostWaves;
                else
                    m_bIrregular = 1;
            }
            wave->SetVoxPath(m_path.c_str());
            // The name and the progress both need the number AddWave returns, so an unnamed wave
            // gets its "Wave n" name only after it has joined the pool.
            const int k = AddWave(wave);
            if (!*wave->GetName())
                wave->SetName(("Wave " + std::to_string(k)).c_str());
            wave->SetModified(0);
            Report(vox::Percent(k, expectedCount), wave->GetName());
        } else if (ck.ckid == FOURCC_LIST) {
            // A list of another kind where a wave stands (a damaged type): the wave is lost,
            // its place kept.
            AddLostWave(*this, m_path);
            ++m_read.lostWaves;
        }
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    // The walk stopped at a damaged chunk, which the tree check has already described.
    // LoadFromFile then leaves out its sentence about the pool table listing more waves than were
    // found.
    if (walk == MMIOERR_INVALIDFILE)
        m_read.poolEndedEarly = true;
    // This is where the list says it ends, not where the walk stopped: a list whose data starts at
    // 1000 with a size of 500 ends at 1500.
    const std::int64_t end = static_cast<std::int64_t>(list->dwDataOffset) + list->cksize;
    m_poolEndOffset = static_cast<DWORD>(end);
    return 1;
}

// k counts the recognised chunks and so gives the place each should have: "fmt " at 0, the INFO
// list at 1, "data" at 2, "smpl" at 3, then the optional ones. A chunk out of place or of an
// unusual size is still read but sets m_bIrregular. The caller owns the wave returned; null means
// that it is lost and waveDamaged is set.
CVoxWave* CVoxFile::LoadWave(HMMIO h, const MMCKINFO* list)
{
    auto wave = std::make_unique<CVoxWave>();
    // The address noted is that of the list's header, 8 bytes before its data.
    wave->SetOrbAddress(list->dwDataOffset - 8);
    bool haveFormat = false, haveData = false, havePitch = false;
    int k = 0;
    MMCKINFO ck{};
    MMRESULT walk;
    while ((walk = mmioDescend(h, &ck, list, 0)) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == kFmt) {
            if (ck.cksize != 16 || k != 0)
                m_bIrregular = 1;
            BYTE b[16];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            const PcmFormatChunk f = PcmFormatChunk::FromStoredBytes(b);
            wave->SetPcmFormat(&f, 16);
            haveFormat = true;
            ++k;
        } else if (ck.ckid == FOURCC_LIST) {
            // A list of another type also moves k on, so the chunks after it count as out of place
            // too; its content is skipped.
            if (ck.cksize != 76 || k != 1 || ck.fccType != kInfo)
                m_bIrregular = 1;
            if (ck.fccType == kInfo) {
                char name[65];
                RiffReadInfoName(h, name, sizeof name, &ck);
                wave->SetName(name);
            }
            ++k;
        } else if (ck.ckid == kData) {
            if (k != 2)
                m_bIrregular = 1;
            // The samples are not read here. Their place and size are noted, and LoadFromFile
            // keeps the stream open for CalculateCRC.
            wave->SetDataSize(ck.cksize);
            wave->SetDataAddress(ck.dwDataOffset);
            haveData = true;
            ++k;
        } else if (ck.ckid == kSmpl) {
            if (ck.cksize != 60 || k != 3)
                m_bIrregular = 1;
            BYTE header[kSmplHeaderBytes];
            RiffReadChunkData(h, header, sizeof header, ck.cksize);
            havePitch = true;
            // Added in 64 bits so that neither a huge stored value nor a negative adjustment can
            // wrap before the clamp. With an adjustment of 0, a stored 200 becomes 127.
            const std::int64_t note =
                static_cast<std::int64_t>(GetU32(header + 12)) + CVoxWave::m_nUnityNoteAdjust;
            wave->SetUnityNote(static_cast<ULONG>(std::clamp<std::int64_t>(note, 0, 127)));
            wave->SetPitchFraction(GetU32(header + 16));
            wave->SetLoopCount(0);
            const DWORD stored = GetU32(header + 28);
            // The number of whole loops that really fit. The size is compared first because the
            // unsigned subtraction would wrap for a chunk shorter than its header. A stored count
            // of 5 with room for 2 reads 2.
            const DWORD room = ck.cksize > kSmplHeaderBytes ? (ck.cksize - kSmplHeaderBytes) / kSmplLoopBytes : 0;
            for (DWORD i = 0; i < std::min(stored, room); ++i) {
                auto loop = std::make_unique<CVoxLoop>();
                // A loop that cannot be read ends the loops; those read before it stay with the
                // wave.
                if (!loop->LoadSmpl(h))
                    break;
                wave->AddLoop(loop.release());
            }
            ++k;
        } else if (ck.ckid == kWsmp) {
            // A "wsmp" makes the file irregular wherever it stands, and k does not move on, so the
            // chunks after it are still judged by their usual places.
            m_bIrregular = 1;
            BYTE b[20];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            havePitch = true;
            const std::int64_t note =
                static_cast<std::int64_t>(orbi::riff::GetU16(b + 4)) + CVoxWave::m_nUnityNoteAdjust;
            // The fraction at offset 6 is signed: a stored 0xFFFF is taken as -1.
            wave->SetPitch(static_cast<ULONG>(std::clamp<std::int64_t>(note, 0, 127)),
                           static_cast<short>(orbi::riff::GetU16(b + 6)));
            const DWORD size = GetU32(b);
            const DWORD loops = GetU32(b + 16);
            // The header's own size says where the loops begin, but never before the 20 bytes
            // already read: a size of 24 starts them at 24, a size of 0 at 20.
            const DWORD start = std::max<DWORD>(size, 20);
            // A start beyond the chunk is not sought; the room below is then 0 and no loop is
            // read.
            if (ck.cksize >= start)
                mmioSeek(h, static_cast<std::int64_t>(ck.dwDataOffset) + start, SEEK_SET);
            const DWORD room = ck.cksize > start ? (ck.cksize - start) / kWsmpLoopBytes : 0;
            wave->SetLoopCount(0);
            for (DWORD i = 0; i < std::min(loops, room); ++i) {
                auto loop = std::make_unique<CVoxLoop>();
                if (!loop->LoadWsmp(h))
                    break;
                wave->AddLoop(loop.release());
            }
        } else if (ck.ckid == kKxav) {
            if (k != 4)
                m_bIrregular = 1;
            // An empty chunk still gets one byte, so that null can only mean that memory ran out.
            // In that case the chunk is passed over and the load goes on. Once SetKxavChunk has
            // the block, it is not freed here.
            auto* block = new (std::nothrow) unsigned char[ck.cksize ? ck.cksize : 1];
            if (block) {
                RiffReadChunkData(h, block, ck.cksize, ck.cksize);
                wave->SetKxavChunk(block, ck.cksize);
            }
            ++k;
        } else if (ck.ckid == k3gix) {
            // The group index is regular at place 5, after "kxav", or at place 4 when the wave is
            // not compressed and so has no such chunk before it.
            if (ck.cksize != 4 || (k != 5 && !(k == 4 && !wave->IsCompressed())))
                m_bIrregular = 1;
            BYTE b[4];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            wave->SetGroup(static_cast<int>(GetU32(b)));
            ++k;
        }
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    // A wave that a damaged chunk or the end of a cut file ends is not whole.
    if (walk == MMIOERR_INVALIDFILE || (list->dwFlags & MMIO_CUT)) {
        m_read.waveDamaged = true;
        return nullptr;
    }
    // Without its format or its data the wave cannot be read: it is lost, not irregular.
    if (!haveFormat || !haveData) {
        m_read.waveDamaged = true;
        const std::string name = wave->GetName();
        // The wave is not in the pool yet, so its number is one past the current count. When both
        // chunks are missing, the sentence names the format alone.
        m_read.waveDamage.push_back("Wave " + std::to_string(GetWaveCount() + 1) +
                                    (name.empty() ? std::string() : " (\"" + name + "\")") + ": " +
                                    vox::ChunkName(haveFormat ? kData : kFmt, 0) + " is missing");
        return nullptr;
    }
    // In a file of the system's own form every wave has its "smpl": without it (and without a
    // "wsmp" in its place) the wave's unity note and loops are lost; the wave is kept, told.
    if (!m_bPlainDls && !havePitch) {
        // This test relies on m_bPlainDls as the instruments left it, so it takes effect when the
        // instrument list stood before the wave pool.
        const std::string name = wave->GetName();
        m_read.waveDamage.push_back("Wave " + std::to_string(GetWaveCount() + 1) +
                                    (name.empty() ? std::string() : " (\"" + name + "\")") + ": " +
                                    vox::ChunkName(kSmpl, 0) + " is missing; its unity note and loops were not read");
    }
    wave->SetModified(0);
    return wave.release();
}

// --- Load ---------------------------------------------------------------------------------

int CVoxFile::Load(const char* path, ProgressCallback callback, void* user)
{
    // A non-empty object is refused before anything of it changes.
    if (!m_instruments.empty() || !m_waves.empty())
        return 0;
    // A null path is treated as an empty one.
    const std::string file = path ? path : "";
    m_path = file;
    m_bDamaged = 0;
    m_bNothingLost = 0;
    m_bNoStoredCrcs = 0;
    m_bCrcsComputed = 0;
    // A save of this file that never finished is undone first.
    if (!vox::RecoverInterruptedSave(file)) {
        m_bDamaged = 1;
        return 0;
    }
    // Opened only after the recovery, so the return above has no log to close; both ways out below
    // close it.
    CVoxFile::OpenChunkLog(file.c_str());

    // A SoundFont goes through its own reader, without the progress callback. The object is marked
    // modified whatever the result.
    if (EndsWithNoCase(file, ".sf2")) {
        const int result = LoadSoundFont2(file.c_str());
        SetModified(1, 0);
        if (result)
            m_path = file;
        CloseChunkLog();
        return result;
    }
    m_callback = callback;
    m_callbackUser = user;
    const int result = LoadFromFile(file);
    // The callback and its user pointer are held only for the duration of the load, so a later
    // Report cannot reach a caller that has gone.
    m_callback = nullptr;
    m_callbackUser = nullptr;
    CloseChunkLog();
    return result;
}

// Leaves the object empty, which Load demands of its next call. m_path and m_bDamaged are
// deliberately untouched here, so a failed load is still known to have damaged content behind its
// path.
void CVoxFile::Discard()
{
    m_instruments.clear();
    m_waves.clear();
    m_groupNames.clear();
    for (std::string& text : m_info)
        text.clear();
    m_fileId = GUID{};
    m_version[0] = m_version[1] = 0;
    ClearModified();
    m_bIrregular = 0;
}

// Takes over the stream and closes it, so the caller must return at once; the 0 is meant to be
// passed on as the result of the load. Sentences carry no full stop because DamageMessage adds it.
int CVoxFile::FailDamaged(HMMIO h, const std::vector<std::string>& sentences)
{
    mmioClose(h);
    Discard();
    m_bDamaged = 1;
    std::vector<std::string> all = sentences;
    all.push_back("It was not opened, so that nothing in it is lost");
    MessageBoxNoOwnerString(vox::DamageMessage(all));
    return 0;
}

// Goes in stages: the form's header, a check of the chunk tree, one walk over the top-level
// chunks, a comparison of the counts, the missing fingerprints, and last the modified marks.
// Sentences about damage gather in `findings` and are shown together. What FirstFatal picks, or an
// instrument list that is too short, ends the load through FailDamaged; other findings are told
// and the rest is read.
int CVoxFile::LoadFromFile(const std::string& file)
{
    HMMIO h = mmioOpen(file.c_str(), MMIO_READ);
    if (!h) {
        MessageBoxNoOwnerString("Error opening " + file);
        return 0;
    }
    // From here the file is there: a load that fails leaves the object marked, so that
    // a save over the file asks first.
    m_bDamaged = 1;
    FOURCC id = 0, type = 0;
    DWORD formSize = 0;
    // The header is read as raw bytes first, because a size of zero has to be seen as it is stored
    // before a descent works with it.
    const bool dls = ReadFormHeader(h, id, formSize, type) && id == FOURCC_RIFF && type == kDls;
    if (dls && formSize == 0) {
        // The reading stream is closed before RepairFormSize opens the file for writing. The
        // repaired file is then opened again and must show a proper form.
        mmioClose(h);
        h = RepairFormSize(file) ? mmioOpen(file.c_str(), MMIO_READ) : nullptr;
        MMCKINFO probe{};
        probe.fccType = kDls;
        if (!h || mmioDescend(h, &probe, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
            if (h)
                mmioClose(h);
            MessageBoxNoOwner("This file is damaged.  The attempt to repair it failed.");
            return 0;
        }
        // The probe has already moved into the form, so the stream goes back for the real descent
        // below.
        mmioSeek(h, 0, SEEK_SET);
        MessageBoxNoOwner("This file is damaged.  The editor will attempt to repair it.");
    }
    // A form that says more than the file holds: the file was cut; what lies before the
    // cut is read.
    std::vector<std::string> findings;
    const std::int64_t fileSize = mmioFileSize(h);
    // formSize still holds the stored value, so a file repaired above (0) is left out. A stored
    // size of 10000 in a file of 6000 bytes is a cut, since 10008 is more than 6000.
    if (dls && formSize != 0 && 8 + static_cast<std::int64_t>(formSize) > fileSize) {
        mmioAcceptCut(h, true);
        findings.push_back("The file is shorter than it says: its header gives " +
                           std::to_string(8 + static_cast<std::int64_t>(formSize)) + " bytes, the file holds " +
                           std::to_string(fileSize));
    }
    MMCKINFO form{};
    form.fccType = kDls;
    // A file whose header did not qualify as `dls` also arrives here and gets this message.
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
        mmioClose(h);
        MessageBoxNoOwner("Not a Corvane instrument file.");
        return 0;
    }

    // The chunk tree is checked whole before anything is read. Sizes of the pool table
    // and of the wave pool list that the file itself shows to be wrong are corrected.
    // A correction already told is not made again, so the rounds end.
    std::vector<MMFAULT> faults = mmioCheckTree(h, &form);
    for (bool corrected = true; corrected && !faults.empty();) {
        corrected = false;
        // A whole round of corrections is made before the tree is checked again, because the new
        // check replaces the list being walked and may show faults that the wrong sizes had
        // hidden.
        for (const MMFAULT& f : faults) {
            const std::string note = vox::CorrectPoolSize(h, form, f);
            if (!note.empty() && std::find(findings.begin(), findings.end(), note) == findings.end()) {
                findings.push_back(note);
                corrected = true;
            }
        }
        if (corrected)
            faults = mmioCheckTree(h, &form);
    }
    // Judged after the corrections, so a wrong pool size that could be mended no longer counts.
    // The corrections made so far are told along with the fatal fault.
    if (const MMFAULT* fatal = FirstFatal(h, form, faults)) {
        findings.push_back(vox::DescribeFault(*fatal));
        return FailDamaged(h, findings);
    }
    // A cut of the form itself is left out, as the sentence about the file being shorter than it
    // says has already told it.
    for (const MMFAULT& f : faults)
        if (f.kind != MMFAULT_CUT || f.within.size() > 1 || f.ckid != FOURCC_RIFF)
            findings.push_back(vox::DescribeFault(f));
    // The notes are emptied before the walk, since LoadInstPool, LoadWavePool and LoadWave add to
    // them.
    m_read = ReadNotes{};
    m_read.strayLists = vox::StrayLists(h, form);
    findings.insert(findings.end(), m_read.strayLists.begin(), m_read.strayLists.end());

    if (m_bLogRequested)
        LogChunk(&form);
    m_bPlainDls = 1;
    m_bIrregular = 0;
    int expected = kDefaultExpectedWaves;
    bool sawInstruments = false, sawCrc = false, sawPoolTable = false, sawCount = false;
    DWORD declaredInstruments = 0;
    int poolTableCount = 0;
    Report(1, "Reading instrument pool");

    MMCKINFO ck{};
    // Chunks are taken in the order they stand, and some steps lean on earlier ones: fingerprints
    // need their waves, and the progress of the pool needs the count from "ptbl".
    while (mmioDescend(h, &ck, &form, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == FOURCC_LIST && ck.fccType == kInfo) {
            if (ck.cksize != kInfoListSize)
                m_bIrregular = 1;
            ParseInfo(h, &ck, nullptr);
        } else if (ck.ckid == FOURCC_LIST && ck.fccType == k3gri) {
            ParseGroupInfo(h, &ck);
        } else if (ck.ckid == FOURCC_LIST && (ck.fccType == kWvpl || ck.fccType == kDwpl)) {
            // Waves need a group to belong to, so a default is made when no group name has been
            // read before the pool.
            if (m_groupNames.empty())
                AddWaveGroup(kDefaultWaveGroupName);
            LoadWavePool(h, &ck, expected);
        } else if (ck.ckid == FOURCC_LIST && ck.fccType == kLins) {
            sawInstruments = true;
            // Cleared before and after, so that the flag speaks for this instrument list alone.
            m_bHas3dnlChunkBug = 0;
            LoadInstPool(h, &ck);
            if (m_bHas3dnlChunkBug)
                m_bIrregular = 1;
            m_bHas3dnlChunkBug = 0;
        } else if (ck.ckid == k3crc) {
            // A chunk cut short does not count as seen, so the message will say that fingerprints
            // were computed again.
            sawCrc = (ck.dwFlags & MMIO_CUT) == 0;
            const std::size_t n = m_waves.size();
            if (n >= 1) {
                // Entries match waves by position and the buffer is sized by the waves loaded so
                // far: 3 waves take 24 bytes. An entry is used only when its flag is 1; other
                // waves get their fingerprint computed later.
                std::vector<BYTE> entries(n * kCrcEntryBytes);
                RiffReadChunkData(h, entries.data(), static_cast<DWORD>(entries.size()), ck.cksize);
                for (std::size_t i = 0; i < n; ++i)
                    if (GetU32(&entries[i * kCrcEntryBytes]) == 1)
                        m_waves[i]->SetFingerprint(GetU32(&entries[i * kCrcEntryBytes + 4]));
            }
        } else if (ck.ckid == kDlid) {
            if (ck.cksize != 16) {
                MessageBoxNoOwner("* * * dlid chunk has unexpected size.");
                m_bIrregular = 1;
            }
            BYTE b[16];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            m_fileId = orbi::GuidFromBytes(b);
        } else if (ck.ckid == kColh) {
            if (ck.cksize != 4) {
                MessageBoxNoOwner("* * * colh chunk has unexpected size.");
                m_bIrregular = 1;
            }
            BYTE b[4];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            // Kept for the comparison after the walk. Without "colh" it stays 0 and sawCount
            // false, so neither comparison reports anything.
            declaredInstruments = GetU32(b);
            sawCount = true;
        } else if (ck.ckid == kPtbl) {
            m_poolTableOffset = ck.dwDataOffset - 8;
            BYTE b[8];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            const DWORD header = GetU32(b);
            // A header below 8 bytes has no room for the count, which is then taken as 0.
            DWORD count = header >= 8 ? GetU32(b + 4) : 0;
            // The entries themselves are not needed; a count past the chunk is cut to it.
            const DWORD room = ck.cksize > header && header >= 8 ? (ck.cksize - header) / 4 : 0;
            // With a chunk of 408 bytes and a header of 8 there is room for 100 entries, so a
            // count of 120 becomes 100.
            if (count > room) {
                count = room;
                m_bIrregular = 1;
            }
            // The limit keeps the count positive when it is stored as an int.
            expected = static_cast<int>(std::min<DWORD>(count, 0x7FFFFFFF));
            sawPoolTable = true;
            poolTableCount = expected;
        } else if (ck.ckid == kVers) {
            if (ck.cksize != 8) {
                MessageBoxNoOwner("* * * vers chunk has unexpected size.");
                m_bIrregular = 1;
            }
            BYTE b[8];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            m_version[0] = GetU32(b);
            m_version[1] = GetU32(b + 4);
            // What was read before this chunk is thrown away, but Discard leaves m_bDamaged at the
            // 1 set above, so the object stays marked.
            if (m_version[0] > vox::kMaxReadableVersion) {
                mmioClose(h);
                MessageBoxNoOwnerString(vox::NewerVersionMessage(m_version[0]));
                Discard();
                return 0;
            }
        }
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }

    // The counts the file gives: an instrument list shorter than "colh" says has lost
    // instruments (program data); a longer one is read whole and the count's error told.
    // A pool shorter than its table says has lost waves, whose places placeholders keep,
    // so that no region is pointed at another wave.
    if (m_read.instrumentLists < static_cast<std::int64_t>(declaredInstruments)) {
        findings.push_back(sawInstruments ? "The instrument list holds " + std::to_string(m_read.instrumentLists) +
                                                " instruments; the file says it holds " +
                                                std::to_string(declaredInstruments)
                                          : "The file says it holds " + std::to_string(declaredInstruments) +
                                                " instruments, and it has no instrument list (\"lins\")");
        return FailDamaged(h, findings);
    }
    // Needs sawCount, or a file without "colh" would be told that it holds more than 0
    // instruments.
    if (sawCount && m_read.instrumentLists > static_cast<std::int64_t>(declaredInstruments))
        findings.push_back("The instrument list holds " + std::to_string(m_read.instrumentLists) +
                           " instruments; the file says it holds " + std::to_string(declaredInstruments));
    findings.insert(findings.end(), m_read.instrumentDamage.begin(), m_read.instrumentDamage.end());
    findings.insert(findings.end(), m_read.waveDamage.begin(), m_read.waveDamage.end());
    // Taken before placeholders are added for the missing places, since the number lost is worked
    // out from it.
    const int found = GetWaveCount();
    if (sawPoolTable && found < poolTableCount) {
        if (!m_read.poolEndedEarly)
            findings.push_back("The pool table lists " + std::to_string(poolTableCount) + " waves; " +
                               std::to_string(found) + " were found");
        // A table of 10 with 7 waves found adds 3 placeholders, and lostWaves grows by 3.
        for (int k = found; k < poolTableCount; ++k)
            AddLostWave(*this, m_path);
        m_read.lostWaves += poolTableCount - found;
    }
    // Settled here because the sentences added below describe the outcome and are not damage in
    // themselves.
    const bool damaged = !findings.empty();
    bool nothingLost = false;
    if (damaged) {
        // Placeholders are included, so the message reads as lost waves out of the full pool.
        const int stored = GetWaveCount();
        if (m_read.lostWaves > 0)
            findings.push_back(std::to_string(m_read.lostWaves) + " of " + std::to_string(stored) +
                               " waves could not be read; the regions that use them have no wave now");
        else if (m_read.instrumentDamage.empty() && m_read.strayLists.empty() && m_read.waveDamage.empty()) {
            // Reached when the findings concern sizes or counts alone, for example a "colh" that
            // is too low while the instruments were read without damage.
            findings.push_back("Nothing that the file holds was lost");
            nothingLost = true;
        }
        if (!sawCrc && stored > 0)
            findings.push_back("The fingerprints of its waves were computed again");
        findings.push_back("Saving it over the original asks first; you can save it under a new name instead");
    }

    const int n = GetWaveCount();
    // Has to run before the loop that computes fingerprints, because afterwards computed ones
    // could not be told from stored ones. One live wave with a stored fingerprint is enough to
    // clear the flag; an empty pool leaves it at 1.
    m_bNoStoredCrcs = 1;
    for (const auto& w : m_waves)
        if (w->FingerprintValid() && !w->IsDeleted())
            m_bNoStoredCrcs = 0;
    for (int i = 0; i < n; ++i) {
        CVoxWave* w = m_waves[static_cast<std::size_t>(i)].get();
        if (!w->FingerprintValid() && !w->IsDeleted()) {
            // Reads through the open stream, which is why the file is closed only after this loop.
            w->CalculateCRC(h);
            m_bCrcsComputed = 1;
            Report(vox::Percent(i, n), "Computing acceleration tag");
        }
    }
    mmioClose(h);

    // Clears the marks left by reading. The SetModified calls below must come after it, or they
    // would be lost.
    ClearModified();
    // Replaces the 1 set when the file was opened: from here the load succeeds, and the mark says
    // whether there were findings.
    m_bDamaged = damaged ? 1 : 0;
    m_bNothingLost = nothingLost ? 1 : 0;
    if (damaged) {
        // The damage message says more than the irregular-structure one, and the file
        // is written whole (and only with the user's agreement) all the same.
        SetModified(1, 0);
        m_bIrregular = 0;
        MessageBoxNoOwnerString(vox::DamageMessage(findings));
    }
    if (m_bIrregular) {
        SetModified(1, 0);
        m_bIrregular = 0;
        MessageBoxNoOwner(
            "This file has an irregular structure.  One possible explanation is that it was written by an "
            "application other than the OrbiStudio Editor.  A full save will be required if you modify the file.");
    }
    // A file whose software text begins with neither known name is marked modified right after
    // loading.
    const std::string& software = m_info[vox::kInfoSoftware];
    if (!StartsWith(software, kSoftwareStudio) && !StartsWith(software, kSoftwareSampler))
        SetModified(1, 0);
    // Must come before the test of the mark, so that these old versions pass it.
    if (m_version[0] == kOldVersionA || m_version[0] == kOldVersionB)
        m_version[1] = kOrbWriterMark;
    if (m_version[1] != kOrbWriterMark)
        SetModified(1, 0);
    if (m_bPlainDls)
        SetModified(1, 0);
    if (FixBadWaveLinks() > 0) {
        SetModified(0, 1);
        MessageBoxNoOwner("Some bad wave links were fixed.");
    }
    // Done after the walk because group names may stand behind the waves in the file. With 3
    // groups, 0 to 2 are valid and other numbers become 0.
    for (auto& w : m_waves)
        if (w->GetGroup() < 0 || w->GetGroup() >= GetWaveGroupCount())
            w->SetGroup(0);
    return 1;
}

// Reads just the ids, without building instruments. The result is 1 once the form and its
// instrument list are found, even when the list is empty; on 0 the vector is empty, as it is
// cleared first.
int CVoxFile::ReadInstrumentGuids(const char* path, std::vector<GUID>& guids)
{
    using namespace vox::chunk;
    guids.clear();
    struct stat st {};
    // Only a regular file is opened, since opening something like a pipe could block.
    if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    HMMIO h = mmioOpen(path, MMIO_READ);
    if (!h)
        return 0;
    int found = 0;
    MMCKINFO form{}, list{};
    form.fccType = kDls;
    list.fccType = kLins;
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR &&
        mmioDescend(h, &list, &form, MMIO_FINDLIST) == MMSYSERR_NOERROR) {
        found = 1;
        MMCKINFO ins{};
        while (mmioDescend(h, &ins, &list, 0) == MMSYSERR_NOERROR) {
            if (ins.ckid == FOURCC_LIST && ins.fccType == kIns) {
                MMCKINFO id{};
                id.ckid = kDlid;
                BYTE b[16] = {};
                // An instrument without a whole id still gets an entry, all zeros, so that
                // positions in `guids` match the instruments' order. The buffer is cleared again
                // because a short read may have filled part of it.
                if (mmioDescend(h, &id, &ins, MMIO_FINDCHUNK) != MMSYSERR_NOERROR || id.cksize < sizeof b ||
                    mmioRead(h, b, sizeof b) != static_cast<LONG>(sizeof b))
                    std::memset(b, 0, sizeof b);
                guids.push_back(orbi::GuidFromBytes(b));
            }
            mmioAscend(h, &ins, 0);
            ins = MMCKINFO{};
        }
    }
    mmioClose(h);
    return found;
}
