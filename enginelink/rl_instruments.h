// The server's instruments: the wave memory manager over the engine memory the server
// locks, the loader and the download with the loaded-instrument list. Made once InitDriver
// has the block mapped and gone at CleanupDriver, which frees nothing of them: the engine's
// shutdown takes back every block the server locked.
//
// Thread: the message-server thread only.
#pragma once

#include <cstdint>

#include "enginelink/download.h"
#include "shared/kx_block.h"

namespace orbi::rl {

// The server's objects while it is up, else null.
link::RlWaveManager* RlWaveMemory();
link::RlInstrumentLoader* RlLoader();
link::RlDownloader* RlDownloads();
// The download of the request in the block for a client (pid 0: the server's own): its result.
DWORD RlDownloadFor(const link::RlClientId& asker);

// InitDriver, with the block mapped: false when they cannot be made.
bool RlStartInstruments(kx::tagKXGlobal_Objs& block, Arena& arena);
void RlStopInstruments();
// The memory fields of the start (+25410, +25414), written by the wave memory manager.
void RlSetPhysicalMemory(std::uint64_t bytes);

// Engine memory as the server gets it: committed arena bytes the engine locks
// (RlLockUserBuffer), given back with their unlock.
class RlLockedBlocks final : public link::RlBlockSource {
public:
    link::RlBlock Lock(std::uint32_t bytes, ArenaTag tag, link::RlPlacement placement = link::RlPlacement::Packed) override;
    void Unlock(const link::RlBlock& block, std::uint32_t bytes) override;
    void LetGo(const link::RlBlock& block, std::uint32_t bytes) override;
    // A view the engine mapped into a client (the kernel host keeps them until the client
    // unmaps them or ends).
    bool Viewed(const link::RlBlock& block, std::uint32_t bytes) const override;
    void GiveBack(const link::RlBlock& block, std::uint32_t bytes) override;
};

}  // namespace orbi::rl
