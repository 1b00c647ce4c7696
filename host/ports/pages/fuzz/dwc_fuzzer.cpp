// The Distributed Wave Collection reader on arbitrary bytes: it must never read outside them,
// and what it accepts must write back and read again to the same entries.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/ports/pages/dwc_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orbi::host::pages;
    // A copy of exactly `size` bytes, so a read past the end is caught.
    std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<DwcEntry> entries;
    if (ParseDwc(bytes.data(), bytes.size(), entries) != DwcStatus::kOk)
        return 0;
    std::vector<std::uint8_t> written;
    if (SerializeDwc(entries, written) != DwcStatus::kOk)
        return 0;
    std::vector<DwcEntry> again;
    if (ParseDwc(written.data(), written.size(), again) != DwcStatus::kOk || again.size() != entries.size())
        __builtin_trap();
    for (std::size_t i = 0; i < again.size(); ++i)
        if (again[i].key != entries[i].key || again[i].path != entries[i].path)
            __builtin_trap();
    return 0;
}
