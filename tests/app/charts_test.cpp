/*
 * Checks the chart widgets built from backtest chart items and journal entries, together with the
 * helpers around them. Those helpers are time and value ticks, journal tick thinning, PNG export
 * and the Korean font choice. The backtest figure tests build one listing item with notice,
 * trading-start and delisting times over 61 rising one-minute candles. They add trades and inspect
 * the resulting Qt Charts series by object or legend name, pen colour and alpha, as well as the
 * legend, the trade labels and scene stacking. Marker shapes are read back from pixel alpha in the
 * marker image, and a capped colour count of a rendered image shows whether anything was drawn.
 * Tests that measure geometry show the figure first, so layout has run.
 */
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSet>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/charts/backtest_chart_figure.hpp"
#include "app/charts/figure.hpp"
#include "app/charts/journal_pnl_figure.hpp"
#include "support/backtest_fixtures.hpp"

namespace {

using namespace kestovan;
using namespace kestovan::app::charts;
using backtest::BacktestChartItem;
using backtest::TradeResult;
using settings::Side;
using test_support::sample_trade;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A wall time on the one fixed day every item and trade uses.
core::DateTime at(int hour, int minute) { return core::make_datetime(2024, 6, 20, hour, minute); }

// One candle a minute from `start`, closes rising by 1 from `first_close`.
std::vector<market::Candle> rising_candles(core::DateTime start, int count, double first_close) {
  std::vector<market::Candle> candles;
  for (int i = 0; i < count; ++i) {
    const double close = first_close + i;
    // All four candle prices equal the close, so the lowest and highest closes are the first and
    // the last.
    candles.push_back({start + std::chrono::minutes(i), close, close, close, close});
  }
  return candles;
}

BacktestChartItem listing_item() {
  BacktestChartItem item;
  item.symbol = "ABC";
  item.exchange = "bybit";
  item.notice_title = "ABC 원화 마켓 상장";
  item.notice_source = "upbit";
  item.kind = "listing";
  item.notice_time = at(12, 0);
  // Trading start and delisting both fall inside the candle span of 11:55 to 12:55, so all three
  // time lines are drawn.
  item.trading_start = at(12, 10);
  item.delist_time = at(12, 50);
  item.candles = rising_candles(at(11, 55), 61, 100.0);  // closes 100 … 160
  return item;
}

// Finds series by object name, which the figure gives its level and mark series apart from their
// legend names. A series of another type adds a null.
template <typename Series>
std::vector<Series*> series_named(QChart* chart, const QString& object_name) {
  std::vector<Series*> found;
  for (QAbstractSeries* series : chart->series()) {
    if (series->objectName() == object_name) found.push_back(qobject_cast<Series*>(series));
  }
  return found;
}

// Matches the legend name and returns the first match. It returns null when nothing matches or the
// match is not a line series.
QLineSeries* line_called(QChart* chart, const QString& legend_name) {
  for (QAbstractSeries* series : chart->series()) {
    if (series->name() == legend_name) return qobject_cast<QLineSeries*>(series);
  }
  return nullptr;
}

QStringList legend_labels(QChart* chart) {
  QStringList labels;
  for (QLegendMarker* marker : chart->legend()->markers()) {
    // Hidden markers are skipped, so only the entries a reader sees are counted.
    if (marker->isVisible()) labels << marker->label();
  }
  return labels;
}

enum class Shape { UP_TRIANGLE, DOWN_TRIANGLE, CROSS, OTHER };

// The mark drawn at each point, told from where the image is painted.
Shape shape_of(const QImage& image) {
  // Samples alpha at fractions of the image size, rounded down to pixel indices. Alpha above 128
  // counts as painted.
  auto painted = [&](double fx, double fy) {
    return qAlpha(image.pixel(static_cast<int>(fx * (image.width() - 1)),
                              static_cast<int>(fy * (image.height() - 1)))) > 128;
  };
  const bool top_middle = painted(0.5, 0.15);
  const bool top_left = painted(0.2, 0.2);
  const bool bottom_middle = painted(0.5, 0.85);
  const bool bottom_left = painted(0.2, 0.8);
  const bool centre = painted(0.5, 0.5);
  // An up triangle has its apex at top centre, an empty top-left corner and a filled bottom-left
  // corner. The down triangle is its mirror. A cross fills both left corners and the centre but
  // neither middle edge.
  if (top_middle && !top_left && bottom_left && centre) return Shape::UP_TRIANGLE;
  if (bottom_middle && !bottom_left && top_left && centre) return Shape::DOWN_TRIANGLE;
  if (top_left && bottom_left && centre && !top_middle && !bottom_middle) return Shape::CROSS;
  return Shape::OTHER;
}

// Distinct colours of a rendered image (capped): more than a handful means something was drawn.
int colour_count(const QImage& image) {
  QSet<QRgb> colours;
  // Samples every third pixel in each direction. New rows stop once 64 colours are seen, so the
  // count is capped near 64.
  for (int y = 0; y < image.height() && colours.size() < 64; y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

TEST(BacktestChartFigure, DrawsTimeLinesTradesMarksAndLevelsInTheirColoursWithAFourEntryLegend) {
  BacktestChartItem item = listing_item();
  // An open long entered at 12:01 at 106, with take-profit 150 and stop 101, is listed after a
  // closed short running from 125 at 12:20 to 120 at 12:40 with a 4% return.
  TradeResult open_long = sample_trade("listing_long", Side::LONG, at(12, 1), 106.0, at(12, 1), 0.0);
  open_long.is_open = true;
  open_long.take_profit_price = 150.0;
  open_long.stop_loss_price = 101.0;
  TradeResult closed_short = sample_trade("listing_short", Side::SHORT, at(12, 20), 125.0, at(12, 40), 120.0);
  closed_short.return_pct = 4.0;
  closed_short.stop_loss_price = 130.0;  // no take-profit level: 0
  item.trades = {closed_short, open_long};

  std::unique_ptr<BacktestChartFigure> figure(create_backtest_chart_figure(item));
  QChart* chart = figure->chart();

  EXPECT_EQ(chart->title(), QString::fromStdString(backtest::chart_title(item)));
  EXPECT_EQ(chart->axes(Qt::Horizontal).at(0)->titleText(), QStringLiteral("시각"));
  EXPECT_EQ(chart->axes(Qt::Vertical).at(0)->titleText(), QStringLiteral("가격 (USDT)"));
  // Only the close line and the three time lines reach the legend. Levels and marks are kept out
  // of it.
  EXPECT_EQ(legend_labels(chart), (QStringList{QStringLiteral("종가"), QStringLiteral("공지"),
                                               QStringLiteral("거래개시"), QStringLiteral("폐지")}));

  QLineSeries* closes = line_called(chart, QStringLiteral("종가"));
  ASSERT_NE(closes, nullptr);
  EXPECT_EQ(closes->count(), 61);
  // The close line has one point per candle, 61 in all.
  EXPECT_EQ(closes->pen().color(), QColor(0x2563eb));
  struct TimeLine {
    const char16_t* name;
    QRgb colour;
    core::DateTime time;
  };
  // Each time line is a dashed two-point series at its time, drawn in its own colour at 0.85
  // alpha.
  for (const TimeLine& expected : {TimeLine{u"공지", 0xdc2626, at(12, 0)}, TimeLine{u"거래개시", 0x16a34a, at(12, 10)},
                                   TimeLine{u"폐지", 0xea580c, at(12, 50)}}) {
    SCOPED_TRACE(QString::fromUtf16(expected.name).toStdString());
    QLineSeries* line = line_called(chart, QString::fromUtf16(expected.name));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->pen().color().rgb(), QColor(expected.colour).rgb());
    EXPECT_NEAR(line->pen().color().alphaF(), 0.85, 0.01);
    EXPECT_FALSE(line->pen().dashPattern().isEmpty());
    ASSERT_EQ(line->count(), 2);
    // Both points share the x value that chart_time gives for the time line's moment.
    EXPECT_EQ(line->at(0).x(), chart_time(expected.time));
    EXPECT_EQ(line->at(1).x(), chart_time(expected.time));
  }

  // Levels only where a price is set, in the trade's colour.
  const auto take_profits = series_named<QLineSeries>(chart, QStringLiteral("take_profit"));
  ASSERT_EQ(take_profits.size(), 1u);
  EXPECT_EQ(take_profits[0]->at(0).y(), 150.0);
  EXPECT_EQ(take_profits[0]->pen().color().rgb(), QColor(0x16a34a).rgb());
  EXPECT_NEAR(take_profits[0]->pen().color().alphaF(), 0.45, 0.01);
  const auto stop_losses = series_named<QLineSeries>(chart, QStringLiteral("stop_loss"));
  // The short's take-profit of 0 draws nothing, so there are two stop lines and only one
  // take-profit line.
  ASSERT_EQ(stop_losses.size(), 2u);
  EXPECT_EQ(stop_losses[0]->at(0).y(), 101.0);  // trades in entry order: the long first
  EXPECT_EQ(stop_losses[0]->pen().color().rgb(), QColor(0x16a34a).rgb());
  EXPECT_EQ(stop_losses[1]->at(0).y(), 130.0);
  EXPECT_EQ(stop_losses[1]->pen().color().rgb(), QColor(0xdc2626).rgb());
  EXPECT_NEAR(stop_losses[1]->pen().color().alphaF(), 0.35, 0.01);

  // Entry triangles point the trade's way; only the closed trade has an exit cross.
  struct Marks {
    const char* object_name;
    Shape shape;
    QRgb colour;
    QPointF point;
  };
  for (const Marks& expected : {Marks{"entry_long", Shape::UP_TRIANGLE, 0x16a34a, {chart_time(at(12, 1)), 106.0}},
                                Marks{"entry_short", Shape::DOWN_TRIANGLE, 0xdc2626, {chart_time(at(12, 20)), 125.0}},
                                Marks{"exit_short", Shape::CROSS, 0xdc2626, {chart_time(at(12, 40)), 120.0}}}) {
    SCOPED_TRACE(expected.object_name);
    const auto marks = series_named<QScatterSeries>(chart, QString::fromLatin1(expected.object_name));
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]->points(), QList<QPointF>{expected.point});
    EXPECT_EQ(marks[0]->color(), QColor(expected.colour));
    // lightMarker is the image drawn at each point, so its pixels tell the mark's shape.
    EXPECT_EQ(shape_of(marks[0]->lightMarker()), expected.shape);
  }
  // The open long has no exit mark.
  EXPECT_TRUE(series_named<QScatterSeries>(chart, QStringLiteral("exit_long")).empty());

