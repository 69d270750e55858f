/*
 * Builds the live trading tab and routes its controls to the live services: the exchange balance
 * table with weight and leverage choices, notice watching beside the strategy option panel, and
 * the trade test. Balance refresh, engine start and stop and the trade test each run on a shell
 * thread and hand results back through the shell's poster, so widgets are touched only on the
 * window thread. The balance table is always drawn from what the accounts service holds: a refresh
 * stores its rows there with hold_balances, and the tab registers show_rows as the service's
 * balances listener. Start and stop disable their buttons until their thread posts back.
 */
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

#include "app/notice_source_values.hpp"
#include "app/options_editor.hpp"
#include "app/shell.hpp"
#include "app/strategy_option_panel.hpp"
#include "app/widgets.hpp"
#include "settings/config.hpp"

namespace kestovan::app {

namespace {

// The engine status text at construction, after a stop, and when stop finds nothing running.
constexpr const char* STOPPED = "중지됨";
// How long the trade test waits for the user's answer before it gives up.
constexpr auto TRADE_TEST_CONFIRM_LIMIT = std::chrono::seconds(600);

// The trade test on its thread: the notices, the user's answer (asked on the window's
// thread), the orders. Holds the shell and the service, not the tab; `done` is posted last.
void trade_test_flow(Shell& shell, service::TradeTest& trade_test, service::TradeTestPlan plan,
                     std::function<void()> done) {
  // Poster and log sink are taken once, so every report from this thread goes through them.
  const auto poster = shell.poster();
  const auto log = shell.log_sink();
  log("\n--- 매매테스트 ---\n공지 조회 중... (수십 초 소요)\n");
  service::TradeTestSelection selection;
  try {
    // Fetching the notices runs here, off the window thread; a failure posts the error, clears
    // busy with an error label and ends the flow without calling `done`.
    selection = trade_test.fetch_notices(plan, log);
  } catch (const std::exception& error) {
    const std::string message = error.what();
    poster->post([&shell, message] {
      shell.report_error("매매테스트", "공지 조회", message);
      shell.dialogs().error(shell.shell_widget(), QStringLiteral("오류"), qs("공지 조회 실패:\n" + message));
      shell.set_busy(false, QStringLiteral("오류"));
    });
    return;
  }

  // The promise is shared with the posted closure, so it stays alive when this thread has stopped
  // waiting and the answer arrives later.
  auto answer = std::make_shared<std::promise<bool>>();
  auto answered = answer->get_future();
  poster->post([&shell, selection, question = service::TradeTest::confirm_question(plan, selection), answer] {
    bool yes = false;
    // With no notices found, only a warning is shown and the answer stays no.
    if (!service::TradeTest::found_notices(selection)) {
      shell.dialogs().warning(shell.shell_widget(), QStringLiteral("알림"),
                              qs(service::TradeTest::no_notice_text(selection)));
    } else {
      yes = shell.dialogs().ask_yes_no(shell.shell_widget(), QStringLiteral("매매테스트 확인"), qs(question));
    }
    answer->set_value(yes);
  });
  // No answer within the limit counts as no; a later answer is ignored.
  const bool confirmed = answered.wait_for(TRADE_TEST_CONFIRM_LIMIT) == std::future_status::ready && answered.get();
  // A refusal or timeout clears busy and returns without `done`, so no balance refresh follows.
  if (!confirmed) {
    poster->post([&shell] {
      shell.set_busy(false, QStringLiteral("취소"));
      shell.log("매매테스트 취소\n");
    });
    return;
  }
  try {
    // The plan is moved into the run; this thread does not use it again.
    trade_test.run(std::move(plan), selection, log);
  } catch (const std::exception& error) {
    const std::string message = error.what();
    poster->post([&shell, message] {
      shell.report_error("매매테스트", "실행", message);
      shell.dialogs().error(shell.shell_widget(), QStringLiteral("오류"), qs("매매테스트 실패:\n" + message));
    });
  }
  // Unlike the earlier exits, a failed run still reaches here, so `done` refreshes balances and
  // clears busy after both success and failure.
  poster->post(std::move(done));
}

}  // namespace

LiveTab::LiveTab(Shell& shell, LiveTabServices services, OptionsEditor& options, NoticeSourceValues& sources,
                 QWidget* parent)
    : QWidget(parent),
      poll_label(qs(settings::DEFAULT_NOTICE_POLL_LABEL)),
      engine_status(QString::fromUtf8(STOPPED)),
      weight_label(qs(service::DEFAULT_WEIGHT_LABEL)),
      leverage_label(qs(settings::DEFAULT_LEVERAGE_LABEL)),
      shell_(shell),
      services_(services),
      options_(options),
      sources_(sources) {
  setObjectName(QStringLiteral("liveTab"));
  // The accounts service gets show_rows as its balances listener, so the table is redrawn from the
  // service's held rows whenever it calls back.
  services_.accounts.set_balances_listener([this] { show_rows(); });
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  QWidget* page = nullptr;
  outer->addWidget(make_scroll_page(&page, 12, this));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);

