#include "enginectl/kx_settings.h"

#include <algorithm>
#include <vector>

#include "enginectl/kx_link.h"
#include "platform/midi/midi.h"

using namespace orbi;
using namespace orbi::kxctl;

// --- CKXReg ---------------------------------------------------------------------------------

CKXReg::~CKXReg() = default;

bool CKXReg::WriteProfileInt(const char*, const char* value, int data, HKEY root)
{
    return value && reg::WriteDword(root, kKxSettingsKey, value, static_cast<DWORD>(data));
}

bool CKXReg::WriteProfileStringA(const char*, const char* value, const char* text, HKEY root)
{
    if (!value)
        return false;
    if (text)
        return reg::WriteString(root, kKxSettingsKey, value, text);
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, kKxSettingsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool ok = RegDeleteValue(key, value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

std::string CKXReg::GetProfileStringA(const char*, const char* value, const char* defaultText, HKEY root)
{
    return reg::ReadString(root, kKxSettingsKey, value ? value : "", defaultText ? defaultText : "");
}

int CKXReg::GetProfileIntA(const char*, const char* value, int defaultValue, HKEY root)
{
    return static_cast<int>(reg::ReadDword(root, kKxSettingsKey, value ? value : "", static_cast<DWORD>(defaultValue)));
}

bool CKXReg::GetProfileBinary(const char* value, BYTE* buffer, DWORD size, HKEY root)
{
    std::vector<BYTE> data;
    if (!value || !buffer || !reg::ReadBinary(root, kKxSettingsKey, value, data))
        return false;
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), size), buffer);
    return true;
}

bool CKXReg::WriteProfileBinary(const char* value, const BYTE* buffer, DWORD size, HKEY root)
{
    HKEY key = nullptr;
    if (!value || !buffer || RegOpenKeyEx(root, kKxSettingsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueEx(key, value, 0, REG_BINARY, buffer, size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// --- CKXSettings ------------------------------------------------------------------------------

CKXSettings::CKXSettings(const char* baseName) : m_baseName(baseName ? baseName : "")
{
    m_block = KxBindBlock();
    if (!m_block)
        return;
    m_bound = true;
    const std::uint32_t ports = m_block->portCount;  // packed: read by value
    m_portsSupported = static_cast<int>(std::min<std::uint32_t>(ports, kx::kPorts));
    if (!(m_block->engineFlags & kx::kEngineLinkStarted))
        m_block->waveManager.downloadState = kKxEngineNotLoaded;
    if (m_block->waveManager.downloadState != 0)
        m_bound = false;
}

CKXSettings::~CKXSettings() = default;

WORD CKXSettings::GetLastError() const
{
    return m_bound ? static_cast<WORD>(m_block->waveManager.downloadState) : kKxEngineNotLoaded;
}

int CKXSettings::GetNumKestrelPorts() const { return m_block ? m_portsSupported : 0; }

bool CKXSettings::GetMidiPorts(tagMIDIPortConfig* config)
{
    if (!m_bound || !config)
        return false;
    const int ports = m_portsSupported;
    const UINT inputs = midiInGetNumDevs();
    *config = tagMIDIPortConfig{};
    config->outputDrivers = std::min(m_reg.GetProfileIntA(nullptr, "NumMidiOutDrv", ports, HKEY_CURRENT_USER), ports);
    for (int i = 0; i < 4; ++i) {
        std::string name = m_baseName;
        if (!name.empty())
            name.back() = static_cast<char>(name.back() + i);
        config->outputNames[i] =
            m_reg.GetProfileStringA(nullptr, ("MidiOutDrv" + std::to_string(i)).c_str(), name.c_str(), HKEY_CURRENT_USER);
    }
    int in = m_reg.GetProfileIntA(nullptr, "NumMidiInDrv", inputs > 0 ? 1 : 0, HKEY_CURRENT_USER);
    if (in > ports)
        in = 1;
    if (in > static_cast<int>(inputs))
        in = static_cast<int>(inputs);
    config->inputDrivers = std::max(in, 0);
    std::string firstInput;
    MIDIINCAPS caps{};
    if (inputs > 0 && midiInGetDevCaps(0, &caps, sizeof caps) == MMSYSERR_NOERROR)
        firstInput = caps.szPname;
    for (int i = 0; i < 4; ++i)
        config->inputNames[i] = m_reg.GetProfileStringA(nullptr, ("MidiInDrv" + std::to_string(i)).c_str(),
                                                        firstInput.c_str(), HKEY_CURRENT_USER);
    if (inputs > 0)
        config->routeMap[0] = 0;
    m_reg.GetProfileBinary("RouteMap", config->routeMap, sizeof config->routeMap, HKEY_CURRENT_USER);
    return true;
}