  // Labels follow entry order. The open long reads 보유중 at its entry, and the closed short shows
  // its signed return in red.
  const auto& labels = figure->trade_labels();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0]->text(), QStringLiteral("listing_long\n보유중"));
  EXPECT_EQ(labels[0]->colour(), QColor(0x16a34a));
  EXPECT_EQ(labels[0]->anchor(), QPointF(chart_time(at(12, 1)), 106.0));
  EXPECT_EQ(labels[1]->text(), QStringLiteral("listing_short\n+4.00%"));
  EXPECT_EQ(labels[1]->colour(), QColor(0xdc2626));
}

// A backtest trade whose candles end before its deadline did not exit: it reads "미완료"
// beside its entry, with no exit cross at the last candle.
TEST(BacktestChartFigure, AnIncompleteTradeReadsUnfinishedBesideItsEntryWithoutAnExitCross) {
  BacktestChartItem item = listing_item();
  TradeResult cut = sample_trade("디리스트숏", Side::SHORT, at(12, 20), 125.0, at(12, 55), 160.0);
  // OPEN marks a trade that its candles ended before closing, even though an exit time and price
  // are set.
  cut.exit_reason = backtest::ExitReason::OPEN;
  cut.return_pct = -28.0;  // at the last candle there was
  item.trades = {cut};

  std::unique_ptr<BacktestChartFigure> figure(create_backtest_chart_figure(item));
  const auto& labels = figure->trade_labels();
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]->text(), QStringLiteral("디리스트숏\n미완료"));
  // The label anchors at the entry, not at a midpoint, because there is no real exit.
  EXPECT_EQ(labels[0]->anchor(), QPointF(chart_time(at(12, 20)), 125.0));
  EXPECT_TRUE(series_named<QScatterSeries>(figure->chart(), QStringLiteral("exit_short")).empty());
  EXPECT_EQ(series_named<QScatterSeries>(figure->chart(), QStringLiteral("entry_short")).size(), 1u);
}

