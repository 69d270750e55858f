/*
 * Draws the journal's cumulative-return chart, where each point from cumulative_returns is plotted
 * at its index against its running total. The ticks on the category axes come from
 * journal_tick_positions and value_ticks. The axis does not draw the x labels: label_ticks_below
 * makes rotated text items, widens the chart's bottom margin for them and moves them through
 * follow_plot_area whenever the plot area changes. Without points, the figure shows only a centred
 * message.
 */
#include "app/charts/journal_pnl_figure.hpp"

#include <QAreaSeries>
#include <QChart>
#include <QGraphicsSimpleTextItem>
#include <QLegend>
#include <QLineSeries>

#include <algorithm>
#include <cmath>

#include "journal/journal_records.hpp"

namespace kestovan::app::charts {

namespace {

constexpr double DPI = JOURNAL_FIGURE_DPI;
constexpr QRgb LINE_COLOUR = 0x2563eb;
constexpr QRgb ZERO_COLOUR = 0x94a3b8;

// The area under the cumulative line, the dashed zero line and the line with its points.
void add_cumulative_series(QChart* chart, QCategoryAxis* x_axis, QCategoryAxis* y_axis, const QList<QPointF>& sums,
                           const DataSpan& xs) {
  // Each series has to be added to the chart before it can be attached to the chart's axes.
  auto add = [&](QAbstractSeries* series) {
    chart->addSeries(series);
    series->attachAxis(x_axis);
    series->attachAxis(y_axis);
  };
  auto* upper = new QLineSeries;
  upper->replace(sums);
  auto* lower = new QLineSeries;
  // The lower edge runs along 0 from x 0 to the last point, so the fill lies between the line and
  // zero, on whichever side the totals fall.
  lower->replace({{0.0, 0.0}, {sums.last().x(), 0.0}});
  auto* area = new QAreaSeries(upper, lower);
  // Parenting the two boundary lines to the area deletes them along with it.
  upper->setParent(area);
  lower->setParent(area);
  add(area);
  area->setObjectName(QStringLiteral("fill"));
  area->setColor(with_alpha(LINE_COLOUR, 0.12));
  area->setPen(Qt::NoPen);

  auto* zero = new QLineSeries;
  // The zero line spans the padded x range rather than just the data, so the dashed line reaches
  // both edges of the plot.
  zero->replace({{xs.low, 0.0}, {xs.high, 0.0}});
  add(zero);
  zero->setObjectName(QStringLiteral("zero"));
  zero->setPen(figure_pen(QColor(ZERO_COLOUR), 0.8, DPI, DASHED));

  auto* line = new QLineSeries;
  line->replace(sums);
  add(line);
  line->setObjectName(QStringLiteral("cumulative"));
  line->setPen(figure_pen(QColor(LINE_COLOUR), 2.0, DPI));
  line->setPointsVisible(true);
  // 3 points at 100 dpi is about 4.2 pixels.
  line->setMarkerSize(points_to_pixels(3.0, DPI));
}

// The x tick labels: the points' names, rotated 35 degrees with their right end under the
// tick, as matplotlib draws them; the bottom margin makes room for the longest.
void label_ticks_below(QChart* chart, FigureView* figure, const std::vector<Tick>& x_ticks,
                       const std::vector<std::pair<std::string, double>>& points, const DataSpan& xs) {
  struct TickLabel {
    QGraphicsSimpleTextItem* item;
    double value;
    QRectF extent;  // of the rotated text, from its position
  };
  std::vector<TickLabel> tick_labels;
  double depth = 0.0;
  for (const Tick& tick : x_ticks) {
    auto* item =
        new QGraphicsSimpleTextItem(QString::fromStdString(points[static_cast<std::size_t>(tick.value)].first), chart);
    item->setFont(chart_font(7, DPI));
    item->setBrush(Qt::black);
    item->setRotation(-35);
    // This is the rotated text's box in chart coordinates, made relative to the item's position;
    // its height is how far the label reaches below its anchor.
    const QRectF extent = item->mapRectToParent(item->boundingRect()).translated(-item->pos());
    depth = std::max(depth, extent.height());
    tick_labels.push_back({item, tick.value, extent});
  }
  const double gap = points_to_pixels(5.0, DPI);
  QMargins margins = chart->margins();
  // The bottom margin grows by the deepest label plus a 5-point gap (about 6.9 px at 100 dpi),
  // rounded up.
  margins.setBottom(margins.bottom() + static_cast<int>(std::ceil(depth + gap)));
  chart->setMargins(margins);
  // The lambda keeps copies of the label records, the gap and the span, and it runs on every
  // plot-area change.
  figure->follow_plot_area([tick_labels, gap, xs](const QRectF& area) {
    for (const TickLabel& label : tick_labels) {
      // An index maps linearly over the padded range: with 10 points, xs is [-0.45, 9.45], so
      // index 0 sits 0.45 / 9.9 ≈ 4.5 % of the width from the left.
      const double x = area.left() + (label.value - xs.low) / (xs.high - xs.low) * area.width();
      // A label longer than the room left of its tick starts at the figure's edge instead.
      label.item->setPos(std::max(x - label.extent.right(), -label.extent.left()),
                         area.bottom() + gap - label.extent.top());
    }
  });
}

}  // namespace

std::vector<std::size_t> journal_tick_positions(std::size_t count) {
  // With 25 points the step is 3, giving positions 0, 3, …, 24 (9 ticks); 10 points or fewer get
  // every index, and 0 points get none.
  const std::size_t step = count <= 10 ? 1 : std::max<std::size_t>(1, count / 8);
  std::vector<std::size_t> positions;
  for (std::size_t position = 0; position < count; position += step) positions.push_back(position);
  return positions;
}

FigureView* create_journal_pnl_figure(const std::vector<journal::JournalEntry>& entries, QWidget* parent) {
  auto* chart = new QChart;
  // From here the figure owns the chart, so the early return below drops nothing.
  auto* figure = new FigureView(chart, JOURNAL_FIGURE_SIZE, parent);
  chart->setMargins(QMargins(6, 4, 10, 4));
  chart->legend()->hide();
  const auto points = journal::cumulative_returns(entries);
  if (points.empty()) {
    figure->show_message(QStringLiteral("청산된 공지 기록이 없습니다"), chart_font(12, DPI));
    return figure;
  }

  chart->setTitle(QStringLiteral("누적 수익률 (%) — 공지·전략별 청산"));
  chart->setTitleFont(chart_font(11, DPI));
  chart->setTitleBrush(Qt::black);

  QList<QPointF> sums;
  DataSpan xs;
  DataSpan ys;
  // Zero is always inside the y span, so the zero line and the fill's base stay in the plot even
  // when every total has the same sign.
  ys.add(0.0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    sums.append({static_cast<double>(i), points[i].second});
    xs.add(static_cast<double>(i));
    ys.add(points[i].second);
  }
  // A single point gets x = [-0.05, 0.05]; y uses the 2-unit span only when every total and zero
  // coincide, which gives [-1, 1].
  xs = xs.padded(0.1);
  ys = ys.padded(2.0);

  auto* x_axis = new QCategoryAxis;
  auto* y_axis = new QCategoryAxis;
  chart->addAxis(x_axis, Qt::AlignBottom);
  chart->addAxis(y_axis, Qt::AlignLeft);
  style_axis(x_axis, {}, DPI, 7);
  style_axis(y_axis, QStringLiteral("누적 %"), DPI, 11);
  x_axis->setLabelsAngle(-35);
  // The axis keeps the ticks and grid lines; the labels are drawn beside it (below).
  std::vector<Tick> x_ticks;
  for (std::size_t position : journal_tick_positions(points.size())) {
    // These labels only need to be unique for set_ticks; the names shown come from
    // label_ticks_below.
    x_ticks.push_back({static_cast<double>(position), QString::number(position)});
  }
  // set_ticks keeps ticks in (low, high]; the padded low is below 0, so position 0 is kept.
  set_ticks(x_axis, xs.low, xs.high, x_ticks);
  x_axis->setLabelsVisible(false);
  set_ticks(y_axis, ys.low, ys.high, value_ticks(ys.low, ys.high, 4));

  add_cumulative_series(chart, x_axis, y_axis, sums, xs);
  label_ticks_below(chart, figure, x_ticks, points, xs);
  return figure;
}

}  // namespace kestovan::app::charts
