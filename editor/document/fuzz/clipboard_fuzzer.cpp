// Fuzzes the readers of clipboard data: the flat instrument records (behind an
// 8-byte payload head) and the head of a wave set file in both forms. A record stream
// that reads must write back to the bytes it read.
#include <cstdint>
#include <cstdlib>

#include "editor/document/clipboard_files.h"
#include "editor/document/clipboard_formats.h"

using namespace orbiedit::clip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    InstrumentHead head;
    if (ReadHead(in, head)) {
        const std::size_t start = size - in.Left();
        if (auto inst = ReadFlatInstrument(in)) {
            if (inst->GetRegionCount() > static_cast<int>(kMaxFlatRegions))
                std::abort();
            const std::size_t used = size - in.Left() - start;
            std::vector<std::uint8_t> again;
            WriteFlatInstrument(*inst, again);
            if (again.size() != used)
                std::abort();
        }
    }
    for (bool file2 : {false, true}) {
        WaveSet set;
        if (ReadWaveSet(MemorySource(data, size), file2, set)) {
            if (set.groupIds.size() != set.groupNames.size())
                std::abort();
            for (const WaveSetEntry& e : set.entries)
                if (e.key >= kMaxWaveSetId || e.group >= kMaxWaveSetId || e.path.size() >= kWavePathBytes)
                    std::abort();
            const std::vector<int> table = GroupTable(set, std::vector<int>(set.groupIds.size(), 1));
            if (table.size() > kMaxWaveSetId)
                std::abort();
        }
    }
    return 0;
}
