/*
 * Connects the engine host to the status pane and keeps what the pane displays. CEngineHostStatus
 * passes queries on to the host; CStatusPaneState polls them on a meter tick, stores the results
 * and sets a redraw bit for what changed, and the bits add up until ClearRedraw. Open ports and
 * the traffic pointer are cached and read again on a refresh notification, while port links are
 * fetched from the engine when they are needed. A click takes two calls: Press records the target,
 * Release acts and clears it.
 */
#include "host/core/ui/rules/status_rules.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "enginectl/kx_connection.h"
#include "host/core/engine_host.h"
#include "host/core/util/utilities.h"

namespace orbi::host {

bool CEngineHostStatus::IsConnected() const { return m_host.GetKx() != nullptr; }
bool CEngineHostStatus::IsPortOpen(int port) const { return m_host.IsPortOpen(port); }

bool CEngineHostStatus::GetReadings(float& load, std::uint32_t& counter2, std::uint32_t& counter3) const
{
    tagRealTimeCalc reading{};
    // On failure the three outputs stay untouched, so they may be read only after true.
    if (!m_host.GetProfilingReadings(&reading))
        return false;
    load = reading.load;
    counter2 = reading.cycles;
    counter3 = reading.voices;
    return true;
}

int CEngineHostStatus::GetPercentageAvail() const { return m_host.GetPercentageAvail(); }
BYTE* CEngineHostStatus::GetPortTrafficBuffer() const { return m_host.GetPortTrafficBuffer(); }
bool CEngineHostStatus::GetPortLinkage(BYTE* linkage) const { return m_host.GetPortLinkage(linkage); }
bool CEngineHostStatus::SetPortLinkage(const BYTE* linkage) { return m_host.SetPortLinkage(linkage); }
bool CEngineHostStatus::GetMidiInLoop() const { return m_host.GetMidiInLoop(); }
bool CEngineHostStatus::SetMidiInLoop(bool on) { return m_host.SetMidiInLoop(on); }

std::unique_ptr<CStatusEngine> MakeEngineHostStatus()
{
    // The adapter keeps a reference to the host and does not own it, so it must not outlive the
    // host.
    if (CEngineHost* host = GetEngineHost())
        return std::make_unique<CEngineHostStatus>(*host);
    return nullptr;
}

std::uint32_t TakePortTraffic(BYTE* traffic)
{
    if (!traffic)
        return 0;
    // atomic_ref needs an aligned object, so the single 32-bit exchange is possible only in this
    // case.
    if (reinterpret_cast<std::uintptr_t>(traffic) % alignof(std::uint32_t) == 0)
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(traffic)).exchange(0);
    // The engine keeps the bytes at an odd place: each byte is taken by its own exchange, so
    // none written meanwhile is lost.
    BYTE bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = std::atomic_ref<BYTE>(traffic[i]).exchange(0);
    std::uint32_t value = 0;
    // Copying in memory order gives the same value as the word exchange, and lets LightRows copy
    // it back with byte i still belonging to port i.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

KitPoint StatusPortLightAt(int port)
{
    // Port 3 starts at 10 + 63 = 73 and, being 13 wide, ends at 86, the right edge of
    // kStatusPortArea.
    return {10 + 21 * port, 87};
}

std::string StatusBoxText(int value, bool percent)
{
    if (value < 1)
        return {};
    char text[32];
    // The value 7 becomes "7%" with percent, and is padded to three places without it.
    std::snprintf(text, sizeof text, percent ? "%d%%" : "%3d", value);
    return text;
}

namespace {

bool Inside(const KitRect& r, KitPoint p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

// Keeps the engine pointer without owning it, so the engine has to outlive this object. With null
// the ports stay closed and ticks do nothing.
CStatusPaneState::CStatusPaneState(CStatusEngine* engine) : m_engine(engine)
{
    if (!m_engine)
        return;
    RefreshPorts();
    m_trafficBuffer = m_engine->GetPortTrafficBuffer();
}

void CStatusPaneState::RefreshPorts()
{
    if (!m_engine)
        return;
    for (int i = 0; i < 4; ++i)
        m_portOpen[static_cast<std::size_t>(i)] = m_engine->IsPortOpen(i);
}

void CStatusPaneState::OnPanelNotify(int code, long)
{
    switch (code) {
    case kStatusNotifyRefresh:
        RefreshPorts();
        // An engine that went or came brings its own traffic bytes, or none.
        m_trafficBuffer = m_engine ? m_engine->GetPortTrafficBuffer() : nullptr;
        // The stored word came from the former buffer; clearing it keeps old traffic from lighting
        // a port.
        m_traffic = 0;
        m_redraw |= kStatusRedrawReading3 | kStatusRedrawPorts;
        break;
    case kStatusNotifyMeterTick:
        Tick();
        break;
    case kStatusNotifyLinkage:
        m_redraw |= kStatusRedrawPorts;
        break;
    default:
        break;
    }
}

void CStatusPaneState::Tick()
{
    if (!m_engine)
        return;
    if (!m_engine->IsConnected()) {
        // Without an engine the readings and the memory figure show nothing.
        if (m_reading1 || m_reading2 || m_reading3 || m_load) {
            // Once all four are 0, later ticks without a connection leave the redraw bits alone.
            m_reading1 = m_reading2 = m_reading3 = m_load = 0;
            m_redraw |= kStatusRedrawReading1 | kStatusRedrawReading2 | kStatusRedrawReading3 | kStatusRedrawLoad;
        }
        return;
    }
    float load = 0;
    std::uint32_t counter2 = 0, counter3 = 0;
    if (m_engine->GetReadings(load, counter2, counter3)) {
        if (static_cast<float>(m_reading1) != load) {
            m_reading1 = static_cast<int>(load);
            m_redraw |= kStatusRedrawReading1;
        }
        if (m_reading2 != static_cast<int>(counter2)) {
            m_reading2 = static_cast<int>(counter2);
            m_redraw |= kStatusRedrawReading2;
        }
        if (m_reading3 != static_cast<int>(counter3)) {
            m_reading3 = static_cast<int>(counter3);
            m_redraw |= kStatusRedrawReading3;
        }
    }
    // The engine reports what is free and the box shows what is used: 75 available gives 25.
    const int used = 100 - m_engine->GetPercentageAvail();
    if (used != m_load) {
        m_load = used;
        m_redraw |= kStatusRedrawLoad;
    }
    if (m_trafficBuffer) {
        // Taking empties the buffer, so m_traffic holds only what arrived since the previous take,
        // and a quiet tick turns the traffic lights off again.
        const std::uint32_t traffic = TakePortTraffic(m_trafficBuffer);
        if (traffic != m_traffic) {
            m_traffic = traffic;
            m_redraw |= kStatusRedrawPorts;
        }
    }
    if (m_engine->GetMidiInLoop()) {
        // -1 is the steady state while the loop is on; the redraw bit is set only on entering it.
        if (m_midiInCounter != -1) {
            m_midiInCounter = -1;
            m_redraw |= kStatusRedrawMidiIn;
        }
    } else {
        // Leaving the loop restarts at 0. The counter then runs to 30 and wraps, a cycle of 31
        // ticks, of which MidiInRow gives row 12 for the first 15.
        m_midiInCounter = m_midiInCounter < 0 ? 0 : (m_midiInCounter + 1) % 31;
        m_redraw |= kStatusRedrawMidiIn;
    }
}

std::array<int, 4> CStatusPaneState::LightRows() const
{
    BYTE linkage[4];
    // Each port starts with just its own bit, which means unlinked, so without an engine no port
    // counts as linked.
    for (int i = 0; i < 4; ++i)
        linkage[i] = static_cast<BYTE>(1u << i);
    if (m_engine)
        m_engine->GetPortLinkage(linkage);
    bool anyLinked = false;
    for (int i = 1; i < 4; ++i)
        anyLinked = anyLinked || linkage[i] != (1u << i);
    BYTE traffic[4];
    std::memcpy(traffic, &m_traffic, sizeof traffic);
    std::array<int, 4> rows{};
    for (int i = 0; i < 4; ++i) {
        // Port 0 is the common end of the links: it counts as linked as soon as one of ports 1 to
        // 3 differs from its own bit.
        const bool linked = i == 0 ? anyLinked : linkage[i] != (1u << i);
        // The order sets the precedence: closed hides traffic, and traffic hides the link state.
        if (!m_portOpen[static_cast<std::size_t>(i)])
            rows[static_cast<std::size_t>(i)] = kLightRowClosed;
        else if (traffic[i] != 0)
            rows[static_cast<std::size_t>(i)] = kLightRowTraffic;
        else if (linked)
            rows[static_cast<std::size_t>(i)] = kLightRowLinked;
        else
            rows[static_cast<std::size_t>(i)] = kLightRowAlone;
    }
    return rows;
}

int CStatusPaneState::MidiInRow() const
{
    return m_midiInCounter >= 0 && m_midiInCounter <= 14 ? 12 : 0;
}

void CStatusPaneState::Press(KitPoint p)
{
    if (Inside(kStatusMidiInArea, p))
        m_pressed = 5;
    else if (Inside(kStatusPortArea, p))
        m_pressed = (p.x - kStatusPortArea.left) / kStatusPortQuarter + 1;
}

void CStatusPaneState::Release(KitPoint p)
{
    if (Inside(kStatusMidiInArea, p)) {
        if (m_engine)
            m_engine->SetMidiInLoop(!m_engine->GetMidiInLoop());
    } else if (Inside(kStatusPortArea, p) && m_pressed >= 2 && m_pressed <= 4 &&
               p.x < kStatusPortArea.left + m_pressed * kStatusPortQuarter) {
        TogglePortLink(m_pressed - 1);
    }
    m_pressed = 0;
}

void CStatusPaneState::TogglePortLink(int port)
{
    if (!m_engine || port < 1 || port > 3)
        return;
    BYTE linkage[4] = {};
    if (!m_engine->GetPortLinkage(linkage))
        return;
    const BYTE own = static_cast<BYTE>(1u << port);
    // A link is stored at both ends. For port 2, own is 4: linking turns linkage[2] from 4 into 5
    // and sets the 4 in linkage[0]; unlinking puts linkage[2] back to 4 and clears that bit.
    if (linkage[port] == own) {
        linkage[port] |= 1;
        linkage[0] |= own;
    } else {
        linkage[port] = own;
        linkage[0] &= static_cast<BYTE>(~own);
    }
    // The performance keeps the linkage.
    if (m_engine->SetPortLinkage(linkage))
        SetDocumentModified(true);
    if (onLinkageChanged)
        onLinkageChanged(kStatusNotifyLinkage, -1);
    m_redraw |= kStatusRedrawPorts;
}

}  // namespace orbi::host
