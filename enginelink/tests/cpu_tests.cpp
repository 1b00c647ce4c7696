// The processor tests and the voice limit by processor class, with processors stood in by
// CPUID tables.
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "enginelink/rl_cpu.h"

namespace {

using namespace orbi::rl;

// A processor given by its CPUID answers; a leaf it has no answer for faults.
struct TableCpu final : RlCpu {
    std::map<std::uint32_t, RlCpuRegs> leaves;
    bool emmsFaults = false;
    bool sseFaults = false;
    bool Cpuid(std::uint32_t leaf, RlCpuRegs& out) const override
    {
        auto it = leaves.find(leaf);
        if (it == leaves.end())
            return false;
        out = it->second;
        return true;
    }
    bool RunEmms() const override { return !emmsFaults; }
    bool RunSse() const override { return !sseFaults; }
    bool ReadCyrixRegister(std::uint8_t, std::uint8_t&) const override { return false; }
};

constexpr std::uint32_t kMmx = 1u << 23, kFxsr = 1u << 24, kSse = 1u << 25;

TableCpu Cpu(const char* vendor, unsigned family, unsigned model, std::uint32_t edx)
{
    TableCpu cpu;
    RlCpuRegs v;
    std::memcpy(&v.ebx, vendor, 4);
    std::memcpy(&v.edx, vendor + 4, 4);
    std::memcpy(&v.ecx, vendor + 8, 4);
    v.eax = 1;
    cpu.leaves[0] = v;
    RlCpuRegs one;
    one.eax = 0xF0000 | (family << 8) | (model << 4) | 2;  // extended bits and stepping 2
    one.edx = edx;
    cpu.leaves[1] = one;
    return cpu;
}

TEST(ProcessorTests, SignatureKeepsStepModelFamilyTypeAndTheFeatureFlags)
{
    TableCpu cpu = Cpu("GenuineIntel", 6, 5, kMmx | kFxsr);
    EXPECT_EQ(RlCpuSignature(cpu), (std::uint64_t{kMmx | kFxsr} << 32) | 0x652);
    EXPECT_TRUE(RlIsP6Model3or5(RlCpuSignature(cpu)));
    TableCpu none;
    EXPECT_EQ(RlCpuSignature(none), 0u);  // CPUID faults
    EXPECT_FALSE(RlHasMmx(none));
    EXPECT_EQ(RlAmdFeatures(none), 0u);
}

TEST(ProcessorTests, EachTestAnswersAsItsRulesSay)
{
    // MMX: the feature bit, or model 5 alone; EMMS must run.
    EXPECT_TRUE(RlHasMmx(Cpu("GenuineIntel", 5, 4, kMmx)));
    EXPECT_TRUE(RlHasMmx(Cpu("GenuineIntel", 5, 5, 0)));
    EXPECT_FALSE(RlHasMmx(Cpu("GenuineIntel", 5, 2, 0)));
    TableCpu faults = Cpu("GenuineIntel", 5, 4, kMmx);
    faults.emmsFaults = true;
    EXPECT_FALSE(RlHasMmx(faults));

    // Streaming SIMD: the MMX condition; with FXSR and SSE also an SSE instruction.
    TableCpu sse = Cpu("GenuineIntel", 6, 7, kMmx | kFxsr | kSse);
    EXPECT_TRUE(RlHasSimd(sse, RlCpuSignature(sse)));
    sse.sseFaults = true;
    EXPECT_FALSE(RlHasSimd(sse, RlCpuSignature(sse)));
    TableCpu mmxOnly = Cpu("GenuineIntel", 5, 4, kMmx);
    EXPECT_TRUE(RlHasSimd(mmxOnly, RlCpuSignature(mmxOnly)));  // nothing faulted
    TableCpu plain = Cpu("GenuineIntel", 5, 2, kFxsr | kSse);
    EXPECT_FALSE(RlHasSimd(plain, RlCpuSignature(plain)));

    // Pentium II class: family 6, model 3 or 5 only.
    for (unsigned model : {1u, 3u, 4u, 5u, 6u})
        EXPECT_EQ(RlIsP6Model3or5(RlCpuSignature(Cpu("GenuineIntel", 6, model, 0))), model == 3 || model == 5);
    EXPECT_FALSE(RlIsP6Model3or5(RlCpuSignature(Cpu("GenuineIntel", 5, 3, 0))));

    // Cyrix: the configuration register needs port I/O, which is refused.
    EXPECT_FALSE(RlIsCyrixClass(Cpu("CyrixInstead", 6, 2, kMmx)));

    // AMD: family >= 5 and model >= 6, then the extended leaves.
    TableCpu k6 = Cpu("AuthenticAMD", 5, 8, kMmx);
    EXPECT_EQ(RlAmdFeatures(k6), 0u);  // no answer for 0x80000000: the instruction faulted
    k6.leaves[0x80000000u] = RlCpuRegs{0x80000000u, 0, 0, 0};
    EXPECT_EQ(RlAmdFeatures(k6), 1u);
    k6.leaves[0x80000000u].eax = 0x80000001u;
    k6.leaves[0x80000001u] = RlCpuRegs{0, 0, 0, 0};
    EXPECT_EQ(RlAmdFeatures(k6), 1u);
    k6.leaves[0x80000001u].edx = kMmx;
    EXPECT_EQ(RlAmdFeatures(k6), 3u);
    k6.leaves[0x80000001u].edx = kMmx | (1u << 31);
    EXPECT_EQ(RlAmdFeatures(k6), 7u);
    TableCpu k5 = k6;
    k5.leaves[1].eax = 0x552;  // model 5
    EXPECT_EQ(RlAmdFeatures(k5), 0u);
    EXPECT_EQ(RlAmdFeatures(Cpu("GenuineIntel", 6, 8, kMmx)), 0u);
}

// The class from the clock and the tests, and its voices: the whole table of the start.
TEST(ProcessorTests, ClassAndVoiceLimitFollowTheClockAndTheTests)
{
    struct Case {
        std::uint32_t mhz;
        TableCpu cpu;
        unsigned cls;
        bool mmx;
        std::uint16_t voices;  // at polyphony 48
    };
    TableCpu mmxSseFaults = Cpu("GenuineIntel", 5, 4, kMmx | kFxsr | kSse);
    mmxSseFaults.sseFaults = true;
    TableCpu k6_3dnow = Cpu("AuthenticAMD", 5, 8, 0);
    k6_3dnow.leaves[0x80000000u] = RlCpuRegs{0x80000001u, 0, 0, 0};
    k6_3dnow.leaves[0x80000001u] = RlCpuRegs{0, 0, 0, kMmx | (1u << 31)};
    const TableCpu nothing = Cpu("GenuineIntel", 5, 2, 0);
    const Case cases[] = {
        {149, nothing, 0, false, 16},
        {150, nothing, 1, false, 16},
        {189, nothing, 1, false, 16},
        {190, nothing, 2, false, 22},
        {219, nothing, 2, false, 22},
        {220, nothing, 3, false, 28},
        {249, nothing, 3, false, 28},
        {250, nothing, 4, false, 42},
        {284, nothing, 4, false, 42},
        {285, nothing, 5, false, 48},  // 64 stands for no limit: the polyphony
        {180, mmxSseFaults, 2, true, 22},  // MMX and no other test passing
        {180, Cpu("GenuineIntel", 5, 4, kMmx), 3, true, 28},  // MMX, so the SIMD test passes too
        {180, Cpu("GenuineIntel", 6, 3, kMmx), 3, true, 28},  // Pentium II: P6 instead of SIMD
        {166, k6_3dnow, 2, false, 22},  // AMD extended features alone
        {400, Cpu("GenuineIntel", 6, 5, kMmx | kFxsr | kSse), 7, true, 48},  // capped at 7
        {3000, Cpu("GenuineIntel", 6, 7, kMmx | kFxsr | kSse), 7, true, 48},
    };
    for (const Case& c : cases) {
        const RlProcessorClass pc = RlClassifyProcessor(c.mhz, c.cpu);
        EXPECT_EQ(pc.cls, c.cls) << c.mhz;
        EXPECT_EQ(pc.mmx, c.mmx) << c.mhz;
        EXPECT_EQ(RlVoiceLimit(pc.cls, 48), c.voices) << c.mhz;
    }
    const std::uint16_t table[8] = {16, 16, 22, 28, 42, 64, 64, 64};
    for (unsigned cls = 0; cls < 8; ++cls)
        EXPECT_EQ(RlVoiceLimit(cls, 100), table[cls] == 64 ? 100 : table[cls]) << cls;
}

TEST(ProcessorTests, ThisMachineAnswersWithoutFaulting)
{
    const RlCpu& cpu = RlHostCpu();
    RlCpuRegs r;
#if defined(__x86_64__)
    ASSERT_TRUE(cpu.Cpuid(0, r));
    EXPECT_GE(r.eax, 1u);
    EXPECT_TRUE(RlHasMmx(cpu));  // every x86-64 processor has MMX and SSE
    EXPECT_TRUE(RlHasSimd(cpu, RlCpuSignature(cpu)));
#else
    EXPECT_FALSE(cpu.Cpuid(0, r));
#endif
    std::uint8_t v = 0;
    EXPECT_FALSE(cpu.ReadCyrixRegister(0xFE, v));
}

}  // namespace
