// Facts about an Orb instrument file without loading it (CKXFile: version, instruments, their
// names, GUIDs, banks and programs, the file's GUID and INFO texts), the upgrade of older files
// to version 2.0 (the loading-requirements chunk "einf" and the wave fingerprint chunk), and
// the INFO texts and format of a ".wav" file (CKXWaveFile).
//
// The objects read through their own read-only handle. Every change is made beside the file
// first and then put into it through the safe replacement of platform/riff: small changes in
// place through its rollback journal, insertions by a new file renamed over the old one; the
// file holds all of its old or all of its new content at every moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "enginectl/kxctl.h"
#include "platform/riff/riff.h"
#include "shared/kx_instrument.h"

using tagFileInfo = orbi::kx::tagFileInfo;

#pragma pack(push, 1)
// The first 18 bytes of a "fmt " chunk.
struct KXWAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(KXWAVEFORMATEX) == 18 && offsetof(KXWAVEFORMATEX, nSamplesPerSec) == 4 &&
              offsetof(KXWAVEFORMATEX, nAvgBytesPerSec) == 8 && offsetof(KXWAVEFORMATEX, nBlockAlign) == 12 &&
              offsetof(KXWAVEFORMATEX, wBitsPerSample) == 14 && offsetof(KXWAVEFORMATEX, cbSize) == 16);

namespace orbi::kxctl {

// Upgrade progress messages to the progress window: the range (lParam = (2 n + 2) << 16 for n
// instruments), then positions up to 2 n + 2.
inline constexpr UINT WM_UPGRADE_SETRANGE = 1025;
inline constexpr UINT WM_UPGRADE_SETPOS = 1026;
inline constexpr std::uint32_t kOrbVersion2 = 0x00020000;

// Fills a loading-requirements record (fields +4 to +40) and its bitmap for the whole file
// (scope 1) or one instrument (scope 2, the index in the record); 0 on success.
using KxRequirementsSource = std::function<WORD(const std::string& path, tagFileInfo& record, std::uint8_t* bitmap,
                                                std::uint32_t bitmapBytes, DWORD scope)>;
// The engine link library's computation (RLC_GET_LOADING_REQUIREMENTS), asked of the message
// server through the mailbox (KXCMD_LOADING_REQUIREMENTS) outside it: 0x107 without an
// engine, 0x12 when the server does not answer in time.
KXCTL_API WORD KxLinkLoadingRequirements(const std::string& path, tagFileInfo& record, std::uint8_t* bitmap,
                                         std::uint32_t bitmapBytes, DWORD scope);

// Adds the wave fingerprint chunk: loads the file with the instrument file library, lets each
// wave compute its fingerprint from its source opened read-only, and appends the "3crc" chunk.
// False when the file cannot be loaded or the chunk not written.
KXCTL_API bool KxAddAccelerationChunk(const char* path);

}  // namespace orbi::kxctl

class KXCTL_API CKXFile {
public:
    explicit CKXFile(const char* path);
    ~CKXFile();
    CKXFile(const CKXFile&) = delete;
    CKXFile& operator=(const CKXFile&) = delete;

    bool IsValid();
    DWORD GetVersionMS() const { return m_versionMS; }
    DWORD GetVersionLS() const { return m_versionLS; }
    bool HasVersion() const { return m_hasVersion; }
    int HowManyInstruments() const { return static_cast<int>(m_instruments); }
    int IsVariation() const { return 0; }
    bool DoesFileNeedUpgrade() const { return m_versionMS < orbi::kxctl::kOrbVersion2; }
    DWORD GetSampleCount();

    // Sets the record's instrument index and has the engine link library fill the record and
    // `bitmap` (scope 1 the whole file, 2 one instrument): in the message server directly, in
    // any other process through the command mailbox. 1 when filled, 0 when it could not be.
    int GetLoadingRequirements(tagFileInfo* info, int instrument, DWORD scope, std::uint8_t* bitmap = nullptr,
                               std::uint32_t bitmapBytes = 0);

    bool GetFileGUID(GUID& guid);
    bool SetFileGUID(const GUID& guid);
    bool GetFileInfo(FOURCC id, std::string& text);
    // Rewrites an existing INFO text in place: at most its present size less one characters and
    // a terminator (the chunk never grows); false when the sub-chunk does not exist.
    bool SetFileInfo(FOURCC id, const char* text, int length);
    bool GetInstrumentGUID(int index, GUID& guid);
    bool SetInstrumentGUID(int index, const GUID& guid);
    bool GetInstrumentName(int index, std::string& name);
    bool GetInstrumentInfo(int index, FOURCC id, std::string& text);
    DWORD GetInstrumentBank(int index);   // all ones when it cannot be read
    DWORD GetInstrumentPatch(int index);  // all ones when it cannot be read

    // Brings the file to version 2.0: 1 when it is at 2.0 afterwards or already was (force = 0),
    // 0 otherwise. Files newer than 2.0 and files without a version are refused, and so is an
    // upgrade whose requirements the link library cannot compute: the file is left as it was.
    // Progress goes to `progress` (a window id, 0 = none).
    int UpgradeFile(int force, HWND progress);
    int UpgradeFile(int force, HWND progress, const orbi::kxctl::KxRequirementsSource& source);

private:
    bool SynchFile(MMCKINFO* form);
    bool FindTop(FOURCC id, MMCKINFO* chunk, bool list = false);
    bool FindInstrument(int index, MMCKINFO* ins);
    bool ReadInstrumentChunk(int index, FOURCC id, void* buffer, DWORD size);
    bool ReadInfo(const MMCKINFO* list, FOURCC id, std::string& text);
    bool RewriteData(const MMCKINFO& chunk, const void* data, DWORD size);
    void ReOpenReadOnly();

    HMMIO m_file = nullptr;
    DWORD m_versionMS = 0;
    DWORD m_versionLS = 0;
    DWORD m_instruments = 0;
    std::string m_path;
    bool m_hasVersion = false;
};

class KXCTL_API CKXWaveFile {
public:
    explicit CKXWaveFile(const char* path);
    ~CKXWaveFile();
    CKXWaveFile(const CKXWaveFile&) = delete;
    CKXWaveFile& operator=(const CKXWaveFile&) = delete;

    bool GetFormat(KXWAVEFORMATEX* format);
    // From LIST "CRVE" when the file has one, else from LIST "INFO"; up to 256 bytes.
    bool GetFileInfo(FOURCC id, std::string& text);
    // Writes the text into LIST "INFO" (added when missing), stored with its terminator and made
    // even; a shorter text keeps the sub-chunk's size, a longer one grows it. 1 when written.
    int SetFileInfo(FOURCC id, const char* text, int length);

private:
    bool Form(MMCKINFO* form);
    HMMIO m_file = nullptr;
    std::string m_path;
};
