/*
 * Collects what the two channel popups show and turns the user's choices into engine calls and
 * notices to the host. The info part reads one channel into a cached record, and its commands act
 * on that cached channel, so Refresh must come before Command and InstrumentMenu before
 * ChooseInstrument. The routing part needs Open to set the channel before Apply changes it.
 * Without an engine the texts fall back to fixed strings and the actions do nothing.
 */
#include "host/ports/panel/channel_popups_logic.h"

#include <cstdio>
#include <filesystem>

#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "host/core/util/utilities.h"
#include "host/ports/panel/panel_codes.h"

namespace orbi::host::ports {

namespace {

bool IsFile(const std::string& path)
{
    // An error while querying the path counts as no file instead of throwing.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

template <typename... A>
std::string Format(const char* format, A... args)
{
    char text[512];
    // A longer text is cut to 511 characters, the last byte being kept for the terminator.
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The part of a path after its last separator.
std::string FileName(const std::string& path)
{
    const auto at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

std::string FindInstrumentHelp(const std::string& instrumentPath)
{
    if (instrumentPath.size() < 3)
        return {};
    // The dot stays in the stem: "piano.orb" gives "piano.", so the first name tried is
    // "piano.CHM".
    const std::string stem = instrumentPath.substr(0, instrumentPath.size() - 3);
    for (const char* extension : {"CHM", "chm", "HLP", "hlp"})
        if (IsFile(stem + extension))
            return stem + extension;
    return {};
}

// ---------------------------------------------------------------------------------------------

CChannelInfoLogic::CChannelInfoLogic(int port, IPortEngine* engine, IChannelPopupHost& host)
    : m_port(port), m_engine(engine), m_host(host)
{
}

const ChannelInfo& CChannelInfoLogic::Refresh(int channel)
{
    m_channel = channel;
    // The record is built aside and moved into m_info at the end. The returned reference is to
    // m_info, so its contents change with the next Refresh.
    ChannelInfo info;
    info.port = Format("%d", m_port + 1);
    info.channel = Format("%d", channel + 1);
    info.bank = m_engine ? Format("%ld", m_engine->GetChannelBank(m_port, channel)) : HostString(IDS_PORTS_NO_VALUE);

    BYTE routing[kChannelCount] = {};
    const bool routed = m_engine && m_engine->GetMidiChannelRouting(m_port, routing);
    // Routing counts pairs from zero, the text counts inputs from one: routing 2 is shown as "5,
    // 6".
    const int r = routed ? routing[channel & 15] : -1;
    info.mixerInputs = routed ? Format("%d, %d", 2 * r + 1, 2 * r + 2) : HostString(IDS_PORTS_NO_PAIR);

    // The output of the channel's first mixer input, as the n-th enabled hardware pair.
    info.outputMapping = HostString(IDS_PORTS_NO_PAIR);
    std::array<DWORD, kOutputPairs> map{};
    std::string adapter;
    if (routed && m_engine->GetOutputEnableMap(&map, &adapter)) {
        const int output = m_engine->GetMixerInputOutput(2 * r);
        int enabled = 0;
        for (int k = 0; output >= 0 && k < kOutputPairs; ++k) {
            if (map[static_cast<std::size_t>(k)] != 1)
                continue;
            // The output number counts enabled pairs only, so disabled ones are passed over
            // uncounted. With pairs 0 and 2 enabled, output 1 is met at k = 2 and shown as "5, 6".
            if (enabled++ == output) {
                info.outputMapping = Format("%d, %d     (%s)", 2 * k + 1, 2 * k + 2, adapter.c_str());
                break;
            }
        }
    }

    info.instrument = HostString(IDS_PORTS_EMPTY);
    if (m_engine) {
        const auto loaded = m_engine->GetLoadedInstrument(m_port, channel);
        // An instrument whose file is not found is shown as empty and leaves both paths blank,
        // which turns off editing and help below.
        if (loaded && IsFile(loaded->path)) {
            info.instrumentPath = loaded->path;
            info.instrument = Format("(%ld), %s", loaded->program, loaded->name.c_str());
            info.helpPath = FindInstrumentHelp(loaded->path);
        }
    }

    info.canDetach = m_engine && !m_engine->IsChannelFree(m_port, channel);
    info.canHelp = !info.helpPath.empty();
    info.canEdit = !info.instrumentPath.empty() && !ReadSettingString(kSettingPatchEditor, "").empty();
    m_info = std::move(info);
    return m_info;
}

bool CChannelInfoLogic::Command(int command)
{
    switch (command) {
    case kCmdDetachInstrument:
        if (m_engine)
            m_engine->ProgramChange(m_port, m_channel, kDetachProgram);
        // True means the command is known, even when there was no engine to act on.
        return true;
    case kCmdEditInstrument:
        if (!m_info.instrumentPath.empty())
            m_host.EditInstrument(m_info.instrumentPath, m_port, m_channel);
        return true;
    case kCmdShowInstrumentHelp:
        if (!m_info.helpPath.empty())
            m_host.OpenDocument(m_info.helpPath);
        return true;
    default:
        return false;
    }
}

std::vector<std::string> CChannelInfoLogic::InstrumentMenu()
{
    // The list is kept because the menu answers with a position only, which ChooseInstrument looks
    // up in this same copy.
    m_menu = m_engine ? m_engine->GetLoadedInstruments() : std::vector<PortInstrument>{};
    std::vector<std::string> items;
    for (const auto& i : m_menu)
        items.push_back(Format("%ld, %s", i.program, i.name.c_str()) + "\t -" + FileName(i.path));
    return items;
}

void CChannelInfoLogic::ChooseInstrument(int item)
{
    if (!m_engine || item < 0 || item >= static_cast<int>(m_menu.size()))
        return;
    const PortInstrument& i = m_menu[static_cast<std::size_t>(item)];
    // In MIDI a bank choice takes effect with the next program change, so the bank goes first.
    m_engine->SetChannelBank(m_port, m_channel, static_cast<DWORD>(i.bank));
    m_engine->ProgramChange(m_port, m_channel, static_cast<int>(i.program));
}

// ---------------------------------------------------------------------------------------------

CRoutingLogic::CRoutingLogic(int port, IPortEngine* engine, IChannelPopupHost& host)
    : m_port(port), m_engine(engine), m_host(host)
{
}

std::vector<std::string> CRoutingLogic::Open(int channel, int* selected)
{
    m_channel = channel & 15;
    m_applied = false;
    const int pairs = m_engine ? m_engine->GetNumMixerInputs() / 2 : 1;
    std::vector<std::string> items;
    for (int i = 0; i < pairs; ++i)
        items.push_back(FormatHostString(IDS_PORTS_MIXER_INPUTS_ITEM, 2 * i + 1, 2 * i + 2));
    BYTE routing[kChannelCount] = {};
    if (selected)
        *selected = m_engine && m_engine->GetMidiChannelRouting(m_port, routing) ? routing[m_channel] : -1;
    return items;
}

bool CRoutingLogic::Apply(int index)
{
    BYTE routing[kChannelCount] = {};
    // The table is read afresh so that the other channels are written back as they stand now. The
    // index has to fit a byte of the table, and an unchanged choice ends here, before the document
    // is marked modified.
    if (!m_engine || index < 0 || index > 255 || !m_engine->GetMidiChannelRouting(m_port, routing) ||
        routing[m_channel] == index)
        return false;
    routing[m_channel] = static_cast<BYTE>(index);
    if (!m_engine->SetMidiChannelRouting(m_port, routing))
        return false;
    m_applied = true;
    SetDocumentModified(true);  // the performance keeps the routing
    m_host.NotifyPortPanel(m_port, kNotifyRoutingChanged, m_channel);
    m_host.NotifyDspStation(kNotifyRoutingChanged, -1);
    return true;
}

}  // namespace orbi::host::ports
