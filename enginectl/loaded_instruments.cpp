/*
 * Keeps a private copy of the engine's list of loaded instrument handles and walks it with a
 * cursor. Rebuild fetches the list, UpdateHeadPosition places the cursor, and GetNext turns the
 * entry there into the current instrument, which the queries at the end pass on to the engine. A
 * query therefore answers for whatever the last positioning, lookup or deletion left current.
 */
#include "enginectl/loaded_instruments.h"

#include <algorithm>

#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"
#include "enginectl/kx_request.h"
#include "shared/kx_requests.h"

using namespace orbi;
using namespace orbi::kxctl;

namespace {

// Room beyond the count read before the request, for instruments another process loads
// meanwhile (the engine writes no more than the capacity it is given). A list that fills the
// room is asked for again with more, a bounded number of times.
constexpr DWORD kSpareEntries = 16;
constexpr int kListTries = 4;

}  // namespace

CLoadedInstruments::CLoadedInstruments(kx::tagKXWaveManager* waveManager)
{
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    // A wave manager that is not the bound block's own leaves both pointers null; Rebuild then
    // returns early and the list stays empty.
    if (block && waveManager == &block->waveManager) {
        m_block = block;
        m_waveManager = waveManager;
    }
    UpdateHeadPosition(0, true);
}

CLoadedInstruments::~CLoadedInstruments() = default;

// Leaves the cursor alone, so a caller must position it afterwards. An early return leaves an
// empty list with m_listRead false.
void CLoadedInstruments::Rebuild()
{
    m_handles.clear();
    m_listRead = false;
    // The list of whatever engine serves now is not this one's.
    if (!m_waveManager || !KxEngineLive(m_block))
        return;
    DWORD capacity = DWORD{m_waveManager->loadedInstruments} + kSpareEntries;
    std::vector<DWORD> list;
    for (int attempt = 0; attempt < kListTries; ++attempt) {
        list.assign(capacity, 0);
        if (!KxGetLoadedList(list.data(), capacity))
            return;
        // A zero in the last place proves that the list ended inside the room. With 5 instruments
        // counted, the tries have room for 21, 42, 84 and 168 handles.
        if (list.back() == 0)
            break;
        capacity *= 2;
    }
    m_listRead = true;
    for (DWORD h : list) {
        if (h == 0)
            break;
        m_handles.push_back(h);
    }
}

void CLoadedInstruments::MoveTo(DWORD handle)
{
    // An unlisted handle puts the cursor at the size of the list, where GetNext answers 0.
    m_cursor = std::find(m_handles.begin(), m_handles.end(), handle) - m_handles.begin();
}

void CLoadedInstruments::UpdateHeadPosition(DWORD handle, bool rebuild)
{
    if (handle != 0) {
        MoveTo(handle);
    } else {
        // Equal counts do not prove equal lists (one freed, another loaded), so callers that need
        // a fresh list pass `rebuild`.
        if (rebuild || !m_waveManager || m_waveManager->loadedInstruments != m_handles.size())
            Rebuild();
        m_cursor = 0;
    }
    GetNext();
}

std::vector<DWORD> CLoadedInstruments::ListStamp()
{
    UpdateHeadPosition(0, true);
    std::vector<DWORD> stamp(m_handles);
    // Empty channels add a 0, so each channel keeps its place in the stamp and two stamps compare
    // entry by entry.
    if (KxEngineLive(m_block))
        for (const kx::tagKXPortBlock& port : m_block->ports)
            for (const KernelAddr& on : port.channelInstrument)
                stamp.push_back(on.offset);
    return stamp;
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
    if (!KxEngineLive(m_block) || port < 0 || port >= static_cast<int>(kx::kPorts) || channel < 0 ||
        channel >= static_cast<int>(kx::kChannels)) {
        m_current = 0;
        return 0;
    }
    const DWORD handle = m_block->ports[port].channelInstrument[channel].offset;
    if (handle == 0) {
        m_current = 0;
        return 0;
    }
    // If the handle is missing even from the new list, the positioning below ends at 0 and so does
    // the answer.
    if (std::find(m_handles.begin(), m_handles.end(), handle) == m_handles.end())
        Rebuild();
    UpdateHeadPosition(handle, false);
    return m_current;
}

WORD CLoadedInstruments::DeleteInstrument(DWORD handle)
{
    if (!KxEngineLive(m_block))
        return kKxEngineNotLoaded;
    // Frees in two steps: this call yields the value the mailbox request needs, and 0 ends the
    // deletion before any request is sent.
    const DWORD server = KxDeleteInstrument(handle);
    if (server == 0)
        return kKxBadArgument;
    const WORD result = CKxRequest(m_block).Send(kx::KXCMD_FREE_INSTRUMENT, server, 0);
    // Done whatever the mailbox answered, so that the current instrument comes from the engine's
    // list as it now is.
    UpdateHeadPosition(0, true);
    return result;
}

long CLoadedInstruments::GetBankNumber() const { return m_current ? static_cast<long>(KxGetBankNumber(m_current)) : -1; }

long CLoadedInstruments::GetInstNumber() const { return m_current ? static_cast<long>(KxGetInstNumber(m_current)) : -1; }

DWORD CLoadedInstruments::GetAttachedChannel(int port) const
{
    return m_current && port >= 0 ? KxGetAttachedChannel(m_current, static_cast<DWORD>(port)) & 0xFFFF : 0;
}

DWORD CLoadedInstruments::GetAttachedPort() const { return m_current ? KxGetAttachedPort(m_current) : 0; }

const char* CLoadedInstruments::GetName()
{
    if (!m_current || !KxGetInstrumentName(m_current, m_name))
        m_name[0] = '\0';
    return m_name;
}

const char* CLoadedInstruments::GetFilePath()
{
    if (!m_current || !KxGetInstrumentPath(m_current, m_path))
        m_path[0] = '\0';
    return m_path;
}

GUID CLoadedInstruments::GetIGuid() const
{
    GUID guid{};
    if (m_current)
        KxGetInstrumentGuid(m_current, &guid);
    return guid;
}

bool CLoadedInstruments::GetWaveAssignments(BYTE* keys) const { return m_current && KxGetWaveAssignments(m_current, keys); }

bool CLoadedInstruments::GetDimensionControllers(BYTE* keyFlags, BYTE* controllers) const
{
    return m_current && KxGetDimensionControllers(m_current, keyFlags, controllers);
}
