// CKXReg: the library's registry values, all in one key ("SOFTWARE\Halden\Kestrel\Settings")
// under the root each call names. CKXSettings: the engine's user settings and the MIDI port
// configuration; this part holds its binding and reads the port configuration, which the
// connection needs for its MIDI inputs and port linkage. The synthesizer settings and the
// checked saving of the port configuration come with the settings classes.
#pragma once

#include <string>

#include "enginectl/kxctl.h"
#include "platform/registry/registry.h"
#include "shared/kx_block.h"

inline constexpr const char* kKxSettingsKey = "SOFTWARE\\Halden\\Kestrel\\Settings";

class KXCTL_API CKXReg {
public:
    virtual ~CKXReg();
    // The section argument is ignored: every value lives in the settings key.
    bool WriteProfileInt(const char* section, const char* value, int data, HKEY root);
    // A null text deletes the value.
    bool WriteProfileStringA(const char* section, const char* value, const char* text, HKEY root);
    std::string GetProfileStringA(const char* section, const char* value, const char* defaultText, HKEY root);
    int GetProfileIntA(const char* section, const char* value, int defaultValue, HKEY root);
    // Up to `size` bytes; the buffer is left as it is when the key or the value is missing.
    bool GetProfileBinary(const char* value, BYTE* buffer, DWORD size, HKEY root);
    // Written only when the key exists.
    bool WriteProfileBinary(const char* value, const BYTE* buffer, DWORD size, HKEY root);
};

// Which MIDI output driver names feed which engine port, which MIDI-in devices feed which port.
struct tagMIDIPortConfig {
    int outputDrivers = 0;
    int inputDrivers = 0;
    std::string outputNames[4];
    std::string inputNames[4];
    BYTE routeMap[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // per engine port the input slot feeding it; 0xFF none
};

class KXCTL_API CKXSettings {
public:
    // `baseName`: the name of the MIDI output driver's first port ("Corvane MidiOut: Port 1").
    explicit CKXSettings(const char* baseName);
    virtual ~CKXSettings();
    CKXSettings(const CKXSettings&) = delete;
    CKXSettings& operator=(const CKXSettings&) = delete;

    bool ValidateSystem() const { return m_bound; }
    WORD GetLastError() const;  // the engine's last error; 272 when unbound
    int GetNumKestrelPorts() const;
    // The port configuration from the user's registry values; false when unbound.
    bool GetMidiPorts(tagMIDIPortConfig* config);
    const std::string& GetBaseName() const { return m_baseName; }

private:
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    CKXReg m_reg;
    bool m_bound = false;
    int m_portsSupported = 1;
    std::string m_baseName;
};
