// The first-run checklist, the configuration wizard's summary and the two configuration
// pages without windows: the step list and its marks, the checklist's sequence over its
// seams (window, sound database, engine host, wizard), the search-history seeding, the
// wizard's value texts, and the pages' slider and list rules over the engine host. The pages
// edit copies of the engine host's records and hand them over only on OK.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "enginectl/kx_settings.h"
#include "shared/hw_settings.h"

namespace orbi::host {
class CEngineHost;
}

namespace orbi::host::firstrun {

// ---------------------------------------------------------------------------
// Checklist.
inline constexpr int kSearchHistorySize = 20;  // MRUSearch0 .. MRUSearch19
inline constexpr const char* kMixerStateFile = "kx.dat";

// The parts of `text` that a line feed ends, in order (text after the last one is dropped).
std::vector<std::string> SplitSteps(const std::string& text);

// The checklist's steps and its marks: marking a step marks the selected one done and
// selects the new one.
class StepList {
public:
    enum class Mark { None, Selected, Done };
    explicit StepList(std::vector<std::string> texts = {});
    void MarkStep(int n);
    int Count() const { return static_cast<int>(m_steps.size()); }
    const std::string& Text(int n) const { return m_steps.at(static_cast<std::size_t>(n)).text; }
    Mark MarkOf(int n) const;
    int Selected() const { return m_selected; }

private:
    struct Step {
        bool done = false;
        std::string text;
    };
    std::vector<Step> m_steps;
    int m_selected = -1;
};

// FirstTimeFlag (default 0) is non-zero.
bool IsFirstRun();

// Seeds the search bar's history when MRUCurrentTop is missing; true when it seeded.
bool SeedSearchHistory();

// The sound database as the checklist opens it once.
class CFirstRunDatabase {
public:
    virtual ~CFirstRunDatabase() = default;
    virtual bool OpenDatabase(bool askBeforeRebuild, bool allowRefresh) = 0;
};

// The checklist window as the sequence drives it.
class CChecklistWindow {
public:
    virtual ~CChecklistWindow() = default;
    virtual void Show() = 0;  // shown and drawn at once
    virtual void MarkStep(int n) = 0;
    virtual void Close() = 0;
};

struct ChecklistSeams {
    CChecklistWindow* window = nullptr;
    // Makes the sound database object; empty while the program has none (the database step
    // is then passed as with "-nodb").
    std::function<std::unique_ptr<CFirstRunDatabase>()> makeDatabase;
    // The custom configuration wizard over the checklist window.
    std::function<int(CChecklistWindow* window)> runWizard;
    // The engine host (null without one) and whether the system is of the NT family (the
    // other family resets the configuration when kx.dat is missing).
    CEngineHost* engineHost = nullptr;
    bool ntFamily = true;
};

// The program's maker of the sound database object; empty while the program has none.
using DatabaseMaker = std::function<std::unique_ptr<CFirstRunDatabase>()>;
void SetSoundDatabaseMaker(DatabaseMaker maker);
const DatabaseMaker& SoundDatabaseMaker();

// The checklist's sequence; true (FirstTimeFlag cleared at its end).
bool RunStartupChecklist(const ChecklistSeams& seams);

// ---------------------------------------------------------------------------
// Wizard.
inline constexpr int kPolyphonyLimit = 160;
inline constexpr int kTransitionPreset = 12;
inline constexpr int kMinTransition = 6;
inline constexpr int kMinPolyphonySlider = 12;  // twice the fewest transition voices
inline constexpr int kAttenuationItems = 16;
inline constexpr std::uint8_t kNoInputDriver = 0xFF;
inline constexpr const char* kNoneItem = "<none>";
inline constexpr const char* kInUseSuffix = ") -In use externally";

// "44.1 kHz" for 44,100 Hz, else the rate in whole kHz ("48 kHz").
std::string RateText(std::uint32_t rate);
// "%d bit"; 20 bits on a Gina or Layla card read "20/24 bit (Analog/Digital)".
std::string DepthText(std::uint32_t bits, std::uint32_t cardId);
// The stored master attenuation (1 = 0 dB) as "%d dB" of 1 - value.
std::string AttenuationText(int stored);
// The attenuation list's items "0 dB" .. "-15 dB".
std::vector<std::string> AttenuationItems();

// The sampler page's value texts.
struct SamplerSummary {
    std::string audioHardware = "Unknown";  // 1118
    std::string midiIn = "Unknown";         // 1200
    std::string polyphony = "Unknown";      // 1189
    std::string transition = "Unknown";     // 1191
    std::string rate = "Unknown";           // 1193
    std::string attenuation = "Unknown";    // 1301
    std::string dither = "Unknown";         // 1194
};
SamplerSummary FillSummary(CEngineHost* host);

// The preferences page's Next: only while FirstTimeFlag reads 1.
bool PreferencesNextEnabled();
// The Settings values of the three programs, in the page's order.
inline constexpr const char* kProgramValues[3] = {"Sequencer", "PatchEditor", "WaveEditor"};

// ---------------------------------------------------------------------------
// Sampler Settings page.
class ConfigSettingsModel {
public:
    // Reads the engine host's values; without engine host or hardware layer the page keeps
    // its template values and its OK changes nothing.
    void Init(CEngineHost* host);
    // Sets the page up as Init does for an engine host with these values.
    void Fill(int polyphony, bool dither, int ditherType, int storedAttenuation);
    void MovePolyphony(int position);
    void MoveTransition(int position);
    void SetDither(bool on);
    void SetDitherType(int index);
    void SetAttenuation(int index);
    // Hands the page's values to the engine host and applies them (without panel refresh).
    void OnOK();

