#include "core/csv.hpp"

#include "core/text.hpp"

namespace kestovan::core {

std::string csv_cell(std::string_view text) {
  std::string cell(text);
  if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos) cell.insert(0, "'");
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  return "\"" + replace_all(cell, "\"", "\"\"") + "\"";
}

bool is_csv_path(const std::filesystem::path& path) { return to_lower_ascii(path.extension().string()) == ".csv"; }

}  // namespace kestovan::core
