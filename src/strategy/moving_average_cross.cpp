#include "strategy/moving_average_cross.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace kestovan::strategy {

std::optional<core::DateTime> find_death_cross(std::span<const market::Candle> candles, core::DateTime scan_start,
                                               core::DateTime scan_end, int fast, int slow) {
  if (fast < 1 || slow < 1 || candles.size() < static_cast<std::size_t>(slow) + 1) return std::nullopt;
  // Each average sums its own window in order, so two windows of equal closes always give
  // equal averages; running totals would carry rounding noise from earlier candles and make
  // a flat market look like a cross.
  auto average = [&](std::size_t i, int period) {
    double sum = 0.0;
    for (std::size_t k = i + 1 - static_cast<std::size_t>(period); k <= i; ++k) sum += candles[k].close;
    return sum / period;
  };
  const std::size_t longest = static_cast<std::size_t>(std::max(fast, slow));
  // The averages at the last position computed, reused as "i - 1" by the next one.
  std::size_t last = 0;
  std::pair<double, double> at_last{};
  for (std::size_t i = static_cast<std::size_t>(slow); i < candles.size(); ++i) {
    if (candles[i].time < scan_start) continue;
    if (candles[i].time > scan_end) break;
    if (i < longest) continue;  // an average at i - 1 does not exist yet
    const auto before = last == i - 1 ? at_last : std::pair{average(i - 1, fast), average(i - 1, slow)};
    at_last = {average(i, fast), average(i, slow)};
    last = i;
    if (before.first >= before.second && at_last.first < at_last.second) return candles[i].time;
  }
  return std::nullopt;
}

}  // namespace kestovan::strategy
