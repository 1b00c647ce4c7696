// The change log's path fields as a reader meets them: whatever the bytes, decoding either
// refuses them or gives a path that encodes to a field decoding to the same path; and any
// path encodes to a field that holds no separator and no line end and decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/filespy_log.h"

using namespace orbi::filespy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto path = DecodePath(bytes)) {
        if (DecodePath(EncodePath(*path)) != *path)
            std::abort();
    }
    const std::string field = EncodePath(bytes);
    if (field.find_first_of("*\r\n") != std::string::npos || DecodePath(field) != std::string(bytes))
        std::abort();
    if (const auto line = FormatLine(kOpRenamed, bytes, bytes)) {
        if (line->size() > kMaxLineBytes || line->find('\n') != line->size() - 1)
            std::abort();
    }
    return 0;
}
