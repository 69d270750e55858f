#pragma once
// What the application's chart figures share: the Korean chart font, sizes given in points
// at a figure's dots per inch, axes with ticks and labels of our own, the widget that holds
// a figure and the PNG export. GUI thread only.

#include <QCategoryAxis>
#include <QChartView>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPen>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QGraphicsSimpleTextItem;

namespace kestovan::app::charts {

// The first of "Malgun Gothic", "Noto Sans CJK KR", "NanumGothic" that is installed, else the
// system's general font. Looked up once.
QString korean_font_family();
// The same choice among `installed` families.
QString choose_korean_font_family(const QStringList& installed, const QString& fallback);

// A length given in points (font sizes, line widths) in pixels of a figure drawn at `dpi`, so
// that a figure at its natural size has the proportions it is specified with.
double points_to_pixels(double points, double dpi);
QFont chart_font(double points, double dpi, bool bold = false);
QColor with_alpha(QRgb rgb, double alpha);
// Matplotlib's "--" and ":" patterns, in units of the line width.
inline const QList<qreal> DASHED{3.7, 1.6};
inline const QList<qreal> DOTTED{1.0, 1.65};
// A line `width_points` wide, solid or with the given dash pattern.
QPen figure_pen(const QColor& colour, double width_points, double dpi, const QList<qreal>& dashes = {});
// Black axis line, title and tick labels in the chart font, a light grid (opacity 0.25).
void style_axis(QAbstractAxis* axis, const QString& title, double dpi, double tick_points);

// The bounds of the data on one axis; `padded` widens them by 5 % on each side like
// matplotlib's margins, and gives a single value `lone_span` around it.
struct DataSpan {
  double low = 0.0;
  double high = 0.0;
  bool empty = true;

  void add(double value);
  DataSpan padded(double lone_span) const;
};

struct Tick {
  double value = 0.0;
  QString label;
};
// Ticks at a round step (1, 2, 2.5 or 5 times a power of ten) inside [low, high], at most
// about `max_ticks`, written with as many decimals as the step needs and "-" for negatives.
std::vector<Tick> value_ticks(double low, double high, int max_ticks);
// Shows [min, max] with grid lines and labels at exactly the given ticks (ascending, labels
// unique: the axis keys its ticks by label; those outside the range are left out).
void set_ticks(QCategoryAxis* axis, double min, double max, const std::vector<Tick>& ticks);

// The widget that holds one figure: white like a printed figure whatever the window's theme,
// `natural_size` as its size hint, and filling whatever area it is laid out in.
class FigureView : public QChartView {
 public:
  // Takes ownership of `chart`.
  FigureView(QChart* chart, QSize natural_size, QWidget* parent);

  QSize sizeHint() const override { return natural_size_; }

  // The centred text of a figure that has nothing to plot; empty otherwise.
  QString message() const;

  // Puts `text` in the middle of the plot area, in place of axes and series.
  void show_message(const QString& text, const QFont& font);
  // Runs `place` now and whenever the plot area moves or changes size (items positioned in
  // data coordinates follow it).
  void follow_plot_area(std::function<void(const QRectF&)> place);

 private:
  QSize natural_size_;
  QGraphicsSimpleTextItem* message_ = nullptr;
};

// Draws `figure` at `size` pixels (its on-screen size is kept) and writes a PNG to `path`.
// false with `error` set when the file cannot be written.
bool save_figure_png(QWidget* figure, const QString& path, QSize size, QString* error = nullptr);

}  // namespace kestovan::app::charts
