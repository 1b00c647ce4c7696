// The server's start and stop steps that other parts of the library call or that tests
// reach directly.
#pragma once

#include <cstdint>

#include "enginelink/rl_cpu.h"
#include "shared/kx_block.h"

namespace orbi::rl {

inline constexpr const char* kRiverlinkKey = "SOFTWARE\\Halden\\Riverlink";        // HKCU
inline constexpr const char* kSynthKey = "SOFTWARE\\Halden\\Kestrel\\Settings";    // HKLM
inline constexpr std::uint32_t kDefaultBackupReads = 50000;

// The wave manager and memory fields, the processor class and the engine flag bits the
// start writes into the block. `mhz` is the measured clock, `physicalBytes` the machine's
// memory (the wave memory manager turns it into the budget, link::RlSampleBudget).
void RlInitEngineManager(kx::tagKXGlobal_Objs& block, std::uint32_t mhz, const RlCpu& cpu,
                         std::uint64_t physicalBytes);

// Reads Polyphony from the synth settings, or schedules another try on the server thread.
void RlBackupReadPolyphony();

}  // namespace orbi::rl