  auto* toolbar = new QHBoxLayout();
  toolbar->setSpacing(8);
  // Each toolbar button is connected to a LiveTab member through this pointer-to-member table; its
  // object name is "open_" followed by its caption.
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
  layout->addWidget(build_accounts(page));

  // Watching and the option panel, side by side (2 : 3).
  auto* split = new QHBoxLayout();
  split->setSpacing(16);
  split->addWidget(build_watch(page), 2);
  QGroupBox* option_group = make_group("전략옵션값입력", 10, page);
  auto* options_layout = new QVBoxLayout(option_group);
  options_layout->addWidget(new StrategyOptionPanel(options_, option_group));
  split->addWidget(option_group, 3);
  layout->addLayout(split);

  layout->addWidget(make_muted_label(
      fmt::format("일일기준=KST 자정 USDT 스냅샷 · Live 마진=일일기준×비중 · 거래소 {} · ON/OFF는 「선물API키입력」",
                  settings::exchange_order_text()),
      page, 1200));
  layout->addStretch(1);
}

QGroupBox* LiveTab::build_accounts(QWidget* page) {
  QGroupBox* assets = make_group("선물 거래소 자산", 10, page);
  auto* assets_layout = new QVBoxLayout(assets);
  auto* header = new QHBoxLayout();
  QPushButton* refresh = make_button("새로고침", assets);
  refresh->setObjectName(QStringLiteral("refresh_assets"));
  connect(refresh, &QPushButton::clicked, this, &LiveTab::refresh_exchange_assets);
  header->addWidget(refresh);
  header->addSpacing(16);
  header->addWidget(make_label("비중", assets));
  QComboBox* weight = make_choice_box(service::WEIGHT_OPTIONS, weight_label, 6, assets);
  weight->setObjectName(QStringLiteral("weight"));
  // Only `activated`, a user's pick, triggers the recompute; setting the box from code does not.
  connect(weight, &QComboBox::activated, this, [this] { on_trade_weight_changed(); });
  header->addWidget(weight);
  header->addSpacing(16);
  header->addWidget(make_label("레버리지", assets));
  QComboBox* leverage = make_choice_box(settings::LEVERAGE_OPTIONS, leverage_label, 6, assets);
  leverage->setObjectName(QStringLiteral("leverage"));
  // The leverage box has no handler: its label is read and checked only when an engine start or
  // trade test asks for it.
  header->addWidget(leverage);
  header->addSpacing(12);
  header->addWidget(make_muted_label("격리 · 헷지", assets));
  header->addStretch(1);
  QLabel* refresh_status = make_muted_label("", assets);
  refresh_status->setObjectName(QStringLiteral("asset_status"));
  bind(refresh_status, asset_status);
  header->addWidget(refresh_status);
  assets_layout->addLayout(header);
  // Six columns and one row per exchange in the catalogue; the height is then capped at the
  // minimum so the table does not grow with the page.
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
  return assets;
}

