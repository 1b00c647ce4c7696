// The work of the compressing and decompressing converter programs (WDXL16, WDXL24,
// DXLW16, DXLW24). Results are the programs' exit codes (reformat.h).
#pragma once

#include <string>

namespace vox::convert {

// PCM ".wav" of `bits` (16 or 24) to the compressed form, written to the path with its
// extension replaced by ".dxl". 24-bit data is kept to `keptBits` (24, 20 or 18) and can
// be carried only when the bits that remain below the top 16 are all 0; otherwise, and
// for another width, a compressed source or a wave with loops: kConverterExitUnsupported.
int PcmToCompressed(const std::string& path, int bits, int keptBits);

// The compressed form of `bits` (16 or 24) back to PCM ".wav" beside it; another width
// or an uncompressed source: kConverterExitUnsupported.
int CompressedToPcm(const std::string& path, int bits);

}  // namespace vox::convert
