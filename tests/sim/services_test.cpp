/*
 * Checks the request log cap of the simulated services: with keep_requests(4), nine paged Bithumb
 * notice requests leave at most four entries with the newest last, while the board request count
 * keeps growing.
 */
#include "simulator/services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http.hpp"

namespace kestovan::sim {
namespace {

TEST(Services, ALongRunKeepsOnlyTheLatestRequestsAndStillCountsTheBoards) {
  Services services("1:token");
  services.keep_requests(4);
  core::HttpSession session;
  for (int page = 1; page <= 9; ++page) {
    session.get(services.bithumb.base_url() + "/notice", {{"category", "5"}, {"page", std::to_string(page)}});
    const auto kept = services.bithumb.requests();
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), 4u);
    EXPECT_EQ(kept.back().param("page"), std::to_string(page));
  }
  EXPECT_GT(services.board_requests(), 0u);
}

}  // namespace
}  // namespace kestovan::sim
