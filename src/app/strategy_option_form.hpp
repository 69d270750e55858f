#pragma once
// The strategy options and exchange choices as the window holds them: one set of values
// shared by every copy of the option panel (backtest tab, live tab, API keys window). Turns
// them into a StrategyTiming and ExchangePreferences, and shows stored ones. Window thread
// only.
#include <QObject>

#include <array>
#include <string_view>
#include <vector>

#include "app/form_values.hpp"
#include "settings/exchange_preferences.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::app {

// Which strategies must be on for an option row to show.
enum class RowVisibility { warning, listing_long, listing_short, listing, delisting };

struct OptionRowSpec {
  std::string_view key;    // the option key of timing_to_gui_labels
  std::string_view label;  // short label shown beside the box
  std::vector<std::string_view> choices;
  std::string_view default_label;
  RowVisibility visibility;
};

// The twelve rows, in the order the panel lays them out.
const std::vector<OptionRowSpec>& option_rows();

inline constexpr std::string_view ENTRY_MODE_PRIORITY_LABEL = "우선순위진입모드";
inline constexpr std::string_view ENTRY_MODE_SIMULTANEOUS_LABEL = "동시진입모드";

class StrategyOptionForm : public QObject {
  Q_OBJECT
 public:
  explicit StrategyOptionForm(QObject* parent = nullptr);

  FormFlag warning_short{true};
  FormFlag listing_long{false};
  FormFlag listing_short{true};
  FormFlag delisting_short{true};
  // One label per option row, in option_rows() order.
  FormText& option(std::string_view key);
  const FormText& option(std::string_view key) const;
  FormText& option(std::size_t row) { return *options_[row]; }
  // One per exchange, catalogue order.
  std::array<FormFlag, 3> exchange_enabled{FormFlag{true}, FormFlag{true}, FormFlag{true}};
  FormText entry_mode{QString::fromUtf8(ENTRY_MODE_PRIORITY_LABEL.data())};

  bool row_visible(const OptionRowSpec& row) const;
  // The rows shown now, in table order.
  std::vector<std::size_t> visible_rows() const;

  settings::StrategyTiming collect_timing() const;
  // Resets an unknown entry-mode label to the priority mode first.
  settings::ExchangePreferences collect_preferences();
  // The timing's labels for the strategies it has on; the others keep theirs.
  void apply_timing(const settings::StrategyTiming& timing);
  void apply_preferences(const settings::ExchangePreferences& preferences);

 signals:
  // Any strategy switched on or off: the panels re-lay out their rows.
  void strategies_changed();

 private:
  std::vector<std::unique_ptr<FormText>> options_;
};

}  // namespace kestovan::app
