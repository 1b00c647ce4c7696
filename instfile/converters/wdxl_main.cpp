// WDXL16 <path> <token 1> <token 2>
// WDXL24 <path> <mode 3|1|2> <flag 0|1> <token 1> <token 2>
// PCM ".wav" to the compressed form "<name>.dxl" (WDXL24 keeps 24, 20 or 18 bits by mode).
#include <cstring>

#include "instfile/converters/convert.h"
#include "instfile/reformat.h"

int main(int argc, char** argv)
{
#if VOX_CONVERTER_BITS == 16
    if (argc != 4 || !vox::TokenMatches(kWDXL16Token, argv[2], argv[3]))
        return kConverterExitFailed;
    return vox::convert::PcmToCompressed(argv[1], 16, 16);
#else
    if (argc != 6 || !vox::TokenMatches(kWDXL24Token, argv[4], argv[5]))
        return kConverterExitFailed;
    const int kept = !std::strcmp(argv[2], "3") ? 24 : !std::strcmp(argv[2], "1") ? 20 : !std::strcmp(argv[2], "2") ? 18 : 0;
    if (!kept || (std::strcmp(argv[3], "0") != 0 && std::strcmp(argv[3], "1") != 0))
        return kConverterExitFailed;
    return vox::convert::PcmToCompressed(argv[1], 24, kept);
#endif
}
