// The render rig on the mixer path, shared by the mixer tests.
#pragma once

#include <cstring>
#include <vector>

#include "engine/mixer/mixer.h"
#include "testing/kx_render_rig.h"

namespace orbi::kx::test {

inline constexpr std::uint32_t kCaptureBytes = 256 * 1024;

// The render rig on the mixer path: the mixer installed over an instance heap, the station's
// output set-up for one stereo output (16-bit, 2 channels per ring), dither off, and a
// 16-bit capture running into a buffer of the arena.
struct MixerPathRig : orbi::testing::RenderRig {
    KernelAddr heap;
    KernelAddr capture;

    explicit MixerPathRig(std::uint32_t heapBytes = 4u << 20) : RenderRig(std::size_t{heapBytes} + (8u << 20))
    {
        tagKXGlobal_Objs& b = engine.block();
        b.engineFlags = kEngineSamplerMode | kEngineMixerPath | kEngineDitherOff;
        tagKXHwOutput& hw = Hw();
        hw.outputRate = hw.engineRate = 44100;
        hw.channelsPerRing = 2;
        hw.bitWidth = 16;
        hw.enableMap[0] = 1;
        heap = engine.arena.Allocate(heapBytes, 64);
        capture = engine.arena.Allocate(kCaptureBytes, 64);
        b.captureBuffer = capture;
        b.captureWrapLimit = kCaptureBytes - 1;
        b.captureOutputPairs = 1;
        b.captureFlags = kCaptureOpen | kCaptureRunning | kCaptureStereo | kCapture16Bit;
        ok = KxMixerInit(ctx(), heap, heapBytes);
        KxMixerConfigure(ctx(), KXMIX_OUTPUT_SETUP);
    }
    ~MixerPathRig() { KxMixerShutdown(ctx()); }

    std::vector<std::int16_t> Captured(std::size_t frames)
    {
        std::vector<std::int16_t> v(2 * frames);
        std::memcpy(v.data(), engine.arena.base() + capture.offset, 4 * frames);
        return v;
    }

    bool ok = false;
};

}  // namespace orbi::kx::test
