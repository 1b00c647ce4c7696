/*
 * Moves sampled sounds between RIFF chunks and memory and manages the file that holds the bytes of
 * a wave. The samples are not kept in memory: LoadRiff records offset, size, format and a
 * checksum, and SaveRiff later streams the bytes from the linked file or, when there is no link,
 * from the instrument file at the recorded address. LoadWaveFile and SaveWaveFile wrap these two
 * for standalone files, and SaveAsTempFile and ResyncWithExternal build on those. Path, address,
 * size and format together describe the source, so a step that replaces them has to come after the
 * last read that depends on the old values.
 */
#include "instfile/wave.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

#include "instfile/chunkids.h"
#include "instfile/fileops.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "platform/riff/write_error.h"

using orbi::riff::GetU16;
using orbi::riff::GetU32;
using orbi::riff::PutU16;
using orbi::riff::PutU32;

using namespace vox::chunk;

namespace {

// SaveRiff mixes one block at a time, so a full block must not split a left/right pair: 40960 / 4
// = 10240 whole frames.
constexpr DWORD kCopyBlockBytes = 40960;  // a multiple of a 16-bit stereo frame
constexpr int kMaxInternalNameBytes = 1024;
constexpr int kMaxNote = 127;
constexpr double kFractionPerCent = 42949672.96;  // 2^32 / 100
constexpr double kTwoTo32 = 4294967296.0;
// EstimateSizeOnDisk: chunk overhead around the bytes of a pool wave and of a linked file.
constexpr ULONG kPoolWaveOverhead = 196;
constexpr ULONG kLinkedWaveOverhead = 164;

// Builds the table on the first call and returns the same one afterwards; the language runs a
// function-local static's initializer once, even with several threads calling.
const DWORD* CrcTable()
{
    static const std::array<DWORD, 256> table = [] {
        std::array<DWORD, 256> t{};
        BuildCrc32Table(t.data());
        return t;
    }();
    return table.data();
}

void Show(const std::string& text) { MessageBoxNoOwnerString(text); }

// The format must hold a single %s. The buffer has room to spare, since the two characters of "%s"
// are counted but replaced by the path, and the + 1 is for the terminator.
void ShowWithPath(const char* format, const std::string& path)
{
    std::vector<char> text(std::strlen(format) + path.size() + 1);
    std::snprintf(text.data(), text.size(), format, path.c_str());
    Show(text.data());
}

// Deletes a temporary file of a wave; a file already gone is no failure.
void RemoveTempFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        Show("An error occurred while deleting the temporary file " + path);
}

// The file name without folder and without its last extension.
std::string NameFromPath(const std::string& path) { return orbi::PathName(orbi::PathWithExtension(path, "")); }

const char* TempExtension(const CVoxWave& w) { return w.IsCompressed() ? "dxl" : "wav"; }

}  // namespace

// --- CVoxLoop ----------------------------------------------------------------------------

int CVoxLoop::LoadWsmp(HMMIO h)
{
    // The whole record is read before a field is assigned, so a short read returns 0 and leaves
    // the loop as it was.
    BYTE r[kWsmpLoopBytes];
    if (mmioRead(h, r, sizeof r) != static_cast<LONG>(sizeof r))
        return 0;
    // Bytes 0 to 3 are the record's size, which SaveWsmp fills in; loading does not use them.
    type = GetU32(r + 4);
    startFrame = GetU32(r + 8);
    lengthFrames = GetU32(r + 12);
    return 1;
}

// Turns the inclusive end into a length: start 100 and end 199 give 100 frames. The cue id,
// fraction and play count are not kept.
int CVoxLoop::LoadSmpl(HMMIO h)
{
    BYTE r[kSmplLoopBytes];
    if (mmioRead(h, r, sizeof r) != static_cast<LONG>(sizeof r))
        return 0;
    type = GetU32(r + 4);
    startFrame = GetU32(r + 8);
    const DWORD end = GetU32(r + 12);
    // An end before the start is no loop; the inclusive end otherwise gives the length.
    lengthFrames = end < startFrame ? 0 : end - startFrame + 1;
    return 1;
}

int CVoxLoop::SaveWsmp(HMMIO h) const
{
    BYTE r[kWsmpLoopBytes];
    PutU32(r, kWsmpLoopBytes);
    PutU32(r + 4, type);
    PutU32(r + 8, startFrame);
    PutU32(r + 12, lengthFrames);
    return mmioWrite(h, r, sizeof r) == static_cast<LONG>(sizeof r);
}

