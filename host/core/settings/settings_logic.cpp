/*
 * Holds the working state behind the settings pages, apart from their widgets. Page models load
 * values from the engine host and the stored profile, take edits into a working copy and mark it
 * dirty; Apply hands the copy on and Cancel returns to the last accepted one. EngineHostSettings
 * forwards the engine calls and supplies neutral answers when there is no hardware object. The
 * file also builds help addresses, and passes Soundseek options to a loader sink or switches the
 * file monitor through its device.
 */
#include "host/core/settings/settings_logic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/core/app/host_globals.h"
#include "host/core/engine_host.h"
#include "host/core/strings/host_strings.h"
#include "hwlayer/tlxhw.h"
#include "platform/devio/devio.h"
#include "platform/filespy/filespy.h"
#include "platform/midi/midi.h"

namespace orbi::host::settings {

// Two neighbouring priorities share a button: 2 and 3 both give button 2, while 0 and 1 give
// button 1. Values outside the range end on the first or last button.
int PriorityToButton(int priority)
{
    return std::clamp(priority / 2 + 1, 1, kPriorityButtons);
}

// Gives the upper priority of the pair a button stands for, except button 1, which gives 0. Button
// 3 gives 2 * 2 + 1 = 5, and PriorityToButton(5) gives 3 again. A priority need not survive the
// trip: 2 becomes button 2 and comes back as 3.
int ButtonToPriority(int button)
{
    button = std::clamp(button, 1, kPriorityButtons);
    return button == 1 ? 0 : 2 * (button - 1) + 1;
}

// Adds the lowest bit, so 7 becomes 8 and 8 stays 8.
int RoundUpEven(int value)
{
    return value + (value & 1);
}

// One decimal is kept: 44100 gives "44.1 kHz" and 11025 gives "11.0 kHz". Rates closer than that
// can share a text, and ChooseRate then takes the first of them.
std::string RateText(std::uint32_t rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%2.1f kHz", rate / 1000.0);
    return text;
}

// The card matters for 20 bits alone; a depth of 20 on another card reads "20 bit". ChooseDepth
// finds the depth by this exact text.
std::string DepthText(std::uint32_t depth, std::uint32_t cardId)
{
    if (depth == 20 && (cardId == CARDID_GINA || cardId == CARDID_LAYLA))
        return "20/24 bit (Analog/Digitial)";
    return std::to_string(depth) + " bit";
}

// ---------------------------------------------------------------------------
int EngineHostSettings::GetMaxPolyphony() const { return m_host.GetMaxPolyphony(); }
int EngineHostSettings::GetPolyphony() const { return m_host.GetPolyphony(); }
void EngineHostSettings::SetPolyphony(int voices) { m_host.SetPolyphony(voices); }
int EngineHostSettings::GetTransitionVoices() const { return m_host.GetTransitionVoices(); }
void EngineHostSettings::SetTransitionVoices(int voices) { m_host.SetTransitionVoices(voices); }
int EngineHostSettings::GetSequencerPriority() const { return m_host.GetSequencerPriority(); }
void EngineHostSettings::SetSequencerPriority(int priority) { m_host.SetSequencerPriority(priority); }
bool EngineHostSettings::GetDitherEnable() const { return m_host.GetDitherEnable(); }
void EngineHostSettings::SetDitherEnable(bool on) { m_host.SetDitherEnable(on); }
int EngineHostSettings::GetDitherType() const { return m_host.GetDitherType(); }
void EngineHostSettings::SetDitherType(int type) { m_host.SetDitherType(type); }
int EngineHostSettings::GetMasterAttenuation() const { return m_host.GetMasterAttenuation(); }
void EngineHostSettings::SetMasterAttenuation(int value) { m_host.SetMasterAttenuation(value); }
bool EngineHostSettings::ApplyConfig() { return m_host.ApplyConfig(true); }
void EngineHostSettings::ReloadConfig() { m_host.LoadConfig(); }
// This and PortConfig return references into the host, so assigning through them changes the
// host's settings before ApplyConfig is called.
tagHWSettings& EngineHostSettings::OutputSettings() { return m_host.OutputSettings(); }
tagMIDIPortConfig& EngineHostSettings::PortConfig() { return m_host.PortConfig(); }

int EngineHostSettings::AdapterCount() const
{
    return m_host.GetHardware() ? m_host.GetHardware()->GetNumHWAdapters() : 0;
}

std::string EngineHostSettings::AdapterName(int index) const
{
    return m_host.GetHardware() ? m_host.GetHardware()->GetNameHWAdapter(index) : std::string();
}

// -1 stands for no adapter, and the hardware page tests for a negative index before it asks for
// capabilities.
int EngineHostSettings::ActiveAdapter() const
{
    return m_host.GetHardware() ? m_host.GetHardware()->GetActiveHWAdapter() : -1;
}

bool EngineHostSettings::SetActiveAdapter(int index)
{
    return m_host.GetHardware() && m_host.GetHardware()->SetActiveHWAdapter(index);
}

bool EngineHostSettings::AdapterCaps(int index, tagZRDeviceCap* caps)
{
    return m_host.GetHardware() && m_host.GetHardware()->GetHWAdapterCaps(index, caps);
}

std::vector<std::string> EngineHostSettings::MidiInputNames() const
{
    std::vector<std::string> names;
    const UINT count = midiInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        MIDIINCAPS caps{};
        // A device that cannot be queried still gets an entry, with an empty name. Skipping it
        // would shift later names away from their device numbers, which FillLists passes to
        // IsMidiInAvailable.
        names.emplace_back(midiInGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR ? caps.szPname : "");
    }
    return names;
}

