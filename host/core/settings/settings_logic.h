// The settings panel's pages without windows: what each page shows, what its controls change
// and what Apply and Cancel do, over the engine host (through CSettingsEngine) and the
// registry helpers. The Qt views bind their controls to these models.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "enginectl/kx_settings.h"
#include "shared/hw_settings.h"

namespace orbi::host {
class CEngineHost;
}

namespace orbi::host::settings {

// ---------------------------------------------------------------------------
// Rules shared by the pages.
inline constexpr int kPriorityButtons = 8;
inline constexpr int kMinPolyphony = 12;
inline constexpr int kMinTransitionVoices = 6;
inline constexpr int kAttenuationSteps = 16;

// The priority radio button (1-8) of a stored sequencer priority; 16 shows button 8.
int PriorityToButton(int priority);
// The sequencer priority of radio button n: 0 for 1, else 2(n - 1) + 1.
int ButtonToPriority(int button);
int RoundUpEven(int value);
// A sample rate as the rate list shows it ("%2.1f kHz").
std::string RateText(std::uint32_t rate);
// A bit depth as the depth list shows it.
std::string DepthText(std::uint32_t depth, std::uint32_t cardId);

// ---------------------------------------------------------------------------
// What the pages need of the engine host; EngineHostSettings is the real one.
class CSettingsEngine {
public:
    virtual ~CSettingsEngine() = default;
    virtual int GetMaxPolyphony() const = 0;
    virtual int GetPolyphony() const = 0;
    virtual void SetPolyphony(int voices) = 0;
    virtual int GetTransitionVoices() const = 0;
    virtual void SetTransitionVoices(int voices) = 0;
    virtual int GetSequencerPriority() const = 0;
    virtual void SetSequencerPriority(int priority) = 0;
    virtual bool GetDitherEnable() const = 0;
    virtual void SetDitherEnable(bool on) = 0;
    virtual int GetDitherType() const = 0;
    virtual void SetDitherType(int type) = 0;
    virtual int GetMasterAttenuation() const = 0;
    virtual void SetMasterAttenuation(int value) = 0;
    virtual bool ApplyConfig() = 0;
    // Rereads the engine's configuration (settings changed elsewhere).
    virtual void ReloadConfig() = 0;
    virtual tagHWSettings& OutputSettings() = 0;
    virtual tagMIDIPortConfig& PortConfig() = 0;
    // The hardware layer's adapters; none without one.
    virtual int AdapterCount() const = 0;
    virtual std::string AdapterName(int index) const = 0;
    virtual int ActiveAdapter() const = 0;
    virtual bool SetActiveAdapter(int index) = 0;
    virtual bool AdapterCaps(int index, tagZRDeviceCap* caps) = 0;
    // The MIDI input devices' product names, and whether the engine may open each.
    virtual std::vector<std::string> MidiInputNames() const = 0;
    virtual bool IsMidiInAvailable(int device) const = 0;
};

// The engine host (and its hardware layer) as the pages use it.
class EngineHostSettings final : public CSettingsEngine {
public:
    explicit EngineHostSettings(CEngineHost& host) : m_host(host) {}
    int GetMaxPolyphony() const override;
    int GetPolyphony() const override;
    void SetPolyphony(int voices) override;
    int GetTransitionVoices() const override;
    void SetTransitionVoices(int voices) override;
    int GetSequencerPriority() const override;
    void SetSequencerPriority(int priority) override;
    bool GetDitherEnable() const override;
    void SetDitherEnable(bool on) override;
    int GetDitherType() const override;
    void SetDitherType(int type) override;
    int GetMasterAttenuation() const override;
    void SetMasterAttenuation(int value) override;
    bool ApplyConfig() override;
    void ReloadConfig() override;
    tagHWSettings& OutputSettings() override;
    tagMIDIPortConfig& PortConfig() override;
    int AdapterCount() const override;
    std::string AdapterName(int index) const override;
    int ActiveAdapter() const override;
    bool SetActiveAdapter(int index) override;
    bool AdapterCaps(int index, tagZRDeviceCap* caps) override;
    std::vector<std::string> MidiInputNames() const override;
    bool IsMidiInAvailable(int device) const override;

private:
    CEngineHost& m_host;
};

// ---------------------------------------------------------------------------
// General page: the three programs and the sequencer priority.
enum ProgramSlot { kSlotSequencer = 0, kSlotPatchEditor = 1, kSlotWaveEditor = 2, kProgramSlots = 3 };
// The Settings value of each slot: "Sequencer", "PatchEditor", "WaveEditor".
const char* ProgramValueName(int slot);

class GeneralPageModel {
public:
    explicit GeneralPageModel(CSettingsEngine* engine) : m_engine(engine) {}
    void Init();
    void SetPath(int slot, const std::string& path);
    void SetPriorityButton(int button);
    void Apply();
    void Cancel();

