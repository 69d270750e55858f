#include "core/endpoints.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestovan::core {
namespace {

using test_support::TempDir;
using test_support::write_text;

TEST(Endpoints, DefaultsAreTheRealHttpsHosts) {
  const EndpointsLoad load = load_endpoints({});
  EXPECT_EQ(load.endpoints.bithumb_notice, "https://feed.bithumb.com");
  EXPECT_EQ(load.endpoints.gate, "https://api.gateio.ws/api/v4");
  EXPECT_EQ(load.endpoints.telegram, "https://api.telegram.org");
  EXPECT_TRUE(load.warnings.empty());
}

TEST(Endpoints, LaterFilesOverrideEarlierOnesKeyByKey) {
  TempDir dir;
  write_text(dir / "state.json", R"({"bithumb_notice": "http://127.0.0.1:9001/", "gate": "http://127.0.0.1:9002"})");
  write_text(dir / "env.json", R"({"gate": "http://127.0.0.1:9003/api/v4", "bybit": "http://127.0.0.1:9004",
                                  "nonsense": "http://x", "telegram": "ftp://host", "upbit_api": 5})");
  const EndpointsLoad load = load_endpoints({dir / "state.json", dir / "missing.json", dir / "env.json"});
  EXPECT_EQ(load.endpoints.bithumb_notice, "http://127.0.0.1:9001");
  EXPECT_EQ(load.endpoints.gate, "http://127.0.0.1:9003/api/v4");
  EXPECT_EQ(load.endpoints.bybit_public, "http://127.0.0.1:9004");
  EXPECT_EQ(load.endpoints.bybit_private, "http://127.0.0.1:9004");
  EXPECT_EQ(load.endpoints.telegram, "https://api.telegram.org");
  EXPECT_EQ(load.endpoints.upbit_api, "https://api-manager.upbit.com");
  EXPECT_EQ(load.warnings.size(), 3u);  // unknown key, non-http URL, non-text value
}

TEST(Endpoints, AFileThatIsNoJsonObjectIsIgnoredWithAWarning) {
  TempDir dir;
  write_text(dir / "bad.json", "[1, 2");
  const EndpointsLoad load = load_endpoints({dir / "bad.json"});
  EXPECT_EQ(load.endpoints.bitget_public, "https://api.bitget.com");
  ASSERT_EQ(load.warnings.size(), 1u);
}

TEST(Endpoints, WrittenEndpointsReadBackAsThemselves) {
  TempDir dir;
  Endpoints endpoints;
  endpoints.bitget_public = "http://127.0.0.1:9001";
  endpoints.bitget_private = "http://127.0.0.1:9002";
  endpoints.gate_futures = "http://127.0.0.1:9003/api/v4";
  endpoints.telegram = "http://127.0.0.1:9004";
  write_text(dir / "endpoints.json", endpoints_json(endpoints).dump());
  const EndpointsLoad load = load_endpoints({dir / "endpoints.json"});
  EXPECT_EQ(load.endpoints, endpoints);
  EXPECT_TRUE(load.warnings.empty());
  EXPECT_EQ(endpoints_json(endpoints).size(), 11u);
}

}  // namespace
}  // namespace kestovan::core