bool EngineHostSettings::IsMidiInAvailable(int device) const
{
    return m_host.IsMidiInDeviceAvailable(device);
}

// ---------------------------------------------------------------------------
const char* ProgramValueName(int slot)
{
    static const char* const names[kProgramSlots] = {"Sequencer", "PatchEditor", "WaveEditor"};
    // An out-of-range slot gives an empty name instead of reading past the table.
    return slot >= 0 && slot < kProgramSlots ? names[slot] : "";
}

// Fills the shown and the applied copies alike, so Cancel right after Init changes nothing.
// Without an engine the priority counts as 0, which is button 1.
void GeneralPageModel::Init()
{
    for (int i = 0; i < kProgramSlots; ++i)
        m_paths[i] = m_applied[i] = GetProfileString(ProgramValueName(i), "");
    m_button = m_appliedButton = PriorityToButton(m_engine ? m_engine->GetSequencerPriority() : 0);
    m_dirty = false;
}

void GeneralPageModel::SetPath(int slot, const std::string& path)
{
    // A bad slot is ignored and leaves the page's dirty state as it was.
    if (slot < 0 || slot >= kProgramSlots)
        return;
    m_paths[slot] = path;
    m_dirty = true;
}

void GeneralPageModel::SetPriorityButton(int button)
{
    m_button = std::clamp(button, 1, kPriorityButtons);
    m_dirty = true;
}

void GeneralPageModel::Apply()
{
    // The frame reads the paths from these values when it launches a program.
    for (int i = 0; i < kProgramSlots; ++i) {
        WriteProfileString(ProgramValueName(i), m_paths[i].c_str());
        m_applied[i] = m_paths[i];
    }
    // Buttons are compared, not priorities, because a button covers two of them. With an engine
    // priority of 2 and button 2 untouched, nothing is sent; comparing priorities would turn the 2
    // into a 3.
    if (m_engine && m_button != PriorityToButton(m_engine->GetSequencerPriority())) {
        m_engine->SetSequencerPriority(ButtonToPriority(m_button));
        m_engine->ApplyConfig();
    }
    // Reads the priority back, so the button shows what the engine reports and not merely what was
    // asked for.
    if (m_engine)
        m_button = PriorityToButton(m_engine->GetSequencerPriority());
    m_appliedButton = m_button;
    m_dirty = false;
}

void GeneralPageModel::Cancel()
{
    for (int i = 0; i < kProgramSlots; ++i)
        m_paths[i] = m_applied[i];
    m_button = m_appliedButton;
    m_dirty = false;
}

