#pragma once
// An error as a background loop reports it (to the window, the terminal or an alert): its
// text and, when it came from an outside service, the request error's kind and status, so
// that the advice chosen for a time-out or a refused connection applies to the engines'
// errors as to the window's own. A plain value: it crosses threads by copy.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/http.hpp"

namespace kestovan::core {

struct ErrorReport {
  std::string text;
  std::optional<RequestErrorKind> kind;  // a core::RequestError's kind; absent for any other error
  int status = 0;                        // its HTTP status, for http_status

  ErrorReport() = default;
  // An error known only by its text.
  ErrorReport(std::string error_text) : text(std::move(error_text)) {}  // NOLINT(google-explicit-constructor)
  ErrorReport(const char* error_text) : text(error_text) {}              // NOLINT(google-explicit-constructor)

  static ErrorReport of(const std::exception& error);

  bool operator==(const ErrorReport&) const = default;
};

}  // namespace kestovan::core

namespace kestovan::core {

// (category, context, error): what every background loop reports a failure through.
using ErrorCallback = std::function<void(const std::string&, const std::string&, const ErrorReport&)>;

}  // namespace kestovan::core
