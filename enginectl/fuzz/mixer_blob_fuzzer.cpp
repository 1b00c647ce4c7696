// The mixer state blob reader over any bytes: whatever it accepts writes back to the same
// bytes it read (up to the links and reserved bytes it clears) and reads again the same.
#include <cstdlib>
#include <vector>

#include "enginectl/mixer_blob.h"

namespace {
std::optional<std::uint32_t> Sizes(std::uint32_t index)
{
    return index < 6 ? std::optional<std::uint32_t>(index * 7 % 40) : std::nullopt;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orbi::kxctl;
    KxMixerBlob blob;
    if (KxReadMixerBlob(data, size, Sizes, blob) != KxBlobRead::Ok)
        return 0;
    std::vector<std::uint8_t> bytes(KxMixerBlobSize(blob));
    KxWriteMixerBlob(blob, bytes.data());
    KxMixerBlob again;
    if (KxReadMixerBlob(bytes.data(), bytes.size(), Sizes, again) != KxBlobRead::Ok || !(again == blob))
        std::abort();
    return 0;
}
