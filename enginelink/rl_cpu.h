// The processor tests behind the voice limit by processor class (block word 53), and the
// class itself. The processor is reached through RlCpu so that tests can stand in any
// processor; the real one answers CPUID through <cpuid.h>. The Cyrix configuration
// register needs port I/O, which user space is refused here: that test answers false.
#pragma once

#include <cstdint>

namespace orbi::rl {

struct RlCpuRegs {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class RlCpu {
public:
    virtual ~RlCpu() = default;
    // False when the instruction faults (no CPUID).
    virtual bool Cpuid(std::uint32_t leaf, RlCpuRegs& out) const = 0;
    // Executes EMMS / an SSE instruction; false when it faults.
    virtual bool RunEmms() const = 0;
    virtual bool RunSse() const = 0;
    // Reads a Cyrix configuration register through ports 0x22 and 0x23; false when refused.
    virtual bool ReadCyrixRegister(std::uint8_t index, std::uint8_t& value) const = 0;
};

// This machine's processor.
const RlCpu& RlHostCpu();

// CPUID leaf 1: EAX & 0x3FFF in the low dword, EDX in the high dword; 0 when CPUID faults.
std::uint64_t RlCpuSignature(const RlCpu& cpu);
bool RlHasMmx(const RlCpu& cpu);
bool RlHasSimd(const RlCpu& cpu, std::uint64_t signature);
bool RlIsP6Model3or5(std::uint64_t signature);
bool RlIsCyrixClass(const RlCpu& cpu);
std::uint32_t RlAmdFeatures(const RlCpu& cpu);  // 0, 1, 3 or 7

struct RlProcessorClass {
    unsigned cls = 0;  // 0-7
    bool mmx = false;  // sets bit 5 of block word 18
};
// The class from the clock (MHz) and the tests.
RlProcessorClass RlClassifyProcessor(std::uint32_t mhz, const RlCpu& cpu);
// Voices of a class: 16, 16, 22, 28, 42, 64, 64, 64; 64 stands for no limit and gives the
// current polyphony.
std::uint16_t RlVoiceLimit(unsigned cls, std::uint16_t polyphony);

}  // namespace orbi::rl
