#include "enginectl/loaded_instruments.h"

#include <algorithm>

#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"

using namespace orbi;
using namespace orbi::kxctl;

namespace {

// Room beyond the count read before the request, for instruments another process loads
// meanwhile (the engine writes no more than the capacity it is given).
constexpr DWORD kSpareEntries = 16;

}  // namespace

CLoadedInstruments::CLoadedInstruments(kx::tagKXWaveManager* waveManager)
{
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    if (block && waveManager == &block->waveManager) {
        m_block = block;
        m_waveManager = waveManager;
    }
    UpdateHeadPosition(0, true);
}

CLoadedInstruments::~CLoadedInstruments() = default;

void CLoadedInstruments::Rebuild()
{
    m_handles.clear();
    if (!m_waveManager)
        return;
    const DWORD capacity = DWORD{m_waveManager->loadedInstruments} + kSpareEntries;
    std::vector<DWORD> list(capacity, 0);
    if (!KxGetLoadedList(list.data(), capacity))
        return;
    for (DWORD h : list) {
        if (h == 0)
            break;
        m_handles.push_back(h);
    }
}

void CLoadedInstruments::MoveTo(DWORD handle)
{
    m_cursor = std::find(m_handles.begin(), m_handles.end(), handle) - m_handles.begin();
}

void CLoadedInstruments::UpdateHeadPosition(DWORD handle, bool rebuild)
{
    if (handle != 0) {
        MoveTo(handle);
    } else {
        if (rebuild || !m_waveManager || m_waveManager->loadedInstruments != m_handles.size())
            Rebuild();
        m_cursor = 0;
    }
    GetNext();
}

DWORD CLoadedInstruments::GetNext()
{
    m_current = m_cursor < m_handles.size() ? m_handles[m_cursor] : 0;
    if (m_cursor < m_handles.size())
        ++m_cursor;
    return m_current;
}

DWORD CLoadedInstruments::GetLoadedInstrument(int port, int channel)
{
    if (!m_block || port < 0 || port >= static_cast<int>(kx::kPorts) || channel < 0 ||
        channel >= static_cast<int>(kx::kChannels)) {
        m_current = 0;
        return 0;
    }
    const DWORD handle = m_block->ports[port].channelInstrument[channel].offset;
    if (handle == 0) {
        m_current = 0;
        return 0;
    }
    if (std::find(m_handles.begin(), m_handles.end(), handle) == m_handles.end())
        Rebuild();
    UpdateHeadPosition(handle, false);
    return m_current;
}