TEST(BacktestChartFigure, ClosedTradeLabelsFanOutByTwelvePercentOfTheCloseRangeInEntryOrder) {
  BacktestChartItem item = listing_item();  // closes 100 … 160: range 60
  item.trades = {sample_trade("c", Side::SHORT, at(12, 20), 130.0, at(12, 30), 120.0),
                 sample_trade("b", Side::LONG, at(12, 5), 110.0, at(12, 15), 114.0),
                 sample_trade("a", Side::LONG, at(12, 5), 104.0, at(12, 25), 108.0)};
  std::unique_ptr<BacktestChartFigure> figure(create_backtest_chart_figure(item));

  const auto& labels = figure->trade_labels();
  ASSERT_EQ(labels.size(), 3u);
  const struct {
    const char* strategy;
    core::DateTime middle;
    double price;
  } expected[] = {{"a", at(12, 15), 106.0 - 7.2}, {"b", at(12, 10), 112.0}, {"c", at(12, 25), 125.0 + 7.2}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].strategy);
    EXPECT_TRUE(labels[i]->text().startsWith(QString::fromLatin1(expected[i].strategy) + QLatin1Char('\n')));
    EXPECT_EQ(labels[i]->anchor().x(), chart_time(expected[i].middle));
    EXPECT_DOUBLE_EQ(labels[i]->anchor().y(), expected[i].price);
  }
}

