// CTLXHardware: the station's outputs, the output configuration, its registry copy.
#include <algorithm>
#include <cstring>
#include <string>

#include "enginectl/kx_connection.h"
#include "enginectl/mixer.h"
#include "hwlayer/dspdeck_device.h"
#include "hwlayer/tlxhw.h"
#include "platform/registry/registry.h"

namespace {

constexpr DWORD kDefaultRate = 44100;
constexpr DWORD kMinRate = 32000;
constexpr DWORD kDefaultWidth = 16;
constexpr DWORD kStatusConstructed = 1;
constexpr std::size_t kEnableMapBytes = sizeof(tagHWSettings::enableMap);
static_assert(kEnableMapBytes == 128);

const char* const kPortInstance[] = {"Port0Instance", "Port1Instance", "Port2Instance", "Port3Instance"};

std::string EnableMapValue(DWORD adapter) { return "EnableMap" + std::to_string(adapter); }

bool Lists(const std::uint32_t* values, std::uint32_t count, std::uint32_t value)
{
    return std::find(values, values + count, value) != values + count;
}

// Flags beyond the adapter's outputs are cleared; a map with none set enables output 0.
// Answers the number of enabled outputs.
DWORD CleanEnableMap(std::uint32_t (&map)[kHwEnableMapEntries], std::uint32_t outputs)
{
    DWORD enabled = 0;
    for (std::uint32_t i = 0; i < kHwEnableMapEntries; ++i) {
        // With 2 outputs, a map of 0, 1, 1 becomes 0, 1, 0 and the answer is 1.
        if (i >= outputs)
            map[i] = 0;
        enabled += map[i] != 0;
    }
    if (enabled == 0) {
        // With no outputs at all, flag 0 is still set but the answer is 0, so the count never
        // exceeds the outputs.
        map[0] = 1;
        enabled = outputs ? 1 : 0;
    }
    return enabled;
}

}  // namespace

CTLXHardware::CTLXHardware(const char* programDirectory, const char* portDriverBaseName)
{
    if (!programDirectory || !orbi::CopyPathToField(m_programDirectory, sizeof m_programDirectory, programDirectory))
        m_programDirectory[0] = 0;
    // This system is of the NT family: the settings are the machine's, and the outputs are
    // the DSP station's.
    m_isNT = TRUE;
    m_root = HKEY_LOCAL_MACHINE;
    m_status = kStatusConstructed;
    m_kx = new CKx(true, true, portDriverBaseName);
    // Must come last: when the station has outputs, this loads the settings through m_root and
    // applies them, which also reconfigures the mixer through m_kx.
    m_valid = IsSystemValidForNT() ? TRUE : FALSE;
}

CTLXHardware::~CTLXHardware()
{
    if (m_gate) {
        m_gate->CloseRing0Gate();
        delete m_gate;
    }
    delete m_kx;
}

std::string CTLXHardware::GetNameHWAdapter(int n) const
{
    if (n < 0 || static_cast<DWORD>(n) >= m_adapterCount)
        return {};
    // The name may fill its field without a terminating null, so its length is bounded by the
    // field.
    return std::string(m_caps[n].name, strnlen(m_caps[n].name, sizeof m_caps[n].name));
}

CMixer* CTLXHardware::GetMixer() const { return m_kx ? m_kx->GetMixer() : nullptr; }

CKXSettings* CTLXHardware::GetKXSettings() const { return m_kx ? m_kx->GetSettings() : nullptr; }

DWORD CTLXHardware::GetStatus()
{
    // Asking for the status also clears the last error, so an error has to be read first.
    m_lastError = 0;
    return m_status;
}

