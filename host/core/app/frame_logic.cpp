// The main frame's decisions without windows.
#include "host/core/app/frame_logic.h"

#include <algorithm>

#include "host/core/strings/host_strings.h"
#include "shared/kx_requests.h"

namespace orbi::host {

namespace {

using namespace orbi::kx;

// Other commands give 0, which changes nothing when NextResetLevels xors it in.
int ResetBit(UINT command)
{
    switch (command) {
    case kCmdResetInstruments: return kResetInstruments;
    case kCmdResetHardware: return kResetHardware;
    case kCmdResetMixer: return kResetMixer;
    case kCmdResetDefaultPerformance: return kResetDefaultPerformance;
    default: return 0;
    }
}

}  // namespace

int NextResetLevels(int levels, UINT command)
{
    // From the default 9, Mixer (4) gives 13, All then gives 15, and All once more gives 1, so
    // this command never leaves the levels empty.
    if (command == kCmdResetAll)
        return levels == kResetAll ? kResetInstruments : kResetAll;
    return levels ^ ResetBit(command);
}

bool ResetLevelChecked(int levels, UINT command)
{
    if (command == kCmdResetAll)
        return levels == kResetAll;
    const int bit = ResetBit(command);
    // A command without a bit is unchecked at any levels.
    return bit != 0 && (levels & bit) != 0;
}

int CDownloadProgress::OnNotify(DWORD code, DWORD value)
{
    switch (code) {
    case KXN_DOWNLOAD_BEGIN: m_base = 0; return 0;
    case KXN_DOWNLOAD_LOADING: m_base = 100; return 100;
    case KXN_PROGRESS: {
        // The value is a signed percentage carried in a DWORD.
        const int percent = std::clamp(static_cast<int>(value), 0, 100);
        // With base 100, a value of 40 gives 140; 0xFFFFFFFF is -1 when signed and gives 100, so
        // the position stays within the current phase.
        return m_base + percent;
    }
    default: return -1;
    }
}

CFrameLogic::CFrameLogic(CFrameActions& actions, int resetLevels, int updateTimerMs)
    : m_actions(actions), m_levels(resetLevels), m_updateTimerMs(updateTimerMs)
{
}

int CFrameLogic::OnResetLevelCommand(UINT command)
{
    m_levels = NextResetLevels(m_levels, command);
    return m_levels;
}

// The document is marked unmodified before the new one is asked for, and the engine is reset
// before the panels reload, so that they read the state after the reset. The default performance
// is opened last, on top of the reset state.
void CFrameLogic::OnReset(bool engineHostExists)
{
    m_actions.ClearDocumentModified();
    m_actions.NewDocumentWithoutReset();
    if (engineHostExists) {
        // While the engine reset runs, OnKxNotify drops the freed notifications that it causes.
        // The flag is cleared right after, so later ones reach the panels again.
        if (m_levels & kResetInstruments)
            m_suppressFreed = true;
        m_actions.EngineReset(static_cast<DWORD>(m_levels));
    }
    m_suppressFreed = false;
    if (m_levels & kResetInstruments)
        m_actions.PanelCall(kPanelsPorts, kPanelNotifyReload, -1);
    if (m_levels & (kResetMixer | kResetDefaultPerformance))
        m_actions.PanelCall(kPanelsDspStation, kPanelNotifyReload, -1);
    m_actions.PanelCall(kPanelsDspStation, kPanelNotifyAfterReset, -1);
    if ((m_levels & kResetHardware) && m_actions.StatusPaneVisible())
        m_actions.PanelCall(kPanelsStatus, kPanelNotifyReload, -1);
    if (m_levels & kResetDefaultPerformance)
        m_actions.OpenDefaultPerformance();
}

// Pausing the meters holds back only program changes and loaded instruments; progress, failed
// downloads and freed instruments are still handled, as the pause flag is not tested for them.
void CFrameLogic::OnKxNotify(DWORD code, DWORD value)
{
    switch (code) {
    case KXN_PROGRAM_CHANGE: {
        const DWORD status = value & 0xFF;
        // The low byte is a MIDI status: 0xC0 to 0xCF is a program change with the channel in the
        // low four bits. For 0xC3 the port panels get 3, while the DSP station gets the whole
        // value.
        if ((status & 0xF0) != 0xC0 || m_paused)
            return;
        m_actions.PauseBeforeProgramChange();
        m_actions.PanelCall(kPanelsPorts, kPanelNotifyProgramChange, static_cast<int>(status & 0x0F));
        m_actions.PanelCall(kPanelsDspStation, kPanelNotifyProgramChange, static_cast<int>(value));
        return;
    }
    case KXN_INSTRUMENT_LOADED:
        if (!m_paused)
            m_actions.PanelCall(kPanelsAll, kPanelNotifyInstrumentLoaded, static_cast<int>(value));
        return;
    case KXN_PROGRESS:
    case KXN_DOWNLOAD_BEGIN:
    case KXN_DOWNLOAD_LOADING:
        m_actions.ShowDownloadProgress(m_progress.OnNotify(code, value));
        return;
    case KXN_DOWNLOAD_FAILED:
        m_actions.Prompt(IDS_DOWNLOAD_FAILED_VERIFY, HostString(IDS_DOWNLOAD_FAILED_VERIFY), MB_OK, 0);
        return;
    case KXN_INSTRUMENT_FREED:
        if (m_suppressFreed)
            return;
        // A non-zero value is passed on with the channels-freed code; zero selects the
        // instrument-freed code, with no detail to pass.
        if (value != 0)
            m_actions.PanelCall(kPanelsAll, kPanelNotifyChannelsFreed, static_cast<int>(value));
        else
            m_actions.PanelCall(kPanelsAll, kPanelNotifyInstrumentFreed, 0);
        return;
    default:
        return;
    }
}

void CFrameLogic::PauseMeters()
{
    // Set before the release, so a notification that still comes in during the call already meets
    // the pause.
    m_paused = true;
    m_actions.SetNotifications(false);
}

bool CFrameLogic::ResumeMeters(int updateTimerMs)
{
    // Stored even when it is 0 or less, so UpdateTimerMs shows the new setting although the meters
    // stay paused.
    m_updateTimerMs = updateTimerMs;
    if (updateTimerMs <= 0)
        return false;
    // Cleared before registering, or a program change arriving at once would be dropped.
    m_paused = false;
    m_actions.SetNotifications(true);
    m_actions.PanelCall(kPanelsAll, kPanelNotifyMetersResumed, 0);
    return true;
}

void CFrameLogic::OnMeterTick()
{
    if (m_paused)
        return;
    // Hidden panels are left out of the ticks, which come several times a second at the default
    // period of 125 ms.
    m_actions.PanelCall(kPanelsPorts | kPanelsStatus, kPanelNotifyMeterTick, -1, true);
    m_actions.PanelCall(kPanelsDspStation, kPanelNotifyMeterTick, 0, true);
}

void CFrameLogic::OnEngineChanged()
{
    // Sent whether or not the meters are paused. The reload goes first, then the DSP station's
    // after-reset call, the same order as in OnReset.
    m_actions.PanelCall(kPanelsAll | kPanelsStatus, kPanelNotifyReload, -1);
    m_actions.PanelCall(kPanelsDspStation, kPanelNotifyAfterReset, -1);
}

}  // namespace orbi::host