// ---------------------------------------------------------------------------
void SamplerPageModel::Init()
{
    // The polyphony limit must be known first, since it bounds the voice count, which in turn
    // bounds the transition voices to half of it.
    m_polyMax = m_engine ? m_engine->GetMaxPolyphony() : kHostPolyphonyWithoutEngine;
    SamplerValues v;
    const int poly = m_engine ? std::min(m_engine->GetPolyphony(), m_polyMax) : kMinPolyphony;
    // The upper bound is raised to the minimum when the engine reports less, because std::clamp
    // requires that the low bound does not exceed the high one.
    v.polyphony = std::clamp(RoundUpEven(poly), kMinPolyphony, std::max(m_polyMax, kMinPolyphony));
    v.transitionMax = v.polyphony / 2;
    const int trans = m_engine ? m_engine->GetTransitionVoices() : kMinTransitionVoices;
    v.transition = std::clamp(RoundUpEven(trans), kMinTransitionVoices, std::max(v.transitionMax, kMinTransitionVoices));
    v.dither = m_engine && m_engine->GetDitherEnable();
    // -1 means that no dither type is selected; Apply skips a negative type.
    v.ditherType = m_engine ? std::clamp(m_engine->GetDitherType(), 0, 1) : -1;
    // The engine counts attenuation from 1 and the selection list from 0, so one is subtracted
    // here and added back in Apply.
    v.attenuation = m_engine ? std::clamp(m_engine->GetMasterAttenuation() - 1, 0, kAttenuationSteps - 1) : 0;
    // The capture settings live in the profile, not in the engine, so they load even without one.
    // The clamps keep a stray stored number inside the choices offered.
    v.captureDepth = std::clamp(GetProfileInt("AudioCaptureBitDepth", 0), 0, 1);
    v.captureBuffer = std::clamp(GetProfileInt("AudioCaptureBufferSize", 1), 0, 3);
    m_v = m_applied = v;
    m_dirty = false;
}

// Moving the polyphony slider also lowers the transition ceiling and pulls the transition value
// down with it. The ceiling uses the even count that Apply will aim for: position 33 gives 34 / 2
// = 17. The position itself stays unrounded until Apply.
void SamplerPageModel::MovePolyphony(int position)
{
    m_v.polyphony = std::clamp(position, kMinPolyphony, std::max(m_polyMax, kMinPolyphony));
    m_v.transitionMax = RoundUpEven(m_v.polyphony) / 2;
    m_v.transition = RoundUpEven(std::max(std::min(m_v.transition, m_v.transitionMax), kMinTransitionVoices));
    m_dirty = true;
}

void SamplerPageModel::MoveTransition(int position)
{
    m_v.transition = std::clamp(position, kMinTransitionVoices, std::max(m_v.transitionMax, kMinTransitionVoices));
    m_dirty = true;
}

void SamplerPageModel::SetDither(bool on)
{
    m_v.dither = on;
    m_dirty = true;
}

void SamplerPageModel::SetDitherType(int type)
{
    m_v.ditherType = type;
    m_dirty = true;
}

void SamplerPageModel::SetAttenuation(int selection)
{
    m_v.attenuation = std::clamp(selection, 0, kAttenuationSteps - 1);
    m_dirty = true;
}

void SamplerPageModel::SetCaptureDepth(int depth)
{
    m_v.captureDepth = std::clamp(depth, 0, 1);
    m_dirty = true;
}

void SamplerPageModel::SetCaptureBuffer(int buffer)
{
    m_v.captureBuffer = std::clamp(buffer, 0, 3);
    m_dirty = true;
}

