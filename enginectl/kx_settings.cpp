/*
 * Turns texts into numbers, moves synthesizer settings between a caller's record, the shared
 * engine block and the machine registry, and keeps the MIDI port configuration in the user
 * registry. The constructor binds the object to the block; methods that later use the block also
 * test that its engine is still live. Synthesizer settings are clamped, applied under an engine
 * hold and saved only if the wave manager's downloadState is still 0, the same word GetLastError
 * returns. Port settings are read, verified, then saved, and a failed verification puts the
 * defaults in the record and saves them itself.
 */
#include "enginectl/kx_settings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "enginectl/kx_link.h"
#include "enginectl/kx_request.h"
#include "enginectl/midi_loop.h"
#include "platform/midi/midi.h"
#include "shared/kx_requests.h"

using namespace orbi;
using namespace orbi::kxctl;

// --- KxText -------------------------------------------------------------------------------------

namespace {

// The process's texts by number; number 0 is the empty text. Entries never move or go.
class TextTable {
public:
    // The number is the text's index in m_texts: the first new text gets 1, the next 2. A known
    // text keeps its number, which is what lets KxText compare tokens instead of characters.
    std::uint32_t Number(const std::string& text)
    {
        // The empty text is not in m_numbers. Without this exit it would be entered there under a
        // second number, and KxText::empty(), which tests for 0, would miss it.
        if (text.empty())
            return 0;
        std::lock_guard lock(m_mutex);
        // The size is taken before the push_back below, so it equals the index the new text is
        // about to get.
        auto [it, added] = m_numbers.try_emplace(text, static_cast<std::uint32_t>(m_texts.size()));
        if (added)
            m_texts.push_back(text);
        return it->second;
    }
    const std::string& Text(std::uint32_t number)
    {
        // The lock covers only the lookup. The reference outlives it because push_back on a deque
        // leaves existing elements in place and nothing is erased.
        std::lock_guard lock(m_mutex);
        // A number this process never gave out reads as the empty text.
        return number < m_texts.size() ? m_texts[number] : m_texts[0];
    }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_texts{std::string()};
    std::unordered_map<std::string, std::uint32_t> m_numbers;
};

TextTable& Texts()
{
    static TextTable* table = new TextTable;  // outlives every static record that holds a text
    return *table;
}

}  // namespace

KxText::KxText(const char* text) : m_token(Texts().Number(text ? text : "")) {}

KxText::KxText(const std::string& text) : m_token(Texts().Number(text)) {}

const std::string& KxText::str() const { return Texts().Text(m_token); }

// --- CKXSettings --------------------------------------------------------------------------------

