/*
 * Carries effect settings between a preset record and the engine's parameter block, driven by the
 * table given to the spec. The record holds each value as an int and each controller binding at
 * its own offset, while the block holds a value in the first byte of a register. Reads, writes and
 * comparisons walk the table's parameters, and the gain and the six switch flags are handled
 * beside them. Lookups by name turn the table's order lists into binding and register pairs, and
 * lookups by code serve single edits. The methods keep no state of their own beyond the table.
 */
#include "plugins/effects/framework/fx_modfx.h"

#include <cstring>

namespace orbi::fxed::modfx {

namespace {
constexpr std::uint32_t kSwitchBytes[3] = {blk::kInputSwitches, blk::kEffectSwitches, blk::kDrySwitches};
// Clamps before narrowing: a bare cast would turn a record value of 300 into 44.
std::uint8_t Value(const FxRecord& r, std::size_t at) { return static_cast<std::uint8_t>(Clamp127(RecordInt(r, at))); }
}  // namespace

bool HasChorusPart(const std::uint8_t* block) { return block && (LoadWord(block, blk::kStatus) & blk::kChorusBits) != 0; }

const Param* ModFxSpec::Find(const char* name) const
{
    for (const Param& p : m_t.params)
        if (std::strcmp(p.name, name) == 0)
            return &p;
    return nullptr;
}

const Param* ModFxSpec::FindCode(int code) const
{
    for (const Param& p : m_t.params)
        if (p.code == code)
            return &p;
    return nullptr;
}

PaneLayout ModFxSpec::Layout() const
{
    // The table must hold a parameter named "Dry", because its binding offset is read without a
    // null test.
    return {m_t.switches, Find("Dry")->binding, blk::kEffect, blk::kDry, blk::kHigh, blk::kMid, blk::kLow, blk::kSplit,
            {blk::kInputSwitches, blk::kEffectSwitches, blk::kDrySwitches}};
}

std::string ModFxSpec::BuiltinName(int index) const
{
    if (index >= 0 && index < m_t.nameCount)
        return m_t.names[index];
    // An index outside the name list still gets a readable label, for example "(130)".
    return "(" + std::to_string(index) + ")";
}

void ModFxSpec::DefaultRecord(FxRecord& record, const std::uint8_t* block, FxInstance* instance) const
{
    // A zeroed record: no binding keeps a port or channel from earlier memory.
    record.fill(0);
    SetRecordName(record, "Default");
    SetRecordInt(record, rec::kGain, 80);
    for (const Param& p : m_t.params) {
        // Starts as no controller, and stays so unless the register is automated. In the slot,
        // byte 0 is the value and bytes 1 to 3 hold the binding; the top bit of byte 1 is masked
        // off.
        tagFXBinding b{0, 0, kNoController};
        if (m_t.bindingsFromRegisters && block && instance) {
            auto* reg = const_cast<std::uint8_t*>(block) + p.reg;
            if (instance->IsAutomated(reg))
                b = {LoadByte(reg, 2), static_cast<std::uint8_t>(LoadByte(reg, 1) & 0x7F), LoadByte(reg, 3)};
        }
        SetRecordBinding(record, p.binding, b);
        // A negative default leaves the values at the zero set by fill. Mixer pane parameters stay
        // at zero in either case.
        if (m_t.defaultValue >= 0 && p.redraw.pane != kPaneMixer)
            SetRecordInt(record, p.value, m_t.defaultValue);
    }
}

void ModFxSpec::ReadEngineState(const std::uint8_t* b, FxRecord& r, bool) const
{
    if (!b)
        return;
    SetRecordInt(r, rec::kGain, LoadByte(b, blk::kInputGain));
    for (const Param& p : m_t.params)
        SetRecordInt(r, p.value, LoadByte(b, p.reg));
    // Each switch byte fills two neighbouring ints: 0x20 the first, 0x40 the second. For i = 2
    // they sit at switches + 16 and + 20, and a byte of 0x60 sets both to 1.
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t v = LoadByte(b, kSwitchBytes[i]);
        SetRecordInt(r, m_t.switches + 8u * unsigned(i), (v & 0x20) ? 1 : 0);
        SetRecordInt(r, m_t.switches + 8u * unsigned(i) + 4, (v & 0x40) ? 1 : 0);
    }
}