    bool Initialised() const { return m_filled; }
    bool Modified() const { return m_modified; }
    int PolyphonyPosition() const { return m_polyPos; }
    int TransitionPosition() const { return m_transPos; }
    int TransitionMax() const { return m_transMax; }
    // The six value texts: current, minimum and maximum of each slider.
    std::string PolyphonyText() const { return m_polyText; }
    std::string PolyphonyMinText() const { return m_filled ? "12" : ""; }
    std::string PolyphonyMaxText() const { return m_filled ? "160" : ""; }
    std::string TransitionText() const { return m_transText; }
    std::string TransitionMinText() const { return m_filled ? "6" : ""; }
    std::string TransitionMaxText() const { return m_transMaxText; }
    bool Dither() const { return m_dither; }
    int DitherType() const { return m_ditherType; }
    int Attenuation() const { return m_attenuation; }

private:
    CEngineHost* m_host = nullptr;
    int m_polyPos = kMinPolyphonySlider;
    int m_transPos = kMinTransition;
    int m_transMax = kMinTransition;
    int m_lastPoly = 0;
    std::string m_polyText, m_transText, m_transMaxText;
    bool m_dither = false;
    int m_ditherType = -1;
    int m_attenuation = -1;
    bool m_modified = false;
    bool m_filled = false;
};

// ---------------------------------------------------------------------------
// Routing page.

// Port 1's MIDI input chosen as `shown` (the list's text): "<none>" or nothing routes none;
// a known name is reused; a new one takes the next free name slot, or, with all four slots
// named, the first slot no other port is fed from.
void ChooseMidiIn(tagMIDIPortConfig& ports, const std::string& shown);

class ConfigOutputsModel {
public:
    struct Item {
        std::string text;
        std::uint32_t data = 0;
    };
    // Takes copies of the engine host's records. False (page disabled, DisabledMessage) when
    // there is no engine host or no hardware layer.
    bool Init(CEngineHost* host);
    bool Enabled() const { return m_host != nullptr; }
    static std::string DisabledMessage();

    void SelectAdapter(int index);
    void SelectRate(int index);
    void SelectDepth(int index);
    void SelectMidiIn(int index);
    // Hands the edited records to the engine host, makes the adapter active and applies.
    void OnOK();

    const std::vector<std::string>& Adapters() const { return m_adapters; }
    int AdapterSelection() const { return m_adapterSel; }
    const std::vector<Item>& Rates() const { return m_rates; }
    int RateSelection() const { return m_rateSel; }
    const std::vector<Item>& Depths() const { return m_depths; }
    int DepthSelection() const { return m_depthSel; }
    const std::vector<std::string>& MidiIns() const { return m_midiIns; }
    int MidiInSelection() const { return m_midiSel; }
    bool Modified() const { return m_modified; }
    // The edited copies.
    const tagHWSettings& Output() const { return m_output; }
    const tagMIDIPortConfig& Ports() const { return m_ports; }

private:
    void Fill();
    void Apply();

    CEngineHost* m_host = nullptr;
    tagHWSettings m_output{};
    tagMIDIPortConfig m_ports{};
    tagZRDeviceCap m_caps{};
    std::vector<std::string> m_adapters;
    std::vector<Item> m_rates, m_depths;
    std::vector<std::string> m_midiIns;
    int m_adapterSel = -1, m_rateSel = -1, m_depthSel = -1, m_midiSel = -1;
    bool m_modified = false;
};

}  // namespace orbi::host::firstrun