TEST(BacktestChartFigure, TradeLabelsStayOnTheirAnchorsWhenTheFigureIsResized) {
  BacktestChartItem item = listing_item();
  item.trades = {sample_trade("a", Side::LONG, at(12, 5), 104.0, at(12, 25), 108.0)};
  BacktestChartFigure* figure = create_backtest_chart_figure(item);
  QWidget area;
  // Placing the figure in a shown parent gives it real geometry before positions are compared.
  figure->setParent(&area);
  area.resize(BACKTEST_FIGURE_SIZE);
  figure->resize(BACKTEST_FIGURE_SIZE);
  area.show();
  const TradeLabel* label = figure->trade_labels().at(0);
  QAbstractSeries* closes = line_called(figure->chart(), QStringLiteral("종가"));
  const QPointF before = label->pos();
  // A label's position is its anchor mapped through the close series.
  EXPECT_EQ(before, figure->chart()->mapToPosition(label->anchor(), closes));

  // After a resize the label is placed again at its mapped anchor, not left at its old pixel
  // position.
  figure->resize(600, 400);
  EXPECT_NE(label->pos(), before);
  EXPECT_EQ(label->pos(), figure->chart()->mapToPosition(label->anchor(), closes));
}

TEST(BacktestChartFigure, LegendSitsInThePlotAreasUpperRightWithAllItsEntriesInside) {
  BacktestChartItem item = listing_item();
  item.trades = {sample_trade("a", Side::SHORT, at(12, 10), 130.0, at(12, 30), 120.0)};
  std::unique_ptr<BacktestChartFigure> figure(create_backtest_chart_figure(item));
  figure->show();
  // Checked at the export size and at a smaller size.
  for (const QSize size : {BACKTEST_FIGURE_SIZE, QSize(700, 450)}) {
    figure->resize(size);
    const QRectF area = figure->chart()->plotArea();
    const QLegend* legend = figure->chart()->legend();
    const QRectF box = legend->geometry();
    EXPECT_TRUE(area.contains(box));
    // The legend box stays within 20 pixels of the plot area's top-right corner.
    EXPECT_LT(area.right() - box.right(), 20);
    EXPECT_LT(box.top() - area.top(), 20);
    // Every entry is drawn whole inside the box (none pushed into a second column).
    int inside = 0;
    // Walks the legend's item tree and counts visible UserType items whose bounds fit inside the
    // legend rectangle. All four entries must be counted.
    std::function<void(const QGraphicsItem*)> count = [&](const QGraphicsItem* parent) {
      for (const QGraphicsItem* item : parent->childItems()) {
        if (item->type() == QGraphicsItem::UserType && item->isVisible() &&
            legend->rect().contains(item->mapRectToItem(legend, item->boundingRect()))) {
          ++inside;
        }
        count(item);
      }
    };
    count(legend);
    EXPECT_EQ(inside, 4);
  }
}