namespace {

// The order must match the values array in SaveSettingToRegistry, which pairs names and numbers by
// index.
constexpr const char* kSynthValues[] = {"Polyphony", "TransitionVoices", "DitherEnable", "DitherType", "MasterAttn",
                                        "SequencerPriority"};

std::string SlotValue(const char* prefix, int slot) { return prefix + std::to_string(slot); }

// Empty when there is no input device or its capabilities cannot be read. It is the default name
// for input slots that have no stored value.
std::string FirstInputName()
{
    MIDIINCAPS caps{};
    if (midiInGetNumDevs() > 0 && midiInGetDevCaps(0, &caps, sizeof caps) == MMSYSERR_NOERROR)
        return caps.szPname;
    return {};
}

// A value of the user's settings key as it is stored; nothing when it is missing.
std::optional<std::string> StoredText(const char* value)
{
    // A value that does not fit the buffer or is not a string counts as missing, so
    // SavePortSettingsToRegistry treats it as a change.
    char text[1024];
    DWORD size = sizeof text;
    if (RegGetValue(HKEY_CURRENT_USER, kKxSettingsKey, value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::string(text);
}

std::optional<DWORD> StoredDword(const char* value)
{
    DWORD data = 0, size = sizeof data;
    if (RegGetValue(HKEY_CURRENT_USER, kKxSettingsKey, value, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return data;
}

}  // namespace

// Without a block the object stays unbound and keeps the default of one supported port. The port
// count has to be set before the configuration is read, because reading and verifying both limit
// the driver counts by it.
CKXSettings::CKXSettings(const char* baseName) : m_baseName(baseName ? baseName : "")
{
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    if (!block)
        return;
    m_block = block;
    m_waveManager = &block->waveManager;
    m_engineBlock = reinterpret_cast<std::uint8_t*>(block) + 16;
    m_capabilities = reinterpret_cast<std::uint8_t*>(block) + offsetof(kx::tagKXGlobal_Objs, gmPlayerWord);
    m_bound = true;
    m_portsSupported = static_cast<int>(std::min<std::uint32_t>(+block->portCount, kx::kPorts));
    // Bound whenever the engine runs: an earlier failure (a bad download) left in its last
    // error does not unbind every settings object made after it.
    if (!(block->engineFlags & kx::kEngineLinkStarted)) {
        // The block pointers stay set although the object is unbound, so a non-null m_block does
        // not mean that it is bound.
        m_waveManager->downloadState = kKxEngineNotLoaded;
        m_bound = false;
        return;
    }
    tagMIDIPortConfig config;
    ReadPortSettingsFromRegistry(&config);
    VerifyPortSettings(&config);
    // When verification failed, the defaults are already stored and this writes the same values
    // again. The result is not needed, as no restart is decided here.
    SavePortSettingsToRegistry(&config);
}

CKXSettings::~CKXSettings() = default;

// The engine's block is read and written only while the engine it belongs to serves.
WORD CKXSettings::GetLastError() const
{
    return m_bound && KxEngineLive(m_block) ? static_cast<WORD>(m_waveManager->downloadState) : kKxEngineNotLoaded;
}

int CKXSettings::GetNumKestrelPorts() const
{
    return KxEngineLive(m_block) ? static_cast<int>(std::min<std::uint32_t>(+m_block->portCount, kx::kPorts)) : 0;
}

void CKXSettings::SetMaxPortsSupportted(int n)
{
    // With a dead engine GetNumKestrelPorts gives 0, so each n is refused and the earlier limit
    // stays.
    if (m_bound && n >= 1 && n <= GetNumKestrelPorts())
        m_portsSupported = n;
}

UINT CKXSettings::GetNumOutPorts() const { return midiOutGetNumDevs(); }

UINT CKXSettings::GetNumInPorts() const { return midiInGetNumDevs(); }

std::string CKXSettings::GetOutDevName(int n) const
{
    MIDIOUTCAPS caps{};
    if (n < 0 || static_cast<UINT>(n) >= midiOutGetNumDevs() ||
        midiOutGetDevCaps(static_cast<UINT>(n), &caps, sizeof caps) != MMSYSERR_NOERROR)
        return {};
    return caps.szPname;
}

std::string CKXSettings::GetInDevName(int n) const
{
    MIDIINCAPS caps{};
    if (n < 0 || static_cast<UINT>(n) >= midiInGetNumDevs() ||
        midiInGetDevCaps(static_cast<UINT>(n), &caps, sizeof caps) != MMSYSERR_NOERROR)
        return {};
    return caps.szPname;
}

// --- Synthesizer settings -----------------------------------------------------------------------

void CKXSettings::VerifySettings(tagKXSettings* s)
{
    if (!s)
        return;
    int polyphony = s->polyphony;
    if (polyphony > kKxMaxPolyphony)
        polyphony = kKxMaxPolyphony;
    else if (polyphony < 0)
        polyphony = 80;
    s->polyphony = polyphony;
    // Uses the corrected polyphony, so it must follow the block above. The unary plus passes a
    // copy, since std::clamp takes references and the field lies in a packed record.
    s->transitionVoices = std::clamp(+s->transitionVoices, 0, polyphony / 2);
    if (s->masterAttenuation < 0 || s->masterAttenuation > kKxMaxAttenuation)
        s->masterAttenuation = 1;
}

// The caller's record is corrected even if applying it fails later. Lower polyphony is sent
// without a memory test, higher only when the memory suffices, and equal polyphony sends no
// command. A failed polyphony step does not stop the dither, transition and attenuation steps.
bool CKXSettings::SetSynthConfig(tagKXSettings* s)
{
    if (!m_bound || !s || !KxEngineLive(m_block))
        return false;
    // Cleared first because the test before the save reads it; an error left from earlier work
    // would otherwise block the save.
    m_waveManager->downloadState = 0;
    VerifySettings(s);

    ::SetRiverlinkControl(RLC_STREAM_SYNC, 0, 0);
    // Nothing between here and the matching release may return early, or the engine would stay
    // held.
    KxHoldEngine(kx::kHoldEngineWord | kx::kHoldSuspended, true);

    const int polyphony = s->polyphony;
    // Signed, so that a reduction comes out negative: from 80 voices to 64 is -16.
    const int delta = polyphony - static_cast<int>(m_block->polyphony);
    bool send = delta < 0;
    if (delta > 0) {
        // Only the added voices are charged. Going from 64 to 80 with a stream buffer of 0x20000
        // bytes needs (131072 + 4112) * 16 = 2162944 bytes. The 64-bit casts keep the sum and
        // product from wrapping at 32 bits.
        const std::uint64_t needed =
            (static_cast<std::uint64_t>(m_waveManager->streamBufferSize) + kKxVoiceRecordBytes) * static_cast<std::uint64_t>(delta);
        const std::uint32_t budget = m_waveManager->sampleBudget, reserved = m_waveManager->sampleInUse;
        const std::uint64_t available = budget > reserved ? budget - reserved : 0;  // more reserved than budgeted: none
        send = available >= needed;
        if (!send)
            m_waveManager->downloadState = kKxNoVoiceMemory;
    }
    if (send) {
        // A nonzero result goes into downloadState, which both cancels the save below and becomes
        // what GetLastError reports.
        const WORD result = CKxRequest(m_block).Send(kx::KXCMD_SET_POLYPHONY, 0, static_cast<WORD>(polyphony));
        if (result != 0)
            m_waveManager->downloadState = result;
    }

    ::SetRiverlinkControl(RLC_DITHER_ENABLE, s->ditherEnable, 0);
    ::SetRiverlinkControl(RLC_TRANSITION_VOICES, static_cast<WORD>(s->transitionVoices), 0);
    // Keeps the low bit only, so 3 becomes 1 and 2 becomes 0. The record itself is changed, so the
    // saved value agrees with the engine flag.
    s->ditherType = s->ditherType & 1;
    KxSetEngineFlags(m_block, kx::kEngineDitherType1, s->ditherType != 0);
    // The cast loses nothing, since VerifySettings left a value from 0 to 16.
    m_block->masterAttenuation = static_cast<std::uint16_t>(s->masterAttenuation);

    KxHoldEngine(kx::kHoldEngineWord | kx::kHoldSuspended, false);

    // Tested after the hold is released and before the save, so the registry keeps its previous
    // settings when the engine refused the polyphony.
    if (m_waveManager->downloadState != 0)
        return false;
    return SaveSettingToRegistry(s);
}

bool CKXSettings::SaveSettingToRegistry(const tagKXSettings* s)
{
    if (!s)
        return false;
    // Same order as kSynthValues. The memory field is left out, being a figure read from the
    // engine and not a setting.
    const int values[] = {s->polyphony, s->transitionVoices, s->ditherEnable, s->ditherType, s->masterAttenuation,
                          s->sequencerPriority};
    std::vector<reg::Value> batch;
    for (std::size_t i = 0; i < std::size(values); ++i)
        batch.push_back(CKXReg::IntValue(kSynthValues[i], values[i]));
    return m_reg.WriteProfileValues(batch, HKEY_LOCAL_MACHINE);
}

// Reports what is in effect in the engine, not what was last saved. The exception is the sequencer
// priority, which is read from the machine registry and is 0 when missing there.
bool CKXSettings::GetSynthConfig(tagKXSettings* s)
{
    if (!m_bound || !s || !KxEngineLive(m_block))
        return false;
    *s = tagKXSettings{};
    // The controls are read into locals because the record's fields have other widths: polyphony
    // is 16 bits here and 32 there.
    std::uint16_t polyphony = 0, transition = 0;
    std::uint32_t dither = 0;
    ::GetRiverlinkControl(RLC_POLYPHONY, 0, &polyphony);
    ::GetRiverlinkControl(RLC_DITHER_ENABLE, 0, &dither);
    ::GetRiverlinkControl(RLC_TRANSITION_VOICES, 0, &transition);
    s->polyphony = polyphony;
    s->ditherEnable = static_cast<std::uint8_t>(dither);
    s->transitionVoices = transition;
    s->ditherType = (m_block->engineFlags & kx::kEngineDitherType1) ? 1 : 0;
    s->memory = m_waveManager->sampleBudget;
    s->masterAttenuation = m_block->masterAttenuation;
    s->sequencerPriority = m_reg.GetProfileIntA(nullptr, "SequencerPriority", 0, HKEY_LOCAL_MACHINE);
    return true;
}

// The caller's record holds the defaults afterwards even when SetSynthConfig refuses to apply
// them.
bool CKXSettings::SetDefaultSynthConfig(tagKXSettings* s)
{
    if (!s)
        return false;
    *s = tagKXSettings{};
    return SetSynthConfig(s);
}

// --- MIDI port configuration --------------------------------------------------------------------

std::string CKXSettings::OutputName(int slot) const
{
    // A base name ending in '1' gives '3' for slot 2, which DesignatedPort maps back to port 2. An
    // empty name stays empty, as back() needs at least one character.
    std::string name = m_baseName;
    if (!name.empty())
        name.back() = static_cast<char>(name.back() + slot);
    return name;
}

int CKXSettings::DesignatedPort(const KxText& name)
{
    const std::string& text = name.str();
    if (text.empty())
        return -1;
    // '1' gives 0 and '3' gives 2; '0' or a letter falls outside the range and gives -1.
    const int port = text.back() - '1';
    return port >= 0 && port < static_cast<int>(kx::kPorts) ? port : -1;
}

bool CKXSettings::GetMidiPorts(tagMIDIPortConfig* config)
{
    if (!m_bound || !config)
        return false;
    ReadPortSettingsFromRegistry(config);
    return true;
}

void CKXSettings::ReadPortSettingsFromRegistry(tagMIDIPortConfig* config)
{
    if (!config)
        return;
    // The limit is this object's own port count, which SetMaxPortsSupportted may have set below
    // the engine's.
    const int ports = m_portsSupported;
    const int devices = static_cast<int>(std::min<UINT>(midiInGetNumDevs(), INT_MAX));
    *config = tagMIDIPortConfig{};
    config->outputDrivers = std::clamp(m_reg.GetProfileIntA(nullptr, "NumMidiOutDrv", ports, HKEY_CURRENT_USER), 0, ports);
    // All four slots are read, whatever the count in use, so a later save writes the names of
    // unused slots back instead of blanking them.
    for (int i = 0; i < 4; ++i)
        config->outputNames[i] = m_reg.GetProfileStringA(nullptr, SlotValue("MidiOutDrv", i).c_str(),
                                                         OutputName(i).c_str(), HKEY_CURRENT_USER);
    // A count above the ports falls back to 1, not to the limit, and the device count then caps
    // it. With 4 ports and 2 devices, a stored 6 gives 1 and a stored 3 gives 2. A negative count
    // ends as 0.
    int inputs = m_reg.GetProfileIntA(nullptr, "NumMidiInDrv", devices > 0 ? 1 : 0, HKEY_CURRENT_USER);
    if (inputs > ports)
        inputs = 1;
    if (inputs > devices)
        inputs = devices;
    config->inputDrivers = std::max(inputs, 0);
    const std::string firstInput = FirstInputName();
    for (int i = 0; i < 4; ++i)
        config->inputNames[i] = m_reg.GetProfileStringA(nullptr, SlotValue("MidiInDrv", i).c_str(), firstInput.c_str(),
                                                        HKEY_CURRENT_USER);
    // This default must be set before the stored map is read, or it would overwrite the user's
    // route for port 0.
    if (devices > 0)
        config->routeMap[0] = 0;
    m_reg.GetProfileBinary("RouteMap", config->routeMap, sizeof config->routeMap, HKEY_CURRENT_USER);
}

// The comparison with the stored values must come before the write. False can mean a failed write
// or simply that nothing differed, so callers use the result only to decide on a restart.
bool CKXSettings::SavePortSettingsToRegistry(const tagMIDIPortConfig* config)
{
    if (!m_bound || !config)
        return false;
    const int outputs = config->outputDrivers, inputs = config->inputDrivers;
    // What the registry holds now, as stored: a missing value differs from any.
    bool changed = StoredDword("NumMidiOutDrv") != std::optional<DWORD>(static_cast<DWORD>(outputs)) ||
                   StoredDword("NumMidiInDrv") != std::optional<DWORD>(static_cast<DWORD>(inputs));
    for (int i = 0; i < 4 && !changed; ++i)
        changed = StoredText(SlotValue("MidiOutDrv", i).c_str()) != config->outputNames[i].str() ||
                  StoredText(SlotValue("MidiInDrv", i).c_str()) != config->inputNames[i].str();
    BYTE route[4] = {};
    // A map that cannot be read counts as changed, like the missing values above.
    if (!changed)
        changed = !m_reg.GetProfileBinary("RouteMap", route, sizeof route, HKEY_CURRENT_USER) ||
                  std::memcmp(route, config->routeMap, sizeof route) != 0;

    // The engine port of each used output slot; the link library's loop writes the block at it.
    BYTE enabled[4] = {};
    // Two outputs with names ending in '1' and '3' give 0, 2, 0, 0. A name without a port also
    // gives 0, as do unused slots, so the bytes make sense only together with the output count.
    for (int i = 0; i < std::min(outputs, 4); ++i)
        enabled[i] = static_cast<BYTE>(std::max(DesignatedPort(config->outputNames[i]), 0));
    std::vector<reg::Value> batch{CKXReg::IntValue("NumMidiOutDrv", outputs), CKXReg::IntValue("NumMidiInDrv", inputs)};
    for (int i = 0; i < 4; ++i)
        batch.push_back(CKXReg::StringValue(SlotValue("MidiOutDrv", i).c_str(), config->outputNames[i].str()));
    batch.push_back(CKXReg::BinaryValue("PortsEnabled", enabled, sizeof enabled));
    for (int i = 0; i < 4; ++i)
        batch.push_back(CKXReg::StringValue(SlotValue("MidiInDrv", i).c_str(), config->inputNames[i].str()));
    batch.push_back(CKXReg::BinaryValue("RouteMap", config->routeMap, sizeof config->routeMap));
    // The write stands first in the condition, so it runs even when nothing changed.
    return m_reg.WriteProfileValues(batch, HKEY_CURRENT_USER) && changed;
}

bool CKXSettings::VerifyPortSettings(tagMIDIPortConfig* config)
{
    if (!config)
        return false;
    // The counts are compared with m_portsSupported, which is at most kPorts, before the loop uses
    // one as an index limit. Input names and the route map are not checked.
    const int outputs = config->outputDrivers, inputs = config->inputDrivers;
    bool valid = outputs >= 0 && inputs >= 0 && outputs <= m_portsSupported && inputs <= m_portsSupported &&
                 config->outputNames[0] == m_baseName;
    for (int i = 0; valid && i < outputs; ++i)
        valid = DesignatedPort(config->outputNames[i]) >= 0;
    if (!valid)
        SetDefaultPortConfig(config);
    // False tells the caller that the record was replaced, although it now holds a usable
    // configuration.
    return valid;
}

void CKXSettings::DefaultPortConfig(tagMIDIPortConfig* config) const
{
    *config = tagMIDIPortConfig{};
    const bool anyInput = midiInGetNumDevs() > 0;
    config->outputDrivers = m_portsSupported;
    // No input where the machine has none: the loop could not open it and would not start.
    config->inputDrivers = anyInput ? 1 : 0;
    config->inputNames[0] = FirstInputName();
    config->outputNames[0] = m_baseName;
    // Names are made for each port of the engine, even beyond m_portsSupported: with 4 engine
    // ports and a limit of 2, two outputs are in use and four slots are named.
    for (int i = 1; i < GetNumKestrelPorts(); ++i)
        config->outputNames[i] = OutputName(i);
    if (anyInput)
        config->routeMap[0] = 0;
}

bool CKXSettings::SetDefaultPortConfig(tagMIDIPortConfig* config)
{
    if (!config)
        return false;
    DefaultPortConfig(config);
    // The result is dropped: it would be false when the registry already held the defaults, which
    // is no failure here.
    SavePortSettingsToRegistry(config);
    return true;
}

bool CKXSettings::SetMidiPorts(tagMIDIPortConfig* config)
{
    // A dead engine's port count would verify (and save) the defaults in place of the record.
    if (!m_bound || !config || !KxEngineLive(m_block))
        return false;
    // A failed verification has already saved the defaults, so the save below finds no difference
    // and reports no change. That is why the restart test looks at both results.
    const bool valid = VerifyPortSettings(config);
    const bool changed = SavePortSettingsToRegistry(config);
    // The engine may have gone during the registry work, so it is tested again before its status
    // is read. A loop that is not streaming is not started here.
    if ((!valid || changed) && KxEngineLive(m_block) && (KxStatus(m_block) & kx::kWmStreaming))
        RLIF_MidiLoop(kMidiLoopRestart);
    return true;
}
