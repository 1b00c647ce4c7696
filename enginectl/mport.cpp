/*
 * Gives access to one MIDI port of the engine, partly by reading and writing its block in shared
 * memory and partly by sending MIDI or requests. Methods that touch the block fetch it through
 * Port() on each call, so they fall back to their empty answers once the engine is gone. Methods
 * that send pass their result through Answer(), which keeps it as the last error and turns 0 into
 * true. Plain block accessors leave the last error alone.
 */
#include "enginectl/mport.h"

#include <cstring>

#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"
#include "shared/kx_requests.h"

using namespace orbi;
using namespace orbi::kxctl;

namespace {

bool GoodChannel(int channel) { return channel >= 0 && channel < static_cast<int>(kx::kChannels); }

}  // namespace

// A port out of range or not below the engine's port count leaves m_block null, and the object
// then stays unbound for its whole life.
CMPort::CMPort(int port, kx::tagKXGlobal_Objs* block) : m_port(port)
{
    if (block && port >= 0 && port < static_cast<int>(kx::kPorts) && static_cast<std::uint32_t>(port) < block->portCount) {
        m_block = block;
        m_waveManager = &block->waveManager;
    }
}

CMPort::~CMPort() = default;

// The port's block while its engine serves: a dead engine's block is read and written by nobody.
kx::tagKXPortBlock* CMPort::Port() const { return KxEngineLive(m_block) ? &m_block->ports[m_port] : nullptr; }

