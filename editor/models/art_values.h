#pragma once
// Value helpers the articulation pages and the keyboard graph share.

namespace orbiedit {

// Rounds x to n decimals, halves away from zero: sign(x) * trunc(|x| * 10^n + 0.50000001) / 10^n,
// the scaled value held in 64 bits (values beyond that come back unchanged).
double RoundToDecimals(double x, int n);

}  // namespace orbiedit
