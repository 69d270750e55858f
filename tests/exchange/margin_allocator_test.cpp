#include "exchange/margin_allocator.hpp"

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestovan::exchange {
namespace {

using Figures = std::vector<std::pair<Exchange, double>>;

DailyTradeBasis basis_of(Figures figures) { return {"2024-06-21", "2024-06-21 00:30:00", std::move(figures)}; }

TEST(MarginAllocator, HalfWeightFitsTwiceUntilReleased) {
  MarginAllocator allocator(basis_of({{Exchange::BYBIT, 100.0}}), parse_weight_pct("50%"));
  EXPECT_EQ(allocator.allocate(Exchange::BYBIT), 50.0);
  EXPECT_EQ(allocator.allocate(Exchange::BYBIT), 50.0);
  EXPECT_EQ(allocator.allocate(Exchange::BYBIT), std::nullopt);
  EXPECT_EQ(allocator.reserved_total(Exchange::BYBIT), 100.0);

  allocator.release(Exchange::BYBIT, 50.0);
  EXPECT_EQ(allocator.reserved_total(Exchange::BYBIT), 50.0);
  EXPECT_EQ(allocator.allocate(Exchange::BYBIT), 50.0);
  EXPECT_EQ(allocator.allocate(Exchange::BYBIT), std::nullopt);
}

TEST(MarginAllocator, RefusalReservesNothing) {
  MarginAllocator allocator(basis_of({{Exchange::BYBIT, 100.0}}), parse_weight_pct("30%"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(allocator.allocate(Exchange::BYBIT), 30.0);
  EXPECT_EQ(allocator.allocate(Exchange::BYBIT), std::nullopt);  // 120 > 100
  EXPECT_EQ(allocator.allocate(Exchange::BYBIT), std::nullopt);
  EXPECT_EQ(allocator.reserved_total(Exchange::BYBIT), 90.0);
}

// The weight fixes how many entries fit, also for figures whose shares are not exact in
// binary (the last one must not be refused for rounding noise).
TEST(MarginAllocator, WeightFixesHowManyEntriesFit) {
  const struct {
    const char* weight;
    double figure;
    double margin;
    int fits;
  } cases[] = {
      {"10%", 100.0, 10.0, 10},        {"10%", 123.45, 12.345, 10}, {"10%", 100.1, 10.01, 10},
      {"10%", 0.3, 0.03, 10},          {"30%", 100.0, 30.0, 3},     {"30%", 33.33, 9.999, 3},
      {"50%", 1234.5678, 617.2839, 2}, {"70%", 100.0, 70.0, 1},     {"70%", 0.3333, 0.2333, 1},
  };
  for (const auto& c : cases) {
    MarginAllocator allocator(basis_of({{Exchange::GATE, c.figure}}), parse_weight_pct(c.weight));
    int granted = 0;
    while (const auto margin = allocator.allocate(Exchange::GATE)) {
      EXPECT_EQ(*margin, c.margin) << c.weight << " of " << c.figure;
      if (++granted > 20) break;
    }
    EXPECT_EQ(granted, c.fits) << c.weight << " of " << c.figure;
    EXPECT_LE(allocator.reserved_total(Exchange::GATE), c.figure + 1e-9) << c.weight << " of " << c.figure;
  }
}

TEST(MarginAllocator, NothingIsReservedWithoutABasisFigureOrAKnownWeight) {
  MarginAllocator unknown_weight(basis_of({{Exchange::BYBIT, 100.0}}), parse_weight_pct("25%"));
  EXPECT_EQ(unknown_weight.allocate(Exchange::BYBIT), std::nullopt);
  EXPECT_EQ(unknown_weight.reserved_total(Exchange::BYBIT), 0.0);

  MarginAllocator allocator(basis_of({{Exchange::BITGET, 0.0}, {Exchange::BYBIT, 100.0}}), parse_weight_pct(" 30% "));
  EXPECT_EQ(allocator.allocate(Exchange::BITGET), std::nullopt);
  EXPECT_EQ(allocator.allocate(Exchange::GATE), std::nullopt);
  EXPECT_EQ(allocator.allocate(Exchange::BYBIT), 30.0);
  EXPECT_EQ(allocator.reserved_total(Exchange::GATE), 0.0);
}

TEST(MarginAllocator, ExchangesAreReservedSeparately) {
  MarginAllocator allocator(basis_of({{Exchange::BITGET, 200.0}, {Exchange::BYBIT, 100.0}}), parse_weight_pct("70%"));
  EXPECT_EQ(allocator.allocate(Exchange::BYBIT), 70.0);
  EXPECT_EQ(allocator.allocate(Exchange::BYBIT), std::nullopt);
  EXPECT_EQ(allocator.allocate(Exchange::BITGET), 140.0);
  EXPECT_EQ(allocator.reserved_total(Exchange::BYBIT), 70.0);
  EXPECT_EQ(allocator.reserved_total(Exchange::BITGET), 140.0);
}

TEST(MarginAllocator, ReleaseNeverGoesBelowZeroAndIgnoresNonPositiveAmounts) {
  MarginAllocator allocator(basis_of({{Exchange::BYBIT, 100.0}}), parse_weight_pct("30%"));
  allocator.allocate(Exchange::BYBIT);
  allocator.allocate(Exchange::BYBIT);
  for (const double amount : {0.0, -30.0, std::numeric_limits<double>::quiet_NaN()}) {
    allocator.release(Exchange::BYBIT, amount);
    EXPECT_EQ(allocator.reserved_total(Exchange::BYBIT), 60.0) << amount;
  }
  allocator.release(Exchange::BYBIT, 12.34567);
  EXPECT_EQ(allocator.reserved_total(Exchange::BYBIT), 47.6543);
  allocator.release(Exchange::BYBIT, 500.0);
  EXPECT_EQ(allocator.reserved_total(Exchange::BYBIT), 0.0);
  allocator.release(Exchange::GATE, 10.0);  // never reserved
  EXPECT_EQ(allocator.reserved_total(Exchange::GATE), 0.0);
  EXPECT_EQ(allocator.allocate(Exchange::GATE), std::nullopt);
}

TEST(MarginAllocator, KeepsTheBasisAndWeightItWasGiven) {
  const DailyTradeBasis basis = basis_of({{Exchange::GATE, 42.0}});
  MarginAllocator allocator(basis, parse_weight_pct("10%"));
  EXPECT_EQ(allocator.basis(), basis);
  EXPECT_EQ(allocator.weight_share(), 0.1);
}

// Scheduler and reconciliation threads reserve and release at once: at no moment may more
// entries hold margin than fit into the basis, and every release must be accounted for.
TEST(MarginAllocatorThreads, ConcurrentAllocateAndReleaseNeverExceedTheBasis) {
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 20000;
  constexpr int FITS = 10;  // 10 % of the basis
  MarginAllocator allocator(basis_of({{Exchange::BITGET, 500.0}, {Exchange::BYBIT, 123.45}}), parse_weight_pct("10%"));

  std::atomic<int> held[2]{0, 0};
  std::atomic<int> most_held{0};
  std::atomic<int> granted{0};
  std::atomic<bool> over_basis{false};
  std::atomic<bool> stop{false};
  const Exchange exchanges[2] = {Exchange::BITGET, Exchange::BYBIT};
  const double figures[2] = {500.0, 123.45};

  std::thread watcher([&] {
    while (!stop.load()) {
      for (int e = 0; e < 2; ++e) {
        if (allocator.reserved_total(exchanges[e]) > figures[e] + 1e-9) over_basis = true;
      }
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < THREADS; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS; ++round) {
        const int e = (t + round) % 2;
        const auto margin = allocator.allocate(exchanges[e]);
        if (!margin) continue;
        ++granted;
        const int now_held = ++held[e];
        int seen = most_held.load();
        while (now_held > seen && !most_held.compare_exchange_weak(seen, now_held)) {
        }
        if (allocator.reserved_total(exchanges[e]) > figures[e] + 1e-9) over_basis = true;
        --held[e];
        allocator.release(exchanges[e], *margin);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  stop = true;
  watcher.join();

  EXPECT_FALSE(over_basis.load());
  EXPECT_LE(most_held.load(), FITS);
  EXPECT_GT(granted.load(), THREADS);
  EXPECT_EQ(allocator.reserved_total(Exchange::BITGET), 0.0);
  EXPECT_EQ(allocator.reserved_total(Exchange::BYBIT), 0.0);

  // Afterwards the whole basis is available again, and threads racing to fill it from the
  // same start get exactly ten entries between them.
  std::atomic<int> second_round{0};
  std::atomic<int> ready{0};
  workers.clear();
  for (int t = 0; t < THREADS; ++t) {
    workers.emplace_back([&] {
      ++ready;
      while (ready.load() < THREADS) {
      }
      for (int i = 0; i < FITS; ++i) {
        if (allocator.allocate(Exchange::BYBIT)) ++second_round;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(second_round.load(), FITS);
  EXPECT_EQ(allocator.reserved_total(Exchange::BYBIT), 123.45);
}

}  // namespace
}  // namespace kestovan::exchange
