/*
 * Converts between the notice-source check values and lists of source keys, both ordered by
 * settings::NOTICE_SOURCE_ORDER, and refuses an empty selection with a warning.
 */
#include "app/notice_source_values.hpp"

#include <algorithm>

#include "app/dialogs.hpp"
#include "settings/config.hpp"

namespace kestovan::app {

std::vector<std::string> collect_notice_sources(const NoticeSourceValues& values) {
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < settings::NOTICE_SOURCE_ORDER.size(); ++i) {
    if (values.checked[i].value()) sources.emplace_back(settings::NOTICE_SOURCE_ORDER[i]);
  }
  return sources;
}

std::optional<std::vector<std::string>> validate_notice_sources(const NoticeSourceValues& values, Dialogs& dialogs,
                                                                QWidget* parent) {
  auto sources = collect_notice_sources(values);
  // An empty selection returns absent after the warning.
  if (!sources.empty()) return sources;
  dialogs.warning(parent, QStringLiteral("알림"), QStringLiteral("공지 출처를 최소 1개 이상 선택하세요."));
  return std::nullopt;
}

void load_notice_sources(NoticeSourceValues& values, const std::vector<std::string>& sources) {
  // Each box is set from scratch, so boxes whose key is not in the normalized list are cleared.
  // Unknown keys match no box.
  const auto normalized = settings::normalize_notice_sources(sources);
  for (std::size_t i = 0; i < settings::NOTICE_SOURCE_ORDER.size(); ++i) {
    values.checked[i].set(std::find(normalized.begin(), normalized.end(), settings::NOTICE_SOURCE_ORDER[i]) !=
                          normalized.end());
  }
}

}  // namespace kestovan::app