// Returns true when the engine accepted the configuration. Without an engine, or after a refusal,
// the result is false and the edits give way to the last applied values.
bool SamplerPageModel::Apply()
{
    bool ok = false;
    if (m_engine) {
        const int poly = std::min(RoundUpEven(m_v.polyphony), m_polyMax);
        int trans = RoundUpEven(m_v.transition);
        // A transition count above half the voices falls to the minimum, not to the half. With
        // polyphony 33 and transition 17, poly becomes 34 if the limit allows it and trans becomes
        // 18, which is over 17, so kMinTransitionVoices is sent.
        if (trans > poly / 2)
            trans = kMinTransitionVoices;
        m_engine->SetPolyphony(poly);
        m_engine->SetTransitionVoices(trans);
        m_engine->SetDitherEnable(m_v.dither);
        if (m_v.ditherType >= 0)
            m_engine->SetDitherType(m_v.ditherType);
        m_engine->SetMasterAttenuation(m_v.attenuation + 1);
        ok = m_engine->ApplyConfig();
    }
    if (ok) {
        // The sliders show what the engine took.
        m_v.polyphony = std::min(RoundUpEven(m_v.polyphony), m_polyMax);
        m_v.transitionMax = m_v.polyphony / 2;
        // The transition count is read back because the value sent may differ from the slider, as
        // when it fell to the minimum above.
        m_v.transition = std::clamp(m_engine->GetTransitionVoices(), kMinTransitionVoices,
                                    std::max(m_v.transitionMax, kMinTransitionVoices));
        // Capture settings are stored after the engine has accepted the rest, so a refused apply
        // leaves the profile values alone.
        WriteProfileInt("AudioCaptureBitDepth", m_v.captureDepth);
        WriteProfileInt("AudioCaptureBufferSize", m_v.captureBuffer);
        m_applied = m_v;
    }
    // A refused apply shows the last applied values again (the engine host keeps what it had
    // been handed: reread it on the next show).
    m_v = m_applied;
    m_dirty = false;
    return ok;
}

void SamplerPageModel::Cancel()
{
    m_v = m_applied;
    m_dirty = false;
}

