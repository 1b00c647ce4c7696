// Waves and loops of the instrument file library: CVoxLoop (one loop of a wave or a
// cell), PcmFormatChunk (the "fmt " record) and CVoxWave (one sample of a wave pool:
// format, name, tuning, loops, group, compressed-form block, fingerprint, and where its
// bytes live), with the wave's chunks in their standalone ".wav" and pool forms.
//
// Every failure is reported with a modal message box (MessageBoxNoOwner) and a 0 result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "platform/riff/riff.h"

// --- Loops -------------------------------------------------------------------------------

// Stored loop records.
inline constexpr DWORD kWsmpLoopBytes = 16;  // size, type, start, length
inline constexpr DWORD kSmplLoopBytes = 24;  // cue id, type, start, end (inclusive), fraction, play count

class CVoxLoop {
public:
    DWORD type = 0;          // loop type as stored in "wsmp" and "smpl" records
    DWORD startFrame = 0;    // first sample frame of the loop
    DWORD lengthFrames = 0;  // frames in the loop; 0 = no loop

    // Each reads or writes one record at the current position; 0 when fewer bytes moved.
    // A "smpl" record's end is inclusive: length = end - start + 1; an end before the
    // start reads as no loop (length 0).
    int LoadWsmp(HMMIO h);
    int LoadSmpl(HMMIO h);
    int SaveWsmp(HMMIO h) const;
    int SaveSmpl(HMMIO h, ULONG id) const;
};

// --- PCM format -------------------------------------------------------------------------

#pragma pack(push, 1)
// The 16-byte body of a WAVE "fmt " chunk, little-endian in files.
struct PcmFormatChunk {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;  // bytes per sample frame
    WORD wBitsPerSample;

    static PcmFormatChunk FromBytes(const BYTE bytes[16]);
    // As readers take a stored "fmt ": bits 0 read as 16, channels 0 as 1, block align 0
    // as bits / 8 x channels.
    static PcmFormatChunk FromStoredBytes(const BYTE bytes[16]);
    void ToBytes(BYTE bytes[16]) const;
};
#pragma pack(pop)
static_assert(sizeof(PcmFormatChunk) == 16);
static_assert(offsetof(PcmFormatChunk, wFormatTag) == 0 && offsetof(PcmFormatChunk, nChannels) == 2 &&
              offsetof(PcmFormatChunk, nSamplesPerSec) == 4 && offsetof(PcmFormatChunk, nAvgBytesPerSec) == 8 &&
              offsetof(PcmFormatChunk, nBlockAlign) == 12 && offsetof(PcmFormatChunk, wBitsPerSample) == 14);

// --- Waves ------------------------------------------------------------------------------

// The unity note of a wave read from a ".wav" file without "smpl" chunk.
inline constexpr ULONG kNoUnityNote = 0xFFFFFFFF;

// "smpl" header and the pool form's fixed sizes.
inline constexpr DWORD kSmplHeaderBytes = 36;
inline constexpr DWORD kPoolNameBytes = 64;

// Mixdown modes of a mono save of a 16-bit stereo wave.
inline constexpr int kMonoAverage = 0;
inline constexpr int kMonoLeft = 1;
inline constexpr int kMonoRight = 2;

// A wave's bytes are in exactly one place: an instrument file (no linked path; the Vox
// path and data address name them), an outside file (linked path, not temporary), or
// the wave's own temporary copy (linked path, temporary), which the wave deletes when it
// links another file or is destroyed. "Marks" below means: sets the modified flag.
class CVoxWave {
public:
    CVoxWave();
    ~CVoxWave();
    CVoxWave(const CVoxWave&) = delete;  // Duplicate makes copies
    CVoxWave& operator=(const CVoxWave&) = delete;

