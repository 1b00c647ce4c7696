/*
 * Serves the pages' engine and capture interfaces by passing calls on to the engine host. The
 * instrument list is copied entry by entry into plain PagesInstrument values, so the pages hold no
 * pointers into it. Where the host has no engine, or getting at it throws bad_ptr, the list, stamp
 * and delete calls answer with an empty result or false. CCaptureObject looks up the capture
 * object at each call and gives a fixed answer when there is none.
 */
#include "host/ports/pages/pages_engine.h"

#include "enginectl/capture.h"
#include "enginectl/loaded_instruments.h"
#include "host/core/engine_host.h"

namespace orbi::host::pages {

// An empty result can mean that nothing is loaded or that no engine is there; callers cannot tell
// the two apart.
std::vector<PagesInstrument> CEngineHostPages::LoadedInstruments()
{
    std::vector<PagesInstrument> out;
    if (!m_host.GetKx())
        return out;
    CLoadedInstruments* list = nullptr;
    try {
        list = m_host.GetLoadedInstruments();
    } catch (const bad_ptr&) {
        return out;
    }
    // The list is a cursor: this call comes before the walk, GetNext moves on, and the getters
    // without arguments read the entry it stands on. All fields must therefore be copied before
    // the next step. Handle 0 ends the walk.
    list->UpdateHeadPosition(0, false);
    // The list is bounded by what the engine reported when it was rebuilt.
    for (DWORD handle = list->GetKX(); handle != 0; handle = list->GetNext()) {
        PagesInstrument i;
        i.handle = handle;
        i.name = list->GetName();
        i.path = list->GetFilePath();
        i.bank = list->GetBankNumber();
        i.program = list->GetInstNumber();
        i.guid = list->GetIGuid();
        // Only the 16 channel bits are kept, so a non-zero mask means the instrument is attached
        // on that port.
        for (int p = 0; p < kPorts; ++p)
            i.channels[static_cast<std::size_t>(p)] = list->GetAttachedChannel(p) & 0xFFFFu;
        out.push_back(std::move(i));
    }
    return out;
}

// The empty answer without an engine makes CLoadedInstrumentsLogic::Refresh fill again each time
// instead of taking the list as unchanged.
std::vector<DWORD> CEngineHostPages::LoadedListStamp()
{
    if (!m_host.GetKx())
        return {};
    try {
        return m_host.GetLoadedInstruments()->ListStamp();
    } catch (const bad_ptr&) {
        return {};
    }
}

bool CEngineHostPages::IsChannelFree(int port, int channel) { return m_host.IsChannelFree(port, channel); }
bool CEngineHostPages::SetChannelBank(int port, int channel, DWORD bank)
{
    return m_host.SetChannelBank(port, channel, bank);
}
bool CEngineHostPages::ProgramChange(int port, int channel, int program)
{
    return m_host.ProgramChange(port, channel, program);
}
bool CEngineHostPages::DeleteInstrument(DWORD handle)
{
    // Handle 0 marks the end of the engine's list and names no instrument, so it is refused before
    // the host is asked.
    if (handle == 0 || !m_host.GetKx())
        return false;
    try {
        return m_host.DeleteInstrument(handle);
    } catch (const bad_ptr&) {
        return false;
    }
}
bool CEngineHostPages::Reset(DWORD mask) { return m_host.Reset(mask); }
void CEngineHostPages::QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port, int bank,
                                           int program)
{
    m_host.QueueInstrumentLoad(path, instrument, channel, port, bank, program);
}
void CEngineHostPages::StartInstrumentLoads() { m_host.StartInstrumentLoads(false, false, "", 0); }
CLoadedWaveList* CEngineHostPages::LoadedWaves() { return m_host.GetLoadedWaves(); }
CFaderLabelList* CEngineHostPages::FaderLabels() { return m_host.GetFaderLabels(); }
const BYTE* CEngineHostPages::NoteOnMonitor() { return m_host.GetNoteOnMonitorBuffer(); }
bool CEngineHostPages::IsUsingSynthFilters() { return m_host.IsUsingSynthFilters(); }
void CEngineHostPages::UseSynthFilters(bool on) { m_host.UseSynthFilters(on); }
std::uint32_t CEngineHostPages::OutputRate()
{
    // The card may play at another rate than the settings the program read (a JACK server's,
    // or one another program set since): the engine's hardware-output block says.
    if (const CCapture* capture = m_host.GetCapture())
        if (const std::uint32_t rate = capture->EngineRate())
            return rate;
    // Reached when there is no capture object or when it reports a rate of 0.
    return m_host.OutputSettings().engineRate;
}

// The pointer is fetched for each call and must not be kept, since the host may replace the
// object; it can be null.
CCapture* CCaptureObject::Capture() const { return m_host.GetCapture(); }

int CCaptureObject::GetStatus()
{
    CCapture* capture = Capture();
    return capture ? capture->GetStatus() : kCaptIdle;
}

bool CCaptureObject::Configure(const tagCaptConfig& config)
{
    CCapture* capture = Capture();
    return capture && capture->Configure(&config);
}

bool CCaptureObject::Start()
{
    CCapture* capture = Capture();
    return capture && capture->Start();
}

bool CCaptureObject::Stop()
{
    CCapture* capture = Capture();
    return capture && capture->Stop();
}

bool CCaptureObject::Reset()
{
    CCapture* capture = Capture();
    return capture && capture->Reset();
}

// Without a capture object the status reads idle, so this is the call that tells a missing engine
// from a capture at rest.
int CCaptureObject::GetLastError()
{
    CCapture* capture = Capture();
    return capture ? capture->GetLastError() : kCaptNoEngine;
}

DWORD CCaptureObject::GetStartError()
{
    CCapture* capture = Capture();
    return capture ? capture->GetStartError() : 0;
}

DWORD CCaptureObject::GetNumBytesCaptured()
{
    CCapture* capture = Capture();
    return capture ? capture->GetNumBytesCaptured() : 0;
}

// A 0 is also the answer without a capture object, so it does not prove by itself that a take is
// complete.
DWORD CCaptureObject::GetNumBytesLost()
{
    CCapture* capture = Capture();
    return capture ? capture->GetNumBytesLost() : 0;
}

}  // namespace orbi::host::pages
