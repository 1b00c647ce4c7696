// CKXSettings: the engine's user settings (the synthesizer settings tagKXSettings: polyphony,
// transition voices, dither, master attenuation, sequencer priority) and the MIDI port
// configuration (tagMIDIPortConfig: which MIDI output driver names feed which engine port,
// which MIDI-in devices feed which port). It applies the synthesizer settings to the running
// engine and keeps both in the registry (CKXReg), where the link library's MIDI loop and the
// message server read them: the synthesizer settings for the machine, the port
// configuration per user.
#pragma once

#include <cstdint>
#include <string>

#include "enginectl/kx_reg.h"
#include "enginectl/kxctl.h"
#include "shared/kx_results.h"
#include "shared/kx_block.h"
#include "shared/kx_record.h"

#pragma pack(push, 1)

// A text in a record that modules exchange: one 32-bit word, the text's number in this
// process's table of texts (0 = the empty text). Equal texts have one number; a text stays
// in the table for the life of the process. Safe from any thread.
class KXCTL_API KxText {
public:
    KxText() = default;
    KxText(const char* text);         // NOLINT: texts convert as CString does
    KxText(const std::string& text);  // NOLINT
    const std::string& str() const;
    const char* c_str() const { return str().c_str(); }
    bool empty() const { return m_token == 0; }
    std::uint32_t token() const { return m_token; }
    friend bool operator==(const KxText& a, const KxText& b) { return a.m_token == b.m_token; }
    friend bool operator==(const KxText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const KxText& a, const char* b) { return a.str() == (b ? b : ""); }

private:
    std::uint32_t m_token = 0;
};

// The synthesizer settings (24 bytes, exchanged with the settings pages).
struct tagKXSettings {
    std::int32_t polyphony = 64;         // +0  voices, 0-160
    std::int32_t transitionVoices = 10;  // +4  voices kept for note transitions, at most polyphony / 2
    std::uint32_t memory = 0;            // +8  sample-memory budget in bytes (read only)
    std::uint8_t ditherEnable = 0;       // +12 0 or 1
    std::uint8_t reserved13 = 0;         // +13
    std::uint16_t ditherType = 0;        // +14 0 or 1
    std::int32_t masterAttenuation = 1;  // +16 0-16, about 1 dB a step
    std::int32_t sequencerPriority = 0;  // +20 the message server's priority class value
};

// The MIDI port configuration (44 bytes).
struct tagMIDIPortConfig {
    std::int32_t outputDrivers = 0;  // +0  output driver names in use (at most the ports supported)
    std::int32_t inputDrivers = 0;   // +4  MIDI-in device names in use
    KxText outputNames[4];           // +8  per slot; the last character names the engine port ('1' = port 0)
    KxText inputNames[4];            // +24 per slot
    std::uint8_t routeMap[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // +40 per engine port the input slot feeding it; 0xFF none
};

#pragma pack(pop)

ORBI_KX_RECORD(KxText, 4);
ORBI_KX_RECORD(tagKXSettings, 24);
ORBI_KX_AT(tagKXSettings, polyphony, 0);
ORBI_KX_AT(tagKXSettings, transitionVoices, 4);
ORBI_KX_AT(tagKXSettings, memory, 8);
ORBI_KX_AT(tagKXSettings, ditherEnable, 12);
ORBI_KX_AT(tagKXSettings, ditherType, 14);
ORBI_KX_AT(tagKXSettings, masterAttenuation, 16);
ORBI_KX_AT(tagKXSettings, sequencerPriority, 20);
ORBI_KX_RECORD(tagMIDIPortConfig, 44);
ORBI_KX_AT(tagMIDIPortConfig, outputDrivers, 0);
ORBI_KX_AT(tagMIDIPortConfig, inputDrivers, 4);
ORBI_KX_AT(tagMIDIPortConfig, outputNames, 8);
ORBI_KX_AT(tagMIDIPortConfig, inputNames, 24);
ORBI_KX_AT(tagMIDIPortConfig, routeMap, 40);

namespace orbi::kxctl {
inline constexpr int kKxMaxPolyphony = 160;
inline constexpr int kKxMaxAttenuation = 16;
inline constexpr std::uint64_t kKxVoiceRecordBytes = 4112;  // engine memory per voice beside its stream buffer
}  // namespace orbi::kxctl

class KXCTL_API CKXSettings {
public:
    // `baseName`: the name of the MIDI output driver's first port ("Corvane MidiOut: Port 1").
    // Bound to a running engine, it reads the port configuration, puts the defaults in place
    // of an invalid one and saves it.
    explicit CKXSettings(const char* baseName);
    virtual ~CKXSettings();
    CKXSettings(const CKXSettings&) = delete;
    CKXSettings& operator=(const CKXSettings&) = delete;

