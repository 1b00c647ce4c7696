// Checks a loaded instrument's records before the engine is given them: every address the
// engine will follow resolves in the arena, dimension bits fit a 32-case index, engine
// models name a render family. It is for the loader (the message server's download) to run
// before it links an instrument into the engine's list; nothing in the engine calls it,
// since the engine checks each field where it uses it.
//
// Thread: control (the loader), or any thread; reads only. noexcept.
#pragma once

#include <cstdint>

#include "engine/core/kx_context.h"

namespace orbi::kx {

enum class KxRecordFault : std::uint8_t {
    None,
    Instrument,     // the instrument record does not resolve
    KeyRegion,      // a key's region list does not resolve
    Dimensions,     // dimension bits above 5 in all, or a dimension outside the 5-bit case index
    Case,           // a case record does not resolve
    Articulation,   // a case's articulation does not resolve
    Wave,           // a case's wave record or one of its preload buffers does not resolve
    Loop,           // the articulation's loop record does not resolve
    EngineModel,    // an engine model that names no render family
};

struct KxRecordCheck {
    KxRecordFault fault = KxRecordFault::None;
    std::uint8_t key = 0;        // the key whose list holds the fault
    std::uint8_t caseIndex = 0;  // the case, for case-level faults
};

// The first fault found, key by key and case by case; None when the instrument is sound.
KxRecordCheck KxCheckInstrument(const KxArenaView& arena, KernelAddr instrument) noexcept;

// Whether an engine model names a render family (0 = the high-quality family, 1-8, 10).
constexpr bool KxKnownEngineModel(std::uint32_t model) noexcept
{
    return model <= 8 || model == kKernelFamilyHighQuality;
}

}  // namespace orbi::kx
