#pragma once
// The journal's cumulative-return figure: the running sum of the closed entries' returns, in
// time order, against their position. GUI thread only.

#include <QSize>

#include <cstddef>
#include <vector>

#include "app/charts/figure.hpp"
#include "journal/journal_store.hpp"

namespace kestovan::app::charts {

// 8.2 x 2.8 inches at 100 dots per inch.
inline constexpr double JOURNAL_FIGURE_DPI = 100.0;
inline constexpr QSize JOURNAL_FIGURE_SIZE{820, 280};

// Positions of the labelled x ticks among `count` points: every point up to 10, else every
// (count / 8)-th from the first.
std::vector<std::size_t> journal_tick_positions(std::size_t count);

// Owned by `parent` when one is given, else by the caller. Without closed entries it shows only
// "청산된 공지 기록이 없습니다".
FigureView* create_journal_pnl_figure(const std::vector<journal::JournalEntry>& entries, QWidget* parent = nullptr);

}  // namespace kestovan::app::charts