// ---------------------------------------------------------------------------
tagMIDIPortConfig BuildPortConfig(const std::string shown[kRoutingPorts])
{
    // Turns one device name per port into a list of distinct inputs and a route for each port.
    // Zeroing the structure first leaves the unused input names blank.
    tagMIDIPortConfig config{};
    std::vector<std::string> names;
    for (int i = 0; i < kRoutingPorts; ++i) {
        config.outputNames[i] = KxText("Corvane MidiOut: Port " + std::to_string(i + 1));
        config.routeMap[i] = kRouteNone;
        if (shown[i].empty() || shown[i] == kNoMidiIn)
            continue;
        // Ports that share a device share one input entry. With "A", "B", "A" on the first three
        // ports and none on the others, the names are A and B, the routes 0, 1, 0, and
        // inputDrivers is 2. An empty text or kNoMidiIn leaves the port at kRouteNone.
        auto it = std::find(names.begin(), names.end(), shown[i]);
        if (it == names.end()) {
            names.push_back(shown[i]);
            it = names.end() - 1;
        }
        config.routeMap[i] = static_cast<std::uint8_t>(it - names.begin());
    }
    config.outputDrivers = kRoutingPorts;
    config.inputDrivers = static_cast<std::int32_t>(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        config.inputNames[i] = KxText(names[i]);
    return config;
}

// Undoes the wording FillLists puts around a busy device: "(Port A) -In use externally" has the
// suffix at position 7, so the six characters from position 1 give "Port A". Other texts come back
// unchanged, even if they start with a bracket. The suffix must match the one in FillLists.
std::string MidiInDeviceName(const std::string& shown)
{
    const std::string suffix = ") -In use externally";
    if (shown.size() > suffix.size() && shown.front() == '(') {
        const auto end = shown.rfind(suffix);
        if (end != std::string::npos)
            return shown.substr(1, end - 1);
    }
    return shown;
}

// Starts from zeroed capabilities, so with no engine or no active adapter the rate, depth and pair
// counts are 0. The counts are then capped, because FillLists uses them as lengths when it copies
// the rate and width arrays.
void HardwarePageModel::ReadCaps()
{
    m_caps = tagZRDeviceCap{};
    if (m_engine && m_active >= 0)
        m_engine->AdapterCaps(m_active, &m_caps);
    m_caps.rateCount = std::min<std::uint32_t>(m_caps.rateCount, kHwMaxRates);
    m_caps.widthCount = std::min<std::uint32_t>(m_caps.widthCount, kHwMaxWidths);
    m_caps.outputPairs = std::min<std::uint32_t>(m_caps.outputPairs, kOutputPairBoxes);
}

// Needs the capabilities from ReadCaps. The text lists run parallel to the value lists, and
// ChooseRate and ChooseDepth use the position of a text to find its number, so both must be
// rebuilt together.
void HardwarePageModel::FillLists()
{
    m_rates.assign(m_caps.rates, m_caps.rates + m_caps.rateCount);
    m_depths.assign(m_caps.widths, m_caps.widths + m_caps.widthCount);
    m_rateTexts.clear();
    m_depthTexts.clear();
    for (auto r : m_rates)
        m_rateTexts.push_back(RateText(r));
    for (auto d : m_depths)
        m_depthTexts.push_back(DepthText(d, m_caps.cardId));
    m_midiItems.clear();
    if (m_engine) {
        const auto names = m_engine->MidiInputNames();
        for (std::size_t i = 0; i < names.size(); ++i)
            m_midiItems.push_back(m_engine->IsMidiInAvailable(static_cast<int>(i))
                                      ? names[i]
                                      : "(" + names[i] + ") -In use externally");
    }
    // The "none" choice comes last and is there even without an engine or a MIDI device.
    m_midiItems.emplace_back(kNoMidiIn);
}

// Takes a fresh copy of the engine's state. The active adapter must be read before ReadCaps, which
// asks about that adapter, and the saved copies are taken at the end so that Cancel returns to
// exactly this state.
void HardwarePageModel::Load()
{
    m_adapters.clear();
    m_active = -1;
    m_hw = tagHWSettings{};
    m_ports = tagMIDIPortConfig{};
    if (m_engine) {
        m_hw = m_engine->OutputSettings();
        m_ports = m_engine->PortConfig();
        for (int i = 0; i < m_engine->AdapterCount(); ++i)
            m_adapters.push_back(m_engine->AdapterName(i));
        m_active = m_engine->ActiveAdapter();
    }
    ReadCaps();
    FillLists();
    m_savedHw = m_hw;
    m_savedCaps = m_caps;
    m_savedPorts = m_ports;
    m_savedActive = m_active;
    m_dirty = false;
}

bool HardwarePageModel::Zrif() const
{
    // The index is checked against the adapter list as well, since zeroed capabilities alone do
    // not show that an adapter is present.
    return m_active >= 0 && m_active < static_cast<int>(m_adapters.size()) && m_caps.hardwareType != HWTYPE_DSOUNDIF;
}

// Gives -1 when the configured rate is not among those the adapter offers, which can happen after
// ChooseAdapter, as it leaves the rate as it was.
int HardwarePageModel::RateSelection() const
{
    auto it = std::find(m_rates.begin(), m_rates.end(), m_hw.hardwareRate);
    return it == m_rates.end() ? -1 : static_cast<int>(it - m_rates.begin());
}

int HardwarePageModel::DepthSelection() const
{
    auto it = std::find(m_depths.begin(), m_depths.end(), m_hw.bitsPerSample);
    return it == m_depths.end() ? -1 : static_cast<int>(it - m_depths.begin());
}

std::string HardwarePageModel::MidiInSelection(int port) const
{
    if (port < 0 || port >= kRoutingPorts)
        return kNoMidiIn;
    const int route = m_ports.routeMap[port];
    // The route comes from stored configuration, so it is checked against both the number of
    // inputs in use and the port limit before it indexes the names. A route to a blank name also
    // counts as no input.
    if (route == kRouteNone || route >= m_ports.inputDrivers || route >= kRoutingPorts)
        return kNoMidiIn;
    const std::string name = m_ports.inputNames[route].str();
    return name.empty() ? kNoMidiIn : name;
}

// Switches the engine to the adapter at once, not at Apply; Cancel switches it back. If two
// adapters share a name, the first is chosen. A refusal by the engine returns before the page's
// own state is touched.
bool HardwarePageModel::ChooseAdapter(const std::string& name)
{
    if (!m_engine)
        return false;
    auto it = std::find(m_adapters.begin(), m_adapters.end(), name);
    if (it == m_adapters.end())
        return false;
    const int index = static_cast<int>(it - m_adapters.begin());
    if (!m_engine->SetActiveAdapter(index))
        return false;
    m_active = index;
    m_hw.zrifDriver = static_cast<std::uint32_t>(index);
    // Capabilities come first, then the lists built from them, and the pair boxes last, as they
    // are judged against the new adapter.
    ReadCaps();
    FillLists();
    // The boxes the new adapter has keep their states; the others count as unchecked.
    for (int i = 0; i < kOutputPairBoxes; ++i)
        m_hw.enableMap[i] = PairEnabled(i) && m_hw.enableMap[i] ? 1 : 0;
    m_dirty = true;
    return true;
}

// An unknown text returns false and leaves both the rate and the dirty flag alone.
bool HardwarePageModel::ChooseRate(const std::string& text)
{
    auto it = std::find(m_rateTexts.begin(), m_rateTexts.end(), text);
    if (it == m_rateTexts.end())
        return false;
    m_hw.hardwareRate = m_rates[it - m_rateTexts.begin()];
    m_dirty = true;
    return true;
}

bool HardwarePageModel::ChooseDepth(const std::string& text)
{
    auto it = std::find(m_depthTexts.begin(), m_depthTexts.end(), text);
    if (it == m_depthTexts.end())
        return false;
    m_hw.bitsPerSample = m_depths[it - m_depthTexts.begin()];
    m_dirty = true;
    return true;
}

void HardwarePageModel::SetPairs(const bool checked[kOutputPairBoxes])
{
    // A check on a pair that is not enabled is stored as 0, so the map holds no output the page
    // does not offer.
    for (int i = 0; i < kOutputPairBoxes; ++i)
        m_hw.enableMap[i] = PairEnabled(i) && checked[i] ? 1 : 0;
    m_dirty = true;
}

void HardwarePageModel::SetMidiIns(const std::string shown[kRoutingPorts])
{
    std::string names[kRoutingPorts];
    for (int i = 0; i < kRoutingPorts; ++i) {
        // A device in use elsewhere is still routed by its own name.
        names[i] = MidiInDeviceName(shown[i]);
    }
    m_ports = BuildPortConfig(names);
    m_dirty = true;
}

// Hands the edited settings to the engine, then reloads so that the page and its saved copies show
// what the engine holds. Returns false without an engine or when the engine refuses.
bool HardwarePageModel::Apply()
{
    if (!m_engine)
        return false;
    bool any = false;
    for (int i = 0; i < kOutputPairBoxes; ++i)
        any = any || m_hw.enableMap[i] != 0;
    // At least one output pair stays on: if every box is clear, the first is switched on.
    if (!any)
        m_hw.enableMap[0] = 1;
    // Warns about dither above 16 bits, for example at 24, unless the user has turned the warning
    // off. The tests run left to right, so the callback is asked last and may be unset. Its answer
    // decides whether to warn again, not whether to apply.
    if (m_hw.bitsPerSample > 16 && m_engine->GetDitherEnable() && GetProfileInt("SupressDitherWarning", 0) == 0 &&
        m_warning && m_warning(static_cast<int>(m_hw.bitsPerSample)) == DitherWarningAnswer::kDoNotWarnAgain)
        WriteProfileInt("SupressDitherWarning", 1);
    m_engine->OutputSettings() = m_hw;
    m_engine->PortConfig() = m_ports;
    if (!m_engine->ApplyConfig()) {
        // The engine already holds the refused settings at this point, so Cancel has to write the
        // saved ones back over them.
        Cancel();
        return false;
    }
    Load();
    return true;
}

// Restores the page and also the engine, which ChooseAdapter or a refused Apply may have changed.
// The adapter is set again when it differs from the saved one. The lists are rebuilt at the end
// because they must match the restored capabilities.
void HardwarePageModel::Cancel()
{
    m_hw = m_savedHw;
    m_caps = m_savedCaps;
    m_ports = m_savedPorts;
    m_active = m_savedActive;
    if (m_engine) {
        m_engine->OutputSettings() = m_savedHw;
        m_engine->PortConfig() = m_savedPorts;
        if (m_active >= 0 && m_engine->ActiveAdapter() != m_active)
            m_engine->SetActiveAdapter(m_active);
    }
    FillLists();
    m_dirty = false;
}

// The engine rereads its configuration first, so Load copies the reread values and unsaved edits
// on the page are dropped.
void HardwarePageModel::Reload()
{
    if (m_engine)
        m_engine->ReloadConfig();
    Load();
}

// ---------------------------------------------------------------------------
const std::vector<HelpLink>& HelpLinks()
{
    // Entries go in two groups of three, local then online, in the same order of subjects, so
    // entry i and entry i + 3 belong together.
    static const std::vector<HelpLink> links = {
        {1352, "Application Help", "Orbihost.hlp", false},
        {1256, "F.A.Q.", "ZRFAQ.hlp", false},
        {1258, "Troubleshooting", "ZRTroubl.hlp", false},
        {1253, "Internet...", "/onlinehelp/help-add.html", true},
        {1251, "Internet...", "/onlinehelp/help-faq.html", true},
        {1249, "Internet...", "/onlinehelp/troubleshoot.html", true},
    };
    return links;
}

// Local files are looked for as .html in the help folder: "ZRFAQ.hlp" with directory "/opt/orbi"
// gives "/opt/orbi/help/ZRFAQ.html". A slash is added if the directory lacks one, and an empty
// directory gives a path relative to the current one. Online targets are appended to the site
// address as they are.
std::string HelpTarget(const HelpLink& link, const std::string& programDir)
{
    if (link.online)
        return std::string(kOnlineHelpSite) + link.target;
    std::string file = link.target;
    const auto dot = file.rfind('.');
    file = file.substr(0, dot) + ".html";
    std::string dir = programDir;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "help/" + file;
}

}  // namespace orbi::host::settings

