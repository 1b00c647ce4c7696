// The dimension cell lookup: which cells of a region list would sound, answered by the
// engine's own region lookup over this process's view of the arena, so that what a user
// interface shows is what the engine plays.
#include <cstring>

#include "engine/voice/note_on.h"
#include "enginelink/rl_midi.h"

namespace orbi::rl {

int RlLookupCells(std::uint8_t* arenaBase, std::uint64_t arenaBytes, const kx::tagKXKeyRegion& region,
                  const kx::tagKXPortState& portState, KernelAddr portStateAddr, const kx::tagKXVoice* voices,
                  unsigned channel, unsigned key, unsigned velocity, bool noteOn, std::uint8_t* out)
{
    kx::KxEngineContext ctx;
    ctx.arena = kx::KxArenaView(arenaBase, arenaBytes);
    ctx.voices = const_cast<kx::tagKXVoice*>(voices);  // read only
    kx::KxLookupResult result;
    if (!ctx.voices) {
        // Without the voice table every voice counts as free: no release trigger finds one.
        static const auto* const freeVoices = [] {
            auto* v = new kx::tagKXVoice[kx::kVoices]();
            for (unsigned i = 0; i < kx::kVoices; ++i)
                v[i].state = kx::kStateFree;
            return v;
        }();
        ctx.voices = const_cast<kx::tagKXVoice*>(freeVoices);
    }
    if (kx::KxLookupRegions(ctx, region, portState, portStateAddr, channel, key, velocity, result, noteOn) != 0)
        return 1;
    static_assert(1 + sizeof result.entries == kRlcFindRegionsOutputBytes);
    out[0] = result.count;
    std::memcpy(out + 1, result.entries, result.entryCount);
    return 0;
}

}  // namespace orbi::rl
