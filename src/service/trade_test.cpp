/*
 * Drives a trade test in steps the caller takes in order: check builds a plan or a refusal text,
 * fetch_notices reads the notice boards, found_notices and the text helpers shape what the user is
 * asked, and run hands the plan and chosen notices to the engine. Between steps the plan carries
 * the engine options and the tail of the confirmation text.
 */
#include "service/trade_test.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestovan::service {

namespace {

// How many list pages per board and kind the test reads.
constexpr int TEST_NOTICE_PAGES = 4;

// Builds the exchange list for the confirmation text; two exchanges become their display labels
// joined by a comma and a space.
std::string labels_of(const std::vector<settings::Exchange>& exchanges) {
  std::vector<std::string> labels;
  for (const auto exchange : exchanges) labels.emplace_back(settings::display_label(exchange));
  return fmt::format("{}", fmt::join(labels, ", "));
}

}  // namespace

std::variant<TradeTestPlan, std::string> TradeTest::check(const TradeTestRequest& request) const {
  // The keys are copied from the KeyStore at check time and kept in the plan, so a later key save
  // does not reach this test.
  const auto keys = application_.keys().current();
  if (keys.configured_exchanges().empty())
    return std::string("API 키가 필요합니다.\n「선물API키입력」에서 저장하세요.");
  // Checks stop at the first failure, in the order keys, sources, strategies; the sources are
  // passed on as given, without the normalizing done for a live start.
  if (request.sources.empty()) return std::string("공지 출처를 최소 1개 이상 선택하세요.");
  if (!request.timing.any_enabled()) return std::string("매매 전략을 최소 1개 이상 선택하세요.");
  const auto enabled = settings::exchanges_from_texts(request.preferences.active_order());

  TradeTestPlan plan;
  plan.options.trading = {keys, request.timing, request.weight_label, request.leverage, enabled};
  plan.options.entry_mode = request.preferences.entry_mode;
  plan.options.sources = request.sources;
  plan.confirm_tail = fmt::format(
      "\n\n비중 {} · {}x · 진입 {} · 거래소 {}\n거래유의=즉시 숏 · 상장=롱 즉시 + MA숏(데드크로스 "
      "시)\n\n계속하시겠습니까?",
      request.weight_label, request.leverage, settings::entry_mode_label(request.preferences.entry_mode),
      labels_of(enabled));
  return plan;
}

TradeTestSelection TradeTest::fetch_notices(const TradeTestPlan& plan, const engine::TradeTestLog& log) const {
  return engine::fetch_test_notices(application_.runtime(), plan.options.sources, TEST_NOTICE_PAGES, log);
}

bool TradeTest::found_notices(const TradeTestSelection& selection) {
  // Either kind of notice is enough for the test to go on.
  return selection.warning.has_value() || selection.listing.has_value();
}

std::string TradeTest::no_notice_text(const TradeTestSelection& selection) {
  return fmt::format("KST {} 이전 거래유의·상장 공지를 찾지 못했습니다.", selection.today_kst);
}

std::string TradeTest::confirm_question(const TradeTestPlan& plan, const TradeTestSelection& selection) {
  return "아래 공지로 **실제 선물 주문**을 실행합니다.\n\n" + engine::format_test_selection_summary(selection) +
         plan.confirm_tail;
}

// The plan is taken by value so the selection and callbacks are filled into this copy only; the
// journal refresh callback captures the Application by reference.
void TradeTest::run(TradeTestPlan plan, const TradeTestSelection& selection, const engine::TradeTestLog& log) {
  plan.options.selection = selection;
  plan.options.on_log = log;
  plan.options.on_journal_refresh = [&application = application_] { application.journal_changed(); };
  plan.options.on_error = application_.error_reporter();
  engine::run_trade_test(plan.options, application_.runtime());
}

}  // namespace kestovan::service