    // Links an outside ".wav" file and reads it. Messages: "Error opening " + path
    // (unless quiet), path + " is not a valid .wav file.", 32-bit and floating-point
    // samples refused (the wave stays linked). The unity note stays kNoUnityNote when the
    // file has no "smpl" chunk. An unnamed wave is named after the file.
    int LoadWaveFile(const char* path, int noFingerprint, int quiet);
    // Reads the wave's chunks from the current position to the end of `parent` (of the
    // file when null): "fmt ", LIST "INFO" (its "INAM" names the wave only when
    // m_bUseInternalNames is set), "data" (address, size, fingerprint unless
    // noFingerprint), "smpl", "kxav", "3gix"; others are skipped. 0 and "The .wav file
    // has an invalid format." unless both "fmt " and "data" were met.
    int LoadRiff(HMMIO h, const MMCKINFO* parent, int noFingerprint);
    // Writes a standalone ".wav" file: a new file beside `path`, renamed over it when
    // complete, so an existing file (even the wave's own source) survives a failure.
    int SaveWaveFile(const char* path, int mono, int monoMode);
    // Writes the wave's chunks at the current position of `target`: the file form
    // ("fmt ", LIST "INFO", "data", "smpl" with every loop, "kxav") or the pool form
    // ("INAM" of 64 bytes, "smpl" of 60 bytes, "3gix"; the data address becomes the new
    // "data" offset). With `mono` a 16-bit stereo wave is mixed down (monoMode: 0 average,
    // 1 left, 2 right) and becomes mono once written; stereo of another width is refused.
    // On failure `target` has been closed, as the chunk helpers do.
    int SaveRiff(HMMIO target, int poolForm, int mono, int monoMode);
    // Gives the wave a private temporary copy of its bytes and links it (nothing to do
    // when it already has one).
    int SaveAsTempFile();
    // Deletes the temporary linked file; the link stays.
    void DeleteTempFile();
    // Makes this wave a copy of `other`, with a temporary copy of its linked file.
    int Duplicate(const CVoxWave& other);
    // True when both hold the same sample: valid equal fingerprints, sizes, loop 0,
    // tuning, channels and rate.
    int Matches(const CVoxWave* other) const;
    // Re-reads a linked file that changed on disk; *changed = 1 when the stored size
    // changed (or the file vanished). 0 when there was nothing to do.
    int ResyncWithExternal(int* changed);
    // The last resync could not read the linked file and announced the wave as omitted
    // from the output file.
    int ResyncFailed() const { return m_resyncFailed; }
    int FileIsModified() const;
    ULONG EstimateSizeOnDisk() const;
    // Fingerprint of the wave's bytes in an open instrument file.
    int CalculateCRC(HMMIO h);

    void SetName(const char* name);  // marks
    const char* GetName() const { return m_name.c_str(); }
    void SetPitch(ULONG note, short cents);  // marks
    void SetUnityNote(ULONG note);           // marks
    ULONG GetUnityNote() const { return m_unityNote; }
    void SetPitchFraction(ULONG fraction);  // marks
    ULONG GetPitchFraction() const { return m_pitchFraction; }
    int GetFineTuningCents() const;
    int GetUnityCents() const;
    void SetGroup(int group);  // marks
    int GetGroup() const { return m_group; }

    int GetLoopCount() const { return static_cast<int>(m_loops.size()); }
    // Loop n, or null when n is out of range.
    CVoxLoop* GetLoop(int n) const;
    void AddLoop(CVoxLoop* loop);  // takes ownership; marks
    void SetLoopCount(int n);      // marks
    void CopyLoops(const CVoxWave& other);  // marks

    void SetDeleted(int deleted);  // marks
    int IsDeleted() const { return m_deleted; }
    void SetModified(int modified) { m_modified = modified; }
    int IsModified() const { return m_modified; }
    int IsCompressed() const { return m_kxav != nullptr; }
    int IsStereo() const { return m_format.nChannels > 1; }
    int HasAttachedFile() const { return !m_wavPath.empty(); }
    ULONG GetSampleCount() const;
    ULONG GetSampleRate() const { return m_format.nSamplesPerSec; }
    ULONG GetWordSize() const { return m_format.wBitsPerSample; }
    void SetPcmFormat(const PcmFormatChunk* format, int n);  // min(n, 16) bytes; marks
    void GetPcmFormat(PcmFormatChunk* format, int n) const;

    void SetWavPath(const char* path, int temporary);  // marks
    const char* GetWavPath() const { return m_wavPath.c_str(); }
    void SetVoxPath(const char* path) { m_voxPath = path ? path : ""; }
    const char* GetVoxPath() const { return m_voxPath.c_str(); }
    void SetDataSize(ULONG size);  // marks
    ULONG GetDataSize() const { return m_dataSize; }
    void SetDataAddress(ULONG address);  // marks
    ULONG GetDataAddress() const { return m_dataAddress; }
    // Takes ownership of a block allocated with new[], freeing the previous one; marks.
    void SetKxavChunk(unsigned char* block, ULONG size);
    ULONG GetKxavSize() const { return m_kxavSize; }
    const unsigned char* GetKxavChunk() const { return m_kxav.get(); }
    void SetOrbAddress(ULONG address);  // marks
    ULONG GetOrbAddress() const { return m_orbAddress; }
    void SetPoolOffset(ULONG offset) { m_poolOffset = offset; }
    ULONG GetPoolOffset() const { return m_poolOffset; }
    void SetFingerprint(ULONG fingerprint);
    ULONG GetFingerprint() const { return m_fingerprint; }
    int FingerprintValid() const { return m_fingerprintValid; }
    void SetTemporary(int temporary) { m_temporary = temporary; }
    int IsTemporary() const { return m_temporary; }
    // Last-write time of the linked file when it was linked or read (nanoseconds since
    // the epoch; 0 = not recorded).
    std::uint64_t GetLastWriteTime() const { return m_lastWriteTime; }
    // Set by the editor when it hands the wave to an outside audio editor; read and
    // cleared by the file's resync of outside waves. Not copied by Duplicate.
    void SetPropagateFlag(int flag) { m_propagate = flag; }
    int GetPropagateFlag() const { return m_propagate; }

