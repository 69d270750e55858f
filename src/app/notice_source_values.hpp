#pragma once
// The notice-source check boxes of a form (live tab, backtest tab) as values, and the one
// warning when none is ticked. Window thread only.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/form_values.hpp"

class QWidget;

namespace kestovan::app {

class Dialogs;

// One check value per notice source, in NOTICE_SOURCE_ORDER.
struct NoticeSourceValues {
  std::array<FormFlag, 3> checked{FormFlag{true}, FormFlag{true}, FormFlag{false}};
};

// The checked source keys in catalogue order.
std::vector<std::string> collect_notice_sources(const NoticeSourceValues& values);
// The checked source keys; with none, the warning ("공지 출처를 최소 1개 이상 선택하세요.") and absent.
std::optional<std::vector<std::string>> validate_notice_sources(const NoticeSourceValues& values, Dialogs& dialogs,
                                                                QWidget* parent);
void load_notice_sources(NoticeSourceValues& values, const std::vector<std::string>& sources);

}  // namespace kestovan::app