int CVoxLoop::SaveSmpl(HMMIO h, ULONG id) const
{
    BYTE r[kSmplLoopBytes] = {};
    PutU32(r, id);
    PutU32(r + 4, type);
    PutU32(r + 8, startFrame);
    // The inverse of LoadSmpl: start 100 and length 100 store end 199. A loop of length 0 at frame
    // 100 stores end 99, which lies before the start and so reads back as length 0.
    PutU32(r + 12, startFrame + lengthFrames - 1);
    return mmioWrite(h, r, sizeof r) == static_cast<LONG>(sizeof r);
}

// --- PcmFormatChunk ----------------------------------------------------------------------

PcmFormatChunk PcmFormatChunk::FromBytes(const BYTE b[16])
{
    PcmFormatChunk f;
    f.wFormatTag = GetU16(b);
    f.nChannels = GetU16(b + 2);
    f.nSamplesPerSec = GetU32(b + 4);
    f.nAvgBytesPerSec = GetU32(b + 8);
    f.nBlockAlign = GetU16(b + 12);
    f.wBitsPerSample = GetU16(b + 14);
    return f;
}

// The order of the three defaults matters, because the block align is computed from bits and
// channels that have already been filled in. A record with all three at 0 gives 16 / 8 * 1 = 2
// bytes per frame.
PcmFormatChunk PcmFormatChunk::FromStoredBytes(const BYTE b[16])
{
    PcmFormatChunk f = FromBytes(b);
    if (f.wBitsPerSample == 0)
        f.wBitsPerSample = 16;
    if (f.nChannels == 0)
        f.nChannels = 1;
    if (f.nBlockAlign == 0)
        f.nBlockAlign = static_cast<WORD>(f.wBitsPerSample / 8 * f.nChannels);
    return f;
}

void PcmFormatChunk::ToBytes(BYTE b[16]) const
{
    PutU16(b, wFormatTag);
    PutU16(b + 2, nChannels);
    PutU32(b + 4, nSamplesPerSec);
    PutU32(b + 8, nAvgBytesPerSec);
    PutU16(b + 12, nBlockAlign);
    PutU16(b + 14, wBitsPerSample);
}

// --- CVoxWave: statics, lifetime, simple members -----------------------------------------

int CVoxWave::m_nUnityNoteAdjust = 0;
int CVoxWave::m_nMiddleCOctave = 4;
// While this is 0, LoadRiff ignores a stored name and LoadWaveFile names an unnamed wave after its
// file.
int CVoxWave::m_bUseInternalNames = 0;

CVoxWave::CVoxWave() = default;

// The path and the temporary flag decide what happens on disk here: a linked file is deleted only
// when the flag is set, so a wave that merely links an outside file leaves it in place.
CVoxWave::~CVoxWave()
{
    m_loops.clear();
    DeleteTempFile();
}

// Null gives an empty name, which LoadWaveFile treats as unnamed and replaces.
void CVoxWave::SetName(const char* name)
{
    m_name = name ? name : "";
    m_modified = 1;
}

void CVoxWave::SetUnityNote(ULONG note)
{
    m_unityNote = note;
    m_modified = 1;
}

// Takes the raw 32-bit fraction of a semitone, without conversion: 0x80000000 is half a semitone,
// or 50 cents.
void CVoxWave::SetPitchFraction(ULONG fraction)
{
    m_pitchFraction = fraction;
    m_modified = 1;
}

// Normalizes to a note plus 0 to 99 cents, since the stored fraction is unsigned and can only
// raise the pitch. Note 60 with -30 cents becomes note 59 with 70 cents, while note 1 with -250
// cents runs out of notes to borrow from and becomes note 0 with 0 cents.
void CVoxWave::SetPitch(ULONG note, short cents)
{
    int c = cents;
    // Negative cents borrow from the note below; below note 0 the tuning stays at 0.
    while (c < 0 && note > 0) {
        --note;
        c += 100;
    }
    if (c < 0)
        c = 0;
    while (c >= 100) {
        ++note;
        c -= 100;
    }
    m_unityNote = note;
    // Adding 0.5 before truncating rounds to the nearest unit, so that GetFineTuningCents returns
    // the same cents: 70 is stored as 3006477107 and reads back as 70.
    m_pitchFraction = static_cast<ULONG>(std::trunc(c * kFractionPerCent + 0.5));
    m_modified = 1;
}

// Rounds to the nearest cent, so the result can be 100 and not just 0 to 99: a fraction of
// 0xFFFFFFFF is 99.99... cents and gives 100.
int CVoxWave::GetFineTuningCents() const
{
    return static_cast<int>(std::trunc(static_cast<double>(m_pitchFraction) * 100.0 / kTwoTo32 + 0.5));
}

