/*
 * Converts a wave file between PCM and the packed form, in memory, and writes the result under a
 * name with another extension. Both directions start with Open, which loads the chunks and checks
 * the format, then replace the body of the "data" chunk and add or remove the "kxav" chunk that
 * describes the packets. Other chunks, "fmt " included, pass through unchanged. Results are exit
 * codes: "failed" for bad arguments, unreadable files or damaged streams, "unsupported" for a wave
 * that is sound but cannot be converted.
 */
#include "instfile/converters/convert.h"

#include <cstdint>
#include <vector>

#include "instfile/converters/dxlcodec.h"
#include "instfile/converters/wavimage.h"
#include "instfile/reformat.h"
#include "platform/riff/riff.h"

using orbi::riff::GetU16;
using orbi::riff::GetU32;

namespace vox::convert {

namespace {

constexpr int kPcmTag = 1;
constexpr std::size_t kFmtBytes = 16;
constexpr std::size_t kSmplLoopCount = 28;  // u32 in the "smpl" header

// data points into image.chunks, so it holds only until a chunk is added or removed; finish using
// it before either.
struct Source {
    wav::Image image;
    wav::Chunk* data = nullptr;
    int channels = 0;
    int blockAlign = 0;
};

// Reads the file and checks what every conversion needs: PCM tag, 1 or 2 channels of
// `bits`, frames of channels x bits / 8 bytes.
int Open(const std::string& path, int bits, Source& src)
{
    if (!wav::Read(path, src.image))
        return kConverterExitFailed;
    const wav::Chunk* fmt = src.image.Find("fmt ");
    src.data = src.image.Find("data");
    if (!fmt || fmt->body.size() < kFmtBytes || !src.data)
        return kConverterExitFailed;
    const std::uint8_t* f = fmt->body.data();
    src.channels = GetU16(f + 2);
    src.blockAlign = GetU16(f + 12);
    // Two channels of 24 bits need a block align of 2 * 24 / 8 = 6. Compressed files pass the same
    // test, because their "fmt " chunk still describes the PCM wave.
    if (GetU16(f) != kPcmTag || (src.channels != 1 && src.channels != 2) || GetU16(f + 14) != bits ||
        src.blockAlign != src.channels * bits / 8)
        return kConverterExitUnsupported;
    return kConverterExitOk;
}

int Sample24(const std::uint8_t* p)
{
    // The 24 bits are shifted to the top of the word and back down so that the sign bit spreads:
    // FF FF FF becomes 0xFFFFFF00 and then -1.
    const std::uint32_t u = p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
    return static_cast<std::int32_t>(u << 8) >> 8;
}

}  // namespace

int PcmToCompressed(const std::string& path, int bits, int keptBits)
{
    if ((bits != 16 && bits != 24) || (bits == 16 && keptBits != 16) ||
        (bits == 24 && keptBits != 24 && keptBits != 20 && keptBits != 18))
        return kConverterExitFailed;
    Source src;
    if (const int rc = Open(path, bits, src); rc != kConverterExitOk)
        return rc;
    // The format tag reads PCM in both forms, so only this chunk tells that the data is already
    // packed.
    if (src.image.Find("kxav"))
        return kConverterExitUnsupported;
    if (const wav::Chunk* smpl = src.image.Find("smpl");
        smpl && smpl->body.size() >= kSmplLoopCount + 4 && GetU32(smpl->body.data() + kSmplLoopCount) != 0)
        return kConverterExitUnsupported;

    // The division drops a partial frame at the end of the data.
    const std::size_t frames = src.data->body.size() / static_cast<std::size_t>(src.blockAlign);
    const std::size_t count = frames * static_cast<std::size_t>(src.channels);
    std::vector<std::int16_t> samples(count);
    const std::uint8_t* in = src.data->body.data();
    if (bits == 16) {
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<std::int16_t>(GetU16(in + 2 * i));
    } else {
        // The bits below the top 16 that the kept width still holds must be 0.
        const int dropped = 24 - keptBits;
        // With keptBits 20, dropped is 4 and the mask 0xF0; with 18 it is 0xC0, and with 24 the
        // whole low byte, 0xFF. Bits under the mask are given up without a test.
        const int mustBeZero = 0xFF & ~((1 << dropped) - 1);
        for (std::size_t i = 0; i < count; ++i) {
            const int x = Sample24(in + 3 * i);
            if ((x & mustBeZero) != 0)
                return kConverterExitUnsupported;
            samples[i] = static_cast<std::int16_t>(x >> 8);
        }
    }
    dxl::Encoded e = dxl::Encode(samples.data(), frames, src.channels, static_cast<std::uint32_t>(keptBits));
    // The body must be replaced before the push_back below, which may move the chunks and leave
    // src.data dangling.
    src.data->body = std::move(e.data);
    wav::Chunk kxav{{'k', 'x', 'a', 'v'}, std::move(e.kxav)};
    src.image.chunks.push_back(std::move(kxav));
    return wav::Write(ConverterOutputName(path, ".dxl"), src.image) ? kConverterExitOk : kConverterExitFailed;
}

int CompressedToPcm(const std::string& path, int bits)
{
    if (bits != 16 && bits != 24)
        return kConverterExitFailed;
    Source src;
    if (const int rc = Open(path, bits, src); rc != kConverterExitOk)
        return rc;
    const wav::Chunk* kxav = src.image.Find("kxav");
    if (!kxav)
        return kConverterExitUnsupported;
    std::vector<std::int16_t> samples;
    if (!dxl::Decode(src.data->body.data(), src.data->body.size(), kxav->body.data(), kxav->body.size(), src.channels,
                     samples))
        return kConverterExitFailed;
    std::vector<std::uint8_t> pcm;
    pcm.reserve(samples.size() * static_cast<std::size_t>(bits / 8));
    for (const std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        // The low byte that packing left out comes back as 0: sample 0x1234 is written as 00 34
        // 12.
        if (bits == 24)
            pcm.push_back(0);
        pcm.push_back(static_cast<std::uint8_t>(u));
        pcm.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    src.data->body = std::move(pcm);
    // Removal shifts later chunks down, so src.data may name another chunk from here on; the new
    // body is already in place.
    src.image.Remove("kxav");
    return wav::Write(ConverterOutputName(path, ".wav"), src.image) ? kConverterExitOk : kConverterExitFailed;
}

}  // namespace vox::convert