TEST(BacktestChartFigure, MarksAreDrawnOverTheTradeLabelsThatCoverThem) {
  BacktestChartItem item = listing_item();
  // Entry and exit at one point: the label is centred on both marks.
  item.trades = {sample_trade("a", Side::LONG, at(12, 10), 130.0, at(12, 10), 130.0)};
  std::unique_ptr<BacktestChartFigure> figure(create_backtest_chart_figure(item));
  figure->show();
  const TradeLabel* label = figure->trade_labels().at(0);
  const QPointF mark = figure->chart()->mapToPosition({chart_time(at(12, 10)), 130.0},
                                                      line_called(figure->chart(), QStringLiteral("종가")));

  // items() lists the topmost item first. An index above 0 for the label means at least one item
  // at the mark's point is stacked over it.
  const QList<QGraphicsItem*> stacked = figure->scene()->items(figure->chart()->mapToScene(mark));  // topmost first
  ASSERT_TRUE(stacked.contains(label));
  EXPECT_GT(stacked.indexOf(label), 0);
}

TEST(BacktestChartFigure, WithoutCandlesShowsOnlyTheNoDataText) {
  BacktestChartItem item = listing_item();
  item.candles.clear();
  item.trades = {sample_trade("a", Side::LONG, at(12, 5), 104.0, at(12, 25), 108.0)};
  std::unique_ptr<BacktestChartFigure> figure(create_backtest_chart_figure(item));

  // Without candles the figure keeps only its message, with no series, axes, legend, title or
  // labels.
  EXPECT_EQ(figure->message(), QStringLiteral("캔들 데이터 없음"));
  EXPECT_TRUE(figure->chart()->series().isEmpty());
  EXPECT_TRUE(figure->chart()->axes().isEmpty());
  EXPECT_FALSE(figure->chart()->legend()->isVisible());
  EXPECT_TRUE(figure->chart()->title().isEmpty());
  EXPECT_TRUE(figure->trade_labels().empty());
  // More than two colours in the grab shows that the message text was painted.
  EXPECT_GT(colour_count(figure->grab().toImage()), 2);  // the text is drawn
}

