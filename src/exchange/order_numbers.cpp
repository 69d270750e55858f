#include "exchange/order_numbers.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"

namespace kestovan::exchange {

std::string fmt_num(double value) {
  std::string text = fmt::format("{:.8f}", value);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text.empty() || text == "-0") return "0";
  return text;
}

int step_decimals(double step) {
  if (!(step < 1.0)) return 0;
  std::string text = fmt::format("{:.12f}", step);
  while (!text.empty() && text.back() == '0') text.pop_back();
  const auto point = text.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

double round_down(double value, double step) {
  if (!(step > 0.0)) return value;
  const double units = std::floor(value / step + 1e-12);
  return core::round_to_decimals(units * step, step_decimals(step));
}

double round_to_step(double value, double step) {
  if (!(step > 0.0)) return value;
  const double units = std::nearbyint(value / step);  // the default mode: halves to even
  return core::round_to_decimals(units * step, step_decimals(step));
}

}  // namespace kestovan::exchange
