// The batched voice loop: the voice loop of a kernel path built for an instruction set
// (kernel_path.h). Voices are taken in batches of up to 32, in voice order:
//   1. each voice's ramps, envelopes and window step (KxVoiceBlockControl), then the plan of
//      its block: the entry's decisions and their effects on the voice, exactly as the
//      reference kernel takes them, and the runs its samples are read in (kernel_reads.h);
//   2. the batch's signals: interpolation many samples per instruction, the voice filter
//      with one voice per vector lane (voices of any filter type share a group; two-stage
//      voices form groups of their own), the float form several samples at a time;
//   3. in voice order, each voice's output stage into its buses or channel buffers, its
//      state stored back and its stream tail.
// The output stage runs in voice order because filtered outputs saturate: a mix of voices
// then sums exactly as the reference loop sums it, and every voice renders as it would alone.
// A voice whose block the batch cannot plan (its reads would need more than eight runs, a
// ring mask that is not a power of two less one, the legacy 2-point kernel) renders through
// its reference kernel at its place in step 3.
//
// Thread: render. noexcept; no allocation, lock or system call (the batch lives on the stack:
// about 30 KiB).
#pragma once

#include "engine/render/kernel_simd.h"
#include "engine/render/kernel_table.h"

namespace orbi::kx {

unsigned KxVoiceLoopBatched(KxBlockFrame& frame, const simd::Kernels& kernels) noexcept;

}  // namespace orbi::kx
