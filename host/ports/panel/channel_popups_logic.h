// The logic of the channel window's popups: the info popup (a channel's port, bank, mixer
// inputs, hardware outputs and instrument, with its commands and the loaded-instruments
// menu) and the routing popup (which pair of mixer inputs a channel plays into). Plain C++.
#pragma once

#include <string>
#include <vector>

#include "host/ports/panel/port_engine.h"

namespace orbi::host::ports {

// What the popups ask of the program around them.
class IChannelPopupHost {
public:
    virtual ~IChannelPopupHost() = default;
    // The main frame starts the instrument editor on the file for (port, channel).
    virtual void EditInstrument(const std::string& path, int port, int channel) = 0;
    // The desktop's "open" verb.
    virtual void OpenDocument(const std::string& path) = 0;
    virtual void NotifyPortPanel(int port, int code, int argument) = 0;
    virtual void NotifyDspStation(int code, int argument) = 0;
};

// The help file beside an instrument file: its path with the last three characters
// replaced by "CHM" or "chm", else "HLP" or "hlp"; empty when none of them exists.
std::string FindInstrumentHelp(const std::string& instrumentPath);

// The texts of the info popup's fields and the state of its buttons.
struct ChannelInfo {
    std::string port, channel, bank, mixerInputs, outputMapping, instrument;
    std::string helpPath;        // empty: no help
    std::string instrumentPath;  // empty: no instrument file
    bool canDetach = false;
    bool canEdit = false;
    bool canHelp = false;
};

class CChannelInfoLogic {
public:
    CChannelInfoLogic(int port, IPortEngine* engine, IChannelPopupHost& host);

    // Reads everything anew for the channel.
    const ChannelInfo& Refresh(int channel);
    const ChannelInfo& Info() const { return m_info; }
    int Channel() const { return m_channel; }
    int Port() const { return m_port; }

    // Commands 32832, 32831, 32830; false for another command.
    bool Command(int command);

    // The loaded-instruments menu: one item per loaded instrument, in engine order.
    std::vector<std::string> InstrumentMenu();
    // The item chosen from the last menu: the channel takes its bank, then its program.
    void ChooseInstrument(int item);

private:
    int m_port;
    int m_channel = 0;
    IPortEngine* m_engine;
    IChannelPopupHost& m_host;
    ChannelInfo m_info;
    std::vector<PortInstrument> m_menu;
};

class CRoutingLogic {
public:
    CRoutingLogic(int port, IPortEngine* engine, IChannelPopupHost& host);

    // The list for a channel: "Mixer Inputs %d, %d" per input pair; `selected` the channel's
    // routing (-1 when it cannot be read).
    std::vector<std::string> Open(int channel, int* selected);
    // The chosen pair becomes the channel's routing when it differs (the port panel and the
    // DSP station are told). True when it changed.
    bool Apply(int index);
    bool Applied() const { return m_applied; }

private:
    int m_port;
    int m_channel = 0;
    IPortEngine* m_engine;
    IChannelPopupHost& m_host;
    bool m_applied = false;
};

}  // namespace orbi::host::ports