BOOL CMPort::SetChannelControl(int channel, DWORD bits, bool set)
{
    kx::tagKXPortBlock* p = Port();
    if (!p || !GoodChannel(channel))
        return FALSE;
    const std::uint32_t word = p->channelFlags[channel];
    // Only the given bits change: with 0x5 stored, clearing 0x4 leaves 0x1.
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

// The handle is also 0 for a bad channel or an absent engine, so both are ruled out first;
// otherwise such a channel would look free.
bool CMPort::IsChannelFree(int channel) const { return Port() && GoodChannel(channel) && GetInstrumentHandle(channel) == 0; }

bool CMPort::SendShortMidiCommand(BYTE status, BYTE data1, BYTE data2)
{
    return Answer(m_block ? SendRiverlinkMidi(static_cast<DWORD>(m_port), status, data1, data2) : kKxEngineNotLoaded);
}

bool CMPort::SetMidiVolume(int channel, int value)
{
    // Needed before the OR below: 0xB0 | 16 is still 0xB0 and would set the volume of channel 0.
    // The last error is not touched on this path.
    if (!GoodChannel(channel))
        return false;
    // Controller 7 is channel volume in MIDI; channel 3 with value 100 sends B3 07 64.
    return SendShortMidiCommand(static_cast<BYTE>(0xB0 | channel), 7, static_cast<BYTE>(value));
}

int CMPort::GetMidiVolume(int channel) const
{
    const kx::tagKXPortBlock* p = Port();
    if (!p)
        return -1;
    // Rows are controllers and columns are channels. A negative channel reads column 0 as well.
    return p->ccData.rows[7][GoodChannel(channel) ? channel : 0];
}

bool CMPort::ResetControllerTable()
{
    // The requests would reset the controllers of whatever engine serves now.
    kx::tagKXPortBlock* p = Port();
    // An unbound port answers false without recording an error; only a bound one whose engine is
    // gone stores the code.
    if (!p)
        return m_block ? Answer(kKxEngineNotLoaded) : false;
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
    // Comes before the engine test, so a bad channel answers true with last error 0 even when
    // unbound. As `out` is not written, the caller should preset it.
    if (!GoodChannel(channel))
        return Answer(0);
    if (!m_block || !KxEngineLive(m_block)) {
        *out = 0xFFFF;
        return Answer(kKxEngineNotLoaded);
    }
    // The low word carries the answer: bank 2, program 5 arrives as 0x0205, and 0xFFFF stands for
    // no instrument.
    const DWORD reply = KxGetPortBankPatch(static_cast<DWORD>(m_port), static_cast<DWORD>(channel));
    *out = static_cast<WORD>(reply & 0xFFFF);
    return Answer(*out == 0xFFFF ? kKxNoInstrument : 0);
}

bool CMPort::ProgramChange(int channel, int program)
{
    if (!GoodChannel(channel))
        return false;
    // Does not go through SendShortMidiCommand, whose BYTE status would cut off the direct-port
    // flag above the low byte. Channel 9 gives status 0x1C9.
    return Answer(m_block ? SendRiverlinkMidi(static_cast<DWORD>(m_port), kx::kEventDirectPort | 0xC0u | static_cast<DWORD>(channel),
                                              static_cast<BYTE>(program), 0)
                          : kKxEngineNotLoaded);
}

bool CMPort::GetInstrumentName(std::string& name, int channel)
{
    if (!m_block)
        return Answer(kKxEngineNotLoaded);
    // Clears the last error ahead of the channel test, so a bad channel returns true with 0. Here,
    // unlike in GetInstrumentBankPatch, an unbound port is reported first.
    Answer(0);
    if (!GoodChannel(channel))
        return true;
    // The request would reach whatever engine serves now, not the one this port belongs to.
    if (!KxEngineLive(m_block))
        return Answer(kKxEngineNotLoaded);
    // One byte more than strnlen may look at, and zeroed beforehand. If the request fails, `name`
    // keeps its value and the answer is still true.
    char text[257] = {};
    if (KxGetPortInstrumentName(static_cast<DWORD>(m_port), static_cast<DWORD>(channel), text))
        name.assign(text, strnlen(text, 256));
    return true;
}

// Points straight into the shared block, so the contents change as the engine runs; fetch it again
// instead of keeping it.
kx::tagCCData* CMPort::GetControllerTable() const
{
    kx::tagKXPortBlock* p = Port();
    return p ? &p->ccData : nullptr;
}

void CMPort::SetControllerTable(const kx::tagCCData* snapshot, int first)
{
    kx::tagKXPortBlock* p = Port();
    if (!p || !snapshot || !GoodChannel(first))
        return;
    // The channels from `first` to the last: first = 10 gives 6, so columns 10 to 15 are compared
    // and columns 0 to 9 have no influence.
    const unsigned n = kx::kChannels - static_cast<unsigned>(first);
    // The row as it stands now, compared before anything is sent (sending changes it).
    auto differs = [&](unsigned row) { return std::memcmp(&snapshot->rows[row][first], &p->ccData.rows[row][first], n) != 0; };
    // Stopping at 118 keeps the MIDI channel mode messages, 120 to 127, from being replayed as if
    // they were stored values.
    for (unsigned c = 0; c <= 118; ++c)
        if (differs(c))
            for (unsigned k = static_cast<unsigned>(first); k < kx::kChannels; ++k)
                SendShortMidiCommand(static_cast<BYTE>(0xB0 | k), static_cast<BYTE>(c), snapshot->rows[c][k]);
    if (differs(kx::kCcRowProgram))
        for (unsigned k = static_cast<unsigned>(first); k < kx::kChannels; ++k)
            SendShortMidiCommand(static_cast<BYTE>(0xC0 | k), snapshot->rows[kx::kCcRowProgram][k], 0);
    const std::pair<unsigned, BYTE> tunings[] = {{kx::kCcRowFineTune, 1}, {kx::kCcRowCoarseTune, 2}};
    for (const auto& [row, rpn] : tunings)
        if (differs(row))
            for (unsigned k = static_cast<unsigned>(first); k < kx::kChannels; ++k) {
                const BYTE status = static_cast<BYTE>(0xB0 | k);
                // Controllers 100 and 101 select the parameter and must precede 6, which sets the
                // value of whichever one is selected. A coarse tuning of 66 on channel 2 goes out
                // as B2 64 02, B2 65 00, B2 06 42.
                SendShortMidiCommand(status, 100, rpn);
                SendShortMidiCommand(status, 101, 0);
                SendShortMidiCommand(status, 6, snapshot->rows[row][k]);
            }
}

bool CMPort::SetMidiChannelRouting(const BYTE* routing)
{
    kx::tagKXPortBlock* p = Port();
    if (!p || !routing)
        return false;
    std::uint32_t inputs;
    std::memcpy(&inputs, &m_block->inputChannelCount, sizeof inputs);
    // All sixteen bytes are checked before the copy, so a refused table leaves the old routing
    // whole. With 32 input channels 15 is the highest pair accepted; with fewer than 2 everything
    // is refused.
    for (unsigned k = 0; k < kx::kChannels; ++k)
        if (routing[k] >= inputs / 2)
            return false;
    std::memcpy(p->channelRouting, routing, sizeof p->channelRouting);
    return true;
}

bool CMPort::GetMidiChannelRouting(BYTE* routing) const
{
    const kx::tagKXPortBlock* p = Port();
    if (!p || !routing)
        return false;
    std::memcpy(routing, p->channelRouting, sizeof p->channelRouting);
    return true;
}

bool CMPort::DownloadInstrument(const std::string& path, int channel, int instrument, int program)
{
    if (!m_block) {
        return Answer(kKxEngineNotLoaded);
    }
    // The ranges must hold before the casts below, which would turn instrument 256 into 0 and so
    // load a different one.
    if ((channel != -1 && !GoodChannel(channel)) || instrument < -1 || instrument > 255 || program < -1 || program > 255 ||
        !KxDownloadPathFits(path)) {
        return Answer(kKxBadArgument);  // nothing is sent
    }
    const bool all = instrument == -1;
    // Loading all instruments is sent as flag 1 with index 0. Channel -1 becomes the byte 0xFF.
    const WORD result = KxSendDownloadRequest(m_block, path, all ? 1 : 0, static_cast<DWORD>(m_port),
                                              static_cast<BYTE>(channel), static_cast<BYTE>(all ? 0 : instrument), program & 0xFF);
    NotifyApp(static_cast<WORD>(kx::KXN_INSTRUMENT_LOADED), static_cast<DWORD>(channel), true);
    return Answer(result);
}

std::string CMPort::GetError() const { return KxErrorText(GetLastError()); }

// Returns the verdict on its own argument and does not read the member back, so another thread's
// store cannot change a call's answer. Relaxed order is enough because no other data is published
// through this value.
bool CMPort::Answer(WORD result)
{
    m_lastError.store(result, std::memory_order_relaxed);
    return result == 0;
}

void CMPort::NotifyApp(WORD code, DWORD value, bool)
{
    KxNotifyWindows(m_block, code, value);
}
