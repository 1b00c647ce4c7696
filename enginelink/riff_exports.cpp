// The RIFF helpers the library exports for reading instrument files.
#include "enginelink/rivlink32.h"

#include <algorithm>
#include <cstdint>

namespace {
constexpr DWORD kStructure = 0x101;
}

RIVLINK_API DWORD DescendIntoList(HMMIO file, FOURCC listType, MMCKINFO* list)
{
    if (!file || !list)
        return kStructure;
    *list = MMCKINFO{};
    // Must be set before the call, because MMIO_FINDLIST matches on it; with a null parent, no
    // enclosing chunk bounds the search.
    list->fccType = listType;
    return mmioDescend(file, list, nullptr, MMIO_FINDLIST) == MMSYSERR_NOERROR ? 0 : kStructure;
}

RIVLINK_API DWORD AscendOutOfList(HMMIO file, MMCKINFO* list)
{
    if (!file || !list)
        return kStructure;
    // Works from the offset and size mmioDescend stored, so pass the same record unaltered.
    return mmioAscend(file, list, 0) == MMSYSERR_NOERROR ? 0 : kStructure;
}

// On success the file stays behind the list, so repeated calls step through successive ones.
RIVLINK_API DWORD AdvancePastList(HMMIO file, FOURCC listType)
{
    MMCKINFO list;
    if (DescendIntoList(file, listType, &list) != 0)
        return kStructure;
    return AscendOutOfList(file, &list);
}

RIVLINK_API DWORD ReadDataChunk(HMMIO file, FOURCC id, MMCKINFO*, void* buffer, DWORD size)
{
    if (!file || (!buffer && size != 0))
        return kStructure;
    const std::int64_t start = mmioSeek(file, 0, SEEK_CUR);
    if (start < 0)
        return kStructure;
    MMCKINFO ck{};
    ck.ckid = id;
    DWORD result = kStructure;
    if (mmioDescend(file, &ck, nullptr, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
        // A 100-byte chunk with size 40 reads 40 bytes; a 20-byte chunk reads 20.
        const DWORD want = std::min<DWORD>(ck.cksize, size);
        if (mmioRead(file, buffer, static_cast<LONG>(want)) == static_cast<LONG>(want) &&
            mmioAscend(file, &ck, 0) == MMSYSERR_NOERROR)
            result = 0;
    }
    // Also runs after a failed search; a failed restore overrides a good read.
    return mmioSeek(file, start, SEEK_SET) == start ? result : kStructure;
}