    const std::string& Path(int slot) const { return m_paths[slot]; }
    int PriorityButton() const { return m_button; }
    bool Dirty() const { return m_dirty; }

private:
    CSettingsEngine* m_engine;
    std::string m_paths[kProgramSlots];
    std::string m_applied[kProgramSlots];
    int m_button = 1;
    int m_appliedButton = 1;
    bool m_dirty = false;
};

// ---------------------------------------------------------------------------
// Sampler page: polyphony, transition voices, dither, attenuation, capture.
struct SamplerValues {
    int polyphony = 0;       // slider position
    int transition = 0;      // slider position
    int transitionMax = 0;   // the transition slider's upper end
    bool dither = false;
    int ditherType = 0;      // -1: none selected
    int attenuation = 0;     // list selection 0-15
    int captureDepth = 0;    // 0 = 16 bits, 1 = 24 bits
    int captureBuffer = 1;   // 0-3: 0.5, 1, 2, 4 MBytes
};

class SamplerPageModel {
public:
    explicit SamplerPageModel(CSettingsEngine* engine) : m_engine(engine) {}
    void Init();
    void MovePolyphony(int position);
    void MoveTransition(int position);
    void SetDither(bool on);
    void SetDitherType(int type);
    void SetAttenuation(int selection);
    void SetCaptureDepth(int depth);
    void SetCaptureBuffer(int buffer);
    // False when the engine host refused (the page then shows the last applied values).
    bool Apply();
    void Cancel();

    const SamplerValues& Values() const { return m_v; }
    int PolyphonyMax() const { return m_polyMax; }
    int PolyphonyText() const { return RoundUpEven(m_v.polyphony); }
    int TransitionText() const { return RoundUpEven(m_v.transition); }
    bool Dirty() const { return m_dirty; }

private:
    CSettingsEngine* m_engine;
    SamplerValues m_v;
    SamplerValues m_applied;
    int m_polyMax = 16;
    bool m_dirty = false;
};

// ---------------------------------------------------------------------------
// Hardware/Routing page.
inline constexpr int kOutputPairBoxes = 16;
inline constexpr int kRoutingPorts = 4;
inline constexpr std::uint8_t kRouteNone = 0xFF;
inline constexpr const char* kNoMidiIn = "<none>";

// What the warning dialog answered.
enum class DitherWarningAnswer { kOk, kDoNotWarnAgain };

class HardwarePageModel {
public:
    // Shows the dither warning with the bit depth and answers how it ended.
    using DitherWarning = std::function<DitherWarningAnswer(int bitDepth)>;

    explicit HardwarePageModel(CSettingsEngine* engine) : m_engine(engine) {}
    void SetDitherWarning(DitherWarning warning) { m_warning = std::move(warning); }

    void Load();
    bool ChooseAdapter(const std::string& name);
    bool ChooseRate(const std::string& text);
    bool ChooseDepth(const std::string& text);
    // The 16 boxes' states (boxes beyond the pair count count as unchecked).
    void SetPairs(const bool checked[kOutputPairBoxes]);
    // Each list's shown text ("" or "<none>": no input).
    void SetMidiIns(const std::string shown[kRoutingPorts]);
    bool Apply();
    void Cancel();
    // Settings changed elsewhere: reread and reload.
    void Reload();

    const std::vector<std::string>& Adapters() const { return m_adapters; }
    int ActiveAdapter() const { return m_active; }
    bool Zrif() const;
    const std::vector<std::string>& RateTexts() const { return m_rateTexts; }
    const std::vector<std::string>& DepthTexts() const { return m_depthTexts; }
    int RateSelection() const;
    int DepthSelection() const;
    bool PairEnabled(int pair) const { return pair < static_cast<int>(m_caps.outputPairs); }
    bool PairChecked(int pair) const { return PairEnabled(pair) && m_hw.enableMap[pair] != 0; }
    // The MIDI-in lists' items ("<none>" last) and each list's selected text.
    const std::vector<std::string>& MidiInItems() const { return m_midiItems; }
    std::string MidiInSelection(int port) const;
    const tagHWSettings& Settings() const { return m_hw; }
    const tagMIDIPortConfig& Ports() const { return m_ports; }
    bool Dirty() const { return m_dirty; }

private:
    void FillLists();
    void ReadCaps();

