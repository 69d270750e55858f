#include "exchange/margin_allocator.hpp"

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestovan::exchange {
namespace {

using Figures = std::vector<std::pair<std::string, double>>;

DailyTradeBasis basis_of(Figures figures) { return {"2024-06-21", "2024-06-21 00:30:00", std::move(figures)}; }

TEST(MarginAllocator, HalfWeightFitsTwiceUntilReleased) {
  MarginAllocator allocator(basis_of({{"bybit", 100.0}}), "50%");
  EXPECT_EQ(allocator.allocate("bybit"), 50.0);
  EXPECT_EQ(allocator.allocate("bybit"), 50.0);
  EXPECT_EQ(allocator.allocate("bybit"), std::nullopt);
  EXPECT_EQ(allocator.reserved_total("bybit"), 100.0);

  allocator.release("bybit", 50.0);
  EXPECT_EQ(allocator.reserved_total("bybit"), 50.0);
  EXPECT_EQ(allocator.allocate("bybit"), 50.0);
  EXPECT_EQ(allocator.allocate("bybit"), std::nullopt);
}

TEST(MarginAllocator, RefusalReservesNothing) {
  MarginAllocator allocator(basis_of({{"bybit", 100.0}}), "30%");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(allocator.allocate("bybit"), 30.0);
  EXPECT_EQ(allocator.allocate("bybit"), std::nullopt);  // 120 > 100
  EXPECT_EQ(allocator.allocate("bybit"), std::nullopt);
  EXPECT_EQ(allocator.reserved_total("bybit"), 90.0);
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
      {"10%", 100.0, 10.0, 10}, {"10%", 123.45, 12.345, 10}, {"10%", 100.1, 10.01, 10}, {"10%", 0.3, 0.03, 10},
      {"30%", 100.0, 30.0, 3},  {"30%", 33.33, 9.999, 3},    {"50%", 1234.5678, 617.2839, 2},
      {"70%", 100.0, 70.0, 1},  {"70%", 0.3333, 0.2333, 1},
  };
  for (const auto& c : cases) {
    MarginAllocator allocator(basis_of({{"gate", c.figure}}), c.weight);
    int granted = 0;
    while (const auto margin = allocator.allocate("gate")) {
      EXPECT_EQ(*margin, c.margin) << c.weight << " of " << c.figure;
      if (++granted > 20) break;
    }
    EXPECT_EQ(granted, c.fits) << c.weight << " of " << c.figure;
    EXPECT_LE(allocator.reserved_total("gate"), c.figure + 1e-9) << c.weight << " of " << c.figure;
  }
}

TEST(MarginAllocator, NothingIsReservedWithoutABasisFigureOrAKnownWeight) {
  MarginAllocator unknown_weight(basis_of({{"bybit", 100.0}}), "25%");
  EXPECT_EQ(unknown_weight.allocate("bybit"), std::nullopt);
  EXPECT_EQ(unknown_weight.reserved_total("bybit"), 0.0);

  MarginAllocator allocator(basis_of({{"bitget", 0.0}, {"bybit", 100.0}}), " 30% ");
  EXPECT_EQ(allocator.allocate("bitget"), std::nullopt);
  EXPECT_EQ(allocator.allocate("gate"), std::nullopt);
  EXPECT_EQ(allocator.allocate("bybit"), 30.0);
  EXPECT_EQ(allocator.reserved_total("gate"), 0.0);
}

TEST(MarginAllocator, ExchangesAreReservedSeparately) {
  MarginAllocator allocator(basis_of({{"bitget", 200.0}, {"bybit", 100.0}}), "70%");
  EXPECT_EQ(allocator.allocate("bybit"), 70.0);
  EXPECT_EQ(allocator.allocate("bybit"), std::nullopt);
  EXPECT_EQ(allocator.allocate("bitget"), 140.0);
  EXPECT_EQ(allocator.reserved_total("bybit"), 70.0);
  EXPECT_EQ(allocator.reserved_total("bitget"), 140.0);
}

TEST(MarginAllocator, ReleaseNeverGoesBelowZeroAndIgnoresNonPositiveAmounts) {
  MarginAllocator allocator(basis_of({{"bybit", 100.0}}), "30%");
  allocator.allocate("bybit");
  allocator.allocate("bybit");
  for (const double amount : {0.0, -30.0, std::numeric_limits<double>::quiet_NaN()}) {
    allocator.release("bybit", amount);
    EXPECT_EQ(allocator.reserved_total("bybit"), 60.0) << amount;
  }
  allocator.release("bybit", 12.34567);
  EXPECT_EQ(allocator.reserved_total("bybit"), 47.6543);
  allocator.release("bybit", 500.0);
  EXPECT_EQ(allocator.reserved_total("bybit"), 0.0);
  allocator.release("gate", 10.0);  // never reserved
  EXPECT_EQ(allocator.reserved_total("gate"), 0.0);
  EXPECT_EQ(allocator.allocate("gate"), std::nullopt);
}

TEST(MarginAllocator, KeepsTheBasisAndWeightItWasGiven) {
  const DailyTradeBasis basis = basis_of({{"gate", 42.0}});
  MarginAllocator allocator(basis, "10%");
  EXPECT_EQ(allocator.basis(), basis);
  EXPECT_EQ(allocator.weight_label(), "10%");
}

// Scheduler and reconciliation threads reserve and release at once: at no moment may more
// entries hold margin than fit into the basis, and every release must be accounted for.
TEST(MarginAllocatorThreads, ConcurrentAllocateAndReleaseNeverExceedTheBasis) {
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 20000;
  constexpr int FITS = 10;  // 10 % of the basis
  MarginAllocator allocator(basis_of({{"bitget", 500.0}, {"bybit", 123.45}}), "10%");

  std::atomic<int> held[2]{0, 0};
  std::atomic<int> most_held{0};
  std::atomic<int> granted{0};
  std::atomic<bool> over_basis{false};
  std::atomic<bool> stop{false};
  const char* exchanges[2] = {"bitget", "bybit"};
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
  EXPECT_EQ(allocator.reserved_total("bitget"), 0.0);
  EXPECT_EQ(allocator.reserved_total("bybit"), 0.0);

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
        if (allocator.allocate("bybit")) ++second_round;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(second_round.load(), FITS);
  EXPECT_EQ(allocator.reserved_total("bybit"), 123.45);
}

}  // namespace
}  // namespace kestovan::exchange
