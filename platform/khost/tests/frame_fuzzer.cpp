// The host's decoders of request frames from other processes: whatever the bytes, they
// either refuse the frame or produce buffers whose sizes match what the frame declared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/khost/internal.h"

namespace wire = orbi::kh::detail::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the frame kind; the header is made valid so the body is explored.
    bool service = data[0] & 1;
    std::vector<std::byte> frame(sizeof(wire::Header) + size - 1);
    std::memcpy(frame.data() + sizeof(wire::Header), data + 1, size - 1);
    wire::Header h = wire::MakeHeader(service ? wire::Service : wire::Ioctl, frame.size());
    std::memcpy(frame.data(), &h, sizeof h);
    if (service) {
        orbi::kh::ServiceRequest request;
        if (wire::DecodeService(frame, request) &&
            (request.name.size() > 1024 || request.displayName.size() > 1024 || request.imagePath.size() > 1024))
            std::abort();
        return 0;
    }
    wire::DecodedIoctl decoded;
    if (!wire::DecodeIoctl(frame, decoded))
        return 0;
    if (decoded.buffers.output.size() != decoded.outputLength || decoded.buffers.refs.size() > orbi::kh::kMaxCallerBuffers)
        std::abort();
    std::size_t carried = sizeof(wire::IoctlFrame) + decoded.buffers.refs.size() * sizeof(wire::RefEntry);
    carried += decoded.buffers.inputBad ? 0 : decoded.buffers.input.size();
    carried += decoded.buffers.outputBad ? 0 : decoded.buffers.output.size();
    for (auto& r : decoded.buffers.refs) {
        if (r.address < orbi::kh::kCallerBufferBase || r.data.size() > orbi::kh::kCallerBufferStride)
            std::abort();
        carried += r.bad ? 0 : r.data.size();
    }
    if (carried != frame.size())
        std::abort();
    auto reply = wire::EncodeIoctlReply({STATUS_SUCCESS, 0}, decoded.buffers);
    if (reply.size() < sizeof(wire::IoctlReplyFrame))
        std::abort();
    return 0;
}