TEST(BacktestChartFigure, OneCandleSpreadsLabelsOverOnePercentOfItsCloseAndDrawsWithNonEmptyAxes) {
  BacktestChartItem item = listing_item();
  item.trading_start.reset();
  item.delist_time.reset();
  item.notice_time = at(12, 0);
  item.candles = rising_candles(at(12, 0), 1, 50.0);
  item.trades = {sample_trade("a", Side::LONG, at(12, 0), 50.0, at(12, 0), 50.0),
                 sample_trade("b", Side::SHORT, at(12, 0), 50.0, at(12, 0), 50.0)};
  std::unique_ptr<BacktestChartFigure> figure(create_backtest_chart_figure(item));

  const auto& labels = figure->trade_labels();
  ASSERT_EQ(labels.size(), 2u);
  // With one candle the close range is 0, so the step falls back to 1% of the close. 12% of 0.5
  // gives 0.06, and two labels centred on 50 sit at ∓0.03.
  EXPECT_DOUBLE_EQ(labels[0]->anchor().y(), 50.0 - 0.03);
  EXPECT_DOUBLE_EQ(labels[1]->anchor().y(), 50.0 + 0.03);
  for (QAbstractAxis* axis : figure->chart()->axes()) {
    auto* category = qobject_cast<QCategoryAxis*>(axis);
    ASSERT_NE(category, nullptr);
    // Every axis still gets a non-empty span, so the single point can be drawn.
    EXPECT_LT(category->min(), category->max());
  }
  EXPECT_GT(colour_count(figure->grab().toImage()), 8);
}

