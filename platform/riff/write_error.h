// The reason a write through the RIFF layer failed, for the caller that reports it.
#pragma once

#include "platform/riff/riff.h"

namespace orbi::riff {

// The errno that this thread's latest failed write, flush, size change, rename or close
// through this layer met, kept until the next failure or clear; 0 when none failed since
// ClearLastWriteError. A caller that reports a failed save names this reason: errno itself
// has long been changed by the calls made since.
int LastWriteError();
void ClearLastWriteError();

// A write through the stream failed since it was opened (its reason: LastWriteError).
bool StreamWriteFailed(HMMIO h);

}  // namespace orbi::riff