// ---------------------------------------------------------------------------
namespace orbi::host::settings {

namespace {
// The one sink shared by SetLoaderCommandSink and OptionChanged. As a local static it is built on
// first use, so it can be set during start-up whatever the order of initialization.
LoaderCommandSink& Sink()
{
    static LoaderCommandSink sink;
    return sink;
}
}  // namespace

void SetLoaderCommandSink(LoaderCommandSink sink)
{
    Sink() = std::move(sink);
}

// Maps a control to its loader command, with some controls sharing one. 0 means that the control
// has no command, and OptionChanged then sends nothing.
int LoaderCommandOf(int controlId)
{
    switch (controlId) {
    case 1379: case 1381: return 10;
    case 1383: case 1391: return 11;
    case 1385: return 12;
    case 1387: return 13;
    case 1388: return 14;
    case 1389: return 16;
    case 1266: return 17;
    default: return 0;
    }
}

// Closes an earlier handle first so that it does not leak, then tries the device names in turn and
// keeps the first that opens. A sharing mode of 0 asks for exclusive use. INVALID_HANDLE_VALUE is
// not stored, so the other methods can test m_device against null.
bool FileSpyLink::Open()
{
    Close();
    for (const char* name : {"\\\\.\\Global\\FILESPY", "\\\\.\\FILESPY", "\\\\.\\FILESPY1"}) {
        HANDLE h = ::CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            m_device = h;
            return true;
        }
    }
    return false;
}

