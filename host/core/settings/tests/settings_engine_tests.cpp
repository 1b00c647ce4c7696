// The Sampler page against the engine: the link library's server in a process of its own,
// this process its client through the engine host.
#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_settings.h"
#include "enginectl/tests/kxctl_server.h"
#include "host/core/engine_host.h"
#include "host/core/settings/settings_logic.h"
#include "host/core/tests/host_fakes.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::settings;
using orbi::host::testing::RecordingWindows;

using SettingsWithEngine = orbi::testing::kxctl::ServerTest;

TEST_F(SettingsWithEngine, SamplerPagePolyphonyReachesTheEngineBlock)
{
    RecordingWindows windows;
    CEngineHost host(windows.Seams(nullptr));
    ASSERT_TRUE(host.Start()) << (windows.prompts.empty() ? "" : windows.prompts[0].text);
    kx::tagKXGlobal_Objs* block = orbi::testing::kxctl::ClientBlock();
    ASSERT_NE(block, nullptr);

    EngineHostSettings engine(host);
    SamplerPageModel page(&engine);
    page.Init();
    ASSERT_GE(page.PolyphonyMax(), 48);
    page.MovePolyphony(47);
    page.MoveTransition(17);
    page.SetAttenuation(2);
    ASSERT_TRUE(page.Apply());
    const std::uint16_t polyphony = block->polyphony;
    EXPECT_EQ(polyphony, 48);
    const auto transition = block->transitionVoices;
    EXPECT_EQ(+transition, 18);
    const auto attenuation = block->masterAttenuation;
    EXPECT_EQ(+attenuation, 3);

    // The General page's priority button reaches the engine's record the same way.
    GeneralPageModel general(&engine);
    general.Init();
    general.SetPriorityButton(8);
    general.Apply();
    tagKXSettings synth{};
    ASSERT_TRUE(host.GetKx()->GetSettings()->GetSynthConfig(&synth));
    EXPECT_EQ(+synth.sequencerPriority, 15);
}

}  // namespace
