#include "instfile/dlsart.h"

// The condition evaluator of "cdl " chunks is not part of this build yet: until it is,
// every condition holds, so each guarded list is read as if it carried no condition.
int EvaluateCdlChunk(HMMIO /*h*/, DWORD /*chunkSize*/) { return 1; }
