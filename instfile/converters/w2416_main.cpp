// W2416 <path> <dither 0|1> <token 1> <token 2>: 24-bit PCM ".wav" to 16-bit "<name>!.wav".
#include "instfile/reformat.h"

int main(int argc, char** argv)
{
    if (argc != 5)
        return kConverterExitFailed;
    return CSampleReformatter().W2416(argv[1], argv[2], argv[3], argv[4]) == 0 ? kConverterExitOk : kConverterExitFailed;
}
