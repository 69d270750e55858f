#pragma once
// Spreadsheet files as the program writes them: UTF-8 with a byte-order mark (so spreadsheet
// programs read Korean), a heading row, rows ending in "\r\n".
#include <filesystem>
#include <string>
#include <string_view>

namespace kestovan::core {

inline constexpr std::string_view CSV_BOM = "\xEF\xBB\xBF";

// One cell: quoted when it holds a separator, a quote or a line break; text that a
// spreadsheet would run as a formula gets a leading apostrophe.
std::string csv_cell(std::string_view text);

// Whether the path names a CSV file: the extension ".csv" in any letter case.
bool is_csv_path(const std::filesystem::path& path);

}  // namespace kestovan::core
