/*
 * Runs the startup checklist and holds the models behind two settings pages. RunStartupChecklist
 * steps an optional window through the database build, the configuration load and the wizard, then
 * clears the profile flag that marks a first run. Both models follow one path: Init takes a host
 * that has hardware, Fill turns its values into list items and selections, the setters change the
 * model alone, and OnOK writes to the host and calls ApplyConfig. Without such a host, OnOK does
 * nothing. Init must therefore come before the other calls on a model.
 */
#include "host/core/firstrun/firstrun_logic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "host/core/app/host_globals.h"
#include "host/core/engine_host.h"
#include "host/core/settings/settings_logic.h"
#include "host/core/strings/host_strings.h"
#include "hwlayer/tlxhw.h"

namespace orbi::host::firstrun {

using settings::RoundUpEven;

// ---------------------------------------------------------------------------
std::vector<std::string> SplitSteps(const std::string& text)
{
    // A step counts only once a newline closes it: "a\nb\n" gives "a" and "b", and text after the
    // last newline is not returned. Two newlines in a row give an empty step.
    std::vector<std::string> steps;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        steps.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return steps;
}

StepList::StepList(std::vector<std::string> texts)
{
    for (auto& t : texts)
        m_steps.push_back({false, std::move(t)});
}

void StepList::MarkStep(int n)
{
    // Moving on is what completes a step: the one selected so far becomes done, whichever step
    // comes next. An n outside the list selects nothing, so it can be used to finish the last
    // step.
    if (m_selected >= 0 && m_selected < Count())
        m_steps[static_cast<std::size_t>(m_selected)].done = true;
    m_selected = n >= 0 && n < Count() ? n : -1;
}

StepList::Mark StepList::MarkOf(int n) const
{
    // Selection is tested before the done flag, so a finished step that is selected again shows as
    // selected.
    if (n == m_selected)
        return Mark::Selected;
    if (n >= 0 && n < Count() && m_steps[static_cast<std::size_t>(n)].done)
        return Mark::Done;
    return Mark::None;
}

bool IsFirstRun()
{
    // A missing flag reads as 0, so a profile without the entry is not a first run.
    return GetProfileInt("FirstTimeFlag", 0) != 0;
}

bool SeedSearchHistory()
{
    const char* key = settings::kDatabaseKey;
    // -1 stands for a missing value: once a top index is stored, the history is in use and must
    // not be overwritten.
    if (GetRegistryInt(key, "MRUCurrentTop", -1) != -1)
        return false;
    static const char* const seeds[] = {".wav", "*.wav", ".zrp", "*.zrp", ".orb", "*.orb"};
    int index = 0;
    for (const char* seed : seeds)
        WriteRegistryString(key, ("MRUSearch" + std::to_string(index++)).c_str(), seed);
    // The six seeds fill entries 0 to 5, so the top index becomes 5. It is written after them, so
    // a run that stops earlier is seeded again next time.
    WriteRegistryInt(key, "MRUCurrentTop", index - 1);
    for (; index < kSearchHistorySize; ++index)
        WriteRegistryString(key, ("MRUSearch" + std::to_string(index)).c_str(), "");
    return true;
}

namespace {

DatabaseMaker& Maker()
{
    // Built on first use, so a maker can be set even while other static objects are still being
    // initialised.
    static DatabaseMaker maker;
    return maker;
}

}  // namespace

void SetSoundDatabaseMaker(DatabaseMaker maker)
{
    Maker() = std::move(maker);
}

const DatabaseMaker& SoundDatabaseMaker()
{
    return Maker();
}

namespace {

bool EqualsNoCase(const std::string& a, const char* b)
{
    const std::string other(b);
    // The sizes must match before std::equal runs, because it reads as many characters from the
    // second string as the first one has.
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, hence the cast for
               // characters above 127.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Builds the sound database once: the database's own dialogs may set DBCanRefresh to "no".
void BuildDatabase(const ChecklistSeams& seams)
{
    // Without a database (none asked for, or none in this program) nothing is written.
    if ((GetStartupFlags() & kStartupNoDatabase) || !seams.makeDatabase)
        return;
    std::unique_ptr<CFirstRunDatabase> database = seams.makeDatabase();
    if (!database)
        return;
    const char* key = settings::kDatabaseKey;
    // Set to "yes" before the database opens, so that a "no" found afterwards comes from this run
    // and not from an earlier one.
    WriteRegistryString(key, "DBCanRefresh", "yes");
    database->OpenDatabase(false, true);
    // The database object is destroyed before the value is read back, so anything its destructor
    // stores is taken into account.
    database.reset();
    if (EqualsNoCase(GetRegistryString(key, "DBCanRefresh", "yes"), "no"))
        WriteRegistryString(key, "DBCanRefresh", "FirstTimeWizCancel");
    SeedSearchHistory();
}

}  // namespace

bool RunStartupChecklist(const ChecklistSeams& seams)
{
    CChecklistWindow* window = seams.window;
    if (window) {
        window->Show();
        window->MarkStep(0);
        // Selecting step 1 straight away turns step 0 into a done one; step 1 stays selected while
        // the database is built.
        window->MarkStep(1);
    }
    BuildDatabase(seams);
    if (CEngineHost* host = seams.engineHost) {
        host->LoadConfig();
        std::error_code ec;
        // The defaults replace the loaded configuration only outside the NT family and only when
        // no mixer state file exists. With the error_code overload a failed lookup does not throw
        // but answers false, so it counts as a missing file.
        if (!seams.ntFamily && !std::filesystem::exists(PathJoin(WindowsDirectory(), kMixerStateFile), ec))
            host->SetDefaultConfig();
    }
    if (window) {
        window->MarkStep(2);
        window->MarkStep(3);
    }
    if (seams.runWizard)
        seams.runWizard(window);
    if (window)
        window->Close();
    // Must stay after the wizard: PreferencesNextEnabled reads this flag, and clearing it earlier
    // would disable that answer while the wizard is running.
    WriteProfileInt("FirstTimeFlag", 0);
    return true;
}

// ---------------------------------------------------------------------------
std::string RateText(std::uint32_t rate)
{
    if (rate == 44100)
        return "44.1 kHz";
    // Integer division drops the fraction: 48000 gives "48 kHz". That is why 44100 has its own
    // case above.
    return std::to_string(rate / 1000) + " kHz";
}

std::string DepthText(std::uint32_t bits, std::uint32_t cardId)
{
    if (bits == 20 && (cardId == CARDID_GINA || cardId == CARDID_LAYLA))
        return "20/24 bit (Analog/Digital)";
    return std::to_string(bits) + " bit";
}

std::string AttenuationText(int stored)
{
    // The stored value is one more than the attenuation in dB: 1 gives "0 dB" and 7 gives "-6 dB".
    // The subtraction is done in long long so that the lowest int cannot overflow.
    return std::to_string(1 - static_cast<long long>(stored)) + " dB";
}

std::vector<std::string> AttenuationItems()
{
    std::vector<std::string> items;
    // Item i is the text of stored value i + 1, the same offset that ConfigSettingsModel uses
    // between its index and the host's value.
    for (int i = 0; i < kAttenuationItems; ++i)
        items.push_back(AttenuationText(i + 1));
    return items;
}

SamplerSummary FillSummary(CEngineHost* host)
{
    SamplerSummary s;
    CTLXHardware* hardware = host ? host->GetHardware() : nullptr;
    if (!hardware)
        return s;
    // Polyphony and transition come from the fixed presets, while the other fields are read from
    // the host or its hardware.
    s.polyphony = std::to_string(kPolyphonyLimit);
    s.transition = std::to_string(kTransitionPreset);
    s.dither = host->GetDitherEnable() ? "Yes" : "No";
    s.rate = RateText(host->OutputSettings().hardwareRate);
    s.attenuation = AttenuationText(host->GetMasterAttenuation());
    s.audioHardware = hardware->GetActiveHwAdapterName();
    const std::string midi = host->GetMidiInDriverName();
    s.midiIn = midi.empty() ? "None Specified" : midi;
    return s;
}

bool PreferencesNextEnabled()
{
    // Stricter than IsFirstRun, which accepts any nonzero flag: here only the value 1 counts.
    return GetProfileInt("FirstTimeFlag", 0) == 1;
}

// ---------------------------------------------------------------------------
void ConfigSettingsModel::Init(CEngineHost* host)
{
    // A host without hardware is treated as no host, which leaves the model unfilled.
    m_host = host && host->GetHardware() ? host : nullptr;
    m_filled = false;
    m_modified = false;
    if (m_host)
        Fill(m_host->GetPolyphony(), m_host->GetDitherEnable(), m_host->GetDitherType(),
             m_host->GetMasterAttenuation());
}

void ConfigSettingsModel::Fill(int polyphony, bool dither, int ditherType, int storedAttenuation)
{
    const int p = RoundUpEven(std::min(polyphony, kPolyphonyLimit));
    // The transition limit is half the polyphony but never below kMinTransition; otherwise the
    // clamp on the next line would get its bounds in the wrong order, which is undefined.
    m_transMax = std::max(p / 2, kMinTransition);
    // The slider starts from the preset, not from the host's present number of transition voices.
    m_transPos = std::clamp(kTransitionPreset, kMinTransition, m_transMax);
    m_polyPos = std::clamp(p, kMinPolyphonySlider, kPolyphonyLimit);
    m_lastPoly = m_polyPos;
    m_transMaxText = std::to_string(RoundUpEven(m_transMax));
    m_polyText = std::to_string(m_polyPos);
    m_transText = std::to_string(m_transPos);
    m_dither = dither;
    m_ditherType = std::clamp(ditherType, 0, 1);
    m_attenuation = storedAttenuation - 1;
    m_filled = true;
}

void ConfigSettingsModel::MovePolyphony(int position)
{
    position = std::clamp(position, kMinPolyphonySlider, kPolyphonyLimit);
    m_modified = true;
    m_polyPos = position;
    // A repeated report of the same position ends here, so it does not recompute the transition
    // limit and value.
    if (position == m_lastPoly)
        return;
    // Half the position, rounded up: position 33 gives c = 17 and the text "34", while m_polyPos
    // keeps 33 until OnOK rounds it. The transition value is cut to the same half, then raised to
    // kMinTransition if it is lower.
    const int c = (position + 1) / 2;
    m_polyText = std::to_string(2 * c);
    const int m = RoundUpEven(c);
    m_transMax = m;
    m_transMaxText = std::to_string(m);
    m_transPos = RoundUpEven(std::max(std::min(m_transPos, c), kMinTransition));
    m_transText = std::to_string(m_transPos);
    m_lastPoly = position;
}

void ConfigSettingsModel::MoveTransition(int position)
{
    m_transPos = std::clamp(position, kMinTransition, m_transMax);
    // The slider keeps its raw position; the text shows the rounded number, which is also what
    // OnOK stores.
    m_transText = std::to_string(RoundUpEven(m_transPos));
    m_modified = true;
}

void ConfigSettingsModel::SetDither(bool on)
{
    m_dither = on;
    m_modified = true;
}

void ConfigSettingsModel::SetDitherType(int index)
{
    m_ditherType = index;
    m_modified = true;
}

void ConfigSettingsModel::SetAttenuation(int index)
{
    m_attenuation = index;
    m_modified = true;
}

void ConfigSettingsModel::OnOK()
{
    if (!m_host)
        return;
    m_host->SetPolyphony(RoundUpEven(m_polyPos));
    m_host->SetTransitionVoices(RoundUpEven(m_transPos));
    m_host->SetDitherEnable(m_dither);
    // A negative index means no type is selected, and the host then keeps the type it has.
    if (m_ditherType >= 0)
        m_host->SetDitherType(m_ditherType);
    // Undoes the offset taken off in Fill: stored 7 is index 6 here and goes back as 7.
    m_host->SetMasterAttenuation(m_attenuation + 1);
    m_host->ApplyConfig(false);
}

// ---------------------------------------------------------------------------
void ChooseMidiIn(tagMIDIPortConfig& ports, const std::string& shown)
{
    constexpr int kSlots = 4;
    if (shown.empty() || shown == kNoneItem) {
        // Only the first port's route is cut; the named slots stay, since other ports may be fed
        // from them.
        ports.routeMap[0] = kNoInputDriver;
        return;
    }
    const std::string name = settings::MidiInDeviceName(shown);
    const int count = std::clamp(static_cast<int>(ports.inputDrivers), 0, kSlots);
    // A name already listed is reused, so applying the same choice again takes no second slot.
    for (int i = 0; i < count; ++i)
        if (ports.inputNames[i] == name) {
            ports.routeMap[0] = static_cast<std::uint8_t>(i);
            return;
        }
    int slot = count;
    if (count == kSlots) {
        // Every slot is named: take the first one no other port is fed from (ports 2 to 4
        // use at most three slots, so there always is one).
        for (slot = 0; slot < kSlots; ++slot)
            if (ports.routeMap[1] != slot && ports.routeMap[2] != slot && ports.routeMap[3] != slot)
                break;
    }
    ports.inputNames[slot] = name;
    ports.routeMap[0] = static_cast<std::uint8_t>(slot);
    // The count grows only when a new slot is used: with 2 names the new one goes to slot 2 and
    // the count becomes 3. With 4 names and ports 2 to 4 routed to slots 0, 1 and 0, slot 2 is
    // renamed and the count stays 4.
    ports.inputDrivers = std::max(count, slot + 1);
}

bool ConfigOutputsModel::Init(CEngineHost* host)
{
    m_host = host && host->GetHardware() ? host : nullptr;
    m_adapters.clear();
    m_rates.clear();
    m_depths.clear();
    m_midiIns.clear();
    m_adapterSel = m_rateSel = m_depthSel = m_midiSel = -1;
    m_modified = false;
    if (!m_host)
        return false;
    // The model edits copies of both records, so the host's own stay as they are until OnOK.
    m_output = m_host->OutputSettings();
    m_ports = m_host->PortConfig();
    CTLXHardware* hardware = m_host->GetHardware();
    hardware->GetStatus();
    for (int i = 0; i < hardware->GetNumHWAdapters(); ++i)
        m_adapters.push_back(hardware->GetNameHWAdapter(i));
    const int active = hardware->GetActiveHWAdapter();
    if (active >= 0 && active < static_cast<int>(m_adapters.size()))
        m_adapterSel = active;
    else if (!m_adapters.empty())
        m_adapterSel = 0;
    Fill();
    return true;
}

std::string ConfigOutputsModel::DisabledMessage()
{
    return HostString(IDS_FIRSTRUN_NO_HARDWARE);
}

void ConfigOutputsModel::Fill()
{
    m_rates.clear();
    m_depths.clear();
    m_midiIns.clear();
    m_rateSel = m_depthSel = m_midiSel = -1;
    // Cleared first, so that without a selected adapter both counts are zero and the rate and
    // depth lists stay empty.
    m_caps = tagZRDeviceCap{};
    if (m_adapterSel >= 0)
        m_host->GetHardware()->GetHWAdapterCaps(m_adapterSel, &m_caps);
    const std::uint32_t rates = std::min<std::uint32_t>(m_caps.rateCount, kHwMaxRates);
    for (std::uint32_t i = 0; i < rates; ++i) {
        m_rates.push_back({RateText(m_caps.rates[i]), m_caps.rates[i]});
        if (m_caps.rates[i] == m_output.hardwareRate)
            m_rateSel = static_cast<int>(i);
    }
    const std::uint32_t widths = std::min<std::uint32_t>(m_caps.widthCount, kHwMaxWidths);
    for (std::uint32_t i = 0; i < widths; ++i) {
        m_depths.push_back({DepthText(m_caps.widths[i], m_caps.cardId), m_caps.widths[i]});
        if (m_caps.widths[i] == m_output.bitsPerSample)
            m_depthSel = static_cast<int>(i);
    }
    // A list of one item stays without selection.
    if (m_rateSel < 0 && m_rates.size() > 1)
        m_rateSel = 1;
    if (m_depthSel < 0 && m_depths.size() > 1)
        m_depthSel = 1;

    settings::EngineHostSettings engine(*m_host);
    const std::vector<std::string> names = engine.MidiInputNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The position in the name list doubles as the device number, so the two must keep the
        // same order.
        const bool available = m_host->IsMidiInDeviceAvailable(static_cast<int>(i));
        m_midiIns.push_back(available ? names[i] : "(" + names[i] + kInUseSuffix);
        if (available && m_midiSel < 0)
            m_midiSel = static_cast<int>(i);
    }
    // Added last, so the list is never empty and its final index can serve as the selection when
    // no device is available.
    m_midiIns.emplace_back(kNoneItem);
    if (m_midiSel < 0)
        m_midiSel = static_cast<int>(m_midiIns.size()) - 1;
}

void ConfigOutputsModel::SelectAdapter(int index)
{
    if (!m_host || index < 0 || index >= static_cast<int>(m_adapters.size()))
        return;
    m_modified = true;
    m_adapterSel = index;
    // Fill looks up the rate and depth held in m_output, so they stay selected if the new adapter
    // offers them. The MIDI selection is chosen afresh as well.
    Fill();
}

void ConfigOutputsModel::SelectRate(int index)
{
    if (!m_host || index < 0 || index >= static_cast<int>(m_rates.size()))
        return;
    m_rateSel = index;
    m_modified = true;
    Apply();
}

void ConfigOutputsModel::SelectDepth(int index)
{
    if (!m_host || index < 0 || index >= static_cast<int>(m_depths.size()))
        return;
    m_depthSel = index;
    m_modified = true;
    Apply();
}

void ConfigOutputsModel::SelectMidiIn(int index)
{
    if (!m_host || index < 0 || index >= static_cast<int>(m_midiIns.size()))
        return;
    m_midiSel = index;
    m_modified = true;
    Apply();
}

void ConfigOutputsModel::Apply()
{
    // Without a selection, as with a single unmatched item, the record keeps the value it had.
    if (m_rateSel >= 0)
        m_output.hardwareRate = m_rates[static_cast<std::size_t>(m_rateSel)].data;
    if (m_depthSel >= 0)
        m_output.bitsPerSample = m_depths[static_cast<std::size_t>(m_depthSel)].data;
    ChooseMidiIn(m_ports, m_midiSel >= 0 ? m_midiIns[static_cast<std::size_t>(m_midiSel)] : std::string());
    // Exactly one entry of the map, the first, is left enabled, whatever the host's record held
    // before.
    std::fill(std::begin(m_output.enableMap), std::end(m_output.enableMap), 0u);
    m_output.enableMap[0] = 1;
}

void ConfigOutputsModel::OnOK()
{
    if (!m_host)
        return;
    // Needed even if nothing was selected by hand, because Fill's own choices reach the records
    // only through Apply.
    Apply();
    // ApplyConfig works on the host's records, so both copies must be written back before it is
    // called.
    m_host->OutputSettings() = m_output;
    m_host->PortConfig() = m_ports;
    if (m_adapterSel >= 0)
        m_host->GetHardware()->SetActiveHWAdapter(m_adapterSel);
    m_host->ApplyConfig(false);
}

}  // namespace orbi::host::firstrun
