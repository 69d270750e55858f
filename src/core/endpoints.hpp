#pragma once
// Base URLs of every outside service. The defaults are the real public hosts. An
// "endpoints.json" in the state directory, then the file named by the environment variable
// KESTOVAN_ENDPOINTS, override them key by key, e.g. {"bitget": "http://127.0.0.1:18080"}.
// Tests and local simulators point them at loopback.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestovan::core {

struct Endpoints {
  std::string bithumb_notice = "https://feed.bithumb.com";
  std::string upbit_api = "https://api-manager.upbit.com";
  std::string upbit_web = "https://upbit.com";
  std::string binance_web = "https://www.binance.com";
  std::string bitget_public = "https://api.bitget.com";
  std::string bitget_private = "https://api.bitget.com";
  std::string bybit_public = "https://api.bybit.com";
  std::string bybit_private = "https://api.bybit.com";
  std::string gate = "https://api.gateio.ws/api/v4";
  std::string gate_futures = "https://fx-api.gateio.ws/api/v4";
  std::string telegram = "https://api.telegram.org";

  bool operator==(const Endpoints&) const = default;
};

inline constexpr const char* ENDPOINTS_FILE_NAME = "endpoints.json";
inline constexpr const char* ENDPOINTS_ENV = "KESTOVAN_ENDPOINTS";

struct EndpointsLoad {
  Endpoints endpoints;
  std::vector<std::string> warnings;  // unreadable files, unknown keys, values that are no URL
};

// Defaults, overridden by each existing file in turn. A key that is no endpoint name or a
// value that does not start with http:// or https:// is skipped with a warning; a trailing
// "/" is removed.
EndpointsLoad load_endpoints(const std::vector<std::filesystem::path>& override_files);
// Every endpoint under its own key ("bitget_public", "bitget_private", …), in the order of
// the record: what load_endpoints reads back as these endpoints.
nlohmann::ordered_json endpoints_json(const Endpoints& endpoints);

}  // namespace kestovan::core
