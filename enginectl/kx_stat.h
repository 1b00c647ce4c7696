// CKXStat: engine mode and statistics for programs that drive the engine in its General MIDI
// and streaming modes: engine mode or streaming mode, the synthesizer configured for the
// machine's memory, the General MIDI patch file and effect preset, instrument preloads and an
// estimate of the processor load. Live objects of all processes are counted in the library's
// shared state; the last one destroyed puts the stream buffer sizes back.
#pragma once

#include <cstdint>

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"

class KXCTL_API CKXStat {
public:
    CKXStat();
    virtual ~CKXStat();
    CKXStat(const CKXStat&) = delete;
    CKXStat& operator=(const CKXStat&) = delete;

    bool IsBound() const { return m_block != nullptr; }
    bool IsKXActiveMode() const;
    void SetKXActiveMode(bool active);
    void SetRLActiveMode();
    WORD SetGMMode(bool on);
    // Low-memory mode: `directory` + "gmpatchs.dat"; otherwise `fullPath`. False when the
    // path does not fit the block's 256-byte field (nothing written).
    bool SetGMPatchDirFilePath(const char* directory, const char* fullPath);
    void AutoConfigureSynthesizer();
    bool IsLowMemoryMode() const { return m_lowMemory != 0; }
    // `list`: the count, then 12 bytes per instrument. The mailbox result; 0x15 for a null
    // list or a count above kMaxPreload.
    WORD PreloadInstruments(const DWORD* list);
    static constexpr DWORD kMaxPreload = 1024;
    bool AttachDrumsToChannel(int channel);
    bool GetWaveAssignments(BYTE* buffer, const GUID* guid);
    bool AssignNewPatchBank(const GUID* guid, DWORD bank, DWORD program);
    BOOL SetChannelBank(int channel, DWORD bank);
    BOOL SetChannelControl(int channel, DWORD bits, bool set);
    DWORD GetChannelControl(int channel) const;
    int GetCurVoices() const;
    int GetCurCPUUsage() const;
    // Preset 0 turns the effects off; 1-6 turn them on with that preset's parameters and a
    // quality from the processor figure. A preset above 6 is refused (false, nothing changed).
    bool ConfigureEffectsModule(int preset, int processorFigure);

private:
    orbi::kx::tagKXWaveManager* m_waveManager = nullptr;
    std::uint8_t* m_engineBlock = nullptr;
    std::uint8_t* m_capabilities = nullptr;
    std::uint8_t* m_effectPresets = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    int m_lowMemory = 0;
};

namespace orbi::kxctl {

// The load estimate in percent: figure s gives f = 816 - 23 s below 36, else 0; voices v give
// e = v - 2 (0 below 2) with the effects off, v + 2 in effects mode 1, else v, modulo 256;
// e x f / 256, halved with wave manager flag 0x200, quartered with neither 0x200 nor 0x400.
KXCTL_API int KxCpuUsageEstimate(unsigned voices, bool effectsOn, unsigned effectsMode, unsigned figure,
                                 std::uint32_t waveManagerFlags);
// Effect quality of a processor figure: 1 above 85, 2 above 42, else 3.
KXCTL_API int KxEffectQuality(int figure);

}  // namespace orbi::kxctl