BOOL CTLXHardware::SetActiveHWAdapter(int n)
{
    if (n < 0 || static_cast<DWORD>(n) >= m_adapterCount) {
        m_lastError = TLXHW_ERR_BAD_ADAPTER;
        return FALSE;
    }
    // A new adapter's buffer size is stored with the next save.
    if (static_cast<DWORD>(n) != m_active)
        orbi::reg::WriteDword(m_root, kHwSettingsKey, "ZRIFResetFlag", 0);
    // Only the index changes here. The station, the settings and the stored values follow with the
    // next SetOutputConfig.
    m_active = static_cast<DWORD>(n);
    return TRUE;
}

BOOL CTLXHardware::GetHWAdapterCaps(int n, tagZRDeviceCap* caps)
{
    if (n < 0 || static_cast<DWORD>(n) >= m_adapterCount) {
        m_lastError = TLXHW_ERR_BAD_ADAPTER;
        return FALSE;
    }
    if (!caps)
        return FALSE;
    *caps = m_caps[n];
    return TRUE;
}

BOOL CTLXHardware::GetOutputConfig(tagHWSettings* settings) const
{
    if (!settings)
        return FALSE;
    *settings = m_settings;
    return TRUE;
}

// Takes only the enable map, sample width and rate from the request; the remaining settings
// written here come from the active adapter's capabilities. The result is sent to the station,
// saved to the registry and followed by the mixer. Needs m_valid and an active adapter in range,
// and otherwise changes nothing.
BOOL CTLXHardware::SetOutputConfig(const tagHWSettings* p)
{
    if (!m_valid || !p || m_active >= m_adapterCount)
        return FALSE;
    const tagHWSettings request = *p;  // p may be the settings themselves
    tagZRDeviceCap& adapter = m_caps[m_active];
    m_settings.hardwareType = adapter.hardwareType;
    m_settings.cardId = adapter.cardId;
    m_settings.channelsPerOut = adapter.stereo ? 2 : 1;
    m_settings.hardwareId = adapter.hardwareId;
    m_settings.zrifDriver = adapter.adapterIndex;
    // The map is kept with the adapter as well, because SaveRegistrySettings writes one map per
    // adapter from there.
    std::memcpy(adapter.enableMap, request.enableMap, kEnableMapBytes);
    m_settings.activeOutputs = CleanEnableMap(adapter.enableMap, adapter.outputPairs);
    std::memcpy(m_settings.enableMap, adapter.enableMap, kEnableMapBytes);
    m_settings.bitsPerSample = request.bitsPerSample;
    // A width the adapter does not list falls back to its first one: with 16 and 24 listed, 20
    // becomes 16. An adapter that lists none accepts the request as it is.
    if (adapter.widthCount && !Lists(adapter.widths, adapter.widthCount, request.bitsPerSample))
        m_settings.bitsPerSample = adapter.widths[0];
    m_settings.hardwareRate = m_settings.engineRate = request.hardwareRate;

    CDspdeckDevice station;
    // Comes before the save, which reads ZRIFResetFlag to decide about the buffer size. The save
    // and the mixer change follow whether or not the station answers.
    StationSetOutputConfig(station, m_settings);
    SaveRegistrySettings();
    // The engine's mixer follows the adapter: 32 input channels and 8 aux buses on a
    // multichannel output, 2 and 2 on a plain one.
    const bool multi = adapter.hardwareType != HWTYPE_DSOUNDIF;
    const tagMIXSettings mix{multi ? 32 : 2, multi ? 8 : 2, 32};
    if (m_kx)
        m_kx->ReconfigureHardware(&mix);
    return TRUE;
}

BOOL CTLXHardware::SetDefaultOutputConfig(tagHWSettings* settings)
{
    // Picks the first multichannel adapter, or adapter 0 when there is none.
    DWORD chosen = 0;
    for (DWORD i = 0; i < m_adapterCount; ++i)
        if (m_caps[i].hardwareType == HWTYPE_CUSTOMMULTI) {
            chosen = i;
            break;
        }
    if (m_adapterCount)
        SetActiveHWAdapter(static_cast<int>(chosen));
    tagHWSettings request = m_settings;
    const tagZRDeviceCap& adapter = m_caps[m_active];
    // Takes the last width listed, so 16 and 24 give 24. The count is capped to keep the index
    // inside the array.
    if (adapter.widthCount)
        request.bitsPerSample = adapter.widths[std::min<std::uint32_t>(adapter.widthCount, kHwMaxWidths) - 1];
    const BOOL ok = SetOutputConfig(&request);
    // The caller gets the current settings even when applying the default failed.
    if (settings)
        *settings = m_settings;
    return ok;
}

