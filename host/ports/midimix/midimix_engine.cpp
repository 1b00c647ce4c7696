/*
 * Joins the mixer pages to the running program in both directions. Requests go straight to the
 * engine host and its answers come back as they are, except that the controller table becomes a
 * flat byte pointer and a failed name lookup becomes an empty string. The other way, a routing
 * change is broadcast to two panels.
 */
#include "host/ports/midimix/midimix_engine.h"

#include "host/core/app/panel_notify.h"
#include "host/core/engine_host.h"
#include "shared/kx_block.h"

namespace orbi::host::midimix {

bool CHostMidiMixEngine::SendShortMidiCommand(int port, BYTE status, BYTE data1, BYTE data2)
{
    return m_host.SendShortMidiCommand(port, status, data1, data2);
}

BYTE* CHostMidiMixEngine::GetControllerCells(int port)
{
    orbi::kx::tagCCData* table = m_host.GetControllerTable(port);
    // The pages index the cells as row * 16 + channel, so row 7, channel 2 is byte 114. A missing
    // table has to stay null, since taking its first cell would dereference it.
    return table ? &table->rows[0][0] : nullptr;
}

BYTE* CHostMidiMixEngine::GetNoteOnBuffer(int port)
{
    return m_host.GetNoteOnBuffer(port);
}

bool CHostMidiMixEngine::SetChannelControl(int port, int channel, DWORD bits, bool set)
{
    return m_host.SetChannelControl(port, channel, bits, set);
}

DWORD CHostMidiMixEngine::GetChannelControl(int port, int channel)
{
    return m_host.GetChannelControl(port, channel);
}

int CHostMidiMixEngine::GetMidiVolume(int port, int channel)
{
    return m_host.GetMidiVolume(port, channel);
}

std::string CHostMidiMixEngine::GetInstrumentName(int port, int channel)
{
    std::string name;
    // On failure the local string is dropped, so a partly written name cannot reach a strip.
    if (!m_host.GetInstrumentName(port, &name, channel))
        return {};
    return name;
}

bool CHostMidiMixEngine::GetMidiChannelRouting(int port, BYTE routing[kChannels])
{
    return m_host.GetMidiChannelRouting(port, routing);
}

bool CHostMidiMixEngine::SetMidiChannelRouting(int port, const BYTE routing[kChannels])
{
    return m_host.SetMidiChannelRouting(port, routing);
}

int CHostMidiMixEngine::GetNumMixerInputs()
{
    return m_host.GetNumMixerInputs();
}

bool CHostMidiMixEngine::GetDimensionControllers(int channel, int port, BYTE* keyFlags, BYTE* controllers)
{
    return m_host.GetDimensionControllers(channel, port, keyFlags, controllers);
}

bool CHostMidiMixEngine::GetInstrumentGuid(int channel, int port, GUID* guid)
{
    return m_host.GetInstrumentGuid(channel, port, guid);
}

CFaderLabelList* CHostMidiMixEngine::GetFaderLabels()
{
    return m_host.GetFaderLabels();
}

void CProgramMidiMixHost::RoutingChanged(int port, int strip)
{
    if (CPanelNotify* panel = GetPortPanel(port))
        panel->BroadcastUpdate(kPanelNotifyRoutingChanged, strip);
    // Looked up apart from the port's panel, so either one is told even when the other is absent.
    if (CPanelNotify* station = GetPanel(HostPanel::DspStation))
        station->BroadcastUpdate(kPanelNotifyRoutingChanged, -1);
}

std::unique_ptr<CMidiMixEngine> ProgramEngine()
{
    CEngineHost* host = GetEngineHost();
    if (!host)
        return nullptr;
    // The adapter keeps a reference to the host and does not own it, so it must not be used after
    // the host is gone.
    return std::make_unique<CHostMidiMixEngine>(*host);
}

}  // namespace orbi::host::midimix
