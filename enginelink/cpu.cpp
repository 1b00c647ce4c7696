/*
 * Tells what a processor can do and turns that, with its clock speed, into a class from 0 to 7
 * that sets a voice limit. Each query goes through the RlCpu interface, so the rules are the same
 * for the host and for another implementation. CPUID leaf 1 is packed into one 64-bit signature,
 * EDX in the upper half and the low 14 bits of EAX in the lower, and the family, model and feature
 * tests read that word.
 */
#include "enginelink/rl_cpu.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define ORBI_RL_X86 1
#endif

namespace orbi::rl {
namespace {

class HostCpu final : public RlCpu {
public:
    bool Cpuid(std::uint32_t leaf, RlCpuRegs& out) const override
    {
#ifdef ORBI_RL_X86
        // Leaves past the processor's maximum answer what its highest leaf does; report
        // them as empty instead, as an old processor without them would.
        const std::uint32_t max = __get_cpuid_max(leaf & 0x80000000u, nullptr);
        // The mask above keeps just the top bit, so 0x80000001 is compared with the highest
        // extended leaf and leaf 1 with the highest basic one.
        if (leaf > max) {
            out = RlCpuRegs{};
            // An answer equal to the leaf itself means that no extended leaf follows, which
            // RlAmdFeatures tests for.
            if (leaf == 0x80000000u)
                out.eax = 0x80000000u;
            return true;
        }
        __cpuid(leaf, out.eax, out.ebx, out.ecx, out.edx);
        return true;
#else
        (void)leaf;
        (void)out;
        return false;
#endif
    }
    bool RunEmms() const override
    {
#ifdef ORBI_RL_X86
        __asm__ __volatile__("emms");
        return true;
#else
        return false;
#endif
    }
    bool RunSse() const override
    {
#ifdef ORBI_RL_X86
        __asm__ __volatile__("xorps %%xmm0, %%xmm0" ::: "xmm0");
        return true;
#else
        return false;
#endif
    }
    bool ReadCyrixRegister(std::uint8_t, std::uint8_t&) const override { return false; }
};

// For an EAX of 0x0673 the family is 6 and the model 7.
unsigned Family(std::uint64_t signature) { return static_cast<unsigned>(signature >> 8) & 0xF; }
unsigned Model(std::uint64_t signature) { return static_cast<unsigned>(signature >> 4) & 0xF; }
std::uint32_t Features(std::uint64_t signature) { return static_cast<std::uint32_t>(signature >> 32); }

bool Vendor(const RlCpu& cpu, const char (&name)[13])
{
    RlCpuRegs r;
    if (!cpu.Cpuid(0, r))
        return false;
    char v[12];
    // The vendor text lies in EBX, EDX, ECX, in that order.
    std::memcpy(v, &r.ebx, 4);
    std::memcpy(v + 4, &r.edx, 4);
    std::memcpy(v + 8, &r.ecx, 4);
    return std::memcmp(v, name, 12) == 0;
}

bool MmxCondition(std::uint64_t signature)
{
    return (Features(signature) & (1u << 23)) != 0 || Model(signature) == 5;
}

}  // namespace

const RlCpu& RlHostCpu()
{
    static const HostCpu cpu;
    return cpu;
}

std::uint64_t RlCpuSignature(const RlCpu& cpu)
{
    RlCpuRegs r;
    if (!cpu.Cpuid(1, r))
        return 0;
    // A signature of 0 stands for a processor without CPUID, and the vendor checks below stop on
    // it.
    return (std::uint64_t{r.edx} << 32) | (r.eax & 0x3FFF);
}

bool RlHasMmx(const RlCpu& cpu)
{
    RlCpuRegs r;
    if (!cpu.Cpuid(1, r))
        return false;
    const std::uint64_t signature = (std::uint64_t{r.edx} << 32) | (r.eax & 0x3FFF);
    return MmxCondition(signature) && cpu.RunEmms();
}

bool RlHasSimd(const RlCpu& cpu, std::uint64_t signature)
{
    if (!MmxCondition(signature) || !cpu.RunEmms())
        return false;
    const std::uint32_t fxsrAndSse = (1u << 24) | (1u << 25);
    // The SSE instruction runs only when FXSR and SSE are both reported. With MMX alone the result
    // is still true, so true does not promise SSE.
    if ((Features(signature) & fxsrAndSse) == fxsrAndSse)
        return cpu.RunSse();
    return true;
}

bool RlIsP6Model3or5(std::uint64_t signature)
{
    return Family(signature) == 6 && (Model(signature) == 3 || Model(signature) == 5);
}

bool RlIsCyrixClass(const RlCpu& cpu)
{
    const std::uint64_t signature = RlCpuSignature(cpu);
    if (signature == 0 || !Vendor(cpu, "CyrixInstead") || Family(signature) < 6)
        return false;
    std::uint8_t ccr = 0;
    return cpu.ReadCyrixRegister(0xFE, ccr) && (ccr >> 4) <= 5;
}

std::uint32_t RlAmdFeatures(const RlCpu& cpu)
{
    const std::uint64_t signature = RlCpuSignature(cpu);
    if (signature == 0 || !Vendor(cpu, "AuthenticAMD") || Family(signature) < 5 || Model(signature) < 6)
        return 0;
    RlCpuRegs r;
    if (!cpu.Cpuid(0x80000000u, r))
        return 0;
    if (r.eax == 0x80000000u)
        return 1;
    if (!cpu.Cpuid(0x80000001u, r))
        return 0;
    if ((r.edx & (1u << 23)) == 0)
        return 1;
    return (r.edx & (1u << 31)) ? 7 : 3;
}

RlProcessorClass RlClassifyProcessor(std::uint32_t mhz, const RlCpu& cpu)
{
    RlProcessorClass c;
    // At 200 MHz the class starts at 2; with MMX it becomes 3, and with family 6 model 5 it ends
    // at 4, a voice limit of 42.
    c.cls = mhz < 150 ? 0 : mhz < 190 ? 1 : mhz < 220 ? 2 : mhz < 250 ? 3 : mhz < 285 ? 4 : 5;
    const std::uint64_t signature = RlCpuSignature(cpu);
    c.mmx = RlHasMmx(cpu);
    if (c.mmx)
        ++c.cls;
    // One branch at most applies, and the Cyrix one replaces the class where the others add a
    // step.
    if (RlIsP6Model3or5(signature))
        ++c.cls;
    else if (RlIsCyrixClass(cpu))
        c.cls = 7;
    else if (RlHasSimd(cpu, signature) || RlAmdFeatures(cpu) != 0)
        ++c.cls;
    c.cls = std::min(c.cls, 7u);
    return c;
}

std::uint16_t RlVoiceLimit(unsigned cls, std::uint16_t polyphony)
{
    static constexpr std::uint16_t kLimits[8] = {16, 16, 22, 28, 42, 64, 64, 64};
    const std::uint16_t limit = kLimits[std::min(cls, 7u)];
    // 64 marks a class without a limit of its own: class 5 with a polyphony of 128 gives 128.
    return limit == 64 ? polyphony : limit;
}

}  // namespace orbi::rl