TEST(TimeTicks, FallOnRoundWallClockStepsAndReadAsTheWallClock) {
  struct Case {
    core::DateTime low, high;
    std::vector<const char*> labels;
  };
  const Case cases[] = {
      {at(11, 58), at(12, 21), {"06-20 12:00", "06-20 12:05", "06-20 12:10", "06-20 12:15", "06-20 12:20"}},
      {at(11, 7),
       at(18, 50),
       {"06-20 12:00", "06-20 13:00", "06-20 14:00", "06-20 15:00", "06-20 16:00", "06-20 17:00", "06-20 18:00"}},
      {at(23, 0),
       at(23, 0) + std::chrono::hours(47),
       {"06-21 00:00", "06-21 06:00", "06-21 12:00", "06-21 18:00", "06-22 00:00", "06-22 06:00", "06-22 12:00",
        "06-22 18:00"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> labels;
    // With 8 as the last argument, the step grows from 5 minutes to 1 hour to 6 hours as the span
    // widens. Ticks land on round wall-clock times, and the 47-hour span starting at 23:00 begins
    // at the next midnight.
    for (const Tick& tick : time_ticks(chart_time(c.low), chart_time(c.high), 8)) {
      labels.push_back(tick.label.toStdString());
    }
    EXPECT_THAT(labels, ElementsAreArray(c.labels));
  }
}

TEST(ValueTicks, UseRoundStepsWithTheDecimalsTheStepNeedsAndAHyphenMinus) {
  auto labels = [](double low, double high, int max_ticks) {
    std::vector<std::string> texts;
    for (const Tick& tick : value_ticks(low, high, max_ticks)) texts.push_back(tick.label.toStdString());
    return texts;
  };
  // Worked cases: the span -3.2 to 4.9 gives step 2; the span of 0.00023 gives step 0.00005 with
  // five decimals; 0 to 10 gives step 2.5 with one decimal, even on whole numbers; an empty span
  // gives no ticks.
  EXPECT_THAT(labels(-3.2, 4.9, 6), ElementsAre("-2", "0", "2", "4"));
  EXPECT_THAT(labels(0.01211, 0.01234, 5), ElementsAre("0.01215", "0.01220", "0.01225", "0.01230"));
  EXPECT_THAT(labels(0.0, 10.0, 4), ElementsAre("0.0", "2.5", "5.0", "7.5", "10.0"));
  EXPECT_THAT(labels(5.0, 5.0, 4), ElementsAre());
}

TEST(JournalTickPositions, EveryPointUpToTenElseEveryNthFromTheFirst) {
  struct Case {
    std::size_t count;
    std::vector<std::size_t> positions;
  };
  const Case cases[] = {
      {0, {}},
      {1, {0}},
      {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {17, {0, 2, 4, 6, 8, 10, 12, 14, 16}},
      {20, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},
      {100, {0, 12, 24, 36, 48, 60, 72, 84, 96}},
  };
  // Counts up to 11 label every point. Above that, every nth point is labelled from the first: 17
  // and 20 points label every 2nd, and 100 points label every 12th.
  for (const Case& c : cases) EXPECT_EQ(journal_tick_positions(c.count), c.positions) << "count " << c.count;
}

journal::JournalEntry closed_entry(const std::string& strategy, const std::string& title, const std::string& published,
                                   double return_pct) {
  journal::JournalEntry entry;
  // The publish time doubles as the id. The figure plots only entries whose status is "closed".
  entry.id = published;
  entry.status = "closed";
  entry.strategy_id = strategy;
  entry.notice_title = title;
  entry.notice_published_at = published;
  entry.return_pct = return_pct;
  return entry;
}

TEST(JournalPnlFigure, PlotsRunningSumsWithFillAndZeroLineAndLabelsEveryTickEvenWhenLabelsRepeat) {
  // The same strategy and title twice: two ticks with the same text.
  const std::vector<journal::JournalEntry> entries = {
      closed_entry("warning_short", "XYZ 유의 종목 지정", "2024-06-02T10:00:00", -1.5),
      closed_entry("listing_long", "ABC 상장", "2024-06-01T10:00:00", 2.0),
      closed_entry("warning_short", "XYZ 유의 종목 지정", "2024-06-03T10:00:00", 3.0),
  };
  std::unique_ptr<FigureView> figure(create_journal_pnl_figure(entries));
  QChart* chart = figure->chart();

  EXPECT_EQ(chart->title(), QStringLiteral("누적 수익률 (%) — 공지·전략별 청산"));
  EXPECT_EQ(chart->axes(Qt::Vertical).at(0)->titleText(), QStringLiteral("누적 %"));
  EXPECT_FALSE(chart->legend()->isVisible());

  const auto lines = series_named<QLineSeries>(chart, QStringLiteral("cumulative"));
  ASSERT_EQ(lines.size(), 1u);
  // Points follow publish order, not list order. x is the index, and the running sum goes 2.0,
  // then 2.0 - 1.5 = 0.5, then 0.5 + 3.0 = 3.5.
  EXPECT_EQ(lines[0]->points(), (QList<QPointF>{{0, 2.0}, {1, 0.5}, {2, 3.5}}));
  EXPECT_EQ(lines[0]->pen().color(), QColor(0x2563eb));
  EXPECT_TRUE(lines[0]->pointsVisible());
  // A grey zero line and a fill whose upper edge is the cumulative line, at 0.12 alpha.
  const auto zero = series_named<QLineSeries>(chart, QStringLiteral("zero"));
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0]->at(0).y(), 0.0);
  EXPECT_EQ(zero[0]->pen().color(), QColor(0x94a3b8));
  const auto fill = series_named<QAreaSeries>(chart, QStringLiteral("fill"));
  ASSERT_EQ(fill.size(), 1u);
  EXPECT_NEAR(fill[0]->color().alphaF(), 0.12, 0.01);
  EXPECT_EQ(fill[0]->upperSeries()->points(), lines[0]->points());

  // Tick labels: every point's (three points), in order, whole and inside the figure.
  figure->show();
  QStringList shown;
  double previous_right = -1.0;
  // The chart's simple text children are the tick labels. Each must lie whole inside the figure
  // and to the right of the previous one.
  for (QGraphicsItem* item : chart->childItems()) {
    if (item->type() != QGraphicsSimpleTextItem::Type) continue;
    shown << static_cast<QGraphicsSimpleTextItem*>(item)->text();
    const QRectF extent = item->sceneBoundingRect();
    EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(figure->size())).contains(extent)) << shown.last().toStdString();
    EXPECT_GT(extent.right(), previous_right);
    previous_right = extent.right();
  }
  // Each label reads "strategy · title", and repeated texts are kept rather than merged.
  EXPECT_EQ(shown, (QStringList{QStringLiteral("listing_long · ABC 상장"),
                                QStringLiteral("warning_short · XYZ 유의 종목 지정"),
                                QStringLiteral("warning_short · XYZ 유의 종목 지정")}));
}

