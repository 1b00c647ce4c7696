// DXLW16 / DXLW24 <path> <token 1> <token 2>: the compressed form back to PCM "<name>.wav".
#include "instfile/converters/convert.h"
#include "instfile/reformat.h"

int main(int argc, char** argv)
{
#if VOX_CONVERTER_BITS == 16
    const ConverterToken& token = kDXLW16Token;
#else
    const ConverterToken& token = kDXLW24Token;
#endif
    if (argc != 4 || !vox::TokenMatches(token, argv[2], argv[3]))
        return kConverterExitFailed;
    return vox::convert::CompressedToPcm(argv[1], VOX_CONVERTER_BITS);
}
