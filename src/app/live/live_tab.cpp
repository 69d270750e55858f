#include "app/live/live_tab.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <chrono>
#include <future>

#include "app/main_window.hpp"
#include "app/strategy_option_panel.hpp"
#include "app/widgets.hpp"
#include "core/clock.hpp"
#include "core/http.hpp"
#include "engine/engine_controller.hpp"
#include "engine/trade_test_runner.hpp"
#include "exchange/daily_trade_basis.hpp"
#include "telegram/telegram_notifier.hpp"

namespace kestovan::app {

namespace {

constexpr const char* STOPPED = "중지됨";
// How long the trade test waits for the user's answer before it gives up.
constexpr auto TRADE_TEST_CONFIRM_LIMIT = std::chrono::seconds(600);

std::string labels_of(const std::vector<settings::Exchange>& exchanges) {
  std::vector<std::string> labels;
  for (const auto exchange : exchanges) labels.emplace_back(settings::display_label(exchange));
  return fmt::format("{}", fmt::join(labels, ", "));
}

}  // namespace

LiveTab::LiveTab(MainWindow& window, QWidget* parent)
    : QWidget(parent),
      poll_label(qs(settings::DEFAULT_NOTICE_POLL_LABEL)),
      engine_status(QString::fromUtf8(STOPPED)),
      weight_label(qs(exchange::DEFAULT_WEIGHT_LABEL)),
      leverage_label(qs(settings::DEFAULT_LEVERAGE_LABEL)),
      window_(window) {
  setObjectName(QStringLiteral("liveTab"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  QWidget* page = nullptr;
  outer->addWidget(make_scroll_page(&page, 12, this));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);

  auto* toolbar = new QHBoxLayout();
  toolbar->setSpacing(8);
  const std::pair<const char*, void (LiveTab::*)()> tools[] = {{"선물API키입력", &LiveTab::open_api_keys},
                                                               {"텔레그램 알림", &LiveTab::open_telegram},
                                                               {"매매일지", &LiveTab::open_journal}};
  for (const auto& [text, signal] : tools) {
    QPushButton* button = make_button(text, page);
    button->setObjectName(QStringLiteral("open_") + qs(text));
    connect(button, &QPushButton::clicked, this, signal);
    toolbar->addWidget(button);
  }
  toolbar->addStretch(1);
  layout->addLayout(toolbar);

  // Accounts.
  QGroupBox* assets = make_group("선물 거래소 자산", 10, page);
  auto* assets_layout = new QVBoxLayout(assets);
  auto* header = new QHBoxLayout();
  QPushButton* refresh = make_button("새로고침", assets);
  refresh->setObjectName(QStringLiteral("refresh_assets"));
  connect(refresh, &QPushButton::clicked, this, &LiveTab::refresh_exchange_assets);
  header->addWidget(refresh);
  header->addSpacing(16);
  header->addWidget(make_label("비중", assets));
  QComboBox* weight = make_choice_box(exchange::WEIGHT_OPTIONS, weight_label, 6, assets);
  weight->setObjectName(QStringLiteral("weight"));
  connect(weight, &QComboBox::activated, this, [this] { on_trade_weight_changed(); });
  header->addWidget(weight);
  header->addSpacing(16);
  header->addWidget(make_label("레버리지", assets));
  QComboBox* leverage = make_choice_box(settings::LEVERAGE_OPTIONS, leverage_label, 6, assets);
  leverage->setObjectName(QStringLiteral("leverage"));
  header->addWidget(leverage);
  header->addSpacing(12);
  header->addWidget(make_muted_label("격리 · 헷지", assets));
  header->addStretch(1);
  QLabel* refresh_status = make_muted_label("", assets);
  refresh_status->setObjectName(QStringLiteral("asset_status"));
  bind(refresh_status, asset_status);
  header->addWidget(refresh_status);
  assets_layout->addLayout(header);
  asset_table_ = make_table({{"거래소", 80, 80, false, false},
                             {"전체자산", 120, 88, true, true},
                             {"사용가능", 120, 88, true, true},
                             {"일일기준", 120, 88, true, true},
                             {"진입마진", 120, 88, true, true},
                             {"상태", 100, 100, false, true}},
                            static_cast<int>(settings::EXCHANGES.size()), assets);
  asset_table_->setObjectName(QStringLiteral("asset_table"));
  asset_table_->setMaximumHeight(asset_table_->minimumHeight());
  assets_layout->addWidget(asset_table_);
  QLabel* basis_line = make_muted_label("", assets, 1200);
  basis_line->setObjectName(QStringLiteral("basis_status"));
  bind(basis_line, basis_status);
  assets_layout->addWidget(basis_line);
  layout->addWidget(assets);

  // Watching and the option panel, side by side (2 : 3).
  auto* split = new QHBoxLayout();
  split->setSpacing(16);
  QGroupBox* watch = make_group("공지 감시", 10, page);
  auto* watch_layout = new QVBoxLayout(watch);
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(6);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->addWidget(make_label("감시간격", watch), 0, 0);
  QComboBox* poll = make_choice_box(settings::NOTICE_POLL_OPTIONS, poll_label, 8, watch);
  poll->setObjectName(QStringLiteral("poll_interval"));
  grid->addWidget(poll, 0, 1);
  grid->addWidget(make_label("공지 출처", watch), 0, 2);
  grid->addWidget(make_notice_source_checks(window.live_sources(), watch), 0, 3);
  grid->addWidget(make_label("상태", watch), 1, 0);
  QLabel* status = make_label("", watch);
  status->setObjectName(QStringLiteral("engine_status"));
  bind(status, engine_status);
  grid->addWidget(status, 1, 1, 1, 3);
  watch_layout->addLayout(grid);
  watch_layout->addSpacing(12);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  start_button_ = make_button("▶ 시작", watch);
  start_button_->setObjectName(QStringLiteral("start_engines"));
  connect(start_button_, &QPushButton::clicked, this, &LiveTab::start_engines);
  stop_button_ = make_button("■ 중지", watch);
  stop_button_->setObjectName(QStringLiteral("stop_engines"));
  connect(stop_button_, &QPushButton::clicked, this, &LiveTab::stop_engines);
  QPushButton* test = make_button("매매테스트", watch);
  test->setObjectName(QStringLiteral("trade_test"));
  window.bind_tooltip(test,
                      "KST 오늘 이전의 최신 거래유의·상장 공지 1건씩을 골라, 설정된 비중·전략 조건으로 실제 선물 주문 "
                      "매매 테스트를 실행합니다.");
  connect(test, &QPushButton::clicked, this, &LiveTab::run_trade_test);
  buttons->addWidget(start_button_);
  buttons->addWidget(stop_button_);
  buttons->addSpacing(12);
  buttons->addWidget(test);
  buttons->addStretch(1);
  watch_layout->addLayout(buttons);
  watch_layout->addSpacing(12);
  watch_layout->addWidget(
      make_muted_label("NoticeEngine + TradeEngine · 감시 시작 후 신규 공지만 매매 · binance=디리스트", watch, 360));
  watch_layout->addStretch(1);
  split->addWidget(watch, 2);
  QGroupBox* options = make_group("전략옵션값입력", 10, page);
  auto* options_layout = new QVBoxLayout(options);
  options_layout->addWidget(new StrategyOptionPanel(window, options));
  split->addWidget(options, 3);
  layout->addLayout(split);

  layout->addWidget(make_muted_label(
      fmt::format("일일기준=KST 자정 USDT 스냅샷 · Live 마진=일일기준×비중 · 거래소 {} · ON/OFF는 「선물API키입력」",
                  settings::exchange_order_text()),
      page, 1200));
  layout->addStretch(1);
}

// ---- accounts ----

void LiveTab::refresh_exchange_assets() {
  asset_status.set(std::string_view("조회 중..."));
  const auto store = exchange::load_exchange_credentials(window_.files().credentials);
  const auto weight = exchange::parse_weight_pct(weight_label.text());
  const core::Runtime& runtime = window_.runtime();
  const auto basis_path = window_.files().daily_basis;
  window_.start_thread("AssetRefresh", [this, poster = window_.poster(), &runtime, store, weight, basis_path] {
    try {
      core::HttpSession session;
      const exchange::BasisContext context{exchange::ExchangeAccess{&session, runtime.endpoints, runtime.sleeper}, {}};
      auto table = exchange::fetch_exchange_asset_rows(store, weight, std::nullopt, basis_path, context);
      const std::string refreshed = "갱신 " + core::format_datetime(core::to_kst(runtime.sleeper.now()), "%H:%M:%S");
      poster->post([this, table = std::move(table), refreshed] {
        apply_exchange_asset_rows(table.rows, table.basis);
        asset_status.set(std::string_view(refreshed));
      });
    } catch (const std::exception& error) {
      const std::string message = error.what();
      poster->post([this, message] {
        asset_status.set(std::string_view("오류: " + message));
        window_.report_error("자산 조회", "선물 거래소", message);
      });
    }
  });
}

void LiveTab::apply_exchange_asset_rows(const std::vector<exchange::ExchangeAssetRow>& rows,
                                        const exchange::DailyTradeBasis& basis) {
  rows_ = rows;
  basis_ = basis;
  show_rows();
  basis_status.set(
      std::string_view(fmt::format("일일기준일 {} (KST) · 스냅샷 {} · 진입마진 = 일일기준 × {}", basis.date,
                                   basis.captured_at.empty() ? "-" : basis.captured_at, weight_label.text())));
}

void LiveTab::show_rows() {
  std::vector<std::pair<std::string, std::vector<std::string>>> table;
  for (const auto& row : rows_) {
    table.push_back({std::string(settings::to_text(row.exchange)),
                     {row.label, row.total_text, row.available_text, row.basis_text, row.margin_text, row.status}});
  }
  fill_table(asset_table_, table);
}

void LiveTab::on_trade_weight_changed() {
  if (!basis_ || rows_.empty()) {
    refresh_exchange_assets();
    return;
  }
  const auto share = exchange::parse_weight_pct(weight_label.text());
  for (auto& row : rows_) {
    row.margin_usdt = exchange::margin_from_basis(*basis_, row.exchange, share);
    row.margin_text = exchange::format_usdt_or_dash(row.margin_usdt);
  }
  show_rows();
}

int LiveTab::selected_leverage() {
  const std::string label = leverage_label.text();
  if (std::find(settings::LEVERAGE_OPTIONS.begin(), settings::LEVERAGE_OPTIONS.end(), label) ==
      settings::LEVERAGE_OPTIONS.end()) {
    leverage_label.set(settings::DEFAULT_LEVERAGE_LABEL);
  }
  return settings::parse_leverage_label(leverage_label.text());
}

// ---- engines ----

void LiveTab::start_engines() {
  Dialogs& dialogs = window_.dialogs();
  engine::EngineController& controller = window_.controller();
  if (controller.running()) {
    dialogs.information(this, QStringLiteral("알림"), QStringLiteral("이미 실행 중입니다."));
    return;
  }
  const std::string weight = weight_label.text();
  const int leverage = selected_leverage();
  const settings::ExchangePreferences preferences = window_.options().collect_preferences();
  const std::string mode_label = window_.options().entry_mode.text();
  auto store = exchange::load_exchange_credentials(window_.files().credentials);
  const auto keyed = store.configured_exchanges();
  if (keyed.empty()) {
    dialogs.warning(this, QStringLiteral("알림"),
                    QStringLiteral("Live 자동매매는 API 키가 필요합니다.\n「선물API키입력」에서 저장하세요."));
    return;
  }
  const settings::StrategyTiming timing = window_.options().collect_timing();
  if (!timing.any_enabled()) {
    dialogs.warning(this, QStringLiteral("알림"), QStringLiteral("매매 전략을 최소 1개 이상 선택하세요."));
    return;
  }
  const std::string question =
      fmt::format("실제 선물 주문이 실행됩니다.\n\n비중 {} · {}x · 진입 {}\n거래소: {}\n전략: {}\n\n계속하시겠습니까?",
                  weight, leverage, mode_label, labels_of(keyed), timing.enabled_labels_text());
  if (!dialogs.ask_yes_no(this, QStringLiteral("Live 자동매매 확인"), qs(question))) return;
  controller.set_credentials(store);
  const auto sources = window_.validate_notice_sources(window_.live_sources(), this);
  if (!sources) return;
  window_.notifier().reload();

  engine::EngineStartOptions options;
  options.poll_label = poll_label.text();
  options.sources = *sources;
  options.timing = timing;
  options.enabled_exchanges = settings::exchanges_from_texts(preferences.active_order());
  options.paper_mode = false;
  options.weight_label = weight;
  options.leverage = leverage;
  options.entry_mode = preferences.entry_mode;
  options.on_notify = [window = &window_](const std::string& message) { window->live_alert(message); };
  options.on_error = [window = &window_](const std::string& category, const std::string& context,
                                         const core::ErrorReport& error) {
    window->report_error(category, context, error);
  };
  start_button_->setEnabled(false);
  // Starting fixes the day's basis and reads the contract lists: network, off this thread.
  window_.start_thread(
      "EngineStart",
      [this, poster = window_.poster(), &controller, options] {
        std::string failure;
        try {
          controller.start(options);
        } catch (const std::exception& error) {
          failure = error.what();
        }
        poster->post([this, failure] {
          start_button_->setEnabled(true);
          if (failure.empty()) {
            engine_status.set(std::string_view("실행 중 (Live)"));
          } else {
            window_.report_error("실시간 엔진", "시작", failure);
          }
        });
      },
      WorkKind::must_finish);
}

void LiveTab::stop_engines() {
  engine::EngineController& controller = window_.controller();
  if (!controller.running()) {
    engine_status.set(std::string_view(STOPPED));
    return;
  }
  window_.log("\n--- 중지명령실행중 ---\n");
  engine_status.set(std::string_view("중지 중..."));
  start_button_->setEnabled(false);
  stop_button_->setEnabled(false);
  // Stopping waits for an order flow under way; the window keeps painting meanwhile.
  window_.start_thread(
      "EngineStop",
      [this, poster = window_.poster(), &controller] {
        controller.stop();
        poster->post([this] {
          engine_status.set(std::string_view(STOPPED));
          start_button_->setEnabled(true);
          stop_button_->setEnabled(true);
          window_.notifier().reload();
        });
      },
      WorkKind::must_finish);
}

// ---- trade test ----

void LiveTab::run_trade_test() {
  Dialogs& dialogs = window_.dialogs();
  if (window_.refuse_while_busy(this)) return;
  auto store = exchange::load_exchange_credentials(window_.files().credentials);
  if (store.configured_exchanges().empty()) {
    dialogs.warning(this, QStringLiteral("알림"),
                    QStringLiteral("API 키가 필요합니다.\n「선물API키입력」에서 저장하세요."));
    return;
  }
  const auto sources = window_.validate_notice_sources(window_.live_sources(), this);
  if (!sources) return;
  const std::string weight = weight_label.text();
  const int leverage = selected_leverage();
  const settings::ExchangePreferences preferences = window_.options().collect_preferences();
  const std::string mode_label = window_.options().entry_mode.text();
  const settings::StrategyTiming timing = window_.options().collect_timing();
  if (!timing.any_enabled()) {
    dialogs.warning(this, QStringLiteral("알림"), QStringLiteral("매매 전략을 최소 1개 이상 선택하세요."));
    return;
  }
  const auto enabled = settings::exchanges_from_texts(preferences.active_order());

  engine::TradeTestOptions options;
  options.trading = {store, timing, weight, leverage, enabled};
  options.entry_mode = preferences.entry_mode;
  options.sources = *sources;
  const std::string confirm_tail = fmt::format(
      "\n\n비중 {} · {}x · 진입 {} · 거래소 {}\n거래유의=즉시 숏 · 상장=롱 즉시 + MA숏(데드크로스 "
      "시)\n\n계속하시겠습니까?",
      weight, leverage, mode_label, labels_of(enabled));
  // Busy from here, so a second flow is refused before the thread has started.
  window_.set_busy(true, QStringLiteral("매매테스트"));
  const core::Runtime& runtime = window_.runtime();
  auto log = window_.log_sink();
  // The thread touches the window only through closures it posts (dropped once it is gone).
  window_.start_thread("TradeTest", [this, poster = window_.poster(), window_ptr = &window_, &runtime, options,
                                     confirm_tail, log]() mutable {
    MainWindow& window = *window_ptr;
    log("\n--- 매매테스트 ---\n공지 조회 중... (수십 초 소요)\n");
    engine::TradeTestSelection selection;
    try {
      selection = engine::fetch_test_notices(runtime, options.sources, 4, log);
    } catch (const std::exception& error) {
      const std::string message = error.what();
      poster->post([&window, message] {
        window.report_error("매매테스트", "공지 조회", message);
        window.dialogs().error(&window, QStringLiteral("오류"), qs("공지 조회 실패:\n" + message));
        window.set_busy(false, QStringLiteral("오류"));
      });
      return;
    }

    auto answer = std::make_shared<std::promise<bool>>();
    auto answered = answer->get_future();
    poster->post([&window, selection, confirm_tail, answer] {
      bool yes = false;
      if (!selection.warning && !selection.listing) {
        window.dialogs().warning(
            &window, QStringLiteral("알림"),
            qs(fmt::format("KST {} 이전 거래유의·상장 공지를 찾지 못했습니다.", selection.today_kst)));
      } else {
        yes = window.dialogs().ask_yes_no(&window, QStringLiteral("매매테스트 확인"),
                                          qs("아래 공지로 **실제 선물 주문**을 실행합니다.\n\n" +
                                             engine::format_test_selection_summary(selection) + confirm_tail));
      }
      answer->set_value(yes);
    });
    // No answer within the limit counts as no; a later answer is ignored.
    const bool confirmed = answered.wait_for(TRADE_TEST_CONFIRM_LIMIT) == std::future_status::ready && answered.get();
    if (!confirmed) {
      poster->post([&window] {
        window.set_busy(false, QStringLiteral("취소"));
        window.log("매매테스트 취소\n");
      });
      return;
    }

    options.selection = selection;
    options.on_log = log;
    options.on_journal_refresh = [poster, &window] { poster->post([&window] { emit window.journal_changed(); }); };
    options.on_error = [&window](const std::string& category, const std::string& context,
                                 const core::ErrorReport& error) { window.report_error(category, context, error); };
    try {
      engine::run_trade_test(options, runtime);
    } catch (const std::exception& error) {
      const std::string message = error.what();
      poster->post([&window, message] {
        window.report_error("매매테스트", "실행", message);
        window.dialogs().error(&window, QStringLiteral("오류"), qs("매매테스트 실패:\n" + message));
      });
    }
    poster->post([this, &window] {
      refresh_exchange_assets();
      window.set_busy(false, QStringLiteral("완료"));
    });
  });
}

}  // namespace kestovan::app