// Note 60 with 50 cents gives 6050. The "no note" marker counts as note 0; cast to int it would
// otherwise act as -1 and take 100 cents off.
int CVoxWave::GetUnityCents() const
{
    const int note = m_unityNote == kNoUnityNote ? 0 : static_cast<int>(m_unityNote);
    return note * 100 + GetFineTuningCents();
}

void CVoxWave::SetGroup(int group)
{
    m_group = group;
    m_modified = 1;
}

CVoxLoop* CVoxWave::GetLoop(int n) const
{
    // The test for a negative n has to precede the cast to size_t, which would turn -1 into a huge
    // index. The wave keeps ownership of the loop returned.
    return n >= 0 && n < GetLoopCount() ? m_loops[static_cast<std::size_t>(n)].get() : nullptr;
}

// The loop must come from new and must not be owned elsewhere, as the wave deletes it. Null is
// ignored and does not mark the wave.
void CVoxWave::AddLoop(CVoxLoop* loop)
{
    if (!loop)
        return;
    m_loops.emplace_back(loop);
    m_modified = 1;
}

// Shrinking destroys the loops at the end, so pointers to them from GetLoop become invalid.
// Growing appends loops with all fields 0, and a negative count acts as 0.
void CVoxWave::SetLoopCount(int n)
{
    const std::size_t count = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (m_loops.size() > count)
        m_loops.resize(count);
    while (m_loops.size() < count)
        m_loops.push_back(std::make_unique<CVoxLoop>());
    m_modified = 1;
}

// Copies the values into loops this wave owns, so the two waves share no loop objects and can be
// changed or destroyed independently.
void CVoxWave::CopyLoops(const CVoxWave& other)
{
    if (&other == this)
        return;
    SetLoopCount(other.GetLoopCount());
    for (std::size_t i = 0; i < m_loops.size(); ++i)
        *m_loops[i] = *other.m_loops[i];
}

void CVoxWave::SetDeleted(int deleted)
{
    m_deleted = deleted;
    m_modified = 1;
}

// Counts whole frames: 10 bytes at 4 bytes per frame give 2. A block align of 0, as in a wave
// without a format, gives 0 instead of a division by zero.
ULONG CVoxWave::GetSampleCount() const
{
    return m_format.nBlockAlign ? m_dataSize / m_format.nBlockAlign : 0;
}

// Overlays the first n bytes of the record and keeps the rest of the current format. With n = 4
// only the format tag and the channel count change. Both sides go through the little-endian byte
// form, so n counts bytes as they lie in a file.
void CVoxWave::SetPcmFormat(const PcmFormatChunk* format, int n)
{
    if (!format || n <= 0)
        return;
    BYTE mine[16], theirs[16];
    m_format.ToBytes(mine);
    format->ToBytes(theirs);
    std::memcpy(mine, theirs, static_cast<std::size_t>(std::min(n, 16)));
    m_format = PcmFormatChunk::FromBytes(mine);
    m_modified = 1;
}

// The mirror of SetPcmFormat: only the first n bytes of the caller's record are replaced, so the
// caller must have initialized the rest.
void CVoxWave::GetPcmFormat(PcmFormatChunk* format, int n) const
{
    if (!format || n <= 0)
        return;
    BYTE mine[16], theirs[16];
    m_format.ToBytes(mine);
    format->ToBytes(theirs);
    std::memcpy(theirs, mine, static_cast<std::size_t>(std::min(n, 16)));
    *format = PcmFormatChunk::FromBytes(theirs);
}

// Changing the link drops the old temporary file, except when the new path names that same file,
// which would then be lost while still linked. The old flag is tested before it is overwritten,
// because it belongs to the old path.
void CVoxWave::SetWavPath(const char* path, int temporary)
{
    const std::string next = path ? path : "";
    if (m_temporary && !m_wavPath.empty() && (next.empty() || !orbi::SamePath(m_wavPath, next)))
        RemoveTempFile(m_wavPath);
    m_wavPath = next;
    m_temporary = temporary;
    // Time 0 matches no file's write time, so FileIsModified reports a change until a real time is
    // recorded.
    m_lastWriteTime = 0;
    m_resyncFailed = 0;
    m_modified = 1;
}

void CVoxWave::SetDataSize(ULONG size)
{
    m_dataSize = size;
    m_modified = 1;
}

void CVoxWave::SetDataAddress(ULONG address)
{
    m_dataAddress = address;
    m_modified = 1;
}

// The block must not be the one already held, because reset frees that one. Null removes the
// block, and the wave then counts as uncompressed.
void CVoxWave::SetKxavChunk(unsigned char* block, ULONG size)
{
    m_kxav.reset(block);
    m_kxavSize = block ? size : 0;
    m_modified = 1;
}