// A reply of the wrong size counts as a failure, so the caller should not use the version unless
// this returns true.
bool FileSpyLink::GetVersion(std::uint32_t* version)
{
    DWORD got = 0;
    return m_device && ::DeviceIoControl(m_device, orbi::filespy::IOCTL_FILESPY_GET_VERSION, nullptr, 0, version,
                                             sizeof *version, &got, nullptr) &&
           got == sizeof *version;
}

bool FileSpyLink::Switch(bool on)
{
    DWORD got = 0;
    const DWORD code = on ? orbi::filespy::IOCTL_FILESPY_ENABLE : orbi::filespy::IOCTL_FILESPY_DISABLE;
    return m_device && ::DeviceIoControl(m_device, code, nullptr, 0, nullptr, 0, &got, nullptr);
}

// The driver is sent kFileTypesBytes bytes however short the text is, so list must point to a
// buffer of at least that size.
bool FileSpyLink::SetFileTypes(const char* list)
{
    DWORD got = 0;
    return m_device && ::DeviceIoControl(m_device, orbi::filespy::IOCTL_FILESPY_SET_FILE_TYPES, const_cast<char*>(list),
                                         orbi::filespy::kFileTypesBytes, nullptr, 0, &got, nullptr);
}

// The driver's reply goes into a local that is not passed on; the result tells whether the request
// succeeded, not which drives are in effect.
bool FileSpyLink::SetDrives(std::uint32_t mask)
{
    DWORD got = 0;
    std::uint32_t inEffect = 0;
    return m_device && ::DeviceIoControl(m_device, orbi::filespy::IOCTL_FILESPY_SET_DRIVES, &mask, sizeof mask,
                                         &inEffect, sizeof inEffect, &got, nullptr);
}

