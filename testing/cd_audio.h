// Audio discs for the simulated drives of testing/scsi_disc.h: tracks laid end to end from
// LBA 0, their sectors generated (16-bit stereo frames that differ in every sector and
// frame), and what a wave file of a track must hold. Header only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/scsi_disc.h"

namespace orbi::testing::cd {

// The generated frames of one raw sector: 588 frames of left and right 16-bit samples.
inline void GenerateSector(std::uint32_t lba, std::uint8_t* sector)
{
    for (std::uint32_t f = 0; f < 588; ++f) {
        const auto left = static_cast<std::uint16_t>(lba * 588 + f);
        const auto right = static_cast<std::uint16_t>(~left ^ (lba >> 3));
        std::uint8_t* p = sector + f * 4;
        p[0] = static_cast<std::uint8_t>(left);
        p[1] = static_cast<std::uint8_t>(left >> 8);
        p[2] = static_cast<std::uint8_t>(right);
        p[3] = static_cast<std::uint8_t>(right >> 8);
    }
}

// The bytes of sectors [start, start + count).
inline std::string GeneratedBytes(std::uint32_t start, std::uint32_t count)
{
    std::string bytes(std::size_t{count} * scsi::Disc::kRawSector, '\0');
    for (std::uint32_t i = 0; i < count; ++i)
        GenerateSector(start + i, reinterpret_cast<std::uint8_t*>(bytes.data()) + std::size_t{i} * scsi::Disc::kRawSector);
    return bytes;
}

// Puts tracks of these lengths (sectors) into the disc, the first `dataTracks` of them data
// tracks, and the generated frames under them; the start LBA of each track.
inline std::vector<std::uint32_t> InsertAudio(scsi::Disc& disc, const std::vector<std::uint32_t>& lengths,
                                              int dataTracks = 0)
{
    std::vector<scsi::TocTrack> toc;
    std::vector<std::uint32_t> starts;
    std::uint32_t lba = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        toc.push_back({static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(static_cast<int>(i) < dataTracks ? 4 : 0),
                       lba});
        starts.push_back(lba);
        lba += lengths[i];
    }
    disc.SetToc(toc, lba);
    disc.InsertRaw("", GenerateSector);
    return starts;
}

// Little-endian fields of a byte string.
inline std::uint32_t Le32At(const std::string& b, std::size_t at)
{
    return std::uint32_t{static_cast<std::uint8_t>(b[at])} | std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(b[at + 2])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(b[at + 3])} << 24;
}
inline std::uint16_t Le16At(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Checks a wave file's 44-byte header field by field against the table of a 16-bit stereo
// 44,100 Hz PCM file of `dataBytes`; the fields that differ, empty when none.
inline std::string WaveHeaderMismatch(const std::string& file, std::uint32_t dataBytes)
{
    if (file.size() < 44)
        return "no header";
    std::string wrong;
    auto text = [&](std::size_t at, const char* want, const char* field) {
        if (file.compare(at, 4, want) != 0)
            wrong += std::string(field) + " ";
    };
    auto number = [&](std::uint32_t got, std::uint32_t want, const char* field) {
        if (got != want)
            wrong += std::string(field) + "=" + std::to_string(got) + " ";
    };
    text(0, "RIFF", "riff");
    number(Le32At(file, 4), dataBytes + 36, "riffSize");
    text(8, "WAVE", "wave");
    text(12, "fmt ", "fmt");
    number(Le32At(file, 16), 16, "fmtSize");
    number(Le16At(file, 20), 1, "format");
    number(Le16At(file, 22), 2, "channels");
    number(Le32At(file, 24), 44100, "rate");
    number(Le32At(file, 28), 176400, "bytesPerSecond");
    number(Le16At(file, 32), 4, "blockAlign");
    number(Le16At(file, 34), 16, "bits");
    text(36, "data", "data");
    number(Le32At(file, 40), dataBytes, "dataSize");
    return wrong;
}

}  // namespace orbi::testing::cd