QGroupBox* LiveTab::build_watch(QWidget* page) {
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
  grid->addWidget(make_notice_source_checks(sources_, watch), 0, 3);
  grid->addWidget(make_label("상태", watch), 1, 0);
  QLabel* status = make_label("", watch);
  status->setObjectName(QStringLiteral("engine_status"));
  bind(status, engine_status);
  grid->addWidget(status, 1, 1, 1, 3);
  watch_layout->addLayout(grid);
  watch_layout->addSpacing(12);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  // Start and stop are kept as members because the start and stop flows disable and re-enable
  // them.
  start_button_ = make_button("▶ 시작", watch);
  start_button_->setObjectName(QStringLiteral("start_engines"));
  connect(start_button_, &QPushButton::clicked, this, &LiveTab::start_engines);
  stop_button_ = make_button("■ 중지", watch);
  stop_button_->setObjectName(QStringLiteral("stop_engines"));
  connect(stop_button_, &QPushButton::clicked, this, &LiveTab::stop_engines);
  QPushButton* test = make_button("매매테스트", watch);
  test->setObjectName(QStringLiteral("trade_test"));
  shell_.bind_tooltip(test,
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
  return watch;
}

// ---- accounts ----

void LiveTab::refresh_exchange_assets() {
  // The status changes at once; the job is built here from the current weight label, so a later
  // weight change does not reach this refresh.
  asset_status.set(std::string_view("조회 중..."));
  shell_.start_thread(
      "AssetRefresh",
      [this, poster = shell_.poster(), job = services_.accounts.balances_job(weight_label.text())] {
        try {
          auto balances = job();
          poster->post([this, balances = std::move(balances)] {
            // Success hands rows and basis to the service and shows the refresh time; a failure
            // only changes the status and reports, leaving the held rows as they were.
            apply_exchange_asset_rows(balances.rows, balances.basis);
            asset_status.set(std::string_view("갱신 " + balances.refreshed_at));
          });
        } catch (const std::exception& error) {
          const std::string message = error.what();
          poster->post([this, message] {
            asset_status.set(std::string_view("오류: " + message));
            shell_.report_error("자산 조회", "선물 거래소", message);
          });
        }
      },
      WorkKind::may_abandon);
}

void LiveTab::apply_exchange_asset_rows(const std::vector<service::ExchangeAssetRow>& rows,
                                        const service::DailyTradeBasis& basis) {
  // The rows become the service's held balances, which asset_rows reads; the basis line shows "-"
  // when no snapshot time was captured.
  services_.accounts.hold_balances({rows, basis, {}});
  basis_status.set(
      std::string_view(fmt::format("일일기준일 {} (KST) · 스냅샷 {} · 진입마진 = 일일기준 × {}", basis.date,
                                   basis.captured_at.empty() ? "-" : basis.captured_at, weight_label.text())));
}

std::vector<service::ExchangeAssetRow> LiveTab::asset_rows() const {
  const auto held = services_.accounts.balances();
  // Empty until balances have been held once.
  return held ? held->rows : std::vector<service::ExchangeAssetRow>{};
}

void LiveTab::show_rows() {
  std::vector<std::pair<std::string, std::vector<std::string>>> table;
  for (const auto& row : asset_rows()) {
    // Each row is keyed by the exchange's text form, with the six cells in column order.
    table.push_back({std::string(settings::to_text(row.exchange)),
                     {row.label, row.total_text, row.available_text, row.basis_text, row.margin_text, row.status}});
  }
  fill_table(asset_table_, table);
}

void LiveTab::on_trade_weight_changed() {
  // Recomputed from the held basis; a refresh when there is none yet.
  if (!services_.accounts.apply_weight(weight_label.text())) refresh_exchange_assets();
}

// An unlisted leverage label is first reset to DEFAULT_LEVERAGE_LABEL, so the parse below only
// sees one of LEVERAGE_OPTIONS.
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
  // Called for its side effect: an unlisted leverage label is reset before it is copied into the
  // request below.
  selected_leverage();
  service::LiveStartRequest request(settings::TradingMode::LIVE);
  request.poll_label = poll_label.text();
  request.sources = collect_notice_sources(sources_);
  request.weight_label = weight_label.text();
  request.leverage_label = leverage_label.text();
  request.preferences = options_.form().collect_preferences();
  request.timing = options_.form().collect_timing();
  // Keys come from the accounts service's held store, not from the keys window's form.
  request.keys = services_.accounts.keys();
  Dialogs& dialogs = shell_.dialogs();
  // check_start gets a callback that puts the start summary to the user as a yes/no question, and
  // returns either a refusal or a LiveStart to run.
  const auto check = services_.live.check_start(request, [this, &dialogs](const service::LiveStartSummary& summary) {
    return dialogs.ask_yes_no(this, QStringLiteral("Live 자동매매 확인"), qs(service::format_start_question(summary)));
  });
  // Already-running gets an information box and a setting problem a warning; any other refusal
  // kind returns with no message.
  if (const auto* refusal = std::get_if<service::LiveStartRefusal>(&check)) {
    if (refusal->kind == service::LiveStartRefusal::Kind::already_running) {
      dialogs.information(this, QStringLiteral("알림"), qs(refusal->message));
    } else if (refusal->kind == service::LiveStartRefusal::Kind::setting) {
      dialogs.warning(this, QStringLiteral("알림"), qs(refusal->message));
    }
    return;
  }
  start_checked(std::get<service::LiveStart>(check));
}

