#pragma once
// The strategy option panel: strategy switches, the option rows that the switched-on
// strategies use (laid out in two blocks), the exchange section and "전략 저장". Every copy
// is built on the window's one OptionsEditor. Window thread only.
#include <QWidget>

#include <vector>

class QGridLayout;
class QLabel;
class QComboBox;

namespace kestovan::app {

class OptionsEditor;

// The compact copy hosted by the backtest and live tabs.
class StrategyOptionPanel : public QWidget {
  Q_OBJECT
 public:
  StrategyOptionPanel(OptionsEditor& options, QWidget* parent = nullptr);

  // Re-lays out the visible option rows (after any strategy switch).
  void relayout_rows();
  // Option-row labels shown now, in the order of the left block then the right block.
  std::vector<QString> visible_row_labels() const;
  // (grid row, grid column) of a visible option row's label, for tests of the layout.
  std::pair<int, int> row_position(const QString& label) const;

 private:
  OptionsEditor& options_;
  QGridLayout* grid_ = nullptr;
  std::vector<QLabel*> labels_;
  std::vector<QComboBox*> boxes_;
};

// The exchange on/off boxes, the entry mode and their hint: compact inside the panel, full
// in the API keys window.
QWidget* make_exchange_section(OptionsEditor& options, bool compact, QWidget* parent = nullptr);

}  // namespace kestovan::app
