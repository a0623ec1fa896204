#include "modules/shared/swing.h"

#include <cmath>

namespace modules {

namespace {

bool Warps(double period, double amount) {
  return period > 0.0 && std::isfinite(period) && amount > 0.0 && amount < 1.0;
}

// The start of t's period and the fraction of the period before t, kept in 0..1 where rounding
// would step over an end (both ends map to themselves, so the warp stays continuous there).
struct PeriodPosition {
  double start;
  double fraction;
};

PeriodPosition PositionIn(double t, double period) {
  const double start = std::floor(t / period) * period;
  double fraction = (t - start) / period;
  if (fraction < 0.0) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  return {start, fraction};
}

}  // namespace

double SwingTime(double t, double period, double amount) {
  if (!Warps(period, amount) || !std::isfinite(t)) return t;
  const PeriodPosition p = PositionIn(t, period);
  const double q = p.fraction < 0.5 ? 2.0 * amount * p.fraction
                                    : 1.0 - 2.0 * (1.0 - amount) * (1.0 - p.fraction);
  return p.start + q * period;
}

double UnswingTime(double t, double period, double amount) {
  if (!Warps(period, amount) || !std::isfinite(t)) return t;
  const PeriodPosition p = PositionIn(t, period);
  const double q = p.fraction < amount ? 0.5 * p.fraction / amount
                                       : 1.0 - 0.5 * (1.0 - p.fraction) / (1.0 - amount);
  return p.start + q * period;
}

}  // namespace modules