// Stores a private copy and, unlike SetKxavChunk, neither takes ownership nor marks the wave. The
// old block is freed first, so the source must not lie inside it. Pointer and size stay in step:
// without a new block they are null and 0.
void CVoxWave::ReplaceKxav(const unsigned char* block, ULONG size)
{
    m_kxav.reset();
    m_kxavSize = 0;
    if (!block)
        return;
    m_kxav.reset(new (std::nothrow) unsigned char[size]);
    if (!m_kxav)
        return;
    std::memcpy(m_kxav.get(), block, size);
    m_kxavSize = size;
}

void CVoxWave::SetOrbAddress(ULONG address)
{
    m_orbAddress = address;
    m_modified = 1;
}

// Leaves the modified flag alone, so computing a checksum while reading does not make the wave
// look edited.
void CVoxWave::SetFingerprint(ULONG fingerprint)
{
    m_fingerprint = fingerprint;
    m_fingerprintValid = 1;
}

// --- Reading -----------------------------------------------------------------------------

int CVoxWave::LoadWaveFile(const char* path, int noFingerprint, int quiet)
{
    const std::string file = path ? path : "";
    HMMIO h = mmioOpen(file.c_str(), MMIO_READ);
    if (!h) {
        if (!quiet)
            Show("Error opening " + file);
        return 0;
    }
    // The RIFF form is checked before SetWavPath, so a file that cannot be opened or is no wave
    // file leaves the present link, and a temporary file behind it, untouched.
    MMCKINFO form{};
    form.fccType = kWaveForm;
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
        mmioClose(h);
        Show(file + " is not a valid .wav file.");
        return 0;
    }
    SetWavPath(file.c_str(), 0);
    // Set before reading, so that afterwards the marker still being there means no "smpl" chunk
    // was met. ResyncWithExternal relies on this.
    m_unityNote = kNoUnityNote;

    int result = LoadRiff(h, &form, noFingerprint);
    // These refusals come after the chunks were read, as the format is known only then. Packed
    // 24-bit frames take 3 bytes in mono and 6 in stereo; 4 or 8 mean that each sample fills four
    // bytes.
    if (m_format.wBitsPerSample == 32) {
        ShowWithPath("Sorry, 32-bit samples are not supported (%s).", file);
        result = 0;
    } else if (m_format.wBitsPerSample == 24 && (m_format.nBlockAlign == 4 || m_format.nBlockAlign == 8)) {
        ShowWithPath("Sorry, floating-point samples are not supported (%s).", file);
        result = 0;
    }
    mmioClose(h);

    // Comes after LoadRiff, which may already have taken a name stored in the file; that one wins
    // over the file name.
    if (m_name.empty())
        m_name = NameFromPath(file);
    m_lastWriteTime = vox::FileWriteTime(file);
    return result;
}

int CVoxWave::ReadSmpl(HMMIO h, const MMCKINFO& ck)
{
    BYTE header[kSmplHeaderBytes];
    RiffReadChunkData(h, header, sizeof header, ck.cksize);
    // The sum is taken in 64 bits so that a negative adjustment cannot wrap an unsigned note: note
    // 5 with an adjustment of -12 gives -7, which is clamped to 0.
    const std::int64_t note = static_cast<std::int64_t>(GetU32(header + 12)) + m_nUnityNoteAdjust;
    m_unityNote = static_cast<ULONG>(std::clamp<std::int64_t>(note, 0, kMaxNote));
    m_pitchFraction = GetU32(header + 16);
    m_loops.clear();
    // Never more loop records than the chunk holds.
    const DWORD stored = GetU32(header + 28);
    // A 60-byte chunk has room for (60 - 36) / 24 = 1 loop, so a stored count of 5 still reads
    // one. The size test keeps the unsigned subtraction from wrapping for a chunk shorter than its
    // header.
    const DWORD room = ck.cksize > kSmplHeaderBytes ? (ck.cksize - kSmplHeaderBytes) / kSmplLoopBytes : 0;
    for (DWORD i = 0; i < std::min(stored, room); ++i) {
        auto loop = std::make_unique<CVoxLoop>();
        if (!loop->LoadSmpl(h))
            break;
        m_loops.push_back(std::move(loop));
    }
    return 1;
}

