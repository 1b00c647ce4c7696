/*
 * Keeps an editor's current record and the engine's block in step, and handles preset choice, A/B
 * comparison, saving and loading. Bind supplies the block, Initialise fills the record, and each
 * Tick reads engine changes back and returns what to redraw. Presets travel the other way, through
 * ApplyPreset. m_source decides whose name is shown: 1 means the record's own, 2 the built-in
 * program at the engine's index.
 */
#include "plugins/effects/framework/fx_state.h"

#include "platform/base/base.h"

namespace orbi::fxed {

namespace {
constexpr int kChangeWaitMs = 250;
constexpr int kLoadWaitMs = 500;
}  // namespace

// On failure the previous binding stays as it was, since nothing is assigned before both pointers
// are checked.
bool EditorState::Bind(FxInstance* instance)
{
    std::uint8_t* block = instance ? instance->Block() : nullptr;
    if (!instance || !block) {
        orbi::UserPrompt("Invalid Interface Pointer", "", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    m_instance = instance;
    m_block = block;
    m_source = 2;
    return true;
}

// Bind comes first if engine values are wanted; without a block the default record stands. Both
// comparison copies start equal, and the pending bits have B taken again on a later tick.
void EditorState::Initialise()
{
    m_spec.DefaultRecord(m_current, m_block, m_instance);
    SetRecordName(m_current, "Default");
    if (m_block)
        m_spec.ReadEngineState(m_block, m_current, true);
    m_source = 2;
    ApplyPreset(m_current);
    m_a = m_b = m_current;
    m_compare = 0;
    m_tick = 0;
    m_pending = 3;
    m_initialised = true;
}

// Does not copy the record's parameters into m_current itself: callers assign m_current before or
// after this call.
void EditorState::ApplyPreset(const FxRecord& record)
{
    const FxRecord copy = record;  // `record` may be the current record itself
    if (m_block)
        m_spec.WriteRecordToEngine(m_block, copy);
    m_spec.CopyCarriedBindings(m_current, copy);
    m_name = RecordName(copy);
}

RedrawMasks EditorState::SyncFromEngine()
{
    if (!m_block)
        return {};
    // The earlier copy lets Compare find what the engine changed. The clip bit is passed
    // separately, as it is read from the block's mode word.
    const FxRecord before = m_current;
    m_spec.ReadEngineState(m_block, m_current, false);
    const std::uint32_t clip = LoadWord(m_block, kModeWord) & 0x10u;
    const RedrawMasks masks = m_spec.Compare(before, m_current, m_clip, clip);
    m_clip = clip;
    return masks;
}

RedrawMasks EditorState::Tick()
{
    const RedrawMasks masks = SyncFromEngine();
    ++m_ticks;
    m_tick = (m_tick + 1) % 3;
    // Pending copies wait for every third tick, so they happen one to three ticks after the
    // request. That gives a newly chosen program time to reach m_current through the sync above.
    if (m_tick == 0) {
        if (m_pending & 1) {
            m_b = m_current;
            m_pending &= ~1u;
        }
        if (m_pending & 2) {
            m_b = m_current;
            m_pending &= ~2u;
        }
    }
    return masks;
}

bool EditorState::CompareClick(int x, int y)
{
    const std::size_t gain = m_spec.InputGainOffsetInRecord();
    if (y < 10 || y >= 25)
        return false;
    if (m_compare == 0 && x >= 300 && x < 315) {
        MarkEdited();
        // The present input gain is carried into the copy about to be applied, so switching
        // between A and B does not change it.
        SetRecordInt(m_a, gain, RecordInt(m_current, gain));
        ApplyPreset(m_a);
        m_current = m_a;
        m_name = RecordName(m_a);
        return true;
    }
    if (m_compare == 1 && x >= 314 && x < 329) {
        ClearEdited();
        // Saves the current settings in A before B replaces them, so the other button can bring
        // them back.
        m_a = m_current;
        SetRecordInt(m_b, gain, RecordInt(m_current, gain));
        ApplyPreset(m_b);
        m_current = m_b;
        return true;
    }
    return false;
}

int EditorState::PresetIndex() const { return m_block ? LoadByte(m_block, m_spec.PresetIndexOffset()) : 0; }

void EditorState::SetPresetIndex(int index)
{
    if (!m_block)
        return;
    StoreByte(m_block, m_spec.PresetIndexOffset(), static_cast<std::uint8_t>(Clamp127(index)));
    m_source = 2;
}

std::string EditorState::ProgramName() const
{
    if (m_source == 1)
        return m_name;
    return m_block ? m_spec.BuiltinName(PresetIndex()) : m_name;
}

bool EditorState::Ready() const
{
    std::uint32_t ready = 0;
    // The pointers are tested before the call that uses them. A failed read counts as not ready.
    return m_block && m_instance && m_instance->ReadInstanceWord(m_spec.ReadyOffset(), &ready) && ready != 0;
}

std::vector<std::string> EditorState::ChooserList() const
{
    std::vector<std::string> list;
    if (!Ready())
        return list;
    // Built-ins come first and stored presets after them; SelectPreset relies on this order. An
    // empty list means the engine is not ready, while the placeholder means it is ready but has
    // nothing to offer.
    for (int i = 0; i < m_spec.BuiltinCount(); ++i)
        list.push_back(m_spec.BuiltinName(i));
    for (std::string& name : m_store.Names(true))
        list.push_back(std::move(name));
    if (list.empty())
        list.push_back(kNoPresets);
    return list;
}

void EditorState::SelectPreset(int position)
{
    if (!Ready() || position < 0)
        return;
    const int builtins = m_spec.BuiltinCount();
    auto wait = [&](int ms) {
        if (m_services.sleep)
            m_services.sleep(ms);
    };
    auto cursor = [&](bool on) {
        if (m_services.waitCursor)
            m_services.waitCursor(on);
    };
    // The engine loads a program when the index changes: the same index goes away first.
    auto writeIndex = [&](int index) {
        const int current = PresetIndex();
        if (index == current) {
            StoreByte(m_block, m_spec.PresetIndexOffset(), current == 1 ? 0 : 1);
            wait(kChangeWaitMs);
        }
        StoreByte(m_block, m_spec.PresetIndexOffset(), static_cast<std::uint8_t>(Clamp127(index)));
        wait(kChangeWaitMs);
    };
    // A built-in needs only the index: the engine loads it and the next sync brings its values
    // into m_current.
    if (position < builtins) {
        cursor(true);
        writeIndex(position);
        m_source = 2;
        m_pending |= 1;
        cursor(false);
        return;
    }
    // Stored presets count from 1, so with 10 built-ins position 12 is entry 3. Reading into a
    // local copy leaves the state unchanged if it fails.
    const int k = position - builtins + 1;
    FxRecord record = m_current;
    if (!m_store.Read(k, record)) {
        orbi::UserPrompt("Sorry could not load User settings file", "", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    m_current = record;
    cursor(true);
    m_source = 1;
    m_pending |= 1;
    // The index goes first because changing it makes the engine load a program; the record is
    // applied afterwards so that its values are the ones that remain.
    writeIndex(k);
    ApplyPreset(m_current);
    ReapplyAutomation();
    cursor(false);
}

void EditorState::Save(const std::function<bool(FxRecord&)>& dialog)
{
    if (m_block)
        m_savedIndex = PresetIndex();
    SetRecordInt(m_current, kRecordUserFlagOffset, 1);
    // The dialog works on m_current directly, so the name it gives the record is there to be read
    // below.
    if (!dialog || !dialog(m_current))
        return;
    m_source = 1;
    m_name = RecordName(m_current);
    m_a = m_b = m_current;
    ClearEdited();
}

void EditorState::Load(const std::function<bool(FxRecord&)>& dialog)
{
    // The dialog fills a copy, so cancelling leaves the current record alone.
    FxRecord buffer = m_current;
    if (!dialog || !dialog(buffer))
        return;
    m_current = buffer;
    if (m_services.waitCursor)
        m_services.waitCursor(true);
    m_source = 1;
    // Returns to the index noted by the last Save, then waits before writing the record, so that
    // the program this index loads does not replace the loaded values.
    if (m_savedIndex >= 0 && m_block)
        StoreByte(m_block, m_spec.PresetIndexOffset(), static_cast<std::uint8_t>(m_savedIndex));
    if (m_services.sleep)
        m_services.sleep(kLoadWaitMs);
    if (m_block)
        m_spec.WriteGroups(m_block, m_current);
    ApplyPreset(m_current);
    ReapplyAutomation();
    m_a = m_b = m_current;
    ClearEdited();
    if (m_services.waitCursor)
        m_services.waitCursor(false);
}

void EditorState::ReapplyAutomation()
{
    // The qualified name reaches the free function, which this member would otherwise hide.
    orbi::fxed::ReapplyAutomation(m_current, m_block, m_instance, m_spec.ReapplyOrder(m_current));
}

void EditorState::RefreshAutomation(const EffectSpec& spec, FxInstance* instance)
{
    std::uint8_t* block = instance ? instance->Block() : nullptr;
    if (!block)
        return;
    for (std::uint32_t offset : spec.AutomatableRegisters())
        instance->RefreshAutomation(block + offset);
}

std::uint32_t EditorState::EngineRate() const
{
    std::uint32_t rate = 0;
    // Falls back to 44100 when the service is absent, fails or reports zero, so callers never
    // receive a zero rate.
    if (m_services.engineRate && m_services.engineRate(&rate) && rate > 0)
        return rate;
    return 44100;
}

void EditorState::SetParamValue(int value, int code)
{
    if (m_block)
        m_spec.SetParamValue(m_block, m_current, value, code);
}

}  // namespace orbi::fxed
