#include "enginectl/mixer.h"

#include "enginectl/kx_link.h"
#include "shared/kx_mixer.h"

using namespace orbi;
using namespace orbi::kxctl;

CMixer::CMixer() : m_block(KxBindBlock()), m_valid(m_block != nullptr) {}

CMixer::~CMixer() = default;

int CMixer::GetNumInputChannels() const { return m_block ? static_cast<int>(m_block->inputChannelCount) : 0; }

int CMixer::GetNumAuxBusses() const { return m_block ? static_cast<int>(m_block->auxBusCount) : 0; }

bool CMixer::SetSettings(const tagMIXSettings* settings)
{
    if (!m_valid || !settings || settings->inputChannels < 0 || settings->auxBuses < 0 ||
        settings->inputChannels > static_cast<int>(kx::kMixInputs) || settings->auxBuses > static_cast<int>(kx::kAuxBuses))
        return false;
    m_block->inputChannelCount = static_cast<std::uint32_t>(settings->inputChannels);
    m_block->auxBusCount = static_cast<std::uint32_t>(settings->auxBuses);
    return true;
}

bool CMixer::GetSettings(tagMIXSettings* settings) const
{
    if (!m_valid || !settings)
        return false;
    settings->inputChannels = GetNumInputChannels();
    settings->auxBuses = GetNumAuxBusses();
    settings->maxInputChannels = static_cast<int>(kx::kMixInputs);
    return true;
}
