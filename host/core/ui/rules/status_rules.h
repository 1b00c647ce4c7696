// What the status pane shows and does, without windows: its readings and redraw bits, the
// port-light rows, the MIDI-input light's blinking, clicks that link ports and switch the
// MIDI input loop. The engine is reached through CStatusEngine (the engine host's adapter
// below; tests give a double).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/core/ui/rules/kit_geometry.h"
#include "platform/base/base.h"

namespace orbi::host {

class CEngineHost;

// What the status pane needs of the engine.
class CStatusEngine {
public:
    virtual ~CStatusEngine() = default;
    // Whether an engine answers at all (without one a tick clears the readings).
    virtual bool IsConnected() const = 0;
    virtual bool IsPortOpen(int port) const = 0;
    // The profiling readings: the load percentage and the two counters.
    virtual bool GetReadings(float& load, std::uint32_t& counter2, std::uint32_t& counter3) const = 0;
    virtual int GetPercentageAvail() const = 0;
    // The engine's four per-port traffic bytes; null without engine.
    virtual BYTE* GetPortTrafficBuffer() const = 0;
    virtual bool GetPortLinkage(BYTE* linkage) const = 0;
    virtual bool SetPortLinkage(const BYTE* linkage) = 0;
    virtual bool GetMidiInLoop() const = 0;
    virtual bool SetMidiInLoop(bool on) = 0;
};

// The engine host as the status pane's engine.
class CEngineHostStatus : public CStatusEngine {
public:
    explicit CEngineHostStatus(CEngineHost& host) : m_host(host) {}
    bool IsConnected() const override;
    bool IsPortOpen(int port) const override;
    bool GetReadings(float& load, std::uint32_t& counter2, std::uint32_t& counter3) const override;
    int GetPercentageAvail() const override;
    BYTE* GetPortTrafficBuffer() const override;
    bool GetPortLinkage(BYTE* linkage) const override;
    bool SetPortLinkage(const BYTE* linkage) override;
    bool GetMidiInLoop() const override;
    bool SetMidiInLoop(bool on) override;

private:
    CEngineHost& m_host;
};

// The process's engine host as the status pane's engine; null while there is none.
std::unique_ptr<CStatusEngine> MakeEngineHostStatus();

// Takes the four traffic bytes and leaves zeros, without losing a byte the engine writes
// meanwhile: one atomic exchange of the 32-bit word where it is aligned, else one per byte.
std::uint32_t TakePortTraffic(BYTE* traffic);

// Redraw bits.
inline constexpr DWORD kStatusRedrawBackground = 1u << 0;
inline constexpr DWORD kStatusRedrawReading3 = 1u << 1;
inline constexpr DWORD kStatusRedrawLoad = 1u << 2;
inline constexpr DWORD kStatusRedrawPorts = 1u << 3;
inline constexpr DWORD kStatusRedrawMidiIn = 1u << 4;
inline constexpr DWORD kStatusRedrawReading1 = 1u << 5;
inline constexpr DWORD kStatusRedrawReading2 = 1u << 6;
inline constexpr DWORD kStatusRedrawAll = 127;

// Panel notification codes the status pane answers.
inline constexpr int kStatusNotifyRefresh = 1;
inline constexpr int kStatusNotifyMeterTick = 6;
inline constexpr int kStatusNotifyLinkage = 14;

// Fixed geometry (client pixels, right and bottom exclusive).
inline constexpr KitRect kStatusReading3Box{67, 5, 94, 18};
inline constexpr KitRect kStatusReading2Box{67, 21, 94, 34};
inline constexpr KitRect kStatusLoadBox{66, 37, 93, 50};
inline constexpr KitRect kStatusReading1Box{67, 53, 94, 66};
inline constexpr KitPoint kStatusMidiInAt{16, 70};
inline constexpr int kStatusMidiInWidth = 65;
inline constexpr int kStatusMidiInHeight = 12;
inline constexpr KitRect kStatusMidiInArea{16, 70, 80, 81};
inline constexpr KitRect kStatusPortArea{10, 87, 86, 100};
inline constexpr int kStatusPortQuarter = 19;
inline constexpr int kStatusLightWidth = 13;
inline constexpr int kStatusLightHeight = 14;
// Port light i's place.
KitPoint StatusPortLightAt(int port);

// Source rows of the port-light sheet (skin bitmap 23).
inline constexpr int kLightRowLinked = 0;
inline constexpr int kLightRowTraffic = 14;
inline constexpr int kLightRowAlone = 28;
inline constexpr int kLightRowClosed = 42;

// The text of a number box: empty below 1; "%3d" for readings 2 and 3, "%d%%" for load and reading 1.
std::string StatusBoxText(int value, bool percent);

class CStatusPaneState {
public:
    // Reads the ports' open states and the traffic bytes of the engine (none: null).
    explicit CStatusPaneState(CStatusEngine* engine);

    // Code 1 refresh, 6 meter tick, 14 linkage changed; other codes change nothing.
    void OnPanelNotify(int code, long argument);
    void Tick();
    void RefreshPorts();

    DWORD RedrawMask() const { return m_redraw; }
    void Invalidate(DWORD bits) { m_redraw |= bits; }
    void ClearRedraw() { m_redraw = 0; }

    int Reading1() const { return m_reading1; }
    int Reading2() const { return m_reading2; }
    int Reading3() const { return m_reading3; }
    int Load() const { return m_load; }
    std::uint32_t Traffic() const { return m_traffic; }
    int MidiInCounter() const { return m_midiInCounter; }
    bool PortOpen(int port) const { return port >= 0 && port < 4 && m_portOpen[static_cast<std::size_t>(port)]; }

    // The source row of each port's light in the sheet.
    std::array<int, 4> LightRows() const;
    // The MIDI-input light's source row: 12 while the counter is 0 to 14, else 0.
    int MidiInRow() const;

    // Clicks. Press answers whether the mouse is to be captured (always); Release acts.
    int Pressed() const { return m_pressed; }
    void Press(KitPoint p);
    void Release(KitPoint p);
    // Links port `port` (1 to 3) to port 1, or unlinks it when linked.
    void TogglePortLink(int port);

    // Told when a link changed (the settings panel: code 14 for all ports, -1).
    std::function<void(int code, long argument)> onLinkageChanged;

private:
    CStatusEngine* m_engine;
    BYTE* m_trafficBuffer = nullptr;
    DWORD m_redraw = kStatusRedrawAll;
    int m_pressed = 0;
    std::array<bool, 4> m_portOpen{};
    int m_reading1 = 0, m_reading2 = 0, m_reading3 = 0, m_load = 0;
    std::uint32_t m_traffic = 0;
    int m_midiInCounter = -1;
};

}  // namespace orbi::host