int CVoxWave::LoadRiff(HMMIO h, const MMCKINFO* parent, int noFingerprint)
{
    // The old block goes first because a file without this chunk must leave the wave uncompressed;
    // IsCompressed looks only at the pointer.
    m_kxav.reset();
    m_kxavSize = 0;
    bool haveFormat = false, haveData = false, outOfMemory = false;
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, parent, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == kFmt) {
            BYTE b[16];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            m_format = PcmFormatChunk::FromStoredBytes(b);
            haveFormat = true;
        } else if (ck.ckid == FOURCC_LIST) {
            MMCKINFO name{};
            name.ckid = kInam;
            if (ck.fccType == kInfo && m_bUseInternalNames &&
                mmioDescend(h, &name, &ck, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
                ChunkLogScope nameLog(name);
                RiffReadStringChunk(h, m_name, kMaxInternalNameBytes, name.cksize);
            }
        } else if (ck.ckid == kData && !haveData) {
            // The first "data" chunk is the sample, as for a save that looks it up again.
            m_dataAddress = ck.dwDataOffset;
            m_dataSize = ck.cksize;
            // Descending has left the position at the first sample byte, where the checksum has to
            // start.
            if (!noFingerprint)
                SetFingerprint(Crc32OfStream(CrcTable(), h, ck.cksize));
            haveData = true;
        } else if (ck.ckid == kSmpl) {
            ReadSmpl(h, ck);
        } else if (ck.ckid == kKxav) {
            std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[ck.cksize]);
            if (!block) {
                // The walk continues, so the remaining chunks are still read, but the flag makes
                // the final result 0.
                outOfMemory = true;
            } else {
                RiffReadChunkData(h, block.get(), ck.cksize, ck.cksize);
                m_kxav = std::move(block);
                m_kxavSize = ck.cksize;
            }
        } else if (ck.ckid == k3gix) {
            BYTE b[4];
            // A chunk with fewer than 4 bytes leaves the group as it was.
            if (RiffReadChunkData(h, b, sizeof b, ck.cksize) == sizeof b)
                m_group = static_cast<int>(GetU32(b));
        }
        // Moves to the end of the chunk however much of it was read, so a branch above may stop
        // early or skip the chunk altogether.
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    if (haveFormat && haveData && !outOfMemory)
        return 1;
    Show("The .wav file has an invalid format.");
    return 0;
}

// --- Writing -----------------------------------------------------------------------------

