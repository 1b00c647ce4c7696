// Doubles for the port windows' tests: an engine that answers from tables and records every
// call, a painter that records what is drawn, and window hosts that record what they are asked.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/ports/panel/channel_popups_logic.h"
#include "host/ports/panel/channel_window_logic.h"
#include "host/ports/panel/keyboard_logic.h"
#include "host/ports/panel/panel_paint.h"
#include "host/ports/panel/port_engine.h"

namespace orbi::host::ports::testing {

// Joins the four edges with commas and no blanks, so the rectangle stays one word in a recorded
// line: left 0, top 0, right 586, bottom 23 gives "0,0,586,23".
inline std::string Str(const PanelRect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Tests fill the public tables first and read calls and loads afterwards. Recorded commands do not
// feed back into the tables: a program change or a queued load leaves names, instruments and
// freeChannels as they were. SetMidiChannelRouting is the exception. Plain queries such as
// IsChannelFree or GetChannelBank leave no trace in calls.
class RecordingEngine : public IPortEngine {
public:
    // The same key serves instruments, banks and freeChannels. It stays unique while the channel
    // is 0 to 15: port 3, channel 2 is 50.
    std::map<int, std::string> names;  // port * 16 + channel
    std::map<int, PortInstrument> instruments;
    std::vector<PortInstrument> loadedList;
    std::map<int, long> banks;
    // One table stands for every port, because the read ignores its port argument. Each byte is
    // the channel's pair of mixer inputs counted from zero, so 1 is shown as inputs 3 and 4.
    BYTE routing[kChannelCount] = {};
    bool routingReadable = true;
    int mixerInputs = 8;
    std::map<int, int> inputOutputs;   // mixer input -> output index
    // While this is unset, GetOutputEnableMap returns false and leaves both of the caller's
    // outputs untouched.
    std::optional<std::array<DWORD, kOutputPairs>> enableMap;
    std::string adapter = "Card";
    std::map<int, bool> freeChannels;  // default free
    BYTE keyFlags[kKeyTableBytes] = {};
    // Served when GetWaveAssignments gets a GUID; waveInstrument is served when it gets a null
    // pointer.
    BYTE waves[kKeyTableBytes] = {};
    BYTE waveInstrument[kKeyTableBytes] = {};
    BYTE monitor[kNoteOnMonitorBytes] = {};
    bool hasMonitor = true;

    std::vector<std::string> calls;
    std::vector<PortLoadRequest> loads;

    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // Beware of open-ended numbers: "pc 1" also counts "pc 10 0 5", while "pc 1 " with the
    // trailing blank does not.
    int Count(const std::string& prefix) const
    {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    // Uses the same prefix rule as Count and keeps the order of the calls, so a test can compare
    // whole sequences.
    std::vector<std::string> Calls(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

    bool GetInstrumentName(int port, int channel, std::string* name) override
    {
        calls.push_back("name " + std::to_string(port) + " " + std::to_string(channel));
        // A channel without an entry returns false and also empties the caller's string, so no
        // earlier name survives in it.
        auto it = names.find(port * 16 + channel);
        *name = it == names.end() ? std::string() : it->second;
        return it != names.end();
    }
    // The request is only kept. No load runs and no instrument appears on the channel, so a test
    // that needs the result must fill the tables and send the notification itself.
    void QueueInstrumentLoad(const PortLoadRequest& r) override
    {
        calls.push_back("queue");
        loads.push_back(r);
    }
    void StartInstrumentLoads() override { calls.push_back("start"); }
    bool ProgramChange(int port, int channel, int program) override
    {
        // The program is written exactly as given. Detaching an instrument shows up here as
        // program 255.
        calls.push_back("pc " + std::to_string(port) + " " + std::to_string(channel) + " " + std::to_string(program));
        return true;
    }
    bool IsChannelFree(int port, int channel) override
    {
        auto it = freeChannels.find(port * 16 + channel);
        // A missing entry means free, so a test must store an explicit false to make a channel
        // taken.
        return it == freeChannels.end() || it->second;
    }
    long GetChannelBank(int port, int channel) override
    {
        auto it = banks.find(port * 16 + channel);
        return it == banks.end() ? 0 : it->second;
    }
    bool SetChannelBank(int port, int channel, DWORD bank) override
    {
        calls.push_back("bank " + std::to_string(port) + " " + std::to_string(channel) + " " + std::to_string(bank));
        return true;
    }
    bool GetMidiChannelRouting(int, BYTE* r) override
    {
        if (!routingReadable)
            return false;
        // sizeof covers the whole member array, so the caller's buffer must hold kChannelCount
        // bytes.
        std::memcpy(r, routing, sizeof routing);
        return true;
    }
    bool SetMidiChannelRouting(int port, const BYTE* r) override
    {
        std::string c = "route " + std::to_string(port);
        for (int i = 0; i < kChannelCount; ++i)
            c += " " + std::to_string(r[i]);
        calls.push_back(c);
        // Stored for the next read, so code that applies a routing and then refreshes its display
        // sees the new value.
        std::memcpy(routing, r, sizeof routing);
        return true;
    }
    int GetNumMixerInputs() override { return mixerInputs; }
    int GetMixerInputOutput(int input) override
    {
        auto it = inputOutputs.find(input);
        // An input without an entry answers -1, for no output. Zero would not do, as it is a valid
        // index.
        return it == inputOutputs.end() ? -1 : it->second;
    }
    bool GetOutputEnableMap(std::array<DWORD, kOutputPairs>* map, std::string* name) override
    {
        if (!enableMap)
            return false;
        *map = *enableMap;
        *name = adapter;
        return true;
    }
    std::optional<PortInstrument> GetLoadedInstrument(int port, int channel) override
    {
        auto it = instruments.find(port * 16 + channel);
        if (it == instruments.end())
            return std::nullopt;
        return it->second;
    }
    std::vector<PortInstrument> GetLoadedInstruments() override { return loadedList; }
    bool SendShortMidiCommand(int port, BYTE status, BYTE data1, BYTE data2) override
    {
        char text[64];
        // The status is printed as two hex digits and the data bytes in decimal: status 0x90 with
        // data 60 and 127 on port 0 gives "midi 0 90 60 127".
        std::snprintf(text, sizeof text, "midi %d %02X %d %d", port, status, data1, data2);
        calls.push_back(text);
        return true;
    }
    // The channel comes before the port here, the reverse of the other methods. Both are int, so
    // swapped arguments still compile; the recorded line keeps this order and shows the mix-up.
    bool GetDimensionControllers(int channel, int port, BYTE* flags, BYTE* controllers) override
    {
        calls.push_back("dims " + std::to_string(channel) + " " + std::to_string(port));
        std::memcpy(flags, keyFlags, kKeyTableBytes);
        // Cleared rather than left alone, so the caller reads zeros and not whatever its buffer
        // held before.
        std::memset(controllers, 0, kControllerBytes);
        return true;
    }
    // Only whether the pointer is null matters; the GUID's value is not looked at, so every
    // instrument gets the same waves table.
    bool GetWaveAssignments(const GUID* guid, BYTE* buffer) override
    {
        calls.push_back(guid ? "waves guid" : "waves single");
        std::memcpy(buffer, guid ? waves : waveInstrument, kKeyTableBytes);
        return true;
    }
    // Hands out the live array, not a copy. A test that sets monitor[60] changes what the holder
    // of the pointer reads next, with no further call.
    const BYTE* GetNoteOnMonitorBuffer() override { return hasMonitor ? monitor : nullptr; }
};

// Records every drawing call as one line.
class RecordingPainter : public IPanelPainter {
public:
    std::vector<std::string> ops;
    // The same size is reported for every bitmap index.
    int bitmapWidth = 586, bitmapHeight = 23;

    int BitmapWidth(int) const override { return bitmapWidth; }
    int BitmapHeight(int) const override { return bitmapHeight; }
    void Tile(int index, const PanelRect& area) override { ops.push_back("tile " + std::to_string(index) + " " + Str(area)); }
    void Sprite(int index, int x, int y, const PanelRect& d) override
    {
        ops.push_back("sprite " + std::to_string(index) + " " + std::to_string(x) + "," + std::to_string(y) + " " + Str(d));
    }
    void Fill(const PanelRect& area, PanelColour c) override { ops.push_back("fill " + Str(area) + " " + Hex(c)); }
    void HorizontalLine(int x1, int x2, int y, PanelColour c) override
    {
        ops.push_back("line " + std::to_string(x1) + "-" + std::to_string(x2) + "@" + std::to_string(y) + " " + Hex(c));
    }
    void Frame(const PanelRect& area, PanelColour c) override { ops.push_back("frame " + Str(area) + " " + Hex(c)); }
    void Text(int font, const PanelRect& area, const std::string& text, PanelColour c, unsigned flags) override
    {
        // The text stands between quotes, so With("'Sine'") finds exactly that text and not a
        // longer one containing it.
        ops.push_back("text " + std::to_string(font) + " " + Str(area) + " '" + text + "' " + Hex(c) + " " +
                      std::to_string(flags));
    }
    // Matches anywhere in the line, unlike the prefix search of RecordingEngine, so one call can
    // pick out a colour, a rectangle or a text.
    std::vector<std::string> With(const std::string& part) const
    {
        std::vector<std::string> out;
        for (const auto& o : ops)
            if (o.find(part) != std::string::npos)
                out.push_back(o);
        return out;
    }
    static std::string Hex(PanelColour c)
    {
        char t[16];
        // Pads to six digits, so colours line up in comparisons: 0x80FF becomes "0080FF".
        std::snprintf(t, sizeof t, "%06X", c);
        return t;
    }
};

// popupVisible is both input and state: a test may preset it, and opening, showing or hiding the
// popup updates it, so IsPopupVisible agrees with the events so far. Repaints go to a list of
// their own, so their order relative to the events is not kept.
class RecordingChannelHost : public IChannelWindowHost {
public:
    std::vector<std::string> events;
    std::vector<PanelRect> invalid;
    bool popupVisible = false;
    // The answer ChooseFile gives; while unset, the caller gets no path.
    std::optional<std::string> chosen;
    // The starting text tells "the dialog was never asked for" apart from "it was asked for with
    // an empty folder".
    std::string dialogFolder = "(none)";

    void Invalidate(const PanelRect& area) override { invalid.push_back(area); }
    void TakeFocus() override { events.push_back("focus"); }
    void BeginDrag() override { events.push_back("drag"); }
    void EndDrag() override { events.push_back("drop"); }
    void NotifyPanel(int code, int argument) override
    {
        events.push_back("panel " + std::to_string(code) + " " + std::to_string(argument));
    }
    bool IsPopupVisible() override { return popupVisible; }
    void OpenPopup(int row) override
    {
        events.push_back("popup " + std::to_string(row));
        popupVisible = true;
    }
    void RefreshPopup(int channel) override { events.push_back("refresh " + std::to_string(channel)); }
    void ShowPopup() override
    {
        events.push_back("show popup");
        popupVisible = true;
    }
    void HidePopup() override
    {
        events.push_back("hide popup");
        popupVisible = false;
    }
    std::optional<std::string> ChooseFile(const std::string& title, const std::string& filter,
                                          const std::string& folder) override
    {
        events.push_back("dialog '" + title + "' '" + filter + "'");
        // Kept out of the event line, so tests can compare that line without knowing the folder.
        // Only the last call's folder remains.
        dialogFolder = folder;
        return chosen;
    }
};

class RecordingPopupHost : public IChannelPopupHost {
public:
    std::vector<std::string> events;
    void EditInstrument(const std::string& path, int port, int channel) override
    {
        events.push_back("edit " + path + " " + std::to_string(port) + " " + std::to_string(channel));
    }
    void OpenDocument(const std::string& path) override { events.push_back("open " + path); }
    // Nothing is passed on to a panel. A test that expects a window to react must call that
    // window's Notify itself.
    void NotifyPortPanel(int port, int code, int argument) override
    {
        events.push_back("port " + std::to_string(port) + " " + std::to_string(code) + " " + std::to_string(argument));
    }
    void NotifyDspStation(int code, int argument) override
    {
        events.push_back("dsp " + std::to_string(code) + " " + std::to_string(argument));
    }
};

class RecordingKeyboardHost : public IKeyboardHost {
public:
    std::vector<PanelRect> invalid;
    std::vector<std::string> events;
    bool visible = true;
    void Invalidate(const PanelRect& area) override { invalid.push_back(area); }
    void SetCapture(bool capture) override { events.push_back(capture ? "capture" : "release"); }
    bool IsVisible() override { return visible; }
    void NotifyAllPortPanels(int code, int argument) override
    {
        events.push_back("all " + std::to_string(code) + " " + std::to_string(argument));
    }
};

}  // namespace orbi::host::ports::testing
