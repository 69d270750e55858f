/*
 * Turns the state directory's saved settings and the command-line choices into one checked engine
 * start, then runs the engine controller without a window until the caller's stop signal.
 * prepare_headless_start checks each label against its allowed list, requires every settings file
 * it uses to exist and parse, and needs at least one enabled strategy and one active exchange with
 * stored keys; the first failed check throws HeadlessSetupError before anything is built.
 * run_headless turns that error into exit status 1, wires log and Telegram output into the
 * controller, starts it, blocks in wait_for_stop, then stops the controller and the notifier last.
 * headless_choices lays the program options over the tab's defaults.
 */
#include "engine/headless_run.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>

#include "core/json_file.hpp"
#include "core/text.hpp"
#include "exchange/daily_trade_basis.hpp"
#include "settings/exchange_preferences.hpp"
#include "settings/state_files.hpp"
#include "settings/strategy_options_store.hpp"
#include "telegram/telegram_config.hpp"
#include "telegram/telegram_notifier.hpp"
#include "telegram/telegram_texts.hpp"

namespace kestovan::engine {

namespace fs = std::filesystem;

namespace {

// The loaders read a file they cannot use as the defaults, which is right for the window
// (the user sees the form) but not for a server: there the defaults would trade on options
// nobody chose.
void require_readable(const fs::path& path, std::string_view what) {
  // A missing file is refused rather than read as defaults; the message names the setting and the
  // full path.
  if (!fs::exists(path)) {
    throw HeadlessSetupError(
        fmt::format("{} 파일이 없습니다: {}\n창에서 저장한 state 폴더를 --state 로 지정하세요.", what, path.string()));
  }
  // The parsed value is only a check here and is dropped; the loaders below read the file again. A
  // file that does not parse gives no value, and its reason goes into the error.
  if (const auto read = core::read_state_file_json(path); !read.value) {
    throw HeadlessSetupError(fmt::format("{} 파일을 읽을 수 없습니다 ({}): {}", what, read.reason, path.string()));
  }
}

// Works for any container whose elements std::find can compare with the label; on no match the
// error lists every allowed choice in the container's own order.
template <typename Labels>
void require_choice(const std::string& label, const Labels& choices, std::string_view what) {
  if (std::find(choices.begin(), choices.end(), label) != choices.end()) return;
  // Copied into strings so fmt::join prints the choices whatever the container's element type.
  std::vector<std::string> names(choices.begin(), choices.end());
  throw HeadlessSetupError(
      fmt::format("{} \"{}\" 은(는) 쓸 수 없습니다. 선택: {}", what, label, fmt::join(names, ", ")));
}

// Each source is checked one by one first, so an unknown name is reported by itself; only then
// does normalize_notice_sources build the list handed to the engine.
std::vector<std::string> checked_sources(const std::vector<std::string>& sources) {
  for (const auto& source : sources) {
    require_choice(source, settings::NOTICE_SOURCE_ORDER, "공지 출처");
  }
  auto normalized = settings::normalize_notice_sources(sources);
  // Catches a list that normalizes to nothing, such as an empty --sources value.
  if (normalized.empty()) throw HeadlessSetupError("공지 출처를 최소 1개 이상 선택하세요.");
  return normalized;
}

}  // namespace

// Checks run from the command-line labels to the files (strategy options, exchange preferences,
// keys, Telegram); the first failure throws, so later files are never read.
HeadlessStart prepare_headless_start(const fs::path& state_dir, const HeadlessChoices& choices) {
  const settings::StateFiles files = settings::StateFiles::in(state_dir);
  require_choice(choices.poll_label, settings::NOTICE_POLL_OPTIONS, "감시간격");
  require_choice(choices.weight_label, exchange::WEIGHT_OPTIONS, "비중");
  require_choice(choices.leverage_label, settings::LEVERAGE_OPTIONS, "레버리지");
  auto sources = checked_sources(choices.sources);

  require_readable(files.strategy_options, "전략 옵션");
  // A file that parses but holds no usable option also gives nothing here, and that refuses the
  // start too.
  const auto timing = settings::load_strategy_timing(files.strategy_options);
  if (!timing) {
    throw HeadlessSetupError(
        fmt::format("전략 옵션 파일에 쓸 수 있는 옵션이 없습니다: {}", files.strategy_options.string()));
  }
  if (!timing->any_enabled()) throw HeadlessSetupError("매매 전략을 최소 1개 이상 선택하세요.");

  require_readable(files.preferences, "거래소 설정");
  const settings::ExchangePreferences preferences = settings::load_exchange_preferences(files.preferences);
  // The saved active order serves twice: every exchange in it is enabled for the run, and it is
  // the order of the summary's exchange list.
  const std::vector<std::string> active = preferences.active_order();

  require_readable(files.credentials, "API 키");
  exchange::ExchangeCredentialsStore credentials = exchange::load_exchange_credentials(files.credentials);
  // Display labels of the active exchanges that have keys; used only for the emptiness check and
  // the summary, while enabled_exchanges below gets the whole active list.
  std::vector<std::string> keyed;
  for (const auto& key : active) {
    const auto exchange = settings::exchange_from_text(key);
    // An active entry that names no known exchange is passed over here without an error.
    if (exchange && credentials.is_configured(*exchange)) keyed.push_back(settings::exchange_label(key));
  }
  // With two active exchanges and keys for only one, keyed holds one label and the start goes on;
  // with keys for neither, the start is refused.
  if (keyed.empty()) {
    throw HeadlessSetupError(fmt::format("사용으로 체크한 거래소 ({}) 중 API 키가 저장된 거래소가 없습니다.",
                                         settings::format_active_exchange_order(preferences)));
  }

  // A Telegram file is optional (alerts off without it), but one that is there must be usable.
  if (fs::exists(files.telegram)) require_readable(files.telegram, "텔레그램 설정");

  HeadlessStart start;
  start.options.poll_label = choices.poll_label;
  start.options.sources = sources;
  start.options.timing = *timing;
  // All active exchanges, keyed or not; the live executor itself lists the ones without keys as
  // excluded.
  start.options.enabled_exchanges = settings::exchanges_from_texts(active);
  start.options.paper_mode = false;
  start.options.weight_label = choices.weight_label;
  // The label has already passed require_choice above, and the summary line below dereferences
  // this value.
  start.options.leverage = settings::parse_leverage_label(choices.leverage_label);
  start.options.entry_mode = preferences.entry_mode;
  start.credentials = std::move(credentials);
  start.summary = fmt::format("비중 {} · {}x · 진입 {} | 거래소: {} | 전략: {}", choices.weight_label,
                              *start.options.leverage, settings::entry_mode_label(preferences.entry_mode),
                              fmt::join(keyed, ", "), timing->enabled_labels_text());
  return start;
}

HeadlessChoices headless_choices(const core::ProgramOptions& options) {
  HeadlessChoices choices;
  if (options.poll) choices.poll_label = *options.poll;
  // A given --sources replaces the defaults wholly: "bithumb, upbit" splits into "bithumb" and "
  // upbit", and trimming gives "upbit". The pieces are checked later by checked_sources.
  if (options.sources) {
    choices.sources.clear();
    for (const auto& source : core::split(*options.sources, ",")) choices.sources.push_back(core::trim(source));
  }
  if (options.weight) choices.weight_label = *options.weight;
  if (options.leverage) {
    choices.leverage_label = *options.leverage;
    // "5" becomes "5배", the form of the allowed labels; "5배" or "x5" is left as given. An empty
    // value also counts as digits only and gets the suffix.
    const bool digits_only = std::all_of(choices.leverage_label.begin(), choices.leverage_label.end(),
                                         [](char c) { return c >= '0' && c <= '9'; });
    if (digits_only) choices.leverage_label += "배";
  }
  return choices;
}

int run_headless(const core::Runtime& runtime, const HeadlessChoices& choices,
                 const std::function<void()>& wait_for_stop) {
  HeadlessStart start;
  try {
    // Setup errors end the run before any notifier or controller exists.
    start = prepare_headless_start(runtime.state_dir, choices);
  } catch (const HeadlessSetupError& error) {
    runtime.log.error_line(fmt::format("시작하지 않았습니다: {}", error.what()));
    return 1;
  }

  const settings::StateFiles files = settings::StateFiles::in(runtime.state_dir);
  telegram::TelegramNotifier::Options notifier_options;
  notifier_options.endpoints = &runtime.endpoints;
  notifier_options.sleeper = &runtime.sleeper;
  notifier_options.log = runtime.log;
  // Built whether or not the Telegram file exists; config().can_notify() below tells the log
  // whether alerts are on.
  telegram::TelegramNotifier notifier(files.telegram, std::move(notifier_options));

  // Errors go to the log as formatted alert text only; this handler does not send them through the
  // notifier.
  const auto report_error = [&runtime](const std::string& category, const std::string& context,
                                       const core::ErrorReport& error) {
    runtime.log.text(fmt::format("\n{}\n", telegram::format_error_alert(category, context, error)));
  };
  // Whitespace-only messages are dropped; the others go both to the log and to Telegram.
  const auto live_alert = [&runtime, &notifier](const std::string& message) {
    const std::string trimmed = core::trim(message);
    if (trimmed.empty()) return;
    runtime.log.text("\n" + trimmed + "\n");
    notifier.notify_live_trade(trimmed);
  };

  ControllerCallbacks callbacks;
  // The window's log takes pieces of text as they come; a terminal wants whole lines.
  callbacks.on_log = [&runtime](const std::string& text) {
    // Text already ending in a newline is written as it is; otherwise line() ends it, so one piece
    // never runs into the next.
    if (text.ends_with('\n')) {
      runtime.log.text(text);
    } else {
      runtime.log.line(text);
    }
  };
  callbacks.on_notice = [&live_alert](const NoticeEvent& event) { live_alert(telegram::format_notice_alert(event)); };
  callbacks.on_error = report_error;
  EngineController controller(std::move(callbacks), runtime);
  controller.set_credentials(start.credentials);
  // The start options carry their own notify and error handlers, separate from the controller
  // callbacks; they are set to the same two here.
  start.options.on_notify = live_alert;
  start.options.on_error = report_error;

  runtime.log.line(fmt::format("화면 없이 실행 (Live) | {}", start.summary));
  runtime.log.line(notifier.config().can_notify() ? "텔레그램 알림: 켜짐" : "텔레그램 알림: 꺼짐");
  try {
    // A failing start stops whatever it had started before throwing, so only the notifier is left
    // to stop before exit status 1.
    controller.start(start.options);
  } catch (const std::exception& error) {
    runtime.log.error_line(fmt::format("엔진을 시작하지 못했습니다: {}", error.what()));
    notifier.stop();
    return 1;
  }

  wait_for_stop();
  runtime.log.text("\n--- 중지명령실행중 ---\n");
  // The controller is stopped first, waiting for an order flow in progress, so alerts raised by
  // that flow reach the notifier before it stops.
  controller.stop();
  notifier.stop();
  return 0;
}

}  // namespace kestovan::engine
