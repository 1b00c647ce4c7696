// CKXWave: the one engine instrument built from plain ".wav" files, one wave per MIDI key,
// without an instrument file (the main program's wave palette). It creates the instrument,
// downloads waves into it key by key, frees it, tells which keys hold a wave and switches the
// synthesizer filters of its keys. The link library's instrument loader does the work, asked
// through the download request with the single-wave flags.
#pragma once

#include <cstdint>

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"

class KXCTL_API CKXWave {
public:
    // The download request flags: every instrument, create an empty single-wave instrument,
    // single-wave mode (create); every instrument, add a wave (add).
    static constexpr DWORD kCreateFlags = 0x31;
    static constexpr DWORD kAddFlags = 0x21;
    static constexpr std::uint32_t kCreateRequestBytes = 280;

    CKXWave();
    ~CKXWave();
    CKXWave(const CKXWave&) = delete;
    CKXWave& operator=(const CKXWave&) = delete;

    int GetMaxWaveTracks() const { return 80; }
    int AreSynthFiltersUsed() const { return m_synthFilters; }
    WORD GetLastError() const { return m_lastError; }

    // The new instrument's view (the handle this class gives out), null on failure.
    orbi::kx::tagKXWave* CreateWaveInstrument();
    // False for an instrument that is not loaded, a key outside 0-127, or a file that is not a
    // 16-bit wave of at least 11,025 Hz; else true when the loader took the wave.
    bool DownloadWave(orbi::kx::tagKXWave* handle, const char* path, int key);
    bool FreeWaveInstrument(orbi::kx::tagKXWave* handle);
    bool FreeWave(orbi::kx::tagKXWave*, int) { return false; }
    // 160 entries: 1 for each key slot one of whose regions holds a wave.
    bool GetWaveAssignments(orbi::kx::tagKXWave* handle, BYTE* buffer);
    void UseSynthFilters(int on);

    // Whether a file is a RIFF "WAVE" file of 16 bits per sample at 11,025 Hz or more.
    static bool IsValidWaveFormat(const char* path);

private:
    void SetSubregionParameters(const orbi::kx::tagKXWave* view, int key);
    static bool IsHandleValid(const orbi::kx::tagKXWave* handle);

    orbi::kx::tagKXWaveManager* m_waveManager = nullptr;
    std::uint8_t* m_engineBlock = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    int m_synthFilters = 1;
    orbi::kx::tagKXWave* m_view = nullptr;
    WORD m_lastError = 0;
};
