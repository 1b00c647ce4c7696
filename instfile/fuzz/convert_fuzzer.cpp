// Fuzzes what the converter programs and the reducer read from a wave's copy: every input
// goes through the 24-to-16-bit reducer, both decompressors and both compressors, and
// straight into the packet decoder. A file that compresses must decompress to the same
// samples.
#include <cstdint>
#include <string>
#include <vector>

#include "instfile/converters/convert.h"
#include "instfile/converters/dxlcodec.h"
#include "instfile/converters/wavimage.h"
#include "instfile/fuzz/fuzz_input.h"

namespace {

std::string g_dir;

std::vector<std::uint8_t> DataOf(const std::string& path)
{
    vox::wav::Image image;
    if (!vox::wav::Read(path, image))
        std::abort();
    const vox::wav::Chunk* data = image.Find("data");
    return data ? data->body : std::vector<std::uint8_t>{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = MakeFuzzScratch("convert-fuzz", IDOK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in = g_dir + "/in.wav";
    if (!WriteFuzzInput(in, data, size))
        return 0;

    std::string dither = size && (data[size - 1] & 1) ? "1" : "0";
    std::string t1 = kW2416Token1, t2 = kW2416Token2;
    CSampleReformatter().W2416(in.c_str(), dither.data(), t1.data(), t2.data());
    vox::convert::CompressedToPcm(in, 16);
    vox::convert::CompressedToPcm(in, 24);
    vox::convert::PcmToCompressed(in, 24, 18);
    if (vox::convert::PcmToCompressed(in, 16, 16) == kConverterExitOk) {
        const std::vector<std::uint8_t> original = DataOf(in);
        const std::string dxl = g_dir + "/in.dxl";
        if (vox::convert::CompressedToPcm(dxl, 16) != kConverterExitOk)
            std::abort();
        std::vector<std::uint8_t> back = DataOf(g_dir + "/in.wav");
        // Bytes of a partial last frame are not samples.
        if (back.size() > original.size() || !std::equal(back.begin(), back.end(), original.begin()))
            std::abort();
    }

    // The input as a "kxav" block and a packet stream.
    if (size > vox::dxl::kKxavBytes) {
        std::vector<std::int16_t> samples;
        for (int channels : {1, 2})
            vox::dxl::Decode(data + vox::dxl::kKxavBytes, size - vox::dxl::kKxavBytes, data, vox::dxl::kKxavBytes,
                             channels, samples);
    }
    return 0;
}
