/*
 * Checks that the state directory's settings files exist and parse, turns command-line options
 * into the live tab's choices, and runs the live engines until the caller's stop signal.
 * prepare_headless_start makes the file checks and then the window's own start check; run_headless
 * builds the Application, calls it, starts, waits and stops, turning a setup or start failure into
 * exit status 1.
 */
#include "service/headless_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/json_file.hpp"
#include "core/text.hpp"
#include "settings/state_files.hpp"

namespace kestovan::service {

namespace fs = std::filesystem;

namespace {

void require_readable(const fs::path& path, std::string_view what) {
  // Missing and unparsable files get different messages; the missing one tells the user to point
  // --state at the window's folder.
  if (!fs::exists(path)) {
    throw HeadlessSetupError(
        fmt::format("{} 파일이 없습니다: {}\n창에서 저장한 state 폴더를 --state 로 지정하세요.", what, path.string()));
  }
  if (const auto read = core::read_state_file_json(path); !read.value) {
    throw HeadlessSetupError(fmt::format("{} 파일을 읽을 수 없습니다 ({}): {}", what, read.reason, path.string()));
  }
}

}  // namespace

LiveStart prepare_headless_start(Application& application, const HeadlessChoices& choices) {
  const settings::StateFiles& files = application.files();
  require_readable(files.strategy_options, "전략 옵션");
  const auto timing = application.strategy_settings().timing();
  // The file parsed but gave no usable timing, so the start is refused rather than run on
  // defaults.
  if (!timing) {
    throw HeadlessSetupError(
        fmt::format("전략 옵션 파일에 쓸 수 있는 옵션이 없습니다: {}", files.strategy_options.string()));
  }
  require_readable(files.preferences, "거래소 설정");
  require_readable(files.credentials, "API 키");
  // A Telegram file is optional (alerts off without it), but one that is there must be usable.
  if (fs::exists(files.telegram)) require_readable(files.telegram, "텔레그램 설정");

  LiveStartRequest request(settings::TradingMode::LIVE);
  request.poll_label = choices.poll_label;
  request.sources = choices.sources;
  request.weight_label = choices.weight_label;
  request.leverage_label = choices.leverage_label;
  request.timing = *timing;
  request.preferences = application.strategy_settings().preferences();
  request.keys = application.keys().current();
  // The confirmation callback always answers yes, since no one is there to ask; every other check
  // of the window still applies.
  auto check = LiveTrading(application).check_start(request, [](const LiveStartSummary&) { return true; });
  // A refusal becomes HeadlessSetupError with its message; otherwise the variant holds a
  // LiveStart, moved out.
  if (auto* refusal = std::get_if<LiveStartRefusal>(&check)) throw HeadlessSetupError(refusal->message);
  return std::get<LiveStart>(std::move(check));
}

HeadlessChoices headless_choices(const core::ProgramOptions& options) {
  HeadlessChoices choices;
  if (options.poll) choices.poll_label = *options.poll;
  if (options.sources) {
    // Given sources replace the defaults entirely; "bithumb, upbit" yields "bithumb" and "upbit".
    choices.sources.clear();
    for (const auto& source : core::split(*options.sources, ",")) choices.sources.push_back(core::trim(source));
  }
  if (options.weight) choices.weight_label = *options.weight;
  if (options.leverage) {
    choices.leverage_label = *options.leverage;
    // Only an all-digit value gets the suffix: "5" becomes "5배", while "5배" is kept as given.
    const bool digits_only = std::all_of(choices.leverage_label.begin(), choices.leverage_label.end(),
                                         [](char c) { return c >= '0' && c <= '9'; });
    if (digits_only) choices.leverage_label += "배";
  }
  return choices;
}

int run_headless(const core::Runtime& runtime, const HeadlessChoices& choices,
                 const std::function<void()>& wait_for_stop) {
  // The window's log takes pieces of text as they come; a terminal wants whole lines.
  Application application(runtime, {[&runtime](const std::string& text) {
                                      if (text.ends_with('\n')) {
                                        runtime.log.text(text);
                                      } else {
                                        runtime.log.line(text);
                                      }
                                    },
                                    {}});
  LiveTrading live(application);
  std::optional<LiveStart> start;
  try {
    // Setup errors end the run before any engine starts; other exceptions from preparation are not
    // caught here.
    start.emplace(prepare_headless_start(application, choices));
  } catch (const HeadlessSetupError& error) {
    runtime.log.error_line(fmt::format("시작하지 않았습니다: {}", error.what()));
    return 1;
  }

  runtime.log.line(fmt::format("화면 없이 실행 (Live) | {}", format_start_summary(start->summary)));
  runtime.log.line(application.notifier().config().can_notify() ? "텔레그램 알림: 켜짐" : "텔레그램 알림: 꺼짐");
  try {
    live.start(*start);
  } catch (const std::exception& error) {
    runtime.log.error_line(fmt::format("엔진을 시작하지 못했습니다: {}", error.what()));
    return 1;
  }

  wait_for_stop();
  runtime.log.text("\n--- 중지명령실행중 ---\n");
  // Engines stop before the notifier so alerts raised while stopping are still queued for sending;
  // the Application's destructor then calls both stops again.
  live.stop();
  application.notifier().stop();
  return 0;
}

}  // namespace kestovan::service