    CSettingsEngine* m_engine;
    DitherWarning m_warning;
    tagHWSettings m_hw{};
    tagHWSettings m_savedHw{};
    tagZRDeviceCap m_caps{};
    tagZRDeviceCap m_savedCaps{};
    tagMIDIPortConfig m_ports{};
    tagMIDIPortConfig m_savedPorts{};
    int m_active = -1;
    int m_savedActive = -1;
    std::vector<std::string> m_adapters;
    std::vector<std::string> m_rateTexts, m_depthTexts;
    std::vector<std::uint32_t> m_rates, m_depths;
    std::vector<std::string> m_midiItems;
    bool m_dirty = false;
};

// Rebuilds the port configuration from what the four lists show: one input name per
// distinct device, route 255 for "<none>" or nothing.
tagMIDIPortConfig BuildPortConfig(const std::string shown[kRoutingPorts]);
// The device name of a MIDI-in list item: "(name) -In use externally" gives "name".
std::string MidiInDeviceName(const std::string& shown);

// ---------------------------------------------------------------------------
// Soundseek page: the sound database's options and the file monitor switch.
struct SoundseekValues {
    bool recursive = true;       // DBRecursiveSearch
    bool showAllInst = true;     // DBShowAllInst
    bool expanded = false;       // DBShowExpanded
    bool showHits = true;        // DBShowHits
    bool verbose = true;         // DBHitsVerbose
    bool complete = true;        // DBCompleteSearches
    bool restoreLast = true;     // StopLastSearch, inverted
    bool scopeOn = true;         // "Software\Corvane\DataBase" ScopeOn
};
inline constexpr const char* kDatabaseKey = "Software\\Corvane\\DataBase";

// The loader pane's command executor until the loader pane exists (nothing when unset).
using LoaderCommandSink = std::function<void(int command)>;
void SetLoaderCommandSink(LoaderCommandSink sink);
// The loader command of an option control; 0 when the control has none.
int LoaderCommandOf(int controlId);

// The file monitor device as the switch uses it; FileSpyLink is the real one.
class CFileMonitorLink {
public:
    virtual ~CFileMonitorLink() = default;
    virtual bool Open() = 0;
    virtual bool GetVersion(std::uint32_t* version) = 0;
    virtual bool Switch(bool on) = 0;
    // The extensions to watch: a NUL-terminated list (".ORB;.WAV;") in a buffer of
    // kFileTypesBytes bytes.
    virtual bool SetFileTypes(const char* list) = 0;
    // The drives to watch (bit 0 = A:).
    virtual bool SetDrives(std::uint32_t mask) = 0;
    virtual void Close() = 0;
};
// Opens "\\.\Global\FILESPY", then "\\.\FILESPY", then "\\.\FILESPY1".
class FileSpyLink final : public CFileMonitorLink {
public:
    ~FileSpyLink() override { Close(); }
    bool Open() override;
    bool GetVersion(std::uint32_t* version) override;
    bool Switch(bool on) override;
    bool SetFileTypes(const char* list) override;
    bool SetDrives(std::uint32_t mask) override;
    void Close() override;

private:
    void* m_device = nullptr;
};

class SoundseekPageModel {
public:
    void Init();
    const SoundseekValues& Values() const { return m_v; }
    // An option control changed (its new state): the loader's command, or StopLastSearch.
    void OptionChanged(int controlId, const SoundseekValues& states);
    // "Monitor File Activity" clicked to `checked`; answers the box's state afterwards. Asks
    // before switching off, tells what failed, writes ScopeOn.
    bool MonitorClicked(bool checked, CFileMonitorLink& link);

private:
    SoundseekValues m_v;
};

// ---------------------------------------------------------------------------
// Help panel's links.
struct HelpLink {
    int controlId;
    const char* text;
    const char* target;  // a help file name, or a path on the online help site
    bool online;
};
inline constexpr const char* kOnlineHelpSite = "https://www.corvane.com";
const std::vector<HelpLink>& HelpLinks();
// The local help file of a link: the help folder beside the program (`programDir`/help),
// with the file's extension turned to ".html".
std::string HelpTarget(const HelpLink& link, const std::string& programDir);

}  // namespace orbi::host::settings
