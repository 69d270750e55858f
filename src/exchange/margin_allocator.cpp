#include "exchange/margin_allocator.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"

namespace kestovan::exchange {

namespace {

// Rounding noise of the 4-decimal reservations must not refuse the last entry that fits.
constexpr double RESERVATION_TOLERANCE = 1e-9;

}  // namespace

MarginAllocator::MarginAllocator(DailyTradeBasis basis, std::optional<double> weight_share)
    : basis_(std::move(basis)), weight_share_(weight_share) {}

DailyTradeBasis MarginAllocator::basis() const {
  std::lock_guard lock(mutex_);
  return basis_;
}

void MarginAllocator::set_figure(settings::Exchange exchange, double available) {
  std::lock_guard lock(mutex_);
  if (basis_.figure(exchange)) return;
  basis_.exchanges.emplace_back(exchange, available);
  std::sort(basis_.exchanges.begin(), basis_.exchanges.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<double> MarginAllocator::allocate(settings::Exchange exchange) {
  std::lock_guard lock(mutex_);
  const auto margin = margin_from_basis(basis_, exchange, weight_share_);
  if (!margin || !(*margin > 0.0)) return std::nullopt;
  const auto found = reservations_.find(exchange);
  const double used = found == reservations_.end() ? 0.0 : found->second;
  const double total = basis_.figure(exchange).value_or(0.0);
  if (used + *margin > total + RESERVATION_TOLERANCE) return std::nullopt;
  const double reserved = core::round_to_decimals(used + *margin, 4);
  if (found == reservations_.end()) {
    reservations_.emplace(exchange, reserved);
  } else {
    found->second = reserved;
  }
  return margin;
}

void MarginAllocator::reserve(settings::Exchange exchange, double amount) {
  if (!(amount > 0.0)) return;
  std::lock_guard lock(mutex_);
  reservations_[exchange] = core::round_to_decimals(reservations_[exchange] + amount, 4);
}

void MarginAllocator::release(settings::Exchange exchange, double amount) {
  if (!(amount > 0.0)) return;
  std::lock_guard lock(mutex_);
  const auto found = reservations_.find(exchange);
  const double used = found == reservations_.end() ? 0.0 : found->second;
  const double remaining = std::max(0.0, core::round_to_decimals(used - amount, 4));
  if (found == reservations_.end()) {
    reservations_.emplace(exchange, remaining);
  } else {
    found->second = remaining;
  }
}

double MarginAllocator::reserved_total(settings::Exchange exchange) const {
  std::lock_guard lock(mutex_);
  const auto found = reservations_.find(exchange);
  return found == reservations_.end() ? 0.0 : found->second;
}

}  // namespace kestovan::exchange
