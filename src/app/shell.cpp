#include "app/shell.hpp"

#include <fmt/format.h>

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace kestovan::app {

std::string task_failure_line(std::string_view label, const std::exception& error) {
  // The exception's type stands in for a trace, which a C++ exception does not carry.
  int status = 0;
  const char* mangled = typeid(error).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  const std::string kind = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  return fmt::format("\n[오류] {}: {}\n예외 종류: {}\n", label, error.what(), kind);
}

}  // namespace kestovan::app
