/*
 * Builds a panel over the shared StrategyOptionForm: four strategy check boxes, a grid with a
 * label and a choice box per option row, the exchange section and a save button. The widgets are
 * bound through bind() to the form's values, which every panel on the same OptionsEditor shares.
 * All row widgets are created once. relayout_rows() then places only the visible ones in two
 * halves, and runs again whenever the form signals a strategy change. labels_ and boxes_ are
 * indexed like option_rows().
 */
#include "app/strategy_option_panel.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/options_editor.hpp"
#include "app/widgets.hpp"
#include "settings/config.hpp"
#include "settings/exchange_preferences.hpp"

namespace kestovan::app {

StrategyOptionPanel::StrategyOptionPanel(OptionsEditor& options, QWidget* parent) : QWidget(parent), options_(options) {
  StrategyOptionForm& form = options.form();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* strategies = new QWidget(this);
  auto* strategy_row = new QHBoxLayout(strategies);
  strategy_row->setContentsMargins(0, 0, 0, 0);
  strategy_row->setSpacing(12);
  strategy_row->addWidget(make_label("거래전략", strategies));
  // Each check box's text also forms its object name below.
  const std::pair<const char*, FormFlag*> switches[] = {{"거래유의숏", &form.warning_short},
                                                        {"상장전 롱", &form.listing_long},
                                                        {"상장후 숏", &form.listing_short},
                                                        {"디리스트숏", &form.delisting_short}};
  for (const auto& [text, flag] : switches) {
    auto* box = new QCheckBox(qs(text), strategies);
    box->setObjectName(QStringLiteral("strategy_") + qs(text));
    bind(box, *flag);
    strategy_row->addWidget(box);
  }
  strategy_row->addStretch(1);
  layout->addWidget(strategies);
  layout->addSpacing(8);

  auto* option_grid = new QWidget(this);
  grid_ = new QGridLayout(option_grid);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(4);
  grid_->setVerticalSpacing(6);
  // Columns 1 and 3 hold the choice boxes. The stretch gives them the spare width while the label
  // columns 0 and 2 keep theirs.
  grid_->setColumnStretch(1, 1);
  grid_->setColumnStretch(3, 1);
  for (std::size_t i = 0; i < option_rows().size(); ++i) {
    const OptionRowSpec& row = option_rows()[i];
    QLabel* label = make_label(row.label, option_grid);
    label->setMinimumWidth(char_width(label, 14));
    // The box is bound by row index, relying on the form's options being in option_rows() order.
    QComboBox* box = make_choice_box(row.choices, form.option(i), 11, option_grid);
    box->setObjectName(QStringLiteral("option_") + qs(row.key));
    labels_.push_back(label);
    boxes_.push_back(box);
  }
  layout->addWidget(option_grid);
  layout->addSpacing(8);
  layout->addWidget(make_exchange_section(options, true, this));
  layout->addSpacing(8);

  auto* buttons = new QHBoxLayout();
  QPushButton* save = make_button("전략 저장", this);
  save->setObjectName(QStringLiteral("save_strategy"));
  // Saving goes through OptionsEditor, so the checks and messages are the same from every panel.
  connect(save, &QPushButton::clicked, this, [this] { options_.save(); });
  buttons->addWidget(save);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  layout->addSpacing(6);
  layout->addWidget(
      make_muted_label("상장전 롱 공지직후 진입 · 상장후 숏 거래개시+10분 MA 감시 · 손절/익절은 공지 "
                       "유형별(거래유의·상장·디리스트) 설정",
                       this, 520));
  layout->addStretch(1);

  // Connected first and then laid out once, so the first layout already matches the current
  // strategy flags.
  connect(&form, &StrategyOptionForm::strategies_changed, this, &StrategyOptionPanel::relayout_rows);
  relayout_rows();
}

void StrategyOptionPanel::relayout_rows() {
  // Every row is removed and hidden first, so a row that has become invisible does not keep its
  // grid cell. removeWidget alone would leave the widget shown.
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    grid_->removeWidget(labels_[i]);
    grid_->removeWidget(boxes_[i]);
    labels_[i]->hide();
    boxes_[i]->hide();
  }
  const std::vector<std::size_t> visible = options_.form().visible_rows();
  // Rounding up gives the left block the extra row. Example: with 7 visible rows, half is 4, so
  // rows 0–3 fill column 0 and rows 4–6 fill rows 0–2 of column 2.
  const std::size_t half = (visible.size() + 1) / 2;
  for (std::size_t n = 0; n < visible.size(); ++n) {
    const std::size_t i = visible[n];
    const int grid_row = static_cast<int>(n < half ? n : n - half);
    const int column = n < half ? 0 : 2;
    grid_->addWidget(labels_[i], grid_row, column);
    grid_->addWidget(boxes_[i], grid_row, column + 1);
    labels_[i]->show();
    boxes_[i]->show();
  }
}