void LiveTab::start_checked(const service::LiveStart& start) {
  // Disabled until the start thread posts back, so a second start cannot be begun meanwhile.
  start_button_->setEnabled(false);
  // Starting fixes the day's basis and reads the contract lists: network, off this thread.
  shell_.start_thread(
      "EngineStart",
      [this, poster = shell_.poster(), live = &services_.live, start] {
        std::string failure;
        try {
          live->start(start);
        } catch (const std::exception& error) {
          failure = error.what();
        }
        // The button comes back either way; only success sets the running status, a failure leaves
        // the earlier status text and reports.
        poster->post([this, failure] {
          start_button_->setEnabled(true);
          if (failure.empty()) {
            engine_status.set(std::string_view("실행 중 (Live)"));
          } else {
            shell_.report_error("실시간 엔진", "시작", failure);
          }
        });
      },
      WorkKind::must_finish);
}

void LiveTab::stop_engines() {
  // With no engine running, the status is simply reset and no thread starts.
  if (!services_.live.running()) {
    engine_status.set(std::string_view(STOPPED));
    return;
  }
  shell_.log("\n--- 중지명령실행중 ---\n");
  engine_status.set(std::string_view("중지 중..."));
  start_button_->setEnabled(false);
  stop_button_->setEnabled(false);
  // Stopping waits for an order flow under way; the window keeps painting meanwhile.
  shell_.start_thread(
      "EngineStop",
      [this, poster = shell_.poster(), live = &services_.live] {
        // Both buttons stay disabled until stop returns and the posted closure runs.
        live->stop();
        poster->post([this] {
          engine_status.set(std::string_view(STOPPED));
          start_button_->setEnabled(true);
          stop_button_->setEnabled(true);
        });
      },
      WorkKind::must_finish);
}

// ---- trade test ----

void LiveTab::run_trade_test() {
  // Refused while any other busy flow runs, before any request is built.
  if (shell_.refuse_while_busy(this)) return;
  service::TradeTestRequest request;
  request.sources = collect_notice_sources(sources_);
  request.weight_label = weight_label.text();
  request.leverage = selected_leverage();
  request.preferences = options_.form().collect_preferences();
  request.timing = options_.form().collect_timing();
  // The check returns either a refusal text or the plan to run.
  auto check = services_.trade_test.check(request);
  if (const auto* refusal = std::get_if<std::string>(&check)) {
    shell_.dialogs().warning(this, QStringLiteral("알림"), qs(*refusal));
    return;
  }
  // Busy from here, so a second flow is refused before the thread has started.
  shell_.set_busy(true, QStringLiteral("매매테스트"));
  // The thread touches the window only through closures it posts (dropped once it is gone).
  shell_.start_thread(
      "TradeTest",
      [this, shell = &shell_, trade_test = &services_.trade_test,
       plan = std::get<service::TradeTestPlan>(std::move(check))]() mutable {
        // `done` is posted last from the flow, after a completed or failed run; it refreshes the
        // balances and clears busy with "완료".
        trade_test_flow(*shell, *trade_test, std::move(plan), [this, shell] {
          refresh_exchange_assets();
          shell->set_busy(false, QStringLiteral("완료"));
        });
      },
      WorkKind::may_abandon);
}

}  // namespace kestovan::app
