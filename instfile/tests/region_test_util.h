// Helpers of the cell, region and dimension tests: write an object into a RIFF form and
// read it back, find a chunk's bytes in a file image.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "instfile/tests/vox_test_util.h"

namespace voxtest {

constexpr FOURCC Id4(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

// Writes a RIFF form "DLS " whose body `write` fills; true when everything closed.
inline bool WriteForm(const std::string& path, const std::function<int(HMMIO)>& write)
{
    HMMIO h = mmioOpen(path.c_str(), MMIO_CREATE | MMIO_READWRITE);
    if (!h)
        return false;
    MMCKINFO form{};
    form.fccType = Id4("DLS ");
    if (mmioCreateChunk(h, &form, MMIO_CREATERIFF) != MMSYSERR_NOERROR) {
        mmioClose(h);
        return false;
    }
    if (!write(h))
        return false;  // the chunk helper closed the stream
    bool ok = mmioAscend(h, &form, 0) == MMSYSERR_NOERROR;
    return mmioClose(h) == MMSYSERR_NOERROR && ok;
}

// Opens the form and hands `read` the first LIST of type `listType` inside it.
inline bool ReadFirstList(const std::string& path, FOURCC listType, const std::function<void(HMMIO, MMCKINFO&)>& read)
{
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    if (!h)
        return false;
    MMCKINFO form{}, list{};
    form.fccType = Id4("DLS ");
    list.fccType = listType;
    bool found = mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR &&
                 mmioDescend(h, &list, &form, MMIO_FINDLIST) == MMSYSERR_NOERROR;
    if (found)
        read(h, list);
    mmioClose(h);
    return found;
}

// The data of the first chunk with this id (searching the raw bytes from `from`).
inline Bytes ChunkData(const Bytes& file, const char (&id)[5], std::size_t from = 0)
{
    for (std::size_t i = from; i + 8 <= file.size(); ++i) {
        if (std::memcmp(&file[i], id, 4) == 0) {
            const std::uint32_t size = file[i + 4] | (file[i + 5] << 8) | (file[i + 6] << 16) |
                                       (static_cast<std::uint32_t>(file[i + 7]) << 24);
            if (i + 8 + size <= file.size())
                return Bytes(file.begin() + static_cast<long>(i + 8), file.begin() + static_cast<long>(i + 8 + size));
        }
    }
    return {};
}

inline std::uint32_t LE32(const Bytes& b, std::size_t off)
{
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

template <typename T>
Bytes BytesOf(const T& value)
{
    Bytes out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

}  // namespace voxtest
