#include "core/error_report.hpp"

namespace kestovan::core {

ErrorReport ErrorReport::of(const std::exception& error) {
  ErrorReport report(error.what());
  if (const auto* request_error = dynamic_cast<const RequestError*>(&error)) {
    report.kind = request_error->kind();
    report.status = request_error->status();
  }
  return report;
}

}  // namespace kestovan::core