    // Process-wide settings.
    static int m_nUnityNoteAdjust;    // half steps added to unity notes read, before clamping to 0..127
    static int m_nMiddleCOctave;      // octave number of MIDI note 60 in note names
    static int m_bUseInternalNames;   // an "INAM" read from a ".wav" file names the wave
    static void SetUnityNoteAdjust(int halfSteps) { m_nUnityNoteAdjust = halfSteps; }
    static int GetUnityNoteAdjust() { return m_nUnityNoteAdjust; }
    static void SetMiddleCOctave(int octave) { m_nMiddleCOctave = octave; }
    static int GetMiddleCOctave() { return m_nMiddleCOctave; }
    static void SetUseInternalNames(int use) { m_bUseInternalNames = use; }
    static int GetUseInternalNames() { return m_bUseInternalNames; }

    // --- Reformatting (formats and results in reformat.h) ------------------------------
    // Each conversion runs a converter program on the wave's private temporary copy and
    // links the wave to the program's output; Reformat then reads that file back.
    // The wave's format code (WaveFormatCode) from its bits and whether it is compressed.
    int GetFormat() const;
    // Converts to `format`; *changed = 1 when the stored size or the channel count changed.
    int Reformat(int format, int mono, int monoMode, int dither, int* changed);
    int Reformat16(int mono, int monoMode, int dither);
    int Reformat16Accel(int mono, int monoMode, int dither);
    int Reformat24();
    // bits: 24, 20 or 18 to keep.
    int Reformat24Accel(int bits, int flag);
    int ReformatMono(int monoMode);
    // Runs one converter program on the private copy: the copy's path is one argument,
    // `arguments` (words separated by spaces) follow; on success the wave links the
    // output, the copy's path with everything from its last '.' replaced by `newEnding`.
    int RunExternalReformatter(const char* program, const char* arguments, const char* newEnding);

    // "C#4"-style name of a MIDI note ("*" and 0 outside 0..127); at most
    // min(size, 5) - 1 characters, always terminated.
    static int NotenumToString(int note, char* text, int size);
    // The note a name gives, or -1.
    static int StringToNotenum(const char* text);

private:
    int ReadSmpl(HMMIO h, const MMCKINFO& ck);
    int MonoStep(int mono, int monoMode);
    int ToPcm16(int dither);
    void ReplaceKxav(const unsigned char* block, ULONG size);

    std::string m_name;
    PcmFormatChunk m_format{};
    ULONG m_unityNote = 60;
    ULONG m_pitchFraction = 0;  // fine tuning above the unity note in 1/2^32 semitone
    std::vector<std::unique_ptr<CVoxLoop>> m_loops;  // loop 0 is the one instruments use
    std::unique_ptr<unsigned char[]> m_kxav;          // compressed-form block, null when none
    ULONG m_kxavSize = 0;
    int m_fingerprintValid = 0;
    ULONG m_fingerprint = 0;
    std::string m_wavPath;         // linked file; empty when the bytes are in an instrument file
    std::string m_voxPath;         // instrument file whose pool holds the bytes
    ULONG m_orbAddress = 0;        // offset of the LIST "wave" in that file; 0 = not stored yet
    ULONG m_dataAddress = 0;       // offset of the first sample byte (instrument or linked file)
    ULONG m_dataSize = 0;          // sample bytes
    ULONG m_poolOffset = 0;        // the wave's "ptbl" entry
    std::uint64_t m_lastWriteTime = 0;
    int m_group = 0;
    int m_deleted = 0;
    int m_modified = 0;
    int m_temporary = 0;
    int m_propagate = 0;
    int m_resyncFailed = 0;
};