std::vector<QString> StrategyOptionPanel::visible_row_labels() const {
  std::vector<QString> shown;
  // Because visible_rows() is ascending and split at the half, this order is the left block, then
  // the right block.
  for (std::size_t i : options_.form().visible_rows()) shown.push_back(labels_[i]->text());
  return shown;
}

std::pair<int, int> StrategyOptionPanel::row_position(const QString& label) const {
  for (QLabel* widget : labels_) {
    // Hidden labels are skipped, so a row that is not shown reports (-1, -1).
    if (widget->text() != label || widget->isHidden()) continue;
    const int index = grid_->indexOf(widget);
    // A label missing from the grid ends the search with (-1, -1).
    if (index < 0) break;
    int row = 0, column = 0, row_span = 0, column_span = 0;
    grid_->getItemPosition(index, &row, &column, &row_span, &column_span);
    return {row, column};
  }
  return {-1, -1};
}

QWidget* make_exchange_section(OptionsEditor& options, bool compact, QWidget* parent) {
  StrategyOptionForm& form = options.form();
  QGroupBox* group =
      make_group(compact ? "거래소 · 진입" : "거래소 사용 (체크 해제 시 조회·매매 제외)", compact ? 6 : 8, parent);
  auto* layout = new QVBoxLayout(group);
  auto* checks = new QHBoxLayout();
  checks->setSpacing(compact ? 12 : 14);
  // One box per exchange in EXCHANGE_ORDER, each bound to the matching exchange_enabled flag.
  for (std::size_t i = 0; i < settings::EXCHANGE_ORDER.size(); ++i) {
    auto* box = new QCheckBox(qs(settings::exchange_label(settings::EXCHANGE_ORDER[i])), group);
    box->setObjectName(QStringLiteral("exchange_") + qs(settings::EXCHANGE_ORDER[i]));
    bind(box, form.exchange_enabled[i]);
    checks->addWidget(box);
  }
  checks->addStretch(1);
  layout->addLayout(checks);
  layout->addSpacing(6);
  auto* mode_row = new QHBoxLayout();
  mode_row->addWidget(make_label("진입 모드", group));
  mode_row->addSpacing(8);
  QComboBox* mode = make_choice_box(settings::ENTRY_MODE_OPTIONS, form.entry_mode, compact ? 16 : 18, group);
  mode->setObjectName(QStringLiteral("entry_mode"));
  mode_row->addWidget(mode);
  mode_row->addStretch(1);
  layout->addLayout(mode_row);
  layout->addSpacing(4);
  const std::string order = settings::exchange_order_text();
  // The compact hint shows only the file name. The full hint adds what each entry mode does and
  // the full preferences path.
  const std::string hint =
      compact ? fmt::format("우선순위 {} · 설정 {}", order, settings::PREFERENCES_FILE_NAME)
              : fmt::format("우선순위: {} · 우선순위진입=순서대로 1곳 · 동시진입=코인 있는 거래소 모두\n설정: {}",
                            order, options.preferences_file().string());
  layout->addWidget(make_muted_label(hint, group));
  return group;
}

}  // namespace kestovan::app