TEST(JournalPnlFigure, WithoutClosedEntriesShowsOnlyTheNoRecordsText) {
  journal::JournalEntry open = closed_entry("listing_long", "ABC 상장", "2024-06-01T10:00:00", 1.0);
  open.status = "open";
  // An open entry alone counts as having no closed record.
  std::unique_ptr<FigureView> figure(create_journal_pnl_figure({open}));
  EXPECT_EQ(figure->message(), QStringLiteral("청산된 공지 기록이 없습니다"));
  EXPECT_TRUE(figure->chart()->series().isEmpty());
  EXPECT_TRUE(figure->chart()->axes().isEmpty());
}

TEST(SaveFigurePng, WritesAnImageOfTheRequestedSizeAndKeepsTheFigureOnScreenSize) {
  QTemporaryDir dir;
  BacktestChartItem item = listing_item();
  item.trades = {sample_trade("a", Side::LONG, at(12, 5), 104.0, at(12, 25), 108.0)};
  std::unique_ptr<BacktestChartFigure> backtest(create_backtest_chart_figure(item));
  backtest->resize(640, 480);
  std::unique_ptr<FigureView> journal(
      create_journal_pnl_figure({closed_entry("listing_long", "ABC 상장", "2024-06-01T10:00:00", 2.0),
                                 closed_entry("listing_short", "ABC 상장", "2024-06-01T10:00:00", -1.0)}));
  journal->resize(400, 200);

  const struct {
    QWidget* figure;
    QSize size;
  } cases[] = {{backtest.get(), BACKTEST_FIGURE_SIZE}, {journal.get(), JOURNAL_FIGURE_SIZE}};
  for (const auto& c : cases) {
    const QSize shown = c.figure->size();
    const QString path = dir.filePath(QStringLiteral("figure.png"));
    QString error;
    ASSERT_TRUE(save_figure_png(c.figure, path, c.size, &error)) << error.toStdString();
    const QImage image(path);
    EXPECT_EQ(image.size(), c.size);
    EXPECT_GT(colour_count(image), 8);
    // Drawn to the full size, not at the size shown on screen.
    const QImage right_quarter = image.copy(c.size.width() * 3 / 4, 0, c.size.width() / 4, c.size.height());
    EXPECT_GT(colour_count(right_quarter), 2);
    // Export leaves the widget at its on-screen size.
    EXPECT_EQ(c.figure->size(), shown);
  }
}

TEST(SaveFigurePng, ReportsAPathThatCannotBeWritten) {
  std::unique_ptr<FigureView> figure(create_journal_pnl_figure({}));
  QString error;
  // A path in a missing directory makes the save return false and fills in the error text.
  EXPECT_FALSE(
      save_figure_png(figure.get(), QStringLiteral("/nonexistent-dir/figure.png"), JOURNAL_FIGURE_SIZE, &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(KoreanFontFamily, PrefersMalgunGothicThenNotoSansCjkKrThenNanumGothicThenTheDefault) {
  const QString fallback = QStringLiteral("DejaVu Sans");
  const QString malgun = QStringLiteral("Malgun Gothic");
  const QString noto_kr = QStringLiteral("Noto Sans CJK KR");
  const QString noto_jp = QStringLiteral("Noto Sans CJK JP");
  const QString nanum = QStringLiteral("NanumGothic");
  // The first preferred family present wins whatever the list order. The Japanese Noto family does
  // not count, and with none present the fallback is returned.
  EXPECT_EQ(choose_korean_font_family({nanum, noto_kr, malgun}, fallback), malgun);
  EXPECT_EQ(choose_korean_font_family({nanum, noto_kr}, fallback), noto_kr);
  EXPECT_EQ(choose_korean_font_family({noto_jp, nanum}, fallback), nanum);
  EXPECT_EQ(choose_korean_font_family({noto_jp}, fallback), fallback);
}

}  // namespace
