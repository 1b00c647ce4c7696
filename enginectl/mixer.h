// CMixer: the library's view of the engine's mixer (input channels, aux buses, master
// outputs). This part holds its binding and its size; the channels, buses, effects and the
// mixer state come with the mixer classes.
#pragma once

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"

// The mixer's size (12 bytes, exchanged with the hardware layer and the settings pages).
struct tagMIXSettings {
    int inputChannels;     // at most 32
    int auxBuses;          // at most 8
    int maxInputChannels;  // always 32; answered only
};
static_assert(sizeof(tagMIXSettings) == 12);

class KXCTL_API CMixer {
public:
    // Binds to the shared block (RLC_GET_GLOBAL_OBJS); without one the mixer stays invalid.
    CMixer();
    virtual ~CMixer();
    CMixer(const CMixer&) = delete;
    CMixer& operator=(const CMixer&) = delete;

    bool IsValid() const { return m_valid; }
    int GetNumInputChannels() const;  // 0 without block
    int GetNumAuxBusses() const;
    // False (nothing changes) for more than 32 input channels or 8 buses, or a negative
    // count, or when invalid; otherwise both counts are written.
    bool SetSettings(const tagMIXSettings* settings);
    bool GetSettings(tagMIXSettings* settings) const;

private:
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    bool m_valid = false;
};
