/*
 * Keeps the engine's private array of effect entries and mirrors a description of each into the
 * shared block. Data flows one way: lookups read the private array, and nothing is read back from
 * the block. Each change settles the private entries and the shared descriptors first and
 * publishes the count last. The built-in effects supply a descriptor and a set of operations
 * shaped for Append, with two adapters that turn the generic calls into calls on the built-in
 * record.
 */
#include "engine/mixer/effect_table.h"

#include <cstring>

#include "engine/effects/effects.h"

namespace orbi::kx {

namespace {

void BuiltinCreate(void* object, std::uint32_t, void* instance, const KxEffectContext& context) noexcept
{
    static_cast<const kxfx::BuiltinEffect*>(object)->create(instance, context.mode);
}

// The built-in block routines take the block (left side) and find the right side one
// stride on, exactly as the table's convention hands it over.
void BuiltinProcess(void* object, std::uint32_t, void* instance, std::int32_t* input, std::int32_t*,
                    std::uint32_t count) noexcept
{
    static_cast<const kxfx::BuiltinEffect*>(object)->process(instance, input, count);
}

// Index 4 with an operation gives 5; the added 1 keeps entry 0 distinct from "no operation".
std::uint32_t Token(unsigned index, bool present) { return present ? index + 1 : kEffectTokenNone; }

}  // namespace

void KxEffectTable::Clear(tagKXGlobal_Objs& block) noexcept
{
    m_entries = {};
    m_count = 0;
    std::memset(static_cast<void*>(block.effects), 0, sizeof block.effects);
    PublishCount(block);
}

int KxEffectTable::Append(tagKXGlobal_Objs& block, const tagKXEffectDescriptor& descriptor,
                          const KxEffectOps& ops) noexcept
{
    // Dead entries below the count still take up places, so a table with gaps can be full.
    if (m_count >= kMaxEffects || descriptor.instanceSize == 0 || descriptor.paramSize > descriptor.instanceSize)
        return -1;
    const unsigned index = m_count;
    KxEffectEntry& e = m_entries[index];
    e.live = true;
    e.id = descriptor.id;
    e.flags = descriptor.flags;
    e.instanceBytes = descriptor.instanceSize;
    e.paramBytes = descriptor.paramSize;
    e.ops = ops;

    // The caller's descriptor is copied so that its name can be terminated and its operation
    // fields replaced by tokens before user mode sees them.
    tagKXEffectDescriptor shown = descriptor;
    shown.name[sizeof shown.name - 1] = '\0';
    shown.createToken = Token(index, ops.create != nullptr);
    shown.auxToken = Token(index, ops.aux != nullptr);
    shown.processToken = Token(index, ops.process != nullptr);
    std::memcpy(static_cast<void*>(&block.effects[index]), &shown, sizeof shown);
    ++m_count;
    PublishCount(block);
    return static_cast<int>(index);
}

bool KxEffectTable::Withdraw(tagKXGlobal_Objs& block, unsigned index) noexcept
{
    if (index >= m_count || !m_entries[index].live)
        return false;
    m_entries[index] = KxEffectEntry{};
    std::memset(static_cast<void*>(&block.effects[index]), 0, sizeof(tagKXEffectDescriptor));
    // With entries 0 to 5, withdrawing 4 leaves the count at 6; withdrawing 5 then drops it to 4,
    // and the next Append reuses index 4.
    while (m_count > 0 && !m_entries[m_count - 1].live)
        --m_count;
    PublishCount(block);
    return true;
}

int KxEffectTable::Find(std::uint32_t id) const noexcept
{
    // Append accepts duplicate ids; searching from the end lets the latest one win until it is
    // withdrawn.
    for (unsigned i = m_count; i-- > 0;)
        if (m_entries[i].live && m_entries[i].id == id)
            return static_cast<int>(i);
    return -1;
}

const KxEffectEntry* KxEffectTable::At(unsigned index) const noexcept
{
    return index < m_count && m_entries[index].live ? &m_entries[index] : nullptr;
}

void KxEffectTable::PublishCount(tagKXGlobal_Objs& block) const noexcept
{
    block.effectCount = m_count;
}

KxEffectOps KxBuiltinEffectOps(unsigned builtin) noexcept
{
    KxEffectOps ops;
    // The modulo keeps the index inside the built-in table. The const_cast only fits the void
    // pointer: both adapters cast back to const.
    ops.object = const_cast<kxfx::BuiltinEffect*>(&kxfx::kBuiltinEffects[builtin % kxfx::kBuiltinEffects.size()]);
    ops.create = &BuiltinCreate;
    ops.process = &BuiltinProcess;
    return ops;
}

tagKXEffectDescriptor KxBuiltinEffectDescriptor(unsigned builtin) noexcept
{
    const kxfx::BuiltinEffect& b = kxfx::kBuiltinEffects[builtin % kxfx::kBuiltinEffects.size()];
    tagKXEffectDescriptor d{};
    d.flags = b.flags;
    d.instanceSize = b.instanceBytes;
    d.paramSize = b.paramBytes;
    // The descriptor starts zeroed and the last byte is never written, so a long name is cut but
    // stays terminated.
    std::strncpy(d.name, b.name, sizeof d.name - 1);
    d.kind = b.kind;
    d.id = b.id;
    return d;
}

}  // namespace orbi::kx
