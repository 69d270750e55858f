#include "core/endpoints.hpp"

#include <fmt/format.h>

#include "core/json_file.hpp"

namespace kestovan::core {

namespace {

struct Field {
  const char* key;
  std::string Endpoints::*member;
};

constexpr Field FIELDS[] = {
    {"bithumb_notice", &Endpoints::bithumb_notice},
    {"upbit_api", &Endpoints::upbit_api},
    {"upbit_web", &Endpoints::upbit_web},
    {"binance_web", &Endpoints::binance_web},
    {"bitget_public", &Endpoints::bitget_public},
    {"bitget_private", &Endpoints::bitget_private},
    {"bybit_public", &Endpoints::bybit_public},
    {"bybit_private", &Endpoints::bybit_private},
    {"gate", &Endpoints::gate},
    {"gate_futures", &Endpoints::gate_futures},
    {"telegram", &Endpoints::telegram},
};

// "bitget" and "bybit" set both their public and private hosts.
void apply(Endpoints& endpoints, const std::string& key, const std::string& url, bool& known) {
  for (const Field& field : FIELDS) {
    if (key == field.key || (std::string(field.key).starts_with(key + "_") && (key == "bitget" || key == "bybit"))) {
      endpoints.*field.member = url;
      known = true;
    }
  }
}

}  // namespace

EndpointsLoad load_endpoints(const std::vector<std::filesystem::path>& override_files) {
  EndpointsLoad result;
  for (const auto& path : override_files) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    auto content = read_json_file(path);
    if (!content || !content->is_object()) {
      result.warnings.push_back(fmt::format("{}: not a JSON object, ignored", path.string()));
      continue;
    }
    for (const auto& [key, value] : content->items()) {
      std::string url = value.is_string() ? value.get<std::string>() : std::string();
      if (!url.starts_with("http://") && !url.starts_with("https://")) {
        result.warnings.push_back(fmt::format("{}: '{}' is not an http(s) URL, ignored", path.string(), key));
        continue;
      }
      while (url.ends_with('/')) url.pop_back();
      bool known = false;
      apply(result.endpoints, key, url, known);
      if (!known) result.warnings.push_back(fmt::format("{}: unknown endpoint '{}', ignored", path.string(), key));
    }
  }
  return result;
}

nlohmann::ordered_json endpoints_json(const Endpoints& endpoints) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const Field& field : FIELDS) json[field.key] = endpoints.*field.member;
  return json;
}

}  // namespace kestovan::core
