/*
 * Answers the port windows' questions by passing each call on to the program's engine host, which
 * the adapter holds only by reference. Most calls go straight through; the others look up the
 * connection, mixer or hardware anew on each call, and a missing one becomes -1, false, nullopt or
 * an empty vector. Loaded instruments are read through a list with a cursor and copied into plain
 * records, so callers keep no pointer into the engine's list.
 */
#include "host/ports/panel/port_engine.h"

#include <cstring>

#include "enginectl/kx_connection.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mixer.h"
#include "enginectl/mport.h"
#include "host/core/engine_host.h"
#include "hwlayer/tlxhw.h"

namespace orbi::host::ports {

namespace {

// The instrument the list's cursor stands on.
PortInstrument Current(CLoadedInstruments& list)
{
    // Reads wherever the cursor is now, so the caller must place it on an entry with a non-zero
    // handle first.
    PortInstrument i;
    i.handle = list.GetKX();
    i.program = list.GetInstNumber();
    i.bank = list.GetBankNumber();
    i.name = list.GetName();
    i.path = list.GetFilePath();
    i.guid = list.GetIGuid();
    return i;
}

constexpr std::size_t kMostInstruments = 4096;  // a bound on a list another process may change

}  // namespace

bool CEngineHostPortEngine::GetInstrumentName(int port, int channel, std::string* name)
{
    // A null name gives false without asking the host, which takes the name between port and
    // channel.
    return name && m_host.GetInstrumentName(port, name, channel);
}

void CEngineHostPortEngine::QueueInstrumentLoad(const PortLoadRequest& r)
{
    // The host takes channel before port, unlike most calls here. Both are ints, so a swap would
    // still compile: port 2, channel 5 must go out as 5, 2.
    m_host.QueueInstrumentLoad(r.path, r.instrument, r.channel, r.port, r.bank, r.program);
}

void CEngineHostPortEngine::StartInstrumentLoads()
{
    m_host.StartInstrumentLoads(false, false, std::string(), 0);
}

bool CEngineHostPortEngine::ProgramChange(int port, int channel, int program)
{
    return m_host.ProgramChange(port, channel, program);
}

bool CEngineHostPortEngine::IsChannelFree(int port, int channel)
{
    return m_host.IsChannelFree(port, channel);
}

long CEngineHostPortEngine::GetChannelBank(int port, int channel)
{
    CMPort* p = m_host.GetKx() ? m_host.GetKx()->GetPort(port) : nullptr;
    return p ? p->GetChannelBank(channel) : -1;
}

bool CEngineHostPortEngine::SetChannelBank(int port, int channel, DWORD bank)
{
    return m_host.SetChannelBank(port, channel, bank);
}

bool CEngineHostPortEngine::GetMidiChannelRouting(int port, BYTE* routing16)
{
    return m_host.GetMidiChannelRouting(port, routing16);
}

bool CEngineHostPortEngine::SetMidiChannelRouting(int port, const BYTE* routing16)
{
    return m_host.SetMidiChannelRouting(port, routing16);
}

int CEngineHostPortEngine::GetNumMixerInputs()
{
    return m_host.GetNumMixerInputs();
}

int CEngineHostPortEngine::GetMixerInputOutput(int input)
{
    CMixer* mixer = m_host.GetMixer();
    CInputChannel* channel = mixer ? mixer->GetInputChannel(input) : nullptr;
    // -1 stands for both a missing mixer and a missing input; callers can't tell them apart.
    return channel ? static_cast<int>(channel->GetOutput()) : -1;
}

bool CEngineHostPortEngine::GetOutputEnableMap(std::array<DWORD, kOutputPairs>* map, std::string* adapter)
{
    CTLXHardware* hardware = m_host.GetHardware();
    // On false, neither map nor adapter has been written.
    if (!hardware || !map)
        return false;
    const tagHWSettings& settings = m_host.OutputSettings();
    for (int k = 0; k < kOutputPairs; ++k)
        (*map)[static_cast<std::size_t>(k)] = settings.enableMap[k];
    if (adapter)
        *adapter = hardware->GetActiveHwAdapterName();
    return true;
}

std::optional<PortInstrument> CEngineHostPortEngine::GetLoadedInstrument(int port, int channel)
{
    if (!m_host.GetKx())
        return std::nullopt;
    CLoadedInstruments* list = m_host.GetKx()->GetLoadedInstrument(port, channel);
    // A list whose handle is 0 holds no instrument here, so it counts as an empty channel.
    if (!list || list->GetKX() == 0)
        return std::nullopt;
    return Current(*list);
}

std::vector<PortInstrument> CEngineHostPortEngine::GetLoadedInstruments()
{
    std::vector<PortInstrument> out;
    CLoadedInstruments* list = m_host.GetKx() ? m_host.GetKx()->GetLoadedInstruments() : nullptr;
    if (!list)
        return out;
    list->UpdateHeadPosition(0, false);
    // GetNext both moves the cursor and returns the new handle; Current then reads that same
    // entry, so the two must stay in step. Handle 0 ends the walk, and a list that never gives 0
    // stops after 4096 entries.
    for (DWORD handle = list->GetKX(); handle != 0 && out.size() < kMostInstruments; handle = list->GetNext())
        out.push_back(Current(*list));
    return out;
}

bool CEngineHostPortEngine::SendShortMidiCommand(int port, BYTE status, BYTE data1, BYTE data2)
{
    return m_host.SendShortMidiCommand(port, status, data1, data2);
}

bool CEngineHostPortEngine::GetDimensionControllers(int channel, int port, BYTE* keyFlags, BYTE* controllers)
{
    return m_host.GetDimensionControllers(channel, port, keyFlags, controllers);
}

bool CEngineHostPortEngine::GetWaveAssignments(const GUID* guid, BYTE* buffer)
{
    // The single-wave instrument is passed only when guid is null; otherwise that argument is null
    // and the GUID alone selects.
    return m_host.GetWaveAssignments(guid, guid ? nullptr : m_host.GetWaveInstrument(), buffer);
}

const BYTE* CEngineHostPortEngine::GetNoteOnMonitorBuffer()
{
    return m_host.GetNoteOnMonitorBuffer();
}

std::unique_ptr<IPortEngine> MakeProgramPortEngine()
{
    CEngineHost* host = GetEngineHost();
    if (!host)
        return nullptr;
    return std::make_unique<CEngineHostPortEngine>(*host);
}

}  // namespace orbi::host::ports
