/*
 * Builds the Qt Charts figure for one simulated backtest chart item: a close-price line, dashed
 * vertical lines for the notice, trading start and delisting times, dotted take-profit and
 * stop-loss levels, entry and exit marks, a boxed label per trade and a legend in the plot's upper
 * right corner. BacktestChartFigure creates the chart and hands it to the anonymous Builder. The
 * Builder first measures the time and price spans, then adds the axes and the drawings in stacking
 * order, and returns the labels it made. TradeLabel items hang on the chart and re-place
 * themselves from data coordinates whenever the plot area changes; the legend is resized the same
 * way through follow_plot_area. chart_time and time_ticks turn times into axis values and tick
 * labels.
 */
#include "app/charts/backtest_chart_figure.hpp"

#include <QFontMetricsF>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/clock.hpp"

namespace kestovan::app::charts {

namespace {

using backtest::TradeResult;

// Every size below is written in points; px converts it to pixels at BACKTEST_FIGURE_DPI, the same
// DPI figure_font uses for text.
double px(double points) { return points_to_pixels(points, BACKTEST_FIGURE_DPI); }
QFont figure_font(double points, bool bold = false) { return chart_font(points, BACKTEST_FIGURE_DPI, bold); }

constexpr QRgb PRICE_COLOUR = 0x2563eb;
constexpr QRgb NOTICE_COLOUR = 0xdc2626;
constexpr QRgb TRADING_START_COLOUR = 0x16a34a;
constexpr QRgb DELISTING_COLOUR = 0xea580c;
constexpr QRgb LONG_COLOUR = 0x16a34a;
constexpr QRgb SHORT_COLOUR = 0xdc2626;

// Matplotlib's marker size is an area in square points.
const double MARK_SIZE = px(std::sqrt(120.0));
constexpr double LABEL_SPREAD = 0.12;      // of the price range, between neighbouring trade labels
constexpr double ONE_CANDLE_RANGE = 0.01;  // of the close, when all closes are equal
// Floor for price_range_ when every close is equal and 1% of the close is smaller, e.g. all closes
// at 0; it keeps the price padding and the label spacing above zero.
constexpr double MIN_PRICE_RANGE = 1e-8;

QPen line_pen(const QColor& colour, double width_points, const QList<qreal>& dashes = {}) {
  return figure_pen(colour, width_points, BACKTEST_FIGURE_DPI, dashes);
}

enum class Mark { UP_TRIANGLE, DOWN_TRIANGLE, CROSS };

// Draws one scatter mark into a transparent square whose side is MARK_SIZE rounded up. Each stroke
// is inset by half its pen width so it is not clipped at the image edge. The cross uses flat caps;
// the triangles are filled, with the apex at the top for an up triangle and at the bottom for a
// down one.
QImage mark_image(Mark mark, QRgb rgb) {
  const int side = static_cast<int>(std::ceil(MARK_SIZE));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colour(rgb);
  if (mark == Mark::CROSS) {
    const double inset = px(2.0) / 2;
    painter.setPen(QPen(colour, px(2.0), Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(inset, inset), QPointF(side - inset, side - inset));
    painter.drawLine(QPointF(inset, side - inset), QPointF(side - inset, inset));
    return image;
  }
  const double inset = px(1.2) / 2;
  const double top = inset;
  const double bottom = side - inset;
  const double apex = mark == Mark::UP_TRIANGLE ? top : bottom;
  const double base = mark == Mark::UP_TRIANGLE ? bottom : top;
  painter.setPen(QPen(colour, px(1.2), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.setBrush(colour);
  painter.drawPolygon(QPolygonF({QPointF(side / 2.0, apex), QPointF(side - inset, base), QPointF(inset, base)}));
  return image;
}

// Fills one chart from one item. It keeps a reference to the item and pointers into item.trades,
// so the item must outlive the builder; each call to build adds another set of axes and series to
// the chart.
class Builder {
 public:
  Builder(QChart* chart, const backtest::BacktestChartItem& item) : chart_(chart), item_(item) {
    for (const TradeResult& trade : item.trades) trades_.push_back(&trade);
    // Trades are ordered by entry time, then strategy id, and the stable sort keeps the item's
    // order for full ties; this order decides each label's place in the vertical spread.
    std::stable_sort(trades_.begin(), trades_.end(), [](const TradeResult* a, const TradeResult* b) {
      return std::tie(a->entry_time, a->strategy_id) < std::tie(b->entry_time, b->strategy_id);
    });
  }

  std::vector<TradeLabel*> build() {
    // measure runs first because the axes, the time lines and the level lines all take their
    // extent from the spans it computes.
    measure();
    chart_->setTitle(QString::fromStdString(backtest::chart_title(item_)));
    chart_->setTitleFont(figure_font(11, true));
    chart_->setTitleBrush(Qt::black);
    add_axes();

    QList<QPointF> closes;
    closes.reserve(static_cast<qsizetype>(item_.candles.size()));
    for (const auto& candle : item_.candles) closes.append({chart_time(candle.time), candle.close});
    // The graphics items the chart creates for the price series are found by comparing child items
    // before and after adding it; their z value is kept so the trade labels can be stacked at the
    // same depth.
    const QList<QGraphicsItem*> before = chart_->childItems();
    prices_ = add_line(closes, line_pen(QColor(PRICE_COLOUR), 1.8), QStringLiteral("종가"));
    for (QGraphicsItem* drawn : chart_->childItems()) {
      if (!before.contains(drawn)) series_z_ = drawn->zValue();
    }

    add_time_line(item_.notice_time, NOTICE_COLOUR, QStringLiteral("공지"));
    if (item_.trading_start) add_time_line(*item_.trading_start, TRADING_START_COLOUR, QStringLiteral("거래개시"));
    if (item_.delist_time) add_time_line(*item_.delist_time, DELISTING_COLOUR, QStringLiteral("폐지"));

    for (const TradeResult* trade : trades_) add_levels(*trade);
    // Labels stack with the series, after the lines and before the marks: lines, then labels,
    // then marks, then the legend.
    std::vector<TradeLabel*> labels;
    // position is the index in the sorted order, counted over all trades, open ones included, and
    // feeds the vertical spread of closed-trade labels.
    for (std::size_t i = 0; i < trades_.size(); ++i) {
      labels.push_back(add_label(*trades_[i], i));
      labels.back()->setZValue(series_z_);
    }
    add_marks();
    place_legend();
    return labels;
  }

 private:
  static bool is_long(const TradeResult& trade) { return trade.side == settings::Side::LONG; }
  static QRgb colour_of(const TradeResult& trade) { return is_long(trade) ? LONG_COLOUR : SHORT_COLOUR; }

  // Needs at least one candle, since front and back are read; BacktestChartFigure skips the
  // builder when there are none. price_range_ is the close-to-close range only, while prices_span_
  // also takes in entry, exit and positive take-profit and stop-loss prices. When all closes equal
  // 50, the range falls back to 1% of the close, 0.5; the negated test also catches NaN.
  void measure() {
    double lowest = item_.candles.front().close;
    double highest = lowest;
    for (const auto& candle : item_.candles) {
      lowest = std::min(lowest, candle.close);
      highest = std::max(highest, candle.close);
      prices_span_.add(candle.close);
    }
    price_range_ = highest - lowest;
    if (!(price_range_ > 0)) price_range_ = std::max(std::abs(highest) * ONE_CANDLE_RANGE, MIN_PRICE_RANGE);

    DataSpan times;
    times.add(chart_time(item_.candles.front().time));
    times.add(chart_time(item_.candles.back().time));
    times.add(chart_time(item_.notice_time));
    if (item_.trading_start) times.add(chart_time(*item_.trading_start));
    if (item_.delist_time) times.add(chart_time(*item_.delist_time));
    for (const TradeResult* trade : trades_) {
      times.add(chart_time(trade->entry_time));
      prices_span_.add(trade->entry_price);
      if (trade->has_exit()) {
        times.add(chart_time(trade->exit_time));
        prices_span_.add(trade->exit_price);
      }
      if (trade->take_profit_price > 0) prices_span_.add(trade->take_profit_price);
      if (trade->stop_loss_price > 0) prices_span_.add(trade->stop_loss_price);
    }
    // Both spans are widened through DataSpan::padded: the times by 120 in chart_time units, the
    // prices by twice the close range.
    time_span_ = times.padded(120.0);
    prices_span_ = prices_span_.padded(2 * price_range_);
  }

  void add_axes() {
    x_axis_ = new QCategoryAxis;
    y_axis_ = new QCategoryAxis;
    chart_->addAxis(x_axis_, Qt::AlignBottom);
    chart_->addAxis(y_axis_, Qt::AlignLeft);
    style_axis(x_axis_, QStringLiteral("시각"), BACKTEST_FIGURE_DPI, 11);
    style_axis(y_axis_, QStringLiteral("가격 (USDT)"), BACKTEST_FIGURE_DPI, 11);
    x_axis_->setLabelsAngle(-25);
    // At most 8 ticks per axis; both are category axes whose labels come from the computed ticks.
    set_ticks(x_axis_, time_span_.low, time_span_.high, time_ticks(time_span_.low, time_span_.high, 8));
    set_ticks(y_axis_, prices_span_.low, prices_span_.high, value_ticks(prices_span_.low, prices_span_.high, 8));
  }

  // `name` empty: left out of the legend.
  template <typename Series>
  Series* add_series(Series* series, const QList<QPointF>& points, const QString& name) {
    series->setName(name);
    series->replace(points);
    chart_->addSeries(series);
    series->attachAxis(x_axis_);
    series->attachAxis(y_axis_);
    if (name.isEmpty()) {
      for (QLegendMarker* marker : chart_->legend()->markers(series)) marker->setVisible(false);
    }
    return series;
  }

  QLineSeries* add_line(const QList<QPointF>& points, const QPen& pen, const QString& name,
                        const QString& object_name = {}) {
    auto* series = add_series(new QLineSeries, points, name);
    series->setPen(pen);
    series->setObjectName(object_name);
    return series;
  }

  void add_time_line(core::DateTime time, QRgb colour, const QString& name) {
    const double x = chart_time(time);
    // A vertical line through the whole padded price span at the event's time, dashed at 85%
    // opacity and named so it appears in the legend.
    add_line({{x, prices_span_.low}, {x, prices_span_.high}}, line_pen(with_alpha(colour, 0.85), 1.2, DASHED), name);
  }

  void add_levels(const TradeResult& trade) {
    // Horizontal lines across the whole padded time span in the trade's side colour. Unset levels
    // (zero or below) are skipped, the lines stay out of the legend, and their object names tell
    // the two kinds apart.
    auto level = [&](double price, double alpha, const QString& object_name) {
      if (!(price > 0)) return;
      add_line({{time_span_.low, price}, {time_span_.high, price}},
               line_pen(with_alpha(colour_of(trade), alpha), 0.9, DOTTED), {}, object_name);
    };
    level(trade.take_profit_price, 0.45, QStringLiteral("take_profit"));
    level(trade.stop_loss_price, 0.35, QStringLiteral("stop_loss"));
  }

  // One series per kind of mark and side, drawn after (above) the lines.
  void add_marks() {
    struct Marks {
      const char* object_name;
      Mark mark;
      QRgb colour;
      QList<QPointF> points;
    };
    std::array<Marks, 4> marks{{{"entry_long", Mark::UP_TRIANGLE, LONG_COLOUR, {}},
                                {"entry_short", Mark::DOWN_TRIANGLE, SHORT_COLOUR, {}},
                                {"exit_long", Mark::CROSS, LONG_COLOUR, {}},
                                {"exit_short", Mark::CROSS, SHORT_COLOUR, {}}}};
    for (const TradeResult* trade : trades_) {
      // Buckets 0 and 1 hold long and short entries, 2 and 3 the exits of the same sides. A trade
      // without an exit adds only an entry mark, and empty buckets make no series.
      const std::size_t side = is_long(*trade) ? 0 : 1;
      marks[side].points.append({chart_time(trade->entry_time), trade->entry_price});
      if (trade->has_exit()) marks[2 + side].points.append({chart_time(trade->exit_time), trade->exit_price});
    }
    for (const Marks& kind : marks) {
      if (kind.points.isEmpty()) continue;
      auto* series = add_series(new QScatterSeries, kind.points, {});
      series->setObjectName(QString::fromLatin1(kind.object_name));
      series->setColor(QColor(kind.colour));
      series->setBorderColor(QColor(kind.colour));
      series->setMarkerSize(MARK_SIZE);
      // The drawn image replaces the default marker shape.
      series->setLightMarker(mark_image(kind.mark, kind.colour));
    }
  }

  TradeLabel* add_label(const TradeResult& trade, std::size_t position) {
    // "보유중" for an open trade, "미완료" for an incomplete one, else the return.
    const QString text = QString::fromStdString(trade.strategy_id) + QLatin1Char('\n') +
                         QString::fromStdString(backtest::format_return_pct(trade));
    const QColor colour(colour_of(trade));
    TradeLabel* label = nullptr;
    // An open trade's label sits beside its entry point, 12 points to the right and 18 points
    // above for a long or below for a short, since screen y grows downward.
    if (!trade.has_exit()) {
      const QPointF offset(px(12), is_long(trade) ? -px(18) : px(18));
      label = new TradeLabel(chart_, prices_, text, colour, {chart_time(trade.entry_time), trade.entry_price},
                             TradeLabel::Placement::BESIDE, offset);
      label->setOpacity(0.92);
    } else {
      // A closed trade's label is centred on the midpoint of its entry and exit, then shifted by
      // its position around the middle of all trades. With 3 trades and a close range of 10,
      // positions 0, 1 and 2 move by -1.2, 0 and +1.2 in price.
      const double n = static_cast<double>(trades_.size());
      const double x = (chart_time(trade.entry_time) + chart_time(trade.exit_time)) / 2;
      const double y = (trade.entry_price + trade.exit_price) / 2 +
                       (static_cast<double>(position) - (n - 1) / 2) * price_range_ * LABEL_SPREAD;
      label = new TradeLabel(chart_, prices_, text, colour, {x, y}, TradeLabel::Placement::CENTRED);
      label->setOpacity(0.95);
    }
    return label;
  }

  // The legend sits in the plot area's upper right corner.
  void place_legend() {
    QLegend* legend = chart_->legend();
    legend->setFont(figure_font(11));
    legend->setLabelColor(Qt::black);
    legend->setMarkerShape(QLegend::MarkerShapeFromSeries);
    // Detached, the legend is no longer laid out by the chart; the figure's constructor sizes and
    // places it each time the plot area changes.
    legend->detachFromChart();
    legend->setAlignment(Qt::AlignLeft);  // one column, top to bottom
    legend->setBackgroundVisible(true);
    legend->setBrush(with_alpha(0xffffff, 0.9));
    legend->setPen(QPen(with_alpha(0xcccccc, 0.9), 1.0));
  }

  QChart* chart_;
  const backtest::BacktestChartItem& item_;
  std::vector<const TradeResult*> trades_;
  double price_range_ = 0.0;
  DataSpan time_span_;
  DataSpan prices_span_;
  QCategoryAxis* x_axis_ = nullptr;
  QCategoryAxis* y_axis_ = nullptr;
  QLineSeries* prices_ = nullptr;
  double series_z_ = 0.0;  // what the chart gives its series' drawings
};

}  // namespace

// The epoch count of the time point as a double; time_ticks reads these values back as seconds.
double chart_time(core::DateTime time) { return static_cast<double>(time.time_since_epoch().count()); }

// Returns nothing for an empty, reversed or NaN range, or when max_ticks is below 1. The step is
// the first listed minute step that gives at most max_ticks intervals, else whole days. For
// example, 3 hours with 8 ticks rejects 15 minutes (12 intervals) and takes 30 minutes (6), while
// 30 days takes ceil(3.75) = 4 days. Ticks fall on multiples of the step counted from the epoch,
// so up to max_ticks + 1 of them can fit.
std::vector<Tick> time_ticks(double low, double high, int max_ticks) {
  std::vector<Tick> ticks;
  if (!(high > low) || max_ticks < 1) return ticks;
  constexpr double MINUTE = 60.0;
  constexpr double DAY = 1440 * MINUTE;
  double step = 0.0;
  for (int minutes : {1, 2, 5, 10, 15, 30, 60, 120, 180, 240, 360, 720, 1440}) {
    if ((high - low) / (minutes * MINUTE) <= max_ticks) {
      step = minutes * MINUTE;
      break;
    }
  }
  if (step == 0.0) step = std::ceil((high - low) / max_ticks / DAY) * DAY;
  for (double value = std::ceil(low / step) * step; value <= high; value += step) {
    const core::DateTime time{std::chrono::seconds(static_cast<long long>(value))};
    ticks.push_back({value, QString::fromStdString(core::format_datetime(time, "%m-%d %H:%M"))});
  }
  return ticks;
}

// The box is the text plus a padding of 0.35 of the font's pixel size on each side. A centred
// label's box is centred on its position, a beside label's box starts at it, and both are centred
// vertically. Because the anchor is in data coordinates, the label is re-placed on every plot area
// change.
TradeLabel::TradeLabel(QChart* chart, QAbstractSeries* reference, const QString& text, QColor colour, QPointF anchor,
                       Placement placement, QPointF offset)
    : QGraphicsItem(chart),
      chart_(chart),
      reference_(reference),
      text_(text),
      colour_(colour),
      anchor_(anchor),
      placement_(placement),
      offset_(offset),
      font_(figure_font(12, true)) {
  const QSizeF text_size = QFontMetricsF(font_).size(0, text_);
  const double pad = 0.35 * font_.pixelSize();
  const QSizeF size = text_size + QSizeF(2 * pad, 2 * pad);
  const double left = placement_ == Placement::CENTRED ? -size.width() / 2 : 0.0;
  box_ = QRectF(QPointF(left, -size.height() / 2), size);
  QObject::connect(chart, &QChart::plotAreaChanged, chart, [this] { place(); });
  place();
}

// Maps the anchor through the reference series' axes to chart coordinates, then adds the pixel
// offset.
void TradeLabel::place() { setPos(chart_->mapToPosition(anchor_, reference_) + offset_); }

void TradeLabel::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  const double edge = px(1.2);
  const double pad = 0.35 * font_.pixelSize();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(colour_, edge));
  painter->setBrush(Qt::white);
  // The border is inset by half its width so the stroke stays inside box_, with corners rounded by
  // the padding.
  painter->drawRoundedRect(box_.adjusted(edge / 2, edge / 2, -edge / 2, -edge / 2), pad, pad);
  painter->setFont(font_);
  const int alignment = placement_ == Placement::CENTRED ? Qt::AlignHCenter : Qt::AlignLeft;
  painter->drawText(box_.adjusted(pad, pad, -pad, -pad), alignment | Qt::AlignVCenter, text_);
}

BacktestChartFigure::BacktestChartFigure(const backtest::BacktestChartItem& item, QWidget* parent)
    : FigureView(new QChart, BACKTEST_FIGURE_SIZE, parent) {
  QChart* figure = chart();
  // The top margin is 3% of the figure height.
  figure->setMargins(QMargins(8, static_cast<int>(BACKTEST_FIGURE_SIZE.height() * 0.03), 14, 6));
  // With no candles there is nothing to measure, so only a message is shown and the builder never
  // runs.
  if (item.candles.empty()) {
    figure->legend()->hide();
    show_message(QStringLiteral("캔들 데이터 없음"), figure_font(14));
    return;
  }
  labels_ = Builder(figure, item).build();
  // A detached legend has no size of its own: it is laid out in the whole plot area first and
  // then shrunk around its entries.
  follow_plot_area([figure](const QRectF& area) {
    QLegend* legend = figure->legend();
    legend->setGeometry(area);
    // The entries' bounding box in legend coordinates; adding its left and top offsets to its
    // right and bottom gives the same margin on the far sides.
    const QRectF entries = legend->childrenBoundingRect();
    // A pixel of slack in height: the legend starts a new column when the next entry would
    // reach its lower edge, judged in fractions of a pixel.
    const QSizeF size(entries.right() + entries.left(), entries.bottom() + entries.top() + 1);
    const double inset = px(5);
    // Placed 5 points in from the plot area's top and right edges.
    legend->setGeometry(QRectF(QPointF(area.right() - size.width() - inset, area.top() + inset), size));
  });
}

// Returns a new figure; when a parent is given, Qt's parent ownership applies.
BacktestChartFigure* create_backtest_chart_figure(const backtest::BacktestChartItem& item, QWidget* parent) {
  return new BacktestChartFigure(item, parent);
}

}  // namespace kestovan::app::charts