void ModFxSpec::WriteRecordToEngine(std::uint8_t* b, const FxRecord& r) const
{
    if (!b)
        return;
    StoreByte(b, blk::kInputGain, static_cast<std::uint8_t>(RecordInt(r, rec::kGain)));
    for (const Param& p : m_t.params)
        StoreByte(b, p.reg, Value(r, p.value));
    // The reverse of ReadEngineState. Only a flag of exactly 1 counts as on, and the whole byte is
    // replaced, so its other bits become zero.
    for (int i = 0; i < 3; ++i) {
        const bool left = RecordInt(r, m_t.switches + 8u * unsigned(i)) == 1;
        const bool right = RecordInt(r, m_t.switches + 8u * unsigned(i) + 4) == 1;
        StoreByte(b, kSwitchBytes[i], static_cast<std::uint8_t>((left ? 0x20 : 0) | (right ? 0x40 : 0)));
    }
}

void ModFxSpec::SetParamValue(std::uint8_t* b, const FxRecord&, int value, int code) const
{
    if (!b)
        return;
    // Code 1 is the input gain, which is handled ahead of the table search. It is cast to a byte
    // without the 127 limit; a code found nowhere changes nothing.
    if (code == 1) {
        StoreByte(b, blk::kInputGain, static_cast<std::uint8_t>(value));
        return;
    }
    if (const Param* p = FindCode(code))
        StoreByte(b, p->reg, static_cast<std::uint8_t>(Clamp127(value)));
}

void ModFxSpec::CopyCarriedBindings(FxRecord& to, const FxRecord& from) const
{
    // Copies raw bytes, so each offset and length in the table must stay inside both records.
    for (const auto& [at, n] : m_t.carried)
        std::memcpy(to.data() + at, from.data() + at, n);
}

std::vector<std::uint32_t> ModFxSpec::AutomatableRegisters() const
{
    std::vector<std::uint32_t> slots;
    // The last slot is included: 668 to 772 in steps of 8 gives 14 registers.
    for (std::uint32_t at = blk::kFirstSlot; at <= blk::kLastSlot; at += 8)
        slots.push_back(at);
    return slots;
}

std::vector<AutomatedParam> ModFxSpec::Params(const std::vector<const char*>& names) const
{
    std::vector<AutomatedParam> out;
    // Keeps the order of the names given; a name that is not in the table is left out.
    for (const char* name : names)
        if (const Param* p = Find(name))
            out.push_back({p->binding, p->reg});
    return out;
}

std::vector<AutomatedParam> ModFxSpec::ReapplyOrder(const FxRecord&) const { return Params(m_t.reapply); }
std::vector<AutomatedParam> ModFxSpec::ResetOrder(const FxRecord&) const { return Params(m_t.reset); }

std::vector<SelectionRow> ModFxSpec::SelectionRows(const FxRecord&) const
{
    std::vector<SelectionRow> rows;
    for (const Table::Selection& s : m_t.selection)
        if (const Param* p = Find(s.param))
            rows.push_back({s.listId, s.label, {p->binding, p->reg}});
    return rows;
}

RedrawMasks ModFxSpec::Compare(const FxRecord& a, const FxRecord& b, std::uint32_t clipBefore, std::uint32_t clipNow) const
{
    RedrawMasks m;
    for (const Param& p : m_t.params)
        if (RecordInt(a, p.value) != RecordInt(b, p.value))
            m.pane[p.redraw.pane] |= p.redraw.bits;
    // A change of the clip state repaints the same mixer part as a switch change, even when both
    // records are equal.
    bool switches = clipBefore != clipNow;
    for (int i = 0; i < 6; ++i)
        switches = switches || RecordInt(a, m_t.switches + 4u * unsigned(i)) != RecordInt(b, m_t.switches + 4u * unsigned(i));
    if (switches)
        m.pane[kPaneMixer] |= 0x20;
    return m;
}

}  // namespace orbi::fxed::modfx