BOOL CTLXHardware::IsActiveHardwareZRIF() const
{
    return m_active < m_adapterCount && m_caps[m_active].hardwareType != HWTYPE_DSOUNDIF;
}

// The mixer keeps its size; the MIDI loop restarts when this object's connection owns it.
BOOL CTLXHardware::Reset()
{
    if (m_kx)
        m_kx->ReconfigureHardware(nullptr);
    return TRUE;
}

void CTLXHardware::ResynchZRIF()
{
    // Only the 9x family keeps the card's format apart from the station.
}

BOOL CTLXHardware::IsSamplerOpenExternally() const
{
    // A missing value reads as 0, so a port counts as open only with a stored value of 2 or more.
    for (const char* name : kPortInstance)
        if (orbi::reg::ReadDword(m_root, kHwSettingsKey, name, 0) > 1)
            return TRUE;
    return FALSE;
}

BOOL CTLXHardware::FileSpy(DWORD, DWORD*)
{
    return TRUE;  // the file watch switch exists only behind the 9x gate
}

bool CTLXHardware::IsSystemValidForNT()
{
    CDspdeckDevice station;
    std::uint32_t status = 0, count = 0;
    StationDeviceCount(station, &status, &count);
    // A station that does not answer gives status 0 and count 0, and so ends as TLXHW_ERR_NO_ZRIF
    // below.
    m_lastError = status;
    if (status != 0)
        return false;
    if (count == 0) {
        m_lastError = TLXHW_ERR_NO_ZRIF;
        return false;
    }
    m_adapterCount = std::min<std::uint32_t>(count, kHwMaxAdapters);
    for (DWORD i = 0; i < m_adapterCount; ++i) {
        // Cleared and numbered first, because StationDeviceCaps leaves the entry untouched when
        // the station gives nothing; the adapter then still has its index.
        m_caps[i] = tagZRDeviceCap{};
        m_caps[i].adapterIndex = i;
        StationDeviceCaps(station, i, &m_caps[i]);
    }
    // Set before loading, since LoadRegistrySettings ends in SetOutputConfig, which refuses to
    // work while m_valid is false.
    m_valid = TRUE;
    LoadRegistrySettings();
    return true;
}

void CTLXHardware::LoadRegistrySettings()
{
    m_settings.hardwareRate = m_settings.engineRate =
        orbi::reg::ReadDword(m_root, kHwSettingsKey, "OutputSampleRate", kDefaultRate);
    m_settings.bitsPerSample = orbi::reg::ReadDword(m_root, kHwSettingsKey, "BitWidth", kDefaultWidth);
    m_waveOutDriver = orbi::reg::ReadString(m_root, kHwSettingsKey, "WaveOutDrv", "");
    m_active = orbi::reg::ReadDword(m_root, kHwSettingsKey, "ActiveWaveOutDev", 0);
    for (DWORD i = 0; i < m_adapterCount; ++i) {
        std::vector<BYTE> map;
        std::memset(m_caps[i].enableMap, 0, kEnableMapBytes);
        // A stored map of any other size is treated like a missing one, and only output 0 is
        // enabled.
        if (orbi::reg::ReadBinary(m_root, kHwSettingsKey, EnableMapValue(i), map) && map.size() == kEnableMapBytes)
            std::memcpy(m_caps[i].enableMap, map.data(), kEnableMapBytes);
        else
            m_caps[i].enableMap[0] = 1;
    }
    // Has to run before the copy below: it brings m_active into range and cleans the map that is
    // copied.
    CleanUpSettings();
    std::memcpy(m_settings.enableMap, m_caps[m_active].enableMap, kEnableMapBytes);
    // Loading also applies the settings, so the station gets them and the corrected values are
    // written back to the registry.
    SetOutputConfig(&m_settings);
}

