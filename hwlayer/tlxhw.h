// The hardware layer TLXHWDll: which audio outputs the DSP station offers, the output
// configuration the station plays with (kept in "Software\Corvane\Hardware\Settings"),
// card queries without an engine, and the Windows 9x ring-0 gate, which this system family
// never has. The ASPI entry points are in hwlayer/aspi.h.
//
// Threads: each object is used by one thread at a time (the program's user-interface
// thread).
#pragma once

#include <string>

#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "shared/hw_settings.h"

#define TLXHW_API __attribute__((visibility("default")))

class CKx;
class CMixer;
class CKXSettings;
struct OVERLAPPED;

inline constexpr const char* kHwSettingsKey = "Software\\Corvane\\Hardware\\Settings";
inline constexpr unsigned kHwMaxAdapters = 8;
inline constexpr unsigned kHwPathBytes = 260;

// CTLXHardware last errors.
inline constexpr DWORD TLXHW_ERR_NO_GATE = 1;
inline constexpr DWORD TLXHW_ERR_BAD_ADAPTER = 2;
inline constexpr DWORD TLXHW_ERR_NOT_READY_16 = 4;
inline constexpr DWORD TLXHW_ERR_NOT_READY_17 = 5;
inline constexpr DWORD TLXHW_ERR_NO_ZRIF = 6;

// The ring-0 gate of Windows 95, 98 and Me ("ringgate.vxd" in the program folder). This
// system is of the NT family: the gate never opens and every request on it fails.
class TLXHW_API CTLXHWRogate {
public:
    explicit CTLXHWRogate(const char* directory);
    ~CTLXHWRogate();
    CTLXHWRogate(const CTLXHWRogate&) = delete;
    CTLXHWRogate& operator=(const CTLXHWRogate&) = delete;

    BOOL OpenRing0Gate();
    void CloseRing0Gate();
    BOOL DeviceIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                         OVERLAPPED* overlapped);

    // Gate objects alive in every process that loaded the library.
    static LONG InstanceCount();

private:
    HANDLE m_gate = nullptr;
    char m_directory[kHwPathBytes] = {};
};

class CDspdeckDevice;

// ZRIF card queries without an engine: through the DSP station's device.
class TLXHW_API CTLXNoHwUtils {
public:
    explicit CTLXNoHwUtils(const char* programDirectory);
    ~CTLXNoHwUtils();
    CTLXNoHwUtils(const CTLXNoHwUtils&) = delete;
    CTLXNoHwUtils& operator=(const CTLXNoHwUtils&) = delete;

    // The station's output count; 0 without the station.
    int GetNumOfZRIFCards();
    // Fills `caps` for an index below the card count; otherwise leaves it as it was.
    BOOL GetZRIFCaps(int index, tagZRDeviceCap* caps);

private:
    char m_programDirectory[kHwPathBytes] = {};
    bool m_isNT = true;
    DWORD m_cardCount = 0;  // the count last asked of the station
    CTLXHWRogate* m_gate = nullptr;
    CDspdeckDevice* m_device = nullptr;
};

// The outputs and their configuration. Each object owns an engine connection with a mixer
// and settings (unbound while no engine runs); a new configuration resizes the engine's
// mixer through it.
class TLXHW_API CTLXHardware {
public:
    CTLXHardware(const char* programDirectory, const char* portDriverBaseName);
    ~CTLXHardware();
    CTLXHardware(const CTLXHardware&) = delete;
    CTLXHardware& operator=(const CTLXHardware&) = delete;

    BOOL ValidateHardware() const { return m_valid; }
    int GetNumHWAdapters() const { return static_cast<int>(m_adapterCount); }
    std::string GetNameHWAdapter(int n) const;  // empty when n is out of range
    int GetActiveHWAdapter() const { return static_cast<int>(m_active); }
    std::string GetActiveHwAdapterName() const { return GetNameHWAdapter(GetActiveHWAdapter()); }
    CKx* GetKX() const { return m_kx; }
    CMixer* GetMixer() const;            // null while the connection is unbound
    CKXSettings* GetKXSettings() const;  // likewise
    DWORD GetLastError() const { return m_lastError; }
    DWORD GetStatus();  // the status; clears the last error

    BOOL SetActiveHWAdapter(int n);
    BOOL GetHWAdapterCaps(int n, tagZRDeviceCap* caps);
    BOOL GetOutputConfig(tagHWSettings* settings) const;
    BOOL SetOutputConfig(const tagHWSettings* settings);
    BOOL SetDefaultOutputConfig(tagHWSettings* settings);
    BOOL IsActiveHardwareZRIF() const;
    BOOL Reset();  // the engine's hardware reconfigured (the MIDI loop restarted when owned)
    void ResynchZRIF();
    BOOL IsSamplerOpenExternally() const;
    BOOL FileSpy(DWORD on, DWORD* result);

private:
    bool IsSystemValidForNT();
    void LoadRegistrySettings();
    void CleanUpSettings();
    void SaveRegistrySettings();

    CKx* m_kx = nullptr;  // the engine connection
    char m_programDirectory[kHwPathBytes] = {};
    CTLXHWRogate* m_gate = nullptr;
    HKEY m_root = nullptr;
    tagHWSettings m_settings{};
    tagZRDeviceCap m_caps[kHwMaxAdapters]{};
    std::string m_waveOutDriver;
    DWORD m_active = 0;
    DWORD m_adapterCount = 0;
    BOOL m_valid = FALSE;
    BOOL m_isNT = TRUE;
    DWORD m_lastError = 0;
    DWORD m_status = 0;
};