    bool ValidateSystem() const { return m_bound; }
    WORD GetLastError() const;  // the engine's last error; 272 when unbound
    int GetNumKestrelPorts() const;
    // Ports this object configures: n from 1 to the engine's port count; others change nothing.
    void SetMaxPortsSupportted(int n);
    UINT GetNumOutPorts() const;
    UINT GetNumInPorts() const;
    // A device's name; empty for a number at or above the device count.
    std::string GetOutDevName(int n) const;
    std::string GetInDevName(int n) const;
    const std::string& GetBaseName() const { return m_baseName; }

    // --- Synthesizer settings ------------------------------------------------------------------
    // Clamps the record (VerifySettings), applies it to the engine with the engine held, and
    // saves it for the machine. False when unbound or null, when more voices do not fit the
    // sample memory (0x1006: the other settings are applied, nothing is saved), when the
    // polyphony command fails, or when the machine settings cannot be written (nothing of them
    // is written then).
    bool SetSynthConfig(tagKXSettings* settings);
    bool GetSynthConfig(tagKXSettings* settings);
    bool SetDefaultSynthConfig(tagKXSettings* settings);
    // Polyphony above 160 becomes 160, below 0 80; transition voices above polyphony / 2 become
    // polyphony / 2 (below 0, 0); master attenuation outside 0-16 becomes 1.
    static void VerifySettings(tagKXSettings* settings);
    bool SaveSettingToRegistry(const tagKXSettings* settings);

    // --- MIDI port configuration ---------------------------------------------------------------
    // The configuration from the user's registry values; false when unbound.
    bool GetMidiPorts(tagMIDIPortConfig* config);
    // Verifies and saves it; restarts a running MIDI loop when the defaults replaced it or the
    // registry changed. False when unbound or null.
    bool SetMidiPorts(tagMIDIPortConfig* config);
    // The defaults (every supported port, input device 0 on port 0), saved; true.
    bool SetDefaultPortConfig(tagMIDIPortConfig* config);
    void ReadPortSettingsFromRegistry(tagMIDIPortConfig* config);
    // Writes the configuration (all values or none); true only when the registry held
    // something else before (a count, a name, the route map, or a value missing).
    bool SavePortSettingsToRegistry(const tagMIDIPortConfig* config);
    // False, with the record replaced by the defaults, when the configuration is invalid: more
    // drivers than ports supported, a first output name other than the base name, or a used
    // output name that names no engine port.
    bool VerifyPortSettings(tagMIDIPortConfig* config);
    // The engine port an output name designates: its last character minus '1'; -1 when that
    // is not a port 0-3.
    static int DesignatedPort(const KxText& name);

private:
    void DefaultPortConfig(tagMIDIPortConfig* config) const;
    std::string OutputName(int slot) const;  // the base name with its last character raised by `slot`

    orbi::kx::tagKXWaveManager* m_waveManager = nullptr;
    std::uint8_t* m_engineBlock = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    std::uint8_t* m_capabilities = nullptr;
    CKXReg m_reg;
    bool m_bound = false;
    int m_portsSupported = 1;
    std::string m_baseName;
};
