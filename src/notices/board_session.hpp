#pragma once
#include <functional>
#include <string>

#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/sleeper.hpp"

namespace kestovan::notices {

// What the readers of one collection or engine share: one HTTP session (its connections,
// cookies and headers), the sleeper their pauses go through, and the service hosts.
struct BoardSession {
  core::HttpSession& http;
  core::Sleeper& sleeper;
  const core::Endpoints& endpoints;
  // Where the readers' warnings go (dropped when empty).
  std::function<void(const std::string&)> warnings{};
};

}  // namespace kestovan::notices