// Corrects stored values in order: the active index first, as the later checks use its adapter,
// then the maps, then the rate and width.
void CTLXHardware::CleanUpSettings()
{
    if (m_active >= m_adapterCount)
        m_active = 0;
    for (DWORD i = 0; i < m_adapterCount; ++i)
        CleanEnableMap(m_caps[i].enableMap, m_caps[i].outputPairs);
    // A stored 22050 becomes 44100 here, and then 48000 if that is the only rate the adapter
    // lists. An adapter listing no rates keeps 44100.
    if (m_settings.hardwareRate < kMinRate)
        m_settings.hardwareRate = m_settings.engineRate = kDefaultRate;
    if (m_settings.bitsPerSample < kDefaultWidth)
        m_settings.bitsPerSample = kDefaultWidth;
    const tagZRDeviceCap& adapter = m_caps[m_active];
    // The reported counts are capped at the array sizes before the lists are searched.
    const std::uint32_t rates = std::min<std::uint32_t>(adapter.rateCount, kHwMaxRates);
    const std::uint32_t widths = std::min<std::uint32_t>(adapter.widthCount, kHwMaxWidths);
    if (rates && !Lists(adapter.rates, rates, m_settings.hardwareRate))
        m_settings.hardwareRate = m_settings.engineRate = adapter.rates[0];
    if (widths && !Lists(adapter.widths, widths, m_settings.bitsPerSample))
        m_settings.bitsPerSample = adapter.widths[0];
}

void CTLXHardware::SaveRegistrySettings()
{
    const auto dword = [&](const char* name, DWORD value) { orbi::reg::WriteDword(m_root, kHwSettingsKey, name, value); };
    dword("OutputSampleRate", m_settings.hardwareRate);
    dword("ChannelsPerOut", m_settings.channelsPerOut);
    dword("nActiveOuts", m_settings.activeOutputs);
    dword("BitWidth", m_settings.bitsPerSample);
    if (!m_waveOutDriver.empty()) {
        orbi::reg::WriteString(m_root, kHwSettingsKey, "WaveOutDrv", m_waveOutDriver);
    } else {
        // Without a driver name the value is removed instead of written, so an earlier name does
        // not come back at the next load. If the key cannot be opened, nothing is removed.
        HKEY key = nullptr;
        if (RegOpenKeyEx(m_root, kHwSettingsKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
            RegDeleteValue(key, "WaveOutDrv");
            RegCloseKey(key);
        }
    }
    dword("ActiveWaveOutDev", m_active);
    dword("HardwareID", m_settings.hardwareId);
    dword("CardID", m_settings.cardId);
    dword("HardwareType", m_settings.hardwareType);
    dword("ZRIFDriver", m_settings.zrifDriver);
    dword("nWaveOutDrvId", m_active < m_adapterCount ? m_caps[m_active].waveOutId : 0);
    // After the station stored a format the card reported, its buffer size stays.
    if (orbi::reg::ReadDword(m_root, kHwSettingsKey, "ZRIFResetFlag", 0) == 0) {
        // A missing flag reads as 0 as well, so the buffer size is stored on a first save and
        // after SetActiveHWAdapter has changed the adapter.
        dword("OutputBufSize", m_active < m_adapterCount ? m_caps[m_active].bufferBytes : 0);
        dword("ZRIFResetFlag", 0);
    }
    // Every adapter's map is saved, not just the active one's, so each keeps its choice of outputs
    // when another becomes active.
    for (DWORD i = 0; i < m_adapterCount; ++i)
        orbi::reg::WriteBinary(m_root, kHwSettingsKey, EnableMapValue(i), m_caps[i].enableMap, kEnableMapBytes);
}
