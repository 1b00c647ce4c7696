// The hardware layer's engine connection with the engine running under the link library in a
// server process of its own, and this process a client of it (the hardware layer, the control
// library and the link library as shared libraries): the connection binds with a mixer and
// settings, an output configuration resizes the engine's mixer as any process sees it, and a
// reset restarts the MIDI loop its connection owns with the port configuration of the moment.
#include "hwlayer/tlxhw.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_settings.h"
#include "enginectl/mixer.h"
#include "enginectl/tests/kxctl_server.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/registry/registry.h"
#include "testing/child.h"

namespace {

using namespace orbi;
using namespace orbi::testing::kxctl;
namespace rt = orbi::testing;

const std::string kBaseName = std::string(kDriverPortName) + "1";

std::string SizePath() { return PathJoin(HomeDirectory(), "tlxhw-mixer-size"); }

// The mixer's size as a connection of another process reads it from the engine.
ORBI_TEST_CHILD(tlxhw_mixer_size)
{
    CMixer mixer;
    if (!mixer.IsValid())
        return 2;
    std::ofstream(SizePath()) << mixer.GetNumInputChannels() << ' ' << mixer.GetNumAuxBusses() << '\n';
    return 0;
}

std::string MixerSizeElsewhere()
{
    std::remove(SizePath().c_str());
    if (rt::WaitChild(rt::SpawnChild("tlxhw_mixer_size")) != 0)
        return "no mixer";
    std::string inputs, buses;
    std::ifstream(SizePath()) >> inputs >> buses;
    return inputs + "/" + buses;
}

// The MIDI loop plays into the first `n` of the server's four outputs; no MIDI input.
void LoopOutputs(int n)
{
    reg::WriteDword(HKEY_CURRENT_USER, kKxSettingsKey, "NumMidiOutDrv", static_cast<DWORD>(n));
    reg::WriteDword(HKEY_CURRENT_USER, kKxSettingsKey, "NumMidiInDrv", 0);
    for (int i = 0; i < n; ++i)
        reg::WriteString(HKEY_CURRENT_USER, kKxSettingsKey, ("MidiOutDrv" + std::to_string(i)).c_str(),
                         std::string(kDriverPortName) + std::to_string(i + 1));
}

// Which engine ports are open, "0 1" and so on.
std::string OpenPorts(const kx::tagKXGlobal_Objs* block)
{
    std::string open;
    for (unsigned p = 0; p < kx::kPorts; ++p)
        if (rt::Val(block->ports[p].openCount) != 0)
            open += (open.empty() ? "" : " ") + std::to_string(p);
    return open;
}

using HardwareEngine = ServerTest;

TEST_F(HardwareEngine, AnOutputConfigurationResizesTheEnginesMixer)
{
    CTLXHardware hw(nullptr, kBaseName.c_str());
    ASSERT_TRUE(hw.ValidateHardware()) << hw.GetLastError();
    CKx* kx = hw.GetKX();
    ASSERT_NE(kx, nullptr);
    ASSERT_TRUE(kx->IsBound());
    ASSERT_NE(hw.GetMixer(), nullptr);
    EXPECT_EQ(hw.GetMixer(), kx->GetMixer());
    ASSERT_NE(hw.GetKXSettings(), nullptr);
    EXPECT_EQ(hw.GetKXSettings(), kx->GetSettings());
    EXPECT_EQ(hw.GetKXSettings()->GetBaseName(), kBaseName);
    ASSERT_TRUE(hw.IsActiveHardwareZRIF()) << "the station's outputs are multichannel adapters";

    // The construction applied the stored configuration.
    EXPECT_EQ(MixerSizeElsewhere(), "32/8");
    const tagMIXSettings small{2, 2, 32};
    ASSERT_TRUE(hw.GetMixer()->SetSettings(&small));
    EXPECT_EQ(MixerSizeElsewhere(), "2/2");
    tagHWSettings s{};
    ASSERT_TRUE(hw.GetOutputConfig(&s));
    ASSERT_TRUE(hw.SetOutputConfig(&s));
    EXPECT_EQ(MixerSizeElsewhere(), "32/8");

    // A reset keeps the mixer's size.
    ASSERT_TRUE(hw.GetMixer()->SetSettings(&small));
    EXPECT_TRUE(hw.Reset());
    EXPECT_EQ(MixerSizeElsewhere(), "2/2");
}

TEST_F(HardwareEngine, OnlyTheLoopsOwnerRestartsItWithThePortsOfTheMoment)
{
    LoopOutputs(1);
    CTLXHardware hw(nullptr, kBaseName.c_str());
    CKx* kx = hw.GetKX();
    ASSERT_TRUE(kx && kx->IsBound());
    const kx::tagKXGlobal_Objs* block = ClientBlock();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(kx->MidiLoop(1)) << kx->GetResult();
    EXPECT_EQ(OpenPorts(block), "0");

    LoopOutputs(2);
    EXPECT_TRUE(hw.Reset());
    EXPECT_EQ(OpenPorts(block), "0 1") << "the owner's reset restarted the loop";

    // Another hardware object, whose connection does not own the loop: its configuration
    // and its reset leave the loop as it runs.
    LoopOutputs(1);
    {
        CTLXHardware other(nullptr, kBaseName.c_str());
        ASSERT_TRUE(other.GetKX()->IsBound());
        tagHWSettings s{};
        other.GetOutputConfig(&s);
        EXPECT_TRUE(other.SetOutputConfig(&s));
        EXPECT_TRUE(other.Reset());
        EXPECT_EQ(OpenPorts(block), "0 1");
    }

    // The owner's new output configuration restarts it too.
    tagHWSettings s{};
    hw.GetOutputConfig(&s);
    ASSERT_TRUE(hw.SetOutputConfig(&s));
    EXPECT_EQ(OpenPorts(block), "0");
    EXPECT_TRUE(kx->MidiLoop(0));
    EXPECT_EQ(OpenPorts(block), "");
}

}  // namespace