// Clearing the handle lets Close be called again without closing it twice, as Open does on each
// call.
void FileSpyLink::Close()
{
    if (m_device)
        ::CloseHandle(m_device);
    m_device = nullptr;
}

void SoundseekPageModel::Init()
{
    m_v.showHits = GetProfileInt("DBShowHits", 1) != 0;
    m_v.verbose = GetProfileInt("DBHitsVerbose", 1) != 0;
    m_v.complete = GetProfileInt("DBCompleteSearches", 1) != 0;
    m_v.recursive = GetProfileInt("DBRecursiveSearch", 1) == 1;
    m_v.showAllInst = GetProfileInt("DBShowAllInst", 1) != 0;
    m_v.expanded = GetProfileInt("DBShowExpanded", 0) != 0;
    // The stored value has the opposite sense: StopLastSearch 0, also the default, means that the
    // last search is restored.
    m_v.restoreLast = GetProfileInt("StopLastSearch", 0) == 0;
    m_v.scopeOn = GetRegistryInt(kDatabaseKey, "ScopeOn", 1) != 0;
}

void SoundseekPageModel::OptionChanged(int controlId, const SoundseekValues& states)
{
    // The monitor state is kept from the model and not taken from the page's states, because
    // MonitorClicked is what changes it, together with the registry.
    const bool scope = m_v.scopeOn;
    m_v = states;
    m_v.scopeOn = scope;
    // This option is stored here directly and has no loader command. The others are sent on as
    // commands, or dropped if no sink is set.
    if (controlId == 1390) {
        WriteProfileInt("StopLastSearch", states.restoreLast ? 0 : 1);
        return;
    }
    const int command = LoaderCommandOf(controlId);
    if (command && Sink())
        Sink()(command);
}

// Returns the state the check box should show. Turning the monitor off asks first, and a refusal
// returns true, so the box stays checked and neither the model nor the registry changes.
bool SoundseekPageModel::MonitorClicked(bool checked, CFileMonitorLink& link)
{
    const std::string caption = HostString(IDS_APP_CAPTION);
    if (!checked && orbi::UserPrompt(HostString(IDS_SETTINGS_MONITOR_CONFIRM), caption, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return true;
    bool switched = false;
    if (link.Open()) {
        std::uint32_t version = 0;
        // A missing or different version brings a warning but does not stop the switch that
        // follows.
        if (!link.GetVersion(&version))
            orbi::UserPrompt(HostString(IDS_SETTINGS_SPY_NO_VERSION), caption, MB_OK | MB_ICONWARNING);
        else if (version != orbi::filespy::kFileSpyVersion)
            orbi::UserPrompt(FormatHostString(IDS_SETTINGS_SPY_WRONG_VERSION, version, orbi::filespy::kFileSpyVersion),
                             caption, MB_OK | MB_ICONWARNING);
        switched = link.Switch(checked);
        link.Close();
    }
    if (!switched)
        orbi::UserPrompt(FormatHostString(IDS_SETTINGS_SPY_AFTER_REBOOT, checked ? "enabled" : "disabled"), caption,
                         MB_OK | MB_ICONINFORMATION);
    // The choice is recorded even if the driver could not be opened or switched, so Init shows it
    // the next time.
    m_v.scopeOn = checked;
    WriteRegistryInt(kDatabaseKey, "ScopeOn", checked ? 1 : 0);
    return checked;
}

}  // namespace orbi::host::settings
