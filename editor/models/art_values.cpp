#include "editor/models/art_values.h"

#include <cmath>
#include <cstdint>

namespace orbiedit {

double RoundToDecimals(double x, int n) {
  double scale = 1.0;
  for (int i = 0; i < n; ++i) scale *= 10.0;
  const double scaled = std::fabs(x) * scale + 0.50000001;
  // Held in 64 bits: the unbounded LFO depths overflow 32. Beyond 2^62 a double has no
  // fraction left to round.
  if (!(scaled < 4611686018427387904.0)) return x;
  const double magnitude = static_cast<double>(static_cast<std::int64_t>(scaled)) / scale;
  return x < 0 ? -magnitude : magnitude;
}

}  // namespace orbiedit
