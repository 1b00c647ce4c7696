#include "instfile/reformat.h"

// The reducer is not part of this build yet: every reduction fails, so 24-bit waves are
// stored as they are.
int CSampleReformatter::W2416(const char* /*path*/, char* /*dither*/, char* /*token1*/, char* /*token2*/) { return 1; }
