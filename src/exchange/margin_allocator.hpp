#pragma once
// The running margin reservation of one live session, per exchange. Every entry reserves
// the per-trade margin of the day's basis (basis figure × trade weight); an entry that
// would take the exchange's reservation above its basis is refused, so announcements that
// arrive close together never commit more than the day's basis. Reservations live in
// memory only: a new allocator starts with none.
//
// Thread-safe: allocate, release and reserved_total may be called from any thread (the
// executor's scheduler reserves, its reconciliation releases).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/daily_trade_basis.hpp"

namespace kestovan::exchange {

class MarginAllocator {
 public:
  // The basis and the weight's share (as parse_weight_pct reads the chosen label; none: no
  // margin at all) are kept as given for the allocator's whole life, but for figures that
  // were missing and are read again.
  MarginAllocator(DailyTradeBasis basis, std::optional<double> weight_share);
  MarginAllocator(const MarginAllocator&) = delete;
  MarginAllocator& operator=(const MarginAllocator&) = delete;

  DailyTradeBasis basis() const;
  std::optional<double> weight_share() const { return weight_share_; }
  // Gives an exchange that has no figure yet the available USDT read now (a balance request
  // that failed at capture); a figure already there stays as it is.
  void set_figure(settings::Exchange exchange, double available);

  // Reserves and returns the per-trade margin in USDT; absent (nothing reserved) when the
  // exchange has no margin or the reservation would exceed its basis.
  std::optional<double> allocate(settings::Exchange exchange);
  // Holds an amount already in use (a position taken back from a previous run): never
  // refused, whatever the basis says.
  void reserve(settings::Exchange exchange, double amount);
  // Gives back a reserved amount; an amount not above 0 does nothing, and the reservation
  // never goes below 0.
  void release(settings::Exchange exchange, double amount);
  // USDT reserved on the exchange now (0 when none).
  double reserved_total(settings::Exchange exchange) const;

 private:
  DailyTradeBasis basis_;  // under mutex_
  const std::optional<double> weight_share_;
  mutable std::mutex mutex_;
  std::map<settings::Exchange, double> reservations_;
};

}  // namespace kestovan::exchange
