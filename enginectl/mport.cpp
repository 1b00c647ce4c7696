#include "enginectl/mport.h"

#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"

using namespace orbi;
using namespace orbi::kxctl;

namespace {

bool GoodChannel(int channel) { return channel >= 0 && channel < static_cast<int>(kx::kChannels); }

}  // namespace

CMPort::CMPort(int port, kx::tagKXGlobal_Objs* block) : m_port(port)
{
    if (block && port >= 0 && port < static_cast<int>(kx::kPorts) && static_cast<std::uint32_t>(port) < block->portCount) {
        m_block = block;
        m_waveManager = &block->waveManager;
    }
}

CMPort::~CMPort() = default;

kx::tagKXPortBlock* CMPort::Port() const { return m_block ? &m_block->ports[m_port] : nullptr; }

BOOL CMPort::SetChannelControl(int channel, DWORD bits, bool set)
{
    kx::tagKXPortBlock* p = Port();
    if (!p || !GoodChannel(channel))
        return FALSE;
    const std::uint32_t word = p->channelFlags[channel];
    p->channelFlags[channel] = set ? (word | bits) : (word & ~bits);
    return TRUE;
}

DWORD CMPort::GetChannelControl(int channel) const
{
    const kx::tagKXPortBlock* p = Port();
    return p && GoodChannel(channel) ? p->channelFlags[channel] : 0;
}

BOOL CMPort::SetChannelBank(int channel, DWORD bank)
{
    kx::tagKXPortBlock* p = Port();
    if (!p || !GoodChannel(channel))
        return FALSE;
    p->channelBank[channel] = bank;
    return TRUE;
}

long CMPort::GetChannelBank(int channel) const
{
    const kx::tagKXPortBlock* p = Port();
    return p && GoodChannel(channel) ? static_cast<long>(p->channelBank[channel]) : -1;
}

DWORD CMPort::GetInstrumentHandle(int channel) const
{
    const kx::tagKXPortBlock* p = Port();
    return p && GoodChannel(channel) ? p->channelInstrument[channel].offset : 0;
}

bool CMPort::IsChannelFree(int channel) const { return Port() && GoodChannel(channel) && GetInstrumentHandle(channel) == 0; }

bool CMPort::SendShortMidiCommand(BYTE status, BYTE data1, BYTE data2)
{
    m_lastError = m_block ? SendRiverlinkMidi(static_cast<DWORD>(m_port), status, data1, data2) : kKxEngineNotLoaded;
    return m_lastError == 0;
}

bool CMPort::SetMidiVolume(int channel, int value)
{
    if (!GoodChannel(channel))
        return false;
    return SendShortMidiCommand(static_cast<BYTE>(0xB0 | channel), 7, static_cast<BYTE>(value));
}

int CMPort::GetMidiVolume(int channel) const
{
    const kx::tagKXPortBlock* p = Port();
    if (!p)
        return -1;
    return p->ccData.rows[7][GoodChannel(channel) ? channel : 0];
}

bool CMPort::ResetControllerTable()
{
    kx::tagKXPortBlock* p = Port();
    if (!p)
        return false;
    for (DWORD c = 0; c < kx::kChannels; ++c)
        KxResetControllers(p->portState.offset, c);
    return true;
}

bool CMPort::IsOpen() const
{
    const kx::tagKXPortBlock* p = Port();
    return p && p->openCount != 0;
}

bool CMPort::GetInstrumentBankPatch(WORD* out, int channel)
{
    if (!out)
        return false;
    if (!GoodChannel(channel))
        return true;
    m_lastError = 0;
    const DWORD reply = KxGetPortBankPatch(static_cast<DWORD>(m_port), static_cast<DWORD>(channel));
    *out = static_cast<WORD>(reply & 0xFFFF);
    if (*out == 0xFFFF)
        m_lastError = kKxNoInstrument;
    return m_lastError == 0;
}
