#include "editor/models/art_values.h"

#include <cmath>
#include <cstdint>

namespace orbiedit {

double RoundToDecimals(double x, int n) {
  double scale = 1.0;
  for (int i = 0; i < n; ++i) scale *= 10.0;
  const auto scaled = static_cast<std::int32_t>(std::fabs(x) * scale + 0.50000001);
  const double magnitude = static_cast<double>(scaled) / scale;
  return x < 0 ? -magnitude : magnitude;
}

}  // namespace orbiedit
