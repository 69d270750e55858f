#pragma once
// The price chart of one backtested announcement or one group of journal trades: closes,
// dashed lines at the notice, trading-start and delisting times, each trade's entry and exit
// marks, take-profit / stop-loss levels and a label with its strategy and return. GUI thread
// only. Times are UTC+9 wall-clock values and the time axis shows them as they are, whatever
// the machine's zone.

#include <QChart>
#include <QColor>
#include <QGraphicsItem>
#include <QPointF>
#include <QSize>
#include <QString>

#include <vector>

#include "app/charts/figure.hpp"
#include "backtest/backtest_charts.hpp"

namespace kestovan::app::charts {

// 10 x 5.5 inches at 110 dots per inch.
inline constexpr double BACKTEST_FIGURE_DPI = 110.0;
inline constexpr QSize BACKTEST_FIGURE_SIZE{1100, 605};

// A trade's text in a rounded white box edged in the trade's colour, pinned to a point in data
// coordinates (time as seconds of the UTC+9 wall clock, price) and kept there when the plot
// area changes.
class TradeLabel : public QGraphicsItem {
 public:
  // Centred on the anchor, or with its left edge `offset` pixels from it.
  enum class Placement { CENTRED, BESIDE };

  // `reference` is a series of the chart on both axes; it maps the anchor to the plot area.
  TradeLabel(QChart* chart, QAbstractSeries* reference, const QString& text, QColor colour, QPointF anchor,
             Placement placement, QPointF offset = {});

  QString text() const { return text_; }
  QColor colour() const { return colour_; }
  QPointF anchor() const { return anchor_; }

  QRectF boundingRect() const override { return box_; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

 private:
  void place();

  QChart* chart_;
  QAbstractSeries* reference_;
  QString text_;
  QColor colour_;
  QPointF anchor_;
  Placement placement_;
  QPointF offset_;
  QFont font_;
  QRectF box_;  // around (0, 0), the anchor's side of the box
};

class BacktestChartFigure : public FigureView {
 public:
  BacktestChartFigure(const backtest::BacktestChartItem& item, QWidget* parent);

  // In the order the trades are drawn: by entry time, then strategy id.
  const std::vector<TradeLabel*>& trade_labels() const { return labels_; }

 private:
  std::vector<TradeLabel*> labels_;
};

// Owned by `parent` when one is given, else by the caller. An item without candles shows only
// "캔들 데이터 없음".
BacktestChartFigure* create_backtest_chart_figure(const backtest::BacktestChartItem& item, QWidget* parent = nullptr);

// The x value of a time on the chart: seconds of the UTC+9 wall clock counted as if it were UTC.
double chart_time(core::DateTime time);
// Ticks of the time axis over [low, high] (chart_time values): a round step of minutes, hours
// or days giving at most `max_ticks`, labelled "MM-dd HH:mm".
std::vector<Tick> time_ticks(double low, double high, int max_ticks);

}  // namespace kestovan::app::charts