int CVoxWave::SaveRiff(HMMIO target, int poolForm, int mono, int monoMode)
{
    // Stays null until step 1 opens a file, which is how refuse knows whether there is a source to
    // close.
    HMMIO source = nullptr;
    // Source-side failures and refusals: both files closed, the message shown.
    auto refuse = [&](const std::string& message) {
        if (source)
            mmioClose(source);
        mmioClose(target);
        Show(message);
        return 0;
    };
    // A chunk helper failed: it has closed the target and shown its message, except for a
    // failed write, which the caller names with its file and reason.
    auto helperFailed = [&] {
        mmioClose(source);
        return 0;
    };

    // 1. The source of the bytes.
    DWORD dataSize = m_dataSize;
    if (!m_wavPath.empty()) {
        source = mmioOpen(m_wavPath.c_str(), MMIO_READ);
        if (!source)
            return refuse("Error opening original copy of " + m_wavPath);
        MMCKINFO form{}, data{};
        form.fccType = kWaveForm;
        if (mmioDescend(source, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
            return refuse(m_wavPath + " is not a valid WAVE file.");
        data.ckid = kData;
        if (mmioDescend(source, &data, &form, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
            return refuse("Can't find data chunk in " + m_wavPath);
        // The size is taken from the linked file as it is now, because the copy below must match
        // its "data" chunk and not a size recorded earlier.
        dataSize = m_dataSize = data.cksize;
    } else {
        source = mmioOpen(m_voxPath.c_str(), MMIO_READ);
        if (!source)
            return refuse("Error opening original copy of " + m_voxPath);
        // Added in 64 bits, since address plus size can exceed 32 bits and a wrapped sum would
        // pass the comparison with the file size.
        const std::int64_t end = static_cast<std::int64_t>(m_dataAddress) + dataSize;
        if (end > mmioFileSize(source) || mmioSeek(source, m_dataAddress, SEEK_SET) < 0)
            return refuse("Seek error in source file.");
    }

    // 2. Mixdown: only 16-bit stereo frames can be mixed; the wave takes the mono format
    // once it is written.
    PcmFormatChunk format = m_format;
    const bool mix = mono && m_format.nChannels == 2;
    if (mix) {
        if (m_format.wBitsPerSample != 16 || m_format.nBlockAlign != 4)
            return refuse("Sorry, only 16-bit stereo samples can be mixed down to mono.");
        format.nChannels = 1;
        format.nBlockAlign /= 2;
        format.nAvgBytesPerSec /= 2;
    }

    // 3. Format and name.
    BYTE fmt[16];
    format.ToBytes(fmt);
    if (!RiffWriteDataChunk(target, kFmt, fmt, sizeof fmt))
        return helperFailed();
    if (!WriteInfoName(target, m_name.c_str(), poolForm ? static_cast<int>(kPoolNameBytes) : -1, 0))
        return helperFailed();

    // 4. Sample bytes.
    MMCKINFO data{};
    if (!RiffCreateChunk(target, &data, kData))
        return helperFailed();
    std::vector<BYTE> block(std::min<DWORD>(std::max<DWORD>(dataSize, 4), kCopyBlockBytes));
    DWORD remaining = dataSize, written = 0;
    while (remaining > 0) {
        const DWORD want = std::min<DWORD>(remaining, kCopyBlockBytes);
        if (mmioRead(source, block.data(), static_cast<LONG>(want)) != static_cast<LONG>(want))
            return refuse("Write error");  // the source ended before its data did
        DWORD out = want;
        if (mix) {
            out = 0;
            // Mixes in place: two bytes are written for every four read, so the output never
            // overtakes the input. An incomplete last frame is dropped, so 10 bytes yield 4.
            for (DWORD i = 0; i + 4 <= want; i += 4) {
                const int left = static_cast<std::int16_t>(GetU16(&block[i]));
                const int right = static_cast<std::int16_t>(GetU16(&block[i + 2]));
                // The sum is an int, so two samples of 32767 add up to 65534 without overflow and
                // average to 32767. The shift rounds down: 0 and -3 give -2.
                const int sample = monoMode == kMonoLeft ? left : monoMode == kMonoRight ? right : (left + right) >> 1;
                PutU16(&block[out], static_cast<WORD>(static_cast<std::int16_t>(sample)));
                out += 2;
            }
        }
        if (out && mmioWrite(target, block.data(), static_cast<LONG>(out)) != static_cast<LONG>(out)) {
            mmioClose(source);
            mmioClose(target);  // the caller names the failed write
            return 0;
        }
        remaining -= want;
        written += out;
    }
    if (!RiffCloseChunk(target, &data))
        return helperFailed();

    // 5. Sampler chunk: every loop in the file form, exactly one record in the pool form.
    MMCKINFO smpl{};
    if (!RiffCreateChunk(target, &smpl, kSmpl))
        return helperFailed();
    const bool hasLoop = !m_loops.empty();
    BYTE header[kSmplHeaderBytes] = {};
    // The sample period in nanoseconds, rounded to nearest: 44100 Hz gives 22676. A rate of 0
    // stores 0 instead of dividing by it.
    const ULONG periodNs = format.nSamplesPerSec ? static_cast<ULONG>(1e9 / format.nSamplesPerSec + 0.5) : 0;
    PutU32(header + 8, periodNs);
    PutU32(header + 12, m_unityNote);
    PutU32(header + 16, m_pitchFraction);
    PutU32(header + 28, poolForm ? (hasLoop ? 1 : 0) : static_cast<DWORD>(m_loops.size()));
    mmioWrite(target, header, sizeof header);
    if (poolForm) {
        if (hasLoop) {
            m_loops[0]->SaveSmpl(target, 0);
        } else {
            // A wave without loops still gets an empty record, which keeps the pool form's chunk
            // at 36 + 24 = 60 bytes; the count of 0 in the header tells it from a real loop.
            const BYTE none[kSmplLoopBytes] = {};
            mmioWrite(target, none, sizeof none);
        }
    } else {
        for (std::size_t i = 0; i < m_loops.size(); ++i)
            m_loops[i]->SaveSmpl(target, static_cast<ULONG>(i));
    }
    // A short write above makes the close fail.
    if (!RiffCloseChunk(target, &smpl))
        return helperFailed();

    // 6. Compressed-form block and group.
    if (m_kxav && !RiffWriteDataChunk(target, kKxav, m_kxav.get(), m_kxavSize))
        return helperFailed();
    if (poolForm) {
        BYTE group[4];
        PutU32(group, static_cast<DWORD>(m_group));
        if (!RiffWriteDataChunk(target, k3gix, group, sizeof group))
            return helperFailed();
    }

    // 7. Done: the wave takes what was written.
    mmioClose(source);
    // Taken over only now, because step 1 needed the old address to find the source bytes.
    if (poolForm)
        m_dataAddress = data.dwDataOffset;
    // Format and size change together, once all chunks are written, so that the frame count stays
    // right: 40960 stereo bytes at 4 per frame and 20480 mono bytes at 2 are both 10240 frames.
    if (mix) {
        m_format = format;
        m_dataSize = written;
    }
    return 1;
}

int CVoxWave::SaveWaveFile(const char* path, int mono, int monoMode)
{
    const std::string file = path ? path : "";
    std::string temp;
    // Cleared first, so that a nonzero value after SaveRiff belongs to this save and not to an
    // earlier one.
    orbi::riff::ClearLastWriteError();
    HMMIO h = vox::OpenReplacementFile(file, temp);
    if (!h)
        return 0;
    MMCKINFO form{};
    form.fccType = kWaveForm;
    if (mmioCreateChunk(h, &form, MMIO_CREATERIFF) != MMSYSERR_NOERROR) {
        mmioClose(h);
        ::unlink(temp.c_str());
        ShowWriteFailure("Error creating chunk", file);
        return 0;
    }
    // On failure SaveRiff has already closed the handle, so only the unfinished file is left to
    // remove here.
    if (!SaveRiff(h, 0, mono, monoMode)) {
        ::unlink(temp.c_str());
        // SaveRiff has shown its other failures.
        if (orbi::riff::LastWriteError() != 0)
            ShowWriteFailure("Write error", file);
        return 0;
    }
    // Both calls are made before either result is tested, so the file is closed even when
    // completing the RIFF form fails. The target is replaced only after both succeed.
    const bool closedForm = mmioAscend(h, &form, 0) == MMSYSERR_NOERROR;
    const bool closedFile = mmioClose(h) == MMSYSERR_NOERROR;
    if (!closedForm || !closedFile) {
        ::unlink(temp.c_str());
        ShowWriteFailure("Write error", file);
        return 0;
    }
    if (!orbi::riff::ReplaceFile(temp, file)) {
        Show("Error opening " + file);
        return 0;
    }
    return 1;
}

// --- Linked and temporary files ----------------------------------------------------------

void CVoxWave::DeleteTempFile()
{
    if (!m_wavPath.empty() && m_temporary)
        RemoveTempFile(m_wavPath);
}

// Returns at once for a wave that already has a private copy. Otherwise a linked file is copied as
// a file, while bytes in an instrument file are written out as a new ".wav" by SaveWaveFile.
int CVoxWave::SaveAsTempFile()
{
    if (m_temporary && !m_wavPath.empty())
        return 1;
    std::string name;
    if (!CVoxFile::GetTempFilespec(name, TempExtension(*this))) {
        Show("Unable to find a name for the temp file.");
        return 0;
    }
    if (!m_wavPath.empty()) {
        if (!vox::CopyIntoExistingFile(m_wavPath, name)) {
            ::unlink(name.c_str());
            Show("Failed to copy to temporary file.");
            return 0;
        }
        // The old link is an outside file at this point, since a temporary one returned above, so
        // SetWavPath deletes nothing. The flag is set after the call because the call overwrites
        // it.
        SetWavPath(name.c_str(), 0);
        m_voxPath.clear();
        m_temporary = 1;
        return 1;
    }
    if (!SaveWaveFile(name.c_str(), 0, 0)) {
        ::unlink(name.c_str());
        Show("Failed to store to temp file.");
        return 0;
    }
    // The link has to wait until the save is done: SaveRiff chooses its source by whether a path
    // is linked, and linking first would make it read from the file it is meant to fill. The
    // instrument path is cleared afterwards for the same reason.
    SetWavPath(name.c_str(), 0);
    m_voxPath.clear();
    m_temporary = 1;
    m_lastWriteTime = vox::FileWriteTime(name);
    return 1;
}

int CVoxWave::Duplicate(const CVoxWave& other)
{
    // Without this test the wave would delete the very temporary file it is about to copy.
    if (&other == this)
        return 1;
    // This wave's own temporary file would otherwise be left behind.
    DeleteTempFile();
    m_wavPath.clear();
    m_temporary = 0;

    m_deleted = other.m_deleted;
    m_modified = other.m_modified;
    m_dataAddress = other.m_dataAddress;
    m_dataSize = other.m_dataSize;
    m_orbAddress = other.m_orbAddress;
    m_pitchFraction = other.m_pitchFraction;
    m_poolOffset = other.m_poolOffset;
    m_unityNote = other.m_unityNote;
    m_group = other.m_group;
    m_format = other.m_format;
    SetName(other.m_name.c_str());
    SetVoxPath(other.m_voxPath.c_str());
    CopyLoops(other);
    ReplaceKxav(other.m_kxav.get(), other.m_kxavSize);
    m_lastWriteTime = 0;

    if (!other.m_wavPath.empty()) {
        std::string name;
        if (!CVoxFile::GetTempFilespec(name, TempExtension(other)))
            return 0;
        if (!vox::CopyIntoExistingFile(other.m_wavPath, name)) {
            ::unlink(name.c_str());
            return 0;
        }
        // Linked only after the copy has succeeded, so the wave never owns a path to a partial
        // file that was just removed.
        m_wavPath = name;
        m_temporary = 1;
    }
    m_fingerprint = other.m_fingerprint;
    m_fingerprintValid = other.m_fingerprintValid;
    return 1;
}

int CVoxWave::Matches(const CVoxWave* other) const
{
    // A fingerprint of 0 never matches, even when both are valid and equal.
    if (!other || !m_fingerprintValid || !other->m_fingerprintValid || m_fingerprint == 0 ||
        m_fingerprint != other->m_fingerprint || m_dataSize != other->m_dataSize ||
        m_kxavSize != other->m_kxavSize)
        return 0;
    // Both lists are empty or both are not, so index 0 exists on both sides below. Later loops are
    // not compared.
    if (m_loops.empty() != other->m_loops.empty())
        return 0;
    if (!m_loops.empty()) {
        const CVoxLoop& a = *m_loops[0];
        const CVoxLoop& b = *other->m_loops[0];
        if (a.startFrame != b.startFrame || a.lengthFrames != b.lengthFrames || a.type != b.type)
            return 0;
    }
    return m_pitchFraction == other->m_pitchFraction && m_unityNote == other->m_unityNote &&
           m_format.nChannels == other->m_format.nChannels &&
           m_format.nSamplesPerSec == other->m_format.nSamplesPerSec;
}

// A write time of 0 counts as modified too, which lets ResyncWithExternal try the file and report
// it when it cannot be read.
int CVoxWave::FileIsModified() const
{
    const std::uint64_t now = vox::FileWriteTime(m_wavPath);
    return now == 0 || now != m_lastWriteTime;
}

int CVoxWave::ResyncWithExternal(int* changed)
{
    int dummy = 0;
    int& out = changed ? *changed : dummy;
    out = 0;
    m_resyncFailed = 0;
    if (m_wavPath.empty() || m_deleted || !FileIsModified())
        return 0;
    m_modified = 1;
    // Reading into a second wave keeps this one's fields intact if the file cannot be loaded. Its
    // link is not temporary, so destroying it leaves the file on disk.
    CVoxWave scratch;
    if (scratch.LoadWaveFile(m_wavPath.c_str(), 0, 0)) {
        if (scratch.m_dataSize != m_dataSize || scratch.m_kxavSize != m_kxavSize)
            out = 1;
        m_dataAddress = scratch.m_dataAddress;
        m_dataSize = scratch.m_dataSize;
        m_pitchFraction = scratch.m_pitchFraction;
        m_fingerprint = scratch.m_fingerprint;
        m_fingerprintValid = scratch.m_fingerprintValid;
        // A file without a "smpl" chunk says nothing about the note, so the current one is kept.
        if (scratch.m_unityNote != kNoUnityNote)
            m_unityNote = scratch.m_unityNote;
        m_format = scratch.m_format;
        CopyLoops(scratch);
        // Copied rather than shared, because the scratch wave frees its own block on return.
        ReplaceKxav(scratch.m_kxav.get(), scratch.m_kxavSize);
    } else {
        Show(m_name + " was written to the file " + m_wavPath +
             ", but cannot now be opened.  It will be omitted from the output file.");
        // The method still returns 1, since a change was found; callers tell the failure from a
        // reload by ResyncFailed.
        m_resyncFailed = 1;
        out = 1;
    }
    return 1;
}

ULONG CVoxWave::EstimateSizeOnDisk() const
{
    if (m_deleted)
        return 0;
    // Summed in 64 bits and capped at 0xFFFFFFFF, so a very large wave does not wrap to a small
    // estimate. An unlinked wave of 1000 bytes counts as 1196, and a linked file whose size cannot
    // be read counts as 0 bytes plus overhead.
    std::uint64_t size;
    if (m_wavPath.empty()) {
        size = static_cast<std::uint64_t>(m_dataSize) + kPoolWaveOverhead;
    } else {
        const std::int64_t bytes = vox::FileSize(m_wavPath);
        size = static_cast<std::uint64_t>(bytes < 0 ? 0 : bytes) + kLinkedWaveOverhead;
    }
    return static_cast<ULONG>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

int CVoxWave::CalculateCRC(HMMIO h)
{
    // Address and size must already describe the file behind h, and the call moves its read
    // position.
    mmioSeek(h, m_dataAddress, SEEK_SET);
    SetFingerprint(Crc32OfStream(CrcTable(), h, m_dataSize));
    return 1;
}
