// The server's streaming service behind KXCMD_SERVICE_STREAMS (rl_seams.h): one run, then
// the run posts itself again while streaming is active and no download or free is pending,
// with never more than one such message waiting.
#include "enginelink/rl_streaming.h"

#include <memory>

#include "enginelink/rl_capture.h"
#include "enginelink/rl_instruments.h"
#include "enginelink/rl_later.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "enginelink/stream_service.h"
#include "platform/ipc/ipc.h"
#include "platform/riff/riff.h"
#include "shared/kx_requests.h"

namespace orbi::rl {

namespace {

// Where the server's rings, files and descriptors are: the wave memory manager's stream
// buffers and the loader's open files and descriptors.
class ServerSources final : public RlStreamSources {
public:
    Ring RingOf(unsigned voice) const override
    {
        const link::RlWaveManager* memory = RlWaveMemory();
        if (!memory || !memory->streamBuffersMade())
            return {};
        return {memory->VoiceRing(voice).user, memory->ringBytes()};
    }
    int FileOf(std::uint32_t token) const override
    {
        const link::RlInstrumentLoader* loader = RlLoader();
        return loader ? mmioDescriptor(loader->File(token)) : -1;
    }
    bool IsDeck(ServerAddr deck) const override
    {
        const link::RlInstrumentLoader* loader = RlLoader();
        return loader && loader->IsDeck(deck);
    }
};

ServerSources g_sources;
std::unique_ptr<RlStreamService> g_service;  // the message-server thread
bool g_posted = false;                       // a KXCMD_SERVICE_STREAMS message is waiting
constexpr unsigned kIdleLookMs = 10;

}  // namespace

void RlServiceStreams()
{
    RlServer* server = RlTheServer();
    tagKXGlobal_Objs* block = server ? RlMappedBlock() : nullptr;
    Arena* arena = block ? RlMappedArena() : nullptr;
    if (!arena)
        return;
    if (!g_service || &g_service->block() != block)
        g_service = std::make_unique<RlStreamService>(*arena, *block, g_sources);
    const bool again = g_service->Run(&RlCaptureTick);
    if (!again || g_posted)
        return;
    // Any work keeps the runs back to back. With nothing streaming and no capture the next
    // look waits a while, so a server with a port open and no note sleeps; without stream
    // buffers (no instrument loaded yet) there is nothing to look at until a download or a
    // capture start runs the service again.
    if (g_service->Idle() && !RlCaptureRunning()) {
        const link::RlWaveManager* memory = RlWaveMemory();
        if (!memory || !memory->streamBuffersMade())
            return;
        RlPostServiceLater(server->thread, kx::KXCMD_SERVICE_STREAMS, kIdleLookMs);
    } else if (!PostThreadMessage(server->thread, kx::WM_KX_SERVICE, kx::KXCMD_SERVICE_STREAMS, 0)) {
        return;
    }
    g_posted = true;
}

void RlServiceStreamsPosted()
{
    g_posted = false;
    RlServiceStreams();
}

void RlStopStreaming()
{
    g_service.reset();
    g_posted = false;
}

const RlStreamService* RlTheStreamService() { return g_service.get(); }

}  // namespace orbi::rl
