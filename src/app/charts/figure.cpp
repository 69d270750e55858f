/*
 * Builds what every figure shares: it picks the Korean font once, converts point sizes to pixels
 * at a figure's DPI, styles axes, computes padded data bounds and round tick values, and puts
 * those ticks on a category axis. FigureView makes the chart white and margin-free, and it re-runs
 * placement callbacks whenever the plot area changes. That is how the centred message and items
 * anchored in data coordinates stay in place. save_figure_png renders the widget at a requested
 * size into an image, then restores its on-screen size before writing the PNG.
 */
#include "app/charts/figure.hpp"

#include <QFontDatabase>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cmath>

namespace kestovan::app::charts {

QString choose_korean_font_family(const QStringList& installed, const QString& fallback) {
  // Families are checked in this order, so the first installed one wins even when later ones are
  // present too; the match ignores case.
  for (const char* family : {"Malgun Gothic", "Noto Sans CJK KR", "NanumGothic"}) {
    if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive)) return QString::fromLatin1(family);
  }
  return fallback;
}

QString korean_font_family() {
  // The function-local static is initialised on the first call only, so fonts installed afterwards
  // are not seen.
  static const QString family = choose_korean_font_family(
      QFontDatabase::families(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  return family;
}

// There are 72 points to the inch: 12 points at 110 dpi is 12 × 110 / 72 ≈ 18.3 pixels.
double points_to_pixels(double points, double dpi) { return points * dpi / 72.0; }

QFont chart_font(double points, double dpi, bool bold) {
  QFont font(korean_font_family());
  // A pixel size, not a point size, keeps text independent of the screen's DPI; it is rounded and
  // kept at 1 or more so that a tiny point size still gives a usable font.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(points_to_pixels(points, dpi)))));
  font.setBold(bold);
  return font;
}

QColor with_alpha(QRgb rgb, double alpha) {
  QColor colour(rgb);
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

QPen figure_pen(const QColor& colour, double width_points, double dpi, const QList<qreal>& dashes) {
  QPen pen(colour, points_to_pixels(width_points, dpi));
  // Flat caps are set only for dashed pens, so each dash ends where the pattern says instead of
  // being lengthened by the cap.
  if (!dashes.isEmpty()) {
    pen.setDashPattern(dashes);
    pen.setCapStyle(Qt::FlatCap);
  }
  return pen;
}

void style_axis(QAbstractAxis* axis, const QString& title, double dpi, double tick_points) {
  constexpr QRgb GRID_COLOUR = 0xb0b0b0;
  axis->setTitleText(title);
  axis->setTitleFont(chart_font(12, dpi));
  axis->setTitleBrush(Qt::black);
  axis->setLabelsFont(chart_font(tick_points, dpi));
  axis->setLabelsColor(Qt::black);
  axis->setTruncateLabels(false);
  axis->setLinePen(QPen(Qt::black, points_to_pixels(0.8, dpi)));
  axis->setGridLinePen(QPen(with_alpha(GRID_COLOUR, 0.25), points_to_pixels(0.8, dpi)));
}

void DataSpan::add(double value) {
  // The first value sets both bounds; `empty` is cleared only after both lines have read it.
  low = empty ? value : std::min(low, value);
  high = empty ? value : std::max(high, value);
  empty = false;
}

DataSpan DataSpan::padded(double lone_span) const {
  constexpr double MARGIN = 0.05;
  // For example, low 2 and high 12 give a pad of 0.5 and the span [1.5, 12.5]; a lone value 5 with
  // lone_span 2 gives [4, 6].
  const double pad = high > low ? (high - low) * MARGIN : lone_span / 2;
  return {low - pad, high + pad, false};
}

std::vector<Tick> value_ticks(double low, double high, int max_ticks) {
  std::vector<Tick> ticks;
  // An empty or reversed range, or no ticks wanted, yields nothing; this also keeps log10 away
  // from zero and negative values.
  if (!(high > low) || max_ticks < 1) return ticks;
  // Trace for low 0, high 7, max_ticks 4: raw is 1.75, magnitude is 1, and the first candidate at
  // or above 1.75 is 2, so the step is 2 with 0 decimals and the ticks are 0, 2, 4, 6.
  const double raw = (high - low) / max_ticks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  // This holds when raw / magnitude is above 5, where no candidate fits and the step becomes the
  // next power of ten.
  double step = 10.0 * magnitude;
  double mantissa = 10.0;
  for (double candidate : {1.0, 2.0, 2.5, 5.0}) {
    // The slack lets a candidate equal to raw win despite rounding, so a raw of 2.0000000001 still
    // takes 2 rather than 2.5.
    if (candidate * magnitude >= raw * (1.0 - 1e-9)) {
      step = candidate * magnitude;
      mantissa = candidate;
      break;
    }
  }
  // A step of 0.25 gives floor(log10) = -1, so 1 decimal plus 1 for the 2.5 mantissa, which prints
  // "0.25"; a step of 20 gives 0 decimals.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)) + (mantissa == 2.5 ? 1 : 0));
  // The ticks are the multiples of the step inside [low, high]; the 1e-9 slack keeps an endpoint
  // that is a multiple in spite of rounding error.
  const auto first = static_cast<long long>(std::ceil(low / step - 1e-9));
  const auto last = static_cast<long long>(std::floor(high / step + 1e-9));
  for (long long k = first; k <= last; ++k) {
    const double value = k == 0 ? 0.0 : static_cast<double>(k) * step;
    ticks.push_back({value, QString::number(value, 'f', decimals)});
  }
  return ticks;
}

void set_ticks(QCategoryAxis* axis, double min, double max, const std::vector<Tick>& ticks) {
  axis->setRange(min, max);
  // The first category starts outside the range, so no tick is drawn at its lower end.
  axis->setStartValue(min - (max - min));
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  for (const Tick& tick : ticks) {
    // Only ticks in (min, max] are appended, and append needs each end value above the previous
    // one, so the ticks must arrive ascending.
    if (tick.value > min && tick.value <= max) axis->append(tick.label, tick.value);
  }
}

FigureView::FigureView(QChart* chart, QSize natural_size, QWidget* parent)
    : QChartView(chart, parent), natural_size_(natural_size) {
  setRenderHint(QPainter::Antialiasing);
  setFrameShape(QFrame::NoFrame);
  setBackgroundBrush(Qt::white);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  chart->setBackgroundBrush(Qt::white);
  chart->setBackgroundRoundness(0);
  chart->setDropShadowEnabled(false);
  // With zero layout margins the chart fills the widget; only the chart's own margins remain.
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  // Starting at the natural size gives a figure that has not been laid out yet its specified
  // proportions.
  resize(natural_size);
}

QString FigureView::message() const { return message_ ? message_->text() : QString(); }

void FigureView::show_message(const QString& text, const QFont& font) {
  // The text item is a child of the chart, so it goes away with the chart.
  message_ = new QGraphicsSimpleTextItem(text, chart());
  message_->setFont(font);
  message_->setBrush(Qt::black);
  // Subtracting the text's own centre puts the middle of the text on the middle of the plot area.
  follow_plot_area([this](const QRectF& area) { message_->setPos(area.center() - message_->boundingRect().center()); });
}

void FigureView::follow_plot_area(std::function<void(const QRectF&)> place) {
  // Placing once immediately covers a plot area that never changes; the view is the connection's
  // context, so the connection ends with the view.
  place(chart()->plotArea());
  connect(chart(), &QChart::plotAreaChanged, this, std::move(place));
}

bool save_figure_png(QWidget* figure, const QString& path, QSize size, QString* error) {
  auto fail = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  if (!figure) return fail(QStringLiteral("저장할 차트가 없습니다."));
  if (size.isEmpty()) return fail(QStringLiteral("이미지 크기가 비어 있습니다."));
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // Filling the image white first means anything the widget leaves unpainted is white rather than
  // undefined.
  image.fill(Qt::white);
  const QSize shown = figure->size();
  // Resizing makes the chart lay itself out for the export size, and the old size is restored
  // before writing, so a failed write still leaves the widget as it was shown.
  figure->resize(size);
  figure->render(&image);
  figure->resize(shown);
  QImageWriter writer(path, "png");
  if (!writer.write(image)) return fail(writer.errorString());
  return true;
}

}  // namespace kestovan::app::charts
